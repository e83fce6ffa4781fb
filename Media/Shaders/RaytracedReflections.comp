// Compute kernels of the "RaytracedReflections" program: glossy reflections from the ray-traced
// GI's screen probes (their layout: RaytracedGI.comp), in four passes over the pixels.
//
// InterpolateSpecular: the reflected view direction of each pixel (RWDirectionBuffer: direction,
// roughness) and a first colour: the probes of the four slots around the pixel that share its
// surface, each read along the reflected direction in its radiance tile, with taps spread over
// the tile as the roughness widens the lobe (the mask pyramid stands in when no slot around has
// a probe). ResolveSpecular: a 3 x 3 neighbourhood, two pixels apart, weighted by how close
// each neighbour's direction is to the pixel's lobe and by the surface. ReprojectSpecular: last
// frame's reflections where the pixel was, clamped to the neighbourhood's range and blended by
// BlendAmount. FilterSpecular: a 3 x 3 edge-aware blur widening with roughness into the history
// and GBUFFER_REFLECTIONS (rgb: reflected radiance, a: confidence); with HAS_DIFFUSE the rough
// end of the range leans on the frame's filtered diffuse light, the cosine-weighted mean of the
// same incoming light and far less noisy. The per-slot records that InterpolateSpecular reads (the
// probe's surface, the fallback probe) are the ones PrepareSlots ("RaytracedGI") wrote this frame.

#define FW_USE_EYE
#define FW_USE_VIEW_PROJECTION_INVERSE
#include "BuiltIns.glsl"
#include "Library/GBuffer.glsl"
#include "Library/RaytracedGI.glsl"

// Colour-format inputs are read as images: on a software rasteriser an image load costs a
// fraction of a texture fetch. Depth and velocity have formats images cannot hold: the depth is
// read once, by InterpolateSpecular, which copies it with the decoded normal into SurfaceBuffer
// for the neighbourhoods of the later passes.
layout(rgba16f) uniform readonly image2D ColorBuffer;
uniform sampler2D DepthBuffer;
layout(rgba8) uniform readonly image2D NormalBuffer;
layout(rgba8) uniform readonly image2D DetailsBuffer;
uniform sampler2D HistoryBuffer;
layout(rgba16f) uniform readonly image2D LightingBuffer;
uniform sampler2D SpecularBuffer;
uniform sampler2D VelocityBuffer;
layout(rgba16f) uniform readonly image2D DirectionBuffer;
layout(rgba16f) uniform readonly image2D ProbeBuffer;
layout(rgba32f) uniform readonly image2D SurfaceBuffer; // xyz: normal, w: depth
layout(rgba32f) uniform readonly image2D SlotSurfaceBuffer; // per slot, xyz: probe position, w: 1 if in use
layout(rgba32f) uniform readonly image2D SlotNormalBuffer; // per slot, xyz: probe normal, w: fallback code
layout(rgba16f) uniform writeonly image2D RWReflectionsBuffer;
layout(rgba16f) uniform writeonly image2D RWDirectionBuffer;
layout(rgba16f) uniform writeonly image2D RWColorBuffer;
layout(rgba32f) uniform writeonly image2D RWSurfaceBuffer;
uniform float CellSize;
uniform float BlendAmount;
uniform uvec2 BufferDimensions;

bool InImage(ivec2 pixel) { return all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, ivec2(BufferDimensions))); }
uvec2 ProbeCount() { return (BufferDimensions + 7u) >> 3u; }
bool InSlots(ivec2 coord) { return all(greaterThanEqual(coord, ivec2(0))) && all(lessThan(coord, ivec2(ProbeCount()))); }
#include "Library/ProbeSlots.glsl"

struct SurfacePoint
{
    vec3 position;
    vec3 normal;
    float distance;
    bool valid;
};

