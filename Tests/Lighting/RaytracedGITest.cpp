// The ray-traced GI's sizing on the CPU: probe slots, atlas, mask pyramid, spawn tiles and the
// ray budget per sampling mode, the fall-backs for bad modes and oversized ray buffers, and
// "CellSize".

#include "Framework/Lighting/RaytracedGI.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Framework;
using Framework::Lighting::RaytracedGI;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace RaytracedGITest
{
namespace
{
constexpr UInt64 kBlockBytes = UInt64(128) << 20; // llvmpipe's storage block
} // namespace

TEST(RaytracedGISizing, SpawnTilesAndRaysPerSamplingModeAt1080p)
{
    const UInt32 spawnCounts[] = {32400, 16200, 8160, 4080, 2040};
    const glm::uvec2 spacings[] = {{8, 8}, {16, 8}, {16, 16}, {32, 16}, {32, 32}};
    for (Int32 mode = 0; mode < 5; ++mode)
    {
        const RaytracedGI::ProbeLayout layout = RaytracedGI::GetProbeLayout(1920, 1080, RaytracedGI::SamplingMode(mode), kBlockBytes);
        EXPECT_EQ(layout.m_probeCount, glm::uvec2(240, 135)) << mode;
        EXPECT_EQ(layout.m_probeSlotCount, 32400u) << mode;
        EXPECT_EQ(layout.m_probeBufferSize, glm::uvec2(1920, 1080)) << mode;
        EXPECT_EQ(layout.m_probeMaskMipCount, 8u) << mode;
        EXPECT_EQ(layout.m_samplingMode, mode);
        EXPECT_EQ(layout.m_probeSpacing, spacings[mode]) << mode;
        EXPECT_EQ(layout.m_spawnCount, spawnCounts[mode]) << mode;
        EXPECT_EQ(layout.m_maxRayCount, 64 * spawnCounts[mode]) << mode;
        EXPECT_TRUE(layout.m_fits) << mode;
    }
    // Mode 2's ray buffer: 2 x 64 x 8160 rays; mode 0's 4,147,200 rays are 126.6 MiB, within a block.
    EXPECT_EQ(2 * RaytracedGI::GetProbeLayout(1920, 1080, RaytracedGI::SAMPLING_MODE_1_4_SPP, kBlockBytes).m_maxRayCount, 1044480u);
    EXPECT_EQ(2 * RaytracedGI::GetProbeLayout(1920, 1080, RaytracedGI::SAMPLING_MODE_1_SPP, kBlockBytes).m_maxRayCount, 4147200u);
}

TEST(RaytracedGISizing, SquareAndPortraitBuffersTakeTallTilesAndTinyOnesOneProbe)
{
    struct Case
    {
        UInt32 width, height;
        RaytracedGI::SamplingMode mode;
        glm::uvec2 spacing, spawnGrid;
    };
    const Case cases[] = {
        {1000, 1000, RaytracedGI::SAMPLING_MODE_1_2_SPP, {8, 16}, {125, 63}},
        {1000, 1000, RaytracedGI::SAMPLING_MODE_1_8_SPP, {16, 32}, {63, 32}},
        {1080, 1920, RaytracedGI::SAMPLING_MODE_1_2_SPP, {8, 16}, {135, 120}},
        {1, 1, RaytracedGI::SAMPLING_MODE_1_16_SPP, {32, 32}, {1, 1}},
    };
    for (const Case& c : cases)
    {
        const RaytracedGI::ProbeLayout layout = RaytracedGI::GetProbeLayout(c.width, c.height, c.mode, kBlockBytes);
        EXPECT_EQ(layout.m_probeSpacing, c.spacing) << c.width << "x" << c.height << " mode " << c.mode;
        EXPECT_EQ(layout.m_spawnGrid, c.spawnGrid) << c.width << "x" << c.height << " mode " << c.mode;
    }
    const RaytracedGI::ProbeLayout one = RaytracedGI::GetProbeLayout(1, 1, RaytracedGI::SAMPLING_MODE_1_SPP, kBlockBytes);
    EXPECT_EQ(one.m_probeCount, glm::uvec2(1, 1));
    EXPECT_EQ(one.m_probeMaskMipCount, 1u);
    EXPECT_EQ(one.m_probeBufferSize, glm::uvec2(8, 8));
    EXPECT_EQ(one.m_spawnCount, 1u);
    EXPECT_FALSE(RaytracedGI::GetProbeLayout(0, 0, RaytracedGI::SAMPLING_MODE_1_SPP, kBlockBytes).m_fits);
}

TEST(RaytracedGISizing, AnOutOfRangeModeIsTheDefaultAndOversizedRaysTakeACoarserMode)
{
    EXPECT_EQ(RaytracedGI::GetProbeSpacing(1920, 1080, 5), glm::uvec2(0, 0));
    EXPECT_EQ(RaytracedGI::GetProbeSpacing(1920, 1080, -1), glm::uvec2(0, 0));

    RaytracedGI gi(nullptr);
    ZorvaTest::LogCapture log;
    for (const Int32 bad : {5, -1, 0x7FFFFFFF})
    {
        gi.m_samplingMode = RaytracedGI::SamplingMode(bad);
        const RaytracedGI::ProbeLayout layout = gi.getProbeLayout(1920, 1080, kBlockBytes);
        EXPECT_EQ(layout.m_samplingMode, RaytracedGI::SAMPLING_MODE_1_4_SPP) << bad;
        EXPECT_EQ(layout.m_spawnCount, 8160u) << bad;
    }

    // 2560 x 1440 at one probe a slot: 57,600 probes, 225 MiB of rays; half rate fits.
    gi.m_samplingMode = RaytracedGI::SAMPLING_MODE_1_SPP;
    log.clear();
    for (int frame = 0; frame < 2; ++frame)
    {
        const RaytracedGI::ProbeLayout layout = gi.getProbeLayout(2560, 1440, kBlockBytes);
        EXPECT_EQ(layout.m_samplingMode, RaytracedGI::SAMPLING_MODE_1_2_SPP);
        EXPECT_EQ(layout.m_spawnCount, 28800u);
        EXPECT_TRUE(layout.m_fits);
        EXPECT_LE(UInt64(2) * layout.m_maxRayCount * sizeof(Raytracing::Ray), kBlockBytes);
    }
    EXPECT_EQ(log.messages().size(), 1u) << "warned once";
    EXPECT_TRUE(log.contains("storage block"));
    // 32,768 probes are exactly one block; one more is not.
    EXPECT_TRUE(RaytracedGI::GetProbeLayout(8 * 32768, 8, RaytracedGI::SAMPLING_MODE_1_SPP, kBlockBytes).m_fits);
    EXPECT_EQ(RaytracedGI::GetProbeLayout(8 * 32769, 8, RaytracedGI::SAMPLING_MODE_1_SPP, kBlockBytes).m_samplingMode,
              RaytracedGI::SAMPLING_MODE_1_2_SPP);
    // Nothing fits a tiny block: the coarsest mode, marked as not fitting.
    const RaytracedGI::ProbeLayout none = RaytracedGI::GetProbeLayout(1920, 1080, RaytracedGI::SAMPLING_MODE_1_SPP, 1024);
    EXPECT_EQ(none.m_samplingMode, RaytracedGI::SAMPLING_MODE_1_16_SPP);
    EXPECT_FALSE(none.m_fits);
}

TEST(RaytracedGISizing, CellSizeIsTheTangentOfOneProbeSlotsRows)
{
    EXPECT_NEAR(RaytracedGI::GetCellSize(1920, 1080, 1.0471976f), 0.0077572f, 1e-7f);
    // 1 x 1 at 40 degrees asks for 5.6 rad, whose tangent would be negative: capped.
    const float capped = RaytracedGI::GetCellSize(1, 1, 0.6981317f);
    EXPECT_GT(capped, 0.0f);
    EXPECT_LT(std::atan(capped), 1.5707963f);
}
} // namespace RaytracedGITest
