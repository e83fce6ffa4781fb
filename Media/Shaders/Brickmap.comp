// The one-thread kernels that size the brickmap's passes: each writes the dispatch commands the
// next indirect dispatches read (a 2D grid of groups beyond 65535, see GetDispatchGroups).

#include "Library/Brickmap.glsl"
#include "Library/TriangleStream.glsl"

layout(std430) readonly buffer AABBBuffer { BoundingBoxRecord streamBounds[]; };
layout(std430) readonly buffer CountBuffer { uint counts[]; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
layout(std430) readonly buffer TriangleCountBuffer { uint triangleCount[]; };
layout(std430) readonly buffer VoxelConfigBuffer { VoxelConfig voxelConfig[]; };
layout(std430) writeonly buffer RWVoxelConfigBuffer { VoxelConfig outputVoxelConfig[]; };

uniform uint MaxBrickCount;
uniform float BrickDensity;
uniform uint GroupSize;
// Items beyond it are never processed: the capacity of what the counter fills, or the rays.
uniform uint MaxCount;
// The command of the bound range that WriteArgs writes.
uniform uint Command;

// Command `command` of the bound range.
void WriteDispatchThreads(uint command, uint threadCount)
{
    uvec3 groups = GetDispatchGroupsForThreads(threadCount, GroupSize);
    dispatchCommand[3u * command] = groups.x;
    dispatchCommand[3u * command + 1u] = groups.y;
    dispatchCommand[3u * command + 2u] = groups.z;
}

_kernel void WriteArgs()
{
    WriteDispatchThreads(Command, min(counts[0], MaxCount));
}

// Chooses cubic bricks for the stream's box so that there are about BrickDensity bricks per
// triangle, at most MaxBrickCount per axis; a flat box keeps at least one brick across. An empty
// stream gets one empty brick, so the passes that follow still run and clear their counters.
// Writes the build's first two commands: one thread per brick, and one per triangle (at most
// MaxCount, the stream's capacity).
_kernel void WriteVoxelConfig()
{
    uint count = triangleCount[0];
    vec3 minimum = streamBounds[0].minimum.xyz;
    vec3 maximum = streamBounds[0].maximum.xyz;
    VoxelConfig config = VoxelConfig(vec3(0.0), 1.0, uvec3(1u), 0u);
    bool finite = !any(isnan(minimum)) && !any(isinf(minimum)) && !any(isnan(maximum)) && !any(isinf(maximum));
    uint maxBrickCount = clamp(MaxBrickCount, 1u, 256u);
    if (count != 0u && finite && all(lessThanEqual(minimum, maximum)))
    {
        vec3 extent = maximum - minimum;
        float largest = max(extent.x, max(extent.y, extent.z));
        // Padding keeps triangles on the box's faces strictly inside the grid.
        float padding = largest * 1e-4 + max(max(abs(minimum.x), abs(maximum.x)), max(max(abs(minimum.y), abs(maximum.y)),
                                             max(abs(minimum.z), abs(maximum.z)))) * 1e-6 + 1e-20;
        minimum -= padding;
        extent += 2.0 * padding;
        largest = max(extent.x, max(extent.y, extent.z));
        float floorSize = largest / float(maxBrickCount);
        vec3 spans = max(extent, vec3(floorSize));
        float targetBricks = max(float(count) * BrickDensity, 1.0);
        float brickSize = pow(spans.x * spans.y * spans.z / targetBricks, 1.0 / 3.0);
        // Slightly above the floor so that no axis rounds up past MaxBrickCount.
        brickSize = max(brickSize, floorSize * 1.0001);
        uvec3 counts = uvec3(clamp(ceil(extent / brickSize), vec3(1.0), vec3(float(maxBrickCount))));
        config = VoxelConfig(minimum, brickSize, counts, count);
    }
    outputVoxelConfig[0] = config;
    WriteDispatchThreads(0u, GetBrickTotal(config));
    WriteDispatchThreads(1u, min(count, MaxCount));
}
