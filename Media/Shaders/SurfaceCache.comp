// Compute kernels of the "SurfaceCache" program: a world-space hash cache of indirect diffuse
// light, answering batches of rays. Every caller ray gets the radiance leaving its hit toward
// it, emission + diffuse albedo x (direct + cached indirect), where both light terms are the
// cosine-weighted mean of the radiance arriving there (irradiance over pi): the direct part is
// gathered at the hit itself by the light sampling, the indirect part read from the hit's cache
// entry. Each entry touched by a caller hit traces up to kRaysPerEntry more rays per resolve, from
// one of the resolve's hits in its cell, another each resolve, so that over the frames an entry
// holds the light of its whole cell rather than of one spot in it. The mean radiance leaving its
// rays' hits is folded into the entry in two parts: what the hits' own direct light and emission
// (or the sky) give, an unbiased sample from the first frame on, is averaged over up to
// kMaxSampleCount samples; what the indirect light cached where they land gives replaces the
// entry's bounced part at once while the table is young (kFillFrames) or the entry fills again
// after a change, and is averaged like the first after. So light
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
// HashBuffer is the table, laid out as Library/SurfaceCacheTable.glsl states; a ray's entry there
// is NO_ENTRY, or MISSED_ENTRY for a miss.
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
#include "Library/SurfaceCacheTable.glsl"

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

#define REFERENCE_SET 0x80000000u        // in SURFACE_CACHE_ENTRY_REFERENCE: the entry has one
#define REFERENCE_MEASURED 0x10000u      // in SURFACE_CACHE_ENTRY_REFERENCE_MATERIAL: its light is measured
#define REFERENCE_MOVES 24u              // and there, the shift of its count of moves
#define NO_REFERENCE_MATERIAL 0xFFFFu
#define NO_ENTRY 0xFFFFFFFFu
#define MISSED_ENTRY 0xFFFFFFFEu
#define NO_RAY 0xFFFFFFFFu

const uint kMaxEntriesPerCell = 64u;
// The rays an entry traces a resolve at most, stratified over its hemisphere; as many as the
// batch has room for behind the caller's rays for every touched entry with its reference's shadow
// ray, one at least, and no more than kFrameCacheRays asks for. A cell's light is the mean of what
// they find: with one ray a resolve, the noise of a room's cells added up to an offset of its
// whole light that a closed room, whose light bounces many times, kept for hundreds of frames (a
// tenth or more), and that set where a room that started again after a change settled.
const uint kRaysPerEntry = 4u;
// That offset falls with the rays a room's cells trace together, and cells cover as many pixels at
// any size, so a large target has many: an entry traces no more rays than it takes for a resolve's
// cache rays to reach kFrameCacheRays. The demo's foundry touches about 8'700 entries a frame at
// 960x540 (two rays each) and 35'000 at 1920x1080 (one), more rays a room than four an entry at
// 480x270 or less give.
const uint kFrameCacheRays = 16384u;
// How the cache follows light that changes (Library/LightChange.glsl). Each entry measures the light
// leaving its reference point (its emission and direct light) every frame it is used
// (MeasureRadiance) and keeps a source: the lit surface, or face of the sky, that it takes most of
// its light from, chosen among its rays' hits in proportion to the light each brings (an
// independent resampling that swaps its source for a hit with the hit's share of the two lights),
// and the source's light when it last followed it. Its indirect light follows its source's light
// by their factor, channel by channel (TransferRadiance): a cell lit by one light follows that
// light exactly, whichever way it goes and however often, and no other cell's. What the factor
// leaves unexplained (light from none or beyond kMaxLightFactor, a hue the light held none of, a
// hit whose light changed that way) is let go of: an entry keeps no more than kMaxSampleCount
// (1 - c)^2 samples of its history for a change c; an entry whose own surface's light changed by
// kStaleChange or more starts again, its bounced part from nothing, and the bounced light of an
// entry that changed that much brings nothing, so that what bounced before a switch or a spike
// never goes round again. A ray that lands on such a change replaces its share of its entry's
// mean with the light it found, and the entry lets go by how far that moved the mean (all of it
// where every ray did, or the entry was dark). A residual change passes on to the entries whose
// rays land on it (kWaveShare of it) and fades (ChangeAfter), so that the histories that see it
// through a few rays let go for a few frames while the cache fills again; an entry that holds
// fewer than kMaxSampleCount samples takes its bounced part in place. Each entry also works out the factor by which the
// light leaving it changed this frame, its own light's and its indirect light's together, for the
// callers whose histories hold its light (Library/LightChange.glsl); UpdateRadiance sets it back to
// 1 every frame. The reference stays where the entry first found a surface, so that its light is
// always measured at the same point.
//
// A room's light bounces many times, and an average of its cells' bounced light closes on it as
// slowly as the average takes samples: in place, the bounced light of a room that started again
// (a light switched on, a hue) settles within a few tens of frames, where the average's weight of
// one sample in kMaxSampleCount took hundreds. The mean of an entry's rays (kRaysPerEntry) keeps
// the room's whole light from wandering with the noise of one ray.
const float kStaleChange = 0.9;
const float kWaveShare = 0.5;
// The change an empty entry tells its callers, falling as it gathers samples (FinalizeRadiance).
const float kFillingChange = 0.5;
// Resolves after a clear of the table in which the bounced part is replaced, not averaged: a
// closed room's light has bounced enough by then.
const uint kFillFrames = 32u;
// An entry averages its light from lit surfaces over at most this many samples, so it follows
// changing light.
const float kMaxSampleCount = SURFACE_CACHE_MAX_SAMPLES;
// The samples an entry holding `count` (negative: seeded, SeedEntry) keeps of its history when the
// light it gets changed by `change` unexplained.
float HeldSamples(float count, float change) { return min(abs(count), kMaxSampleCount * (1.0 - change) * (1.0 - change)); }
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

// The rays an entry traces this resolve (WriteTouchedCommands).
uint GetRaysPerEntry() { return clamp(ReadHash(SURFACE_CACHE_RAYS_PER_ENTRY), 1u, kRaysPerEntry); }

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

uint GetEntryWord(uint entry, uint word) { return SURFACE_CACHE_HEADER_WORDS + entry * SURFACE_CACHE_ENTRY_WORDS + word; }

uint GetRayWord(uint ray, uint word)
{
    uint base = SURFACE_CACHE_HEADER_WORDS + GetEntryCount() * SURFACE_CACHE_ENTRY_WORDS;
#ifdef DEBUG_CACHE
    base += GetEntryCount() * SURFACE_CACHE_DEBUG_WORDS;
#endif
    return base + ray * SURFACE_CACHE_RAY_WORDS + word;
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
// `held`: whether it holds any samples.
vec3 ReadIndirect(uint entry, out bool held)
{
    vec4 average = ReadLight(GetEntryWord(entry, SURFACE_CACHE_ENTRY_INDIRECT));
    held = average.w != 0.0;
    return average.rgb + UnpackRGB9E5(ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_BOUNCED)));
}

vec3 ReadIndirectTexel(uint entry)
{
    return ReadLightTexel(GetEntryWord(entry, SURFACE_CACHE_ENTRY_INDIRECT)).rgb +
           UnpackRGB9E5(ReadHashTexel(GetEntryWord(entry, SURFACE_CACHE_ENTRY_BOUNCED)));
}

// Whether the entry's reference was measured this frame, and whether it worked out its factor.
bool IsReferenced(EntryState state) { return state.referenced == (FrameIndex & 0x7Fu); }
bool IsFactored(EntryState state) { return IsReferenced(state) && state.factored == (FrameIndex & 1u); }

