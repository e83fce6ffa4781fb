// Metaballs around the particles of the hash grid (Framework/Geometry/MetaballsMeshGenerator.cpp).
//
// The density at p is the sum, over the particles within h (the hash's cell size) of p, of the
// Poly6 kernel Poly6Kernel (h^2 - r^2)^3 of unit mass; the surface lies where it reaches
// IsoSurfaceThreshold. It is sampled on a field of f = 2^SmoothingMode samples per hash cell
// along each axis (N = 8 f a tile side), at the centres of the field's cells, in the listed tiles
// only: a tile farther than a cell from every particle has no density.
//
// GenerateDilationIsosurface: one group per tile the hash gave out, for the dilation.
// DilateTilesIsosurface: a group per occupied tile lists it and those of its 26 neighbours its
// particles come within two cells of, once each, through a table keyed like the hash's
// (ParticleHashTileTableBuffer: the listed count, then two words a slot {key, listed index + 1});
// the list (ParticleHashTileBuffer) holds each listed tile's coordinates, three words, as many as
// the list and the field both hold. The count goes on past them, for the host to grow the field.
// GenerateComputationIsosurface: one thread per sample of every listed tile.
// ComputeTilesIsosurface: each sample's density from the 27 hash cells around it.
// GenerateTilesIsosurface: marching cubes over the cells whose lower corner is a sample of the
// tile; corners past the tile's upper faces are the neighbours' samples, 0 where no neighbour is
// listed. Vertices are counted in full (ParticleHashCountBuffer) and written, three unshared a
// triangle, while they fit MaxTriangleCount. Normals from the density's gradient (or, with
// USE_FLAT_NORMALS, each triangle's plane); with SMOOTH_FIELD, SmoothingAmount blends each
// sample with the mean of its six neighbours first.
// GenerateProceduralIsosurface: the triangles needed and the tiles listed into the read-back slot,
// the vertices written as the mesh's index count.
//
// Every index taken from a buffer or a table is checked before it is used.

#if defined(FW_KERNEL_ComputeTilesIsosurface)
#define PARTICLES_USE_POSITION_BUFFER
#endif
#include "Library/Particles.glsl"
#define PARTICLE_HASH_USE_BUFFER
#include "Library/ParticleHash.glsl"
#include "Library/Vertex.glsl"

uniform uint ParticleHashMaxTileCount;
uniform float ParticleHashCellSize;
uniform float IsoSurfaceThreshold;
uniform uint ProceduralMeshIndex;
uniform uint MaxTriangleCount;
uniform float SmoothingAmount;
uniform uint SmoothingMode;
uniform uint FirstIndex;
uniform uint BaseVertex;
uniform float CellSize;
uniform float Poly6Kernel;

layout(std430) buffer ParticleHashTileTableBuffer { uint tileTable[]; };
#if !defined(FW_KERNEL_GenerateDilationIsosurface)
layout(std430) buffer ParticleHashTileBuffer { uint tileList[]; };
#endif
#if defined(FW_KERNEL_GenerateComputationIsosurface) || defined(FW_KERNEL_ComputeTilesIsosurface) || defined(FW_KERNEL_DilateTilesIsosurface)
layout(std430) buffer ParticleHashFieldBuffer { vec2 field[]; };
uint FieldLength() { return uint(field.length()); }
#elif defined(FW_KERNEL_GenerateTilesIsosurface)
// The field's texel view (RG32F): the marching reads it at an address per lane, which the view
// loads for all lanes at once, and this pass does not write it.
uniform samplerBuffer FieldTexelBuffer;
uint FieldLength() { return uint(textureSize(FieldTexelBuffer)); }
#endif
#if defined(FW_KERNEL_GenerateTilesIsosurface) || defined(FW_KERNEL_GenerateProceduralIsosurface)
layout(std430) buffer ParticleHashCountBuffer { uint vertexCount; };
#endif
#if defined(FW_KERNEL_GenerateTilesIsosurface)
layout(std430) writeonly buffer IndexBuffer { uint indices[]; };
layout(std430) writeonly buffer VertexBuffer { Vertex vertices[]; };
layout(std430) readonly buffer NumVerticesBuffer { uint numVertices[]; };
layout(std430) readonly buffer TriangleTableBuffer { int triangleTable[]; };
#endif
#if defined(FW_KERNEL_GenerateProceduralIsosurface)
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readback[]; };
layout(std430) writeonly buffer ProceduralMeshBuffer { uint proceduralIndexCounts[]; };
#endif
#if defined(FW_KERNEL_GenerateDilationIsosurface) || defined(FW_KERNEL_GenerateComputationIsosurface)
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
#endif

