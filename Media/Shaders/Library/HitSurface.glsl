// The surface at a closest hit (Ray.glsl): the hit triangle's vertices come from the vertex data
// store through the triangle stream's shape record, its world transform and material id from
// the shape's mesh data record (TriangleStream.glsl).
//
// Declares the four read-only parameters that takes, "IndexBuffer", "ShapeBuffer",
// "VertexBuffer" and "MeshDataBuffer": as storage blocks, or, with HIT_SURFACE_TEXEL_VIEWS
// defined before the include, as their buffers' texel views, which take texture units instead
// of four of a stage's 16 storage blocks.

#ifndef LIBRARY_HIT_SURFACE_GLSL
#define LIBRARY_HIT_SURFACE_GLSL

#include "Ray.glsl"
#include "TriangleStream.glsl"
#include "Vertex.glsl"

#ifdef HIT_SURFACE_TEXEL_VIEWS
uniform samplerBuffer IndexBuffer;    // R32F: one index per texel
uniform samplerBuffer ShapeBuffer;    // RG32F: one record per texel
uniform samplerBuffer VertexBuffer;   // RGBA32F: three texels per vertex
uniform samplerBuffer MeshDataBuffer; // RGBA32F: four texels per record

uint GetSceneIndexCount() { return uint(textureSize(IndexBuffer)); }
uint LoadSceneIndex(uint i) { return floatBitsToUint(texelFetch(IndexBuffer, int(i)).r); }
uint GetSceneVertexCount() { return uint(textureSize(VertexBuffer)) / 3u; }
Vertex LoadSceneVertex(uint i)
{
    int texel = int(i) * 3;
    vec4 t1 = texelFetch(VertexBuffer, texel + 1);
    vec4 t2 = texelFetch(VertexBuffer, texel + 2);
    return Vertex(texelFetch(VertexBuffer, texel), t1, t2.xy, t2.zw);
}
uint GetShapeCount() { return min(uint(textureSize(ShapeBuffer)), uint(textureSize(MeshDataBuffer)) / 4u); }
ShapeRecord LoadShape(uint i)
{
    uvec2 words = floatBitsToUint(texelFetch(ShapeBuffer, int(i)).rg);
    return ShapeRecord(words.x, words.y);
}
MeshDataRecord LoadMeshData(uint i)
{
    int texel = int(i) * 4;
    vec4 t3 = texelFetch(MeshDataBuffer, texel + 3);
    return MeshDataRecord(vec4[3](texelFetch(MeshDataBuffer, texel), texelFetch(MeshDataBuffer, texel + 1),
                                  texelFetch(MeshDataBuffer, texel + 2)),
                          floatBitsToInt(t3.x), t3.y, floatBitsToInt(t3.z), t3.w);
}
#else
layout(std430) readonly buffer IndexBuffer { uint sceneIndices[]; };
layout(std430) readonly buffer ShapeBuffer { ShapeRecord shapes[]; };
layout(std430) readonly buffer VertexBuffer { Vertex sceneVertices[]; };
layout(std430) readonly buffer MeshDataBuffer { MeshDataRecord meshData[]; };

uint GetSceneIndexCount() { return uint(sceneIndices.length()); }
uint LoadSceneIndex(uint i) { return sceneIndices[i]; }
uint GetSceneVertexCount() { return uint(sceneVertices.length()); }
Vertex LoadSceneVertex(uint i) { return sceneVertices[i]; }
uint GetShapeCount() { return min(uint(shapes.length()), uint(meshData.length())); }
ShapeRecord LoadShape(uint i) { return shapes[i]; }
MeshDataRecord LoadMeshData(uint i) { return meshData[i]; }
#endif

// The world-space normal at the hit (the triangle's vertex normals at the hit's barycentrics; the
// face normal where they cancel out) and the material id of its instance (-1 reads as none).
// False when the hit names a shape or vertices that do not exist.
bool LoadHitSurface(RayHit hit, out vec3 normal, out uint materialId)
{
    normal = vec3(0.0, 1.0, 0.0);
    materialId = 0xFFFFFFFFu;
    if (hit.shapeIndex >= GetShapeCount())
        return false;
    ShapeRecord shape = LoadShape(hit.shapeIndex);
    uint first = shape.firstIndex + 3u * hit.triangleIndex;
    if (first < shape.firstIndex || first + 2u >= GetSceneIndexCount())
        return false;
    uvec3 corner = uvec3(LoadSceneIndex(first), LoadSceneIndex(first + 1u), LoadSceneIndex(first + 2u)) + shape.baseVertex;
    if (any(greaterThanEqual(corner, uvec3(GetSceneVertexCount()))))
        return false;
    Vertex a = LoadSceneVertex(corner.x);
    Vertex b = LoadSceneVertex(corner.y);
    Vertex c = LoadSceneVertex(corner.z);
    vec2 uv = GetRayHitBarycentrics(hit);
    vec3 local = a.normal.xyz * (1.0 - uv.x - uv.y) + b.normal.xyz * uv.x + c.normal.xyz * uv.y;
    if (dot(local, local) < 1e-12)
        local = cross(b.position.xyz - a.position.xyz, c.position.xyz - a.position.xyz);
    MeshDataRecord record = LoadMeshData(hit.shapeIndex);
    // The inverse transpose up to a positive factor: the cofactors, turned by the determinant's
    // sign so that a mirroring matrix keeps the normal's side. No division, so no singular case.
    vec3 c0 = record.world[0].xyz, c1 = record.world[1].xyz, c2 = record.world[2].xyz;
    mat3 cofactors = mat3(cross(c1, c2), cross(c2, c0), cross(c0, c1));
    vec3 n = cofactors * local * (dot(c0, cofactors[0]) < 0.0 ? -1.0 : 1.0);
    if (!(dot(n, n) > 1e-12))
        return false;
    normal = normalize(n);
    materialId = uint(record.materialId);
    return true;
}

#endif
