// Compute kernels of the "OcclusionMask" program: the path tracer's full-resolution occlusion
// mask, 1 open and 0 closed in. Each target pixel's diffuse ray (cosine-distributed about its
// normal) tells how near the closest surface lies in one direction: open beyond a few reservoir
// cells (the cell size grows with the distance from the eye, so the radius covers about as many
// pixels anywhere). OcclusionUpscale interpolates those values to every pixel from the target
// pixels on its own surface; OcclusionReproject accumulates them over frames through the
// velocity image where last frame's surface is the same; OcclusionFilter smooths the result
// over its surface into the mask that the path-tracing kernels read.

#define FW_USE_EYE
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_VIEW_PROJECTION_INVERSE
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"
#include "Library/Pathtracing.glsl"
#include "Library/Ray.glsl"

// Colour images are read through image loads, a fraction of a sampler's cost on a software
// rasterizer; depth and the RGB16F velocity have no image format and stay on samplers.
uniform sampler2D DepthBuffer;
layout(rgba8) uniform readonly image2D NormalBuffer;
uniform sampler2D VelocityBuffer;
uniform sampler2D PreviousDepthBuffer;
layout(rgba8) uniform readonly image2D PreviousNormalBuffer;
// The rays through their texel views: llvmpipe loads a storage element lane by lane, a texel
// fetch all lanes at once.
uniform samplerBuffer RayBuffer;         // two RGBA32F texels per ray
uniform samplerBuffer RayRadianceBuffer; // RG32F: two words per ray
// Each target pixel's surface as the path tracer's sample kernel stored it (the world position
// at its sample pixel, w < 0 for none): one image load instead of a depth texel and an inverse
// projection.
layout(rgba32f) uniform readonly image2D TargetSurfaceBuffer;
layout(r16f) uniform writeonly image2D OutputBuffer;
layout(r16f) uniform readonly image2D HistoryAoBuffer;
layout(r16f) uniform readonly image2D PreviousAoBuffer;
// This frame's surfaces as OcclusionUpscale finds them, for the later passes: one image load
// instead of a depth texel (a sampler read), the normal's load and an inverse projection (the
// filter would project each pixel twice or more). xyz the world position's bits, w the encoded
// normal packed (0 for no surface).
layout(rgba32ui) uniform writeonly uimage2D RWSurfaceBuffer;
layout(rgba32ui) uniform readonly uimage2D SurfaceBuffer;
uniform float CellSize;
uniform uint SamplingMode;
uniform uint HasOcclusion;
uniform uvec2 BufferDimensions;

// The radius, in reservoir cells, within which a surface occludes.
const float kRadiusCells = 4.0;
// Share of the accumulated history in each frame's value.
const float kHistoryWeight = 0.9;

bool InImage(ivec2 p) { return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, ivec2(BufferDimensions))); }

// A pixel's surface from its depth and encoded normal; false where there is none.
bool MakeSurface(ivec2 p, float depth, vec4 encoded, mat4 inverseViewProjection, out vec3 position, out vec3 normal)
{
    position = vec3(0.0);
    normal = vec3(0.0, 0.0, 1.0);
    if (depth >= 1.0 || dot(encoded.xyz, encoded.xyz) == 0.0)
        return false;
    vec2 uv = (vec2(p) + 0.5) / vec2(BufferDimensions);
    vec4 world = inverseViewProjection * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    position = world.xyz / world.w;
    normal = DecodeNormal(encoded);
    return !any(isnan(position)) && !any(isinf(position));
}

bool LoadSurface(ivec2 p, bool previous, out vec3 position, out vec3 normal)
{
    float depth = previous ? texelFetch(PreviousDepthBuffer, p, 0).r : texelFetch(DepthBuffer, p, 0).r;
    vec4 encoded = previous ? imageLoad(PreviousNormalBuffer, p) : imageLoad(NormalBuffer, p);
    return MakeSurface(p, depth, encoded, previous ? PreviousViewProjectionInverse : ViewProjectionInverse, position, normal);
}

// LoadSurface of this frame as OcclusionUpscale stored it. None off the image (the load gives 0).
bool LoadStoredSurface(ivec2 p, out vec3 position, out vec3 normal)
{
    uvec4 stored = imageLoad(SurfaceBuffer, p);
    position = uintBitsToFloat(stored.xyz);
    normal = DecodeNormal(unpackUnorm4x8(stored.w));
    return stored.w != 0u;
}

float GetRadius(vec3 position) { return max(distance(Eye, position) * CellSize * kRadiusCells, 1e-4); }

