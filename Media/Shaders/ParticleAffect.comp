// Kernels of the affector components (Framework/Particles/ParticleAffectors.cpp), over the alive
// particles of the slots in EmitterMask (ParticleListPosition of ParticleWorkIndex). An affector
// with output flag 1 writes accelerations and one with 2 motions (Library/Particles.glsl): the
// first of a frame for a slot (its flag not yet in perEmitterFlags) writes, later ones add.

#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_MESH_POSITION_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#define PARTICLES_USE_ACCELERATION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_MOTION_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#include "Library/Particles.glsl"

uniform uint BlendMode;
uniform float BlendAmount;
uniform uint AffectType;
uniform uint IsTrailWeighted;
uniform mat4 TransformInverse;
uniform vec4 AgeCoefficients;
uniform float AffectorRadius;
uniform float AffectorSpread;
uniform float VelocityScale;
uniform uint EmitterMask;
uniform float ElapsedTime;
uniform mat4 Transform;
uniform uvec4 Params;

#if defined(FW_KERNEL_AffectCode)
// The code affector's merged parameters, under the name its merged snippet reads.
layout(std430) readonly buffer ConstantBuffer { vec4 constantBuffer[]; };
#endif
#if defined(FW_KERNEL_AffectSPH)
layout(std430) readonly buffer ForceBuffer { vec4 forces[]; };
#endif

uniform shader ParticleShader; // vec3 ParticleShader(in uint idx, in Particle particle): a velocity

// STAND-IN: the affect kernels' bodies, affecting nothing; replaced when the particle affectors land.
_kernel void AffectCode() {}
_kernel void AffectCurl() {}
_kernel void AffectForce() {}
_kernel void AffectMesh() {}
_kernel void AffectSPH() {}
_kernel void AffectTurbulence() {}
_kernel void AffectVelocity() {}
_kernel void AffectVortex() {}
