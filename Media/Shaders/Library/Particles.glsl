// The particle buffers as every particle program sees them (C++: Framework/Particles/ParticleRecords.h),
// the per-emitter tables and flags, the lists' contracts and the helpers built on them.
//
// A program declares only the buffers its kernel uses: define PARTICLES_USE_<BUFFER> for each
// (PARTICLES_USE_POSITION_BUFFER, PARTICLES_USE_ALIVE_LIST_BUFFER, ...) before including this file,
// per kernel under its FW_KERNEL_<Name> define. Every declared storage block counts against the
// stage's sixteen, used or not.
//
// Lists: the alive list holds the indices of the live particles, the dead list the free ones, and
// alive + dead = MaxParticleCount. After a compaction the alive list is grouped by emitter slot in
// ascending slot order, slot s at perEmitterIndices[s] with perEmitterCounts[s] particles, and it
// stays so for the rest of the frame; emitters append behind it before the next compaction.
//
// Per-emitter flags (perEmitterFlags, one word a slot, cleared by every compaction) say what the
// frame's passes produced for a slot:
//   1 PARTICLE_FLAG_ACCELERATION: an affector wrote particleAccelerations (advection adds it to the
//     velocity). The buffer is never cleared: the first such affector of a frame writes it, the
//     later ones add to it (the flag tells them apart), and advection ignores it without the flag.
//   2 PARTICLE_FLAG_MOTION: an affector wrote particleMotions, a velocity that advection moves the
//     particle by this frame only. The same first-writes rule holds.
//   4 PARTICLE_FLAG_COLOR: a shader wrote particleColors.
//   8 PARTICLE_FLAG_LIGHTING: the lighting shader wrote particleLighting.
// Renderers draw a slot's particles in their shaded colour where it has flag 4, else in their
// initial (emission) colour, and lit by particleLighting where it has flag 8, else unlit
// (ParticleDisplayColor).
//
// Random values: llvmpipe hands out atomic slots in a different order from run to run, so a
// particle's random values come from its emission ordinal (ParticleSeed), never from the index or
// list position it happened to get.

#ifndef LIBRARY_PARTICLES_GLSL
#define LIBRARY_PARTICLES_GLSL

#define PARTICLE_MAX_EMITTER_COUNT 32u
#define PARTICLE_FLAG_ACCELERATION 1u
#define PARTICLE_FLAG_MOTION 2u
#define PARTICLE_FLAG_COLOR 4u
#define PARTICLE_FLAG_LIGHTING 8u
#define PARTICLE_ALL_EMITTERS 0xFFFFFFFFu
#define PARTICLE_NONE 0xFFFFFFFFu
// Indirect dispatches take at most this many groups along one axis: larger counts fold into y.
#define PARTICLE_MAX_GROUPS_PER_AXIS 65535u

// ---------------------------------------------------------------------------------------------
// Records, 16 bytes for the vectors and 8 for the packed colours.

// m_positionBuffer: the particle's position; its random seed (ParticleSeed) set at emission.
struct ParticlePosition
{
    vec3 m_position;
    uint m_seed;
};

// m_initialPositionBuffer: the position at emission; for a trail particle the index of the
// particle it trails, else PARTICLE_NONE.
struct ParticleInitialPosition
{
    vec3 m_position;
    uint m_trailSource;
};

// m_velocityBuffer: the velocity; for a trail particle its offset along the trail in [0, 1],
// else 0.
struct ParticleVelocity
{
    vec3 m_velocity;
    float m_trailOffset;
};

// m_meshPositionBuffer, m_accelerationBuffer and m_motionBuffer are plain vec4 (w unused, 0).

// m_colorBuffer, m_initialColorBuffer: RGBA as four halves.
struct ParticleColor
{
    uint m_redGreen;
    uint m_blueAlpha;
};

