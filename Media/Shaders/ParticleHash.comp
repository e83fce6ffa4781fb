// The particle hash grid (Framework/Particles/Internal/ParticleHash.cpp, buildGrid): a counting
// sort of the masked live particles into cells. Clear resets the cells, slots and tiles of the
// blocks last build gave out and hands its overflow report to the read-back ring; Count gives each particle's tile a
// block (or raises the overflow report when the budget ran out), counts its cell and lists it;
// after the exclusive scan of the given blocks' counts, Build writes each listed particle at its cell's
// offset plus its rank. Layout: Library/ParticleHash.glsl.

#if defined(FW_KERNEL_CountParticleHash)
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#include "Library/Particles.glsl"
#define PARTICLE_HASH_USE_BUFFER
#define PARTICLE_HASH_WRITABLE
#include "Library/ParticleHash.glsl"

uniform uint ParticleHashMaxTileCount;
uniform float ParticleHashCellSize;
uniform uint EmitterMask;
uniform uint GroupSize;

// {global cell, rank in the cell, particle} per listed particle after a count word.
layout(std430) buffer ParticleHashListBuffer { uint particleHashList[]; };
#if defined(FW_KERNEL_ClearParticleHash) || defined(FW_KERNEL_CountParticleHash) || defined(FW_KERNEL_BuildParticleHash)
layout(std430) buffer ParticleHashCountBuffer { uint particleHashCounts[]; };
#endif
#if defined(FW_KERNEL_BuildParticleHash)
layout(std430) readonly buffer ParticleHashIndexBuffer { uint particleHashIndices[]; };
#endif
#if defined(FW_KERNEL_ClearParticleHash) || defined(FW_KERNEL_CountParticleHash)
layout(std430) buffer ParticleHashOverflowBuffer { uint particleHashOverflow; };
#endif
#if defined(FW_KERNEL_ClearParticleHash)
layout(std430) writeonly buffer AsyncReadbackBuffer { uint asyncOverflow; };
#endif
#if defined(FW_KERNEL_CountParticleHash) && defined(HASH_DEBUG)
// Per cell: its centre and edge, written by the cell's first particle.
layout(std430) writeonly buffer ParticleHashDebugBuffer { vec4 particleHashDebug[]; };
#endif
#if defined(FW_KERNEL_WriteParticleHashArgs) || defined(FW_KERNEL_WriteParticleHashClearArgs)
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
#endif

uint ListCapacity() { return (uint(particleHashList.length()) - 1u) / 3u; }

#if defined(FW_KERNEL_WriteParticleHashClearArgs)
// One group per tile block the last build gave out (at least one, for the counters). Blocks past
// them were left cleared by the build before; after an overflow the whole budget is cleared,
// since a slot that met the spent budget has no tile record to find it by.
_kernel void WriteParticleHashClearArgs()
{
    uint maxTileCount = ParticleHashMaxTileCount, used = particleHash[0];
    dispatchCommand[0] = used >= maxTileCount ? maxTileCount : max(used, 1u);
    dispatchCommand[1] = 1u;
    dispatchCommand[2] = 1u;
}
#endif

#if defined(FW_KERNEL_ClearParticleHash)
// One group per tile block: its cells' counts and ranges, its record and its slot; group 0 also
// resets the counters and hands last build's overflow report to the read-back ring. Over the
// whole budget each group clears two slots instead, reaching every slot.
_kernel void ClearParticleHash()
{
    uint maxTileCount = ParticleHashMaxTileCount, block = gl_WorkGroupID.x, lane = gl_LocalInvocationID.x;
    if (block >= maxTileCount)
        return;
    uint cellCount = uint(particleHashCounts.length()), length = uint(particleHash.length());
    uint firstCell = block * PARTICLE_HASH_TILE_CELLS + lane;
    for (uint k = 0u; k < PARTICLE_HASH_TILE_CELLS; k += gl_WorkGroupSize.x)
    {
        uint cell = firstCell + k;
        if (cell < cellCount)
            particleHashCounts[cell] = 0u;
        uint offset = ParticleHashCellOffset(maxTileCount, cell);
        if (offset + 1u < length)
        {
            particleHash[offset] = 0u;
            particleHash[offset + 1u] = 0u;
        }
    }
    uint slotCount = 2u * maxTileCount, record = ParticleHashTileOffset(maxTileCount, block);
    if (gl_NumWorkGroups.x >= maxTileCount)
    {
        if (lane < 2u)
            for (uint w = 0u; w < PARTICLE_HASH_SLOT_WORDS; ++w)
                particleHash[ParticleHashSlotOffset(2u * block + lane) + w] = 0u;
    }
    else if (lane == 0u)
    {
        // The tile's slot, probed for from its first slot. Other groups empty slots meanwhile,
        // so an empty slot does not end the search; keys are unique, so no other group's slot
        // matches.
        uint key = particleHash[record + 3u];
        uint slot = ParticleHashFirstSlot(key, slotCount);
        for (uint probe = 0u; key != 0u && probe < PARTICLE_HASH_MAX_PROBES; ++probe)
        {
            uint offset = ParticleHashSlotOffset(slot);
            if (particleHash[offset] == key)
            {
                for (uint w = 0u; w < PARTICLE_HASH_SLOT_WORDS; ++w)
                    particleHash[offset + w] = 0u;
                key = 0u;
            }
            slot = slot + 1u == slotCount ? 0u : slot + 1u;
        }
    }
    if (lane == 0u)
        for (uint w = 0u; w < PARTICLE_HASH_TILE_WORDS; ++w)
            particleHash[record + w] = 0u;
    if (block == 0u && lane == 0u)
    {
        asyncOverflow = particleHashOverflow;
        particleHashOverflow = 0u;
        particleHash[0] = 0u;
        particleHashList[0] = 0u;
    }
}
#endif