#define LISTED_FULL 0xFFFFFFFFu
#define NOT_LISTED 0xFFFFFFFFu

// Samples per tile side and per tile.
uint TileSide() { return 8u << clamp(SmoothingMode, 1u, 2u); }
uint TileSamples() { uint n = TileSide(); return n * n * n; }
uint TableSlots() { return uint(tileTable.length()) > 1u ? (uint(tileTable.length()) - 1u) / 2u : 0u; }

#if !defined(FW_KERNEL_GenerateDilationIsosurface)
// The tiles the list and the field both hold.
uint ListCapacity()
{
    uint capacity = uint(tileList.length()) / 3u;
#if defined(FW_KERNEL_GenerateComputationIsosurface) || defined(FW_KERNEL_ComputeTilesIsosurface) || defined(FW_KERNEL_GenerateTilesIsosurface) || defined(FW_KERNEL_DilateTilesIsosurface)
    capacity = min(capacity, FieldLength() / TileSamples());
#endif
    return capacity;
}
uint ListedCount() { return tileTable.length() > 0 ? min(tileTable[0], ListCapacity()) : 0u; }
ivec3 ListedTile(uint index) { return ivec3(tileList[3u * index], tileList[3u * index + 1u], tileList[3u * index + 2u]); }

// The listed index of `tile`, or NOT_LISTED.
uint FindListedTile(ivec3 tile)
{
    uint key = ParticleHashTileKey(tile), slots = TableSlots();
    if (slots == 0u)
        return NOT_LISTED;
    uint slot = ParticleHashFirstSlot(key, slots);
    for (uint probe = 0u; probe < PARTICLE_HASH_MAX_PROBES; ++probe)
    {
        uint offset = 1u + 2u * slot;
        uint stored = tileTable[offset];
        if (stored == 0u)
            return NOT_LISTED;
        if (stored == key)
        {
            uint word = tileTable[offset + 1u];
            return word == 0u || word == LISTED_FULL || word > ListedCount() ? NOT_LISTED : word - 1u;
        }
        slot = slot + 1u == slots ? 0u : slot + 1u;
    }
    return NOT_LISTED;
}
#endif

#if defined(FW_KERNEL_GenerateDilationIsosurface)
_kernel void GenerateDilationIsosurface()
{
    uint tiles = min(ParticleHashWord(0u), ParticleHashMaxTileCount);
    dispatchCommand[0] = min(tiles, PARTICLE_MAX_GROUPS_PER_AXIS);
    dispatchCommand[1] = 1u;
    dispatchCommand[2] = 1u;
}
#endif

#if defined(FW_KERNEL_DilateTilesIsosurface)
void ListTile(ivec3 tile)
{
    uint key = ParticleHashTileKey(tile), slots = TableSlots();
    if (slots == 0u)
        return;
    uint slot = ParticleHashFirstSlot(key, slots);
    for (uint probe = 0u; probe < PARTICLE_HASH_MAX_PROBES; ++probe)
    {
        uint offset = 1u + 2u * slot;
        uint stored = atomicCompSwap(tileTable[offset], 0u, key);
        if (stored == 0u)
        {
            uint index = atomicAdd(tileTable[0], 1u);
            uint word = LISTED_FULL;
            if (index < ListCapacity())
            {
                tileList[3u * index] = uint(tile.x);
                tileList[3u * index + 1u] = uint(tile.y);
                tileList[3u * index + 2u] = uint(tile.z);
                word = index + 1u;
            }
            tileTable[offset + 1u] = word;
            return;
        }
        if (stored == key)
            return;
        slot = slot + 1u == slots ? 0u : slot + 1u;
    }
}

