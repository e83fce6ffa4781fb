// Stochastic screen-space reflections on the depth hierarchy, in six kernels.
//
// ClassifyTiles   per pixel: whether it wants a reflection (drawn, roughness below the
//                 threshold) and whether it traces a ray this frame. Of each 2 x 2 quad the first
//                 SamplesPerQuad wanting pixels trace, in an order that turns every frame; with
//                 USE_VGVRT a pixel whose temporal variance is high traces as well. Traced pixels
//                 go to the ray list, 8 x 8 tiles with any wanting pixel to the tile list (both
//                 bounded by their buffers). RayMask (R8): bit 0 wants, bit 1 traced, bit 2 drawn
//                 (not sky), stored / 7.
//                 RayDirection: density -1 (no ray) at every pixel, until IntersectSSR writes it.
//                 The resolve's target (scratch D, bound as RWReflectionsBuffer): confidence -1 at
//                 the pixels that want no reflection, which the resolve leaves as they are, so the
//                 reprojection tells them by the value it loads anyway.
// WriteSSRArgs    the indirect commands: IntersectSSR over the ray list, one 8 x 8 group per
//                 listed tile for the two denoising passes. It keeps the lists' lengths for the
//                 passes and sets the running counts back to zero for the next frame, so no pass
//                 clears them.
// IntersectSSR    per ray: a direction drawn from the GGX lobe around the mirror direction
//                 (the normal is rebuilt from the depth around the pixel: no normal image is
//                 bound), marched through the depth hierarchy (up a level while the ray passes in
//                 front of a texel's nearest depth, down where it reaches it) until it hits at the
//                 finest level traced or runs out of iterations or screen. Where the ray is behind
//                 a surface by more than DepthBufferThickness of that surface's distance it goes
//                 on behind it. Intersection (RGBA16F): the radiance of this frame's lit colour at
//                 the hit, mixed toward EnvironmentFallback by the confidence, and the confidence
//                 (fading at the screen's edges); RayDirection: the view-space direction and its
//                 density.
// ResolveSSR      per listed tile: the pixel's own sample and those of its reuse offsets, each
//                 weighted by the pixel's own lobe over the density the sample was drawn with, so
//                 neighbours lend rays in proportion to how well they fit; surfaces whose depth
//                 differs are left out. Pixels that traced nothing take their neighbours'; pixels
//                 that want no reflection keep ClassifyTiles' mark.
// ReprojectSSR    per listed tile: the history where the surface was last frame (velocity), kept
//                 when the depth and roughness there match, clipped to the resolved
//                 neighbourhood (its pixels that want a reflection) and blended in.
// UpdateSSR       per pixel: writes the result into ReflectionsBuffer, the history (alpha 1 marks
//                 a written texel; a texel of alpha 0 is no history) and the variance. Pixels that
//                 want no ray take EnvironmentFallback with confidence 0; sky pixels nothing.

#define FW_USE_PROJECTION
#define FW_USE_PROJECTION_INVERSE
#define FW_USE_FRAME
#define FW_USE_NEAR_FAR
#include "BuiltIns.glsl"
#include "Library/BRDF.glsl"
#include "Library/GBuffer.glsl"

// Point reads of colour formats go through read-only images, a fraction of a sampler fetch's cost
// on a software rasteriser; the hierarchy's levels (read at a level per ray) and the depth and
// velocity formats, which cannot be images, stay on samplers.
layout(rgba16f) uniform readonly image2D ColorBuffer;
uniform sampler2D DepthBuffer;                    // the hierarchy, every level
layout(r32f) uniform readonly image2D DepthImage; // its level 0: the frame's depths
layout(rgba8) uniform readonly image2D DetailsBuffer;
uniform sampler2D VelocityBuffer;
uniform sampler2D PreviousDepthBuffer;
layout(rgba8) uniform readonly image2D PreviousDetailsBuffer;
layout(rgba16f) uniform writeonly image2D ReflectionsBuffer;
layout(rgba16f) uniform writeonly image2D RWReflectionsBuffer; // the resolve's target
layout(rgba16f) uniform readonly image2D IntersectionBuffer;
layout(rgba16f) uniform writeonly image2D RWIntersectionBuffer;
layout(r8) uniform readonly image2D RayMaskBuffer;
layout(r8) uniform writeonly image2D RWRayMaskBuffer;
layout(rgba16f) uniform readonly image2D RayDirectionBuffer;
layout(rgba16f) uniform writeonly image2D RWRayDirectionBuffer;
layout(rgba16f) uniform readonly image2D HistoryBuffer;
layout(rgba16f) uniform writeonly image2D RWHistoryBuffer;
layout(r8) uniform readonly image2D VarianceBuffer;
layout(r8) uniform writeonly image2D RWVarianceBuffer;

