// The path tracer node in played projects, at frame 24 and 320 x 180 with the node connected and
// without it: a white room with a red patch on the floor under a spot light, a room with a red
// wall, and a sphere over a floor under an open sky.

#include "ProjectEdits.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace
{
std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadProject(const char* name)
{
    std::ifstream file(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/" + name);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A project's frame 24; empty, with a failure, when the runner fails.
ZorvaTest::Image Play(const std::string& text)
{
    ZorvaTest::TempFolder folder("pathtracer-scene");
    const fs::path project = folder.path() / "Project.zorva";
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 900 " + Quote(SCENE_RUNNER) + " " + Quote(project.string()) +
                              " --size 320x180 --frames 24 --output " + Quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    return ZorvaTest::LoadPNG((folder.path() / "frame0024.png").string());
}

// The room with the named nodes connected to the root.
ZorvaTest::Image Render(std::initializer_list<const char*> connectedNodes)
{
    return Play(ZorvaTest::ConnectToRoot(ReadProject("GIRoom.zorva"), connectedNodes));
}

// `text` with `from` replaced by `to` once; a failure when `from` is not there.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A project with a path tracer node (id 99) connected to the root.
std::string WithPathtracer(const std::string& text)
{
    return Replaced(text, "\"Nodes\": {", R"("Nodes": {
        "99": { "m_name": "Pathtracer", "m_layerId": "0", "m_nodeTypeId": "12528651067166191724",
                "m_ranges": { "0": { "m_start": "0", "m_end": "100" } }, "m_nodeRef": [ "0" ] },)");
}

// The mean of red + green + blue over a rectangle.
double MeanSum(const ZorvaTest::Image& image, int x0, int y0, int x1, int y1)
{
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const auto* p = image.at(x, y);
            sum += p[0] + p[1] + p[2];
        }
    return sum / double((x1 - x0) * (y1 - y0));
}
} // namespace

// Light bounces off the lit patch and the floor onto the walls and the ceiling, which the spot
// does not reach; nothing gets darker; the frame is the same in every run.
TEST(PathtracerScenes, IndirectLightBrightensTheRoomAndRunsMatch)
{
    const ZorvaTest::Image plain = Render({});
    const ZorvaTest::Image lit = Render({"Pathtracer"});
    const ZorvaTest::Image again = Render({"Pathtracer"});
    ASSERT_EQ(lit.m_width, 320);
    ASSERT_EQ(plain.m_width, 320);
    ASSERT_EQ(again.m_width, 320);

    const double plainCeiling = MeanSum(plain, 0, 0, 320, 12), litCeiling = MeanSum(lit, 0, 0, 320, 12);
    const double plainWall = MeanSum(plain, 200, 30, 300, 70), litWall = MeanSum(lit, 200, 30, 300, 70);
    EXPECT_GT(litCeiling, plainCeiling * 1.2 + 3.0) << plainCeiling;
    EXPECT_GT(litWall, plainWall * 1.2 + 3.0) << plainWall;
    int darker = 0;
    for (int y = 0; y < lit.m_height; ++y)
        for (int x = 0; x < lit.m_width; ++x)
            for (int c = 0; c < 3; ++c)
                darker += lit.at(x, y)[c] + 2 < plain.at(x, y)[c] ? 1 : 0;
    EXPECT_EQ(darker, 0);
    // Atomic appends order the reservoir cache differently from run to run; what is drawn from it
    // does not depend on that order.
    int differing = 0;
    for (int y = 0; y < lit.m_height; ++y)
        for (int x = 0; x < lit.m_width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(lit.at(x, y)[c] - again.at(x, y)[c]) > 2)
                {
                    ++differing;
                    break;
                }
    EXPECT_LE(differing, lit.m_width * lit.m_height / 200) << "pixels that differ between two runs";
    // Runs differ by a level or two in scattered pixels (see above), more of them than other scenes.
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(lit, "SceneRunner", "GIRoom", ZorvaTest::ImageTolerance{8, 10.0}));
}