// The change as of this frame (Library/LightChange.glsl). Every live entry passes UpdateRadiance
// once a frame, which forgets a change past kChangeFrames, so the frame byte never wraps round.
float ChangeNow(EntryState state) { return EntryChangeAt(state, FrameIndex); }

// ---------------------------------------------------------------------------------------------
// The sky's reference: the light of its six faces, measured once a frame (MeasureSky), and how
// much each changed, as an entry's change, so that a ray that misses lets go of as much as the
// sky it sees changed, and of nothing while the sky holds still.

float SkyChangeNow(vec3 direction)
{
    uint face = SkyFace(direction);
    return SkyFaceChange(ReadHash(SkyChangeWord(face)), face);
}

float SkyChangeNowTexel(vec3 direction)
{
    uint face = SkyFace(direction);
    return SkyFaceChange(ReadHashTexel(SkyChangeWord(face)), face);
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

// A sky face's light: the mean of five points of it at the cube's coarsest level, as the sky's
// light is scaled.
vec3 SkyFaceLight(uint face)
{
#ifdef HAS_SKY
    float level = float(max(textureQueryLevels(EnvironmentBuffer) - 1, 0));
    vec3 axis = SkyFaceDirection(face), u = SkyFaceDirection((face + 2u) % 6u), v = SkyFaceDirection((face + 4u) % 6u);
    vec3 sum = textureLod(EnvironmentBuffer, CubeMapDirection(axis), level).rgb;
    for (int k = 0; k < 4; ++k)
    {
        vec2 o = vec2((k & 1) != 0 ? 0.6 : -0.6, (k & 2) != 0 ? 0.6 : -0.6);
        sum += textureLod(EnvironmentBuffer, CubeMapDirection(normalize(axis + u * o.x + v * o.y)), level).rgb;
    }
    return ClampRadiance(sum * (0.2 * SkylightIntensity));
#else
    return vec3(0.0);
#endif
}

// The sky's reference, measured once a frame (by the frame's first resolve): each face's light
// now and at the last measurement, whose factor callers that see the face follow, and what the
// factor leaves unexplained, kept as an entry's change is (ChangeAfter). The first measurement of a
// table finds no change.
void MeasureSky()
{
    uint last = ReadHash(SURFACE_CACHE_SKY_FRAME);
    if (last == FrameIndex)
        return;
    uint changes[2] = uint[2](0u, 0u);
    for (uint face = 0u; face < 6u; ++face)
    {
        uint lightWord = SURFACE_CACHE_SKY_LIGHT + face;
        // As stored, so that a factor of the stored lights undoes the one before it exactly.
        uint now = PackRGB9E5(SkyFaceLight(face));
        uint before = last != 0u ? ReadHash(lightWord) : now;
        vec3 beforeLight = UnpackRGB9E5(before), nowLight = UnpackRGB9E5(now);
        float carried = ChangeAfter(SkyFaceChange(ReadHash(SkyChangeWord(face)), face), 2u);
        float change = max(LightChange(beforeLight * LightFactor(beforeLight, nowLight), nowLight), last != 0u && carried >= kLightChangeFloor ? carried : 0.0);
        WriteHash(SURFACE_CACHE_SKY_LIGHT_BEFORE + face, before);
        WriteHash(lightWord, now);
        changes[face >> 2u] |= PackChange(change) << SkyChangeShift(face);
    }
    WriteHash(SURFACE_CACHE_SKY_CHANGE, changes[0]);
    WriteHash(SURFACE_CACHE_SKY_CHANGE + 1u, changes[1]);
    WriteHash(SURFACE_CACHE_SKY_FRAME, FrameIndex);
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
        if (ReadHash(GetEntryWord(first + s, SURFACE_CACHE_ENTRY_KEY)) == key.checksum)
            return first + s;
    if (!claim)
        return NO_ENTRY;
    for (uint s = 0u; s < slots; ++s)
    {
        uint word = GetEntryWord(first + s, SURFACE_CACHE_ENTRY_KEY);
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
    vec4 light = ReadLight(GetEntryWord(source, SURFACE_CACHE_ENTRY_INDIRECT));
    if (!(light.w > 0.0))
        return 0.0;
    lit += light;
    bounced += UnpackRGB9E5(ReadHash(GetEntryWord(source, SURFACE_CACHE_ENTRY_BOUNCED)));
    direct += UnpackRGB9E5(ReadHash(GetEntryWord(source, SURFACE_CACHE_ENTRY_DIRECT)));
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
    WriteLight(GetEntryWord(entry, SURFACE_CACHE_ENTRY_INDIRECT), vec4(lit.rgb / found, -min(lit.w / found, kSeedSamples)));
    WriteHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_BOUNCED), PackRGB9E5(bounced / found));
    WriteHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_DIRECT), PackRGB9E5(direct / found));
}

// ---------------------------------------------------------------------------------------------
// Dispatch commands

// The resolve's commands, each three words of DispatchCommandBuffer; the passes per caller ray
// and per cache ray run from theirs twice, so no argument pass runs between them.
#define COMMAND_CALLER_RAYS 0u
#define COMMAND_TOUCHED 1u
#define COMMAND_CACHE_RAYS 2u
#define COMMAND_CACHE_ENTRIES 3u


uint GetTouchedCount() { return min(ReadHash(SURFACE_CACHE_TOUCHED), min(GetEntryCount(), uint(touchedEntries.length()))); }

// What follows from the touched entries: a cache ray for each that fits, the frame's path count,
// a shadow ray for each ray of the batch, and the commands over the entries, the cache rays and
// the entries that have them.
void WriteTouchedCommands(uint touched)
{
    touched = min(touched, min(GetEntryCount(), uint(touchedEntries.length())));
    // The entries' references take a shadow ray each behind their rays, in the same room.
    uint perEntry = clamp(GetCacheRayRoom() / max(touched, 1u), 2u, kRaysPerEntry + 1u) - 1u;
    perEntry = min(perEntry, (kFrameCacheRays + touched - 1u) / max(touched, 1u));
    WriteHash(SURFACE_CACHE_RAYS_PER_ENTRY, perEntry);
    uint count = min(touched, GetCacheRayRoom() / perEntry) * perEntry;
    if (cacheRayCount.length() > 0)
        cacheRayCount[0] = count;
    AddHeader(SURFACE_CACHE_PATHS, count);
    if (shadowRayCount.length() > 0) // rays, then references
        shadowRayCount[0] = min(GetCallerRayCount() + count + count / perEntry, uint(shadowRays.length()));
    WriteDispatchCommand(COMMAND_TOUCHED, touched, GroupSize);
    WriteDispatchCommand(COMMAND_CACHE_RAYS, count, GroupSize);
    WriteDispatchCommand(COMMAND_CACHE_ENTRIES, count / perEntry, GroupSize);
}

// ---------------------------------------------------------------------------------------------
// Per entry (direct dispatches in chunks of DispatchIndex)

const uint kMaxEntryAge = 32u;

// Each invocation of PrepareRadiance empties this many mark words (the host dispatches for as
// many): with one word each, the invocations themselves, not their stores, cost more at small
// sizes than any other pass of the cache.
const uint kPrepareWords = 16u;

_kernel void PrepareRadiance()
{
    uint first = (DispatchIndex + gl_GlobalInvocationID.x) * kPrepareWords;
    if (first == 0u)
    {
        MeasureSky();
        WriteHash(SURFACE_CACHE_TOUCHED, 0u);
        uint callers = min(floatBitsToUint(texelFetch(CountBuffer, 0).r), min(uint(rays.length()), MaxRayCount));
        WriteDispatchCommand(COMMAND_CALLER_RAYS, callers, GroupSize);
        // As they stay when no caller ray runs ResolveRadiance.
        WriteTouchedCommands(0u);
    }
    uint end = min(first + kPrepareWords, min(2u * GetMarkWordCount(), uint(entryMarks.length())));
    for (uint word = first; word < end; ++word)
        entryMarks[word] = 0u;
}

