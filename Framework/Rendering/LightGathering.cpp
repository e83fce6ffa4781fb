/*
 * Turns the scene's lights into the frame's sorted light list and its GPU records. GatherLights
 * runs GatherLight on the thread pool to cull against the camera's frustum, numbers the area
 * lights, sorts the survivors front to back and picks the shadow casters from that order.
 * WriteLightRecords then packs the same list into mapped memory and copies it to the light
 * buffers. It must run after GatherLights, because it reads the counts, the sorted entries and the
 * area indices left there.
 */
#include "Framework/Rendering/LightGathering.h"

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShadowSlots.h"
#include "Framework/ThreadPool.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <cmath>

namespace Framework::Rendering
{
UInt32 GeometryBuffer::s_lightCount = 0;
UInt32 GeometryBuffer::s_areaLightCount = 0;
UInt32 GeometryBuffer::s_shadowCasterCount = 0;
// Borrowed pointers into the scene's light array. Only the first s_shadowCasterCount are current:
// a new gather resets the count but leaves older pointers behind it.
const Light* GeometryBuffer::s_shadowCasters[kShadowSlotCount] = {};

namespace
{
using Lighting::Internal::GpuLight;

// View-space distance to the nearest point of the light's sphere; the view looks down -z, so z =
// -10 with radius 4 gives 6. It is negative when the sphere reaches behind the camera plane, and 0
// for directional lights, whose position and radius stay 0.
float SortKey(const LightEntry& entry) { return -entry.m_position[2] - entry.m_radius; }

// Area indices in list order, each light once per frame: the next index is the number given so
// far, so indices stay dense when the fill gathers again within a frame.
void GiveAreaIndices(const Light* const* areaLights, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
    {
        const UInt32 id = areaLights[i]->m_id;
        if (id == ObjectBase::INVALID_ID || g_frameAreaLights.find(id) != nullptr)
            continue;
        // Read before the emplace, which grows the table: the first light gets 0, the next 1.
        const UInt32 next = g_frameAreaLights.size();
        if (UInt32* index = g_frameAreaLights.emplace(id))
            *index = next;
    }
}

// The shadow index of a caster: the one it holds this frame, else the next while fewer than 16
// are taken; -1 ends the choice.
Int32 TakeShadowIndex(UInt32 lightId)
{
    // An index given earlier in the frame is reused, so a light's shadow index can differ from its
    // position in s_shadowCasters after a second gather.
    if (const Int32* index = g_frameShadowLights.find(lightId); index != nullptr && *index >= 0 &&
                                                                 *index < Int32(GeometryBuffer::kShadowSlotCount))
        return *index;
    const UInt32 taken = g_frameShadowLights.size();
    if (taken >= GeometryBuffer::kShadowSlotCount)
        return -1;
    Int32* index = g_frameShadowLights.emplace(lightId);
    if (index == nullptr)
        return -1;
    *index = Int32(taken);
    return *index;
}

// The nearest shadow-casting lights, front to back, at most 16; a caster without an id ends the
// walk, as does one that finds every index taken.
void ChooseShadowCasters(const LightEntry* lights, UInt32 count)
{
    UInt32& casterCount = GeometryBuffer::s_shadowCasterCount;
    casterCount = 0;
    // Relies on the list being sorted already; walking from the front is what makes the chosen
    // casters the nearest.
    for (UInt32 a = 0; a < count && casterCount < GeometryBuffer::kShadowSlotCount; ++a)
    {
        const Light* light = lights[a].m_light;
        if ((light->m_flags & Light::LIGHT_FLAG_SHADOW_CASTER) == 0)
            continue;
        if (light->m_id == ObjectBase::INVALID_ID || TakeShadowIndex(light->m_id) < 0)
            break;
        GeometryBuffer::s_shadowCasters[casterCount++] = light;
    }
}
} // namespace

// Runs concurrently for different i. Each append claims its own slot through an atomic counter, so
// the resulting order depends on thread timing until GatherLights sorts it.
void GatherLight(LightGatherContext* context, UInt32 i)
{
    const Light& light = context->m_scene->m_lights.m_objects[i];
    if (light.isInactive())
        return;
    // Listed before the frustum test, so an area light out of view still gets an index and a
    // record. It then goes on to the general list like other lights.
    if (light.m_type == Light::LIGHT_TYPE_AREA)
    {
        // The counter keeps rising past the capacity while the write is skipped; GatherLights
        // clamps it afterwards. Relaxed order is enough, since the counter only has to hand out
        // distinct slots.
        const UInt32 slot = context->m_areaLightCount.fetch_add(1, std::memory_order_relaxed);
        if (slot < context->m_areaLightCapacity)
            context->m_areaLights[slot] = &light;
    }

    // A cone cosine left at 0 means "no cone": LightCullSphere then uses the whole sphere.
    LightEntry entry{&light, {0.0f, 0.0f, 0.0f}, 0.0f, {0.0f, 0.0f, 0.0f}, 0.0f};
    if (light.m_type != Light::LIGHT_TYPE_DIRECTIONAL)
    {
        const glm::vec4 position = context->m_view * light.getWorldMatrix()[3];
        entry.m_position[0] = position.x;
        entry.m_position[1] = position.y;
        entry.m_position[2] = position.z;
        entry.m_radius = light.m_outerRadius;
        // A radius of 0 bypasses the test, so such a light is kept wherever it stands.
        if (entry.m_radius != 0.0f && !SphereInFrustum(glm::vec3(position), entry.m_radius, context->m_planes))
            return;
        if (light.m_type == Light::LIGHT_TYPE_SPOT)
        {
            const glm::vec3 axis =
                glm::normalize(glm::mat3(context->m_view) * Lighting::Internal::LightDirection(light.getWorldMatrix()));
            // Normalizing a zero-length direction gives non-finite values; the light then keeps
            // cosine 0 and is culled by its full sphere instead of a broken cone.
            if (std::isfinite(axis.x) && std::isfinite(axis.y) && std::isfinite(axis.z))
            {
                entry.m_axis[0] = axis.x;
                entry.m_axis[1] = axis.y;
                entry.m_axis[2] = axis.z;
                entry.m_coneCos = Lighting::Internal::SpotCosOuter(light);
            }
        }
    }
    const UInt32 slot = context->m_lightCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < context->m_lightCapacity)
        context->m_lights[slot] = entry;
}

