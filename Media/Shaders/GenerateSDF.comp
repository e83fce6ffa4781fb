// The compute kernels of a mesh distance field build, in dispatch order. The triangles come from
// the CaptureTriangles draw (GenerateSDF.vert and .geom). Triangles are listed for every tile of
// 4 x 4 x 4 voxels they pass within kBand of; a tile's list is cut into subtiles of at most
// MaxTriangleCountPerTile triangles, each worked by one group of 64 threads, one per voxel. Voxels
// within kBand of a listed triangle get their exact signed distance; the others, and every voxel
// of a tile without triangles, are spread to from there by jump flooding (optional) and by three
// fast-sweeping passes. Every count is kept within the capacity the host passes, and the needs go
// to the read-back record, so the host can grow the buffers for the next build.

#include "Library/Dispatch.glsl"
#include "Library/MeshField.glsl"

// Each kernel stays within 16 storage blocks: the blocks only some kernels use are declared for
// those alone.
#if defined(FW_KERNEL_GenerateSDF) || defined(FW_KERNEL_ResolveSDF)
#define USES_VOXELS
layout(std430) buffer VoxelBuffer { uint voxels[]; };
#endif
layout(std430) buffer TriangleBuffer { FieldTriangle triangles[]; };
layout(std430) buffer TriangleDataBuffer { vec4 trianglePlanes[]; };
layout(std430) buffer TriangleIndexBuffer { uint triangleIndices[]; };
layout(std430) buffer TriangleCountBuffer { uint triangleCount[]; };
layout(std430) buffer TriangleOffsetBuffer { uint triangleOffset[]; };
layout(std430) buffer ReferenceBuffer { FieldReference references[]; };
layout(std430) buffer ReferenceCountBuffer { uint referenceCount[]; };
layout(std430) buffer ClearTileBuffer { uint clearTiles[]; };
layout(std430) buffer ClearTileCountBuffer { uint clearTileCount[]; };
#if defined(FW_KERNEL_TileSplitting) || defined(FW_KERNEL_SortReferences) || defined(FW_KERNEL_SortTileLists)
#define USES_TILE_LISTS
layout(std430) buffer OccupiedTileBuffer { uint tileFirstSubtile[]; };
layout(std430) buffer OccupiedTileIndexBuffer { uint tileListStart[]; };
#endif
layout(std430) buffer OccupiedTileCountBuffer { uint occupiedTileCount[]; };
layout(std430) buffer SubtileBuffer { FieldSubtile subtiles[]; };
layout(std430) buffer SubtileCountBuffer { uint subtileCount[]; };
layout(std430) buffer TileCountBuffer { uint tileCounts[]; };
#if defined(FW_KERNEL_WriteSDFArgs) || defined(FW_KERNEL_TileSplitting) || defined(FW_KERNEL_SortReferences) || \
    defined(FW_KERNEL_WriteClearTileCount)
#define WRITES_DISPATCH_COMMAND
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
#endif
#ifdef FW_KERNEL_WriteClearTileCount
layout(std430) writeonly buffer AsyncReadbackBuffer { uvec4 readback[]; };
#endif

layout(r16f) coherent uniform image3D SDFBuffer;
layout(r32ui) readonly uniform uimage3D JFABuffer;
layout(r32ui) coherent uniform uimage3D RWJFABuffer;

uniform uint GroupSize;
uniform vec3 GridScale;
uniform vec3 GridBias;
uniform uvec3 GridDimensions;
uniform uint MaxSubtileCount;
uniform uint MaxTriangleCount;
uniform uint MaxReferenceCount;
uniform uint MaxTriangleCountPerTile;
uniform uint SweepDirection;
uniform uvec2 SweepParity;
uniform uint JFAPassIndex;
uniform uint JFAPassCount;
uniform ivec3 JFADirection;

// How far from a triangle its distances are exact: two voxels of the longest voxel side.
float Band() { vec3 h = VoxelSize(GridScale, GridDimensions); return 2.0 * max(h.x, max(h.y, h.z)); }

uint TileTotal() { uvec3 t = TileGrid(GridDimensions); return t.x * t.y * t.z; }

