/*
 * Checks the radical inverses and the per-frame jitter built on them, first by exact values and
 * then by a bound over one full period of sixteen frames.
 */
#include "Framework/Rendering/Present.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Framework;
using namespace Framework::Rendering;

TEST(Present, RadicalInversesFollowTheHaltonDigits)
{
    // The digits of n are mirrored behind the point: 3 is 11 in binary, giving 0.75, and 4 is 11
    // in base 3, giving 1/3 + 1/9 = 4/9.
    const float base2[] = {0.0f, 0.5f, 0.25f, 0.75f, 0.125f};
    const float base3[] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f / 9.0f, 4.0f / 9.0f};
    for (UInt32 n = 0; n < 5; ++n)
    {
        EXPECT_FLOAT_EQ(RadicalInverseBase2(n), base2[n]) << n;
        EXPECT_FLOAT_EQ(RadicalInverseBase3(n), base3[n]) << n;
    }
}

TEST(Present, JitterRunsSixteenFramesWithinHalfAPixel)
{
    struct Case
    {
        UInt32 frameIndex, width, height;
        float x, y;
    };
    // Each value is (2h - 1) / size, with h the inverse of frameIndex % 16 + 1. Frame 2 uses n =
    // 3, so x is (2 * 0.75 - 1) / 320.
    const Case cases[] = {
        {0, 320, 180, 0.0f, -1.0f / (3.0f * 180.0f)},
        {16, 320, 180, 0.0f, -1.0f / (3.0f * 180.0f)},
        {32, 320, 180, 0.0f, -1.0f / (3.0f * 180.0f)},
        {1, 320, 180, -0.5f / 320.0f, 1.0f / (3.0f * 180.0f)},
        {2, 320, 180, 0.5f / 320.0f, (2.0f / 9.0f - 1.0f) / 180.0f},
        {1, 0, 0, -0.5f, 1.0f / 3.0f}, // an empty buffer counts as one pixel
    };
    for (const Case& c : cases)
    {
        // Starts far outside the valid range, so a component left unwritten fails.
        float jitter[2] = {9.0f, 9.0f};
        Rendering::Internal::CalculatePresentJitter(c.frameIndex, c.width, c.height, jitter);
        EXPECT_FLOAT_EQ(jitter[0], c.x) << c.frameIndex;
        EXPECT_FLOAT_EQ(jitter[1], c.y) << c.frameIndex;
    }
    for (UInt32 frame = 0; frame < 16; ++frame)
    {
        float jitter[2];
        Rendering::Internal::CalculatePresentJitter(frame, 320, 180, jitter);
        EXPECT_LE(std::abs(jitter[0]), 1.0f / 320.0f);
        EXPECT_LE(std::abs(jitter[1]), 1.0f / 180.0f);
    }
}
