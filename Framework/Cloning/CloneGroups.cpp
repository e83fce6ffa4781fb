// The clone groups: cloned transforms that mirror an entity's matrix list, and the copies of the
// instances, cameras and lights that hang from the entity.
#include "Framework/Cloning/Cloning.h"

#include "Framework/Scene/Scene.h"

#include <algorithm>

namespace Framework::Cloning
{
template <>
SparseSet<CloneGroup<Instance>>& CloningSystem::groupsOf<Instance>()
{
    return m_instanceClones;
}
template <>
SparseSet<CloneGroup<Camera>>& CloningSystem::groupsOf<Camera>()
{
    return m_cameraClones;
}
template <>
SparseSet<CloneGroup<Light>>& CloningSystem::groupsOf<Light>()
{
    return m_lightClones;
}

namespace
{
// A scene has one active camera: a cloned camera gets one copy, on the first cloned transform.
template <typename T>
constexpr UInt32 kMaxClonesPerSource = 0xFFFFFFFFu;
template <>
constexpr UInt32 kMaxClonesPerSource<Camera> = 1;

// The sources found under the entity being updated; reused from entity to entity.
template <typename T>
Vector<ObjectRef<T>> s_sources;

template <typename T>
UInt32 FreeRecords(const SlotMap<T>& pool)
{
    return pool.m_capacity - std::min(pool.m_count, pool.m_capacity);
}

bool IsLiveScene(const Scene* scene)
{
    for (Scene* candidate = g_sceneList.load(); candidate != nullptr; candidate = candidate->m_next)
        if (candidate == scene)
            return true;
    return false;
}
} // namespace

template <typename T>
void CloningSystem::destroyClone(const ObjectRef<T>& clone)
{
    m_scene->destroyObject(clone); // a light's shadow slot goes with it
}

template <typename T>
void CloningSystem::dissolveGroup(UInt32 key)
{
    SparseSet<CloneGroup<T>>& groups = groupsOf<T>();
    CloneGroup<T>* group = groups.find(key);
    if (group == nullptr)
        return;
    if (T* source = group->m_source.get())
        source->m_flags &= ~OBJECT_FLAG_CLONED;
    for (const ObjectRef<T>& clone : group->m_clones)
        destroyClone(clone);
    groups.remove(key);
}

template <typename T>
void CloningSystem::collectSources(const ObjectRef<Transform>& entity)
{
    // The sources in pool order, so clones are made in the same order every run.
    SlotMap<T>& pool = m_scene->template getPool<T>();
    Vector<ObjectRef<T>>& sources = s_sources<T>;
    sources.clear();
    for (UInt32 i = 0; i < pool.m_count; ++i)
        if (pool.m_objects[i].m_transform == entity)
            sources.pushBack(ObjectRef<T>(pool.m_denseToHandle[i], &pool));
}

template <typename T>
UInt32 CloningSystem::countWholeClones(UInt32 wanted)
{
    const Vector<ObjectRef<T>>& sources = s_sources<T>;
    if (sources.isEmpty())
        return wanted;
    // The free records, and those the sources' clones hold already.
    UInt64 room = FreeRecords(m_scene->template getPool<T>());
    const SparseSet<CloneGroup<T>>& groups = groupsOf<T>();
    for (const ObjectRef<T>& source : sources)
        if (const CloneGroup<T>* group = groups.find(source->m_id))
            room += group->m_clones.size();
    return UInt32(std::min<UInt64>(wanted, room / sources.size()));
}

void CloningSystem::updateTransformClones(const ObjectRef<Transform>& entity, const MatrixList& matrices)
{
    const Transform* entityTransform = entity.get();
    if (entityTransform == nullptr || entityTransform->m_id == ObjectBase::INVALID_ID || m_scene == nullptr)
        return;
    Vector<ObjectRef<Transform>>* transforms = m_transformClones.find(entityTransform->m_id);
    if (transforms == nullptr && (transforms = m_transformClones.emplace(entityTransform->m_id)) == nullptr)
        return;
    collectSources<Instance>(entity);
    collectSources<Camera>(entity);
    collectSources<Light>(entity);

    // Only clones the pools have room for in whole are made, each with its transform and a copy of
    // every instance and light of the entity (a camera takes one copy at most and limits nothing):
    // a clone short of a part would show a part of the entity, or a light without its shape. The
    // rest are left out, told once while they are.
    const UInt32 wanted = matrices.size();
    const UInt32 byTransforms = std::min(wanted, transforms->size() + FreeRecords(m_scene->getPool<Transform>()));
    const UInt32 byInstances = countWholeClones<Instance>(byTransforms);
    const UInt32 count = countWholeClones<Light>(byInstances);
    if (count < wanted)
    {
        m_shortOfRoom = true;
        if (!m_toldShortOfRoom)
            FW_WARN("Clones %u to %u of transform `%u' are left out: the scene has no room for their objects of type "
                    "`%s' (0x%x: %s)",
                    count, wanted - 1, entityTransform->m_id,
                    count == byTransforms ? "Transform"
                    : count == byInstances ? "Instance"
                                           : "Light",
                    ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        m_toldShortOfRoom = true;
    }

    // Grow at the end, shrink from the end: clone k keeps its object while the count allows it.
    while (transforms->size() < count)
    {
        const ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        if (!transform.isValid())
            break; // reported by the scene; the groups follow the shorter list, next frame tries again
        transforms->pushBack(transform);
    }
    while (transforms->size() > count)
    {
        m_scene->destroyObject(transforms->back());
        transforms->popBack();
    }

    const Vector<ObjectRef<Transform>>& written = *transforms;
    ParallelForEach(written.size(), 64, [&](UInt32 k) {
        if (Transform* transform = written[k].get())
            transform->m_matrix = matrices[k];
    });

    updateClones<Instance>(entity);
    updateClones<Camera>(entity);
    updateClones<Light>(entity);
}

template <typename T>
void CloningSystem::updateClones(const ObjectRef<Transform>& entity)
{
    const Vector<ObjectRef<T>>& sources = s_sources<T>; // collected for this entity
    if (sources.isEmpty())
        return;
    const Vector<ObjectRef<Transform>>* transforms = m_transformClones.find(entity->m_id);
    if (transforms == nullptr)
        return;

    SparseSet<CloneGroup<T>>& groups = groupsOf<T>();
    const UInt32 transformCount = transforms->size();
    const UInt32 wanted = transformCount < kMaxClonesPerSource<T> ? transformCount : kMaxClonesPerSource<T>;
    for (const ObjectRef<T>& sourceRef : sources)
    {
        T* source = sourceRef.get();
        CloneGroup<T>* group = groups.find(source->m_id);
        if (group == nullptr && (group = groups.emplace(source->m_id)) == nullptr)
            continue;
        group->m_source = sourceRef;
        group->m_transform = entity;
        while (group->m_clones.size() < wanted)
        {
            const ObjectRef<T> clone = m_scene->template createObject<T>();
            if (!clone.isValid())
                break;
            group->m_clones.pushBack(clone);
        }
        while (group->m_clones.size() > transformCount)
        {
            destroyClone(group->m_clones.back());
            group->m_clones.popBack();
        }
        // Destroying clones moves records inside the pool: resolve the source again.
        source = sourceRef.get();
        const Vector<ObjectRef<T>>& clones = group->m_clones;
        ParallelForEach(clones.size(), 64, [&](UInt32 k) {
            T* clone = clones[k].get();
            if (clone == nullptr)
                return;
            *clone = *source; // every field but the object head
            clone->m_flags &= ~OBJECT_FLAG_CLONED;
            clone->m_transform = (*transforms)[k];
        });
        source->m_flags |= OBJECT_FLAG_CLONED;
    }
}

template <typename T>
void CloningSystem::destroyClones(UInt32 entityId)
{
    SparseSet<CloneGroup<T>>& groups = groupsOf<T>();
    UInt32 i = 0;
    while (i < groups.size())
    {
        const CloneGroup<T>& group = groups.begin()[i];
        const Transform* transform = group.m_transform.get();
        if (transform != nullptr && transform->m_id != entityId)
            ++i;
        else
            dissolveGroup<T>(groups.keyAt(i)); // the last group moves here
    }
}

template <typename T>
void CloningSystem::purgeStaleClones()
{
    SparseSet<CloneGroup<T>>& groups = groupsOf<T>();
    UInt32 i = 0;
    while (i < groups.size())
    {
        const CloneGroup<T>& group = groups.begin()[i];
        const T* source = group.m_source.get();
        if (source != nullptr && group.m_transform.isValid() && source->m_transform == group.m_transform)
            ++i;
        else
            dissolveGroup<T>(groups.keyAt(i));
    }
}

void CloningSystem::destroyAllClones()
{
    if (m_scene == nullptr)
        return;
    // A scene destroyed before us took its objects along; only our records remain to drop.
    if (IsLiveScene(m_scene))
    {
        for (const CloneGroup<Light>& group : m_lightClones)
            for (const ObjectRef<Light>& clone : group.m_clones)
                m_scene->destroyObject(clone);
        for (const CloneGroup<Camera>& group : m_cameraClones)
            for (const ObjectRef<Camera>& clone : group.m_clones)
                m_scene->destroyObject(clone);
        for (const CloneGroup<Instance>& group : m_instanceClones)
            for (const ObjectRef<Instance>& clone : group.m_clones)
                m_scene->destroyObject(clone);
        for (const Vector<ObjectRef<Transform>>& transforms : m_transformClones)
            for (const ObjectRef<Transform>& transform : transforms)
                m_scene->destroyObject(transform);
    }
    m_lightClones.clear();
    m_cameraClones.clear();
    m_instanceClones.clear();
    m_transformClones.clear();
    m_scene = nullptr;
}

template void CloningSystem::updateClones<Instance>(const ObjectRef<Transform>&);
template void CloningSystem::updateClones<Camera>(const ObjectRef<Transform>&);
template void CloningSystem::updateClones<Light>(const ObjectRef<Transform>&);
template void CloningSystem::destroyClones<Instance>(UInt32);
template void CloningSystem::destroyClones<Camera>(UInt32);
template void CloningSystem::destroyClones<Light>(UInt32);
template void CloningSystem::purgeStaleClones<Instance>();
template void CloningSystem::purgeStaleClones<Camera>();
template void CloningSystem::purgeStaleClones<Light>();
} // namespace Framework::Cloning