// Hands the counters to the host, empties the list UpdateRadiance fills and sizes it over the
// live entries.
_kernel void WriteUpdateArgs()
{
    for (uint i = 0u; i < 3u; ++i)
    {
        if (i < uint(readback.length()))
            readback[i] = ReadHash(i);
        WriteHash(i, 0u);
    }
    uint next = 1u - LiveList;
    if (next < uint(liveWords.length()))
        liveWords[next] = 0u;
    WriteDispatchCommand(0u, GetLiveCount(LiveList), GroupSize);
}

float FollowEntry(uint entry, inout EntryState state, inout vec4 average, inout vec3 bouncedHistory);

// Frees the live entries nobody used for kMaxEntryAge frames and lists the others for the next.
_kernel void UpdateRadiance()
{
    uint t = GetDispatchThreadIndex();
    if (t >= GetLiveCount(LiveList))
        return;
    uint word = 2u + LiveList * GetEntryCount() + t;
    uint entry = word < uint(liveWords.length()) ? liveWords[word] : NO_ENTRY;
    if (entry >= GetEntryCount() || ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_KEY)) == 0u)
        return;
    // Every live entry passes here once a frame, so the byte of its last use never falls a whole
    // turn behind before the entry is freed, nor does that of a change it still holds.
    uint stateWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE);
    EntryState state = UnpackEntryState(ReadHash(stateWord));
    uint age = (FrameIndex - state.lastUse) & 0xFFu;
    if (age <= kMaxEntryAge)
    {
        if (state.change > 0.0 && ChangeNow(state) == 0.0)
            state.change = 0.0;
        // A factor holds for the frame it was worked out in. An entry that did not follow its
        // sources' change last frame (no ray used it, or its ray had no room for a reference)
        // follows it here, with that frame's outputs, and the next frame's callers with it.
        WriteHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_FACTOR), 0u);
        if (!IsFactored(state))
        {
            uint litWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_INDIRECT), bouncedWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_BOUNCED);
            vec4 average = ReadLight(litWord);
            vec3 bouncedHistory = UnpackRGB9E5(ReadHash(bouncedWord));
            float change = FollowEntry(entry, state, average, bouncedHistory);
            // It lets go of what its sources say changed unexplained: at its next samples, or at
            // once, light and all, where that starts it again.
            bool stale = change >= kStaleChange;
            float held = HeldSamples(average.w, change);
            WriteLight(litWord, stale ? vec4(0.0) : vec4(average.rgb, average.w < 0.0 ? -held : held));
            WriteHash(bouncedWord, PackRGB9E5(stale ? vec3(0.0) : bouncedHistory));
        }
        WriteHash(stateWord, PackEntryState(state));
        AppendLive(1u - LiveList, entry);
        return;
    }
    for (uint i = 0u; i < SURFACE_CACHE_ENTRY_WORDS; ++i)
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
                        uint slot = atomicAdd(hashWords[SURFACE_CACHE_TOUCHED], 1u);
                        if (slot < uint(touchedEntries.length()))
                            touchedEntries[slot] = entry;
                    }
                    atomicMax(entryRays[entry], ~RankRay(i)); // the lowest rank
                }
#ifdef DEBUG_CACHE
                uint debugWord = SURFACE_CACHE_HEADER_WORDS + GetEntryCount() * SURFACE_CACHE_ENTRY_WORDS + entry * SURFACE_CACHE_DEBUG_WORDS;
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
        WriteHash(GetRayWord(i, SURFACE_CACHE_RAY_ENTRY), entry);
    }

    barrier();
    if (gl_LocalInvocationIndex == 0u)
    {
        AddHeader(SURFACE_CACHE_LOOKUPS, s_lookups);
        AddHeader(SURFACE_CACHE_NO_ROOM, s_noRoom);
        // The last group to finish sees every touched entry listed.
        memoryBarrierBuffer();
        uint groups = gl_NumWorkGroups.x * gl_NumWorkGroups.y * gl_NumWorkGroups.z;
        if (SURFACE_CACHE_GROUPS_DONE < uint(hashWords.length()) &&
            atomicAdd(hashWords[SURFACE_CACHE_GROUPS_DONE], 1u) == groups - 1u)
        {
            hashWords[SURFACE_CACHE_GROUPS_DONE] = 0u;
            WriteTouchedCommands(atomicAdd(hashWords[SURFACE_CACHE_TOUCHED], 0u));
        }
    }
}

// The caller's radiance: emission + diffuse x (direct + cached indirect); the sky for a miss. Each
// hit carries the change of its entry's light (MarkRadianceChange), measured this frame by
// MeasureRadiance, and a miss the change of the sky's face it sees.
_kernel void FinalizeRadiance()
{
    uint i = GetDispatchThreadIndex();
    if (i >= GetCallerRayCount() || i >= uint(rayRadiance.length()))
        return;
    uint entry = ReadHashTexel(GetRayWord(i, SURFACE_CACHE_RAY_ENTRY));
    Ray ray = ReadRay(RayTexelBuffer, i);
    if (entry == MISSED_ENTRY)
    {
        rayRadiance[i] = MarkRadianceChange(PackRadiance(GetMissRadiance(ray.direction), -1.0), SkyChangeNowTexel(ray.direction));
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
        change = ChangeNow(UnpackEntryState(ReadHashTexel(GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE))));
        // An entry that holds few samples (after a change it let go of) is still filling: its
        // light is still on the way to where it will settle, which its callers follow.
        float held = min(abs(ReadLightTexel(GetEntryWord(entry, SURFACE_CACHE_ENTRY_INDIRECT)).w) / kMaxSampleCount, 1.0);
        change = max(change, kFillingChange * (1.0 - held) * (1.0 - held));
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
    uint stateWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE);
    EntryState state = UnpackEntryState(ReadHash(stateWord));
    state.lastUse = FrameIndex;
    WriteHash(stateWord, PackEntryState(state));
    uint slot = entrySlots[word] + bitCount(entryMarks[word] & ((1u << (entry & 31u)) - 1u));
    if (slot < GetCacheRayRoom() / GetRaysPerEntry())
        slotEntries[slot] = uvec2(entry, ray);
}

uint GetCacheRayCount()
{
    uint count = cacheRayCount.length() > 0 ? cacheRayCount[0] : 0u;
    return min(count, GetCacheRayRoom());
}

// The first cache ray of entry t, for thread t of work done once an entry, so that the threads at
// work lie side by side (one in each ray's place idled three lanes in four of every vector, which
// llvmpipe runs all the same). The kernels that do only that run from the entries' command
// (COMMAND_CACHE_ENTRIES), so that none of their groups is idle; ConnectRadiance, which also does
// each ray's work, runs from the rays'.
bool FirstRayOfThread(out uint k)
{
    k = GetDispatchThreadIndex() * GetRaysPerEntry();
    return k < GetCacheRayCount();
}

