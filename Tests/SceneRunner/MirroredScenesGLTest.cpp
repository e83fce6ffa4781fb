// Shapes whose scale mirrors them (a negative determinant), played by the scene runner: each frame
// must show what the same shape shows unmirrored, since the shapes are symmetric. A mirrored
// shape whose triangles kept their front winding showed its inside: its near faces culled, its
// far ones lit from behind.

#include "RenderProjectText.h"

#include "Support/FixtureProject.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
struct MirrorCase
{
    const char* m_name;
    const char* m_fixture;
    std::vector<std::string> m_enabledNodes; // the fixture's optional nodes the case shows
    int m_frame;
    const char* m_scale; // the shape's stored scale, and the mirrored one in its place
    const char* m_mirroredScale;
    const char* m_edit = ""; // an edit of both runs, and its replacement
    const char* m_editTo = "";
};

constexpr const char* kBoxScale = R"("m_scale": { "m_data": { "x": "0.5", "y": "0.5", "z": "0.5" })";
constexpr const char* kBox = R"("m_shape": { "m_data": "0", "m_flags": "0" },
                                     "m_translate": { "m_data": { "x": "0", "y": "0.5", "z": "0" }, "m_flags": "0" },
                                     "m_scale": { "m_data": { "x": "0.5", "y": "0.5", "z": "0.5" })";
constexpr const char* kSphereScale = R"("m_scale": { "m_data": { "x": "1", "y": "1", "z": "1" })";

// The box under the spot light (G-buffer, depth pre-pass, shadow map); a sphere in the light's
// cone turned inside out by -1 on every axis; a scale mirrored twice, which turns nothing; a ball
// merged mirrored into a group's mesh; a box mirrored into a mesh field, whose distances take
// their sign from its faces.
const MirrorCase kCases[] = {
    {"BoxMirroredInX", "SpotLight.zorva", {}, 2, kBoxScale,
     R"("m_scale": { "m_data": { "x": "-0.5", "y": "0.5", "z": "0.5" })"},
    {"SphereMirroredOnEveryAxis", "SpotLight.zorva", {}, 2, kSphereScale,
     R"("m_scale": { "m_data": { "x": "-1", "y": "-1", "z": "-1" })", kBox,
     R"("m_shape": { "m_data": "1", "m_flags": "0" },
                                     "m_translate": { "m_data": { "x": "1.5", "y": "1", "z": "-1" }, "m_flags": "0" },
                                     "m_scale": { "m_data": { "x": "1", "y": "1", "z": "1" })"},
    {"BoxMirroredTwice", "SpotLight.zorva", {}, 2, kBoxScale,
     R"("m_scale": { "m_data": { "x": "-0.5", "y": "0.5", "z": "-0.5" })"},
    {"BallMirroredIntoAGroup", "GeneratedGeometry.zorva", {"Group camera", "Group"}, 3,
     R"("m_scale": { "m_data": { "x": "0.7", "y": "0.7", "z": "0.7" })",
     R"("m_scale": { "m_data": { "x": "-0.7", "y": "0.7", "z": "0.7" })"},
    {"BoxMirroredIntoAMeshField", "MeshField.zorva", {}, 3, "\"x\": \"0.45\",\n      \"y\": \"0.45\"",
     "\"x\": \"0.45\",\n      \"y\": \"-0.45\""},
};

void PrintTo(const MirrorCase& c, std::ostream* out) { *out << c.m_name; }

class MirroredScenes : public testing::TestWithParam<MirrorCase>
{
};

std::string Project(const MirrorCase& c, bool mirrored)
{
    const std::string path = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/" + c.m_fixture;
    const std::string text = ZorvaTest::ReplaceOnce(ZorvaTest::ProjectWithNodesEnabled(path, c.m_enabledNodes), c.m_edit, c.m_editTo);
    return mirrored ? ZorvaTest::ReplaceOnce(text, c.m_scale, c.m_mirroredScale) : text;
}
} // namespace

TEST_P(MirroredScenes, LookLikeTheUnmirroredShape)
{
    const MirrorCase& c = GetParam();
    const ZorvaTest::Image unmirrored = ZorvaTest::RenderProjectText(Project(c, false), "mirror-plain", c.m_frame, "160x90");
    const ZorvaTest::Image mirrored = ZorvaTest::RenderProjectText(Project(c, true), "mirror-flipped", c.m_frame, "160x90");
    ASSERT_EQ(unmirrored.m_width, 160);
    ASSERT_EQ(mirrored.m_width, 160);
    // A mirrored triangle rasterises the same pixels in the other order: edges may round apart.
    EXPECT_LE(ZorvaTest::DifferingPercent(unmirrored, mirrored, 8), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MirroredScenes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MirrorCase>& info) { return std::string(info.param.m_name); });
