// The scene runner as render tests and benchmarks use it: a program run on a project file.

#include "Framework/Logger.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Framework;
namespace fs = std::filesystem;

namespace
{
std::string Quote(const std::string& text) { return "'" + text + "'"; }

ZorvaTest::ChildResult RunSceneRunner(const std::string& arguments)
{
    return ZorvaTest::RunCommand("timeout 300 " + Quote(SCENE_RUNNER) + " " + arguments + " 2>&1");
}

// A project of one layer holding only its root node, timeline frames 1 to 200.
const std::string kEmptyProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/Empty.zorva";
} // namespace

TEST(SceneRunner, WritesTheFramesAskedForAsPNGAndTheTimesOfEveryFramePlayed)
{
    ZorvaTest::TempFolder output("scene-runner");
    const fs::path timings = output.path() / "timings.csv";
    const fs::path stages = output.path() / "stages.csv";
    const ZorvaTest::ChildResult result =
        RunSceneRunner(Quote(kEmptyProject) + " --size 320x180 --frames 100,1,10 --output " +
                       Quote(output.path().string()) + " --timings " + Quote(timings.string()) + " --stages " +
                       Quote(stages.string()));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";

    // Nothing draws yet but the cleared frame, presented.
    for (const int frame : {1, 10, 100})
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame%04d.png", frame);
        const ZorvaTest::Image image = ZorvaTest::LoadPNG((output.path() / name).string());
        ASSERT_EQ(image.m_width, 320) << name;
        ASSERT_EQ(image.m_height, 180) << name;
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "EmptyProjectFrame" + std::to_string(frame),
                                                    {2, 100.0}));
    }
    EXPECT_FALSE(fs::exists(output.path() / "frame0002.png")) << "only the frames asked for are written";

    std::ifstream file(timings);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 101u) << "a header and frames 1 to 100";
    EXPECT_EQ(lines[0], "frame,cpu_ms,gpu_ms,dispatches,draws,barriers");
    EXPECT_EQ(lines[1].rfind("1,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[100].rfind("100,", 0), 0u) << lines[100];
    // The GPU work of the frame: the present's draw at least.
    std::vector<std::string> fields;
    std::istringstream row(lines[100]);
    for (std::string field; std::getline(row, field, ',');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 6u) << lines[100];
    EXPECT_GE(std::stoi(fields[4]), 1) << lines[100];

    // Each frame's timed fill stages, in fill order.
    std::ifstream stageFile(stages);
    lines.clear();
    for (std::string line; std::getline(stageFile, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + 100u * 6u) << "a header and six stages of frames 1 to 100";
    EXPECT_EQ(lines[0], "frame,stage,ms,dispatches,draws");
    const char* const kStages[] = {"depth", "culling", "predraw", "main", "sky", "second"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(lines[1 + i].rfind("1," + std::string(kStages[i]) + ",", 0), 0u) << lines[1 + i];
    EXPECT_EQ(lines[600].rfind("100,second,", 0), 0u) << lines[600];
}

TEST(SceneRunner, RefusesAMissingOrBrokenProjectAndFramesOutsideItsTimelineNamingThem)
{
    ZorvaTest::TempFolder folder("scene-runner-refusals");
    const std::string missing = (folder.path() / "Missing.zorva").string();
    const std::string broken = (folder.path() / "Broken.zorva").string();
    std::ofstream(broken) << "{ \"Layers\": ";
    struct Case
    {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    const Case kCases[] = {
        {Quote(missing), ERROR_CODE_FILE_NOT_FOUND, "cannot load the project `" + missing + "'"},
        {Quote(broken), ERROR_CODE_INVALID_DATA, "cannot load the project `" + broken + "'"},
        {Quote(kEmptyProject) + " --frames 1,500", ERROR_CODE_INVALID_ARGUMENT,
         "frame 500 is outside the timeline of `" + kEmptyProject + "' (1 to 200)"},
        {"--frames 1", ERROR_CODE_INVALID_ARGUMENT, "no project file given"},
    };
    for (const Case& c : kCases)
    {
        const ZorvaTest::ChildResult result =
            RunSceneRunner(c.arguments + " --output " + Quote((folder.path() / "frames").string()));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n" << result.output;
    }
    EXPECT_TRUE(!fs::exists(folder.path() / "frames") || fs::is_empty(folder.path() / "frames"));
}

// A runner moved away from the media folder cannot start; it says so and ends rather than
// waiting on a message box that nobody can close.
TEST(SceneRunner, WithoutTheMediaFolderReportsItAndEnds)
{
    ZorvaTest::TempFolder folder("scene-runner-no-media");
    const fs::path runner = folder.path() / "SceneRunner";
    fs::copy_file(SCENE_RUNNER, runner);
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("cd " + Quote(folder.path().string()) + " && timeout 120 " + Quote(runner.string()) + " " +
                              Quote(kEmptyProject) + " --frames 1 --output " + Quote((folder.path() / "frames").string()) +
                              " 2>&1");
    EXPECT_NE(result.exitCode, 0) << result.output;
    EXPECT_NE(result.exitCode, 124) << "timed out: " << result.output;
    EXPECT_NE(result.output.find("Unable to locate media path"), std::string::npos) << result.output;
}
