// The triangle stream's records (C++: Framework/Raytracing/TriangleStream.h). The consumers of a
// hit read the shape record and the mesh data record at the hit's shape index.

#ifndef LIBRARY_TRIANGLE_STREAM_GLSL
#define LIBRARY_TRIANGLE_STREAM_GLSL

// World-space vertices; the shape index of the instance and the triangle's index within its mesh.
struct TriangleRecord
{
    vec3 v0;
    uint shapeIndex;
    vec3 v1;
    uint triangleIndex;
    vec3 v2;
    uint reserved;
};

// The captured instance's mesh in the vertex data store: index i of triangle t is
// IndexBuffer[firstIndex + 3t + i], its vertex VertexBuffer[baseVertex + index].
struct ShapeRecord
{
    uint firstIndex;
    uint baseVertex;
};

// The stream's box; all zero while it holds no triangle.
struct BoundingBoxRecord
{
    vec4 minimum;
    vec4 maximum;
};

// The instance's draw constants: the first three columns of the world matrix, each with one
// component of the translation as w, then the material words.
struct MeshDataRecord
{
    vec4 world[3];
    int materialId;
    float opacity;
    int alphaTexture;
    float raytraced;
};

vec3 TransformMeshDataPoint(MeshDataRecord record, vec3 p)
{
    return mat3(record.world[0].xyz, record.world[1].xyz, record.world[2].xyz) * p +
           vec3(record.world[0].w, record.world[1].w, record.world[2].w);
}

#endif
