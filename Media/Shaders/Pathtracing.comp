// Compute kernels of the "Pathtracing" program: indirect diffuse light and reflections resampled
// through reservoirs (layouts in Library/ReservoirCache.glsl and Library/Pathtracing.glsl).
//
// Per path, at the target resolution: the sample kernel writes one secondary ray per target pixel
// (cosine-distributed about the normal for the diffuse path, reflected about a GGX half vector for
// the specular one), which the surface cache traces and lights. The temporal kernel makes the
// ray's hit a one-candidate reservoir and merges last frame's reservoir into it, found through the
// velocity image where last frame's surface is the same, else through last frame's world-space
// reservoir cache; it stores the result, in this frame's table, at its reservoir index and lists
// it in its cell. Each spatial pass merges the reservoirs of a few neighbours on the same surface
// (depth and normal tests); with CHECK_VISIBILITY the last diffuse pass appends, per pixel whose
// sample came from a neighbour in this pass or an earlier one, a ray to that sample, and
// DiffuseOcclude drops the samples that the acceleration structure finds hidden. The resolve
// blends the final estimates of the target pixels around each full-resolution pixel on its own
// surface (diffuse samples weighed again for that pixel's normal).
//
// Reservoirs reuse samples by reconnection: another pixel's sample point (or, for a ray that left
// the scene, its direction) seen from this pixel's surface, weighted by the change of solid angle
// (distance and cosine at the sample point). Target functions: diffuse, the luminance of the
// sample's radiance x cos / pi (the estimate is irradiance over pi, what GBUFFER_DIFFUSE holds);
// specular, the luminance of the radiance x the density with which this pixel's GGX lobe reflects
// toward the sample (the estimate is the lobe's mean radiance, what GBUFFER_REFLECTIONS holds).
// Reservoirs merged from history carry the correlation bit; spatial passes trust such neighbours
// less. The spatial scratch textures hold a reservoir per target pixel: RadianceBuffer the
// radiance and the contribution weight W, negated where the sample was taken from another pixel in
// this or an earlier pass (the visibility check tests those), DirectionBuffer the sample point (or
// direction) and in its fourth channel the sample normal's 16-bit code plus 65536 x M (exact
// integers in a float).

#define FW_USE_EYE
#define FW_USE_FRAME
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_VIEW_PROJECTION_INVERSE
#include "BuiltIns.glsl"
#include "Library/BRDF.glsl"
#include "Library/Brickmap.glsl"
#include "Library/Blend.glsl"
#include "Library/GBuffer.glsl"
#include "Library/Pathtracing.glsl"
#include "Library/Ray.glsl"
#include "Library/ReservoirCache.glsl"
#include "Library/SpatialHash.glsl"
#include "Library/SurfaceCache.glsl"
#include "Library/LightChange.glsl"

// Point reads of colour images go through image loads, a fraction of a sampler's cost on a
// software rasterizer; depth and the RGB16F velocity have no image format and stay on samplers.
layout(r16f) uniform readonly image2D AoBuffer;
uniform sampler2D DepthBuffer;
layout(rgba8) uniform readonly image2D NormalBuffer;
layout(rgba8) uniform readonly image2D DetailsBuffer;
uniform sampler2D SpecularBuffer;
uniform sampler2D VelocityBuffer;
layout(r16f) uniform readonly image2D PreviousAoBuffer;
uniform sampler2D PreviousDepthBuffer;
layout(rgba8) uniform readonly image2D PreviousNormalBuffer;
layout(rgba8) uniform readonly image2D PreviousDetailsBuffer;
// Buffers read at per-thread addresses go through their texel views: llvmpipe loads a storage
// element lane by lane, a texel fetch all lanes at once. A kernel that also writes a buffer reads
// it as a storage block (a texel view of a buffer written in the same dispatch is not coherent);
// RayTexelBuffer, CorrelationTexelBuffer and HashTexelBuffer are the texel views of RayBuffer,
// CorrelationBuffer and HashBuffer for the kernels that only read them.
layout(std430) buffer RayBuffer { Ray rays[]; };
uniform samplerBuffer RayTexelBuffer;          // two RGBA32F texels per ray
layout(std430) buffer RayCountBuffer { uint rayCount[]; };
uniform samplerBuffer RayNormalBuffer;         // R32F: one word per ray
uniform samplerBuffer RayRadianceBuffer;       // RG32F: two words per ray
layout(std430) buffer CorrelationBuffer { uint correlationBits[]; };
uniform samplerBuffer CorrelationTexelBuffer;  // R32F: one word per 32 reservoirs
layout(std430) buffer HashBuffer { uint hashWords[]; };
uniform samplerBuffer HashTexelBuffer;         // R32F: one word per texel
layout(std430) buffer HashListBuffer { uint listWords[]; };
layout(std430) buffer HashCountBuffer { uint entryCounts[]; };
// The surface cache's table after this frame's resolve, where its rays' words start and its frame:
// the factor by which the light a reservoir's sample found changed, and the change no factor
// explains (Library/LightChange.glsl).
uniform samplerBuffer SurfaceCacheBuffer;
uniform uint SurfaceCacheRays;
uniform uint SurfaceCacheFrame;
uniform samplerBuffer PreviousHashBuffer;      // R32F: one word per texel
uniform samplerBuffer PreviousHashCountBuffer; // R32F
uniform samplerBuffer PreviousHashIndexBuffer; // R32F
layout(rgba16f) uniform writeonly image2D ColorBuffer;
layout(rgba16f) uniform image2D RadianceBuffer;
layout(rgba32f) uniform writeonly image2D DirectionBuffer;
layout(r32f) uniform writeonly image2D ReservoirBuffer;
layout(r16f) uniform writeonly image2D RoughnessBuffer;
layout(r32ui) uniform writeonly uimage2D ReprojectionMask;
layout(r16f) uniform writeonly image2D HitDistanceBuffer;
// Per target pixel, the factor by which the light of its reservoir's sample changed this frame,
// which the denoiser's history follows, and in alpha what no factor explained of the change of
// the light this frame's ray found, of which it lets go.
layout(rgba16f) uniform writeonly image2D LightFactorBuffer;
// This frame's surface per target pixel: world position, w its roughness (-1: none). Written by the
// sample kernels, read by the later ones of the frame in place of a depth texel, an inverse
// projection and the details texel.
layout(rgba32f) uniform image2D TargetSurfaceBuffer;
layout(rgba16f) uniform readonly image2D PreviousRadianceBuffer;
layout(rgba32f) uniform readonly image2D PreviousDirectionBuffer;
layout(r32f) uniform readonly image2D PreviousReservoirBuffer;
uniform sampler2D PreviousRoughnessBuffer;

