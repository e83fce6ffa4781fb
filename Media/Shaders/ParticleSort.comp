// The particle system's own kernels (Framework/Particles/Particles.cpp): advection with the sort
// keys, the per-slot flags of a pass, the lighting reprojection and the gathering of the sorted
// particles of some slots.

#define SCAN_GROUP_SIZE 256u

#if defined(FW_KERNEL_AdvectParticles)
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_ACCELERATION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_MOTION_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#ifdef SORT_PARTICLES
#define FW_USE_VIEW
#include "BuiltIns.glsl"
#endif
#elif defined(FW_KERNEL_UpdateParticles)
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#elif defined(FW_KERNEL_ReprojectParticles)
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_LIGHTING_BUFFER
#define PARTICLES_USE_PREVIOUS_LIGHTING_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#define PARTICLES_USE_PREVIOUS_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#elif defined(FW_KERNEL_CountParticles) || defined(FW_KERNEL_ScatterParticles)
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_NEXT_ALIVE_LIST_BUFFER
#define USE_PARTICLE_INDEX_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uint MaxEmitterIndexCount;
uniform uint PerEmitterFlags;
uniform float ElapsedTime;
uniform uint EmitterMask;
uniform float TemporalBlend;

#ifdef USE_PARTICLE_INDEX_BUFFER
// One count a group of 256 sorted-list positions, then (scanned) each group's first output position.
layout(std430) buffer ParticleIndexBuffer { uint particleIndices[]; };
#endif

// ---------------------------------------------------------------------------------------------
// Advection: velocity from this frame's acceleration, position from the velocity and this frame's
// motion, only where an affector of the slot wrote them (the buffers are never cleared).

#if defined(FW_KERNEL_AdvectParticles)
_kernel void AdvectParticles()
{
    uint k = ParticleWorkIndex();
    if (k >= aliveListCount || k >= uint(aliveList.length()))
        return;
    uint particle = aliveList[k];
    if (particle >= uint(particlePositions.length()))
        return;
    uint slot = particleEmitters[particle];
    uint flags = slot < PARTICLE_MAX_EMITTER_COUNT ? perEmitterFlags[slot] : 0u;
    vec3 velocity = particleVelocities[particle].m_velocity;
    if ((flags & PARTICLE_FLAG_ACCELERATION) != 0u)
    {
        velocity += particleAccelerations[particle].xyz * ElapsedTime;
        particleVelocities[particle].m_velocity = velocity;
    }
    vec3 motion = (flags & PARTICLE_FLAG_MOTION) != 0u ? particleMotions[particle].xyz : vec3(0.0f);
    vec3 position = particlePositions[particle].m_position + (velocity + motion) * ElapsedTime;
    particlePositions[particle].m_position = position;
#ifdef SORT_PARTICLES
    nextAliveList[k] = ParticleSortKey((View * vec4(position, 1.0f)).z);
#endif
}
#endif

// ---------------------------------------------------------------------------------------------
// The flags a pass produced, for the slots it ran on

#if defined(FW_KERNEL_UpdateParticles)
_kernel void UpdateParticles()
{
    uint slot = gl_GlobalInvocationID.x;
    if (slot < min(MaxEmitterIndexCount, PARTICLE_MAX_EMITTER_COUNT) && slot < uint(perEmitterFlags.length()) &&
        (EmitterMask & (1u << slot)) != 0u)
        perEmitterFlags[slot] |= PerEmitterFlags;
}
#endif

// ---------------------------------------------------------------------------------------------
// Reprojection: this frame's lighting blended with the previous frame's, where the slot was lit
// then and the particle has a history.

#if defined(FW_KERNEL_ReprojectParticles)
_kernel void ReprojectParticles()
{
    uint position;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, position) || position >= uint(aliveList.length()))
        return;
    uint particle = aliveList[position];
    if (particle >= uint(particleLighting.length()) || particle >= uint(previousParticleLighting.length()))
        return;
    uint slot = particleEmitters[particle];
    if (slot >= PARTICLE_MAX_EMITTER_COUNT || (previousPerEmitterFlags[slot] & PARTICLE_FLAG_LIGHTING) == 0u)
        return;
    vec4 previous = UnpackParticleLighting(previousParticleLighting[particle]);
    if (!(previous.a > 0.0f))
        return;
    vec4 current = UnpackParticleLighting(particleLighting[particle]);
    particleLighting[particle] = PackParticleLighting(mix(current.rgb, previous.rgb, TemporalBlend), 1.0f);
}
#endif

// ---------------------------------------------------------------------------------------------
// Gathering: the sorted positions whose particle is of a slot in EmitterMask, kept in order. The
// host scans the group counts between the two kernels.

#ifdef USE_PARTICLE_INDEX_BUFFER
shared uint s_prefix[SCAN_GROUP_SIZE];

bool IsGathered(in uint k)
{
    if (k >= aliveListCount || k >= uint(aliveList.length()))
        return false;
    uint particle = aliveList[k];
    if (particle >= uint(particleEmitters.length()))
        return false;
    uint slot = particleEmitters[particle];
    return slot < PARTICLE_MAX_EMITTER_COUNT && (EmitterMask & (1u << slot)) != 0u;
}

// The inclusive prefix of the group's kept flags in s_prefix.
void ScanGroup(in uint t, in uint kept)
{
    s_prefix[t] = kept;
    barrier();
    for (uint offset = 1u; offset < SCAN_GROUP_SIZE; offset <<= 1u)
    {
        uint value = t >= offset ? s_prefix[t - offset] : 0u;
        barrier();
        s_prefix[t] += value;
        barrier();
    }
}
#endif

#if defined(FW_KERNEL_CountParticles)
_kernel void CountParticles()
{
    uint t = gl_LocalInvocationID.x;
    ScanGroup(t, IsGathered(gl_GlobalInvocationID.x) ? 1u : 0u);
    if (t == 0u && gl_WorkGroupID.x < uint(particleIndices.length()))
        particleIndices[gl_WorkGroupID.x] = s_prefix[SCAN_GROUP_SIZE - 1u];
}
#endif

#if defined(FW_KERNEL_ScatterParticles)
_kernel void ScatterParticles()
{
    uint t = gl_LocalInvocationID.x;
    uint k = gl_GlobalInvocationID.x;
    bool kept = IsGathered(k);
    ScanGroup(t, kept ? 1u : 0u);
    if (!kept || gl_WorkGroupID.x >= uint(particleIndices.length()))
        return;
    uint position = particleIndices[gl_WorkGroupID.x] + s_prefix[t] - 1u;
    if (position < uint(nextAliveList.length()))
        nextAliveList[position] = aliveList[k];
}
#endif
