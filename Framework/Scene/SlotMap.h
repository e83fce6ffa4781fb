#pragma once

#include "Framework/Types.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace Framework
{
// The pool of one object kind inside a scene: a fixed number of slots that hand out
// generational handles (slot index | generation << 16), and a dense record array that keeps
// the live objects packed at the front so systems iterate without holes.
template <typename T>
struct SlotMap
{
    static constexpr UInt16 FREE_SLOT = 0xFFFF;
    static constexpr UInt32 MAX_CAPACITY = 0xFFFF; // 0xFFFF marks a free slot

    struct Slot
    {
        UInt32 m_handle;     // slot index | generation << 16
        UInt16 m_denseIndex; // FREE_SLOT while the slot is free
        UInt16 m_nextFree;   // next slot of the free queue
    };

    Slot* m_slots = nullptr;
    UInt16 m_freeHead = 0;
    UInt16 m_freeTail = 0;
    T* m_objects = nullptr;
    UInt32* m_denseToHandle = nullptr;
    UInt32 m_count = 0;
    UInt32 m_capacity = 0;

    SlotMap() = default;
    SlotMap(const SlotMap&) = delete;
    SlotMap& operator=(const SlotMap&) = delete;
    ~SlotMap() { destroy(); }

    // Allocates the three arrays whole. When any allocation fails the pool stays empty with
    // capacity 0, so every creation of its kind fails at the capacity test.
    bool create(UInt32 capacity)
    {
        destroy();
        if (capacity == 0 || capacity > MAX_CAPACITY)
            return false;
        m_slots = static_cast<Slot*>(std::malloc(sizeof(Slot) * capacity));
        m_objects = static_cast<T*>(std::malloc(sizeof(T) * capacity));
        m_denseToHandle = static_cast<UInt32*>(std::malloc(sizeof(UInt32) * capacity));
        if (!m_slots || !m_objects || !m_denseToHandle)
        {
            releaseArrays();
            return false;
        }
        for (UInt32 i = 0; i < capacity; ++i)
        {
            m_slots[i].m_handle = i;
            m_slots[i].m_denseIndex = FREE_SLOT;
            m_slots[i].m_nextFree = static_cast<UInt16>(i + 1 < capacity ? i + 1 : 0);
        }
        m_freeHead = 0;
        m_freeTail = static_cast<UInt16>(capacity - 1);
        m_count = 0;
        m_capacity = capacity;
        return true;
    }

    void destroy()
    {
        for (UInt32 i = 0; i < m_count; ++i)
            m_objects[i].~T();
        m_count = 0;
        releaseArrays();
    }

    bool isFull() const { return m_count >= m_capacity; }

    // The record a handle names, or null when its slot no longer holds that handle.
    T* resolve(UInt32 handle) const
    {
        const UInt32 index = handle & 0xFFFF;
        if (index >= m_capacity)
            return nullptr;
        const Slot& slot = m_slots[index];
        if (slot.m_handle != handle || slot.m_denseIndex == FREE_SLOT)
            return nullptr;
        return &m_objects[slot.m_denseIndex];
    }

    // Takes the oldest free slot and constructs its record from the arguments at the end of
    // the dense array; returns the new handle. The caller has checked isFull().
    template <typename... Args>
    UInt32 takeSlot(Args&&... args)
    {
        const UInt16 index = m_freeHead;
        Slot& slot = m_slots[index];
        m_freeHead = slot.m_nextFree;

        UInt16 generation = static_cast<UInt16>((slot.m_handle >> 16) + 1);
        // Generation 0 is skipped on wrap-around: a copied dead reference carries handle 0,
        // which must never name the live object of slot 0.
        if (generation == 0)
            generation = 1;
        const UInt32 handle = index | static_cast<UInt32>(generation) << 16;
        slot.m_handle = handle;
        slot.m_denseIndex = static_cast<UInt16>(m_count);
        m_denseToHandle[m_count] = handle;
        new (&m_objects[m_count]) T(std::forward<Args>(args)...);
        ++m_count;
        return handle;
    }

    // Destroys the record of a live handle: the last record moves into its dense position
    // and the slot joins the back of the free queue, so freed slots are reused first in,
    // first out, which delays the reuse of any one handle as long as possible.
    void freeSlot(UInt32 handle)
    {
        const UInt16 index = static_cast<UInt16>(handle & 0xFFFF);
        Slot& slot = m_slots[index];
        const UInt32 dense = slot.m_denseIndex;
        const UInt32 last = m_count - 1;
        if (dense != last)
        {
            std::swap(m_objects[dense], m_objects[last]);
            m_denseToHandle[dense] = m_denseToHandle[last];
            m_slots[m_denseToHandle[dense] & 0xFFFF].m_denseIndex = static_cast<UInt16>(dense);
        }
        m_objects[last].~T();

        if (m_count == m_capacity)
            m_freeHead = index; // the queue was empty
        else
            m_slots[m_freeTail].m_nextFree = index;
        m_freeTail = index;
        slot.m_denseIndex = FREE_SLOT;
        m_count = last;
    }

    T* begin() const { return m_objects; }
    T* end() const { return m_objects + m_count; }

private:
    void releaseArrays()
    {
        std::free(m_slots);
        std::free(m_objects);
        std::free(m_denseToHandle);
        m_slots = nullptr;
        m_objects = nullptr;
        m_denseToHandle = nullptr;
        m_capacity = 0;
        m_freeHead = 0;
        m_freeTail = 0;
    }
};

// A reference to one object: safe to hold after the object is gone, when it simply stops
// resolving. It names a scene only through its pool.
template <typename T>
struct ObjectRef
{
    static constexpr UInt32 DEAD_HANDLE = 0xFFFFFFFF;

    UInt32 m_handle = 0;
    SlotMap<T>* m_slotMap = nullptr;

    ObjectRef() = default;
    ObjectRef(UInt32 handle, SlotMap<T>* slotMap) : m_handle(handle), m_slotMap(slotMap) {}

    // A copy keeps the handle only while it resolves, so a dead reference never starts to
    // resolve again in its copies.
    ObjectRef(const ObjectRef& other) : m_handle(other.isValid() ? other.m_handle : 0), m_slotMap(other.m_slotMap) {}
    ObjectRef& operator=(const ObjectRef& other)
    {
        m_handle = other.isValid() ? other.m_handle : 0;
        m_slotMap = other.m_slotMap;
        return *this;
    }
    // A move is a record shifting inside its pool: it takes the reference as it stands and
    // never looks into the pool, which may belong to a scene that is already gone.
    ObjectRef(ObjectRef&& other) noexcept = default;
    ObjectRef& operator=(ObjectRef&& other) noexcept = default;

    bool isValid() const { return m_slotMap && m_slotMap->resolve(m_handle); }
    T* get() const { return m_slotMap ? m_slotMap->resolve(m_handle) : nullptr; }
    T* operator->() const { return get(); }

    // Dead references of one pool are all equal; the null reference equals every reference
    // without a pool.
    bool operator==(const ObjectRef& other) const
    {
        return m_slotMap == other.m_slotMap && effectiveHandle() == other.effectiveHandle();
    }

private:
    UInt32 effectiveHandle() const { return isValid() ? m_handle : DEAD_HANDLE; }
};
} // namespace Framework