uniform float RayPushoff;
uniform float CellSize;
uniform uint CellCount;
uniform uint PassIndex;
uniform uint PassCount;
uniform uint NumEntries;
uniform uint SamplingMode;
uniform uvec2 BufferDimensions;
uniform uvec2 TargetDimensions;
uniform uint MaxReservoirCount;

const float kPi = 3.14159265358979;
const float kMaxRayDistance = 1e6;
const uint kNeighbourCount = 4u;          // Spatial and MergeCandidates call their steps once
                                          // for each candidate by hand: change those calls with it
const float kSpatialRadius = 6.0;         // target pixels
const float kDiffuseHistory = 20.0;       // the most samples a diffuse reservoir's history counts
const float kSpecularHistory = 8.0;
// A reservoir keeps none of its history once its ray's light changed by two thirds (HistoryKept).
const float kReservoirChangeGain = 1.5;
const float kCorrelatedHistory = 4.0;     // the most a correlated neighbour counts
const float kMaxJacobian = 4.0;
const int kMinCellLevel = -14;
const int kMaxCellLevel = 15;
const uint kMaxEntriesPerCell = 64u;
#define NO_ENTRY 0xFFFFFFFFu
// ReprojectionMask bits
#define REPROJECTED 1u
#define FROM_CACHE 2u
#define TOOK_HISTORY 4u

// ---------------------------------------------------------------------------------------------
// Random numbers and targets

uint g_random;

void SeedRandom(uvec2 pixel, uint salt) { g_random = HashA(pixel.x + HashA(pixel.y + HashA(Frame * 4u + salt))); }

float NextRandom()
{
    g_random = HashB(g_random);
    return float(g_random >> 8) * (1.0 / 16777216.0);
}

bool InTarget(ivec2 t) { return all(greaterThanEqual(t, ivec2(0))) && all(lessThan(uvec2(t), TargetDimensions)); }
bool InImage(ivec2 p) { return all(greaterThanEqual(p, ivec2(0))) && all(lessThan(uvec2(p), BufferDimensions)); }
uint GetTargetIndex(ivec2 t) { return uint(t.y) * TargetDimensions.x + uint(t.x); }
uint GetPathOffset(bool specular) { return specular ? TargetDimensions.x * TargetDimensions.y : 0u; }

struct Surface
{
    vec3 position;
    vec3 normal;
    vec3 view;   // toward the eye
    float alpha; // GGX alpha of the perceptual roughness
    float roughness;
};

Surface NoSurface() { return Surface(vec3(0.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 1.0), 1.0, 1.0); }

// A pixel's surface from its depth, read by the caller: LoadSurface, or a resolve that gathers four
// pixels' depths at once.
bool MakeSurface(ivec2 p, float depth, bool previous, out Surface surface)
{
    surface = NoSurface();
    vec4 encoded = previous ? imageLoad(PreviousNormalBuffer, p) : imageLoad(NormalBuffer, p);
    if (depth >= 1.0 || dot(encoded.xyz, encoded.xyz) == 0.0)
        return false;
    vec2 uv = (vec2(p) + 0.5) / vec2(BufferDimensions);
    vec4 world = (previous ? PreviousViewProjectionInverse : ViewProjectionInverse) * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    surface.position = world.xyz / world.w;
    if (any(isnan(surface.position)) || any(isinf(surface.position)))
        return false;
    surface.normal = DecodeNormal(encoded);
    surface.view = normalize(Eye - surface.position);
    surface.roughness = clamp(previous ? imageLoad(PreviousDetailsBuffer, p).a : imageLoad(DetailsBuffer, p).a, 0.0, 1.0);
    surface.alpha = max(GgxAlpha(surface.roughness), 1e-3);
    return true;
}

bool LoadSurface(ivec2 p, bool previous, out Surface surface)
{
    surface = NoSurface();
    if (!InImage(p))
        return false;
    float depth = previous ? texelFetch(PreviousDepthBuffer, p, 0).r : texelFetch(DepthBuffer, p, 0).r;
    return MakeSurface(p, depth, previous, surface);
}

// A target pixel's surface as the sample kernel stored it: LoadSurface at its sample pixel.
bool LoadTargetSurface(ivec2 t, out Surface surface)
{
    surface = NoSurface();
    vec4 stored = imageLoad(TargetSurfaceBuffer, t);
    if (!(stored.w >= 0.0))
        return false;
    surface.position = stored.xyz;
    surface.normal = DecodeNormal(imageLoad(NormalBuffer, GetSamplePixel(t, SamplingMode, BufferDimensions)));
    surface.view = normalize(Eye - surface.position);
    surface.roughness = stored.w;
    surface.alpha = max(GgxAlpha(surface.roughness), 1e-3);
    return true;
}

void StoreTargetSurface(ivec2 t, bool valid, Surface surface)
{
    imageStore(TargetSurfaceBuffer, t, valid ? vec4(surface.position, surface.roughness) : vec4(0.0, 0.0, 0.0, -1.0));
}

float GetCellRadius(vec3 position) { return max(distance(Eye, position) * CellSize, 1e-4); }

// Another pixel's surface counts as this one's when it lies near this one's tangent plane and faces
// the same way.
bool IsSameSurface(Surface a, Surface b)
{
    return abs(dot(b.position - a.position, a.normal)) < GetCellRadius(a.position) && dot(a.normal, b.normal) > 0.9;
}

struct Reservoir
{
    vec3 point;    // the sample point, or the direction of a ray that left the scene
    uint normal;   // PackRayNormal of the sample point's normal; RAY_NORMAL_NONE for a direction
    vec3 radiance; // leaving the sample point toward the surface that found it
    float M;       // candidates seen
    float W;       // contribution weight
    uint found;    // what the sample's ray found in the surface cache (CacheRayFound)
};

Reservoir EmptyReservoir() { return Reservoir(vec3(0.0), RAY_NORMAL_NONE, vec3(0.0), 0.0, 0.0, CACHE_FOUND_NOTHING); }

// The direction from a surface to a reservoir's sample, and the distance (-1 for a direction).
vec3 GetSampleDirection(Surface s, Reservoir r, out float dist)
{
    if (r.normal == RAY_NORMAL_NONE)
    {
        dist = -1.0;
        return dot(r.point, r.point) > 0.0 ? normalize(r.point) : vec3(0.0);
    }
    vec3 d = r.point - s.position;
    dist = length(d);
    return dist > 0.0 ? d / dist : vec3(0.0);
}

