// What the path tracer's programs ("Pathtracing", "OcclusionMask") agree on about the target
// pixels (C++: Framework/Lighting/Pathtracer.h). A sampling mode covers the full-resolution image
// with blocks of GetTargetScale pixels, one target pixel per block, whose rays leave from the
// block's sample pixel. The diffuse ray of target pixel t is ray t.y x tw + t.x of the ray
// buffer; a pixel without a surface gets a ray of zero direction, which finds nothing.

#ifndef LIBRARY_PATHTRACING_GLSL
#define LIBRARY_PATHTRACING_GLSL

uvec2 GetTargetScale(uint samplingMode)
{
    switch (samplingMode)
    {
    case 1u:
        return uvec2(2u, 1u);
    case 2u:
        return uvec2(2u, 2u);
    case 3u:
        return uvec2(4u, 2u);
    default:
        return uvec2(1u, 1u);
    }
}

// The full-resolution pixel whose surface a target pixel samples, within the image.
ivec2 GetSamplePixel(ivec2 target, uint samplingMode, uvec2 bufferDimensions)
{
    uvec2 scale = GetTargetScale(samplingMode);
    return min(ivec2(uvec2(target) * scale + scale / 2u), ivec2(bufferDimensions) - 1);
}

// The first of the 2 x 2 target pixels whose sample pixels surround a full-resolution pixel, and
// in `f` its place between them. Monotonic in the pixel, so a block of pixels blends the target
// pixels from its first pixel's base to one past its last pixel's.
ivec2 GetBlendBase(ivec2 pixel, uvec2 scale, out vec2 f)
{
    vec2 at = (vec2(pixel) - vec2(scale / 2u)) / vec2(scale);
    ivec2 base = ivec2(floor(at));
    f = at - vec2(base);
    return base;
}

// The first pixel of the block whose pixels all have blend base `base` (GetTargetScale's size).
ivec2 GetBlockFirstPixel(ivec2 base, uvec2 scale) { return base * ivec2(scale) + ivec2(scale / 2u); }

// Where a textureGather reads the 2 x 2 pixels from `corner`, and texel i (x + 2 y) of what it
// returns ((0, 1), (1, 1), (1, 0), (0, 0) of its footprint): a gather of four depths costs about
// what one point read does.
vec2 GetGatherCoordinates(ivec2 corner, uvec2 bufferDimensions) { return vec2(corner + 1) / vec2(bufferDimensions); }
float GetGatheredTexel(vec4 gathered, int i) { return i == 0 ? gathered.w : i == 1 ? gathered.z : i == 2 ? gathered.x : gathered.y; }

uvec2 GetTargetDimensions(uint samplingMode, uvec2 bufferDimensions)
{
    uvec2 scale = GetTargetScale(samplingMode);
    return (bufferDimensions + scale - 1u) / scale;
}

#endif
