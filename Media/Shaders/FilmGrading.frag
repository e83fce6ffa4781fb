// Film grain: the same noise on red, green and blue, Gaussian with the mean Params.z and the
// variance Params.w, scaled by the intensity Params.y and added to the input. The pattern is drawn
// afresh Params.x x 48 times a second of Time; the result replaces the input by BlendAmount in the
// channels of BlendChannels.

#include "Library/Blend.glsl"
#include "Library/Noise.glsl"

layout(location = 0) out vec4 FragColor;

// An image rather than a texture: a point read through the sampler costs several times more here.
layout(rgba16f) uniform readonly image2D InputBuffer;
uniform float BlendAmount;
uniform uint BlendChannels;
uniform vec4 Params; // speed, intensity, mean, variance
uniform float Time;

const float kPatternsPerSecond = 48.0f;
const float kTwoPi = 6.28318531f;

_kernel void FilmGrading()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 color = imageLoad(InputBuffer, pixel);
    // Wrapped so that a long-running time stays an exact pattern number.
    int pattern = int(mod(floor(Time * Params.x * kPatternsPerSecond), 65536.0f));
    // Box-Muller from two independent uniform numbers, the first kept above 0.
    float u1 = 1.0f - NoiseHash(ivec3(pixel, 2 * pattern));
    float u2 = NoiseHash(ivec3(pixel, 2 * pattern + 1));
    float gaussian = sqrt(-2.0f * log(u1)) * cos(kTwoPi * u2);
    float grain = Params.z + sqrt(max(Params.w, 0.0f)) * gaussian;
    vec4 grained = vec4(color.rgb + Params.y * grain, color.a);
    FragColor = Blend(color, grained, 4u, BlendAmount, BlendChannels & 7u);
}
