// Depth of field at half resolution, in seven kernels. The circle of confusion is a signed radius
// in pixels of the full image: positive behind the focus plane (the far field), negative in front
// of it (the near field), at most MaxBlurSize either way.
//
// DownsampleDoF  the full image (InputImage) into half resolution (OutputBuffer): the mean of
//                the 2 x 2 colours, which keeps the energy of small highlights for their bokeh,
//                and in alpha the circle of confusion of the nearest of the four depths.
// ReprojectDoF   steadies that image against the history where the surface was last frame,
//                clamped to the 3 x 3 neighbourhood (only with UseTAA and HasHistory).
// FlattenCoC     the largest circle of confusion of each 8 x 8 tile (one group per tile), and
//                the reprojected image as the next frame's history.
// DilateCoC      per tile, the largest circle of any tile within MaxCoCTiles.xy tiles that
//                reaches it: a gather over a tile then sees every sample that can spread onto it.
// ConvolveDoF    the gather: samples on a spiral of uniform density over the tile's dilated
//                radius, each spread over its own bokeh shape (BokehBlend: 0 circle, 1 polygon of
//                BokehShape blades turned by BokehAngle, 3 star) of its own radius. Samples behind
//                the focus plane make the far field, samples in front the near field; each sample
//                brings the share of its light that its shape lays on this pixel, so a blurred
//                foreground thins out towards its rim, and a far sample behind the pixel's own
//                surface spreads over it no further than the pixel's own circle. Both fields are stored premultiplied by
//                their coverage; the nearest circle that covers the pixel goes to ClosestCoC.
// FilterDoF      a 3 x 3 median over a field, which removes the spiral's sampling pattern.
// CombineDoF     the full image in place: the far field over each pixel by the field-blend curve
//                of its own circle, the near field over that by its coverage (whole on the
//                foreground's own pixels) and the curve of the nearest circle covering it.
//                FieldBlendDebug shows the two blend factors instead (red far, green near) over
//                the dimmed image.

#define FW_USE_PROJECTION_INVERSE
#include "BuiltIns.glsl"
#include "Library/Blend.glsl"
#include "Library/GBuffer.glsl"

uniform sampler2D DepthBuffer;
uniform sampler2D InputBuffer;
// InputBuffer's texture where a kernel only reads it at whole pixels: an image load costs a
// fraction of a point read through a sampler here.
layout(rgba16f) uniform readonly image2D InputImage;
layout(rgba16f) uniform writeonly image2D OutputBuffer;
uniform sampler2D HistoryBuffer;
layout(rgba16f) uniform writeonly image2D RWHistoryBuffer;
layout(r16f) uniform readonly image2D MaxCoCBuffer;
layout(r16f) uniform writeonly image2D RWMaxCoCBuffer;
uniform sampler2D ClosestCoCBuffer;
layout(r16f) uniform writeonly image2D RWClosestCoCBuffer;
uniform sampler2D FarFieldBuffer;
layout(rgba16f) uniform writeonly image2D RWFarFieldBuffer;
uniform sampler2D NearFieldBuffer;
layout(rgba16f) uniform writeonly image2D RWNearFieldBuffer;
uniform sampler2D VelocityBuffer;
uniform int UseTAA;
uniform int HasHistory;
uniform float BokehBlend;
uniform float BokehAngle;
uniform float BokehShape;
uniform float FocusPoint;
uniform float FocusScale;
uniform float MaxBlurSize;
uniform float RadiusScale;
uniform float FieldBlendOffset;
uniform float FieldBlendMultiply;
uniform float FieldBlendPower;
uniform float FieldBlendDebug;
uniform uvec2 BufferDimensions;
uniform uvec4 MaxCoCTiles;

const float kPi = 3.14159265;
const float kGoldenAngle = 2.39996323;
const float kHistoryWeight = 0.8;
const int kMaxSamples = 256;
const float kTilePixels = 16.0; // a tile is 8 half-resolution pixels, 16 of the full image
// Samples blurred by less than this many pixels belong to neither field: a surface at the focus
// distance, whose circle comes out a hair either side of 0, must not spread as a foreground.
const float kInFocus = 0.5;

