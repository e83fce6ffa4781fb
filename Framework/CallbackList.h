#pragma once

#include "Framework/Vector.h"

namespace Framework
{
// A vector of {object, function} entries whose clearing calls every entry's function with its
// object. Entries with a null object are empty and skipped. Component lists and observer lists
// share it; they differ only in their entry type.
template <typename Entry, auto Object, auto Callback>
class CallbackList : public Vector<Entry>
{
public:
    CallbackList() = default;
    ~CallbackList() { destroy(); }
    CallbackList(CallbackList&& other) noexcept : Vector<Entry>(std::move(other)) {}
    CallbackList& operator=(CallbackList&& other) noexcept
    {
        if (this != &other)
        {
            destroy();
            Vector<Entry>::operator=(std::move(other));
        }
        return *this;
    }

    // Runs every callback once and empties the list; the storage stays.
    void clear()
    {
        for (UInt32 i = 0; i < this->m_count; ++i)
        {
            Entry& entry = this->m_data[i];
            if (entry.*Object != nullptr)
                (entry.*Callback)(entry.*Object);
            entry.*Object = nullptr;
            entry.*Callback = nullptr;
        }
        this->m_count = 0;
    }

    // Runs the callbacks and releases the storage.
    void destroy()
    {
        clear();
        this->release();
    }
};

struct ObserverEntry
{
    void* m_observer;
    void (*m_callback)(void* observer);
};

using ObserverList = CallbackList<ObserverEntry, &ObserverEntry::m_observer, &ObserverEntry::m_callback>;
} // namespace Framework
