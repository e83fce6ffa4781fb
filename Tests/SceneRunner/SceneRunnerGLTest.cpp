// The scene runner as render tests and benchmarks use it: a program run on a project file.

#include "Framework/Logger.h"
#include "ProjectEdits.h"
#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// One row of --stages.
struct PassRow
{
    int m_frame = 0;
    std::string m_pass;
    double m_milliseconds = 0.0;
    double m_processorMilliseconds = 0.0;
    unsigned long m_dispatches = 0;
    unsigned long m_draws = 0;
};

std::vector<PassRow> ReadPasses(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "frame,pass,ms,cpu_ms,dispatches,draws,barriers");
    std::vector<PassRow> rows;
    while (std::getline(file, line))
    {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        EXPECT_EQ(fields.size(), 7u) << line;
        if (fields.size() == 7u)
            rows.push_back({std::stoi(fields[0]), fields[1], std::stod(fields[2]), std::stod(fields[3]),
                            std::stoul(fields[4]), std::stoul(fields[5])});
    }
    return rows;
}

std::vector<PassRow> FramePasses(const std::vector<PassRow>& rows, int frame)
{
    std::vector<PassRow> result;
    for (const PassRow& row : rows)
        if (row.m_frame == frame)
            result.push_back(row);
    return result;
}

// The rows of a pass summed (a kernel may run several times within one pass).
PassRow FindPass(const std::vector<PassRow>& rows, const std::string& pass)
{
    PassRow sum;
    bool found = false;
    for (const PassRow& row : rows)
        if (row.m_pass == pass)
        {
            sum.m_frame = row.m_frame;
            sum.m_pass = pass;
            sum.m_milliseconds += row.m_milliseconds;
            sum.m_processorMilliseconds += row.m_processorMilliseconds;
            sum.m_dispatches += row.m_dispatches;
            sum.m_draws += row.m_draws;
            found = true;
        }
    if (!found)
        ADD_FAILURE() << "no pass `" << pass << "'";
    return sum;
}

