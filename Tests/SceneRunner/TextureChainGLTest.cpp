// Textures that read other textures, shown as the background: the picture is an image generator
// over a file image that a colour filter tints through a generated ramp, multiplied by another
// generated texture. Every texture of the chain must be complete in the first frame it is drawn,
// whether it is there from the start or its layer opens during play.

#include "Support/ChildProcess.h"
#include "Support/GLTestContext.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/TextureChain.zorva";

// The file image: red, green, blue and white quadrants, red at the top left.
void WriteQuadrants(const fs::path& path)
{
    std::vector<unsigned char> pixels(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            unsigned char* p = &pixels[(y * 8 + x) * 4];
            const bool top = y < 4, left = x < 4;
            p[0] = (top && left) || (!top && !left) ? 255 : 0;
            p[1] = (top && !left) || (!top && !left) ? 255 : 0;
            p[2] = !top ? 255 : 0;
            p[3] = 255;
        }
    ASSERT_TRUE(ZorvaTest::SavePNG(path.string(), 8, 8, 4, pixels.data(), false));
}

// The frames asked for of the project's text at 160 x 90, played in a folder of its own.
std::map<int, ZorvaTest::Image> Play(const std::string& text, const char* run, const std::vector<int>& frames)
{
    ZorvaTest::TempFolder folder(run);
    WriteQuadrants(folder.path() / "Quadrants.png");
    std::ofstream(folder.path() / "TextureChain.zorva") << text;
    std::string list;
    for (const int frame : frames)
        list += (list.empty() ? "" : ",") + std::to_string(frame);
    const ZorvaTest::ChildResult result = ZorvaTest::RunCommand(
        "timeout 300 '" + std::string(SCENE_RUNNER) + "' '" + (folder.path() / "TextureChain.zorva").string() +
        "' --size 160x90 --frames " + list + " --output '" + folder.path().string() + "' 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    std::map<int, ZorvaTest::Image> images;
    for (const int frame : frames)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame%04d.png", frame);
        images[frame] = ZorvaTest::LoadPNG((folder.path() / name).string());
    }
    return images;
}
} // namespace

TEST(TextureChainScene, AFileImageAGeneratorAndFiltersAreCompleteInTheFirstFrame)
{
    std::map<int, ZorvaTest::Image> frames = Play(ZorvaTest::ReadText(kProject), "texture-chain", {1, 2});
    const ZorvaTest::Image& first = frames[1];
    ASSERT_EQ(first.m_width, 160);
    ASSERT_EQ(first.m_height, 90);
    EXPECT_LE(ZorvaTest::LargestDifference(first, frames[2]), 0) << "a still scene: frame 1 is frame 2";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(first, "SceneRunner", "TextureChain", {3, 0.5}));

    // The quadrants where the file has them, each filter visible: the ramp masks more of the
    // tint's red away to the right, and the warm texture keeps more green than blue.
    const auto* topLeft = first.at(20, 20);
    const auto* topRight = first.at(140, 20);
    const auto* bottomLeft = first.at(20, 70);
    EXPECT_GT(int(topLeft[0]), 150);
    EXPECT_GT(int(topRight[1]), 150);
    EXPECT_GT(int(bottomLeft[2]), 100);
    EXPECT_LT(int(topLeft[1]) + int(topLeft[2]) + int(topRight[0]) + int(bottomLeft[0]), 8);
    const auto* whiteLeft = first.at(84, 70);
    const auto* whiteRight = first.at(156, 70);
    EXPECT_GT(int(whiteLeft[0]), int(whiteRight[0]) + 40) << "less red to the right";
    EXPECT_GT(int(whiteRight[1]), int(whiteRight[2]) + 15) << "warm: more green than blue";
}

// The picture's layer opens at frame 4, while a texture of the other layer goes at the same frame
// and the texture cache renumbers its slices.
TEST(TextureChainScene, TexturesThatAppearMidPlayAreCompleteInTheirFirstFrame)
{
    const std::string text =
        ZorvaTest::ReplaceOnce(ZorvaTest::ReadText(kProject),
                               R"("m_name": "Picture", "m_isEnabled": "true", "m_ranges": { "0": { "m_start": "0")",
                               R"("m_name": "Picture", "m_isEnabled": "true", "m_ranges": { "0": { "m_start": "4")");
    std::map<int, ZorvaTest::Image> frames = Play(text, "texture-chain-mid-play", {3, 4, 5});
    ASSERT_EQ(frames[4].m_width, 160);
    EXPECT_GT(ZorvaTest::LargestDifference(frames[3], frames[4]), 100) << "the picture is not there before";
    EXPECT_LE(ZorvaTest::LargestDifference(frames[4], frames[5]), 0) << "its first frame is its second";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(frames[4], "SceneRunner", "TextureChain", {3, 0.5}));
}
