#pragma once

#include "Framework/Types.h"

namespace Framework
{
// The object ids of one kind, shared by every scene. An object keeps its id for life; the
// most recently released id is reused first, which keeps the per-id side tables hot.
class ObjectIdPool
{
public:
    static constexpr UInt32 NO_ID = 0xFFFFFFFF;

    constexpr ObjectIdPool() = default;
    ObjectIdPool(const ObjectIdPool&) = delete;
    ObjectIdPool& operator=(const ObjectIdPool&) = delete;
    ~ObjectIdPool() { destroy(); }

    // Every id free, in ascending order. On allocation failure the pool has no id to give.
    bool create(UInt32 capacity);
    // After this the pool gives no id and ignores releases (process exit).
    void destroy();

    // NO_ID when none is left.
    UInt32 take()
    {
        if (m_head < 0)
            return NO_ID;
        const UInt32 id = static_cast<UInt32>(m_head);
        m_head = m_next[id];
        m_next[id] = IN_USE;
        return id;
    }

    // Ids that are out of range or not in use are ignored, so a double release cannot
    // corrupt the list.
    void release(UInt32 id)
    {
        if (id >= m_capacity || m_next[id] != IN_USE)
            return;
        m_next[id] = m_head;
        m_head = static_cast<Int32>(id);
    }

    bool isInUse(UInt32 id) const { return id < m_capacity && m_next[id] == IN_USE; }
    UInt32 capacity() const { return m_capacity; }
    Int32 head() const { return m_head; }

private:
    static constexpr Int32 IN_USE = -2;

    UInt32 m_capacity = 0;
    Int32* m_next = nullptr;
    Int32 m_head = -1;
};
} // namespace Framework