float GetGgxDensity(Surface s, vec3 direction)
{
    vec3 h = normalize(s.view + direction);
    float NdotH = max(dot(s.normal, h), 0.0), VdotH = max(dot(s.view, h), 1e-4);
    return GgxDistribution(NdotH, s.alpha) * NdotH / (4.0 * VdotH);
}

// What the path estimates for a sample seen from s (before the contribution weight).
vec3 GetIntegrand(Surface s, Reservoir r, bool specular)
{
    float dist;
    vec3 direction = GetSampleDirection(s, r, dist);
    float cosine = dot(s.normal, direction);
    if (cosine <= 0.0)
        return vec3(0.0);
    return r.radiance * (specular ? GetGgxDensity(s, direction) : cosine / kPi);
}

float GetTarget(Surface s, Reservoir r, bool specular)
{
    float t = GetLuminance(GetIntegrand(s, r, specular));
    return isnan(t) || isinf(t) ? 0.0 : t;
}

// The change of solid angle when the sample found from `from` is reused at `to`. `guarded`: 0 where
// the sample would be seen at a much larger solid angle than where it was found (a firefly).
float GetJacobian(vec3 from, Surface to, Reservoir r, bool guarded)
{
    if (r.normal == RAY_NORMAL_NONE)
        return 1.0;
    vec3 n = UnpackRayNormal(r.normal);
    vec3 oldVector = from - r.point, newVector = to.position - r.point;
    float oldDistance2 = max(dot(oldVector, oldVector), 1e-8), newDistance2 = max(dot(newVector, newVector), 1e-8);
    float oldCosine = abs(dot(n, oldVector)) * inversesqrt(oldDistance2);
    float newCosine = abs(dot(n, newVector)) * inversesqrt(newDistance2);
    float j = newCosine * oldDistance2 / max(oldCosine * newDistance2, 1e-8);
    return isnan(j) || (guarded && j > kMaxJacobian) ? 0.0 : j;
}

// Weighted reservoir sampling: merges `r`, whose weight here is target x W x M.
bool Merge(inout Reservoir into, inout float weightSum, Reservoir r, float target)
{
    float w = target * r.W * r.M;
    if (!(w > 0.0) || isinf(w))
    {
        into.M += r.M;
        return false;
    }
    weightSum += w;
    into.M += r.M;
    if (NextRandom() * weightSum < w)
    {
        into.point = r.point;
        into.normal = r.normal;
        into.radiance = r.radiance;
        into.found = r.found;
        return true;
    }
    return false;
}

void Finish(inout Reservoir r, float weightSum, Surface s, bool specular)
{
    float target = GetTarget(s, r, specular);
    r.W = target > 0.0 && r.M > 0.0 ? weightSum / (r.M * target) : 0.0;
    if (isnan(r.W) || isinf(r.W))
        r.W = 0.0;
}

// The target of a sample found from `from`, seen from surface `at`, in the measure of where it
// was found, so that targets of one sample on several surfaces compare.
float GetShiftedTarget(Surface at, vec3 from, Reservoir r, bool specular, bool guarded)
{
    float t = GetTarget(at, r, specular) * GetJacobian(from, at, r, guarded);
    return isinf(t) ? (guarded ? 0.0 : 1e30) : t;
}

// GetShiftedTarget unguarded (x) and guarded (y) from one evaluation.
vec2 GetShiftedTargets(Surface at, vec3 from, Reservoir r, bool specular)
{
    float target = GetTarget(at, r, specular), j = GetJacobian(from, at, r, false);
    float unguarded = target * j, guarded = target * (j > kMaxJacobian ? 0.0 : j);
    return vec2(isinf(unguarded) ? 1e30 : unguarded, isinf(guarded) ? 0.0 : guarded);
}

// The reservoirs a spatial pass merges: each with the surface it belongs to. Candidate 0 is the
// pixel's own, candidate k + 1 neighbour k's; a neighbour not taken is an empty reservoir (M and W
// 0), which adds nothing and draws no random number. Every slot is filled, so that the loops over
// them have fixed trip counts and the arrays live in registers rather than indexed memory.
const uint kMaxCandidates = kNeighbourCount + 1u;
Surface g_candidateSurfaces[kMaxCandidates];
Reservoir g_candidates[kMaxCandidates];

// Candidate i's term of MergeCandidates. Called once for each constant i, so that the candidate
// arrays are indexed by constants and stay in registers: as a loop over i (whose body is too large
// to unroll) they were indexed per lane in memory.
void MergeCandidate(uint i, Surface s, bool specular, float totalM, inout Reservoir r, inout float weightSum,
                    inout bool fromNeighbour)
{
    Reservoir c = g_candidates[i];
    vec3 from = g_candidateSurfaces[i].position;
    float share = totalM > 0.0 ? c.M / totalM : 0.0;
    // The guarded target of the sample here; for reflections also candidate 0's term of the
    // balance (s is candidate 0's surface). Without a weight the sample is never taken.
    float shifted = 0.0;
    if (specular && c.W > 0.0)
    {
        // Unguarded: a surface that would see the sample large could still have made it.
        vec2 own = GetShiftedTargets(s, from, c, specular);
        shifted = own.y;
        float all = g_candidates[0].M * own.x, mine = i == 0u ? all : 0.0;
        for (uint j = 1u; j < kMaxCandidates; ++j)
        {
            float m = g_candidates[j].M * GetShiftedTarget(g_candidateSurfaces[j], from, c, specular, false);
            all += m;
            mine = j == i ? m : mine;
        }
        share = all > 0.0 ? mine / all : 0.0;
    }
    else if (!specular)
        shifted = GetShiftedTarget(s, from, c, specular, true);
    r.M += c.M;
    float w = share * shifted * c.W;
    if (!(w > 0.0) || isinf(w))
        return;
    weightSum += w;
    if (NextRandom() * weightSum < w)
    {
        r.point = c.point;
        r.normal = c.normal;
        r.radiance = c.radiance;
        r.found = c.found;
        fromNeighbour = i != 0u;
    }
}

