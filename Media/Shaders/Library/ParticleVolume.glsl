// The sparse particle volume (C++: Framework/Particles/ParticleVolume.h). The bounds record gives
// the corner of the first tile, the cell edge and the tiles per axis; the tile map holds, per
// tile of the bounds (x fastest), the tile's block in the density store or
// PARTICLE_VOLUME_EMPTY_TILE; a block holds 4x4x4 cells (x fastest). Density is in particles per
// cell.
//
// Define PARTICLE_VOLUME_USE_TILE_BUFFER and PARTICLE_VOLUME_USE_DENSITY_BUFFER before including
// this file for the sampling helpers; the program declares "VolumeAABBBuffer" itself.

#ifndef LIBRARY_PARTICLE_VOLUME_GLSL
#define LIBRARY_PARTICLE_VOLUME_GLSL

#define PARTICLE_VOLUME_TILE_SIZE 4u
#define PARTICLE_VOLUME_TILE_CELLS 64u
#define PARTICLE_VOLUME_EMPTY_TILE 0xFFFFFFFFu
#define PARTICLE_VOLUME_MARKED_TILE 0xFFFFFFFEu

struct ParticleVolumeBounds
{
    vec3 m_min;
    float m_cellSize;
    uvec3 m_tileCount;
    uint m_totalTileCount;
};

// The tile-map entry of cell `cell` (integer cell coordinates from the corner), or
// PARTICLE_VOLUME_EMPTY_TILE outside the bounds or past `maxTileCount` entries; `local` is the
// cell within its tile's block.
uint ParticleVolumeTileIndex(in ParticleVolumeBounds bounds, in ivec3 cell, in uint maxTileCount, out uint local)
{
    local = 0u;
    if (any(lessThan(cell, ivec3(0))))
        return PARTICLE_VOLUME_EMPTY_TILE;
    uvec3 c = uvec3(cell);
    uvec3 tile = c / PARTICLE_VOLUME_TILE_SIZE;
    if (any(greaterThanEqual(tile, bounds.m_tileCount)))
        return PARTICLE_VOLUME_EMPTY_TILE;
    uint index = (tile.z * bounds.m_tileCount.y + tile.y) * bounds.m_tileCount.x + tile.x;
    if (index >= min(maxTileCount, bounds.m_totalTileCount))
        return PARTICLE_VOLUME_EMPTY_TILE;
    uvec3 l = c % PARTICLE_VOLUME_TILE_SIZE;
    local = (l.z * PARTICLE_VOLUME_TILE_SIZE + l.y) * PARTICLE_VOLUME_TILE_SIZE + l.x;
    return index;
}

#if defined(PARTICLE_VOLUME_USE_TILE_BUFFER) && defined(PARTICLE_VOLUME_USE_DENSITY_BUFFER)
// The blurred density of one cell, 0 in tiles nobody occupies.
float ParticleVolumeCellDensity(in ParticleVolumeBounds bounds, in ivec3 cell, in uint maxTileCount)
{
    uint local;
    uint index = ParticleVolumeTileIndex(bounds, cell, maxTileCount, local);
    if (index == PARTICLE_VOLUME_EMPTY_TILE || index >= uint(volumeTiles.length()))
        return 0.0f;
    uint block = volumeTiles[index];
    uint cellIndex = block * PARTICLE_VOLUME_TILE_CELLS + local;
    if (block >= PARTICLE_VOLUME_MARKED_TILE || cellIndex >= uint(volumeDensities.length()))
        return 0.0f;
    return uintBitsToFloat(volumeDensities[cellIndex]);
}