bool IsNearerLight(const LightEntry& a, const LightEntry& b)
{
    const float keyA = SortKey(a), keyB = SortKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    // Equal keys are common, as every directional light has 0; the id makes their order
    // independent of which thread appended first.
    return a.m_light->m_id < b.m_light->m_id;
}

AreaLightRecord MakeAreaLightRecord(const Light& light)
{
    const glm::mat4 world = light.getWorldMatrix();
    AreaLightRecord record;
    record.m_corners[0] = world * glm::vec4(-1.0f, -1.0f, 0.0f, 1.0f);
    record.m_corners[1] = world * glm::vec4(1.0f, -1.0f, 0.0f, 1.0f);
    record.m_corners[2] = world * glm::vec4(1.0f, 1.0f, 0.0f, 1.0f);
    record.m_corners[3] = world * glm::vec4(-1.0f, 1.0f, 0.0f, 1.0f);
    // Corner 0 carries the two-sided flag in w, so that w is no longer a homogeneous coordinate.
    record.m_corners[0].w = (light.m_flags & Light::LIGHT_FLAG_TWO_SIDED) != 0 ? 1.0f : 0.0f;
    return record;
}

// Returns the view-space centre in xyz and the radius in w.
glm::vec4 LightCullSphere(const LightEntry& entry)
{
    const glm::vec3 centre(entry.m_position[0], entry.m_position[1], entry.m_position[2]);
    const float range = entry.m_radius, c = entry.m_coneCos;
    // Written as negations so that a NaN also takes this way out. A half angle of 90 degrees or
    // more (c <= 0) keeps the full sphere too.
    if (!(range > 0.0f) || !(c > 0.0f) || !(c <= 1.0f))
        return glm::vec4(centre, range);
    // The sector (apex, rim circle, cap) fits a sphere through the apex and the rim up to a
    // half angle of 45 degrees, beyond it the rim's own circle. A little wider, so rounding never
    // leaves out a pixel the cone reaches.
    const glm::vec3 axis(entry.m_axis[0], entry.m_axis[1], entry.m_axis[2]);
    // 0.7071 is the cosine of 45 degrees, where both forms agree. With range 10, c = 0.8 gives
    // offset and radius 6.25; c = 0.5 gives offset 5 and radius 8.66. Using the rim's circle for a
    // narrow cone would leave the apex outside the sphere.
    const bool narrow = c >= 0.70710678f;
    const float offset = narrow ? range / (2.0f * c) : range * c;
    const float radius = narrow ? offset : range * std::sqrt(1.0f - c * c);
    // The clamp matters for cones near 90 degrees, where the widening would exceed the light's own
    // range.
    return glm::vec4(centre + axis * offset, std::min(radius * 1.001f, range));
}

// Both records go to index a, the light's place in the sorted list, so parallel calls never share
// an element.
void WriteLightRecord(LightRecordContext* context, UInt32 a)
{
    const LightEntry& entry = context->m_lights[a];
    context->m_cullRecords[a] = LightCullSphere(entry);
    context->m_lightRecords[a] = Lighting::Internal::PackLight(*entry.m_light);
}

