// Upkeep of a particle system's lists (Framework/Particles/ParticleBuffers.cpp).
//
// Compaction, once a frame after emission:
//   ClampParticleBuffers (one group): bounds the counts the emitters left, keeps the alive count
//     to compact, the dead count to append to and where this frame's births begin, clears the
//     per-slot counts and the new current per-slot flags, and writes the arguments of
//     CompactParticleBuffers and the cells to scan.
//   CompactParticleBuffers (over the alive list): ages every particle, decides it survives (into
//     its slot) or dies (age reached life, its slot is not in use, or its slot is reset and it was
//     alive before this frame's emission: a reset never takes what was just born), notes the
//     decision beside its index in NextAliveListBuffer and counts each group's particles per slot
//     and dead into CompactionBuffer, and the slots' totals into PerEmitterCountBuffer.
//   The host's exclusive scans: of the 32 per-slot counts, each slot's first list position; of
//     CompactionBuffer in place, each group's first position among its category's. (No loop walks
//     the groups: it would run on one thread, and llvmpipe ends a loop after 65535 iterations,
//     fewer than the 131072 groups of a full list.)
//   UpdateParticleBuffers (one group): sets the alive and dead counts and the read-back word, and
//     writes the arguments of SegmentParticleBuffers.
//   SegmentParticleBuffers (over the same groups): puts each survivor at its group's position in
//     its slot + its rank in the group, and each dead particle likewise behind the dead list. No
//     atomic decides a place, so the result keeps list order within each slot and is the same on
//     every run.
//
// A particle index and its decision share one word in NextAliveListBuffer: 23 bits of index
// (capacities stay at or below 2^23) and the category above (slot 0-31, 32 dead).

#define COMPACTION_GROUP_SIZE 64u
#define COMPACTION_CATEGORY_COUNT 33u
#define COMPACTION_DEAD 32u
#define COMPACTION_NONE 33u
#define COMPACTION_INDEX_BITS 23u
#define COMPACTION_INDEX_MASK 0x7FFFFFu
// CompactionBuffer: a row of counts per slot in use (EmitterMask, the only slots that keep
// particles) in ascending order, then one for the dead, each with a count per group of 64 listed
// particles, as long as this frame's list has groups; and one cell behind the rows. The scan of
// them all turns a group's count into the list position of its first member of that category, the
// dead counted behind the survivors, and leaves the total of all in the last cell.
// CompactionCountBuffer: the cells the scan covers, the dead count the dead are appended to, and
// the list position where this frame's births begin (the emitters append behind the alive count
// they found).
#define COMPACTION_SCAN_CELLS 0u
#define COMPACTION_DEAD_BASE 1u
#define COMPACTION_FIRST_BORN 2u

#if defined(FW_KERNEL_ClampParticleBuffers)
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_DEAD_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define USE_DISPATCH_COMMAND_BUFFER
#define USE_COMPACTION_COUNT_BUFFER
#elif defined(FW_KERNEL_CompactParticleBuffers)
#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define USE_COMPACTION_BUFFER
#define USE_COMPACTION_COUNT_BUFFER
#elif defined(FW_KERNEL_UpdateParticleBuffers)
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_DEAD_LIST_COUNT_BUFFER
#define USE_ASYNC_READBACK_BUFFER
#define USE_DISPATCH_COMMAND_BUFFER
#define USE_COMPACTION_BUFFER
#define USE_COMPACTION_COUNT_BUFFER
#elif defined(FW_KERNEL_SegmentParticleBuffers)
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_DEAD_LIST_BUFFER
#define USE_COMPACTION_BUFFER
#define USE_COMPACTION_COUNT_BUFFER
#elif defined(FW_KERNEL_WriteParticleBuffers)
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define USE_DISPATCH_COMMAND_BUFFER
#elif defined(FW_KERNEL_ResetParticleBuffers)
#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_DEAD_LIST_BUFFER
#define PARTICLES_USE_DEAD_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_PREVIOUS_PER_EMITTER_FLAGS_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uint MaxEmitterIndexCount;
uniform uint EmitterResetFlags;
uniform uint MaxParticleCount;
uniform uint DispatchIndex;
uniform float ElapsedTime;
uniform uint EmitterMask;
uniform uint GroupSize;

#ifdef USE_DISPATCH_COMMAND_BUFFER
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };

void WriteDispatchCommand(in uint count, in uint groupSize)
{
    uvec3 command = ParticleDispatchCommand(count, groupSize);
    dispatchCommand[0] = command.x;
    dispatchCommand[1] = command.y;
    dispatchCommand[2] = command.z;
}
#endif
#ifdef USE_ASYNC_READBACK_BUFFER
layout(std430) writeonly buffer AsyncReadbackBuffer { uint asyncReadback; };
#endif
uint CompactionGroupCount(in uint count) { return (count + COMPACTION_GROUP_SIZE - 1u) / COMPACTION_GROUP_SIZE; }

