// The glare's level chain and threshold, as the host computes them.

#include "Framework/Compositing/Glare.h"

#include <gtest/gtest.h>

using namespace Framework;
using Framework::Compositing::Glare;

// Checks by table, with no GPU set-up, the sizes of the glare's level chain and the four numbers
// derived from its two threshold settings.
TEST(GlareChain, LevelCountFollowsTheLargerSideUpToSix)
{
    struct Case
    {
        UInt32 width, height, levels;
    };
    // 33 halves to 16, 8, 4, 2 and 1, six levels without the cap; only 1920, which would make
    // eleven, reaches it.
    const Case cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {1, 3, 2}, {4, 4, 3}, {33, 7, 6}, {1920, 1080, 6}, {1, 40, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(Glare::GetLevelCount(c.width, c.height), c.levels) << c.width << "x" << c.height;
}

TEST(GlareChain, LevelsHalveAndKeepASideOfOne)
{
    // Odd sides round down: 135 gives 67, then 33.
    const glm::uvec2 hd[] = {{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}};
    for (UInt32 level = 0; level < 6; ++level)
        EXPECT_EQ(Glare::GetLevelDimensions(1920, 1080, level), hd[level]) << level;
    // Three halvings take 40 to 5 but 2 to 0, so each side is clamped separately.
    EXPECT_EQ(Glare::GetLevelDimensions(2, 40, 3), glm::uvec2(1, 5)) << "a tall image's width stays 1";
    EXPECT_EQ(Glare::GetLevelDimensions(40, 3, 5), glm::uvec2(1, 1));
}

TEST(GlareChain, ThresholdVectorUsesTheClampedValues)
{
    struct Case
    {
        float value, curve;
        glm::vec4 expected;
    };
    // With the curve clamped to a knee k, expected is (threshold, threshold - k, 2k, k / 4).
    const Case cases[] = {
        {0.5f, 0.1f, {0.5f, 0.4f, 0.2f, 0.025f}},
        {-1.0f, 0.1f, {0.0f, -0.1f, 0.2f, 0.025f}}, // a negative threshold counts as 0
        {2.0f, 1.5f, {2.0f, 1.0f, 2.0f, 0.25f}},    // the knee is at most 1
        {0.5f, -0.5f, {0.5f, 0.5f, 0.0f, 0.0f}},    // and at least 0: a hard cut
    };
    Glare glare(ObjectRef<Camera>(), nullptr);
    for (const Case& c : cases)
    {
        // Both settings are rewritten per case because the cases share one object.
        glare.m_thresholdValue = c.value;
        glare.m_thresholdCurve = c.curve;
        const glm::vec4 t = glare.getThreshold();
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(t[i], c.expected[i]) << c.value << ", " << c.curve << " [" << i << "]";
    }
}
