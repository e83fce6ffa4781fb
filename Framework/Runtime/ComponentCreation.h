#pragma once
// How an engine system makes, files and frees the components that nodes drive. Every system's
// createComponent<T> forwards here, so the storage rules live in one place:
//
//   template <typename T>
//   T* LightingSystem::createComponent(const ObjectRef<Light>& light)   // per light
//   {
//       return System::CreateComponent<T>(m_lightComponents, light, this); // T(light, this)
//   }
//   template <typename T>
//   T* LightingSystem::createComponent()                                  // scene-wide
//   {
//       return System::AppendComponent<T>(m_sceneComponents, this);       // T(this)
//   }
//
// and at the start of its pass the system drops what the nodes let go of:
//
//   PurgeDeadObservers<Light>(m_lightComponents);
//   System::PurgeExpiredComponents<LightingSceneComponentBase>(m_sceneComponents);
//
// A component never frees itself and a node never frees one: the node clears the component's
// entity reference (or sets m_expired on a scene-wide one) and the system's purge runs the
// deleter that creation stored beside it.

#include "Framework/Scene/SlotMap.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

#include <type_traits>
#include <utility>

namespace Framework::System
{
// Set once a T was asked for on an entity that does not resolve or has no id. Kept so a
// diagnostic can say which component types were ever refused; the binding itself stays silent
// and retries on the next frame.
template <typename T>
inline bool s_reportedInvalidEntity = false;

// Appends a new T, constructed from `args` in a block of BlockPool<T>, to a component list
// (an entity's list or a system's scene-wide list), with its pooled deleter. Its priority is
// its index in the list; callers that own a priority overwrite it. Null, with the list's entries
// unchanged, when the list cannot grow or the pool is exhausted (a list that grew keeps its
// larger storage).
template <typename T, typename... Args>
T* AppendComponent(Vector<ComponentEntry>& list, Args&&... args)
{
    static_assert(std::is_base_of_v<ComponentBase, T>, "components derive from System::ComponentBase");
    if (list.m_count == list.m_capacity)
    {
        // 0, 1, 2, 4, 7, 11, 17, ...: the growth of every engine list.
        const UInt64 capacity = UInt64(list.m_capacity) + (UInt64(list.m_capacity) + 2) / 2;
        if (capacity > 0xFFFFFFFFu || !list.reserve(static_cast<UInt32>(capacity)))
            return nullptr;
    }
    void* block = BlockPool<T>::Allocate();
    if (!block)
        return nullptr;
    T* component = new (block) T(std::forward<Args>(args)...);
    const UInt32 index = list.m_count;
    list.pushBack({component, &PooledDelete<T>});
    // After construction: the base's own initialiser would overwrite an earlier write.
    component->m_priority = static_cast<float>(index);
    return component;
}

// The list of `entityId` in a per-entity store, added empty when absent; null when the store
// cannot make room for the key.
inline ComponentList* FindOrAddComponentList(SparseSet<ComponentList>& store, UInt32 entityId)
{
    ComponentList* list = store.find(entityId);
    return list ? list : store.emplace(entityId);
}

// A new T(args...) in the list of `entityId`; for stores whose callers hold the entity id
// rather than its reference. Null as for AppendComponent or when the store cannot grow.
template <typename T, typename... Args>
T* CreateComponentForEntityId(SparseSet<ComponentList>& store, UInt32 entityId, Args&&... args)
{
    ComponentList* list = FindOrAddComponentList(store, entityId);
    return list ? AppendComponent<T>(*list, std::forward<Args>(args)...) : nullptr;
}

// A new T(entity, args...) filed under the entity's id. An entity that does not resolve or has
// no id gets nothing and marks the type's s_reportedInvalidEntity; nothing else changes.
template <typename T, typename K, typename... Args>
T* CreateComponent(SparseSet<ComponentList>& store, const ObjectRef<K>& entity, Args&&... args)
{
    const K* object = entity.get();
    if (!object || object->m_id == K::INVALID_ID)
    {
        s_reportedInvalidEntity<T> = true;
        return nullptr;
    }
    return CreateComponentForEntityId<T>(store, object->m_id, entity, std::forward<Args>(args)...);
}

// Drops every expired component of a scene-wide list: the list's last entry takes its place,
// then its deleter runs. Every component in the list derives from Base, which holds m_expired.
template <typename Base>
void PurgeExpiredComponents(Vector<ComponentEntry>& list)
{
    PurgeComponents(list, [](const ComponentBase* component) { return static_cast<const Base*>(component)->m_expired != 0; });
}
} // namespace Framework::System
