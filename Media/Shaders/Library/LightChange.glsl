// How the light at a point changed since the last frame, measured from the light itself and
// shared by everything that keeps a history of it: the surface cache's entries, the ray-traced
// GI's probes and pixels, the path tracer's reservoirs and its denoisers.
//
// Each entry of the surface cache keeps one point of its cell (its reference) and the colour of
// the light that left it (emission and direct light) when last measured. Every frame the entry
// is used, the light sampling lights that same point again under this frame's lights (the same
// point, normal and light choice, so the two differ by nothing but the change of light: no
// noise); the sky is measured alike, at its six faces. Where a history holds light that came
// from such a point, it follows the change exactly, channel by channel, by the factor the point's
// light changed by (LightFactor): a cell's indirect light by its source, the lit surface it takes
// most of its light from (chosen among its rays' hits by their light, so that a cell lit by one
// light follows that light); a caller's history by the factor of the light leaving the cells its
// rays see, which each entry works out once a frame (its own light's and its indirect light's
// together). A factor is the same both ways, so a light that beats for minutes comes back to the
// same light each time, and it is local: a change in one place relights nothing elsewhere. What
// no factor explains (light from none, a change of more than kMaxLightFactor, light that moved,
// a change of hue the old light held none of) is the residual change, 0 for none, 1 for all of
// it, which histories let go of in proportion instead (HistoryKept). A change is remembered for a
// few frames, halving each, so that the histories that see it only through a few rays still let
// go of it; callers learn the change of every hit with its radiance (MarkRadianceChange), a miss
// the change of the sky it sees. The host tells only the factors by which the lights' outputs and
// the materials' emission changed this frame (SurfaceCacheTable.glsl), so that light that changed
// as no output did (a light or an occluder moved) is let go of rather than rescaled; the size of
// every change is measured. A light that moves without changing the light anywhere (a
// directional light's position) changes nothing.

#ifndef LIBRARY_LIGHT_CHANGE_GLSL
#define LIBRARY_LIGHT_CHANGE_GLSL

#include "Library/SurfaceCache.glsl"
#include "Library/SurfaceCacheTable.glsl"

// Changes below this are numerical noise (a half float's rounding, a shadow map texel).
const float kLightChangeFloor = 0.02;
// Below this light counts as none: a change from none to this is no change to speak of.
const float kLightChangeDark = 1e-3;
// A change halves every kChangeHalfLife frames and is gone after kChangeFrames.
const float kChangeHalfLife = 4.0;
const uint kChangeFrames = 32u;

// The change between two colours of the light leaving a point, from 0 to 1: the largest change of
// a channel over the largest channel of either. A change of hue at equal luminance is a full
// change; a channel that holds little of the light changes it little; the same both ways.
float LightChange(vec3 before, vec3 now)
{
    vec3 difference = abs(now - before);
    vec3 larger = max(before, now);
    float scale = max(max(larger.r, max(larger.g, larger.b)), kLightChangeDark);
    float change = max(difference.r, max(difference.g, difference.b)) / scale;
    return isnan(change) ? 1.0 : change < kLightChangeFloor ? 0.0 : min(change, 1.0);
}

// How far the colours of two lights stand apart, whatever their levels: LightChange of the two
// brought to one luminance. 0 where either is dark.
float ColourChange(vec3 a, vec3 b)
{
    float la = Luminance(a), lb = Luminance(b);
    return la > kLightChangeDark && lb > kLightChangeDark ? LightChange(a / la, b / lb) : 0.0;
}

// Light that rose by more than this is not rescaled but let go: a switch, a flash, a spike.
const float kMaxLightFactor = 16.0;
// A channel that held less than this share of the brightest channel's light is not rescaled: its
// factor would say little, and a light that turns from red to blue holds almost no blue before.
const float kLightFactorFloor = 0.02;

