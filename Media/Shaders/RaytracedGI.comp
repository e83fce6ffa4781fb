// Compute kernels of the "RaytracedGI" program: screen probes traced through the surface cache,
// resolved into diffuse indirect light (the reflections are "RaytracedReflections").
//
// Probe slots: every 8 x 8-pixel tile of the geometry buffer is slot p (row-major over
// probeCount = ceil(size / 8)). A slot's probe sits on one of its pixels, found by
// FindProbePixel from the slot and the frame alone; its radiance is the slot's 8 x 8 tile of the
// atlas (ProbeBuffer), one texel per direction of a world-space octahedral map of the sphere
// (alpha: the weight of the traces the texel holds, as the cache atlas's texels too),
// and nine spherical-harmonic coefficients (ProbeSHBuffer, 9 per slot: half-float red and green,
// blue and 0). Level 0 of the mask holds 1 + the probe pixel's offset in its tile (y * 8 + x)
// for a valid probe, 0 for none; level j > 0 holds 1 + the slot index of a valid probe inside
// its 2^j x 2^j block of slots, so a pixel without a valid probe nearby climbs the pyramid.
//
// Per frame: ReprojectProbes carries each previous probe whose surface is still under its slot
// (one thread per slot) and lists the slots left empty; CountProbes and
// ScatterProbes list the cache entries that project into each slot; SpawnProbes picks one slot
// per spawn tile to trace (an empty one first) and gives it 64 rays; PatchProbes finds for each
// remaining empty slot a cache entry at its surface, and each spawn tile keeps one of its slots'
// finds as its override, which SampleProbes copies in while it writes the rays; after the surface cache has resolved them
// BlendProbes folds each ray's radiance into its texel and stores the traced probe into one of
// the least recently used cache slots (picked by its spawn tile); ReorderProbes moves the cache
// slots used this frame to the front of the order; FilterProbeMask builds the pyramid;
// FilterProbes smooths the traced probes with their neighbours along one axis per pass;
// ProjectProbes projects the traced and the patched probes (a reprojected one brings its own);
// PrepareSlots records per slot what the pixels around it share, for both interpolations.
//
// Lists (GPU scratch words): the spawn list, three words per spawn tile, whose rays are the 64
// at 64 x the tile's index (slot, or ~0 for none; probe offset | 256 when the slot held a
// reprojected probe; the tile); the empty list and the cache-list elements with their count in
// word 0 (slots; cache slot, probe slot, place in the slot's list); the override list, its count
// in word 0 and then one word per spawn tile (~0 for none, else the slot's rank in the tile's
// order << 28 | the cache slot). The cache:
// ProbeCacheIndexBuffer texel c = (world position, 0 for a free slot or 1 + 16-bit normal code);
// ProbeCacheLRUBuffer = 2 header words (slots used last frame, N), then the order of this frame
// and of the last (ProbeCacheLRU.x, .y: most recently used first) and, at ProbeCacheLRU.z, each
// cache slot's place in the last order; ProbeCacheLRUFlagBuffer marks the places used this frame.
//
// The diffuse resolve: InterpolateDiffuse evaluates the coefficients of the probes around a
// pixel weighted by plane distance and normal; ReprojectDiffuse blends last frame's result where
// the surface was, keeping less where the colour changes (the per-pixel change measure is carried
// in RWColorDeltaBuffer) and marking where the spatial filter must work harder;
// FilterDiffuseRows and FilterDiffuseColumns are a separable edge-aware blur into GBUFFER_DIFFUSE,
// the rows widening that mask for both.

#define FW_USE_EYE
#define FW_USE_FRAME
#define FW_USE_VIEW_PROJECTION
#define FW_USE_VIEW_PROJECTION_INVERSE
#define FW_USE_PREVIOUS_VIEW_PROJECTION
#define FW_USE_PREVIOUS_VIEW_PROJECTION_INVERSE
#ifdef HAS_SKY
#define FW_USE_ENVIRONMENT_BUFFER
#define FW_USE_SKYLIGHT_INTENSITY
#endif
#include "BuiltIns.glsl"
#include "Library/CubeMap.glsl"
#define DISPATCH_COMMANDS
#include "Library/Dispatch.glsl"
#include "Library/GBuffer.glsl"
#include "Library/Ray.glsl"
#include "Library/SurfaceCache.glsl"
#include "Library/LightChange.glsl"
#include "Library/RaytracedGI.glsl"

// Point reads of colour images go through image loads, far cheaper than a sampler on llvmpipe;
// the depth images (no image format) and the mask pyramid (read by level) stay on samplers.
uniform sampler2D DepthBuffer;
layout(rgba8) uniform readonly image2D NormalBuffer;
uniform sampler2D VelocityBuffer;
layout(r8) uniform readonly image2D BlurMaskBuffer;
layout(rgba16f) uniform readonly image2D ProbeBuffer;
uniform sampler2D ProbeMaskBuffer;
layout(r32f) uniform readonly image2D ProbeSlotMaskBuffer; // level 0 of ProbeMaskBuffer
layout(rgba32f) uniform readonly image2D ProbeSurfaceBuffer;
layout(rgba16f) uniform readonly image2D ProbeCacheBuffer;
layout(rgba32f) uniform readonly image2D ProbeCacheIndexBuffer;
layout(rgba16f) uniform readonly image2D PreviousColorBuffer;
uniform sampler2D PreviousDepthBuffer;
layout(rgba8) uniform readonly image2D PreviousNormalBuffer;
layout(rgba16f) uniform readonly image2D PreviousProbeBuffer;
layout(r32f) uniform readonly image2D PreviousProbeSlotMaskBuffer; // level 0 of the previous mask
layout(r16f) uniform readonly image2D PreviousColorDeltaBuffer;
layout(rgba32f) uniform readonly image2D PixelSurfaceBuffer;
layout(rgba16f) uniform readonly image2D ProbeSHImageBuffer;
layout(rgba32f) uniform readonly image2D SlotSurfaceBuffer; // per slot, xyz: probe position, w: 1 if in use
layout(rgba32f) uniform readonly image2D SlotNormalBuffer; // per slot, xyz: probe normal, w: fallback code
// What each texel's last trace found (Library/LightChange.glsl: CacheRayFound), as the atlas is laid
// out; and per slot the factor by which its probe's light changed this frame, and in w what no
// factor explained of it, or how far the entries it sees are from filled again after a change
// where that is more, weighed by its light (until RelightProbes has run, w marks the slots:
// 1 for a probe carried from the last frame, 2 for one that is also traced, 0 for another).
layout(r32ui) uniform readonly uimage2D PreviousProbeEntryBuffer;
layout(rgba16f) uniform readonly image2D ProbeFactorBuffer;

layout(std430) buffer RayBuffer { Ray rays[]; };
layout(std430) buffer RayCountBuffer { uint counts[]; };
layout(std430) readonly buffer RayRadianceBuffer { uvec2 rayRadiance[]; };
layout(std430) buffer ProbeSHBuffer { uvec2 probeSH[]; };
layout(std430) buffer ProbeSpawnBuffer { uint spawnList[]; };
layout(std430) buffer ProbeCacheLRUBuffer { uint lruWords[]; };
layout(std430) buffer ProbeCacheLRUFlagBuffer { uint lruFlags[]; };
layout(std430) readonly buffer ProbeCacheLRUIndexBuffer { uint lruPlaces[]; };
layout(std430) buffer ProbeCacheListBuffer { uint cacheList[]; };
layout(std430) buffer ProbeCacheListCountBuffer { uint cacheListCounts[]; };
layout(std430) readonly buffer ProbeCacheListIndexBuffer { uint cacheListStarts[]; };
layout(std430) buffer ProbeCacheListElementBuffer { uint cacheElements[]; };
layout(std430) readonly buffer PreviousProbeSHBuffer { uvec2 previousProbeSH[]; };
layout(std430) buffer EmptyProbeBuffer { uint emptyList[]; };
layout(std430) buffer OverrideProbeBuffer { uint overrideList[]; };

layout(rgba16f) uniform image2D RWColorBuffer;
layout(r8) uniform writeonly image2D RWBlurMaskBuffer;
layout(r16f) uniform writeonly image2D RWColorDeltaBuffer;
layout(rgba16f) uniform writeonly image2D RWPreviousProbeBuffer;
layout(rgba32f) uniform writeonly image2D RWProbeSurfaceBuffer;
layout(rgba32f) uniform image2D RWProbeCacheIndexBuffer;
layout(rgba16f) uniform image2D RWProbeCacheBuffer;
layout(r32f) uniform image2D RWProbeMaskBuffer;
layout(rgba16f) uniform image2D RWProbeBuffer;
layout(rgba32f) uniform writeonly image2D RWPixelSurfaceBuffer;
layout(rgba16f) uniform writeonly image2D RWProbeSHImageBuffer;
layout(rgba32f) uniform writeonly image2D RWSlotSurfaceBuffer;
layout(rgba32f) uniform writeonly image2D RWSlotNormalBuffer;
layout(r32ui) uniform uimage2D RWProbeEntryBuffer;
layout(r32ui) uniform uimage2D RWProbeCacheEntryBuffer; // the cache slots' texels' finds
layout(rgba16f) uniform image2D RWProbeFactorBuffer;

uniform ivec2 BlurDirection;
uniform float RayPushoff;
uniform uint GroupSize;
uniform uint MipLevel;
uniform float CellSize;
uniform float BlendAmount;
uniform uvec3 ProbeCacheLRU;
uniform uvec2 ProbeSpawnSize;
uniform uvec2 BufferDimensions;
uniform float StabilizeLighting;
uniform float TraceWeight; // a probe trace's weight against the histories (RaytracedGI::GetTraceWeight)
// The surface cache's table (R32F) after this frame's resolve, and where its rays' words start:
// the factor by which the light each texel's trace found changed (Library/LightChange.glsl).
uniform samplerBuffer SurfaceCacheBuffer;
uniform uint SurfaceCacheRays;
uniform uint SurfaceCacheFrame;

