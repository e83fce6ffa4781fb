#pragma once

#include "Framework/BlockPool.h"
#include "Framework/Memory.h"

#include <functional>
#include <map>

namespace Framework
{
// Allocator that takes every map node from the block pool of the node type, so inserting into
// a map costs no heap allocation while the pool has free blocks.
template <typename T>
struct PoolAllocator
{
    using value_type = T;

    PoolAllocator() = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        void* block = count == 1 ? BlockPool<T>::Allocate() : nullptr;
        // An exhausted pool means the process is out of memory; stopping here is the only way
        // to never hand the tree a missing block.
        if (block == nullptr)
            Internal::AbortOutOfMemory(UInt64(count) * sizeof(T));
        return static_cast<T*>(block);
    }

    void deallocate(T* block, size_t) noexcept { BlockPool<T>::Release(block); }

    template <typename U>
    bool operator==(const PoolAllocator<U>&) const noexcept
    {
        return true;
    }
};

// The engine's ordered map (unique keys, balanced tree) with pooled nodes.
template <typename K, typename V, typename Compare = std::less<K>>
using Map = std::map<K, V, Compare, PoolAllocator<std::pair<const K, V>>>;
} // namespace Framework
