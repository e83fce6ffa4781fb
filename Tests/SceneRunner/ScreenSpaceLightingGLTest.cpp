// The screen-space lighting nodes in a played project: a bright box on a glossy floor under the
// sky, each effect's node connected in turn and the frame compared with the one without it.

#include "ProjectEdits.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace
{
std::string Quote(const std::string& text) { return "'" + text + "'"; }

const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ScreenSpaceLighting.zorva";

// The project with the named effect nodes connected (their connectors empty otherwise), played
// to frame 3 at 160 x 90, as an image; empty, with a failure, when the runner fails.
ZorvaTest::Image Render(std::initializer_list<const char*> connectedNodes)
{
    std::ifstream file(kProject);
    const std::string text = ZorvaTest::ConnectToRoot(
        std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), connectedNodes);
    ZorvaTest::TempFolder folder("screen-space-lighting");
    const fs::path project = folder.path() / "Project.zorva";
    std::ofstream(project) << text;
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 900 " + Quote(SCENE_RUNNER) + " " + Quote(project.string()) +
                              " --size 160x90 --frames 3 --output " + Quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    return ZorvaTest::LoadPNG((folder.path() / "frame0003.png").string());
}

// How far a pixel's colour lies from an 8-bit colour.
double Distance(const ZorvaTest::Image& image, int x, int y, const int (&color)[3])
{
    const auto* p = image.at(x, y);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
        sum += double(p[i] - color[i]) * double(p[i] - color[i]);
    return std::sqrt(sum);
}

int Sum(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return p[0] + p[1] + p[2];
}

// Edges and dithering move a few levels here and there; the effects move far more.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};

class ScreenSpaceLighting : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_plain = new ZorvaTest::Image(Render({})); }
    static void TearDownTestSuite()
    {
        delete s_plain;
        s_plain = nullptr;
    }

    static ZorvaTest::Image* s_plain;
};
ZorvaTest::Image* ScreenSpaceLighting::s_plain = nullptr;
} // namespace

TEST_F(ScreenSpaceLighting, WithoutTheEffectNodesTheBoxStandsOnTheFloor)
{
    ASSERT_EQ(s_plain->m_width, 160);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(*s_plain, "SceneRunner", "ScreenSpacePlain", kTolerance));
}

TEST_F(ScreenSpaceLighting, AFogNodeMovesFarPixelsTowardTheFogColour)
{
    const ZorvaTest::Image fogged = Render({"Fog"});
    ASSERT_EQ(fogged.m_width, 160);
    // The fog colour (0.6, 0.7, 0.87) as the frame writes it, in sRGB.
    const int fog[3] = {203, 219, 239};
    const int farX = 20, farY = 30;
    EXPECT_LT(Distance(fogged, farX, farY, fog), 0.5 * Distance(*s_plain, farX, farY, fog)) << "the far floor";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(fogged, "SceneRunner", "ScreenSpaceFog", kTolerance));
}

TEST_F(ScreenSpaceLighting, AnOcclusionNodeDarkensTheCornerWhereTheBoxMeetsTheFloor)
{
    const ZorvaTest::Image occluded = Render({"Occlusion"});
    ASSERT_EQ(occluded.m_width, 160);
    const int cornerX = 80, cornerY = 62; // the floor against the foot of the box's front face
    EXPECT_LT(Sum(occluded, cornerX, cornerY), Sum(*s_plain, cornerX, cornerY) - 30) << "the corner";
    const int openX = 10, openY = 80; // open floor, nothing near it
    EXPECT_NEAR(Sum(occluded, openX, openY), Sum(*s_plain, openX, openY), 15);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(occluded, "SceneRunner", "ScreenSpaceOcclusion", kTolerance));
}

TEST_F(ScreenSpaceLighting, AReflectionsNodeMirrorsTheBrightBoxInTheGlossyFloor)
{
    const ZorvaTest::Image reflected = Render({"Reflections"});
    ASSERT_EQ(reflected.m_width, 160);
    const int x = 80, y = 70; // the floor just before the box
    EXPECT_GT(Sum(reflected, x, y), Sum(*s_plain, x, y) + 60) << "the box's light in the floor";
    const int openX = 10, openY = 80; // the floor far to the side of the box
    EXPECT_NEAR(Sum(reflected, openX, openY), Sum(*s_plain, openX, openY), 60);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(reflected, "SceneRunner", "ScreenSpaceReflections", kTolerance));
}