uint GroupIndex() { return gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x; }

void WriteDispatchGroups(uint groupCount)
{
#ifdef WRITES_DISPATCH_COMMAND
    uvec3 groups = GetDispatchGroups(groupCount);
    dispatchCommand[0] = groups.x;
    dispatchCommand[1] = groups.y;
    dispatchCommand[2] = groups.z;
#endif
}

uint CapturedTriangles() { return min(triangleCount[0], min(MaxTriangleCount, uint(triangles.length()))); }

bool InGrid(ivec3 v) { return all(greaterThanEqual(v, ivec3(0))) && all(lessThan(v, ivec3(GridDimensions))); }

uint PackVoxel(uvec3 v) { return v.x + GridDimensions.x * (v.y + GridDimensions.y * v.z); }

uvec3 UnpackVoxel(uint index)
{
    return uvec3(index % GridDimensions.x, (index / GridDimensions.x) % GridDimensions.y,
                 index / (GridDimensions.x * GridDimensions.y));
}

// ---------------------------------------------------------------------------------------------
// Counters and lists

_kernel void ClearCounters()
{
    uint tile = gl_GlobalInvocationID.x;
    if (tile == 0u)
    {
        triangleCount[0] = 0u;
        triangleOffset[0] = 0u;
        referenceCount[0] = 0u;
        clearTileCount[0] = 0u;
        occupiedTileCount[0] = 0u;
        subtileCount[0] = 0u;
    }
    if (tile < TileTotal() && tile < uint(tileCounts.length()))
        tileCounts[tile] = 0u;
}

// ScatterReferences runs over the captured triangles.
_kernel void WriteSDFArgs()
{
    uint count = CapturedTriangles();
    uint groupSize = max(GroupSize, 1u);
    WriteDispatchGroups(count / groupSize + (count % groupSize != 0u ? 1u : 0u));
}

// One thread per triangle: a reference for every tile whose voxel centres come within the band
// of the triangle's box and plane. Only references that fit take a slot in their tile's list.
_kernel void ScatterReferences()
{
    uint triangle = GetDispatchThreadIndex();
    if (triangle >= CapturedTriangles() || triangle >= uint(trianglePlanes.length()))
        return;
    FieldTriangle t = triangles[triangle];
    vec4 plane = trianglePlanes[triangle];
    vec3 h = VoxelSize(GridScale, GridDimensions);
    float band = Band();
    uvec3 tiles = TileGrid(GridDimensions);
    vec3 low = min(t.a.xyz, min(t.b.xyz, t.c.xyz)) - band;
    vec3 high = max(t.a.xyz, max(t.b.xyz, t.c.xyz)) + band;
    // Voxel v's centre is (v + 0.5) h: the voxels whose centres lie in [low, high].
    vec3 firstVoxel = ceil(low / h - 0.5);
    vec3 lastVoxel = floor(high / h - 0.5);
    if (any(lessThan(lastVoxel, vec3(0.0))) || any(greaterThanEqual(firstVoxel, vec3(GridDimensions))))
        return;
    uvec3 firstTile = uvec3(max(firstVoxel, vec3(0.0))) / kTileEdge;
    uvec3 lastTile = min(uvec3(min(lastVoxel, vec3(GridDimensions) - 1.0)) / kTileEdge, tiles - 1u);
    for (uint z = firstTile.z; z <= lastTile.z; ++z)
        for (uint y = firstTile.y; y <= lastTile.y; ++y)
            for (uint x = firstTile.x; x <= lastTile.x; ++x)
            {
                uvec3 tile = uvec3(x, y, z);
                vec3 boxLow = VoxelCentre(tile * kTileEdge, h);
                vec3 boxHigh = VoxelCentre(min(tile * kTileEdge + kTileEdge - 1u, GridDimensions - 1u), h);
                vec3 centre = 0.5 * (boxLow + boxHigh);
                vec3 halfSize = 0.5 * (boxHigh - boxLow);
                if (abs(dot(plane.xyz, centre) - plane.w) > band + dot(abs(plane.xyz), halfSize))
                    continue;
                uint reference = atomicAdd(referenceCount[0], 1u);
                if (reference >= MaxReferenceCount || reference >= uint(references.length()))
                    continue;
                uint tileIndex = TileIndex(tile, tiles);
                uint slot = atomicAdd(tileCounts[tileIndex], 1u);
                references[reference] = FieldReference(triangle, tileIndex, slot, 0u);
            }
}