// Merges the candidates into a reservoir for surface s (the first candidate's); true when the
// sample taken is a neighbour's. Diffuse lobes of one surface overlap, so each candidate counts by
// its M. A glossy lobe a pixel away may hold none of another pixel's sample: counted by M alike,
// the neighbours that could not have made the sample would dim a mirror by the share of their M.
// So reflections weigh each candidate's sample by the balance heuristic instead: its M x target
// over the sum of every candidate's M x target for that sample, each on its own surface.
bool MergeCandidates(Surface s, bool specular, out Reservoir r)
{
    r = EmptyReservoir();
    float weightSum = 0.0, totalM = 0.0;
    for (uint i = 0u; i < kMaxCandidates; ++i)
        totalM += g_candidates[i].M;
    bool fromNeighbour = false;
    MergeCandidate(0u, s, specular, totalM, r, weightSum, fromNeighbour);
    MergeCandidate(1u, s, specular, totalM, r, weightSum, fromNeighbour);
    MergeCandidate(2u, s, specular, totalM, r, weightSum, fromNeighbour);
    MergeCandidate(3u, s, specular, totalM, r, weightSum, fromNeighbour);
    MergeCandidate(4u, s, specular, totalM, r, weightSum, fromNeighbour);
    // The shares sum to one for each sample, so the weight divides by no count.
    float target = GetTarget(s, r, specular);
    r.W = target > 0.0 ? weightSum / target : 0.0;
    if (isnan(r.W) || isinf(r.W))
        r.W = 0.0;
    return fromNeighbour;
}

// ---------------------------------------------------------------------------------------------
// Records of the reservoir cache and the spatial textures

uint GetEntryCount()
{
    uint entries = CellCount * NumEntries;
    if (NumEntries != 0u && entries / NumEntries != CellCount)
        return 0u;
    return entries;
}

void StoreRecord(uint reservoir, Reservoir r, vec3 visiblePoint)
{
    uint base = GetReservoirRecordWord(GetEntryCount(), reservoir, 0u);
    if (reservoir >= MaxReservoirCount || base + RESERVOIR_RECORD_WORDS > uint(hashWords.length()))
        return;
    float dist;
    float oldDistance = 0.0, oldCosine = 1.0;
    if (r.normal != RAY_NORMAL_NONE)
    {
        vec3 v = visiblePoint - r.point;
        oldDistance = length(v);
        oldCosine = oldDistance > 0.0 ? abs(dot(UnpackRayNormal(r.normal), v / oldDistance)) : 1.0;
    }
    hashWords[base + 0u] = floatBitsToUint(r.point.x);
    hashWords[base + 1u] = floatBitsToUint(r.point.y);
    hashWords[base + 2u] = floatBitsToUint(r.point.z);
    hashWords[base + 3u] = r.normal;
    hashWords[base + 4u] = packHalf2x16(r.radiance.rg);
    hashWords[base + 5u] = packHalf2x16(vec2(r.radiance.b, min(r.M, RAY_RADIANCE_MAX)));
    hashWords[base + 6u] = floatBitsToUint(r.W);
    hashWords[base + 7u] = packHalf2x16(vec2(min(oldDistance, RAY_RADIANCE_MAX), oldCosine));
    hashWords[base + 8u] = r.found;
}

// Where LoadRecord reads: last frame's table or this frame's, through their texel views.
#define RECORD_PREVIOUS 0u
#define RECORD_CURRENT 1u

// A record of this frame's table or last frame's, and the point it was found from (as far as a
// record tells: at the stored distance and cosine from its sample point, toward `here`).
Reservoir LoadRecord(uint source, uint reservoir, vec3 here, out vec3 from)
{
    from = here;
    uint base = GetReservoirRecordWord(GetEntryCount(), reservoir, 0u);
    uint size = uint(source == RECORD_PREVIOUS ? textureSize(PreviousHashBuffer) : textureSize(HashTexelBuffer));
    if (reservoir >= MaxReservoirCount || base + RESERVOIR_RECORD_WORDS > size)
        return EmptyReservoir();
    uint words[RESERVOIR_RECORD_WORDS];
    for (uint k = 0u; k < RESERVOIR_RECORD_WORDS; ++k)
        words[k] = source == RECORD_PREVIOUS ? ReadWord(PreviousHashBuffer, base + k) : ReadWord(HashTexelBuffer, base + k);
    Reservoir r;
    r.point = uintBitsToFloat(uvec3(words[0], words[1], words[2]));
    r.normal = words[3];
    vec2 rg = unpackHalf2x16(words[4]), bm = unpackHalf2x16(words[5]);
    r.radiance = ClampRadiance(vec3(rg, bm.x));
    r.M = bm.y;
    r.W = uintBitsToFloat(words[6]);
    r.found = words[8];
    if (any(isnan(r.point)) || any(isinf(r.point)) || !(r.M > 0.0) || isnan(r.W) || isinf(r.W) || r.W < 0.0)
        return EmptyReservoir();
    if (r.normal != RAY_NORMAL_NONE)
    {
        vec2 dc = unpackHalf2x16(words[7]);
        vec3 n = UnpackRayNormal(r.normal);
        // The old visible point stood on the sample's side at the stored distance; its exact place
        // is lost, so the one with the stored cosine toward `here`'s side stands in.
        vec3 toHere = here - r.point;
        float len = length(toHere);
        vec3 d = len > 0.0 ? toHere / len : n;
        vec3 tangent = d - n * dot(n, d);
        float t = length(tangent);
        tangent = t > 1e-6 ? tangent / t : TangentFrame(n)[0];
        float c = clamp(dc.y, 0.0, 1.0);
        from = r.point + (n * (dot(n, d) >= 0.0 ? c : -c) + tangent * sqrt(1.0 - c * c)) * dc.x;
    }
    return r;
}

void StoreSpatial(ivec2 t, Reservoir r, bool borrowed)
{
    // The normal as two 8-bit octahedral fractions: enough for the solid-angle weight.
    uint code = 0u;
    if (r.normal != RAY_NORMAL_NONE)
        code = max(packUnorm4x8(vec4(unpackSnorm2x16(r.normal) * 0.5 + 0.5, 0.0, 0.0)) & 0xFFFFu, 1u);
    float M = min(round(r.M), 255.0);
    float W = min(r.W, RAY_RADIANCE_MAX);
    imageStore(RadianceBuffer, t, vec4(r.radiance, borrowed ? -W : W));
    imageStore(DirectionBuffer, t, vec4(r.point, float(code) + 65536.0 * M));
}

Reservoir LoadSpatial(ivec2 t, out bool borrowed)
{
    vec4 radiance = imageLoad(PreviousRadianceBuffer, t);
    vec4 direction = imageLoad(PreviousDirectionBuffer, t);
    uint bits = uint(clamp(direction.w, 0.0, 16777215.0));
    uint code = bits & 0xFFFFu;
    Reservoir r;
    r.point = direction.xyz;
    r.normal = code == 0u ? RAY_NORMAL_NONE : max(packSnorm2x16(unpackUnorm4x8(code).xy * 2.0 - 1.0), 1u);
    r.radiance = ClampRadiance(radiance.rgb);
    r.M = float(bits >> 16);
    r.W = abs(radiance.a);
    r.found = CACHE_FOUND_NOTHING;
    borrowed = radiance.a < 0.0;
    if (any(isnan(r.point)) || any(isinf(r.point)) || !(r.M > 0.0) || isnan(r.W))
        return EmptyReservoir();
    return r;
}