SurfacePoint MakeSurface(ivec2 pixel, float depth, vec3 normal)
{
    SurfacePoint s;
    s.valid = depth < 1.0;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(BufferDimensions);
    vec4 p = ViewProjectionInverse * vec4(vec3(uv, min(depth, 0.999999)) * 2.0 - 1.0, 1.0);
    s.position = p.xyz / p.w;
    s.normal = normal;
    s.distance = length(s.position - Eye);
    return s;
}

// A pixel's surface from InterpolateSpecular's copy; outside the image, none.
SurfacePoint SurfaceAt(ivec2 pixel)
{
    vec4 record = InImage(pixel) ? imageLoad(SurfaceBuffer, pixel) : vec4(0.0, 0.0, 1.0, 1.0);
    return MakeSurface(pixel, record.w, record.xyz);
}

// A neighbour's weight: exp(logWeight) (a caller's own term, folded into the one exponential)
// times falling off with the distance from this point's plane and with the normals' angle, as the
// power 2^squarings of their cosine. pow and exp are long polynomials on llvmpipe, run per tap.
float SurfaceWeight(SurfacePoint at, SurfacePoint other, float logWeight, int squarings)
{
    float scale = max(at.distance * CellSize, 1e-4);
    float plane = abs(dot(other.position - at.position, at.normal)) / scale;
    return exp(logWeight - 2.0 * plane) * PowerBySquaring(max(dot(at.normal, other.normal), 0.0), squarings);
}

// A neighbour's weight as SurfaceWeight gives it, from its pixel and its copy in SurfaceBuffer
// (normal, depth), its plane distance taken through `plane` (MakeSurfacePlane of `at`).
float NeighbourWeight(SurfacePoint at, SurfacePlane plane, ivec2 pixel, vec4 record, float logWeight, int squarings)
{
    vec4 clip = vec4(vec3((vec2(pixel) + 0.5) / vec2(BufferDimensions), min(record.w, 0.999999)) * 2.0 - 1.0, 1.0);
    float distance = abs(PlaneDistance(plane, clip)) / max(at.distance * CellSize, 1e-4);
    return exp(logWeight - 2.0 * distance) * PowerBySquaring(max(dot(at.normal, record.xyz), 0.0), squarings);
}

// A bilinear tap inside a probe tile, taken as four image loads (cheaper here than a filtered
// fetch); its texels and weights are the same in every slot, so a pixel works them out once for
// its four probes.
struct TileTap
{
    ivec2 low;
    ivec2 high;
    vec2 f;
};

// The lobe's taps in a tile: around the reflected direction's texel, spread by the lobe's width
// in texels and kept off the tile's border, so no neighbour's texel leaks in.
TileTap MakeTileTap(vec2 at)
{
    vec2 p = at - 0.5;
    vec2 low = floor(p);
    return TileTap(ivec2(low), min(ivec2(low) + 1, ivec2(7)), p - low);
}

vec3 LoadTap(ivec2 origin, TileTap tap)
{
    vec3 a = imageLoad(ProbeBuffer, origin + tap.low).rgb;
    vec3 b = imageLoad(ProbeBuffer, origin + ivec2(tap.high.x, tap.low.y)).rgb;
    vec3 c = imageLoad(ProbeBuffer, origin + ivec2(tap.low.x, tap.high.y)).rgb;
    vec3 d = imageLoad(ProbeBuffer, origin + tap.high).rgb;
    return mix(mix(a, b, tap.f.x), mix(c, d, tap.f.x), tap.f.y);
}

