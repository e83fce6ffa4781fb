// Screen-space ambient occlusion in three passes.
//
// SSAO: for each drawn pixel, 12 points in the hemisphere over its normal (a fixed spiral turned
// by a per-pixel angle) within AoRadius, which is shrunk where it would cover more than
// AoRadiusClamp of the image's height. A point counts as occluded when the depth buffer has a
// surface in front of it there that rises above the pixel's tangent plane, weighted down when it
// lies far outside the radius (it is not what the point is near). Writes the square of the open share into RWAoBuffer, and the
// view-space normal and z into RWSurfaceBuffer for the blur; pixels where nothing was drawn read
// 1 and a surface of 0.
// BlurSSAO: a 5 x 5 blur that keeps to the surface: weights fall with the difference of normal
// and of view depth. Each tap is two image loads, the surface ready to use: on the software
// rasteriser a read of shared memory at a per-invocation index is a loop over the lanes, and a
// texel read through a sampler several times an image load; unpacking a normal per tap dearer
// still.
// ReprojectSSAO: the history where the pixel was last frame (velocity), kept within the blurred
// neighbourhood's range and blended in; a history texel below 0 is none. The result goes into
// the geometry buffer's occlusion image and into the next frame's history, which is the other
// of two images: this pass reads the history at other pixels than its own. The occlusion one
// camera's depths show at a point is not what another's show from elsewhere: history is kept only
// for a point seen from about the direction of last frame's eye, which a cut moves (and a
// velocity of 0, where that eye had the point behind it, leads anywhere).

#define FW_USE_VIEW
#define FW_USE_VIEW_INVERSE
#define FW_USE_PROJECTION
#define FW_USE_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_VIEW_INVERSE
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"

layout(r16f) uniform readonly image2D AoBuffer; // the reprojection's input
layout(r16f) uniform image2D RWAoBuffer;
layout(r16f) uniform readonly image2D RawAoBuffer; // the blur's input
layout(rgba16f) uniform readonly image2D SurfaceBuffer;
layout(rgba16f) uniform writeonly image2D RWSurfaceBuffer;
layout(r16f) uniform readonly image2D HistoryBuffer;
layout(r16f) uniform writeonly image2D RWHistoryBuffer;
uniform sampler2D VelocityBuffer;
layout(rgba8) uniform readonly image2D NormalBuffer;
uniform sampler2D DepthBuffer;
#ifdef HAS_DEPTH_IMAGE
// Level 0 of this frame's depth hierarchy: the same depths as a colour image, whose loads cost a
// fraction of the depth format's sampler fetches.
layout(r32f) uniform readonly image2D DepthImage;
float LoadDepth(ivec2 pixel) { return imageLoad(DepthImage, pixel).r; }
#else
float LoadDepth(ivec2 pixel) { return texelFetch(DepthBuffer, pixel, 0).r; }
#endif
uniform vec4 BufferDimensions; // width, height, 1 / width, 1 / height
uniform float AoRadiusClamp;
uniform float AoRadius;

const int kSampleCount = 12;
const float kHistoryWeight = 0.85;
// The cosine of the largest angle between the directions from this frame's eye and last frame's
// to a point for which its occlusion carries over: 15 degrees.
const float kHistoryMinParallaxCosine = 0.966;
const float kPi = 3.14159265;

bool InImage(ivec2 pixel) { return all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, ivec2(BufferDimensions.xy))); }

vec3 ViewPosition(vec2 uv, float depth)
{
    vec4 p = ProjectionInverse * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

// The view-space z of a depth: what ViewPosition gives, without the x and y it does not need.
float ViewZ(float depth)
{
    float z = depth * 2.0 - 1.0;
    return (ProjectionInverse[2][2] * z + ProjectionInverse[3][2]) / (ProjectionInverse[2][3] * z + ProjectionInverse[3][3]);
}

// A spiral over the hemisphere, cosine-distributed, reaching farther out for later points: point i
// at t = (i + 0.5) / kSampleCount lies at the golden angle times i about the normal, sin theta = sqrt(t),
// cos theta = sqrt(1 - t), at mix(0.2, 1, t^2) of the radius (xy the direction in the tangent
// plane scaled by sin theta, z cos theta, w the reach).
#define SSAO_SPIRAL(i) vec4(cos(float(i) * 2.39996323) * sqrt((float(i) + 0.5) / float(kSampleCount)), \
                            sin(float(i) * 2.39996323) * sqrt((float(i) + 0.5) / float(kSampleCount)), \
                            sqrt(1.0 - (float(i) + 0.5) / float(kSampleCount)), mix(0.2, 1.0, ((float(i) + 0.5) / float(kSampleCount)) * ((float(i) + 0.5) / float(kSampleCount))))
