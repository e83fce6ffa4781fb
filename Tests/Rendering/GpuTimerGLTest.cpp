#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuTimer.h"

#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Framework;
using namespace Framework::Rendering;

// llvmpipe's timestamps are not trustworthy: these tests check the block handling and that
// the rotation runs without waiting, never the values.
class GpuTimers : public ::testing::Test
{
protected:
    void SetUp() override { GpuTimer::CreateQueries(); }
    void TearDown() override { GpuTimer::DestroyQueries(); }
};

namespace
{
UInt32 CountUsedBlocks()
{
    UInt32 used = 0;
    for (const Rendering::Internal::GpuTimerBlock& block : Rendering::Internal::g_gpuTimerBlocks)
        used += block.m_isUsed ? 1 : 0;
    return used;
}
} // namespace

TEST_F(GpuTimers, The129thSimultaneousTimerFails)
{
    // Blocks that other timers of the process hold are not this test's to take.
    const UInt32 free = GpuTimer::kBlockCount - CountUsedBlocks();
    ASSERT_GT(free, 5u);
    std::unique_ptr<GpuTimer[]> timers(new GpuTimer[free]);
    for (UInt32 i = 0; i < free; ++i)
        ASSERT_EQ(timers[i].begin(), 0) << i;
    EXPECT_EQ(CountUsedBlocks(), GpuTimer::kBlockCount);

    ZorvaTest::LogCapture log;
    {
        GpuTimer extra;
        EXPECT_EQ(extra.begin(), ERROR_CODE_OUT_OF_MEMORY);
        EXPECT_TRUE(log.contains("Failed to allocate a GPU timer block"));
        EXPECT_EQ(extra.m_blockIndex, GpuTimer::kNoBlock);
        extra.end(); // without a block: nothing
    }
    for (UInt32 i = 0; i < free; ++i)
        timers[i].end();

    // A destroyed timer gives its block back.
    const UInt32 freed = timers[5].m_blockIndex;
    timers.reset();
    EXPECT_EQ(CountUsedBlocks(), GpuTimer::kBlockCount - free);
    GpuTimer again;
    ASSERT_EQ(again.begin(), 0);
    EXPECT_NE(again.m_blockIndex, GpuTimer::kNoBlock);
    EXPECT_NE(freed, GpuTimer::kNoBlock);
    again.end();
}

// The frame fill's stage timers live as long as the process; they hold blocks only while the
// geometry buffer exists.
TEST_F(GpuTimers, TheFrameFillsStageTimersGiveTheirBlocksBackWithItsBuffers)
{
    const UInt32 used = CountUsedBlocks();
    for (GpuTimer& timer : GeometryBuffer::s_stageTimers)
    {
        ASSERT_EQ(timer.begin(), 0);
        timer.end();
    }
    EXPECT_EQ(CountUsedBlocks(), used + GeometryBuffer::FILL_STAGE_COUNT);
    ASSERT_EQ(GeometryBuffer::DestroyBuffers(), 0);
    EXPECT_EQ(CountUsedBlocks(), used);
    for (const GpuTimer& timer : GeometryBuffer::s_stageTimers)
        EXPECT_EQ(timer.m_blockIndex, GpuTimer::kNoBlock);
}

TEST_F(GpuTimers, QueryPairsRotateAndReadingsStaySane)
{
    GpuTimer timer;
    const UInt32 expectedIndex[] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 10, 12, 14};
    for (UInt32 frame = 0; frame < std::size(expectedIndex); ++frame)
    {
        ASSERT_EQ(timer.begin(), 0);
        glClear(GL_COLOR_BUFFER_BIT);
        timer.end();
        EXPECT_EQ(timer.m_queryIndex, expectedIndex[frame]);
        glFinish();
    }
    EXPECT_TRUE(std::isfinite(timer.m_milliseconds));
    EXPECT_GE(timer.m_milliseconds, 0.0f);
}
