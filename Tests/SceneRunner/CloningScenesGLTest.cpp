// A shape node hung from a transform node with a clone affector, played by the scene runner: the
// frame shows one copy of the shape per clone, where the pattern puts it.

#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace
{
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ClonedShapes.zorva";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Frame 2 of the project at 160x90; `pattern` replaces the affector's stored pattern.
ZorvaTest::Image RenderPattern(const char* pattern)
{
    std::ifstream file(kProject);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string from = R"("m_cloningPattern": { "m_data": "2")";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, from.size(), std::string(R"("m_cloningPattern": { "m_data": ")") + pattern + "\"");
    ZorvaTest::TempFolder folder("cloned-shapes");
    const fs::path project = folder.path() / "ClonedShapes.zorva";
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 600 " + Quote(SCENE_RUNNER) + " " + Quote(project.string()) +
                              " --size 160x90 --frames 2 --output " + Quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    return ZorvaTest::LoadPNG((folder.path() / "frame0002.png").string());
}

int Sum(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return p[0] + p[1] + p[2];
}

// Camera 10 units away with a 40-degree vertical field: pixels per unit at the clones' depth.
const double kPixelsPerUnit = 45.0 / (10.0 * std::tan(20.0 * 3.14159265358979 / 180.0));

int PixelX(double x) { return static_cast<int>(std::lround(80.0 + x * kPixelsPerUnit)); }
int PixelY(double y) { return static_cast<int>(std::lround(45.0 - y * kPixelsPerUnit)); }

// Edges and dithering move a few levels here and there; the copies and their shading do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

TEST(CloningScenes, ARadialCloneAffectorDrawsARingOfCopies)
{
    const ZorvaTest::Image image = RenderPattern("2");
    ASSERT_EQ(image.m_width, 160);
    // Eight balls on a circle of radius 2.5 facing the camera, nothing in between or inside.
    for (int k = 0; k < 8; ++k)
    {
        const double angle = k * 3.14159265358979 / 4.0;
        EXPECT_GT(Sum(image, PixelX(2.5 * std::cos(angle)), PixelY(2.5 * std::sin(angle))), 200) << "ball " << k;
        const double between = angle + 3.14159265358979 / 8.0;
        EXPECT_LE(Sum(image, PixelX(2.5 * std::cos(between)), PixelY(2.5 * std::sin(between))), 6) << "gap " << k;
    }
    EXPECT_LE(Sum(image, 80, 45), 6) << "the source itself is hidden";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "ClonedRing", kTolerance));
}

TEST(CloningScenes, AGridCloneAffectorDrawsAGridOfCopies)
{
    const ZorvaTest::Image image = RenderPattern("1");
    ASSERT_EQ(image.m_width, 160);
    // Four columns over 7.5 units and three rows over 5.
    for (int ix = 0; ix < 4; ++ix)
        for (int iy = 0; iy < 3; ++iy)
            EXPECT_GT(Sum(image, PixelX(-3.75 + 2.5 * ix), PixelY(-2.5 + 2.5 * iy)), 200) << ix << "," << iy;
    EXPECT_LE(Sum(image, 80, 45), 6) << "no copy between the middle columns";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "ClonedGrid", kTolerance));
}
