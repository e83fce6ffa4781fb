/*
 * Answers questions about lights and instances: which ones to use once clones stand in for their
 * originals, which lights are excluded, and how large a box a set of instances fills. Clones are
 * looked up in the cloning system by the id of the original, whose OBJECT_FLAG_CLONED bit says
 * that a lookup is needed. The light queries build on each other: GatherVisibleLights finds the
 * cloning system, GatherActiveLights walks the pool, and IsLightExcluded judges each light.
 */
#include "Framework/Scene/SceneQueries.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"

#include <glm/common.hpp>

#include <type_traits>
#include <utility>

namespace Framework
{
namespace
{
template <typename T>
const SparseSet<Cloning::CloneGroup<T>>& GetCloneGroups(const Cloning::CloningSystem& cloningSystem)
{
    // Any type other than Light gets the instance groups.
    if constexpr (std::is_same_v<T, Light>)
        return cloningSystem.m_lightClones;
    else
        return cloningSystem.m_instanceClones;
}

// Replaces each cloned object in the list by its clones and drops dead references. With A plain, B
// cloned into C and D, and X dead, the list A, B, X becomes A, C, D.
template <typename T>
void GatherObjects(Cloning::CloningSystem* cloningSystem, Vector<ObjectRef<T>>& objects, Vector<ObjectRef<T>>& scratch,
                   bool& sawNoCloningSystem)
{
    // The list keeps its cloned originals here, and the flag limits the warning to once per kind
    // of object.
    if (cloningSystem == nullptr)
    {
        if (!sawNoCloningSystem)
            FW_WARN("Cloned objects are gathered without a cloning system; the list stays as it is");
        sawNoCloningSystem = true;
        return;
    }
    scratch.clear();
    const auto& groups = GetCloneGroups<T>(*cloningSystem);
    for (const ObjectRef<T>& ref : objects)
    {
        const T* object = ref.get();
        if (object == nullptr)
            continue;
        if ((object->m_flags & OBJECT_FLAG_CLONED) == 0)
        {
            scratch.pushBack(ref);
            continue;
        }
        // A cloned object without a group adds nothing, so it vanishes from the result.
        if (const Cloning::CloneGroup<T>* group = groups.find(object->m_id))
            for (const ObjectRef<T>& clone : group->m_clones)
                scratch.pushBack(clone); // a dead clone copies as handle 0, which resolves to nothing
    }
    // The caller's list takes the result; its old storage is the next call's scratch list.
    Vector<ObjectRef<T>> result(std::move(scratch));
    // The order matters: scratch was emptied into result above, so it can take the old list before
    // objects is overwritten.
    scratch = std::move(objects);
    objects = std::move(result);
}

bool g_gatherLightsWithoutCloning = false;
bool g_gatherInstancesWithoutCloning = false;
bool g_excludeClonesWithoutCloning = false;
} // namespace

bool Light::isInactive() const
{
    // Tested before the shadow flag, so a hidden or cloned shadow caster is still inactive.
    if ((m_flags & (OBJECT_FLAG_HIDDEN | OBJECT_FLAG_CLONED)) != 0)
        return true;
    // A black light that casts shadows stays active.
    if ((m_flags & LIGHT_FLAG_SHADOW_CASTER) != 0)
        return false;
    // A NaN component compares false, so it counts as lit.
    return m_color.x <= 0.0f && m_color.y <= 0.0f && m_color.z <= 0.0f;
}

glm::mat4 Light::getWorldMatrix() const
{
    const Transform* transform = m_transform.get();
    return transform != nullptr ? transform->m_matrix * m_matrix : m_matrix;
}

void Scene::GatherLightObjects(Cloning::CloningSystem* cloningSystem, Vector<ObjectRef<Light>>& lights)
{
    // The static list keeps its storage between calls, so calls must not overlap.
    static Vector<ObjectRef<Light>> s_scratch;
    GatherObjects(cloningSystem, lights, s_scratch, g_gatherLightsWithoutCloning);
}

void Scene::GatherInstanceObjects(Cloning::CloningSystem* cloningSystem, Vector<ObjectRef<Instance>>& instances)
{
    static Vector<ObjectRef<Instance>> s_scratch;
    GatherObjects(cloningSystem, instances, s_scratch, g_gatherInstancesWithoutCloning);
}

bool Scene::IsLightExcluded(const ObjectRef<Light>& light, Cloning::CloningSystem* cloningSystem,
                            const Vector<ObjectRef<Light>>& excluded)
{
    // The light is dereferenced unchecked, so the reference must resolve.
    if (light->isInactive())
        return true;
    for (const ObjectRef<Light>& entry : excluded)
    {
        const Light* entryLight = entry.get();
        if (entryLight == nullptr)
            continue;
        if ((entryLight->m_flags & OBJECT_FLAG_CLONED) == 0)
        {
            // A plain entry excludes just itself, so no clone lookup is needed.
            if (entry == light)
                return true;
            continue;
        }
        // Without the system the entry's clones cannot be told from other lights, so the answer is
        // yes for any light that gets this far.
        if (cloningSystem == nullptr)
        {
            if (!g_excludeClonesWithoutCloning)
                FW_WARN("A cloned light is excluded without a cloning system; every light is excluded");
            g_excludeClonesWithoutCloning = true;
            return true;
        }
        // A cloned original was already rejected as inactive; what its entry excludes is its
        // clones.
        if (const Cloning::CloneGroup<Light>* group = cloningSystem->m_lightClones.find(entryLight->m_id))
            for (const ObjectRef<Light>& clone : group->m_clones)
                if (clone == light)
                    return true;
    }
    return false;
}

void Scene::GatherActiveLights(Scene& scene, Cloning::CloningSystem* cloningSystem,
                               const Vector<ObjectRef<Light>>& excluded, Vector<ObjectRef<Light>>& lights)
{
    lights.clear();
    SlotMap<Light>& pool = scene.getPool<Light>();
    for (UInt32 i = 0; i < pool.m_count; ++i)
    {
        // The pool's dense array has no gaps, so each position gives the handle of a live light,
        // and the result follows pool order.
        const ObjectRef<Light> light(pool.m_denseToHandle[i], &pool);
        if (!IsLightExcluded(light, cloningSystem, excluded))
            lights.pushBack(light);
    }
}

void Scene::GatherVisibleLights(Scene& scene, const System::SystemBase* lightingSystem,
                                const Vector<ObjectRef<Light>>& excluded, Vector<ObjectRef<Light>>& lights)
{
    // A missing lighting system and a missing link both give null, which matters only when the
    // excluded list holds a cloned light.
    auto* cloningSystem = lightingSystem != nullptr ? static_cast<Cloning::CloningSystem*>(lightingSystem->m_linkedCloningSystem)
                                                    : nullptr;
    GatherActiveLights(scene, cloningSystem, excluded, lights);
}

bool GetInstanceBounds(const Vector<ObjectRef<Instance>>& instances, glm::vec3& low, glm::vec3& high)
{
    bool found = false;
    for (const ObjectRef<Instance>& reference : instances)
    {
        const Instance* instance = reference.get();
        // Clones stand in for a cloned original, so its own box must not count. Hidden instances
        // do count.
        if (instance == nullptr || (instance->m_flags & OBJECT_FLAG_CLONED) != 0)
            continue;
        const Mesh* mesh = instance->m_mesh.get();
        if (mesh == nullptr)
            continue;
        glm::vec3 worldMin, worldMax;
        TransformBounds(mesh->m_boundsMin, mesh->m_boundsMax, instance->getWorldMatrix(), worldMin, worldMax);
        // The first box replaces whatever the caller passed in; later ones widen it. Boxes
        // spanning 0 to 1 and 3 to 4 on x give 0 to 4.
        low = found ? glm::min(low, worldMin) : worldMin;
        high = found ? glm::max(high, worldMax) : worldMax;
        found = true;
    }
    return found;
}
} // namespace Framework
