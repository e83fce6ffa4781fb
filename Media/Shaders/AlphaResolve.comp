// Kernels of the "AlphaResolve" program: the resolve of stochastically alpha-tested surfaces.
//
// The depth pre-pass keeps a fragment of a stochastic surface with the probability of its
// opacity, so each pixel shows one draw of that chance: the surface or what lies behind it, and
// the lit image is noisy where such surfaces are. The queue holds one sample per tested
// fragment (Library/AlphaSample.glsl). The resolve turns each pixel into the expected value of
// its draw, opacity x surface + (1 - opacity) x behind, estimating the surface's and the
// background's radiance from the pixel's neighbours that drew the one or the other:
//
//   ClearAlphaMask    the mask cleared and the colour copied; one invocation writes the read-back
//                     count and the indirect arguments of BuildAlphaMask (samples past the
//                     queue's capacity were dropped by the pre-pass and are not built)
//   BuildAlphaMask    per sample not hidden behind the pixel's final depth: its optical depth
//                     -ln(1 - opacity) added into the pixel's mask (x 256, above bit 0), and bit 0
//                     set when the pixel shows the sample's own fragment
//   ResolveAlphaMask  per masked pixel: coverage 1 - exp(-depth), and over the 5 x 5
//                     neighbourhood the mean colour of masked pixels that show a stochastic
//                     fragment and of those that show what lies behind

#include "Library/AlphaSample.glsl"

uniform sampler2D DepthBuffer;
uniform sampler2D InputBuffer;
uniform uint GroupSize;
uniform uvec2 BufferDimensions;
uniform uint MaxAlphaSampleCount;

layout(std430) readonly buffer AlphaSampleBuffer { AlphaSample alphaSamples[]; };
layout(std430) readonly buffer AlphaSampleCountBuffer { uint alphaSampleCount; };
layout(std430) writeonly buffer AsyncReadbackBuffer { uint readbackCount[]; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };
layout(r32ui) uniform uimage2D AlphaMaskBuffer;
layout(rgba16f) writeonly uniform image2D OutputBuffer;

#define MAX_GROUPS_PER_AXIS 65535u
#define KEPT_BIT 1u
// Optical depth in 1/256 steps, above the kept bit.
#define OPTICAL_DEPTH_SCALE 256.0
// Window depths within this of each other belong to one fragment (the queue stores 24 bits).
#define SAME_DEPTH (2.0 / 16777215.0)
#define RESOLVE_RADIUS 2

// The samples BuildAlphaMask reads: never more than the queue holds.
uint BuiltSampleCount() { return min(min(alphaSampleCount, MaxAlphaSampleCount), uint(alphaSamples.length())); }

bool InImage(ivec2 pixel) { return all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, ivec2(BufferDimensions))); }

_kernel void ClearAlphaMask()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (gl_GlobalInvocationID.x == 0u && gl_GlobalInvocationID.y == 0u)
    {
        // The full demand goes back to the host, which grows the queue for later frames.
        if (readbackCount.length() > 0)
            readbackCount[0] = alphaSampleCount;
        uint groupSize = max(GroupSize, 1u);
        uint count = BuiltSampleCount();
        uint groups = count / groupSize + (count % groupSize != 0u ? 1u : 0u);
        if (dispatchCommand.length() >= 3)
        {
            dispatchCommand[0] = min(groups, MAX_GROUPS_PER_AXIS);
            dispatchCommand[1] = groups == 0u ? 0u : min(groups / MAX_GROUPS_PER_AXIS + (groups % MAX_GROUPS_PER_AXIS != 0u ? 1u : 0u), MAX_GROUPS_PER_AXIS);
            dispatchCommand[2] = 1u;
        }
    }
    if (!InImage(pixel))
        return;
    imageStore(AlphaMaskBuffer, pixel, uvec4(0u));
    imageStore(OutputBuffer, pixel, texelFetch(InputBuffer, pixel, 0));
}

_kernel void BuildAlphaMask()
{
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    uint i = group * gl_WorkGroupSize.x + gl_LocalInvocationIndex;
    if (i >= BuiltSampleCount())
        return;
    AlphaSample alphaSample = alphaSamples[i];
    ivec2 pixel = ivec2(UnpackAlphaPixel(alphaSample.m_pixel));
    if (!InImage(pixel))
        return;
    float sampleDepth = UnpackAlphaDepth(alphaSample.m_depthOpacity);
    float pixelDepth = texelFetch(DepthBuffer, pixel, 0).r;
    // Hidden behind what the pixel shows: it takes no part in this pixel's image.
    if (sampleDepth > pixelDepth + SAME_DEPTH)
        return;
    float opacity = UnpackAlphaOpacity(alphaSample.m_depthOpacity);
    uint opticalDepth = uint(-log(1.0 - opacity) * OPTICAL_DEPTH_SCALE + 0.5);
    imageAtomicAdd(AlphaMaskBuffer, pixel, opticalDepth << 1u);
    if (abs(sampleDepth - pixelDepth) <= SAME_DEPTH)
        imageAtomicOr(AlphaMaskBuffer, pixel, KEPT_BIT);
}

_kernel void ResolveAlphaMask()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec4 own = texelFetch(InputBuffer, pixel, 0);
    uint mask = imageLoad(AlphaMaskBuffer, pixel).r;
    if (mask == 0u)
    {
        imageStore(OutputBuffer, pixel, own);
        return;
    }
    float coverage = 1.0 - exp(-float(mask >> 1u) / OPTICAL_DEPTH_SCALE);
    vec3 surface = vec3(0.0);
    vec3 behind = vec3(0.0);
    float surfaceCount = 0.0;
    float behindCount = 0.0;
    for (int y = -RESOLVE_RADIUS; y <= RESOLVE_RADIUS; ++y)
        for (int x = -RESOLVE_RADIUS; x <= RESOLVE_RADIUS; ++x)
        {
            ivec2 neighbour = pixel + ivec2(x, y);
            if (!InImage(neighbour))
                continue;
            uint neighbourMask = imageLoad(AlphaMaskBuffer, neighbour).r;
            if (neighbourMask == 0u)
                continue;
            vec3 color = texelFetch(InputBuffer, neighbour, 0).rgb;
            if ((neighbourMask & KEPT_BIT) != 0u)
            {
                surface += color;
                surfaceCount += 1.0;
            }
            else
            {
                behind += color;
                behindCount += 1.0;
            }
        }
    // With only one of the two seen nearby there is nothing to blend: the pixel stays as drawn.
    if (surfaceCount == 0.0 || behindCount == 0.0)
    {
        imageStore(OutputBuffer, pixel, own);
        return;
    }
    vec3 resolved = mix(behind / behindCount, surface / surfaceCount, coverage);
    imageStore(OutputBuffer, pixel, vec4(resolved, own.a));
}
