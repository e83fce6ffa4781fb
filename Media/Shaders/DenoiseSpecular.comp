// The path tracer's reflections denoised over a pair of history images
// (Library/HistoryDenoise.glsl). Surfaces are compared by depth and by the details image
// (reflectance and roughness) instead of normals. A reflection moves against its surface by the
// surface's motion scaled by how far behind it the reflected hit lies, so glossy pixels with far
// hits keep a shorter history under motion, down to none for a mirror moving more than about a
// pixel; the blur's footprint grows with roughness and hit distance, so mirrors stay sharp.

#define FW_USE_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_PROJECTION_INVERSE
#define FW_USE_VIEW_INVERSE
#define FW_USE_PREVIOUS_VIEW
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"

// Colour images, the history among them, are read through image loads (DENOISE_COLOR_IMAGE), a
// fraction of a sampler's cost on a software rasterizer; depth and the RGB16F velocity stay on
// samplers, the pixel's and its neighbours' depths gathered (DENOISE_GATHER_DEPTHS).
#define DENOISE_COLOR_IMAGE
#define DENOISE_GATHER_DEPTHS
layout(rgba16f) uniform readonly image2D ColorBuffer;
uniform sampler2D DepthBuffer;
layout(rgba8) uniform readonly image2D NormalBuffer; // details: rgb F0, a roughness
layout(rgba16f) uniform readonly image2D HistoryBuffer;
uniform sampler2D VelocityBuffer;
layout(r16f) uniform readonly image2D RoughnessBuffer;
layout(r16f) uniform readonly image2D HitDistanceBuffer;
uniform sampler2D PreviousDepthBuffer;
layout(rgba8) uniform readonly image2D PreviousNormalBuffer; // last frame's details
layout(rgba16f) uniform image2D OutputBuffer;
#ifdef DENOISE_SURFACE_IMAGE
layout(rg32ui) uniform readonly uimage2D SurfaceDepthBuffer;
#else
layout(rg32ui) uniform writeonly uimage2D SurfaceDepthBuffer;
#endif
// This frame's motion as the diffuse denoiser's reprojection stored it (Library/HistoryDenoise.glsl).
layout(rg32ui) uniform readonly uimage2D MotionBuffer;
layout(rg32ui) uniform readonly uimage2D MotionSurfaceBuffer;
#ifdef DENOISE_BLEND
layout(rgba16f) uniform writeonly image2D TargetBuffer;
#endif
uniform float BlendAmount;
uniform uint IsPassthru;
uniform ivec2 BlurDirection;
uniform uvec2 BufferDimensions;

#include "Library/Denoising.glsl"
#include "Library/DenoisingFilters.glsl"
#include "Library/HistoryDenoise.glsl"

// Reflectance or roughness changing by more than this is another material.
const float kDetailsAgreement = 0.1;
// The shortest history of a mirror, and the roughness from which the longest is kept.
const float kMirrorHistoryAge = 4.0;
const float kRoughHistoryRoughness = 0.5;
// Roughness difference at which a blur tap's weight reaches 0.
const float kRoughnessCutoff = 0.15;

// How much of the reflection's parallax the hit distance makes: 0 for a hit on the surface, 1
// for a miss (the environment lies infinitely far).
float HitFactor(ivec2 pixel, float viewDepth)
{
    float hitDistance = imageLoad(HitDistanceBuffer, pixel).r;
    if (!(hitDistance > 0.0) || isinf(hitDistance))
        return 1.0;
    return hitDistance / (hitDistance + viewDepth);
}

// The path's roughness (x); the material is compared by the details image.
vec3 SurfaceAt(ivec2 pixel) { return vec3(clamp(imageLoad(RoughnessBuffer, pixel).r, 0.0, 1.0), 0.0, 0.0); }
uint SurfaceWord(ivec2 pixel) { return floatBitsToUint(imageLoad(RoughnessBuffer, pixel).r); }
vec3 SurfaceOfWord(uint word) { return vec3(clamp(uintBitsToFloat(word), 0.0, 1.0), 0.0, 0.0); }

// Roughness: 0 from kRoughnessCutoff apart.
float SurfaceWeight(vec3 surface, vec3 tap) { return Biweight(abs(tap.x - surface.x) / kRoughnessCutoff); }

bool HistoryMatches(ivec2 pixel, vec3 surface, ivec2 previous)
{
    vec4 change = abs(imageLoad(NormalBuffer, pixel) - imageLoad(PreviousNormalBuffer, previous));
    return max(max(change.r, change.g), max(change.b, change.a)) <= kDetailsAgreement;
}

float MaxHistoryAge(ivec2 pixel, vec3 surface, float viewDepth, vec2 velocity)
{
    float roughness = surface.x;
    float age = mix(kMirrorHistoryAge, kMaxHistoryAge, smoothstep(0.0, kRoughHistoryRoughness, roughness));
    float parallax = length(velocity * vec2(BufferDimensions)) * HitFactor(pixel, viewDepth) * (1.0 - roughness);
    return age / (1.0 + 4.0 * parallax * parallax);
}

float BlurRadius(ivec2 pixel, vec3 surface, float age, float viewDepth)
{
    return AgedBlurRadius(age) * clamp(2.0 * surface.x * HitFactor(pixel, viewDepth), 0.0, 1.0);
}

_kernel void SpecularClear() { ClearHistory(); }

_kernel void SpecularReproject() { Reproject(false); }

_kernel void SpecularReprojectMotion() { Reproject(true); }

_kernel void SpecularFilter() { Filter(); }

_kernel void SpecularBlend() { Blend(); }
