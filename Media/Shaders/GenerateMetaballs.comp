// Gathers particle positions for the particle distance field (Framework/Procedurals/
// ProceduralComponents.cpp, ParticlesProceduralComponent).
//
// CountMetaballs: one thread per alive particle of the emitter slots in EmitterMask appends the
// particle's position to ParticleBuffer, counting in ParticleCountBuffer, never past the
// buffer's end. ResolveMetaballs: the gathered count, cut to the buffer and to
// MaxMetaballCount, into element 0's w as integer bits, which the snippet reads.

#if defined(FW_KERNEL_CountMetaballs)
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uint EmitterMask;
uniform uint MaxMetaballCount;

layout(std430) buffer ParticleBuffer { vec4 gathered[]; };
layout(std430) buffer ParticleCountBuffer { uint gatheredCount; };

#if defined(FW_KERNEL_CountMetaballs)
_kernel void CountMetaballs()
{
    uint position;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, position) || position >= uint(aliveList.length()))
        return;
    uint particle = aliveList[position];
    if (particle >= uint(particlePositions.length()))
        return;
    uint slot = atomicAdd(gatheredCount, 1u);
    if (slot < uint(gathered.length()))
        gathered[slot] = vec4(particlePositions[particle].m_position, 0.0f);
}
#endif

#if defined(FW_KERNEL_ResolveMetaballs)
_kernel void ResolveMetaballs()
{
    uint count = min(gatheredCount, min(uint(gathered.length()), MaxMetaballCount));
    if (gathered.length() > 0)
        gathered[0].w = intBitsToFloat(int(count));
}
#endif
