// Glare over a chain of halved levels of one scratch texture.
//
// DownsampleGlare: level s from level s - 1 of ColorBuffer (the effect's input when MipLevel is
// 0) with a 13-tap filter: five overlapping 2x2-texel boxes read through bilinear taps, the centre
// box weighted 1/2 and the four corner boxes 1/8 each, which keeps the chain free of the blocky
// steps of a plain box. The first level also applies the soft-kneed Threshold, per tap, and
// weights each box by the inverse of its brightness so that a single hot pixel cannot flicker
// into a large blob.
// UpscaleGlare: level l from level l + 1 (MipLevel) through a 3x3 tent (in four bilinear taps),
// added to what the downsample left in level l; level 0 holds no downsample and takes the tent
// alone.
// CombineGlare: the input plus level 0 times Intensity, averaged over the levels that fed it,
// blended in by BlendAmount in the channels of BlendChannels.

#include "Library/Blend.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

#ifdef FW_KERNEL_CombineGlare
// The combine reads both images texel by texel: as images, which cost a fraction of a fetch
// through the sampler on a software rasteriser.
layout(rgba16f) uniform readonly image2D ColorBuffer;
layout(rgba16f) uniform readonly image2D InputBuffer;
#else
uniform sampler2D ColorBuffer;
#endif
layout(rgba16f) uniform image2D OutputBuffer;
uniform float MipLevel;
uniform float Intensity;
uniform vec4 Threshold; // t, t - k, 2k, k / 4 for threshold t and knee width k
uniform float BlendAmount;
uniform uint BlendChannels;
uniform uvec2 BufferDimensions; // of the level written

const float kHalfMax = 65504.0f;

// The part of a colour above the threshold, with a quadratic knee from t - k to t + k.
// The curve never brightens a colour; with k = 0 it is a hard cut at t.
vec3 ApplyThreshold(in vec3 color)
{
    float brightness = max(color.r, max(color.g, color.b));
    float knee = clamp(brightness - Threshold.y, 0.0f, Threshold.z);
    knee = knee * knee * 0.0625f / max(Threshold.w, 1e-5f); // knee^2 / (4k)
    float contribution = max(knee, brightness - Threshold.x) / max(brightness, 1e-5f);
    return color * clamp(contribution, 0.0f, 1.0f);
}

bool IsOutsideLevel(in uvec2 texel) { return any(greaterThanEqual(texel, BufferDimensions)); }

// The level passes filter through the sampler; the combine, last in the file, reads images.
#ifndef FW_KERNEL_CombineGlare
vec3 Tap(in vec2 uv)
{
    // Finite and within half-float range, so that no NaN or Inf of the scene spreads over the chain.
    vec3 color = textureLod(ColorBuffer, uv, MipLevel).rgb;
    color = any(isnan(color)) ? vec3(0.0f) : clamp(color, vec3(0.0f), vec3(kHalfMax));
    return MipLevel == 0.0f ? ApplyThreshold(color) : color;
}

_kernel void DownsampleGlare()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (IsOutsideLevel(texel))
        return;
    vec2 uv = (vec2(texel) + 0.5f) / vec2(BufferDimensions);
    vec2 d = 1.0f / vec2(textureSize(ColorBuffer, int(MipLevel)));

    vec3 a = Tap(uv + d * vec2(-2.0f, -2.0f)), b = Tap(uv + d * vec2(0.0f, -2.0f)), c = Tap(uv + d * vec2(2.0f, -2.0f));
    vec3 e = Tap(uv + d * vec2(-1.0f, -1.0f)), f = Tap(uv + d * vec2(1.0f, -1.0f));
    vec3 g = Tap(uv + d * vec2(-2.0f, 0.0f)), h = Tap(uv), i = Tap(uv + d * vec2(2.0f, 0.0f));
    vec3 j = Tap(uv + d * vec2(-1.0f, 1.0f)), k = Tap(uv + d * vec2(1.0f, 1.0f));
    vec3 l = Tap(uv + d * vec2(-2.0f, 2.0f)), m = Tap(uv + d * vec2(0.0f, 2.0f)), n = Tap(uv + d * vec2(2.0f, 2.0f));

    vec3 boxes[5] = vec3[5]((e + f + j + k) * 0.25f, (a + b + g + h) * 0.25f, (b + c + h + i) * 0.25f,
                            (g + h + l + m) * 0.25f, (h + i + m + n) * 0.25f);
    vec3 result = vec3(0.0f);
    float weightSum = 0.0f;
    for (int box = 0; box < 5; ++box)
    {
        float weight = box == 0 ? 0.5f : 0.125f;
        if (MipLevel == 0.0f)
            weight /= 1.0f + max(boxes[box].r, max(boxes[box].g, boxes[box].b));
        result += boxes[box] * weight;
        weightSum += weight;
    }
    result /= weightSum;
    imageStore(OutputBuffer, ivec2(texel), vec4(min(result, vec3(kHalfMax)), 1.0f));
}

// The 3x3 tent of bilinear taps one source texel apart reads, per axis, the four texels around
// the point with weights (1 - f, 2 - f, 1 + f, f) / 4 for the point's fraction f between the
// middle two; each pair of them is one bilinear tap placed by its two weights, so four taps do the
// work of nine.
_kernel void UpscaleGlare()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (IsOutsideLevel(texel))
        return;
    vec2 size = vec2(textureSize(ColorBuffer, int(MipLevel)));
    vec2 position = (vec2(texel) + 0.5f) / vec2(BufferDimensions) * size - 0.5f;
    vec2 base = floor(position);
    vec2 f = position - base;
    vec2 nearWeight = 3.0f - 2.0f * f; // (1 - f) + (2 - f)
    vec2 farWeight = 1.0f + 2.0f * f;  // (1 + f) + f
    vec2 nearUv = (base - 1.0f + (2.0f - f) / nearWeight + 0.5f) / size;
    vec2 farUv = (base + 1.0f + f / farWeight + 0.5f) / size;
    vec3 sum = textureLod(ColorBuffer, nearUv, MipLevel).rgb * (nearWeight.x * nearWeight.y) +
               textureLod(ColorBuffer, vec2(farUv.x, nearUv.y), MipLevel).rgb * (farWeight.x * nearWeight.y) +
               textureLod(ColorBuffer, vec2(nearUv.x, farUv.y), MipLevel).rgb * (nearWeight.x * farWeight.y) +
               textureLod(ColorBuffer, farUv, MipLevel).rgb * (farWeight.x * farWeight.y);
    vec3 result = sum / 16.0f;
    if (MipLevel > 1.0f)
        result += imageLoad(OutputBuffer, ivec2(texel)).rgb;
    imageStore(OutputBuffer, ivec2(texel), vec4(min(result, vec3(kHalfMax)), 1.0f));
}

#else

_kernel void CombineGlare()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (IsOutsideLevel(texel))
        return;
    // Level 0 sums the levels 1 to m - 1 of the chain, m as the host counts it.
    uint levels = min(uint(findMSB(max(BufferDimensions.x, BufferDimensions.y))) + 1u, 6u);
    vec3 glare = imageLoad(ColorBuffer, ivec2(texel)).rgb * (Intensity / float(max(levels, 2u) - 1u));
    vec4 color = imageLoad(InputBuffer, ivec2(texel));
    vec4 result = vec4(color.rgb + glare, color.a);
    imageStore(OutputBuffer, ivec2(texel), Blend(color, result, 4u, BlendAmount, BlendChannels));
}
#endif