// Within the radius of a point's tangent plane and facing the same way.
float GetSurfaceWeight(vec3 position, vec3 normal, float radius, vec3 otherPosition, vec3 otherNormal)
{
    float planeDistance = abs(dot(otherPosition - position, normal)) / radius;
    return clamp(1.0 - planeDistance * 4.0, 0.0, 1.0) * clamp(dot(normal, otherNormal) * 4.0 - 3.0, 0.0, 1.0);
}

float ReadOcclusion(bool history, ivec2 p)
{
    float value = history ? imageLoad(HistoryAoBuffer, p).r : imageLoad(PreviousAoBuffer, p).r;
    return isnan(value) || isinf(value) ? 1.0 : clamp(value, 0.0, 1.0);
}

// The 2 x 2 target pixels a block of pixels blends (tap y x 2 + x): each one's surface where its
// ray left (w: 1 where it has one) and its normal (w: the ray's hit distance, -1 for none).
struct UpscaleTaps
{
    vec4 position[4];
    vec4 normal[4];
};

UpscaleTaps LoadUpscaleTaps(ivec2 base, uvec2 targetDimensions)
{
    UpscaleTaps taps;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            ivec2 target = base + ivec2(x, y);
            vec3 samplePosition = vec3(0.0), sampleNormal = vec3(0.0, 0.0, 1.0);
            bool valid = all(greaterThanEqual(target, ivec2(0))) && all(lessThan(uvec2(target), targetDimensions));
            uint ray = valid ? uint(target.y) * targetDimensions.x + uint(target.x) : 0u;
            valid = valid && ray < uint(textureSize(RayBuffer)) / 2u && ray < uint(textureSize(RayRadianceBuffer));
            vec3 direction = texelFetch(RayBuffer, int(2u * ray + 1u)).xyz;
            vec4 stored = valid ? imageLoad(TargetSurfaceBuffer, target) : vec4(0.0, 0.0, 0.0, -1.0);
            valid = valid && dot(direction, direction) != 0.0 && stored.w >= 0.0;
            samplePosition = valid ? stored.xyz : samplePosition;
            sampleNormal = valid ? DecodeNormal(imageLoad(NormalBuffer, GetSamplePixel(target, SamplingMode, BufferDimensions))) : sampleNormal;
            float hitDistance = valid ? unpackHalf2x16(floatBitsToUint(texelFetch(RayRadianceBuffer, int(ray)).y)).y : -1.0;
            taps.position[y * 2 + x] = vec4(samplePosition, valid ? 1.0 : 0.0);
            taps.normal[y * 2 + x] = vec4(sampleNormal, hitDistance);
        }
    return taps;
}

// A pixel within the image, of depth `depth`, at `f` between its taps.
void UpscalePixel(ivec2 pixel, float depth, vec2 f, UpscaleTaps taps)
{
    vec4 encoded = imageLoad(NormalBuffer, pixel);
    vec3 position, normal;
    bool valid = MakeSurface(pixel, depth, encoded, ViewProjectionInverse, position, normal);
    imageStore(RWSurfaceBuffer, pixel, uvec4(floatBitsToUint(position), valid ? packUnorm4x8(encoded) : 0u));
    // A pixel without a surface runs the taps as well and stores open: after an early return
    // llvmpipe's loads cost more than the work a lane without a surface does for nothing.
    float radius = GetRadius(position);
    float sum = 0.0, weights = 0.0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            vec4 samplePosition = taps.position[y * 2 + x], sampleNormal = taps.normal[y * 2 + x];
            if (samplePosition.w == 0.0)
                continue;
            float bilinear = (x == 0 ? 1.0 - f.x : f.x) * (y == 0 ? 1.0 - f.y : f.y);
            float weight = (bilinear + 1e-3) * GetSurfaceWeight(position, normal, radius, samplePosition.xyz, sampleNormal.xyz);
            float hitDistance = sampleNormal.w;
            float open = hitDistance < 0.0 || isnan(hitDistance) ? 1.0 : smoothstep(0.0, radius, hitDistance);
            sum += open * weight;
            weights += weight;
        }
    // No target pixel on this surface: last frame's value here, or open.
    float result = weights > 0.0 ? sum / weights : (HasOcclusion != 0u ? ReadOcclusion(true, pixel) : 1.0);
    imageStore(OutputBuffer, pixel, vec4(valid ? result : 1.0));
}

