// Compute kernels of the "SurfaceCache" program: a world-space hash cache of indirect diffuse
// light, answering batches of rays. Every caller ray gets the radiance leaving its hit toward
// it, emission + diffuse albedo x (direct + cached indirect), where both light terms are the
// cosine-weighted mean of the radiance arriving there (irradiance over pi): the direct part is
// gathered at the hit itself by the light sampling, the indirect part read from the hit's cache
// entry. Each entry touched by a caller hit traces one more ray per resolve, from one of the
// resolve's hits in its cell, another each resolve, so that over the frames an entry holds the
// light of its whole cell rather than of one spot in it. The radiance leaving that ray's hit is
// folded into the entry in two parts: what the hit's own direct light and emission (or the sky)
// give, an unbiased sample from the first frame on, is averaged over up to kMaxSampleCount
// samples; what the indirect light cached where it lands gives replaces the entry's bounced part
// at once while the table is young (kFillFrames), and is averaged like the first after. So light
// bounces once more through the cache every frame and the cache holds n bounces after n frames:
// averaging the bounced part from the start would hold every sample taken before the light had
// bounced enough, and the cache would take hundreds of frames to fill up; once it is full,
// averaging keeps a single ray's noise out of the bounced light.
//
// Entries are hashed from cells of world space whose side is a power of two near the hit's
// distance from the eye times CellSize (so a cell covers about as many pixels anywhere on the
// screen), and from the axis the facing normal leans to most, so the two sides of a wall or the
// floor and a wall meeting it never share an entry. A new entry of a filled table starts from the
// light of its spot at the levels around, where the table has it (SeedEntry): after a cut much of
// the view is keyed anew. A cell of the table holds NumEntries entries claimed by 32-bit
// compare-and-swap of a key checksum; a lookup that finds its cell full is counted and answered
// without cached light. UpdateRadiance frees entries unused for kMaxEntryAge frames and hands the
// frame's counters to the host, which grows the table.
//
// LiveEntryBuffer lists the live entries (key not 0), so that the ageing runs over them alone:
// two counts, then two lists of GetEntryCount() entries. LiveList names the one that holds the
// table's live entries; a claim appends the entry to it, and UpdateRadiance carries the entries
// that stay to the other, which the host names next. Each live entry is listed once, so a list
// never overflows; its order does not matter, since the ageing of an entry touches it alone.
//
// HashBuffer, in words:
//   [0, 16)           the header: lookups that found no room (c0), lookups (c1) and the cache's
//                     rays (c2) since the last UpdateRadiance, the entries this resolve touched,
//                     the groups of ResolveRadiance done (0 between resolves), and the frame's
//                     sums of the change of light and the last frame's relight;
//   8 per entry       its key (0: free), its state word (EntryState), the light it gets
//                     from surfaces the lights reach, their emission and the sky (red and green,
//                     blue and sample count, as half floats), the light bounced more often (one
//                     shared-exponent word) and the direct light at its points, averaged like the
//                     first (one shared-exponent word, shown by the debug view); its indirect
//                     light is the first two together; then its reference, where the change of
//                     its light is measured (Library/LightChange.glsl): the point's place in the
//                     cell (6 bits an axis) and its normal (octahedral, 6 bits a coordinate; bit 31
//                     set once there is one), then its material (16 bits) and the luminance of
//                     the light that left it when last measured (a half float, NaN for none yet);
//   4 per entry       with DEBUG_CACHE only: the centre of its cell and its side and axis;
//   4 per ray         of the batch capacity: the entry of the ray's hit (NO_ENTRY, or
//                     MISSED_ENTRY for a miss) and, for the cache's own rays, the indirect light
//                     cached at their hit when they were connected (two words).
//
// HashCountBuffer holds one mark bit per entry in its first MarkWords words and, in the next
// MarkWords, how many bits of each mark word are set; the host scans those counts into
// HashIndexBuffer, so that an entry's rank among the touched entries in entry-index order (its
// cache ray's slot, whatever order the atomics ran in) is its word's scanned count plus the marks
// below it in the word. RayIndexBuffer holds, per entry, the complement of the lowest rank
// (RankRay) among its caller rays (0: none); it is 0 everywhere between resolves, since
// CompactRadiance resets every touched entry's.
//
// Per resolve: PrepareRadiance (one thread per mark word) resets the marks and their counts and
// writes the commands (DispatchCommandBuffer: per caller ray, per touched entry, per cache ray;
// the last two for none); ResolveRadiance (per caller ray) finds or claims the hit's entry,
// writes the hit's normal, material and shadow ray, marks the entry and lists it the first time,
// and its last group to finish writes the commands and counts that follow from the touched
// entries; the host scans the mark counts; CompactRadiance (per listed entry) places each entry and its caller ray at its slot of
// RayEntryBuffer, as far as the caller's ray buffer has room behind its rays;
// ProcessRadiance (per slot) writes the entry's ray there, cosine-distributed about the normal
// of its caller hit of lowest rank; after the trace ConnectRadiance (per cache ray) does for
// those hits what ResolveRadiance did, without claiming entries, and lights the entries' references;
// after the light sampling MeasureRadiance (per cache ray) measures how much each entry's light
// changed, TransferRadiance (per cache ray) blends the radiance leaving its hit into its entry and
// FinalizeRadiance (per caller ray) writes the caller's radiance.
//
// The caller's count reaches the kernels through the texel view of its count buffer, read-only
// geometry and hits through texel views too, so that the program declares 16 storage blocks
// (llvmpipe's limit).

#define FW_USE_EYE
#define FW_USE_MATERIAL_BUFFER
#ifdef HAS_SKY
#define FW_USE_ENVIRONMENT_BUFFER
#define FW_USE_SKYLIGHT_INTENSITY
#endif
#include "BuiltIns.glsl"
#include "MaterialRecord.glsl"
#include "Library/CubeMap.glsl"
#define DISPATCH_COMMANDS
#include "Library/Dispatch.glsl"
#define HIT_SURFACE_TEXEL_VIEWS
#include "Library/HitSurface.glsl"
#include "Library/SpatialHash.glsl"
#include "Library/SurfaceCache.glsl"
#include "Library/LightChange.glsl"

layout(std430) buffer HashBuffer { uint hashWords[]; };
layout(std430) buffer HashCountBuffer { uint entryMarks[]; };
layout(std430) buffer HashIndexBuffer { uint entrySlots[]; };
layout(std430) buffer RayBuffer { Ray rays[]; };
layout(std430) buffer RayCountBuffer { uint cacheRayCount[]; };
layout(std430) buffer RayEntryBuffer { uvec2 slotEntries[]; }; // entry, caller ray
layout(std430) buffer RayIndexBuffer { uint entryRays[]; };
layout(std430) buffer RayNormalBuffer { uint rayNormals[]; };
layout(std430) buffer RayMaterialBuffer { uint rayMaterials[]; };
layout(std430) buffer RayRadianceBuffer { uvec2 rayRadiance[]; };
layout(std430) buffer ShadowRayBuffer { ShadowRay shadowRays[]; };
layout(std430) buffer ShadowRayCountBuffer { uint shadowRayCount[]; };
layout(std430) buffer ShadowRayIndexBuffer { uint touchedEntries[]; }; // the entries this resolve touched
layout(std430) buffer AsyncReadbackBuffer { uint readback[]; };
layout(std430) buffer LiveEntryBuffer { uint liveWords[]; };
uniform samplerBuffer RayHitBuffer;            // RGBA32F: one RayHit per texel
uniform samplerBuffer RayOffsetBuffer;         // R32F: the caller's ray count
uniform samplerBuffer CountBuffer;             // R32F: the count the argument kernel covers
uniform samplerBuffer ShadowRayRadianceBuffer; // RG32F: one radiance per texel
// RayBuffer again, read through its texel view (two RGBA32F texels per ray) where nothing writes
// it: a texel fetch loads all lanes at once, a storage-buffer read of a varying address lane by
// lane.
uniform samplerBuffer RayTexelBuffer;
// HashBuffer again (R32F), for kernels that read entries at per-thread addresses and write none.
uniform samplerBuffer HashTexelBuffer;

