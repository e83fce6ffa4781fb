// Glare over a chain of halved levels of one scratch texture.
//
// DownsampleGlare: level s from level s - 1 of ColorBuffer (the effect's input when MipLevel is
// 0) with a 13-tap filter: five overlapping 2x2-texel boxes read through bilinear taps, the centre
// box weighted 1/2 and the four corner boxes 1/8 each, which keeps the chain free of the blocky
// steps of a plain box. The first level also applies the soft-kneed Threshold, per tap, and
// weights each box by the inverse of its brightness so that a single hot pixel cannot flicker
// into a large blob.
// UpscaleGlare: level l from level l + 1 (MipLevel) through a 3x3 tent of bilinear taps (the 4x4
// texels under them), added to what the downsample left in level l; level 0 holds no downsample
// and takes the tent alone.
// Both level passes read their source level as an image and filter it themselves.
// CombineGlare: the input plus level 0 times Intensity, averaged over the levels that fed it,
// blended in by BlendAmount in the channels of BlendChannels.

#include "Library/Blend.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

#if defined(FW_KERNEL_CombineGlare)
// The combine reads both images texel by texel: as images, which cost a fraction of a fetch
// through the sampler on a software rasteriser.
layout(rgba16f) uniform readonly image2D ColorBuffer;
layout(rgba16f) uniform readonly image2D InputBuffer;
#else
// The level read, bound at that level: the level passes' bilinear taps overlap (the downsample's
// thirteen share one 6 x 6 block of texels, the upscale's four one 4 x 4 block), so they load the
// block as images and filter it themselves.
layout(rgba16f) uniform readonly image2D ColorBuffer;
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

// Finite and within half-float range, so that no NaN or Inf of the scene spreads over the chain;
// the first level also takes the threshold.
vec3 Sanitize(in vec3 color)
{
    color = any(isnan(color)) ? vec3(0.0f) : clamp(color, vec3(0.0f), vec3(kHalfMax));
    return MipLevel == 0.0f ? ApplyThreshold(color) : color;
}

#if defined(FW_KERNEL_DownsampleGlare)
// The taps lie a whole source texel apart, so they share the point's fraction between texels:
// each is the bilinear blend, with that fraction, of a 2 x 2 block of the 6 x 6 texels around the
// point (clamped to the edge as the sampler would). Rows are blended across first, once per block
// column a tap uses.
_kernel void DownsampleGlare()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (IsOutsideLevel(texel))
        return;
    ivec2 size = imageSize(ColorBuffer);
    vec2 position = (vec2(texel) + 0.5f) / vec2(BufferDimensions) * vec2(size) - 0.5f;
    vec2 base = floor(position);
    vec2 f = position - base;
    ivec2 first = ivec2(base) - 2;

    // across[row][column]: texels (column, row) and (column + 1, row) of the block, blended by f.x.
    vec3 across[6][5];
    for (int row = 0; row < 6; ++row)
    {
        int y = clamp(first.y + row, 0, size.y - 1);
        vec3 left = imageLoad(ColorBuffer, ivec2(clamp(first.x, 0, size.x - 1), y)).rgb;
        for (int column = 0; column < 5; ++column)
        {
            vec3 right = imageLoad(ColorBuffer, ivec2(clamp(first.x + column + 1, 0, size.x - 1), y)).rgb;
            across[row][column] = mix(left, right, f.x);
            left = right;
        }
    }
    // The taps at offsets -2 to 2 source texels each way: the blend of across[y + 2][x + 2] and the row below.
    vec3 a = Sanitize(mix(across[0][0], across[1][0], f.y));
    vec3 b = Sanitize(mix(across[0][2], across[1][2], f.y));
    vec3 c = Sanitize(mix(across[0][4], across[1][4], f.y));
    vec3 e = Sanitize(mix(across[1][1], across[2][1], f.y));
    vec3 g = Sanitize(mix(across[1][3], across[2][3], f.y));
    vec3 h = Sanitize(mix(across[2][0], across[3][0], f.y));
    vec3 i = Sanitize(mix(across[2][2], across[3][2], f.y));
    vec3 j = Sanitize(mix(across[2][4], across[3][4], f.y));
    vec3 k = Sanitize(mix(across[3][1], across[4][1], f.y));
    vec3 l = Sanitize(mix(across[3][3], across[4][3], f.y));
    vec3 m = Sanitize(mix(across[4][0], across[5][0], f.y));
    vec3 n = Sanitize(mix(across[4][2], across[5][2], f.y));
    vec3 o = Sanitize(mix(across[4][4], across[5][4], f.y));

    vec3 boxes[5] = vec3[5]((e + g + k + l) * 0.25f, (a + b + h + i) * 0.25f, (b + c + i + j) * 0.25f,
                            (h + i + m + n) * 0.25f, (i + j + n + o) * 0.25f);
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
#endif

#if defined(FW_KERNEL_UpscaleGlare)
// The 3x3 tent of bilinear taps one source texel apart reads, per axis, the four texels around
// the point with weights (1 - f, 2 - f, 1 + f, f) / 4 for the point's fraction f between the
// middle two: sixteen texels, loaded as images (clamped to the edge as the sampler would).
_kernel void UpscaleGlare()
{
    uvec2 texel = gl_GlobalInvocationID.xy;
    if (IsOutsideLevel(texel))
        return;
    ivec2 size = imageSize(ColorBuffer);
    vec2 position = (vec2(texel) + 0.5f) / vec2(BufferDimensions) * vec2(size) - 0.5f;
    vec2 base = floor(position);
    vec2 f = position - base;
    ivec2 first = ivec2(base) - 1;
    vec4 weightsX = vec4(1.0f - f.x, 2.0f - f.x, 1.0f + f.x, f.x);
    vec4 weightsY = vec4(1.0f - f.y, 2.0f - f.y, 1.0f + f.y, f.y);
    vec3 sum = vec3(0.0f);
    for (int row = 0; row < 4; ++row)
    {
        int y = clamp(first.y + row, 0, size.y - 1);
        vec3 across = vec3(0.0f);
        for (int column = 0; column < 4; ++column)
            across += imageLoad(ColorBuffer, ivec2(clamp(first.x + column, 0, size.x - 1), y)).rgb * weightsX[column];
        sum += across * weightsY[row];
    }
    vec3 result = sum / 16.0f;
    if (MipLevel > 1.0f)
        result += imageLoad(OutputBuffer, ivec2(texel)).rgb;
    imageStore(OutputBuffer, ivec2(texel), vec4(min(result, vec3(kHalfMax)), 1.0f));
}
#endif

#if defined(FW_KERNEL_CombineGlare)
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
