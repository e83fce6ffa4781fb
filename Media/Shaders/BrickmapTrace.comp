// Tracing a batch of rays through the brickmap. One thread per ray of the batch walks the bricks
// along the ray (a 3D DDA from the grid's entry point) and, in each occupied brick, its voxels the
// same way, testing the triangles each voxel lists with a watertight ray-triangle test. Voxel
// lists are conservative (widened by a margin), so a ray crossing a shared edge or vertex, or
// passing within rounding of a voxel boundary, still meets every triangle it touches.
//
// Variants: OCCLUSION_QUERY (any hit ends the ray; 4-byte results), HAS_COUNT and HAS_OFFSET (the
// batch is rays [offset, offset + count) from one-element buffers), IS_IRREGULAR (empty voxels
// are crossed a whole cell at a time), HAS_IGNORED_SHAPES (the rays pass through the shapes whose
// bits IgnoredShapeBuffer sets), DRAW_HEATMAP (a closest hit's barycentrics word counts the
// voxels visited and triangles tested instead).

#include "Library/Brickmap.glsl"
#include "Library/Ray.glsl"
#include "Library/TriangleStream.glsl"

// The structure and the rays are read through texel views: on this driver a texel fetch reads all
// lanes at once, where a storage-buffer read of a varying address loads lane by lane.
uniform samplerBuffer BrickBuffer;         // R32F: one brick word per texel
uniform samplerBuffer VoxelBuffer;         // R32F: each voxel's list start
uniform samplerBuffer VoxelCountBuffer;    // R32F: each voxel's list length
uniform samplerBuffer VoxelTriangleBuffer; // RG32F: {triangle, -} per list item
uniform samplerBuffer VoxelConfigBuffer;   // two RGBA32F texels
uniform samplerBuffer TriangleBuffer;      // three RGBA32F texels per triangle record
uniform samplerBuffer RayBuffer;           // two RGBA32F texels per ray
#ifdef HAS_COUNT
layout(std430) readonly buffer RayCountBuffer { uint rayCount[]; };
#endif
#ifdef HAS_OFFSET
layout(std430) readonly buffer RayOffsetBuffer { uint rayOffset[]; };
#endif
#ifdef OCCLUSION_QUERY
layout(std430) writeonly buffer RayHitBuffer { uint rayResults[]; };
#else
layout(std430) writeonly buffer RayHitBuffer { RayHit rayHits[]; };
#endif
#ifdef IS_IRREGULAR
uniform samplerBuffer VoxelCellBuffer; // R32F: three cell words per voxel
#endif
#ifdef HAS_IGNORED_SHAPES
// Bit s % 32 of word s / 32 set: shape s is passed through. Shapes past the words are met.
layout(std430) readonly buffer IgnoredShapeBuffer { uint ignoredShapes[]; };

bool IsShapeIgnored(uint shape)
{
    uint word = shape >> 5u;
    return word < uint(ignoredShapes.length()) && (ignoredShapes[word] & (1u << (shape & 31u))) != 0u;
}
#endif

uniform uint RayCount;      // elements of the ray buffer
uniform uint DispatchIndex; // first thread of a chunk of a direct dispatch

uint GetResultCount()
{
#ifdef OCCLUSION_QUERY
    return uint(rayResults.length());
#else
    return uint(rayHits.length());
#endif
}

// The ray of this thread, when it lies in the batch's range and in both buffers.
bool GetRayIndex(out uint rayIndex)
{
    uint thread = DispatchIndex + GetDispatchThreadIndex();
    rayIndex = thread;
    if (thread < DispatchIndex)
        return false;
#ifdef HAS_COUNT
    if (thread >= rayCount[0])
        return false;
#endif
#ifdef HAS_OFFSET
    rayIndex = rayOffset[0] + thread;
    if (rayIndex < thread)
        return false;
#endif
    return rayIndex < RayCount && rayIndex < uint(textureSize(RayBuffer)) / 2u && rayIndex < GetResultCount();
}

