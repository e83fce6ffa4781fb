/*
 * Runs the vertex data store against real GL buffers and reads the buffers and the vertex array
 * back to see that both agree with the store's own records. The store is a single shared instance,
 * so a test creates it, works on it and destroys it before the next one can start. Allocation goes
 * through a block list, and when no block fits, the buffer grows, its contents are copied and the
 * vertex array is pointed at the new storage. The last test couples the store to the draw command
 * ring, which needs rendering initialized first and terminated last.
 */
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Application.h"

#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// Positions and counts are in 32-bit words, and the range must lie inside the buffer. The result
// is zero-filled beforehand, so a read that GL refuses gives zeros, not leftovers.
std::vector<UInt32> ReadWords(const BufferBase& buffer, UInt32 startWord, UInt32 count)
{
    std::vector<UInt32> words(count);
    glGetNamedBufferSubData(buffer.m_buffer, GLintptr(startWord) * 4, GLsizeiptr(count) * 4, words.data());
    return words;
}

std::vector<UInt32> Iota(UInt32 count, UInt32 first = 0)
{
    std::vector<UInt32> words(count);
    for (UInt32 i = 0; i < count; ++i)
        words[i] = first + i;
    return words;
}

// Small capacities (100 vertices, 64 indices, 16 skin entries, 8 draw ids) let a few allocations
// force growth. Create has to succeed for the test body to run, and TearDown checks that Destroy
// also clears the instance pointer, without which the next Create would be refused.
struct StoreFixture : ::testing::Test
{
    VertexDataStore* store = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(VertexDataStore::Create(100, 64, 16, 8), 0);
        store = VertexDataStore::s_instance;
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(VertexDataStore::s_instance, nullptr);
    }

    // Tags every vertex in [first, first + count) with its own number in the first word.
    void tagVertices(UInt32 first, UInt32 count)
    {
        // Only the first 4 bytes of each vertex are written. The number equals the position, so a
        // vertex copied to a wrong place during growth shows.
        for (UInt32 i = first; i < first + count; ++i)
            glNamedBufferSubData(store->m_vertexBuffer->m_buffer, GLintptr(i) * sizeof(Vertex), 4, &i);
    }
    void expectTags(UInt32 first, UInt32 count)
    {
        // The assertion leaves this helper at the first wrong vertex, which keeps a bad copy from
        // printing one failure per vertex; the calling test goes on.
        for (UInt32 i = first; i < first + count; ++i)
            ASSERT_EQ(ReadWords(*store->m_vertexBuffer, i * (sizeof(Vertex) / 4), 1)[0], i) << "vertex " << i;
    }
};
} // namespace

