#pragma once

#include "Framework/SparseSet.h"

namespace Framework
{
// The 16 shadow-map slots of the geometry buffer's atlas, handed to lights once per frame.
// Entry values of g_shadowMapEntries: bits 0-29 the slot (16 or more: none), bit 30 set in
// the frame the slot was handed over (its map must be drawn again), bit 31 set by a request
// since the last assignment. Readers mask out SHADOW_SLOT_NEW and treat >= 16 as no slot.
enum : UInt32
{
    SHADOW_SLOT_COUNT = 16,
    SHADOW_SLOT_NONE = 0x3FFFFFFF,
    SHADOW_SLOT_MASK = 0x3FFFFFFF,
    SHADOW_SLOT_NEW = 1u << 30,
    SHADOW_SLOT_REQUESTED = 1u << 31,
};

// Free list of the slots: a head (a slot or -1) and a link per slot, -2 for a slot in use.
struct ShadowSlotList
{
    Int32 m_head;
    Int32 m_next[SHADOW_SLOT_COUNT];
};

inline constexpr UInt32 SHADOW_LIGHT_KEY_CAPACITY = 0x20000;

// Keyed by Light object id.
extern SparseSet<UInt32> g_shadowMapEntries;
extern ShadowSlotList g_shadowSlots;
// The frame's shadow-casting lights (at most 16), each with its index among them; filled by
// the frame renderer before the assignment and emptied at the start of every frame.
extern SparseSet<Int32> g_frameShadowLights;
// The frame's directional lights with their directional index (at most 16) and area lights with
// their area index, keyed the same way; filled by the frame renderer, emptied with
// g_frameShadowLights at the start of every frame.
extern SparseSet<UInt32> g_frameDirectionalLights;
extern SparseSet<UInt32> g_frameAreaLights;
} // namespace Framework
