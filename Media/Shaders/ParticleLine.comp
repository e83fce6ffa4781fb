// The line renderer's passes (Framework/Particles/ParticleRenderers.cpp, LineParticleRenderer).
//
// Grid: a counting sort of the masked live particles by hash entry. A particle's cell of edge
// CellSize has a key (Library/ParticleHash.glsl: 10 bits an axis, never 0) that hashes to one of
// 8 x CellCount entries. Count ranks each particle in its entry and marks the entry with its cell's
// key (LINE_GRID_SHARED once two cells meet there); after the host's exclusive scan of the counts,
// Scatter writes {particle, key} at the entry's offset plus the rank.
//
// Connections: particle p owns the LinesPerParticle slots from p x LinesPerParticle, the first
// lineConnectionCounts[p] of them live. A record is {partner, opacity, age, life} (floats as
// bits). Compact ages them and packs the survivors to the front of their particle's slots;
// Connect gives each particle at most one new connection a frame, to its nearest unconnected
// neighbour within CellSize among those that follow it in seed order (so a pair is held once), and
// lists every live connection as {owner, slot} for the draw, whose instance count Generate writes.
// The search favours no direction of the grid and no index, so the same particles make the same
// lines however the GPU ordered its lists, as long as no entry holds more than LINE_MAX_CELL_SCAN
// particles: of a larger pile, the ones read are those the count's atomics ranked first.

#define PARTICLES_USE_POSITION_BUFFER
#if defined(FW_KERNEL_CountParticleLines) || defined(FW_KERNEL_ScatterParticleLines) || defined(FW_KERNEL_ConnectParticleLines)
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#if defined(FW_KERNEL_CompactParticleLines) || defined(FW_KERNEL_ConnectParticleLines)
#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#endif
#if defined(FW_KERNEL_GenerateParticleLines)
#undef PARTICLES_USE_POSITION_BUFFER
#endif
#include "Library/Particles.glsl"
#include "Library/ParticleHash.glsl"

#define LINE_GRID_SHARED 0xFFFFFFFFu
// Entries a neighbour query reads of one cell: a pile of particles in one cell costs at most
// this much per particle instead of growing with the pile.
#define LINE_MAX_CELL_SCAN 64u

uniform float CellSize;
uniform uint CellCount;
uniform float ElapsedTime;
uniform uint EmitterMask;
uniform uint DispatchIndex;
uniform uint LinesPerParticle;
uniform float LineConnectionAlpha;
uniform float LineConnectionAlphaVariance;
uniform float LineConnectionLife;
uniform float LineConnectionLifeVariance;

#if defined(FW_KERNEL_CountParticleLines) || defined(FW_KERNEL_ScatterParticleLines)
layout(std430) buffer ParticleGridBuffer { uint particleGridRanks[]; }; // per work item
#endif
#if defined(FW_KERNEL_CountParticleLines) || defined(FW_KERNEL_ConnectParticleLines)
layout(std430) buffer ParticleGridHashBuffer { uint particleGridHashes[]; };
layout(std430) buffer ParticleGridCountBuffer { uint particleGridCounts[]; };
#endif
#if defined(FW_KERNEL_ScatterParticleLines) || defined(FW_KERNEL_ConnectParticleLines)
layout(std430) readonly buffer ParticleGridIndexBuffer { uint particleGridIndices[]; };
layout(std430) buffer ParticleGridElementBuffer { uvec2 particleGridElements[]; };
#endif
#if defined(FW_KERNEL_CompactParticleLines) || defined(FW_KERNEL_ConnectParticleLines)
layout(std430) buffer LineConnectionBuffer { uvec4 lineConnections[]; };
layout(std430) buffer LineConnectionCountBuffer { uint lineConnectionCounts[]; };
#endif
#if defined(FW_KERNEL_ConnectParticleLines)
layout(std430) writeonly buffer LineConnectionIndexBuffer { uvec2 lineConnectionIndices[]; };
#endif
#if defined(FW_KERNEL_ConnectParticleLines) || defined(FW_KERNEL_GenerateParticleLines)
layout(std430) buffer LineConnectionCounterBuffer { uint lineConnectionCounter; };
#endif
#if defined(FW_KERNEL_GenerateParticleLines)
layout(std430) writeonly buffer DrawCommandBuffer { uint drawCommandWords[]; }; // one command: 5 words
#endif

uint GridEntryCount() { return CellCount * 8u; }
// The key's mixed bits scaled to the entry count: a multiply where a modulo would be scalarised.
uint GridEntryOf(in uint key)
{
    uint high, low;
    umulExtended(ParticleHash(key), GridEntryCount(), high, low);
    return high;
}

