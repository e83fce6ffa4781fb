// Kernels of the colour shaders (Framework/Particles/ParticleShaders.cpp), over the alive
// particles of the slots in EmitterMask: a colour (or a scalar mapped through ColorShader) per
// particle, blended into particleColors by BlendMode, BlendAmount and BlendChannels. A shader that
// ran on a slot records PARTICLE_FLAG_COLOR there, and renderers then draw the shaded colours.
// The generator snippets merged into ColorShader and PositionShader may call Blend, Sample and
// Perlin4D, and read their parameters from colorConstantBuffer and constantBuffer.
// ShadeProcedural's SDFShader is a procedural object's distance function: it calls the distance
// library and reads its parameters from constantBuffer and its curves and volumes from the caches.

#define FW_USE_TEXTURE_CACHE
#if defined(FW_KERNEL_ShadeProcedural)
#define FW_USE_BUFFER_CACHE
#define FW_USE_VOLUME_CACHE
#endif
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/Blend.glsl"
#include "Library/Noise.glsl"
#include "Library/TextureCache.glsl"
#if defined(FW_KERNEL_ShadeProcedural)
#include "Library/DistanceShader.glsl"
#endif

#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_INITIAL_POSITION_BUFFER
#define PARTICLES_USE_COLOR_BUFFER
#define PARTICLES_USE_INITIAL_COLOR_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#if defined(FW_KERNEL_ShadeProperty)
#define PARTICLES_USE_AGE_BUFFER
#define PARTICLES_USE_LIFE_BUFFER
#define PARTICLES_USE_VELOCITY_BUFFER
#endif
#include "Library/Particles.glsl"

uniform uint UseAlphaAsBlendMask;
uniform uint MaxParticleCount;
uniform uint BlendMode;
uniform float BlendAmount;
uniform uint BlendChannels;
uniform mat4 InverseTransform;
uniform uint EmitterMask;
uniform uint ShadedEmitterMask;
uniform float Intensity;
uniform mat4 Transform;
uniform uvec4 Params;

layout(std430) readonly buffer ColorConstantBuffer { vec4 colorConstantBuffer[]; };
#if defined(FW_KERNEL_ShadePosition)
layout(std430) readonly buffer ConstantBuffer { vec4 constantBuffer[]; };
#endif
#if defined(FW_KERNEL_ShadeDensity)
#define PARTICLE_VOLUME_USE_TILE_BUFFER
#define PARTICLE_VOLUME_USE_DENSITY_BUFFER
uniform float VolumeCellSize;
uniform uint VolumeTileSize;
uniform uint VolumeMaxTileCount;
layout(std430) readonly buffer VolumeTileBuffer { uint volumeTiles[]; };
layout(std430) readonly buffer VolumeDensityBuffer { uint volumeDensities[]; };
#include "Library/ParticleVolume.glsl"
layout(std430) readonly buffer VolumeAABBBuffer { ParticleVolumeBounds volumeBounds; };
#endif

// Each kernel holds only the snippets it calls: another kernel's snippet may call what its text
// does not include.
#if defined(FW_KERNEL_ShadeProcedural)
uniform shader SDFShader; // float SDFShader(in vec3 p): signed distance
#endif
#if defined(FW_KERNEL_ShadeDensity) || defined(FW_KERNEL_ShadeDistance) || defined(FW_KERNEL_ShadeProperty) || defined(FW_KERNEL_ShadeProcedural)
#define SHADE_COLOR_RAMP
uniform shader ColorShader; // void ColorShader(in float s, inout vec4 color)
#endif
#if defined(FW_KERNEL_ShadePosition)
uniform shader PositionShader; // void PositionShader(in vec3 uvw, inout vec4 color)
#endif

#define SHADING_TYPE_INITIAL_POSITION 1u

// The particle of this thread's item and its slot; false past the masked particles.
bool ShadedParticle(out uint particle, out uint slot)
{
    particle = 0u;
    slot = 0u;
    uint position;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, position) || position >= uint(aliveList.length()))
        return false;
    particle = aliveList[position];
    if (particle >= uint(particlePositions.length()) || particle >= uint(particleColors.length()) ||
        particle >= uint(particleInitialColors.length()) || particle >= uint(particleInitialPositions.length()) ||
        particle >= uint(particleEmitters.length()))
        return false;
    slot = particleEmitters[particle];
    return slot < PARTICLE_MAX_EMITTER_COUNT && slot < uint(perEmitterFlags.length());
}

// Where the particle is shaded: its emission position for SHADING_TYPE_INITIAL_POSITION, else
// where it is now.
vec3 ShadingPosition(in uint particle, in uint shadingType)
{
    return (shadingType & 0x7FFFFFFFu) == SHADING_TYPE_INITIAL_POSITION ? particleInitialPositions[particle].m_position
                                                                        : particlePositions[particle].m_position;
}

// Blends `source` into the particle's colour: the colour an earlier pass of this frame gave its
// slot (ShadedEmitterMask, kept by the host, so no thread of this pass reads a flag another
// thread just set), else its emission colour.
void WriteShadedColor(in uint particle, in uint slot, in vec4 source)
{
    bool shaded = (ShadedEmitterMask & (1u << slot)) != 0u;
    vec4 destination = UnpackParticleColor(shaded ? particleColors[particle] : particleInitialColors[particle]);
    source.rgb *= Intensity;
    float amount = BlendAmount * (UseAlphaAsBlendMask != 0u ? clamp(source.a, 0.0f, 1.0f) : 1.0f);
    particleColors[particle] = PackParticleColor(Blend(destination, source, BlendMode, amount, BlendChannels));
    atomicOr(perEmitterFlags[slot], PARTICLE_FLAG_COLOR);
}

