// Buffer sizing of the brickmap and the triangle stream's growth, on the CPU.

#include "Framework/Raytracing/Brickmap.h"
#include "Framework/Raytracing/TriangleStream.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Framework;
using namespace Framework::Raytracing;

TEST(BrickmapSizing, FollowsTheStreamCapacityWithTheDefaultTuning)
{
    struct Case
    {
        UInt64 capacity;
        UInt32 n;
        UInt64 bricks;
        UInt64 references;
        UInt64 voxels;
    };
    const Case cases[] = {
        {524288, 68, 314432, 4194304, 2326797},
        {900000, 82, 551368, 7200000, 4080124}, // 81 per axis, rounded up to even
        // Tiny streams keep the floor of 2 bricks per axis and 64 voxels' worth of capacity.
        {0, 2, 8, 64, 418},
        {1, 2, 8, 64, 418},
        // 10 s reaches 255 from about 27.6 million primitives: 256 from there on, for good.
        {30000000, 256, 16777216, 240000000, 124151400},
        {Brickmap::kMaxPrimitiveCount, 256, 16777216, 17179869184ull, 124151400},
        {UInt64(1) << 40, 256, 16777216, UInt64(8) << 40, 124151400},
    };
    const Brickmap defaults;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.capacity);
        const BrickmapSizing sizing = ComputeBrickmapSizing(c.capacity, defaults.m_brickDensity,
                                                            defaults.m_voxelCapacityScale, defaults.m_voxelDensity);
        EXPECT_EQ(sizing.m_maxBrickCount, c.n);
        EXPECT_EQ(sizing.m_maxBrickTotal, c.bricks);
        EXPECT_EQ(sizing.m_maxReferenceCount, c.references);
        EXPECT_EQ(sizing.m_maxVoxelCount, c.voxels);
    }
}

TEST(BrickmapSizing, DenserVoxelsScaleTheListsAndOddTuningKeepsTheFloor)
{
    // Twice the voxel density doubles the reference and voxel capacities; half of it changes
    // nothing (the factor is at least 1).
    const BrickmapSizing doubled = ComputeBrickmapSizing(524288, 0.12f, 0.2f, 4.8f);
    EXPECT_EQ(doubled.m_maxBrickCount, 68u);
    EXPECT_EQ(doubled.m_maxReferenceCount, 8388608u);
    EXPECT_EQ(doubled.m_maxVoxelCount, 4339162u);
    EXPECT_EQ(ComputeBrickmapSizing(524288, 0.12f, 0.2f, 1.2f).m_maxReferenceCount, 4194304u);

    // A negative or NaN density yields the smallest grid rather than an undefined conversion.
    for (const float density : {-1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(ComputeBrickmapSizing(524288, density, 0.2f, 2.4f).m_maxBrickCount, 2u);
}

TEST(TriangleStreamGrowth, GrowsToOneAndAHalfTimesTheNeedWithinTheStorageBlock)
{
    const UInt64 block = UInt64(128) << 20;
    EXPECT_EQ(TriangleStream::GrowCapacity(600000, block), 900000u);
    EXPECT_EQ(TriangleStream::GrowCapacity(600001, block), 900002u); // odd needs round up
    // 48-byte triangles: a 128 MiB block holds 2796202, and an absurd need stops there.
    EXPECT_EQ(TriangleStream::GrowCapacity(2000000, block), 2796202u);
    EXPECT_EQ(TriangleStream::GrowCapacity(0xFFFFFFFFu, block), 2796202u);
}
