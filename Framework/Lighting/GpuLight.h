#pragma once

// The 64-byte light record that every shader lighting or shadowing with a scene light reads: the
// frame's light buffer, the shadow caster's and the photon pass's one-record constant ranges, the
// surface cache's light sampling. The GLSL side is Media/Shaders/Library/Light.glsl; a change to
// one without the other fails these asserts or the record's GL test.

#include "Framework/Types.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstddef>

namespace Framework
{
struct Light;
}

namespace Framework::Lighting::Internal
{
struct GpuLight
{
    // m_type; an area light without an area index this frame is written as a point light.
    enum Type : UInt32
    {
        TYPE_POINT = 0,
        TYPE_SPOT = 1,
        TYPE_DIRECTIONAL = 2,
        TYPE_AREA = 3,
    };
    static constexpr UInt32 kNoIndex = 0xFFFFFFFFu; // a directional light without a directional index

    glm::vec3 m_position; // the world matrix's translation
    float m_radius;       // outer radius
    glm::vec3 m_color;    // premultiplied by the intensity
    UInt32 m_type;
    glm::vec3 m_direction; // unit; the light's local -z in world space
    // Spot: the bits of the float cosine where the falloff begins; directional: its directional
    // index or kNoIndex; area: its area index; otherwise 0.
    UInt32 m_typeData;
    float m_innerRadius;
    float m_radiusRatio; // min(inner^2 / outer^2, 1)
    Int32 m_shadowIndex; // the channel of the screen shadow buffer, or -1
    float m_spotCosOuter; // spot: the cosine where the falloff ends; otherwise 0
};
static_assert(sizeof(GpuLight) == 64);
static_assert(offsetof(GpuLight, m_radius) == 12 && offsetof(GpuLight, m_color) == 16 &&
              offsetof(GpuLight, m_type) == 28 && offsetof(GpuLight, m_direction) == 32 &&
              offsetof(GpuLight, m_typeData) == 44 && offsetof(GpuLight, m_innerRadius) == 48 &&
              offsetof(GpuLight, m_radiusRatio) == 52 && offsetof(GpuLight, m_shadowIndex) == 56 &&
              offsetof(GpuLight, m_spotCosOuter) == 60);

// (v, 0) times the cofactor matrix of m, its first three components: the inverse transpose's
// direction scaled by det(m), so a singular matrix gives a zero vector instead of a division by
// zero, and a mirroring one (negative determinant) the opposite direction. Callers normalise.
glm::vec3 CofactorTransform(const glm::mat4& m, const glm::vec3& v);

// The unit direction a light with this world matrix points along (its -z), (0, 0, -1) where that
// has no length or is not finite.
glm::vec3 LightDirection(const glm::mat4& world);

// A spot light's cosine where its falloff ends: its outer half-angle's, widened so the band from
// the inner one is never narrower than 0.001 (no shader divides by zero).
float SpotCosOuter(const Light& light);

// The record of a light for this frame: its shadow, directional and area indices come from the
// frame's light tables (ShadowSlots.h), looked up by the light's id. A direction that has no
// length (a world matrix whose cofactors map -z to zero) or is not finite falls back to
// (0, 0, -1), so no shader divides by it.
GpuLight PackLight(const Light& light);
} // namespace Framework::Lighting::Internal
