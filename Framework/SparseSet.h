#pragma once

#include "Framework/Memory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Framework
{
namespace Internal
{
// Reports a key that a sparse set refuses (code 2) or a slot it could not make room for (code 7).
void ReportSparseSetFailure(ErrorCode code, UInt32 key);
} // namespace Internal

// Values kept dense and addressed by small integer keys (entity ids): constant-time find,
// insert and removal, and iteration without gaps.
template <typename T>
class SparseSet
{
public:
    // Keys are entity ids; refusing huge keys keeps a stray id (such as the 0xFFFFFFFF "no id")
    // from sizing the index arrays after it.
    static constexpr UInt32 kMaxCapacity = 1u << 24;

    T* m_values = nullptr;
    UInt32 m_count = 0;
    UInt32 m_capacity = 0;
    UInt32* m_denseToKey = nullptr;
    Int32* m_keyToDense = nullptr;

    SparseSet() = default;
    // A set with room for keys below `capacity`; empty with capacity 0 when that cannot be allocated.
    explicit SparseSet(UInt32 capacity) { reserve(capacity); }
    ~SparseSet() { destroy(); }
    SparseSet(const SparseSet&) = delete;
    SparseSet& operator=(const SparseSet&) = delete;
    SparseSet(SparseSet&& other) noexcept { takeFrom(other); }
    SparseSet& operator=(SparseSet&& other) noexcept
    {
        if (this != &other)
        {
            destroy();
            takeFrom(other);
        }
        return *this;
    }

    UInt32 size() const { return m_count; }
    T* begin() { return m_values; }
    T* end() { return m_values + m_count; }
    UInt32 keyAt(UInt32 denseIndex) const { return m_denseToKey[denseIndex]; }

    T* find(UInt32 key)
    {
        return key < m_capacity && m_keyToDense[key] >= 0 ? m_values + m_keyToDense[key] : nullptr;
    }
    const T* find(UInt32 key) const { return const_cast<SparseSet*>(this)->find(key); }

    // Room for keys below n. False, with the set unchanged, when n is above the cap or the
    // arrays cannot be allocated.
    bool reserve(UInt32 n)
    {
        if (n <= m_capacity)
            return true;
        if (n > kMaxCapacity)
            return false;
        UInt64 capacity = UInt64(m_capacity) + ((UInt64(m_capacity) + 2) >> 1);
        capacity = capacity < n ? n : (capacity > kMaxCapacity ? kMaxCapacity : capacity);
        T* values = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        UInt32* denseToKey = static_cast<UInt32*>(std::malloc(capacity * sizeof(UInt32)));
        Int32* keyToDense = static_cast<Int32*>(std::malloc(capacity * sizeof(Int32)));
        if (values == nullptr || denseToKey == nullptr || keyToDense == nullptr)
        {
            std::free(values);
            std::free(denseToKey);
            std::free(keyToDense);
            return false;
        }
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (m_count != 0)
                std::memcpy(static_cast<void*>(values), m_values, size_t(m_count) * sizeof(T));
        }
        else
        {
            for (UInt32 i = 0; i < m_count; ++i)
            {
                new (values + i) T(std::move(m_values[i]));
                m_values[i].~T();
            }
        }
        if (m_capacity != 0)
        {
            std::memcpy(denseToKey, m_denseToKey, size_t(m_capacity) * sizeof(UInt32));
            std::memcpy(keyToDense, m_keyToDense, size_t(m_capacity) * sizeof(Int32));
        }
        std::memset(keyToDense + m_capacity, 0xFF, size_t(capacity - m_capacity) * sizeof(Int32));
        freeArrays();
        m_values = values;
        m_denseToKey = denseToKey;
        m_keyToDense = keyToDense;
        m_capacity = static_cast<UInt32>(capacity);
        return true;
    }

    // The key's slot, holding a fresh default value (a present key's old value is destroyed
    // first). Null, with a report, for a key at or above the cap or when the set cannot grow.
    T* emplace(UInt32 key)
    {
        if (key >= kMaxCapacity)
        {
            Internal::ReportSparseSetFailure(ERROR_CODE_INVALID_ARGUMENT, key);
            return nullptr;
        }
        if (key >= m_capacity && !reserve(key + 1))
        {
            Internal::ReportSparseSetFailure(ERROR_CODE_OUT_OF_MEMORY, key);
            return nullptr;
        }
        Int32 dense = m_keyToDense[key];
        if (dense >= 0)
            m_values[dense].~T();
        else
        {
            dense = static_cast<Int32>(m_count++);
            m_keyToDense[key] = dense;
            m_denseToKey[dense] = key;
        }
        return new (m_values + dense) T();
    }

    // Swap-and-pop; the removed value is destroyed last (a callback list runs its callbacks).
    void remove(UInt32 key)
    {
        if (key >= m_capacity || m_keyToDense[key] < 0)
            return;
        const UInt32 i = static_cast<UInt32>(m_keyToDense[key]);
        const UInt32 j = m_count - 1;
        if (i != j)
        {
            std::swap(m_values[i], m_values[j]);
            m_denseToKey[i] = m_denseToKey[j];
            m_keyToDense[m_denseToKey[i]] = static_cast<Int32>(i);
        }
        m_count = j;
        m_keyToDense[key] = -1;
        m_values[j].~T();
    }

    // Every key absent, every value destroyed; arrays and capacity stay.
    void clear()
    {
        const UInt32 count = m_count;
        m_count = 0;
        for (UInt32 i = 0; i < count; ++i)
        {
            m_keyToDense[m_denseToKey[i]] = -1;
            m_values[i].~T();
        }
    }

    void destroy()
    {
        clear();
        freeArrays();
        m_values = nullptr;
        m_denseToKey = nullptr;
        m_keyToDense = nullptr;
        m_capacity = 0;
    }

private:
    void freeArrays()
    {
        std::free(m_values);
        std::free(m_denseToKey);
        std::free(m_keyToDense);
    }

    void takeFrom(SparseSet& other)
    {
        m_values = other.m_values;
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        m_denseToKey = other.m_denseToKey;
        m_keyToDense = other.m_keyToDense;
        other.m_values = nullptr;
        other.m_denseToKey = nullptr;
        other.m_keyToDense = nullptr;
        other.m_count = other.m_capacity = 0;
    }
};
} // namespace Framework
