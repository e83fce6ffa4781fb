#pragma once

#include "Framework/Memory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace Framework
{
// Growable array with 32-bit count and capacity, growing by about one half
// (0, 1, 2, 4, 7, 11, 17, ...). Storage beyond m_count is raw (zeroed for trivial types).
template <typename T>
class Vector
{
public:
    T* m_data = nullptr;
    UInt32 m_count = 0;
    UInt32 m_capacity = 0;

    Vector() = default;
    ~Vector() { release(); }
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    Vector(Vector&& other) noexcept { takeFrom(other); }
    Vector& operator=(Vector&& other) noexcept
    {
        if (this != &other)
        {
            release();
            takeFrom(other);
        }
        return *this;
    }

    UInt32 size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](UInt32 index) { return m_data[index]; }
    const T& operator[](UInt32 index) const { return m_data[index]; }
    T& back() { return m_data[m_count - 1]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    // Growth has no failure path: when the allocator cannot satisfy it, the program ends.
    void pushBack(const T& value)
    {
        if (m_count == m_capacity)
        {
            T copy(value); // value may live in the storage that growth releases
            growForAppend();
            new (m_data + m_count++) T(std::move(copy));
            return;
        }
        new (m_data + m_count++) T(value);
    }

    void pushBack(T&& value)
    {
        if (m_count == m_capacity)
        {
            T moved(std::move(value));
            growForAppend();
            new (m_data + m_count++) T(std::move(moved));
            return;
        }
        new (m_data + m_count++) T(std::move(value));
    }

    template <typename... Args>
    T& emplaceBack(Args&&... args)
    {
        if (m_count == m_capacity)
            growForAppend();
        return *new (m_data + m_count++) T(std::forward<Args>(args)...);
    }

    void popBack() { m_data[--m_count].~T(); }

    // Moves the last element into `index`; order is not kept.
    void removeSwap(UInt32 index)
    {
        if (index != m_count - 1)
            m_data[index] = std::move(m_data[m_count - 1]);
        popBack();
    }

    // Capacity becomes at least `capacity`; false (nothing changed) when it cannot be allocated.
    bool reserve(UInt32 capacity) { return capacity <= m_capacity || reallocate(capacity); }

    // Capacity grows by n; false (nothing changed) when the new size cannot be allocated.
    bool reserveAdditional(UInt32 n)
    {
        const UInt64 capacity = UInt64(m_capacity) + n;
        return n == 0 || (capacity <= 0xFFFFFFFFu && reallocate(static_cast<UInt32>(capacity)));
    }

    // New elements are value-initialised; false when the storage cannot grow.
    bool resize(UInt32 count)
    {
        if (count > m_capacity && !reallocate(count))
            return false;
        while (m_count > count)
            popBack();
        for (; m_count < count; ++m_count)
            new (m_data + m_count) T();
        return true;
    }

    // Destroys the elements and keeps the storage.
    void clear()
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (UInt32 i = 0; i < m_count; ++i)
                m_data[i].~T();
        m_count = 0;
    }

    void release()
    {
        clear();
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

private:
    void takeFrom(Vector& other)
    {
        m_data = other.m_data;
        m_count = other.m_count;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_count = other.m_capacity = 0;
    }

    void growForAppend()
    {
        const UInt64 capacity = UInt64(m_capacity) + ((UInt64(m_capacity) + 2) >> 1);
        const UInt32 clamped = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UInt32>(capacity);
        if (clamped == m_capacity || !reallocate(clamped))
            Internal::AbortOutOfMemory(capacity * sizeof(T));
    }

    bool reallocate(UInt32 capacity)
    {
        const UInt64 bytes = UInt64(capacity) * sizeof(T);
        if (bytes != size_t(bytes))
            return false;
        T* data = static_cast<T*>(std::malloc(bytes));
        if (data == nullptr)
            return false;
        if constexpr (std::is_trivially_copyable_v<T>)
        {
            if (m_count != 0)
                std::memcpy(static_cast<void*>(data), m_data, size_t(m_count) * sizeof(T));
            std::memset(static_cast<void*>(data + m_count), 0, size_t(capacity - m_count) * sizeof(T));
        }
        else
        {
            for (UInt32 i = 0; i < m_count; ++i)
            {
                new (data + i) T(std::move(m_data[i]));
                m_data[i].~T();
            }
        }
        std::free(m_data);
        m_data = data;
        m_capacity = capacity;
        return true;
    }
};
} // namespace Framework
