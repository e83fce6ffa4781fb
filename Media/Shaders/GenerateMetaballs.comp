// Gathers particle positions for the particle distance field (Framework/Procedurals/
// ProceduralComponents.cpp, ParticlesProceduralComponent).
//
// The snippet visits at most MaxMetaballCount particles, so which ones it keeps must not follow
// the order llvmpipe's threads happen to append in (a different set each frame, a flickering
// field): every gathered particle has a key, GatherOffset (the emitters before its emitter hold
// that many) plus its index in its emitter's storage, and the lowest keys are kept.
//
// CountMetaballs: one thread per alive particle of the emitter slots in EmitterMask stores the
// particle's position at element `key` of ParticleBuffer, sets bit `key` of GatheredMaskBuffer
// and counts it in ParticleCountBuffer; keys past the buffer's end are left out.
// ResolveMetaballs: one group moves the positions of the lowest MaxMetaballCount set bits, in
// key order, to the buffer's front and stores their number in element 0's w as integer bits,
// which the snippet reads.

#if defined(FW_KERNEL_CountMetaballs)
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uint EmitterMask;
uniform uint GatherOffset;
uniform uint MaxMetaballCount;

layout(std430) buffer ParticleBuffer { vec4 gathered[]; };
layout(std430) buffer ParticleCountBuffer { uint gatheredCount; };
layout(std430) buffer GatheredMaskBuffer { uint gatheredMask[]; };

#if defined(FW_KERNEL_CountMetaballs)
_kernel void CountMetaballs()
{
    uint position;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, position) || position >= uint(aliveList.length()))
        return;
    uint particle = aliveList[position];
    if (particle >= uint(particlePositions.length()))
        return;
    atomicAdd(gatheredCount, 1u);
    uint key = GatherOffset + particle;
    if (key < GatherOffset || key >= uint(gathered.length()) || (key >> 5) >= uint(gatheredMask.length()))
        return;
    gathered[key] = vec4(particlePositions[particle].m_position, 0.0f);
    atomicOr(gatheredMask[key >> 5], 1u << (key & 31u));
}
#endif

#if defined(FW_KERNEL_ResolveMetaballs)
#define RESOLVE_THREADS 256u
#define MAX_KEPT 256u
shared uint s_before[RESOLVE_THREADS]; // set bits in the words of the threads before
shared uint s_total;
shared uint s_keys[MAX_KEPT];

_kernel void ResolveMetaballs()
{
    uint thread = gl_LocalInvocationIndex;
    uint keyCount = uint(gathered.length());
    uint words = min(uint(gatheredMask.length()), (keyCount + 31u) / 32u);
    uint limit = min(min(MaxMetaballCount, MAX_KEPT), keyCount);
    // Each thread owns a run of consecutive words, so the runs follow key order.
    uint run = (words + RESOLVE_THREADS - 1u) / RESOLVE_THREADS;
    uint first = min(thread * run, words), end = min(first + run, words);
    uint own = 0u;
    for (uint w = first; w < end; ++w)
        own += uint(bitCount(gatheredMask[w]));
    s_before[thread] = own;
    barrier();
    if (thread == 0u)
    {
        uint sum = 0u;
        for (uint t = 0u; t < RESOLVE_THREADS; ++t)
        {
            uint count = s_before[t];
            s_before[t] = sum;
            sum += count;
        }
        s_total = sum;
    }
    barrier();
    // A key's rank is the number of set bits before it.
    uint rank = s_before[thread];
    for (uint w = first; w < end && rank < limit; ++w)
    {
        uint bits = gatheredMask[w];
        while (bits != 0u && rank < limit)
        {
            uint bit = uint(findLSB(bits));
            bits &= bits - 1u;
            s_keys[rank++] = 32u * w + bit;
        }
    }
    barrier();
    uint kept = min(s_total, limit);
    // Every kept position is read before any is moved: a move may land on a kept key's element.
    vec4 position = vec4(0.0f);
    if (thread < kept && s_keys[thread] < keyCount)
        position.xyz = gathered[s_keys[thread]].xyz;
    if (thread == 0u)
        position.w = intBitsToFloat(int(kept));
    memoryBarrierBuffer();
    barrier();
    // Element 0 always takes the count, also when nothing was gathered.
    if (thread < max(kept, 1u) && thread < keyCount)
        gathered[thread] = position;
}
#endif
