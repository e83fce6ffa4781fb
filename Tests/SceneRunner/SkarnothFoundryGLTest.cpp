// Frames of the demo's foundry hall as the player shows them. Each frame is played from a few
// frames before it (the project's playback start moved there) rather than from the demo's
// start, so the test does not play the scenes before it; the run-up settles the temporal
// filter and is the same on every run.

#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
constexpr int kRunUp = 8;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The demo's frame `frame` at 480x270, played from `kRunUp` frames before it; an empty image,
// with a failure, when the runner fails.
ZorvaTest::Image RenderDemoFrame(int frame)
{
    std::ifstream file(SKARNOTH_PROJECT);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string from = R"("PlaybackInfo": { "m_start": "1")";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the demo's playback starts at frame 1";
    if (at == std::string::npos)
        return {};
    text.replace(at, from.size(), R"("PlaybackInfo": { "m_start": ")" + std::to_string(frame - kRunUp) + "\"");

    ZorvaTest::TempFolder folder("skarnoth-foundry");
    const std::string project = (folder.path() / "Skarnoth.zorva").string();
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 900 " + Quote(SCENE_RUNNER) + " " + Quote(project) + " --size 480x270 --frames " +
                              std::to_string(frame) + " --output " + Quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    char name[32];
    std::snprintf(name, sizeof(name), "frame%04d.png", frame);
    return ZorvaTest::LoadPNG((folder.path() / name).string());
}

// Edges and dithering move a few levels; the hall, its lights and
// exhibits do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

// The walk into the hall once its panels are on, the low wide angle of the heavy bars, and the
// molten orb close up on the drive's beat: the models, the shading layers (Voronoi seams, slices,
// the spline's runnel), the generated painting and the lights all show.
TEST(SkarnothFrames, TheFoundryHallShowsItsExhibits)
{
    for (const int frame : {2300, 2650, 3300})
    {
        SCOPED_TRACE(frame);
        const ZorvaTest::Image image = RenderDemoFrame(frame);
        ASSERT_EQ(image.m_width, 480);
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothFoundryFrame" + std::to_string(frame),
                                                    kTolerance));
    }
}