bool IsFinite(vec4 value) { return !any(isnan(value)) && !any(isinf(value)); }

bool Inside(ivec2 pixel) { return all(lessThan(uvec2(pixel), BufferDimensions)); }

// The signed circle of confusion of a depth at a texture coordinate of the full image: the
// thin-lens blur FocusScale x (1 - focus / z) at the view depth z.
float CircleOfConfusion(float depth, vec2 uv)
{
    vec4 view = ProjectionInverse * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    float z = max(-view.z / view.w, 1e-6);
    float coc = FocusScale * (1.0 - FocusPoint / z);
    return isnan(coc) ? 0.0 : clamp(coc, -MaxBlurSize, MaxBlurSize);
}

// Where the kernel's rim lies in a direction, relative to its radius: 1 all round for the circle,
// from the inradius to 1 at the corners for the polygon, the edges pulled further in for the star.
float ShapeRadius(float angle)
{
    float blend = clamp(BokehBlend, 0.0, 3.0);
    if (blend <= 0.0)
        return 1.0;
    float sector = 2.0 * kPi / max(BokehShape, 3.0);
    float fromEdgeMiddle = mod(angle - BokehAngle, sector) - 0.5 * sector;
    float polygon = cos(0.5 * sector) / cos(fromEdgeMiddle);
    return mix(1.0, pow(polygon, 1.0 + 2.0 * max(blend - 1.0, 0.0)), min(blend, 1.0));
}

// The kernel's area over that of the circle of the same radius.
float ShapeArea()
{
    if (BokehBlend <= 0.0)
        return 1.0;
    float sum = 0.0;
    for (int i = 0; i < 32; ++i)
    {
        float r = ShapeRadius((float(i) + 0.5) * (2.0 * kPi / 32.0));
        sum += r * r;
    }
    return sum / 32.0;
}

_kernel void DownsampleDoF()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!Inside(pixel))
        return;
    ivec2 fullSize = imageSize(InputImage);
    // The four depths from one gather at the corner the 2 x 2 texels share (edge-clamped by the
    // sampler as the colour reads are by hand): one sampler read instead of four. A gather's
    // components are (x0, y1), (x1, y1), (x1, y0), (x0, y0).
    vec4 gathered = textureGather(DepthBuffer, vec2(pixel * 2 + 1) / vec2(textureSize(DepthBuffer, 0)));
    vec3 sum = vec3(0.0);
    float nearest = 2.0;
    ivec2 nearestSource = pixel * 2;
    for (int i = 0; i < 4; ++i)
    {
        ivec2 source = min(pixel * 2 + ivec2(i & 1, i >> 1), fullSize - 1);
        sum += max(FiniteOrZero(imageLoad(InputImage, source).rgb), vec3(0.0));
        float depth = i == 0 ? gathered.w : i == 1 ? gathered.z : i == 2 ? gathered.x : gathered.y;
        if (depth < nearest)
        {
            nearest = depth;
            nearestSource = source;
        }
    }
    // The circle of the nearest depth, worked out once rather than at each nearer one (every
    // side of a branch runs here).
    float coc = nearest < 2.0 ? CircleOfConfusion(nearest, (vec2(nearestSource) + 0.5) / vec2(fullSize)) : 0.0;
    imageStore(OutputBuffer, pixel, vec4(0.25 * sum, coc));
}