_kernel void InterpolateSpecular()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    float depth = texelFetch(DepthBuffer, pixel, 0).r;
    vec3 normal = DecodeNormal(imageLoad(NormalBuffer, pixel));
    imageStore(RWSurfaceBuffer, pixel, vec4(normal, depth));
    SurfacePoint here = MakeSurface(pixel, depth, normal);
    if (!here.valid)
    {
        imageStore(RWDirectionBuffer, pixel, vec4(0.0));
        imageStore(RWColorBuffer, pixel, vec4(0.0));
        return;
    }
    float roughness = imageLoad(DetailsBuffer, pixel).a;
    vec3 view = normalize(here.position - Eye);
    vec3 reflected = reflect(view, here.normal);
    imageStore(RWDirectionBuffer, pixel, vec4(reflected, roughness));
    // A lobe of roughness r covers about r^2 of the hemisphere: 4 texels across at r = 1.
    float spread = 4.0 * roughness * roughness;
    vec2 centre = OctahedralEncode(reflected) * 8.0;
    int count = spread > 0.25 ? 5 : 1;

    SlotCorner corners[4];
    float fallbackCode;
    SlotCorners(pixel, corners, fallbackCode);
    ivec2 origins[4];
    bool used[4];
    float weights[4];
    float total = 0.0;
    for (int s = 0; s < 4; ++s)
    {
        SurfacePoint probe = SurfacePoint(corners[s].position, corners[s].normal, 0.0, true);
        origins[s] = corners[s].coord * 8;
        used[s] = corners[s].used;
        weights[s] = corners[s].bilinear * SurfaceWeight(here, probe, 0.0, 2);
        if (used[s])
            total += weights[s];
    }
    // No slot around shares the surface: the probe PrepareSlots found up the mask pyramid takes
    // the first slot's place in the taps below.
    bool fallback = total < 1e-4;
    bool found = fallbackCode > 0.5;
    if (fallback && found)
        origins[0] = DecodeFallbackSlot(fallbackCode) * 8;

    // The lobe's taps (around the reflected direction's texel, spread by the lobe's width in
    // texels) are the same in every tile: each is worked out once and read in the four. One loop
    // over the taps, tested at its end: a loop tested at its top runs its body once more, idle,
    // on a software rasteriser, and a loop per slot would pay that four times.
    vec3 taps[4] = vec3[4](vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0));
    int k = 0;
    do
    {
        vec2 offset = vec2(k == 1 ? 1.0 : (k == 2 ? -1.0 : 0.0), k == 3 ? 1.0 : (k == 4 ? -1.0 : 0.0));
        TileTap tap = MakeTileTap(clamp(centre + offset * spread, vec2(0.5), vec2(7.5)));
        for (int s = 0; s < 4; ++s)
            taps[s] += LoadTap(origins[s], tap);
    } while (++k < count);

    vec3 sum = vec3(0.0);
    if (fallback)
    {
        sum = found ? taps[0] / float(count) : vec3(0.0);
        total = found ? 1.0 : 0.0;
    }
    else
        for (int s = 0; s < 4; ++s)
            if (used[s])
                sum += taps[s] / float(count) * weights[s];
    vec3 color = total > 0.0 ? FiniteOrZero(sum / total) : vec3(0.0);
    imageStore(RWColorBuffer, pixel, vec4(color, total > 0.0 ? 1.0 : 0.0));
}

_kernel void ResolveSpecular()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec4 centre = imageLoad(ColorBuffer, pixel);
    vec4 direction = imageLoad(DirectionBuffer, pixel);
    SurfacePoint here = SurfaceAt(pixel);
    if (!here.valid)
    {
        imageStore(RWColorBuffer, pixel, vec4(0.0));
        return;
    }
    // The lobe's sharpness: a mirror takes only directions within a few degrees.
    float roughness = direction.w;
    float power = mix(256.0, 4.0, roughness);
    vec4 sum = centre;
    float total = 1.0;
    SurfacePlane plane = MakeSurfacePlane(ViewProjectionInverse, here.position, here.normal);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            ivec2 tap = pixel + ivec2(x, y) * 2;
            vec4 there = InImage(tap) ? imageLoad(SurfaceBuffer, tap) : vec4(1.0);
            if ((x != 0 || y != 0) && there.w < 1.0)
            {
                vec3 tapDirection = imageLoad(DirectionBuffer, tap).xyz;
                // The lobe's pow(cos, power) as a logarithm inside the weight's exponential (cos
                // floored where its power underflows anyway, so the log stays finite).
                float lobe = power * log(max(dot(tapDirection, direction.xyz), 1e-20));
                float w = NeighbourWeight(here, plane, tap, there, lobe, 3);
                sum += imageLoad(ColorBuffer, tap) * w;
                total += w;
            }
        }
    imageStore(RWColorBuffer, pixel, vec4(FiniteOrZero(sum.rgb / total), clamp(sum.a / total, 0.0, 1.0)));
}