#if defined(PARTICLES_USE_ALIVE_LIST_BUFFER)
// The k-th masked live particle and its cell; false past them or for a position with no cell.
bool GridParticle(in uint k, out uint particle, out ivec3 cell)
{
    particle = PARTICLE_NONE;
    cell = ivec3(0);
    uint position;
    if (!ParticleListPosition(k, EmitterMask, position) || position >= uint(aliveList.length()))
        return false;
    particle = aliveList[position];
    return particle < uint(particlePositions.length()) &&
           ParticleHashCellOf(particlePositions[particle].m_position, CellSize, cell);
}
#endif

#if defined(FW_KERNEL_CountParticleLines)
_kernel void CountParticleLines()
{
    uint k = ParticleWorkIndex();
    if (k >= uint(particleGridRanks.length()))
        return;
    particleGridRanks[k] = PARTICLE_NONE;
    uint particle;
    ivec3 cell;
    if (!GridParticle(k, particle, cell))
        return;
    uint key = ParticleHashTileKey(cell);
    uint entry = GridEntryOf(key);
    if (entry >= uint(particleGridHashes.length()) || entry >= uint(particleGridCounts.length()))
        return;
    uint stored = atomicCompSwap(particleGridHashes[entry], 0u, key);
    if (stored != 0u && stored != key)
        atomicExchange(particleGridHashes[entry], LINE_GRID_SHARED);
    particleGridRanks[k] = atomicAdd(particleGridCounts[entry], 1u);
}
#endif

#if defined(FW_KERNEL_ScatterParticleLines)
_kernel void ScatterParticleLines()
{
    uint k = ParticleWorkIndex();
    if (k >= uint(particleGridRanks.length()) || particleGridRanks[k] == PARTICLE_NONE)
        return;
    uint particle;
    ivec3 cell;
    if (!GridParticle(k, particle, cell))
        return;
    uint key = ParticleHashTileKey(cell);
    uint entry = GridEntryOf(key);
    if (entry >= uint(particleGridIndices.length()))
        return;
    uint sorted = particleGridIndices[entry] + particleGridRanks[k];
    if (sorted < uint(particleGridElements.length()))
        particleGridElements[sorted] = uvec2(particle, key);
}
#endif

#if defined(FW_KERNEL_CompactParticleLines) || defined(FW_KERNEL_ConnectParticleLines)
bool IsParticleAlive(in uint particle)
{
    return particle < uint(particleAges.length()) && particle < uint(particleLives.length()) &&
           particle < uint(particlePositions.length()) && particleAges[particle] < particleLives[particle];
}
#endif

#if defined(FW_KERNEL_CompactParticleLines)
// One thread per connection slot, in chunks from DispatchIndex; the thread of a particle's first
// slot packs all of them, so no two threads move the same particle's records.
_kernel void CompactParticleLines()
{
    uint slot = DispatchIndex + gl_GlobalInvocationID.x;
    uint lines = LinesPerParticle;
    if (lines == 0u || slot % lines != 0u)
        return;
    uint particle = slot / lines;
    if (particle >= uint(lineConnectionCounts.length()))
        return;
    uint count = min(lineConnectionCounts[particle], lines);
    if (count == 0u)
        return;
    uint kept = 0u;
    if (IsParticleAlive(particle))
    {
        vec3 position = particlePositions[particle].m_position;
        // A connection stretched over two cells has lost its neighbour (or the partner's slot was
        // emitted anew elsewhere).
        float reach = 2.0f * CellSize;
        for (uint r = 0u; r < count && slot + r < uint(lineConnections.length()); ++r)
        {
            uvec4 connection = lineConnections[slot + r];
            uint partner = connection.x;
            float age = uintBitsToFloat(connection.z) + ElapsedTime;
            if (!(age < uintBitsToFloat(connection.w)) || !IsParticleAlive(partner))
                continue;
            vec3 d = particlePositions[partner].m_position - position;
            if (!(dot(d, d) <= reach * reach))
                continue;
            connection.z = floatBitsToUint(age);
            lineConnections[slot + kept] = connection;
            ++kept;
        }
    }
    lineConnectionCounts[particle] = kept;
}
#endif

#if defined(FW_KERNEL_ConnectParticleLines)
bool IsConnected(in uint first, in uint count, in uint partner)
{
    for (uint r = 0u; r < count; ++r)
        if (lineConnections[first + r].x == partner)
            return true;
    return false;
}

// The order of particles that decides which of a pair holds it and breaks ties: by their seeds,
// which follow the emission order, then by index. Indices alone would not do: which index a
// particle gets depends on the order of the GPU's atomic appends.
bool Precedes(in uint a, in uint seedA, in uint b, in uint seedB) { return seedA != seedB ? seedA < seedB : a < b; }

