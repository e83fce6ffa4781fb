/*
 * Hands out element ranges of shared GL buffers for mesh vertices, indices and skin records, and
 * keeps the one vertex array object that reads them. A request is rounded up to the buffer's
 * binding alignment and tried on the block list as it stands, then with free neighbours merged,
 * then with the buffer grown. Vertices, indices and skins share that path, picked through small
 * tables of member pointers. The lists count in elements and hold no data, so a block stays valid
 * while its buffer's storage is replaced. The vertex array refers to buffer objects by name, so
 * setupVertexArray must run again after a buffer it reads gets new storage.
 */
#include "Framework/Rendering/VertexDataStore.h"

#include "Framework/BlockPool.h"
#include "Framework/Memory.h"
#include "Framework/Rendering/Rendering.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>

namespace Framework::Rendering
{
VertexDataStore::VertexDataStore() : m_typeRecord(&GetTypeRecord<VertexDataStore>()) {}

using FreeBlock = VertexDataStore::FreeBlock;

VertexDataStore* VertexDataStore::s_instance = nullptr;

namespace
{
// Static storage: making the store allocates nothing for the object itself, and s_instance alone
// tells whether it is live. A Create after a Destroy fills this same object again.
VertexDataStore g_store;

bool IsAllocated(const FreeBlock& block) { return (block.m_blockSize & VertexDataStore::kAllocatedBit) != 0; }

// Absorbs the free blocks that directly follow `block` (which must be free).
void AbsorbFollowing(FreeBlock& block)
{
    // Takes in a whole run: free blocks of 10, 20 and 30 elements in front of an allocated one
    // become a single block of 60. Both blocks are free, so bit 31 is clear in both fields and the
    // lengths can be added as they are.
    while (block.m_nextBlock != nullptr && !IsAllocated(*block.m_nextBlock))
    {
        FreeBlock* next = block.m_nextBlock;
        block.m_blockSize += next->m_blockSize;
        block.m_nextBlock = next->m_nextBlock;
        // Unlinked before it is deleted. It always comes from the pool, since the record held by
        // value is the head of the list and follows no other.
        BlockPool<FreeBlock>::Delete(next);
    }
}

// Kernels bind the buffers whole as one storage block, so they grow no further than a block holds
// (llvmpipe does not enforce that limit: a kernel would read past it unnoticed).
UInt64 ElementLimit(const BufferBase& buffer)
{
    // The limit is worked out in bytes and divided down to whole elements. With a storage block
    // limit of 134217728 bytes and 48-byte vertices it is 2796202 elements.
    return std::min<UInt64>(0x7FFFFFFFu, GetMaxStorageBlockSize()) / buffer.m_elementSize;
}

// Writes the identity sequence, 0, 1, 2 for a count of 3, so fetching element i yields i.
ErrorCode FillDrawIds(HeapArray<UInt32>& ids, UInt32 count)
{
    if (ids.resize(count) != 0)
        return ERROR_CODE_OUT_OF_MEMORY;
    for (UInt32 i = 0; i < count; ++i)
        ids[i] = i;
    return 0;
}

// Nulls the caller's pointer, so a buffer that was never made or is already gone is skipped.
// Create's failure path relies on this, as it can run with only some of the buffers in place.
void DeleteBuffer(BufferBase*& buffer)
{
    if (buffer == nullptr)
        return;
    buffer->destroy();
    BlockPool<BufferBase>::Delete(buffer);
    buffer = nullptr;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Block lists

void VertexDataStore::BlockList::reset(UInt32 capacity)
{
    // The old records go back first: m_first holds the only link to them, and the next line
    // overwrites it.
    release();
    m_first = {0, capacity, nullptr};
}

void VertexDataStore::BlockList::release()
{
    // Starts at the second record because the first is a member and not a pool object. The link is
    // read before the record that holds it is deleted.
    for (FreeBlock* block = m_first.m_nextBlock; block != nullptr;)
    {
        FreeBlock* next = block->m_nextBlock;
        BlockPool<FreeBlock>::Delete(block);
        block = next;
    }
    // An empty list is one free block of length 0: no request of 1 or more fits it, yet append can
    // still widen it.
    m_first = {0, 0, nullptr};
}

bool VertexDataStore::BlockList::allocate(UInt32 count, UInt32& start)
{
    for (FreeBlock* block = &m_first; block != nullptr; block = block->m_nextBlock)
    {
        // For a free block bit 31 is clear, so the raw field is its length and compares directly
        // with the count.
        if (IsAllocated(*block) || block->m_blockSize < count)
            continue;
        // Asking for 64 elements of a free block at 128 with length 256 leaves [128, 192) for the
        // caller and puts a free block of 192 elements at 192.
        if (block->m_blockSize > count)
        {
            FreeBlock* rest = BlockPool<FreeBlock>::New(
                FreeBlock{block->m_blockStart + count, block->m_blockSize - count, block->m_nextBlock});
            // The block has not been touched yet, so it simply stays free. The search goes on,
            // because a later block of exactly the right length needs no new record.
            if (rest == nullptr)
                continue;
            block->m_blockSize = count;
            block->m_nextBlock = rest;
        }
        block->m_blockSize |= kAllocatedBit;
        start = block->m_blockStart;
        return true;
    }
    return false;
}

UInt32 VertexDataStore::BlockList::sizeAt(UInt32 start) const
{
    for (const FreeBlock* block = &m_first; block != nullptr; block = block->m_nextBlock)
    {
        if (block->m_blockStart == start)
            return block->m_blockSize & ~kAllocatedBit;
        // Blocks are ordered by start, so once one lies beyond `start` none can begin there.
        if (block->m_blockStart > start)
            break;
    }
    return 0;
}

UInt64 VertexDataStore::BlockList::longestFreeRun(UInt32 freed) const
{
    // Free 10, free 20, allocated 5, free 25 gives runs of 10, 30, 0 and 25, so the answer is 30.
    // With the allocated block passed as `freed` the runs are 10, 30, 35 and 60, so it is 60.
    UInt64 longest = 0, run = 0;
    for (const FreeBlock* block = &m_first; block != nullptr; block = block->m_nextBlock)
    {
        const bool free = !IsAllocated(*block) || block->m_blockStart == freed;
        run = free ? run + (block->m_blockSize & ~kAllocatedBit) : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

void VertexDataStore::BlockList::merge()
{
    // After the absorption the next block is allocated or missing, so a single pass leaves no two
    // free blocks side by side.
    for (FreeBlock* block = &m_first; block != nullptr; block = block->m_nextBlock)
        if (!IsAllocated(*block))
            AbsorbFollowing(*block);
}

void VertexDataStore::BlockList::free(UInt32 start)
{
    // Only blocks after the freed one are joined here, since the list has no link backwards; a
    // free block in front of it waits for merge. A `start` at which no block begins, such as
    // kNoBlock, changes nothing.
    for (FreeBlock* block = &m_first; block != nullptr; block = block->m_nextBlock)
    {
        if (block->m_blockStart == start)
        {
            block->m_blockSize &= ~kAllocatedBit;
            AbsorbFollowing(*block);
            return;
        }
        if (block->m_blockStart > start)
            return;
    }
}

void VertexDataStore::BlockList::append(UInt32 count)
{
    FreeBlock* last = &m_first;
    while (last->m_nextBlock != nullptr)
        last = last->m_nextBlock;
    // A free tail is widened in place, which needs no record and so cannot fail.
    if (!IsAllocated(*last))
    {
        last->m_blockSize += count;
        return;
    }
    // Taken from the list and not from the buffer's capacity, so the blocks keep tiling without a
    // gap even after an earlier append found no record. An allocated tail at 192 with length 64
    // puts the new block at 256.
    const UInt32 end = last->m_blockStart + (last->m_blockSize & ~kAllocatedBit);
    FreeBlock* tail = BlockPool<FreeBlock>::New(FreeBlock{end, count, nullptr});
    if (tail != nullptr)
        last->m_nextBlock = tail;
    // Without a record the new elements stay unlisted: the buffer is larger than its blocks,
    // which wastes the space but keeps every block valid.
}

// ---------------------------------------------------------------------------------------
// Create and destroy

ErrorCode VertexDataStore::Create(UInt32 maxVertexCount, UInt32 maxIndexCount, UInt32 maxSkinCount,
                                  UInt32 maxDrawCount)
{
    if (s_instance != nullptr)
        return ERROR_CODE_ALREADY_INITIALIZED;

    VertexDataStore& store = g_store;
    // Undoes whatever has been made so far, then reports. It reads the store's fields when called,
    // so it serves every step below. s_instance is still null at each of those steps, so a failed
    // Create can be tried again.
    auto fail = [&](ErrorCode code, int line, const char* message) {
        if (store.m_vertexArray != 0)
        {
            glBindVertexArray(0);
            const GLuint vertexArray = store.m_vertexArray;
            glDeleteVertexArrays(1, &vertexArray);
            store.m_vertexArray = 0;
        }
        DeleteBuffer(store.m_vertexBuffer);
        DeleteBuffer(store.m_indexBuffer);
        DeleteBuffer(store.m_skinBuffer);
        DeleteBuffer(store.m_drawIdBuffer);
        return ReportFailure(code, FW_SOURCE_FILE, UInt32(line), "%s", message);
    };

    struct BufferSpec
    {
        BufferBase** field;
        UInt32 elementSize;
        UInt32 target;
        UInt32 count;
        const char* message;
    };
    const BufferSpec specs[] = {
        {&store.m_vertexBuffer, sizeof(Vertex), BUFFER_TARGET_ARRAY, maxVertexCount,
         "Failed to create the vertex buffer object"},
        {&store.m_indexBuffer, sizeof(UInt32), BUFFER_TARGET_ELEMENT_ARRAY, maxIndexCount,
         "Failed to create the index buffer object"},
        {&store.m_skinBuffer, sizeof(VertexSkin), BUFFER_TARGET_SHADER_STORAGE, maxSkinCount,
         "Failed to create the skin buffer object"},
    };
    for (const BufferSpec& spec : specs)
    {
        *spec.field = BlockPool<BufferBase>::New(spec.elementSize, spec.target);
        if (*spec.field == nullptr)
            return fail(ERROR_CODE_OUT_OF_MEMORY, __LINE__, spec.message);
        // The object is already in its field at this point, so `fail` finds and deletes it when
        // its storage cannot be created.
        const ErrorCode code = (*spec.field)->create(spec.count);
        if (code != 0)
            return fail(code, __LINE__, spec.message);
    }

    // Handled apart from the table because this buffer is created with contents: the CPU gets no
    // access to it later, so the ids are passed in at creation.
    store.m_drawIdBuffer = BlockPool<BufferBase>::New(UInt32(sizeof(UInt32)), UInt32(BUFFER_TARGET_ARRAY));
    if (store.m_drawIdBuffer == nullptr)
        return fail(ERROR_CODE_OUT_OF_MEMORY, __LINE__, "Failed to create the draw id buffer object");
    {
        HeapArray<UInt32> drawIds;
        if (FillDrawIds(drawIds, maxDrawCount) != 0)
            return fail(ERROR_CODE_OUT_OF_MEMORY, __LINE__, "Failed to allocate the draw id data");
        const ErrorCode code = store.m_drawIdBuffer->create(maxDrawCount, CPU_ACCESS_MODE_NONE, drawIds.data());
        if (code != 0)
            return fail(code, __LINE__, "Failed to create the draw id buffer object");
    }

    // Created, not just named, so the direct-state calls below can fill it before it is bound.
    GLuint vertexArray = 0;
    glCreateVertexArrays(1, &vertexArray);
    if (vertexArray == 0)
        return fail(ERROR_CODE_OUT_OF_MEMORY, __LINE__, "Failed to create the vertex array object");
    store.m_vertexArray = vertexArray;

    // Reads m_vertexArray and the vertex, index and draw id buffers, so it has to come after all
    // of them.
    store.setupVertexArray();
    // The lists cover the capacity each buffer reports, not the count that was asked for.
    store.m_vertexBlocks.reset(store.m_vertexBuffer->getCapacity());
    store.m_indexBlocks.reset(store.m_indexBuffer->getCapacity());
    store.m_skinBlocks.reset(store.m_skinBuffer->getCapacity());
    // Set only after the last step that can fail, so a non-null s_instance means a fully built
    // store.
    s_instance = &store;
    glBindVertexArray(store.m_vertexArray);
    return 0;
}

ErrorCode VertexDataStore::Destroy()
{
    VertexDataStore* store = s_instance;
    // With no store there is nothing to undo, and that counts as success, so a repeated Destroy
    // does no harm.
    if (store == nullptr)
        return 0;
    glBindVertexArray(0);
    const GLuint vertexArray = store->m_vertexArray;
    glDeleteVertexArrays(1, &vertexArray);
    store->m_vertexArray = 0;
    DeleteBuffer(store->m_vertexBuffer);
    DeleteBuffer(store->m_indexBuffer);
    DeleteBuffer(store->m_skinBuffer);
    DeleteBuffer(store->m_drawIdBuffer);
    // The records go back to the pool so a later Create starts clean.
    store->m_vertexBlocks.release();
    store->m_indexBlocks.release();
    store->m_skinBlocks.release();
    s_instance = nullptr;
    return 0;
}

// Rewrites the whole state of the vertex array through direct-state calls, so it works whether or
// not the array is bound. It can be repeated at will, which is how growth points the array at new
// buffer objects.
void VertexDataStore::setupVertexArray()
{
    const GLuint vertexArray = m_vertexArray;
    glVertexArrayVertexBuffer(vertexArray, 0, m_vertexBuffer->m_buffer, 0, sizeof(Vertex));
    struct Attribute
    {
        GLuint index;
        GLint size;
        GLuint offset;
    };
    // Attribute index, number of floats and byte offset: 0, 16, 32 and 40 within the 48-byte
    // stride. Position and normal take three floats and so leave out their w.
    const Attribute attributes[] = {
        {0, 3, offsetof(Vertex, m_position)},
        {1, 3, offsetof(Vertex, m_normal)},
        {2, 2, offsetof(Vertex, m_uv0)},
        {3, 2, offsetof(Vertex, m_uv1)},
    };
    for (const Attribute& attribute : attributes)
    {
        glVertexArrayAttribFormat(vertexArray, attribute.index, attribute.size, GL_FLOAT, GL_FALSE, attribute.offset);
        // All four attributes read from binding point 0, so one buffer assignment above serves
        // them together.
        glVertexArrayAttribBinding(vertexArray, attribute.index, 0);
        glEnableVertexArrayAttrib(vertexArray, attribute.index);
    }

    // Per instance: with an indirect command's base instance this gives the command's index.
    glVertexArrayVertexBuffer(vertexArray, 1, m_drawIdBuffer->m_buffer, 0, sizeof(UInt32));
    // The integer variant hands the shader the id unconverted, where the plain format call would
    // turn it into a float. With divisor 1 and a base instance of 5, the first instance reads
    // element 5, which holds 5.
    glVertexArrayAttribIFormat(vertexArray, 4, 1, GL_INT, 0);
    glVertexArrayAttribBinding(vertexArray, 4, 1);
    glVertexArrayBindingDivisor(vertexArray, 1, 1);
    glEnableVertexArrayAttrib(vertexArray, 4);

    // The element buffer binding is part of the vertex array's state, so binding the array brings
    // the index buffer along.
    glVertexArrayElementBuffer(vertexArray, m_indexBuffer->m_buffer);
}

// ---------------------------------------------------------------------------------------
// Allocation

struct VertexDataStore::Kind
{
    // Pointers to members need no instance, so the tables can be constants, and each use picks up
    // the buffer the store holds at that moment.
    BufferBase* VertexDataStore::*buffer;
    BlockList VertexDataStore::*blocks;
    const char* noun;
    // The two texts name the step that failed when grow reports an error.
    const char* createText;
    const char* copyText;
    // False for skins: the vertex array does not refer to that buffer, so its growth needs no new
    // setup.
    bool inVertexArray;
};

const VertexDataStore::Kind VertexDataStore::s_vertices = {
    &VertexDataStore::m_vertexBuffer, &VertexDataStore::m_vertexBlocks, "vertices",
    "m_vertexBuffer->create(newVertexCount)", "RenderInterface::Copy(*m_vertexBuffer, vertexBuffer)", true};
const VertexDataStore::Kind VertexDataStore::s_indices = {
    &VertexDataStore::m_indexBuffer, &VertexDataStore::m_indexBlocks, "indices",
    "m_indexBuffer->create(newIndexCount)", "RenderInterface::Copy(*m_indexBuffer, indexBuffer)", true};
const VertexDataStore::Kind VertexDataStore::s_skins = {
    &VertexDataStore::m_skinBuffer, &VertexDataStore::m_skinBlocks, "skins",
    "m_skinBuffer->create(newSkinCount)", "RenderInterface::Copy(*m_skinBuffer, skinBuffer)", false};

bool VertexDataStore::allocateVertices(UInt32 count, UInt32& start) { return allocate(s_vertices, count, start); }
bool VertexDataStore::allocateIndices(UInt32 count, UInt32& start) { return allocate(s_indices, count, start); }
bool VertexDataStore::allocateSkins(UInt32 count, UInt32& start) { return allocate(s_skins, count, start); }
void VertexDataStore::freeVertices(UInt32 start) { m_vertexBlocks.free(start); }
void VertexDataStore::freeIndices(UInt32 start) { m_indexBlocks.free(start); }
void VertexDataStore::freeSkins(UInt32 start) { m_skinBlocks.free(start); }
UInt32 VertexDataStore::getVertexRoom(UInt32 freed) const { return getRoom(s_vertices, freed); }
UInt32 VertexDataStore::getIndexRoom(UInt32 freed) const { return getRoom(s_indices, freed); }
ErrorCode VertexDataStore::growVertexBuffer(UInt32 count) { return grow(s_vertices, count); }
ErrorCode VertexDataStore::growIndexBuffer(UInt32 count) { return grow(s_indices, count); }
ErrorCode VertexDataStore::growSkinBuffer(UInt32 count) { return grow(s_skins, count); }

bool VertexDataStore::allocate(const Kind& kind, UInt32 count, UInt32& start)
{
    BlockList& blocks = this->*kind.blocks;
    // Every block starts at an offset valid for a storage-buffer range binding. Counts come
    // from imported files: rounded in 64 bits, and a block holds at most 31 bits of length.
    const UInt64 alignment = std::max((this->*kind.buffer)->m_offsetAlignment, 1u);
    // The mask needs a power of two. With an alignment of 16, a count of 20 becomes (20 + 15) &
    // ~15 = 32, and a count of 0 is treated as 1 and becomes 16, so even an empty request gets a
    // block of its own. As every length handed out is a multiple of the alignment and the list
    // begins at 0, later starts are multiples too.
    const UInt64 rounded = (UInt64(std::max(count, 1u)) + alignment - 1) & ~(alignment - 1);
    if (rounded > kMaxBlockSize)
    {
        FW_WARN("Unable to grow the vertex data store; cannot satisfy allocation request of %llu %s (0x%x: %s)",
                (unsigned long long)rounded, kind.noun, ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return false;
    }
    const UInt32 n = UInt32(rounded);
    if (blocks.allocate(n, start))
        return true;
    blocks.merge();
    if (blocks.allocate(n, start))
        return true;
    // A successful growth adds at least n elements, so they are enough even when the old tail is
    // in use.
    const ErrorCode code = grow(kind, n);
    if (code != 0)
    {
        FW_WARN("Unable to grow the vertex data store; cannot satisfy allocation request of %u %s (0x%x: %s)", n,
                kind.noun, code, GetErrorString(code));
        return false;
    }
    // Can still be false after a growth, when the pool had no record for the new tail or for
    // splitting it.
    return blocks.allocate(n, start);
}

// What allocate can give without failing: a run of free blocks once merged, or the growth that
// stays within the limit (the free tail is not counted towards a growth).
UInt32 VertexDataStore::getRoom(const Kind& kind, UInt32 freed) const
{
    const BufferBase* buffer = this->*kind.buffer;
    if (buffer == nullptr)
        return 0;
    const UInt64 capacity = buffer->getCapacity();
    const UInt64 limit = ElementLimit(*buffer);
    // Create passes its counts on without applying the limit, so the capacity may lie above it;
    // the test keeps the unsigned subtraction from wrapping.
    const UInt64 growth = limit > capacity ? limit - capacity : 0;
    const UInt64 room = std::min<UInt64>(std::max((this->*kind.blocks).longestFreeRun(freed), growth), kMaxBlockSize);
    const UInt64 alignment = std::max(buffer->m_offsetAlignment, 1u);
    // Rounded down because allocate rounds up. With a capacity of 1000, a limit of 5000, a longest
    // run of 300 and an alignment of 64, the growth of 4000 wins and gives 3968. One element more
    // would be rounded to 4032, which no longer fits.
    return UInt32(room / alignment * alignment);
}

// The new storage is made and filled aside and swapped in only at the end, so a growth that
// fails keeps the old buffer object, its contents and every block.
ErrorCode VertexDataStore::grow(const Kind& kind, UInt32 count)
{
    BufferBase& buffer = *(this->*kind.buffer);
    const UInt32 capacity = buffer.getCapacity();
    const UInt64 limit = ElementLimit(buffer);
    // Summed in 64 bits, so a large request cannot wrap round and pass the test.
    if (UInt64(capacity) + count > limit)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The vertex data store cannot hold %llu %s",
                       (unsigned long long)(UInt64(capacity) + count), kind.noun);
    // Adds half the capacity, or the count if that is more, so that many small requests do not
    // each copy the buffer. From 1000, a request for 100 gives 1500 and one for 800 gives 1800; a
    // limit of 1400 cuts the first to 1400. The check above ensures that the cut never goes below
    // what was asked for.
    const UInt64 newCount = std::min<UInt64>(capacity + std::max<UInt64>(count, (UInt64(capacity) + 1) / 2), limit);
    const UInt64 growth = newCount - capacity;

    BufferBase grown(buffer.m_elementSize, buffer.m_target);
    ErrorCode code = grown.create(UInt32(newCount));
    if (code != 0)
        return FW_CALL_FAILED(code, kind.createText);
    // Every element keeps its position, which is why the block starts that meshes hold stay right.
    code = RenderInterface::Copy(grown, 0, buffer, 0, capacity);
    if (code != 0)
        return FW_CALL_FAILED(code, kind.copyText);

    // The BufferBase object stays where it is and only its storage changes, so m_vertexBuffer and
    // its like need no update.
    buffer.swapStorage(grown);
    (this->*kind.blocks).append(UInt32(growth));
    if (kind.inVertexArray)
    {
        // The array still names the old buffer object, so it must be redirected before the next
        // draw.
        setupVertexArray();
        glBindVertexArray(m_vertexArray);
    }
    // `grown` now holds the old storage and releases it; GL keeps it alive while queued
    // commands still read it.
    return 0;
}

ErrorCode VertexDataStore::growDrawIdBuffer()
{
    const UInt32 needed = RenderInterface::s_drawCommandBufferPool[RenderInterface::GetSlot()].getCapacity();
    if (needed <= m_drawIdBuffer->getCapacity())
        return 0;
    // The ids are built before the buffer is touched, so running out of memory here leaves the
    // present ids in use.
    HeapArray<UInt32> drawIds;
    if (FillDrawIds(drawIds, needed) != 0)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate %u draw IDs, rendering will be corrupted", needed);
    // Created anew in place, unlike in grow: the contents are the same sequence made longer, so
    // there is nothing to copy over.
    const ErrorCode code = m_drawIdBuffer->create(needed, CPU_ACCESS_MODE_NONE, drawIds.data());
    if (code != 0)
        return ReportFailure(code, FW_SOURCE_FILE, __LINE__, "Failed to allocate %u draw IDs, rendering will be corrupted",
                             needed);
    setupVertexArray();
    glBindVertexArray(m_vertexArray);
    return 0;
}
} // namespace Framework::Rendering
