// Vertex normals of one mesh rebuilt from its triangles.
//
// AccumulateNormals: one thread per triangle adds the triangle's unit normal, weighted by the
// triangle's angle at each corner, into that corner's accumulator. ResolveNormals: one thread per
// vertex writes the normalised sum into the vertex. Angle weights make the result independent of
// how a surface is cut into triangles, and they bound the sums: the angles round a vertex of a
// closed surface add up to 2 pi, so an accumulator never nears the limits of its fixed-point
// fields, whatever the vertex's valence.
//
// An accumulator is two words: x and y as 16-bit two's-complement fields of the first, z the
// whole second. Fixed-point integers add exactly in any order, so concurrent triangles may add to
// one vertex and the result does not depend on the order the GPU ran them in. The packing is
// linear (x + 65536 y), so signed parts add across the field boundary and come apart again as
// long as each sum stays within 16 bits: 16 radians of weight pointing one way, well over two
// full fans round one vertex.
//
// Every index read from a buffer is checked before it is used.

#include "Library/Vertex.glsl"

layout(std430) readonly buffer ShapeBuffer { uvec4 shapes[]; }; // first index, base vertex, index count, 0
layout(std430) readonly buffer IndexBuffer { uint indices[]; };
layout(std430) buffer VertexBuffer { Vertex vertices[]; };
layout(std430) buffer VertexNormalBuffer { uint normalWords[]; };
layout(std430) readonly buffer ProceduralMeshBuffer { uint proceduralMeshes[]; }; // index count per mesh

uniform uint ProceduralMeshIndex; // 0xFFFFFFFF: the shape record holds the index count
uniform uint VertexCount;         // vertices from the base vertex on, two accumulator words each

const float kFixedPointScale = 2048.0;
const float kRoundingNoise = 16.0 / 8388608.0; // 16 units of the last place
const uint kNoIndex = 0xFFFFFFFFu;

// The vertex range this pass may touch, or false when it does not lie inside the store.
bool GetVertexRange(out uint baseVertex)
{
    baseVertex = 0u;
    if (shapes.length() == 0)
        return false;
    baseVertex = shapes[0].y;
    uint storeLength = uint(vertices.length());
    return baseVertex <= storeLength && VertexCount <= storeLength - baseVertex &&
           VertexCount <= uint(normalWords.length()) / 2u;
}

void AddToNormal(uint v, vec3 weightedNormal)
{
    ivec3 q = ivec3(round(weightedNormal * kFixedPointScale));
    atomicAdd(normalWords[2u * v], uint(q.x + q.y * 65536));
    atomicAdd(normalWords[2u * v + 1u], uint(q.z));
}

// The angle between two edges leaving one corner; atan2 of the sine and cosine parts stays exact
// for very thin and very flat triangles alike.
float CornerAngle(vec3 u, vec3 v)
{
    return atan(length(cross(u, v)), dot(u, v));
}

_kernel void AccumulateNormals()
{
    uint baseVertex;
    if (!GetVertexRange(baseVertex))
        return;
    uint indexCount = shapes[0].z;
    if (ProceduralMeshIndex != kNoIndex)
        indexCount = ProceduralMeshIndex < uint(proceduralMeshes.length()) ? proceduralMeshes[ProceduralMeshIndex] : 0u;
    uint t = gl_GlobalInvocationID.x;
    if (t >= indexCount / 3u)
        return;
    uint firstIndex = shapes[0].x;
    uint indexLength = uint(indices.length());
    if (firstIndex > indexLength || 3u * t + 3u > indexLength - firstIndex)
        return;

    uvec3 corner = uvec3(indices[firstIndex + 3u * t], indices[firstIndex + 3u * t + 1u], indices[firstIndex + 3u * t + 2u]);
    if (any(greaterThanEqual(corner, uvec3(VertexCount))))
        return;
    vec3 a = vertices[baseVertex + corner.x].position.xyz;
    vec3 b = vertices[baseVertex + corner.y].position.xyz;
    vec3 c = vertices[baseVertex + corner.z].position.xyz;
    vec3 normal = cross(b - a, c - a);
    float area2 = length(normal);
    // Edges taken between positions of magnitude m carry rounding errors of about m 2^-23, and
    // so does the normal built from them: a triangle whose normal does not stand well clear of
    // that (two corners at one place, three on a line) has no direction to give, whatever angles
    // its corners seem to have. NaN and infinite positions land here too.
    vec3 magnitude = max(max(abs(a), abs(b)), abs(c));
    float extent = max(max(length(b - a), length(c - a)), length(c - b));
    if (!(area2 > kRoundingNoise * max(max(magnitude.x, magnitude.y), magnitude.z) * extent) || isinf(area2))
        return;
    normal /= area2;
    AddToNormal(corner.x, normal * CornerAngle(b - a, c - a));
    AddToNormal(corner.y, normal * CornerAngle(c - b, a - b));
    AddToNormal(corner.z, normal * CornerAngle(a - c, b - c));
}

_kernel void ResolveNormals()
{
    uint baseVertex;
    uint v = gl_GlobalInvocationID.x;
    if (!GetVertexRange(baseVertex) || v >= VertexCount)
        return;
    int packedXY = int(normalWords[2u * v]);
    int x = bitfieldExtract(packedXY, 0, 16);
    int y = (packedXY - x) >> 16;
    vec3 sum = vec3(float(x), float(y), float(int(normalWords[2u * v + 1u])));
    // A vertex that no triangle reached keeps the normal it had.
    if (all(equal(sum, vec3(0.0))))
        return;
    vertices[baseVertex + v].normal.xyz = normalize(sum);
}
