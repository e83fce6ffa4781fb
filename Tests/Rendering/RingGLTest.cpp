#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Application.h"

#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The application the render interface reads (frame index, window size), sized like the test window.
struct RingTestApplication : Application
{
    RingTestApplication()
    {
        m_windowWidth = 320;
        m_windowHeight = 180;
    }
} g_application;

std::vector<UInt32> ReadWords(BufferBase& buffer, UInt32 startWord, UInt32 count)
{
    StorageBuffer<UInt32> readBack;
    EXPECT_EQ(readBack.create(count, CPU_ACCESS_MODE_READ), 0);
    glCopyNamedBufferSubData(buffer.m_buffer, readBack.m_buffer, GLintptr(startWord) * 4, 0, GLsizeiptr(count) * 4);
    glFinish();
    const UInt32* words = static_cast<const UInt32*>(readBack.m_mappedData);
    return std::vector<UInt32>(words, words + count);
}

void SetFrameIndex(UInt32 frameIndex) { Application::GetInstance().m_frameIndex = frameIndex; }

// The render interface with small rings, torn down after each test.
class Rings : public ::testing::Test
{
protected:
    static constexpr UInt32 kDrawCount = 16;
    static constexpr UInt32 kDispatchCount = 8;
    static constexpr UInt32 kScratchBytes = 1024;

    void SetUp() override
    {
        SetFrameIndex(0);
        ASSERT_EQ(Initialize(kDrawCount, kDispatchCount, kScratchBytes), 0);
        RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        EXPECT_EQ(Terminate(), 0);
        SetFrameIndex(0);
    }

    // Ends the frame and begins the next, as the main loop does.
    static void NextFrame()
    {
        RenderInterface::EndFrame();
        Application::GetInstance().m_frameIndex += 1;
        RenderInterface::BeginFrame();
    }
};
} // namespace

TEST_F(Rings, InitializeCreatesFiveSlotsOfEachRing)
{
    for (UInt32 i = 0; i < kFrameRingSize; ++i)
    {
        EXPECT_EQ(RenderInterface::s_drawCommandBufferPool[i].getCapacity(), kDrawCount);
        EXPECT_EQ(RenderInterface::s_dispatchCommandBufferPool[i].getCapacity(), kDispatchCount);
        EXPECT_EQ(RenderInterface::s_constantBufferPool[i].getCapacity(), 64 * kDrawCount);
        EXPECT_NE(RenderInterface::s_drawCommandBufferPool[i].m_mappedData, nullptr);
    }
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_INDIRECT_BUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), RenderInterface::s_drawCommandBufferPool[0].m_buffer);
    glGetIntegerv(GL_DISPATCH_INDIRECT_BUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), RenderInterface::s_dispatchCommandBufferPool[0].m_buffer);
    EXPECT_EQ(GpuScratch::s_scratchBuffer.getCapacity(), kScratchBytes / 4);
}

TEST_F(Rings, GrowthAfterAnExactFitKeepsEveryEarlierRange)
{
    BufferBase& ring = RenderInterface::s_drawCommandBufferPool[0];
    const BufferRange empty = RenderInterface::AllocateDrawCommands(0);
    EXPECT_EQ(empty.m_count, 0u);
    EXPECT_EQ(ring.m_writeOffset, 0u);

    // Two ranges that end exactly at the capacity.
    const BufferRange first = RenderInterface::AllocateDrawCommands(4);
    const UInt32 rest = kDrawCount - (ring.m_writeOffset + ring.m_offsetAlignment - 1) / ring.m_offsetAlignment *
                                         ring.m_offsetAlignment;
    const BufferRange second = RenderInterface::AllocateDrawCommands(rest);
    ASSERT_EQ(second.m_start + second.m_count, kDrawCount);
    EXPECT_EQ(ring.m_writeOffset, kDrawCount);
    for (const BufferRange& range : {first, second})
    {
        DrawCommand* commands = static_cast<DrawCommand*>(range.getMappedData());
        ASSERT_NE(commands, nullptr);
        for (UInt32 i = 0; i < range.m_count; ++i)
            commands[i] = {range.m_start + i, 1, 2 * i, 3, range.m_start};
    }
    const UInt32 oldBuffer = ring.m_buffer;

    // The next request grows the slot rather than wrapping over the two ranges.
    const BufferRange third = RenderInterface::AllocateDrawCommands(3);
    EXPECT_EQ(third.m_texture, &ring);
    EXPECT_GE(third.m_start, kDrawCount);
    EXPECT_NE(ring.m_buffer, oldBuffer);
    EXPECT_GE(ring.getCapacity(), third.m_start + 3);
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_INDIRECT_BUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), ring.m_buffer);

    DrawCommand* written = static_cast<DrawCommand*>(third.getMappedData());
    ASSERT_NE(written, nullptr);
    for (UInt32 i = 0; i < 3; ++i)
        written[i] = {1000 + i, 0, 0, 0, 0};

    const std::vector<UInt32> words = ReadWords(ring, 0, (third.m_start + 3) * 5);
    for (const BufferRange& range : {first, second})
        for (UInt32 i = 0; i < range.m_count; ++i)
        {
            const UInt32* command = &words[(range.m_start + i) * 5];
            EXPECT_EQ(command[0], range.m_start + i);
            EXPECT_EQ(command[2], 2 * i);
            EXPECT_EQ(command[4], range.m_start);
        }
    // What the CPU wrote after the growth is not overwritten by the growth's GPU copy.
    for (UInt32 i = 0; i < 3; ++i)
        EXPECT_EQ(words[(third.m_start + i) * 5], 1000 + i);

    // The grown size persists in later frames of that slot.
    const UInt32 grownCapacity = ring.getCapacity();
    for (int i = 0; i < 5; ++i)
        NextFrame();
    EXPECT_EQ(ring.getCapacity(), grownCapacity);
}

