// Frames of the demo's finale, the ascent, played by the scene runner from the demo's own project
// at 480x270: the tower half built under the night sky, the crowned tower at dawn, and the title
// card over the faded picture. Each frame is played from a few frames before it (the project's
// start moved there), so the runner need not play the whole demo up to it.

#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace
{
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Temporal filters (TAA, the time-averaged effects) settle over these frames before the one kept.
constexpr int kLeadIn = 8;

// The demo's project played from `frame` - kLeadIn to `frame`; that frame as an image (empty,
// with a failure, when the runner fails).
ZorvaTest::Image RenderDemoFrame(int frame)
{
    ZorvaTest::TempFolder folder("skarnoth-ascent");
    const fs::path project = SKARNOTH_PROJECT;
    std::ifstream file(project);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string from = "\"PlaybackInfo\": { \"m_start\": \"1\"";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the project's playback starts at frame 1";
    if (at == std::string::npos)
        return {};
    text.replace(at, from.size(), "\"PlaybackInfo\": { \"m_start\": \"" + std::to_string(frame - kLeadIn) + "\"");
    const fs::path edited = folder.path() / "Skarnoth.zorva";
    std::ofstream(edited) << text;
    // Its assets are found beside it.
    for (const char* asset : {"SkarnothMusic.mp3", "SkarnothTitle.png"})
        fs::create_symlink(project.parent_path() / asset, folder.path() / asset);

    const fs::path output = folder.path() / "frames";
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 900 " + Quote(SCENE_RUNNER) + " " + Quote(edited.string()) + " --size 480x270 --frames " +
                              std::to_string(frame) + " --output " + Quote(output.string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    char name[32];
    std::snprintf(name, sizeof(name), "frame%04d.png", frame);
    return ZorvaTest::LoadPNG((output / name).string());
}

// As the other demo frames: a few channel steps of rasterisation and filtering noise allowed.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

TEST(SkarnothAscentFrames, NightBuildDawnCrownAndTitle)
{
    for (const int frame : {3860, 4620, 5290})
    {
        const ZorvaTest::Image image = RenderDemoFrame(frame);
        ASSERT_EQ(image.m_width, 480) << frame;
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkarnothAscent" + std::to_string(frame), kTolerance));
    }
}
