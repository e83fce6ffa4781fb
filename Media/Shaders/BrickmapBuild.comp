// The brickmap build, one pass per kernel, each run from the one indirect command that the
// "Brickmap" kernels rewrite before it:
//   ClearBricks           per brick: zero its count; thread 0 resets every counter
//   WriteReferences       per triangle: its brick ranges (one, or one per row of a large range)
//   WriteBricks           per reference: a brick-list entry per brick the triangle touches
//   AllocateVoxels        per brick: its voxel block, resolution from the triangles it lists
//   ClearVoxels           per allocated voxel: zero its count (IS_IRREGULAR: AllocateVoxels does)
//   WriteVoxels           per brick-list entry: a voxel-list entry per voxel the triangle touches
//   AllocateTriangleLists per allocated voxel: its triangle list
//   WriteTriangleLists    per voxel-list entry: its triangle into its voxel's list
//   SortTriangleLists     per allocated voxel: its list in triangle order
//   WriteBuildNeeds       one thread: what the lists and the voxels wanted, for the read-back
// Appends past a capacity are dropped, and counts only count what was written, so a list never
// names a slot that holds stale data; the counters themselves go on past the capacity, so they
// tell what the build wanted. Every index read from a buffer is checked before use.
//
// Storage is shared between phases: the references live in the voxel list's buffer until the
// brick list is written, and the triangle lists in the brick list's buffer once the voxel list is.
// The triangles and the configuration are read through texel views, to stay within 16 storage
// blocks; so is what a pass reads at a place of its own but does not write, since a texel view
// loads all of a group's lanes at once where a storage block loads them one by one.

#include "Library/Brickmap.glsl"

layout(std430) buffer BrickBuffer { uint bricks[]; };
layout(std430) buffer BrickCountBuffer { uint brickCounts[]; };
layout(std430) buffer BrickListBuffer { uvec2 brickList[]; };         // {brick, triangle}
layout(std430) buffer BrickListCountBuffer { uint brickListCount[]; };
layout(std430) buffer VoxelBuffer { uint voxels[]; };                // triangle list start
#ifdef IS_IRREGULAR
layout(std430) buffer VoxelBrickBuffer { uint voxelBricks[]; };
#endif
layout(std430) buffer VoxelCountBuffer { uint voxelCounts[]; };
layout(std430) buffer VoxelCounterBuffer { uint voxelCounter[]; };
layout(std430) buffer VoxelListBuffer { uvec4 voxelList[]; };         // {voxel, triangle, slot, 0}
layout(std430) buffer VoxelListCountBuffer { uint voxelListCount[]; };
layout(std430) buffer VoxelTriangleBuffer { uvec2 voxelTriangles[]; }; // {triangle, 0}
layout(std430) buffer VoxelTriangleCountBuffer { uint voxelTriangleCount[]; };
layout(std430) buffer ReferenceBuffer { uvec4 references[]; };        // {triangle, min brick, max brick, 0}
layout(std430) buffer ReferenceCountBuffer { uint referenceCount[]; };
layout(std430) writeonly buffer RWAsyncReadbackBuffer { uint buildNeeds[]; };

uniform samplerBuffer TriangleBuffer;    // three RGBA32F texels per triangle record
uniform samplerBuffer VoxelConfigBuffer; // two RGBA32F texels
// Views of the storage blocks above, of one to four 32-bit words per texel.
uniform samplerBuffer BrickTexelBuffer;
uniform samplerBuffer BrickCountTexelBuffer;
uniform samplerBuffer BrickListTexelBuffer;
uniform samplerBuffer VoxelTexelBuffer;
uniform samplerBuffer VoxelCountTexelBuffer;
uniform samplerBuffer VoxelListTexelBuffer;
uniform samplerBuffer ReferenceTexelBuffer;

uniform uint MaxReferenceCount;
uniform uint MaxVoxelCount;
uniform float VoxelDensity;

// A range larger than this is split into one reference per row, to spread a large triangle's
// box tests over threads.
#define MAX_BRICKS_PER_REFERENCE 64u

VoxelConfig LoadVoxelConfig()
{
    return ReadVoxelConfig(VoxelConfigBuffer);
}

bool LoadTriangle(VoxelConfig config, uint triangle, out vec3 v0, out vec3 v1, out vec3 v2)
{
    if (triangle >= config.triangleCount || triangle >= uint(textureSize(TriangleBuffer)) / 3u)
        return false;
    int texel = int(triangle * 3u);
    v0 = texelFetch(TriangleBuffer, texel).xyz;
    v1 = texelFetch(TriangleBuffer, texel + 1).xyz;
    v2 = texelFetch(TriangleBuffer, texel + 2).xyz;
    vec3 extremes = max(abs(v0), max(abs(v1), abs(v2)));
    return !any(isnan(extremes)) && !any(isinf(extremes));
}