// Bits of s_reach: a particle of the tile lies within DILATION_MARGIN cells of its lower face
// (bit a) or its upper face (bit a + 3) on axis a.
#define DILATION_MARGIN 2
shared uint s_reach;

_kernel void DilateTilesIsosurface()
{
    uint hashTile = gl_WorkGroupID.x;
    uint neighbour = gl_LocalInvocationIndex;
    if (hashTile >= min(ParticleHashWord(0u), ParticleHashMaxTileCount)) // the same for the whole group
        return;
    if (neighbour == 0u)
        s_reach = 0u;
    barrier();
    // A neighbour tile can only hold density, or a cell whose corners reach into density, where a
    // particle lies within two cells of the face they share (a particle reaches one cell, the
    // corners and the smoothing one sample more): the others stay unlisted, their field 0 as it
    // would be. Each thread looks at eight of the tile's 512 cells.
    uint reach = 0u;
    for (uint i = 0u; i < 8u; ++i)
    {
        uint local = 8u * neighbour + i;
        uint cell = ParticleHashCellOffset(ParticleHashMaxTileCount, hashTile * PARTICLE_HASH_TILE_CELLS + local);
        if (ParticleHashWord(cell + 1u) == 0u)
            continue;
        ivec3 c = ivec3(int(local & 7u), int((local >> 3) & 7u), int(local >> 6));
        for (int a = 0; a < 3; ++a)
        {
            reach |= c[a] < DILATION_MARGIN ? 1u << uint(a) : 0u;
            reach |= c[a] >= PARTICLE_HASH_TILE_EDGE - DILATION_MARGIN ? 8u << uint(a) : 0u;
        }
    }
    if (reach != 0u)
        atomicOr(s_reach, reach);
    barrier();
    if (neighbour >= 27u)
        return;
    ivec3 offset = ivec3(int(neighbour % 3u), int((neighbour / 3u) % 3u), int(neighbour / 9u)) - 1;
    for (int a = 0; a < 3; ++a)
        if ((offset[a] < 0 && (s_reach & (1u << uint(a))) == 0u) || (offset[a] > 0 && (s_reach & (8u << uint(a))) == 0u))
            return;
    uint record = ParticleHashTileOffset(ParticleHashMaxTileCount, hashTile);
    ivec3 origin = ivec3(ParticleHashWord(record), ParticleHashWord(record + 1u), ParticleHashWord(record + 2u));
    ListTile(ParticleHashTileOf(origin) + offset);
}
#endif

#if defined(FW_KERNEL_GenerateComputationIsosurface)
_kernel void GenerateComputationIsosurface()
{
    uint groupsPerSide = TileSide() / 4u;
    dispatchCommand[0] = groupsPerSide;
    dispatchCommand[1] = groupsPerSide;
    dispatchCommand[2] = min(groupsPerSide * ListedCount(), PARTICLE_MAX_GROUPS_PER_AXIS);
}
#endif

#if defined(FW_KERNEL_ComputeTilesIsosurface) || defined(FW_KERNEL_GenerateTilesIsosurface)
uint LinearSample(uvec3 s) { uint n = TileSide(); return s.x + n * (s.y + n * s.z); }

// The listed tile and its sample of this thread; false past the listed tiles.
bool ThreadSample(out uint tile, out uvec3 local)
{
    uint n = TileSide();
    tile = gl_GlobalInvocationID.z / n;
    local = uvec3(gl_GlobalInvocationID.xy, gl_GlobalInvocationID.z - tile * n);
    return tile < ListedCount() && all(lessThan(local, uvec3(n)));
}

// The field's samples by global number: sample g of the tile at `tile` is tile N + g.
ivec3 GlobalSample(ivec3 tile, ivec3 s) { return tile * int(TileSide()) + s; }

// World position of a point given in global sample numbers. Both cells of a shared edge give
// its vertex the very same position: they compute it from the same integers.
vec3 SamplePosition(vec3 g)
{
    float f = float(1u << clamp(SmoothingMode, 1u, 2u));
    return (g + 0.5f) * (ParticleHashCellSize / f);
}
#endif

