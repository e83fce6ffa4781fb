// Colour grading in linear light, in this order:
//   tint and exposure  c x tint x 2^exposure
//   contrast           about middle grey in log space: 0.18 (c / 0.18)^contrast
//   lift, gamma, gain  each colour's departure from its own grey, halved, steers the channels and
//                      the offset moves all three: lift l, gamma g and gain k are 0, 1 and 1 for
//                      a grey colour and offset 0; c = k (c + l (1 - c)), then c^(1 / g)
//   saturation         towards the pixel's luminance: 0 grey, 1 as it was, 2 twice as far
//   vignette           (USE_VIGNETTE) darkens towards the rim by (u (1 - u) v (1 - v) x
//                      intensity)^extent, mixed in by its blend
// The graded colour replaces the input by BlendAmount in the channels of BlendChannels.

#include "Library/Blend.glsl"

layout(location = 0) out vec4 FragColor;

// An image rather than a texture: a point read through the sampler costs several times more here.
layout(rgba16f) uniform readonly image2D ColorBuffer;
uniform vec4 TintExposure;
uniform float Saturation;
uniform float Contrast;
uniform vec4 Lift;
uniform vec4 Gamma;
uniform vec4 Gain;
uniform vec3 Vignette; // blend, intensity, extent
uniform float BlendAmount;
uniform uint BlendChannels;

const float kMiddleGrey = 0.18f;

vec3 Steer(in vec4 wheel) { return 0.5f * (wheel.rgb - GetLuminance(wheel.rgb)) + wheel.a; }

_kernel void ColorGrading()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 source = imageLoad(ColorBuffer, pixel);
    vec3 c = max(source.rgb, vec3(0.0f)) * TintExposure.rgb * exp2(TintExposure.a);
    c = kMiddleGrey * pow(max(c, vec3(1e-6f)) / kMiddleGrey, vec3(Contrast));

    vec3 lift = Steer(Lift);
    vec3 gamma = max(1.0f + Steer(Gamma), vec3(0.01f));
    vec3 gain = max(1.0f + Steer(Gain), vec3(0.0f));
    c = max(gain * (c + lift * (1.0f - c)), vec3(0.0f));
    c = pow(c, 1.0f / gamma);

    c = max(mix(vec3(GetLuminance(c)), c, Saturation), vec3(0.0f));

#ifdef USE_VIGNETTE
    vec2 uv = gl_FragCoord.xy / vec2(imageSize(ColorBuffer));
    vec2 edges = uv * (1.0f - uv);
    float vignette = pow(clamp(edges.x * edges.y * Vignette.y, 0.0f, 1.0f), Vignette.z);
    c *= mix(1.0f, vignette, Vignette.x);
#endif

    FragColor = Blend(source, vec4(c, source.a), 4u, BlendAmount, BlendChannels & 7u);
}
