// Kernels of the emitter components (Framework/Particles/ParticleEmitters.cpp): each takes free
// particles (AllocateParticle) for emitter slot EmitterIndex and writes everything a new particle
// has: position and seed (ParticleSeed of its ordinal, DispatchIndex plus its invocation),
// mesh and initial position, velocity, age 0, life, slot, initial colour, and lighting with a
// history weight of 0 in LightingBuffer (the buffer the next compaction makes the previous one).
// The state binds the particle buffers and the emitter's settings; each kernel declares only what
// it reads or writes.

#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_LIGHTING_BUFFER
#define PARTICLES_USE_INITIAL_COLOR_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_DEAD_LIST_BUFFER
#define PARTICLES_USE_DEAD_LIST_COUNT_BUFFER
#if defined(FW_KERNEL_EmitShape) || defined(FW_KERNEL_EmitMesh)
#define PARTICLES_USE_MESH_POSITION_BUFFER
#endif
#if defined(FW_KERNEL_EmitDeath) || defined(FW_KERNEL_EmitTrail)
// Source particles: the previous frame's grouped list, per slot.
#define PARTICLES_USE_PREVIOUS_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#endif
#include "Library/Particles.glsl"

uniform float Life;
uniform float LifeVariance;
uniform vec4 Color;
uniform vec4 ColorVariance;
uniform float Velocity;
uniform float VelocitySpread;
uniform uint EmittedParticleCount;
uniform uint MaxParticleCount;
uniform uint MaxEmittedCount;
uniform uint DispatchIndex;
uniform uint EmitterIndex;
uniform uint EmitterMask;
uniform float ElapsedTime;
uniform mat4 Transform;
uniform uvec4 Params;

#if defined(FW_KERNEL_EmitDeath)
// The particles this pass emitted so far, against EmittedParticleCount.
layout(std430) buffer CountBuffer { uint emittedCount; };
#endif

// STAND-IN: the emit kernels' bodies, emitting nothing; replaced when the particle emitters land.
_kernel void EmitDeath() {}
_kernel void EmitMesh() {}
_kernel void EmitShape() {}
_kernel void EmitTrail() {}
