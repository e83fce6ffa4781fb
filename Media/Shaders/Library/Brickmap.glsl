// The brickmap's records, shared by its build, cell and trace programs (C++: VoxelConfig in
// Framework/Raytracing/Brickmap.h).
//
// Brick (x, y, z) of the grid is brick x + Bx (y + By z) and covers the cube of side brickSize at
// origin + (x, y, z) brickSize. An occupied brick owns r^3 voxels (r = 1 to 16) at a block start
// of the voxel buffers; voxel (i, j, k) of the brick is start + i + r (j + r k). Voxels [0, B) are
// held in reserve: a brick whose block does not fit falls back to voxel b alone (r = 1).

#ifndef LIBRARY_BRICKMAP_GLSL
#define LIBRARY_BRICKMAP_GLSL

#include "Dispatch.glsl"

struct VoxelConfig
{
    vec3 origin;
    float brickSize;
    uvec3 brickCount;
    uint triangleCount;
};

// Brick words: the voxel block start in bits 0-27 and r - 1 in bits 28-31, or BRICK_EMPTY.
#define BRICK_EMPTY 0xFFFFFFFFu
#define MAX_VOXEL_RESOLUTION 16u
// A voxel whose triangle list did not fit, or that has none.
#define VOXEL_NO_LIST 0xFFFFFFFFu

uint PackBrick(uint start, uint resolution)
{
    return ((resolution - 1u) << 28u) | (start & 0x0FFFFFFFu);
}

uint GetBrickVoxelStart(uint brick)
{
    return brick & 0x0FFFFFFFu;
}

uint GetBrickResolution(uint brick)
{
    return (brick >> 28u) + 1u;
}

// The configuration from its texel view (two RGBA32F texels).
VoxelConfig ReadVoxelConfig(samplerBuffer texels)
{
    vec4 t0 = texelFetch(texels, 0);
    uvec4 t1 = floatBitsToUint(texelFetch(texels, 1));
    return VoxelConfig(t0.xyz, t0.w, t1.xyz, t1.w);
}

// A 32-bit word from the first channel of a uint buffer's texel view (R32F, or RG32F for pairs).
uint ReadWord(samplerBuffer words, uint index)
{
    return floatBitsToUint(texelFetch(words, int(index)).x);
}

uint GetBrickTotal(VoxelConfig config)
{
    return config.brickCount.x * config.brickCount.y * config.brickCount.z;
}

uint GetBrickIndex(VoxelConfig config, uvec3 brick)
{
    return brick.x + config.brickCount.x * (brick.y + config.brickCount.y * brick.z);
}

uvec3 GetBrickCoordinates(VoxelConfig config, uint brick)
{
    uint x = brick % config.brickCount.x;
    uint yz = brick / config.brickCount.x;
    return uvec3(x, yz % config.brickCount.y, yz / config.brickCount.y);
}

// Brick coordinates in the 30 bits of a reference word (each below 1024).
uint PackCoordinates(uvec3 c)
{
    return c.x | (c.y << 10u) | (c.z << 20u);
}

uvec3 UnpackCoordinates(uint word)
{
    return uvec3(word & 0x3FFu, (word >> 10u) & 0x3FFu, (word >> 20u) & 0x3FFu);
}

// A voxel of a brick in a word of the irregular mode's cells: x | y << 8 | z << 16.
uint PackCell(uvec3 c)
{
    return c.x | (c.y << 8u) | (c.z << 16u);
}

uvec3 UnpackCell(uint word)
{
    return uvec3(word & 0xFFu, (word >> 8u) & 0xFFu, (word >> 16u) & 0xFFu);
}

// How far a triangle's bounds and the boxes it is tested against are widened, so that rounding
// never lets a ray pass between the voxels that list a triangle: a thousandth of the cell plus a
// few units in the last place of the largest coordinate of the grid.
float GetOverlapMargin(VoxelConfig config, float cellSize)
{
    vec3 far = config.origin + vec3(config.brickCount) * config.brickSize;
    vec3 extreme = max(abs(config.origin), abs(far));
    return cellSize * 1e-3 + max(extreme.x, max(extreme.y, extreme.z)) * 5e-7;
}

#endif
