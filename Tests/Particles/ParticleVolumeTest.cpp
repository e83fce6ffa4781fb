// The particle volume's capacities from the counts the GPU read back.

#include "Framework/Particles/ParticleVolume.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Particles;

namespace
{
struct CapacityCase
{
    bool hasReadback;
    UInt32 tiles, occupied;
    ParticleVolumeCapacities expected;
};

TEST(ParticleVolume, CapacitiesFollowTheReadBackWithinTheCaps)
{
    const CapacityCase cases[] = {
        // Before a read-back, and for small counts, the starting capacities.
        {false, 5000000, 5000000, {32768, 8192, false, false}},
        {true, 100, 5, {32768, 8192, false, false}},
        {true, 40000, 9000, {40000, 9000, false, false}},
        // 1,500,000 grows past the tile cap: capped, occupied tiles at most 524288 and then at
        // what 128 MiB of density holds.
        {true, 1500000, 10, {2097152, 8192, true, false}},
        {true, 1500000, 600000, {2097152, 349525, true, true}},
        {true, 1000, 349525, {32768, 349525, false, false}},
        {true, 1000, 349526, {32768, 349525, false, true}},
        // Counts near 2^32 would wrap in 32-bit growth arithmetic.
        {true, 0xFFFFFFFFu, 0xFFFFFFFFu, {2097152, 349525, true, true}},
        {true, 2863311531u, 100, {2097152, 8192, true, false}},
    };
    for (const CapacityCase& c : cases)
    {
        const ParticleVolumeCapacities got = ParticleVolume::GetCapacities(c.hasReadback, c.tiles, c.occupied);
        SCOPED_TRACE(::testing::Message() << c.tiles << ", " << c.occupied);
        EXPECT_EQ(got.m_tiles, c.expected.m_tiles);
        EXPECT_EQ(got.m_occupiedTiles, c.expected.m_occupiedTiles);
        EXPECT_EQ(got.m_tileCapReached, c.expected.m_tileCapReached);
        EXPECT_EQ(got.m_occupiedCapReached, c.expected.m_occupiedCapReached);
    }
    // The largest density buffer binds: 128 MiB exactly.
    const UInt64 grown = ParticleVolume::kMaxOccupiedTileCount + (ParticleVolume::kMaxOccupiedTileCount + 1) / 2;
    EXPECT_EQ(grown * ParticleVolume::kCellsPerTile * 4, 128ull << 20);
}
} // namespace
