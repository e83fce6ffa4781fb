// Frames of the demo's second scene, the tide, as the player shows them.

#include "DemoFrames.h"

// The tide line drawn on the sea in the glide, the pillars risen against the sun, and their
// glowing bands mirrored in the water in the swell.
TEST(SkarnothFrames, TheTideShowsTheSeaTheLineAndThePillars)
{
    for (const int frame : {880, 1060, 1300})
    {
        SCOPED_TRACE(frame);
        const ZorvaTest::Image image = ZorvaTest::RenderDemoFrame(frame, "skarnoth-tide");
        ASSERT_EQ(image.m_width, 480);
        // From the pillars' rise on, stone shards ride on particles whose picks follow the GPU's
        // atomics order, so a few pixels of them move between runs.
        const ZorvaTest::ImageTolerance tolerance =
            frame < 1009 ? ZorvaTest::kDemoFrameTolerance : ZorvaTest::kStochasticDemoFrameTolerance;
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothTideFrame" + std::to_string(frame),
                                                    tolerance));
    }
}

// The build's crane shot over the pillars: spray thrown up round the tallest pillar's foot, a
// fluid falling back into the sea, in the middle of the view beyond the near pillars.
TEST(SkarnothFrames, TheTideSpraysWhereThePillarBreaksTheWater)
{
    const ZorvaTest::Image image = ZorvaTest::RenderDemoFrame(1172, "skarnoth-tide-spray");
    ASSERT_EQ(image.m_width, 480);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothTideFrame1172", ZorvaTest::kStochasticDemoFrameTolerance));
}