#ifdef SHADE_COLOR_RAMP
// A scalar through the colour ramp: grey when no generator changes it.
vec4 RampColor(in float s)
{
    vec4 color = vec4(vec3(s), 1.0f);
    ColorShader(s, color);
    return color;
}

float ApplyInvert(in float s, in bool invert) { return invert ? 1.0f - s : s; }
#endif

#if defined(FW_KERNEL_ShadeDensity)
// Params: x density scale (float), y 1.0 to invert.
_kernel void ShadeDensity()
{
    uint particle, slot;
    if (!ShadedParticle(particle, slot))
        return;
    float density = SampleParticleVolume(volumeBounds, particlePositions[particle].m_position, VolumeMaxTileCount);
    float s = clamp(density * uintBitsToFloat(Params.x), 0.0f, 1.0f);
    WriteShadedColor(particle, slot, RampColor(ApplyInvert(s, uintBitsToFloat(Params.y) != 0.0f)));
}
#endif

#if defined(FW_KERNEL_ShadeDistance)
// Params: x shading type, bit 31 to invert; y 0 point, 1 plane (the transform's xz plane);
// z power, w scale (floats). The distance is measured in the transform's space.
_kernel void ShadeDistance()
{
    uint particle, slot;
    if (!ShadedParticle(particle, slot))
        return;
    vec3 p = (InverseTransform * vec4(ShadingPosition(particle, Params.x), 1.0f)).xyz;
    float distance = Params.y == 1u ? abs(p.y) : length(p);
    float s = clamp(pow(distance * uintBitsToFloat(Params.w), uintBitsToFloat(Params.z)), 0.0f, 1.0f);
    WriteShadedColor(particle, slot, RampColor(ApplyInvert(s, (Params.x & 0x80000000u) != 0u)));
}
#endif

#if defined(FW_KERNEL_ShadeImage)
float WrapCoordinate(in float x, in uint mode)
{
    if (mode == 0u)
        return clamp(x, 0.0f, 1.0f);
    if (mode == 2u)
        return 1.0f - abs(mod(x, 2.0f) - 1.0f);
    return fract(x);
}

// Params: x texture slot (checked against the cache), y shading type, z and w wrap modes. The
// image spans [0, 1] in x and y of the inverse image placement.
_kernel void ShadeImage()
{
    uint particle, slot;
    if (!ShadedParticle(particle, slot))
        return;
    vec3 p = (InverseTransform * vec4(ShadingPosition(particle, Params.y), 1.0f)).xyz;
    vec2 uv = vec2(WrapCoordinate(p.x, Params.z), WrapCoordinate(p.y, Params.w));
    WriteShadedColor(particle, slot, Sample(Params.x, uv));
}
#endif

#if defined(FW_KERNEL_ShadePosition)
// Params: x shading type. The position snippet colours the position in the transform's space.
_kernel void ShadePosition()
{
    uint particle, slot;
    if (!ShadedParticle(particle, slot))
        return;
    vec3 uvw = (InverseTransform * vec4(ShadingPosition(particle, Params.x), 1.0f)).xyz;
    vec4 color = vec4(1.0f);
    PositionShader(uvw, color);
    WriteShadedColor(particle, slot, color);
}
#endif

#if defined(FW_KERNEL_ShadeProperty)
// Params: x property (0 age, 1 speed, 2 index), y 1.0 to invert, z 1.0 for age over life, w scale.
_kernel void ShadeProperty()
{
    uint particle, slot;
    if (!ShadedParticle(particle, slot))
        return;
    float value = 0.0f;
    if (Params.x == 0u && particle < uint(particleAges.length()) && particle < uint(particleLives.length()))
    {
        value = particleAges[particle];
        if (uintBitsToFloat(Params.z) != 0.0f)
            value /= max(particleLives[particle], 1e-6f);
    }
    else if (Params.x == 1u && particle < uint(particleVelocities.length()))
        value = length(particleVelocities[particle].m_velocity);
    else if (Params.x == 2u)
        value = float(particle);
    float s = clamp(value * uintBitsToFloat(Params.w), 0.0f, 1.0f);
    WriteShadedColor(particle, slot, RampColor(ApplyInvert(s, uintBitsToFloat(Params.y) != 0.0f)));
}
#endif

#if defined(FW_KERNEL_ShadeProcedural)
// Params: x shading type; y scale, z offset, w power (floats). The distance to the surface of the
// procedural object, in the transform's space.
_kernel void ShadeProcedural()
{
    uint particle, slot;
    if (!ShadedParticle(particle, slot))
        return;
    vec3 p = (InverseTransform * vec4(ShadingPosition(particle, Params.x), 1.0f)).xyz;
    float distance = max(SDFShader(p) + uintBitsToFloat(Params.z), 0.0f);
    float s = clamp(pow(distance * uintBitsToFloat(Params.y), uintBitsToFloat(Params.w)), 0.0f, 1.0f);
    WriteShadedColor(particle, slot, RampColor(s));
}
#endif
