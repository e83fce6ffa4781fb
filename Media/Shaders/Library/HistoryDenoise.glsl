// The four passes of the path tracer's diffuse and specular denoisers over a pair of history
// images; each program's kernels call these bodies.
//
//   ClearHistory    the empty history: alpha 0 (no frames) everywhere.
//   Reproject       the input accumulated onto last frame's history (HistoryBuffer) where the
//                   pixel's surface was, into OutputBuffer with its age in alpha;
//                   the pixel's inverse view depth and SurfaceWord into SurfaceDepthBuffer.
//                   Called with `withMotion`, it stores what it found of the pixel's motion in
//                   MotionBuffer where the program defines DENOISE_MOTION_WRITTEN, and otherwise
//                   takes that from MotionBuffer, as another program's reprojection of the same
//                   frame stored it, instead of reading depths and velocity itself.
//   Filter          one line of the separable blur along BlurDirection; run across, then down
//                   into this frame's history. Runs with DENOISE_SURFACE_IMAGE: its depths and
//                   surfaces come from SurfaceDepthBuffer, one image load a tap. With DENOISE_BLEND
//                   (the line down outside pass-through) it writes Blend's target, TargetBuffer,
//                   as well, in place of a pass of its own.
//   Blend           the target from the blurred ColorBuffer and the reprojected HistoryBuffer by
//                   BlendAmount; a copy of ColorBuffer (the raw input) in pass-through.
//
// Include after Library/DenoisingFilters.glsl, with OutputBuffer and HistoryBuffer (rgba16f
// images, the history read-only: last frame's result, alpha its age in frames, 0 none; the
// output readable for DENOISE_BLEND), TargetBuffer (DENOISE_BLEND),
// SurfaceDepthBuffer (an rg32ui image, read-only with DENOISE_SURFACE_IMAGE), MotionBuffer (an
// rg32ui image, write-only with DENOISE_MOTION_WRITTEN, else read-only; the reader also
// MotionSurfaceBuffer, read-only rg32ui: the writer's SurfaceDepthBuffer),
// VelocityBuffer, IsPassthru, BlendAmount, BlurDirection and BufferDimensions declared. The
// program defines, besides the surface tests of the filters:
//   float MaxHistoryAge(ivec2 pixel, vec3 surface, float viewDepth, vec2 velocity): the most frames
//       it accumulates;
//   float BlurRadius(ivec2 pixel, vec3 surface, float age, float viewDepth): the blur's reach in
//       pixels;
//   SurfaceWord and SurfaceOfWord (Library/DenoisingFilters.glsl); with DENOISE_MOTION_WRITTEN,
//       a SurfaceOfWord that ignores the word's top byte (it holds the motion's bits).

#ifndef LIBRARY_HISTORY_DENOISE_GLSL
#define LIBRARY_HISTORY_DENOISE_GLSL

// Where LightFactors is 1, the factor by which the input's light changed this frame (any size:
// sampled where the pixel lies), which the history follows channel by channel, and in alpha how
// much of it no factor explained (Library/LightChange.glsl), of which the history lets go in
// proportion: none of it is kept where all of it is unexplained (a light switched on from none).
// Where it let go faster than that, the cells the cache starts again behind a sliding spot took
// whole histories with them, and the room stepped by three levels a frame as those cells filled.
uniform sampler2D LightFactorBuffer;
uniform uint LightFactors;

float MaxHistoryAge(ivec2 pixel, vec3 surface, float viewDepth, vec2 velocity);
float BlurRadius(ivec2 pixel, vec3 surface, float age, float viewDepth);

// Younger histories are noisier: the blur reaches this far at the first frame, and half as far
// from the ninth on.
float AgedBlurRadius(float age) { return float(kMaxBlurReach) * mix(1.0, 0.5, clamp((age - 1.0) / 8.0, 0.0, 1.0)); }

void ClearHistory()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (IsInside(pixel, ivec2(BufferDimensions)))
        imageStore(OutputBuffer, pixel, vec4(0.0));
}

// The pixel's motion as one reprojection leaves it for another of the same frame, in two
// images: MotionBuffer x the depth's bits, y the velocity as two halves (its image holds halves,
// so they are exact); the writer's SurfaceDepthBuffer x the inverse view depth's bits, y its
// surface word with the top byte replaced by bits 0-3 the neighbours on the surface
// (NeighbourSurfaces) and bits 4-7 the footprint's texels that show it (FootprintShowsSurface).
// Two image loads in place of two depth gathers, the velocity's point read and the previous
// depths' gather; the writer stores 8 bytes a pixel more than it would without.
uint MotionBits(uint onSurface, bvec4 same)
{
    uvec4 bits = uvec4(same) << uvec4(4u, 5u, 6u, 7u);
    return onSurface | bits.x | bits.y | bits.z | bits.w;
}

