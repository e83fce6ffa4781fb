// The ray-traced GI node in a played project: a closed room of thin white boxes with one red wall
// and a tilted metal panel, lit only by a spot aimed down at the floor, with no sky. Without the
// node everything but the spot's patch is black; with it the light bounces.

#include "ProjectEdits.h"
#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using ZorvaTest::ReadText;

const std::string kProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/RaytracedGIRoom.zorva";

// A project text played to `frame` (24 unless given) at the given size; empty, with a failure,
// when the runner fails.
ZorvaTest::Image Play(const std::string& text, const char* size, int frame = 24)
{
    return ZorvaTest::RenderProjectText(text, "gi-scene", frame, size);
}

// The room played to frame 24 at 320 x 180, with the GI node connected when asked and the
// fixture's text edited by the (from, to) pairs; empty, with a failure, when the runner fails.
ZorvaTest::Image Render(bool withNode, const std::vector<std::pair<std::string, std::string>>& edits = {})
{
    std::string text = ReadText(kProject);
    if (withNode)
        text = ZorvaTest::ConnectToRoot(text, {"Raytraced GI"});
    for (const auto& [from, to] : edits)
        text = ZorvaTest::ReplaceOnce(text, from, to);
    return Play(text, "320x180");
}

const std::pair<std::string, std::string> kMode2{"{\"m_mode\": {\"m_data\": \"0\"", "{\"m_mode\": {\"m_data\": \"2\""};
const std::pair<std::string, std::string> kIgnoreSpot{"\"m_ignoredLights\": []", "\"m_ignoredLights\": [\"12\"]"};

// Mean of channel c (3: the sum of red, green and blue) over a rectangle.
double Mean(const ZorvaTest::Image& image, int x0, int y0, int x1, int y1, int c)
{
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const auto* p = image.at(x, y);
            sum += c < 3 ? p[c] : p[0] + p[1] + p[2];
        }
    return sum / double((x1 - x0) * (y1 - y0));
}

// Small changes of the passes, and now and then the order of llvmpipe's atomics, move many pixels
// of the probes' soft light by a level or two; the picture itself moves far more.
constexpr ZorvaTest::ImageTolerance kTolerance{4, 20.0};

class RaytracedGIRoom : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_plain = new ZorvaTest::Image(Render(false));
        s_lit = new ZorvaTest::Image(Render(true));
    }
    static void TearDownTestSuite()
    {
        delete s_plain;
        delete s_lit;
        s_plain = s_lit = nullptr;
    }

    static ZorvaTest::Image* s_plain;
    static ZorvaTest::Image* s_lit;
};
ZorvaTest::Image* RaytracedGIRoom::s_plain = nullptr;
ZorvaTest::Image* RaytracedGIRoom::s_lit = nullptr;
} // namespace

// Mode 0: the ceiling, which the spot does not reach, is lit by the bounce; the floor before the
// red wall turns red; no pixel gets darker than without the node.
TEST_F(RaytracedGIRoom, DiffuseLightBouncesOntoTheCeilingAndBleedsRed)
{
    ASSERT_EQ(s_plain->m_width, 320);
    ASSERT_EQ(s_lit->m_width, 320);
    const double ceilingPlain = Mean(*s_plain, 100, 0, 300, 12, 3), ceilingLit = Mean(*s_lit, 100, 0, 300, 12, 3);
    EXPECT_GT(ceilingLit, 1.2 * ceilingPlain + 12.0) << "the ceiling";
    // The floor before the red wall (bottom left) against the floor beside the lit patch.
    const double redOverGreen = Mean(*s_lit, 0, 140, 90, 178, 0) - Mean(*s_lit, 0, 140, 90, 178, 1);
    const double centreRedOverGreen = Mean(*s_lit, 200, 150, 240, 175, 0) - Mean(*s_lit, 200, 150, 240, 175, 1);
    EXPECT_GT(redOverGreen, centreRedOverGreen + 8.0) << "the floor by the red wall";
    int darker = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c)
                darker += s_lit->at(x, y)[c] + 2 < s_plain->at(x, y)[c];
    EXPECT_EQ(darker, 0);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(*s_lit, "SceneRunner", "RaytracedGIRoomDiffuse", kTolerance));
}