// The reservoir a spatial pass starts from: the temporal kernel's for the first pass, the last
// pass's after it. A switch rather than PassIndex picks the source: llvmpipe would read both.
// `borrowed`: its sample was taken from another pixel by an earlier pass.
Reservoir LoadPassInput(ivec2 t, bool specular, vec3 here, out bool borrowed)
{
#ifdef FIRST_SPATIAL_PASS
    vec3 from;
    borrowed = false;
    return LoadRecord(RECORD_CURRENT, GetTargetIndex(t) + GetPathOffset(specular), here, from);
#else
    return LoadSpatial(t, borrowed);
#endif
}

bool IsCorrelated(uint reservoir)
{
    uint word = reservoir >> 5;
    return word < uint(textureSize(CorrelationTexelBuffer)) && (ReadWord(CorrelationTexelBuffer, word) & (1u << (reservoir & 31u))) != 0u;
}

void MarkCorrelated(uint reservoir)
{
    uint word = reservoir >> 5;
    if (word < uint(correlationBits.length()))
        atomicOr(correlationBits[word], 1u << (reservoir & 31u));
}

// ---------------------------------------------------------------------------------------------
// Cells

struct CellKey
{
    uint hash;
    uint checksum;
};

CellKey MakeCellKey(vec3 position, vec3 normal)
{
    int level = clamp(int(floor(log2(GetCellRadius(position)))), kMinCellLevel, kMaxCellLevel);
    ivec3 cell = ivec3(floor(position / exp2(float(level))));
    uint meta = uint(level - kMinCellLevel) | (GetAxis(normal) << 8u);
    uint hash = HashA(uint(cell.x) + HashA(uint(cell.y) + HashA(uint(cell.z) + HashA(meta))));
    uint checksum = HashB(uint(cell.x) + HashB(uint(cell.y) + HashB(uint(cell.z) + HashB(meta))));
    return CellKey(hash, max(checksum, 1u));
}

uint GetCellSlots(CellKey key, out uint first)
{
    uint entryCount = GetEntryCount();
    first = 0u;
    if (CellCount == 0u || NumEntries == 0u)
        return 0u;
    first = (key.hash % CellCount) * NumEntries;
    return min(min(NumEntries, kMaxEntriesPerCell), entryCount - first);
}

uint FindPreviousEntry(CellKey key)
{
    uint first;
    uint slots = GetCellSlots(key, first);
    for (uint s = 0u; s < slots; ++s)
    {
        uint word = GetReservoirKeyWord(first + s);
        if (word < uint(textureSize(PreviousHashBuffer)) && ReadWord(PreviousHashBuffer, word) == key.checksum)
            return first + s;
    }
    return NO_ENTRY;
}

// Lists a reservoir in its cell of this frame's table, claiming an entry when the cell has none.
void InsertReservoir(CellKey key, uint reservoir)
{
    uint first;
    uint slots = GetCellSlots(key, first);
    uint entry = NO_ENTRY;
    for (uint s = 0u; s < slots && entry == NO_ENTRY; ++s)
    {
        uint word = GetReservoirKeyWord(first + s);
        if (word >= uint(hashWords.length()))
            break;
        uint previous = atomicCompSwap(hashWords[word], 0u, key.checksum);
        if (previous == 0u)
            atomicAdd(hashWords[RESERVOIR_HEADER_CLAIMED], 1u);
        if (previous == 0u || previous == key.checksum)
            entry = first + s;
    }
    if (entry == NO_ENTRY || entry >= uint(entryCounts.length()))
    {
        if (hashWords.length() > 0)
            atomicAdd(hashWords[RESERVOIR_HEADER_NO_ROOM], 1u);
        return;
    }
    uint place = atomicAdd(entryCounts[entry], 1u);
    if (listWords.length() == 0)
        return;
    uint item = atomicAdd(listWords[0], 1u);
    uint word = 1u + item * RESERVOIR_LIST_WORDS;
    if (word + 2u < uint(listWords.length()))
    {
        listWords[word] = entry;
        listWords[word + 1u] = place;
        listWords[word + 2u] = reservoir;
    }
}

// ---------------------------------------------------------------------------------------------
// Sample

void WriteRay(uint index, Ray ray)
{
    if (index < uint(rays.length()))
        rays[index] = ray;
}

// The kernel that writes a ray per target pixel sets the count itself, so that no clear of the
// count runs before it.
void CountTargetRays()
{
    if (gl_GlobalInvocationID.xy == uvec2(0u) && rayCount.length() > 0)
        rayCount[0] = min(TargetDimensions.x * TargetDimensions.y, uint(rays.length()));
}

// The diffuse sample kernel, the frame's first, empties the correlation bits of both paths before
// the temporal kernels mark them: target pixel k its word k (the words, one per 32 of the two
// paths' reservoirs, are no more than the target pixels).
void ClearCorrelation(uint index)
{
    if (index < uint(correlationBits.length()))
        correlationBits[index] = 0u;
}

void Sample(bool specular)
{
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
    if (!InTarget(t))
        return;
    CountTargetRays();
    uint index = GetTargetIndex(t);
    if (!specular)
        ClearCorrelation(index);
    Surface s;
    Ray ray = Ray(vec3(0.0), 0.0, vec3(0.0), 0.0);
    bool hasSurface = LoadSurface(GetSamplePixel(t, SamplingMode, BufferDimensions), false, s);
    StoreTargetSurface(t, hasSurface, s);
    if (hasSurface)
    {
        SeedRandom(uvec2(t), specular ? 1u : 0u);
        vec2 u = vec2(NextRandom(), NextRandom());
        vec3 direction;
        if (specular)
        {
            vec3 h = TangentFrame(s.normal) * SampleGgxHalfVector(u, s.alpha);
            direction = reflect(-s.view, h);
            if (dot(direction, s.normal) <= 0.0)
                direction = reflect(direction, s.normal);
        }
        else
        {
            float r = sqrt(u.x), phi = 2.0 * kPi * u.y;
            direction = TangentFrame(s.normal) * vec3(r * cos(phi), r * sin(phi), sqrt(max(1.0 - u.x, 0.0)));
        }
        ray = Ray(s.position + s.normal * RayPushoff, 0.0, normalize(direction), kMaxRayDistance);
    }
    WriteRay(index, ray);
}

