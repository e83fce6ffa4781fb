// The temporal and spatial steps the denoisers share: the input's neighbourhood that bounds the
// reprojected history, the history's accumulation, and one line of the separable edge-stopping
// blur. Every texel fetch of a full-screen pass costs about as much as the pass's
// own write on llvmpipe, so the steps fetch as few as they can: the neighbourhood is the pixel and
// its four neighbours, a blur line five taps over its radius (the next pass, and the history fed
// back from frame to frame, fill what lies between them).
//
// Include after Library/Denoising.glsl and Library/GBuffer.glsl, with ColorBuffer (the image
// being filtered: a sampler, or a read-only image with DENOISE_COLOR_IMAGE) declared. The program
// defines after the include what it compares surfaces by:
//   vec3 SurfaceAt(ivec2 pixel): its surface attributes at a pixel of this frame;
//   float SurfaceWeight(vec3 surface, vec3 tap): a blur tap's weight by them;
//   bool HistoryMatches(ivec2 pixel, vec3 surface, ivec2 previous): whether the previous frame's
//       texel shows the pixel's surface by them (depth is compared apart, by the reprojection).
// A program whose blur reads its surfaces and inverse depths from one rg32ui image that an
// earlier pass wrote (DENOISE_SURFACE_IMAGE: SurfaceDepthBuffer, x the inverse depth's bits, y a
// word of the surface) defines besides:
//   uint SurfaceWord(ivec2 pixel): SurfaceAt's attributes in one word;
//   vec3 SurfaceOfWord(uint word): the same attributes as SurfaceAt gives.

#ifndef LIBRARY_DENOISING_FILTERS_GLSL
#define LIBRARY_DENOISING_FILTERS_GLSL

vec3 SurfaceAt(ivec2 pixel);
float SurfaceWeight(vec3 surface, vec3 tap);
bool HistoryMatches(ivec2 pixel, vec3 surface, ivec2 previous);
uint SurfaceWord(ivec2 pixel);
vec3 SurfaceOfWord(uint word);

// The longest history a pixel accumulates: 1 / kMaxHistoryAge is the least weight of the input.
const float kMaxHistoryAge = 32.0;
// Neighbourhood standard deviations the history may stray from the input's mean.
const float kHistoryClampExtent = 2.0;
// Farthest a blur line reaches each way, in pixels.
const int kMaxBlurReach = 8;

// A point read of the input. A program that binds ColorBuffer as a read-only image (a fraction of
// a sampler's cost on a software rasterizer) defines DENOISE_COLOR_IMAGE before the include; one
// that defines DENOISE_GATHER_DEPTHS passes Neighbourhood the depths GatherDepths read.
#ifdef DENOISE_COLOR_IMAGE
vec4 LoadColor(ivec2 pixel) { return imageLoad(ColorBuffer, pixel); }
#else
vec4 LoadColor(ivec2 pixel) { return texelFetch(ColorBuffer, pixel, 0); }
#endif

// The depth texels about a pixel's corners by two gathers, a sampler read each: the top-left one
// holds (x - 1, y), (x, y) and (x, y - 1), the bottom-right one (x + 1, y) and (x, y + 1). The
// four neighbours' depths (left, right, up, down) in `neighbours`; returns the pixel's own.
float GatherDepths(ivec2 pixel, ivec2 size, out vec4 neighbours)
{
    vec4 low = textureGather(DepthBuffer, vec2(pixel) / vec2(size), 0);
    vec4 high = textureGather(DepthBuffer, (vec2(pixel) + 1.0) / vec2(size), 0);
    neighbours = vec4(low.x, high.z, low.z, high.x);
    return low.y;
}