// The entry of cache ray k and the caller ray it starts from; false when either is not valid. An
// entry's rays follow each other.
bool LoadCacheRayOrigin(uint k, out uint entry, out uint ray)
{
    uint slot = k / GetRaysPerEntry();
    uvec2 record = slot < uint(slotEntries.length()) ? slotEntries[slot] : uvec2(NO_ENTRY, NO_RAY);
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
    uint key = ReadHashTexel(GetEntryWord(entry, SURFACE_CACHE_ENTRY_KEY));
    // One random pair an entry, its rays spread over strata of the radius and angle.
    vec2 u = RandomPair(HashB(key) ^ HashA(origin ^ (FrameIndex * 0x85ebca6bu)));
    uint perEntry = GetRaysPerEntry(), angles = perEntry >= 4u ? 2u : 1u, radii = perEntry / angles;
    uint stratum = k % perEntry;
    u = (vec2(stratum % radii, stratum / radii) + u) / vec2(radii, angles);
    rays[j] = Ray(position + normal * RayPushoff, 0.0, SampleCosine(normal, u), kMaxRayDistance);
}

// An entry's reference (SURFACE_CACHE_ENTRY_REFERENCE): every hit of the entry lies in its cell, so the place is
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

// The slot of the reference shadow ray (Library/LightChange.glsl) of cache ray k's entry, behind the
// cache's rays; NO_RAY where the batch has no room for it.
uint GetReferenceSlot(uint k)
{
    uint slot = GetCallerRayCount() + GetCacheRayCount() + k / GetRaysPerEntry();
    bool room = slot < min(uint(shadowRays.length()), uint(rayNormals.length())) && slot < uint(textureSize(ShadowRayRadianceBuffer));
    return room ? slot : NO_RAY;
}

// Whether the entry measures its light in this resolve: once a frame (a caller may resolve twice).
bool MeasuresChange(EntryState state) { return !IsReferenced(state); }

// The indirect light cached at a hit's entry with its change, its weightier source with that
// source's light as the entry last followed it, and whether it holds any light (`held`):
// an entry that its sources' change emptied while no ray used it holds none until a ray does,
// which is not the light there.
vec4 ReadHitEntry(uint entry, out uint source, out uint sourceLight, out bool held)
{
    vec2 weights = unpackHalf2x16(ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE_WEIGHT)));
    uint weightier = weights.y > weights.x ? 1u : 0u;
    source = ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE + weightier));
    sourceLight = ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE_LIGHT + weightier));
    return vec4(ReadIndirect(entry, held), ChangeNow(UnpackEntryState(ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE)))));
}

// The shadow ray of the reference of the entry whose first cache ray is k, the reference placed at
// that ray's origin hit the first time.
void PlaceReference(uint k)
{
    uint slot = GetReferenceSlot(k);
    if (slot == NO_RAY)
        return;
    uint own, origin;
    vec3 originPoint, originNormal;
    uint originMaterial;
    float originDistance;
    ShadowRay reference = ShadowRay(vec3(0.0), SHADOW_RAY_NONE);
    if (LoadCacheRayOrigin(k, own, origin) && MeasuresChange(UnpackEntryState(ReadHash(GetEntryWord(own, SURFACE_CACHE_ENTRY_STATE)))) &&
        LoadHit(origin, originPoint, originNormal, originMaterial, originDistance))
    {
        uint placeWord = ReadHash(GetEntryWord(own, SURFACE_CACHE_ENTRY_REFERENCE));
        if ((placeWord & REFERENCE_SET) == 0u)
        {
            placeWord = PackReference(originPoint, originNormal);
            WriteHash(GetEntryWord(own, SURFACE_CACHE_ENTRY_REFERENCE), placeWord);
            WriteHash(GetEntryWord(own, SURFACE_CACHE_ENTRY_REFERENCE_MATERIAL), min(originMaterial, NO_REFERENCE_MATERIAL));
        }
        uint normalWord = UnpackReferenceNormal(placeWord);
        rayNormals[slot] = normalWord;
        reference = ShadowRay(UnpackReferencePoint(placeWord, originPoint) + UnpackRayNormal(normalWord) * RayPushoff, slot);
    }
    shadowRays[slot] = reference;
}

// The cache's hits: normal, material and shadow ray, and the indirect light cached there with the
// change measured there and the source it follows (for TransferRadiance, which rewrites them:
// read here, where nothing writes them, every entry's ray sees the same whatever order the
// threads run). Thread t also places the reference of entry t (FirstRayOfThread): its words and
// its shadow ray lie apart from every ray's.
_kernel void ConnectRadiance()
{
    uint k = GetDispatchThreadIndex();
    uint j = GetCallerRayCount() + k;
    if (k >= GetCacheRayCount() || j >= uint(shadowRays.length()))
        return;
    uint first;
    if (FirstRayOfThread(first))
        PlaceReference(first);
    vec3 position, normal;
    uint materialId;
    float hitDistance;
    uint entry = MISSED_ENTRY, source = 0u, sourceLight = 0u;
    bool held = true;
    // A miss brings the sky's light, and its change.
    vec4 indirect = vec4(0.0, 0.0, 0.0, SkyChangeNow(ReadRay(RayTexelBuffer, j).direction));
    if (LoadHit(j, position, normal, materialId, hitDistance))
    {
        bool noRoom, claimed;
        entry = FindEntry(MakeCellKey(position, normal), false, noRoom, claimed);
        indirect = vec4(0.0);
        held = false; // no entry holds its light
        if (entry != NO_ENTRY)
            indirect = ReadHitEntry(entry, source, sourceLight, held);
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
    WriteHash(GetRayWord(j, SURFACE_CACHE_RAY_ENTRY), entry);
    WriteLight(GetRayWord(j, SURFACE_CACHE_RAY_RADIANCE), indirect);
    WriteHash(GetRayWord(j, SURFACE_CACHE_RAY_SOURCE), source);
    WriteHash(GetRayWord(j, SURFACE_CACHE_RAY_SOURCE_LIGHT), sourceLight);
    WriteHash(GetRayWord(j, SURFACE_CACHE_RAY_HELD), held ? 1u : 0u);
}

// The direct light leaving an entry's reference (the light sampling's, times its albedo), measured
// once a frame; its emission is read with its material whenever its light is (OwnLight), so that
// emission that changes is seen at once. A reference in the dark, where the entry's ray starts from
// a point of the cell that the light reaches (the reference was placed in the cell's shade: by the
// first hit, or before a light moved), moves there, its light measured by that hit's own shadow
// ray: the light of a cell is followed where it has some. Where the direct light the cell's points
// got so far was none, the light it was last followed at stays the old point's, so that the move
// reads as light from none, which the entry's callers and followers let go of (a light switched on
// in a cell most of which it leaves dark is seen); else the reference only stood in the shade, and
// nothing changed.
_kernel void MeasureRadiance()
{
    uint k;
    if (!FirstRayOfThread(k))
        return;
    uint entry, origin;
    if (!LoadCacheRayOrigin(k, entry, origin))
        return;
    uint stateWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE);
    EntryState state = UnpackEntryState(ReadHash(stateWord));
    uint slot = GetReferenceSlot(k);
    uint placeWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE);
    if (slot == NO_RAY || !MeasuresChange(state) || (ReadHash(placeWord) & REFERENCE_SET) == 0u)
        return;
    uint materialWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_MATERIAL);
    uint lightWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_LIGHT);
    uint beforeWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_LIGHT_BEFORE);
    uint words = ReadHash(materialWord);
    uint materialId = words & 0xFFFFu;
    SurfaceMaterial material = LoadSurfaceMaterial(materialId == NO_REFERENCE_MATERIAL ? 0xFFFFFFFFu : materialId);
    vec3 direct = ClampRadiance(material.diffuse * LoadShadowRadiance(slot));
    // Its first light is the one it is first followed at.
    if ((words & REFERENCE_MEASURED) == 0u)
        WriteHash(beforeWord, PackRGB9E5(material.emission + direct));
    vec3 origin3, originNormal;
    uint originMaterial;
    float originDistance;
    if (Luminance(material.emission + direct) <= kLightChangeDark && LoadHit(origin, origin3, originNormal, originMaterial, originDistance))
    {
        SurfaceMaterial there = LoadSurfaceMaterial(originMaterial);
        vec3 moved = ClampRadiance(there.diffuse * LoadShadowRadiance(origin));
        if (Luminance(there.emission + moved) > kLightChangeDark)
        {
            direct = moved;
            // A cell whose points were lit already only had its reference in the shade.
            if (Luminance(UnpackRGB9E5(ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_DIRECT)))) > kLightChangeDark)
                WriteHash(beforeWord, PackRGB9E5(there.emission + moved));
            words = min(originMaterial, NO_REFERENCE_MATERIAL) | (words & ~0xFFFFu);
            words += 1u << REFERENCE_MOVES;
            WriteHash(placeWord, PackReference(origin3, originNormal));
        }
    }
    WriteHash(lightWord, PackRGB9E5(direct));
    WriteHash(materialWord, words | REFERENCE_MEASURED);
    state.referenced = FrameIndex;
    // Not followed yet this frame: the bit may still say so of a frame two before.
    state.factored = ~FrameIndex & 1u;
    WriteHash(stateWord, PackEntryState(state));
}