layout(std430) buffer RayBuffer { uint rays[]; };
// The same list through its texel view, for IntersectSSR (which does not write it): a storage
// read at a different address in every invocation is loaded lane by lane, a texel fetch at once.
uniform samplerBuffer RayTexelBuffer;
// The counters: [0] the running count (zero between frames), [1] the list's length this frame.
layout(std430) buffer RayCountBuffer { uint rayCount[]; };
layout(std430) buffer SSRTileBuffer { uint tiles[]; };
layout(std430) buffer SSRTileCountBuffer { uint tileCount[]; };
layout(std430) writeonly buffer DispatchCommandBuffer { uint dispatchCommand[]; };

uniform vec3 EnvironmentFallback;
uniform float DepthBufferThickness; // a fraction of the distance of the surface passed
uniform float RoughnessThreshold; // compared with roughness squared
uniform int MaxIterationCount;
uniform uvec2 BufferDimensions;
uniform int MostDetailedMip;
uniform int SamplesPerQuad;
uniform uint GroupSize;

const uint kMaskWants = 1u;
const uint kMaskTraced = 2u;
const uint kMaskDrawn = 4u;
const float kVarianceToTrace = 0.15;  // VGVRT: a pixel this uncertain traces whatever its quad does
const float kMaxDensity = 60000.0;    // densities are stored in half floats
const float kNoRay = -1.0;            // the density of a pixel that traced nothing this frame
const float kNoReflection = -1.0;     // the resolved confidence of a pixel that wants no reflection
const float kHistoryWeight = 0.9;
const uint kMaxGroupsPerSide = 65535u;
// The resolve's fifteen spatial reuse offsets, as constants.
const int kReuseOffsetCount = 15;
const ivec2 kReuseOffsets[kReuseOffsetCount] =
    ivec2[kReuseOffsetCount](ivec2(0, 1), ivec2(-2, 1), ivec2(2, -3), ivec2(-3, 0), ivec2(1, 2), ivec2(-1, -2),
                             ivec2(3, 0), ivec2(-3, 3), ivec2(0, -3), ivec2(-1, -1), ivec2(2, 1), ivec2(-2, -2),
                             ivec2(1, 0), ivec2(0, 2), ivec2(3, -1));

// ---------------------------------------------------------------------------------------------
// Shared helpers

uint PackPixel(uvec2 pixel) { return pixel.x | (pixel.y << 16); }
ivec2 UnpackPixel(uint word) { return ivec2(word & 0xFFFFu, word >> 16); }

bool InImage(ivec2 pixel) { return all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, ivec2(BufferDimensions))); }

vec2 PixelUV(ivec2 pixel) { return (vec2(pixel) + 0.5) / vec2(BufferDimensions); }

float Depth(ivec2 pixel) { return imageLoad(DepthImage, pixel).r; }