// In the closed room with a red wall of Tests/SceneRunner/Data/RaytracedGIRoom.zorva, black but
// for the spot's patch without paths, light bounced off the red wall reddens the floor before it
// (bottom left). Paths carry more of the bounce than the GI's probes, so the whole floor, which
// sees the wall, turns a little red too; redness (red over green, relative to green) tells the
// floor by the wall from the floor beside the patch whatever their brightness.
TEST(PathtracerScenes, TheRedWallBleedsOntoTheFloor)
{
    const ZorvaTest::Image lit = Play(WithPathtracer(ReadProject("RaytracedGIRoom.zorva")));
    ASSERT_EQ(lit.m_width, 320);
    // Mean red minus green, and mean green, over a rectangle.
    const auto means = [&](int x0, int y0, int x1, int y1) {
        double red = 0.0, green = 0.0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                red += lit.at(x, y)[0] - lit.at(x, y)[1];
                green += lit.at(x, y)[1];
            }
        const double n = double((x1 - x0) * (y1 - y0));
        return std::pair{red / n, green / n};
    };
    const auto [byWall, byWallGreen] = means(0, 140, 90, 178);
    const auto [centre, centreGreen] = means(200, 150, 240, 175);
    EXPECT_GT(byWall, 12.0) << "the floor by the red wall";
    EXPECT_GT(byWall / std::max(byWallGreen, 1.0), 1.5 * centre / std::max(centreGreen, 1.0))
        << byWall << " over " << byWallGreen << " by the wall, " << centre << " over " << centreGreen << " in the centre";
}

// Paths that leave the scene see the sky that image-based light would have given (the node turns
// that light off). Under the open sky of Tests/SceneRunner/Data/SkyLit.zorva the floor left of the
// sphere, which the low sun reaches past it, keeps its brightness; a mirror sphere's top, which
// reflects the sky above, keeps it too, where reservoirs merged from neighbouring pixels whose
// lobes miss each other's samples had left it nearly black.
TEST(PathtracerScenes, EscapingPathsSeeTheSky)
{
    const std::string sky = ReadProject("SkyLit.zorva");
    const std::string mirror = Replaced(sky, R"("m_roughness": { "m_data": "0.7", "m_flags": "0" } },)",
                                        R"("m_roughness": { "m_data": "0.15", "m_flags": "0" },
                                           "m_metallicity": { "m_data": "1", "m_flags": "0" } },)");
    const ZorvaTest::Image plain = Play(sky), lit = Play(WithPathtracer(sky));
    const ZorvaTest::Image plainMirror = Play(mirror), litMirror = Play(WithPathtracer(mirror));
    for (const ZorvaTest::Image* image : {&plain, &lit, &plainMirror, &litMirror})
        ASSERT_EQ(image->m_width, 320);
    const double plainFloor = MeanSum(plain, 16, 132, 96, 180), litFloor = MeanSum(lit, 16, 132, 96, 180);
    EXPECT_NEAR(litFloor / plainFloor, 1.0, 0.12) << plainFloor << " " << litFloor;
    const double plainTop = MeanSum(plainMirror, 145, 88, 175, 105), litTop = MeanSum(litMirror, 145, 88, 175, 105);
    EXPECT_NEAR(litTop / plainTop, 1.0, 0.15) << plainTop << " " << litTop;
}

// A polished metal floor (Tests/SceneRunner/Data/GlossyFloor.zorva) mirrors a glowing panel above
// and in front of the camera, out of the picture, where screen-space reflections find nothing to
// reflect: a bright patch where the panel's mirror image falls, the floor beside it still dark.
TEST(PathtracerScenes, AGlossyFloorMirrorsALightOutOfView)
{
    const std::string floor = ReadProject("GlossyFloor.zorva");
    const ZorvaTest::Image plain = Play(floor), lit = Play(WithPathtracer(floor));
    ASSERT_EQ(plain.m_width, 320);
    ASSERT_EQ(lit.m_width, 320);
    EXPECT_LT(MeanSum(plain, 135, 150, 185, 175), 10.0) << "nothing lights the floor without paths";
    EXPECT_GT(MeanSum(lit, 135, 150, 185, 175), 500.0) << "the panel's mirror image";
    EXPECT_LT(MeanSum(lit, 20, 100, 100, 170), 10.0) << "the floor away from it";
}
