// What the ray-traced GI's programs ("RaytracedGI", "RaytracedReflections") share: the
// octahedral map of a probe's 8 x 8 tile (one world direction per texel, the whole sphere), the
// nine spherical-harmonic coefficients of a probe (half floats: red and green, blue and 0 per
// coefficient) and the cache records' normal code.

#ifndef LIBRARY_RAYTRACED_GI_GLSL
#define LIBRARY_RAYTRACED_GI_GLSL

uint ProbeHash(uint x)
{
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}

#include "Library/SurfaceCache.glsl" // Luminance

// A direction from a point of the unit square, and back.
vec3 OctahedralDecode(vec2 uv)
{
    vec2 e = uv * 2.0 - 1.0;
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    float t = max(-n.z, 0.0);
    n.xy += vec2(n.x >= 0.0 ? -t : t, n.y >= 0.0 ? -t : t);
    return normalize(n);
}

vec2 OctahedralEncode(vec3 n)
{
    n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
    vec2 e = n.z >= 0.0 ? n.xy : (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return e * 0.5 + 0.5;
}

// The solid angle of a texel of the 8 x 8 map: the octahedron's area element grows as 1/|p|^3
// toward the faces' centres; the 64 weights sum to 4 pi.
float OctahedralTexelSolidAngle(uint texel)
{
    const float kNormalisation = 4.0 * 3.14159265 / 201.0722; // over the sum of the 64 raw weights
    vec2 e = (vec2(texel & 7u, texel >> 3u) + 0.5) / 4.0 - 1.0;
    vec3 p = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    float t = max(-p.z, 0.0);
    p.xy += vec2(p.x >= 0.0 ? -t : t, p.y >= 0.0 ? -t : t);
    float l = length(p);
    return kNormalisation / (l * l * l);
}

void SHBasis(vec3 d, out float basis[9])
{
    basis[0] = 0.282095;
    basis[1] = 0.488603 * d.y;
    basis[2] = 0.488603 * d.z;
    basis[3] = 0.488603 * d.x;
    basis[4] = 1.092548 * d.x * d.y;
    basis[5] = 1.092548 * d.y * d.z;
    basis[6] = 0.315392 * (3.0 * d.z * d.z - 1.0);
    basis[7] = 1.092548 * d.x * d.z;
    basis[8] = 0.546274 * (d.x * d.x - d.y * d.y);
}

// The irradiance over pi for a normal: the coefficients convolved with the clamped cosine
// (pi, 2 pi / 3, pi / 4 per band), divided by pi.
vec3 SHIrradiance(vec3 c[9], vec3 n)
{
    float basis[9];
    SHBasis(n, basis);
    const float kBand[3] = float[3](1.0, 2.0 / 3.0, 0.25);
    vec3 sum = c[0] * basis[0] * kBand[0];
    for (int k = 1; k < 4; ++k)
        sum += c[k] * basis[k] * kBand[1];
    for (int k = 4; k < 9; ++k)
        sum += c[k] * basis[k] * kBand[2];
    return max(sum, vec3(0.0));
}

// x^(2^squarings) as that many products (pow is a long polynomial on llvmpipe); the count is a
// constant at every call, so the loop unrolls.
float PowerBySquaring(float x, int squarings)
{
    for (int k = 0; k < squarings; ++k)
        x *= x;
    return x;
}

// A point's signed distance from a plane through `position` with `normal`, taken from its clip
// coordinates: dot(clip, numerator) / dot(clip, denominator) - offset, where numerator is the
// clip-to-world transform's xyz rows dotted with the normal and denominator its w row. A
// neighbourhood sets it up once a pixel; a neighbour then costs two 4-term sums and a division
// where its world position took sixteen products and three divisions.
struct SurfacePlane
{
    vec4 numerator;
    vec4 denominator;
    float offset;
};

SurfacePlane MakeSurfacePlane(mat4 clipToWorld, vec3 position, vec3 normal)
{
    mat4 m = clipToWorld;
    return SurfacePlane(vec4(dot(m[0].xyz, normal), dot(m[1].xyz, normal), dot(m[2].xyz, normal), dot(m[3].xyz, normal)),
                        vec4(m[0].w, m[1].w, m[2].w, m[3].w), dot(position, normal));
}

float PlaneDistance(SurfacePlane plane, vec4 clip) { return dot(clip, plane.numerator) / dot(clip, plane.denominator) - plane.offset; }

uvec2 PackSH(vec3 c)
{
    c = clamp(c, vec3(-65504.0), vec3(65504.0));
    return uvec2(packHalf2x16(c.rg), packHalf2x16(vec2(c.b, 0.0)));
}

vec3 UnpackSH(uvec2 words) { return vec3(unpackHalf2x16(words.x), unpackHalf2x16(words.y).x); }

// A normal as 1 + an octahedral code of `levels` steps per axis (at most 4096: exact in a float),
// never 0 (a free record).
float EncodeNormalCode(vec3 n, uint levels)
{
    float top = float(levels - 1u);
    uvec2 q = uvec2(clamp(OctahedralEncode(n) * top + 0.5, 0.0, top));
    return float(1u + q.x + q.y * levels);
}

vec3 DecodeNormalCode(float code, uint levels)
{
    uint q = uint(max(code, 1.0) + 0.5) - 1u;
    return OctahedralDecode(vec2(q % levels, (q / levels) % levels) / float(levels - 1u));
}

// The cache records' normals: 8 + 8 bits.
float EncodeProbeNormal(vec3 n) { return EncodeNormalCode(n, 256u); }
vec3 DecodeProbeNormal(float code) { return DecodeNormalCode(code, 256u); }

// The slots' probe records: 11 + 11 bits, fine enough for plane distances across many slots.
float EncodeSlotNormal(vec3 n) { return EncodeNormalCode(n, 2048u); }
vec3 DecodeSlotNormal(float code) { return DecodeNormalCode(code, 2048u); }

#endif
