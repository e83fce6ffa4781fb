// The four passes of the path tracer's diffuse and specular denoisers over a pair of history
// images; each program's kernels call these bodies.
//
//   ClearHistory    the empty history: alpha 0 (no frames) everywhere.
//   Reproject       the input accumulated onto last frame's history where the pixel's surface
//                   was (Library/DenoisingFilters.glsl), into OutputBuffer with its age in alpha;
//                   the pixel's inverse view depth into InverseDepthBuffer.
//   Filter          one line of the separable blur along BlurDirection; run across, then down
//                   into this frame's history. Runs with DENOISE_INVERSE_DEPTH_IMAGE: its depths
//                   come from InverseDepthBuffer.
//   Blend           the target from the blurred ColorBuffer and the reprojected HistoryBuffer by
//                   BlendAmount; a copy of ColorBuffer (the raw input) in pass-through.
//
// Include after Library/DenoisingFilters.glsl, with OutputBuffer (an rgba16f image),
// InverseDepthBuffer (an r32f image, read-only with DENOISE_INVERSE_DEPTH_IMAGE),
// VelocityBuffer, IsPassthru, BlendAmount, BlurDirection and BufferDimensions declared. The
// program defines, besides the surface tests of the filters:
//   float MaxHistoryAge(ivec2 pixel, vec3 surface, float viewDepth, vec2 velocity): the most frames
//       it accumulates;
//   float BlurRadius(ivec2 pixel, vec3 surface, float age, float viewDepth): the blur's reach in
//       pixels.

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

void Reproject()
{
    ivec2 size = ivec2(BufferDimensions);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!IsInside(pixel, size))
        return;
    vec3 current = FiniteOrZero(LoadColor(pixel).rgb);
    float depth = texelFetch(DepthBuffer, pixel, 0).r;
#ifndef DENOISE_INVERSE_DEPTH_IMAGE // the blur's variant reads the image
    imageStore(InverseDepthBuffer, pixel, vec4(InverseViewDepthOf(depth)));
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
    Neighbourhood(pixel, size, current, inverseDepth, mean, deviation, slope);
    vec2 velocity = texelFetch(VelocityBuffer, pixel, 0).xy;
    vec3 surface = SurfaceAt(pixel);
    vec4 history;
    bool found = ReprojectHistory(pixel, size, viewPosition, surface, slope, velocity, history);
    float maxAge = MaxHistoryAge(pixel, surface, -viewPosition.z, velocity);
    imageStore(OutputBuffer, pixel, AccumulateHistory(current, mean, deviation, found, history, maxAge));
}

void Filter()
{
    ivec2 size = ivec2(BufferDimensions);
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (!IsInside(pixel, size))
        return;
    vec4 centre = LoadColor(pixel);
    centre.rgb = FiniteOrZero(centre.rgb);
    float inverseDepth = InverseViewDepth(pixel);
    vec4 surface = inverseDepth > 0.0 ? vec4(SurfaceAt(pixel), inverseDepth) : vec4(0.0);
    float radius = surface.w > 0.0 ? BlurRadius(pixel, surface.xyz, centre.a, 1.0 / surface.w) : 0.0;
    vec3 result = radius >= 0.5 ? BlurLine(pixel, size, centre, surface, radius, BlurDirection) : centre.rgb;
    imageStore(OutputBuffer, pixel, vec4(result, centre.a));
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
    vec3 temporal = texelFetch(HistoryBuffer, pixel, 0).rgb;
    imageStore(OutputBuffer, pixel, vec4(mix(temporal, color.rgb, clamp(BlendAmount, 0.0, 1.0)), 1.0));
}

#endif