uniform float RayPushoff;
uniform uint GroupSize;
uniform float CellSize;
uniform uint CellCount;
uniform uint FrameIndex;
uniform uint NumEntries;
uniform uint MaxRayCount;
uniform uint DispatchIndex;
uniform uint LiveList;
// 1 when a light's output or a material's emission changed this frame: only then do the
// references add to the frame's relight (Library/LightChange.glsl).
uniform uint OutputChanged;

#define HEADER_NO_ROOM 0u
#define HEADER_LOOKUPS 1u
#define HEADER_PATHS 2u
#define HEADER_TOUCHED 3u
#define HEADER_GROUPS_DONE 4u
#define HEADER_WORDS LIGHT_CHANGE_WORDS // with the frame's sums and relight (Library/LightChange.glsl)
#define ENTRY_WORDS 8u
#define ENTRY_KEY 0u
#define ENTRY_FRAME 1u
#define ENTRY_INDIRECT 2u
#define ENTRY_BOUNCED 4u
#define ENTRY_DIRECT 5u
#define ENTRY_REFERENCE 6u
#define ENTRY_REFERENCE_LIGHT 7u
#define REFERENCE_SET 0x80000000u      // in ENTRY_REFERENCE: the entry has one
#define NO_REFERENCE_LIGHT 0xFFFFu     // a half NaN: no light measured there yet
#define NO_REFERENCE_MATERIAL 0xFFFFu
#define DEBUG_WORDS 4u
#define RAY_WORDS 4u
#define RAY_ENTRY 0u
#define RAY_RADIANCE 1u
#define NO_ENTRY 0xFFFFFFFFu
#define MISSED_ENTRY 0xFFFFFFFEu
#define NO_RAY 0xFFFFFFFFu

const uint kMaxEntriesPerCell = 64u;
// How the cache follows light that changes. Each entry measures the change of the light leaving
// its cell at its reference point every frame it is used (MeasureRadiance, Library/LightChange.glsl),
// and callers learn it with their hits' radiance (FinalizeRadiance). A change that the frame's
// references agree on is relit as a whole (RelightEntry). Beyond that, an entry whose light
// changed by c keeps no more than kMaxSampleCount (1 - c)^2 samples of its history, and so does
// one whose ray lands on light that changed where no relight took the change up; an entry whose
// own surface's light changed by kStaleChange or more starts again, its bounced part from nothing,
// and the bounced light of an entry that changed that much brings nothing, so that what bounced
// before a switch or a spike never goes round again. The change passes on to the entries whose
// rays land on it (kWaveShare of it) and fades with kChangeHalfLife, so that the histories that
// see it through a few rays let go for a few frames while the cache fills again; an entry that
// holds few samples takes its bounced part at kYoungBounceWeight at least. A change the relight
// cannot carry (light from none, or by more than kMaxFactor on the whole: Library/LightChange.glsl)
// starts every entry again (RestartEntry), its change forgotten: it holds nothing from before the
// change to let go of. The reference moves to the entry's present hit every kReferenceFrames
// frames, so that it stays on the cell's surfaces.
//
// No entry takes its bounced part in place once the table has filled (kFillFrames), even while it
// refills: every entry's bounced part then copies one ray's bounce at once, and a whole table
// refilling so settled a tenth or more above its light, and took hundreds of frames to come down.
const float kStaleChange = 0.9;
const float kYoungBounceWeight = 0.25;
const float kWaveShare = 0.5;
const float kChangeHalfLife = 4.0;
const uint kChangeFrames = 32u; // within kMaxEntryAge, so that the frame byte never wraps round
const uint kReferenceFrames = 32u;
// Resolves after a clear of the table in which the bounced part is replaced, not averaged: a
// closed room's light has bounced enough by then.
const uint kFillFrames = 32u;
// An entry averages its light from lit surfaces over at most this many samples, so it follows
// changing light.
const float kMaxSampleCount = 32.0;
// What a new entry's light taken from another level of its spot counts for (SeedEntry).
const float kSeedSamples = 8.0;
const int kSeedLevels = 3;
const float kMaxRayDistance = 1e6;
const int kMinCellLevel = -14; // cell sides from 2^-14 to 2^15, within the half floats of the debug words
const int kMaxCellLevel = 15;
const float kPi = 3.14159265358979;

// ---------------------------------------------------------------------------------------------
// The hash buffer, every access bounded by its length

uint GetEntryCount() { return CellCount * NumEntries; }

uint ReadHash(uint word) { return word < uint(hashWords.length()) ? hashWords[word] : 0u; }

uint ReadHashTexel(uint word)
{
    return word < uint(textureSize(HashTexelBuffer)) ? floatBitsToUint(texelFetch(HashTexelBuffer, int(word)).r) : 0u;
}

void WriteHash(uint word, uint value)
{
    if (word < uint(hashWords.length()))
        hashWords[word] = value;
}

// Mark words: one bit per entry.
uint GetMarkWordCount() { return (GetEntryCount() + 31u) >> 5u; }

uint GetEntryWord(uint entry, uint word) { return HEADER_WORDS + entry * ENTRY_WORDS + word; }

uint GetRayWord(uint ray, uint word)
{
    uint base = HEADER_WORDS + GetEntryCount() * ENTRY_WORDS;
#ifdef DEBUG_CACHE
    base += GetEntryCount() * DEBUG_WORDS;
#endif
    return base + ray * RAY_WORDS + word;
}

// Light kept as half-float red and green, blue and sample count.
vec4 ReadLight(uint word) { return UnpackRadiance(uvec2(ReadHash(word), ReadHash(word + 1u))); }
vec4 ReadLightTexel(uint word) { return UnpackRadiance(uvec2(ReadHashTexel(word), ReadHashTexel(word + 1u))); }

void WriteLight(uint word, vec4 light)
{
    uvec2 words = PackRadiance(light.rgb, light.w);
    WriteHash(word, words.x);
    WriteHash(word + 1u, words.y);
}

// An entry's indirect light: what it gets from lit surfaces and what bounced more often.
vec3 ReadIndirect(uint entry)
{
    return ReadLight(GetEntryWord(entry, ENTRY_INDIRECT)).rgb + UnpackRGB9E5(ReadHash(GetEntryWord(entry, ENTRY_BOUNCED)));
}

