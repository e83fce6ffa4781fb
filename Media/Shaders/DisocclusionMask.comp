// Where last frame's image cannot be reused: 1 where no texel of the bilinear footprint the
// velocity takes a pixel back to showed its surface (by depth with USE_DEPTH, by normal with
// USE_NORMALS), where that footprint lies off screen, and where nothing is drawn; else 0.
// With DISOCCLUSION_SURFACE_BITS (the GI denoiser's call) the value is a byte read as set from
// 0.5 up: bit 7 the mask, bit 4 nothing drawn, bits 0-3 which of the four neighbours (left,
// right, up, down) lie on the pixel's surface by depth, as the reprojection's neighbourhood
// tells them (Library/DenoisingFilters.glsl, NeighbourSurfaces). The reprojection then reads them
// here instead of gathering the depths again.

#define FW_USE_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_PROJECTION_INVERSE
#define FW_USE_VIEW_INVERSE
#define FW_USE_PREVIOUS_VIEW
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"

uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
uniform sampler2D VelocityBuffer;
uniform sampler2D PreviousDepthBuffer;
uniform sampler2D PreviousNormalBuffer;
layout(r8) uniform writeonly image2D RWDisocclusionMask;

#include "Library/Denoising.glsl"

const float kNormalAgreement = 0.9;
const uint kDisoccluded = 0x80u, kNothingDrawn = 0x10u;

bool Disoccluded(ivec2 pixel, ivec2 size, out uint surfaceBits)
{
    // The pixel's depth and its four neighbours' by two gathers, each a sampler read, about the
    // pixel's corners: the top-left one holds (x - 1, y), (x, y) and (x, y - 1), the bottom-right
    // one (x + 1, y) and (x, y + 1). A neighbour off the image has none.
    vec4 low = textureGather(DepthBuffer, vec2(pixel) / vec2(size), 0);
    vec4 high = textureGather(DepthBuffer, (vec2(pixel) + 1.0) / vec2(size), 0);
    float depth = low.y;
    surfaceBits = kNothingDrawn;
    if (depth >= 1.0)
        return true;
    vec3 viewPosition = DenoiseViewPosition(PixelUV(pixel, size), depth);
    float inverseDepth = 1.0 / max(-viewPosition.z, 1e-6);
    float expected = ExpectedPreviousViewDepth(viewPosition);
    float left = pixel.x > 0 ? InverseViewDepthOf(low.x) : 0.0, right = pixel.x + 1 < size.x ? InverseViewDepthOf(high.z) : 0.0;
    float up = pixel.y > 0 ? InverseViewDepthOf(low.z) : 0.0, down = pixel.y + 1 < size.y ? InverseViewDepthOf(high.x) : 0.0;
#ifdef DISOCCLUSION_SURFACE_BITS
    // The reprojection's own inverse depth and test, so that its neighbourhood stays the same.
    float reprojectionInverseDepth = 1.0 / max(ViewDepthOf(ProjectionInverse, depth), 1e-6);
    vec4 neighbours = vec4(left, right, up, down);
    surfaceBits = 0u;
    for (int k = 0; k < 4; ++k)
        surfaceBits |= !(abs(neighbours[k] - reprojectionInverseDepth) > 0.1 * reprojectionInverseDepth) ? 1u << k : 0u;
#endif
    float slope = abs(FlatterStep(inverseDepth, left, right)) + abs(FlatterStep(inverseDepth, up, down));
    slope = min(slope / inverseDepth, kDenoiseMaxSlope);
    vec3 normal = DecodeNormal(texelFetch(NormalBuffer, pixel, 0));
    Footprint footprint = PreviousFootprint(pixel, size, texelFetch(VelocityBuffer, pixel, 0).xy);
    vec4 depths = FootprintDepths(footprint, size);
    for (int k = 0; k < 4; ++k)
    {
        ivec2 previous = FootprintTexel(footprint, k);
        if (FootprintWeight(footprint, k) <= 0.0 || !IsInside(previous, size) || depths[k] >= 1.0)
            continue;
        bool same = true;
#ifdef USE_DEPTH
        same = same && SameSurfaceDepth(depths[k], expected, slope);
#endif
#ifdef USE_NORMALS
        same = same && dot(normal, DecodeNormal(texelFetch(PreviousNormalBuffer, previous, 0))) > kNormalAgreement;
#endif
        if (same)
            return false;
    }
    return true;
}

_kernel void WriteDisocclusionMask()
{
    ivec2 size = imageSize(RWDisocclusionMask);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!IsInside(pixel, size))
        return;
    uint surfaceBits;
    bool disoccluded = Disoccluded(pixel, size, surfaceBits);
#ifdef DISOCCLUSION_SURFACE_BITS
    // A quarter above the byte's value, so that the unsigned-normalised store keeps it whether it
    // rounds or truncates.
    imageStore(RWDisocclusionMask, pixel, vec4((float(surfaceBits | (disoccluded ? kDisoccluded : 0u)) + 0.25) / 255.0));
#else
    imageStore(RWDisocclusionMask, pixel, vec4(disoccluded ? 1.0 : 0.0));
#endif
}
