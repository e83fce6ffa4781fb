// Kernels of the collider components (Framework/Particles/ParticleColliders.cpp), over the alive
// particles of the slots in EmitterMask: positions and velocities pushed out of and reflected
// off the collider, the velocity kept by DampeningFactor.

#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#include "Library/Particles.glsl"

uniform float DampeningFactor;
uniform float ColliderSpread;
uniform uint EmitterMask;
uniform float ElapsedTime;
uniform uvec4 Params;
uniform mat4 Transform;
uniform mat4 TransformInverse;

#if defined(FW_KERNEL_CollideDepth)
uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
#endif
#if defined(FW_KERNEL_CollideProcedural)
// The procedural object's merged parameters, under the name its distance snippet reads.
layout(std430) readonly buffer ConstantBuffer { vec4 constantBuffer[]; };
#endif

uniform shader SDFShader; // float SDFShader(in vec3 p): signed distance, 1e9 for nothing near

// STAND-IN: the collide kernels' bodies, colliding with nothing; replaced when the particle colliders land.
_kernel void CollideShape() {}
_kernel void CollideDepth() {}
_kernel void CollideProcedural() {}
_kernel void CollideRaytracePrepare() {}
_kernel void CollideRaytraceResolve() {}
