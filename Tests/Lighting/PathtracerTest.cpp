// The path tracer's sizing on the CPU: target pixels per sampling mode, the reservoir hash and
// its lists, the fall-back of modes too large for one storage block, cell growth and CellSize.

#include "Framework/Lighting/Pathtracer.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Framework;
using Framework::Lighting::Pathtracer;

namespace
{
constexpr UInt64 kBlockBytes = UInt64(128) << 20;
constexpr float kSixtyDegrees = 1.0471976f;
} // namespace

TEST(PathtracerSizing, TargetPixelsPerSamplingMode)
{
    struct Case
    {
        UInt32 mode, width, height;
        glm::uvec2 expected;
    };
    const Case cases[] = {
        {0, 1920, 1080, {1920, 1080}}, {1, 1920, 1080, {960, 1080}},  {2, 1920, 1080, {960, 540}},
        {3, 1920, 1080, {480, 540}},   {2, 1919, 1079, {960, 540}},   {3, 1919, 1079, {480, 540}},
        {1, 1, 1, {1, 1}},             {3, 1, 1, {1, 1}},             {7, 64, 48, {64, 48}}, // beyond the enumeration: as mode 0
        {3, 0xFFFFFFFFu, 0xFFFFFFFFu, {0x40000000u, 0x80000000u}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pathtracer::GetTargetDimensions(c.mode, c.width, c.height), c.expected)
            << "mode " << c.mode << " at " << c.width << "x" << c.height;
}

TEST(PathtracerSizing, ResourcesAt1080pHalfSampling)
{
    const Pathtracer::Sizing s = Pathtracer::GetSizing(2, 1920, 1080, Pathtracer::kInitialCellCount, 16, kBlockBytes);
    EXPECT_EQ(s.m_samplingMode, Pathtracer::SAMPLING_MODE_HALF_SPP);
    EXPECT_EQ(s.m_targetDimensions, glm::uvec2(960, 540));
    EXPECT_EQ(s.m_maxRayCount, 518400u);
    EXPECT_EQ(s.m_maxReservoirCount, 1036800u);
    EXPECT_EQ(s.m_cellCount, 65536u);
    EXPECT_EQ(s.m_numEntries, 1048576u);
    EXPECT_EQ(s.m_hashCount, 11416579u);
    EXPECT_EQ(s.m_hashListCount, 3110401u);
    EXPECT_EQ(s.m_correlationCount, 32400u);
}

// Mode 0 at 1080p needs a 42,520,579-word hash (170.1 MB) and 132.7 MB of rays: the next mode
// is sized instead. Smaller buffers keep the mode asked for.
TEST(PathtracerSizing, ModesTooLargeForOneBlockGiveWayToACoarserOne)
{
    const Pathtracer::Sizing full = Pathtracer::GetSizing(0, 1920, 1080, Pathtracer::kInitialCellCount, 16, UInt64(1) << 40);
    EXPECT_EQ(full.m_hashCount, 42520579u);
    EXPECT_GT(full.m_hashCount * 4, kBlockBytes);

    const Pathtracer::Sizing fallen = Pathtracer::GetSizing(0, 1920, 1080, Pathtracer::kInitialCellCount, 16, kBlockBytes);
    EXPECT_EQ(fallen.m_samplingMode, Pathtracer::SAMPLING_MODE_1_SPP);
    EXPECT_EQ(fallen.m_targetDimensions, glm::uvec2(960, 1080));
    EXPECT_EQ(fallen.m_hashCount, 21784579u);
    EXPECT_LE(fallen.m_hashCount * 4, kBlockBytes);

    EXPECT_EQ(Pathtracer::GetSizing(0, 1280, 720, Pathtracer::kInitialCellCount, 16, kBlockBytes).m_samplingMode,
              Pathtracer::SAMPLING_MODE_2_SPP);
    // Nothing fits: even the coarsest mode leaves no cell.
    const Pathtracer::Sizing none = Pathtracer::GetSizing(0, 1920, 1080, Pathtracer::kInitialCellCount, 16, 1 << 20);
    EXPECT_EQ(none.m_samplingMode, Pathtracer::SAMPLING_MODE_QUARTER_SPP);
    EXPECT_EQ(none.m_cellCount, 0u);
}

// Cells grow by half and stop at the last count whose hash fits one block; a count grown at a
// smaller size is cut to what fits at the new one.
TEST(PathtracerSizing, CellGrowthStopsAtTheLastHashThatFits)
{
    const UInt64 largest = Pathtracer::GetMaxCellCount(1036800, 16, kBlockBytes);
    std::vector<UInt64> counts = {Pathtracer::kInitialCellCount};
    while (Pathtracer::GetGrownCellCount(counts.back()) <= largest)
        counts.push_back(Pathtracer::GetGrownCellCount(counts.back()));
    EXPECT_EQ(counts, (std::vector<UInt64>{65536, 98304, 147456, 221184, 331776, 497664, 746496, 1119744}));

    const Pathtracer::Sizing cut = Pathtracer::GetSizing(2, 1920, 1080, 1679616, 16, kBlockBytes);
    EXPECT_EQ(cut.m_cellCount, largest);
    EXPECT_LE(cut.m_hashCount * 4, kBlockBytes);
    EXPECT_GT(Pathtracer::GetSizing(2, 1920, 1080, 1679616, 16, UInt64(1) << 40).m_hashCount * 4, kBlockBytes);
    EXPECT_EQ(Pathtracer::GetMaxCellCount(1036800, 0, kBlockBytes), 0u);
}

TEST(PathtracerSizing, CellSizeWidensWithCoarserSampling)
{
    EXPECT_NEAR(Pathtracer::GetCellSize(1920, 1080, 2, 16.0f, kSixtyDegrees), 0.031038f, 2e-6f);
    EXPECT_NEAR(Pathtracer::GetCellSize(1920, 1080, 0, 16.0f, kSixtyDegrees), std::tan(16.0f / 1080.0f * kSixtyDegrees), 1e-6f);
    EXPECT_NEAR(Pathtracer::GetCellSize(1920, 1080, 3, 16.0f, kSixtyDegrees), std::tan(2.5f * 16.0f / 1080.0f * kSixtyDegrees), 1e-6f);
    // A huge mode or a tiny target asks for an angle past a right angle: capped, finite, positive.
    const float huge = Pathtracer::GetCellSize(1920, 1080, 1000000, 16.0f, kSixtyDegrees);
    EXPECT_TRUE(std::isfinite(huge));
    EXPECT_GT(huge, 0.0f);
    EXPECT_LE(huge, 1.0f);
    EXPECT_FLOAT_EQ(Pathtracer::GetCellSize(16, 16, 2, 16.0f, kSixtyDegrees), huge);
}

// The component's own sizing: a mode from a project file beyond the enumeration samples as mode 2;
// a fall-back and a cell cut are warned once, and the cut count is kept.
TEST(PathtracerSizing, ComponentChecksItsModeAndWarnsOnceAboutLimits)
{
    ZorvaTest::LogCapture log;
    Pathtracer pathtracer(nullptr);
    pathtracer.m_samplingMode = Pathtracer::SamplingMode(7);
    EXPECT_EQ(pathtracer.getSamplingMode(), Pathtracer::SAMPLING_MODE_HALF_SPP);
    EXPECT_EQ(pathtracer.getSizing(1920, 1080, kBlockBytes).m_targetDimensions, glm::uvec2(960, 540));
    EXPECT_TRUE(log.contains("out of range"));

    pathtracer.m_samplingMode = Pathtracer::SAMPLING_MODE_2_SPP;
    pathtracer.m_cellCount = 1679616;
    const size_t before = log.reports().size();
    const Pathtracer::Sizing sizing = pathtracer.getSizing(1920, 1080, kBlockBytes);
    EXPECT_EQ(sizing.m_samplingMode, Pathtracer::SAMPLING_MODE_1_SPP);
    EXPECT_EQ(pathtracer.m_cellCount, sizing.m_cellCount);
    EXPECT_LT(pathtracer.m_cellCount, 1679616u);
    EXPECT_EQ(log.reports().size(), before + 2);
    pathtracer.getSizing(1920, 1080, kBlockBytes);
    EXPECT_EQ(log.reports().size(), before + 2);
}

// A set overflow flag grows the cells by half and restarts the read-back cycle, so the next flag
// is read no sooner than five frames on; growth stops at the last hash that fits, warned once.
TEST(PathtracerSizing, OverflowFlagGrowsTheCellsUntilTheBlockIsFull)
{
    ZorvaTest::LogCapture log;
    Pathtracer pathtracer(nullptr);
    for (UInt32 frame = 1; frame <= 6; ++frame)
        pathtracer.m_readbackState.advance(frame);
    ASSERT_TRUE(pathtracer.m_readbackState.hasResult());

    EXPECT_FALSE(pathtracer.growCellCount(0, 1036800, kBlockBytes));
    EXPECT_EQ(pathtracer.m_cellCount, 65536u);
    EXPECT_TRUE(pathtracer.growCellCount(1, 1036800, kBlockBytes));
    EXPECT_EQ(pathtracer.m_cellCount, 98304u);
    UInt32 frame = 7, framesWithoutResult = 0;
    for (; pathtracer.m_readbackState.advance(frame), !pathtracer.m_readbackState.hasResult(); ++frame)
        ++framesWithoutResult;
    EXPECT_EQ(framesWithoutResult, 5u);

    while (pathtracer.growCellCount(0xFFFFFFFFu, 1036800, kBlockBytes))
    {
    }
    EXPECT_EQ(pathtracer.m_cellCount, 1119744u);
    EXPECT_FALSE(pathtracer.growCellCount(1, 1036800, kBlockBytes));
    EXPECT_EQ(log.reports().size(), 1u);
}