// The only light left out of the cache's light sampling: nothing bounces.
TEST_F(RaytracedGIRoom, AnIgnoredSpotBouncesNothing)
{
    const ZorvaTest::Image ignored = Render(true, {kIgnoreSpot});
    ASSERT_EQ(ignored.m_width, 320);
    EXPECT_EQ(ZorvaTest::DifferingPercent(ignored, *s_plain, 2), 0.0);
}

// Mode 2: the metal panel reflects the lit floor, where mode 0 leaves it black.
TEST_F(RaytracedGIRoom, TheMetalPanelReflectsTheLitFloor)
{
    const ZorvaTest::Image reflected = Render(true, {kMode2});
    ASSERT_EQ(reflected.m_width, 320);
    EXPECT_GT(Mean(reflected, 185, 45, 235, 65, 3), Mean(*s_lit, 185, 45, 235, 65, 3) + 15.0) << "the panel";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(reflected, "SceneRunner", "RaytracedGIRoomReflections", kTolerance));
}

// The probes' randomness is keyed by pixel and frame only, and their rays reach the surface
// cache in the same order every run: a second run draws the same frame. Often it is equal; now
// and then up to a tenth of the pixels differ by a level or three (the order of llvmpipe's atomics
// still reaches the light somewhere); never by more.
TEST_F(RaytracedGIRoom, TwoRunsDrawTheSameFrame)
{
    const ZorvaTest::Image again = Render(true);
    ASSERT_EQ(again.m_width, 320);
    EXPECT_EQ(ZorvaTest::DifferingPercent(again, *s_lit, 3), 0.0);
}

// Under an open sky (Tests/SceneRunner/Data/SkyLit.zorva, a sphere over a floor) the node takes
// the place of the image-based diffuse light: the open floor keeps about its brightness, and the
// floor under the sphere, which the sky's irradiance map lights as if nothing stood there, darkens
// against the open floor. That is looked at once the bounced light has settled (frame 60) and at
// 320 x 180: at 160 x 90 a probe slot is a fifth of the sphere, and the probes' blur leaves the
// settled floor under it hardly darker than the open floor.
TEST(RaytracedGISkyLit, TheOpenFloorKeepsItsSkyLightAndDarkensUnderTheSphere)
{
    const std::string text = ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/SkyLit.zorva");
    const std::string nodes = "\"Nodes\": {";
    const size_t at = text.find(nodes);
    ASSERT_NE(at, std::string::npos);
    std::string withNode = text;
    withNode.insert(at + nodes.size(), R"(
        "6": { "m_name": "Raytraced GI", "m_layerId": "0", "m_nodeTypeId": "18034211465886856917",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } }, "m_nodeRef": [ "0" ] },)");
    const ZorvaTest::Image plain = Play(text, "160x90"), lit = Play(withNode, "160x90");
    ASSERT_EQ(plain.m_width, 160);
    ASSERT_EQ(lit.m_width, 160);
    // Open floor to either side, well away from the sphere: about the sky's irradiance. (Probe
    // rays that saw the sharp sky, sun and halo included, put one side a quarter above it.)
    for (int x0 : {8, 112})
    {
        const double plainFloor = Mean(plain, x0, 66, x0 + 40, 90, 3), litFloor = Mean(lit, x0, 66, x0 + 40, 90, 3);
        EXPECT_NEAR(litFloor / plainFloor, 1.0, 0.12) << "the open floor at x " << x0;
    }
    const ZorvaTest::Image plainSettled = Play(text, "320x180", 60), litSettled = Play(withNode, "320x180", 60);
    ASSERT_EQ(plainSettled.m_width, 320);
    ASSERT_EQ(litSettled.m_width, 320);
    // The floor under the sphere over the open floor to its left.
    const auto shade = [](const ZorvaTest::Image& image) {
        return Mean(image, 176, 156, 208, 180, 3) / Mean(image, 16, 132, 96, 180, 3);
    };
    EXPECT_LT(shade(litSettled), 0.85 * shade(plainSettled)) << "the floor under the sphere";
}
