// Procedural noise shared by generated shading and texture code.

#ifndef LIBRARY_NOISE_GLSL
#define LIBRARY_NOISE_GLSL

// Integer hash of a lattice point to [0, 1): no sin(), so results do not drift with the size
// of the coordinates.
float NoiseHash(in ivec3 p)
{
    uvec3 q = uvec3(p) * uvec3(1597334673u, 3812015801u, 2798796415u);
    uint n = (q.x ^ q.y ^ q.z) * 1597334673u;
    n ^= n >> 16;
    n *= 2246822519u;
    n ^= n >> 13;
    return float(n) * (1.0f / 4294967296.0f);
}

// Value noise on the unit lattice with a quintic fade, in [0, 1]. The eight corners' hashes share
// their per-axis products: NoiseHash of each corner, with the multiplies done once per axis.
float ValueNoise3(in vec3 p)
{
    ivec3 i = ivec3(floor(p));
    vec3 f = fract(p);
    vec3 u = f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
    const uvec3 k = uvec3(1597334673u, 3812015801u, 2798796415u);
    uvec3 q0 = uvec3(i) * k;
    uvec3 q1 = q0 + k;
    uint y0z0 = q0.y ^ q0.z, y1z0 = q1.y ^ q0.z, y0z1 = q0.y ^ q1.z, y1z1 = q1.y ^ q1.z;
    uvec4 lo = uvec4(y0z0, y1z0, y0z1, y1z1) ^ q0.x;
    uvec4 hi = uvec4(y0z0, y1z0, y0z1, y1z1) ^ q1.x;
    lo *= 1597334673u;
    hi *= 1597334673u;
    lo ^= lo >> 16;
    hi ^= hi >> 16;
    lo *= 2246822519u;
    hi *= 2246822519u;
    lo ^= lo >> 13;
    hi ^= hi >> 13;
    vec4 a = vec4(lo) * (1.0f / 4294967296.0f);
    vec4 b = vec4(hi) * (1.0f / 4294967296.0f);
    vec4 x = mix(a, b, u.x); // x00, x10, x01, x11
    return mix(mix(x.x, x.y, u.y), mix(x.z, x.w, u.y), u.z);
}

// Fractal Brownian motion of a point: `octaveCount` octaves of value noise, each at twice the
// frequency and half the weight of the one before, normalised back to [0, 1]. The three channels
// read the field at far-apart offsets, so they are independent. Callers pass a literal count, so
// the loop unrolls.
vec3 FBM3Octaves(in vec3 p, in int octaveCount)
{
    vec3 sum = vec3(0.0f);
    float weight = 0.5f;
    float total = 0.0f;
    for (int octave = 0; octave < octaveCount; ++octave)
    {
        sum += weight * vec3(ValueNoise3(p), ValueNoise3(p + vec3(31.416f, 47.853f, 12.679f)),
                             ValueNoise3(p + vec3(-71.291f, 5.413f, 93.127f)));
        total += weight;
        weight *= 0.5f;
        p = p * 2.0f + vec3(0.131f, 0.737f, 0.419f);
    }
    return sum / total;
}

// Five octaves: the count where a caller names none.
vec3 FBM3(in vec3 p)
{
    return FBM3Octaves(p, 5);
}

// Integer hash of a 4D lattice point: the same mixing as NoiseHash, over four coordinates.
uint NoiseHash4(in ivec4 p)
{
    uvec4 q = uvec4(p) * uvec4(1597334673u, 3812015801u, 2798796415u, 2246822519u);
    uint n = (q.x ^ q.y ^ q.z ^ q.w) * 1597334673u;
    n ^= n >> 16;
    n *= 2246822519u;
    n ^= n >> 13;
    return n;
}

// The dot product of p with one of the 32 lattice gradients that have a zero and three
// components of +-1, chosen by the top five bits of the hash.
float PerlinGradient4(in uint hash, in vec4 p)
{
    uint h = hash >> 27;
    float u = h < 24u ? p.x : p.y;
    float v = h < 16u ? p.y : p.z;
    float w = h < 8u ? p.z : p.w;
    return ((h & 1u) != 0u ? -u : u) + ((h & 2u) != 0u ? -v : v) + ((h & 4u) != 0u ? -w : w);
}

// 4D gradient noise: zero on the integer lattice, about [-1, 1] between, with the quintic fade
// so the field is smooth in all four coordinates. Generators animate 3D noise along the fourth.
float Perlin4D(in vec4 p)
{
    ivec4 i = ivec4(floor(p));
    vec4 f = fract(p);
    vec4 u = f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
    float corners[16];
    for (int c = 0; c < 16; ++c)
    {
        ivec4 o = ivec4(c & 1, (c >> 1) & 1, (c >> 2) & 1, (c >> 3) & 1);
        corners[c] = PerlinGradient4(NoiseHash4(i + o), f - vec4(o));
    }
    for (int c = 0; c < 8; ++c)
        corners[c] = mix(corners[2 * c], corners[2 * c + 1], u.x);
    for (int c = 0; c < 4; ++c)
        corners[c] = mix(corners[2 * c], corners[2 * c + 1], u.y);
    for (int c = 0; c < 2; ++c)
        corners[c] = mix(corners[2 * c], corners[2 * c + 1], u.z);
    return mix(corners[0], corners[1], u.w);
}

// The quintic step: zero first and second derivatives at both edges.
float smootherstep(in float edge0, in float edge1, in float x)
{
    float t = clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

#endif