const float kRayMaxDistance = 1e30;
// The most weight a probe texel's history gathers, where HistoryWeight's share takes over.
const float kMaxProbeWeight = 20.0;
// A probe keeps as much of its history as the light its rays bring changed (Library/LightChange.glsl):
// none once a third of it changed. The probe's change is its rays' mean, each weighed by its light,
// and a mean of 64 points holds less than the light of each: the gain is that of a few points.
const float kProbeChangeGain = 3.0;
// Cache entries a slot looks through at most, a bound on PatchProbes' cost; only far off do more
// crowd into one slot, and then the first the atomics listed are seen.
const uint kMaxListedEntries = 255u;
// How far, in this frame's pixels, history may stand from where it is used (StandsAt): a
// reprojected probe anywhere in the tile where its slot's pixel was, up to seven pixels off, so
// that at most the 3 x 3 slots around it take it; a pixel's history at the corners of its
// bilinear footprint.
const float kProbeReach = 8.0;
const float kPixelReach = 2.0;
// A pixel's history length in frames (ReprojectDiffuse): counted up to kMaxPixelAge, built up from
// kBuiltUpAge, below which the spatial filter reaches twice as far.
const float kMaxPixelAge = 32.0;
// A pixel keeps none of its history once half the light of the probe it lies in changed unexplained.
const float kPixelChangeGain = 2.0;
const float kBuiltUpAge = 4.0;

// How much of a history survives beside a new value: BlendAmount of it at most, more as the
// lighting is to be steadier, less as the two differ.
float HistoryWeight(vec3 history, vec3 current)
{
    float change = LightDifference(history, current);
    float steady = mix(0.75, 0.95, StabilizeLighting);
    return clamp(BlendAmount, 0.0, 1.0) * steady * (1.0 - change * (1.0 - StabilizeLighting));
}

// How far two light levels agree: 1 while the larger is within `ratio` times the smaller, 0 from
// twice that on, and in between by the way. A gradual cut, so that levels near it, which a run's
// noise puts on one side or the other, do not draw a probe far apart from one run to the next.
float Agreement(float a, float b, float ratio) { return clamp(2.0 - max(a, b) / (ratio * min(a, b) + 1e-3), 0.0, 1.0); }

uvec2 ProbeCount() { return (BufferDimensions + 7u) >> 3u; }
uint SlotCount() { uvec2 c = ProbeCount(); return c.x * c.y; }
uvec2 SpawnGrid() { uvec2 s = max(ProbeSpawnSize, uvec2(1u)); return (BufferDimensions + s - 1u) / s; }
uint SpawnCount() { uvec2 g = SpawnGrid(); return g.x * g.y; }
ivec2 SlotCoord(uint slot) { uint w = ProbeCount().x; return ivec2(slot % w, slot / w); }
uint SlotIndex(ivec2 coord) { return uint(coord.y) * ProbeCount().x + uint(coord.x); }
bool InSlots(ivec2 coord) { return all(greaterThanEqual(coord, ivec2(0))) && all(lessThan(coord, ivec2(ProbeCount()))); }
#include "Library/ProbeSlots.glsl"
bool InImage(ivec2 pixel) { return all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, ivec2(BufferDimensions))); }

vec2 PixelTexCoord(ivec2 pixel) { return (vec2(pixel) + 0.5) / vec2(BufferDimensions); }

float Depth(ivec2 pixel) { return InImage(pixel) ? texelFetch(DepthBuffer, pixel, 0).r : 1.0; }