// The channels whose factor from `before` to `now` tells (1) and those it cannot (0): a channel
// that held (almost) none of the light before, or that rose by more than kMaxLightFactor, or fell
// below `least` (LightFactor: to none; FollowedLightFactor).
vec3 FactorKnown(vec3 before, vec3 now, float least)
{
    float floor = kLightFactorFloor * max(max(before.r, max(before.g, before.b)), kLightChangeDark);
    vec3 factor = now / max(before, vec3(1e-30));
    return vec3(greaterThan(before, vec3(floor))) * vec3(greaterThanEqual(factor, vec3(least))) *
           vec3(lessThanEqual(factor, vec3(kMaxLightFactor)));
}

// The factor by which light went from `before` to `now`, channel by channel, where it can tell
// (FactorKnown), 1 elsewhere. What it leaves unexplained is LightChange(before * factor, now).
vec3 LightFactor(vec3 before, vec3 now, float least)
{
    return mix(vec3(1.0), now / max(before, vec3(1e-30)), FactorKnown(before, now, least));
}

// A history relit by a factor, `known` where it tells (FactorKnown), of light now `light`: the
// channels it cannot tell (a hue the light held almost none of before) are filled as the light
// holds them against those it can, as far as the history holds less of them. A history of one
// light holds its colours in the light's proportions.
vec3 ChannelsFilled(vec3 relit, vec3 known, vec3 light)
{
    const vec3 weights = vec3(0.2126, 0.7152, 0.0722);
    float reference = dot(light * known, weights);
    if (reference <= kLightChangeDark || all(greaterThan(known, vec3(0.5))))
        return relit;
    return mix(max(relit, light * (dot(relit * known, weights) / reference)), relit, known);
}

// Light that leaves a point, held by a history of that point's light, follows its fall to none:
// the history holds that same light.
vec3 LightFactor(vec3 before, vec3 now) { return LightFactor(before, now, 0.0); }

// A cell's indirect light follows a source that stands for all the light it gets (its sources),
// which a fall by more than kMaxLightFactor does not: that light was mostly of another kind than
// what stays (a spike of emission over a room a light still lights), and is let go of instead.
vec3 FollowedLightFactor(vec3 before, vec3 now) { return LightFactor(before, now, 1.0 / kMaxLightFactor); }

// A factor in one word, as an entry keeps it: a shared-exponent colour turned so that the word 0,
// which a free or cleared entry holds, is the factor 1.
uint PackLightFactor(vec3 factor) { return PackRGB9E5(factor) ^ PackRGB9E5(vec3(1.0)); }
vec3 UnpackLightFactor(uint word) { return UnpackRGB9E5(word ^ PackRGB9E5(vec3(1.0))); }

// How far two colours of light stand apart, from 0 (alike) to 1: the largest difference of a
// channel over the largest sum of a channel, which for grey light is their difference over their
// sum. Where a history is weighed against a new estimate (noise and change alike), a change of hue
// counts as much as one of level.
float LightDifference(vec3 a, vec3 b)
{
    vec3 difference = abs(a - b), sum = a + b;
    return max(difference.r, max(difference.g, difference.b)) / (max(sum.r, max(sum.g, sum.b)) + 1e-3);
}

// What a change measured `frames` frames ago counts for now: whole until the frame after (a
// reader in the frame after a measurement sees it whole), then halved every kChangeHalfLife
// frames, and none after kChangeFrames.
float ChangeAfter(float change, uint frames)
{
    return frames > kChangeFrames ? 0.0 : change * exp2(-float(max(frames, 1u) - 1u) / kChangeHalfLife);
}

// A change in 8 bits, as a face's change in the sky's reference and an entry's in its state.
uint PackChange(float change) { return uint(clamp(change, 0.0, 1.0) * 255.0 + 0.5); }
float UnpackChange(uint bits) { return float(bits & 0xFFu) / 255.0; }

// An entry's state word (Library/SurfaceCacheTable.glsl): the low bytes of the FrameIndex of its
// last use and of the frame its change was set in, that change (PackChange: the residual change of
// its light), the lowest bit of the frame it last worked out its factor in and the low seven bits
// of the frame its reference's light was last measured in.
struct EntryState
{
    uint lastUse;
    uint measured;
    uint factored;
    uint referenced;
    float change;
};