// Each invocation upscales the pixels that blend one set of 2 x 2 target pixels, as the path
// tracer's resolves do: a block of the target scale's size, so that it loads those target pixels
// once with every lane busy (a group's shared tile kept most lanes idle while it loaded, then read
// its taps lane by lane). Invocation i takes the block whose blend base is i - 1: dispatched over
// the target size plus one each way.
_kernel void OcclusionUpscale()
{
    uvec2 scale = GetTargetScale(SamplingMode);
    ivec2 base = ivec2(gl_GlobalInvocationID.xy) - 1;
    UpscaleTaps taps = LoadUpscaleTaps(base, GetTargetDimensions(SamplingMode, BufferDimensions));
    ivec2 first = GetBlockFirstPixel(base, scale);
    // Loops tested at the end: llvmpipe runs a for loop's body once more, idle, before it leaves.
    int y = 0;
    do
    {
        int x = 0;
        do
        {
            ivec2 corner = first + ivec2(x, y);
            vec4 depths = textureGather(DepthBuffer, GetGatherCoordinates(corner, BufferDimensions));
            for (int i = 0; i < 4; ++i)
            {
                ivec2 offset = ivec2(i & 1, i >> 1), pixel = corner + offset;
                if (x + offset.x >= int(scale.x) || y + offset.y >= int(scale.y) || !InImage(pixel))
                    continue;
                vec2 f;
                GetBlendBase(pixel, scale, f);
                UpscalePixel(pixel, GetGatheredTexel(depths, i), f, taps);
            }
            x += 2;
        } while (x < int(scale.x));
        y += 2;
    } while (y < int(scale.y));
}

// Invocations off the image run through: their loads give 0 and their store is dropped, cheaper
// than an early return, after which llvmpipe's loads cost more.
_kernel void OcclusionReproject()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    float current = ReadOcclusion(false, pixel);
    vec3 position, normal;
    float result = current;
    if (HasOcclusion != 0u && LoadStoredSurface(pixel, position, normal))
    {
        vec2 uv = (vec2(pixel) + 0.5) / vec2(BufferDimensions);
        ivec2 previous = ivec2(floor((uv - texelFetch(VelocityBuffer, pixel, 0).xy) * vec2(BufferDimensions)));
        vec3 previousPosition, previousNormal;
        if (InImage(previous) && LoadSurface(previous, true, previousPosition, previousNormal))
        {
            float weight = GetSurfaceWeight(position, normal, GetRadius(position), previousPosition, previousNormal);
            result = mix(current, ReadOcclusion(true, previous), kHistoryWeight * step(0.5, weight));
        }
    }
    imageStore(OutputBuffer, pixel, vec4(result));
}

// The path-tracing kernels read the final mask at the sample pixels only (the temporal passes,
// this frame's and last frame's), and no pass takes it as history: each invocation filters one
// target pixel's sample pixel and writes that value over the target pixel's block, so every texel
// holds what its block's sample sees. Dispatched over the target size: a full-size filter cost
// four to five bare passes. Only the mask's debug view shows the other pixels: with it on
// (FILTER_EVERY_PIXEL) the filter runs over the whole image.
// The taps load their stored surfaces themselves: with the positions stored, a tap is two image
// loads, cheaper on llvmpipe than a group's shared tile (filled in rounds, then read lane by lane).
_kernel void OcclusionFilter()
{
// Invocations off the image (off the target) run through, as OcclusionReproject's: their stores
// fall off the image.
#ifdef FILTER_EVERY_PIXEL
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
#else
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
    ivec2 pixel = GetSamplePixel(t, SamplingMode, BufferDimensions);
#endif
    vec3 position, normal;
    bool valid = LoadStoredSurface(pixel, position, normal);
    float value = ReadOcclusion(false, pixel);
    float radius = GetRadius(position);
    // Nine taps two pixels apart cover the same 5 x 5 footprint at a third of the weights.
    float sum = 0.0, weights = 0.0;
    for (int y = -2; y <= 2; y += 2)
        for (int x = -2; x <= 2; x += 2)
        {
            // The centre tap loads its own surface again: taking the pixel's values instead was
            // slower (the loop no longer unrolled, it seems). Off the image the load gives no surface.
            ivec2 p = pixel + ivec2(x, y);
            vec3 otherPosition, otherNormal;
            if (!LoadStoredSurface(p, otherPosition, otherNormal))
                continue;
            float weight = exp(-0.125 * float(x * x + y * y)) * GetSurfaceWeight(position, normal, radius, otherPosition, otherNormal);
            sum += ReadOcclusion(false, p) * weight;
            weights += weight;
        }
    vec4 result = vec4(valid ? (weights > 0.0 ? sum / weights : value) : 1.0);
#ifdef FILTER_EVERY_PIXEL
    imageStore(OutputBuffer, pixel, result);
#else
    // The block's pixels, from the first; loops tested at the end (llvmpipe runs a for loop's body
    // once more, idle, before it leaves).
    uvec2 scale = GetTargetScale(SamplingMode);
    ivec2 first = t * ivec2(scale);
    int by = 0;
    do
    {
        int bx = 0;
        do
        {
            ivec2 p = first + ivec2(bx, by);
            if (InImage(p))
                imageStore(OutputBuffer, p, result);
        } while (++bx < int(scale.x));
    } while (++by < int(scale.y));
#endif
}
