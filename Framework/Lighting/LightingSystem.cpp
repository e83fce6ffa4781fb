/*
 * Drives the lighting components through the frame's phases: update, preDraw, drawDeferred and
 * postProcess. In each phase the light components run first, list by list, then the scene-wide
 * ones, and the first failure ends the phase. update drops dead components and sorts the rest, and
 * the later phases rely on that order. In between, preDraw readies or frees the shared resources
 * according to the photon budget and the requirement bits, so both have to be settled before it
 * starts.
 */
#include "Framework/Lighting/LightingSystem.h"

#include "Framework/Lighting/PhotonMapping.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>

namespace Framework::Lighting
{
namespace
{
// Screen-space reflections go after every other scene-wide component, whatever its priority.
constexpr UInt64 kSSRTypeHash = HashName("Lighting::SSR");

// The string hashed above has to match the type's registered name. If the two part, nothing
// matches and reflections are sorted by priority like the rest.
bool IsSSR(const System::ComponentBase* component) { return component->m_typeRecord->m_hash == kSSRTypeHash; }

// Shared by all systems and never reset, so the warning appears once per run, even if a later
// budget is larger still.
bool s_photonCapWarned = false;

// Tested again in every phase, since a light can be hidden or go away after update. A hidden
// light's components keep their place in the list and resume once it is shown.
bool Qualifies(const LightComponentBase& component)
{
    const Light* light = component.m_object.get();
    return light != nullptr && (light->m_flags & OBJECT_FLAG_HIDDEN) == 0;
}
} // namespace

LightComponentBase::LightComponentBase(const TypeRecord* typeRecord, const ObjectRef<Light>& light,
                                       LightingSystem* system)
    : ObserverComponent<Light>(typeRecord), m_lightingSystem(system), m_scene(Scene::FindOwningScene(light))
{
    m_object = light;
}

// The default phases succeed without doing anything, so a component overrides just those it takes
// part in.
ErrorCode LightComponentBase::update(Scene&) { return ERROR_CODE_NONE; }
ErrorCode LightComponentBase::preDraw(Scene&) { return ERROR_CODE_NONE; }
ErrorCode LightComponentBase::drawDeferred(Scene&) { return ERROR_CODE_NONE; }
ErrorCode LightComponentBase::postProcess(Scene&) { return ERROR_CODE_NONE; }
ErrorCode LightingComponentBase::update(Scene&) { return ERROR_CODE_NONE; }
ErrorCode LightingComponentBase::preDraw(Scene&) { return ERROR_CODE_NONE; }
ErrorCode LightingComponentBase::drawDeferred(Scene&) { return ERROR_CODE_NONE; }
ErrorCode LightingComponentBase::postProcess(Scene&) { return ERROR_CODE_NONE; }

LightShaft::LightShaft(const ObjectRef<Light>& light, LightingSystem* system)
    : LightComponentBase(&GetTypeRecord<LightShaft>(), light, system)
{
}

LightingSystem::LightingSystem()
    : SystemBase(&GetTypeRecord<LightingSystem>()), m_surfaceCache(this), m_lightComponents(kReservedLightCount)
{
}

LightingSystem::~LightingSystem()
{
    release();
    m_lightComponents.destroy();
    m_lightingComponents.destroy();
}

// Leaves no components, requests or GPU storage behind; preDraw creates again what is asked for
// later. The surface cache keeps its grown cell count through this, so its next table starts at
// the size already reached.
void LightingSystem::release()
{
    m_requirements = 0;
    m_hzb.destroy();
    m_maxPhotonCount = 0;
    m_surfaceCache.clear();
    m_lightComponents.clear();
    m_triangleStream.destroy();
    m_lightingComponents.clear();
    m_accelerationStructure.clear();
    m_photonBuffer.destroy();
    m_photonCountBuffer.destroy();
}

// `call` receives both component base types, hence the generic lambdas of the callers. The two
// texts only tell the failure report which of the loops failed. Nothing is sorted here: the order
// is the one update left.
template <typename Call>
ErrorCode LightingSystem::runComponents(Call&& call, const char* lightCallText, const char* sceneCallText)
{
    for (ComponentList& list : m_lightComponents)
        for (const System::ComponentEntry& entry : list)
        {
            auto& component = *static_cast<LightComponentBase*>(entry.m_component);
            if (!Qualifies(component))
                continue;
            const Rendering::ProfileSpan span(component.m_typeRecord->m_name);
            if (const ErrorCode code = call(component))
                return FW_CALL_FAILED(code, lightCallText);
        }
    for (const System::ComponentEntry& entry : m_lightingComponents)
    {
        auto& component = *static_cast<LightingComponentBase*>(entry.m_component);
        const Rendering::ProfileSpan span(component.m_typeRecord->m_name);
        if (const ErrorCode code = call(component))
            return FW_CALL_FAILED(code, sceneCallText);
    }
    return ERROR_CODE_NONE;
}

ErrorCode LightingSystem::update(Scene& scene, float)
{
    // The purge comes before the sorting and the loops, which use each entry's component without
    // checking it.
    PurgeDeadObservers<Light>(m_lightComponents);
    System::PurgeExpiredComponents<LightingComponentBase>(m_lightingComponents);
    // Restarted ahead of the components' updates, so that the budget preDraw reads holds no demand
    // from lights that have since gone.
    m_maxPhotonCount = 0;

    for (ComponentList& list : m_lightComponents)
    {
        // Each list is sorted by itself: priority orders components within a list, not across
        // lists.
        std::sort(list.begin(), list.end(), System::PrecedesByPriority);
        for (const System::ComponentEntry& entry : list)
        {
            auto& component = *static_cast<LightComponentBase*>(entry.m_component);
            if (!Qualifies(component))
                continue;
            if (const ErrorCode code = component.update(scene))
                return FW_CALL_FAILED(code, "(*it2).update(scene)");
        }
    }

    std::sort(m_lightingComponents.begin(), m_lightingComponents.end(),
              [](const System::ComponentEntry& a, const System::ComponentEntry& b) {
                  // If exactly one of the two is SSR, the other goes first: (SSR, other) gives
                  // false and (other, SSR) gives true. Two of the same kind fall through to
                  // priority, which keeps the ordering consistent, as std::sort requires.
                  const bool reflectionsA = IsSSR(a.m_component), reflectionsB = IsSSR(b.m_component);
                  if (reflectionsA != reflectionsB)
                      return reflectionsB;
                  return System::PrecedesByPriority(a, b);
              });
    for (const System::ComponentEntry& entry : m_lightingComponents)
        if (const ErrorCode code = static_cast<LightingComponentBase*>(entry.m_component)->update(scene))
            return FW_CALL_FAILED(code, "(*it).update(scene)");
    return ERROR_CODE_NONE;
}

// Shared resources are prepared before any component's preDraw, which may use them. A resource
// whose requirement bit is off is freed, not kept for later.
ErrorCode LightingSystem::preDraw(Scene& scene)
{
    // The photon storage follows the largest budget asked for, within what one storage block can
    // hold (the photon kernels bound their appends by the buffer's length).
    if (m_maxPhotonCount > m_photonBuffer.getCapacity())
    {
        const UInt64 blockCapacity = Rendering::GetMaxStorageBlockSize() / sizeof(PhotonRecord);
        // The minimum is taken in 64 bits, so a block capacity beyond 32 bits cannot wrap before
        // the cast.
        const UInt32 capacity = UInt32(std::min<UInt64>(m_maxPhotonCount, blockCapacity));
        if (capacity < m_maxPhotonCount && !s_photonCapWarned)
        {
            FW_WARN("The photon-casting lights may deposit %u photons a frame, one storage block holds %u: the photons "
                    "of the lights that run last are dropped",
                    m_maxPhotonCount, capacity);
            s_photonCapWarned = true;
        }
        // Keeps a capped buffer from being created anew every frame. If 1,500,000 photons are
        // asked for and a block holds 1,000,000, the outer test passes each frame, but here
        // 1,000,000 > 1,000,000 is false.
        if (capacity > m_photonBuffer.getCapacity())
        {
            // The counter is made first, so a photon buffer with room implies that the counter
            // exists, which the clear below needs.
            if (!m_photonCountBuffer.isCreated())
                FW_TRY(m_photonCountBuffer.create(1));
            FW_TRY(m_photonBuffer.create(capacity));
        }
    }
    if (m_maxPhotonCount != 0)
        FW_TRY(Rendering::RenderInterface::Clear(m_photonCountBuffer));

    if (m_requirements & REQUIREMENT_ACCELERATION_STRUCTURE)
    {
        const Rendering::ProfileSpan span("acceleration structure");
        FW_TRY(buildAccelerationStructure(scene));
    }
    else
    {
        FW_TRY(m_triangleStream.destroy());
        FW_TRY(m_accelerationStructure.clear());
    }
    if (m_requirements & REQUIREMENT_DEPTH_HIERARCHY)
    {
        const Rendering::ProfileSpan span("depth hierarchy");
        FW_TRY(m_hzb.create(Framework::Rendering::GeometryBuffer::Get(Framework::Rendering::GBUFFER_DEPTH)));
    }
    else
        m_hzb.destroy();
    // Clearing drops the cached light too, so a frame without the bit makes the bounces build up
    // from nothing again.
    if (!(m_requirements & REQUIREMENT_SURFACE_CACHE))
        FW_TRY(m_surfaceCache.clear());

    // Placed after the releases above, so that a system that has lost its last component still
    // gives its storage back.
    if (m_lightComponents.size() == 0 && m_lightingComponents.isEmpty())
        return ERROR_CODE_NONE;
    // The component's own call is the report.
    if (const ErrorCode code = runComponents([&](auto& component) { return component.preDraw(scene); },
                                             "(*it2).preDraw(scene)", "(*it).preDraw(scene)"))
        return code;
    // Runs after all components' preDraw, the only step between zeroing the counter and this
    // resolve in which they can deposit photons for it.
    if (m_maxPhotonCount > 0)
    {
        const Rendering::ProfileSpan span("photon resolve");
        FW_TRY(PhotonMapping::Resolve(m_photonBuffer, m_photonCountBuffer));
    }
    return ERROR_CODE_NONE;
}

ErrorCode LightingSystem::drawDeferred(Scene& scene)
{
    return runComponents([&](auto& component) { return component.drawDeferred(scene); },
                         "(*it2).drawDeferred(scene)", "(*it).drawDeferred(scene)");
}

ErrorCode LightingSystem::postProcess(Scene& scene)
{
    return runComponents([&](auto& component) { return component.postProcess(scene); },
                         "(*it2).postProcess(scene)", "(*it).postProcess(scene)");
}

// Clears what PhotonMapping itself holds and touches no member; a system's own photon buffers go
// in release().
ErrorCode LightingSystem::Clear() { return PhotonMapping::Clear(); }
} // namespace Framework::Lighting
