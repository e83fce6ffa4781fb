#pragma once

#include "Framework/Logger.h"

#include <new>
#include <type_traits>

namespace Framework
{
// Raw storage that may be borrowed from its owner (bit 31 of m_size), in which case it is never
// freed here.
struct MemoryBlock
{
    static constexpr UInt32 kBorrowedBit = 0x80000000u;
    static constexpr UInt32 kMaxSize = 0x7FFFFFFFu;

    Byte* m_data = nullptr;
    UInt32 m_size = 0;

    MemoryBlock() = default;
    MemoryBlock(Byte* borrowed, UInt32 size) : m_data(borrowed), m_size((size & kMaxSize) | kBorrowedBit) {}
    ~MemoryBlock() { release(); }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    UInt32 size() const { return m_size & kMaxSize; }
    bool isBorrowed() const { return (m_size & kBorrowedBit) != 0; }
    // Frees owned storage and leaves the block empty.
    void release();
};

namespace Internal
{
// Allocates owned storage for a block; reports code 7 at Framework/Memory and returns null on
// failure or when the size does not fit the block's 31 bits.
void* AllocateBlockStorage(UInt64 bytes);
// For containers whose growth has no failure path: reports and ends the program.
[[noreturn]] void AbortOutOfMemory(UInt64 bytes);
} // namespace Internal

// Has the C library's allocator serve large blocks from its heap and keep what is freed (never
// trimmed or unmapped), from the call on. A software GL driver takes the memory it bins a frame's
// triangles into from the heap and frees it when the frame is drawn; where that memory lies at
// the top of the heap, which follows from where earlier allocations happened to land (objects
// made during play, a grown mesh), the allocator would hand it back to the system at every frame
// and the next frame would fault every page of it in again. Nothing happens where the allocator
// is not the C library's (sanitizers).
void KeepFreedHeap();

// Heap warm-up. A software GL driver keeps every buffer and texture in heap memory and zero-fills
// it when made, so a program that makes a gigabyte of them first-touches a gigabyte of fresh pages
// on the GL thread, and on a virtual machine each fresh page is dear. The warm-up touches `bytes`
// of new heap on `threadCount` threads of its own and hands it back to the allocator piece by
// piece, lowest address first, under KeepFreedHeap's policy, so the later allocations find those
// pages in place. Nothing happens for 0 bytes or where the allocator is not the C library's
// (sanitizers).
// Returns at once; memory that cannot be had is simply not warmed.
void StartHeapWarmUp(UInt64 bytes, UInt32 threadCount);
// Waits until the warm-up's threads have handed back all of it (at once when none runs).
void WaitForHeapWarmUp();

// A fixed table sized at run time, over a MemoryBlock.
template <typename T>
class HeapArray
{
public:
    MemoryBlock m_block;

    HeapArray() = default;
    ~HeapArray() { destroyElements(); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;

    UInt32 count() const { return static_cast<UInt32>(m_block.size() / sizeof(T)); }
    T* data() { return reinterpret_cast<T*>(m_block.m_data); }
    const T* data() const { return reinterpret_cast<const T*>(m_block.m_data); }
    T& operator[](UInt32 index) { return data()[index]; }
    const T& operator[](UInt32 index) const { return data()[index]; }
    T* begin() { return data(); }
    T* end() { return data() + count(); }

    // Replaces the contents with `count` default elements; the old contents are not kept. On
    // failure reports code 7 and leaves the array as it was.
    ErrorCode resize(UInt32 count)
    {
        const UInt64 bytes = UInt64(count) * sizeof(T);
        Byte* storage = nullptr;
        if (bytes != 0)
        {
            storage = static_cast<Byte*>(Internal::AllocateBlockStorage(bytes));
            if (storage == nullptr)
                return ERROR_CODE_OUT_OF_MEMORY;
        }
        destroyElements();
        m_block.release();
        m_block.m_data = storage;
        m_block.m_size = static_cast<UInt32>(bytes);
        for (UInt32 i = 0; i < count; ++i)
            new (data() + i) T();
        return ERROR_CODE_NONE;
    }

private:
    void destroyElements()
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (T& element : *this)
                element.~T();
    }
};

// A range of a ByteBuffer's storage, read through its block so it survives the buffer's growth.
struct ByteSlice
{
    static constexpr UInt32 kNone = 0xFFFFFFFFu;

    MemoryBlock* m_block = nullptr;
    UInt32 m_offset = kNone;
    UInt32 m_length = 0;

    bool isValid() const { return m_offset != kNone; }
    char* data() const { return reinterpret_cast<char*>(m_block->m_data + m_offset); }
};

// Growable byte storage over a MemoryBlock owned elsewhere. Starts on whatever the block holds
// (often borrowed stack storage) and moves to the heap in 32 KB steps. Consecutive allocations
// are adjacent, so a text can be built one byte at a time.
class ByteBuffer
{
public:
    static constexpr UInt32 kGrowthStep = 32768;

    MemoryBlock* m_block = nullptr;
    UInt32 m_used = 0;

    ByteBuffer() = default;
    explicit ByteBuffer(MemoryBlock* block) : m_block(block) {}

    // n fresh bytes after the used part; {null, kNone, 0} when the storage cannot grow.
    ByteSlice allocate(UInt32 n)
    {
        if (UInt64(m_used) + n <= m_block->size())
        {
            const ByteSlice slice{m_block, m_used, n};
            m_used += n;
            return slice;
        }
        return grow(n);
    }

    void rewind() { m_used = 0; }

private:
    ByteSlice grow(UInt32 n);
};
} // namespace Framework
