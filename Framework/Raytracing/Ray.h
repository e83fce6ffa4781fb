#pragma once

// The records that every ray tracer exchanges with the acceleration structure. The GLSL side is
// Media/Shaders/Library/Ray.glsl; a change to one without the other fails these asserts or the
// shader tests.

#include "Framework/Types.h"

#include <glm/vec3.hpp>

#include <cstddef>

namespace Framework::Raytracing
{
// One ray of a batch, 32 bytes. Hits count within [m_minDistance, m_maxDistance], measured in
// lengths of m_direction, which need not be unit length.
struct Ray
{
    glm::vec3 m_origin;
    float m_minDistance;
    glm::vec3 m_direction;
    float m_maxDistance;
};
static_assert(sizeof(Ray) == 32);
static_assert(offsetof(Ray, m_minDistance) == 12 && offsetof(Ray, m_direction) == 16 &&
              offsetof(Ray, m_maxDistance) == 28);

// The nearest hit of a ray, 16 bytes. A miss has m_shapeIndex == kRayMiss (and the triangle
// index too, distance -1). A hit names the triangle stream's shape (the index into its shape and
// mesh data records) and the triangle within that shape's mesh; the point is
// origin + m_distance * direction, or v0 + u (v1 - v0) + v (v2 - v0) with (u, v) stored as two
// 16-bit unit fractions (u in the low half).
struct RayHit
{
    float m_distance;
    UInt32 m_shapeIndex;
    UInt32 m_triangleIndex;
    UInt32 m_barycentrics;
};
static_assert(sizeof(RayHit) == 16);
static_assert(offsetof(RayHit, m_shapeIndex) == 4 && offsetof(RayHit, m_triangleIndex) == 8 &&
              offsetof(RayHit, m_barycentrics) == 12);

constexpr UInt32 kRayMiss = 0xFFFFFFFFu;

// The 4-byte any-hit result.
enum : UInt32
{
    RAY_NOT_OCCLUDED = 0,
    RAY_OCCLUDED = 1,
};
} // namespace Framework::Raytracing
