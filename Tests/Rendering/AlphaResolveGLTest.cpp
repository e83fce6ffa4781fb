// The alpha resolve on the driver: a stochastic surface's samples resolved into the colour image,
// and the queue's growth from the count read back five flushes later.

#include "Framework/Rendering/AlphaResolve.h"
#include "Framework/Rendering/GeometryBufferProgram.h"

#include "Rendering/FrameFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
using Queue = Rendering::Internal::AlphaResolve;

class AlphaResolving : public ZorvaTest::FrameFixture
{
protected:
    static void SetSampleCount(UInt32 count)
    {
        glNamedBufferSubData(Queue::s_alphaSampleCountBuffer.m_buffer, 0, 4, &count);
    }

    static UInt32 GetSampleCount() { return ZorvaTest::ReadBackBuffer<UInt32>(Queue::s_alphaSampleCountBuffer).at(0); }

    static bool EveryParameterIsDeclared()
    {
        for (UInt32 i = 0; i < g_alphaResolveProgram.m_parameterCount; ++i)
            if (g_alphaResolveProgram.m_parameters[i].m_type != SHADER_PARAMETER_TYPE_UNSET)
                return false;
        return true;
    }

    static AlphaSample Sample(UInt32 x, UInt32 y, float depth, float opacity)
    {
        const UInt32 fixedDepth = UInt32(depth * 16777215.0f + 0.5f);
        const UInt32 fixedOpacity = UInt32(opacity * 255.0f + 0.5f);
        return AlphaSample{x | (y << 16), (fixedDepth << 8) | fixedOpacity};
    }
};
} // namespace