TEST_F(Rings, DrawIdsFollowTheGrownDrawCommandRing)
{
    ASSERT_EQ(VertexDataStore::Create(64, 64, 16, kDrawCount), 0);
    RenderInterface::AllocateDrawCommands(kDrawCount);
    RenderInterface::AllocateDrawCommands(kDrawCount); // grows the slot
    const UInt32 ringCapacity = RenderInterface::s_drawCommandBufferPool[0].getCapacity();
    EXPECT_GT(ringCapacity, kDrawCount);
    const BufferBase& drawIds = *VertexDataStore::s_instance->m_drawIdBuffer;
    ASSERT_GE(drawIds.getCapacity(), ringCapacity);
    const std::vector<UInt32> ids = ReadWords(const_cast<BufferBase&>(drawIds), 0, ringCapacity);
    for (UInt32 i = 0; i < ringCapacity; ++i)
        ASSERT_EQ(ids[i], i);
    EXPECT_EQ(VertexDataStore::Destroy(), 0);
}

TEST_F(Rings, ConstantRangesCountWordsAndAFailedGrowthKeepsTheSlot)
{
    const BufferRange constants = RenderInterface::AllocateConstantBuffer<Stride64>(2);
    EXPECT_EQ(constants.m_count, 32u);
    const BufferRange words = RenderInterface::AllocateConstantBuffer<Stride8>(3);
    EXPECT_EQ(words.m_count, 6u);
    EXPECT_EQ(words.m_start % RenderInterface::s_constantBufferPool[0].m_offsetAlignment, 0u);

    // A growth that cannot be made (2 GiB) reports code 7, returns an empty range and leaves
    // the slot's storage as it was, still usable.
    BufferBase& ring = RenderInterface::s_constantBufferPool[0];
    const UInt32 buffer = ring.m_buffer, capacity = ring.getCapacity();
    ZorvaTest::LogCapture log;
    const BufferRange failed = RenderInterface::AllocateConstantBuffer<Stride64>(0x2000000);
    EXPECT_EQ(failed.m_texture, nullptr);
    EXPECT_EQ(failed.m_count, 0u);
    EXPECT_EQ(failed.getMappedData(), nullptr);
    ASSERT_GE(log.failureCount(), 1u);
    EXPECT_EQ(log.reports()[0].code, ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_EQ(ring.m_buffer, buffer);
    EXPECT_EQ(ring.getCapacity(), capacity);
    EXPECT_NE(ring.m_mappedData, nullptr);
    const BufferRange after = RenderInterface::AllocateConstantBuffer<Stride4>(1);
    EXPECT_EQ(after.m_texture, &ring);
    EXPECT_GE(after.m_start, words.m_start + words.m_count);
}

TEST_F(Rings, TenFramesCycleTheFiveSlotsThroughTheirFences)
{
    for (UInt32 frame = 0; frame < 10; ++frame)
    {
        const UInt32 slot = frame % kFrameRingSize;
        EXPECT_EQ(RenderInterface::GetSlot(), slot);
        const BufferRange range = RenderInterface::AllocateDispatchCommands(2);
        EXPECT_EQ(range.m_texture, &RenderInterface::s_dispatchCommandBufferPool[slot]);
        static_cast<DispatchCommand*>(range.getMappedData())[0] = {frame, 1, 1};

        RenderInterface::EndFrame();
        for (BufferBase* ring : {&RenderInterface::s_drawCommandBufferPool[slot],
                                 &RenderInterface::s_dispatchCommandBufferPool[slot],
                                 &RenderInterface::s_constantBufferPool[slot]})
        {
            ASSERT_NE(ring->m_fences, nullptr) << frame;
            EXPECT_EQ(ring->m_fences->m_next, nullptr);
            EXPECT_EQ(ring->m_fences->m_count, ring->getCapacity());
        }

        Application::GetInstance().m_frameIndex += 1;
        const UInt32 next = (frame + 1) % kFrameRingSize;
        // From frame 4 on, the next slot still holds the fence of five frames earlier.
        EXPECT_EQ(RenderInterface::s_constantBufferPool[next].m_fences != nullptr, frame >= 4) << frame;
        RenderInterface::s_constantBufferPool[next].m_writeOffset = 7;
        RenderInterface::BeginFrame();
        EXPECT_EQ(RenderInterface::s_constantBufferPool[next].m_fences, nullptr) << frame;
        EXPECT_EQ(RenderInterface::s_dispatchCommandBufferPool[next].m_fences, nullptr) << frame;
        EXPECT_EQ(RenderInterface::s_constantBufferPool[next].m_writeOffset, 0u);
        GLint bound = 0;
        glGetIntegerv(GL_DISPATCH_INDIRECT_BUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), RenderInterface::s_dispatchCommandBufferPool[next].m_buffer);
    }
}

