// User code in the photon room: a material's code layer and a dissolve's code generator run in
// every program that draws with them (the main draw, the depth pre-pass, the shadow maps and the
// light's reflective shadow maps), reading the same built-ins there.

#include "RenderProjectText.h"
#include "Support/ImageCompare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
const std::string kRoom = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/PhotonRoom.zorva";

// The room's text with `nodes` added to it.
std::string RoomWith(const std::string& nodes)
{
    return ZorvaTest::ReplaceOnce(ZorvaTest::ReadText(kRoom), R"(        "12": {)", nodes + R"(        "12": {)");
}

std::string Node(const char* id, const char* name, const char* type, const std::string& rest)
{
    return std::string("        \"") + id + "\": { \"m_name\": \"" + name + "\", \"m_layerId\": \"0\", \"m_nodeTypeId\": \"" +
           type + "\", \"m_ranges\": { \"0\": { \"m_start\": \"0\", \"m_end\": \"100\" } }, " + rest + " },\n";
}

std::string Source(const std::string& text)
{
    return "\"m_nodeProperties\": { \"m_source\": { \"m_data\": \"" + text + "\", \"m_flags\": \"0\" } }";
}

// A code shading layer "Pulse" on the red patch's material.
std::string CodeLayer(const std::string& text)
{
    return Node("20", "Pulse", "6445049888989456647", R"("m_nodeRef": [ "3" ], )" + Source(text));
}

// A dissolve displacer "Flicker" on the red patch, dissolving by the code generator "Beat".
std::string Dissolve(const std::string& generator)
{
    return Node("21", "Beat", "12307471949853778096", R"("m_nodeRef": [ "0" ], )" + Source(generator)) +
           Node("22", "Flicker", "16034517045520797635", R"("m_nodeRef": [ "10" ], "m_nodeRefs": { "m_generators": [ "21" ] })");
}

// The red patch as the camera sees it.
constexpr int kPatch[4] = {76, 47, 92, 53};

double MeanRed(const ZorvaTest::Image& image)
{
    double sum = 0.0;
    for (int y = kPatch[1]; y < kPatch[3]; ++y)
        for (int x = kPatch[0]; x < kPatch[2]; ++x)
            sum += image.at(x, y)[0] - 0.5 * (image.at(x, y)[1] + image.at(x, y)[2]);
    return sum / double((kPatch[2] - kPatch[0]) * (kPatch[3] - kPatch[1]));
}
} // namespace

// The albedo pulses with Frame, whole and black by turns, and the dissolve cuts the patch away on
// every other frame: both play, and two frames in a row differ on the patch.
TEST(UserCode, CodeReadingTheFramePlaysInEveryProgramThatDrawsIt)
{
    const std::pair<const char*, std::string> kCases[] = {
        {"code layer",
         CodeLayer("void main(Surface surface, inout Material material) { material.m_albedo *= 0.5 + 0.5 * "
                   "cos(float(Frame) * 3.1415927); }")},
        {"dissolve", Dissolve("vec4 main(vec3 uvw) { return vec4(vec3(float(Frame % 2u)), 1.0); }")},
    };
    for (const auto& [name, nodes] : kCases)
    {
        SCOPED_TRACE(name);
        const std::vector<ZorvaTest::Image> frames =
            ZorvaTest::RenderProjectFrames(RoomWith(nodes), "user-code-pulse", {3, 4}, "160x90");
        ASSERT_EQ(frames[0].m_width, 160);
        ASSERT_EQ(frames[1].m_width, 160);
        EXPECT_GT(std::abs(MeanRed(frames[0]) - MeanRed(frames[1])), 20.0) << "the patch pulses";
    }
}

// Code that the main draw compiles but another program drawing with it does not (a built-in the
// shading pass and the depth pass declare for themselves, which the reflective shadow maps lack):
// left out with one report naming the node and that program, and the room is drawn as without it.
TEST(UserCode, CodeThatOneProgramDrawingItRefusesIsLeftOutEverywhereAndToldOnce)
{
    struct Case
    {
        const char* m_name;
        std::string m_nodes;
        const char* m_report;
    };
    const Case kCases[] = {
        {"code layer",
         CodeLayer("void main(Surface surface, inout Material material) { material.m_albedo *= SkylightIntensity; }"),
         "do not compile in program `RSMRender' (code layers `Pulse'); it is drawn without its code layers:"},
        {"dissolve", Dissolve("vec4 main(vec3 uvw) { return vec4(float(RandomBufferSize())); }"),
         "Dissolve displacer `Flicker' is left out, and its mesh is drawn undissolved: program `RSMRender' does not "
         "compile with code generator `Beat':"},
    };
    const ZorvaTest::PlayedProject plain = ZorvaTest::PlayProjectText(RoomWith(""), "user-code-plain", 3);
    ASSERT_EQ(plain.m_output, "");
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        const ZorvaTest::PlayedProject played = ZorvaTest::PlayProjectText(RoomWith(c.m_nodes), "user-code-refused", 3);
        EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 1u) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_report), 1u) << played.m_output;
        ASSERT_EQ(played.m_image.m_width, 160);
        EXPECT_LE(ZorvaTest::LargestDifference(played.m_image, plain.m_image), 1) << "the room without it";
    }
}