TEST_F(StoreFixture, CreateBuildsBuffersDrawIdsAndTheVertexArray)
{
    // A second Create must neither replace nor resize the store that is already there.
    EXPECT_EQ(VertexDataStore::Create(1, 1, 1, 1), ERROR_CODE_ALREADY_INITIALIZED);
    EXPECT_EQ(VertexDataStore::s_instance, store);

    EXPECT_EQ(store->m_vertexBuffer->getCapacity(), 100u);
    EXPECT_EQ(store->m_indexBuffer->getCapacity(), 64u);
    EXPECT_EQ(store->m_skinBuffer->getCapacity(), 16u);
    EXPECT_EQ(ReadWords(*store->m_drawIdBuffer, 0, 8), Iota(8));

    // Create leaves its vertex array bound. The element buffer is part of that array's state, so
    // it is read from the array and not from a global binding.
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), store->m_vertexArray);
    GLint elementBuffer = 0;
    glGetVertexArrayiv(store->m_vertexArray, GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    EXPECT_EQ(GLuint(elementBuffer), store->m_indexBuffer->m_buffer);

    // Attribute 4: one integer per instance.
    GLint integer = 0, divisor = 0, size = 0, type = 0;
    // The integer flag keeps GL from converting the ids to float, and a divisor of 1 moves to the
    // next id per instance, not per vertex.
    glGetVertexArrayIndexediv(store->m_vertexArray, 4, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &integer);
    glGetVertexArrayIndexediv(store->m_vertexArray, 4, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
    glGetVertexArrayIndexediv(store->m_vertexArray, 4, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexArrayIndexediv(store->m_vertexArray, 4, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    EXPECT_EQ(integer, 1);
    EXPECT_EQ(divisor, 1);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(type, GL_INT);
    GLint uv1Offset = 0;
    glGetVertexArrayIndexediv(store->m_vertexArray, 3, GL_VERTEX_ATTRIB_RELATIVE_OFFSET, &uv1Offset);
    EXPECT_EQ(uv1Offset, 40);
}

TEST_F(StoreFixture, BlocksStartAtTheBindingAlignment)
{
    const UInt32 alignment = store->m_indexBuffer->m_offsetAlignment;
    ASSERT_GE(alignment, 1u);
    // 99 matches none of the expected first starts, so an output left unset is noticed.
    UInt32 first = 99, second = 99, third = 99;
    ASSERT_TRUE(store->allocateIndices(1, first));
    // A request for 0 still takes one aligned block, and each size is rounded up. With an
    // alignment of 4, the requests for 1, 0 and 5 start at 0, 4 and 8.
    ASSERT_TRUE(store->allocateIndices(0, second));
    ASSERT_TRUE(store->allocateIndices(alignment + 1, third));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, alignment);
    EXPECT_EQ(third, 2 * alignment);
    // The size field also carries the allocated flag, so a raw comparison has to include the bit.
    // The size kept is the rounded one, not the 1 asked for.
    EXPECT_EQ(store->m_indexBlocks.m_first.m_blockSize, alignment | VertexDataStore::kAllocatedBit);
}

TEST_F(StoreFixture, GrowthCopiesTheOldContentsAndExtendsTheLastFreeBlock)
{
    // The numbers below hold only if sizes are not rounded, so the test stops at another
    // alignment.
    ASSERT_EQ(store->m_vertexBuffer->m_offsetAlignment, 1u);
    UInt32 start = 0;
    ASSERT_TRUE(store->allocateVertices(90, start));
    tagVertices(0, 90);

    // Only 10 of the 100 vertices are free. Growth adds half the capacity, 50, to that free tail;
    // of the resulting 60 the request takes 30 at 90, leaving 30 at 120.
    ASSERT_TRUE(store->allocateVertices(30, start));
    EXPECT_EQ(start, 90u);
    EXPECT_EQ(store->m_vertexBuffer->getCapacity(), 150u);
    const VertexDataStore::FreeBlock* grown = store->m_vertexBlocks.m_first.m_nextBlock;
    ASSERT_NE(grown, nullptr);
    ASSERT_NE(grown->m_nextBlock, nullptr);
    EXPECT_EQ(grown->m_blockSize, 30u | VertexDataStore::kAllocatedBit);
    EXPECT_EQ(grown->m_nextBlock->m_blockStart, 120u);
    EXPECT_EQ(grown->m_nextBlock->m_blockSize, 30u);
    expectTags(0, 90);

    // The vertex array names the new storage.
    GLint vertexBuffer = 0;
    // A vertex array keeps the buffer's name, so it would go on reading the old buffer if growth
    // did not attach the new one.
    glGetVertexArrayIndexediv(store->m_vertexArray, 0, GL_VERTEX_BINDING_BUFFER, &vertexBuffer);
    EXPECT_EQ(GLuint(vertexBuffer), store->m_vertexBuffer->m_buffer);

    // Index growth adds at least half the capacity and keeps the element binding current.
    ASSERT_TRUE(store->allocateIndices(64, start));
    ASSERT_TRUE(store->allocateIndices(4, start));
    EXPECT_EQ(start, 64u);
    EXPECT_EQ(store->m_indexBuffer->getCapacity(), 96u);
    GLint elementBuffer = 0;
    glGetVertexArrayiv(store->m_vertexArray, GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    EXPECT_EQ(GLuint(elementBuffer), store->m_indexBuffer->m_buffer);
}

TEST_F(StoreFixture, AFailedGrowthKeepsTheStorageContentsAndBlocks)
{
    UInt32 start = 0;
    ASSERT_TRUE(store->allocateVertices(60, start));
    tagVertices(0, 60);
    const UInt32 bufferBefore = store->m_vertexBuffer->m_buffer;

    struct Case
    {
        UInt32 count;
        // A part of the message to look for. The third case leaves out the count, which depends on
        // the device.
        std::string warning;
    };
    // 50 million vertices exceed the 2 GiB buffer limit; 0xFFFFFFFF cannot even be a block. The
    // store's kernels bind a buffer whole as one storage block: one vertex past what a block holds
    // fails too, though it is far below 2 GiB.
    const UInt32 pastBlock = UInt32(GetMaxStorageBlockSize() / sizeof(Vertex)) - 100 + 1;
    const Case cases[] = {
        {50000000u, "cannot satisfy allocation request of 50000000 vertices (0x7:"},
        {0xFFFFFFFFu, "cannot satisfy allocation request of 4294967295 vertices (0x7:"},
        {pastBlock, "vertices (0x7:"},
    };
    for (const Case& c : cases)
    {
        ZorvaTest::LogCapture log;
        // A failed allocation must not write its output, which this arbitrary value reveals.
        UInt32 untouched = 1234;
        EXPECT_FALSE(store->allocateVertices(c.count, untouched));
        EXPECT_EQ(untouched, 1234u);
        EXPECT_TRUE(log.contains(c.warning)) << c.count;
        EXPECT_EQ(store->m_vertexBuffer->m_buffer, bufferBefore);
        EXPECT_EQ(store->m_vertexBuffer->getCapacity(), 100u);
    }
    expectTags(0, 60);
    // The 40 vertices behind the first 60 must still be one usable free block after the failures.
    ASSERT_TRUE(store->allocateVertices(40, start));
    EXPECT_EQ(start, 60u);
}

// The application object of this test binary (RingGLTest) supplies the frame index.
TEST(VertexDataStore, DrawIdsFollowTheDrawCommandRing)
{
    // The frame index picks the ring slot in use, here slot 0.
    Application::GetInstance().m_frameIndex = 0;
    ASSERT_EQ(Initialize(8, 4, 1024), 0);
    ASSERT_EQ(VertexDataStore::Create(16, 16, 16, 8), 0);
    VertexDataStore& store = *VertexDataStore::s_instance;
    RenderInterface::BeginFrame();

    // Slot 0 outgrows the 8 draws; the ids follow it.
    EXPECT_EQ(RenderInterface::AllocateDrawCommands(20).m_count, 20u);
    // The capacity is read back because growth may go beyond the 20 draws asked for.
    const UInt32 grownCount = RenderInterface::s_drawCommandBufferPool[0].getCapacity();
    EXPECT_EQ(store.m_drawIdBuffer->getCapacity(), grownCount);
    EXPECT_EQ(ReadWords(*store.m_drawIdBuffer, 0, grownCount), Iota(grownCount));
    GLint idBuffer = 0;
    // The index in this query is a binding point, not an attribute: 0 carries the vertices, 1 the
    // draw ids.
    glGetVertexArrayIndexediv(store.m_vertexArray, 1, GL_VERTEX_BINDING_BUFFER, &idBuffer);
    EXPECT_EQ(GLuint(idBuffer), store.m_drawIdBuffer->m_buffer);

    // A smaller slot changes nothing.
    Application::GetInstance().m_frameIndex = 1;
    EXPECT_EQ(store.growDrawIdBuffer(), 0);
    EXPECT_EQ(store.m_drawIdBuffer->getCapacity(), grownCount);

    EXPECT_EQ(VertexDataStore::Destroy(), 0);
    EXPECT_EQ(Terminate(), 0);
    // The application object is shared with other tests in the binary, so the index goes back to
    // 0.
    Application::GetInstance().m_frameIndex = 0;
}