#if defined(FW_KERNEL_ComputeTilesIsosurface)
// The group's 4x4x4 samples lie in at most 2x2x2 hash cells; the cells around them (4x4x4 at
// most) are looked up once per group rather than 27 times per sample.
shared uvec2 s_cellRanges[64];

_kernel void ComputeTilesIsosurface()
{
    uint tile;
    uvec3 local;
    bool valid = ThreadSample(tile, local); // the same for the whole group: a group is in one tile
    if (!valid)
        return;
    uint shift = clamp(SmoothingMode, 1u, 2u);
    ivec3 tileCoord = ListedTile(tile);
    uvec3 groupFirst = local - gl_LocalInvocationID;
    ivec3 firstCell = tileCoord * PARTICLE_HASH_TILE_EDGE + ivec3(groupFirst >> shift) - 1;
    int side = int(4u >> shift) + 2;
    uint li = gl_LocalInvocationIndex;
    ivec3 o = ivec3(int(li) % 4, (int(li) / 4) % 4, int(li) / 16);
    uvec2 range = uvec2(0u);
    if (all(lessThan(o, ivec3(side))))
        ParticleHashCellRange(firstCell + o, ParticleHashMaxTileCount, range.x, range.y);
    s_cellRanges[li] = range;
    barrier();

    vec3 p = SamplePosition(vec3(GlobalSample(tileCoord, ivec3(local))));
    float h2 = ParticleHashCellSize * ParticleHashCellSize;
    ivec3 centre = tileCoord * PARTICLE_HASH_TILE_EDGE + ivec3(local >> shift) - firstCell;
    // A cell lists its particles in the order the hash's threads appended them, which varies from
    // run to run: the kernel's terms are summed in 64-bit fixed point (two words), in units of
    // 2^-24 of the largest term, so the density is the same in any order.
    const float kTermScale = 16777216.0f;
    uvec2 sum = uvec2(0u); // low word, high word
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
            {
                ivec3 c = centre + ivec3(x, y, z);
                uvec2 cellRange = s_cellRanges[c.x + 4 * c.y + 16 * c.z];
                for (uint k = 0u; k < cellRange.y; ++k)
                {
                    uint particle = particleHash[cellRange.x + k];
                    if (particle >= uint(particlePositions.length()))
                        continue;
                    vec3 d = particlePositions[particle].m_position - p;
                    float r2 = dot(d, d);
                    if (r2 < h2)
                    {
                        float q = (h2 - r2) / h2;
                        uint term = uint(q * q * q * kTermScale + 0.5f);
                        sum.x += term;
                        sum.y += sum.x < term ? 1u : 0u;
                    }
                }
            }
    float density = Poly6Kernel * (h2 * h2 * h2) * ((float(sum.y) * 4294967296.0f + float(sum.x)) / kTermScale);
    uint at = tile * TileSamples() + LinearSample(local);
    if (at < uint(field.length()))
        field[at] = vec2(density, 0.0f);
}
#endif

#if defined(FW_KERNEL_GenerateTilesIsosurface)
const ivec3 kCorners[8] = ivec3[8](ivec3(0, 0, 0), ivec3(1, 0, 0), ivec3(1, 1, 0), ivec3(0, 1, 0),
                                   ivec3(0, 0, 1), ivec3(1, 0, 1), ivec3(1, 1, 1), ivec3(0, 1, 1));
const ivec2 kEdges[12] = ivec2[12](ivec2(0, 1), ivec2(1, 2), ivec2(2, 3), ivec2(3, 0), ivec2(4, 5), ivec2(5, 6),
                                   ivec2(6, 7), ivec2(7, 4), ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));

// The listed index (or NOT_LISTED) of the group's tile and its 26 neighbours, by offset
// (x + 1) + 3 (y + 1) + 9 (z + 1): the samples a group reads, smoothing included, lie at most
// two samples past its tile's faces, so each is found once per group instead of once per read.
shared uint s_neighbourTiles[27];

