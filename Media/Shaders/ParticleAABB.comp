// Bounds of the alive particles of the slots in EmitterMask (Framework/Particles/ParticleBuffers.cpp,
// computeAABB): CountParticleBounds sizes the work, each ReduceParticleBounds group of 128 threads
// bounds 1024 of the particles (8 a thread) into one partial bound per axis, the host reduces the
// partial bounds in place, and ResolveParticleBounds writes the box.

#define BOUNDS_GROUP_SIZE 128u
#define BOUNDS_PER_THREAD 8u
#define BOUNDS_PARTICLES_PER_GROUP (BOUNDS_GROUP_SIZE * BOUNDS_PER_THREAD)
#define FLOAT_MAX 3.402823466e38f

#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#if defined(FW_KERNEL_ReduceParticleBounds)
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#elif defined(FW_KERNEL_ResolveParticleBounds)
#define PARTICLES_USE_AABB_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uint EmitterMask;
uniform uint GroupSize;

#if defined(FW_KERNEL_ReduceParticleBounds) || defined(FW_KERNEL_ResolveParticleBounds)
layout(std430) buffer MinBoundsXBuffer { float minBoundsX[]; };
layout(std430) buffer MinBoundsYBuffer { float minBoundsY[]; };
layout(std430) buffer MinBoundsZBuffer { float minBoundsZ[]; };
layout(std430) buffer MaxBoundsXBuffer { float maxBoundsX[]; };
layout(std430) buffer MaxBoundsYBuffer { float maxBoundsY[]; };
layout(std430) buffer MaxBoundsZBuffer { float maxBoundsZ[]; };
#endif
#if defined(FW_KERNEL_CountParticleBounds)
layout(std430) writeonly buffer BoundsCountBuffer { uint boundsCount; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
#endif

// The particles the mask covers, as writeDispatchArgs counts them.
uint MaskedParticleCount()
{
    if (EmitterMask == PARTICLE_ALL_EMITTERS)
        return aliveListCount;
    uint count = 0u;
    for (uint slot = 0u; slot < PARTICLE_MAX_EMITTER_COUNT; ++slot)
        if ((EmitterMask & (1u << slot)) != 0u)
            count += perEmitterCounts[slot];
    return min(count, aliveListCount);
}

#if defined(FW_KERNEL_CountParticleBounds)
_kernel void CountParticleBounds()
{
    uint particlesPerGroup = max(GroupSize, 1u) * BOUNDS_PER_THREAD;
    uint count = MaskedParticleCount();
    uint groups = (count + particlesPerGroup - 1u) / particlesPerGroup;
    boundsCount = groups;
    dispatchCommand[0] = groups;
    dispatchCommand[1] = 1u;
    dispatchCommand[2] = 1u;
}
#endif

shared vec3 s_low[BOUNDS_GROUP_SIZE];
shared vec3 s_high[BOUNDS_GROUP_SIZE];

#if defined(FW_KERNEL_ReduceParticleBounds)
_kernel void ReduceParticleBounds()
{
    uint t = gl_LocalInvocationID.x;
    uint group = gl_WorkGroupID.x;
    vec3 low = vec3(FLOAT_MAX);
    vec3 high = vec3(-FLOAT_MAX);
    for (uint j = 0u; j < BOUNDS_PER_THREAD; ++j)
    {
        uint position;
        if (!ParticleListPosition(group * BOUNDS_PARTICLES_PER_GROUP + j * BOUNDS_GROUP_SIZE + t, EmitterMask, position) ||
            position >= uint(aliveList.length()))
            continue;
        uint particle = aliveList[position];
        if (particle >= uint(particlePositions.length()))
            continue;
        vec3 p = particlePositions[particle].m_position;
        low = min(low, p);
        high = max(high, p);
    }
    s_low[t] = low;
    s_high[t] = high;
    barrier();
    for (uint stride = BOUNDS_GROUP_SIZE / 2u; stride > 0u; stride >>= 1u)
    {
        if (t < stride)
        {
            s_low[t] = min(s_low[t], s_low[t + stride]);
            s_high[t] = max(s_high[t], s_high[t + stride]);
        }
        barrier();
    }
    if (t != 0u || group >= uint(minBoundsX.length()))
        return;
    minBoundsX[group] = s_low[0].x;
    minBoundsY[group] = s_low[0].y;
    minBoundsZ[group] = s_low[0].z;
    maxBoundsX[group] = s_high[0].x;
    maxBoundsY[group] = s_high[0].y;
    maxBoundsZ[group] = s_high[0].z;
}
#endif

#if defined(FW_KERNEL_ResolveParticleBounds)
_kernel void ResolveParticleBounds()
{
    uint count = MaskedParticleCount();
    if (count == 0u)
    {
        particleBounds.m_min = vec4(vec3(FLOAT_MAX), 0.0f);
        particleBounds.m_max = vec4(vec3(-FLOAT_MAX), 0.0f);
        return;
    }
    particleBounds.m_min = vec4(minBoundsX[0], minBoundsY[0], minBoundsZ[0], uintBitsToFloat(count));
    particleBounds.m_max = vec4(maxBoundsX[0], maxBoundsY[0], maxBoundsZ[0], 0.0f);
}
#endif