_kernel void ReprojectDoF()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!Inside(pixel))
        return;
    vec4 current = imageLoad(InputImage, pixel);
    vec4 result = current;
    if (UseTAA != 0 && HasHistory != 0)
    {
        ivec2 size = ivec2(BufferDimensions);
        ivec2 fullSize = textureSize(VelocityBuffer, 0);
        vec2 velocity = texelFetch(VelocityBuffer, min(pixel * 2, fullSize - 1), 0).xy;
        vec2 previous = (vec2(pixel) + 0.5) / vec2(size) - velocity;
        bool onScreen = all(greaterThanEqual(previous, vec2(0.0))) && all(lessThanEqual(previous, vec2(1.0)));
        vec4 history = textureLod(HistoryBuffer, previous, 0.0);
        // A history that is not finite is never fed back: one NaN would never decay.
        if (onScreen && IsFinite(history))
        {
            vec4 low = current, high = current;
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                {
                    vec4 neighbour = imageLoad(InputImage, clamp(pixel + ivec2(x, y), ivec2(0), size - 1));
                    low = min(low, neighbour);
                    high = max(high, neighbour);
                }
            result = mix(current, clamp(history, low, high), kHistoryWeight);
        }
    }
    imageStore(OutputBuffer, pixel, result);
}

shared float s_tileMax[64];

_kernel void FlattenCoC()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    uint index = gl_LocalInvocationIndex;
    float radius = 0.0;
    if (Inside(pixel))
    {
        vec4 value = imageLoad(InputImage, pixel);
        imageStore(RWHistoryBuffer, pixel, value);
        radius = isnan(value.a) ? 0.0 : abs(value.a);
    }
#if defined(GL_ARB_shader_ballot) && defined(FW_LLVMPIPE)
    // The software rasteriser's SIMD groups hold four, eight or sixteen consecutive invocations:
    // each group's largest is found in registers, and only the groups' results pass through shared
    // memory, read at one address by the whole group as slots 4k (one barrier instead of seven).
    for (uint i = 0u; i < 16u; ++i)
    {
        float other = readInvocationARB(radius, i);
        radius = i < gl_SubGroupSizeARB ? max(radius, other) : radius;
    }
    s_tileMax[index] = radius;
    barrier();
    radius = s_tileMax[0];
    for (uint i = 1u; i < 16u; ++i)
        radius = max(radius, s_tileMax[i * 4u]);
#else
    s_tileMax[index] = radius;
    barrier();
    for (uint stride = 32u; stride > 0u; stride >>= 1u)
    {
        if (index < stride)
            s_tileMax[index] = max(s_tileMax[index], s_tileMax[index + stride]);
        barrier();
    }
    radius = s_tileMax[0];
#endif
    if (index == 0u)
        imageStore(RWMaxCoCBuffer, ivec2(gl_WorkGroupID.xy), vec4(radius));
}

_kernel void DilateCoC()
{
    ivec2 tile = ivec2(gl_GlobalInvocationID.xy);
    ivec2 tiles = ivec2(MaxCoCTiles.zw);
    if (any(greaterThanEqual(tile, tiles)))
        return;
    // Farther than the image, no tile is left to look at.
    ivec2 reach = ivec2(min(MaxCoCTiles.xy, uvec2(tiles)));
    float largest = 0.0;
    for (int y = -reach.y; y <= reach.y; ++y)
        for (int x = -reach.x; x <= reach.x; ++x)
        {
            ivec2 neighbour = tile + ivec2(x, y);
            if (any(lessThan(neighbour, ivec2(0))) || any(greaterThanEqual(neighbour, tiles)))
                continue;
            float radius = imageLoad(MaxCoCBuffer, neighbour).r;
            // The gap between the two tiles' nearest pixels.
            vec2 gap = max(abs(vec2(x, y)) - 1.0, 0.0) * kTilePixels;
            if (radius > length(gap))
                largest = max(largest, radius);
        }
    imageStore(RWMaxCoCBuffer, tile, vec4(largest));
}

// The gather's sample pattern, shared by a group: a group lies in one tile, so every pixel of it
// gathers over the same reach with the same samples. Per sample: its offset in pixels of the full
// image, its distance, and the kernel's rim in the direction from the sample back to the pixel.
shared vec4 s_samples[kMaxSamples];