#ifdef USES_TILE_LISTS
// One thread per tile: a tile without triangles joins the clear list; one with triangles takes
// room for its list and one subtile per MaxTriangleCountPerTile of them. A tile whose subtiles do
// not fit is cleared too (its need is still counted). Thread 0 sizes SortReferences.
_kernel void TileSplitting()
{
    uint tile = gl_GlobalInvocationID.x;
    if (tile == 0u)
    {
        uint count = min(referenceCount[0], min(MaxReferenceCount, uint(references.length())));
        uint groupSize = max(GroupSize, 1u);
        WriteDispatchGroups(count / groupSize + (count % groupSize != 0u ? 1u : 0u));
    }
    if (tile >= TileTotal() || tile >= uint(tileCounts.length()) || tile >= uint(tileListStart.length()) ||
        tile >= uint(tileFirstSubtile.length()))
        return;
    uint count = tileCounts[tile];
    uint perSubtile = max(MaxTriangleCountPerTile, 1u);
    uint needed = count / perSubtile + (count % perSubtile != 0u ? 1u : 0u);
    uint first = needed != 0u ? atomicAdd(subtileCount[0], needed) : 0u;
    uint room = min(MaxSubtileCount, uint(subtiles.length()));
    if (needed == 0u || first >= room || needed > room - first)
    {
        // The subtiles taken below the room lie within the count the later passes run over: as
        // empty ones they resolve nothing, where an earlier build's would overwrite a fitted
        // tile's distances.
        for (uint i = first; needed != 0u && i < room; ++i)
            subtiles[i] = FieldSubtile(tile, 0u, 0u, 0u);
        tileListStart[tile] = kNoList;
        tileFirstSubtile[tile] = kNoList;
        uint slot = atomicAdd(clearTileCount[0], 1u);
        if (slot < uint(clearTiles.length()))
            clearTiles[slot] = tile;
        return;
    }
    atomicAdd(occupiedTileCount[0], 1u);
    // Every listed reference fits MaxReferenceCount, so the lists together do too.
    uint start = atomicAdd(triangleOffset[0], count);
    tileListStart[tile] = start;
    tileFirstSubtile[tile] = first;
    for (uint i = 0u; i < needed; ++i)
        subtiles[first + i] = FieldSubtile(tile, start + i * perSubtile, min(perSubtile, count - i * perSubtile),
                                           i == 0u ? needed : 0u);
}

// One thread per reference: its triangle to its place in its tile's list. Thread 0 sizes the
// subtile passes.
_kernel void SortReferences()
{
    uint reference = GetDispatchThreadIndex();
    if (reference == 0u)
        WriteDispatchGroups(min(subtileCount[0], min(MaxSubtileCount, uint(subtiles.length()))));
    if (reference >= min(referenceCount[0], min(MaxReferenceCount, uint(references.length()))))
        return;
    FieldReference r = references[reference];
    if (r.tile >= uint(tileListStart.length()))
        return;
    uint start = tileListStart[r.tile];
    if (start == kNoList)
        return;
    uint place = start + r.slot;
    if (place < start || place >= MaxReferenceCount || place >= uint(triangleIndices.length()))
        return;
    triangleIndices[place] = r.triangle;
}

#define HEAP_SORT_LIST triangleIndices
#define HEAP_SORT_ELEMENT uint
#define HEAP_SORT_KEY(e) (e)
#include "Library/HeapSort.glsl"

