// The terrain generator: PatchCount square patches of PatchSize x PatchSize quads written into one
// dynamic stream (FirstIndex, BaseVertex), patch i's (PatchSize + 1)^2 vertices from BaseVertex +
// i (PatchSize + 1)^2 and its 6 PatchSize^2 indices from FirstIndex + 6 i PatchSize^2.
//
// GeneratePatchVertices (one thread per vertex): the grid point's X and Z across the patch's
// bounds, its height from TerrainShader at the texture coordinate (p - MinBounds) / (MaxBounds -
// MinBounds), which is also the vertex's texture coordinate, and its normal from the height's
// slope (or, with USE_DETAILED_NORMALS, the up normal that the shading pass bends per pixel). Grid points are computed as min + k (size / PatchSize): the bounds are midpoints of the
// terrain's square, so every such value is exact and a point that two patches share comes out
// bit for bit the same in both, height included.
//
// GeneratePatchIndices (one thread per quad): two triangles per quad, the diagonal from the
// quad's high-X low-Z corner to its low-X high-Z corner (in the patch's high-X high-Z corner quad
// from its low corner to its high one). A side whose flags byte b is not 0 meets a patch 2^b
// times coarser: there every edge vertex is replaced by the nearest one below it whose number
// along the side is a multiple of 2^b, a vertex of the coarse patch too. The quads along that
// side then fan to the coarse vertices (their other triangles fold to nothing), so the side
// follows the coarse edge exactly and no T-junction opens a crack.
//
// GenerateTerrainIndices (one thread): the terrain's index count into ProceduralMeshBuffer at
// ProceduralMeshIndex.
//
// Every index is checked before it is used.

#define FW_USE_TEXTURE_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/Blend.glsl"
#include "Library/Noise.glsl"
#include "Library/TextureCache.glsl"
#include "Library/Vertex.glsl"

layout(std430) readonly buffer PatchLodBuffer { uint patchLevels[]; };
layout(std430) readonly buffer PatchFlagsBuffer { uint patchFlags[]; };
layout(std430) readonly buffer PatchMinBoundsBuffer { vec2 patchMin[]; };
layout(std430) readonly buffer PatchMaxBoundsBuffer { vec2 patchMax[]; };
// The height function's constants, under the name its merged text uses.
layout(std430) readonly buffer TerrainConstantBuffer { vec4 terrainConstantBuffer[]; };
layout(std430) writeonly buffer ProceduralMeshBuffer { uint proceduralMeshes[]; };
layout(std430) writeonly buffer IndexBuffer { uint indices[]; };
layout(std430) writeonly buffer VertexBuffer { Vertex vertices[]; };

uniform shader TerrainShader; // float TerrainShader(in vec2 uv): height at a texture coordinate
uniform uint ProceduralMeshIndex;
uniform uint FirstIndex;
uniform uint BaseVertex;
uniform uint PatchCount;
uniform uint PatchSize;
uniform vec2 MinBounds;
uniform vec2 MaxBounds;

// The distance, in texture coordinates, between the samples of a normal's slope: the same
// everywhere, so a point shared by patches of different levels gets one normal.
const float kSlopeStep = 1.0f / 2048.0f;

bool IsPatch(uint patchIndex)
{
    return patchIndex < PatchCount && patchIndex < uint(patchLevels.length()) &&
           patchIndex < uint(patchFlags.length()) && patchIndex < uint(patchMin.length()) &&
           patchIndex < uint(patchMax.length());
}

bool InStore(uint start, uint count, uint storeLength) { return start <= storeLength && count <= storeLength - start; }

// The grid vertex (i, j) of a patch after the stitching of its sides to coarser neighbours.
uint StitchedVertex(uint i, uint j, uint flags)
{
    uint n = PatchSize;
    uint si = i, sj = j;
    if (j == 0u || j == n)
    {
        uint levels = min(j == 0u ? flags >> 24u : flags & 0xFFu, 5u);
        si = (i >> levels) << levels;
    }
    if (i == 0u || i == n)
    {
        uint levels = min((i == 0u ? flags >> 16u : flags >> 8u) & 0xFFu, 5u);
        sj = (j >> levels) << levels;
    }
    return sj * (n + 1u) + si;
}

