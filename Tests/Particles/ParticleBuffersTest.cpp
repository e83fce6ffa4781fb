#include "Framework/Particles/ParticleBuffers.h"

#include <gtest/gtest.h>

using namespace Framework;
using Particles::EmitterIndexDispenser;

TEST(EmitterIndexDispenser, HandsOutSlotsInOrderAndTheLastReleasedFirst)
{
    EmitterIndexDispenser dispenser;
    for (Int32 i = 0; i < Int32(EmitterIndexDispenser::MAX_EMITTER_INDEX_COUNT); ++i)
        ASSERT_EQ(dispenser.allocate(), i);
    EXPECT_EQ(dispenser.allocate(), -1) << "all 32 in use";
    EXPECT_EQ(dispenser.getAllocatedMask(), 0xFFFFFFFFu);

    dispenser.release(5);
    dispenser.release(2);
    EXPECT_EQ(dispenser.getAllocatedMask(), 0xFFFFFFFFu & ~((1u << 5) | (1u << 2)));
    EXPECT_EQ(dispenser.allocate(), 2);
    EXPECT_EQ(dispenser.allocate(), 5);
    EXPECT_EQ(dispenser.allocate(), -1);

    dispenser.reset();
    EXPECT_EQ(dispenser.getAllocatedMask(), 0u);
    EXPECT_EQ(dispenser.allocate(), 0);
}

TEST(EmitterIndexDispenser, ASlotNotInUseIsNeverReleasedTwice)
{
    EmitterIndexDispenser dispenser;
    ASSERT_EQ(dispenser.allocate(), 0);
    ASSERT_EQ(dispenser.allocate(), 1);
    dispenser.release(1);
    dispenser.release(1);  // already free
    dispenser.release(7);  // never handed out
    dispenser.release(32); // past the slots
    EXPECT_EQ(dispenser.getAllocatedMask(), 1u);
    EXPECT_EQ(dispenser.allocate(), 1);
    EXPECT_EQ(dispenser.allocate(), 2) << "a doubly released slot would come back here";
}

TEST(ParticleBuffers, SizesFromCounts)
{
    using Particles::ParticleBuffers;
    struct Case
    {
        UInt32 requested, capacity;
    };
    // 2^23 particles keep a 16-byte attribute buffer within the 128 MiB one storage block binds.
    const Case capacities[] = {{0, 1}, {1, 1}, {1000, 1000}, {8388608, 8388608}, {8388609, 8388608}, {0xFFFFFFFFu, 8388608}};
    for (const Case& c : capacities)
        EXPECT_EQ(ParticleBuffers::GetCapacity(c.requested), c.capacity) << c.requested;
    EXPECT_EQ(UInt64(ParticleBuffers::kMaxParticleCount) * 16, UInt64(128) << 20);

    // One partial bound per 1024 particles.
    const Case bounds[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {8388608, 8192}};
    for (const Case& c : bounds)
        EXPECT_EQ(ParticleBuffers::GetBoundsCount(c.requested), c.capacity) << c.requested;

    // The compaction's scratch: a count per slot in use and the dead a group of 64, and the cell
    // behind them.
    EXPECT_EQ(ParticleBuffers::GetCompactionWordCount(1, 0), 1u + 1u);
    EXPECT_EQ(ParticleBuffers::GetCompactionWordCount(65, 0b1011), 2u * 4u + 1u);
    EXPECT_EQ(ParticleBuffers::GetCompactionWordCount(8388608, 0xFFFFFFFF), 131072u * 33u + 1u);
}
