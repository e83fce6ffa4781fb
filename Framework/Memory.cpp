#include "Framework/Memory.h"

#include <cstdlib>
#include <cstring>

namespace Framework
{
void MemoryBlock::release()
{
    if (!isBorrowed())
        std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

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
