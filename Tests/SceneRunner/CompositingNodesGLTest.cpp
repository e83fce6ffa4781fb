// Compositing nodes in a played project: a lit red cube under the sky, seen by one camera, with
// one compositing node switched on at a time.

#include "Support/ChildProcess.h"
#include "Support/FixtureProject.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Runs the scene runner as a child process on an edited copy of one project and checks the last
// frame it writes, read back as a PNG. The undecorated picture is rendered once for the whole
// suite and shared read-only, so a test renders only its own variant and compares it with that
// picture, with a stored expected image, or with plain thresholds. Pixel positions are fixed for
// 160 x 90, which is why the tests assert the size before they read pixels.
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/Compositing.zorva";

// The project's colour table: red and blue trade places, green stays. Two points a side, so the
// trilinear lookup is exact.
const char kSwapRedBlue[] = "TITLE \"Swap red and blue\"\n"
                            "LUT_3D_SIZE 2\n"
                            "0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n";

// Frame 3 of the project at 160 x 90 with the named compositing node enabled (none: "").
ZorvaTest::Image Render(const ZorvaTest::TempFolder& folder, const std::string& enabledNode)
{
    const std::string project = ZorvaTest::ProjectWithNodeEnabled(kProject, enabledNode);
    // One subfolder per variant, so a later run cannot overwrite or pick up the frames of an
    // earlier one.
    const fs::path run = folder.path() / (enabledNode.empty() ? "None" : enabledNode);
    fs::create_directories(run);
    std::ofstream(run / "Compositing.zorva") << project;
    std::ofstream(run / "SwapRedBlue.cube") << kSwapRedBlue;

    // The quotes matter: "Color LUT" puts a space in the path. Folding stderr into stdout lets the
    // empty-output check below catch warnings too, and a run that hits the timeout ends with a
    // non-zero exit code.
    const std::string command = "timeout 300 '" + std::string(SCENE_RUNNER) + "' '" + (run / "Compositing.zorva").string() +
                                "' --size 160x90 --frames 3 --output '" + run.string() + "' 2>&1";
    const ZorvaTest::ChildResult result = ZorvaTest::RunCommand(command);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << enabledNode;
    return ZorvaTest::LoadPNG((run / "frame0003.png").string());
}

// The largest channel difference anywhere; the two images must have one size.
int LargestDifference(const ZorvaTest::Image& a, const ZorvaTest::Image& b, int (*map)(const ZorvaTest::Image&, int, int, int))
{
    // Only `b` goes through `map`; `a` is read as it is, and its size bounds the loops.
    int largest = 0;
    for (int y = 0; y < a.m_height; ++y)
        for (int x = 0; x < a.m_width; ++x)
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(a.at(x, y)[c]) - map(b, x, y, c)));
    return largest;
}

int Same(const ZorvaTest::Image& image, int x, int y, int c) { return image.at(x, y)[c]; }
// 2 - c turns channel 0 into 2 and 2 into 0, and leaves 1 alone.
int Swapped(const ZorvaTest::Image& image, int x, int y, int c) { return image.at(x, y)[2 - c]; }

class CompositingScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The folder has to exist before Render writes the plain run into it.
        s_folder = new ZorvaTest::TempFolder("compositing-nodes");
        s_plain = new ZorvaTest::Image(Render(*s_folder, ""));
    }
    static void TearDownTestSuite()
    {
        delete s_plain;
        delete s_folder;
    }

    static ZorvaTest::TempFolder* s_folder;
    static ZorvaTest::Image* s_plain; // no compositing node: the red cube under the sky
};
ZorvaTest::TempFolder* CompositingScene::s_folder = nullptr;
ZorvaTest::Image* CompositingScene::s_plain = nullptr;

// The top row is all sky, the centre the cube's.
const int kCentreX = 80;
const int kCentreY = 45;
} // namespace

TEST_F(CompositingScene, WithoutCompositingNodesTheCubeIsRedUnderTheSky)
{
    const ZorvaTest::Image& image = *s_plain;
    ASSERT_EQ(image.m_width, 160);
    ASSERT_EQ(image.m_height, 90);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "CompositingPlain", {3, 0.5}));
    const auto* centre = image.at(kCentreX, kCentreY);
    EXPECT_GT(int(centre[0]), int(centre[1]) + 20);
    EXPECT_GT(int(centre[0]), int(centre[2]) + 20);
}

TEST_F(CompositingScene, ColorGradingWithoutSaturationLeavesOnlyGrey)
{
    const ZorvaTest::Image image = Render(*s_folder, "Grade");
    ASSERT_EQ(image.m_width, 160);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "CompositingGrey", {3, 0.5}));
    // |R - B| needs no check of its own: with both neighbouring differences at most 1 it cannot
    // exceed 2, as in (100, 101, 102).
    int largest = 0;
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
        {
            const auto* p = image.at(x, y);
            largest = std::max({largest, std::abs(int(p[0]) - int(p[1])), std::abs(int(p[1]) - int(p[2]))});
        }
    EXPECT_LT(largest, 2) << "|R - G| and |G - B| in 255ths";
}

TEST_F(CompositingScene, ABlueBackgroundReplacesTheSkyAndLeavesTheCube)
{
    const ZorvaTest::Image image = Render(*s_folder, "Background");
    ASSERT_EQ(image.m_width, 160);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "CompositingBlueBackground", {3, 0.5}));
    for (int x = 0; x < image.m_width; x += 8)
    {
        const auto* p = image.at(x, 0);
        EXPECT_GT(int(p[2]), 200) << "x " << x;
        EXPECT_LT(int(p[0]), 10) << "x " << x;
        EXPECT_LT(int(p[1]), 10) << "x " << x;
        const auto* sky = s_plain->at(x, 0);
        // Same thresholds as above, applied to the plain sky: if it met them already, the checks
        // would pass with the node doing nothing.
        EXPECT_FALSE(sky[2] > 200 && sky[0] < 10 && sky[1] < 10) << "the sky alone is not this blue";
    }
    const auto* centre = image.at(kCentreX, kCentreY);
    const auto* plain = s_plain->at(kCentreX, kCentreY);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int(centre[c]), int(plain[c]), 3) << "the cube is drawn as before";
}

TEST_F(CompositingScene, AColorTableFromACubeFileMapsThePictureAsItsTableSays)
{
    const ZorvaTest::Image image = Render(*s_folder, "Color LUT");
    ASSERT_EQ(image.m_width, 160);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "CompositingSwapRedBlue", {3, 0.5}));
    // A plain pixel of (180, 40, 30) should come out as (30, 40, 180); its red 30 is then held
    // against the plain blue 30.
    EXPECT_LE(LargestDifference(image, *s_plain, &Swapped), 2) << "red and blue traded places everywhere";
    // A picture whose red equals its blue would pass the swap check unchanged, so some channel
    // must also have moved by more than 40.
    EXPECT_GT(LargestDifference(image, *s_plain, &Same), 40) << "and the picture changed";
}