_kernel void DiffuseSample() { Sample(false); }
_kernel void SpecularSample() { Sample(true); }

// ---------------------------------------------------------------------------------------------
// Temporal

// Last frame's reservoir for a surface: through the velocity image where last frame's surface there
// is this one, else from this surface's cell of last frame's cache. Both ways end in one record
// read: llvmpipe runs both sides of a branch, so a read on each side would cost two.
Reservoir FindHistory(ivec2 pixel, Surface s, bool specular, out vec3 from, out uint how)
{
    vec2 uv = (vec2(pixel) + 0.5) / vec2(BufferDimensions);
    ivec2 previous = ivec2(floor((uv - texelFetch(VelocityBuffer, pixel, 0).xy) * vec2(BufferDimensions)));
    uvec2 scale = GetTargetScale(SamplingMode);
    ivec2 previousTarget = previous / ivec2(scale);
    Surface old;
    bool reprojected = InImage(previous) && InTarget(previousTarget) && imageLoad(PreviousReservoirBuffer, previousTarget).r > 0.0 &&
        LoadSurface(GetSamplePixel(previousTarget, SamplingMode, BufferDimensions), true, old) && IsSameSurface(s, old);
    uint chosen = NO_ENTRY;
    if (reprojected)
        chosen = GetTargetIndex(previousTarget) + GetPathOffset(specular);
    else
    {
        uint entry = FindPreviousEntry(MakeCellKey(s.position, s.normal));
        if (entry != NO_ENTRY && entry < uint(min(textureSize(PreviousHashCountBuffer), textureSize(PreviousHashIndexBuffer))))
        {
            // One of the cell's reservoirs, drawn uniformly (by the least key): the merge weighs
            // it, so a choice by weight would favour bright samples twice. The cell is listed in
            // the order of atomic appends, which varies from run to run, so all of it is searched:
            // a cap would keep the first ones appended, another set on every run (the table's end
            // bounds the loop).
            uint count = ReadWord(PreviousHashCountBuffer, entry), start = ReadWord(PreviousHashIndexBuffer, entry);
            uint entryCount = GetEntryCount();
            uint pixelKey = HashA(uint(pixel.x) + HashA(uint(pixel.y) + Frame));
            uint bestKey = 0xFFFFFFFFu;
            for (uint k = 0u; k < count; ++k)
            {
                uint word = GetReservoirSlotWord(entryCount, MaxReservoirCount, start + k);
                if (start + k >= MaxReservoirCount || word >= uint(textureSize(PreviousHashBuffer)))
                    break;
                uint reservoir = ReadWord(PreviousHashBuffer, word);
                if (reservoir < GetPathOffset(specular) || reservoir >= GetPathOffset(specular) + TargetDimensions.x * TargetDimensions.y)
                    continue; // the other path's
                uint key = HashB(reservoir ^ pixelKey);
                if (key <= bestKey)
                {
                    bestKey = key;
                    chosen = reservoir;
                }
            }
        }
    }
    Reservoir best = EmptyReservoir();
    from = s.position;
    if (chosen != NO_ENTRY)
        best = LoadRecord(RECORD_PREVIOUS, chosen, s.position, from);
    // A reprojected record was found from last frame's surface there.
    if (reprojected)
        from = old.position;
    how = reprojected ? REPROJECTED : best.M > 0.0 ? FROM_CACHE : 0u;
    return best;
}

void Temporal(bool specular)
{
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
    if (!InTarget(t))
        return;
    uint reservoirIndex = GetTargetIndex(t) + GetPathOffset(specular);
    ivec2 pixel = GetSamplePixel(t, SamplingMode, BufferDimensions);
    Surface s;
    // A pixel without a surface stores an empty reservoir through the same stores as the others
    // (a store on each side of the branch would cost both).
    bool hasSurface = LoadTargetSurface(t, s);
    SeedRandom(uvec2(t), specular ? 3u : 2u);
    uint index = GetTargetIndex(t);
    Reservoir r = EmptyReservoir();
    float weightSum = 0.0;
    float change = 0.0;
    if (index < min(uint(textureSize(RayTexelBuffer)) / 2u, uint(textureSize(RayRadianceBuffer))))
    {
        // This frame's ray as a candidate: its weight, target over density, is its luminance in
        // both paths.
        Ray ray = ReadRay(RayTexelBuffer, index);
        uvec2 words = floatBitsToUint(texelFetch(RayRadianceBuffer, int(index)).xy);
        change = GetRadianceChange(words);
        vec4 radiance = UnpackRadiance(words);
        Reservoir candidate;
        candidate.radiance = ClampRadiance(radiance.rgb);
        uint normal = index < uint(textureSize(RayNormalBuffer)) ? ReadWord(RayNormalBuffer, index) : RAY_NORMAL_NONE;
        bool hit = radiance.w >= 0.0 && normal != RAY_NORMAL_NONE;
        candidate.point = hit ? ray.origin + ray.direction * radiance.w / max(length(ray.direction), 1e-20) : ray.direction;
        candidate.normal = hit ? normal : RAY_NORMAL_NONE;
        candidate.M = 1.0;
        candidate.W = 1.0;
        candidate.found = CacheRayFound(SurfaceCacheBuffer, SurfaceCacheRays, index, ray.direction);
        float w = GetLuminance(candidate.radiance);
        if (dot(ray.direction, ray.direction) > 0.0 && w > 0.0)
        {
            r = candidate;
            r.M = 1.0;
            weightSum = w;
        }
        else
            r.M = 1.0;
    }

    vec3 from;
    uint how;
    Reservoir history = FindHistory(pixel, s, specular, from, how);
    // Where the occlusion changed, old light is less to be trusted; where the light of the
    // history's own sample changed unexplained (the surface cache measures it at the cell the sample
    // lies in, or the sky's face it sees: Library/LightChange.glsl), as much less as it changed: the
    // history's samples keep the light they were found with, so a light switched off, or a spike,
    // would stay in them for as long as the history lasts. The change is the sample's, not that of
    // this frame's ray: a history let go whenever its pixel's ray saw a change would go exactly on
    // the frames that ray brought the changed light, and hold that light, the new ray's alone,
    // over the frames after (a spot sliding over a room flickered by it).
    float aoChange = abs(imageLoad(AoBuffer, pixel).r - imageLoad(PreviousAoBuffer, pixel).r);
    float cap = (specular ? kSpecularHistory : kDiffuseHistory) * clamp(1.0 - aoChange * 4.0, 0.25, 1.0);
    // The history's sample takes this frame's change of the light it found, channel by channel (the
    // cell it lies in, or the sky's face it sees), and its weight keeps what that leaves unexplained.
    vec3 historyFactor = ReadLightFactor(SurfaceCacheBuffer, history.found);
    float heldLight = GetLuminance(history.radiance);
    history.radiance = ClampRadiance(history.radiance * historyFactor);
    // A sample found on an entry the cache is still filling (started again after a change from
    // none) holds light of an emptier entry than now: the history keeps no more of it than the
    // entry holds of its samples.
    float historyChange = ReadFoundChange(SurfaceCacheBuffer, history.found, SurfaceCacheFrame);
    history.M = min(history.M, cap * ReadFoundFill(SurfaceCacheBuffer, history.found)) * HistoryKept(historyChange, kReservoirChangeGain);
    // Of the M candidates the history stands for only its sample is relit. Where that sample's light
    // fell, the light the others saw may have gone where the sample is not (a spot sliding off it):
    // kept whole, the history weighed this frame's candidates, which see where it went, at 1 / M,
    // and the room stood a fifth dark behind a sliding spot until the cache's change let it go all
    // at once. So the history keeps no more of its weight than its sample kept of its light; where
    // all of the light fell alike, the new candidates say the same.
    history.M *= heldLight > 0.0 ? clamp(GetLuminance(history.radiance) / heldLight, 0.0, 1.0) : 1.0;
    bool took = history.M > 0.0 && Merge(r, weightSum, history, GetTarget(s, history, specular) * GetJacobian(from, s, history, true));
    Finish(r, weightSum, s, specular);
    took = took && hasSurface;
    if (!hasSurface)
    {
        r = EmptyReservoir();
        how = 0u;
    }
    if (took)
        MarkCorrelated(reservoirIndex);
    StoreRecord(reservoirIndex, r, hasSurface ? s.position : vec3(0.0));
    // Where the history's sample stayed, its factor is the one its radiance took above.
    imageStore(LightFactorBuffer, t, vec4(took ? historyFactor : ReadLightFactor(SurfaceCacheBuffer, r.found), change));
    imageStore(ReservoirBuffer, t, vec4(r.M));
    imageStore(ReprojectionMask, t, uvec4(how | (took ? TOOK_HISTORY : 0u)));
    if (hasSurface)
        InsertReservoir(MakeCellKey(s.position, s.normal), reservoirIndex);
}