// The frame's passes account for all its work: the outermost ones add up to the frame's counts,
// and the passes within any one add up to no more than it.
void ExpectEveryPassCounted(const std::vector<PassRow>& rows)
{
    const PassRow frame = FindPass(rows, "frame");
    unsigned long dispatches = 0, draws = 0;
    for (const PassRow& row : rows)
    {
        if (row.m_pass.find('/') == std::string::npos && row.m_pass != "frame" && row.m_pass != "bare")
        {
            dispatches += row.m_dispatches;
            draws += row.m_draws;
        }
        EXPECT_GE(row.m_milliseconds, 0.0) << row.m_pass;
        unsigned long innerDispatches = 0, innerDraws = 0;
        for (const PassRow& inner : rows)
            if (inner.m_pass.rfind(row.m_pass + "/", 0) == 0 &&
                inner.m_pass.find('/', row.m_pass.size() + 1) == std::string::npos)
            {
                innerDispatches += inner.m_dispatches;
                innerDraws += inner.m_draws;
            }
        EXPECT_LE(innerDispatches, row.m_dispatches) << row.m_pass;
        EXPECT_LE(innerDraws, row.m_draws) << row.m_pass;
    }
    EXPECT_EQ(dispatches, frame.m_dispatches);
    EXPECT_EQ(draws, frame.m_draws);
    EXPECT_GT(FindPass(rows, "bare").m_milliseconds, 0.0);
}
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
    EXPECT_EQ(lines[0], "frame,cpu_ms,gpu_ms,dispatches,draws,barriers,page_faults,compiles");
    EXPECT_EQ(lines[1].rfind("1,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[100].rfind("100,", 0), 0u) << lines[100];
    // The GPU work of the frame: the present's draw at least.
    std::vector<std::string> fields;
    std::istringstream row(lines[100]);
    for (std::string field; std::getline(row, field, ',');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 8u) << lines[100];
    EXPECT_GE(std::stoi(fields[4]), 1) << lines[100];
    EXPECT_EQ(fields[7], "0") << "every program was made by then";

    // Every pass of each frame, nested as it ran, then the frame's own row and the bare pass.
    const std::vector<PassRow> passes = ReadPasses(stages);
    const std::vector<PassRow> last = FramePasses(passes, 100);
    const std::vector<std::string> kOrder = {"new frame",
                                             "update",
                                             "render",
                                             "render/fill",
                                             "render/fill/depth",
                                             "render/fill/culling",
                                             "render/fill/predraw",
                                             "render/fill/main",
                                             "render/fill/sky",
                                             "render/fill/second",
                                             "render/fill/post-process/compositing/Compositing::TAA/Reproject",
                                             "render/present/Resolve",
                                             "end of frame",
                                             "frame",
                                             "bare"};
    size_t found = 0;
    for (const PassRow& row : last)
        if (found < kOrder.size() && row.m_pass == kOrder[found])
            ++found;
    EXPECT_EQ(found, kOrder.size()) << "frame 100 misses `" << kOrder[std::min(found, kOrder.size() - 1)] << "'";
    ExpectEveryPassCounted(last);
    EXPECT_EQ(FramePasses(passes, 2).size(), FramePasses(passes, 99).size()) << "the steady frames have the same passes";
    EXPECT_EQ(FindPass(last, "render/write frame").m_draws, 0u) << "frame 100 is written";
    EXPECT_EQ(FindPass(last, "frame").m_dispatches, std::stoul(fields[3])) << "the frame's count as --timings has it";
}

// The screen-space lighting fixture with its fog, occlusion and reflections running: each
// component's passes, and each of their kernels, under the fill stage that runs them.
TEST(SceneRunner, TheStagesNameEachComponentsPassesByKernel)
{
    ZorvaTest::TempFolder folder("scene-runner-passes");
    std::ifstream file(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ScreenSpaceLighting.zorva");
    const fs::path project = folder.path() / "Project.zorva";
    std::ofstream(project) << ZorvaTest::ConnectToRoot(
        std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()),
        {"Fog", "Occlusion", "Reflections"});
    const fs::path stages = folder.path() / "stages.csv";
    const ZorvaTest::ChildResult result = RunSceneRunner(Quote(project.string()) + " --size 64x36 --frames 2 --output " +
                                                         Quote(folder.path().string()) + " --stages " + Quote(stages.string()));
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::vector<PassRow> frame = FramePasses(ReadPasses(stages), 2);
    ExpectEveryPassCounted(frame);
    struct Case
    {
        const char* pass;
        unsigned long dispatches, draws;
    };
    const Case kCases[] = {
        {"render/fill/predraw/lighting/Lighting::SSAO", 3, 0},
        {"render/fill/predraw/lighting/Lighting::SSAO/SSAO", 1, 0},
        {"render/fill/predraw/lighting/Lighting::SSAO/BlurSSAO", 1, 0},
        {"render/fill/predraw/lighting/Lighting::SSAO/ReprojectSSAO", 1, 0},
        {"render/fill/sky/deferred/lighting/Lighting::SSR", 6, 0}, // no counter clears
        {"render/fill/sky/deferred/lighting/Lighting::SSR/ClassifyTiles", 1, 0},
        {"render/fill/sky/deferred/lighting/Lighting::SSR/WriteSSRArgs", 1, 0},
        {"render/fill/sky/deferred/lighting/Lighting::SSR/IntersectSSR", 1, 0},
        {"render/fill/sky/deferred/lighting/Lighting::SSR/ResolveSSR", 1, 0},
        {"render/fill/sky/deferred/lighting/Lighting::SSR/ReprojectSSR", 1, 0},
        {"render/fill/sky/deferred/lighting/Lighting::SSR/UpdateSSR", 1, 0},
        {"render/fill/sky/reflections/DrawReflections", 0, 1},
        {"render/fill/post-process/lighting/Lighting::FogScattering/DrawFog", 0, 1},
    };
    for (const Case& c : kCases)
    {
        const PassRow row = FindPass(frame, c.pass);
        EXPECT_EQ(row.m_dispatches, c.dispatches) << c.pass;
        EXPECT_EQ(row.m_draws, c.draws) << c.pass;
    }
    EXPECT_GT(FindPass(frame, "render/fill/predraw/lighting/depth hierarchy").m_dispatches, 0u) << "one per level";
}

namespace
{
// A size of another aspect ratio than the view's: the player draws the 16:9 view centred in it
// with bars beside or below it, and the runner writes just the view, as a run at the view's own
// size draws it, from the first frame on (whose update is where the camera's aspect is learnt).
// The sky-lit fixture has no black row or column of its own, so a bar read in shows, and a
// projection of the whole size's aspect stretches it. The dither follows the window's pixels:
// where the view sits elsewhere, up to 2 levels. One size a test, so they run side by side.
void ExpectTheViewWhereItWasDrawn(const char* size, const char* viewSize)
{
    const std::string project = ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/SkyLit.zorva");
    const std::vector<ZorvaTest::Image> framed = ZorvaTest::RenderProjectFrames(project, "scene-runner-framed", {1, 2}, size);
    const std::vector<ZorvaTest::Image> plain = ZorvaTest::RenderProjectFrames(project, "scene-runner-plain", {1, 2}, viewSize);
    for (const size_t frame : {0u, 1u})
    {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        EXPECT_EQ(std::to_string(framed[frame].m_width) + "x" + std::to_string(framed[frame].m_height), viewSize);
        if (framed[frame].m_pixels.size() != plain[frame].m_pixels.size())
            continue;
        int worst = 0;
        for (size_t i = 0; i < plain[frame].m_pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(framed[frame].m_pixels[i]) - int(plain[frame].m_pixels[i])));
        EXPECT_LE(worst, 2);
    }
}
} // namespace

