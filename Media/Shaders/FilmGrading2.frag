// Lens distortion. Each output pixel reads the input where the lens model sends it, with k the
// amount in hundredths, in coordinates centred on the image, square in pixels and scaled so that
// the corners lie at radius 1:
//   0 radial         p (1 + k r^2)
//   1 barrel         p / (1 - k r^2), the division model, growing faster towards the rim
//   2 Brown-Conrady  p (1 + k r^2 + k^2 r^4 / 2) and the two decentring terms at k / 20
// (any other mode reads as 2). The result is scaled by the model's radial factor at the corners,
// so the corners keep their place and no border shows. The distorted image replaces the input by
// BlendAmount in the channels of BlendChannels.

#include "Library/Blend.glsl"

layout(location = 0) out vec4 FragColor;

uniform sampler2D InputBuffer;
uniform float BlendAmount;
uniform uint BlendChannels;
uniform ivec2 Params; // mode, the bits of the amount

vec2 Distort(in vec2 p, in int mode, in float k)
{
    float r2 = dot(p, p);
    if (mode == 0)
        return p * (1.0f + k * r2) / (1.0f + k);
    if (mode == 1)
        return p / max(1.0f - k * r2, 0.05f) * max(1.0f - k, 0.05f);
    float k2 = 0.5f * k * k;
    float t = 0.05f * k;
    vec2 tangential = vec2(2.0f * t * p.x * p.y + t * (r2 + 2.0f * p.x * p.x),
                           t * (r2 + 2.0f * p.y * p.y) + 2.0f * t * p.x * p.y);
    return (p * (1.0f + k * r2 + k2 * r2 * r2) + tangential) / (1.0f + k + k2);
}

_kernel void FilmGrading2()
{
    vec2 size = vec2(textureSize(InputBuffer, 0));
    vec2 uv = gl_FragCoord.xy / size;
    vec2 scale = 2.0f * size / length(size);
    vec2 source = 0.5f + Distort((uv - 0.5f) * scale, Params.x, max(intBitsToFloat(Params.y), 0.0f) * 0.01f) / scale;
    vec4 color = texelFetch(InputBuffer, ivec2(gl_FragCoord.xy), 0);
    vec4 distorted = textureLod(InputBuffer, source, 0.0f);
    FragColor = Blend(color, distorted, 4u, BlendAmount, BlendChannels & 7u);
}