const vec4 kSpiral[kSampleCount] = vec4[kSampleCount](SSAO_SPIRAL(0), SSAO_SPIRAL(1), SSAO_SPIRAL(2), SSAO_SPIRAL(3), SSAO_SPIRAL(4),
                                                      SSAO_SPIRAL(5), SSAO_SPIRAL(6), SSAO_SPIRAL(7), SSAO_SPIRAL(8), SSAO_SPIRAL(9),
                                                      SSAO_SPIRAL(10), SSAO_SPIRAL(11));
#undef SSAO_SPIRAL

float InterleavedGradientNoise(vec2 pixel) { return fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715)))); }

_kernel void SSAO()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    float depth = LoadDepth(pixel);
    vec4 encoded = imageLoad(NormalBuffer, pixel);
    if (depth >= 1.0 || dot(encoded.xyz, encoded.xyz) == 0.0)
    {
        imageStore(RWAoBuffer, pixel, vec4(1.0));
        imageStore(RWSurfaceBuffer, pixel, vec4(0.0));
        return;
    }
    vec2 uv = (vec2(pixel) + 0.5) * BufferDimensions.zw;
    vec3 position = ViewPosition(uv, depth);
    vec3 N = normalize(mat3(View) * DecodeNormal(encoded));
    imageStore(RWSurfaceBuffer, pixel, vec4(N, ViewZ(depth)));

    // The radius as it covers the image, at most the clamp's share of its height.
    float projected = AoRadius * Projection[1][1] / max(-position.z, 1e-4) * 0.5;
    float radius = AoRadius * min(1.0, AoRadiusClamp / max(projected, 1e-6));

    vec3 tangent = normalize(abs(N.z) < 0.999 ? cross(vec3(0.0, 0.0, 1.0), N) : cross(vec3(1.0, 0.0, 0.0), N));
    vec3 bitangent = cross(N, tangent);
    float turn = InterleavedGradientNoise(vec2(pixel)) * 2.0 * kPi;
    vec2 around = vec2(cos(turn), sin(turn));
    // The frame turned by the pixel's angle and scaled by the radius: a point's offset is the
    // spiral's scaled point in it. The offsets and their projections are linear in the frame's
    // axes: projected once (into pixels: x and y over w are the pixel position), each point's is
    // three multiply-adds away.
    vec3 turnedTangent = (tangent * around.x + bitangent * around.y) * radius;
    vec3 turnedBitangent = (bitangent * around.x - tangent * around.y) * radius;
    vec3 scaledNormal = N * radius;
    mat4 toPixels = mat4(vec4(0.5 * BufferDimensions.x, 0.0, 0.0, 0.0), vec4(0.0, 0.5 * BufferDimensions.y, 0.0, 0.0),
                         vec4(0.0, 0.0, 1.0, 0.0), vec4(0.5 * BufferDimensions.xy, 0.0, 1.0)) * Projection;
    vec4 centrePixel = toPixels * vec4(position, 1.0);
    vec4 tangentPixel = toPixels * vec4(turnedTangent, 0.0), bitangentPixel = toPixels * vec4(turnedBitangent, 0.0),
         normalPixel = toPixels * vec4(scaledNormal, 0.0);
    vec3 offsetZ = vec3(turnedTangent.z, turnedBitangent.z, scaledNormal.z);
    // A depth texel's view position is ProjectionInverse times (its pixel's centre in NDC, its
    // depth in NDC, 1), linear in (pixel x, pixel y, depth, 1): of it a point needs only z, w
    // and its height along N, three rows of that map worked out once for the pixel.
    mat4 fromTexel = ProjectionInverse * mat4(vec4(2.0 * BufferDimensions.z, 0.0, 0.0, 0.0),
                                              vec4(0.0, 2.0 * BufferDimensions.w, 0.0, 0.0), vec4(0.0, 0.0, 2.0, 0.0),
                                              vec4(BufferDimensions.zw - 1.0, -1.0, 1.0));
    mat4 rows = transpose(fromTexel);
    vec4 rowZ = rows[2], rowW = rows[3];
    vec4 rowN = vec4(N, 0.0) * fromTexel;
    float surfaceHeight = dot(position, N) + 0.1 * radius;
    float occluded = 0.0;
    for (int i = 0; i < kSampleCount; ++i)
    {
        // The spiral's point at its reach, a constant once the loop is unrolled.
        vec3 spiral = kSpiral[i].xyz * kSpiral[i].w;
        float pointZ = position.z + dot(offsetZ, spiral);
        vec4 clip = centrePixel + tangentPixel * spiral.x + bitangentPixel * spiral.y + normalPixel * spiral.z;
        // The skips are conditions around the point's work, not `continue`s, which keep the
        // compiler from unrolling the loop.
        vec2 samplePosition = clip.xy / clip.w;
        if (!(clip.w <= 0.0 || any(lessThan(samplePosition, vec2(0.0))) || any(greaterThanEqual(samplePosition, BufferDimensions.xy))))
        {
            ivec2 samplePixel = ivec2(samplePosition);
            float sceneDepth = LoadDepth(samplePixel);
            // The surface where the depth was taken, at the texel's centre: its view z and its
            // height along N.
            vec4 texel = vec4(vec2(samplePixel), sceneDepth, 1.0);
            float toView = 1.0 / dot(rowW, texel);
            float sceneZ = dot(rowZ, texel) * toView;
            float inRange = smoothstep(0.0, 1.0, radius / max(abs(position.z - sceneZ), 1e-4));
            // An occluder stands in front of the point and above the surface's own plane: the same
            // plane seen at a grazing angle, one depth per pixel, does not occlude itself.
            bool inFront = sceneZ >= pointZ + 0.02 * radius;
            bool aboveSurface = dot(rowN, texel) * toView > surfaceHeight;
            occluded += !(sceneDepth >= 1.0) && inFront && aboveSurface ? inRange : 0.0;
        }
    }
    // Squared, so a corner half closed off reads clearly darker than a quarter-closed slope.
    float open = clamp(1.0 - occluded / float(kSampleCount), 0.0, 1.0);
    imageStore(RWAoBuffer, pixel, vec4(open * open));
}

