// Frames of the demo's second scene, the tide, as the player shows them. Each is played from a
// few frames before it (the project's playback start moved there), not from the demo's start:
// the run-up settles the temporal filter and is the same on every run.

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

ZorvaTest::Image RenderTideFrame(int frame)
{
    std::ifstream file(SKARNOTH_PROJECT);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string from = R"("PlaybackInfo": { "m_start": "1")";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the demo's playback starts at frame 1";
    if (at == std::string::npos)
        return {};
    text.replace(at, from.size(), R"("PlaybackInfo": { "m_start": ")" + std::to_string(frame - kRunUp) + "\"");

    ZorvaTest::TempFolder folder("skarnoth-tide");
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

// Edges, dithering and the film grain move a few levels here and there; the sea, the line, the
// pillars and their light do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

// The tide line drawn on the sea in the glide, the pillars risen against the sun, and their
// glowing bands mirrored in the water in the swell.
TEST(SkarnothFrames, TheTideShowsTheSeaTheLineAndThePillars)
{
    for (const int frame : {880, 1060, 1300})
    {
        SCOPED_TRACE(frame);
        const ZorvaTest::Image image = RenderTideFrame(frame);
        ASSERT_EQ(image.m_width, 480);
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothTideFrame" + std::to_string(frame),
                                                    kTolerance));
    }
}