// Separating-axis test of a triangle against the cubes of one grid (the box's three axes, the
// triangle's normal and the nine cross products of their edges), with everything that depends on
// the triangle alone worked out once: the projections of the triangle on each axis, widened by the
// cube's radius on it. A cube then costs the projections of its centre. Coordinates are taken from
// a corner near the cubes tested, which keeps the centres' products small beside the margin.
struct TriangleCubeTest
{
    vec3 low;          // the triangle's box, widened by the half size
    vec3 high;
    vec3 edges[3];
    vec3 edgeLow[3];   // per edge e, the widened range of cross(e, v) over the vertices
    vec3 edgeHigh[3];
    vec3 normal;
    float normalLow;
    float normalHigh;
};

// The cubes have side `size` plus twice `margin`; `corner` is the coordinates' origin.
TriangleCubeTest MakeTriangleCubeTest(vec3 a, vec3 b, vec3 c, vec3 corner, float size, float margin)
{
    TriangleCubeTest test;
    vec3 v0 = a - corner;
    vec3 v1 = b - corner;
    vec3 v2 = c - corner;
    float halfSize = 0.5 * size + margin;
    test.low = min(v0, min(v1, v2)) - halfSize;
    test.high = max(v0, max(v1, v2)) + halfSize;
    test.edges[0] = v1 - v0;
    test.edges[1] = v2 - v1;
    test.edges[2] = v0 - v2;
    for (int i = 0; i < 3; ++i)
    {
        vec3 e = test.edges[i];
        vec3 p0 = cross(e, v0);
        vec3 p1 = cross(e, v1);
        vec3 p2 = cross(e, v2);
        vec3 magnitude = abs(e);
        vec3 radius = halfSize * (magnitude.yxx + magnitude.zzy);
        test.edgeLow[i] = min(p0, min(p1, p2)) - radius;
        test.edgeHigh[i] = max(p0, max(p1, p2)) + radius;
    }
    test.normal = cross(test.edges[0], test.edges[1]);
    float p0 = dot(test.normal, v0);
    float p1 = dot(test.normal, v1);
    float p2 = dot(test.normal, v2);
    float radius = halfSize * dot(abs(test.normal), vec3(1.0));
    test.normalLow = min(p0, min(p1, p2)) - radius;
    test.normalHigh = max(p0, max(p1, p2)) + radius;
    return test;
}

// Whether the triangle overlaps the cube about `centre` (from the test's corner).
bool TriangleOverlapsCube(TriangleCubeTest test, vec3 centre)
{
    bvec3 outside = bvec3(any(lessThan(centre, test.low)) || any(greaterThan(centre, test.high)), false, false);
    for (int i = 0; i < 3; ++i)
    {
        vec3 p = cross(test.edges[i], centre);
        outside.y = outside.y || any(lessThan(p, test.edgeLow[i])) || any(greaterThan(p, test.edgeHigh[i]));
    }
    float p = dot(test.normal, centre);
    outside.z = p < test.normalLow || p > test.normalHigh;
    return !any(outside);
}

// The cells of a grid of `count` cells of `cellSize` from `origin` that the box may touch.
void GetCellRange(vec3 boxMin, vec3 boxMax, vec3 origin, float cellSize, uvec3 count, out uvec3 first, out uvec3 last)
{
    vec3 highest = vec3(count) - 1.0;
    first = uvec3(clamp(floor((boxMin - origin) / cellSize), vec3(0.0), highest));
    last = uvec3(clamp(floor((boxMax - origin) / cellSize), vec3(0.0), highest));
}

_kernel void ClearBricks()
{
    VoxelConfig config = LoadVoxelConfig();
    uint brick = GetDispatchThreadIndex();
    uint total = GetBrickTotal(config);
    if (brick == 0u)
    {
        brickListCount[0] = 0u;
        // The first B voxels are the bricks' reserve (see Library/Brickmap.glsl).
        voxelCounter[0] = min(total, MaxVoxelCount);
        voxelCounter[1] = 0u;
        voxelListCount[0] = 0u;
        voxelTriangleCount[0] = 0u;
        voxelTriangleCount[1] = 0u;
        referenceCount[0] = 0u;
    }
    if (brick < total && brick < uint(brickCounts.length()))
        brickCounts[brick] = 0u;
}

