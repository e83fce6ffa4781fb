// The background of the empty pixels: the texture with cache index Background, flat (covering the
// image's height, repeating across it at BackgroundAspect) or spherical (latitude and longitude of
// the view direction), else BackgroundColor; then the generators' pixel shader at the pixel's uv,
// scaled by BackgroundIntensity. An index that names no texture counts as none.

#define FW_USE_VIEW_INVERSE
#define FW_USE_PROJECTION_INVERSE
#define FW_USE_VIEWPORT_WIDTH_HEIGHT
#define FW_USE_TEXTURE_CACHE
#include "Library/UserBuiltIns.glsl"
#include "BuiltIns.glsl"
#include "Library/PixelShader.glsl"

layout(location = 0) out vec4 FragColor;

uniform uint Background;
uniform uint ProjectionMode;
uniform vec3 BackgroundColor;
uniform float BackgroundAspect;
uniform float BackgroundIntensity;
uniform shader PixelShader; // vec4 PixelShader(in vec2 uv, inout vec4 color)

const float kPi = 3.14159265f;

// The world direction through the pixel: the segment between its near and far points, which
// holds for perspective and orthographic cameras alike.
vec3 ViewDirection(in vec2 uv)
{
    vec2 ndc = uv * 2.0f - 1.0f;
    vec4 nearPoint = ProjectionInverse * vec4(ndc, -1.0f, 1.0f);
    vec4 farPoint = ProjectionInverse * vec4(ndc, 1.0f, 1.0f);
    vec3 direction = farPoint.xyz / farPoint.w - nearPoint.xyz / nearPoint.w;
    return normalize(mat3(ViewInverse) * direction);
}

vec2 ProjectBackground(in vec2 uv)
{
    if (ProjectionMode == 1u)
    {
        vec3 d = ViewDirection(uv);
        return vec2(atan(d.x, -d.z) / (2.0f * kPi) + 0.5f, asin(clamp(d.y, -1.0f, 1.0f)) / kPi + 0.5f);
    }
    float imageAspect = ViewportWidthHeight.x / ViewportWidthHeight.y;
    return vec2((uv.x - 0.5f) * imageAspect / max(BackgroundAspect, 1e-4f) + 0.5f, uv.y);
}

_kernel void BackgroundPass()
{
    vec2 uv = gl_FragCoord.xy / ViewportWidthHeight;
    vec2 texcoords = ProjectBackground(uv);
    // Longitude wraps from 1 to 0 at the seam: the footprint across it is the short way round.
    vec2 dx = dFdx(texcoords), dy = dFdy(texcoords);
    dx.x -= round(dx.x);
    dy.x -= round(dy.x);
    vec4 color = IsTextureCacheIndexValid(Background) ? SampleGrad(Background, texcoords, dx, dy)
                                                      : vec4(BackgroundColor, 1.0f);
    color = PixelShader(uv, color);
    FragColor = vec4(color.rgb * BackgroundIntensity, 1.0f);
}