struct TraceState
{
    vec3 origin;
    vec3 direction;
    vec3 inverseDirection; // of the direction with zero components made tiny, for the walks
    ivec3 stepDirection;
    ivec3 axes;            // the watertight test's kx, ky, kz
    vec3 shear;
    float minDistance;
    float bestDistance;    // the ray's far end until a hit is found
    bool found;
    uint hitTriangle;      // the closest hit's record in the triangle buffer
    uint triangleLimit;    // records that exist and were built
    uint voxelLimit;       // voxels whose count and start both exist
    uint listLength;       // items of the voxels' triangle lists
    vec2 barycentrics;
    uint steps;
    // A list item whose edge functions came out exactly zero leaves the walk to have them
    // recomputed exactly (exactEdges), and is then tested again.
    bool exactNeeded;
    bool exactReady;
    vec3 exactEdges;
};

// Watertight ray-triangle intersection: the triangle is moved into a frame where the ray runs
// along +z from the origin, and the three edge functions decide inside or out. A value of exactly
// zero is recomputed in double precision, and `precise` keeps the products unfused, so the two
// triangles of a shared edge compute exactly opposite values there and a ray cannot pass between.
// The rare recomputation is not done here, inside the walk's loops: this driver runs a branch's
// body, masked, on every pass of its loop whether or not a lane takes it, and there it cost a
// quarter of the trace. The test returns with exactNeeded set instead, the lane leaves the walk,
// RecomputeEdges runs once outside it, and the walk resumes and tests the item again with the
// exact values (exactReady). Nothing of the item is kept meanwhile: the walk's state is carried
// through every pass, and the item is read again from the list.
vec2 Shear(TraceState state, vec3 p)
{
    precise float x = p[state.axes.x] - state.shear.x * p[state.axes.z];
    precise float y = p[state.axes.y] - state.shear.y * p[state.axes.z];
    return vec2(x, y);
}

bool IntersectTriangle(inout TraceState state, vec3 v0, vec3 v1, vec3 v2, out float distance, out vec2 barycentrics)
{
    int kz = state.axes.z;
    vec3 a = v0 - state.origin;
    vec3 b = v1 - state.origin;
    vec3 c = v2 - state.origin;
    vec2 as = Shear(state, a);
    vec2 bs = Shear(state, b);
    vec2 cs = Shear(state, c);
    float ax = as.x, ay = as.y;
    float bx = bs.x, by = bs.y;
    float cx = cs.x, cy = cs.y;
    precise float u = cx * by - cy * bx;
    precise float v = ax * cy - ay * cx;
    precise float w = bx * ay - by * ax;
    if (u == 0.0 || v == 0.0 || w == 0.0)
    {
        if (!state.exactReady)
        {
            state.exactNeeded = true;
            return false;
        }
        u = state.exactEdges.x;
        v = state.exactEdges.y;
        w = state.exactEdges.z;
    }
    state.exactReady = false;
    distance = 0.0;
    barycentrics = vec2(0.0);
    if ((u < 0.0 || v < 0.0 || w < 0.0) && (u > 0.0 || v > 0.0 || w > 0.0))
        return false;
    precise float determinant = u + v + w;
    if (determinant == 0.0)
        return false;
    precise float scaled = u * (state.shear.z * a[kz]) + v * (state.shear.z * b[kz]) + w * (state.shear.z * c[kz]);
    distance = scaled / determinant;
    barycentrics = vec2(v, w) / determinant;
    return distance >= state.minDistance && distance <= state.bestDistance;
}

// The item at `slot`, which was read and found in range before.
void RecomputeEdges(inout TraceState state, uint slot)
{
    int texel = int(ReadWord(VoxelTriangleBuffer, slot) * 3u);
    vec2 a = Shear(state, texelFetch(TriangleBuffer, texel).xyz - state.origin);
    vec2 b = Shear(state, texelFetch(TriangleBuffer, texel + 1).xyz - state.origin);
    vec2 c = Shear(state, texelFetch(TriangleBuffer, texel + 2).xyz - state.origin);
    float ax = a.x, ay = a.y;
    float bx = b.x, by = b.y;
    float cx = c.x, cy = c.y;
    state.exactEdges = vec3(float(double(cx) * double(by) - double(cy) * double(bx)),
                            float(double(ax) * double(cy) - double(ay) * double(cx)),
                            float(double(bx) * double(ay) - double(by) * double(ax)));
    state.exactNeeded = false;
    state.exactReady = true;
}

int GetExitAxis(vec3 exits)
{
    return exits.x < exits.y ? (exits.x < exits.z ? 0 : 2) : (exits.y < exits.z ? 1 : 2);
}