void WriteAreaLightRecord(LightRecordContext* context, UInt32 i)
{
    const Light& light = *context->m_areaLights[i];
    const UInt32* index = g_frameAreaLights.find(light.m_id);
    // The record's place comes from the table, not from i. An index given by an earlier gather can
    // exceed this gather's count: index 3 with 2 records would write past the end, so it is
    // skipped.
    if (index == nullptr || *index >= context->m_areaLightRecordCount)
        return;
    context->m_areaLightRecords[*index] = MakeAreaLightRecord(light);
}

ErrorCode GeometryBuffer::GatherLights(Scene& scene)
{
    s_lightCount = 0;
    s_areaLightCount = 0;
    s_shadowCasterCount = 0;

    Internal::ViewConstants& viewConstants = Internal::ViewConstants::GetInstance();
    // Must precede the read of m_view below, which every light's position is transformed by.
    viewConstants.update();
    LightGatherContext context;
    context.m_scene = &scene;
    context.m_view = viewConstants.m_view;
    // By the camera's own projection kind, so an orthographic view keeps the lights at its sides.
    BuildFrustumPlanes(context.m_planes, s_currentCamera);
    context.m_lights = s_lights.data();
    context.m_lightCapacity = s_lights.count();
    context.m_areaLights = s_areaLights.data();
    context.m_areaLightCapacity = s_areaLights.count();
    if (scene.m_lights.m_count != 0)
        ThreadPool::ParallelFor(scene.m_lights.m_count, 64, GatherLight, &context);
    // With room for 256 lights and 300 found, this yields 256; which ones were dropped depends on
    // thread timing.
    s_lightCount = std::min(context.m_lightCount.load(std::memory_order_relaxed), context.m_lightCapacity);
    s_areaLightCount = std::min(context.m_areaLightCount.load(std::memory_order_relaxed), context.m_areaLightCapacity);

    GiveAreaIndices(s_areaLights.data(), s_areaLightCount);
    // Without the tables area lights are shaded as the shaders do without them.
    GeometryBufferSwitches::USE_LTC.m_enabled = s_areaLightCount != 0 && HasAreaLightTables();

    LightEntry* lights = s_lights.data();
    // Has to come before the caster choice and fixes the light indices that WriteLightRecords
    // uses.
    std::sort(lights, lights + s_lightCount, IsNearerLight);
    ChooseShadowCasters(lights, s_lightCount);
    return 0;
}

ErrorCode GeometryBuffer::WriteLightRecords()
{
    // A count of 0 is valid here: the check below accepts a null mapping for a list that has no
    // entries.
    const BufferRange lightDataBuffer = RenderInterface::AllocateConstantBuffer<Stride64>(s_lightCount);
    const BufferRange lightCullBuffer = RenderInterface::AllocateConstantBuffer<Stride16>(s_lightCount);
    const BufferRange areaLightBuffer = RenderInterface::AllocateConstantBuffer<Stride64>(s_areaLightCount);

    LightRecordContext context;
    context.m_lights = s_lights.data();
    context.m_lightRecords = static_cast<GpuLight*>(lightDataBuffer.getMappedData());
    context.m_cullRecords = static_cast<glm::vec4*>(lightCullBuffer.getMappedData());
    context.m_areaLights = s_areaLights.data();
    context.m_areaLightRecords = static_cast<AreaLightRecord*>(areaLightBuffer.getMappedData());
    context.m_areaLightRecordCount = s_areaLightCount;
    // The ring reported what it could not hand out; nothing is written then.
    if ((s_lightCount != 0 && (context.m_lightRecords == nullptr || context.m_cullRecords == nullptr)) ||
        (s_areaLightCount != 0 && context.m_areaLightRecords == nullptr))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the records of %u lights and %u area lights",
                       s_lightCount, s_areaLightCount);
    if (s_lightCount != 0)
        ThreadPool::ParallelFor(s_lightCount, 64, WriteLightRecord, &context);
    if (s_areaLightCount != 0)
        ThreadPool::ParallelFor(s_areaLightCount, 64, WriteAreaLightRecord, &context);

    // The copies come after both parallel fills, so they are recorded only once the mapped records
    // are complete.
    FW_TRY(RenderInterface::Copy(s_lightBuffer, lightDataBuffer));
    FW_TRY(RenderInterface::Copy(s_lightCullBuffer, lightCullBuffer));
    FW_TRY(RenderInterface::Copy(s_areaLightBuffer, areaLightBuffer));
    return 0;
}
} // namespace Framework::Rendering