#ifdef USE_COMPACTION_COUNT_BUFFER
layout(std430) buffer CompactionCountBuffer { uint compactionCounts[]; };
#endif
#if defined(USE_COMPACTION_BUFFER) || defined(USE_COMPACTION_COUNT_BUFFER)
// The row of a slot in use or the dead: the slots in use before it.
uint CompactionRow(in uint category)
{
    uint before = category < PARTICLE_MAX_EMITTER_COUNT ? EmitterMask & ((1u << category) - 1u) : EmitterMask;
    return uint(bitCount(before));
}

// The rows and the cell behind them; `groups`: this frame's, from the count the clamp left.
uint CompactionCellCount(in uint groups) { return (CompactionRow(COMPACTION_DEAD) + 1u) * groups + 1u; }
#endif
#ifdef USE_COMPACTION_BUFFER
layout(std430) buffer CompactionBuffer { uint compaction[]; };

uint CompactionCell(in uint group, in uint row, in uint groups) { return row * groups + group; }

// A scanned cell; 0 past the scratch.
uint CompactionPosition(in uint group, in uint row, in uint groups)
{
    uint cell = CompactionCell(group, row, groups);
    return cell < uint(compaction.length()) ? compaction[cell] : 0u;
}
#endif

// The slot count the host passes, never more than the tables hold.
uint EmitterCount() { return min(MaxEmitterIndexCount, PARTICLE_MAX_EMITTER_COUNT); }

// ---------------------------------------------------------------------------------------------
// Compaction

#if defined(FW_KERNEL_ClampParticleBuffers)
_kernel void ClampParticleBuffers()
{
    uint i = gl_LocalInvocationID.x;
    if (i < PARTICLE_MAX_EMITTER_COUNT)
    {
        perEmitterCounts[i] = 0u;
        perEmitterFlags[i] = 0u;
    }
    if (i != 0u)
        return;
    // Emitters may take more than is free (the dead count then goes below zero) or append past
    // the capacity; the lists hold MaxParticleCount in all.
    uint alive = min(aliveListCount, MaxParticleCount);
    uint dead = uint(clamp(int(deadListCount), 0, int(MaxParticleCount - alive)));
    // NextAliveListCount holds the alive count before the emission until here.
    compactionCounts[COMPACTION_FIRST_BORN] = min(nextAliveListCount, alive);
    aliveListCount = alive;
    nextAliveListCount = alive;
    deadListCount = dead;
    compactionCounts[COMPACTION_SCAN_CELLS] = CompactionCellCount(CompactionGroupCount(alive));
    compactionCounts[COMPACTION_DEAD_BASE] = dead;
    WriteDispatchCommand(alive, GroupSize);
}
#endif

shared uint s_categoryCounts[COMPACTION_CATEGORY_COUNT];

#if defined(FW_KERNEL_CompactParticleBuffers)
_kernel void CompactParticleBuffers()
{
    uint t = gl_LocalInvocationID.x;
    uint k = ParticleWorkIndex();
    uint group = k / COMPACTION_GROUP_SIZE;
    uint count = nextAliveListCount;
    if (t < COMPACTION_CATEGORY_COUNT)
        s_categoryCounts[t] = 0u;
    barrier();

    if (k < count && k < uint(aliveList.length()))
    {
        uint particle = aliveList[k];
        uint category = COMPACTION_DEAD;
        if (particle < MaxParticleCount && particle < uint(particleAges.length()))
        {
            float age = particleAges[particle] + ElapsedTime;
            particleAges[particle] = age;
            uint slot = particleEmitters[particle];
            // A reset slot loses what it had before this frame's emission, not what it just emitted.
            // !(age < life) also retires a particle whose age or life is not a number.
            bool dies = slot >= PARTICLE_MAX_EMITTER_COUNT || (EmitterMask & (1u << slot)) == 0u ||
                        ((EmitterResetFlags & (1u << slot)) != 0u && k < compactionCounts[COMPACTION_FIRST_BORN]) ||
                        !(age < particleLives[particle]);
            category = dies ? COMPACTION_DEAD : slot;
            nextAliveList[k] = (particle & COMPACTION_INDEX_MASK) | (category << COMPACTION_INDEX_BITS);
            atomicAdd(s_categoryCounts[category], 1u);
        }
        else
        {
            // An index past the lists is nobody's: it is dropped, neither alive nor dead.
            nextAliveList[k] = COMPACTION_INDEX_MASK | (COMPACTION_NONE << COMPACTION_INDEX_BITS);
        }
    }
    barrier();

    bool hasRow = t == COMPACTION_DEAD || (t < PARTICLE_MAX_EMITTER_COUNT && (EmitterMask & (1u << t)) != 0u);
    if (hasRow && group * COMPACTION_GROUP_SIZE < count)
    {
        uint cell = CompactionCell(group, CompactionRow(t), CompactionGroupCount(count));
        if (cell < uint(compaction.length()))
            compaction[cell] = s_categoryCounts[t];
        if (t < PARTICLE_MAX_EMITTER_COUNT && s_categoryCounts[t] != 0u)
            atomicAdd(perEmitterCounts[t], s_categoryCounts[t]);
    }
}
#endif