namespace
{
// The order in which the frame's end issues barriers and fences.
std::vector<char> g_ringSyncCalls;
PFNGLMEMORYBARRIERPROC g_ringRealMemoryBarrier = nullptr;
PFNGLFENCESYNCPROC g_ringRealFenceSync = nullptr;

void GLAPIENTRY RecordRingMemoryBarrier(GLbitfield barriers)
{
    g_ringSyncCalls.push_back('B');
    g_ringRealMemoryBarrier(barriers);
}

GLsync GLAPIENTRY RecordRingFenceSync(GLenum condition, GLbitfield flags)
{
    g_ringSyncCalls.push_back('F');
    return g_ringRealFenceSync(condition, flags);
}
} // namespace

// The read-back buffers are mapped persistently: a shader's writes reach the processor only
// through a barrier issued before the fence that the frame five frames on waits for.
TEST_F(Rings, TheFramesLastBarrierComesBeforeItsFences)
{
    Rendering::Internal::AddPendingWrite(RenderInterface::s_constantBufferPool[0].m_buffer, 0, 0);
    Rendering::Internal::CommitPendingWrites();
    ASSERT_TRUE(Rendering::Internal::IsWrittenResource(RenderInterface::s_constantBufferPool[0].m_buffer));

    g_ringSyncCalls.clear();
    g_ringRealMemoryBarrier = __glewMemoryBarrier;
    g_ringRealFenceSync = __glewFenceSync;
    __glewMemoryBarrier = RecordRingMemoryBarrier;
    __glewFenceSync = RecordRingFenceSync;
    RenderInterface::EndFrame();
    __glewMemoryBarrier = g_ringRealMemoryBarrier;
    __glewFenceSync = g_ringRealFenceSync;

    EXPECT_EQ(std::string(g_ringSyncCalls.begin(), g_ringSyncCalls.end()), "BFFF");
    EXPECT_FALSE(Rendering::Internal::IsWrittenResource(RenderInterface::s_constantBufferPool[0].m_buffer));
}

TEST_F(Rings, ScratchGrowthKeepsTheFramesRanges)
{
    BufferRange first;
    ASSERT_EQ(GpuScratch::Allocate<Stride4>(first, 100), 0);
    EXPECT_EQ(first.m_count, 100u);
    const UInt32 value = 0xC0FFEE;
    glClearNamedBufferSubData(GpuScratch::s_scratchBuffer.m_buffer, GL_R32UI, GLintptr(first.m_start) * 4, 400,
                              GL_RED_INTEGER, GL_UNSIGNED_INT, &value);

    const BufferRange pairs = GpuScratch::Allocate<Stride8>(200); // 400 words: more than is left
    EXPECT_EQ(pairs.m_texture, &GpuScratch::s_scratchBuffer);
    EXPECT_EQ(pairs.m_count, 400u);
    EXPECT_GE(pairs.m_start, first.m_start + 100);
    EXPECT_GE(GpuScratch::s_scratchBuffer.getCapacity(), pairs.m_start + 400);
    for (UInt32 word : ReadWords(GpuScratch::s_scratchBuffer, first.m_start, 100))
        ASSERT_EQ(word, value);

    // A growth that cannot be made keeps the buffer and this frame's ranges.
    const UInt32 grownBuffer = GpuScratch::s_scratchBuffer.m_buffer;
    {
        ZorvaTest::LogCapture log;
        BufferRange huge;
        EXPECT_EQ(GpuScratch::Allocate<Stride64>(huge, 0x2000000), ERROR_CODE_OUT_OF_MEMORY);
        EXPECT_EQ(huge.m_count, 0u);
    }
    EXPECT_EQ(GpuScratch::s_scratchBuffer.m_buffer, grownBuffer);
    BufferRange small;
    EXPECT_EQ(GpuScratch::Allocate<Stride4>(small, 1), 0);

    // A new frame starts the scratch buffer over, at its grown size.
    NextFrame();
    BufferRange again;
    ASSERT_EQ(GpuScratch::Allocate<Stride4>(again, 1), 0);
    EXPECT_EQ(again.m_start, 0u);
}

