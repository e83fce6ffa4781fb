// Kernels of the colour shaders (Framework/Particles/ParticleShaders.cpp), over the alive
// particles of the slots in EmitterMask: a colour (or a scalar mapped through ColorShader) per
// particle, blended into particleColors by BlendMode, BlendAmount and BlendChannels. A shader that
// ran on a slot records PARTICLE_FLAG_COLOR there, and renderers then draw the shaded colours.
// The generator snippets merged into ColorShader and PositionShader may call Blend, Sample and
// Perlin4D, and read their parameters from colorConstantBuffer and constantBuffer.

#define FW_USE_TEXTURE_CACHE
#include "BuiltIns.glsl"
#include "Library/Blend.glsl"
#include "Library/Noise.glsl"
#include "Library/TextureCache.glsl"

#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#define PARTICLES_USE_COLOR_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#if !defined(FW_KERNEL_ShadeDensity)
#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_MOTION_BUFFER
#define PARTICLES_USE_INITIAL_COLOR_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uint UseAlphaAsBlendMask;
uniform uint MaxParticleCount;
uniform uint BlendMode;
uniform float BlendAmount;
uniform uint BlendChannels;
uniform mat4 InverseTransform;
uniform uint EmitterMask;
uniform float Intensity;
uniform mat4 Transform;
uniform uvec4 Params;

layout(std430) readonly buffer ColorConstantBuffer { vec4 colorConstantBuffer[]; };
#if defined(FW_KERNEL_ShadePosition) || defined(FW_KERNEL_ShadeProcedural)
layout(std430) readonly buffer ConstantBuffer { vec4 constantBuffer[]; };
#endif
#if defined(FW_KERNEL_ShadeDensity)
uniform float VolumeCellSize;
uniform uint VolumeTileSize;
uniform uint VolumeMaxTileCount;
layout(std430) readonly buffer VolumeAABBBuffer { ParticleBounds volumeBounds; };
layout(std430) readonly buffer VolumeTileBuffer { uint volumeTiles[]; };
layout(std430) readonly buffer VolumeDensityBuffer { float volumeDensities[]; };
#endif

uniform shader SDFShader;      // float SDFShader(in vec3 p): signed distance
uniform shader ColorShader;    // void ColorShader(in float s, inout vec4 color)
uniform shader PositionShader; // void PositionShader(in vec3 uvw, inout vec4 color)

// STAND-IN: the shade kernels' bodies, shading nothing; replaced when the particle shaders land.
_kernel void ShadeDensity() {}
_kernel void ShadeDistance() {}
_kernel void ShadeImage() {}
_kernel void ShadePosition() {}
_kernel void ShadeProperty() {}
_kernel void ShadeProcedural() {}
