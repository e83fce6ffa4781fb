// WriteCells (IS_IRREGULAR only): per allocated voxel, the cell the trace may cross in one step.
// An empty voxel's cell is the box of empty voxels grown around it within its brick, a few
// voxels at most in each direction; a voxel with triangles is its own cell. The three words
// hold the cell's lowest and highest voxel in the brick (PackCell) and 1 when the cell is empty.

#include "Library/Brickmap.glsl"

layout(std430) readonly buffer BrickBuffer { uint bricks[]; };
layout(std430) buffer VoxelCellBuffer { uint voxelCells[]; };
layout(std430) buffer VoxelBrickBuffer { uint voxelBricks[]; };
layout(std430) readonly buffer VoxelCounterBuffer { uint voxelCounter[]; };
layout(std430) readonly buffer VoxelConfigBuffer { VoxelConfig voxelConfig[]; };
layout(std430) readonly buffer VoxelCountBuffer { uint voxelCounts[]; };

#define MAX_CELL_GROWTH 4u

bool IsEmptyBox(uint start, uint resolution, uvec3 low, uvec3 high)
{
    for (uint z = low.z; z <= high.z; ++z)
        for (uint y = low.y; y <= high.y; ++y)
            for (uint x = low.x; x <= high.x; ++x)
            {
                uint voxel = start + x + resolution * (y + resolution * z);
                if (voxel >= uint(voxelCounts.length()) || voxelCounts[voxel] != 0u)
                    return false;
            }
    return true;
}

_kernel void WriteCells()
{
    uint voxel = GetDispatchThreadIndex();
    uint capacity = uint(voxelCells.length()) / 3u;
    if (voxel >= min(voxelCounter[0], capacity) || voxel >= uint(voxelBricks.length()) || voxel >= uint(voxelCounts.length()))
        return;
    VoxelConfig config = voxelConfig[0];
    uint brick = voxelBricks[voxel];
    uvec3 low = uvec3(0u);
    uvec3 high = uvec3(0u);
    uint empty = 0u;
    uint word = brick < GetBrickTotal(config) && brick < uint(bricks.length()) ? bricks[brick] : BRICK_EMPTY;
    uint start = GetBrickVoxelStart(word);
    uint resolution = GetBrickResolution(word);
    if (word != BRICK_EMPTY && voxel >= start && voxel - start < resolution * resolution * resolution)
    {
        uint local = voxel - start;
        low = uvec3(local % resolution, (local / resolution) % resolution, local / (resolution * resolution));
        high = low;
        if (voxelCounts[voxel] == 0u)
        {
            empty = 1u;
            for (uint growth = 0u; growth < MAX_CELL_GROWTH; ++growth)
            {
                bool grew = false;
                for (int axis = 0; axis < 3; ++axis)
                {
                    if (low[axis] > 0u)
                    {
                        uvec3 slabLow = low;
                        uvec3 slabHigh = high;
                        slabLow[axis] = low[axis] - 1u;
                        slabHigh[axis] = slabLow[axis];
                        if (IsEmptyBox(start, resolution, slabLow, slabHigh))
                        {
                            low[axis] -= 1u;
                            grew = true;
                        }
                    }
                    if (high[axis] + 1u < resolution)
                    {
                        uvec3 slabLow = low;
                        uvec3 slabHigh = high;
                        slabLow[axis] = high[axis] + 1u;
                        slabHigh[axis] = slabLow[axis];
                        if (IsEmptyBox(start, resolution, slabLow, slabHigh))
                        {
                            high[axis] += 1u;
                            grew = true;
                        }
                    }
                }
                if (!grew)
                    break;
            }
        }
    }
    voxelCells[3u * voxel] = PackCell(low);
    voxelCells[3u * voxel + 1u] = PackCell(high);
    voxelCells[3u * voxel + 2u] = empty;
}