// The bricks along the ray and the voxels of each occupied brick are walked by one loop: each pass
// tests the current voxel's list, then leaves the voxel (and the brick after its last voxel) and
// enters the next cell. On this driver a loop runs until its slowest lane is done, every level's
// body masked, so nested brick and voxel loops cost, brick by brick, the slowest lane's voxel count;
// one loop costs the slowest lane's total, and lanes that crossed empty bricks go on with voxels.
// The list stays an inner loop: a pass over a list item is then the test alone, which pays where
// voxels list many triangles. The order of cells and tests, the bounds and the early ends are the
// nested walk's.
void Trace(inout TraceState state, Ray ray)
{
    VoxelConfig config = ReadVoxelConfig(VoxelConfigBuffer);
    state.triangleLimit = min(config.triangleCount, uint(textureSize(TriangleBuffer)) / 3u);
    state.voxelLimit = uint(min(textureSize(VoxelCountBuffer), textureSize(VoxelBuffer)));
    state.listLength = uint(textureSize(VoxelTriangleBuffer));
    uvec3 counts = config.brickCount;
    vec3 direction = ray.direction;
    if (any(equal(counts, uvec3(0u))) || any(isnan(direction)) || any(isinf(direction)) || any(isnan(ray.origin)) ||
        any(isinf(ray.origin)) || all(equal(direction, vec3(0.0))))
        return;

    vec3 magnitude = abs(direction);
    int kz = magnitude.x > magnitude.y ? (magnitude.x > magnitude.z ? 0 : 2) : (magnitude.y > magnitude.z ? 1 : 2);
    int kx = (kz + 1) % 3;
    int ky = (kx + 1) % 3;
    if (direction[kz] < 0.0)
    {
        int swap = kx;
        kx = ky;
        ky = swap;
    }
    state.axes = ivec3(kx, ky, kz);
    state.shear = vec3(direction[kx] / direction[kz], direction[ky] / direction[kz], 1.0 / direction[kz]);

    // Zero components become tiny with their sign, so the walks never divide by zero.
    bvec3 negative = notEqual(floatBitsToUint(direction) >> 31u, uvec3(0u));
    vec3 walkDirection = mix(direction, mix(vec3(1e-30), vec3(-1e-30), negative), lessThan(magnitude, vec3(1e-30)));
    state.inverseDirection = 1.0 / walkDirection;
    state.stepDirection = ivec3(mix(vec3(1.0), vec3(-1.0), lessThan(walkDirection, vec3(0.0))));

    vec3 gridMax = config.origin + vec3(counts) * config.brickSize;
    vec3 t0 = (config.origin - ray.origin) * state.inverseDirection;
    vec3 t1 = (gridMax - ray.origin) * state.inverseDirection;
    vec3 nearest = min(t0, t1);
    vec3 farthest = max(t0, t1);
    float enter = max(max(nearest.x, max(nearest.y, nearest.z)), ray.minDistance);
    float leave = min(min(farthest.x, min(farthest.y, farthest.z)), ray.maxDistance);
    if (!(enter <= leave))
        return;

    ivec3 limit = ivec3(counts) - 1;
    ivec3 brick = clamp(ivec3(floor((ray.origin + direction * enter - config.origin) / config.brickSize)), ivec3(0), limit);
    vec3 upperSide = vec3(greaterThan(state.stepDirection, ivec3(0)));
    uint brickLength = uint(textureSize(BrickBuffer));
    uint brickSteps = counts.x + counts.y + counts.z + 3u;

    // The brick walk: the brick entered last, its exit and whether it is occupied.
    uint brickStep = 0u;
    bool brickEntered = false;
    bool brickOccupied = false;
    float brickExit = 0.0;
    int brickAxis = 0;
    // The voxel walk of an occupied brick (over [enter, brickLeave]).
    bool inBrick = false;
    ivec3 local = ivec3(0);
    int resolution = 1;
    uint voxelStart = 0u;
    float voxelSize = 1.0;
    vec3 brickMin = vec3(0.0);
    float brickLeave = 0.0;
    int voxelStep = 0;
    // The current voxel's list items [slot, slotEnd).
    uint slot = 0u;
    uint slotEnd = 0u;
#ifdef IS_IRREGULAR
    bool emptyCell = false;
    ivec3 low = ivec3(0);
    ivec3 high = ivec3(0);
#endif
    // The walk ends by returning; it is left only for an item that waits for exact edge
    // functions, which are computed out here, where they cost a masked pass per resumption
    // instead of one per cell, and the walk resumes where it was.
    for (;;)
    {
        // Every pass moves the walk one cell on, and each level's count is bounded (3r + 1 voxels a
        // brick, the grid's bricks; lists by their length), so the loop ends.
        for (;;)
        {
            // Tested at the end: a loop tested at its top runs its body once more, every lane idle.
            if (slot < slotEnd)
            {
                do
                {
                    uint index = ReadWord(VoxelTriangleBuffer, slot);
                    ++slot;
                    if (index < state.triangleLimit)
                    {
                        ++state.steps;
                        int texel = int(index * 3u);
                        float distance;
                        vec2 barycentrics;
                        vec4 first = texelFetch(TriangleBuffer, texel); // w: the shape index's bits
                        bool met = IntersectTriangle(state, first.xyz, texelFetch(TriangleBuffer, texel + 1).xyz,
                                                     texelFetch(TriangleBuffer, texel + 2).xyz, distance, barycentrics);
                        if (state.exactNeeded)
                        {
                            // Tested again, whole, once its edge functions are exact.
                            --slot;
                            --state.steps;
                            break;
                        }
#ifdef HAS_IGNORED_SHAPES
                        // Looked up only for a triangle met within the ray's range.
                        met = met && !IsShapeIgnored(floatBitsToUint(first.w));
#endif
                        if (met && !(state.found && distance >= state.bestDistance))
                        {
                            state.found = true;
                            state.bestDistance = distance;
                            state.hitTriangle = index;
                            state.barycentrics = barycentrics;
#ifdef OCCLUSION_QUERY
                            return;
#endif
                        }
                    }
                } while (slot < slotEnd);
            }
            if (state.exactNeeded)
                break; // the list goes on from the recomputed item before the walk moves

            if (inBrick)
            {
                // Leave the voxel for the next one of the brick, or leave the brick.
#ifdef IS_IRREGULAR
                if (emptyCell)
                {
                    // An empty cell: leave it through the face the ray exits, into the voxel beyond.
                    vec3 cellExits = (brickMin + vec3(mix(low, high + 1, greaterThan(state.stepDirection, ivec3(0)))) * voxelSize -
                                      state.origin) * state.inverseDirection;
                    float cellExit = min(cellExits.x, min(cellExits.y, cellExits.z));
                    if (state.found && state.bestDistance <= cellExit)
                        return;
                    int axis = GetExitAxis(cellExits);
                    ivec3 next = clamp(ivec3(floor((state.origin + state.direction * cellExit - brickMin) / voxelSize)), low, high);
                    next[axis] = state.stepDirection[axis] > 0 ? high[axis] + 1 : low[axis] - 1;
                    local = next;
                    inBrick = !(cellExit >= brickLeave) && next[axis] >= 0 && next[axis] < resolution;
                }
                else
#endif
                {
                    vec3 exits = (brickMin + (vec3(local) + upperSide) * voxelSize - state.origin) * state.inverseDirection;
                    float exit = min(exits.x, min(exits.y, exits.z));
                    if (state.found && state.bestDistance <= exit)
                        return;
                    int axis = GetExitAxis(exits);
                    local[axis] += state.stepDirection[axis];
                    inBrick = !(exit >= brickLeave) && local[axis] >= 0 && local[axis] < resolution;
                }
                ++voxelStep;
                inBrick = inBrick && voxelStep < 3 * resolution + 1;
            }

            if (!inBrick)
            {
                if (brickEntered)
                {
                    // Leave the brick for the next one along the ray.
                    if (brickOccupied && state.found && state.bestDistance <= brickExit)
                        return;
                    if (brickExit >= leave)
                        return;
                    brick[brickAxis] += state.stepDirection[brickAxis];
                    if (brick[brickAxis] < 0 || brick[brickAxis] > limit[brickAxis])
                        return;
                    enter = brickExit;
                    if (++brickStep >= brickSteps)
                        return;
                }
                // Enter the brick; an occupied one starts its voxel walk at the voxel holding `enter`.
                vec3 exits = (config.origin + (vec3(brick) + upperSide) * config.brickSize - ray.origin) * state.inverseDirection;
                brickExit = min(exits.x, min(exits.y, exits.z));
                brickAxis = GetExitAxis(exits);
                uint index = GetBrickIndex(config, uvec3(brick));
                uint word = index < brickLength ? ReadWord(BrickBuffer, index) : BRICK_EMPTY;
                brickEntered = true;
                brickOccupied = word != BRICK_EMPTY;
                if (brickOccupied)
                {
                    voxelStart = GetBrickVoxelStart(word);
                    resolution = int(GetBrickResolution(word));
                    voxelSize = config.brickSize / float(resolution);
                    brickMin = config.origin + vec3(brick) * config.brickSize;
                    local = clamp(ivec3(floor((state.origin + state.direction * enter - brickMin) / voxelSize)), ivec3(0),
                                  ivec3(resolution - 1));
                    brickLeave = min(brickExit, leave);
                    voxelStep = 0;
                    inBrick = true;
                }
            }

            if (inBrick)
            {
                // Enter the voxel: its triangle list, unless it lies past the buffers or has none.
                uint voxel = voxelStart + uint(local.x + resolution * (local.y + resolution * local.z));
                ++state.steps;
                slot = 0u;
                slotEnd = 0u;
#ifdef IS_IRREGULAR
                emptyCell = 3u * voxel + 2u < uint(textureSize(VoxelCellBuffer)) && ReadWord(VoxelCellBuffer, 3u * voxel + 2u) != 0u;
                if (emptyCell)
                {
                    low = min(ivec3(UnpackCell(ReadWord(VoxelCellBuffer, 3u * voxel))), ivec3(resolution - 1));
                    high = min(ivec3(UnpackCell(ReadWord(VoxelCellBuffer, 3u * voxel + 1u))), ivec3(resolution - 1));
                }
                else
#endif
                if (voxel < state.voxelLimit)
                {
                    uint count = ReadWord(VoxelCountBuffer, voxel);
                    uint start = ReadWord(VoxelBuffer, voxel);
                    if (count != 0u && start != VOXEL_NO_LIST)
                    {
                        // Items past the list buffer's end, or past the address range, are not read.
                        slot = start;
                        slotEnd = min(start + count < start ? 0xFFFFFFFFu : start + count, state.listLength);
                    }
                }
            }
        }
        RecomputeEdges(state, slot);
    }
}