EntryState UnpackEntryState(uint word)
{
    return EntryState(word & 0xFFu, (word >> 16u) & 0xFFu, (word >> 24u) & 1u, word >> 25u, UnpackChange(word >> 8u));
}

uint PackEntryState(EntryState state)
{
    return (state.lastUse & 0xFFu) | (PackChange(state.change) << 8u) | ((state.measured & 0xFFu) << 16u) |
           ((state.factored & 1u) << 24u) | ((state.referenced & 0x7Fu) << 25u);
}

// An entry's change as of the cache's frame `frame`. Every live entry passes the cache's ageing once
// a frame, which forgets a change past kChangeFrames, so the frame byte never wraps round.
float EntryChangeAt(EntryState state, uint frame) { return ChangeAfter(state.change, (frame - state.measured) & 0xFFu); }

// How much of a history survives a change: all of it without one, none once the change reaches
// 1 / gain. A history that cannot count on the change of each of its parts (a probe's mean of 64
// rays) takes a larger gain than one that holds a single point's light.
float HistoryKept(float change, float gain) { return clamp(1.0 - gain * change, 0.0, 1.0); }

// The sky's face a direction sees most.
uint SkyFace(vec3 direction)
{
    vec3 a = abs(direction);
    uint axis = a.x >= a.y && a.x >= a.z ? 0u : a.y >= a.z ? 1u : 2u;
    return 2u * axis + (direction[axis] < 0.0 ? 1u : 0u);
}

// A sky face's change in the table's header (SurfaceCacheTable.glsl): 8 bits a face, four faces
// to a word; the word, the face's shift in it and the face's change read from it.
uint SkyChangeWord(uint face) { return SURFACE_CACHE_SKY_CHANGE + (face >> 2u); }
uint SkyChangeShift(uint face) { return 8u * (face & 3u); }
float SkyFaceChange(uint word, uint face) { return UnpackChange(word >> SkyChangeShift(face)); }

// The direction of a sky face's centre.
vec3 SkyFaceDirection(uint face)
{
    vec3 d = vec3(0.0);
    d[min(face >> 1u, 2u)] = (face & 1u) == 0u ? 1.0 : -1.0;
    return d;
}


// The change a caller's radiance words carry, in the two lowest mantissa bits of the red and of
// the green half (a change of at most 1 / 1024 of either: the light a hit gives is no finer).
#define RAY_RADIANCE_CHANGE_BITS 0x00030003u

uvec2 MarkRadianceChange(uvec2 words, float change)
{
    uint q = uint(clamp(change, 0.0, 1.0) * 15.0 + 0.5);
    return uvec2((words.x & ~RAY_RADIANCE_CHANGE_BITS) | (q & 3u) | ((q >> 2u) << 16u), words.y);
}

float GetRadianceChange(uvec2 words) { return float((words.x & 3u) | (((words.x >> 16u) & 3u) << 2u)) / 15.0; }

// For the cache's callers, through the table's texel view (R32F) after a resolve: the entry a
// caller ray hit (its rays' words start at `rayWords`: SurfaceCache::m_rayWordOffset), the factor by
// which the light leaving an entry changed this frame, and the sky's for a miss. A word the view
// does not hold reads 0: no entry's factor, the factor 1.
uint ReadCacheWord(samplerBuffer table, uint word)
{
    return word < uint(textureSize(table)) ? floatBitsToUint(texelFetch(table, int(word)).r) : 0u;
}

uint ReadCacheRayEntry(samplerBuffer table, uint rayWords, uint ray)
{
    uint word = rayWords + ray * SURFACE_CACHE_RAY_WORDS + SURFACE_CACHE_RAY_ENTRY;
    return rayWords == 0u ? 0xFFFFFFFFu : ReadCacheWord(table, word);
}