#ifdef DENOISE_MOTION_WRITTEN
void StoreMotion(ivec2 pixel, uvec2 word) { imageStore(MotionBuffer, pixel, uvec4(word, 0u, 0u)); }
uvec4 LoadMotion(ivec2 pixel) { return uvec4(0u); }
const bool kReadsMotion = false;
#else
void StoreMotion(ivec2 pixel, uvec2 word) {}
// x the depth's bits, y the velocity, z the inverse view depth's bits, w the motion's bits.
uvec4 LoadMotion(ivec2 pixel)
{
    return uvec4(imageLoad(MotionBuffer, pixel).xy, imageLoad(MotionSurfaceBuffer, pixel).xy >> uvec2(0u, 24u));
}
const bool kReadsMotion = true;
#endif

// Which texels k of the footprint show the surface at `viewPosition` by their depths.
bvec4 FootprintShowsSurface(Footprint footprint, ivec2 size, vec3 viewPosition, float slope)
{
    vec4 depths = FootprintDepths(footprint, size);
    float expected = ExpectedPreviousViewDepth(viewPosition);
    return bvec4(SameSurfaceDepth(depths.x, expected, slope), SameSurfaceDepth(depths.y, expected, slope),
                 SameSurfaceDepth(depths.z, expected, slope), SameSurfaceDepth(depths.w, expected, slope));
}

// Last frame's result where the pixel's surface was, provided the nearest texel of the bilinear
// footprint shows the surface (by depth, `same`, and the program's measures): filtered over the
// footprint where all four texels show it and hold a history, else the nearest texel's own.
// False where it does not or holds no history. The footprint's four texels are image loads and a
// lerp, a fraction of a filtered and a point sampler read; the nearest one is among them.
bool ReprojectHistory(ivec2 pixel, ivec2 size, Footprint footprint, bvec4 same, vec3 surface, out vec4 history)
{
    history = vec4(0.0);
    ivec2 offset = ivec2(greaterThanEqual(footprint.fraction, vec2(0.5)));
    ivec2 nearest = footprint.origin + offset;
    if (!IsInside(nearest, size) || !HistoryMatches(pixel, surface, nearest))
        return false;
    if (!same[offset.x + 2 * offset.y])
        return false;
    bool whole = all(same) && IsInside(footprint.origin, size) && IsInside(footprint.origin + 1, size);
    vec4 t0 = imageLoad(HistoryBuffer, footprint.origin), t1 = imageLoad(HistoryBuffer, footprint.origin + ivec2(1, 0));
    vec4 t2 = imageLoad(HistoryBuffer, footprint.origin + ivec2(0, 1)), t3 = imageLoad(HistoryBuffer, footprint.origin + 1);
    vec2 f = footprint.fraction;
    vec4 filtered = mix(mix(t0, t1, f.x), mix(t2, t3, f.x), f.y);
    // Selects, not an indexed array (which a software rasterizer keeps in memory per lane).
    vec4 own = offset.y == 0 ? (offset.x == 0 ? t0 : t1) : (offset.x == 0 ? t2 : t3);
    history = whole && filtered.a >= 1.0 ? filtered : own;
    return history.a > 0.0 && !any(isnan(history)) && !any(isinf(history));
}

