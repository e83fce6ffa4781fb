#pragma once

#include "Framework/Types.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace Framework
{
// Per-type pool of fixed-size blocks. The first 32 KB chunk is static storage, so the common
// case never touches the heap and pools work during static initialisation (all state is
// constant-initialised). Further chunks double in size and are never returned. Not thread-safe:
// a pool is used by one thread at a time.
template <typename T>
class BlockPool
{
public:
    static constexpr UInt32 kFirstChunkSize = 32768;
    // Chunk 16 is 2 GB; the next size no longer fits in 32 bits, so requests stop there.
    static constexpr UInt32 kMaxChunkIndex = 16;
    static constexpr UInt32 kBlockSize = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);

    static_assert(alignof(T) <= 16, "pooled types are at most 16-byte aligned");
    static_assert(sizeof(T) <= kFirstChunkSize / 4, "pooled types are far smaller than a chunk");

    // Address of the free-list head; threads a new chunk first when the list is empty. The head
    // stays null when the chunk request fails (the counter still advances).
    static void** getFreeList()
    {
        if (s_head == nullptr)
            addChunk();
        return &s_head;
    }

    // A free block, or null when the pool is exhausted. Last released, first handed out.
    static void* Allocate()
    {
        void** head = getFreeList();
        void* block = *head;
        if (block != nullptr)
        {
            *head = *static_cast<void**>(block);
            // The next allocation reads the new head's link; blocks reused after a release are
            // rarely in cache, so start that load now.
            __builtin_prefetch(*head, 1);
        }
        return block;
    }

    static void Release(void* block)
    {
        void** head = getFreeList();
        *static_cast<void**>(block) = *head;
        *head = block;
    }

    // Constructs a T in a pooled block; null when the pool is exhausted.
    template <typename... Args>
    static T* New(Args&&... args)
    {
        void* block = Allocate();
        return block != nullptr ? new (block) T(std::forward<Args>(args)...) : nullptr;
    }

    // A pool holds exactly T, so the qualified call is right even where T has virtual functions.
    static void Delete(T* object)
    {
        object->T::~T();
        Release(object);
    }

    // Static state, public so tests can look at chunk growth.
    static inline void* s_head = nullptr;
    static inline UInt32 s_chunkCount = 0;
    alignas(16) static inline Byte s_firstChunk[kFirstChunkSize] = {};

private:
    static void addChunk()
    {
        const UInt32 index = s_chunkCount++;
        Byte* chunk = nullptr;
        UInt64 size = kFirstChunkSize;
        if (index == 0)
            chunk = s_firstChunk;
        else if (index <= kMaxChunkIndex)
        {
            size = UInt64(kFirstChunkSize) << index;
            chunk = static_cast<Byte*>(std::malloc(size));
        }
        if (chunk == nullptr)
            return;
        const UInt64 count = size / kBlockSize;
        for (UInt64 i = 0; i + 1 < count; ++i)
            *reinterpret_cast<void**>(chunk + i * kBlockSize) = chunk + (i + 1) * kBlockSize;
        *reinterpret_cast<void**>(chunk + (count - 1) * kBlockSize) = nullptr;
        s_head = chunk;
    }
};
} // namespace Framework
