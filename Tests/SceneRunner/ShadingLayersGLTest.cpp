// Shading layer nodes in a played project: a grey sphere under one lamp, with one layer node on
// its material switched on at a time.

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
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/ShadedSphere.zorva";

struct Played
{
    ZorvaTest::Image m_image;
    std::string m_output; // what the runner printed
};

// Frame 3 of the project at 160 x 90 with the named layer node enabled (none: "").
Played Render(const ZorvaTest::TempFolder& folder, const std::string& enabledNode)
{
    const std::string project = ZorvaTest::ProjectWithNodeEnabled(kProject, enabledNode);
    const fs::path run = folder.path() / (enabledNode.empty() ? "None" : enabledNode);
    fs::create_directories(run);
    std::ofstream(run / "ShadedSphere.zorva") << project;

    const std::string command = "timeout 300 '" + std::string(SCENE_RUNNER) + "' '" + (run / "ShadedSphere.zorva").string() +
                                "' --size 160x90 --frames 3 --output '" + run.string() + "' 2>&1";
    const ZorvaTest::ChildResult result = ZorvaTest::RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return {ZorvaTest::LoadPNG((run / "frame0003.png").string()), result.output};
}

// The sphere (radius about 25 pixels) covers this box round the centre of the frame.
const int kCentreX = 80;
const int kCentreY = 45;
const int kBox = 8;

// Least of G - R and G - B over the box, and the largest |R - G| or |G - B|.
struct Greenness
{
    int m_leastGreenLead = 255;
    int m_largestSpread = 0;
};

Greenness MeasureSphere(const ZorvaTest::Image& image)
{
    Greenness result;
    for (int y = kCentreY - kBox; y <= kCentreY + kBox; ++y)
        for (int x = kCentreX - kBox; x <= kCentreX + kBox; ++x)
        {
            const int r = image.at(x, y)[0], g = image.at(x, y)[1], b = image.at(x, y)[2];
            result.m_leastGreenLead = std::min({result.m_leastGreenLead, g - r, g - b});
            result.m_largestSpread = std::max({result.m_largestSpread, std::abs(r - g), std::abs(g - b)});
        }
    return result;
}

class ShadingLayerScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new ZorvaTest::TempFolder("shading-layers");
        s_plain = new Played(Render(*s_folder, ""));
    }
    static void TearDownTestSuite()
    {
        delete s_plain;
        delete s_folder;
    }

    static ZorvaTest::TempFolder* s_folder;
    static Played* s_plain; // no layer node: the grey sphere
};
ZorvaTest::TempFolder* ShadingLayerScene::s_folder = nullptr;
Played* ShadingLayerScene::s_plain = nullptr;
} // namespace

TEST_F(ShadingLayerScene, AColorLayerTurnsTheGreySphereGreen)
{
    ASSERT_EQ(s_plain->m_image.m_width, 160);
    EXPECT_EQ(s_plain->m_output, "");
    EXPECT_LE(MeasureSphere(s_plain->m_image).m_largestSpread, 3) << "without the layer the sphere is grey";

    const Played green = Render(*s_folder, "Green");
    ASSERT_EQ(green.m_image.m_width, 160);
    ASSERT_EQ(green.m_image.m_height, 90);
    EXPECT_EQ(green.m_output, "");
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(green.m_image, "SceneRunner", "ShadedSphereGreen", {3, 0.5}));
    EXPECT_GT(MeasureSphere(green.m_image).m_leastGreenLead, 40) << "G above R and B on the sphere, in 255ths";
}
