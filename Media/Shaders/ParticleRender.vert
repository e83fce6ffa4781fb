// Vertex stage of the renderers' draws (Framework/Particles/ParticleRenderers.cpp): RenderPoint
// draws one camera-facing quad per listed particle, RenderLine one line per connection. Colours
// come from ParticleDisplayColor (Library/Particles.glsl); sizes through SizeShader, whose merged
// generators may call Blend, Sample and Perlin4D and read constantBuffer.

#define FW_USE_VIEW_PROJECTION
#define FW_USE_TEXTURE_CACHE
#include "BuiltIns.glsl"
#include "Library/Blend.glsl" // Blend, and GetLuminance that the generated size snippet ends with
#include "Library/Noise.glsl"
#include "Library/TextureCache.glsl"

#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_COLOR_BUFFER
#define PARTICLES_USE_LIGHTING_BUFFER
#define PARTICLES_USE_INITIAL_COLOR_BUFFER
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#if defined(FW_KERNEL_RenderPoint)
#define PARTICLES_USE_MOTION_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uvec4 Params;
uniform vec4 DoFParams;
uniform uint InputMode;
uniform float InputScale;
uniform uint WrapModes;
uniform float BlobPower;
uniform float BlobSmoothness;
uniform uint ParticleTexture;
uniform vec2 PointScaling;
uniform uint EmitterMask;
uniform uint MaxParticleCount;

layout(std430) readonly buffer ConstantBuffer { vec4 constantBuffer[]; };
#if defined(FW_KERNEL_RenderLine)
layout(std430) readonly buffer LineConnectionBuffer { uvec4 lineConnections[]; };
layout(std430) readonly buffer LineConnectionIndexBuffer { uint lineConnectionIndices[]; };
#endif

uniform shader SizeShader; // void SizeShader(in vec3 uvw, inout float d)

out vec4 DrawColor;

// STAND-IN: the render kernels' vertex stage, drawing nothing; replaced when the particle renderers land.
_kernel void RenderLine()
{
    DrawColor = vec4(0.0f);
    gl_Position = vec4(0.0f, 0.0f, 2.0f, 1.0f);
}

_kernel void RenderPoint()
{
    DrawColor = vec4(0.0f);
    gl_Position = vec4(0.0f, 0.0f, 2.0f, 1.0f);
}