_kernel void ReprojectSpecular()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec4 current = imageLoad(ColorBuffer, pixel);
    if (imageLoad(SurfaceBuffer, pixel).w >= 1.0)
    {
        imageStore(RWColorBuffer, pixel, vec4(0.0));
        return;
    }
    // The neighbourhood's range bounds the history, so a reflection that moved leaves no trail.
    vec3 low = current.rgb, high = current.rgb;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            ivec2 tap = clamp(pixel + ivec2(x, y), ivec2(0), ivec2(BufferDimensions) - 1);
            vec3 c = imageLoad(ColorBuffer, tap).rgb;
            low = min(low, c);
            high = max(high, c);
        }
    vec2 uv = (vec2(pixel) + 0.5) / vec2(BufferDimensions);
    vec2 previous = uv - texelFetch(VelocityBuffer, pixel, 0).xy;
    vec4 result = current;
    if (all(greaterThanEqual(previous, vec2(0.0))) && all(lessThanEqual(previous, vec2(1.0))))
    {
        vec4 history = textureLod(HistoryBuffer, previous, 0.0);
        history.rgb = clamp(FiniteOrZero(history.rgb), low, high);
        float keep = clamp(BlendAmount, 0.0, 1.0) * 0.9;
        result = mix(current, history, keep);
    }
    imageStore(RWColorBuffer, pixel, vec4(FiniteOrZero(result.rgb), clamp(result.a, 0.0, 1.0)));
}

_kernel void FilterSpecular()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    SurfacePoint here = SurfaceAt(pixel);
    if (!here.valid)
    {
        imageStore(RWColorBuffer, pixel, vec4(0.0));
        imageStore(RWReflectionsBuffer, pixel, vec4(0.0));
        return;
    }
    float roughness = imageLoad(DirectionBuffer, pixel).w;
    vec4 sum = imageLoad(ColorBuffer, pixel);
    float total = 1.0;
    // Nine taps, spread one or two pixels apart as the lobe widens (none for a mirror).
    int stride = roughness > 0.5 ? 2 : (roughness > 0.15 ? 1 : 0);
    SurfacePlane plane = MakeSurfacePlane(ViewProjectionInverse, here.position, here.normal);
    for (int y = -1; y <= 1 && stride > 0; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            ivec2 tap = pixel + ivec2(x, y) * stride;
            vec4 there = InImage(tap) ? imageLoad(SurfaceBuffer, tap) : vec4(1.0);
            if ((x != 0 || y != 0) && there.w < 1.0)
            {
                float w = NeighbourWeight(here, plane, tap, there, -0.5 * float(x * x + y * y), 4);
                sum += imageLoad(ColorBuffer, tap) * w;
                total += w;
            }
        }
    vec4 filtered = vec4(FiniteOrZero(sum.rgb / total), clamp(sum.a / total, 0.0, 1.0));
    imageStore(RWColorBuffer, pixel, filtered);
    vec4 reflections = filtered;
#ifdef HAS_DIFFUSE
    vec3 diffuse = FiniteOrZero(imageLoad(LightingBuffer, pixel).rgb);
    reflections.rgb = mix(reflections.rgb, diffuse, smoothstep(0.5, 1.0, roughness));
#endif
    imageStore(RWReflectionsBuffer, pixel, reflections);
}
