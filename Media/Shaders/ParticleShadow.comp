// Kernels of the lighting shader (Framework/Particles/ParticleShaders.cpp, LightingParticleShader):
// the particles lit by the scene's lights through their own density volume, and the light's
// screen-space shadow channel darkened where the volume lies between a surface and the light.
//
//   ClearShadows    no light this frame: the particles get the ambient light only.
//   ResolveShadows  one light: PerEmitterFlags 0 (the first light) starts from the ambient light,
//                   8 (a later one) adds to what the earlier lights left.
//   PatchShadows    every shadowed light at once, 8x8 pixels a group: each light's channel of
//                   RWShadowBuffer times the transmittance from the surface to that light. The
//                   surface is read and rebuilt once for all of them.

#if defined(FW_KERNEL_ClearShadows) || defined(FW_KERNEL_ResolveShadows)
#define PARTICLES_USE_EMITTER_BUFFER
#define PARTICLES_USE_POSITION_BUFFER
#define PARTICLES_USE_LIGHTING_BUFFER
#define PARTICLES_USE_ALIVE_LIST_BUFFER
#define PARTICLES_USE_ALIVE_LIST_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_COUNT_BUFFER
#define PARTICLES_USE_PER_EMITTER_INDEX_BUFFER
#define PARTICLES_USE_PER_EMITTER_FLAGS_BUFFER
#endif
#include "Library/Particles.glsl"
#include "Library/Light.glsl"
#if defined(FW_KERNEL_ResolveShadows) || defined(FW_KERNEL_PatchShadows)
#define PARTICLE_VOLUME_USE_TILE_BUFFER
#define PARTICLE_VOLUME_USE_DENSITY_BUFFER
layout(std430) readonly buffer VolumeTileBuffer { uint volumeTiles[]; };
layout(std430) readonly buffer VolumeDensityBuffer { uint volumeDensities[]; };
#include "Library/ParticleVolume.glsl"
layout(std430) readonly buffer VolumeAABBBuffer { ParticleVolumeBounds volumeBounds; };
#endif
#if defined(FW_KERNEL_ResolveShadows)
layout(std430) readonly buffer LightDataBuffer { GpuLight lightData; };
#endif
#if defined(FW_KERNEL_PatchShadows)
#define FW_USE_VIEW_PROJECTION_INVERSE
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"
uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
layout(rgba8) uniform image2DArray RWShadowBuffer;
// The shadowed lights, PatchLightCount of them (at least one).
layout(std430) readonly buffer PatchLightBuffer { GpuLight patchLights[]; };
uniform uint PatchLightCount;
#endif

uniform float VolumeCellSize;
uniform uint VolumeTileSize;
uniform uint VolumeMaxTileCount; // 0 while the volume has no buffers: nothing of it is read
uniform uvec2 BufferDimensions;
uniform uint PerEmitterFlags;
uniform uint EmitterMask;
uniform vec3 Ambient;
uniform float Absorbance;
uniform float AbsorbanceScaleForGeometry;
uniform float AbsorbanceScaleForParticles;

#if defined(FW_KERNEL_ClearShadows) || defined(FW_KERNEL_ResolveShadows)
// The particle of this thread's item and its slot; false past the masked particles.
bool LitParticle(out uint particle, out uint slot)
{
    particle = 0u;
    slot = 0u;
    uint position;
    if (!ParticleListPosition(ParticleWorkIndex(), EmitterMask, position) || position >= uint(aliveList.length()))
        return false;
    particle = aliveList[position];
    if (particle >= uint(particlePositions.length()) || particle >= uint(particleLighting.length()) ||
        particle >= uint(particleEmitters.length()))
        return false;
    slot = particleEmitters[particle];
    return slot < PARTICLE_MAX_EMITTER_COUNT && slot < uint(perEmitterFlags.length());
}
#endif

#if defined(FW_KERNEL_ResolveShadows) || defined(FW_KERNEL_PatchShadows)
// Toward the light from `p`: the unit direction, the distance to the light (a directional light
// is infinitely far) and the light's unshadowed radiance there.
vec3 LightAt(in GpuLight lightData, in vec3 p, out vec3 direction, out float distance)
{
    if (lightData.type == LIGHT_TYPE_DIRECTIONAL)
    {
        direction = -lightData.direction;
        distance = 1e30f;
        return lightData.color;
    }
    vec3 toLight = lightData.position - p;
    float distanceSquared = dot(toLight, toLight);
    distance = sqrt(distanceSquared);
    direction = distance > 0.0f ? toLight / distance : vec3(0.0f, 1.0f, 0.0f);
    float falloff = LightDistanceFalloff(lightData, distanceSquared);
    if (lightData.type == LIGHT_TYPE_SPOT)
        falloff *= GetSpotFalloff(lightData, direction);
    return lightData.color * falloff;
}

