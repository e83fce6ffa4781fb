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

uniform sampler2D DepthBuffer;
uniform sampler2D NormalBuffer;
uniform sampler2D VelocityBuffer;
uniform sampler2D PreviousDepthBuffer;
uniform sampler2D PreviousNormalBuffer;
layout(std430) readonly buffer RayBuffer { Ray rays[]; };
layout(std430) readonly buffer RayRadianceBuffer { uvec2 rayRadiance[]; };
layout(r16f) uniform writeonly image2D OutputBuffer;
uniform sampler2D HistoryAoBuffer;
uniform sampler2D PreviousAoBuffer;
uniform float CellSize;
uniform uint SamplingMode;
uniform uint HasOcclusion;
uniform uvec2 BufferDimensions;

// The radius, in reservoir cells, within which a surface occludes.
const float kRadiusCells = 4.0;
// Share of the accumulated history in each frame's value.
const float kHistoryWeight = 0.9;

bool InImage(ivec2 p) { return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, ivec2(BufferDimensions))); }

bool LoadSurface(ivec2 p, sampler2D depthBuffer, sampler2D normalBuffer, mat4 inverseViewProjection,
                 out vec3 position, out vec3 normal)
{
    float depth = texelFetch(depthBuffer, p, 0).r;
    vec4 encoded = texelFetch(normalBuffer, p, 0);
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

float GetRadius(vec3 position) { return max(distance(Eye, position) * CellSize * kRadiusCells, 1e-4); }

// Within the radius of a point's tangent plane and facing the same way.
float GetSurfaceWeight(vec3 position, vec3 normal, float radius, vec3 otherPosition, vec3 otherNormal)
{
    float planeDistance = abs(dot(otherPosition - position, normal)) / radius;
    return clamp(1.0 - planeDistance * 4.0, 0.0, 1.0) * clamp(dot(normal, otherNormal) * 4.0 - 3.0, 0.0, 1.0);
}

float ReadOcclusion(sampler2D image, ivec2 p)
{
    float value = texelFetch(image, p, 0).r;
    return isnan(value) || isinf(value) ? 1.0 : clamp(value, 0.0, 1.0);
}

_kernel void OcclusionUpscale()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec3 position, normal;
    if (!LoadSurface(pixel, DepthBuffer, NormalBuffer, ViewProjectionInverse, position, normal))
    {
        imageStore(OutputBuffer, pixel, vec4(1.0));
        return;
    }
    float radius = GetRadius(position);
    uvec2 scale = GetTargetScale(SamplingMode);
    uvec2 targetDimensions = GetTargetDimensions(SamplingMode, BufferDimensions);
    // The four target pixels around this one's place among the sample pixels.
    vec2 at = (vec2(pixel) - vec2(scale / 2u)) / vec2(scale);
    ivec2 base = ivec2(floor(at));
    vec2 f = at - vec2(base);
    float sum = 0.0, weights = 0.0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            ivec2 target = base + ivec2(x, y);
            if (any(lessThan(target, ivec2(0))) || any(greaterThanEqual(uvec2(target), targetDimensions)))
                continue;
            uint ray = uint(target.y) * targetDimensions.x + uint(target.x);
            if (ray >= uint(rays.length()) || ray >= uint(rayRadiance.length()))
                continue;
            Ray r = rays[ray];
            if (dot(r.direction, r.direction) == 0.0)
                continue;
            vec3 sampleNormal;
            vec3 samplePosition;
            if (!LoadSurface(GetSamplePixel(target, SamplingMode, BufferDimensions), DepthBuffer, NormalBuffer,
                             ViewProjectionInverse, samplePosition, sampleNormal))
                continue;
            float bilinear = (x == 0 ? 1.0 - f.x : f.x) * (y == 0 ? 1.0 - f.y : f.y);
            float weight = (bilinear + 1e-3) * GetSurfaceWeight(position, normal, radius, samplePosition, sampleNormal);
            float hitDistance = unpackHalf2x16(rayRadiance[ray].y).y;
            float open = hitDistance < 0.0 || isnan(hitDistance) ? 1.0 : smoothstep(0.0, radius, hitDistance);
            sum += open * weight;
            weights += weight;
        }
    // No target pixel on this surface: last frame's value here, or open.
    float result = weights > 0.0 ? sum / weights : (HasOcclusion != 0u ? ReadOcclusion(HistoryAoBuffer, pixel) : 1.0);
    imageStore(OutputBuffer, pixel, vec4(result));
}

_kernel void OcclusionReproject()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    float current = ReadOcclusion(PreviousAoBuffer, pixel);
    vec3 position, normal;
    float result = current;
    if (HasOcclusion != 0u && LoadSurface(pixel, DepthBuffer, NormalBuffer, ViewProjectionInverse, position, normal))
    {
        vec2 uv = (vec2(pixel) + 0.5) / vec2(BufferDimensions);
        ivec2 previous = ivec2(floor((uv - texelFetch(VelocityBuffer, pixel, 0).xy) * vec2(BufferDimensions)));
        vec3 previousPosition, previousNormal;
        if (InImage(previous) && LoadSurface(previous, PreviousDepthBuffer, PreviousNormalBuffer,
                                             PreviousViewProjectionInverse, previousPosition, previousNormal))
        {
            float weight = GetSurfaceWeight(position, normal, GetRadius(position), previousPosition, previousNormal);
            result = mix(current, ReadOcclusion(HistoryAoBuffer, previous), kHistoryWeight * step(0.5, weight));
        }
    }
    imageStore(OutputBuffer, pixel, vec4(result));
}

_kernel void OcclusionFilter()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec3 position, normal;
    if (!LoadSurface(pixel, DepthBuffer, NormalBuffer, ViewProjectionInverse, position, normal))
    {
        imageStore(OutputBuffer, pixel, vec4(1.0));
        return;
    }
    float radius = GetRadius(position);
    // Nine taps two pixels apart cover the same 5 x 5 footprint at a third of the reads.
    float sum = 0.0, weights = 0.0;
    for (int y = -2; y <= 2; y += 2)
        for (int x = -2; x <= 2; x += 2)
        {
            ivec2 p = pixel + ivec2(x, y);
            vec3 otherPosition, otherNormal;
            if (!InImage(p) || !LoadSurface(p, DepthBuffer, NormalBuffer, ViewProjectionInverse, otherPosition, otherNormal))
                continue;
            float weight = exp(-0.125 * float(x * x + y * y)) *
                           GetSurfaceWeight(position, normal, radius, otherPosition, otherNormal);
            sum += ReadOcclusion(PreviousAoBuffer, p) * weight;
            weights += weight;
        }
    imageStore(OutputBuffer, pixel, vec4(weights > 0.0 ? sum / weights : ReadOcclusion(PreviousAoBuffer, pixel)));
}