vec3 WorldPosition(ivec2 pixel, float depth)
{
    vec4 p = ViewProjectionInverse * vec4(vec3(PixelTexCoord(pixel), depth) * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

vec3 PreviousWorldPosition(ivec2 pixel, float depth)
{
    vec4 p = PreviousViewProjectionInverse * vec4(vec3(PixelTexCoord(pixel), depth) * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

// The pixel a slot's probe sits on this frame: one of 16 spread over the tile (the pattern moved
// by a pixel and started at a place chosen by the slot and the frame), the first that has a
// surface; -1 for a tile of sky. Every kernel finds the same one.
int FindProbePixel(uint slot, out float depth)
{
    uint seed = ProbeHash(slot * 7919u + Frame * 104729u);
    ivec2 origin = SlotCoord(slot) * 8;
    ivec2 shift = ivec2(seed & 1u, (seed >> 1u) & 1u);
    for (uint i = 0u; i < 16u; ++i)
    {
        uint k = (i + (seed >> 2u)) & 15u;
        ivec2 offset = ivec2(k & 3u, k >> 2u) * 2 + shift;
        depth = Depth(origin + offset);
        if (depth < 1.0)
            return offset.y * 8 + offset.x;
    }
    depth = 1.0;
    return -1;
}

int FindProbePixel(uint slot)
{
    float depth;
    return FindProbePixel(slot, depth);
}

ivec2 ProbePixel(ivec2 corner, int offset) { return corner + ivec2(offset & 7, offset >> 3); }
ivec2 ProbePixel(uint slot, int offset) { return ProbePixel(SlotCoord(slot) * 8, offset); }

// The probe pixel that a level-0 mask value names (-1 for none).
int MaskOffset(float mask) { return mask > 0.5 ? clamp(int(mask + 0.5) - 1, 0, 63) : -1; }

struct ProbeSurface
{
    vec3 position;
    vec3 normal;
    float distance; // from the eye
    bool valid;
};

// The surface at a pixel, its depth and its normal as the geometry buffer encodes it given.
ProbeSurface SurfaceAt(ivec2 pixel, float depth, vec4 encodedNormal)
{
    ProbeSurface s;
    s.valid = depth < 1.0;
    s.position = WorldPosition(pixel, min(depth, 0.999999));
    s.normal = InImage(pixel) ? DecodeNormal(encodedNormal) : vec3(0.0, 0.0, 1.0);
    s.distance = length(s.position - Eye);
    return s;
}

ProbeSurface SurfaceAt(ivec2 pixel, vec4 encodedNormal) { return SurfaceAt(pixel, Depth(pixel), encodedNormal); }

ProbeSurface SurfaceAt(ivec2 pixel) { return SurfaceAt(pixel, imageLoad(NormalBuffer, pixel)); }

// The surface of a pixel as InterpolateDiffuse recorded it for the passes after it: its position
// and its normal's three 8-bit codes in the bits of a float of [2, 4) (0 for sky and outside the
// image). The later passes read one image instead of the depth through a sampler and the normal,
// and skip the position's transform.
vec4 SurfaceRecord(ProbeSurface s, vec4 encodedNormal)
{
    uvec3 code = uvec3(round(clamp(encodedNormal.xyz, 0.0, 1.0) * 255.0));
    uint bits = 0x40000000u | code.x | (code.y << 8u) | (code.z << 16u);
    return vec4(s.position, s.valid ? uintBitsToFloat(bits) : 0.0);
}

ProbeSurface RecordedSurfaceAt(ivec2 pixel)
{
    ProbeSurface s;
    vec4 record = imageLoad(PixelSurfaceBuffer, pixel);
    uint bits = floatBitsToUint(record.w);
    s.position = record.xyz;
    s.distance = length(s.position - Eye);
    s.valid = record.w > 0.0;
    s.normal = DecodeNormal(vec4(vec3(uvec3(bits, bits >> 8u, bits >> 16u) & 255u) / 255.0, 0.0));
    return s;
}

// This frame's probe of a slot: valid by level 0 of the mask, its surface from the slot's record
// (every kernel puts a slot's probe on the pixel FindProbePixel gives, which ReprojectProbes
// recorded).
ProbeSurface ProbeAt(uint slot)
{
    ProbeSurface s;
    vec4 record = imageLoad(ProbeSurfaceBuffer, SlotCoord(slot));
    s.position = record.xyz;
    s.normal = DecodeSlotNormal(record.w);
    s.distance = length(record.xyz - Eye);
    s.valid = record.w > 0.5 && imageLoad(ProbeSlotMaskBuffer, SlotCoord(slot)).r > 0.5;
    return s;
}

// How far a neighbour's surface may stand from the plane of a point: the world size of a slot
// there. `plane` is the neighbour's signed distance from that plane.
float PlaneWeight(ProbeSurface at, float plane, vec3 normal, float normalPower)
{
    float scale = max(at.distance * CellSize, 1e-4);
    return exp(-2.0 * abs(plane) / scale) * pow(max(dot(at.normal, normal), 0.0), normalPower);
}

float SurfaceWeight(ProbeSurface at, vec3 position, vec3 normal, float normalPower)
{
    return PlaneWeight(at, dot(position - at.position, at.normal), normal, normalPower);
}

// Whether a probe at (position, normal) stands on the surface of `at`, near enough to serve its
// slot: off its plane by at most a slot's world size there, along it by as much as the slot's
// width in pixels covers, which grows as the surface turns away from the eye (a floor seen at a
// grazing angle spreads a tile over a long stretch).
bool OnSurfaceOf(ProbeSurface at, vec3 position, vec3 normal, float minCosine)
{
    float scale = 2.0 * max(at.distance * CellSize, 1e-4);
    vec3 offset = position - at.position;
    float plane = dot(offset, at.normal);
    float facing = max(abs(dot(at.normal, normalize(Eye - at.position))), 0.1);
    return abs(plane) < scale && length(offset - at.normal * plane) < scale / facing && dot(normal, at.normal) > minCosine;
}

// Where a point falls in this frame's image, in pixels; far off it when behind the camera.
vec2 ImagePosition(vec4 clip) { return clip.w > 1e-6 ? (clip.xy / clip.w * 0.5 + 0.5) * vec2(BufferDimensions) : vec2(-1e9); }

// Where last frame's point of the surface seen at `pixel` (at `position`, last seen at
// `previousUV` by the velocity) falls in this frame's image: at the pixel itself for what holds
// still, off it by the surface's own motion, which is what the velocity adds to the camera's.
// False for a point the previous camera had behind it, whose velocity reads 0 and tells nothing.
bool LastFramePoint(ivec2 pixel, vec3 position, vec2 previousUV, out vec2 at)
{
    vec4 clip = PreviousViewProjection * vec4(position, 1.0);
    at = vec2(pixel) + 0.5;
    if (!(clip.w > 1e-6))
        return false;
    at += (previousUV - (clip.xy / clip.w * 0.5 + 0.5)) * vec2(BufferDimensions);
    return true;
}

// Whether a point of last frame's surfaces (its clip position in this frame's view, where it would
// be had it held still) stands within `reach` pixels of `at` (LastFramePoint) in this frame's
// image. The plane alone passes any part of the same floor or wall, and a pixel or probe of a view
// that saw the surface from far off or at a grazing angle stands for a long stretch of it: after a
// cut such history would land on several slots and pixels in a row, where its light does not
// belong.
bool StandsAt(vec4 clip, vec2 at, float reach) { return all(lessThan(abs(ImagePosition(clip) - at), vec2(reach))); }

// The direction of a texel of a probe's tile, `jitter` inside the texel (0.5: its centre).
vec3 TexelDirection(uint texel, vec2 jitter)
{
    return OctahedralDecode((vec2(texel & 7u, texel >> 3u) + jitter) / 8.0);
}

// A tile's corner takes an integer division, which runs lane by lane: loops over a tile's texels
// find it once.
ivec2 TileCorner(uint slot) { return SlotCoord(slot) * 8; }
ivec2 TileTexel(ivec2 corner, uint texel) { return corner + ivec2(texel & 7u, texel >> 3u); }
ivec2 TileTexel(uint slot, uint texel) { return TileTexel(TileCorner(slot), texel); }

// A spawn tile's slots, visited from a place that the tile and the frame choose: rank r is the
// slot SpawnProbes looks at r-th.
struct SpawnTile
{
    ivec2 first;
    int width;
    uint count;
    uint start;
};

SpawnTile GetSpawnTile(uvec2 tile)
{
    uvec2 span = max(ProbeSpawnSize >> 3u, uvec2(1u));
    SpawnTile t;
    t.first = ivec2(tile * span);
    ivec2 end = min(t.first + ivec2(span), ivec2(ProbeCount()));
    t.width = max(end.x - t.first.x, 0);
    t.count = uint(t.width * max(end.y - t.first.y, 0));
    uint tileIndex = tile.y * SpawnGrid().x + tile.x;
    t.start = t.count == 0u ? 0u : ProbeHash(tileIndex * 31u + Frame * 6151u) % t.count;
    return t;
}

ivec2 SpawnTileSlot(SpawnTile t, uint rank)
{
    uint k = (t.start + rank) % max(t.count, 1u);
    return t.first + ivec2(int(k) % max(t.width, 1), int(k) / max(t.width, 1));
}

uint SpawnTileRank(SpawnTile t, ivec2 coord)
{
    uint k = uint((coord.y - t.first.y) * t.width + (coord.x - t.first.x));
    return (k + t.count - t.start) % max(t.count, 1u);
}

#define NO_OVERRIDE 0xFFFFFFFFu
const uint kOverrideRankShift = 28u; // ranks up to 15: a spawn tile spans at most 4 x 4 slots

// The slot and the cache slot of spawn tile k's override; false for none.
bool LoadOverride(uint k, out uint slot, out uint c)
{
    slot = c = 0xFFFFFFFFu;
    uint word = 1u + k < uint(overrideList.length()) ? overrideList[1u + k] : NO_OVERRIDE;
    if (word == NO_OVERRIDE)
        return false;
    uvec2 grid = SpawnGrid();
    SpawnTile t = GetSpawnTile(uvec2(k % grid.x, k / grid.x));
    uint rank = word >> kOverrideRankShift;
    if (rank >= t.count)
        return false;
    slot = SlotIndex(SpawnTileSlot(t, rank));
    c = word & ((1u << kOverrideRankShift) - 1u);
    return slot < SlotCount() && c < SlotCount();
}

void AppendEmpty(uint slot)
{
    uint at = atomicAdd(emptyList[0], 1u);
    if (at < SlotCount())
        emptyList[1u + at] = slot;
}

// A slot's nine coefficients also stand in an image for the per-pixel interpolation, where image
// loads cost far less than reads of the buffer: the 27 half floats (c0.rgb, c1.rgb, ...) four to a
// texel, in 7 texels of the slot's row.
const int kSHTexels = 7;

ivec2 SHTexel(ivec2 coord, int j) { return ivec2(coord.x * kSHTexels + j, coord.y); }
ivec2 SHTexel(uint slot, int j) { return SHTexel(SlotCoord(slot), j); }

// The first coefficient that texel j holds a part of; it holds parts of the next one too.
int SHTexelCoefficient(int j) { return 4 * j / 3; }

// Texel j of a slot from the words of coefficients SHTexelCoefficient(j) and the one after it.
void StoreSHTexel(ivec2 coord, int j, uvec2 first, uvec2 second)
{
    vec3 a = UnpackSH(first), b = UnpackSH(second);
    vec4 t;
    for (int e = 0; e < 4; ++e)
    {
        int i = 4 * j + e;
        t[e] = i >= 27 ? 0.0 : i / 3 == SHTexelCoefficient(j) ? a[i % 3] : b[i % 3];
    }
    imageStore(RWProbeSHImageBuffer, SHTexel(coord, j), t);
}

void StoreSHTexel(uint slot, int j, uvec2 first, uvec2 second) { StoreSHTexel(SlotCoord(slot), j, first, second); }

// ---------------------------------------------------------------------------------------------
// Counters, cache and mask set-up

// The frame's indirect commands (DispatchCommandBuffer), written by the last group to finish of
// the pass that completes their count: CountProbes the list elements' and the empty slots',
// SpawnProbes the rays'. RayCountBuffer: the rays, then the groups done of each of those passes
// (reset with the counters).
#define COMMAND_ELEMENTS 0u
#define COMMAND_EMPTY_SLOTS 1u
#define COMMAND_RAYS 2u
#define COUNTING_GROUPS_DONE 1u
#define SPAWNING_GROUPS_DONE 2u


// Whether this group, which has done its work, is the last of the dispatch to finish; by then
// every group's counts are in memory. Call from a group's first invocation after a barrier.
bool IsLastGroup(uint doneWord)
{
    memoryBarrierBuffer();
    uint groups = gl_NumWorkGroups.x * gl_NumWorkGroups.y * gl_NumWorkGroups.z;
    if (doneWord >= uint(counts.length()) || atomicAdd(counts[doneWord], 1u) != groups - 1u)
        return false;
    counts[doneWord] = 0u;
    return true;
}

_kernel void ResetCounters()
{
    for (uint i = 0u; i <= SPAWNING_GROUPS_DONE && i < uint(counts.length()); ++i)
        counts[i] = 0u;
    emptyList[0] = 0u;
    overrideList[0] = min(SpawnCount(), uint(overrideList.length()) - 1u); // a word per spawn tile
    cacheElements[0] = 0u;
}

_kernel void InitProbeCache()
{
    uint n = SlotCount();
    uint c = gl_GlobalInvocationID.x;
    if (c == 0u)
    {
        lruWords[0] = 0u;
        lruWords[1] = n;
    }
    if (c >= n || 2u + 3u * n > uint(lruWords.length()))
        return;
    lruWords[2u + c] = c;
    lruWords[2u + n + c] = c;
    lruWords[2u + 2u * n + c] = c;
}

_kernel void ClearProbeMask()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    if (all(lessThan(texel, imageSize(RWProbeMaskBuffer))))
        imageStore(RWProbeMaskBuffer, texel, vec4(0.0));
}

// Level MipLevel from level MipLevel - 1: 1 + the slot index of the first valid probe of the block.
_kernel void FilterProbeMask()
{
    ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(RWProbeMaskBuffer);
    if (any(greaterThanEqual(texel, size)) || MipLevel == 0u)
        return;
    int source = int(MipLevel) - 1;
    ivec2 sourceSize = textureSize(ProbeMaskBuffer, source);
    // A last texel of an odd level takes its third row or column too.
    ivec2 last = min(texel * 2 + 1 + ivec2(equal(texel, size - 1)) * (sourceSize & 1), sourceSize - 1);
    float value = 0.0;
    for (int y = texel.y * 2; y <= last.y && value == 0.0; ++y)
        for (int x = texel.x * 2; x <= last.x && value == 0.0; ++x)
        {
            float child = texelFetch(ProbeMaskBuffer, ivec2(x, y), source).r;
            if (child > 0.5)
                value = source == 0 ? float(1u + SlotIndex(ivec2(x, y))) : child;
        }
    imageStore(RWProbeMaskBuffer, texel, vec4(value));
}

// ---------------------------------------------------------------------------------------------
// Reprojection

// One thread per slot (a group per 8 x 8 slots): whether the slot's probe is still the one last
// frame had under its pixel, then that probe's tile and coefficients copied in; also empties the
// slot's count of cache entries for CountProbes. One slot a lane
// rather than a group a slot: llvmpipe runs a block of lane 0 in every vector of the group.
_kernel void ReprojectProbes()
{
    ivec2 slotCoord = ivec2(gl_GlobalInvocationID.xy);
    if (!InSlots(slotCoord))
        return;
    uint slot = SlotIndex(slotCoord);
    if (slot < uint(cacheListCounts.length()))
        cacheListCounts[slot] = 0u;
    // Slots' coordinates as known here: finding them from the index takes an integer division,
    // which runs lane by lane.
    ivec2 tile = slotCoord * 8, previousTile = ivec2(0);
    int previousSlot = -1;
    float depth = 1.0;
    int offset = FindProbePixel(slot, depth);
    if (offset >= 0)
    {
        ivec2 pixel = ProbePixel(tile, offset);
        ProbeSurface here = SurfaceAt(pixel, depth, imageLoad(NormalBuffer, pixel));
        vec2 previousUV = PixelTexCoord(pixel) - texelFetch(VelocityBuffer, pixel, 0).xy;
        ivec2 previousPixel = ivec2(floor(previousUV * vec2(BufferDimensions)));
        ivec2 previousCoord = previousPixel >> 3;
        vec2 at;
        if (InImage(previousPixel) && InSlots(previousCoord) && LastFramePoint(pixel, here.position, previousUV, at))
        {
            uint previous = SlotIndex(previousCoord);
            int previousOffset = MaskOffset(imageLoad(PreviousProbeSlotMaskBuffer, previousCoord).r);
            if (previousOffset >= 0)
            {
                ivec2 probePixel = ProbePixel(previousCoord * 8, previousOffset);
                float previousDepth = texelFetch(PreviousDepthBuffer, probePixel, 0).r;
                vec3 position = PreviousWorldPosition(probePixel, min(previousDepth, 0.999999));
                vec3 normal = DecodeNormal(imageLoad(PreviousNormalBuffer, probePixel));
                // The probe may stand anywhere in its tile: allow a slot's width and a bend.
                if (previousDepth < 1.0 && OnSurfaceOf(here, position, normal, 0.7) &&
                    StandsAt(ViewProjection * vec4(position, 1.0), at, kProbeReach))
                {
                    previousSlot = int(previous);
                    previousTile = previousCoord * 8;
                }
            }
        }
        if (previousSlot < 0)
            AppendEmpty(slot);
        imageStore(RWProbeSurfaceBuffer, slotCoord, vec4(here.position, EncodeSlotNormal(here.normal)));
    }
    else
        imageStore(RWProbeSurfaceBuffer, slotCoord, vec4(0.0));
    imageStore(RWProbeMaskBuffer, slotCoord, vec4(previousSlot >= 0 ? float(1 + offset) : 0.0));
    imageStore(RWProbeFactorBuffer, slotCoord, vec4(1.0, 1.0, 1.0, previousSlot >= 0 ? 1.0 : 0.0));
    if (previousSlot < 0)
        return;
    uint previous = uint(previousSlot);
    for (uint texel = 0u; texel < 64u; ++texel)
    {
        imageStore(RWProbeBuffer, TileTexel(tile, texel), imageLoad(PreviousProbeBuffer, TileTexel(previousTile, texel)));
        imageStore(RWProbeEntryBuffer, TileTexel(tile, texel), imageLoad(PreviousProbeEntryBuffer, TileTexel(previousTile, texel)));
    }
    // The coefficients are read once (each read of a per-slot address loads lane by lane) and
    // serve both the copy and the image.
    uint coefficients = 9u * SlotCount();
    uint length = uint(previousProbeSH.length());
    uvec2 c[9];
    for (uint k = 0u; k < 9u; ++k)
        c[k] = 9u * previous + k < length ? previousProbeSH[9u * previous + k] : uvec2(0u);
    for (uint k = 0u; k < 9u; ++k)
        if (9u * slot + k < coefficients && 9u * previous + k < length && 9u * slot + k < uint(probeSH.length()))
            probeSH[9u * slot + k] = c[k];
    for (int j = 0; j < kSHTexels; ++j)
    {
        int k = SHTexelCoefficient(j);
        StoreSHTexel(slotCoord, j, c[k], c[min(k + 1, 8)]);
    }
}

// ---------------------------------------------------------------------------------------------
// The probe cache's lists per slot

// Cache slot c: clears its flag and lists it under the slot its probe projects into.
void CountProbe(uint c)
{
    uint n = SlotCount();
    if (c == 0u && n < uint(lruFlags.length()))
        lruFlags[n] = 0u;
    if (c >= n)
        return;
    if (c < uint(lruFlags.length()))
        lruFlags[c] = 0u;
    vec4 record = imageLoad(ProbeCacheIndexBuffer, SlotCoord(c));
    if (record.w < 0.5)
        return;
    vec4 clip = ViewProjection * vec4(record.xyz, 1.0);
    if (clip.w <= 1e-6)
        return;
    vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
    ivec2 pixel = ivec2(floor(uv * vec2(BufferDimensions)));
    if (!InImage(pixel))
        return;
    uint slot = SlotIndex(pixel >> 3);
    if (slot >= uint(cacheListCounts.length()))
        return;
    uint place = atomicAdd(cacheListCounts[slot], 1u);
    uint element = atomicAdd(cacheElements[0], 1u);
    if (element < n && 3u + 3u * element < uint(cacheElements.length()))
    {
        cacheElements[1u + 3u * element] = c;
        cacheElements[2u + 3u * element] = slot;
        cacheElements[3u + 3u * element] = place;
    }
}

// One thread per cache slot.
_kernel void CountProbes()
{
    CountProbe(gl_GlobalInvocationID.x);
    barrier();
    if (gl_LocalInvocationIndex == 0u && IsLastGroup(COUNTING_GROUPS_DONE))
    {
        WriteDispatchCommand(COMMAND_ELEMENTS, atomicAdd(cacheElements[0], 0u), GroupSize);
        WriteDispatchCommand(COMMAND_EMPTY_SLOTS, atomicAdd(emptyList[0], 0u), GroupSize);
    }
}

_kernel void ScatterProbes()
{
    uint element = GetDispatchThreadIndex();
    uint n = SlotCount();
    if (element >= min(cacheElements[0], n) || 3u + 3u * element >= uint(cacheElements.length()))
        return;
    uint c = cacheElements[1u + 3u * element];
    uint slot = cacheElements[2u + 3u * element];
    uint place = cacheElements[3u + 3u * element];
    if (slot >= uint(cacheListStarts.length()))
        return;
    uint at = cacheListStarts[slot] + place;
    if (at < min(n, uint(cacheList.length())))
        cacheList[at] = c;
}

// ---------------------------------------------------------------------------------------------
// Spawning and patching

// Spawn tile `tile`: an empty slot with a surface first, else the one the frame picks.
void SpawnProbe(uvec2 tile)
{
    uvec2 grid = SpawnGrid();
    if (any(greaterThanEqual(tile, grid)))
        return;
    SpawnTile spawnTile = GetSpawnTile(tile);
    uint tileIndex = tile.y * grid.x + tile.x;
    if (1u + tileIndex < uint(overrideList.length()))
        overrideList[1u + tileIndex] = NO_OVERRIDE;
    if (3u * tileIndex + 2u >= uint(spawnList.length()))
        return;
    spawnList[3u * tileIndex] = 0xFFFFFFFFu; // no probe: its rays are left empty
    int chosen = -1, chosenOffset = -1, fallback = -1, fallbackOffset = -1;
    for (uint i = 0u; i < spawnTile.count && chosen < 0; ++i)
    {
        ivec2 coord = SpawnTileSlot(spawnTile, i);
        uint slot = SlotIndex(coord);
        int offset = FindProbePixel(slot);
        if (offset < 0)
            continue;
        if (imageLoad(RWProbeMaskBuffer, coord).r < 0.5)
        {
            chosen = int(slot);
            chosenOffset = offset;
        }
        else if (fallback < 0)
        {
            fallback = int(slot);
            fallbackOffset = offset;
        }
    }
    bool wasValid = chosen < 0;
    if (wasValid)
    {
        chosen = fallback;
        chosenOffset = fallbackOffset;
    }
    if (chosen < 0 || tileIndex >= SpawnCount())
        return;
    // A tile's rays sit at 64 x its index, whatever order the tiles run in, so that every run
    // hands the surface cache the same batch; the count covers the last tile with a probe.
    spawnList[3u * tileIndex] = uint(chosen);
    if (wasValid)
        imageStore(RWProbeFactorBuffer, SlotCoord(uint(chosen)), vec4(1.0, 1.0, 1.0, 2.0));
    spawnList[3u * tileIndex + 1u] = uint(chosenOffset) | (wasValid ? 256u : 0u);
    spawnList[3u * tileIndex + 2u] = tileIndex;
    atomicMax(counts[0], 64u * (tileIndex + 1u));
    imageStore(RWProbeMaskBuffer, SlotCoord(uint(chosen)), vec4(float(1 + chosenOffset)));
}

// One thread per spawn tile.
_kernel void SpawnProbes()
{
    SpawnProbe(gl_GlobalInvocationID.xy);
    barrier();
    if (gl_LocalInvocationIndex == 0u && IsLastGroup(SPAWNING_GROUPS_DONE))
        WriteDispatchCommand(COMMAND_RAYS, atomicAdd(counts[0], 0u), GroupSize);
}

// One thread per empty slot: the nearest cache entry on the slot's surface, offered as its spawn
// tile's override (SampleProbes copies it, having the cache atlas). The tile keeps the offer of
// its lowest-ranked slot, whatever order the threads run in.
_kernel void PatchProbes()
{
    uint i = GetDispatchThreadIndex();
    uint n = SlotCount();
    if (i >= min(emptyList[0], n) || 1u + i >= uint(emptyList.length()))
        return;
    uint slot = emptyList[1u + i];
    if (slot >= n || imageLoad(ProbeSlotMaskBuffer, SlotCoord(slot)).r > 0.5) // being traced
        return;
    int offset = FindProbePixel(slot);
    if (offset < 0)
        return;
    ProbeSurface here = SurfaceAt(ProbePixel(slot, offset));
    uint start = cacheListStarts[slot];
    uint count = min(cacheListCounts[slot], kMaxListedEntries);
    float best = 1e30;
    bool found = false;
    uint bestSlot = 0u;
    // The list holds a slot's entries in the order of the atomics that placed them: the nearest
    // wins, ties go to the lower cache slot.
    for (uint j = 0u; j < count; ++j)
    {
        if (start + j >= min(n, uint(cacheList.length())))
            break;
        uint c = cacheList[start + j];
        if (c >= n)
            continue;
        vec4 record = imageLoad(ProbeCacheIndexBuffer, SlotCoord(c));
        float d = length(record.xyz - here.position);
        bool closer = d < best || (d == best && found && c < bestSlot);
        if (record.w > 0.5 && closer && OnSurfaceOf(here, record.xyz, DecodeProbeNormal(record.w), 0.8))
        {
            best = d;
            found = true;
            bestSlot = c;
        }
    }
    if (!found || bestSlot >= (1u << kOverrideRankShift))
        return;
    uvec2 span = max(ProbeSpawnSize >> 3u, uvec2(1u));
    uvec2 tile = uvec2(SlotCoord(slot)) / span;
    uint tileIndex = tile.y * SpawnGrid().x + tile.x;
    if (tileIndex >= SpawnCount() || 1u + tileIndex >= uint(overrideList.length()))
        return;
    uint rank = SpawnTileRank(GetSpawnTile(tile), SlotCoord(slot));
    atomicMin(overrideList[1u + tileIndex], (rank << kOverrideRankShift) | bestSlot);
}

// ---------------------------------------------------------------------------------------------
// Rays and their radiance

// Spawn tiles covered by the ray count (some may have no probe).
uint TracedProbes() { return min(counts[0] / 64u, SpawnCount()); }

// Group k of eight threads writes the 64 rays of spawn tile k, thread t the rays of texels t,
// t + 8, ... t + 56 (one vector a probe: its surface is read once, not in eight vectors); the
// groups then copy the overrides in turn, so an override has its 64 texels copied by one group.
_kernel void SampleProbes()
{
    uint lane = gl_LocalInvocationID.x;
    uint groups = gl_NumWorkGroups.x * gl_NumWorkGroups.y;
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    uint probe = group;
    uint n = SlotCount();
    bool traced = probe < TracedProbes();
    uint slot = traced && 3u * probe < uint(spawnList.length()) ? spawnList[3u * probe] : n;
    bool listed = traced && 3u * probe + 1u < uint(spawnList.length());
    int offset = listed ? int(spawnList[3u * probe + 1u] & 63u) : 0;
    // The probe's surface, the same for its 64 rays: once a lane.
    ProbeSurface here = SurfaceAt(ProbePixel(slot, offset));
    float pushoff = max(RayPushoff, here.distance * 1e-3);
    for (uint j = 0u; j < 8u; ++j)
    {
        uint texel = lane + 8u * j;
        uint i = probe * 64u + texel;
        if (traced && i < uint(rays.length()) && slot >= n)
            rays[i] = Ray(vec3(0.0), 1.0, vec3(0.0, 0.0, 1.0), 0.0); // an empty interval: no hit
        else if (listed && i < uint(rays.length()))
        {
            // Keyed by slot and texel, never by the probe's place in the list (the appends' order varies).
            uint seed = ProbeHash((slot * 64u + texel) * 9781u + Frame * 6271u);
            vec2 jitter = vec2(float(seed & 0xFFFFu), float(seed >> 16u)) / 65536.0;
            vec3 direction = TexelDirection(texel, jitter);
            // The texels below the surface trace their mirror image: the light above it.
            if (dot(direction, here.normal) < 0.0)
                direction = reflect(direction, here.normal);
            rays[i] = Ray(here.position + here.normal * pushoff, 0.0, direction, kRayMaxDistance);
        }
    }

    uint overrides = min(overrideList[0], min(SpawnCount(), uint(overrideList.length()) - 1u));
    for (uint k = group; k < overrides; k += groups)
    {
        uint patched, c;
        if (!LoadOverride(k, patched, c))
            continue;
        ivec2 to = TileCorner(patched), from = TileCorner(c);
        for (uint j = 0u; j < 8u; ++j)
        {
            uint texel = lane + 8u * j;
            imageStore(RWProbeBuffer, TileTexel(to, texel), imageLoad(ProbeCacheBuffer, TileTexel(from, texel)));
            imageStore(RWProbeEntryBuffer, TileTexel(to, texel), imageLoad(RWProbeCacheEntryBuffer, TileTexel(from, texel)));
        }
        if (lane != 0u)
            continue;
        int found = FindProbePixel(patched);
        if (found >= 0)
            imageStore(RWProbeMaskBuffer, SlotCoord(patched), vec4(float(1 + found)));
        uint place = lruWords[min(ProbeCacheLRU.z + c, uint(lruWords.length()) - 1u)];
        if (place < n)
            lruFlags[place] = 1u;
    }
}

// What a probe ray that left the scene brings: the sky over its texel (about a fifth of a
// steradian), from the environment's level of roughness one half, whose lobe is about as wide.
// The sharp sky in one direction per texel would hand the sun and its halo to a probe now and
// then, and a handful of probes would carry all of it, far brighter than their neighbours.
vec3 SkyRadiance(vec3 direction, vec3 resolved)
{
#ifdef HAS_SKY
    const float kTexelLevel = 2.0;
    if (dot(direction, direction) > 0.0)
        return textureLod(EnvironmentBuffer, CubeMapDirection(normalize(direction)), kTexelLevel).rgb * SkylightIntensity;
#endif
    return resolved;
}

// One thread per slot, after the surface cache's resolve: a probe carried from the last frame
// takes this frame's change of the light that each of its texels' last trace found, channel by
// channel (Library/LightChange.glsl), so that a traced probe's history holds this frame's light
// before BlendProbes folds the new trace in, and a probe not traced follows the light as well.
// Its coefficients take the change of its light on the whole (each texel's factor weighed by its
// light), which the pixels' histories follow too (ReprojectDiffuse), letting go of as much of
// them as no factor explained (light from none, a hue it held none of): the probe itself takes
// that light at its next trace. The probe the thread's cache slot stores follows alike, and where
// kDroppedChange or more of its light changed unexplained the slot is freed, so that no probe it
// patches in later holds the light from before the change.
const float kDroppedChange = 0.5;

struct RelitProbe
{
    vec3 factor;  // its light's on the whole
    float change; // what no factor explained, weighed by light
    float filling; // how far the entries it sees are from filled after a change, weighed by light
    bool changed; // a texel took a factor
};

// A texel's light relit by its factor, of the slots' atlas or the cache slots'; whether it changed.
bool RelightTexel(ivec2 at, vec4 light, vec3 factor, bool stored)
{
    if (factor == vec3(1.0))
        return false;
    if (stored)
        imageStore(RWProbeCacheBuffer, at, vec4(light.rgb * factor, light.a));
    else
        imageStore(RWProbeBuffer, at, vec4(light.rgb * factor, light.a));
    return true;
}

// The 64 texels of the tile at `tile`: of the slots' atlas, or of the cache slots'. A texel whose
// last trace found no entry (it left the scene) holds, beyond the sky's light in its direction,
// light that its earlier traces and the probes' filter brought from texels that found entries: that
// part takes their change on the whole.
RelitProbe RelightTile(ivec2 tile, bool stored)
{
    // The texels whose trace found an entry first, in one pass that also measures every texel's
    // change; those that found none (the open sky's, mostly) take a second pass only where there
    // are any, as they follow the others' light on the whole.
    vec3 before = vec3(0.0), after = vec3(0.0);
    RelitProbe relit = RelitProbe(vec3(1.0), 0.0, 0.0, false);
    bool missed = false;
    // A row of texels at a time, its entries' words read back to back (ReadFoundWord): with one
    // texel's work between them the processor waited on each miss in turn.
    for (uint row = 0u; row < 8u; ++row)
    {
        uint found[8], state[8], factorWord[8];
        for (uint x = 0u; x < 8u; ++x)
        {
            ivec2 at = TileTexel(tile, row * 8u + x);
            found[x] = stored ? imageLoad(RWProbeCacheEntryBuffer, at).r : imageLoad(RWProbeEntryBuffer, at).r;
        }
        for (uint x = 0u; x < 8u; ++x)
        {
            state[x] = ReadFoundWord(SurfaceCacheBuffer, found[x], SURFACE_CACHE_ENTRY_STATE);
            factorWord[x] = ReadFoundWord(SurfaceCacheBuffer, found[x], SURFACE_CACHE_ENTRY_FACTOR);
        }
        for (uint x = 0u; x < 8u; ++x)
        {
            ivec2 at = TileTexel(tile, row * 8u + x);
            vec4 light = stored ? imageLoad(RWProbeCacheBuffer, at) : imageLoad(RWProbeBuffer, at);
            float foundChange = FoundChange(SurfaceCacheBuffer, found[x], state[x], SurfaceCacheFrame);
            relit.change += Luminance(light.rgb) * foundChange;
            float empty = stored ? 0.0 : 1.0 - ReadFoundFillAfterChange(SurfaceCacheBuffer, found[x], foundChange);
            relit.filling += Luminance(light.rgb) * empty * empty;
            if (found[x] > SURFACE_CACHE_MAX_ENTRIES)
            {
                missed = true;
                continue;
            }
            vec3 factor = UnpackLightFactor(factorWord[x]);
            before += light.rgb;
            after += light.rgb * factor;
            relit.changed = RelightTexel(at, light, factor, stored) || relit.changed;
        }
    }
    vec3 entryFactor = mix(vec3(1.0), after / max(before, vec3(1e-30)), greaterThan(before, vec3(0.0)));
    for (uint texel = 0u; texel < 64u && missed; ++texel)
    {
        ivec2 at = TileTexel(tile, texel);
        uint found = stored ? imageLoad(RWProbeCacheEntryBuffer, at).r : imageLoad(RWProbeEntryBuffer, at).r;
        if (found <= SURFACE_CACHE_MAX_ENTRIES)
            continue;
        vec4 light = stored ? imageLoad(RWProbeCacheBuffer, at) : imageLoad(RWProbeBuffer, at);
        vec3 sky = min(light.rgb, SkyRadiance(TexelDirection(texel, vec2(0.5)), vec3(0.0)));
        vec3 relitLight = sky * ReadLightFactor(SurfaceCacheBuffer, found) + (light.rgb - sky) * entryFactor;
        vec3 factor = mix(vec3(1.0), relitLight / max(light.rgb, vec3(1e-30)), greaterThan(light.rgb, vec3(0.0)));
        before += light.rgb;
        after += light.rgb * factor;
        relit.changed = RelightTexel(at, light, factor, stored) || relit.changed;
    }
    relit.change /= max(Luminance(before), 1e-6);
    relit.filling /= max(Luminance(before), 1e-6);
    relit.factor = vec3(before.r > 0.0 ? after.r / before.r : 1.0, before.g > 0.0 ? after.g / before.g : 1.0,
                        before.b > 0.0 ? after.b / before.b : 1.0);
    relit.factor = mix(relit.factor, vec3(1.0), bvec3(uvec3(isnan(relit.factor)) | uvec3(isinf(relit.factor))));
    return relit;
}

_kernel void RelightProbes()
{
    ivec2 slotCoord = ivec2(gl_GlobalInvocationID.xy);
    if (!InSlots(slotCoord))
        return;
    // The cache slot of the same coordinates.
    if (imageLoad(RWProbeCacheIndexBuffer, slotCoord).w > 0.5 && RelightTile(slotCoord * 8, true).change >= kDroppedChange)
        imageStore(RWProbeCacheIndexBuffer, slotCoord, vec4(0.0));
    float carried = imageLoad(RWProbeFactorBuffer, slotCoord).a;
    if (carried < 0.5)
        return;
    RelitProbe relit = RelightTile(slotCoord * 8, false);
    if (!relit.changed)
    {
        imageStore(RWProbeFactorBuffer, slotCoord, vec4(1.0, 1.0, 1.0, max(relit.change, relit.filling)));
        return;
    }
    uint slot = SlotIndex(slotCoord);
    uvec2 c[9];
    for (uint k = 0u; k < 9u; ++k)
        c[k] = 9u * slot + k < uint(probeSH.length()) ? PackSH(UnpackSH(probeSH[9u * slot + k]) * relit.factor) : uvec2(0u);
    for (uint k = 0u; k < 9u; ++k)
        if (9u * slot + k < uint(probeSH.length()))
            probeSH[9u * slot + k] = c[k];
    for (int j = 0; j < kSHTexels; ++j)
    {
        int k = SHTexelCoefficient(j);
        StoreSHTexel(slotCoord, j, c[k], c[min(k + 1, 8)]);
    }
    imageStore(RWProbeFactorBuffer, slotCoord, vec4(relit.factor, max(relit.change, relit.filling)));
}

// Group k of eight threads takes the 64 rays of spawn tile k, thread t those of texels t, t + 8,
// ... t + 56: the resolved radiance into the probe's texel, kept against the reprojected history as
// the lighting holds still, and the traced probe into a least-recently-used cache slot. A texel's
// alpha holds the weight of the traces it has taken in (TraceWeight each), and the history keeps
// no more of its share than that weight gives it: a probe first traced while the surface cache
// was young and short of light follows the cache as it fills, where a fixed share would keep those
// first traces for a hundred frames. A probe keeps as much of its history as its rays tell that
// the light did not change (kProbeChangeGain), none where its history stands far from its trace
// (kHistoryRatio), nor one that holds what no half float holds. One vector a probe: the
// cache record's surface is read once, not in eight vectors.
// The luminance of a traced probe's rays and of its history, summed by each lane: a history whose
// light stands kHistoryRatio or more from the trace's (Agreement) is from before a change and is let
// go.
shared vec3 s_tracedSums[8];
shared vec3 s_heldSums[8];
const float kHistoryRatio = 4.0;
// A history whose colour stands apart from the trace's (ColourChange) by more than the rays' noise
// does is from before a change of hue that no factor follows (a channel from none), and as much
// of it is let go.
const float kColourNoise = 0.1;
const float kColourChangeGain = 3.0;

// The change of the light that a probe's rays bring, each ray's weighed by its light (or the
// light its texel held, where that is more: a light switched off changed what it lit most):
// summed by each lane, (weighted change, weight).
shared vec2 s_changeSums[8];

vec2 RayChangeSum(uint i, float held)
{
    if (i >= uint(rayRadiance.length()))
        return vec2(0.0);
    uvec2 words = rayRadiance[i];
    float weight = max(Luminance(ClampRadiance(UnpackRadiance(words).rgb)), held) + 1e-4;
    return vec2(weight * GetRadianceChange(words), weight);
}

// After each lane's s_changeSums and a barrier: the probe's change.
float ProbeChange()
{
    vec2 s = ((s_changeSums[0] + s_changeSums[1]) + (s_changeSums[2] + s_changeSums[3])) +
             ((s_changeSums[4] + s_changeSums[5]) + (s_changeSums[6] + s_changeSums[7]));
    return s.y > 0.0 ? s.x / s.y : 0.0;
}

_kernel void BlendProbes()
{
    uint lane = gl_LocalInvocationID.x;
    uint probe = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    uint n = SlotCount();
    if (probe >= TracedProbes() || 3u * probe + 1u >= uint(spawnList.length()))
        return;
    uint slot = spawnList[3u * probe];
    uint word = spawnList[3u * probe + 1u];
    if (slot >= n)
        return;
    // The probe of spawn tile t takes the t-th least recently used cache slot: tiles are fewer
    // than cache slots, and the tile, unlike the probe's place in the list, is the same every run.
    uint tile = 3u * probe + 2u < uint(spawnList.length()) ? spawnList[3u * probe + 2u] : n;
    uint lastOrder = ProbeCacheLRU.y;
    bool listed = tile < n && lastOrder + n - 1u - tile < uint(lruWords.length());
    uint c = listed ? lruWords[lastOrder + n - 1u - tile] : n;
    bool cached = listed && c < n;
    ivec2 slotTile = TileCorner(slot), cacheTile = TileCorner(c);
    bool reprojected = (word & 256u) != 0u;
    vec3 traced[8];
    vec4 stored[8];
    vec3 tracedSum = vec3(0.0), heldSum = vec3(0.0);
    vec2 changes = vec2(0.0);
    for (uint j = 0u; j < 8u; ++j)
    {
        uint texel = lane + 8u * j;
        uint i = probe * 64u + texel;
        vec4 resolved = i < uint(rayRadiance.length()) ? UnpackRadiance(rayRadiance[i]) : vec4(0.0);
        // A negative distance marks a miss.
        if (resolved.w < 0.0 && i < uint(rays.length()))
            resolved.rgb = SkyRadiance(rays[i].direction, resolved.rgb);
        traced[j] = ClampRadiance(resolved.rgb);
        stored[j] = reprojected ? imageLoad(RWProbeBuffer, TileTexel(slotTile, texel)) : vec4(0.0);
        vec3 held = ClampRadiance(stored[j].rgb);
        tracedSum += traced[j];
        heldSum += held;
        changes += RayChangeSum(i, Luminance(held));
    }
    s_tracedSums[lane] = tracedSum;
    s_heldSums[lane] = heldSum;
    s_changeSums[lane] = changes;
    barrier();
    tracedSum = ((s_tracedSums[0] + s_tracedSums[1]) + (s_tracedSums[2] + s_tracedSums[3])) +
                ((s_tracedSums[4] + s_tracedSums[5]) + (s_tracedSums[6] + s_tracedSums[7]));
    heldSum = ((s_heldSums[0] + s_heldSums[1]) + (s_heldSums[2] + s_heldSums[3])) +
              ((s_heldSums[4] + s_heldSums[5]) + (s_heldSums[6] + s_heldSums[7]));
    float colourChange = max(ColourChange(heldSum, tracedSum) - kColourNoise, 0.0);
    float trust = reprojected ? Agreement(Luminance(tracedSum), Luminance(heldSum), kHistoryRatio) *
                                    HistoryKept(ProbeChange(), kProbeChangeGain) * HistoryKept(colourChange, kColourChangeGain) : 0.0;
    // The entries the rays found, then their state words, read back to back (ReadFoundWord).
    uint founds[8], states[8];
    for (uint j = 0u; j < 8u; ++j)
    {
        uint ray = probe * 64u + lane + 8u * j;
        founds[j] = CacheRayFound(SurfaceCacheBuffer, SurfaceCacheRays, ray, ray < uint(rays.length()) ? rays[ray].direction : vec3(0.0, 0.0, 1.0));
    }
    for (uint j = 0u; j < 8u; ++j)
        states[j] = ReadFoundWord(SurfaceCacheBuffer, founds[j], SURFACE_CACHE_ENTRY_STATE);
    for (uint j = 0u; j < 8u; ++j)
    {
        uint texel = lane + 8u * j;
        if (probe * 64u + texel >= uint(rayRadiance.length()))
            continue;
        ivec2 at = TileTexel(slotTile, texel);
        uvec4 found = uvec4(founds[j]);
        // A trace of light the cache is still filling after a change (an entry started again)
        // weighs as little as a trace of the young cache does, so that the probe follows it as it
        // fills. An entry new to the cache without one (a view's new cells, started from their
        // neighbours' light) weighs as any.
        float fill = ReadFoundFillAfterChange(SurfaceCacheBuffer, found.x, FoundChange(SurfaceCacheBuffer, found.x, states[j], SurfaceCacheFrame));
        float traceWeight = TraceWeight * max(pow(fill, 6.0), 1e-4);
        vec3 result = traced[j];
        float weight = traceWeight;
        if (trust > 0.0 && !any(isnan(stored[j])) && !any(isinf(stored[j])))
        {
            vec3 history = ClampRadiance(stored[j].rgb);
            float kept = clamp(stored[j].a, 0.0, kMaxProbeWeight) * trust;
            result = mix(traced[j], history, min(HistoryWeight(history, traced[j]), kept / (kept + traceWeight)));
            weight = min(kept + traceWeight, kMaxProbeWeight);
        }
        imageStore(RWProbeBuffer, at, vec4(result, weight));
        imageStore(RWProbeEntryBuffer, at, found);
        if (cached)
        {
            imageStore(RWProbeCacheBuffer, TileTexel(cacheTile, texel), vec4(result, weight));
            imageStore(RWProbeCacheEntryBuffer, TileTexel(cacheTile, texel), found);
        }
    }
    if (cached && lane == 0u && probe * 64u < uint(rayRadiance.length()))
    {
        ProbeSurface here = SurfaceAt(ProbePixel(slot, int(word & 63u)));
        imageStore(RWProbeCacheIndexBuffer, SlotCoord(c), vec4(here.position, EncodeProbeNormal(here.normal)));
        uint place = lruWords[min(ProbeCacheLRU.z + c, uint(lruWords.length()) - 1u)];
        if (place < n)
            lruFlags[place] = 1u;
    }
}

// One thread per place of the last order: the places used this frame move to the front, the
// others follow, both in their last order.
_kernel void ReorderProbes()
{
    uint n = SlotCount();
    uint place = gl_GlobalInvocationID.x;
    if (place >= n || 2u + 3u * n > uint(lruWords.length()) || n >= uint(lruPlaces.length()))
        return;
    uint used = lruPlaces[n];
    uint before = lruPlaces[place];
    uint c = lruWords[ProbeCacheLRU.y + place];
    uint next = lruFlags[place] != 0u ? before : used + (place - before);
    if (next >= n || c >= n)
        return;
    lruWords[ProbeCacheLRU.x + next] = c;
    lruWords[ProbeCacheLRU.z + c] = next;
    if (place == 0u)
        lruWords[0] = used;
}

// ---------------------------------------------------------------------------------------------
// Probe filtering and projection

// A tap's weight and the first texel of its slot's tile (x = -1: off the slots or on a slot
// without a probe), the same for every texel of the probe: each is worked out once, by one thread
// of the group, and the texels' reads take no division by the slot row.
shared float s_tapWeight[64];
const float kMinTapShare = 0.5;
shared ivec2 s_tapOrigin[64];
// The luminance of each tap's texels and of the centre's, summed by each lane, and the ratios past
// which a probe leaves a tap out.
shared float s_tapLuminance[64 * 8];
shared float s_centreLuminance[8];
const float kEdgeRatio = 4.0;
const float kChangedRatio = 2.0;

// One group of eight threads per spawn tile's probe, thread t taking texels t, t + 8, ... t + 56:
// each texel's direction averaged over the probes two slots either way along BlurDirection that
// share the surface. A tap that holds less weight of traces than the centre (the texels' alpha,
// which the centre keeps) counts for that much less, down to kMinTapShare: the filtered probe is
// the next frame's history, and neighbours that hold only traces from a young surface cache would
// otherwise hold it back as long as a history would; they still count for some, since young probes
// hold few rays and need the filter most. A tap that holds more counts fully, so that a fresh
// probe (after a disocclusion) is not washed out by its neighbours. Where a slot is traced once in eight frames or less often, its probe holds too
// few rays for that to hide their noise (after a cut, clouds larger than a probe), and the filter
// reaches two spawn tiles either way. One vector a probe: llvmpipe would run the taps' weights in
// every vector of a larger group, masked.
_kernel void FilterProbes()
{
    uint lane = gl_LocalInvocationID.x;
    uint probe = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    uint n = SlotCount();
    // The whole group takes the same probe and reaches the barrier.
    uint slot = probe < TracedProbes() && 3u * probe < uint(spawnList.length()) ? spawnList[3u * probe] : n;
    ivec2 coord = SlotCoord(slot);
    uvec2 span = max(ProbeSpawnSize >> 3u, uvec2(1u));
    int tile = span.x * span.y >= 8u ? int(BlurDirection.x != 0 ? span.x : span.y) : 1;
    // The slots -2 tile .. 2 tile without the centre, in that order (at most 16).
    int taps = min(4 * tile, 64);
    if (slot < n)
    {
        ProbeSurface here = ProbeAt(slot);
        for (int t = int(lane); t < taps; t += 8)
        {
            int k = t < 2 * tile ? t - 2 * tile : t - 2 * tile + 1;
            ivec2 other = coord + BlurDirection * k;
            uint otherSlot = InSlots(other) ? SlotIndex(other) : 0u;
            ProbeSurface there = ProbeAt(otherSlot);
            bool used = InSlots(other) && there.valid;
            s_tapOrigin[t] = used ? other * 8 : ivec2(-1);
            s_tapWeight[t] = exp(-0.5 * float(k * k) / float(tile * tile)) * SurfaceWeight(here, there.position, there.normal, 8.0);
        }
    }
    vec2 changes = vec2(0.0);
    for (uint j = 0u; j < 8u; ++j)
        changes += RayChangeSum(probe * 64u + lane + 8u * j, 0.0);
    s_changeSums[lane] = changes;
    barrier();
    if (slot >= n)
        return;
    // No neighbour whose light stands kEdgeRatio or more from the probe's own is taken in full
    // (Agreement; down to kChangedRatio as the probe's light changed): one not traced since a change
    // holds the light from before it, and the filtered probe is the next frame's history, so it
    // would hold the change back for as long as a history would, or for ever after a spike, which
    // no history cut undoes.
    {
        float ratio = mix(kEdgeRatio, kChangedRatio, 1.0 - HistoryKept(ProbeChange(), kProbeChangeGain));
        float centre = 0.0;
        for (int j = 0; j < 8; ++j)
            centre += Luminance(imageLoad(PreviousProbeBuffer, coord * 8 + ivec2(lane, j)).rgb);
        s_centreLuminance[lane] = centre;
        for (int t = 0; t < taps; ++t)
        {
            ivec2 origin = s_tapOrigin[t];
            float sum = 0.0;
            for (int j = 0; j < 8 && origin.x >= 0; ++j)
                sum += Luminance(imageLoad(PreviousProbeBuffer, origin + ivec2(lane, j)).rgb);
            s_tapLuminance[8 * t + int(lane)] = sum;
        }
        barrier();
        float own = 0.0;
        for (int l = 0; l < 8; ++l)
            own += s_centreLuminance[l];
        for (int t = int(lane); t < taps; t += 8)
        {
            float other = 0.0;
            for (int l = 0; l < 8; ++l)
                other += s_tapLuminance[8 * t + l];
            s_tapWeight[t] *= Agreement(own, other, ratio);
        }
        barrier();
    }
    ivec2 offsets[8];
    vec3 sums[8];
    float weights[8], totals[8];
    for (int j = 0; j < 8; ++j)
    {
        offsets[j] = ivec2(lane, j);
        vec4 centre = imageLoad(PreviousProbeBuffer, coord * 8 + offsets[j]);
        sums[j] = centre.rgb;
        weights[j] = centre.a;
        totals[j] = 1.0;
    }
    // Taps are at least four: tested at the end, the loop runs no idle pass.
    int t = 0;
    do
    {
        ivec2 origin = s_tapOrigin[t];
        if (origin.x >= 0)
        {
            float w = s_tapWeight[t];
            for (int j = 0; j < 8; ++j)
            {
                vec4 tap = imageLoad(PreviousProbeBuffer, origin + offsets[j]);
                float tapWeight = w * clamp(tap.a / max(weights[j], 1e-6), kMinTapShare, 1.0);
                sums[j] += tap.rgb * tapWeight;
                totals[j] += tapWeight;
            }
        }
    } while (++t < taps);
    for (int j = 0; j < 8; ++j)
        imageStore(RWProbeBuffer, coord * 8 + offsets[j], vec4(FiniteOrZero(sums[j] / totals[j]), weights[j]));
}

shared vec3 s_partial[8][9];

// Coefficient k summed over the 64 texels from the eight partial sums, in the order of a halving
// tree over the texels (pairs t and t + 32, t + 16, ... t + 1), whatever thread asks.
vec3 CoefficientSum(int k)
{
    return ((s_partial[0][k] + s_partial[4][k]) + (s_partial[2][k] + s_partial[6][k])) +
           ((s_partial[1][k] + s_partial[5][k]) + (s_partial[3][k] + s_partial[7][k]));
}

// A probe's 64 texels projected and summed, the nine coefficients stored; the group's eight
// threads call it for the same slot. Thread t takes texels t, t + 8, ... t + 56 and sums them in
// registers, the tree's first three levels; its eight partial sums go through shared memory, after
// one barrier every thread can finish any sum. One vector a probe: llvmpipe writes and reads
// shared memory lane by lane and suspends every vector of a group at a barrier.
void ProjectProbe(uint slot, uint lane)
{
    vec3 radiance[8];
    float basis[8][9];
    ivec2 tile = TileCorner(slot);
    for (int j = 0; j < 8; ++j)
    {
        uint texel = lane + 8u * uint(j);
        radiance[j] = FiniteOrZero(imageLoad(ProbeBuffer, TileTexel(tile, texel)).rgb) * OctahedralTexelSolidAngle(texel);
        SHBasis(TexelDirection(texel, vec2(0.5)), basis[j]);
    }
    for (int k = 0; k < 9; ++k)
        s_partial[lane][k] = ((radiance[0] * basis[0][k] + radiance[4] * basis[4][k]) +
                              (radiance[2] * basis[2][k] + radiance[6] * basis[6][k])) +
                             ((radiance[1] * basis[1][k] + radiance[5] * basis[5][k]) +
                              (radiance[3] * basis[3][k] + radiance[7] * basis[7][k]));
    barrier();
    for (uint k = lane; k < 9u; k += 8u)
        if (9u * slot + k < uint(probeSH.length()))
            probeSH[9u * slot + k] = PackSH(CoefficientSum(int(k)));
    if (lane < uint(kSHTexels))
    {
        int k = SHTexelCoefficient(int(lane));
        StoreSHTexel(slot, int(lane), PackSH(CoefficientSum(k)), PackSH(CoefficientSum(min(k + 1, 8))));
    }
    // The partial sums are read before the next probe's overwrite them.
    barrier();
}

// Group k projects spawn tile k's traced probe, then the groups take the patched slots in turn;
// a reprojected probe kept the coefficients it came with.
_kernel void ProjectProbes()
{
    uint lane = gl_LocalInvocationID.x;
    uint groups = gl_NumWorkGroups.x * gl_NumWorkGroups.y;
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    uint n = SlotCount();
    // Uniform per group: every thread reads the same words.
    uint slot = group < TracedProbes() && 3u * group < uint(spawnList.length()) ? spawnList[3u * group] : n;
    uint overrides = min(overrideList[0], min(SpawnCount(), uint(overrideList.length()) - 1u));
    uint k = group;
    // The traced probe, then each override of the words group, group + groups, ... A pass of this
    // loop follows only where a word holds one: llvmpipe runs a loop's body once more only while
    // a lane stays in it, but runs an if's body whatever the condition.
    for (;;)
    {
        if (slot < n)
            ProjectProbe(slot, lane);
        slot = n;
        for (; k < overrides && slot >= n; k += groups)
        {
            uint patched, c;
            if (LoadOverride(k, patched, c) && imageLoad(ProbeSlotMaskBuffer, SlotCoord(patched)).r > 0.5)
                slot = patched;
        }
        if (slot >= n)
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Diffuse resolve

// By the slot's coordinates: from an index, each pixel would divide by the grid's width per
// probe, which llvmpipe does lane by lane.
vec3 ProbeIrradiance(ivec2 slot, vec3 normal)
{
    vec4 t[kSHTexels];
    for (int j = 0; j < kSHTexels; ++j)
        t[j] = imageLoad(ProbeSHImageBuffer, SHTexel(slot, j));
    vec3 c[9] = vec3[9](t[0].xyz, vec3(t[0].w, t[1].xy), vec3(t[1].zw, t[2].x), t[2].yzw, t[3].xyz,
                        vec3(t[3].w, t[4].xy), vec3(t[4].zw, t[5].x), t[5].yzw, t[6].xyz);
    return SHIrradiance(c, normal);
}

// What the pixels around a slot would each work out again, for both interpolations (the diffuse
// one here, the reflections' in "RaytracedReflections"): its probe's surface (position, decoded
// normal), whether they may use it (a probe this frame on a surface), and for the pixels of its
// tile that find no probe around them, the nearest one up the mask pyramid (the fallback code:
// 1 + x + 4096 y of its slot, 0 for none).
_kernel void PrepareSlots()
{
    ivec2 slot = ivec2(gl_GlobalInvocationID.xy);
    if (!InSlots(slot))
        return;
    vec4 record = imageLoad(ProbeSurfaceBuffer, slot);
    bool used = imageLoad(ProbeSlotMaskBuffer, slot).r > 0.5 && record.w > 0.5;
    float fallback = 0.0;
    for (uint level = 1u; level < MipLevel && fallback == 0.0; ++level)
    {
        float v = texelFetch(ProbeMaskBuffer, slot >> int(level), int(level)).r;
        uint index = uint(max(v, 1.0) + 0.5) - 1u;
        if (v > 0.5 && index < SlotCount())
            fallback = EncodeFallbackSlot(SlotCoord(index));
    }
    imageStore(RWSlotSurfaceBuffer, slot, vec4(record.xyz, used ? 1.0 : 0.0));
    imageStore(RWSlotNormalBuffer, slot, vec4(DecodeSlotNormal(record.w), fallback));
}

// The irradiance over pi at a pixel from the probes of the four slots around it, weighted by
// distance and by how well their surface matches; without one, from the probe further off that
// PrepareSlots found in the mask pyramid for the pixel's tile.
_kernel void InterpolateDiffuse()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec4 encodedNormal = imageLoad(NormalBuffer, pixel);
    ProbeSurface here = SurfaceAt(pixel, encodedNormal);
    imageStore(RWPixelSurfaceBuffer, pixel, SurfaceRecord(here, encodedNormal));
    if (!here.valid)
    {
        imageStore(RWColorBuffer, pixel, vec4(0.0));
        return;
    }
    SlotCorner corners[4];
    float fallbackCode;
    SlotCorners(pixel, corners, fallbackCode);
    ivec2 slots[4];
    bool used[4];
    float weights[4];
    float total = 0.0;
    for (int k = 0; k < 4; ++k)
    {
        slots[k] = clamp(corners[k].coord, ivec2(0), ivec2(ProbeCount()) - 1);
        used[k] = corners[k].used;
        weights[k] = corners[k].bilinear * SurfaceWeight(here, corners[k].position, corners[k].normal, 4.0);
        if (used[k])
            total += weights[k];
    }
    // No slot around shares the surface: the fallback probe takes the first slot's place, so a
    // pixel evaluates four probes, not five.
    bool fallback = total < 1e-4;
    bool found = fallbackCode > 0.5;
    if (fallback && found)
        slots[0] = DecodeFallbackSlot(fallbackCode);
    vec3 irradiance[4];
    for (int k = 0; k < 4; ++k)
        irradiance[k] = ProbeIrradiance(slots[k], here.normal);
    vec3 sum = vec3(0.0);
    if (fallback)
    {
        sum = found ? irradiance[0] : vec3(0.0);
        total = found ? 1.0 : 0.0;
    }
    else
        for (int k = 0; k < 4; ++k)
            if (used[k])
                sum += irradiance[k] * weights[k];
    vec3 result = total > 0.0 ? FiniteOrZero(sum / total) : vec3(0.0);
    imageStore(RWColorBuffer, pixel, vec4(result, total > 0.0 ? 1.0 : 0.0));
}

// Last frame's result where this surface was, kept less where the colour changes; alpha carries
// how many frames the result holds (each weighed by how much of it was kept, kMaxPixelAge at most),
// and the mask marks pixels whose history has not built up (kBuiltUpAge) for the wider filter:
// just rejected, after a cut or a disocclusion, or with the node started during play. Nothing reads
// a count of the marked pixels, so none is kept: a group-wide sum would take two barriers, which
// split the kernel in three on llvmpipe.
_kernel void ReprojectDiffuse()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    vec4 current = imageLoad(RWColorBuffer, pixel);
    ProbeSurface here = RecordedSurfaceAt(pixel);
    vec4 history = vec4(0.0);
    float delta = 1.0, total = 0.0, unexplained = 0.0;
    vec2 previousUV = PixelTexCoord(pixel) - texelFetch(VelocityBuffer, pixel, 0).xy, at;
    if (here.valid && LastFramePoint(pixel, here.position, previousUV, at))
    {
        vec2 previous = previousUV * vec2(BufferDimensions) - 0.5;
        ivec2 base = ivec2(floor(previous));
        vec2 f = previous - vec2(base);
        // The four depths in one gather, not four sampler reads: at the corner the taps share,
        // it returns the texels base + (0, 1), (1, 1), (1, 0), (0, 0) in that order.
        vec4 depths = textureGather(PreviousDepthBuffer, vec2(base + 1) / vec2(BufferDimensions));
        const int kGathered[4] = int[4](3, 2, 0, 1);
        float deltaSum = 0.0;
        SurfacePlane plane = MakeSurfacePlane(PreviousViewProjectionInverse, here.position, here.normal);
        mat4 toCurrent = ViewProjection * PreviousViewProjectionInverse;
        // Every corner is read (off-image ones at the clamped texel) and one that is off the
        // image or on the sky adds nothing by selects, not by `continue`: llvmpipe runs the
        // skipped corners anyway, and the masks of the nested skips cost it a third more.
        for (int k = 0; k < 4; ++k)
        {
            ivec2 corner = ivec2(k & 1, k >> 1);
            ivec2 tap = base + corner;
            float depth = depths[kGathered[k]];
            vec4 clip = vec4(vec3(PixelTexCoord(tap), depth) * 2.0 - 1.0, 1.0);
            bool usable = InImage(tap) && depth < 1.0 && StandsAt(toCurrent * clip, at, kPixelReach);
            ivec2 texel = clamp(tap, ivec2(0), ivec2(BufferDimensions) - 1);
            vec3 normal = DecodeNormal(imageLoad(PreviousNormalBuffer, texel));
            vec2 b = mix(1.0 - f, f, vec2(corner));
            float w = b.x * b.y * step(0.5, PlaneWeight(here, PlaneDistance(plane, clip), normal, 2.0));
            vec4 color = imageLoad(PreviousColorBuffer, texel);
            float colorDelta = imageLoad(PreviousColorDeltaBuffer, texel).r;
            history += usable ? color * w : vec4(0.0);
            deltaSum += usable ? colorDelta * w : 0.0;
            total += usable ? w : 0.0;
        }
        // A history that holds what no half float holds is dropped, its value too: blended in at a
        // weight of 0, an infinity still gives NaN.
        history /= max(total, 1e-3);
        // The light the history holds changed as the probe's here did (RelightProbes), and it
        // keeps as much as that left explained; while the cache fills again after a change, as
        // much as it has filled, so that the pixel follows the probe as it builds up rather than
        // hold the frames it stood darker.
        vec4 relit = imageLoad(ProbeFactorBuffer, pixel >> 3);
        history.rgb *= relit.rgb;
        unexplained = relit.a;
        bool finite = !any(isnan(history)) && !any(isinf(history));
        total = finite ? total : 0.0;
        history = finite ? history : vec4(0.0);
        if (total > 1e-3)
        {
            float change = LightDifference(current.rgb, history.rgb);
            delta = mix(deltaSum / total, change, 0.25);
        }
    }
    float keep = total > 1e-3 ? HistoryWeight(history.rgb, current.rgb) * (1.0 - clamp(2.0 * delta * (1.0 - 0.5 * StabilizeLighting), 0.0, 0.9)) : 0.0;
    keep *= HistoryKept(unexplained, kPixelChangeGain);
    vec3 result = ClampRadiance(mix(current.rgb, history.rgb, keep));
    float age = min(1.0 + keep * history.a, kMaxPixelAge);
    imageStore(RWColorBuffer, pixel, vec4(result, current.a > 0.0 ? age : 0.0));
    imageStore(RWColorDeltaBuffer, pixel, vec4(clamp(delta, 0.0, 1.0)));
    imageStore(RWBlurMaskBuffer, pixel, vec4(here.valid && age < kBuiltUpAge ? 1.0 : 0.0));
}

// The mask grown by a pixel, so the filter's footprint covers a marked pixel's neighbours. A
// load off the image reads 0, which leaves the maximum as it is: no test per tap.
float GrownBlurMask(ivec2 pixel)
{
    float value = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            value = max(value, imageLoad(BlurMaskBuffer, pixel + ivec2(x, y)).r);
    return value;
}

// A filter tap's weight: its Gaussian (exp(gaussian)) times SurfaceWeight(at, ...) with a normal
// power of 8, the two exponentials taken as one and the power as three products (pow and exp
// are long polynomials on llvmpipe, and this runs per tap).
float FilterTapWeight(ProbeSurface at, ProbeSurface there, float gaussian)
{
    float scale = max(at.distance * CellSize, 1e-4);
    float plane = abs(dot(there.position - at.position, at.normal)) / scale;
    return exp(gaussian - 2.0 * plane) * PowerBySquaring(max(dot(at.normal, there.normal), 0.0), 3);
}

// One axis of the edge-aware blur: 9 taps two pixels apart where the mask asks, 5 adjacent ones
// elsewhere; into RWColorBuffer. The axis is a constant of each kernel (a tap's address then
// moves along one coordinate). The rows grow the mask (ReprojectDiffuse's in BlurMaskBuffer) into
// RWBlurMaskBuffer for the columns, which also write GBUFFER_DIFFUSE (RWProbeBuffer): the rows'
// result is only the columns' input.
void FilterDiffuse(const ivec2 direction)
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!InImage(pixel))
        return;
    bool rows = direction.x != 0;
    float mask = 0.0;
    if (rows)
    {
        mask = GrownBlurMask(pixel);
        imageStore(RWBlurMaskBuffer, pixel, vec4(mask));
    }
    ProbeSurface here = RecordedSurfaceAt(pixel);
    vec4 centre = imageLoad(PreviousColorBuffer, pixel);
    vec3 sum = centre.rgb;
    float total = 1.0;
    if (here.valid)
    {
        bool wide = (rows ? mask : imageLoad(BlurMaskBuffer, pixel).r) > 0.5;
        int radius = wide ? 4 : 2, stride = wide ? 2 : 1;
        // The taps -radius .. radius without the centre, in that order: a pass of a loop costs
        // its whole body even where it only skips, and a loop tested at its top runs one more,
        // idle, before it leaves. A tap off the image reads a zero record, which is no surface:
        // one condition around the tap's work, where llvmpipe paid for the nested masks of a
        // `continue` per test.
        int i = 0;
        do
        {
            int k = i < radius ? i - radius : i - radius + 1;
            ivec2 tap = pixel + direction * (k * stride);
            ProbeSurface there = RecordedSurfaceAt(tap);
            if (there.valid)
            {
                float w = FilterTapWeight(here, there, -2.0 * float(k * k) / float(radius * radius));
                sum += imageLoad(PreviousColorBuffer, tap).rgb * w;
                total += w;
            }
        } while (++i < 2 * radius);
    }
    vec4 result = vec4(FiniteOrZero(sum / total), centre.a);
    imageStore(RWColorBuffer, pixel, result);
    if (!rows)
        imageStore(RWProbeBuffer, pixel, vec4(result.rgb, 1.0));
}

_kernel void FilterDiffuseRows() { FilterDiffuse(ivec2(1, 0)); }

_kernel void FilterDiffuseColumns() { FilterDiffuse(ivec2(0, 1)); }
