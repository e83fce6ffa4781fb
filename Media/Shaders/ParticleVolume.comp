// The sparse particle volume (Framework/Particles/ParticleVolume.cpp, buildVolume): bounds snapped
// to tiles, tiles marked by the particles in them, marked tiles given blocks of the density store,
// the particles splatted into density buffer 1 (fixed point, so the atomic sums do not depend on
// the order the threads run in) and blurred along x, y and z over the occupied tiles, ending as
// floats in density buffer 0. Layouts: Library/ParticleVolume.glsl.

#define DENSITY_FIXED_POINT 1024.0f
#define BLUR_RADIUS 2

#if defined(FW_KERNEL_AllocateParticleTiles) || defined(FW_KERNEL_PopulateParticleTiles)
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#if defined(FW_KERNEL_ResolveParticleAABB)
#define PARTICLES_USE_AABB_BUFFER
#endif
#include "Library/Particles.glsl"
#include "Library/ParticleVolume.glsl"

uniform uvec3 BlurDirection;
uniform uint DispatchIndex;
uniform uint EmitterMask;
uniform float BlurFalloff;
uniform float CellSize;
uniform uint TileSize;
uniform uint MaxTileCount;
uniform uint MaxOccupiedTileCount;

#if defined(FW_KERNEL_ResolveParticleAABB)
layout(std430) writeonly buffer VolumeAABBBuffer { ParticleVolumeBounds volumeBoundsOut; };
layout(std430) buffer AsyncReadbackBuffer { uvec2 asyncCounters; };
layout(std430) buffer OccupiedTileCountBuffer { uint occupiedTileCount; };
#else
layout(std430) readonly buffer VolumeAABBBuffer { ParticleVolumeBounds volumeBounds; };
#endif
layout(std430) buffer VolumeTileBuffer { uint volumeTiles[]; };
#if defined(FW_KERNEL_ResolveParticleTiles)
layout(std430) buffer AsyncReadbackBuffer { uvec2 asyncCounters; };
#endif
#if defined(FW_KERNEL_ResolveParticleTiles) || defined(FW_KERNEL_WriteParticleArgs) || defined(FW_KERNEL_FilterParticleTiles)
layout(std430) buffer OccupiedTileCountBuffer { uint occupiedTileCount; };
#endif
#if defined(FW_KERNEL_ResolveParticleTiles) || defined(FW_KERNEL_FilterParticleTiles)
layout(std430) buffer OccupiedTileBuffer { uint occupiedTiles[]; };
#endif
#if defined(FW_KERNEL_PopulateParticleTiles) || defined(FW_KERNEL_FilterParticleTiles)
layout(std430) buffer RWVolumeDensityBuffer { uint rwVolumeDensities[]; };
#endif
#if defined(FW_KERNEL_FilterParticleTiles)
layout(std430) readonly buffer VolumeDensityBuffer { uint volumeDensities[]; };
#endif
#if defined(FW_KERNEL_WriteParticleArgs)
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
#endif

#if defined(FW_KERNEL_ResolveParticleAABB)
// One thread per tile-map entry: every thread clears its entry; the first writes the bounds, the
// tiles they need and a zero occupied count.
_kernel void ResolveParticleAABB()
{
    uint entry = DispatchIndex + gl_GlobalInvocationID.x;
    if (entry < MaxTileCount && entry < uint(volumeTiles.length()))
        volumeTiles[entry] = PARTICLE_VOLUME_EMPTY_TILE;
    if (entry != 0u)
        return;
    float tileEdge = CellSize * float(TileSize);
    vec3 low = particleBounds.m_min.xyz, high = particleBounds.m_max.xyz;
    ParticleVolumeBounds bounds;
    bounds.m_cellSize = CellSize;
    bounds.m_min = vec3(0.0f);
    bounds.m_tileCount = uvec3(0u);
    bounds.m_totalTileCount = 0u;
    if (tileEdge > 0.0f && all(lessThanEqual(low, high)))
    {
        vec3 first = floor(low / tileEdge);
        // Counts past the u32 range saturate: the host caps them anyway.
        vec3 counts = min(floor(high / tileEdge) - first + 1.0f, vec3(4294967040.0f));
        float total = min(counts.x * counts.y * counts.z, 4294967040.0f);
        bounds.m_min = first * tileEdge;
        bounds.m_tileCount = uvec3(counts);
        bounds.m_totalTileCount = uint(total);
    }
    volumeBoundsOut = bounds;
    asyncCounters = uvec2(bounds.m_totalTileCount, 0u);
    occupiedTileCount = 0u;
}
#endif

#if defined(FW_KERNEL_AllocateParticleTiles) || defined(FW_KERNEL_PopulateParticleTiles)
// The particle of this thread's item, false past the masked particles.
bool VolumeParticle(out vec3 p)
{
    p = vec3(0.0f);
    uint position;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, position) || position >= uint(aliveList.length()))
        return false;
    uint particle = aliveList[position];
    if (particle >= uint(particlePositions.length()))
        return false;
    p = particlePositions[particle].m_position;
    return true;
}
#endif