// The density at sample `s` of the group's tile; samples past a face are the neighbour's, 0 where
// none is listed.
float RawSample(ivec3 s)
{
    int n = int(TileSide());
    ivec3 shift = clamp(ivec3(greaterThanEqual(s, ivec3(n))) - ivec3(lessThan(s, ivec3(0))), -1, 1);
    uint tile = s_neighbourTiles[(shift.x + 1) + 3 * (shift.y + 1) + 9 * (shift.z + 1)];
    if (tile == NOT_LISTED)
        return 0.0f;
    s -= shift * n;
    uint at = tile * TileSamples() + LinearSample(uvec3(s));
    return all(greaterThanEqual(s, ivec3(0))) && all(lessThan(s, ivec3(n))) && at < FieldLength()
               ? texelFetch(FieldTexelBuffer, int(at)).x
               : 0.0f;
}

// The smoothing is a variant: a branch on the amount would still pay for the six reads.
float Sample(ivec3 s)
{
    float value = RawSample(s);
#if !defined(SMOOTH_FIELD)
    return value;
#else
    float amount = clamp(SmoothingAmount, 0.0f, 1.0f);
    float mean = (RawSample(s + ivec3(1, 0, 0)) + RawSample(s - ivec3(1, 0, 0)) + RawSample(s + ivec3(0, 1, 0)) +
                  RawSample(s - ivec3(0, 1, 0)) + RawSample(s + ivec3(0, 0, 1)) + RawSample(s - ivec3(0, 0, 1))) / 6.0f;
    return mix(value, mean, amount);
#endif
}

vec3 Direction(vec3 v, vec3 fallback)
{
    float length2 = dot(v, v);
    return length2 > 0.0 && !isinf(length2) ? v * inversesqrt(length2) : fallback;
}

uint CaseVertexCount(uint caseIndex)
{
    uint count = caseIndex < uint(numVertices.length()) ? min(numVertices[caseIndex], 15u) : 0u;
    return count - count % 3u;
}

// The 7x7x7 samples around the group's 4x4x4 cells: their corners and, one further out, what
// the corners' gradients take; and whether any corner lies inside and any outside: a group the
// surface does not cross writes nothing.
#define BLOCK_SIDE 7
shared float s_block[BLOCK_SIDE * BLOCK_SIDE * BLOCK_SIDE];
shared uint s_inside;
shared uint s_outside;

// Sample `b` of the block, b from -1 to 5 on each axis (0 the group's first corner).
float BlockSample(ivec3 b)
{
    b += 1;
    return s_block[b.x + BLOCK_SIDE * (b.y + BLOCK_SIDE * b.z)];
}

vec3 BlockGradient(ivec3 b)
{
    return vec3(BlockSample(b + ivec3(1, 0, 0)) - BlockSample(b - ivec3(1, 0, 0)),
                BlockSample(b + ivec3(0, 1, 0)) - BlockSample(b - ivec3(0, 1, 0)),
                BlockSample(b + ivec3(0, 0, 1)) - BlockSample(b - ivec3(0, 0, 1)));
}