// One thread per tile: its list in triangle order. A place in the list went to whichever of
// ScatterReferences' threads met the tile's counter first; in triangle order each subtile holds
// the same triangles in the same order on every run, and GenerateSDF's choice between distances
// within its tolerance comes out the same.
_kernel void SortTileLists()
{
    uint tile = gl_GlobalInvocationID.x;
    if (tile >= TileTotal() || tile >= uint(tileCounts.length()) || tile >= uint(tileListStart.length()))
        return;
    uint start = tileListStart[tile];
    uint end = min(MaxReferenceCount, uint(triangleIndices.length()));
    if (start == kNoList || start >= end)
        return;
    uint count = min(tileCounts[tile], end - start);
    HeapSort(start, count);
}
#endif

// ---------------------------------------------------------------------------------------------
// Distances near the surface

#ifdef USES_VOXELS
shared FieldTriangle s_triangles[128];
shared vec4 s_planes[128];

// One group per subtile, one thread per voxel of its tile: the closest of the subtile's triangles
// and the sign of the side the voxel lies on. Where several triangles share the closest point (an
// edge or a corner), the one whose plane faces the voxel most squarely decides the side.
_kernel void GenerateSDF()
{
    uint subtile = GroupIndex();
    uint local = gl_LocalInvocationID.x;
    if (subtile >= min(subtileCount[0], min(MaxSubtileCount, uint(subtiles.length()))))
        return;
    FieldSubtile s = subtiles[subtile];
    uint count = min(min(s.count, MaxTriangleCountPerTile), 128u);
    for (uint i = local; i < count; i += 64u)
    {
        uint place = s.first + i;
        uint triangle = place < uint(triangleIndices.length()) ? triangleIndices[place] : 0xFFFFFFFFu;
        bool valid = triangle < CapturedTriangles() && triangle < uint(trianglePlanes.length());
        // An unusable entry becomes a point far outside the box.
        s_triangles[i] = valid ? triangles[triangle] : FieldTriangle(vec4(1e6), vec4(1e6), vec4(1e6));
        s_planes[i] = valid ? trianglePlanes[triangle] : vec4(0.0);
    }
    barrier();

    uvec3 tiles = TileGrid(GridDimensions);
    uvec3 voxel = TileVoxel(TileCoordinates(s.tile, tiles), local);
    vec3 p = VoxelCentre(voxel, VoxelSize(GridScale, GridDimensions));
    float best = 1e30;
    float facing = -1.0;
    bool negative = false;
    for (uint i = 0u; i < count; ++i)
    {
        vec3 closest = ClosestPointOnTriangle(p, s_triangles[i].a.xyz, s_triangles[i].b.xyz, s_triangles[i].c.xyz);
        vec3 offset = p - closest;
        float d2 = dot(offset, offset);
        float side = dot(s_planes[i].xyz, offset);
        float cosine = d2 > 0.0 ? abs(side) * inversesqrt(d2) : 1.0;
        float tolerance = max(best * 1e-4, 1e-12);
        if (d2 < best - tolerance || (abs(d2 - best) <= tolerance && cosine > facing))
        {
            facing = cosine;
            negative = side < 0.0;
            best = min(best, d2);
        }
    }
    uint slot = subtile * 64u + local;
    if (slot < uint(voxels.length()))
        voxels[slot] = EncodeDistance(sqrt(best), negative);
}

// One group per subtile; the first subtile of each tile merges its tile's subtiles, keeps the
// distances within the band (exact there) and marks the rest unknown; each exact voxel seeds
// itself.
_kernel void ResolveSDF()
{
    uint subtile = GroupIndex();
    uint local = gl_LocalInvocationID.x;
    uint room = min(subtileCount[0], min(MaxSubtileCount, uint(subtiles.length())));
    if (subtile >= room)
        return;
    FieldSubtile s = subtiles[subtile];
    if (s.subtiles == 0u)
        return;
    uint key = 0xFFFFFFFFu;
    uint last = min(subtile + s.subtiles, room);
    for (uint i = subtile; i < last; ++i)
    {
        uint slot = i * 64u + local;
        if (slot < uint(voxels.length()))
            key = min(key, voxels[slot]);
    }
    uvec3 voxel = TileVoxel(TileCoordinates(s.tile, TileGrid(GridDimensions)), local);
    if (!InGrid(ivec3(voxel)))
        return;
    float d = DecodeDistance(key);
    bool exact = key != 0xFFFFFFFFu && abs(d) <= Band();
    imageStore(SDFBuffer, ivec3(voxel), vec4(exact ? d : kUnknownDistance));
    imageStore(RWJFABuffer, ivec3(voxel), uvec4(exact ? PackVoxel(voxel) + 1u : kNoSeed));
}

