// A closed white room with a spot light on a red floor patch, its light cast as photons: the red
// light the patch reflects reaches the walls and ceiling the light itself cannot see.

#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace
{
constexpr int kFrame = 16;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The room's frame 16 at 320x180, with each edit's first text replaced by its second in the project.
using Edit = std::pair<const char*, const char*>;
ZorvaTest::Image RenderRoom(std::initializer_list<Edit> edits = {})
{
    std::ifstream file(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/PhotonRoom.zorva");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : edits)
    {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, std::string(from).size(), to);
    }
    ZorvaTest::TempFolder folder("photon-room");
    const fs::path project = folder.path() / "PhotonRoom.zorva";
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 900 " + Quote(SCENE_RUNNER) + " " + Quote(project.string()) +
                              " --size 320x180 --frames " + std::to_string(kFrame) + " --output " +
                              Quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    char name[32];
    std::snprintf(name, sizeof(name), "frame%04d.png", kFrame);
    return ZorvaTest::LoadPNG((folder.path() / name).string());
}

// Mean of channel `channel` over the pixels [x0, x1) x [y0, y1) (rows from the top).
double Mean(const ZorvaTest::Image& image, int channel, int x0, int y0, int x1, int y1)
{
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += image.at(x, y)[channel];
    return sum / double((x1 - x0) * (y1 - y0));
}

double RedOverGreen(const ZorvaTest::Image& image, int x0, int y0, int x1, int y1)
{
    return Mean(image, 0, x0, y0, x1, y1) - Mean(image, 1, x0, y0, x1, y1);
}

// The far wall low down behind the patch, which the cone does not reach; and the floor on the
// camera's side, which no light from the patch reaches directly (it lies in the patch's plane).
constexpr int kWall[4] = {170, 40, 210, 80};
constexpr int kFloor[4] = {0, 100, 280, 180};

constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

// One bounce: the wall gains red, nothing darkens, the image is the same on every run. The tiles
// keep a share of the photons chosen by their positions, not by the order of the GPU's atomics, and
// weigh it up: keeping the first 512 to arrive left the wall faint, in blocks a tile wide.
TEST(PhotonRoom, RedLightBouncesOffThePatchOntoTheWallsOutsideTheCone)
{
    const ZorvaTest::Image lit = RenderRoom();
    // The caster unlinked from the light, on both sides of the link.
    const ZorvaTest::Image unlit =
        RenderRoom({{R"("m_nodeRef": [ "0", "12" ])", R"("m_nodeRef": [ "0" ])"}, {R"("m_nodeRef": [ "11" ])", R"("m_nodeRef": [ ])"}});
    ASSERT_EQ(lit.m_width, 320);
    ASSERT_EQ(unlit.m_width, 320);
    const double gain = RedOverGreen(lit, kWall[0], kWall[1], kWall[2], kWall[3]) -
                        RedOverGreen(unlit, kWall[0], kWall[1], kWall[2], kWall[3]);
    EXPECT_GE(gain, 8.0) << "the wall beside the patch turns red";
    int darker = 0;
    for (int y = 0; y < lit.m_height; ++y)
        for (int x = 0; x < lit.m_width; ++x)
            for (int c = 0; c < 3; ++c)
                darker += lit.at(x, y)[c] + 2 < unlit.at(x, y)[c];
    EXPECT_EQ(darker, 0) << "bounced light only adds";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(lit, "SceneRunner", "PhotonRoom", kTolerance));

    const ZorvaTest::Image again = RenderRoom();
    ASSERT_EQ(again.m_width, 320);
    int largest = 0;
    for (size_t i = 0; i < lit.m_pixels.size(); ++i)
        largest = std::max(largest, std::abs(int(again.m_pixels[i]) - int(lit.m_pixels[i])));
    EXPECT_LE(largest, 1) << "two runs match";

    // A second bounce carries the walls' red light down onto the floor.
    const ZorvaTest::Image twice = RenderRoom({{R"("m_bounceCount": { "m_data": "1")", R"("m_bounceCount": { "m_data": "2")"}});
    ASSERT_EQ(twice.m_width, 320);
    EXPECT_GT(Mean(twice, 0, kFloor[0], kFloor[1], kFloor[2], kFloor[3]),
              Mean(lit, 0, kFloor[0], kFloor[1], kFloor[2], kFloor[3]) + 0.25);
}
