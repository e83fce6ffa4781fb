// The path tracer's indirect diffuse light denoised over a pair of history images
// (Library/HistoryDenoise.glsl): the history holds where depth and normal agree, the blur stays
// on surfaces of one depth plane and normal, its reach shrinking as the history grows.

#define FW_USE_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_PROJECTION_INVERSE
#define FW_USE_VIEW_INVERSE
#define FW_USE_PREVIOUS_VIEW
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"

uniform sampler2D ColorBuffer;
uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
uniform sampler2D HistoryBuffer;
uniform sampler2D VelocityBuffer;
uniform sampler2D PreviousDepthBuffer;
uniform sampler2D PreviousNormalBuffer;
layout(rgba16f) uniform image2D OutputBuffer;
uniform uint IsPassthru;
uniform float BlendAmount;
uniform ivec2 BlurDirection;
uniform uvec2 BufferDimensions;

#include "Library/Denoising.glsl"
#include "Library/DenoisingFilters.glsl"
#include "Library/HistoryDenoise.glsl"

// Normals this close (about 25 degrees) are one surface between frames.
const float kNormalAgreement = 0.9;

vec3 SurfaceAt(ivec2 pixel) { return DecodeNormal(texelFetch(NormalBuffer, pixel, 0)); }

float SurfaceWeight(vec3 surface, vec3 tap) { return NormalWeight(surface, tap); }

bool HistoryMatches(ivec2 pixel, vec3 surface, ivec2 previous)
{
    return dot(surface, DecodeNormal(texelFetch(PreviousNormalBuffer, previous, 0))) > kNormalAgreement;
}

float MaxHistoryAge(ivec2 pixel, vec3 surface, float viewDepth, vec2 velocity) { return kMaxHistoryAge; }

float BlurRadius(ivec2 pixel, vec3 surface, float age, float viewDepth) { return AgedBlurRadius(age); }

_kernel void DiffuseClear() { ClearHistory(); }

_kernel void DiffuseReproject() { Reproject(); }

_kernel void DiffuseFilter() { Filter(); }

_kernel void DiffuseBlend() { Blend(); }