// Word `word` of the entry a caller ray found (CacheRayFound), 0 where it found none. A caller that
// reads many entries reads their words back to back before it uses any: each is a miss far into
// the table more often than not, and the processor overlaps the misses it meets together.
uint ReadFoundWord(samplerBuffer table, uint found, uint word)
{
    uint at = SURFACE_CACHE_HEADER_WORDS + min(found, SURFACE_CACHE_MAX_ENTRIES) * SURFACE_CACHE_ENTRY_WORDS + word;
    return found <= SURFACE_CACHE_MAX_ENTRIES ? ReadCacheWord(table, at) : 0u;
}

// The factor of what a caller ray found: `found` is an entry, SURFACE_CACHE_SKY_SOURCE + a face of
// the sky for a miss (CacheRayFound), anything else nothing (the factor 1).
vec3 ReadLightFactor(samplerBuffer table, uint found)
{
    if (found >= SURFACE_CACHE_SKY_SOURCE && found < SURFACE_CACHE_SKY_SOURCE + 6u)
    {
        uint face = found - SURFACE_CACHE_SKY_SOURCE;
        return LightFactor(UnpackRGB9E5(ReadCacheWord(table, SURFACE_CACHE_SKY_LIGHT_BEFORE + face)),
                           UnpackRGB9E5(ReadCacheWord(table, SURFACE_CACHE_SKY_LIGHT + face)));
    }
    return found <= SURFACE_CACHE_MAX_ENTRIES ? UnpackLightFactor(ReadFoundWord(table, found, SURFACE_CACHE_ENTRY_FACTOR)) : vec3(1.0);
}

// How much of the light of what a caller ray found changed unexplained, as of the cache's frame
// `frame` (SurfaceCache::m_frameIndex). `stateWord`: its ReadFoundWord(..., SURFACE_CACHE_ENTRY_STATE).
float FoundChange(samplerBuffer table, uint found, uint stateWord, uint frame)
{
    if (found >= SURFACE_CACHE_SKY_SOURCE && found < SURFACE_CACHE_SKY_SOURCE + 6u)
    {
        uint face = found - SURFACE_CACHE_SKY_SOURCE;
        return SkyFaceChange(ReadCacheWord(table, SkyChangeWord(face)), face);
    }
    return found <= SURFACE_CACHE_MAX_ENTRIES ? EntryChangeAt(UnpackEntryState(stateWord), frame) : 0.0;
}

float ReadFoundChange(samplerBuffer table, uint found, uint frame)
{
    return FoundChange(table, found, ReadFoundWord(table, found, SURFACE_CACHE_ENTRY_STATE), frame);
}

// How far the light of what a caller ray found has filled, from 0 (an entry started again, empty)
// to 1 (its history whole: the cache's most samples); 1 for the sky and for nothing.
float ReadFoundFill(samplerBuffer table, uint found)
{
    uint word = ReadFoundWord(table, found, SURFACE_CACHE_ENTRY_INDIRECT + 1u);
    return found <= SURFACE_CACHE_MAX_ENTRIES ? clamp(abs(unpackHalf2x16(word).y) / SURFACE_CACHE_MAX_SAMPLES, 0.0, 1.0) : 1.0;
}

// How far what a caller ray found has filled again while its change (ReadFoundChange) still counts;
// 1 once it no longer does, whatever the entry holds.
float ReadFoundFillAfterChange(samplerBuffer table, uint found, float change)
{
    return change > 0.0 ? ReadFoundFill(table, found) : 1.0;
}

// What caller ray `ray` of direction `direction` found: its hit's entry, or the sky's face it sees.
#define CACHE_FOUND_NOTHING 0xFFFFFFFFu
uint CacheRayFound(samplerBuffer table, uint rayWords, uint ray, vec3 direction)
{
    uint entry = ReadCacheRayEntry(table, rayWords, ray);
    return entry == 0xFFFFFFFEu ? SURFACE_CACHE_SKY_SOURCE + SkyFace(direction) : entry <= SURFACE_CACHE_MAX_ENTRIES ? entry : CACHE_FOUND_NOTHING;
}

#endif