// The nearest neighbour within CellSize that follows `particle` (Precedes) and that it is not
// connected to yet, through the 27 cells around its own; ties go to the one that comes first.
uint FindNewPartner(in uint particle, in ivec3 cell, in uint first, in uint count)
{
    vec3 position = particlePositions[particle].m_position;
    uint seed = particlePositions[particle].m_seed;
    uint bestSeed = 0u;
    float bestDistance2 = CellSize * CellSize;
    uint best = PARTICLE_NONE;
    // How far the particle is from its cell's lower and upper faces: a neighbour cell whose
    // nearest point is no closer than the best so far has nothing to offer.
    vec3 below = position - vec3(cell) * CellSize, above = vec3(CellSize) - below;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                vec3 gap = vec3(dx < 0 ? below.x : (dx > 0 ? above.x : 0.0f), dy < 0 ? below.y : (dy > 0 ? above.y : 0.0f),
                                dz < 0 ? below.z : (dz > 0 ? above.z : 0.0f));
                if (dot(gap, gap) >= bestDistance2)
                    continue;
                uint key = ParticleHashTileKey(cell + ivec3(dx, dy, dz));
                uint entry = GridEntryOf(key);
                if (entry >= uint(particleGridHashes.length()) || entry >= uint(particleGridCounts.length()) ||
                    entry >= uint(particleGridIndices.length()))
                    continue;
                uint word = particleGridHashes[entry];
                if (word != key && word != LINE_GRID_SHARED)
                    continue;
                uint begin = particleGridIndices[entry];
                uint end = min(begin + min(particleGridCounts[entry], LINE_MAX_CELL_SCAN), uint(particleGridElements.length()));
                for (uint i = begin; i < end; ++i)
                {
                    uvec2 element = particleGridElements[i];
                    uint other = element.x;
                    if (element.y != key || other == particle || !IsParticleAlive(other))
                        continue;
                    uint otherSeed = particlePositions[other].m_seed;
                    if (!Precedes(particle, seed, other, otherSeed))
                        continue;
                    vec3 d = particlePositions[other].m_position - position;
                    float distance2 = dot(d, d);
                    bool closer = best == PARTICLE_NONE ? distance2 < bestDistance2
                                                        : (distance2 < bestDistance2 ||
                                                           (distance2 == bestDistance2 && Precedes(other, otherSeed, best, bestSeed)));
                    if (closer && !IsConnected(first, count, other))
                    {
                        best = other;
                        bestSeed = otherSeed;
                        bestDistance2 = distance2;
                    }
                }
            }
    return best;
}

_kernel void ConnectParticleLines()
{
    uint particle;
    ivec3 cell;
    if (!GridParticle(ParticleWorkIndex(), particle, cell) || particle >= uint(lineConnectionCounts.length()))
        return;
    uint lines = LinesPerParticle;
    uint first = particle * lines;
    if (lines == 0u || first + lines > uint(lineConnections.length()))
        return;
    uint count = min(lineConnectionCounts[particle], lines);
    if (count < lines && IsParticleAlive(particle))
    {
        uint partner = FindNewPartner(particle, cell, first, count);
        if (partner != PARTICLE_NONE)
        {
            // Keyed by the pair's seeds, not by the slot the connection lands in.
            uint seed = ParticleHash(particlePositions[particle].m_seed ^ ParticleHash(particlePositions[partner].m_seed + 0x632BE5ABu));
            float alpha = clamp(LineConnectionAlpha + LineConnectionAlphaVariance * (ParticleRandom(seed, 0u) * 2.0f - 1.0f), 0.0f, 1.0f);
            float life = LineConnectionLife + LineConnectionLifeVariance * (ParticleRandom(seed, 1u) * 2.0f - 1.0f);
            if (life > 0.0f)
            {
                lineConnections[first + count] = uvec4(partner, floatBitsToUint(alpha), floatBitsToUint(0.0f), floatBitsToUint(life));
                ++count;
                lineConnectionCounts[particle] = count;
            }
        }
    }
    if (count == 0u)
        return;
    uint listed = atomicAdd(lineConnectionCounter, count);
    for (uint r = 0u; r < count && listed + r < uint(lineConnectionIndices.length()); ++r)
        lineConnectionIndices[listed + r] = uvec2(particle, first + r);
}
#endif

#if defined(FW_KERNEL_GenerateParticleLines)
_kernel void GenerateParticleLines() { drawCommandWords[1] = lineConnectionCounter; }
#endif
