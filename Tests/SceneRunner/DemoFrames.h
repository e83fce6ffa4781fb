#pragma once
// Frames of the demo's own project as the player shows them, rendered by the scene runner at
// 480x270. Each frame is played from a few frames before it (the project's playback start moved
// there) rather than from the demo's start, so a test does not play the scenes before it; the
// run-up settles the temporal filters and is the same on every run.

#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace ZorvaTest
{
constexpr int kDemoRunUp = 8;

// Edges, dithering and film grain move a few levels here and there; the scenes do not.
constexpr ImageTolerance kDemoFrameTolerance{8, 1.0};
// Frames whose scenes hold work that follows the order of llvmpipe's atomics (the path tracer's
// reservoirs, a fluid's sums and what rides on it): drawn on more than one thread, a few percent of
// their pixels move between runs, some of them far. RenderDemoFrame draws on one; these frames keep
// the margin they were given.
constexpr ImageTolerance kStochasticDemoFrameTolerance{255, 4.0};

// The demo's frame `frame`, played from `runUp` frames before it; an empty image, with a failure,
// when the runner fails. `assets` are the build-time files beside the demo's project that the
// played scene needs beside the copy.
inline Image RenderDemoFrame(int frame, const char* folderPrefix, std::initializer_list<const char*> assets = {},
                             int runUp = kDemoRunUp)
{
    namespace fs = std::filesystem;
    const auto quote = [](const std::string& text) { return "'" + text + "'"; };
    const fs::path source = SKARNOTH_PROJECT;
    std::ifstream file(source);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string from = R"("PlaybackInfo": { "m_start": "1")";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the demo's playback starts at frame 1";
    if (at == std::string::npos)
        return {};
    text.replace(at, from.size(), R"("PlaybackInfo": { "m_start": ")" + std::to_string(frame - runUp) + "\"");

    TempFolder folder(folderPrefix);
    const fs::path project = folder.path() / "Skarnoth.zorva";
    std::ofstream(project) << text;
    for (const char* asset : assets)
        fs::create_symlink(source.parent_path() / asset, folder.path() / asset);

    const fs::path output = folder.path() / "frames";
    // On llvmpipe's calling thread: work that follows the order of the GPU's atomics (the surface
    // cache's sources, particles' picks, the path tracer's reservoirs) then runs in the order it was
    // issued however many cores the machine has; with more threads the frames drift apart by a level
    // or two, which edges whose history is kept or dropped can raise past the tolerance.
    const ChildResult result = RunCommand(std::string(kRunnerEnvironment) + "timeout 900 " + quote(SCENE_RUNNER) + " " +
                                          quote(project.string()) +
                                          " --size 480x270 --frames " + std::to_string(frame) + " --output " +
                                          quote(output.string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    char name[32];
    std::snprintf(name, sizeof(name), "frame%04d.png", frame);
    return LoadPNG((output / name).string());
}
} // namespace ZorvaTest
