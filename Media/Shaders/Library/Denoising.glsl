// What the denoising kernels share: depths of this and the previous frame, where a pixel's
// surface stood last frame, and the weights that keep a blur on one surface.
//
// The including program defines FW_USE_PROJECTION_INVERSE, FW_USE_PREVIOUS_PROJECTION_INVERSE,
// FW_USE_VIEW_INVERSE and FW_USE_PREVIOUS_VIEW before BuiltIns.glsl, and declares the samplers
// DepthBuffer and PreviousDepthBuffer before including this file.

#ifndef LIBRARY_DENOISING_GLSL
#define LIBRARY_DENOISING_GLSL

// A previous-frame texel shows the same surface when its view depth is within this share of the
// expected one, plus the surface's own slope per pixel (the footprint reaches a pixel away).
const float kDenoiseDepthTolerance = 0.05;
// Steeper slopes than this are edges, not surfaces.
const float kDenoiseMaxSlope = 0.25;
// Relative depth difference from the centre's plane at which a blur tap's weight reaches 0.
const float kDenoiseDepthCutoff = 0.05;
// Luminance below which contrasts are not told apart (dark noise is not an edge).
const float kDenoiseDarkLuminance = 0.01;

float Luminance(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }

bool IsInside(ivec2 pixel, ivec2 size) { return all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, size)); }

vec2 PixelUV(ivec2 pixel, ivec2 size) { return (vec2(pixel) + 0.5) / vec2(size); }

// This frame's view-space position at uv from its depth.
vec3 DenoiseViewPosition(vec2 uv, float depth)
{
    vec4 p = ProjectionInverse * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}

// The view depth (distance along the view axis) of a depth, from the two rows of the inverse
// projection that give it: they do not depend on x and y, jitter or not.
float ViewDepthOf(mat4 projectionInverse, float depth)
{
    float z = depth * 2.0 - 1.0;
    return -(projectionInverse[2][2] * z + projectionInverse[3][2]) / (projectionInverse[2][3] * z + projectionInverse[3][3]);
}

// The distance along the previous camera's view axis of this frame's view-space point: what the
// previous depth shows there if the surface did not move.
float ExpectedPreviousViewDepth(vec3 viewPosition) { return -(PreviousView * (ViewInverse * vec4(viewPosition, 1.0))).z; }

// 1 / view depth of a depth of this frame, 0 where nothing was drawn. A plane is linear in it
// across the screen, so blur taps are compared with the centre's plane in these units.
float InverseViewDepthOf(float depth) { return depth < 1.0 ? 1.0 / max(ViewDepthOf(ProjectionInverse, depth), 1e-6) : 0.0; }

// InverseViewDepthOf this frame's pixel. With DENOISE_SURFACE_IMAGE, from the rg32ui image
// SurfaceDepthBuffer that an earlier pass filled with it (x, the float's bits).
float InverseViewDepth(ivec2 pixel)
{
#ifdef DENOISE_SURFACE_IMAGE
    return uintBitsToFloat(imageLoad(SurfaceDepthBuffer, pixel).x);
#else
    return InverseViewDepthOf(texelFetch(DepthBuffer, pixel, 0).r);
#endif
}

// InverseViewDepth, 0 off the image.
float InverseDepthAt(ivec2 pixel, ivec2 size)
{
    return IsInside(pixel, size) ? InverseViewDepth(clamp(pixel, ivec2(0), size - 1)) : 0.0;
}

// Of the changes of inverse depth to the two neighbours along a line, the one on the flatter side
// (an edge on one side does not tilt the plane); 0 without a drawn neighbour.
float FlatterStep(float inverseDepth, float behind, float ahead)
{
    float toAhead = ahead > 0.0 ? ahead - inverseDepth : 0.0, fromBehind = behind > 0.0 ? inverseDepth - behind : 0.0;
    if (ahead <= 0.0)
        return fromBehind;
    if (behind <= 0.0)
        return toAhead;
    return abs(toAhead) < abs(fromBehind) ? toAhead : fromBehind;
}

// The 2 x 2 previous-frame texels about the point `velocity` (uv motion, current - previous) takes
// the pixel back to: texel k is origin + (k & 1, k >> 1) with bilinear weight FootprintWeight.
struct Footprint
{
    ivec2 origin;
    vec2 fraction;
};

Footprint PreviousFootprint(ivec2 pixel, ivec2 size, vec2 velocity)
{
    vec2 texel = (PixelUV(pixel, size) - velocity) * vec2(size) - 0.5;
    Footprint footprint;
    footprint.origin = ivec2(floor(texel));
    footprint.fraction = texel - floor(texel);
    return footprint;
}

ivec2 FootprintTexel(Footprint footprint, int k) { return footprint.origin + ivec2(k & 1, k >> 1); }

float FootprintWeight(Footprint footprint, int k)
{
    vec2 w = mix(1.0 - footprint.fraction, footprint.fraction, vec2(ivec2(k & 1, k >> 1)));
    return w.x * w.y;
}

// Whether a previous-frame depth shows the surface expected at `expectedDepth` (its previous view
// depth) within the tolerance and the surface's slope; never where nothing was drawn.
bool SameSurfaceDepth(float previousDepth, float expectedDepth, float slope)
{
    return previousDepth < 1.0 &&
           abs(ViewDepthOf(PreviousProjectionInverse, previousDepth) - expectedDepth) <= (kDenoiseDepthTolerance + slope) * expectedDepth;
}

// The depths of the footprint's texels k = 0..3 from one gather (whose order is (0, 1), (1, 1),
// (1, 0), (0, 0)).
vec4 FootprintDepths(Footprint footprint, ivec2 size)
{
    return textureGather(PreviousDepthBuffer, (vec2(footprint.origin) + 1.0) / vec2(size), 0).wzxy;
}

// Blur weights, all of Tukey's biweight (1 - x^2)^2 up to x = 1, 0 beyond: smooth, and 0 for what
// lies clearly apart (transcendentals cost as much as texel fetches on llvmpipe, so none here).
float Biweight(float x)
{
    float t = max(1.0 - x * x, 0.0);
    return t * t;
}

// Depth: the tap against the centre's plane; 0 from kDenoiseDepthCutoff of relative difference.
float DepthWeight(float tapInverseDepth, float planeInverseDepth)
{
    return Biweight(abs(tapInverseDepth - planeInverseDepth) / (max(tapInverseDepth, 1e-6) * kDenoiseDepthCutoff));
}

// Normals: the cosine to the 32nd power.
float NormalWeight(vec3 normal, vec3 tapNormal)
{
    float c = max(dot(normal, tapNormal), 0.0);
    c *= c;
    c *= c;
    c *= c;
    c *= c;
    return c * c;
}

// Luminance: by the contrast of the two, 0 from 2.5 times a tolerance that narrows as the
// history (and with it the image) settles.
float LuminanceTolerance(float age) { return mix(0.35, 0.12, clamp((age - 1.0) / 8.0, 0.0, 1.0)); }

float LuminanceWeight(float luminance, float tapLuminance, float tolerance)
{
    float contrast = abs(luminance - tapLuminance) / (luminance + tapLuminance + kDenoiseDarkLuminance);
    return Biweight(contrast / (2.5 * tolerance));
}

#endif