// One flush per frame with the pre-pass's count set as if it had appended that many: the count
// comes back at the sixth flush, which grows the queue to half as much again when it did not fit
// and leaves it when it did; a resize starts the queue over at its first size. Every flush empties
// the counter and returns the program's records to their declared state.
TEST_F(AlphaResolving, TheQueueGrowsFromTheCountReadBackFiveFlushesLater)
{
    const struct
    {
        UInt32 count, expected;
    } cases[] = {{3000000, 4500000}, {Queue::kInitialSampleCount, Queue::kInitialSampleCount}, {0, Queue::kInitialSampleCount}};
    for (const auto& c : cases)
    {
        // A new queue and read-back ring, whose first five reads give nothing.
        ASSERT_EQ(Queue::Terminate(), 0);
        ASSERT_EQ(Queue::Initialize(), 0);
        glClearNamedBufferData(Queue::s_alphaSampleBuffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
        for (UInt32 flush = 1; flush <= 6; ++flush)
        {
            NextFrame();
            SetSampleCount(c.count);
            ASSERT_EQ(AlphaResolve::FlushQueue(), 0) << c.count << ", flush " << flush;
            EXPECT_EQ(GetSampleCount(), 0u);
            EXPECT_TRUE(EveryParameterIsDeclared());
            const UInt32 expected = flush < 6 ? Queue::kInitialSampleCount : c.expected;
            EXPECT_EQ(Queue::s_alphaSampleBuffer.getCapacity(), expected) << c.count << ", flush " << flush;
        }
    }
    ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
    EXPECT_EQ(Queue::s_alphaSampleBuffer.getCapacity(), Queue::kInitialSampleCount);
}

// A resize starts the queue over empty at its first size: a queue already there keeps its buffer
// object, a grown one is made anew at the first size.
TEST_F(AlphaResolving, AResizeEmptiesTheQueueAndKeepsOneAtItsFirstSize)
{
    for (const UInt32 capacity : {Queue::kInitialSampleCount, 4500000u})
    {
        ASSERT_EQ(Queue::s_alphaSampleBuffer.create(capacity), 0);
        const UInt32 buffer = Queue::s_alphaSampleBuffer.m_buffer;
        SetSampleCount(1234);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
        EXPECT_EQ(Queue::s_alphaSampleBuffer.getCapacity(), Queue::kInitialSampleCount) << capacity;
        EXPECT_EQ(Queue::s_alphaSampleBuffer.m_buffer == buffer, capacity == Queue::kInitialSampleCount) << capacity;
        EXPECT_EQ(GetSampleCount(), 0u) << capacity;
    }
}

// A surface of opacity 1/4 over an opaque blue background: red where the pre-pass kept it (one
// pixel in four, spread evenly), blue where it let the background through. The resolve makes
// every covered pixel the expected mix, a quarter red; a second surface hidden behind the
// background and samples outside the image change nothing, nor does the resolve touch the
// uncovered green strip.
TEST_F(AlphaResolving, AStochasticSurfaceResolvesToItsExpectedColour)
{
    constexpr UInt32 kStrip = 16; // columns without samples
    constexpr float kSurfaceDepth = 0.5f, kBackgroundDepth = 0.9f;
    std::vector<float> color(size_t(kWidth) * kHeight * 4), depth(size_t(kWidth) * kHeight);
    std::vector<AlphaSample> samples;
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            float* texel = &color[(size_t(y) * kWidth + x) * 4];
            float& pixelDepth = depth[size_t(y) * kWidth + x];
            texel[3] = 1.0f;
            if (x < kStrip)
            {
                texel[1] = 1.0f;
                pixelDepth = kBackgroundDepth;
                continue;
            }
            const bool kept = (x + 2 * y) % 4 == 0;
            (kept ? texel[0] : texel[2]) = 1.0f;
            pixelDepth = kept ? kSurfaceDepth : kBackgroundDepth;
            samples.push_back(Sample(x, y, kSurfaceDepth, 0.25f));
            samples.push_back(Sample(x, y, 0.95f, 0.9f));
        }
    samples.push_back(Sample(60000, 3, kSurfaceDepth, 0.5f));
    samples.push_back(Sample(3, 60000, kSurfaceDepth, 0.5f));
    glTextureSubImage2D(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight),
                        GL_RGBA, GL_FLOAT, color.data());
    glTextureSubImage2D(GeometryBuffer::s_buffers[GBUFFER_DEPTH].m_handle, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight),
                        GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glNamedBufferSubData(Queue::s_alphaSampleBuffer.m_buffer, 0, GLsizeiptr(samples.size() * sizeof(AlphaSample)),
                         samples.data());
    SetSampleCount(UInt32(samples.size()));

    ASSERT_EQ(AlphaResolve::FlushQueue(), 0);
    const std::vector<float> resolved = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
    // The queue keeps the opacity in 8 bits: 64 / 255.
    const float coverage = 64.0f / 255.0f;
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const float* texel = &resolved[(size_t(y) * kWidth + x) * 4];
            const float expected[4] = {x < kStrip ? 0.0f : coverage, x < kStrip ? 1.0f : 0.0f,
                                       x < kStrip ? 0.0f : 1.0f - coverage, 1.0f};
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(texel[c], expected[c], 0.004f) << x << ", " << y << ", channel " << c;
        }
    EXPECT_EQ(GetSampleCount(), 0u);
}

// Demand past what one storage block holds: the queue grows to the block and no further, and the
// cap is reported once, not again at the next flush that meets it.
TEST_F(AlphaResolving, GrowthStopsAtAStorageBlockAndIsReportedOnce)
{
    const UInt64 blockCapacity = std::min<UInt64>(GetMaxStorageBlockSize(), 0x7FFFFFFFu) / sizeof(AlphaSample);
    ASSERT_EQ(Queue::Terminate(), 0);
    ASSERT_EQ(Queue::Initialize(), 0);
    glClearNamedBufferData(Queue::s_alphaSampleBuffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    ZorvaTest::LogCapture log;
    // The first two flushes ask for far more than a block; their counts come back at flushes 6
    // and 7, the first growing the queue to the block and the second finding it there.
    for (UInt32 flush = 1; flush <= 7; ++flush)
    {
        NextFrame();
        SetSampleCount(flush <= 2 ? 0xF0000000u : 0u);
        ASSERT_EQ(AlphaResolve::FlushQueue(), 0) << "flush " << flush;
        const UInt64 expected = flush < 6 ? Queue::kInitialSampleCount : blockCapacity;
        EXPECT_EQ(Queue::s_alphaSampleBuffer.getCapacity(), expected) << "flush " << flush;
    }
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& message) { return message.find("holds at most") != std::string::npos; }),
              1)
        << ::testing::PrintToString(messages);
}
