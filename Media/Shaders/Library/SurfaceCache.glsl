// What the surface cache ("SurfaceCache", "LightSampling") and its callers exchange per ray (C++:
// Framework/Lighting/Internal/SurfaceCache.h):
//   the ray's hit normal, one word: octahedral, two 16-bit signed fractions; 0 for no hit;
//   the ray's radiance, two words: red and green, blue and the hit distance (in world units along
//     the ray) as half floats; the distance is negative for a miss; the lowest bits of red and
//     green carry how much the light at the hit changed (Library/LightChange.glsl);
//   a shadow ray, 16 bytes: where light is gathered (already pushed off its surface) and the
//     index of the ray whose hit it lights, SHADOW_RAY_NONE when there is nothing to light;
//   a shadow ray's radiance, two words: the direct light there as the cosine-weighted mean of
//     the incoming radiance (irradiance over pi), red and green, blue and 0, as half floats.

#ifndef LIBRARY_SURFACE_CACHE_GLSL
#define LIBRARY_SURFACE_CACHE_GLSL

#define SHADOW_RAY_NONE 0xFFFFFFFFu
#define RAY_NORMAL_NONE 0u
// The largest finite half float: radiance beyond it is clamped rather than turned to infinity.
#define RAY_RADIANCE_MAX 65504.0

struct ShadowRay
{
    vec3 position;
    uint rayIndex;
};

uint PackRayNormal(vec3 n)
{
    n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
    vec2 e = n.z >= 0.0 ? n.xy : (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    uint word = packSnorm2x16(e);
    // The word 0 means "no hit"; the direction it would stand for, +z, is one step of x away.
    return word == RAY_NORMAL_NONE ? 1u : word;
}

vec3 UnpackRayNormal(uint word)
{
    vec2 e = unpackSnorm2x16(word);
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    float t = max(-n.z, 0.0);
    n.xy += vec2(n.x >= 0.0 ? -t : t, n.y >= 0.0 ? -t : t);
    return normalize(n);
}

float Luminance(vec3 color) { return dot(color, vec3(0.2126, 0.7152, 0.0722)); }

// Radiance clamped into the half range; NaN and negative parts become 0.
vec3 ClampRadiance(vec3 radiance)
{
    bvec3 bad = isnan(radiance);
    return clamp(vec3(bad.x ? 0.0 : radiance.x, bad.y ? 0.0 : radiance.y, bad.z ? 0.0 : radiance.z), 0.0,
                 RAY_RADIANCE_MAX);
}

uvec2 PackRadiance(vec3 radiance, float w)
{
    radiance = ClampRadiance(radiance);
    return uvec2(packHalf2x16(radiance.rg), packHalf2x16(vec2(radiance.b, clamp(w, -RAY_RADIANCE_MAX, RAY_RADIANCE_MAX))));
}

vec4 UnpackRadiance(uvec2 words) { return vec4(unpackHalf2x16(words.x), unpackHalf2x16(words.y)); }

// Light in one word of the cache's table (SurfaceCache.comp and its debug view): red, green and
// blue as 9-bit mantissas of one shared 5-bit exponent, rounded; negative and NaN parts become 0.
uint PackRGB9E5(vec3 c)
{
    const float kMax = 65408.0;
    c = clamp(ClampRadiance(c), 0.0, kMax);
    float m = max(c.r, max(c.g, c.b));
    int e = max(-16, int(floor(log2(max(m, 1e-30))))) + 16;
    float scale = exp2(float(e - 24));
    if (floor(m / scale + 0.5) >= 512.0)
    {
        ++e;
        scale *= 2.0;
    }
    uvec3 q = uvec3(min(floor(c / scale + 0.5), vec3(511.0)));
    return q.r | (q.g << 9u) | (q.b << 18u) | (uint(e) << 27u);
}

vec3 UnpackRGB9E5(uint w)
{
    return vec3(uvec3(w, w >> 9u, w >> 18u) & 511u) * exp2(float(int(w >> 27u) - 24));
}

#endif