_kernel void GeneratePatchIndices()
{
    uint quad = gl_GlobalInvocationID.x;
    uint n = PatchSize;
    uint quadsPerPatch = n * n;
    if (n == 0u)
        return;
    uint patchIndex = quad / quadsPerPatch;
    uint local = quad - patchIndex * quadsPerPatch;
    if (!IsPatch(patchIndex))
        return;
    uint first = FirstIndex + 6u * quad;
    if (first < FirstIndex || !InStore(first, 6u, uint(indices.length())))
        return;
    uint i = local % n;
    uint j = local / n;
    uint flags = patchFlags[patchIndex];
    uint base = patchIndex * (n + 1u) * (n + 1u);
    uint a = base + StitchedVertex(i, j, flags);
    uint b = base + StitchedVertex(i + 1u, j, flags);
    uint c = base + StitchedVertex(i, j + 1u, flags);
    uint d = base + StitchedVertex(i + 1u, j + 1u, flags);
    // The quad in the high-X high-Z corner takes the other diagonal: when both of its sides are
    // stitched, b and c move apart along them and the usual diagonal between them would pass
    // beside a (or fold over it) instead of through it.
    bool corner = i == n - 1u && j == n - 1u;
    indices[first] = a;
    indices[first + 1u] = c;
    indices[first + 2u] = corner ? d : b;
    indices[first + 3u] = corner ? a : b;
    indices[first + 4u] = corner ? d : c;
    indices[first + 5u] = corner ? b : d;
}

vec2 TerrainUV(vec2 p) { return (p - MinBounds) / (MaxBounds - MinBounds); }

_kernel void GeneratePatchVertices()
{
    uint vertex = gl_GlobalInvocationID.x;
    uint n = PatchSize;
    uint verticesPerPatch = (n + 1u) * (n + 1u);
    uint patchIndex = vertex / verticesPerPatch;
    uint local = vertex - patchIndex * verticesPerPatch;
    if (n == 0u || !IsPatch(patchIndex))
        return;
    uint destination = BaseVertex + vertex;
    if (destination < BaseVertex || !InStore(destination, 1u, uint(vertices.length())))
        return;
    uvec2 k = uvec2(local % (n + 1u), local / (n + 1u));
    vec2 low = patchMin[patchIndex];
    vec2 high = patchMax[patchIndex];
    vec2 spacing = (high - low) * (1.0f / float(n));
    vec2 p = vec2(k.x == n ? high.x : low.x + float(k.x) * spacing.x,
                  k.y == n ? high.y : low.y + float(k.y) * spacing.y);

    vec2 uv = TerrainUV(p);
    float height = TerrainShader(uv);
#ifdef USE_DETAILED_NORMALS
    // The shading pass bends the terrain's up normal by the height function's slope at every
    // pixel; a vertex normal that had the slope already would get it twice.
    vec3 normal = vec3(0.0f, 1.0f, 0.0f);
#else
    // Forward differences over a step far below any patch's spacing (two more heights, not four);
    // d(height)/d(position) = d(height)/d(uv) / extent.
    vec2 extent = MaxBounds - MinBounds;
    float dx = (TerrainShader(uv + vec2(kSlopeStep, 0.0f)) - height) / (kSlopeStep * extent.x);
    float dz = (TerrainShader(uv + vec2(0.0f, kSlopeStep)) - height) / (kSlopeStep * extent.y);
    vec3 normal = normalize(vec3(-dx, 1.0f, -dz));
#endif

    Vertex result;
    result.position = vec4(p.x, height, p.y, 1.0f);
    result.normal = vec4(all(equal(normal, normal)) ? normal : vec3(0.0f, 1.0f, 0.0f), 0.0f);
    result.uv0 = uv;
    result.uv1 = uv;
    vertices[destination] = result;
}

_kernel void GenerateTerrainIndices()
{
    if (ProceduralMeshIndex < uint(proceduralMeshes.length()))
        proceduralMeshes[ProceduralMeshIndex] = PatchCount * PatchSize * PatchSize * 6u;
}
