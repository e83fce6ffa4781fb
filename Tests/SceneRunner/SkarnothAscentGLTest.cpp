// Frames of the demo's finale, the ascent: the tower half built under the night sky, the crowned
// tower at dawn, the climb round it over the hills, and the title card over the faded picture.

#include "DemoFrames.h"

TEST(SkarnothAscentFrames, NightBuildDawnCrownAndTitle)
{
    for (const int frame : {3860, 4620, 4950, 5290})
    {
        // The music and the title card are found beside the project.
        const ZorvaTest::Image image =
            ZorvaTest::RenderDemoFrame(frame, "skarnoth-ascent", {"SkarnothMusic.mp3", "SkarnothTitle.png"});
        ASSERT_EQ(image.m_width, 480) << frame;
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothAscent" + std::to_string(frame),
                                                    ZorvaTest::kDemoFrameTolerance));
    }
}