vec3 ReadIndirectTexel(uint entry)
{
    return ReadLightTexel(GetEntryWord(entry, ENTRY_INDIRECT)).rgb +
           UnpackRGB9E5(ReadHashTexel(GetEntryWord(entry, ENTRY_BOUNCED)));
}

// An entry's state word: the low bytes of the FrameIndex of its last use and of its last
// measurement of its light's change, that change (0 to 255 for 0 to 1), the lowest bit of the last
// frame whose relight it took (every live entry takes each frame's, in that frame's resolve or in
// the next frame's UpdateRadiance, so one bit tells them apart) and the low seven bits of the
// frame its reference's light was last measured in.
struct EntryState
{
    uint lastUse;
    uint measured;
    uint relit;
    uint referenced;
    float change;
};

EntryState UnpackEntryState(uint word)
{
    return EntryState(word & 0xFFu, (word >> 16u) & 0xFFu, (word >> 24u) & 1u, word >> 25u, float((word >> 8u) & 0xFFu) / 255.0);
}

uint PackEntryState(EntryState state)
{
    return (state.lastUse & 0xFFu) | (uint(clamp(state.change, 0.0, 1.0) * 255.0 + 0.5) << 8u) | ((state.measured & 0xFFu) << 16u) |
           ((state.relit & 1u) << 24u) | ((state.referenced & 0x7Fu) << 25u);
}

// Whether the entry took this frame's relight already.
bool IsRelit(EntryState state) { return state.relit == (FrameIndex & 1u); }

// The frame's relight as far as its sums are in: all of them once MeasureRadiance has run.
float GetRelight()
{
    float sums[5];
    for (uint k = 0u; k < 5u; ++k)
    {
        uint word = LIGHT_CHANGE_SUM_BEFORE + 2u * k;
        sums[k] = LightChangeSum(ReadHash(word), ReadHash(word + 1u));
    }
    return RelightFactor(sums[0], sums[1], sums[2], sums[3], sums[4]);
}

// Whether this frame's change starts every entry again (RestartsAll), as far as its sums are in.
bool GetRestart() { return RestartsAll(LightChangeSum(ReadHash(LIGHT_CHANGE_ALL_BEFORE), ReadHash(LIGHT_CHANGE_ALL_BEFORE + 1u)),
                                       LightChangeSum(ReadHash(LIGHT_CHANGE_ALL_NOW), ReadHash(LIGHT_CHANGE_ALL_NOW + 1u))); }

// An entry started again: its history and what bounced, as in a new table.
void RestartEntry(uint entry)
{
    WriteLight(GetEntryWord(entry, ENTRY_INDIRECT), vec4(0.0));
    WriteHash(GetEntryWord(entry, ENTRY_BOUNCED), 0u);
}

// Adds to a sum of two words.
void AddSum(uint word, uint value)
{
    if (value == 0u || word + 1u >= uint(hashWords.length()))
        return;
    uint old = atomicAdd(hashWords[word], value);
    if (old + value < old)
        atomicAdd(hashWords[word + 1u], 1u);
}

// An entry's light times `relight`: what it gets from lit surfaces (its count kept), what bounced
// and the direct light at its points.
void RelightEntry(uint entry, float relight)
{
    if (relight == 1.0 || isnan(relight))
        return;
    uint litWord = GetEntryWord(entry, ENTRY_INDIRECT);
    vec4 lit = ReadLight(litWord);
    WriteLight(litWord, vec4(lit.rgb * relight, lit.w));
    for (uint w = ENTRY_BOUNCED; w <= ENTRY_DIRECT; ++w)
        WriteHash(GetEntryWord(entry, w), PackRGB9E5(UnpackRGB9E5(ReadHash(GetEntryWord(entry, w))) * relight));
}

// The change as of this frame: as measured until the frame after (a reader in the frame after a
// measurement sees it whole), then halved every kChangeHalfLife frames, and none after
// kChangeFrames: histories let go for a few frames after a change, while the cache fills again.
float ChangeNow(EntryState state)
{
    uint frames = (FrameIndex - state.measured) & 0xFFu;
    return frames > kChangeFrames ? 0.0 : state.change * exp2(-float(max(frames, 1u) - 1u) / kChangeHalfLife);
}

// What a change measured earlier still counts for at a new measurement.
float ChangeCarried(EntryState state)
{
    uint frames = (FrameIndex - state.measured) & 0xFFu;
    return frames > kChangeFrames ? 0.0 : state.change * exp2(-float(frames) / kChangeHalfLife);
}

void AddHeader(uint word, uint count)
{
    if (count != 0u && word < uint(hashWords.length()))
        atomicAdd(hashWords[word], count);
}

// ---------------------------------------------------------------------------------------------
// Rays, hits and materials

uint GetCallerRayCount() { return min(floatBitsToUint(texelFetch(RayOffsetBuffer, 0).r), uint(rays.length())); }

RayHit LoadRayHit(uint i)
{
    if (i >= uint(textureSize(RayHitBuffer)))
        return MakeRayMiss();
    vec4 t = texelFetch(RayHitBuffer, int(i));
    uvec3 words = floatBitsToUint(t.yzw);
    return RayHit(t.x, words.x, words.y, words.z);
}

// How many of the cache's rays fit behind the caller's: the room left in its ray buffer, and one
// slot of RayEntryBuffer each.
uint GetCacheRayRoom()
{
    return min(uint(rays.length()) - GetCallerRayCount(), uint(slotEntries.length()));
}

vec3 LoadShadowRadiance(uint i)
{
    if (i >= uint(textureSize(ShadowRayRadianceBuffer)))
        return vec3(0.0);
    return UnpackRadiance(floatBitsToUint(texelFetch(ShadowRayRadianceBuffer, int(i)).rg)).rgb;
}

struct SurfaceMaterial
{
    vec3 diffuse;
    vec3 emission;
};

// The material record's own values (texture maps are not sampled here); an id without a record
// is the scene's default material, as the surface shading has it.
SurfaceMaterial LoadSurfaceMaterial(uint materialId)
{
    if (materialId >= GetMaterialCount())
        return SurfaceMaterial(vec3(MATERIAL_DEFAULT_ALBEDO), vec3(0.0));
    MaterialRecord record = LoadMaterial(materialId);
    vec3 albedo = clamp(record.albedo, 0.0, 1.0);
    return SurfaceMaterial(albedo * (1.0 - clamp(record.metallicity, 0.0, 1.0)), ClampRadiance(record.emissivity));
}

// What a ray that leaves the scene sees. Our choice: the sky's radiance, as the surface shading
// scales the sky's light, when the scene has a sky; with the cache replacing image-based light,
// open scenes would otherwise go dark. Nothing without one.
vec3 GetMissRadiance(vec3 direction)
{
#ifdef HAS_SKY
    if (dot(direction, direction) > 0.0)
        return textureLod(EnvironmentBuffer, CubeMapDirection(normalize(direction)), 0.0).rgb * SkylightIntensity;
#endif
    return vec3(0.0);
}

