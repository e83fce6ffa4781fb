// The surface cache's sizing on the CPU: table words, the cell size, growth and its ceiling, the
// frame counter.

#include "Framework/Lighting/Internal/SurfaceCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Framework;
using Framework::Lighting::Internal::SurfaceCache;
using Framework::Lighting::Internal::SurfaceCacheCounters;

TEST(SurfaceCacheSizing, TableWordsPerRayAndEntry)
{
    const UInt64 entries = UInt64(SurfaceCache::kInitialCellCount) * SurfaceCache::kEntriesPerCell;
    EXPECT_EQ(entries, 1048576u);
    // A header of 48 words, 16 an entry (4 more in debug mode), 6 a ray.
    EXPECT_EQ(SurfaceCache::GetHashCount(1000, entries, false), 16783264u);
    EXPECT_EQ(SurfaceCache::GetHashCount(1000, entries, true), 20977568u);
    // Sizes are 64-bit: a count whose words pass 32 bits is not cut short.
    EXPECT_EQ(SurfaceCache::GetHashCount(1u << 30, 0, false), 6 * (UInt64(1) << 30) + 48);
}

TEST(SurfaceCacheSizing, CellSizeIsTheTangentOfTheAngleOfItsPixelRows)
{
    const float sixtyDegrees = 1.0471976f;
    EXPECT_NEAR(SurfaceCache::GetCellSize(1920, 1080, 50.0f, sixtyDegrees), 0.0485194f, 1e-6f);
    // Portrait: the width's pixels, H / W^2, take over.
    EXPECT_NEAR(SurfaceCache::GetCellSize(1080, 1920, 50.0f, sixtyDegrees), std::tan(1920.0f / (1080.0f * 1080.0f) * 50.0f * sixtyDegrees),
                1e-6f);
    // A 16 x 16 target at 40 degrees asks for 2.18 rad, whose tangent is negative: capped.
    const float capped = std::tan(SurfaceCache::kMaxCellAngle);
    EXPECT_FLOAT_EQ(SurfaceCache::GetCellSize(16, 16, 50.0f, 0.6981317f), capped);
    EXPECT_FLOAT_EQ(SurfaceCache::GetCellSize(16, 16, std::nanf(""), 0.6981317f), capped);
    EXPECT_FLOAT_EQ(SurfaceCache::GetCellSize(0, 0, 50.0f, 1.0f), capped);
}

TEST(SurfaceCacheSizing, GrowsByHalfWhenATenthOfTheLookupsFindNoRoom)
{
    struct Case
    {
        SurfaceCacheCounters counters;
        bool grows;
    };
    const Case cases[] = {
        {{7, 60, 0}, true},   // 60 x 0.1 = 6 < 7
        {{6, 60, 0}, false},
        {{1, 5, 0}, false},   // 0.5 rounds to 1
        {{1, 4, 0}, true},    // 0.4 rounds to 0
        {{0, 0, 0}, false},   // nothing read yet
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SurfaceCache::ShouldGrow(c.counters), c.grows) << c.counters.m_noRoom << " of " << c.counters.m_lookups;
    EXPECT_EQ(SurfaceCache::GetGrownCellCount(65536), 98304u);
    EXPECT_EQ(SurfaceCache::GetGrownCellCount(98304), 147456u);
}

// Growth stops at the last table that one storage block holds beside the rays' words.
TEST(SurfaceCacheSizing, GrowthStopsAtTheLastTableThatFitsOneStorageBlock)
{
    const UInt64 block = UInt64(128) << 20;
    std::vector<UInt64> counts = {SurfaceCache::kInitialCellCount};
    const UInt64 largest = SurfaceCache::GetMaxCellCount(1036800, SurfaceCache::kEntriesPerCell, false, block);
    while (SurfaceCache::GetGrownCellCount(counts.back()) <= largest)
        counts.push_back(SurfaceCache::GetGrownCellCount(counts.back()));
    EXPECT_EQ(counts, (std::vector<UInt64>{65536, 98304}));
    EXPECT_LE(SurfaceCache::GetHashCount(1036800, 98304 * 16, false) * 4, block);
    EXPECT_GT(SurfaceCache::GetHashCount(1036800, 147456 * 16, false) * 4, block);
    // The debug words take room too; rays that fill the block leave none.
    EXPECT_LT(SurfaceCache::GetMaxCellCount(1036800, 16, true, block), largest);
    EXPECT_EQ(SurfaceCache::GetMaxCellCount(block / 16, 16, false, block), 0u);
    EXPECT_EQ(SurfaceCache::GetMaxCellCount(1000, 0, false, block), 0u);
}

TEST(SurfaceCacheSizing, FrameIndexSkipsZero)
{
    EXPECT_EQ(SurfaceCache::GetNextFrameIndex(0), 1u);
    EXPECT_EQ(SurfaceCache::GetNextFrameIndex(1), 2u);
    EXPECT_EQ(SurfaceCache::GetNextFrameIndex(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_EQ(SurfaceCache::GetNextFrameIndex(0xFFFFFFFFu), 1u);
}
