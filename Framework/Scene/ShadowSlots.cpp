#include "Framework/Scene/ShadowSlots.h"

#include "Framework/Scene/Scene.h"

namespace Framework
{
namespace
{
constexpr ShadowSlotList MakeFreeSlotList()
{
    ShadowSlotList list{};
    list.m_head = 0;
    for (Int32 slot = 0; slot < static_cast<Int32>(SHADOW_SLOT_COUNT); ++slot)
        list.m_next[slot] = slot + 1 < static_cast<Int32>(SHADOW_SLOT_COUNT) ? slot + 1 : -1;
    return list;
}

constexpr Int32 SLOT_IN_USE = -2;

// Lights are destroyed by scenes that may outlive the tables at process exit.
constinit bool s_shadowTablesDestroyed = false;

void GiveSlotBack(UInt32 slot)
{
    if (slot >= SHADOW_SLOT_COUNT)
        return;
    g_shadowSlots.m_next[slot] = g_shadowSlots.m_head;
    g_shadowSlots.m_head = static_cast<Int32>(slot);
}
} // namespace

SparseSet<UInt32> g_shadowMapEntries(SHADOW_LIGHT_KEY_CAPACITY);
constinit ShadowSlotList g_shadowSlots = MakeFreeSlotList();
SparseSet<Int32> g_frameShadowLights(SHADOW_LIGHT_KEY_CAPACITY);
SparseSet<UInt32> g_frameDirectionalLights(SHADOW_LIGHT_KEY_CAPACITY);
SparseSet<UInt32> g_frameAreaLights(SHADOW_LIGHT_KEY_CAPACITY);

namespace
{
// Defined after the tables, so it is destroyed before them.
struct ShadowTablesGuard
{
    ~ShadowTablesGuard() { s_shadowTablesDestroyed = true; }
} s_shadowTablesGuard;
} // namespace

void Scene::RequestShadowMap(UInt32 lightId)
{
    if (lightId == ObjectBase::INVALID_ID || s_shadowTablesDestroyed)
        return;
    if (UInt32* entry = g_shadowMapEntries.find(lightId))
    {
        *entry |= SHADOW_SLOT_REQUESTED;
        return;
    }
    if (UInt32* entry = g_shadowMapEntries.emplace(lightId))
        *entry = SHADOW_SLOT_REQUESTED | SHADOW_SLOT_NEW | SHADOW_SLOT_NONE;
}

void Scene::AssignShadowMaps()
{
    if (s_shadowTablesDestroyed)
        return;
    SparseSet<UInt32>& entries = g_shadowMapEntries;

    // Keep the lights that asked again and are among the frame's shadow casters; removal
    // swaps the last entry in, which is examined next.
    for (UInt32 i = 0; i < entries.m_count;)
    {
        const UInt32 lightId = entries.m_denseToKey[i];
        const UInt32 value = entries.m_values[i];
        const Int32* castingIndex = g_frameShadowLights.find(lightId);
        if ((value & SHADOW_SLOT_REQUESTED) && castingIndex && *castingIndex != -1)
        {
            ++i;
            continue;
        }
        GiveSlotBack(value & SHADOW_SLOT_MASK);
        entries.remove(lightId);
    }

    // Hand free slots to the lights still without one, in dense order.
    for (UInt32 i = 0; i < entries.m_count;)
    {
        UInt32& value = entries.m_values[i];
        value &= ~(SHADOW_SLOT_NEW | SHADOW_SLOT_REQUESTED);
        if ((value & SHADOW_SLOT_MASK) < SHADOW_SLOT_COUNT)
        {
            ++i;
            continue;
        }
        if (g_shadowSlots.m_head < 0)
        {
            entries.remove(entries.m_denseToKey[i]); // dropped for this frame
            continue;
        }
        const Int32 slot = g_shadowSlots.m_head;
        g_shadowSlots.m_head = g_shadowSlots.m_next[slot];
        g_shadowSlots.m_next[slot] = SLOT_IN_USE;
        value = static_cast<UInt32>(slot) | SHADOW_SLOT_NEW;
        ++i;
    }
}

void Scene::ReleaseShadowMap(UInt32 lightId)
{
    if (s_shadowTablesDestroyed || lightId == ObjectBase::INVALID_ID)
        return;
    const UInt32* entry = g_shadowMapEntries.find(lightId);
    if (!entry)
        return;
    GiveSlotBack(*entry & SHADOW_SLOT_MASK);
    g_shadowMapEntries.remove(lightId);
}
} // namespace Framework