_kernel void GenerateTilesIsosurface()
{
    uint tile;
    uvec3 local;
    if (!ThreadSample(tile, local)) // the same for the whole group: a group is in one tile
        return;
    ivec3 tileCoord = ListedTile(tile);
    ivec3 cell = ivec3(local);
    ivec3 groupFirst = cell - ivec3(gl_LocalInvocationID);
    uint li = gl_LocalInvocationIndex;
    if (li == 0u)
    {
        s_inside = 0u;
        s_outside = 0u;
    }
    if (li < 27u)
    {
        ivec3 offset = ivec3(int(li % 3u), int((li / 3u) % 3u), int(li / 9u)) - 1;
        s_neighbourTiles[li] = li == 13u ? tile : FindListedTile(tileCoord + offset);
    }
    barrier();
    bool inside = false, outside = false;
    for (uint i = li; i < uint(BLOCK_SIDE * BLOCK_SIDE * BLOCK_SIDE); i += 64u)
    {
        ivec3 b = ivec3(int(i) % BLOCK_SIDE, (int(i) / BLOCK_SIDE) % BLOCK_SIDE, int(i) / (BLOCK_SIDE * BLOCK_SIDE)) - 1;
        float value = Sample(groupFirst + b);
        s_block[i] = value;
        if (all(greaterThanEqual(b, ivec3(0))) && all(lessThanEqual(b, ivec3(4))))
        {
            inside = inside || value > IsoSurfaceThreshold;
            outside = outside || !(value > IsoSurfaceThreshold);
        }
    }
    if (inside)
        atomicOr(s_inside, 1u);
    if (outside)
        atomicOr(s_outside, 1u);
    barrier();
    if (s_inside == 0u || s_outside == 0u)
        return;
    float corners[8];
    uint caseIndex = 0u;
    ivec3 o = ivec3(gl_LocalInvocationID);
    for (int i = 0; i < 8; ++i)
    {
        corners[i] = BlockSample(o + kCorners[i]);
        if (corners[i] > IsoSurfaceThreshold)
            caseIndex |= 1u << uint(i);
    }
    uint count = CaseVertexCount(caseIndex);
    if (count == 0u)
        return;
    uint first = atomicAdd(vertexCount, count);
    uint vertexLimit = 3u * MaxTriangleCount;
    uint storeVertices = uint(vertices.length());
    uint storeIndices = uint(indices.length());
    if (BaseVertex > storeVertices || FirstIndex > storeIndices)
        return;
    vertexLimit = min(vertexLimit, min(storeVertices - BaseVertex, storeIndices - FirstIndex));
    for (uint t = 0u; t < count; t += 3u)
    {
        uint v = first + t;
        if (v > vertexLimit || vertexLimit - v < 3u)
            return;
        vec3 grid[3];
        vec3 gradients[3];
        for (uint k = 0u; k < 3u; ++k)
        {
            uint entry = caseIndex * 16u + t + k;
            int edge = entry < uint(triangleTable.length()) ? triangleTable[entry] : -1;
            if (edge < 0 || edge > 11)
                return;
            // From the edge's lower corner, whichever cell asks: neighbours agree on the vertex.
            int a = kEdges[edge].x, b = kEdges[edge].y;
            ivec3 ca = kCorners[a], cb = kCorners[b];
            if (ca.x + ca.y + ca.z > cb.x + cb.y + cb.z)
            {
                int swapped = a;
                a = b;
                b = swapped;
                ca = kCorners[a];
                cb = kCorners[b];
            }
            float s = clamp((IsoSurfaceThreshold - corners[a]) / (corners[b] - corners[a]), 0.0, 1.0);
            grid[k] = vec3(GlobalSample(tileCoord, cell + ca)) + s * vec3(cb - ca);
#if !defined(USE_FLAT_NORMALS)
            gradients[k] = mix(BlockGradient(o + ca), BlockGradient(o + cb), s);
#endif
        }
        // The table winds its triangles towards the inside: the last two corners swap.
        vec3 g[3] = vec3[3](grid[0], grid[2], grid[1]);
        vec3 p[3] = vec3[3](SamplePosition(g[0]), SamplePosition(g[1]), SamplePosition(g[2]));
        vec3 faceNormal = Direction(cross(p[1] - p[0], p[2] - p[0]), vec3(0.0, 1.0, 0.0));
        vec3 n[3] = vec3[3](gradients[0], gradients[2], gradients[1]);
        for (uint k = 0u; k < 3u; ++k)
        {
#if defined(USE_FLAT_NORMALS)
            vec3 normal = faceNormal;
#else
            vec3 normal = Direction(-n[k], faceNormal);
#endif
            Vertex vertex;
            vertex.position = vec4(p[k], 1.0);
            vertex.normal = vec4(normal, 0.0);
            vertex.uv0 = vec2(0.0);
            vertex.uv1 = vec2(0.0);
            vertices[BaseVertex + v + k] = vertex;
            indices[FirstIndex + v + k] = v + k;
        }
    }
}
#endif

#if defined(FW_KERNEL_GenerateProceduralIsosurface)
_kernel void GenerateProceduralIsosurface()
{
    if (readback.length() > 0)
        readback[0] = vertexCount / 3u;
    if (readback.length() > 1)
        readback[1] = tileTable.length() > 0 ? tileTable[0] : 0u;
    if (ProceduralMeshIndex < uint(proceduralIndexCounts.length()))
        proceduralIndexCounts[ProceduralMeshIndex] = min(vertexCount - vertexCount % 3u, 3u * MaxTriangleCount);
}
#endif