// The share of the light that reaches p through the particles with absorbance `absorbance`,
// walking from `start` along the way (past the cells of the point's own surroundings). Past an
// optical depth of 6 less than 0.25% gets through, less than a step of an 8-bit channel.
// `bounds` is the volume's record, best loaded before any branch: there every lane shares one
// load, after it each lane loads its own.
float TransmittanceToLight(in ParticleVolumeBounds bounds, in vec3 p, in vec3 direction, in float distance, in float start,
                           in float absorbance)
{
    if (VolumeMaxTileCount == 0u || !(absorbance > 0.0f))
        return 1.0f;
    float depth = ParticleVolumeOpticalDepth(bounds, p + direction * start, direction, distance - start, VolumeMaxTileCount,
                                             6.0f / absorbance);
    return exp(-absorbance * depth);
}
#endif

#if defined(FW_KERNEL_ClearShadows)
_kernel void ClearShadows()
{
    uint particle, slot;
    if (!LitParticle(particle, slot))
        return;
    particleLighting[particle] = PackParticleLighting(max(Ambient, vec3(0.0f)), 1.0f);
    atomicOr(perEmitterFlags[slot], PARTICLE_FLAG_LIGHTING);
}
#endif

#if defined(FW_KERNEL_ResolveShadows)
_kernel void ResolveShadows()
{
    uint particle, slot;
    if (!LitParticle(particle, slot))
        return;
    vec3 light = (PerEmitterFlags & PARTICLE_FLAG_LIGHTING) != 0u ? UnpackParticleLighting(particleLighting[particle]).rgb
                                                                   : max(Ambient, vec3(0.0f));
    vec3 p = particlePositions[particle].m_position;
    vec3 direction;
    float distance;
    vec3 radiance = LightAt(lightData, p, direction, distance);
    if (any(greaterThan(radiance, vec3(0.0f))))
    {
        // The volume's record is bound only with a volume.
        light += radiance * (VolumeMaxTileCount == 0u ? 1.0f
                                                      : TransmittanceToLight(volumeBounds, p, direction, distance, 0.5f * VolumeCellSize,
                                                                             Absorbance * AbsorbanceScaleForParticles));
    }
    particleLighting[particle] = PackParticleLighting(light, 1.0f);
    atomicOr(perEmitterFlags[slot], PARTICLE_FLAG_LIGHTING);
}
#endif

#if defined(FW_KERNEL_PatchShadows)
_kernel void PatchShadows()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    // Dispatched only with a volume, so its record is bound.
    ParticleVolumeBounds bounds = volumeBounds;
    uint lightCount = min(PatchLightCount, uint(patchLights.length()));
    if (any(greaterThanEqual(uvec2(pixel), BufferDimensions)) || VolumeMaxTileCount == 0u || lightCount == 0u)
        return;
    float depth = texelFetch(DepthBuffer, pixel, 0).r;
    vec4 encoded = texelFetch(NormalBuffer, pixel, 0);
    if (!(depth < 1.0f) || dot(encoded.xyz, encoded.xyz) == 0.0f)
        return; // sky: nothing to shadow
    vec4 world = ViewProjectionInverse * vec4(vec3((vec2(pixel) + 0.5f) / vec2(BufferDimensions), depth) * 2.0f - 1.0f, 1.0f);
    vec3 surface = world.xyz / world.w;
    // Off the surface by half a cell, so the surface's own splat does not shadow it.
    vec3 origin = surface + DecodeNormal(encoded) * (0.5f * VolumeCellSize);
    int layerCount = imageSize(RWShadowBuffer).z;
    uint i = 0u;
    do
    {
        GpuLight light = patchLights[i];
        int shadowIndex = light.shadowIndex;
        int layer = shadowIndex >> 2;
        vec3 direction;
        float distance;
        LightAt(light, surface, direction, distance);
        float transmittance = TransmittanceToLight(bounds, origin, direction, distance, 0.0f, Absorbance * AbsorbanceScaleForGeometry);
        // Each light has its own channel: a later light's load sees what an earlier one stored.
        if (shadowIndex >= 0 && layer < layerCount && transmittance < 1.0f)
        {
            ivec3 texel = ivec3(pixel, layer);
            vec4 shadow = imageLoad(RWShadowBuffer, texel);
            shadow[shadowIndex & 3] *= transmittance;
            imageStore(RWShadowBuffer, texel, shadow);
        }
    } while (++i < lightCount);
}
#endif
