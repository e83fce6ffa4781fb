// Signed distances and the operations that combine them, for the distance snippets of
// procedural components. Every solid is centred on the origin of the point's frame; every
// distance is negative inside.

#ifndef LIBRARY_SDF_GLSL
#define LIBRARY_SDF_GLSL

#include "Noise.glsl"

// d1 is the component's own distance, d2 the distance of what came before it.
float opUnion(in float d1, in float d2) { return min(d1, d2); }
// The component carved out of what came before it.
float opSubtraction(in float d1, in float d2) { return max(-d1, d2); }
float opIntersection(in float d1, in float d2) { return max(d1, d2); }

// Smooth forms with a blend radius k: within k of each other the two surfaces are joined by a
// quadratic fillet; k <= 0 gives the sharp operation.
float opSmoothUnion(in float d1, in float d2, in float k)
{
    if (!(k > 0.0f))
        return opUnion(d1, d2);
    float h = clamp(0.5f + 0.5f * (d2 - d1) / k, 0.0f, 1.0f);
    return mix(d2, d1, h) - k * h * (1.0f - h);
}

float opSmoothSubtraction(in float d1, in float d2, in float k)
{
    if (!(k > 0.0f))
        return opSubtraction(d1, d2);
    float h = clamp(0.5f - 0.5f * (d2 + d1) / k, 0.0f, 1.0f);
    return mix(d2, -d1, h) + k * h * (1.0f - h);
}

float opSmoothIntersection(in float d1, in float d2, in float k)
{
    if (!(k > 0.0f))
        return opIntersection(d1, d2);
    float h = clamp(0.5f - 0.5f * (d2 - d1) / k, 0.0f, 1.0f);
    return mix(d2, d1, h) + k * h * (1.0f - h);
}

// A sphere of radius r.
float sdSphere(in vec3 p, in float r) { return length(p) - r; }

// A box of half extents b.
float sdBox(in vec3 p, in vec3 b)
{
    vec3 q = abs(p) - b;
    return length(max(q, 0.0f)) + min(max(q.x, max(q.y, q.z)), 0.0f);
}

// The half-space below the plane dot(p, n) + w = 0 (n = plane.xyz, unit length; w = plane.w).
float sdPlane(in vec3 p, in vec4 plane) { return dot(p, plane.xyz) + plane.w; }

// A capped cylinder about y: size.x the radius, size.y the half height.
float sdCylinder(in vec3 p, in vec2 size)
{
    vec2 d = abs(vec2(length(p.xz), p.y)) - size;
    return min(max(d.x, d.y), 0.0f) + length(max(d, 0.0f));
}

// The octahedron |x| + |y| + |z| = s, exact outside and inside.
float sdOctahedron(in vec3 p, in float s)
{
    p = abs(p);
    float m = p.x + p.y + p.z - s;
    vec3 q;
    if (3.0f * p.x < m)
        q = p.xyz;
    else if (3.0f * p.y < m)
        q = p.yzx;
    else if (3.0f * p.z < m)
        q = p.zxy;
    else
        return m * 0.57735027f;
    float k = clamp(0.5f * (q.z - q.y + s), 0.0f, s);
    return length(vec3(q.x, q.y - s + k, q.z - k));
}

// A torus about y: size.x the radius of the ring through the tube's centre, size.y the tube's.
float sdTorus(in vec3 p, in vec2 size)
{
    vec2 q = vec2(length(p.xz) - size.x, p.y);
    return length(q) - size.y;
}

// Value noise (as ValueNoise3) with its gradient: (value, d/dx, d/dy, d/dz).
vec4 ValueNoiseGradient3(in vec3 p)
{
    ivec3 i = ivec3(floor(p));
    vec3 f = fract(p);
    vec3 u = f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
    vec3 du = 30.0f * f * f * (f * (f - 2.0f) + 1.0f);
    float a = NoiseHash(i);
    float b = NoiseHash(i + ivec3(1, 0, 0));
    float c = NoiseHash(i + ivec3(0, 1, 0));
    float d = NoiseHash(i + ivec3(1, 1, 0));
    float e = NoiseHash(i + ivec3(0, 0, 1));
    float g = NoiseHash(i + ivec3(1, 0, 1));
    float h = NoiseHash(i + ivec3(0, 1, 1));
    float k = NoiseHash(i + ivec3(1, 1, 1));
    float k1 = b - a;
    float k2 = c - a;
    float k3 = e - a;
    float k4 = a - b - c + d;
    float k5 = a - c - e + h;
    float k6 = a - b - e + g;
    float k7 = -a + b + c - d + e - g - h + k;
    float value = a + k1 * u.x + k2 * u.y + k3 * u.z + k4 * u.x * u.y + k5 * u.y * u.z + k6 * u.z * u.x +
                  k7 * u.x * u.y * u.z;
    vec3 gradient = du * vec3(k1 + k4 * u.y + k6 * u.z + k7 * u.y * u.z, k2 + k5 * u.z + k4 * u.x + k7 * u.z * u.x,
                              k3 + k6 * u.x + k5 * u.y + k7 * u.x * u.y);
    return vec4(value, gradient);
}

// The curl of a vector potential made of three independent value noises: a smooth field
// without divergence, so points moved along it neither bunch up nor thin out.
vec3 CurlNoise(in vec3 p)
{
    vec3 gx = ValueNoiseGradient3(p).yzw;
    vec3 gy = ValueNoiseGradient3(p + vec3(31.416f, 47.853f, 12.679f)).yzw;
    vec3 gz = ValueNoiseGradient3(p + vec3(-71.291f, 5.413f, 93.127f)).yzw;
    return vec3(gz.y - gy.z, gx.z - gz.x, gy.x - gx.y);
}

#endif
