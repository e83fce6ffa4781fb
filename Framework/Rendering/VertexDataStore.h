#pragma once

#include "Framework/Logger.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/TypeRecord.h"

namespace Framework::Rendering
{
// The vertex every mesh stores, 48 bytes: attribute 0 position, 1 normal, 2 and 3 texture
// coordinates. The w components are not attributes; mesh builders write 1 and 0.
struct Vertex
{
    float m_position[4];
    float m_normal[4];
    float m_uv0[2];
    float m_uv1[2];
};
static_assert(sizeof(Vertex) == 48);
static_assert(offsetof(Vertex, m_normal) == 16 && offsetof(Vertex, m_uv0) == 32 && offsetof(Vertex, m_uv1) == 40);

// Skinning record, 32 bytes: four joints and their weights.
struct VertexSkin
{
    UInt32 m_joints[4];
    float m_weights[4];
};
static_assert(sizeof(VertexSkin) == 32);
static_assert(offsetof(VertexSkin, m_weights) == 16);

// All mesh geometry lives in four shared buffers behind one vertex array object; meshes own
// element ranges (blocks) of them, so whole segments draw with one multi-draw call. Block
// starts never move: the buffers only grow, and growth copies the old contents on the GPU.
// Main thread only.
class VertexDataStore
{
public:
    // One block of a list. Bits 0-30 of m_blockSize hold the length in elements, bit 31 is set
    // while the block is allocated.
    struct FreeBlock
    {
        UInt32 m_blockStart;
        UInt32 m_blockSize;
        FreeBlock* m_nextBlock;
    };
    static constexpr UInt32 kAllocatedBit = 0x80000000u;
    static constexpr UInt32 kMaxBlockSize = 0x7FFFFFFFu;
    static constexpr UInt32 kNoBlock = 0xFFFFFFFFu; // no block starts there

    // Blocks ordered by start that tile a buffer from 0 to its capacity. The first record is
    // held by value, the others come from BlockPool<FreeBlock>. Free neighbours stay apart
    // until an allocation finds no fit and merges them.
    struct BlockList
    {
        FreeBlock m_first = {0, 0, nullptr};

        // One free block covering [0, capacity); records of an earlier use are released.
        void reset(UInt32 capacity);
        void release();
        // First fit for exactly `count` elements (1 <= count <= kMaxBlockSize); marks the block
        // allocated. A larger block is split only when a record is available.
        bool allocate(UInt32 count, UInt32& start);
        // Joins every run of adjacent free blocks.
        void merge();
        // Frees the block that starts at `start` and absorbs the free blocks right after it.
        void free(UInt32 start);
        // Adds `count` free elements at the end (the buffer grew).
        void append(UInt32 count);
        // Length of the block that starts at `start` (allocated or not), 0 when none starts there.
        UInt32 sizeAt(UInt32 start) const;
        // The most elements one run of adjacent free blocks holds (what allocate finds after merge),
        // the block that starts at `freed` counted free.
        UInt64 longestFreeRun(UInt32 freed = kNoBlock) const;
    };

    VertexDataStore();

    static ErrorCode Create(UInt32 maxVertexCount, UInt32 maxIndexCount, UInt32 maxSkinCount, UInt32 maxDrawCount);
    static ErrorCode Destroy();

    // On true, `start` is the first element of a block of at least `count` elements, rounded up
    // to the buffer's binding alignment. On false `start` is untouched.
    bool allocateVertices(UInt32 count, UInt32& start);
    bool allocateIndices(UInt32 count, UInt32& start);
    bool allocateSkins(UInt32 count, UInt32& start);
    void freeVertices(UInt32 start);
    void freeIndices(UInt32 start);
    void freeSkins(UInt32 start);
    // The longest block allocateVertices (allocateIndices) can give now: what the longest run of
    // free blocks or the buffer's remaining growth holds, whichever is more, in whole alignments;
    // with `freed`, once the block that starts there is freed.
    UInt32 getVertexRoom(UInt32 freed = kNoBlock) const;
    UInt32 getIndexRoom(UInt32 freed = kNoBlock) const;

    // Enlarge one buffer by at least `count` elements. A failure keeps the old storage, its
    // contents and every block.
    ErrorCode growVertexBuffer(UInt32 count);
    ErrorCode growIndexBuffer(UInt32 count);
    ErrorCode growSkinBuffer(UInt32 count);
    // Makes the draw ids as many as the current draw-command ring slot holds.
    ErrorCode growDrawIdBuffer();
    void setupVertexArray();

    static VertexDataStore* s_instance;

    const TypeRecord* m_typeRecord; // set by the constructor, once the record is declared
    UInt32 m_vertexArray = 0;
    BufferBase* m_vertexBuffer = nullptr;  // Vertex elements, GL_ARRAY_BUFFER
    BufferBase* m_indexBuffer = nullptr;   // UInt32 indices, GL_ELEMENT_ARRAY_BUFFER
    BufferBase* m_skinBuffer = nullptr;    // VertexSkin elements, bound as storage by kernels
    BufferBase* m_drawIdBuffer = nullptr;  // element i holds i; attribute 4 with divisor 1
    BlockList m_vertexBlocks;
    BlockList m_indexBlocks;
    BlockList m_skinBlocks;

private:
    struct Kind;
    static const Kind s_vertices;
    static const Kind s_indices;
    static const Kind s_skins;
    bool allocate(const Kind& kind, UInt32 count, UInt32& start);
    ErrorCode grow(const Kind& kind, UInt32 count);
    UInt32 getRoom(const Kind& kind, UInt32 freed) const;
};
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::VertexDataStore);
FW_TYPE_RECORD(Rendering::Vertex);
FW_TYPE_RECORD(Rendering::VertexSkin);
} // namespace Framework