// One sample's share of a pixel's two fields: `pattern` is its offset, distance and the kernel's
// rim towards the pixel, `s` its colour and circle, `centerCoC` the pixel's own circle.
void Gather(vec4 pattern, vec4 s, float centerCoC, float sampleArea, float shapeArea, inout vec3 farSum,
            inout float farWeight, inout vec3 nearSum, inout float nearWeight, inout float closest)
{
    float radius = abs(s.a);
    // The sample spreads its light over its kernel around itself, with an edge one pixel soft.
    // On a far pixel, a sample behind its surface reaches it only within the pixel's own
    // circle: the nearer surface hides the rest of that bokeh. (Pixels in focus or in front
    // keep the far field whole: the combine reads it filtered across their edges.)
    float spread = centerCoC > kInFocus && s.a > centerCoC ? centerCoC : radius;
    float coverage = clamp(spread * pattern.w + 1.0 - pattern.z, 0.0, 1.0);
    if (coverage <= 0.0)
        return;
    float weight = coverage * sampleArea / (shapeArea * (radius + 0.5) * (radius + 0.5));
    if (s.a > kInFocus)
    {
        farSum += s.rgb * weight;
        farWeight += weight;
    }
    else if (s.a < -kInFocus)
    {
        nearSum += s.rgb * weight;
        nearWeight += weight;
        closest = min(closest, s.a);
    }
}

_kernel void ConvolveDoF()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = ivec2(BufferDimensions);
    // MaxCoCTiles.xy is the tile size here, a multiple of the group's, so the group's first pixel
    // names the tile of all of them.
    ivec2 tile = ivec2(gl_WorkGroupID.xy * gl_WorkGroupSize.xy) / ivec2(max(MaxCoCTiles.xy, uvec2(1u)));
    float reach = min(imageLoad(MaxCoCBuffer, min(tile, ivec2(MaxCoCTiles.zw) - 1)).r, MaxBlurSize);

    // Samples a spacing of about RadiusScale apart, on a spiral of uniform density: each stands
    // for the same area of the disc.
    int count = reach >= 1.0 ? clamp(int(ceil(reach * reach / (2.0 * max(RadiusScale, 0.05)))), 1, kMaxSamples) : 0;
    for (int i = int(gl_LocalInvocationIndex); i < count; i += 64)
    {
        float r = reach * sqrt((float(i) + 0.5) / float(count));
        float angle = float(i) * kGoldenAngle;
        s_samples[i] = vec4(r * cos(angle), r * sin(angle), r, ShapeRadius(angle + kPi));
    }
    barrier();
    if (!Inside(pixel))
        return;

    vec4 center = imageLoad(InputImage, pixel);
    float closest = min(center.a, 0.0);
    // Nothing in reach is blurred by a pixel or more: the pixel is its own field.
    if (count == 0)
    {
        imageStore(RWFarFieldBuffer, pixel, center.a > kInFocus ? vec4(center.rgb, 1.0) : vec4(0.0));
        imageStore(RWNearFieldBuffer, pixel, center.a < -kInFocus ? vec4(center.rgb, 1.0) : vec4(0.0));
        imageStore(RWClosestCoCBuffer, pixel, vec4(closest));
        return;
    }

    // The samples are read filtered at their exact places, so every texel reaches some sample
    // though there are fewer samples than texels: a lone highlight keeps its whole shape.
    float sampleArea = kPi * reach * reach / float(count + 1);
    float shapeArea = kPi * ShapeArea();
    vec2 texel = 1.0 / vec2(size);
    vec2 centerUv = (vec2(pixel) + 0.5) * texel;
    vec3 farSum = vec3(0.0), nearSum = vec3(0.0);
    float farWeight = 0.0, nearWeight = 0.0;
    // The pixel itself first, then the spiral outwards, tested at the end of each turn: a loop
    // tested at its top runs its body once more, idle, on this rasteriser. Lanes whose group has
    // no sample have left above.
    Gather(vec4(0.0, 0.0, 0.0, 1.0), center, center.a, sampleArea, shapeArea, farSum, farWeight, nearSum, nearWeight,
           closest);
    int i = 0;
    do
    {
        vec4 pattern = s_samples[i];
        Gather(pattern, textureLod(InputBuffer, centerUv + 0.5 * pattern.xy * texel, 0.0), center.a, sampleArea,
               shapeArea, farSum, farWeight, nearSum, nearWeight, closest);
    } while (++i < count);
    vec4 far = farWeight > 0.0 ? vec4(farSum / farWeight, 1.0) : vec4(0.0);
    float nearCoverage = clamp(nearWeight, 0.0, 1.0);
    vec4 near = nearWeight > 0.0 ? vec4(nearSum / nearWeight * nearCoverage, nearCoverage) : vec4(0.0);
    imageStore(RWFarFieldBuffer, pixel, far);
    imageStore(RWNearFieldBuffer, pixel, near);
    imageStore(RWClosestCoCBuffer, pixel, vec4(closest));
}

