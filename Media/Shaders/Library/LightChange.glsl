// How much the light at a point changed since the last frame, measured from the light itself and
// shared by everything that keeps a history of it: the surface cache's entries, the ray-traced
// GI's probes and pixels and the path tracer's reservoirs.
//
// Each entry of the surface cache keeps one point of its cell (its reference) and the light that
// left it when last measured. Every frame the entry is used, the light sampling lights that same
// point again under this frame's lights (the same point, normal and light choice, so the two
// differ by nothing but the change of light: no noise), and the difference over the light that
// leaves the cell (its direct light and emission, and the indirect light it holds, so that a light
// that adds little there changes it little) is the entry's change, 0 for none, 1 for all of it. A
// change is remembered for a few frames, halving each, so that the histories that see it only
// through a few rays (a probe's, a cell's bounced light) still let go of it. Callers learn the
// change of every hit with its radiance (MarkRadianceChange) and let go of as much of their
// history as it says (HistoryKept); nothing is told to them, and a light that moves without
// changing the light anywhere (a directional light's position) changes nothing.

#ifndef LIBRARY_LIGHT_CHANGE_GLSL
#define LIBRARY_LIGHT_CHANGE_GLSL

// Changes below this are numerical noise (a half float's rounding, a shadow map texel).
const float kLightChangeFloor = 0.02;
// Below this luminance light counts as none: a change from none to this is no change to speak of.
const float kLightChangeDark = 1e-3;

// The change between two levels of the light leaving a point, over the larger, from 0 to 1.
float LightChange(float before, float now)
{
    float change = abs(now - before) / max(max(before, now), kLightChangeDark);
    return isnan(change) ? 1.0 : change < kLightChangeFloor ? 0.0 : min(change, 1.0);
}

// How much of a history survives a change: all of it without one, none once the change reaches
// 1 / gain. A history that cannot count on the change of each of its parts (a probe's mean of 64
// rays) takes a larger gain than one that holds a single point's light.
float HistoryKept(float change, float gain) { return clamp(1.0 - gain * change, 0.0, 1.0); }

// The frame's relight: how the light at the lit references changed on the whole, in a frame in
// which a light's output or a material's emission changed (the host tells: a light that moves
// is never relit, whatever its references say). Each reference measured whose light changed by a factor within [1 / kMaxFactor, kMaxFactor] adds its light
// before and now to sums in the surface cache's header (64-bit fixed point: two words each), and
// the square of its light now over its light before; every reference adds its light before and
// now to two sums more. Light that changed everywhere alike by a factor r (a light's output) gives
// sums whose ratio is r and whose squares sum to r times the light now: the relight then scales
// every history by r once, so that it is followed at once with no history lost. Light that
// changed by different factors in different places (a light that moves), or by more than
// kMaxFactor (a light the cell comes into, a spike), is not relit: it is followed by the
// histories letting go, where a relight of what a few cells say would pile up frame after frame.
// Light gone from every reference is relit to none.
#define LIGHT_CHANGE_SUM_BEFORE 5u     // and 6
#define LIGHT_CHANGE_SUM_NOW 7u        // and 8
#define LIGHT_CHANGE_SUM_SQUARES 9u    // and 10
#define LIGHT_CHANGE_ALL_BEFORE 11u    // and 12
#define LIGHT_CHANGE_ALL_NOW 13u       // and 14
#define LIGHT_CHANGE_RELIGHT 15u       // the last frame's relight, a float; negative: it restarted the cache
#define LIGHT_CHANGE_WORDS 16u         // the header's words
const float kLightChangeUnit = 4096.0; // fixed-point steps a unit of luminance
const float kMaxFactor = 16.0;
const float kMaxRelight = 4096.0;
// How alike the factors must be: (sum now)^2 over (sum before x sum of squares), 1 when all alike.
const float kRelightAlike = 0.9;

// A luminance in fixed point, capped so that a million references cannot overflow a sum.
uint LightChangeFixed(float luminance) { return uint(clamp(luminance, 0.0, 4096.0) * kLightChangeUnit + 0.5); }

// Whether a reference's change counts toward the relight.
bool RelightsAlike(float before, float now) { return before > kLightChangeDark && now * kMaxFactor >= before && now <= before * kMaxFactor; }

// A reference's square: its light now squared over its light before.
uint LightChangeSquare(float before, float now) { return LightChangeFixed(now * now / max(before, kLightChangeDark)); }

// A sum of two words as a float.
float LightChangeSum(uint low, uint high) { return (float(high) * 4294967296.0 + float(low)) / kLightChangeUnit; }

// The relight of the sums: 1 for none, 0 for light gone everywhere.
float RelightFactor(float before, float now, float squares, float allBefore, float allNow)
{
    if (allBefore > kLightChangeDark && !(allNow > 0.0))
        return 0.0;
    // A change by more than kMaxFactor on the whole (a flash, a spike of emission) is relit by
    // the sums of every reference: what is lit by it, and what it lights by bouncing, goes with it.
    float all = allNow / max(allBefore, 1e-30);
    if (allBefore > kLightChangeDark && (all > kMaxFactor || all * kMaxFactor < 1.0))
        return min(all, kMaxRelight);
    if (!(before > kLightChangeDark) || !(now > 0.0))
        return 1.0;
    float alike = now * now / max(before * squares, 1e-30);
    float factor = now / before;
    return alike < kRelightAlike || isnan(factor) || abs(factor - 1.0) < 0.005 ? 1.0 : factor;
}

// Whether the frame's change starts the cache again: light from none, or a change by more than
// kMaxFactor on the whole (a switch, a flash, a spike of emission). Most of what the cache holds
// then is light that went round before the change, and what bounced in the cells that the change
// did not reach directly would go round for hundreds of frames more (a closed room gives back
// most of its light): started again, the table fills as it did at the start.
bool RestartsAll(float allBefore, float allNow)
{
    if (!(allBefore > kLightChangeDark))
        return allNow > kLightChangeDark;
    float all = allNow / allBefore;
    return allNow > 0.0 && (all > kMaxFactor || all * kMaxFactor < 1.0);
}

// The same from the surface cache's table bound as a texel view (R32F), for its callers: the last
// frame's relight (once the cache's update has run) and this frame's (once it has resolved).
uint LightChangeWord(samplerBuffer table, uint word)
{
    return word < uint(textureSize(table)) ? floatBitsToUint(texelFetch(table, int(word)).r) : 0u;
}

float LastRelight(samplerBuffer table)
{
    // Negative where the frame started the cache again (RestartsAll).
    float relight = abs(uintBitsToFloat(LightChangeWord(table, LIGHT_CHANGE_RELIGHT)));
    return uint(textureSize(table)) > LIGHT_CHANGE_RELIGHT && relight <= kMaxRelight ? relight : 1.0;
}

float FrameRelight(samplerBuffer table)
{
    float sums[5];
    for (uint k = 0u; k < 5u; ++k)
    {
        uint word = LIGHT_CHANGE_SUM_BEFORE + 2u * k;
        sums[k] = LightChangeSum(LightChangeWord(table, word), LightChangeWord(table, word + 1u));
    }
    return RelightFactor(sums[0], sums[1], sums[2], sums[3], sums[4]);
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

#endif