_kernel void WriteReferences()
{
    VoxelConfig config = LoadVoxelConfig();
    uint triangle = GetDispatchThreadIndex();
    vec3 v0, v1, v2;
    if (!LoadTriangle(config, triangle, v0, v1, v2))
        return;
    float margin = GetOverlapMargin(config, config.brickSize);
    uvec3 first, last;
    GetCellRange(min(v0, min(v1, v2)) - margin, max(v0, max(v1, v2)) + margin, config.origin, config.brickSize,
                 config.brickCount, first, last);
    uvec3 extent = last - first + 1u;
    bool split = extent.x * extent.y * extent.z > MAX_BRICKS_PER_REFERENCE;
    uint rows = split ? extent.y * extent.z : 1u;
    uint start = atomicAdd(referenceCount[0], rows);
    for (uint row = 0u; row < rows; ++row)
    {
        uint slot = start + row;
        if (slot < start || slot >= MaxReferenceCount || slot >= uint(references.length()))
            break;
        uvec3 low = first;
        uvec3 high = last;
        if (split)
        {
            low.yz = first.yz + uvec2(row % extent.y, row / extent.y);
            high.yz = low.yz;
        }
        references[slot] = uvec4(triangle, PackCoordinates(low), PackCoordinates(high), 0u);
    }
}

// The next cell of the range [first, last], x fastest.
void StepCell(inout uvec3 cell, uvec3 first, uvec3 last)
{
    cell.x = cell.x < last.x ? cell.x + 1u : first.x;
    bool rowDone = cell.x == first.x;
    cell.y = rowDone ? (cell.y < last.y ? cell.y + 1u : first.y) : cell.y;
    cell.z = rowDone && cell.y == first.y ? cell.z + 1u : cell.z;
}

_kernel void WriteBricks()
{
    VoxelConfig config = LoadVoxelConfig();
    uint reference = GetDispatchThreadIndex();
    if (reference >= min(referenceCount[0], MaxReferenceCount) || reference >= uint(references.length()))
        return;
    uvec4 record = floatBitsToUint(texelFetch(ReferenceTexelBuffer, int(reference)));
    vec3 v0, v1, v2;
    if (!LoadTriangle(config, record.x, v0, v1, v2))
        return;
    uvec3 first = min(UnpackCoordinates(record.y), config.brickCount - 1u);
    uvec3 last = min(UnpackCoordinates(record.z), config.brickCount - 1u);
    if (any(greaterThan(first, last)))
        return;
    float margin = GetOverlapMargin(config, config.brickSize);
    vec3 corner = config.origin + vec3(first) * config.brickSize;
    TriangleCubeTest test = MakeTriangleCubeTest(v0, v1, v2, corner, config.brickSize, margin);
    // As in WriteVoxels: a first round counts the bricks the triangle touches, so that the lane
    // reserves their entries with one atomic on the shared count, and a second writes them.
    uvec3 extent = last - first + 1u;
    uint brickRange = extent.x * extent.y * extent.z;
    uint wanted = 0u;
    uvec3 cell = first;
    for (uint i = 0u; i < brickRange; ++i)
    {
        wanted += TriangleOverlapsCube(test, (vec3(cell - first) + 0.5) * config.brickSize) ? 1u : 0u;
        StepCell(cell, first, last);
    }
    uint entry = atomicAdd(brickListCount[0], wanted);
    // Past the capacity (or past 32 bits) the appends are dropped, though counted above.
    uint entryLimit = entry > 0xFFFFFFFFu - wanted ? 0u : min(MaxReferenceCount, uint(brickList.length()));
    cell = first;
    for (uint i = 0u; i < brickRange && entry < entryLimit; ++i)
    {
        bool touched = TriangleOverlapsCube(test, (vec3(cell - first) + 0.5) * config.brickSize);
        uint brick = GetBrickIndex(config, cell);
        StepCell(cell, first, last);
        if (!touched)
            continue;
        if (brick < uint(brickCounts.length()))
        {
            brickList[entry] = uvec2(brick, record.x);
            atomicAdd(brickCounts[brick], 1u);
        }
        ++entry;
    }
}

#ifdef IS_IRREGULAR
// Without ClearVoxels, every voxel the later passes walk is reset here: the reserve and each
// block taken from the counter, kept or not (a voxel of a block that did not fit has no brick).
void ResetVoxels(uint first, uint count, uint brick)
{
    uint end = min(first + min(count, MaxVoxelCount), MaxVoxelCount);
    end = min(end, min(uint(voxelCounts.length()), uint(voxelBricks.length())));
    for (uint voxel = first; voxel < end; ++voxel)
    {
        voxelCounts[voxel] = 0u;
        voxelBricks[voxel] = brick;
    }
}
#endif

