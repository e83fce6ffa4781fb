// The point renderer's count (Framework/Particles/ParticleRenderers.cpp): the instance count of
// its one indirect draw, the particles of the masked slots, written on the GPU so that no count
// travels back to the CPU.

#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#include "Library/Particles.glsl"

uniform uint EmitterMask;

layout(std430) buffer DrawCommandBuffer { uint drawCommandWords[]; }; // one command: 5 words

_kernel void CountPoints()
{
    uint count = 0u;
    if (EmitterMask == PARTICLE_ALL_EMITTERS)
        count = aliveListCount;
    else
    {
        for (uint slot = 0u; slot < PARTICLE_MAX_EMITTER_COUNT && slot < uint(perEmitterCounts.length()); ++slot)
            if ((EmitterMask & (1u << slot)) != 0u)
                count += perEmitterCounts[slot];
        count = min(count, aliveListCount);
    }
    drawCommandWords[1] = count;
}
