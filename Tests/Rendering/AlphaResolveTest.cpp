// The alpha-resolve queue's growth from the count read back.

#include "Framework/Rendering/AlphaResolve.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Rendering;

// Half again as much as was asked for, once it did not fit, in 64 bits and never beyond a
// storage block (128 MiB: 16777216 samples).
TEST(AlphaResolveQueue, GrowthTable)
{
    constexpr UInt64 kBlock = 128ull << 20;
    const struct
    {
        UInt64 capacity, readback, expected;
    } cases[] = {
        {2073600, 0, 2073600},
        {2073600, 2073600, 2073600},
        {2073600, 2073601, 3110402},
        {2073600, 3000000, 4500000},
        {2073600, 3000001, 4500002},
        {4500000, 3000000, 4500000},
        {2073600, 0xFFFFFFFFull, 16777216},
        {16777216, 20000000, 16777216},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rendering::Internal::AlphaResolve::GetGrownCapacity(c.capacity, c.readback, kBlock), c.expected)
            << c.capacity << " holding, " << c.readback << " read back";
}
