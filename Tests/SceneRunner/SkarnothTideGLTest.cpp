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
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothTideFrame" + std::to_string(frame),
                                                    ZorvaTest::kDemoFrameTolerance));
    }
}