// The hit of ray i of the ray buffer: its point and the normal turned toward the ray, and its
// material. False for a miss or a hit on geometry that is not there.
bool LoadHit(uint i, out vec3 position, out vec3 normal, out uint materialId, out float distance)
{
    position = vec3(0.0);
    distance = -1.0;
    Ray ray = ReadRay(RayTexelBuffer, i);
    RayHit hit = LoadRayHit(i);
    if (!IsRayHit(hit) || !LoadHitSurface(hit, normal, materialId))
        return false;
    position = ray.origin + ray.direction * hit.distance;
    if (any(isnan(position)) || any(isinf(position)))
        return false;
    if (dot(normal, ray.direction) > 0.0)
        normal = -normal;
    distance = hit.distance * length(ray.direction);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Keys

int GetCellLevel(vec3 position)
{
    float side = max(distance(Eye, position) * CellSize, 1e-30);
    return clamp(int(floor(log2(side))), kMinCellLevel, kMaxCellLevel);
}

struct CellKey
{
    uint hash;     // chooses the cell of the table
    uint checksum; // tells the entries within it apart, never 0
    vec3 centre;
    float side;
    uint axis;
};

CellKey MakeCellKey(vec3 position, vec3 normal, int level)
{
    float side = exp2(float(level));
    ivec3 cell = ivec3(floor(position / side));
    uint axis = GetAxis(normal);
    uint meta = uint(level - kMinCellLevel) | (axis << 8u);
    uint hash = HashA(uint(cell.x) + HashA(uint(cell.y) + HashA(uint(cell.z) + HashA(meta))));
    uint checksum = HashB(uint(cell.x) + HashB(uint(cell.y) + HashB(uint(cell.z) + HashB(meta))));
    return CellKey(hash, max(checksum, 1u), (vec3(cell) + 0.5) * side, side, axis);
}

CellKey MakeCellKey(vec3 position, vec3 normal) { return MakeCellKey(position, normal, GetCellLevel(position)); }

// ---------------------------------------------------------------------------------------------
// The lists of live entries

uint GetLiveCount(uint list) { return list < uint(liveWords.length()) ? min(liveWords[list], GetEntryCount()) : 0u; }

void AppendLive(uint list, uint entry)
{
    if (list >= uint(liveWords.length()))
        return;
    uint slot = atomicAdd(liveWords[list], 1u);
    uint word = 2u + list * GetEntryCount() + slot;
    if (slot < GetEntryCount() && word < uint(liveWords.length()))
        liveWords[word] = entry;
}

// The entry of a key: found, claimed when `claim` (noRoom tells a full cell, claimed that this
// call took a free slot for it), or NO_ENTRY. Every slot is searched before one is claimed, since
// freed entries leave holes.
uint FindEntry(CellKey key, bool claim, out bool noRoom, out bool claimed)
{
    noRoom = false;
    claimed = false;
    uint entryCount = GetEntryCount();
    if (CellCount == 0u || NumEntries == 0u)
        return NO_ENTRY;
    uint first = (key.hash % CellCount) * NumEntries;
    uint slots = min(min(NumEntries, kMaxEntriesPerCell), entryCount - first);
    for (uint s = 0u; s < slots; ++s)
        if (ReadHash(GetEntryWord(first + s, ENTRY_KEY)) == key.checksum)
            return first + s;
    if (!claim)
        return NO_ENTRY;
    for (uint s = 0u; s < slots; ++s)
    {
        uint word = GetEntryWord(first + s, ENTRY_KEY);
        if (word >= uint(hashWords.length()))
            break;
        uint previous = atomicCompSwap(hashWords[word], 0u, key.checksum);
        claimed = previous == 0u;
        if (claimed)
            AppendLive(LiveList, first + s);
        if (previous == 0u || previous == key.checksum)
            return first + s;
    }
    noRoom = true;
    return NO_ENTRY;
}

// Adds the light of the entry of `key` to the sums, when the table holds one that has taken samples
// of its own; 1 when it does, else 0.
float AddLight(CellKey key, inout vec4 lit, inout vec3 bounced, inout vec3 direct)
{
    bool noRoom, claimed;
    uint source = FindEntry(key, false, noRoom, claimed);
    if (source == NO_ENTRY)
        return 0.0;
    vec4 light = ReadLight(GetEntryWord(source, ENTRY_INDIRECT));
    if (!(light.w > 0.0))
        return 0.0;
    lit += light;
    bounced += UnpackRGB9E5(ReadHash(GetEntryWord(source, ENTRY_BOUNCED)));
    direct += UnpackRGB9E5(ReadHash(GetEntryWord(source, ENTRY_DIRECT)));
    return 1.0;
}

// A cell's level follows its distance from the eye, so a surface the eye comes to see from
// another distance (a cut, above all) is keyed a level finer or coarser than before, where the
// table holds nothing yet. Once the table has filled (while it fills, every entry fills bounce by
// bounce alike), such an entry starts from what the table holds for the same spot at the other
// levels, as if it had taken up to kSeedSamples samples of it, rather than from nothing, which one
// ray a resolve would take tens of frames to fill: the light of the nearest of the coarser cells
// that hold it (up to kSeedLevels up: a cut to a close-up), or else the mean of the cells a level
// finer that it holds. They are found from the key alone, the same whichever of the cell's hits
// made the claim; the claim is this thread's, and nothing else writes an entry's light before the
// resolve's later passes. A seeded entry keeps its count negative until its first sample
// (TransferRadiance), and a seed is never taken from one: which of two claims of the same resolve
// ran first would otherwise decide what the second one starts from.
void SeedEntry(uint entry, CellKey key, vec3 normal, int level)
{
    vec4 lit = vec4(0.0);
    vec3 bounced = vec3(0.0), direct = vec3(0.0);
    float found = 0.0;
    for (int coarser = level + 1; coarser <= min(level + kSeedLevels, kMaxCellLevel) && found == 0.0; ++coarser)
        found = AddLight(MakeCellKey(key.centre, normal, coarser), lit, bounced, direct);
    if (found == 0.0 && level > kMinCellLevel)
        for (int k = 0; k < 8; ++k)
        {
            vec3 offset = (vec3(k & 1, (k >> 1) & 1, k >> 2) - 0.5) * (0.5 * key.side);
            found += AddLight(MakeCellKey(key.centre + offset, normal, level - 1), lit, bounced, direct);
        }
    if (found == 0.0)
        return;
    WriteLight(GetEntryWord(entry, ENTRY_INDIRECT), vec4(lit.rgb / found, -min(lit.w / found, kSeedSamples)));
    WriteHash(GetEntryWord(entry, ENTRY_BOUNCED), PackRGB9E5(bounced / found));
    WriteHash(GetEntryWord(entry, ENTRY_DIRECT), PackRGB9E5(direct / found));
}

// ---------------------------------------------------------------------------------------------
// Dispatch commands

// The resolve's commands, each three words of DispatchCommandBuffer; the passes per caller ray
// and per cache ray run from theirs twice, so no argument pass runs between them.
#define COMMAND_CALLER_RAYS 0u
#define COMMAND_TOUCHED 1u
#define COMMAND_CACHE_RAYS 2u


uint GetTouchedCount() { return min(ReadHash(HEADER_TOUCHED), min(GetEntryCount(), uint(touchedEntries.length()))); }

// What follows from the touched entries: a cache ray for each that fits, the frame's path count,
// a shadow ray for each ray of the batch, and the commands over the entries and the cache rays.
void WriteTouchedCommands(uint touched)
{
    touched = min(touched, min(GetEntryCount(), uint(touchedEntries.length())));
    uint count = min(touched, GetCacheRayRoom());
    if (cacheRayCount.length() > 0)
        cacheRayCount[0] = count;
    AddHeader(HEADER_PATHS, count);
    if (shadowRayCount.length() > 0)
        shadowRayCount[0] = min(GetCallerRayCount() + 2u * count, uint(shadowRays.length())); // rays, then references
    WriteDispatchCommand(COMMAND_TOUCHED, touched, GroupSize);
    WriteDispatchCommand(COMMAND_CACHE_RAYS, count, GroupSize);
}

// ---------------------------------------------------------------------------------------------
// Per entry (direct dispatches in chunks of DispatchIndex)

const uint kMaxEntryAge = 32u;

_kernel void PrepareRadiance()
{
    uint word = DispatchIndex + gl_GlobalInvocationID.x;
    if (word == 0u)
    {
        WriteHash(HEADER_TOUCHED, 0u);
        uint callers = min(floatBitsToUint(texelFetch(CountBuffer, 0).r), min(uint(rays.length()), MaxRayCount));
        WriteDispatchCommand(COMMAND_CALLER_RAYS, callers, GroupSize);
        // As they stay when no caller ray runs ResolveRadiance.
        WriteTouchedCommands(0u);
    }
    if (word < 2u * GetMarkWordCount() && word < uint(entryMarks.length()))
        entryMarks[word] = 0u;
}

// Hands the counters to the host, turns the last frame's sums into its relight (for
// UpdateRadiance), empties the list UpdateRadiance fills and sizes it over the live entries.
_kernel void WriteUpdateArgs()
{
    for (uint i = 0u; i < 3u; ++i)
    {
        if (i < uint(readback.length()))
            readback[i] = ReadHash(i);
        WriteHash(i, 0u);
    }
    WriteHash(LIGHT_CHANGE_RELIGHT, floatBitsToUint(GetRestart() ? -GetRelight() : GetRelight()));
    for (uint w = LIGHT_CHANGE_SUM_BEFORE; w < LIGHT_CHANGE_RELIGHT; ++w)
        WriteHash(w, 0u);
    uint next = 1u - LiveList;
    if (next < uint(liveWords.length()))
        liveWords[next] = 0u;
    WriteDispatchCommand(0u, GetLiveCount(LiveList), GroupSize);
}

// Frees the live entries nobody used for kMaxEntryAge frames and lists the others for the next.
_kernel void UpdateRadiance()
{
    uint t = GetDispatchThreadIndex();
    if (t >= GetLiveCount(LiveList))
        return;
    uint word = 2u + LiveList * GetEntryCount() + t;
    uint entry = word < uint(liveWords.length()) ? liveWords[word] : NO_ENTRY;
    if (entry >= GetEntryCount() || ReadHash(GetEntryWord(entry, ENTRY_KEY)) == 0u)
        return;
    // Every live entry passes here once a frame, so the byte of its last use never falls a whole
    // turn behind before the entry is freed, nor does that of a change it still holds.
    uint stateWord = GetEntryWord(entry, ENTRY_FRAME);
    EntryState state = UnpackEntryState(ReadHash(stateWord));
    uint age = (FrameIndex - state.lastUse) & 0xFFu;
    if (age <= kMaxEntryAge)
    {
        if (state.change > 0.0 && ChangeNow(state) == 0.0)
        {
            state.change = 0.0;
            WriteHash(stateWord, PackEntryState(state));
        }
        // The last frame's relight, or its restart, where no resolve of that frame took it
        // (TransferRadiance).
        if (!IsRelit(state))
        {
            float relight = uintBitsToFloat(ReadHash(LIGHT_CHANGE_RELIGHT));
            if (relight < 0.0)
            {
                RestartEntry(entry);
                state.change = 0.0;
            }
            else
                RelightEntry(entry, relight);
            state.relit = FrameIndex;
            WriteHash(stateWord, PackEntryState(state));
        }
        AppendLive(1u - LiveList, entry);
        return;
    }
    for (uint i = 0u; i < ENTRY_WORDS; ++i)
        WriteHash(GetEntryWord(entry, i), 0u);
}

// ---------------------------------------------------------------------------------------------
// Per caller ray

// Which caller hit of an entry starts its ray: each resolve ranks the caller rays by a bijection
// that the frame chooses, and an entry takes its ray of lowest rank, whatever order the atomics
// ran in. Always the lowest-numbered ray would light a cell from one spot of it: callers number
// their rays in a fixed order (the probes' one probe after the other), so the same few hits won
// every frame, and a cell of 50 pixels' rows, metres wide on a small target, held the light of
// whichever corner of it those were.
uint RankRay(uint i) { return (i ^ HashA(FrameIndex)) * 0x9E3779B1u; }
uint RayOfRank(uint rank) { return (rank * 0x0E8B2F51u) ^ HashA(FrameIndex); } // 0x0E8B2F51: 0x9E3779B1's inverse

shared uint s_lookups;
shared uint s_noRoom;

// The hit's normal, material and shadow ray, and its entry claimed and marked.
_kernel void ResolveRadiance()
{
    if (gl_LocalInvocationIndex == 0u)
    {
        s_lookups = 0u;
        s_noRoom = 0u;
    }
    barrier();

    uint i = GetDispatchThreadIndex();
    if (i < GetCallerRayCount() && i < uint(shadowRays.length()))
    {
        vec3 position, normal;
        uint materialId;
        float hitDistance;
        uint entry = MISSED_ENTRY;
        if (LoadHit(i, position, normal, materialId, hitDistance))
        {
            int level = GetCellLevel(position);
            CellKey key = MakeCellKey(position, normal, level);
            bool noRoom, claimed;
            entry = FindEntry(key, true, noRoom, claimed);
            if (claimed && FrameIndex > kFillFrames)
                SeedEntry(entry, key, normal, level);
            atomicAdd(s_lookups, 1u);
            if (noRoom)
                atomicAdd(s_noRoom, 1u);
            if (i < uint(rayNormals.length()))
                rayNormals[i] = PackRayNormal(normal);
            if (i < uint(rayMaterials.length()))
                rayMaterials[i] = materialId;
            shadowRays[i] = ShadowRay(position + normal * RayPushoff, i);
            if (entry != NO_ENTRY)
            {
                // Only a listed entry's ray is written, so that CompactRadiance resets it.
                uint markWords = GetMarkWordCount();
                uint word = entry >> 5u;
                uint bit = 1u << (entry & 31u);
                if (markWords + word < uint(entryMarks.length()) && entry < uint(entryRays.length()))
                {
                    if ((atomicOr(entryMarks[word], bit) & bit) == 0u)
                    {
                        atomicAdd(entryMarks[markWords + word], 1u);
                        // Each entry is listed once, and the list holds every entry: no overflow.
                        uint slot = atomicAdd(hashWords[HEADER_TOUCHED], 1u);
                        if (slot < uint(touchedEntries.length()))
                            touchedEntries[slot] = entry;
                    }
                    atomicMax(entryRays[entry], ~RankRay(i)); // the lowest rank
                }
#ifdef DEBUG_CACHE
                uint debugWord = HEADER_WORDS + GetEntryCount() * ENTRY_WORDS + entry * DEBUG_WORDS;
                WriteHash(debugWord, floatBitsToUint(key.centre.x));
                WriteHash(debugWord + 1u, floatBitsToUint(key.centre.y));
                WriteHash(debugWord + 2u, floatBitsToUint(key.centre.z));
                WriteHash(debugWord + 3u, packHalf2x16(vec2(key.side, float(key.axis))));
#endif
            }
        }
        else
        {
            if (i < uint(rayNormals.length()))
                rayNormals[i] = RAY_NORMAL_NONE;
            if (i < uint(rayMaterials.length()))
                rayMaterials[i] = 0xFFFFFFFFu;
            shadowRays[i] = ShadowRay(vec3(0.0), SHADOW_RAY_NONE);
        }
        WriteHash(GetRayWord(i, RAY_ENTRY), entry);
    }

    barrier();
    if (gl_LocalInvocationIndex == 0u)
    {
        AddHeader(HEADER_LOOKUPS, s_lookups);
        AddHeader(HEADER_NO_ROOM, s_noRoom);
        // The last group to finish sees every touched entry listed.
        memoryBarrierBuffer();
        uint groups = gl_NumWorkGroups.x * gl_NumWorkGroups.y * gl_NumWorkGroups.z;
        if (HEADER_GROUPS_DONE < uint(hashWords.length()) &&
            atomicAdd(hashWords[HEADER_GROUPS_DONE], 1u) == groups - 1u)
        {
            hashWords[HEADER_GROUPS_DONE] = 0u;
            WriteTouchedCommands(atomicAdd(hashWords[HEADER_TOUCHED], 0u));
        }
    }
}

// The caller's radiance: emission + diffuse x (direct + cached indirect); the sky for a miss. Each
// hit carries the change of its entry's light (MarkRadianceChange), measured this frame by
// TransferRadiance.
_kernel void FinalizeRadiance()
{
    uint i = GetDispatchThreadIndex();
    if (i >= GetCallerRayCount() || i >= uint(rayRadiance.length()))
        return;
    uint entry = ReadHashTexel(GetRayWord(i, RAY_ENTRY));
    Ray ray = ReadRay(RayTexelBuffer, i);
    if (entry == MISSED_ENTRY)
    {
        rayRadiance[i] = PackRadiance(GetMissRadiance(ray.direction), -1.0);
        return;
    }
    RayHit hit = LoadRayHit(i);
    uint materialId = i < uint(rayMaterials.length()) ? rayMaterials[i] : 0xFFFFFFFFu;
    SurfaceMaterial material = LoadSurfaceMaterial(materialId);
    vec3 indirect = vec3(0.0);
    float change = 0.0;
    if (entry < GetEntryCount())
    {
        indirect = ReadIndirectTexel(entry);
        change = ChangeNow(UnpackEntryState(ReadHashTexel(GetEntryWord(entry, ENTRY_FRAME))));
    }
    vec3 radiance = material.emission + material.diffuse * (LoadShadowRadiance(i) + indirect);
    rayRadiance[i] = MarkRadianceChange(PackRadiance(radiance, hit.distance * length(ray.direction)), change);
}

// ---------------------------------------------------------------------------------------------
// Per touched entry and per cache ray

_kernel void CompactRadiance()
{
    uint t = GetDispatchThreadIndex();
    if (t >= GetTouchedCount())
        return;
    uint entry = touchedEntries[t];
    uint word = entry >> 5u;
    if (entry >= GetEntryCount() || entry >= uint(entryRays.length()) || word >= uint(entrySlots.length()))
        return;
    uint ranked = entryRays[entry];
    uint ray = ranked != 0u ? RayOfRank(~ranked) : NO_RAY;
    entryRays[entry] = 0u;
    uint stateWord = GetEntryWord(entry, ENTRY_FRAME);
    EntryState state = UnpackEntryState(ReadHash(stateWord));
    state.lastUse = FrameIndex;
    WriteHash(stateWord, PackEntryState(state));
    uint slot = entrySlots[word] + bitCount(entryMarks[word] & ((1u << (entry & 31u)) - 1u));
    if (slot < GetCacheRayRoom())
        slotEntries[slot] = uvec2(entry, ray);
}

uint GetCacheRayCount()
{
    uint count = cacheRayCount.length() > 0 ? cacheRayCount[0] : 0u;
    return min(count, GetCacheRayRoom());
}

// The entry of cache ray k and the caller ray it starts from; false when either is not valid.
bool LoadCacheRayOrigin(uint k, out uint entry, out uint ray)
{
    uvec2 record = k < uint(slotEntries.length()) ? slotEntries[k] : uvec2(NO_ENTRY, NO_RAY);
    entry = record.x;
    ray = record.y;
    return entry < GetEntryCount() && ray < GetCallerRayCount();
}

vec2 RandomPair(uint seed)
{
    uint a = HashA(seed);
    uint b = HashB(a ^ 0x68bc21ebu);
    return vec2(float(a >> 8u), float(b >> 8u)) * (1.0 / 16777216.0);
}

// A direction about n with density cos / pi.
vec3 SampleCosine(vec3 n, vec2 u)
{
    float r = sqrt(u.x);
    float phi = 2.0 * kPi * u.y;
    vec3 t = normalize(abs(n.x) < 0.9 ? cross(n, vec3(1.0, 0.0, 0.0)) : cross(n, vec3(0.0, 1.0, 0.0)));
    vec3 b = cross(n, t);
    return normalize(t * (r * cos(phi)) + b * (r * sin(phi)) + n * sqrt(max(1.0 - u.x, 0.0)));
}

// The entry's ray, from the point of its lowest-numbered caller hit. The random numbers follow
// the entry's key, the caller ray and the frame, never where the entry or its ray sit: a key's
// entry is the slot its claim won, and which one that is follows the order of the claims.
_kernel void ProcessRadiance()
{
    uint k = GetDispatchThreadIndex();
    uint callerCount = GetCallerRayCount();
    if (k >= GetCacheRayCount())
        return;
    uint j = callerCount + k;
    uint entry, origin;
    uint normalWord = RAY_NORMAL_NONE;
    if (LoadCacheRayOrigin(k, entry, origin) && origin < uint(rayNormals.length()))
        normalWord = rayNormals[origin];
    if (normalWord == RAY_NORMAL_NONE)
    {
        rays[j] = Ray(vec3(0.0), 1.0, vec3(0.0, 0.0, 1.0), 0.0); // empty range: never hits
        return;
    }
    // The caller's hit, with the normal ResolveRadiance turned toward its ray.
    Ray ray = rays[origin];
    vec3 position = ray.origin + ray.direction * LoadRayHit(origin).distance;
    vec3 normal = UnpackRayNormal(normalWord);
    uint key = ReadHashTexel(GetEntryWord(entry, ENTRY_KEY));
    vec2 u = RandomPair(HashB(key) ^ HashA(origin ^ (FrameIndex * 0x85ebca6bu)));
    rays[j] = Ray(position + normal * RayPushoff, 0.0, SampleCosine(normal, u), kMaxRayDistance);
}

// An entry's reference (ENTRY_REFERENCE): every hit of the entry lies in its cell, so the place is
// kept within the cell of the hit it is read with. Its material is kept with it (a cell may hold
// surfaces of two materials, and its hits change from frame to frame), and its normal: the light
// at the same point, normal and material differs from one frame to the next by nothing but the
// change of light.

uint PackReference(vec3 point, vec3 normal)
{
    float side = exp2(float(GetCellLevel(point)));
    uvec3 q = uvec3(clamp(point / side - floor(point / side), 0.0, 1.0) * 63.0 + 0.5);
    uvec2 n = uvec2(clamp(unpackSnorm2x16(PackRayNormal(normal)) * 0.5 + 0.5, 0.0, 1.0) * 63.0 + 0.5);
    return REFERENCE_SET | q.x | (q.y << 6u) | (q.z << 12u) | (n.x << 18u) | (n.y << 24u);
}

vec3 UnpackReferencePoint(uint word, vec3 hit)
{
    float side = exp2(float(GetCellLevel(hit)));
    vec3 f = vec3(uvec3(word, word >> 6u, word >> 12u) & 63u) / 63.0;
    return (floor(hit / side) + f) * side;
}

// The reference's normal as a ray normal word.
uint UnpackReferenceNormal(uint word)
{
    vec2 e = vec2(uvec2(word >> 18u, word >> 24u) & 63u) / 63.0 * 2.0 - 1.0;
    return max(packSnorm2x16(e), 1u);
}

// The slot of cache ray k's reference shadow ray (Library/LightChange.glsl), behind the cache's
// rays; NO_RAY where the batch has no room for it.
uint GetReferenceSlot(uint k)
{
    uint slot = GetCallerRayCount() + GetCacheRayCount() + k;
    bool room = slot < min(uint(shadowRays.length()), uint(rayNormals.length())) && slot < uint(textureSize(ShadowRayRadianceBuffer));
    return room ? slot : NO_RAY;
}

// Whether the entry measures its change in this resolve: once a frame (a caller may resolve twice).
bool MeasuresChange(EntryState state) { return state.measured != (FrameIndex & 0xFFu); }

// The cache's hits: normal, material and shadow ray, and the indirect light cached there with the
// change measured there (for TransferRadiance, which rewrites both: read here, where nothing
// writes them, every entry's ray sees the same whatever order the threads run). Then the shadow
// ray of the entry's reference, moved to its present hit when due.
_kernel void ConnectRadiance()
{
    uint k = GetDispatchThreadIndex();
    uint j = GetCallerRayCount() + k;
    if (k >= GetCacheRayCount() || j >= uint(shadowRays.length()))
        return;
    vec3 position, normal;
    uint materialId;
    float hitDistance;
    uint entry = MISSED_ENTRY;
    vec4 indirect = vec4(0.0);
    if (LoadHit(j, position, normal, materialId, hitDistance))
    {
        bool noRoom, claimed;
        entry = FindEntry(MakeCellKey(position, normal), false, noRoom, claimed);
        if (entry != NO_ENTRY)
        {
            // The change, or -1 less it where the entry has not taken this frame's relight yet.
            EntryState state = UnpackEntryState(ReadHash(GetEntryWord(entry, ENTRY_FRAME)));
            indirect = vec4(ReadIndirect(entry), IsRelit(state) ? ChangeNow(state) : -1.0 - ChangeNow(state));
        }
        if (j < uint(rayNormals.length()))
            rayNormals[j] = PackRayNormal(normal);
        if (j < uint(rayMaterials.length()))
            rayMaterials[j] = materialId;
        shadowRays[j] = ShadowRay(position + normal * RayPushoff, j);
    }
    else
    {
        if (j < uint(rayNormals.length()))
            rayNormals[j] = RAY_NORMAL_NONE;
        if (j < uint(rayMaterials.length()))
            rayMaterials[j] = 0xFFFFFFFFu;
        shadowRays[j] = ShadowRay(vec3(0.0), SHADOW_RAY_NONE);
    }
    WriteHash(GetRayWord(j, RAY_ENTRY), entry);
    WriteLight(GetRayWord(j, RAY_RADIANCE), indirect);

    uint slot = GetReferenceSlot(k);
    if (slot == NO_RAY)
        return;
    uint own, origin;
    vec3 originPoint, originNormal;
    uint originMaterial;
    float originDistance;
    ShadowRay reference = ShadowRay(vec3(0.0), SHADOW_RAY_NONE);
    if (LoadCacheRayOrigin(k, own, origin) && MeasuresChange(UnpackEntryState(ReadHash(GetEntryWord(own, ENTRY_FRAME)))) &&
        LoadHit(origin, originPoint, originNormal, originMaterial, originDistance))
    {
        uint placeWord = ReadHash(GetEntryWord(own, ENTRY_REFERENCE));
        uint key = ReadHash(GetEntryWord(own, ENTRY_KEY));
        if ((placeWord & REFERENCE_SET) == 0u || ((FrameIndex + HashA(key)) % kReferenceFrames) == 0u)
        {
            placeWord = PackReference(originPoint, originNormal);
            WriteHash(GetEntryWord(own, ENTRY_REFERENCE), placeWord);
            WriteHash(GetEntryWord(own, ENTRY_REFERENCE_LIGHT), min(originMaterial, NO_REFERENCE_MATERIAL) | (NO_REFERENCE_LIGHT << 16u));
        }
        uint normalWord = UnpackReferenceNormal(placeWord);
        rayNormals[slot] = normalWord;
        reference = ShadowRay(UnpackReferencePoint(placeWord, originPoint) + UnpackRayNormal(normalWord) * RayPushoff, slot);
    }
    shadowRays[slot] = reference;
}

// The change of the light leaving an entry's cell at its reference, over all the cell gives there
// (its indirect light too), measured once a frame; and the reference's vote on the frame's relight.
_kernel void MeasureRadiance()
{
    uint k = GetDispatchThreadIndex();
    if (k >= GetCacheRayCount())
        return;
    uint entry, origin;
    if (!LoadCacheRayOrigin(k, entry, origin))
        return;
    uint stateWord = GetEntryWord(entry, ENTRY_FRAME);
    EntryState state = UnpackEntryState(ReadHash(stateWord));
    vec4 average = ReadLight(GetEntryWord(entry, ENTRY_INDIRECT));
    vec3 bouncedHistory = UnpackRGB9E5(ReadHash(GetEntryWord(entry, ENTRY_BOUNCED)));
    // The change of the light leaving the cell at its reference, over all it gives there.
    uint slot = GetReferenceSlot(k);
    if (slot != NO_RAY && MeasuresChange(state) && (ReadHash(GetEntryWord(entry, ENTRY_REFERENCE)) & REFERENCE_SET) != 0u)
    {
        uint lightWord = GetEntryWord(entry, ENTRY_REFERENCE_LIGHT);
        uint words = ReadHash(lightWord);
        uint materialId = words & 0xFFFFu;
        SurfaceMaterial material = LoadSurfaceMaterial(materialId == NO_REFERENCE_MATERIAL ? 0xFFFFFFFFu : materialId);
        float now = min(Luminance(material.emission + material.diffuse * LoadShadowRadiance(slot)), RAY_RADIANCE_MAX);
        float change = ChangeCarried(state);
        if ((words >> 16u) != NO_REFERENCE_LIGHT)
        {
            float before = unpackHalf2x16(words >> 16u).x;
            float held = Luminance(material.diffuse * (average.rgb + bouncedHistory));
            change = max(change, LightChange(before + held, now + held));
            // A change of kStaleChange or more of the light of the reference's own surface (a
            // switch, a spike of emission) makes the entry start again (TransferRadiance), however
            // much light it holds besides: that light is from before the change.
            float own = LightChange(before, now);
            change = own >= kStaleChange ? max(change, own) : change;
            // Only a light measured in the last frame as well counts toward the relight: a pair
            // over several frames would carry the changes of the frames between into this one's,
            // and a fade would be relit further each frame than it faded.
            bool lastFrame = ((FrameIndex - state.referenced) & 0x7Fu) == 1u;
            if (OutputChanged != 0u && lastFrame && RelightsAlike(before, now))
            {
                AddSum(LIGHT_CHANGE_SUM_BEFORE, LightChangeFixed(before));
                AddSum(LIGHT_CHANGE_SUM_NOW, LightChangeFixed(now));
                AddSum(LIGHT_CHANGE_SUM_SQUARES, LightChangeSquare(before, now));
            }
            if (OutputChanged != 0u && lastFrame)
            {
                AddSum(LIGHT_CHANGE_ALL_BEFORE, LightChangeFixed(before));
                AddSum(LIGHT_CHANGE_ALL_NOW, LightChangeFixed(now));
            }
        }
        state.change = change;
        state.measured = FrameIndex;
        state.referenced = FrameIndex;
        WriteHash(lightWord, (words & 0xFFFFu) | (packHalf2x16(vec2(now, 0.0)) << 16u));
    }
    WriteHash(stateWord, PackEntryState(state));
}

// Folds the radiance leaving the cache ray's hit toward the entry into the entry: its emission
// and direct light (the sky for a miss) into the average of the light from lit surfaces, the
// indirect light cached there, times the albedo, into the bounced part (in its place while the
// table fills); the direct light at the entry's point into its direct light. Each entry has one
// ray per resolve, so each entry has one writer. First the entry takes the frame's relight, and
// lets go of as much of its history as the light its ray brings changed (see kStaleChange).
_kernel void TransferRadiance()
{
    uint k = GetDispatchThreadIndex();
    if (k >= GetCacheRayCount())
        return;
    uint entry, origin;
    if (!LoadCacheRayOrigin(k, entry, origin))
        return;
    uint j = GetCallerRayCount() + k;
    uint hitEntry = ReadHash(GetRayWord(j, RAY_ENTRY));
    vec4 hitLight = ReadLight(GetRayWord(j, RAY_RADIANCE)); // the indirect light there, its change
    // A hit that has not taken this frame's relight yet: relit, or nothing where the frame starts
    // the cache again.
    bool restart = GetRestart();
    if (hitLight.w < 0.0)
        hitLight = vec4(restart ? vec3(0.0) : hitLight.rgb * GetRelight(), -1.0 - hitLight.w);
    float hitChange = clamp(hitLight.w, 0.0, 1.0);
    vec3 lit, bounced = vec3(0.0);
    if (hitEntry == MISSED_ENTRY)
        lit = GetMissRadiance(rays[j].direction);
    else
    {
        uint materialId = j < uint(rayMaterials.length()) ? rayMaterials[j] : 0xFFFFFFFFu;
        SurfaceMaterial material = LoadSurfaceMaterial(materialId);
        lit = material.emission + material.diffuse * LoadShadowRadiance(j);
        bounced = hitChange < kStaleChange ? material.diffuse * hitLight.rgb : vec3(0.0);
    }
    uint litWord = GetEntryWord(entry, ENTRY_INDIRECT);
    uint directWord = GetEntryWord(entry, ENTRY_DIRECT);
    uint stateWord = GetEntryWord(entry, ENTRY_FRAME);
    vec4 average = ReadLight(litWord);
    EntryState state = UnpackEntryState(ReadHash(stateWord));
    vec3 bouncedHistory = UnpackRGB9E5(ReadHash(GetEntryWord(entry, ENTRY_BOUNCED)));

    // This frame's relight first, once a frame (a caller may resolve twice): the history then
    // holds light of this frame's scale, as the sample does.
    if (!IsRelit(state))
    {
        if (restart)
        {
            RestartEntry(entry);
            state.change = 0.0;
        }
        else
            RelightEntry(entry, GetRelight());
        state.relit = FrameIndex;
        average = ReadLight(litWord);
        bouncedHistory = UnpackRGB9E5(ReadHash(GetEntryWord(entry, ENTRY_BOUNCED)));
    }
    // An entry whose light changed by c keeps no more than kMaxSampleCount (1 - c)^2 samples of
    // history: by its change as it stood before this sample, not by that of the light this ray
    // lands on, since a weight that followed where each sample lands would favour the samples of
    // the light that changed most, and the entry would overshoot the change.
    // Where the frame's relight has not taken the change up (light that comes from none, or
    // changed in one place), the entry keeps no more than that of a sample of light that changed:
    // it overshoots a little, as samples of the light that changed most count most, but the
    // light of a room that a light was switched on in goes round it in tens of frames, not
    // hundreds.
    float change = max(ChangeNow(state), GetRelight() == 1.0 ? hitChange : 0.0);
    // The light its ray brings changed: its own will follow (its indirect light is made of it),
    // so the change passes on to the entry, kWaveShare of it, for its next samples and for the
    // callers that land on it; the wave dies out as it passes from entry to entry.
    if (hitChange * kWaveShare > ChangeNow(state))
    {
        state.change = hitChange * kWaveShare;
        state.measured = FrameIndex;
    }
    WriteHash(stateWord, PackEntryState(state));

    float held = min(abs(average.w), kMaxSampleCount * (1.0 - change) * (1.0 - change)); // negative: seeded (SeedEntry)
    if (state.measured == (FrameIndex & 0xFFu) && state.change >= kStaleChange)
    {
        // The light leaving the entry changed by kStaleChange or more this frame: it starts again,
        // its bounced part from nothing, as what bounced before the change must not go round again.
        held = 0.0;
        bouncedHistory = vec3(0.0);
        bounced = vec3(0.0);
    }
    float count = min(held + 1.0, kMaxSampleCount);
    float weight = 1.0 / count;
    WriteLight(litWord, vec4(mix(average.rgb, ClampRadiance(lit), weight), count));
    uint bouncedWord = GetEntryWord(entry, ENTRY_BOUNCED);
    // An entry that holds few samples (after a change) takes its bounced part closer to each
    // sample, at kYoungBounceWeight at least until it has filled; in place only while the table
    // is young.
    float bouncedWeight = FrameIndex <= kFillFrames ? 1.0 : count < kMaxSampleCount ? max(weight, kYoungBounceWeight) : weight;
    WriteHash(bouncedWord, PackRGB9E5(mix(bouncedHistory, ClampRadiance(bounced), bouncedWeight)));
    WriteHash(directWord, PackRGB9E5(mix(UnpackRGB9E5(ReadHash(directWord)), LoadShadowRadiance(origin), weight)));
}