// Which of the pixel's four neighbours (bit k: left, right, up, down) lie on its surface by
// their depths, and the surface's slope from them (relative change of depth per pixel).
// `neighbourDepths` are the neighbours' depth texels (left, right, up, down) where the caller has
// them (DENOISE_GATHER_DEPTHS: GatherDepths), else they are read here.
uint NeighbourSurfaces(ivec2 pixel, ivec2 size, float inverseDepth, vec4 neighbourDepths, out float slope)
{
    const ivec2 kOffsets[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
    float depths[4];
    uint onSurface = 0u;
    for (int k = 0; k < 4; ++k)
    {
        ivec2 neighbour = pixel + kOffsets[k];
#ifdef DENOISE_GATHER_DEPTHS
        depths[k] = IsInside(neighbour, size) ? InverseViewDepthOf(neighbourDepths[k]) : 0.0;
#else
        depths[k] = InverseDepthAt(neighbour, size);
#endif
        // Negated, so that a NaN depth counts as on the surface.
        onSurface |= !(abs(depths[k] - inverseDepth) > 0.1 * inverseDepth) ? 1u << k : 0u;
    }
    slope = abs(FlatterStep(inverseDepth, depths[0], depths[1])) + abs(FlatterStep(inverseDepth, depths[2], depths[3]));
    slope = min(slope / inverseDepth, kDenoiseMaxSlope);
    return onSurface;
}

// Mean and standard deviation of the input over the pixel and those of its four neighbours in
// `onSurface` (NeighbourSurfaces).
void NeighbourhoodStats(ivec2 pixel, ivec2 size, vec3 current, uint onSurface, out vec3 mean, out vec3 deviation)
{
    const ivec2 kOffsets[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
    vec3 sum = current, squares = current * current;
    float count = 1.0;
    for (int k = 0; k < 4; ++k)
    {
        vec3 value = FiniteOrZero(LoadColor(clamp(pixel + kOffsets[k], ivec2(0), size - 1)).rgb);
        if ((onSurface & (1u << k)) == 0u)
            continue;
        sum += value;
        squares += value * value;
        count += 1.0;
    }
    mean = sum / count;
    deviation = sqrt(max(squares / count - mean * mean, vec3(0.0)));
}

// NeighbourSurfaces and NeighbourhoodStats in one.
void Neighbourhood(ivec2 pixel, ivec2 size, vec3 current, float inverseDepth, vec4 neighbourDepths, out vec3 mean,
                   out vec3 deviation, out float slope)
{
    NeighbourhoodStats(pixel, size, current, NeighbourSurfaces(pixel, size, inverseDepth, neighbourDepths, slope), mean,
                       deviation);
}

// Accumulates `current` onto the reprojected history: the history kept within the input's
// neighbourhood (what changed or moved beyond the noise is let go), weighted by its age up to
// `maxAge` frames. Returns the colour and its new age.
vec4 AccumulateHistory(vec3 current, vec3 mean, vec3 deviation, bool found, vec4 history, float maxAge)
{
    float age = min((found ? history.a : 0.0) + 1.0, max(maxAge, 1.0));
    vec3 kept = clamp(found ? history.rgb : current, mean - kHistoryClampExtent * deviation,
                      mean + kHistoryClampExtent * deviation);
    return vec4(mix(kept, current, 1.0 / age), age);
}

// A pixel's surface attributes (xyz, those of the nearest pixel on the image) and inverse depth
// (w, 0 off the image). With DENOISE_SURFACE_IMAGE one image load gives both.
vec4 TapSurface(ivec2 pixel, ivec2 size)
{
#ifdef DENOISE_SURFACE_IMAGE
    uvec2 stored = imageLoad(SurfaceDepthBuffer, clamp(pixel, ivec2(0), size - 1)).xy;
    return vec4(SurfaceOfWord(stored.y), IsInside(pixel, size) ? uintBitsToFloat(stored.x) : 0.0);
#else
    return vec4(SurfaceAt(clamp(pixel, ivec2(0), size - 1)), InverseDepthAt(pixel, size));
#endif
}

// A tap of a blur line `offset` pixels from the centre, of surface `tapSurface` (TapSurface: w 0
// for none) and spatial weight `gauss`, added to the sums with its weight.
void AddBlurTap(ivec2 pixel, ivec2 size, ivec2 offset, vec4 tapSurface, float gauss, vec4 surface, float slope,
                float luminance, float tolerance, inout vec3 sum, inout float weightSum)
{
    ivec2 tap = clamp(pixel + offset, ivec2(0), size - 1);
    vec3 value = FiniteOrZero(LoadColor(tap).rgb);
    float weight = tapSurface.w > 0.0 ? gauss : 0.0;
    weight *= DepthWeight(tapSurface.w, surface.w + slope * float(offset.x + offset.y)) * SurfaceWeight(surface.xyz, tapSurface.xyz) *
              LuminanceWeight(luminance, Luminance(value), tolerance);
    sum += weight * value;
    weightSum += weight;
}

// One line of the separable blur through `pixel` (xyz the surface, w its inverse depth) along
// `direction`, of five taps: the centre, its two neighbours (so that no pattern of fine stripes
// slips between the taps) and two at the radius, whose spatial weights follow a Gaussian of half
// the radius. Each is weighted by the centre's plane (its slope from the neighbours, on the
// flatter side), the program's surface weight and the luminance contrast. The centre's alpha is
// its age.
vec3 BlurLine(ivec2 pixel, ivec2 size, vec4 centre, vec4 surface, float radius, ivec2 direction)
{
    int reach = clamp(int(round(radius)), 2, kMaxBlurReach);
    // The neighbours' surfaces serve the slope and their own taps.
    vec4 behind = TapSurface(pixel - direction, size), ahead = TapSurface(pixel + direction, size);
    float slope = FlatterStep(surface.w, behind.w, ahead.w);
    float luminance = Luminance(centre.rgb);
    float tolerance = LuminanceTolerance(centre.a);
    float near = exp(-2.0 / (radius * radius)); // at 1 pixel; at the radius exp(-2)
    vec3 sum = centre.rgb;
    float weightSum = 1.0;
    AddBlurTap(pixel, size, -reach * direction, TapSurface(pixel - reach * direction, size), 0.1353, surface, slope,
               luminance, tolerance, sum, weightSum);
    AddBlurTap(pixel, size, -direction, behind, near, surface, slope, luminance, tolerance, sum, weightSum);
    AddBlurTap(pixel, size, direction, ahead, near, surface, slope, luminance, tolerance, sum, weightSum);
    AddBlurTap(pixel, size, reach * direction, TapSurface(pixel + reach * direction, size), 0.1353, surface, slope,
               luminance, tolerance, sum, weightSum);
    return sum / weightSum;
}

#endif
