#ifndef LIBRARY_PARTICLE_MESH_SAMPLING_GLSL
#define LIBRARY_PARTICLE_MESH_SAMPLING_GLSL

#include "MeshData.glsl"

// Sampling the mesh instances of a mesh emitter or affector: a triangle of the sources, by area
// with USE_NORMALIZE_BY_AREA, else each triangle alike, and its corners and normals. Needs
// Library/Particles.glsl first.
//
// The sources: the collected instances' draw commands and records (storage blocks, ranges of the
// frame's rings), and through texel views, which take texture units instead of five more of the
// stage's 16 storage blocks, the particle mesh's tables (Framework/Particles/Internal/ParticleMesh.h)
// and the vertex data store. Every index read from them is checked against its table.
struct MeshDrawCommand
{
    uint indexCount;
    uint instanceCount;
    uint firstIndex;
    uint baseVertex;
    uint baseInstance;
};

layout(std430) readonly buffer DrawCommandBuffer { MeshDrawCommand drawCommands[]; };
layout(std430) readonly buffer MeshDataBuffer { MeshData meshData[]; };
uniform samplerBuffer InstanceIndexBuffer; // R32F: per instance its first triangle (uint bits)
uniform samplerBuffer TriangleCountBuffer; // R32F: the triangles of all instances (uint bits)
uniform samplerBuffer TriangleIndexBuffer; // R32F: per triangle the areas before it; their total behind the last
uniform samplerBuffer IndexBuffer;         // R32F: one index per texel (uint bits)
uniform samplerBuffer VertexBuffer;        // RGBA32F: three texels per vertex

uint LoadWord(in samplerBuffer table, in uint i) { return floatBitsToUint(texelFetch(table, int(i)).r); }

// The triangle of the t-th area quantile: the last whose running sum is at most `target`.
uint SearchTriangle(in float target, in uint count)
{
    uint low = 0u, high = count - 1u;
    while (low < high)
    {
        uint middle = (low + high + 1u) / 2u;
        if (texelFetch(TriangleIndexBuffer, int(middle)).r <= target)
            low = middle;
        else
            high = middle - 1u;
    }
    return low;
}

// The instance holding triangle t: the last whose first triangle is at most t (instances with no
// triangle share their first with the next one).
uint SearchInstance(in uint triangle, in uint instanceCount)
{
    uint low = 0u, high = instanceCount - 1u;
    while (low < high)
    {
        uint middle = (low + high + 1u) / 2u;
        if (LoadWord(InstanceIndexBuffer, middle) <= triangle)
            low = middle;
        else
            high = middle - 1u;
    }
    return low;
}

// A triangle of the sources (by area with USE_NORMALIZE_BY_AREA, else each alike), its corners and
// their normals in the instance's space; false when the sources have none or a table disagrees.
bool SampleSourceTriangle(in uint seed, in uint instanceLimit, out uint instance, out vec3 corners[3], out vec3 normals[3])
{
    instance = 0u;
    uint instanceCount = min(min(instanceLimit, uint(drawCommands.length())),
                             min(uint(meshData.length()), uint(textureSize(InstanceIndexBuffer))));
    uint triangleCount = textureSize(TriangleCountBuffer) > 0 ? LoadWord(TriangleCountBuffer, 0u) : 0u;
    if (instanceCount == 0u || triangleCount == 0u)
        return false;
    float u = ParticleRandom(seed, 0u);
    uint triangle = min(uint(u * float(triangleCount)), triangleCount - 1u);
#ifdef USE_NORMALIZE_BY_AREA
    // The table holds the running sums of the triangles that fit, and their total behind them.
    uint fitting = min(triangleCount, uint(max(textureSize(TriangleIndexBuffer) - 1, 0)));
    float total = fitting > 0u ? texelFetch(TriangleIndexBuffer, int(fitting)).r : 0.0f;
    if (total > 0.0f && !isinf(total))
        triangle = SearchTriangle(u * total, fitting);
    else if (fitting > 0u)
        triangle = min(triangle, fitting - 1u);
#endif
    instance = SearchInstance(triangle, instanceCount);
    MeshDrawCommand command = drawCommands[instance];
    uint local = triangle - LoadWord(InstanceIndexBuffer, instance);
    if (local >= command.indexCount / 3u)
        return false;
    uint indexCount = uint(textureSize(IndexBuffer));
    uint vertexCount = uint(textureSize(VertexBuffer)) / 3u;
    for (uint k = 0u; k < 3u; ++k)
    {
        uint at = command.firstIndex + 3u * local + k;
        if (at >= indexCount)
            return false;
        uint vertex = command.baseVertex + LoadWord(IndexBuffer, at);
        if (vertex >= vertexCount)
            return false;
        corners[k] = texelFetch(VertexBuffer, int(vertex * 3u)).xyz;
        normals[k] = texelFetch(VertexBuffer, int(vertex * 3u + 1u)).xyz;
    }
    return true;
}

// Barycentric weights of a point uniform over a triangle's area, from two uniform numbers.
vec3 UniformTriangleWeights(in float u, in float v)
{
    float r = sqrt(u);
    return vec3(1.0f - r, r * (1.0f - v), r * v);
}

#endif