#if defined(FW_KERNEL_AllocateParticleTiles)
// Marks the tiles of the eight cells a particle splats into.
_kernel void AllocateParticleTiles()
{
    vec3 p;
    if (!VolumeParticle(p) || volumeBounds.m_totalTileCount == 0u)
        return;
    ivec3 base = ivec3(floor((p - volumeBounds.m_min) / volumeBounds.m_cellSize - 0.5f));
    for (int k = 0; k < 8; ++k)
    {
        uint local;
        uint index = ParticleVolumeTileIndex(volumeBounds, base + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1), MaxTileCount, local);
        if (index < uint(volumeTiles.length()))
            volumeTiles[index] = PARTICLE_VOLUME_MARKED_TILE;
    }
}
#endif

#if defined(FW_KERNEL_ResolveParticleTiles)
// One thread per tile-map entry: a marked tile gets the next block while blocks remain, else it
// stays empty; the read-back learns how many were wanted.
_kernel void ResolveParticleTiles()
{
    uint entry = DispatchIndex + gl_GlobalInvocationID.x;
    if (entry >= MaxTileCount || entry >= uint(volumeTiles.length()) || volumeTiles[entry] != PARTICLE_VOLUME_MARKED_TILE)
        return;
    uint block = atomicAdd(occupiedTileCount, 1u);
    atomicMax(asyncCounters.y, block + 1u);
    if (block < MaxOccupiedTileCount && block < uint(occupiedTiles.length()))
    {
        volumeTiles[entry] = block;
        occupiedTiles[block] = entry;
    }
    else
        volumeTiles[entry] = PARTICLE_VOLUME_EMPTY_TILE;
}
#endif

#if defined(FW_KERNEL_PopulateParticleTiles)
// Splats a particle into the eight cells around it, weighted trilinearly.
_kernel void PopulateParticleTiles()
{
    vec3 p;
    if (!VolumeParticle(p) || volumeBounds.m_totalTileCount == 0u)
        return;
    vec3 c = (p - volumeBounds.m_min) / volumeBounds.m_cellSize - 0.5f;
    vec3 base = floor(c);
    vec3 f = c - base;
    for (int k = 0; k < 8; ++k)
    {
        ivec3 o = ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
        vec3 w = mix(1.0f - f, f, vec3(o));
        uint local;
        uint index = ParticleVolumeTileIndex(volumeBounds, ivec3(base) + o, MaxTileCount, local);
        if (index >= uint(volumeTiles.length()))
            continue;
        uint block = volumeTiles[index];
        uint cell = block * PARTICLE_VOLUME_TILE_CELLS + local;
        if (block >= MaxOccupiedTileCount || cell >= uint(rwVolumeDensities.length()))
            continue;
        atomicAdd(rwVolumeDensities[cell], uint(w.x * w.y * w.z * DENSITY_FIXED_POINT + 0.5f));
    }
}
#endif

#if defined(FW_KERNEL_WriteParticleArgs)
// One group of 64 threads per occupied tile, past 65535 groups folded into y.
_kernel void WriteParticleArgs()
{
    uvec3 command = ParticleDispatchCommand(min(occupiedTileCount, MaxOccupiedTileCount), 1u);
    dispatchCommand[0] = command.x;
    dispatchCommand[1] = command.y;
    dispatchCommand[2] = command.z;
}
#endif

#if defined(FW_KERNEL_FilterParticleTiles)
// The source density of a cell given by coordinates from the corner: 0 outside occupied tiles.
// The first pass reads the splat's fixed point, the later ones the floats of the pass before.
float SourceDensity(in ivec3 cell)
{
    uint local;
    uint index = ParticleVolumeTileIndex(volumeBounds, cell, MaxTileCount, local);
    if (index >= uint(volumeTiles.length()))
        return 0.0f;
    uint block = volumeTiles[index];
    uint at = block * PARTICLE_VOLUME_TILE_CELLS + local;
    if (block >= MaxOccupiedTileCount || at >= uint(volumeDensities.length()))
        return 0.0f;
    uint value = volumeDensities[at];
    return BlurDirection.x != 0u ? float(value) * (1.0f / DENSITY_FIXED_POINT) : uintBitsToFloat(value);
}

// One group per occupied tile, one thread per cell: a normalised Gaussian along BlurDirection,
// reaching into the neighbouring tiles.
_kernel void FilterParticleTiles()
{
    uint block = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    if (block >= min(occupiedTileCount, MaxOccupiedTileCount) || block >= uint(occupiedTiles.length()))
        return;
    uint entry = occupiedTiles[block];
    uvec3 counts = max(volumeBounds.m_tileCount, uvec3(1u));
    uvec3 tile = uvec3(entry % counts.x, (entry / counts.x) % counts.y, entry / (counts.x * counts.y));
    uint local = gl_LocalInvocationID.x;
    uvec3 l = uvec3(local % 4u, (local / 4u) % 4u, local / 16u);
    ivec3 cell = ivec3(tile * PARTICLE_VOLUME_TILE_SIZE + l);
    ivec3 direction = ivec3(notEqual(BlurDirection, uvec3(0u)));
    float sum = 0.0f, weights = 0.0f;
    for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; ++d)
    {
        float x = float(d) / float(BLUR_RADIUS + 1);
        float w = exp(-BlurFalloff * x * x);
        sum += w * SourceDensity(cell + d * direction);
        weights += w;
    }
    uint at = block * PARTICLE_VOLUME_TILE_CELLS + local;
    if (at < uint(rwVolumeDensities.length()))
        rwVolumeDensities[at] = floatBitsToUint(sum / weights);
}
#endif