_kernel void DiffuseTemporal() { Temporal(false); }
_kernel void SpecularTemporal() { Temporal(true); }

// ---------------------------------------------------------------------------------------------
// Spatial

// Candidate k (1 to kNeighbourCount) of a spatial pass: a random target pixel within `radius` of t,
// where its surface is t's. Called once for each constant k, as MergeCandidate is.
void AddNeighbour(uint k, ivec2 t, Surface s, bool specular, float radius)
{
    float angle = 2.0 * kPi * NextRandom(), offset = radius * sqrt(NextRandom());
    ivec2 q = t + ivec2(round(vec2(cos(angle), sin(angle)) * offset));
    Surface other;
    Reservoir neighbour = EmptyReservoir();
    if (q != t && InTarget(q) && LoadTargetSurface(q, other) &&
        IsSameSurface(s, other))
    {
        bool borrowed;
        neighbour = LoadPassInput(q, specular, other.position, borrowed);
        if (IsCorrelated(GetTargetIndex(q) + GetPathOffset(specular)))
            neighbour.M = min(neighbour.M, kCorrelatedHistory);
    }
    else
        other = NoSurface(); // finite, so that the empty candidate's terms stay 0
    g_candidateSurfaces[k] = other;
    g_candidates[k] = neighbour;
}

// Off the target an invocation runs through (its loads give nothing, its image stores are
// dropped): after an early return llvmpipe's loads cost more. Not with CHECK_VISIBILITY, whose
// rays are indexed by target pixel, so that one off the target would write another's.
void Spatial(bool specular)
{
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
#ifdef CHECK_VISIBILITY
    if (!InTarget(t))
        return;
#endif
    uint index = GetTargetIndex(t);
    Surface s;
    bool hasSurface = LoadTargetSurface(t, s);
#ifdef CHECK_VISIBILITY
    CountTargetRays();
    WriteRay(index, Ray(vec3(0.0), 0.0, vec3(0.0), 0.0));
#endif
    // A pixel without a surface stores an empty reservoir through the same store as the others.
    SeedRandom(uvec2(t), (specular ? 16u : 8u) + PassIndex);
    g_candidateSurfaces[0] = s;
    bool ownBorrowed;
    g_candidates[0] = LoadPassInput(t, specular, s.position, ownBorrowed);
    float radius = kSpatialRadius * (specular ? mix(0.25, 1.0, s.roughness) : 1.0);
    AddNeighbour(1u, t, s, specular, radius);
    AddNeighbour(2u, t, s, specular, radius);
    AddNeighbour(3u, t, s, specular, radius);
    AddNeighbour(4u, t, s, specular, radius);
    Reservoir r;
    // Kept from a neighbour by this pass or by an earlier one (which the own candidate tells).
    bool borrowed = (MergeCandidates(s, specular, r) || ownBorrowed) && hasSurface;
    if (!hasSurface)
        r = EmptyReservoir();
    StoreSpatial(t, r, borrowed);
#ifdef CHECK_VISIBILITY
    // Another pixel's sample may be hidden from here: a ray to it, short of its surface by more
    // than the error of its point, whose hit distance came as a half float (2^-11 of it).
    float dist;
    vec3 direction = GetSampleDirection(s, r, dist);
    if (borrowed && r.W > 0.0 && dot(direction, direction) > 0.0)
    {
        vec3 origin = s.position + s.normal * RayPushoff;
        float extent = dist < 0.0 ? kMaxRayDistance : max(dist * (1.0 - 1.0 / 256.0) - 2.0 * RayPushoff, 0.0);
        WriteRay(index, Ray(origin, 0.0, direction, extent));
    }
#endif
}

_kernel void DiffuseSpatial() { Spatial(false); }
_kernel void SpecularSpatial() { Spatial(true); }

_kernel void DiffuseOcclude()
{
    ivec2 t = ivec2(gl_GlobalInvocationID.xy);
    uint index = GetTargetIndex(t);
    if (!InTarget(t) || index >= min(uint(textureSize(RayTexelBuffer)) / 2u, uint(textureSize(RayNormalBuffer))))
        return;
    Ray ray = ReadRay(RayTexelBuffer, index);
    if (dot(ray.direction, ray.direction) > 0.0 && ReadWord(RayNormalBuffer, index) == RAY_OCCLUDED)
    {
        vec4 radiance = imageLoad(RadianceBuffer, t);
        imageStore(RadianceBuffer, t, vec4(radiance.rgb, 0.0));
    }
}

