// The path tracer's indirect diffuse light denoised over a pair of history images
// (Library/HistoryDenoise.glsl): the history holds where depth and normal agree, the blur stays
// on surfaces of one depth plane and normal, its reach shrinking as the history grows.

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
layout(rgba8) uniform readonly image2D NormalBuffer;
layout(rgba16f) uniform readonly image2D HistoryBuffer;
uniform sampler2D VelocityBuffer;
uniform sampler2D PreviousDepthBuffer;
layout(rgba8) uniform readonly image2D PreviousNormalBuffer;
layout(rgba16f) uniform image2D OutputBuffer;
#ifdef DENOISE_SURFACE_IMAGE
layout(rg32ui) uniform readonly uimage2D SurfaceDepthBuffer;
#else
layout(rg32ui) uniform writeonly uimage2D SurfaceDepthBuffer;
#endif
// This frame's motion for the specular denoiser's reprojection (Library/HistoryDenoise.glsl),
// with the surface word's top byte (the normal's alpha, always 1 and never read).
#define DENOISE_MOTION_WRITTEN
layout(rg32ui) uniform writeonly uimage2D MotionBuffer;
#ifdef DENOISE_BLEND
layout(rgba16f) uniform writeonly image2D TargetBuffer;
#endif
uniform uint IsPassthru;
uniform float BlendAmount;
uniform ivec2 BlurDirection;
uniform uvec2 BufferDimensions;

#include "Library/Denoising.glsl"
#include "Library/DenoisingFilters.glsl"
#include "Library/HistoryDenoise.glsl"

// Normals this close (about 25 degrees) are one surface between frames.
const float kNormalAgreement = 0.9;

vec3 SurfaceAt(ivec2 pixel) { return DecodeNormal(imageLoad(NormalBuffer, pixel)); }
uint SurfaceWord(ivec2 pixel) { return packUnorm4x8(imageLoad(NormalBuffer, pixel)); }
vec3 SurfaceOfWord(uint word) { return DecodeNormal(unpackUnorm4x8(word)); }

float SurfaceWeight(vec3 surface, vec3 tap) { return NormalWeight(surface, tap); }

bool HistoryMatches(ivec2 pixel, vec3 surface, ivec2 previous)
{
    return dot(surface, DecodeNormal(imageLoad(PreviousNormalBuffer, previous))) > kNormalAgreement;
}

float MaxHistoryAge(ivec2 pixel, vec3 surface, float viewDepth, vec2 velocity) { return kMaxHistoryAge; }

float BlurRadius(ivec2 pixel, vec3 surface, float age, float viewDepth) { return AgedBlurRadius(age); }

_kernel void DiffuseClear() { ClearHistory(); }

_kernel void DiffuseReproject() { Reproject(false); }

_kernel void DiffuseReprojectMotion() { Reproject(true); }

_kernel void DiffuseFilter() { Filter(); }

_kernel void DiffuseBlend() { Blend(); }