// An entry's own light: the emission of its reference's material now and the direct light last
// measured there, as stored (a factor of two stored lights undoes the one before it exactly).
uint OwnLight(uint entry)
{
    uint materialId = ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_MATERIAL)) & 0xFFFFu;
    vec3 emission = LoadSurfaceMaterial(materialId == NO_REFERENCE_MATERIAL ? 0xFFFFFFFFu : materialId).emission;
    return PackRGB9E5(emission + UnpackRGB9E5(ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_LIGHT))));
}

// A source's light now (as stored), its count of moves and whether it was measured this frame;
// false where it has none yet. `source`: a source word's low bits (SurfaceCacheTable.glsl).
bool LoadSource(uint source, out uint now, out uint moves, out bool measured)
{
    now = 0u;
    moves = 0u;
    measured = false;
    if (source >= SURFACE_CACHE_SKY_SOURCE)
    {
        now = ReadHash(SURFACE_CACHE_SKY_LIGHT + min(source - SURFACE_CACHE_SKY_SOURCE, 5u));
        measured = ReadHash(SURFACE_CACHE_SKY_FRAME) == FrameIndex;
        return source < SURFACE_CACHE_SKY_SOURCE + 6u;
    }
    uint entry = source - 1u;
    if (source == 0u || entry >= GetEntryCount())
        return false;
    // One that the ageing frees (or has freed, whichever ran first) is none, alike either way.
    EntryState state = UnpackEntryState(ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE)));
    if (ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_KEY)) == 0u || ((FrameIndex - state.lastUse) & 0xFFu) > kMaxEntryAge)
        return false;
    uint words = ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_MATERIAL));
    now = OwnLight(entry);
    moves = words >> REFERENCE_MOVES;
    measured = IsReferenced(state);
    return (words & REFERENCE_MEASURED) != 0u;
}

// Whether light that went from `before` to `now` changed as some output did this frame (the
// header's list, SurfaceCache::updateOutputs): a light's output or a material's emission, where a
// channel from none or beyond kMaxLightFactor matches an output's that was too, and any other to
// within kToldTolerance. Light that changed otherwise was moved, by a light or an occluder moving.
const float kToldTolerance = 0.05;

bool IsToldChange(vec3 before, vec3 now)
{
    uint count = ReadHash(SURFACE_CACHE_OUTPUT_COUNT);
    if (count == SURFACE_CACHE_MANY_OUTPUTS)
        return true;
    vec3 larger = max(before, now);
    float floor = kLightFactorFloor * max(max(larger.r, max(larger.g, larger.b)), kLightChangeDark);
    for (uint k = 0u; k < min(count, SURFACE_CACHE_MAX_OUTPUTS); ++k)
    {
        vec3 told = UnpackRGB9E5(ReadHash(SURFACE_CACHE_OUTPUTS + k));
        bool matches = true;
        for (int c = 0; c < 3; ++c)
        {
            if (larger[c] <= floor)
                continue;
            float f = before[c] > floor ? now[c] / before[c] : SURFACE_CACHE_OUTPUT_FROM_NONE;
            matches = matches && (f > kMaxLightFactor ? told[c] > kMaxLightFactor :
                                  f < 1.0 / kMaxLightFactor ? told[c] < 1.0 / kMaxLightFactor :
                                  abs(f - told[c]) <= kToldTolerance * max(f, told[c]));
        }
        if (matches)
            return true;
    }
    return false;
}

// Two sources are kept, so that a change is followed only where both say alike: a light that
// dims dims every point it lights alike, while a cell lit by two lights, one of which changed, holds
// light of both. Only a source that was measured this frame or whose light changed says anything;
// one that did not is taken to have changed as the entry followed, so that when it is measured it
// tells only what it did otherwise. A source that moved its reference is followed from there on.
// A source's light that changed as no output did (IsToldChange: a light or an occluder moved, which
// darkens some places and lights others) is neither followed nor let go of, unless some output did
// change (then it is light of two kinds, and let go of): the entry's rays see what moved.
const float kSourceAgreement = 0.03;
const float kDisagreementShare = 1.0;

struct FollowedSources
{
    vec3 factor;  // what the entry's indirect light follows
    float change; // what it lets go of
    vec3 fall;    // the factor including falls too far to follow (for its callers, LightFactor)
    vec3 light;   // the followed source's light now (ChannelsFilled)
    vec3 known;   // the channels its factor tells (FactorKnown); none where it is not followed
};

// The two sources' factors since the entry last followed them; their stamps for the next time and
// their counts of moves. A source's sample weight follows its own light (`weights`).
FollowedSources FollowSources(uint entry, uint sourceWords[2], inout uint stamps[2], inout vec2 weights, out uint moves[2])
{
    vec3 before[2], now[2], factors[2];
    bool fresh[2];
    for (uint k = 0u; k < 2u; ++k)
    {
        uint source = sourceWords[k] & SURFACE_CACHE_SOURCE_BITS, light;
        bool measured;
        bool known = source != entry + 1u && LoadSource(source, light, moves[k], measured);
        bool moved = known && (sourceWords[k] >> 24u) != (moves[k] & 0xFFu);
        fresh[k] = known && !moved && (measured || light != stamps[k]);
        moves[k] = known ? moves[k] : sourceWords[k] >> 24u;
        before[k] = UnpackRGB9E5(stamps[k]);
        now[k] = fresh[k] || moved ? UnpackRGB9E5(light) : before[k];
        factors[k] = fresh[k] ? FollowedLightFactor(before[k], now[k]) : vec3(1.0);
        // Light that moved says nothing here (unless some output changed: then it is mixed).
        bool sky = (sourceWords[k] & SURFACE_CACHE_SOURCE_BITS) >= SURFACE_CACHE_SKY_SOURCE;
        bool told = sky || before[k] == now[k] || IsToldChange(before[k], now[k]);
        if (fresh[k] && !told && ReadHash(SURFACE_CACHE_OUTPUT_COUNT) == 0u)
        {
            fresh[k] = false;
            before[k] = now[k];
        }
        else if (fresh[k] && !told)
            factors[k] = vec3(1.0);
        // A sample of the source brings as much more or less as its light changed, told or not.
        weights[k] *= fresh[k] ? Luminance(now[k]) / max(Luminance(before[k]), 1e-30) : 1.0;
        before[k] = moved ? now[k] : before[k];
    }
    uint lead = fresh[0] ? 0u : 1u;
    // Measured against the light before (a factor of 1), so that two that both say the light is
    // nearly all gone agree, however far apart their small factors are.
    vec3 apart = abs(factors[0] - factors[1]) / max(max(factors[0], factors[1]), vec3(1.0));
    float disagreement = fresh[0] && fresh[1] ? max(apart.r, max(apart.g, apart.b)) : 0.0;
    FollowedSources followed;
    followed.factor = fresh[lead] && disagreement <= kSourceAgreement ? factors[lead] : vec3(1.0);
    followed.fall = fresh[lead] && disagreement <= kSourceAgreement ? LightFactor(before[lead], now[lead]) : vec3(1.0);
    followed.light = now[lead];
    followed.known = fresh[lead] && disagreement <= kSourceAgreement ? FactorKnown(before[lead], now[lead], 1.0 / kMaxLightFactor) : vec3(0.0);
    // What each source's factor leaves unexplained (light from none, a spike), and where the two
    // disagree, as much as they do: the entry's light lies somewhere between what each says.
    followed.change = max(fresh[0] ? LightChange(before[0] * factors[0], now[0]) : 0.0,
                          fresh[1] ? LightChange(before[1] * factors[1], now[1]) : 0.0);
    followed.change = max(followed.change, kDisagreementShare * disagreement);
    for (uint k = 0u; k < 2u; ++k)
        stamps[k] = PackRGB9E5(fresh[k] || before[k] == now[k] ? now[k] : now[k] * followed.factor);
    return followed;
}

