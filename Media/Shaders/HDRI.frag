// Fragment stage of "DrawSky" in the "HDRI" program: the sky from an equirectangular map in the
// scene's texture cache (HDRIBuffer: its cache location). Longitude runs across the map with its
// centre toward -Z and +X at three quarters; latitude down it, from +Y at the top row. A location
// that names no cached image (-1 while the image is on its way) gives a black sky.
//
// The visible sky (DRAW_SKYBOX) is scaled by SkylightIntensity; the light probes are rendered at
// unit intensity and scaled where they are read.

#define FW_USE_EYE
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_TEXTURE_CACHE
#ifdef DRAW_SKYBOX
#define FW_USE_SKYLIGHT_INTENSITY
#endif
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"
#include "Library/TextureCache.glsl"
#include "Library/ViewDirection.glsl"

uniform uint HDRIBuffer;

in vec2 TexCoord;

layout(location = 0) out vec4 FragColor0;

#define HDRI_PI 3.14159265358979

vec2 EquirectangularCoordinates(vec3 direction)
{
    return vec2(0.5 + atan(direction.x, -direction.z) * (0.5 / HDRI_PI), acos(clamp(direction.y, -1.0, 1.0)) / HDRI_PI);
}

// Across the longitude's seam the coordinate jumps by one; its footprint does not.
vec2 WrappedDerivative(vec2 d)
{
    d.x -= round(d.x);
    return d;
}

_kernel void DrawSky()
{
    vec2 uv = EquirectangularCoordinates(ViewDirection(TexCoord));
    vec3 radiance = SampleGrad(HDRIBuffer, uv, WrappedDerivative(dFdx(uv)), WrappedDerivative(dFdy(uv))).rgb;
#ifdef DRAW_SKYBOX
    radiance *= SkylightIntensity;
#endif
    FragColor0 = vec4(FiniteOrZero(radiance), 1.0);
}
