// The ray-traced GI node in a played project: a closed room of thin white boxes with one red wall
// and a tilted metal panel, lit only by a spot aimed down at the floor, with no sky. Without the
// node everything but the spot's patch is black; with it the light bounces.

#include "ProjectEdits.h"
#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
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

namespace
{
// The room's camera, and a second one up by the red wall that looks down across the room: it sees
// the floor from above and close where the first sees it far off at a grazing angle, and the wall
// behind the first.
const char* const kFirstCamera = R"("m_translate": {"m_data": {"x": "2.5", "y": "1.4", "z": "2.6"}, "m_flags": "0"}, "m_rotate": {"m_data": {"x": "-4", "y": "42", "z": "0"}, "m_flags": "0"})";
const char* const kSecondCamera = R"("m_translate": {"m_data": {"x": "-2.5", "y": "2.2", "z": "2.6"}, "m_flags": "0"}, "m_rotate": {"m_data": {"x": "-22", "y": "-40", "z": "0"}, "m_flags": "0"})";

// The room with the GI node, its camera placed as `from` until frame cut - 1 and as `to` from frame
// cut on (a second camera node, with the range from there on); placed as `to` throughout when
// `from` is null.
std::string CutProject(const char* from, const char* to, int cut)
{
    const std::string text = ZorvaTest::ConnectToRoot(ReadText(kProject), {"Raytraced GI"});
    if (from == nullptr)
        return ZorvaTest::ReplaceOnce(text, kFirstCamera, to);
    // The fixture holds a node a line.
    const size_t at = text.find(R"("1": {"m_name": "Camera")"), end = text.find('\n', at);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return text;
    const std::string camera = text.substr(at, end - at);
    const std::string range = R"("m_start": "0", "m_end": "100")";
    std::string first = ZorvaTest::ReplaceOnce(camera, kFirstCamera, from);
    first = ZorvaTest::ReplaceOnce(first, range, "\"m_start\": \"0\", \"m_end\": \"" + std::to_string(cut - 1) + "\"");
    std::string second = ZorvaTest::ReplaceOnce(camera, kFirstCamera, to);
    second = ZorvaTest::ReplaceOnce(second, R"("1": {"m_name": "Camera")", R"("14": {"m_name": "Cut camera")");
    second = ZorvaTest::ReplaceOnce(second, range, "\"m_start\": \"" + std::to_string(cut) + "\", \"m_end\": \"100\"");
    // Each line ends with the comma before the next node.
    const std::string cutText = text.substr(0, at) + first + "\n        " + second + text.substr(end);
    return ZorvaTest::ReplaceOnce(cutText, R"("m_nodeRef": ["1", )", R"("m_nodeRef": ["1", "14", )");
}

// How far two frames stand apart, over 10 x 10 blocks of pixels (a probe's light spans more
// than a few pixels, and the GI's noise less): the mean change of the blocks' mean level, and the
// mean of the 5% of blocks that changed most, where a streak or blotch of light shows.
struct Change
{
    double m_mean, m_worst;
};

Change BlockChange(const ZorvaTest::Image& a, const ZorvaTest::Image& b)
{
    constexpr int kBlock = 10;
    std::vector<double> changes;
    for (int by = 0; by + kBlock <= a.m_height; by += kBlock)
        for (int bx = 0; bx + kBlock <= a.m_width; bx += kBlock)
        {
            double sum = 0.0;
            for (int y = by; y < by + kBlock; ++y)
                for (int x = bx; x < bx + kBlock; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum += a.at(x, y)[c] - b.at(x, y)[c];
            changes.push_back(std::abs(sum) / (3.0 * kBlock * kBlock));
        }
    std::sort(changes.begin(), changes.end(), std::greater<double>());
    Change change{0.0, 0.0};
    const size_t worst = std::max<size_t>(changes.size() / 20, 1);
    for (size_t i = 0; i < changes.size(); ++i)
    {
        change.m_mean += changes[i] / double(changes.size());
        if (i < worst)
            change.m_worst += changes[i] / double(worst);
    }
    return change;
}

struct CutCase
{
    const char* m_name;
    const char* m_from;
    const char* m_to;
};

void PrintTo(const CutCase& cut, std::ostream* out) { *out << cut.m_name; }

class RaytracedGICut : public ::testing::TestWithParam<CutCase>
{
};
} // namespace

// A cut at frame 41, once the surface cache has filled: the cut run looks like a run that started
// on the new camera. Two runs of the GI differ in their noise, so each difference is measured
// against how far the run from the start moves by itself from frame 46 to 90 (its noise): five
// frames after the cut the two runs stand at most three times that apart (the most changing
// blocks two and a half), and by frame 90 no further apart than 1.6 times it. Cells of the new
// view that started from nothing (the blotches on the walls) put the close-up four times its noise
// apart at frame 46, its worst blocks three and a half. A cut run that settles where the run from
// the start does not (a fifth brighter, once) fails at frame 90, however still it holds. What
// follows the cut's own history (probes and pixels keep light only where their point stands) is
// held by RaytracedGIGL.AfterACutHistoryStaysWithItsPoint.
TEST_P(RaytracedGICut, SettlesAsARunStartedOnTheNewCamera)
{
    const CutCase& cut = GetParam();
    constexpr int kCut = 41, kSettled = kCut + 5, kLate = 90;
    const std::vector<ZorvaTest::Image> cutRun =
        ZorvaTest::RenderProjectFrames(CutProject(cut.m_from, cut.m_to, kCut), "gi-cut", {kSettled, kLate});
    const std::vector<ZorvaTest::Image> startRun =
        ZorvaTest::RenderProjectFrames(CutProject(nullptr, cut.m_to, kCut), "gi-cut-start", {kSettled, kLate});
    ASSERT_EQ(cutRun.size(), 2u);
    ASSERT_EQ(startRun.size(), 2u);
    for (const ZorvaTest::Image& image : {cutRun[0], cutRun[1], startRun[0], startRun[1]})
        ASSERT_EQ(image.m_width, 320);
    const Change noise = BlockChange(startRun[0], startRun[1]);
    const Change settled = BlockChange(cutRun[0], startRun[0]), late = BlockChange(cutRun[1], startRun[1]);
    EXPECT_LE(settled.m_mean, 3.0 * noise.m_mean) << "frame " << kSettled;
    EXPECT_LE(settled.m_worst, 2.5 * noise.m_worst) << "frame " << kSettled;
    EXPECT_LE(late.m_mean, 1.6 * noise.m_mean) << "frame " << kLate;
    EXPECT_LE(late.m_worst, 1.6 * noise.m_worst) << "frame " << kLate;
    std::printf("%s: from the run from the start %.2f (worst blocks %.2f) at frame %d, %.2f (%.2f) at frame %d; its noise %.2f (%.2f)\n",
                cut.m_name, settled.m_mean, settled.m_worst, kSettled, late.m_mean, late.m_worst, kLate, noise.m_mean, noise.m_worst);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RaytracedGICut,
                         ::testing::Values(CutCase{"ToACloseUp", kFirstCamera, kSecondCamera},
                                           CutCase{"ToAWideView", kSecondCamera, kFirstCamera}),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.m_name); });