// `withMotion` is a constant of each kernel, so the paths not taken compile away. Neither this nor
// Filter returns early: after an early return llvmpipe's loads cost more than the work of a lane
// that has nothing to do. Off the image the loads give 0 and the stores are dropped.
void Reproject(bool withMotion)
{
    ivec2 size = ivec2(BufferDimensions);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    bool reads = withMotion && kReadsMotion, writes = withMotion && !kReadsMotion;
    vec3 current = FiniteOrZero(LoadColor(pixel).rgb);
    uvec4 motion = reads ? LoadMotion(pixel) : uvec4(0u);
    vec4 neighbourDepths = vec4(0.0);
    float depth, inverseViewDepth;
    if (reads)
    {
        depth = uintBitsToFloat(motion.x);
        inverseViewDepth = uintBitsToFloat(motion.z);
    }
    else
    {
#ifdef DENOISE_GATHER_DEPTHS
        depth = GatherDepths(pixel, size, neighbourDepths);
#else
        depth = texelFetch(DepthBuffer, pixel, 0).r;
#endif
        inverseViewDepth = InverseViewDepthOf(depth);
    }
    // All of it before the pixel without a surface leaves, so that the motion is stored once:
    // llvmpipe runs both sides of a branch, a store in each would cost twice.
    vec3 viewPosition = DenoiseViewPosition(PixelUV(pixel, size), depth);
    vec2 velocity;
    uint onSurface;
    bvec4 same;
    Footprint footprint;
    if (reads)
    {
        velocity = unpackHalf2x16(motion.y);
        onSurface = motion.w & 15u;
        same = notEqual(uvec4(motion.w) & uvec4(16u, 32u, 64u, 128u), uvec4(0u));
        footprint = PreviousFootprint(pixel, size, velocity);
    }
    else
    {
        float slope;
        onSurface = NeighbourSurfaces(pixel, size, 1.0 / max(-viewPosition.z, 1e-6), neighbourDepths, slope);
        velocity = texelFetch(VelocityBuffer, pixel, 0).xy;
        footprint = PreviousFootprint(pixel, size, velocity);
        same = FootprintShowsSurface(footprint, size, viewPosition, slope);
    }
    bool drawn = !(depth >= 1.0); // a NaN depth goes on, as it always did
    uint surfaceWord = SurfaceWord(pixel);
    if (writes)
    {
        StoreMotion(pixel, uvec2(floatBitsToUint(depth), packHalf2x16(drawn ? velocity : vec2(0.0))));
        uint bits = drawn ? MotionBits(onSurface, same) : 0u;
        surfaceWord = (surfaceWord & 0x00ffffffu) | (bits << 24u);
    }
#ifndef DENOISE_SURFACE_IMAGE // the blur's variant reads the image
    imageStore(SurfaceDepthBuffer, pixel, uvec4(floatBitsToUint(inverseViewDepth), surfaceWord, 0u, 0u));
#endif
    vec3 mean, deviation;
    NeighbourhoodStats(pixel, size, current, onSurface, mean, deviation);
    vec3 surface = SurfaceAt(pixel);
    vec4 history;
    bool found = ReprojectHistory(pixel, size, footprint, same, surface, history);
    if (LightFactors != 0u)
    {
        vec4 relight = textureLod(LightFactorBuffer, PixelUV(pixel, size), 0.0);
        history.rgb *= relight.rgb;
        history.a *= clamp(1.0 - relight.a, 0.0, 1.0);
    }
    float maxAge = MaxHistoryAge(pixel, surface, -viewPosition.z, velocity);
    // No surface: nothing to accumulate.
    imageStore(OutputBuffer, pixel, drawn ? AccumulateHistory(current, mean, deviation, found, history, maxAge) : vec4(current, 0.0));
}

// The target from the blurred colour and the reprojected history.
vec4 BlendedTarget(vec3 blurred, vec3 temporal) { return vec4(mix(temporal, blurred, clamp(BlendAmount, 0.0, 1.0)), 1.0); }

void Filter()
{
    ivec2 size = ivec2(BufferDimensions);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    vec4 centre = LoadColor(pixel);
    centre.rgb = FiniteOrZero(centre.rgb);
    vec4 surface = TapSurface(pixel, size);
    surface = surface.w > 0.0 ? surface : vec4(0.0);
    float radius = surface.w > 0.0 ? BlurRadius(pixel, surface.xyz, centre.a, 1.0 / surface.w) : 0.0;
    vec3 result = radius >= 0.5 ? BlurLine(pixel, size, centre, surface, radius, BlurDirection) : centre.rgb;
    imageStore(OutputBuffer, pixel, vec4(result, centre.a));
#ifdef DENOISE_BLEND
    // The history as stored (half floats), read back as Blend would read it: rounding the result
    // in the shader (packHalf2x16) differs from the image's own conversion in the last bit.
    vec3 held = imageLoad(OutputBuffer, pixel).rgb;
    imageStore(TargetBuffer, pixel, BlendedTarget(held, imageLoad(HistoryBuffer, pixel).rgb));
#endif
}

void Blend()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!IsInside(pixel, ivec2(BufferDimensions)))
        return;
    vec4 color = LoadColor(pixel);
    if (IsPassthru != 0u)
    {
        imageStore(OutputBuffer, pixel, color);
        return;
    }
    imageStore(OutputBuffer, pixel, BlendedTarget(color.rgb, imageLoad(HistoryBuffer, pixel).rgb));
}

#endif
