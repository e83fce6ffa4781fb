// The depth hierarchy that screen-space reflections march.
//
// CopyDepth: level 0 is the depth buffer's window-space depth as it is (1 where nothing was
// drawn).
// DownsampleDepth: a texel of level MipLevel + 1 takes the smallest (nearest) depth of every
// texel of level MipLevel it covers. Where a side of the level above is odd, the last texel of
// the level below covers three texels across, so no texel is left out of the bound.

uniform sampler2D DepthBuffer;                        // the depth format cannot be an image
layout(r32f) uniform readonly image2D SourceLevel;    // level MipLevel of the chain
layout(r32f) uniform writeonly image2D RWDepthBuffer;
uniform uvec2 MipDimensions; // size of the level read
uniform uint MipLevel;       // the level read

_kernel void CopyDepth()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, textureSize(DepthBuffer, 0))))
        return;
    imageStore(RWDepthBuffer, pixel, vec4(texelFetch(DepthBuffer, pixel, 0).r));
}

_kernel void DownsampleDepth()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 source = ivec2(MipDimensions);
    ivec2 size = max(source >> 1, ivec2(1));
    if (any(greaterThanEqual(pixel, size)))
        return;
    ivec2 first = pixel * 2;
    // The last texel of a row or column also takes the odd one left over; a side of 1 stays 1.
    ivec2 last = min(mix(first + 1, source - 1, equal(pixel, size - 1)), source - 1);
    // A fixed 3 x 3 block, its third row and column the second again except where the odd texel
    // is taken: image loads cost a fraction of sampler fetches, and a loop of varying length
    // runs its longest case anyway.
    int x2 = last.x, y2 = last.y, x1 = min(first.x + 1, x2), y1 = min(first.y + 1, y2);
    float nearest = min(min(imageLoad(SourceLevel, first).r, imageLoad(SourceLevel, ivec2(x1, first.y)).r),
                        imageLoad(SourceLevel, ivec2(x2, first.y)).r);
    nearest = min(nearest, min(min(imageLoad(SourceLevel, ivec2(first.x, y1)).r, imageLoad(SourceLevel, ivec2(x1, y1)).r),
                               imageLoad(SourceLevel, ivec2(x2, y1)).r));
    nearest = min(nearest, min(min(imageLoad(SourceLevel, ivec2(first.x, y2)).r, imageLoad(SourceLevel, ivec2(x1, y2)).r),
                               imageLoad(SourceLevel, ivec2(x2, y2)).r));
    imageStore(RWDepthBuffer, pixel, vec4(nearest));
}
