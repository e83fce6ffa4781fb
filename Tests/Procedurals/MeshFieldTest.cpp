// The host arithmetic of a mesh distance field: grid limits, the box and its mapping, the kernels'
// dispatch sizes, the jump-flooding ping-pong, the cached rebuild cycle and scratch growth.

#include "Framework/Procedurals/Internal/MeshField.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals::Internal;

namespace
{
constexpr UInt32 kMax3DTextureSize = 2048; // llvmpipe's limit
constexpr UInt64 kMaxBlockBytes = 128ull << 20;
} // namespace

TEST(MeshField, GridSidesAreCheckedAgainstTheTextureLimitAndTheVoxelBudget)
{
    struct Case
    {
        glm::uvec3 resolution;
        ErrorCode code;
        glm::uvec3 grid;
    };
    const Case cases[] = {
        {{0, 64, 4097}, ERROR_CODE_INVALID_ARGUMENT, {}},
        {{0, 64, 4096}, ERROR_CODE_INVALID_ARGUMENT, {}}, // above the device's 2048
        {{0, 64, 2048}, ERROR_CODE_NONE, {1, 64, 2048}},
        {{128, 128, 128}, ERROR_CODE_NONE, {128, 128, 128}},
        {{512, 512, 512}, ERROR_CODE_NONE, {512, 512, 512}},
        {{512, 512, 513}, ERROR_CODE_INVALID_ARGUMENT, {}}, // past the voxel budget
        {{2048, 2048, 2048}, ERROR_CODE_INVALID_ARGUMENT, {}}, // 2^33 voxels: no 32-bit wrap
        {{0, 0, 0}, ERROR_CODE_NONE, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        ZorvaTest::LogCapture log;
        glm::uvec3 grid(7u);
        EXPECT_EQ(ResolveMeshFieldGrid(c.resolution, kMax3DTextureSize, grid), c.code)
            << c.resolution.x << " " << c.resolution.y << " " << c.resolution.z;
        EXPECT_EQ(grid, c.code == ERROR_CODE_NONE ? c.grid : glm::uvec3(7u));
        EXPECT_EQ(log.failureCount(), c.code == ERROR_CODE_NONE ? 0u : 1u);
    }
    ZorvaTest::LogCapture log;
    glm::uvec3 grid;
    ResolveMeshFieldGrid({4097, 1, 1}, kMax3DTextureSize, grid);
    EXPECT_TRUE(log.contains("SDF field cannot exceed dimension of 2048"));
}

TEST(MeshField, TheBoxIsExplicitOrTheInstancesGrownByTheExpansion)
{
    const glm::vec4 noMinimum(1.0f), noMaximum(0.0f, 0.0f, 0.0f, 1.0f);
    const MeshFieldBox unit{glm::vec3(-1.0f), glm::vec3(1.0f)};

    MeshFieldBox box = ChooseMeshFieldBox(noMinimum, noMaximum, &unit, 1, 5.0f);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(box.m_minimum[axis], -1.05f, 1e-6f);
        EXPECT_NEAR(box.m_maximum[axis], 1.05f, 1e-6f);
    }
    MeshFieldMapping mapping = MapMeshFieldBox(box, 0.0f);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(mapping.m_gridBias[axis], 1.05f, 1e-6f);
        EXPECT_NEAR(mapping.m_gridScale[axis], 1.0f / 2.1f, 1e-6f);
    }

    // Two boxes: their union about its own centre.
    const MeshFieldBox two[] = {{glm::vec3(0.0f), glm::vec3(1.0f)}, {glm::vec3(2.0f, -1.0f, 0.0f), glm::vec3(3.0f, 0.0f, 4.0f)}};
    box = ChooseMeshFieldBox(noMinimum, noMaximum, two, 2, 0.0f);
    EXPECT_EQ(box.m_minimum, glm::vec3(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(box.m_maximum, glm::vec3(3.0f, 1.0f, 4.0f));

    // An explicit box wins over the instances; equal corners still count as explicit.
    box = ChooseMeshFieldBox(glm::vec4(-2.0f, -2.0f, -2.0f, 1.0f), glm::vec4(2.0f, 3.0f, 4.0f, 1.0f), &unit, 1, 5.0f);
    EXPECT_EQ(box.m_minimum, glm::vec3(-2.0f));
    EXPECT_EQ(box.m_maximum, glm::vec3(2.0f, 3.0f, 4.0f));

    // Nothing to capture and no box: the origin, with the extent floored at 1e-6.
    box = ChooseMeshFieldBox(noMinimum, noMaximum, nullptr, 0, 5.0f);
    mapping = MapMeshFieldBox(box, 0.0f);
    EXPECT_EQ(glm::vec3(mapping.m_gridBias), glm::vec3(0.0f));
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(mapping.m_gridScale[axis], 1e6f, 1.0f);
}

TEST(MeshField, SmoothingIsHundredthsAndNeverNegative)
{
    const std::pair<float, float> cases[] = {{25.0f, 0.25f}, {-3.0f, 0.0f}, {0.0f, 0.0f}};
    for (const auto& [smoothing, offset] : cases)
        EXPECT_FLOAT_EQ(MapMeshFieldBox({}, smoothing).m_gridBias.w, offset) << smoothing;
}

TEST(MeshField, DispatchSizesFollowTheTilesAndTheSweepPlanes)
{
    MeshFieldDispatchPlan plan = PlanMeshFieldDispatches({128, 128, 128});
    EXPECT_EQ(plan.m_tileCount, 32768u);
    EXPECT_EQ(plan.m_clearCountersGroups, 256u);
    EXPECT_EQ(plan.m_jumpFloodingGroups, glm::uvec3(32u));
    // A sweep dispatch takes every other line both ways across its axis: 64 x 64 lines.
    for (const glm::uvec2& sweep : plan.m_sweepGroups)
        EXPECT_EQ(sweep, glm::uvec2(4u));

    // Uneven sides round up (33 sides take 17 lines of one parity), and each sweep covers the
    // plane across its own axis.
    plan = PlanMeshFieldDispatches({1, 33, 130});
    EXPECT_EQ(plan.m_tileGrid, glm::uvec3(1, 9, 33));
    EXPECT_EQ(plan.m_tileCount, 297u);
    EXPECT_EQ(plan.m_clearCountersGroups, 3u);
    EXPECT_EQ(plan.m_sweepGroups[0], glm::uvec2(2, 5));
    EXPECT_EQ(plan.m_sweepGroups[1], glm::uvec2(1, 5));
    EXPECT_EQ(plan.m_sweepGroups[2], glm::uvec2(1, 2));
}

TEST(MeshField, JumpFloodingAlternatesAndEndsOnTextureZero)
{
    // Two passes, three axes each.
    std::vector<UInt32> written;
    UInt32 read = ~0u;
    for (UInt32 dispatch = 0; dispatch < 2 * 3; ++dispatch)
    {
        written.push_back(JumpFloodingTarget(dispatch));
        read = written.back();
    }
    EXPECT_EQ(written, (std::vector<UInt32>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(read, 0u);
}

TEST(MeshField, ACachedFieldStopsAfterTheFifthFrameAndRestartsOnAChange)
{
    MeshFieldBuildCycle cycle;
    UInt32 builds = 0;
    UInt32 frame = 100;
    bool overflow = false;
    // A frame as the component runs it: nothing once complete; else the read-back, then a build.
    const auto runFrame = [&](UInt32 calls = 1) {
        if (!cycle.isComplete(true))
        {
            for (UInt32 i = 0; i < calls; ++i)
                cycle.m_readback.advance(frame);
            cycle.onReadback(cycle.m_readback.hasResult(), overflow);
            ++builds;
        }
        ++frame;
    };
    for (int i = 0; i < 12; ++i)
        runFrame();
    // Frame indices 0 to 4 build without a result; at the fifth the first build's counts are due
    // and fit, which completes the field after that frame's build.
    EXPECT_EQ(builds, 6u);
    EXPECT_TRUE(cycle.isComplete(true));
    EXPECT_FALSE(cycle.isComplete(false)); // an uncached field builds every frame

    // A new resolution starts over; two steps within one frame index count it once.
    cycle.restart();
    builds = 0;
    for (int i = 0; i < 12; ++i)
        runFrame(2);
    EXPECT_EQ(builds, 6u);

    // Overflow read back: the field keeps building until a build fits.
    cycle.restart();
    builds = 0;
    overflow = true;
    for (int i = 0; i < 8; ++i)
        runFrame();
    EXPECT_EQ(builds, 8u);
    overflow = false;
    for (int i = 0; i < 4; ++i)
        runFrame();
    EXPECT_EQ(builds, 9u);
    EXPECT_TRUE(cycle.isComplete(true));
}

TEST(MeshField, ScratchGrowsToOneAndAHalfTimesTheNeedWithinABlock)
{
    UInt32 first[MESH_FIELD_SCRATCH_COUNT];
    std::copy(std::begin(kMeshFieldScratchFirstCapacity), std::end(kMeshFieldScratchFirstCapacity), first);

    // Needs that fit change nothing.
    MeshFieldScratchGrowth growth = GrowMeshFieldScratch(first, {0x10000, 0x80000, 0x400000}, kMaxBlockBytes);
    EXPECT_FALSE(growth.m_grown);
    EXPECT_FALSE(growth.m_capped);

    // Each need grows its pair of buffers; the others stay.
    growth = GrowMeshFieldScratch(first, {0x10001, 0, 0}, kMaxBlockBytes);
    EXPECT_TRUE(growth.m_grown);
    EXPECT_EQ(growth.m_capacity[MESH_FIELD_SUBTILES], 0x18002u); // 0x10001 + 0x10002 / 2
    EXPECT_EQ(growth.m_capacity[MESH_FIELD_VOXELS], 64u * 0x18002u);
    EXPECT_EQ(growth.m_capacity[MESH_FIELD_TRIANGLES], 0x80000u);

    growth = GrowMeshFieldScratch(first, {0, 600000, 0}, kMaxBlockBytes);
    EXPECT_EQ(growth.m_capacity[MESH_FIELD_TRIANGLES], 900000u);
    EXPECT_EQ(growth.m_capacity[MESH_FIELD_TRIANGLE_DATA], 900000u);
    EXPECT_EQ(growth.m_capacity[MESH_FIELD_SUBTILES], 0x10000u);

    // The references start at 64 MiB; 1.5 times 6M of them would pass a 128 MiB block, and
    // 64 x a large subtile need would wrap 32 bits: both stop at the block's size.
    growth = GrowMeshFieldScratch(first, {0x7FFFFFFF, 0, 6000000}, kMaxBlockBytes);
    EXPECT_TRUE(growth.m_capped);
    EXPECT_EQ(UInt64(growth.m_capacity[MESH_FIELD_REFERENCES]) * 16, kMaxBlockBytes);
    EXPECT_EQ(growth.m_capacity[MESH_FIELD_TRIANGLE_INDICES], 9000000u);
    EXPECT_EQ(UInt64(growth.m_capacity[MESH_FIELD_VOXELS]) * 4, kMaxBlockBytes);
    EXPECT_EQ(UInt64(growth.m_capacity[MESH_FIELD_SUBTILES]) * 16, kMaxBlockBytes);

    // Buffers already at their cap are not "grown" again.
    UInt32 full[MESH_FIELD_SCRATCH_COUNT];
    growth = GrowMeshFieldScratch(first, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, kMaxBlockBytes);
    std::copy(std::begin(growth.m_capacity), std::end(growth.m_capacity), full);
    growth = GrowMeshFieldScratch(full, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, kMaxBlockBytes);
    EXPECT_TRUE(growth.m_capped);
    EXPECT_FALSE(growth.m_grown);
}
