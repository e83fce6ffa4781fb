// A user's code that does not compile, in every component that merges it into an engine program:
// the component is left out (the mesh undissolved or undisplaced, the terrain flat, the background
// and overlay without their generators, the texture ungenerated, the procedural mesh empty), told
// once with its node's name and the compiler's error, and everything else is drawn as though the
// component were not there. Played on the generated geometry project.

#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/FixtureProject.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path kProject = fs::path(ZORVA_SOURCE_DIR) / "Tests/SceneRunner/Data/GeneratedGeometry.zorva";

const char kSyntaxError[] = "vec4 main(vec3 uvw) { return vec4(1.0) }";
const char kUndeclaredName[] = "vec4 main(vec3 uvw) { return vec4(missingValue); }";
const char kSyntaxMessage[] = "error: syntax error, unexpected '}'";

std::string Node(const char* id, const char* name, const char* type, const std::string& rest)
{
    return std::string("        \"") + id + "\": { \"m_name\": \"" + name + "\", \"m_layerId\": \"0\", \"m_nodeTypeId\": \"" +
           type + "\", \"m_ranges\": { \"0\": { \"m_start\": \"0\", \"m_end\": \"100\" } }, " + rest + " },\n";
}

std::string Source(const std::string& text)
{
    return "\"m_nodeProperties\": { \"m_source\": { \"m_data\": \"" + text + "\", \"m_flags\": \"0\" } }";
}

// The code generator "Broken" (node 99) with the given text.
std::string CodeGenerator(const char* text)
{
    return Node("99", "Broken", "12307471949853778096", "\"m_nodeRef\": [ \"0\" ], " + Source(text));
}

// The sphere's material coloured by the image of texture "Tex" (node 96), which its generators
// `generators` make.
std::string TexturedSphere(const char* generators)
{
    return Node("96", "Tex", "11880008449648915205", std::string("\"m_nodeRef\": [ \"0\" ], \"m_nodeRefs\": { \"m_generators\": [ ") +
                                                          generators + " ] }") +
           Node("91", "Image", "8012438151574872745", R"("m_nodeRef": [ "5" ], "m_nodeRefs": { "m_texture": [ "96" ] })");
}

const std::string kBumps =
    Node("98", "Bumps", "540423181341919690", R"("m_nodeRef": [ "21" ], "m_nodeRefs": { "m_generators": [ "99" ] })");
const std::string kOverlay =
    Node("97", "Over", "14972289164235730042", R"("m_nodeRef": [ "20" ], "m_nodeRefs": { "m_generators": [ "99" ] })");
const std::string kCodeFilter = Node("95", "Filter", "5823548632137126616",
                                     R"("m_nodeRef": [ "96" ], )" + Source("vec4 main(vec2 uv, vec4 color) { return color }"));
const std::string kProceduralMesh =
    Node("94", "Field", "7080896802858428223", R"("m_nodeRef": [ "0" ])") +
    Node("93", "Broken field", "12225616538048762627",
         R"("m_nodeRef": [ "94" ], )" + Source("float main(vec3 p) { return length(p) - 0.5 }")) +
    Node("92", "Blob", "6542902671908517380", R"("m_nodeRef": [ "0" ], "m_nodeRefs": { "m_sdf": [ "94" ], "m_material": [ "5" ] })");

using Played = ZorvaTest::PlayedProject;

// Frames 1 to 3 of the project with the camera and object `view` names on, `nodes` added and
// each `edits` pair replaced.
Played Play(const std::string& name, const std::vector<std::string>& view, const std::string& nodes,
            const std::vector<std::pair<std::string, std::string>>& edits)
{
    std::string text = ZorvaTest::ProjectWithNodesEnabled(kProject.string(), view);
    text = ZorvaTest::ReplaceOnce(text, R"(        "30": {)", nodes + R"(        "30": {)");
    for (const auto& [from, to] : edits)
        text = ZorvaTest::ReplaceOnce(text, from, to);
    return ZorvaTest::PlayProjectText(text, "snippet-failures-" + name, 3);
}

// Whether two frames of the same view agree but for edges and dithering: at most 8 levels on 1% of
// the pixels.
::testing::AssertionResult SamePicture(const ZorvaTest::Image& a, const ZorvaTest::Image& b)
{
    if (a.m_width != b.m_width || a.m_height != b.m_height || a.m_width == 0)
        return ::testing::AssertionFailure() << "sizes differ or nothing was read";
    int differing = 0;
    for (int y = 0; y < a.m_height; ++y)
        for (int x = 0; x < a.m_width; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const int d = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                if (d > 8)
                    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") differs by " << d;
                if (d != 0)
                {
                    ++differing;
                    break;
                }
            }
    if (differing * 100 > a.m_width * a.m_height)
        return ::testing::AssertionFailure() << differing << " pixels differ";
    return ::testing::AssertionSuccess();
}

