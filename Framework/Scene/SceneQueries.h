#pragma once

#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

namespace Framework
{
namespace System
{
// A component that serves one scene object of kind T. The reference follows the component
// head, so a system's purge finds it without knowing the concrete component type.
template <typename T>
class ObserverComponent : public ComponentBase
{
public:
    explicit ObserverComponent(const TypeRecord* typeRecord) : ComponentBase(typeRecord) {}

    ObjectRef<T> m_object;
};
} // namespace System

// Drops from a system's per-entity lists every component whose object of kind T is gone (no pool
// or no longer resolving), handing each to its deleter; lists left empty leave the set. Order
// within a list is not kept. Every component in the lists must derive from ObserverComponent<T>.
template <typename T>
void PurgeDeadObservers(SparseSet<ComponentList>& componentLists)
{
    UInt32 listIndex = 0;
    while (listIndex < componentLists.size())
    {
        ComponentList& list = componentLists.begin()[listIndex];
        UInt32 i = 0;
        while (i < list.size())
        {
            System::ComponentEntry& entry = list[i];
            const auto* component = static_cast<const System::ObserverComponent<T>*>(entry.m_component);
            if (component == nullptr || component->m_object.isValid())
            {
                ++i;
                continue;
            }
            // Swap the dead entry to the end, shorten, then destroy: the moved entry is examined next.
            const System::ComponentEntry dead = entry;
            entry = list.back();
            list.back() = {nullptr, nullptr};
            list.popBack();
            dead.m_deleter(dead.m_component);
        }
        if (list.isEmpty())
            componentLists.remove(componentLists.keyAt(listIndex)); // the last list moves here
        else
            ++listIndex;
    }
}
} // namespace Framework
