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

// The same for the particle system's users of the user's code, played on the particle burst
// project: a code affector then moves nothing, a shader colours nothing (a later shader blends onto
// the emission colour, as without it), the point renderer draws its points at their own size, and
// a collider or shader whose distance field does not compile collides with nothing or colours
// nothing.
namespace
{
const fs::path kParticles = fs::path(ZORVA_SOURCE_DIR) / "Tests/SceneRunner/Data/Particles.zorva";

const char kAffectorSyntaxError[] = "vec3 main(uint idx, Particle particle) { return vec3(1.0) }";
const char kAffectorUndeclaredName[] = "vec3 main(uint idx, Particle particle) { return vec3(missingValue); }";

// A node of the particle system (node 3).
std::string ParticleNode(const char* id, const char* name, const char* type, const std::string& rest = "")
{
    return Node(id, name, type, R"("m_nodeRef": [ "3" ])" + (rest.empty() ? "" : ", " + rest));
}

std::string ColorRamp(const char* reference) { return std::string(R"("m_nodeRefs": { ")") + reference + R"(": [ "99" ] })"; }

const char kDistanceShader[] = "3820408537599508568";
const char kProceduralShader[] = "15482652264540796800";
// The field "Field" (node 94) made of the code node "Ball" with `text`.
std::string Field(const char* text)
{
    return Node("94", "Field", "7080896802858428223", R"("m_nodeRef": [ "0" ])") +
           Node("93", "Ball", "12225616538048762627", R"("m_nodeRef": [ "94" ], )" + Source(text));
}
const char kBrokenField[] = "float main(vec3 p) { return length(p) - 0.5 }";
const char kField[] = "float main(vec3 p) { return length(p - vec3(-2.0, 1.0, 0.0)) - 0.3; }";
const std::string kOnTheField = R"("m_nodeRefs": { "m_sdf": [ "94" ] })";
// A shader that multiplies the particles' colours by green.
const std::string kGreen =
    Node("98", "Green", "12307471949853778096",
         R"("m_nodeRef": [ "0" ], )" + Source("vec4 main(vec3 uvw) { return vec4(0.0, 1.0, 0.0, 1.0); }")) +
    ParticleNode("89", "Greening", kDistanceShader, R"("m_nodeRefs": { "m_colorRamp": [ "98" ] })");
const std::pair<std::string, std::string> kSizedPoints = {
    "\"m_particleSize\": { \"m_data\": \"12\", \"m_flags\": \"0\" } },\n               \"m_nodeRef\": [ \"3\" ] }",
    "\"m_particleSize\": { \"m_data\": \"12\", \"m_flags\": \"0\" } },\n               \"m_nodeRef\": [ \"3\" ], "
    "\"m_nodeRefs\": { \"m_sizeShader\": [ \"99\" ] } }"};

// Frames 1 to `frames` of the particle project with `nodes` added and each `edits` pair replaced.
Played PlayParticles(const std::string& name, const std::string& nodes,
                     const std::vector<std::pair<std::string, std::string>>& edits, int frames = 3)
{
    std::string text = ZorvaTest::ProjectWithNodesEnabled(kParticles.string(), {});
    text = ZorvaTest::ReplaceOnce(text, R"(        "6": {)", nodes + R"(        "6": {)");
    for (const auto& [from, to] : edits)
        text = ZorvaTest::ReplaceOnce(text, from, to);
    return ZorvaTest::PlayProjectText(text, "snippet-failures-particles-" + name, frames);
}
} // namespace

TEST(SnippetFailures, AParticleComponentWhoseUserCodeDoesNotCompileIsLeftOutAndToldOnceAndTheFrameGoesOn)
{
    struct Case
    {
        const char* m_name;
        std::string m_nodes;
        std::vector<std::pair<std::string, std::string>> m_edits;
        // The project without the faulty component, as it should be drawn.
        std::string m_leftOutNodes;
        std::string m_report;
        const char* m_error;
    };
    const std::string tint = "Particle shader `Tint' colours nothing: program `ParticleShade' does not compile with ";
    const std::string brokenTint = tint + "code generator `Broken':";
    const Case kCases[] = {
        {"code-affector", ParticleNode("90", "Swirl", "12612263110397362787", Source(kAffectorSyntaxError)), {}, "",
         "Particle affector `Swirl' is left out: program `ParticleAffect' does not compile with its code:", kSyntaxMessage},
        {"code-affector-undeclared", ParticleNode("90", "Swirl", "12612263110397362787", Source(kAffectorUndeclaredName)),
         {}, "", "Particle affector `Swirl' is left out", "error: `missingValue' undeclared"},
        {"distance-shader", CodeGenerator(kSyntaxError) + ParticleNode("90", "Tint", kDistanceShader, ColorRamp("m_colorRamp")),
         {}, "", brokenTint, kSyntaxMessage},
        {"position-shader",
         CodeGenerator(kSyntaxError) + ParticleNode("90", "Tint", "7131588758917268716", ColorRamp("m_generators")), {}, "",
         brokenTint, kSyntaxMessage},
        {"property-shader",
         CodeGenerator(kUndeclaredName) + ParticleNode("90", "Tint", "17208709997221387288", ColorRamp("m_colorRamp")), {},
         "", brokenTint, "error: `missingValue' undeclared"},
        {"density-shader",
         CodeGenerator(kSyntaxError) + ParticleNode("90", "Tint", "10110272674590768571", ColorRamp("m_colorRamp")), {}, "",
         brokenTint, kSyntaxMessage},
        // The shader after it blends onto the emission colour, as though it were not there.
        {"shader-before-another",
         CodeGenerator(kSyntaxError) +
             Node("90", "Tint", kDistanceShader, R"("m_priority": "-1", "m_nodeRef": [ "3" ], )" + ColorRamp("m_colorRamp")) +
             kGreen,
         {}, kGreen, brokenTint, kSyntaxMessage},
        {"procedural-shader-field", Field(kBrokenField) + ParticleNode("90", "Tint", kProceduralShader, kOnTheField), {},
         "", tint + "its distance field:", kSyntaxMessage},
        {"procedural-shader-ramp",
         Field(kField) + CodeGenerator(kSyntaxError) +
             ParticleNode("90", "Tint", kProceduralShader,
                          R"("m_nodeRefs": { "m_sdf": [ "94" ], "m_colorRamp": [ "99" ] })"),
         {}, "", brokenTint, kSyntaxMessage},
        {"procedural-collider", Field(kBrokenField) + ParticleNode("90", "Bounce", "8603773671025035791", kOnTheField), {},
         "",
         "Particle collider `Bounce' collides with nothing: program `ParticleCollide' does not compile with its distance "
         "field:",
         kSyntaxMessage},
        {"point-renderer-sizes", CodeGenerator(kSyntaxError), {kSizedPoints}, "",
         "Particle renderer `Point renderer' draws without its size generators: program `ParticleRender' does not "
         "compile with code generator `Broken':",
         kSyntaxMessage},
        {"point-renderer-sizes-undeclared", CodeGenerator(kUndeclaredName), {kSizedPoints}, "",
         "Particle renderer `Point renderer' draws without its size generators", "error: `missingValue' undeclared"},
    };
    std::map<std::string, Played> leftOut;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        const Played played = PlayParticles(c.m_name, c.m_nodes, c.m_edits);
        EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 1u) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_report), 1u) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_error), 1u) << played.m_output;
        auto reference = leftOut.find(c.m_leftOutNodes);
        if (reference == leftOut.end())
            reference = leftOut.emplace(c.m_leftOutNodes, PlayParticles(std::string(c.m_name) + "-left-out", c.m_leftOutNodes, {}))
                            .first;
        ASSERT_EQ(reference->second.m_output, "") << "nothing fails without it";
        EXPECT_TRUE(SamePicture(played.m_image, reference->second.m_image)) << "drawn as without the faulty part";
    }
}

// A component made anew is told anew: the point renderer switched off in frames 6 and 7 reports
// again when it is back, and draws its points at their own size then as before.
TEST(SnippetFailures, AParticleRendererSwitchedOffAndOnIsToldAgainAndDrawsWithoutItsSizeGenerators)
{
    const std::pair<std::string, std::string> offAndOn = {
        R"("m_nodeTypeId": "10490970942539235777",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } })",
        R"("m_nodeTypeId": "10490970942539235777",
               "m_ranges": { "0": { "m_start": "0", "m_end": "5" }, "1": { "m_start": "8", "m_end": "100" } })"};
    const Played played = PlayParticles("renderer-off-and-on", CodeGenerator(kSyntaxError), {kSizedPoints, offAndOn}, 9);
    EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 2u) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "Particle renderer `Point renderer' draws without its size generators"),
              2u)
        << played.m_output;
    const Played reference = PlayParticles("renderer-off-and-on-left-out", "", {offAndOn}, 9);
    ASSERT_EQ(reference.m_output, "");
    EXPECT_TRUE(SamePicture(played.m_image, reference.m_image));
}