#if defined(FW_KERNEL_CountParticleHash)
// The block of `tile`, given out by the first particle that reaches its slot; the others wait
// for the owner's word, which it writes before it waits itself, so lanes of one group that
// share a slot cannot hold each other up. PARTICLE_HASH_FULL_TILE once the budget is spent.
uint AllocateTile(in ivec3 tile, in uint maxTileCount)
{
    uint key = ParticleHashTileKey(tile), slotCount = 2u * maxTileCount;
    uint slot = ParticleHashFirstSlot(key, slotCount);
    for (uint probe = 0u; probe < PARTICLE_HASH_MAX_PROBES; ++probe)
    {
        uint offset = ParticleHashSlotOffset(slot);
        uint stored = atomicCompSwap(particleHash[offset], 0u, key);
        if (stored == 0u)
        {
            uint block = atomicAdd(particleHash[0], 1u);
            uint word = PARTICLE_HASH_FULL_TILE;
            if (block < maxTileCount)
            {
                uint record = ParticleHashTileOffset(maxTileCount, block);
                ivec3 origin = tile * PARTICLE_HASH_TILE_EDGE;
                particleHash[record + 0u] = uint(origin.x);
                particleHash[record + 1u] = uint(origin.y);
                particleHash[record + 2u] = uint(origin.z);
                particleHash[record + 3u] = key;
                word = block + 1u;
            }
            atomicExchange(particleHash[offset + 1u], word);
        }
        if (stored == 0u || stored == key)
        {
            uint word = 0u;
            for (uint spin = 0u; spin < 0x100000u && word == 0u; ++spin)
                word = atomicOr(particleHash[offset + 1u], 0u);
            return word == 0u || word == PARTICLE_HASH_FULL_TILE ? PARTICLE_HASH_FULL_TILE : word - 1u;
        }
        slot = slot + 1u == slotCount ? 0u : slot + 1u;
    }
    return PARTICLE_HASH_FULL_TILE;
}

_kernel void CountParticleHash()
{
    uint position;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, position) || position >= uint(aliveList.length()))
        return;
    uint particle = aliveList[position];
    if (particle >= uint(particlePositions.length()))
        return;
    ivec3 cell;
    if (!ParticleHashCellOf(particlePositions[particle].m_position, ParticleHashCellSize, cell))
        return;
    uint maxTileCount = ParticleHashMaxTileCount;
    uint block = AllocateTile(ParticleHashTileOf(cell), maxTileCount);
    if (block == PARTICLE_HASH_FULL_TILE)
    {
        atomicOr(particleHashOverflow, 1u);
        return;
    }
    uint globalCell = block * PARTICLE_HASH_TILE_CELLS + ParticleHashLocalCell(cell);
    if (globalCell >= uint(particleHashCounts.length()))
        return;
    uint entry = atomicAdd(particleHashList[0], 1u);
    if (entry >= ListCapacity())
        return;
    uint rank = atomicAdd(particleHashCounts[globalCell], 1u);
    particleHashList[1u + 3u * entry] = globalCell;
    particleHashList[2u + 3u * entry] = rank;
    particleHashList[3u + 3u * entry] = particle;
#if defined(HASH_DEBUG)
    if (rank == 0u && globalCell < uint(particleHashDebug.length()))
        particleHashDebug[globalCell] = vec4((vec3(cell) + 0.5f) * ParticleHashCellSize, ParticleHashCellSize);
#endif
}
#endif

#if defined(FW_KERNEL_WriteParticleHashArgs)
// The cells of the blocks given out, which the scan of the counts covers.
layout(std430) writeonly buffer ParticleHashScanCountBuffer { uint particleHashScanCount; };

_kernel void WriteParticleHashArgs()
{
    particleHashScanCount = min(particleHash[0], ParticleHashMaxTileCount) * PARTICLE_HASH_TILE_CELLS;
    uvec3 command = ParticleDispatchCommand(min(particleHashList[0], ListCapacity()), GroupSize);
    dispatchCommand[0] = command.x;
    dispatchCommand[1] = command.y;
    dispatchCommand[2] = command.z;
}
#endif

#if defined(FW_KERNEL_BuildParticleHash)
// One thread per listed particle: its sorted entry, and for a cell's first particle the cell's
// range.
_kernel void BuildParticleHash()
{
    uint entry = ParticleWorkIndex();
    if (entry >= min(particleHashList[0], ListCapacity()))
        return;
    uint globalCell = particleHashList[1u + 3u * entry];
    uint rank = particleHashList[2u + 3u * entry];
    uint particle = particleHashList[3u + 3u * entry];
    if (globalCell >= uint(particleHashCounts.length()) || globalCell >= uint(particleHashIndices.length()))
        return;
    uint maxTileCount = ParticleHashMaxTileCount;
    uint first = particleHashIndices[globalCell];
    uint sorted = ParticleHashSortedOffset(maxTileCount) + first + rank;
    if (sorted < uint(particleHash.length()))
        particleHash[sorted] = particle;
    uint offset = ParticleHashCellOffset(maxTileCount, globalCell);
    if (rank == 0u && offset + 1u < uint(particleHash.length()))
    {
        particleHash[offset] = first;
        particleHash[offset + 1u] = particleHashCounts[globalCell];
    }
}
#endif