// m_lightingBuffers: RGB light as three halves and a history weight: 1 for lighting a shade pass
// wrote, 0 for a particle's first frame, whose previous lighting belongs to no one (emitters write
// 0 there), so the reprojection does not blend it in.
struct ParticleLighting
{
    uint m_redGreen;
    uint m_blueHistory;
};

// m_aabbBuffer: the bounds of the particles of a mask; an empty mask gives min > max
// (+FLT_MAX, -FLT_MAX). w of m_min holds the number of particles bounded (uint bits).
struct ParticleBounds
{
    vec4 m_min;
    vec4 m_max;
};

// What the code affector's snippet gets for each particle: vec3 main(in uint idx, in Particle particle).
struct Particle
{
    vec3 m_position;
    vec3 m_initialPosition;
    vec3 m_velocity;
    float m_age;
    float m_life;
    float m_trailAge;
    float m_trailLife;
    float m_trailOffset;
};

ParticleColor PackParticleColor(in vec4 color)
{
    return ParticleColor(packHalf2x16(color.rg), packHalf2x16(color.ba));
}

vec4 UnpackParticleColor(in ParticleColor color)
{
    return vec4(unpackHalf2x16(color.m_redGreen), unpackHalf2x16(color.m_blueAlpha));
}

ParticleLighting PackParticleLighting(in vec3 light, in float history)
{
    return ParticleLighting(packHalf2x16(light.rg), packHalf2x16(vec2(light.b, history)));
}

// rgb: light, a: history weight.
vec4 UnpackParticleLighting(in ParticleLighting lighting)
{
    return vec4(unpackHalf2x16(lighting.m_redGreen), unpackHalf2x16(lighting.m_blueHistory));
}