// The density at world position p, interpolated between cell centres.
float SampleParticleVolume(in ParticleVolumeBounds bounds, in vec3 p, in uint maxTileCount)
{
    if (bounds.m_totalTileCount == 0u || !(bounds.m_cellSize > 0.0f))
        return 0.0f;
    vec3 c = (p - bounds.m_min) / bounds.m_cellSize - 0.5f;
    vec3 base = floor(c);
    vec3 f = c - base;
    ivec3 b = ivec3(base);
    float density = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        ivec3 o = ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
        vec3 w = mix(1.0f - f, f, vec3(o));
        density += w.x * w.y * w.z * ParticleVolumeCellDensity(bounds, b + o, maxTileCount);
    }
    return density;
}

// The particle density met along the segment from `origin` over `distance` in unit direction
// `direction`, in particles per cell times cells crossed: the part of the segment inside the
// bounds is sampled at steps of a cell (longer ones where it crosses more than
// PARTICLE_VOLUME_MARCH_STEPS cells), one cell a sample, and a step that lands in a tile nobody
// occupies goes on from where the ray leaves that tile. The walk stops once the density passes
// `limit`, past which the caller sees no difference. Light through the volume keeps
// exp(-absorbance x this).
#define PARTICLE_VOLUME_MARCH_STEPS 48
#define PARTICLE_VOLUME_MARCH_ITERATIONS 64
float ParticleVolumeOpticalDepth(in ParticleVolumeBounds bounds, in vec3 origin, in vec3 direction, in float distance,
                                 in uint maxTileCount, in float limit)
{
    if (bounds.m_totalTileCount == 0u || !(bounds.m_cellSize > 0.0f) || !(distance > 0.0f))
        return 0.0f;
    float tileEdge = bounds.m_cellSize * float(PARTICLE_VOLUME_TILE_SIZE);
    vec3 upper = bounds.m_min + vec3(bounds.m_tileCount) * tileEdge;
    // Slab test; a zero component gives infinities that min and max sort out.
    vec3 inverse = 1.0f / direction;
    vec3 t0 = (bounds.m_min - origin) * inverse, t1 = (upper - origin) * inverse;
    vec3 tNear = min(t0, t1), tFar = max(t0, t1);
    float enter = max(max(max(tNear.x, tNear.y), tNear.z), 0.0f);
    float leave = min(min(min(tFar.x, tFar.y), tFar.z), distance);
    if (!(leave > enter))
        return 0.0f;
    float stride = max(bounds.m_cellSize, (leave - enter) / float(PARTICLE_VOLUME_MARCH_STEPS));
    vec3 exitSide = step(vec3(0.0f), direction); // 1 where the ray leaves a tile by its upper face
    float depth = 0.0f;
    float t = enter + 0.5f * stride;
    float depthLimit = limit * bounds.m_cellSize;
    for (int i = 0; i < PARTICLE_VOLUME_MARCH_ITERATIONS && t < leave && depth < depthLimit; ++i)
    {
        vec3 c = (origin + direction * t - bounds.m_min) / bounds.m_cellSize;
        ivec3 cell = ivec3(floor(c));
        uint local;
        uint index = ParticleVolumeTileIndex(bounds, cell, maxTileCount, local);
        uint block = index < uint(volumeTiles.length()) ? volumeTiles[index] : PARTICLE_VOLUME_EMPTY_TILE;
        if (block >= PARTICLE_VOLUME_MARKED_TILE)
        {
            vec3 tileCorner = bounds.m_min + floor(c / float(PARTICLE_VOLUME_TILE_SIZE)) * tileEdge;
            vec3 tExit = (tileCorner + exitSide * tileEdge - origin) * inverse;
            t = max(t + stride, min(min(tExit.x, tExit.y), tExit.z) + 0.5f * stride);
            continue;
        }
        uint cellIndex = block * PARTICLE_VOLUME_TILE_CELLS + local;
        float density = cellIndex < uint(volumeDensities.length()) ? uintBitsToFloat(volumeDensities[cellIndex]) : 0.0f;
        depth += density * min(stride, leave - (t - 0.5f * stride));
        t += stride;
    }
    return depth / bounds.m_cellSize;
}

#endif

#endif
