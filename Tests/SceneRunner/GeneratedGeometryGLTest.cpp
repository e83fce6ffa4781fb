// Generated geometry in played projects, over a magenta background that nothing else is: noise
// hills refined round a camera low over one corner, a sphere dissolved by a step in world
// position, and a group that lifts two shapes drawn nowhere else.

#include "Support/ChildProcess.h"
#include "Support/FixtureProject.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path kProject = fs::path(ZORVA_SOURCE_DIR) / "Tests/SceneRunner/Data/GeneratedGeometry.zorva";

// Frame 3 of the project at 160 x 90 with the named nodes (a camera and what it looks at) on.
ZorvaTest::Image Render(const std::vector<std::string>& enabledNodes)
{
    ZorvaTest::TempFolder folder("generated-geometry");
    const fs::path project = folder.path() / "GeneratedGeometry.zorva";
    std::ofstream(project) << ZorvaTest::ProjectWithNodesEnabled(kProject.string(), enabledNodes);
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 600 '" + std::string(SCENE_RUNNER) + "' '" + project.string() +
                              "' --size 160x90 --frames 3 --output '" + folder.path().string() + "' 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    return ZorvaTest::LoadPNG((folder.path() / "frame0003.png").string());
}

bool IsMagenta(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return p[0] > 150 && p[1] < 60 && p[2] > 150;
}

// Camera 8 units away with a 40-degree vertical field: pixels per unit at the shapes' depth.
int PixelX(double x, double distance) { return int(std::lround(80.0 + x * 45.0 / (distance * std::tan(20.0 * M_PI / 180.0)))); }
int PixelY(double y, double distance) { return int(std::lround(45.0 - y * 45.0 / (distance * std::tan(20.0 * M_PI / 180.0)))); }

// Edges and dithering move a few levels here and there; the shapes and their shading do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

TEST(GeneratedGeometryScenes, NoiseHillsFromAboveLeaveNoGapBetweenTheirPatches)
{
    const ZorvaTest::Image image = Render({"Terrain camera", "Terrain"});
    ASSERT_EQ(image.m_width, 160);
    // The background shows above the far edge only: in every column, once the terrain begins
    // nothing below it may let the background through.
    int columnsWithSky = 0;
    for (int x = 0; x < image.m_width; ++x)
    {
        int y = 0;
        while (y < image.m_height && IsMagenta(image, x, y))
            ++y;
        columnsWithSky += y > 0 ? 1 : 0;
        ASSERT_LT(y, image.m_height / 2) << "column " << x << ": the terrain fills the lower half";
        for (; y < image.m_height; ++y)
            ASSERT_FALSE(IsMagenta(image, x, y)) << "a gap at (" << x << ", " << y << ")";
    }
    EXPECT_EQ(columnsWithSky, image.m_width);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "GeneratedTerrainHills", kTolerance));
}

TEST(GeneratedGeometryScenes, AStepInWorldPositionDissolvesExactlyOneHalfOfASphere)
{
    const ZorvaTest::Image image = Render({"Sphere camera", "Sphere"});
    ASSERT_EQ(image.m_width, 160);
    // The unit sphere 5 units away: rows through it are background left of x = 0 and sphere to
    // its right, changing within a pixel of the centre column.
    for (double y : {-0.6, -0.3, 0.0, 0.3, 0.6})
    {
        const int row = PixelY(y, 5.0);
        const int edge = PixelX(std::sqrt(1.0 - y * y) * 0.9, 5.0);
        for (int x = PixelX(-0.95 * std::sqrt(1.0 - y * y), 5.0); x <= 78; ++x)
            EXPECT_TRUE(IsMagenta(image, x, row)) << "dissolved half at (" << x << ", " << row << ")";
        for (int x = 82; x <= edge; ++x)
            EXPECT_FALSE(IsMagenta(image, x, row)) << "kept half at (" << x << ", " << row << ")";
    }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "GeneratedDissolvedSphere", kTolerance));
}

TEST(GeneratedGeometryScenes, AGroupDrawsItsShapesAtItsOwnPlacement)
{
    const ZorvaTest::Image image = Render({"Group camera", "Group"});
    ASSERT_EQ(image.m_width, 160);
    // The box at x = -1.5 and the ball at 1.5 are drawn one unit up, where the group puts them,
    // and not where they stand themselves.
    for (double x : {-1.5, 1.5})
    {
        EXPECT_FALSE(IsMagenta(image, PixelX(x, 8.0), PixelY(1.0, 8.0))) << x;
        EXPECT_TRUE(IsMagenta(image, PixelX(x, 8.0), PixelY(-0.4, 8.0))) << x;
    }
    EXPECT_TRUE(IsMagenta(image, 80, PixelY(1.0, 8.0))) << "nothing between them";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "GeneratedGroup", kTolerance));
}