// An entry follows its sources' light (FollowSources) as far as it changed since it last did: its
// indirect light and direct light take their factors, and the factor by which the light leaving
// it changed goes into its factor for the frame's callers (times what it holds: the frame's
// factors so far), what no factor explains into its change; its own light (OwnLight) against the
// light it was last followed at. Returns the change of the light it gets that it lets go of;
// `average` and `bouncedHistory` come back relit.
float FollowEntry(uint entry, inout EntryState state, inout vec4 average, inout vec3 bouncedHistory)
{
    uint beforeWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_LIGHT_BEFORE);
    uint own = OwnLight(entry);
    vec3 ownBefore = UnpackRGB9E5(ReadHash(beforeWord)), ownNow = UnpackRGB9E5(own);
    WriteHash(beforeWord, own);
    uint sourceWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE);
    uint sourceLightWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE_LIGHT);
    uint sourceWeightWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE_WEIGHT);
    uint sourceWords[2] = uint[2](ReadHash(sourceWord), ReadHash(sourceWord + 1u));
    uint stamps[2] = uint[2](ReadHash(sourceLightWord), ReadHash(sourceLightWord + 1u));
    vec2 weights = max(unpackHalf2x16(ReadHash(sourceWeightWord)), vec2(0.0));
    uint moves[2];
    FollowedSources followed = FollowSources(entry, sourceWords, stamps, weights, moves);
    for (uint k = 0u; k < 2u; ++k)
    {
        WriteHash(sourceWord + k, (sourceWords[k] & SURFACE_CACHE_SOURCE_BITS) | ((moves[k] & 0xFFu) << 24u));
        WriteHash(sourceLightWord + k, stamps[k]);
    }
    weights = mix(weights, vec2(0.0), bvec2(uvec2(isinf(weights)) | uvec2(isnan(weights))));
    WriteHash(sourceWeightWord, packHalf2x16(min(weights, vec2(RAY_RADIANCE_MAX))));

    // The light leaving the reference, its own and what it holds, before and now. Only what a
    // factor explains goes into the factor: own light from none (a light switched on there) is no
    // rise of the light the callers held, but a change they let go of.
    uint materialId = ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_REFERENCE_MATERIAL)) & 0xFFFFu;
    vec3 diffuse = LoadSurfaceMaterial(materialId == NO_REFERENCE_MATERIAL ? 0xFFFFFFFFu : materialId).diffuse;
    // The light it holds that its sources say fell to none (a light switched off, a hue gone) goes
    // too: it lets go of that light (FollowedLightFactor), and what its callers hold of it with it.
    vec3 held = diffuse * (average.rgb + bouncedHistory);
    vec3 ownFactor = LightFactor(ownBefore, ownNow);
    bool ownTold = ownBefore == ownNow || IsToldChange(ownBefore, ownNow);
    bool ownFromNone = Luminance(ownBefore) <= kLightChangeDark && Luminance(ownNow) > kLightChangeDark;
    bool ownToNone = Luminance(ownBefore) > kLightChangeDark && Luminance(ownNow) <= kLightChangeDark;
    vec3 before = ownBefore + held, now = ownNow + held * followed.fall;
    // Own light that moved (untold: a spot's edge or falloff crossing the reference, an occluder)
    // changed at one point of the cell, which says little of its other points: scaled by it, the
    // callers' light rose and fell with the spot's shape over that point, and as a spot slid over
    // a room it jumped by a fifth. Its callers take no factor of it. A change between two lights
    // says nothing to them (their rays see what moved); light gone to none is let go of as far as
    // it was the cell's light (an occluder moved into the light left the room lit for seconds
    // while its callers waited on their rays); light from none is as told (MeasureRadiance).
    if (!ownTold && !ownFromNone)
    {
        ownFactor = vec3(1.0);
        if (!ownToNone)
            now = ownBefore + held * followed.fall;
    }
    vec3 factor = LightFactor(before, ownBefore * ownFactor + held * followed.fall);
    uint factorWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_FACTOR);
    WriteHash(factorWord, PackLightFactor(UnpackLightFactor(ReadHash(factorWord)) * factor));
    average.rgb = ChannelsFilled(average.rgb * followed.factor, followed.known, followed.light);
    bouncedHistory = ChannelsFilled(bouncedHistory * followed.factor, followed.known, followed.light);
    uint directWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_DIRECT);
    // The direct light the cell's points got follows the reference only where the light changed as
    // an output did, alike everywhere it lights. Light that moved (a spot's edge or a shadow crossing
    // the reference) says nothing of the cell's other points: scaled by it, a cell whose reference
    // fell dark would read as dark everywhere, and its reference moving to a lit point as light
    // from none, which its callers let go of; the mean of its points' light follows them instead.
    if (ownTold)
        WriteHash(directWord, PackRGB9E5(UnpackRGB9E5(ReadHash(directWord)) * ownFactor));
    // What the factor leaves unexplained is the entry's change, for its callers; an entry whose
    // indirect light lets go of its sources' change tells it in proportion to that light's share
    // of the light leaving it.
    float heldShare = clamp(Luminance(held) / max(Luminance(before), kLightChangeDark), 0.0, 1.0);
    float change = max(LightChange(before * factor, now), followed.change * heldShare);
    if (change > ChangeNow(state))
    {
        state.change = change;
        state.measured = FrameIndex;
    }
    return followed.change;
}

// What cache ray j found: the light from lit surfaces (emission and direct light, the sky for a
// miss), the bounced light (the indirect light cached at the hit, times its albedo), the change of
// that light and what the ray found as a source, with the weight of its sample.
struct CacheSample
{
    vec3 lit;
    vec3 bounced;
    float bouncedKnown; // 1 where the hit's bounced light stands for the light there now, else 0
    float change;
    uint candidate;
    float weight;
};