const std::vector<std::string> kSphereView = {"Sphere camera", "Sphere"};
const std::vector<std::string> kTerrainView = {"Terrain camera", "Terrain"};
const std::pair<std::string, std::string> kHalfAlsoBroken = {R"("m_generators": [ "23" ])",
                                                            R"("m_generators": [ "23", "99" ])"};
const std::pair<std::string, std::string> kNoHalf = {R"("m_nodeRef": [ "21" ],)", R"("m_nodeRef": [ ],)"};
} // namespace

TEST(SnippetFailures, AComponentWhoseUserCodeDoesNotCompileIsLeftOutAndToldOnceAndTheFrameGoesOn)
{
    struct Case
    {
        const char* m_name;
        const std::vector<std::string>& m_view;
        std::string m_nodes;
        std::vector<std::pair<std::string, std::string>> m_edits;
        // The same view without the faulty component's part, as it should be drawn.
        std::string m_leftOutNodes;
        std::vector<std::pair<std::string, std::string>> m_leftOutEdits;
        const char* m_report;
        const char* m_error;
    };
    const Case kCases[] = {
        {"dissolve", kSphereView, CodeGenerator(kSyntaxError), {kHalfAlsoBroken}, "", {kNoHalf},
         "Dissolve displacer `Half' is left out, and its mesh is drawn undissolved: program `GeometryBuffer' does not "
         "compile with code generator `Broken':",
         kSyntaxMessage},
        {"dissolve-undeclared", kSphereView, CodeGenerator(kUndeclaredName), {kHalfAlsoBroken}, "", {kNoHalf},
         "Dissolve displacer `Half' is left out", "error: `missingValue' undeclared"},
        {"noise-displacer", kSphereView, CodeGenerator(kSyntaxError) + kBumps, {}, "", {},
         "Noise displacer `Bumps' is left out: program `DisplaceMesh' does not compile with code generator `Broken':",
         kSyntaxMessage},
        {"terrain", kTerrainView, CodeGenerator(kSyntaxError), {{R"([ "11" ])", R"([ "11", "99" ])"}}, "",
         {{R"([ "11" ])", "[ ]"}},
         "Terrain `Terrain' is drawn flat: program `GenerateTerrain' does not compile with code generator `Broken':",
         kSyntaxMessage},
        {"background", kSphereView, CodeGenerator(kSyntaxError),
         {{R"("m_nodeRef": [ "0" ] },)", R"("m_nodeRef": [ "0" ], "m_nodeRefs": { "m_generators": [ "99" ] } },)"}}, "",
         {},
         "Background `Magenta' is drawn without its generators: program `BackgroundPass' does not compile with code "
         "generator `Broken':",
         kSyntaxMessage},
        {"overlay", kSphereView, CodeGenerator(kSyntaxError) + kOverlay, {}, kOverlay, {},
         "Overlay `Over' is drawn without its generators: program `Overlay' does not compile with code generator "
         "`Broken':",
         kSyntaxMessage},
        {"texture-generator", kSphereView, CodeGenerator(kSyntaxError) + TexturedSphere(R"("99")"), {},
         TexturedSphere(""), {},
         "Texture `Tex' is generated without its generators: program `GenerateTexture' does not compile with code "
         "generator `Broken':",
         kSyntaxMessage},
        {"code-filter", kSphereView, TexturedSphere("") + kCodeFilter, {}, TexturedSphere(""), {},
         "Code filter `Filter' is left out: program `FilterTexture' does not compile with its code:", kSyntaxMessage},
        {"procedural-mesh", kSphereView, kProceduralMesh, {}, "", {},
         "Procedural mesh `Blob' is left empty: program `GenerateField' does not compile with its distance field:",
         kSyntaxMessage},
    };
    // The pictures without the faulty parts, by what they are made of.
    std::map<std::string, Played> leftOut;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        const Played played = Play(c.m_name, c.m_view, c.m_nodes, c.m_edits);
        EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
        // Told once in three frames, with the compiler's error, and nothing else failed.
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 1u) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_report), 1u) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_error), 1u) << played.m_output;
        std::string key = c.m_view[0] + c.m_leftOutNodes;
        for (const auto& [from, to] : c.m_leftOutEdits)
            key += from + to;
        auto reference = leftOut.find(key);
        if (reference == leftOut.end())
            reference = leftOut.emplace(key, Play(std::string(c.m_name) + "-left-out", c.m_view, c.m_leftOutNodes,
                                                  c.m_leftOutEdits)).first;
        ASSERT_EQ(reference->second.m_output, "") << "nothing fails without it";
        EXPECT_TRUE(SamePicture(played.m_image, reference->second.m_image)) << "drawn as without the faulty part";
    }
}
