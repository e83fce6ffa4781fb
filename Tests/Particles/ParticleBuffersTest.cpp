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