// ---------------------------------------------------------------------------------------------
// Full resolution

// The final reservoir of a target pixel: the last spatial pass's, or the temporal one's without
// spatial passes (NO_SPATIAL_PASS: a switch, as llvmpipe would run both reads).
Reservoir LoadFinal(ivec2 t, bool specular, vec3 here)
{
#ifdef NO_SPATIAL_PASS
    vec3 from;
    return LoadRecord(RECORD_CURRENT, GetTargetIndex(t) + GetPathOffset(specular), here, from);
#else
    bool borrowed;
    return LoadSpatial(t, borrowed);
#endif
}

// The 2 x 2 target pixels a pixel blends (tap y x 2 + x): each one's surface, and its final
// reservoir as the resolve uses it.
struct ResolveTaps
{
    vec4 position[4]; // w: 1 where the target pixel has a surface
    vec4 normal[4];   // w: the reservoir's M
    vec4 point[4];    // the sample; w: 1 for a direction
    vec3 value[4];    // diffuse: radiance x W; specular: the estimate
};

// Tap k = y x 2 + x of LoadResolveTaps. Called once for each constant k, so that the tap arrays are
// written at constant indices and stay in registers.
void LoadResolveTap(int k, ivec2 base, bool specular, inout ResolveTaps taps)
{
    ivec2 t = base + ivec2(k & 1, k >> 1);
    Surface other = Surface(vec3(0.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 1.0), 1.0, 1.0);
    bool valid = InTarget(t) && LoadTargetSurface(t, other);
    Reservoir r = valid ? LoadFinal(t, specular, other.position) : EmptyReservoir();
    taps.position[k] = vec4(other.position, valid ? 1.0 : 0.0);
    taps.normal[k] = vec4(other.normal, r.M);
    taps.point[k] = vec4(r.point, r.normal == RAY_NORMAL_NONE ? 1.0 : 0.0);
    taps.value[k] = specular ? GetIntegrand(other, r, true) * r.W : r.radiance * r.W;
}

ResolveTaps LoadResolveTaps(ivec2 base, bool specular)
{
    ResolveTaps taps;
    LoadResolveTap(0, base, specular, taps);
    LoadResolveTap(1, base, specular, taps);
    LoadResolveTap(2, base, specular, taps);
    LoadResolveTap(3, base, specular, taps);
    return taps;
}

// A pixel within the image, of depth `depth`, at `f` between its taps.
void ResolvePixel(ivec2 pixel, float depth, vec2 f, ResolveTaps taps, bool specular)
{
    Surface s;
    bool valid = MakeSurface(pixel, depth, false, s);
    // The specular denoiser's roughness image (1 without a surface: NoSurface's), written here
    // rather than by a full-size pass of its own; one store before the branch, whose both sides
    // llvmpipe runs.
    if (specular)
        imageStore(RoughnessBuffer, pixel, vec4(s.roughness));
    // A pixel without a surface blends its taps as well and stores 0: after an early return
    // llvmpipe's loads cost more than the work a lane without a surface does for nothing.
    vec3 sum = vec3(0.0);
    float weights = 0.0, hitDistance = 0.0, confidence = 0.0;
    float radius = GetCellRadius(s.position);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            vec4 position = taps.position[y * 2 + x], normal = taps.normal[y * 2 + x], point = taps.point[y * 2 + x];
            // Taps off the surface are skipped by one condition around the work, not `continue`,
            // which keeps llvmpipe from unrolling the loop.
            if (!(position.w == 0.0 || abs(dot(position.xyz - s.position, s.normal)) >= radius || dot(s.normal, normal.xyz) <= 0.9))
            {
                float weight = (x == 0 ? 1.0 - f.x : f.x) * (y == 0 ? 1.0 - f.y : f.y) + 1e-3;
                // Diffuse light is weighed again for this pixel's normal. A glossy lobe a pixel
                // away may hold none of the target pixel's sample, so reflections take the target
                // pixel's own estimate of its lobe.
                float dist = -1.0;
                vec3 direction = point.xyz;
                if (point.w == 0.0)
                {
                    direction = point.xyz - s.position;
                    dist = length(direction);
                }
                vec3 estimate = taps.value[y * 2 + x];
                if (!specular)
                {
                    float cosine = dot(s.normal, direction) * inversesqrt(max(dot(direction, direction), 1e-30));
                    estimate = cosine > 0.0 ? estimate * (cosine / kPi) : vec3(0.0);
                }
                if (!(any(isnan(estimate)) || any(isinf(estimate))))
                {
                    sum += estimate * weight;
                    hitDistance += max(dist, 0.0) * weight;
                    confidence += clamp(normal.w / 8.0, 0.0, 1.0) * weight;
                    weights += weight;
                }
            }
        }
    vec3 result = weights > 0.0 ? ClampRadiance(sum / weights) : vec3(0.0);
    vec4 color = vec4(result, specular ? (weights > 0.0 ? confidence / weights : 0.0) : 1.0);
    imageStore(ColorBuffer, pixel, valid ? color : vec4(0.0));
    if (specular)
        imageStore(HitDistanceBuffer, pixel, vec4(valid && weights > 0.0 ? hitDistance / weights : 0.0));
}

// Each invocation resolves the pixels that blend one set of 2 x 2 target pixels: a block of the
// target scale's size, between four sample pixels, so that it loads the target pixels once and the
// loads follow the target resolution rather than the full one. Invocation i takes the block whose
// blend base is i - 1 (the first pixels of a row lie before the first sample pixel): dispatched
// over the target size plus one each way.
void Resolve(bool specular)
{
    uvec2 scale = GetTargetScale(SamplingMode);
    ivec2 base = ivec2(gl_GlobalInvocationID.xy) - 1;
    ResolveTaps taps = LoadResolveTaps(base, specular);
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
            int i = 0;
            do
            {
                ivec2 offset = ivec2(i & 1, i >> 1), pixel = corner + offset;
                if (!(x + offset.x >= int(scale.x) || y + offset.y >= int(scale.y) || !InImage(pixel)))
                {
                    vec2 f;
                    GetBlendBase(pixel, scale, f);
                    ResolvePixel(pixel, GetGatheredTexel(depths, i), f, taps, specular);
                }
            } while (++i < 4);
            x += 2;
        } while (x < int(scale.x));
        y += 2;
    } while (y < int(scale.y));
}

_kernel void DiffuseResolve() { Resolve(false); }
_kernel void SpecularResolve() { Resolve(true); }