#if defined(FW_KERNEL_UpdateParticleBuffers)
_kernel void UpdateParticleBuffers()
{
    if (gl_LocalInvocationID.x != 0u)
        return;
    uint count = nextAliveListCount;
    uint groups = CompactionGroupCount(count);
    // The survivors come before the dead's first position; the dead before the cell behind the rows.
    uint alive = CompactionPosition(0u, CompactionRow(COMPACTION_DEAD), groups);
    uint dead = CompactionPosition(0u, CompactionRow(COMPACTION_DEAD) + 1u, groups) - alive;
    aliveListCount = alive;
    deadListCount = compactionCounts[COMPACTION_DEAD_BASE] + dead;
    asyncReadback = alive;
    WriteDispatchCommand(count, GroupSize);
}
#endif

// Per category, which of the group's 64 threads hold one (two words of 32 threads).
shared uint s_members[COMPACTION_CATEGORY_COUNT][2];

#if defined(FW_KERNEL_SegmentParticleBuffers)
_kernel void SegmentParticleBuffers()
{
    uint t = gl_LocalInvocationID.x;
    uint k = ParticleWorkIndex();
    uint group = k / COMPACTION_GROUP_SIZE;
    uint groups = CompactionGroupCount(nextAliveListCount);
    uint word = k < nextAliveListCount && k < uint(nextAliveList.length()) ? nextAliveList[k] : 0xFFFFFFFFu;
    uint category = word == 0xFFFFFFFFu ? COMPACTION_NONE : word >> COMPACTION_INDEX_BITS;
    if (t < COMPACTION_CATEGORY_COUNT)
        s_members[t][0] = s_members[t][1] = 0u;
    barrier();
    if (category < COMPACTION_NONE)
        atomicOr(s_members[category][t >> 5u], 1u << (t & 31u));
    barrier();
    if (category >= COMPACTION_NONE)
        return;

    // The rank among the group's threads of the same category: those before this one.
    uint before = t < 32u ? s_members[category][0] & ((1u << t) - 1u)
                          : s_members[category][0];
    uint rank = uint(bitCount(before));
    if (t >= 32u)
        rank += uint(bitCount(s_members[category][1] & ((1u << (t - 32u)) - 1u)));
    uint cell = CompactionCell(group, CompactionRow(category), groups);
    if (cell >= uint(compaction.length()))
        return;
    uint particle = word & COMPACTION_INDEX_MASK;
    if (category == COMPACTION_DEAD)
    {
        // The scan counted the dead behind the survivors; the dead list goes on from its count.
        uint survivors = CompactionPosition(0u, CompactionRow(COMPACTION_DEAD), groups);
        uint position = compactionCounts[COMPACTION_DEAD_BASE] + compaction[cell] - survivors + rank;
        if (position < uint(deadList.length()))
            deadList[position] = particle;
    }
    else
    {
        uint position = compaction[cell] + rank;
        if (position < uint(aliveList.length()))
            aliveList[position] = particle;
    }
}
#endif

// ---------------------------------------------------------------------------------------------
// Dispatch arguments of a pass over the alive particles of the slots in EmitterMask

#if defined(FW_KERNEL_WriteParticleBuffers)
_kernel void WriteParticleBuffers()
{
    uint count = 0u;
    if (EmitterMask == PARTICLE_ALL_EMITTERS)
        count = aliveListCount;
    else
    {
        for (uint slot = 0u; slot < PARTICLE_MAX_EMITTER_COUNT; ++slot)
            if ((EmitterMask & (1u << slot)) != 0u)
                count += perEmitterCounts[slot];
    }
    WriteDispatchCommand(count, GroupSize);
}
#endif

// ---------------------------------------------------------------------------------------------
// Reset: every particle free, handed out again from index 0 up

#if defined(FW_KERNEL_ResetParticleBuffers)
_kernel void ResetParticleBuffers()
{
    uint i = DispatchIndex + gl_GlobalInvocationID.x;
    if (i < MaxParticleCount)
    {
        if (i < uint(deadList.length()))
            deadList[i] = MaxParticleCount - 1u - i;
        if (i < uint(particleAges.length()))
            particleAges[i] = 0.0f;
    }
    if (i < EmitterCount())
    {
        perEmitterCounts[i] = 0u;
        perEmitterFlags[i] = 0u;
        previousPerEmitterFlags[i] = 0u;
    }
    if (i == 0u)
    {
        // The emission that follows a reset finds nothing alive: no trail or death has sources yet.
        aliveListCount = 0u;
        nextAliveListCount = 0u;
        deadListCount = MaxParticleCount;
    }
}
#endif