TEST(SceneRunner, AtAMuchWiderSizeWritesTheViewWhereItWasDrawn) { ExpectTheViewWhereItWasDrawn("3000x200", "356x200"); }

TEST(SceneRunner, AtASlightlyWiderSizeWritesTheViewWhereItWasDrawn) { ExpectTheViewWhereItWasDrawn("641x359", "638x359"); }

TEST(SceneRunner, AtATallerSizeWritesTheViewWhereItWasDrawn) { ExpectTheViewWhereItWasDrawn("1023x577", "1023x575"); }

// The runner is how a project is checked: what the engine warns of while loading and playing it
// reaches the error stream, and the run still succeeds. Two ranges of the camera that overlap once
// stretched to their shortest length are dropped with a warning.
TEST(SceneRunner, PrintsTheEnginesWarnings)
{
    const std::string project = ZorvaTest::ReplaceOnce(
        ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/SkyLit.zorva"),
        R"("m_name": "Camera", "m_layerId": "0", "m_nodeTypeId": "2983888132439749471",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },)",
        R"("m_name": "Camera", "m_layerId": "0", "m_nodeTypeId": "2983888132439749471",
               "m_ranges": { "0": { "m_start": "10", "m_end": "11" }, "1": { "m_start": "14", "m_end": "39" } },)");
    const ZorvaTest::PlayedProject played = ZorvaTest::PlayProjectText(project, "scene-runner-warnings", 2, "64x36");
    EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner: warning: Failed to deserialize resource range(s); "
                                                      "project file seems corrupted (0x4: Invalid data)"),
              1u)
        << played.m_output;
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
        // What start-up made is released as at a run's end: no leaked framebuffers told at exit.
        EXPECT_EQ(result.output.find("warning:"), std::string::npos) << c.arguments << "\n" << result.output;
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