_kernel void BlurSSAO()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec4 surface = imageLoad(SurfaceBuffer, pixel);
    vec3 N = surface.xyz;
    if (N == vec3(0.0))
    {
        imageStore(RWAoBuffer, pixel, vec4(1.0));
        return;
    }
    float z = surface.w;
    float depthScale = 1.0 / max(0.05 * abs(z), 1e-4);
    float sum = 0.0, weights = 0.0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
        {
            // Outside the image, as where nothing was drawn, a zero normal weighs nothing: an
            // image load off the image reads zero.
            ivec2 texel = pixel + ivec2(x, y);
            vec4 neighbour = imageLoad(SurfaceBuffer, texel);
            float ao = imageLoad(RawAoBuffer, texel).r;
            float facing = max(dot(N, neighbour.xyz), 0.0);
            facing *= facing;
            facing *= facing;
            float weight = facing * facing * exp(-abs(neighbour.w - z) * depthScale - 0.25 * float(x * x + y * y));
            sum += ao * weight;
            weights += weight;
        }
    imageStore(RWAoBuffer, pixel, vec4(weights > 0.0 ? sum / weights : imageLoad(RawAoBuffer, pixel).r));
}

_kernel void ReprojectSSAO()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    // The 3x3 neighbourhood's range, its texels clamped to the image: nine image loads cost less
    // than four gathers through a sampler.
    ivec2 last = ivec2(BufferDimensions.xy) - 1;
    float current = imageLoad(AoBuffer, pixel).r;
    float low = current, high = current;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            float value = imageLoad(AoBuffer, clamp(pixel + ivec2(x, y), ivec2(0), last)).r;
            low = min(low, value);
            high = max(high, value);
        }
    vec2 uv = (vec2(pixel) + 0.5) * BufferDimensions.zw;
    vec2 previousUV = uv - texelFetch(VelocityBuffer, pixel, 0).xy;
    ivec2 previous = ivec2(floor(previousUV * BufferDimensions.xy));
    vec3 world = (ViewInverse * vec4(ViewPosition(uv, LoadDepth(pixel)), 1.0)).xyz;
    float parallax = dot(normalize(world - ViewInverse[3].xyz), normalize(world - PreviousViewInverse[3].xyz));
    float result = current;
    if (InImage(previous) && parallax >= kHistoryMinParallaxCosine)
    {
        float history = imageLoad(HistoryBuffer, previous).r;
        if (history >= 0.0 && !isnan(history) && !isinf(history))
            result = mix(current, clamp(history, low, high), kHistoryWeight);
    }
    result = clamp(result, 0.0, 1.0);
    imageStore(RWHistoryBuffer, pixel, vec4(result));
    imageStore(RWAoBuffer, pixel, vec4(result));
}