// About VoxelDensity voxels per listed triangle, as a cube of 1 to 16 per axis. A block that does
// not fit leaves the brick its reserved voxel.
_kernel void AllocateVoxels()
{
    VoxelConfig config = LoadVoxelConfig();
    uint brick = GetDispatchThreadIndex();
    if (brick >= GetBrickTotal(config) || brick >= uint(bricks.length()) || brick >= uint(brickCounts.length()))
        return;
#ifdef IS_IRREGULAR
    ResetVoxels(brick, 1u, brick);
#endif
    uint count = ReadWord(BrickCountTexelBuffer, brick);
    if (count == 0u)
    {
        bricks[brick] = BRICK_EMPTY;
        return;
    }
    uint resolution = uint(clamp(ceil(pow(float(count) * VoxelDensity, 1.0 / 3.0)), 1.0, float(MAX_VOXEL_RESOLUTION)));
    uint cells = resolution * resolution * resolution;
    uint start = atomicAdd(voxelCounter[0], cells);
    if (start >= MaxVoxelCount || cells > MaxVoxelCount - start)
    {
#ifdef IS_IRREGULAR
        if (start < MaxVoxelCount)
            ResetVoxels(start, cells, BRICK_EMPTY);
#endif
        atomicAdd(voxelCounter[1], 1u);
        bricks[brick] = brick < MaxVoxelCount ? PackBrick(brick, 1u) : BRICK_EMPTY;
        return;
    }
    bricks[brick] = PackBrick(start, resolution);
#ifdef IS_IRREGULAR
    ResetVoxels(start, cells, brick);
#endif
}

_kernel void ClearVoxels()
{
    uint voxel = GetDispatchThreadIndex();
    if (voxel < min(voxelCounter[0], MaxVoxelCount) && voxel < uint(voxelCounts.length()))
        voxelCounts[voxel] = 0u;
}

_kernel void WriteVoxels()
{
    VoxelConfig config = LoadVoxelConfig();
    uint entry = GetDispatchThreadIndex();
    if (entry >= min(brickListCount[0], MaxReferenceCount) || entry >= uint(brickList.length()))
        return;
    uvec2 record = floatBitsToUint(texelFetch(BrickListTexelBuffer, int(entry)).xy);
    vec3 v0, v1, v2;
    if (record.x >= GetBrickTotal(config) || record.x >= uint(bricks.length()) || !LoadTriangle(config, record.y, v0, v1, v2))
        return;
    uint word = ReadWord(BrickTexelBuffer, record.x);
    if (word == BRICK_EMPTY)
        return;
    uint start = GetBrickVoxelStart(word);
    uint resolution = GetBrickResolution(word);
    vec3 brickMin = config.origin + vec3(GetBrickCoordinates(config, record.x)) * config.brickSize;
    float voxelSize = config.brickSize / float(resolution);
    float margin = GetOverlapMargin(config, voxelSize);
    uvec3 first, last;
    GetCellRange(min(v0, min(v1, v2)) - margin, max(v0, max(v1, v2)) + margin, brickMin, voxelSize, uvec3(resolution),
                 first, last);
    // Loops over the range's cells (x fastest), so that a group of lanes runs as many rounds as
    // its largest range has cells, not the product of its longest rows, columns and layers. The
    // first counts the voxels the triangle is listed in, so that a lane reserves all its entries
    // with one atomic on the shared count; the second writes them.
    uvec3 extent = last - first + 1u;
    uint cellCount = extent.x * extent.y * extent.z;
    TriangleCubeTest test = MakeTriangleCubeTest(v0, v1, v2, brickMin, voxelSize, margin);
    uint voxelLimit = min(MaxVoxelCount, uint(voxelCounts.length()));
    uint wanted = 0u;
    uvec3 cell = first;
    for (uint i = 0u; i < cellCount; ++i)
    {
        bool listed = TriangleOverlapsCube(test, (vec3(cell) + 0.5) * voxelSize) &&
                      start + cell.x + resolution * (cell.y + resolution * cell.z) < voxelLimit;
        wanted += listed ? 1u : 0u;
        StepCell(cell, first, last);
    }
    uint slot = atomicAdd(voxelListCount[0], wanted);
    uint slotLimit = min(MaxReferenceCount, uint(voxelList.length()));
    // Past the capacity (or past 32 bits) the entries are dropped, though counted above.
    slotLimit = slot > 0xFFFFFFFFu - wanted ? 0u : slotLimit;
    cell = first;
    for (uint i = 0u; i < cellCount && slot < slotLimit; ++i)
    {
        uint voxel = start + cell.x + resolution * (cell.y + resolution * cell.z);
        bool listed = TriangleOverlapsCube(test, (vec3(cell) + 0.5) * voxelSize) && voxel < voxelLimit;
        StepCell(cell, first, last);
        if (!listed)
            continue;
        voxelList[slot] = uvec4(voxel, record.y, atomicAdd(voxelCounts[voxel], 1u), 0u);
        ++slot;
    }
}

