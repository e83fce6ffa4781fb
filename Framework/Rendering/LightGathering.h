#pragma once

// Light gathering: the frame's lights that can reach the view, in front-to-back order, their shadow
// casters, and the GPU records the light culling and every lighting shader read. The fill's steps
// are GeometryBuffer::GatherLights and GeometryBuffer::WriteLightRecords; this header holds their
// parallel-for bodies and records, which the tests drive directly.
//
// Per frame: GatherLights fills GeometryBuffer::s_lights (sorted), s_areaLights and
// s_shadowCasters, gives area and shadow indices in the frame's light tables (ShadowSlots.h), and
// sets USE_LTC; WriteLightRecords, after the depth pre-pass, writes light record a and cull record a
// for entry a of s_lights and area-light record k for the light with area index k, then copies them
// into s_lightBuffer, s_lightCullBuffer and s_areaLightBuffer.

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/InstanceCapture.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <atomic>

namespace Framework::Lighting::Internal
{
struct GpuLight;
}

namespace Framework::Rendering
{
// What the gathering bodies share: they read the scene and the view and append through the two
// counters, never past the capacities.
struct LightGatherContext
{
    const Scene* m_scene = nullptr;
    glm::mat4 m_view{1.0f};
    FrustumPlanes m_planes = {};
    LightEntry* m_lights = nullptr;
    UInt32 m_lightCapacity = 0;
    const Light** m_areaLights = nullptr;
    UInt32 m_areaLightCapacity = 0;
    std::atomic<UInt32> m_lightCount{0};
    std::atomic<UInt32> m_areaLightCount{0};
};

// Light i of the scene's dense array: kept unless hidden, cloned or unlit without casting shadows,
// and, when it has a range, unless its sphere misses the view frustum. Area lights are listed a
// second time in the area-light list.
void GatherLight(LightGatherContext* context, UInt32 i);

// The order of the frame's lights: the distance in front of the camera of the sphere's nearest
// point (0 for directional lights), then the light id, so the order never depends on which worker
// appended first.
bool IsNearerLight(const LightEntry& a, const LightEntry& b);

// The area-light record (64 bytes): the light's world matrix applied to the corners (-1, -1),
// (1, -1), (1, 1), (-1, 1) of its unit square in the z = 0 plane; the first corner's w says
// whether the light is two-sided (1) or not (0).
struct AreaLightRecord
{
    glm::vec4 m_corners[4];
};
static_assert(sizeof(AreaLightRecord) == 64);

AreaLightRecord MakeAreaLightRecord(const Light& light);

// The record writers' ranges (mapped constant-ring memory), written in disjoint slots.
struct LightRecordContext
{
    const LightEntry* m_lights = nullptr;
    Lighting::Internal::GpuLight* m_lightRecords = nullptr;
    glm::vec4* m_cullRecords = nullptr; // view-space centre, radius
    const Light* const* m_areaLights = nullptr;
    AreaLightRecord* m_areaLightRecords = nullptr;
    UInt32 m_areaLightRecordCount = 0; // an area index at or past it is not written
};

// The sphere the light culling tests (view-space centre, radius): a light's range sphere, or for
// a spot light the smallest sphere around its cone's sector of it (never larger than the range's).
glm::vec4 LightCullSphere(const LightEntry& entry);

void WriteLightRecord(LightRecordContext* context, UInt32 a);
void WriteAreaLightRecord(LightRecordContext* context, UInt32 i);
} // namespace Framework::Rendering
