// The records every ray tracer exchanges with the acceleration structure (C++:
// Framework/Raytracing/Ray.h). Ray buffers hold Ray (32 bytes), closest-hit buffers RayHit
// (16 bytes), any-hit buffers one uint per ray (RAY_OCCLUDED or RAY_NOT_OCCLUDED).

#ifndef LIBRARY_RAY_GLSL
#define LIBRARY_RAY_GLSL

// Hits count within [minDistance, maxDistance], in lengths of direction (not necessarily unit).
struct Ray
{
    vec3 origin;
    float minDistance;
    vec3 direction;
    float maxDistance;
};

// A miss has shapeIndex == RAY_MISS. A hit names the triangle stream's shape and the triangle
// within that shape's mesh; barycentrics packs (u, v) as two 16-bit unit fractions, the point
// being v0 + u (v1 - v0) + v (v2 - v0).
struct RayHit
{
    float distance;
    uint shapeIndex;
    uint triangleIndex;
    uint barycentrics;
};

#define RAY_MISS 0xFFFFFFFFu
#define RAY_NOT_OCCLUDED 0u
#define RAY_OCCLUDED 1u

// Ray i from a ray buffer's texel view (two RGBA32F texels per ray).
Ray ReadRay(samplerBuffer texels, uint i)
{
    vec4 t0 = texelFetch(texels, int(2u * i));
    vec4 t1 = texelFetch(texels, int(2u * i + 1u));
    return Ray(t0.xyz, t0.w, t1.xyz, t1.w);
}

RayHit MakeRayMiss()
{
    return RayHit(-1.0, RAY_MISS, RAY_MISS, 0u);
}

bool IsRayHit(RayHit hit)
{
    return hit.shapeIndex != RAY_MISS;
}

vec2 GetRayHitBarycentrics(RayHit hit)
{
    return unpackUnorm2x16(hit.barycentrics);
}

#endif