// The colour a renderer draws: shaded where the slot has PARTICLE_FLAG_COLOR, else the emission
// colour; times the light where it has PARTICLE_FLAG_LIGHTING, else unlit.
vec4 ParticleDisplayColor(in uint flags, in ParticleColor color, in ParticleColor initialColor, in ParticleLighting lighting)
{
    vec4 result = UnpackParticleColor((flags & PARTICLE_FLAG_COLOR) != 0u ? color : initialColor);
    if ((flags & PARTICLE_FLAG_LIGHTING) != 0u)
        result.rgb *= UnpackParticleLighting(lighting).rgb;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Random values

uint ParticleHash(in uint x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The seed of the particle emitted `ordinal`-th in a pass of emitter slot `emitterIndex`, in a
// frame told apart by `frameSeed` (for example the emitter's emitted total before the pass).
uint ParticleSeed(in uint emitterIndex, in uint frameSeed, in uint ordinal)
{
    return ParticleHash(ParticleHash(frameSeed * 32u + emitterIndex) ^ ordinal);
}

// Value `stream` of a seed, in [0, 1).
float ParticleRandom(in uint seed, in uint stream)
{
    return float(ParticleHash(seed + stream * 0x9E3779B9u) >> 8) * (1.0f / 16777216.0f);
}

// ---------------------------------------------------------------------------------------------
// Dispatches sized by writeDispatchArgs: groups past 65535 fold into y, so every kernel takes
// its item from the linear group number and checks it against its count.

#ifdef FW_COMPUTE_STAGE
uint ParticleWorkIndex()
{
    return (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
}
#endif

uvec3 ParticleDispatchCommand(in uint count, in uint groupSize)
{
    uint groups = count / max(groupSize, 1u) + (count % max(groupSize, 1u) != 0u ? 1u : 0u);
    if (groups <= PARTICLE_MAX_GROUPS_PER_AXIS)
        return uvec3(groups, 1u, 1u);
    uint rows = (groups + PARTICLE_MAX_GROUPS_PER_AXIS - 1u) / PARTICLE_MAX_GROUPS_PER_AXIS;
    return uvec3((groups + rows - 1u) / rows, rows, 1u);
}

// Ascending keys give back-to-front order: view-space z grows towards the camera.
uint ParticleSortKey(in float viewZ)
{
    uint bits = floatBitsToUint(viewZ);
    return (bits & 0x80000000u) != 0u ? ~bits : bits | 0x80000000u;
}

// ---------------------------------------------------------------------------------------------
// Buffers

#ifdef PARTICLES_USE_POSITION_BUFFER
layout(std430) buffer PositionBuffer { ParticlePosition particlePositions[]; };
#endif
#ifdef PARTICLES_USE_MESH_POSITION_BUFFER
layout(std430) buffer MeshPositionBuffer { vec4 particleMeshPositions[]; };
#endif
#ifdef PARTICLES_USE_INITIAL_POSITION_BUFFER
layout(std430) buffer InitialPositionBuffer { ParticleInitialPosition particleInitialPositions[]; };
#endif
#ifdef PARTICLES_USE_ACCELERATION_BUFFER
layout(std430) buffer AccelerationBuffer { vec4 particleAccelerations[]; };
#endif
#ifdef PARTICLES_USE_VELOCITY_BUFFER
layout(std430) buffer VelocityBuffer { ParticleVelocity particleVelocities[]; };
#endif
#ifdef PARTICLES_USE_MOTION_BUFFER
layout(std430) buffer MotionBuffer { vec4 particleMotions[]; };
#endif
#ifdef PARTICLES_USE_AGE_BUFFER
layout(std430) buffer AgeBuffer { float particleAges[]; };
#endif
#ifdef PARTICLES_USE_LIFE_BUFFER
layout(std430) buffer LifeBuffer { float particleLives[]; };
#endif
#ifdef PARTICLES_USE_EMITTER_BUFFER
layout(std430) buffer EmitterBuffer { uint particleEmitters[]; };
#endif
#ifdef PARTICLES_USE_COLOR_BUFFER
layout(std430) buffer ColorBuffer { ParticleColor particleColors[]; };
#endif
#ifdef PARTICLES_USE_INITIAL_COLOR_BUFFER
layout(std430) buffer InitialColorBuffer { ParticleColor particleInitialColors[]; };
#endif
#ifdef PARTICLES_USE_LIGHTING_BUFFER
layout(std430) buffer LightingBuffer { ParticleLighting particleLighting[]; };
#endif
#ifdef PARTICLES_USE_PREVIOUS_LIGHTING_BUFFER
layout(std430) buffer PreviousLightingBuffer { ParticleLighting previousParticleLighting[]; };
#endif
#ifdef PARTICLES_USE_AABB_BUFFER
layout(std430) buffer AABBBuffer { ParticleBounds particleBounds; };
#endif
#ifdef PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
layout(std430) buffer PerEmitterCountBuffer { uint perEmitterCounts[]; };
#endif
#ifdef PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
layout(std430) buffer PerEmitterIndexBuffer { uint perEmitterIndices[]; };
#endif
#ifdef PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
layout(std430) buffer PerEmitterFlagsBuffer { uint perEmitterFlags[]; };
#endif
#ifdef PARTICLES_USE_PREVIOUS_PER_EMITTER_FLAGS_BUFFER
layout(std430) buffer PreviousPerEmitterFlagsBuffer { uint previousPerEmitterFlags[]; };
#endif
#ifdef PARTICLES_USE_ALIVE_LIST_BUFFER
layout(std430) buffer AliveListBuffer { uint aliveList[]; };
#endif
#ifdef PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
layout(std430) buffer AliveListCountBuffer { uint aliveListCount; };
#endif
#ifdef PARTICLES_USE_NEXT_ALIVE_LIST_BUFFER
layout(std430) buffer NextAliveListBuffer { uint nextAliveList[]; };
#endif
#ifdef PARTICLES_USE_NEXT_ALIVE_LIST_COUNT_BUFFER
layout(std430) buffer NextAliveListCountBuffer { uint nextAliveListCount; };
#endif
// The emit program's name for m_nextAliveListCountBuffer: the alive count before this frame's
// emission, the end of the previous frame's grouped list.
#ifdef PARTICLES_USE_PREVIOUS_ALIVE_LIST_COUNT_BUFFER
layout(std430) buffer PreviousAliveListCountBuffer { uint previousAliveListCount; };
#endif
#ifdef PARTICLES_USE_DEAD_LIST_BUFFER
layout(std430) buffer DeadListBuffer { uint deadList[]; };
#endif
#ifdef PARTICLES_USE_DEAD_LIST_COUNT_BUFFER
// Word 0 the dead count; words 1 and 2 the dead and alive counts as the current emission pass
// began, copied there by the host before it (TakeParticle).
layout(std430) buffer DeadListCountBuffer { uint deadListCount; uint passDeadCount; uint passAliveCount; };
#endif

// ---------------------------------------------------------------------------------------------
// Lists

#if defined(PARTICLES_USE_PER_EMITTER_COUNT_BUFFER) && defined(PARTICLES_USE_PER_EMITTER_INDEX_BUFFER) && \
    defined(PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER)
// The alive-list position of the k-th particle of the slots in `emitterMask` (the order of a
// grouped list: ascending slot, then list order), as writeDispatchArgs counted them; false past
// their number.
bool ParticleListPosition(in uint k, in uint emitterMask, out uint position)
{
    position = k;
    if (emitterMask == PARTICLE_ALL_EMITTERS)
        return k < aliveListCount;
    for (uint slot = 0u; slot < PARTICLE_MAX_EMITTER_COUNT; ++slot)
    {
        if ((emitterMask & (1u << slot)) == 0u)
            continue;
        uint count = perEmitterCounts[slot];
        if (k < count)
        {
            position = perEmitterIndices[slot] + k;
            return position < aliveListCount;
        }
        k -= count;
    }
    return false;
}
#endif

#if defined(PARTICLES_USE_DEAD_LIST_BUFFER) && defined(PARTICLES_USE_DEAD_LIST_COUNT_BUFFER) && \
    defined(PARTICLES_USE_ALIVE_LIST_BUFFER) && defined(PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER)
// EmitDeath: takes a free particle from the dead list and lists it alive; false when none is
// free. A dead count taken below zero by concurrent takers is set back by the next compaction.
// Which particle and place a taker gets follows the order the threads run in.
bool AllocateParticle(out uint particle)
{
    particle = PARTICLE_NONE;
    uint free = atomicAdd(deadListCount, 0xFFFFFFFFu);
    if (int(free) <= 0 || free > uint(deadList.length()))
        return false;
    particle = deadList[free - 1u];
    if (particle >= uint(aliveList.length()))
        return false;
    uint position = atomicAdd(aliveListCount, 1u);
    if (position >= uint(aliveList.length()))
        return false;
    aliveList[position] = particle;
    return true;
}

// Emit kernels numbered by ordinal: the pass's `ordinal`-th particle takes the ordinal-th free
// particle from the dead list's top and the ordinal-th place behind the alive list's end, both as
// they stood when the pass began (passDeadCount, passAliveCount), so every emission gets the same
// particle and place on every run, whatever order the threads run in, and when too few are free
// the first ordinals get them. The takers of a pass are ordinals 0 to some m, no gaps: a thread
// that takes a particle and then has nothing to emit must retire it (RetireParticle).
bool TakeParticle(in uint ordinal, out uint particle)
{
    particle = PARTICLE_NONE;
    int free = int(passDeadCount);
    uint position = passAliveCount + ordinal;
    if (free <= 0 || uint(free) > uint(deadList.length()) || ordinal >= uint(free) || position < ordinal ||
        position >= uint(aliveList.length()))
        return false;
    atomicAdd(deadListCount, 0xFFFFFFFFu);
    atomicAdd(aliveListCount, 1u);
    uint taken = deadList[uint(free) - 1u - ordinal];
    // A dead entry past the lists is nobody's: the compaction drops its place.
    aliveList[position] = taken < uint(aliveList.length()) ? taken : PARTICLE_NONE;
    particle = taken;
    return taken < uint(aliveList.length());
}
#endif

#endif
