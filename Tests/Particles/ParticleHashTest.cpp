// The hash grid's budget and sizes: the growth sequence, the clamp to one storage block and the
// buffer counts of a capacity.

#include "Framework/Particles/Internal/ParticleHash.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Framework;
using Framework::Particles::Internal::ParticleHash;
using Framework::Particles::Internal::ParticleHashLayout;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ParticleHashTest
{
namespace
{
TEST(ParticleHash, BudgetStartsAt4096AndGrowsByHalfUpToTheBlockCap)
{
    constexpr UInt32 n = 0x10000;
    EXPECT_EQ(ParticleHash::ClampTileCount(0, n), 4096u);
    // (33,554,431 - 65,536) / 1040 tiles fit one storage block beside the particles.
    const std::vector<UInt32> expected = {4096, 6144, 9216, 13824, 20736, 31104, 32200, 32200};
    UInt32 tiles = ParticleHash::ClampTileCount(0, n);
    std::vector<UInt32> seen = {tiles};
    std::vector<bool> cappedSeen;
    while (seen.size() < expected.size())
    {
        bool capped = false;
        tiles = ParticleHash::ClampTileCount(ParticleHash::GrowTileCount(tiles), n, &capped);
        seen.push_back(tiles);
        cappedSeen.push_back(capped);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(cappedSeen, (std::vector<bool>{false, false, false, false, false, true, true}));
    // 32768 tiles never fit, whatever the capacity; budgets below the cap pass unchanged.
    EXPECT_EQ(ParticleHash::ClampTileCount(40000, 16), 32263u);
    bool capped = true;
    EXPECT_EQ(ParticleHash::ClampTileCount(20736, 1u << 23, &capped), 20736u);
    EXPECT_FALSE(capped);
}

TEST(ParticleHash, SizesFollowTheCapacityAndBudgetIn64Bits)
{
    const auto sizes = ParticleHash::GetSizes(0x10000, 4096);
    EXPECT_EQ(sizes.hashCount, 4325377u);
    EXPECT_EQ(sizes.maxListCount, 196609u);
    EXPECT_EQ(sizes.maxCellCount, 4096u * 512u);
    // The last tile's last cell and the last sorted entry end the buffer exactly.
    EXPECT_EQ(ParticleHashLayout::CellOffset(4096, 4096 * 512), ParticleHashLayout::SortedOffset(4096));
    EXPECT_EQ(ParticleHashLayout::SortedOffset(4096) + 0x10000, sizes.hashCount);
    const auto big = ParticleHash::GetSizes(0xFFFFFFFFu, 32768);
    EXPECT_EQ(big.maxListCount, 3ull * 0xFFFFFFFFu + 1);
    EXPECT_EQ(big.hashCount, 0xFFFFFFFFull + 1 + 1040ull * 32768);
    // The cap keeps the hash buffer within 128 MiB.
    const UInt32 capped = ParticleHash::ClampTileCount(32768, 1u << 23);
    EXPECT_LE(ParticleHash::GetSizes(1u << 23, capped).hashCount * 4, 128ull << 20);
}
} // namespace
} // namespace ParticleHashTest
