#pragma once

#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

#include <glm/vec3.hpp>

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

// The box around the instances that resolve, are not cloned and have a mesh: each mesh's local
// box through its instance's world matrix. False, with the outputs untouched, when none counts.
bool GetInstanceBounds(const Vector<ObjectRef<Instance>>& instances, glm::vec3& low, glm::vec3& high);

// Drops from a system's per-entity lists every component whose object of kind T is gone (no pool
// or no longer resolving), handing each to its deleter; lists left empty leave the set. Order
// within a list is not kept. Every component in the lists must derive from Component, which holds
// the object's reference as m_object (ObserverComponent<T>, or a base that needs a head of its own
// before the reference).
template <typename T, typename Component = System::ObserverComponent<T>>
void PurgeDeadObservers(SparseSet<ComponentList>& componentLists)
{
    UInt32 listIndex = 0;
    while (listIndex < componentLists.size())
    {
        ComponentList& list = componentLists.begin()[listIndex];
        System::PurgeComponents(list, [](const System::ComponentBase* component) {
            return !static_cast<const Component*>(component)->m_object.isValid();
        });
        if (list.isEmpty())
            componentLists.remove(componentLists.keyAt(listIndex)); // the last list moves here
        else
            ++listIndex;
    }
}
} // namespace Framework