void Order(inout vec4 a, inout vec4 b)
{
    vec4 low = min(a, b);
    b = max(a, b);
    a = low;
}

_kernel void FilterDoF()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!Inside(pixel))
        return;
    ivec2 size = ivec2(BufferDimensions);
    vec4 p[9];
    for (int i = 0; i < 9; ++i)
        p[i] = imageLoad(InputImage, clamp(pixel + ivec2(i % 3 - 1, i / 3 - 1), ivec2(0), size - 1));
    // The median of nine, per channel, by a fixed exchange network.
    Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
    Order(p[0], p[1]); Order(p[3], p[4]); Order(p[6], p[7]);
    Order(p[1], p[2]); Order(p[4], p[5]); Order(p[7], p[8]);
    Order(p[0], p[3]); Order(p[5], p[8]); Order(p[4], p[7]);
    Order(p[3], p[6]); Order(p[1], p[4]); Order(p[2], p[5]);
    Order(p[4], p[7]); Order(p[4], p[2]); Order(p[6], p[4]);
    Order(p[4], p[2]);
    imageStore(OutputBuffer, pixel, p[4]);
}

// 0 below FieldBlendOffset pixels of blur, rising over 1 - FieldBlendMultiply pixels to 1, shaped
// by FieldBlendPower.
float FieldBlend(float radius)
{
    float t = clamp((radius - FieldBlendOffset) / max(1.0 - FieldBlendMultiply, 0.005), 0.0, 1.0);
    return pow(t, max(FieldBlendPower, 0.005));
}

_kernel void CombineDoF()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!Inside(pixel))
        return;
    vec4 sharp = imageLoad(InputImage, pixel);
    vec2 uv = (vec2(pixel) + 0.5) / vec2(BufferDimensions);
    float coc = CircleOfConfusion(texelFetch(DepthBuffer, pixel, 0).r, uv);
    vec4 far = textureLod(FarFieldBuffer, uv, 0.0);
    vec4 near = textureLod(NearFieldBuffer, uv, 0.0);
    float closest = textureLod(ClosestCoCBuffer, uv, 0.0).r;
    // Both fields are premultiplied by their coverage.
    float farCurve = FieldBlend(max(coc, 0.0));
    float farBlend = farCurve * clamp(far.a, 0.0, 1.0);
    vec3 color = sharp.rgb * (1.0 - farBlend) + far.rgb * farCurve;
    // A blurred foreground thins out beyond its rim; on its own pixels it is shown whole, since
    // what lies behind them is not in the image (the sharp pixel there is the foreground itself).
    float nearCoverage = clamp(near.a, 0.0, 1.0);
    float nearOpacity = nearCoverage > 1e-4 ? max(nearCoverage, FieldBlend(max(-coc, 0.0))) : 0.0;
    float nearBlend = FieldBlend(max(-closest, 0.0)) * nearOpacity;
    color = mix(color, near.rgb / max(nearCoverage, 1e-4), nearBlend);
    if (FieldBlendDebug > 0.5)
        color = vec3(0.25 * GetLuminance(sharp.rgb)) + 0.75 * vec3(farBlend, nearBlend, 0.0);
    imageStore(OutputBuffer, pixel, vec4(FiniteOrZero(color), sharp.a));
}
