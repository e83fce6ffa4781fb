#include "Framework/Memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#define FW_HEAP_WARM_UP 1
#endif

namespace Framework
{
void MemoryBlock::release()
{
    if (!isBorrowed())
        std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

namespace
{
struct HeapWarmUp
{
    // Small enough that what is already warm can serve the first allocations while the rest is
    // still being touched; large enough that a piece holds the largest buffers once neighbours merge.
    static constexpr UInt64 kPieceSize = UInt64(32) << 20;
    static constexpr UInt32 kMaxThreads = 16;

    std::unique_ptr<Byte*[]> m_pieces;
    UInt32 m_pieceCount = 0;
    std::atomic<UInt32> m_nextPiece{0};
    std::jthread m_threads[kMaxThreads];

    // Pieces are taken in the order they were allocated (rising addresses), so freed neighbours
    // merge into ever larger warm blocks.
    void warmPieces()
    {
        for (UInt32 i = m_nextPiece.fetch_add(1); i < m_pieceCount; i = m_nextPiece.fetch_add(1))
        {
            volatile Byte* piece = m_pieces[i];
            for (UInt64 offset = 0; offset < kPieceSize; offset += 4096)
                piece[offset] = 0;
            std::free(m_pieces[i]);
        }
    }

    void wait()
    {
        for (std::jthread& thread : m_threads)
            if (thread.joinable())
                thread.join();
        m_pieces.reset();
        m_pieceCount = 0;
        m_nextPiece = 0;
    }
};
HeapWarmUp g_heapWarmUp;
} // namespace

void KeepFreedHeap()
{
#if FW_HEAP_WARM_UP
    // Large blocks come from the heap (not from mappings of their own, which return their pages
    // when freed), and freed memory stays with the process.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
#endif
}

void StartHeapWarmUp(UInt64 bytes, UInt32 threadCount)
{
    HeapWarmUp& warmUp = g_heapWarmUp;
    warmUp.wait();
#if FW_HEAP_WARM_UP
    const UInt64 pieceCount = (bytes + HeapWarmUp::kPieceSize - 1) / HeapWarmUp::kPieceSize;
    if (pieceCount == 0)
        return;
    // The warmed pieces must stay with the process once handed back.
    KeepFreedHeap();
    warmUp.m_pieces.reset(new (std::nothrow) Byte*[pieceCount]);
    if (!warmUp.m_pieces)
        return;
    // Allocated here, so that they belong to this thread's heap, the one its later allocations use.
    while (warmUp.m_pieceCount < pieceCount)
    {
        Byte* piece = static_cast<Byte*>(std::malloc(HeapWarmUp::kPieceSize));
        if (piece == nullptr)
            break;
        warmUp.m_pieces[warmUp.m_pieceCount++] = piece;
    }
    const UInt32 count = std::clamp<UInt32>(threadCount, 1, HeapWarmUp::kMaxThreads);
    for (UInt32 i = 0; i < count; ++i)
    {
        try
        {
            warmUp.m_threads[i] = std::jthread(&HeapWarmUp::warmPieces, &warmUp);
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    // Without any thread the pieces go back untouched: nothing is warmed, nothing is lost.
    if (!warmUp.m_threads[0].joinable())
        for (UInt32 i = 0; i < warmUp.m_pieceCount; ++i)
            std::free(warmUp.m_pieces[i]);
#else
    (void)bytes;
    (void)threadCount;
#endif
}

void WaitForHeapWarmUp() { g_heapWarmUp.wait(); }

namespace Internal
{
void* AllocateBlockStorage(UInt64 bytes)
{
    // Bit 31 of a block's size marks borrowed storage, so owned blocks stay below 2 GB.
    void* storage = bytes <= MemoryBlock::kMaxSize ? std::malloc(bytes) : nullptr;
    if (storage == nullptr)
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate memory block of %llu bytes (%llukB)",
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>((bytes + 1023) / 1024));
    return storage;
}

void AbortOutOfMemory(UInt64 bytes)
{
    FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate memory block of %llu bytes (%llukB)",
            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>((bytes + 1023) / 1024));
    std::abort();
}
} // namespace Internal

ByteSlice ByteBuffer::grow(UInt32 n)
{
    const UInt32 capacity = m_block->size();
    const UInt64 size = (UInt64(capacity) + n + (kGrowthStep - 1)) & ~UInt64(kGrowthStep - 1);
    if (size > MemoryBlock::kMaxSize)
        return ByteSlice{};
    // Owned storage is resized in place where the allocator can (large blocks are remapped rather
    // than copied); borrowed storage is copied out and left to its owner.
    Byte* storage;
    if (m_block->isBorrowed() || m_block->m_data == nullptr)
    {
        storage = static_cast<Byte*>(std::malloc(size));
        if (storage == nullptr)
            return ByteSlice{};
        if (m_used != 0)
            std::memcpy(storage, m_block->m_data, m_used);
    }
    else
    {
        storage = static_cast<Byte*>(std::realloc(m_block->m_data, size));
        if (storage == nullptr)
            return ByteSlice{};
    }
    m_block->m_data = storage;
    m_block->m_size = static_cast<UInt32>(size);
    const ByteSlice slice{m_block, m_used, n};
    m_used += n;
    return slice;
}
} // namespace Framework
