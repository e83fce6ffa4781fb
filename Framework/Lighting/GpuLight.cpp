/*
 * Packs a scene light into the fixed record used on the GPU. PackLight fills the type-specific
 * fields first, looking up directional, area and shadow indices in the per-frame tables, then
 * derives position, direction and radii for every type. Those tables must already hold the frame's
 * entries when it is called, because a light not found there gets a "no index" value or, for an
 * area light, no type.
 */
#include "Framework/Lighting/GpuLight.h"

#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShadowSlots.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <bit>
#include <cmath>

namespace Framework::Lighting::Internal
{
namespace
{
// The determinant of m with `row` and `column` taken out (rows and columns in the
// mathematical sense; glm indexes m[column][row]).
float Minor(const glm::mat4& m, int row, int column)
{
    int rows[3], columns[3];
    for (int i = 0, r = 0, c = 0; i < 4; ++i)
    {
        // Collects the indices that remain: taking out row 1 leaves rows 0, 2 and 3.
        if (i != row)
            rows[r++] = i;
        if (i != column)
            columns[c++] = i;
    }
    const auto a = [&](int i, int j) { return m[columns[j]][rows[i]]; };
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
           a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

UInt32 LookUp(const SparseSet<UInt32>& table, UInt32 lightId)
{
    const UInt32* index = table.find(lightId);
    return index != nullptr ? *index : GpuLight::kNoIndex;
}

float SpotCosInner(const Light& light)
{
    // Capping by the outer angle keeps the inner cone from being the wider one. The angles span
    // the full cone, hence the half.
    return std::cos(std::min(light.m_spotInnerAngle, light.m_spotOuterAngle) * 0.5f);
}
} // namespace

// For an affine matrix this is the inverse transpose times the determinant, with translation
// dropping out. It needs no division, so a singular matrix causes no trouble here. A scale of (2,
// 1, 1) turns (0, 0, -1) into (0, 0, -2), and callers must normalize.
glm::vec3 CofactorTransform(const glm::mat4& m, const glm::vec3& v)
{
    glm::vec3 result(0.0f);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            const float sign = (row + column) & 1 ? -1.0f : 1.0f;
            result[row] += sign * Minor(m, row, column) * v[column];
        }
    return result;
}

glm::vec3 LightDirection(const glm::mat4& world)
{
    const glm::vec3 direction = CofactorTransform(world, glm::vec3(0.0f, 0.0f, -1.0f));
    const float length = glm::length(direction);
    const glm::vec3 unit = direction * (1.0f / length);
    // A scale of (0, 1, 1) gives length 0 and a NaN unit vector; a tiny length can overflow the
    // reciprocal. Both end in the -z fallback.
    const bool usable = length > 0.0f && std::isfinite(unit.x) && std::isfinite(unit.y) && std::isfinite(unit.z);
    return usable ? unit : glm::vec3(0.0f, 0.0f, -1.0f);
}

float SpotCosOuter(const Light& light)
{
    const float inner = SpotCosInner(light);
    const float outer = std::cos(light.m_spotOuterAngle * 0.5f);
    // Keeps the outer cosine at least 0.001 below the inner one, so the falloff band has width.
    // Two equal angles of 90 degrees give about 0.7071 inner and 0.7061 outer.
    return inner - std::max(inner - outer, 0.001f);
}

GpuLight PackLight(const Light& light)
{
    GpuLight record = {};
    // The id is an ObjectBase id; -1 (none) is beyond every table's capacity, so it finds nothing.
    const UInt32 id = light.m_id;
    switch (light.m_type)
    {
    case Light::LIGHT_TYPE_SPOT:
    {
        record.m_type = GpuLight::TYPE_SPOT;
        // The float's bits travel in an integer field that holds a table index for other types, so
        // a reader must check m_type first.
        record.m_typeData = std::bit_cast<UInt32>(SpotCosInner(light));
        record.m_spotCosOuter = SpotCosOuter(light);
        break;
    }
    case Light::LIGHT_TYPE_DIRECTIONAL:
        record.m_type = GpuLight::TYPE_DIRECTIONAL;
        record.m_typeData = LookUp(g_frameDirectionalLights, id);
        break;
    case Light::LIGHT_TYPE_AREA:
        // An area light absent from the table keeps the zeroed type and data.
        if (const UInt32 areaIndex = LookUp(g_frameAreaLights, id); areaIndex != GpuLight::kNoIndex)
        {
            record.m_type = GpuLight::TYPE_AREA;
            record.m_typeData = areaIndex;
        }
        break;
    default:
        break;
    }

    const glm::mat4 world = light.getWorldMatrix();
    const Int32* shadowIndex = g_frameShadowLights.find(id);
    record.m_shadowIndex = shadowIndex != nullptr ? *shadowIndex : -1;
    record.m_position = glm::vec3(world[3]);
    record.m_radius = light.m_outerRadius;
    record.m_color = light.m_color;

    record.m_direction = LightDirection(world);

    record.m_innerRadius = light.m_innerRadius;
    const float outer2 = light.m_outerRadius * light.m_outerRadius;
    // Radii 5 and 10 give 25 / 100 = 0.25; an inner radius beyond the outer one is capped at 1.
    record.m_radiusRatio = std::min(light.m_innerRadius * light.m_innerRadius / outer2, 1.0f);
    return record;
}
} // namespace Framework::Lighting::Internal