vec3 ViewPosition(vec2 uv, float depth)
{
    vec4 p = ProjectionInverse * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

// The view-space z of ViewPosition(uv, depth), without the x and y that depth tests do not use.
float ViewZ(vec2 uv, float depth)
{
    vec4 ndc = vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    return dot(vec4(ProjectionInverse[0][2], ProjectionInverse[1][2], ProjectionInverse[2][2], ProjectionInverse[3][2]), ndc) /
           dot(vec4(ProjectionInverse[0][3], ProjectionInverse[1][3], ProjectionInverse[2][3], ProjectionInverse[3][3]), ndc);
}

// Whether a ray at window depth `rayDepth` lies no farther behind the surface of window depth
// `surfaceDepth`, both over `uv`, than the thickness (a fraction of the surface's distance). The
// two view-space z share the uv's part of the inverse projection (the march asks at every step).
bool WithinThickness(vec2 uv, float surfaceDepth, float rayDepth)
{
    vec2 ndc = uv * 2.0 - 1.0;
    float z = ProjectionInverse[0][2] * ndc.x + ProjectionInverse[1][2] * ndc.y + ProjectionInverse[3][2];
    float w = ProjectionInverse[0][3] * ndc.x + ProjectionInverse[1][3] * ndc.y + ProjectionInverse[3][3];
    vec2 depthNdc = vec2(surfaceDepth, rayDepth) * 2.0 - 1.0;
    vec2 viewZ = (z + ProjectionInverse[2][2] * depthNdc) / (w + ProjectionInverse[2][3] * depthNdc);
    return viewZ.x - viewZ.y <= DepthBufferThickness * -viewZ.x;
}

vec3 ProjectToScreen(vec3 view)
{
    vec4 clip = Projection * vec4(view, 1.0);
    return clip.xyz / clip.w * 0.5 + 0.5;
}

uint ReadMask(ivec2 pixel) { return uint(imageLoad(RayMaskBuffer, pixel).r * 7.0 + 0.5); }

// The step from `pixel` along `axis` over the surface, taken on the side whose depth continues
// it best, so edges do not bend the normal.
vec3 SurfaceStep(ivec2 pixel, vec3 center, float depth, ivec2 axis)
{
    ivec2 ahead = pixel + axis, behind = pixel - axis;
    bool hasAhead = InImage(ahead), hasBehind = InImage(behind);
    float depthAhead = hasAhead ? Depth(ahead) : 2.0, depthBehind = hasBehind ? Depth(behind) : 2.0;
    if (!hasAhead && !hasBehind)
        return vec3(axis, 0.0);
    // One side's position, chosen first: both sides of a branch run, so two would cost two.
    bool useAhead = hasAhead && (!hasBehind || abs(depthAhead - depth) <= abs(depthBehind - depth));
    vec3 side = ViewPosition(PixelUV(useAhead ? ahead : behind), useAhead ? depthAhead : depthBehind);
    return useAhead ? side - center : center - side;
}

// The view-space normal from the depth around the pixel, facing the camera.
vec3 ReconstructNormal(ivec2 pixel, vec3 center, float depth)
{
    vec3 n = cross(SurfaceStep(pixel, center, depth, ivec2(1, 0)), SurfaceStep(pixel, center, depth, ivec2(0, 1)));
    n = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    return dot(n, center) > 0.0 ? -n : n;
}

float Alpha(float roughness) { return max(roughness * roughness, 1e-3); }

// Density of reflecting V into L about a GGX lobe of normal N (half vectors drawn with D(h) N.H).
float ReflectionDensity(vec3 N, vec3 V, vec3 L, float alpha)
{
    vec3 H = normalize(V + L);
    float NdotH = max(dot(N, H), 0.0), VdotH = max(dot(V, H), 1e-4);
    return min(GgxDistribution(NdotH, alpha) * NdotH / (4.0 * VdotH), kMaxDensity);
}

uint Hash(uint x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

vec2 Random2(ivec2 pixel)
{
    uint h = Hash(uint(pixel.x) + Hash(uint(pixel.y) + Hash(Frame)));
    return vec2(float(h & 0xFFFFu), float(h >> 16)) / 65536.0;
}

float Luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The group's index in a dispatch whose groups may be laid out over two dimensions.
uint FlatGroupIndex() { return gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x; }

// The first pixel of the group's listed tile, or -1 past the list.
ivec2 ListedTile()
{
    uint index = FlatGroupIndex();
    if (index >= min(tileCount[1], uint(tiles.length())))
        return ivec2(-1);
    return UnpackPixel(tiles[index]) * 8;
}

// ---------------------------------------------------------------------------------------------
// ClassifyTiles

// Whether the pixel is drawn (not sky) and smooth enough to want a reflection.
void ReadPixelWants(ivec2 pixel, bool inside, out bool drawn, out bool wants)
{
    drawn = false;
    wants = false;
    if (inside)
    {
        float roughness = imageLoad(DetailsBuffer, pixel).a;
        drawn = Depth(pixel) < 1.0;
        wants = drawn && roughness * roughness < RoughnessThreshold;
    }
}

// The pixel's ray-list entry (where the list has room) and its mask; every pixel starts with no ray.
void WriteClassification(ivec2 pixel, bool inside, bool drawn, bool wants, bool traced, uint ray)
{
    traced = traced && ray < uint(rays.length());
    if (traced)
        rays[ray] = PackPixel(uvec2(pixel));
    if (inside)
    {
        uint bits = (wants ? kMaskWants : 0u) | (traced ? kMaskTraced : 0u) | (drawn ? kMaskDrawn : 0u);
        imageStore(RWRayMaskBuffer, pixel, vec4(float(bits) / 7.0));
        // No ray yet; IntersectSSR overwrites the traced pixels', so the resolve tells traced
        // neighbours by their direction alone instead of reading their masks as well.
        imageStore(RWRayDirectionBuffer, pixel, vec4(0.0, 0.0, 0.0, kNoRay));
        // A constant: stored without a conversion per lane (only the confidence is ever read).
        if (!wants)
            imageStore(RWReflectionsBuffer, pixel, vec4(kNoReflection));
    }
}

#if defined(GL_ARB_shader_ballot) && defined(FW_LLVMPIPE)
// The software rasteriser's SIMD groups hold four, eight or sixteen consecutive invocations (its
// vector width). With the group's invocations laid out quad by quad each SIMD group holds whole
// quads, so the quads' wants and the traced pixels are counted by ballots in registers and only one
// count per SIMD group passes through shared memory, read at one address by the whole group: shared
// memory is read one lane at a time there, and each barrier splits the group's work.
shared uint s_counts[16]; // per SIMD group: its traced pixels, plus kAnyWants where a pixel wants
shared uint s_rayBase;
const uint kAnyWants = 256u; // above any group's count of traced pixels (64)

_kernel void ClassifyTiles()
{
    uint local = gl_LocalInvocationIndex;
    uvec2 inGroup = uvec2(((local >> 1) & 6u) | (local & 1u), ((local >> 3) & 6u) | ((local >> 1) & 1u));
    ivec2 pixel = ivec2(gl_WorkGroupID.xy * 8u + inGroup);
    bool inside = InImage(pixel);
    bool drawn, wants;
    ReadPixelWants(pixel, inside, drawn, wants);

    // The quad's pixels in an order that turns every frame; the first SamplesPerQuad that want a
    // reflection trace it. Bit k of `turned` is the quad's k-th pixel in this frame's order. SIMD
    // groups have at most sixteen lanes, so the ballots' low words hold them all.
    uint lane = gl_SubGroupInvocationARB;
    uint wantBits = uint(ballotARB(wants));
    uint quad = (wantBits >> (lane & ~3u)) & 15u;
    uint turn = Frame & 3u;
    uint turned = ((quad >> turn) | (quad << (4u - turn))) & 15u;
    uint own = bitCount(turned & ((1u << ((lane - turn) & 3u)) - 1u));
    bool traced = wants && own < uint(max(SamplesPerQuad, 1));
#ifdef USE_VGVRT
    traced = traced || (wants && imageLoad(VarianceBuffer, pixel).r > kVarianceToTrace);
#endif

    uint tracedBits = uint(ballotARB(traced));
    uint subgroup = local / gl_SubGroupSizeARB;
    if (lane == 0u)
        s_counts[subgroup] = bitCount(tracedBits) + (wantBits != 0u ? kAnyWants : 0u);
    barrier();
    // The group's sum, and the sum of the SIMD groups before this one; the flags add up above the
    // counts.
    uint sum = 0u, before = 0u;
    for (uint i = 0u; i < 16u; ++i)
    {
        uint count = s_counts[i];
        sum += i * gl_SubGroupSizeARB < 64u ? count : 0u;
        before += i < subgroup ? count : 0u;
    }
    if (local == 0u)
    {
        uint rays = sum & (kAnyWants - 1u);
        s_rayBase = rays != 0u ? atomicAdd(rayCount[0], rays) : 0u;
        if (sum >= kAnyWants)
        {
            uint tile = atomicAdd(tileCount[0], 1u);
            if (tile < uint(tiles.length()))
                tiles[tile] = PackPixel(gl_WorkGroupID.xy);
        }
    }
    barrier();
    uint ray = s_rayBase + (before & (kAnyWants - 1u)) + bitCount(tracedBits & ((1u << lane) - 1u));
    WriteClassification(pixel, inside, drawn, wants, traced, ray);
}
#else
shared uint s_wants[64];
shared uint s_rayCount;
shared uint s_rayBase;
shared uint s_tileWanted;

_kernel void ClassifyTiles()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    uint local = gl_LocalInvocationIndex;
    if (local == 0u)
    {
        s_rayCount = 0u;
        s_tileWanted = 0u;
    }
    bool inside = InImage(pixel);
    bool drawn, wants;
    ReadPixelWants(pixel, inside, drawn, wants);
    s_wants[local] = wants ? 1u : 0u;
    barrier();

    // The quad's pixels in an order that turns every frame; the first SamplesPerQuad that want a
    // reflection trace it.
    uvec2 quadLocal = gl_LocalInvocationID.xy & ~1u;
    uint rank = 0u, own = 0u;
    for (uint k = 0u; k < 4u; ++k)
    {
        uint slot = (k + Frame) & 3u;
        uvec2 at = quadLocal + uvec2(slot & 1u, slot >> 1);
        if (at == gl_LocalInvocationID.xy)
            own = rank;
        rank += s_wants[at.y * 8u + at.x];
    }
    bool traced = wants && own < uint(max(SamplesPerQuad, 1));
#ifdef USE_VGVRT
    traced = traced || (wants && imageLoad(VarianceBuffer, pixel).r > kVarianceToTrace);
#endif

    uint slot = 0u;
    if (traced)
        slot = atomicAdd(s_rayCount, 1u);
    if (wants)
        s_tileWanted = 1u; // every writer writes the same value: no atomic needed
    barrier();
    if (local == 0u)
    {
        s_rayBase = s_rayCount != 0u ? atomicAdd(rayCount[0], s_rayCount) : 0u;
        if (s_tileWanted != 0u)
        {
            uint tile = atomicAdd(tileCount[0], 1u);
            if (tile < uint(tiles.length()))
                tiles[tile] = PackPixel(gl_WorkGroupID.xy);
        }
    }
    barrier();
    uint ray = s_rayBase + slot;
    WriteClassification(pixel, inside, drawn, wants, traced, ray);
}
#endif

// ---------------------------------------------------------------------------------------------
// WriteSSRArgs

void WriteCommand(uint first, uint groups)
{
    uint x = min(groups, kMaxGroupsPerSide);
    dispatchCommand[first] = x;
    dispatchCommand[first + 1u] = x != 0u ? (groups + x - 1u) / x : 0u;
    dispatchCommand[first + 2u] = 1u;
}

_kernel void WriteSSRArgs()
{
    uint rayTotal = rayCount[0], tileTotal = tileCount[0];
    rayCount[0] = 0u;
    tileCount[0] = 0u;
    rayCount[1] = rayTotal;
    tileCount[1] = tileTotal;
    uint groupSize = max(GroupSize, 1u);
    rayTotal = min(rayTotal, uint(rays.length()));
    WriteCommand(0u, (rayTotal + groupSize - 1u) / groupSize);
    WriteCommand(3u, min(tileTotal, uint(tiles.length())));
}

// ---------------------------------------------------------------------------------------------
// IntersectSSR

// The texel of `level` over the point `uv` and, per axis, the uv of the side of it that a ray
// going up (`up`) or down that axis leaves through, by the rule that made the hierarchy: a texel
// covers 2^level pixels of level 0 each way, the last one of a level also what an odd side left
// over. (Not textureSize: its level must be the same for all invocations that run together, and
// rays are at different levels.)
ivec2 LevelTexel(vec2 uv, int level, bvec2 up, out vec2 exitSide)
{
    // Signed integers throughout: the values are small and never negative, and this processor
    // converts between floats and signed integers in one instruction, unsigned ones in several.
    ivec2 dimensions = ivec2(BufferDimensions);
    ivec2 size = max(dimensions >> level, ivec2(1));
    ivec2 pixel = min(ivec2(max(uv, vec2(0.0)) * vec2(dimensions)), dimensions - 1);
    ivec2 texel = min(pixel >> level, size - 1);
    ivec2 high = mix((texel + 1) << level, dimensions, equal(texel, size - 1));
    exitSide = vec2(mix(texel << level, high, up)) / vec2(dimensions);
    return texel;
}

// Marches from `origin` (screen uv, depth) along `direction` (per unit of t) through the
// hierarchy. Returns true on a hit at the finest level traced, with the hit in `hit`.
bool MarchHierarchy(vec3 origin, vec3 direction, out vec3 hit)
{
    int coarsest = findMSB(max(BufferDimensions.x, BufferDimensions.y));
    int finest = clamp(MostDetailedMip, 0, coarsest);
    vec2 invDirection = vec2(abs(direction.x) > 1e-10 ? 1.0 / direction.x : 1e20,
                             abs(direction.y) > 1e-10 ? 1.0 / direction.y : 1e20);
    bvec2 up = greaterThanEqual(direction.xy, vec2(0.0));
    // A nudge past a texel's boundary (a thousandth of a pixel), so the next lookup lands in the
    // next texel.
    vec2 nudge = sign(direction.xy) * 1e-3 / vec2(BufferDimensions);

    // Leave the starting texel first: the surface the ray starts on is not a hit.
    vec2 exitSide;
    LevelTexel(origin.xy, finest, up, exitSide);
    vec2 tBoundary = (exitSide + nudge - origin.xy) * invDirection;
    float t = min(tBoundary.x, tBoundary.y);
    int level = finest;
    hit = origin;
    if (MaxIterationCount <= 0)
        return false;
    // Tested at its end: a loop tested at its head runs its body once more, idle, before it leaves.
    // The first step always runs: the ray starts at the finest level.
    int i = 0;
    do
    {
        vec3 position = origin + direction * t;
        if (any(lessThan(position.xy, vec2(0.0))) || any(greaterThanEqual(position.xy, vec2(1.0))) || position.z >= 1.0 ||
            position.z <= 0.0)
            return false;
        ivec2 texel = LevelTexel(position.xy, level, up, exitSide);
        float surface = texelFetch(DepthBuffer, texel, level).r;
        tBoundary = (exitSide + nudge - origin.xy) * invDirection;
        float tExit = min(tBoundary.x, tBoundary.y);
        if (position.z < surface)
        {
            // In front of everything in this texel: either the ray reaches the texel's nearest
            // depth inside it (look closer there) or it leaves the texel (look coarser).
            float tSurface = direction.z > 0.0 ? (surface - origin.z) / direction.z : 1e20;
            if (tSurface < tExit)
            {
                t = max(t, tSurface);
                --level;
            }
            else
            {
                t = tExit;
                level = min(level + 1, coarsest);
            }
        }
        else if (level > finest)
            --level; // behind the nearest depth somewhere in the texel: look closer
        else
        {
            // Behind the texel's surface: a hit, unless the ray passes farther behind it than
            // the thickness (a fraction of the surface's distance); then it goes on behind.
            if (WithinThickness(position.xy, surface, position.z))
                --level;
            else
                t = tExit;
        }
    } while (++i < MaxIterationCount && level >= finest);
    if (level >= finest)
        return false;
    hit = origin + direction * t;
    return true;
}

_kernel void IntersectSSR()
{
    uint index = FlatGroupIndex() * max(GroupSize, 1u) + gl_LocalInvocationIndex;
    if (index >= min(rayCount[1], uint(rays.length())))
        return;
    ivec2 pixel = UnpackPixel(floatBitsToUint(texelFetch(RayTexelBuffer, int(index)).r));
    if (!InImage(pixel))
        return;
    vec2 uv = PixelUV(pixel);
    float depth = Depth(pixel);
    vec3 position = ViewPosition(uv, depth);
    vec3 N = ReconstructNormal(pixel, position, depth);
    vec3 V = normalize(-position);
    float alpha = Alpha(imageLoad(DetailsBuffer, pixel).a);

    vec3 H = TangentFrame(N) * SampleGgxHalfVector(Random2(pixel), alpha);
    vec3 L = reflect(-V, H);
    if (dot(L, N) <= 0.0)
        L = reflect(-V, N);
    imageStore(RWRayDirectionBuffer, pixel, vec4(L, ReflectionDensity(N, V, L, alpha)));

    // The ray's end in front of the near plane, so its projection stays a straight line on
    // which the window depth changes linearly.
    float reach = 1000.0;
    if (L.z > 1e-6)
        reach = min(reach, 0.99 * (-position.z - NearFar.x) / L.z);
    vec3 origin = vec3(uv, depth);
    vec3 end = ProjectToScreen(position + L * max(reach, 1e-3));
    vec3 hit;
    vec4 result = vec4(EnvironmentFallback, 0.0);
    if (MarchHierarchy(origin, end - origin, hit))
    {
        ivec2 hitPixel = clamp(ivec2(hit.xy * vec2(BufferDimensions)), ivec2(0), ivec2(BufferDimensions) - 1);
        float surfaceDepth = Depth(hitPixel);
        // The ray counts as hitting where it passes no farther behind the surface than the
        // thickness, a fraction of the surface's distance.
        if (surfaceDepth < 1.0 && WithinThickness(hit.xy, surfaceDepth, hit.z))
        {
            vec2 edge = min(hit.xy, 1.0 - hit.xy) * 10.0;
            float confidence = clamp(min(edge.x, edge.y), 0.0, 1.0);
            vec3 radiance = imageLoad(ColorBuffer, hitPixel).rgb;
            result = vec4(mix(EnvironmentFallback, radiance, confidence), confidence);
        }
    }
    imageStore(RWIntersectionBuffer, pixel, vec4(FiniteOrZero(result.rgb), result.a));
}

// ---------------------------------------------------------------------------------------------
// ResolveSSR

// The resolve's running sums: weighted by the lobe, and the plain sum of the traced samples of
// the pixel's own quad (the fallback where no ray fits the lobe).
struct ReuseSums
{
    vec4 sum;
    float weightSum;
    vec4 fallbackSum;
    float fallbackCount;
};

// Adds the sample of the pixel at `offset` from `pixel` (`own`: the pixel's own, of weight 1)
// when a ray was traced there from the same surface; `near`: the offset is at most one pixel each
// way, so the sample counts toward the fallback too.
void AddReuseTap(ivec2 pixel, ivec2 offset, bool own, bool near, float viewZ, vec3 N, vec3 V, float alpha,
                 inout ReuseSums sums)
{
    ivec2 neighbour = pixel + offset;
    vec4 ray = imageLoad(RayDirectionBuffer, neighbour);
    if (!InImage(neighbour) || ray.w < 0.0)
        return; // no ray traced there
    if (abs(ViewZ(PixelUV(neighbour), Depth(neighbour)) - viewZ) > 0.05 * abs(viewZ))
        return; // another surface
    vec4 radiance = imageLoad(IntersectionBuffer, neighbour);
    float weight = own ? 1.0 : ReflectionDensity(N, V, ray.xyz, alpha) / max(ray.w, 1e-4);
    weight = min(weight, 16.0);
    sums.sum += radiance * weight;
    sums.weightSum += weight;
    if (near)
    {
        sums.fallbackSum += radiance;
        sums.fallbackCount += 1.0;
    }
}

_kernel void ResolveSSR()
{
    ivec2 tile = ListedTile();
    if (tile.x < 0)
        return;
    ivec2 pixel = tile + ivec2(gl_LocalInvocationID.xy);
    if (!InImage(pixel))
        return;
    if ((ReadMask(pixel) & kMaskWants) == 0u)
        return; // ClassifyTiles marked it
    float depth = Depth(pixel);
    vec3 position = ViewPosition(PixelUV(pixel), depth);
    vec3 N = ReconstructNormal(pixel, position, depth);
    vec3 V = normalize(-position);
    float alpha = Alpha(imageLoad(DetailsBuffer, pixel).a);

    // The lobe's own sample first, then the neighbours' at the reuse offsets, twice as far out
    // on rough surfaces. One call a tap, each with its offset written out: the offsets fold into
    // the loads, where a loop indexing them would read the table per invocation. The offsets
    // within one pixel each way ((0, 1), (-1, -1), (1, 0), at the spread of 1) also feed the
    // fallback.
    int spread = alpha > 0.1 ? 2 : 1;
    ReuseSums sums = ReuseSums(vec4(0.0), 0.0, vec4(0.0), 0.0);
    AddReuseTap(pixel, ivec2(0), true, true, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[0] * spread, false, spread == 1, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[1] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[2] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[3] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[4] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[5] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[6] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[7] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[8] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[9] * spread, false, spread == 1, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[10] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[11] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[12] * spread, false, spread == 1, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[13] * spread, false, false, position.z, N, V, alpha, sums);
    AddReuseTap(pixel, kReuseOffsets[14] * spread, false, false, position.z, N, V, alpha, sums);
    vec4 sum = sums.sum;
    float weightSum = sums.weightSum;
    vec4 fallbackSum = sums.fallbackSum;
    float fallbackCount = sums.fallbackCount;
    vec4 result;
    if (weightSum > 1e-3)
        result = sum / weightSum;
    else if (fallbackCount > 0.0)
        result = fallbackSum / fallbackCount; // no ray fits the lobe: the quad's own
    else
        result = vec4(EnvironmentFallback, 0.0);
    imageStore(RWIntersectionBuffer, pixel, vec4(FiniteOrZero(result.rgb), clamp(result.a, 0.0, 1.0)));
}

// ---------------------------------------------------------------------------------------------
// ReprojectSSR

_kernel void ReprojectSSR()
{
    ivec2 tile = ListedTile();
    if (tile.x < 0)
        return;
    ivec2 pixel = tile + ivec2(gl_LocalInvocationID.xy);
    if (!InImage(pixel))
        return;
    // A pixel that wants no reflection keeps the mark ClassifyTiles left; it is stored once, at
    // the end, as is every result (a store in a branch runs anyway).
    vec4 current = imageLoad(IntersectionBuffer, pixel);
    bool wants = current.a != kNoReflection;

    // The resolved neighbourhood's range, which the history may not leave.
    vec4 low = current, high = current;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            ivec2 neighbour = pixel + ivec2(x, y);
            vec4 value = imageLoad(IntersectionBuffer, neighbour);
            if (!InImage(neighbour) || value.a == kNoReflection)
                continue;
            low = min(low, value);
            high = max(high, value);
        }

    vec2 uv = PixelUV(pixel);
    vec2 previousUV = uv - texelFetch(VelocityBuffer, pixel, 0).xy;
    ivec2 previous = ivec2(floor(previousUV * vec2(BufferDimensions)));
    vec4 result = current;
    if (InImage(previous))
    {
        vec4 history = imageLoad(HistoryBuffer, previous);
        float depth = Depth(pixel);
        float previousDepth = texelFetch(PreviousDepthBuffer, previous, 0).r;
        float linear = -ViewZ(uv, depth);
        float previousLinear = -ViewZ(previousUV, previousDepth);
        float roughness = imageLoad(DetailsBuffer, pixel).a;
        float previousRoughness = imageLoad(PreviousDetailsBuffer, previous).a;
        bool sameSurface = abs(previousLinear - linear) <= 0.05 * linear && abs(previousRoughness - roughness) < 0.1;
        if (wants && history.a > 0.5 && sameSurface && !any(isnan(history)) && !any(isinf(history)))
        {
            vec3 kept = clamp(history.rgb, low.rgb, high.rgb);
            result = vec4(mix(current.rgb, kept, kHistoryWeight), current.a);
        }
    }
    imageStore(RWIntersectionBuffer, pixel, result);
}