void WriteResult(uint rayIndex, TraceState state)
{
#ifdef OCCLUSION_QUERY
    rayResults[rayIndex] = state.found ? RAY_OCCLUDED : RAY_NOT_OCCLUDED;
#else
    RayHit hit = MakeRayMiss();
    if (state.found)
    {
        uvec2 names = floatBitsToUint(vec2(texelFetch(TriangleBuffer, int(state.hitTriangle * 3u)).w,
                                           texelFetch(TriangleBuffer, int(state.hitTriangle * 3u + 1u)).w));
        hit = RayHit(state.bestDistance, names.x, names.y, packUnorm2x16(state.barycentrics));
    }
#ifdef DRAW_HEATMAP
    hit.barycentrics = state.steps;
#endif
    rayHits[rayIndex] = hit;
#endif
}

_kernel void TraceRays()
{
    uint rayIndex;
    if (!GetRayIndex(rayIndex))
        return;
    Ray ray = ReadRay(RayBuffer, rayIndex);
    TraceState state;
    state.origin = ray.origin;
    state.direction = ray.direction;
    state.minDistance = ray.minDistance;
    state.bestDistance = ray.maxDistance;
    state.found = false;
    state.hitTriangle = 0u;
    state.triangleLimit = 0u;
    state.voxelLimit = 0u;
    state.listLength = 0u;
    state.barycentrics = vec2(0.0);
    state.steps = 0u;
    state.exactNeeded = false;
    state.exactReady = false;
    state.exactEdges = vec3(0.0);
    Trace(state, ray);
    WriteResult(rayIndex, state);
}

_kernel void FillWithMisses()
{
    uint rayIndex;
    if (!GetRayIndex(rayIndex))
        return;
    TraceState state;
    state.found = false;
    state.steps = 0u;
    WriteResult(rayIndex, state);
}