CacheSample LoadCacheSample(uint j)
{
    CacheSample found;
    uint hitEntry = ReadHash(GetRayWord(j, SURFACE_CACHE_RAY_ENTRY));
    vec4 hitLight = ReadLight(GetRayWord(j, SURFACE_CACHE_RAY_RADIANCE)); // the indirect light there, its change
    found.change = clamp(hitLight.w, 0.0, 1.0);
    found.bounced = vec3(0.0);
    found.bouncedKnown = 1.0;
    if (hitEntry == MISSED_ENTRY)
    {
        found.lit = GetMissRadiance(rays[j].direction);
        found.candidate = SURFACE_CACHE_SKY_SOURCE + SkyFace(rays[j].direction);
    }
    else
    {
        uint materialId = j < uint(rayMaterials.length()) ? rayMaterials[j] : 0xFFFFFFFFu;
        SurfaceMaterial material = LoadSurfaceMaterial(materialId);
        found.lit = material.emission + material.diffuse * LoadShadowRadiance(j);
        // A hit's bounced light counts where its entry holds light (ReadHitEntry) and did not
        // change by kStaleChange or more.
        found.bouncedKnown = found.change < kStaleChange && ReadHash(GetRayWord(j, SURFACE_CACHE_RAY_HELD)) != 0u ? 1.0 : 0.0;
        found.bounced = material.diffuse * hitLight.rgb * found.bouncedKnown;
        found.candidate = hitEntry < GetEntryCount() ? hitEntry + 1u : 0u;
        // The light the hit holds is as of before this frame's change, which its own follow takes
        // up only now (or next frame): the sample takes its weightier source's change since (as
        // the hit stood when connected), as the lit part is this frame's; where that source's
        // light changed past what a factor tells (a switch, a spike), the sample brings no bounced
        // light, which would carry the light from before the change round again.
        uint hitSource = ReadHash(GetRayWord(j, SURFACE_CACHE_RAY_SOURCE)) & SURFACE_CACHE_SOURCE_BITS, hitNow, hitMoves;
        bool hitMeasured;
        if (hitSource != hitEntry + 1u && LoadSource(hitSource, hitNow, hitMoves, hitMeasured))
        {
            vec3 stamp = UnpackRGB9E5(ReadHash(GetRayWord(j, SURFACE_CACHE_RAY_SOURCE_LIGHT))), light = UnpackRGB9E5(hitNow);
            vec3 hitFactor = IsToldChange(stamp, light) ? FollowedLightFactor(stamp, light) : vec3(1.0);
            bool told = LightChange(stamp * hitFactor, light) < kStaleChange;
            found.bouncedKnown = told ? found.bouncedKnown : 0.0;
            found.bounced = told ? found.bounced * hitFactor : vec3(0.0);
        }
    }
    found.lit = ClampRadiance(found.lit);
    if (Luminance(found.lit) <= 0.0)
        found.candidate = ReadHash(GetRayWord(j, SURFACE_CACHE_RAY_SOURCE)) & SURFACE_CACHE_SOURCE_BITS;
    found.weight = Luminance(Luminance(found.lit) > 0.0 ? found.lit : found.bounced);
    return found;
}

// Folds the radiance leaving the cache rays' hits toward the entry into the entry: the mean of
// their emission and direct light (the sky for a miss) into the average of the light from lit
// surfaces, the mean of the indirect light cached there, times the albedo, into the bounced part
// (in its place while the entry fills); the direct light at the entry's point into its direct
// light. The thread of an entry's first ray reads all of its rays, so each entry has one writer;
// of other entries it reads only what MeasureRadiance and ConnectRadiance wrote. In the resolve
// that measured it, the entry first follows its sources' light (FollowSources), works out the
// factor of its own light and its residual change; then it lets go of as much of its history as
// its light, its sources' and the light its rays bring changed unexplained (see kStaleChange),
// and takes one of what its rays found as a source with that sample's share of the two samples'
// light: the hit where it is lit, else the hit's own source, so that a cell lit only by bounced
// light follows the lit surface its light comes from.
_kernel void TransferRadiance()
{
    uint k;
    if (!FirstRayOfThread(k))
        return;
    uint entry, origin;
    if (!LoadCacheRayOrigin(k, entry, origin))
        return;
    uint self = entry + 1u;
    uint sourceWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE);
    uint sources[2] = uint[2](ReadHash(sourceWord) & SURFACE_CACHE_SOURCE_BITS, ReadHash(sourceWord + 1u) & SURFACE_CACHE_SOURCE_BITS);
    uint key = ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_KEY));
    // The entry's rays' mean; of what they found as a source, one in proportion to its sample's
    // weight, which stands for all of them with their mean weight.
    vec3 lit = vec3(0.0), bounced = vec3(0.0);
    float bouncedKnown = 0.0, candidateSum = 0.0, staleRays = 0.0, partialChange = 0.0;
    // The smaller changes of the hits, bare and each times its ray's light, and the rays' light.
    float changeSum = 0.0, changeLight = 0.0, raysLight = 0.0;
    vec3 staleLit = vec3(0.0);
    uint candidate = 0u;
    uint perEntry = GetRaysPerEntry();
    for (uint r = 0u; r < perEntry; ++r)
    {
        CacheSample found = LoadCacheSample(GetCallerRayCount() + k + r);
        lit += found.lit;
        bounced += found.bounced;
        bouncedKnown += found.bouncedKnown;
        float rayLight = Luminance(found.lit + found.bounced);
        raysLight += rayLight;
        if (found.change >= kStaleChange)
        {
            staleRays += 1.0;
            staleLit += found.lit;
        }
        else
        {
            partialChange = max(partialChange, found.change);
            changeSum += found.change;
            changeLight += found.change * rayLight;
        }
        bool usable = found.candidate != 0u && found.candidate != self && found.candidate != sources[0] &&
                      found.candidate != sources[1] && found.weight > 0.0;
        if (!usable)
            continue;
        candidateSum += found.weight;
        float u = float(HashB(HashA(key ^ 0x68bc21ebu ^ r) ^ (FrameIndex * 0x85ebca6bu)) >> 8u) * (1.0 / 16777216.0);
        if (u * candidateSum < found.weight)
            candidate = found.candidate;
    }
    lit /= float(perEntry);
    float candidateWeight = candidateSum / float(perEntry);

    uint litWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_INDIRECT);
    uint directWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_DIRECT);
    uint bouncedWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_BOUNCED);
    uint stateWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE);
    vec4 average = ReadLight(litWord);
    vec3 bouncedHistory = UnpackRGB9E5(ReadHash(bouncedWord));
    EntryState state = UnpackEntryState(ReadHash(stateWord));

    // An entry keeps no more than kMaxSampleCount (1 - c)^2 samples of its history when the light
    // it gets changed by c unexplained: by what its sources say, and by what its rays bring. A ray
    // that lands on light changed by kStaleChange or more (from none, a spike) sees what the
    // entry's mean would dilute; it replaces its share of the mean (one ray's of the entry's rays:
    // the mean held that direction's light as much as any other's) with its light, and the change
    // is how far that moved the mean. Letting the whole history go whenever one ray landed there
    // took the mean from the very frames a ray found the new light, and held it high for the
    // frames after (a spot sliding over a room flickered by it); where every ray lands there, the
    // entry starts again. Smaller changes of the hits (the wave below) count as they are. Its own
    // surface's light changing changes what leaves it (what its callers learn), not what it gets.
    float change = partialChange;
    float sourceChange = 0.0;
    if (!IsFactored(state) && IsReferenced(state))
    {
        sourceChange = FollowEntry(entry, state, average, bouncedHistory);
        change = max(change, sourceChange);
        state.factored = FrameIndex;
    }
    // The light its rays bring changed: its own will follow (its indirect light is made of it),
    // so the change passes on to the entry, kWaveShare of it, for its next samples and for the
    // callers that land on it; the wave dies out as it passes from entry to entry. A ray's large
    // change passes on as far as it moved the entry's mean, a smaller one by its ray's share of
    // the light the entry gets (its light now and the entry's mean light a ray): passed on whole
    // from the largest of them, a hit that brought the entry little of its light had every caller
    // let go of half its history, and as a spot slid over a room the lettings-go spread from cell
    // to cell until the room rose by a fifth within a few frames. The entry's own samples still
    // let go of the largest (above): its mean is made of those few rays.
    float moved = 0.0;
    if (staleRays > 0.0 && change < kStaleChange)
    {
        float share = staleRays / float(perEntry);
        vec3 replaced = average.rgb * (1.0 - share) + staleLit / float(perEntry);
        moved = share >= 1.0 ? 1.0 : LightChange(average.rgb, replaced);
        average.rgb = replaced;
        change = max(change, moved);
    }
    float rayMean = Luminance(average.rgb + bouncedHistory);
    float raysTotal = raysLight + float(perEntry) * rayMean;
    float told = max(raysTotal > 0.0 ? (changeLight + rayMean * changeSum) / raysTotal : 0.0, moved);
    if (told * kWaveShare > ChangeNow(state))
    {
        state.change = told * kWaveShare;
        state.measured = FrameIndex;
    }
    WriteHash(stateWord, PackEntryState(state));

    // What the ray found becomes a source, in one of the two slots (by turns), with its sample's
    // share of the two samples' light (an independent resampling: over the frames a source is
    // chosen in proportion to the light it brings). The weight of a source's sample fades as samples
    // do, so that one never seen again gives way.
    uint sourceWeightWord = GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE_WEIGHT);
    vec2 weights = max(unpackHalf2x16(ReadHash(sourceWeightWord)), vec2(0.0)) * (1.0 - 1.0 / kMaxSampleCount);
    uint slot = (HashA(key) + FrameIndex) & 1u;
    uint candidateNow, candidateMoves;
    bool candidateMeasured;
    if (candidate != 0u && candidateWeight > 0.0 && LoadSource(candidate, candidateNow, candidateMoves, candidateMeasured))
    {
        float u = float(HashB(HashA(key ^ 0x2545f491u) ^ (FrameIndex * 0x9E3779B1u)) >> 8u) * (1.0 / 16777216.0);
        if (u * (candidateWeight + weights[slot]) < candidateWeight)
        {
            WriteHash(sourceWord + slot, candidate | ((candidateMoves & 0xFFu) << 24u));
            WriteHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_SOURCE_LIGHT) + slot, candidateNow);
            weights[slot] = candidateWeight;
        }
    }
    WriteHash(sourceWeightWord, packHalf2x16(min(weights, vec2(RAY_RADIANCE_MAX))));

    float held = HeldSamples(average.w, change);
    if (change >= kStaleChange)
    {
        // The light it gets changed by kStaleChange or more this frame: it starts again, its
        // bounced part from this frame's rays alone. A ray that saw a change of kStaleChange or
        // more brings no bounced light (LoadCacheSample) and the others' hits hold the light of
        // now; only where its own sources tell the change, which the hits may not have taken up
        // yet, does it start from nothing, as what bounced before the change must not go round
        // again.
        held = 0.0;
        bouncedHistory = vec3(0.0);
        if (sourceChange >= kStaleChange)
            bounced = vec3(0.0);
    }
    // The bounced light is the mean of the rays whose hits' bounced light stands for the light
    // there now: a hit that holds none (emptied by a change while no ray used it, or a cell with
    // no entry), or whose light or source changed past what a factor tells, says nothing of it,
    // where counting it as none darkened the rooms that started again. Where no ray's does, the
    // bounced part stays as it is.
    bounced = bouncedKnown > 0.0 ? bounced / bouncedKnown : bouncedHistory;
    float count = min(held + 1.0, kMaxSampleCount);
    float weight = 1.0 / count;
    WriteLight(litWord, vec4(mix(average.rgb, lit, weight), count));
    // An entry that has not filled (the table young, or the entry after a change) takes its bounced
    // part in place; one seeded from its neighbours (a view's new cells) holds their bounced light.
    float bouncedWeight = FrameIndex <= kFillFrames || (count < kMaxSampleCount && average.w >= 0.0) ? 1.0 : weight;
    WriteHash(bouncedWord, PackRGB9E5(mix(bouncedHistory, ClampRadiance(bounced), bouncedWeight)));
    WriteHash(directWord, PackRGB9E5(mix(UnpackRGB9E5(ReadHash(directWord)), LoadShadowRadiance(origin), weight)));
}

