// A ball of particles half a unit across, 1.5 units above a grey floor, lit by a shadow-casting
// spot light up and behind it on the left; a lighting shader lists the spot. The ball's density
// darkens the spot's shadow channel on the floor below and to the right of it (towards the
// camera); with the absorbance for geometry at 0 the floor is lit there as everywhere else.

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
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ParticleLighting.zorva";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Frame 48 at 320x180 with the given absorbance for geometry.
ZorvaTest::Image Render(const std::string& absorbanceForGeometry)
{
    std::ifstream file(kProject);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string from = R"("m_absorbanceScaleForGeometry": { "m_data": "1")";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, from.size(), R"("m_absorbanceScaleForGeometry": { "m_data": ")" + absorbanceForGeometry + "\"");
    ZorvaTest::TempFolder folder("particle-lighting");
    const fs::path project = folder.path() / "ParticleLighting.zorva";
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 600 " + Quote(SCENE_RUNNER) + " " + Quote(project.string()) + " --frames 48 --output " +
                              Quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    return ZorvaTest::LoadPNG((folder.path() / "frame0048.png").string());
}

int Luminance(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return p[0] + p[1] + p[2];
}

// The shadow's middle: the floor point (0.9, 0, 0.9) behind the ball from the light, seen from
// the camera at (0, 6, 6) tilted down 42 degrees with a 40-degree field.
constexpr int kShadowX = 200, kShadowY = 135;
} // namespace

TEST(ParticleLighting, TheBallShadowsTheFloorBelowItAndNothingElse)
{
    const ZorvaTest::Image shadowed = Render("1");
    const ZorvaTest::Image unshadowed = Render("0");
    ASSERT_EQ(shadowed.m_width, 320);
    ASSERT_EQ(unshadowed.m_height, 180);
    long inShadow = 0, inLight = 0;
    int away = 0, awayDiffering = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x)
        {
            const int dx = x - kShadowX, dy = y - kShadowY;
            const int a = Luminance(shadowed, x, y), b = Luminance(unshadowed, x, y);
            if (dx * dx + dy * dy <= 12 * 12)
                inShadow += a, inLight += b;
            else if (dx * dx + dy * dy > 85 * 85)
            {
                ++away;
                awayDiffering += std::abs(a - b) > 3 * 3 + b * 3 / 100;
            }
        }
    ASSERT_GT(inLight, 0);
    EXPECT_LT(double(inShadow), 0.8 * double(inLight)) << "at least 20% darker under the ball";
    EXPECT_GT(away, 20000);
    EXPECT_EQ(awayDiffering, 0) << "within 3% away from the shadow";
    // Particles blend in the order the emission appended them, which llvmpipe's threads vary.
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(shadowed, "SceneRunner", "ParticleLightingFrame48", {8, 1.0}));
}
