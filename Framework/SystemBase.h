#pragma once

#include "Framework/BlockPool.h"
#include "Framework/CallbackList.h"
#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"

#include <atomic>
#include <cmath>

namespace Framework
{
class Scene;

namespace System
{
// Base of every per-entity object that a system keeps. The most derived constructor passes its
// record, so the base knows the concrete type.
class ComponentBase
{
public:
    explicit ComponentBase(const TypeRecord* typeRecord) : m_typeRecord(typeRecord) {}
    virtual ~ComponentBase() = default;
    ComponentBase(const ComponentBase&) = delete;
    ComponentBase& operator=(const ComponentBase&) = delete;

    const TypeRecord* m_typeRecord;
    float m_priority = 0.0f; // position in its system's list, written by the creation code
};

using ComponentDeleter = void (*)(ComponentBase* component);

// A component and the function that destroys it and returns its block to its pool, so a system
// can destroy any component without knowing its concrete type.
struct ComponentEntry
{
    ComponentBase* m_component;
    ComponentDeleter m_deleter;
};
static_assert(sizeof(ComponentEntry) == 16);

// Base of every engine system. Constructing one links it at the head of g_systemList; the
// destructor unlinks it.
class SystemBase
{
public:
    explicit SystemBase(const TypeRecord* typeRecord);
    virtual ~SystemBase();
    SystemBase(const SystemBase&) = delete;
    SystemBase& operator=(const SystemBase&) = delete;

    virtual ErrorCode update(Scene& scene, float elapsedTime) = 0;
    virtual ErrorCode preDraw(Scene& scene) { return ERROR_CODE_NONE; }
    virtual ErrorCode drawDeferred(Scene& scene) { return ERROR_CODE_NONE; }
    virtual ErrorCode postProcess(Scene& scene) { return ERROR_CODE_NONE; }
    // Frees what the system keeps across frames; the system stays valid and on the list.
    virtual void release() {}

    // Calls release() once on every system, newest first (application shut-down).
    static void ReleaseAll();

    const TypeRecord* m_typeRecord;
    // Links to sibling systems, null until the runtime's constructor sets them.
    SystemBase* m_linkedCloningSystem = nullptr;
    SystemBase* m_linkedLightingSystem = nullptr;
    SystemBase* m_linkedCompositingSystem = nullptr;
    SystemBase* m_nextSystem = nullptr;
};

// Whether a step of the timeline goes back: a loop's wrap, the player's return to the start after
// its warm-up, a jump to an earlier frame. What sums the steps up (a time modifier's value, the
// particles' ages and emission) restarts there: stepping back would undo the sum, not replay it.
inline bool TimeGoesBack(float step) { return step < 0.0f; }

// Newest system first; each m_nextSystem leads to the one constructed before it.
extern std::atomic<SystemBase*> g_systemList;
} // namespace System

// The per-entity list of a system's components; clearing it destroys every component.
using ComponentList = CallbackList<System::ComponentEntry, &System::ComponentEntry::m_component,
                                   &System::ComponentEntry::m_deleter>;

namespace System
{
// Ascending priority, empty entries last: the order in which systems walk a component list. A
// priority that is not a number (a node's value read from a file) goes after every number, so the
// order stays a strict weak one and sorting by it stays within the list.
inline bool PrecedesByPriority(const ComponentEntry& a, const ComponentEntry& b)
{
    if (a.m_component == nullptr || b.m_component == nullptr)
        return a.m_component != nullptr && b.m_component == nullptr;
    const float x = a.m_component->m_priority, y = b.m_component->m_priority;
    return std::isnan(y) ? !std::isnan(x) : x < y;
}

// Removes from a component list every entry whose component isDead(component) picks: the list's
// last entry takes its place (order is not kept), then the component's deleter runs. The
// entry moved into the hole is examined next.
template <typename IsDead>
void PurgeComponents(Vector<ComponentEntry>& list, IsDead&& isDead)
{
    UInt32 i = 0;
    while (i < list.size())
    {
        const ComponentEntry entry = list[i];
        if (entry.m_component == nullptr || !isDead(entry.m_component))
        {
            ++i;
            continue;
        }
        list[i] = list.back();
        list.back() = {nullptr, nullptr};
        list.popBack();
        entry.m_deleter(entry.m_component);
    }
}
} // namespace System

// The pooled deleter of component class T: runs the virtual destructor without freeing, then
// returns the block to BlockPool<T>. Stored as the m_deleter of the component's entry.
template <typename T>
void PooledDelete(System::ComponentBase* component)
{
    T* object = static_cast<T*>(component);
    object->~T();
    BlockPool<T>::Release(object);
}

FW_TYPE_RECORD(System::SystemBase);
FW_TYPE_RECORD(System::ComponentBase);
} // namespace Framework