_kernel void AllocateTriangleLists()
{
    uint voxel = GetDispatchThreadIndex();
    if (voxel >= min(voxelCounter[0], MaxVoxelCount) || voxel >= uint(voxels.length()) || voxel >= uint(voxelCounts.length()))
        return;
    uint count = ReadWord(VoxelCountTexelBuffer, voxel);
    if (count == 0u)
    {
        voxels[voxel] = VOXEL_NO_LIST;
        return;
    }
    uint start = atomicAdd(voxelTriangleCount[0], count);
    if (start > MaxReferenceCount || count > MaxReferenceCount - start)
    {
        atomicAdd(voxelTriangleCount[1], 1u);
        start = VOXEL_NO_LIST;
    }
    voxels[voxel] = start;
}

_kernel void WriteTriangleLists()
{
    uint entry = GetDispatchThreadIndex();
    if (entry >= min(voxelListCount[0], MaxReferenceCount) || entry >= uint(voxelList.length()))
        return;
    uvec4 record = floatBitsToUint(texelFetch(VoxelListTexelBuffer, int(entry)));
    if (record.x >= uint(voxels.length()))
        return;
    uint start = ReadWord(VoxelTexelBuffer, record.x);
    if (start == VOXEL_NO_LIST)
        return;
    uint slot = start + record.z;
    if (slot >= start && slot < MaxReferenceCount && slot < uint(voxelTriangles.length()))
        voxelTriangles[slot] = uvec2(record.y, 0u);
}

#define INSERTION_SORT_LIMIT 32u

#define HEAP_SORT_LIST voxelTriangles
#define HEAP_SORT_ELEMENT uvec2
#define HEAP_SORT_KEY(e) (e).x
#include "Library/HeapSort.glsl"

// A list's places went to WriteVoxels' threads in the order they met the voxel's count. The trace
// keeps the first of triangles hit at the same distance (coplanar faces of two shapes), so the
// list is heap-sorted by triangle: the same hit on every run, as the stream holds its triangles
// in instance order.
_kernel void SortTriangleLists()
{
    uint voxel = GetDispatchThreadIndex();
    if (voxel >= min(voxelCounter[0], MaxVoxelCount) || voxel >= uint(voxels.length()) || voxel >= uint(voxelCounts.length()))
        return;
    uint start = ReadWord(VoxelTexelBuffer, voxel);
    uint end = min(MaxReferenceCount, uint(voxelTriangles.length()));
    if (start == VOXEL_NO_LIST || start >= end)
        return;
    uint count = min(ReadWord(VoxelCountTexelBuffer, voxel), end - start);
    // Lists come nearly in order (each llvmpipe thread appends its run of the brick list in
    // order), so a short one takes an insertion sort; a long one a heap sort, whatever its order.
    // The sorted part's largest stays in a register, so an entry already in place (most of them)
    // costs one read and no write; entries are {triangle, 0}, so only the triangle is read.
    if (count <= INSERTION_SORT_LIMIT)
    {
        uint largest = count != 0u ? voxelTriangles[start].x : 0u;
        for (uint i = 1u; i < count; ++i)
        {
            uint triangle = voxelTriangles[start + i].x;
            if (triangle > largest)
            {
                largest = triangle;
                continue;
            }
            uint j = i;
            for (; j > 0u && voxelTriangles[start + j - 1u].x > triangle; --j)
                voxelTriangles[start + j] = voxelTriangles[start + j - 1u];
            voxelTriangles[start + j] = uvec2(triangle, 0u);
        }
        return;
    }
    HeapSort(start, count);
}

// Word 0: the most entries any of the reference-sized lists wanted (references, brick list, voxel
// list, triangle lists); word 1: the voxels the bricks wanted, their reserve included. A brick that
// fell back to one voxel wants fewer list entries than its block would, so a build short of both
// may need a second growth.
_kernel void WriteBuildNeeds()
{
    if (uint(buildNeeds.length()) < 2u)
        return;
    buildNeeds[0] = max(max(referenceCount[0], brickListCount[0]), max(voxelListCount[0], voxelTriangleCount[0]));
    buildNeeds[1] = voxelCounter[0];
}
