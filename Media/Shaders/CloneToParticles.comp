// The "CloneToParticles" program (Framework/Cloning/CloneToParticles.cpp): picks up to CloneCount
// live particles of the listed emitters, one per clone slot, and writes each slot's particle
// position and its pick key into ParticleBuffer (a slot without particle: 0xFFFFFFFF in x). The host
// dispatches the kernels one emitter at a time, with the emitter's mask and RemapOffset, the
// first bit of its particles in ParticleRemapBuffer.
//
// Picks stay put: ParticleIndexBuffer keeps each slot's particle (its remap bit + 1; 0 for none)
// from one use to the next, and ParticleRemapBuffer marks the particles a slot holds. A slot lets
// its particle go only when that particle died or left the mask, and then takes a free one.
//
// CountParticles (one thread): adds the emitter's live particles in the mask to ParticleCountBuffer
// (the total in the count pass, the running offset of the emitters done in the clone pass).
// CloneParticles (one thread per clone slot): keeps or replaces the slot's particle of this emitter
// and writes the slot. A free slot starts its search at its share of all picked particles, so the
// picks spread over the emitters and their lists.

#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#include "Library/Particles.glsl"

#if defined(FW_KERNEL_CountParticles)
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
#else
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#endif

layout(std430) buffer ParticleBuffer { vec4 pickedParticles[]; };
layout(std430) buffer ParticleCountBuffer { uint particleCount; };
layout(std430) buffer ParticleIndexBuffer { uint slotParticles[]; };
layout(std430) buffer ParticleRemapBuffer { uint takenParticles[]; };
layout(std430) readonly buffer ParticleTotalBuffer { uint particleTotal; };
uniform uint EmitterMask;
uniform uint CloneCount;
uniform uint RemapOffset;

const uint kNoParticle = 0xFFFFFFFFu;
// A pick's key in w: its remap bit, tagged so that the word is a normal float, never a denormal
// a store could flush. The host orders the clones by it: which free slot wins a particle follows
// the order of the atomics, the particles' bits do not.
const uint kPickKeyTag = 0x40000000u;
// A free slot tries this many of the emitter's particles at most in one use; the rest wait.
const uint kMaxProbes = 1024u;

// The emitter's live particles in the mask, counted as writeDispatchArgs counts them.
uint CountSelected()
{
    if (EmitterMask == PARTICLE_ALL_EMITTERS)
        return min(aliveListCount, uint(aliveList.length()));
    uint count = 0u;
    for (uint slot = 0u; slot < PARTICLE_MAX_EMITTER_COUNT && slot < uint(perEmitterCounts.length()); ++slot)
        if ((EmitterMask & (1u << slot)) != 0u)
            count += perEmitterCounts[slot];
    return min(count, min(aliveListCount, uint(aliveList.length())));
}

#if defined(FW_KERNEL_CountParticles)
_kernel void CountParticles()
{
    particleCount += CountSelected();
}
#endif

#if defined(FW_KERNEL_CloneParticles)
uint Capacity()
{
    return min(uint(particlePositions.length()), min(uint(particleAges.length()),
               min(uint(particleLives.length()), uint(particleEmitters.length()))));
}

bool IsPicked(uint particle)
{
    if (particle >= Capacity() || !(particleAges[particle] < particleLives[particle]))
        return false;
    uint slot = particleEmitters[particle];
    return EmitterMask == PARTICLE_ALL_EMITTERS || (slot < PARTICLE_MAX_EMITTER_COUNT && (EmitterMask & (1u << slot)) != 0u);
}

bool TakeBit(uint bit)
{
    uint word = bit >> 5u;
    if (word >= uint(takenParticles.length()))
        return false;
    uint mask = 1u << (bit & 31u);
    return (atomicOr(takenParticles[word], mask) & mask) == 0u;
}

void ReleaseBit(uint bit)
{
    uint word = bit >> 5u;
    if (word < uint(takenParticles.length()))
        atomicAnd(takenParticles[word], ~(1u << (bit & 31u)));
}

_kernel void CloneParticles()
{
    uint j = gl_GlobalInvocationID.x;
    if (j >= CloneCount || j >= uint(slotParticles.length()) || j >= uint(pickedParticles.length()))
        return;
    uint capacity = Capacity();
    uint held = slotParticles[j];
    uint particle = kNoParticle;
    if (held != 0u)
    {
        uint bit = held - 1u;
        // Another emitter's particle: that emitter's dispatch writes the slot.
        if (bit < RemapOffset || bit - RemapOffset >= capacity)
            return;
        if (IsPicked(bit - RemapOffset))
            particle = bit - RemapOffset;
        else
        {
            ReleaseBit(bit);
            slotParticles[j] = 0u;
        }
    }
    if (particle == kNoParticle)
    {
        uint count = CountSelected();
        uint probes = min(count, kMaxProbes);
        // The slot's share of all picked particles, within this emitter's when it falls there.
        uint share = min(uint(float(j) / float(CloneCount) * float(particleTotal)), max(particleTotal, 1u) - 1u);
        uint start = share >= particleCount && share - particleCount < count ? share - particleCount : (count > 0u ? share % count : 0u);
        for (uint k = 0u; k < probes; ++k)
        {
            uint position;
            if (!ParticleListPosition((start + k) % count, EmitterMask, position) || position >= uint(aliveList.length()))
                continue;
            uint candidate = aliveList[position];
            if (IsPicked(candidate) && TakeBit(RemapOffset + candidate))
            {
                particle = candidate;
                slotParticles[j] = RemapOffset + candidate + 1u;
                break;
            }
        }
    }
    if (particle != kNoParticle)
        pickedParticles[j] = vec4(particlePositions[particle].m_position, uintBitsToFloat(kPickKeyTag | (RemapOffset + particle)));
    else if (slotParticles[j] == 0u)
        pickedParticles[j] = vec4(uintBitsToFloat(kNoParticle), 0.0, 0.0, 0.0);
}
#endif