// ---------------------------------------------------------------------------------------------
// UpdateSSR

_kernel void UpdateSSR()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    float previousVariance = imageLoad(VarianceBuffer, pixel).r;
    vec4 history = imageLoad(HistoryBuffer, pixel);
    vec4 result = imageLoad(IntersectionBuffer, pixel);
    result = vec4(FiniteOrZero(result.rgb), clamp(result.a, 0.0, 1.0));
    // How much the result moved from the history, relative to its brightness; without a history
    // the pixel is as uncertain as can be.
    float variance = 1.0;
    if (history.a > 0.5)
    {
        float change = abs(Luminance(result.rgb) - Luminance(history.rgb)) / max(Luminance(result.rgb), 1e-2);
        variance = mix(previousVariance, clamp(change, 0.0, 1.0), 0.25);
    }
    // Sky pixels get nothing; pixels that want no ray the fallback and no history. Chosen, then
    // stored once: stores in branches would all run.
    uint mask = ReadMask(pixel);
    bool sky = (mask & kMaskDrawn) == 0u;
    bool reflects = (mask & kMaskWants) != 0u; // only drawn pixels want a reflection
    vec4 reflection = reflects ? result : (sky ? vec4(0.0) : vec4(EnvironmentFallback, 0.0));
    imageStore(ReflectionsBuffer, pixel, reflection);
    imageStore(RWHistoryBuffer, pixel, reflects ? vec4(result.rgb, 1.0) : vec4(0.0));
    imageStore(RWVarianceBuffer, pixel, vec4(reflects ? variance : 0.0));
}
