// The four passes of the path tracer's diffuse and specular denoisers over a pair of history
// images; each program's kernels call these bodies.
//
//   ClearHistory    the empty history: alpha 0 (no frames) everywhere.
//   Reproject       the input accumulated onto last frame's history (HistoryBuffer) where the
//                   pixel's surface was, into OutputBuffer with its age in alpha;
//                   the pixel's inverse view depth and SurfaceWord into SurfaceDepthBuffer.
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
// SurfaceDepthBuffer (an rg32ui image, read-only with DENOISE_SURFACE_IMAGE),
// VelocityBuffer, IsPassthru, BlendAmount, BlurDirection and BufferDimensions declared. The
// program defines, besides the surface tests of the filters:
//   float MaxHistoryAge(ivec2 pixel, vec3 surface, float viewDepth, vec2 velocity): the most frames
//       it accumulates;
//   float BlurRadius(ivec2 pixel, vec3 surface, float age, float viewDepth): the blur's reach in
//       pixels;
//   SurfaceWord and SurfaceOfWord (Library/DenoisingFilters.glsl).

#ifndef LIBRARY_HISTORY_DENOISE_GLSL
#define LIBRARY_HISTORY_DENOISE_GLSL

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

// Last frame's result where the pixel's surface was, provided the nearest texel of the bilinear
// footprint shows the surface (by depth and the program's measures): filtered over the footprint
// where all four texels show it and hold a history, else the nearest texel's own. False where it
// does not or holds no history. The footprint's four texels are image loads and a lerp, a
// fraction of a filtered and a point sampler read; the nearest one is among them.
bool ReprojectHistory(ivec2 pixel, ivec2 size, vec3 viewPosition, vec3 surface, float slope, vec2 velocity,
                      out vec4 history)
{
    history = vec4(0.0);
    Footprint footprint = PreviousFootprint(pixel, size, velocity);
    ivec2 offset = ivec2(greaterThanEqual(footprint.fraction, vec2(0.5)));
    ivec2 nearest = footprint.origin + offset;
    if (!IsInside(nearest, size) || !HistoryMatches(pixel, surface, nearest))
        return false;
    vec4 depths = FootprintDepths(footprint, size);
    float expected = ExpectedPreviousViewDepth(viewPosition);
    bvec4 same = bvec4(SameSurfaceDepth(depths.x, expected, slope), SameSurfaceDepth(depths.y, expected, slope),
                       SameSurfaceDepth(depths.z, expected, slope), SameSurfaceDepth(depths.w, expected, slope));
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

void Reproject()
{
    ivec2 size = ivec2(BufferDimensions);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!IsInside(pixel, size))
        return;
    vec3 current = FiniteOrZero(LoadColor(pixel).rgb);
    vec4 neighbourDepths = vec4(0.0);
#ifdef DENOISE_GATHER_DEPTHS
    float depth = GatherDepths(pixel, size, neighbourDepths);
#else
    float depth = texelFetch(DepthBuffer, pixel, 0).r;
#endif
#ifndef DENOISE_SURFACE_IMAGE // the blur's variant reads the image
    imageStore(SurfaceDepthBuffer, pixel, uvec4(floatBitsToUint(InverseViewDepthOf(depth)), SurfaceWord(pixel), 0u, 0u));
#endif
    if (depth >= 1.0)
    {
        imageStore(OutputBuffer, pixel, vec4(current, 0.0)); // no surface: nothing to accumulate
        return;
    }
    vec3 viewPosition = DenoiseViewPosition(PixelUV(pixel, size), depth);
    float inverseDepth = 1.0 / max(-viewPosition.z, 1e-6);
    vec3 mean, deviation;
    float slope;
    Neighbourhood(pixel, size, current, inverseDepth, neighbourDepths, mean, deviation, slope);
    vec2 velocity = texelFetch(VelocityBuffer, pixel, 0).xy;
    vec3 surface = SurfaceAt(pixel);
    vec4 history;
    bool found = ReprojectHistory(pixel, size, viewPosition, surface, slope, velocity, history);
    float maxAge = MaxHistoryAge(pixel, surface, -viewPosition.z, velocity);
    imageStore(OutputBuffer, pixel, AccumulateHistory(current, mean, deviation, found, history, maxAge));
}

// The target from the blurred colour and the reprojected history.
vec4 BlendedTarget(vec3 blurred, vec3 temporal) { return vec4(mix(temporal, blurred, clamp(BlendAmount, 0.0, 1.0)), 1.0); }

void Filter()
{
    ivec2 size = ivec2(BufferDimensions);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!IsInside(pixel, size))
        return;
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
