// The bounce light of the ray-traced GI node and of the path tracer node, in the closed room of
// Tests/SceneRunner/Data/RaytracedGIRoom.zorva, does not depend on the frame size nor on when the
// node starts: played at several sizes, started later or switched off and on, each comes to the
// light of a run at 320 x 180 from the first frame, on a wall that only bounced light reaches.
// The spot is widened and dimmed here, so that it lights much of the floor: the surface cache's
// one ray per entry and frame then finds lit floor often enough that runs agree closely.
// A room with both nodes shows the path tracer's light, whichever node has the smaller id.

#include "RenderProjectText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ZorvaTest::ReplaceOnce;

// The frame compared: the light a node started at frame 26 brings has built up by then.
constexpr int kSettledFrame = 80;

// A path tracer node with the id `id`, connected to the root and running over `ranges`.
std::string PathtracerNode(const std::string& id, const std::string& ranges)
{
    return " \"" + id + R"(": { "m_name": "Pathtracer", "m_layerId": "0", "m_nodeTypeId": "12528651067166191724", "m_nodeRef": ["0"], "m_ranges": )" +
           ranges + " },";
}

// The room with the wide spot and the node whose name is given, connected to the root and running
// over `ranges` (a project's ranges object).
std::string Room(const std::string& node, const std::string& ranges)
{
    std::string text = ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/RaytracedGIRoom.zorva");
    text = ReplaceOnce(text, R"("m_lightIntensity": {"m_data": "60")", R"("m_lightIntensity": {"m_data": "3")");
    text = ReplaceOnce(text, R"("m_spotInnerAngle": {"m_data": "20")", R"("m_spotInnerAngle": {"m_data": "60")");
    text = ReplaceOnce(text, R"("m_spotOuterAngle": {"m_data": "30")", R"("m_spotOuterAngle": {"m_data": "80")");
    if (node == "Raytraced GI")
        return ReplaceOnce(text, R"("m_name": "Raytraced GI", "m_layerId": "0", "m_nodeTypeId": "18034211465886856917", "m_ranges": {"0": {"m_start": "0", "m_end": "100"}},)",
                        R"("m_name": "Raytraced GI", "m_layerId": "0", "m_nodeTypeId": "18034211465886856917", "m_nodeRef": ["0"], "m_ranges": )" + ranges + ",");
    return ReplaceOnce(text, "\"Nodes\": {", "\"Nodes\": {" + PathtracerNode("99", ranges));
}

// The mean grey level of the back wall right of the metal panel, which the spot does not reach,
// in the frame kSettledFrame of the project played at `size`; -1, with a failure, when the runner
// fails.
double BounceLight(const std::string& text, const char* size)
{
    const ZorvaTest::Image image = ZorvaTest::RenderProjectText(text, "indirect-light", kSettledFrame, size);
    if (image.m_width == 0)
        return -1.0;
    const int x0 = image.m_width * 80 / 100, x1 = image.m_width * 98 / 100;
    const int y0 = image.m_height * 8 / 100, y1 = image.m_height * 50 / 100;
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += (image.at(x, y)[0] + image.at(x, y)[1] + image.at(x, y)[2]) / 3.0;
    return sum / double((x1 - x0) * (y1 - y0));
}

struct Case
{
    const char* size;
    const char* ranges;
    const char* what;
};
// Each against the run at 320 x 180 from the first frame.
const Case kCases[] = {
    {"160x90", R"({"0": {"m_start": "0", "m_end": "100"}})", "160x90 from the first frame"},
    {"480x270", R"({"0": {"m_start": "0", "m_end": "100"}})", "480x270 from the first frame"},
    {"320x180", R"({"0": {"m_start": "20", "m_end": "100"}})", "320x180 from frame 20"},
    {"160x90", R"({"0": {"m_start": "20", "m_end": "100"}})", "160x90 from frame 20"},
    {"320x180", R"({"0": {"m_start": "0", "m_end": "14"}, "1": {"m_start": "26", "m_end": "100"}})",
     "320x180 off from frame 15 to 25"},
};
const char* const kFromTheStart = R"({"0": {"m_start": "0", "m_end": "100"}})";

// Runs that start on different frames differ by up to 16% here, one ray per cache entry and frame
// finding the lit floor more or less often; a node that lost its light for its size or start
// frame came to 30% to 40% less.
constexpr double kTolerance = 0.2;

// The table's runs of `node`, each within kTolerance of `reference`.
void ExpectTheSameLight(const std::string& node, double reference)
{
    for (const Case& c : kCases)
    {
        const double light = BounceLight(Room(node, c.ranges), c.size);
        EXPECT_NEAR(light / reference, 1.0, kTolerance) << node << ", " << c.what << ": " << light << " against " << reference;
    }
}
} // namespace

TEST(IndirectLight, RaytracedGIBouncesAlikeAtEverySizeAndStart)
{
    const double reference = BounceLight(Room("Raytraced GI", kFromTheStart), "320x180");
    ASSERT_GT(reference, 20.0) << "the wall is lit by what bounces";
    ExpectTheSameLight("Raytraced GI", reference);
}

// The path tracer's runs, against its own from the first frame, which brings about the light of
// the ray-traced GI there: both estimate the same bounced light.
TEST(IndirectLight, PathtracerBouncesAlikeAtEverySizeAndStart)
{
    const double reference = BounceLight(Room("Pathtracer", kFromTheStart), "320x180");
    const double probes = BounceLight(Room("Raytraced GI", kFromTheStart), "320x180");
    ASSERT_GT(reference, 20.0) << "the wall is lit by what bounces";
    EXPECT_NEAR(probes / reference, 1.0, kTolerance) << "the ray-traced GI: " << probes << ", the path tracer: " << reference;
    ExpectTheSameLight("Pathtracer", reference);
}

// Frame 12 at 160 x 90, where the GI's diffuse light under the path tracer's reflections still
// differs from the path tracer's light on nearly every pixel.
TEST(IndirectLight, ARoomWithBothShowsThePathtracersLightWhicheverIdsTheyHave)
{
    const std::string withGI = Room("Raytraced GI", kFromTheStart);
    const std::string giFirst = ReplaceOnce(withGI, "\"Nodes\": {", "\"Nodes\": {" + PathtracerNode("99", kFromTheStart));
    const std::string pathtracerFirst =
        ReplaceOnce(ReplaceOnce(withGI, R"("13": {"m_name": "Raytraced GI")", R"("99": {"m_name": "Raytraced GI")"),
                    "\"Nodes\": {", "\"Nodes\": {" + PathtracerNode("13", kFromTheStart));

    const ZorvaTest::Image alone = ZorvaTest::RenderProjectText(Room("Pathtracer", kFromTheStart), "both-lights", 12, "160x90");
    ASSERT_EQ(alone.m_width, 160);
    for (const std::string* text : {&giFirst, &pathtracerFirst})
    {
        const ZorvaTest::Image both = ZorvaTest::RenderProjectText(*text, "both-lights", 12, "160x90");
        // Runs of the path tracer may differ by a level or two in scattered pixels.
        EXPECT_LE(ZorvaTest::DifferingPercent(both, alone, 2), 0.5)
            << (text == &giFirst ? "the GI node first" : "the path tracer node first");
    }
}