// ---------------------------------------------------------------------------------------------
// Bounces of a filling entry

// An entry that takes its bounced part in place (filling) gains a bounce a resolve, so in a room of
// bright walls its light builds over tens of frames after a change it let go of. Once every entry
// has folded this resolve's samples, the rays' hits are read again and the entries filling after
// a change (one that still counts) take their bounced part from them once more, a bounce further,
// with no new ray: GatherBounced reads the entries and writes only the rays' words, RefillBounced
// reads those and writes only its own entry, so the order the threads run in changes nothing. An
// entry that started again this resolve (one sample) keeps its bounced part empty, as its hits may
// still hold the light from before; the table's fill and a cut's seeded entries go a bounce a
// resolve as before.
// Whether the entry of cache ray k (its first, or any) takes its bounced part again: it holds 2
// to kMaxSampleCount - 1 samples and a change that still counts.
bool RefillsBounced(uint k)
{
    uint entry, origin;
    if (!LoadCacheRayOrigin(k, entry, origin))
        return false;
    float count = ReadLight(GetEntryWord(entry, SURFACE_CACHE_ENTRY_INDIRECT)).w;
    return count > 1.0 && count < kMaxSampleCount &&
           ChangeNow(UnpackEntryState(ReadHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_STATE)))) > 0.0;
}

_kernel void GatherBounced()
{
    uint k = GetDispatchThreadIndex();
    uint j = GetCallerRayCount() + k;
    if (k >= GetCacheRayCount() || !RefillsBounced(k - k % GetRaysPerEntry()))
        return;
    uint entry = ReadHash(GetRayWord(j, SURFACE_CACHE_RAY_ENTRY));
    if (entry >= GetEntryCount())
        return;
    uint source, sourceLight;
    bool held;
    WriteLight(GetRayWord(j, SURFACE_CACHE_RAY_RADIANCE), ReadHitEntry(entry, source, sourceLight, held));
    WriteHash(GetRayWord(j, SURFACE_CACHE_RAY_SOURCE), source);
    WriteHash(GetRayWord(j, SURFACE_CACHE_RAY_SOURCE_LIGHT), sourceLight);
    WriteHash(GetRayWord(j, SURFACE_CACHE_RAY_HELD), held ? 1u : 0u);
}

_kernel void RefillBounced()
{
    uint k, entry, origin;
    if (!FirstRayOfThread(k) || !RefillsBounced(k) || !LoadCacheRayOrigin(k, entry, origin))
        return;
    vec3 bounced = vec3(0.0);
    float known = 0.0;
    uint perEntry = GetRaysPerEntry();
    for (uint r = 0u; r < perEntry; ++r)
    {
        CacheSample found = LoadCacheSample(GetCallerRayCount() + k + r);
        bounced += found.bounced;
        known += found.bouncedKnown;
    }
    if (known > 0.0)
        WriteHash(GetEntryWord(entry, SURFACE_CACHE_ENTRY_BOUNCED), PackRGB9E5(ClampRadiance(bounced / known)));
}