#endif

// FastClear runs over the cleared tiles; the build's needs go to the read-back record.
_kernel void WriteClearTileCount()
{
    WriteDispatchGroups(min(clearTileCount[0], min(TileTotal(), uint(clearTiles.length()))));
#ifdef FW_KERNEL_WriteClearTileCount
    // The last word tells whether this build lost anything: a cached field is complete only once
    // a build fitted, whatever the buffers have grown to since.
    uint subtilesNeeded = subtileCount[0], trianglesNeeded = triangleCount[0], referencesNeeded = referenceCount[0];
    bool overflowed = subtilesNeeded > MaxSubtileCount || trianglesNeeded > MaxTriangleCount ||
                      referencesNeeded > MaxReferenceCount;
    readback[0] = uvec4(subtilesNeeded, trianglesNeeded, referencesNeeded, overflowed ? 1u : 0u);
#endif
}

// One group per tile without triangles: every voxel unknown, without a seed.
_kernel void FastClear()
{
    uint slot = GroupIndex();
    if (slot >= min(clearTileCount[0], uint(clearTiles.length())))
        return;
    uint tile = clearTiles[slot];
    if (tile >= TileTotal())
        return;
    uvec3 voxel = TileVoxel(TileCoordinates(tile, TileGrid(GridDimensions)), gl_LocalInvocationID.x);
    if (!InGrid(ivec3(voxel)))
        return;
    imageStore(SDFBuffer, ivec3(voxel), vec4(kUnknownDistance));
    imageStore(RWJFABuffer, ivec3(voxel), uvec4(kNoSeed));
}

// ---------------------------------------------------------------------------------------------
// Spreading: every voxel outside the band looks for the exact voxel ("seed") through which it is
// nearest the surface; its distance is the way to the seed plus the seed's own.

// The distance from `voxel` through `seed` (a voxel index plus one; 0 for none).
float SeedDistance(uvec3 voxel, uint seed, vec3 h)
{
    if (seed == kNoSeed || seed > GridDimensions.x * GridDimensions.y * GridDimensions.z)
        return 1e30;
    uvec3 seedVoxel = UnpackVoxel(seed - 1u);
    float own = abs(imageLoad(SDFBuffer, ivec3(seedVoxel)).x);
    return length((vec3(voxel) - vec3(seedVoxel)) * h) + own;
}

// One step of separable jump flooding: each voxel keeps the nearest of its seed and the seeds
// JFAStep voxels away along JFADirection. Pass j steps by half the grid's longest side >> j.
_kernel void JumpFlooding()
{
    uvec3 voxel = gl_GlobalInvocationID;
    if (!InGrid(ivec3(voxel)))
        return;
    vec3 h = VoxelSize(GridScale, GridDimensions);
    uint longest = max(GridDimensions.x, max(GridDimensions.y, GridDimensions.z));
    int step = int(max(longest >> min(JFAPassIndex + 1u, 31u), 1u));
    uint best = imageLoad(JFABuffer, ivec3(voxel)).x;
    // An exact voxel is its own seed for good.
    if (best == PackVoxel(voxel) + 1u)
    {
        imageStore(RWJFABuffer, ivec3(voxel), uvec4(best));
        return;
    }
    float bestDistance = SeedDistance(voxel, best, h);
    for (int side = -1; side <= 1; side += 2)
    {
        ivec3 neighbour = ivec3(voxel) + side * step * JFADirection;
        if (!InGrid(neighbour))
            continue;
        uint seed = imageLoad(JFABuffer, neighbour).x;
        float distance = SeedDistance(voxel, seed, h);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = seed;
        }
    }
    imageStore(RWJFABuffer, ivec3(voxel), uvec4(best));
}

bool IsUnknown(float d) { return abs(d) >= 0.5 * kUnknownDistance; }