TEST(GpuScratch, WithoutAScratchBufferAllocationFailsWithCode5)
{
    Application::GetInstance().m_frameIndex = 0;
    ASSERT_EQ(Initialize(4, 4, 0), 0);
    ZorvaTest::LogCapture log;
    BufferRange range;
    EXPECT_EQ(GpuScratch::Allocate<Stride4>(range, 1), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The scratch memory pool was not initialized properly"));
    EXPECT_EQ(GpuScratch::Allocate<Stride4>(1).m_texture, nullptr);
    EXPECT_EQ(Terminate(), 0);
}

TEST(AsyncReadback, ReturnsTheWordWrittenFiveFramesEarlier)
{
    StorageBuffer<UInt32> buffers[AsyncReadbackState::kBufferCount];
    AsyncReadbackState reader;
    AsyncReadbackState writer;
    for (UInt32 frame = 0; frame < 12; ++frame)
    {
        Application::GetInstance().m_frameIndex = frame;
        const UInt32 result = GetAsyncReadbackData(reader, buffers);
        EXPECT_EQ(result, frame < 5 ? 0u : 100 + frame - 5) << frame;
        EXPECT_EQ(GetAsyncReadbackData(reader, buffers), result); // a second call in the frame changes nothing

        // The GPU side of this frame writes 100 + frame into this frame's buffer.
        writer.advance(frame);
        const UInt32 value = 100 + frame;
        glClearNamedBufferSubData(buffers[writer.getWriteIndex()].m_buffer, GL_R32UI, 0, 4, GL_RED_INTEGER,
                                  GL_UNSIGNED_INT, &value);
        glFinish();
    }
    Application::GetInstance().m_frameIndex = 0;
}

// Room the scratch buffer grew to for one frame is given back once GpuScratch::kKeepFrames frames
// in a row used at most half of it, and not before: a use that comes back within that many frames
// finds its room (and the same GL buffer); one that stays above half never shrinks it.
TEST_F(Rings, ScratchGivesBackRoomThatFramesNoLongerUse)
{
    constexpr UInt32 kCreated = kScratchBytes / 4, kLarge = 16 * kCreated;
    constexpr UInt32 kKeep = GpuScratch::kKeepFrames;
    struct Case
    {
        const char* m_name;
        UInt32 m_laterUse;  // words in each frame after the large one
        UInt32 m_frames;    // frames after it
        bool m_givenBack;
    };
    // kLarge words grow the buffer to 1.5 x kLarge (aligned up).
    const UInt32 grown = [] {
        BufferRange range;
        EXPECT_EQ(GpuScratch::Allocate<Stride4>(range, kLarge), 0);
        const UInt32 capacity = GpuScratch::s_scratchBuffer.getCapacity();
        NextFrame();
        return capacity;
    }();
    ASSERT_GE(grown, kLarge + kLarge / 2);
    // Each case starts where the one before left the buffer: at the grown size, or given back.
    const Case cases[] = {
        {"small frames, one fewer than kept", 1, kKeep - 1, false},
        {"a word more than half", grown / 2 + 1, kKeep + 2, false},
        {"small frames, as many as kept", 1, kKeep, true},
        {"half of the room in use", grown / 2, kKeep + 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // Every case starts from the large frame's room and a window of frames that used it.
        BufferRange range;
        for (UInt32 i = 0; i < kKeep; ++i)
        {
            ASSERT_EQ(GpuScratch::Allocate<Stride4>(range, kLarge), 0);
            NextFrame();
        }
        ASSERT_EQ(GpuScratch::s_scratchBuffer.getCapacity(), grown);
        const UInt32 buffer = GpuScratch::s_scratchBuffer.m_buffer;
        for (UInt32 i = 0; i < c.m_frames; ++i)
        {
            ASSERT_EQ(GpuScratch::Allocate<Stride4>(range, c.m_laterUse), 0);
            NextFrame();
        }
        const UInt64 expected = std::max<UInt64>(kCreated, c.m_laterUse + (c.m_laterUse + 2) / 2);
        EXPECT_EQ(GpuScratch::s_scratchBuffer.getCapacity(), c.m_givenBack ? expected : grown);
        EXPECT_EQ(GpuScratch::s_scratchBuffer.m_buffer == buffer, !c.m_givenBack);
        EXPECT_EQ(GpuScratch::s_scratchBuffer.getByteSize(), GpuScratch::s_scratchBuffer.getCapacity() * 4ull);
    }
}