// Updates one voxel from its six face neighbours. Its distance is the way through the best seed
// any of them holds. Its side comes from its neighbours, not from the seed: a seed found by a long
// jump may lie across the surface, while the band, two voxels deep on either side, keeps every
// neighbour of a voxel outside it on that voxel's side.
void SweepVoxel(ivec3 v, vec3 h)
{
    uint own = PackVoxel(uvec3(v)) + 1u;
    uint best = imageLoad(RWJFABuffer, v).x;
    if (best == own)
        return;
    float d = imageLoad(SDFBuffer, v).x;
    float bestDistance = SeedDistance(uvec3(v), best, h);
    float nearest = kUnknownDistance;
    int votes = 0;
    // The neighbours' sides are needed only while this voxel has none (or to vote on leaks).
#ifdef FILTER_SDF_LEAKS
    const bool needSides = true;
#else
    bool needSides = IsUnknown(d);
#endif
    uint lastSeed = best; // neighbours mostly share seeds: one seen just before is not measured again
    const ivec3 kSteps[6] = ivec3[6](ivec3(-1, 0, 0), ivec3(1, 0, 0), ivec3(0, -1, 0), ivec3(0, 1, 0),
                                     ivec3(0, 0, -1), ivec3(0, 0, 1));
    for (int i = 0; i < 6; ++i)
    {
        ivec3 n = v + kSteps[i];
        if (!InGrid(n))
            continue;
        if (needSides)
        {
            float neighbour = imageLoad(SDFBuffer, n).x;
            if (!IsUnknown(neighbour))
            {
                votes += neighbour < 0.0 ? 1 : -1;
                if (abs(neighbour) < abs(nearest))
                    nearest = neighbour;
            }
        }
        uint seed = imageLoad(RWJFABuffer, n).x;
        if (seed == best || seed == lastSeed)
            continue;
        lastSeed = seed;
        float distance = SeedDistance(uvec3(v), seed, h);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = seed;
        }
    }
    imageStore(RWJFABuffer, v, uvec4(best));
    // Without a known neighbour yet, the side is left for a later pass to bring.
    if (best == kNoSeed || bestDistance >= 0.5 * kUnknownDistance || (IsUnknown(d) && IsUnknown(nearest)))
        return;
    bool negative = IsUnknown(d) ? nearest < 0.0 : d < 0.0;
#ifdef FILTER_SDF_LEAKS
    // The side can only change between neighbours within a voxel of the surface. A voxel farther
    // out whose known neighbours mostly lie on the other side was reached through a gap in the
    // surface: it takes their side.
    if (bestDistance > 1.5 * max(h.x, max(h.y, h.z)))
    {
        if (votes >= 3)
            negative = true;
        else if (votes <= -3)
            negative = false;
    }
#endif
    imageStore(SDFBuffer, v, vec4(negative ? -bestDistance : bestDistance));
}

// One thread per line along axis SweepDirection: forward, then back. A line reads the four lines
// beside it, so the lines go in four dispatches by the parities of their two coordinates across
// the axis (SweepParity): the lines beside one belong to a dispatch that has either finished or
// not begun, and the field does not depend on the order in which the threads run.
_kernel void FastSweeping()
{
    uint axis = min(SweepDirection, 2u);
    uvec2 across = gl_GlobalInvocationID.xy * 2u + min(SweepParity, uvec2(1u));
    ivec3 along = axis == 0u ? ivec3(1, 0, 0) : (axis == 1u ? ivec3(0, 1, 0) : ivec3(0, 0, 1));
    ivec3 start = axis == 0u ? ivec3(0, across.x, across.y)
                             : (axis == 1u ? ivec3(across.x, 0, across.y) : ivec3(across.x, across.y, 0));
    if (!InGrid(start))
        return;
    int length = ivec3(GridDimensions)[axis];
    vec3 h = VoxelSize(GridScale, GridDimensions);
    for (int i = 0; i < length; ++i)
        SweepVoxel(start + i * along, h);
    for (int i = length - 1; i >= 0; --i)
        SweepVoxel(start + i * along, h);
}
