// User code in the photon room: a material's code layer and a dissolve's code generator run in
// every program that draws with them (the main draw, the depth pre-pass, the shadow maps and the
// light's reflective shadow maps), reading the same built-ins there; and, with a terrain of the
// generated geometry, a code layer beside the terrain's heights in the main draw.

#include "RenderProjectText.h"
#include "Support/FixtureProject.h"
#include "Support/ImageCompare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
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

// A node of the room from timeline frame `start` on.
std::string Node(const char* id, const char* name, const char* type, const std::string& rest, int start = 0)
{
    return std::string("        \"") + id + "\": { \"m_name\": \"" + name + "\", \"m_layerId\": \"0\", \"m_nodeTypeId\": \"" +
           type + "\", \"m_ranges\": { \"0\": { \"m_start\": \"" + std::to_string(start) +
           "\", \"m_end\": \"100\" } }, " + rest + " },\n";
}

std::string Source(const std::string& text)
{
    return "\"m_nodeProperties\": { \"m_source\": { \"m_data\": \"" + text + "\", \"m_flags\": \"0\" } }";
}

// A code shading layer "Pulse" (node `id`) on material `material`, the red patch's by default.
std::string CodeLayer(const std::string& text, const char* material = "3", const char* id = "20")
{
    return Node(id, "Pulse", "6445049888989456647",
                std::string(R"("m_nodeRef": [ ")") + material + R"(" ], )" + Source(text));
}

constexpr const char kCodeGenerator[] = "12307471949853778096";

// A dissolve displacer "Flicker" on mesh `mesh`, the red patch by default, dissolving by the
// generators `ids` ("\"21\"").
std::string Flicker(const std::string& ids, const char* mesh = "10")
{
    return Node("22", "Flicker", "16034517045520797635",
                std::string(R"("m_nodeRef": [ ")") + mesh + R"(" ], "m_nodeRefs": { "m_generators": [ )" + ids +
                    " ] }");
}

// A dissolve displacer "Flicker" on mesh `mesh`, the red patch by default, dissolving by the code
// generator "Beat".
std::string Dissolve(const std::string& generator, const char* mesh = "10")
{
    return Node("21", "Beat", kCodeGenerator, R"("m_nodeRef": [ "0" ], )" + Source(generator)) +
           Flicker(R"("21")", mesh);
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

// The code layer "Pulse" lighting the patch green, with `declaration` before its main.
std::string GlowingLayer(const std::string& declaration)
{
    return CodeLayer(declaration + "void main(Surface surface, inout Material material) { material.m_emissivity = "
                                   "vec3(0.0, 0.5, 0.0); }");
}

// A name that only a dissolving draw declares (the dissolve slot's own): a code layer declaring it
// compiles in every program that draws the material, the patch's dissolve in every program that
// draws the mesh, but the two do not compile together, as a light's reflective shadow maps take them.
const char kDissolveSlotName[] = "void DissolveShader(in Surface surface, inout float opacity) { opacity = 0.0; }\n";
// Cuts the half of the patch on the far side of its centre.
const char kHalfGenerator[] = "vec4 main(vec3 uvw) { return vec4(vec3(step(uvw.x, 0.0)), 1.0); }";

const std::string kTerrainProject = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/GeneratedGeometry.zorva";

// The generated geometry's terrain, with its detailed normals, and `nodes` added.
std::string TerrainWith(const std::string& nodes)
{
    const std::string text = ZorvaTest::ProjectWithNodesEnabled(kTerrainProject, {"Terrain camera", "Terrain"});
    return ZorvaTest::ReplaceOnce(text, R"(        "30": {)", nodes + R"(        "30": {)");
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

// Code that plays in every program the project draws it with but would not in a light's reflective
// shadow maps (a built-in of the shading pass, or of the depth pass): with no light casting photons
// nothing weighs it there, and the sphere is drawn as with code that lacks the name, without a word.
// Where a light starts casting photons on frame 3, the code is weighed in the maps that frame,
// before they draw it: told once, and the room is drawn as the room without it.
TEST(UserCode, CodeIsWeighedInTheLightsMapsOnlyOnceALightMayDrawThem)
{
    const std::string sphere =
        ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/LitSphere.zorva");
    const auto sphereWith = [&sphere](const std::string& nodes) {
        return ZorvaTest::ReplaceOnce(sphere, R"(        "5": {)", nodes + R"(        "5": {)");
    };
    // The photon caster from frame 3 on.
    const auto castingFrom3 = [](const std::string& nodes) {
        return ZorvaTest::ReplaceOnce(RoomWith(nodes), R"("16279077140053245282",
                "m_ranges": { "0": { "m_start": "0")",
                                      R"("16279077140053245282",
                "m_ranges": { "0": { "m_start": "3")");
    };
    const auto greenLayer = [](const char* factor, const char* material) {
        return CodeLayer(std::string("void main(Surface surface, inout Material material) { material.m_albedo = "
                                     "vec3(0.0, 1.0, 0.0) * ") + factor + "; }",
                         material);
    };
    const auto halfDissolve = [](const char* factor, const char* mesh) {
        return Dissolve(std::string("vec4 main(vec3 uvw) { return vec4(vec3(step(uvw.x, 0.0)) * ") + factor +
                            ", 1.0); }",
                        mesh);
    };
    const char kSkylight[] = "(min(SkylightIntensity, 1.0) * 0.0 + 1.0)";
    const char kRandom[] = "(float(RandomBufferSize()) * 0.0 + 1.0)";
    struct Case
    {
        const char* m_name;
        std::string m_project;
        std::string m_expected;
        int m_frames;
        const char* m_report; // "" when nothing is told
    };
    const Case kCases[] = {
        {"code layer, no photons", sphereWith(greenLayer(kSkylight, "4")), sphereWith(greenLayer("1.0", "4")), 2, ""},
        {"dissolve, no photons", sphereWith(halfDissolve(kRandom, "3")), sphereWith(halfDissolve("1.0", "3")), 2, ""},
        {"code layer, photons from frame 3", castingFrom3(greenLayer(kSkylight, "3")), castingFrom3(""), 4,
         "do not compile in program `RSMRender' (code layers `Pulse'); it is drawn without its code layers:"},
        {"dissolve, photons from frame 3", castingFrom3(halfDissolve(kRandom, "10")), castingFrom3(""), 4,
         "Dissolve displacer `Flicker' is left out, and its mesh is drawn undissolved: program `RSMRender' does not "
         "compile with code generator `Beat':"},
    };
    std::map<std::string, ZorvaTest::PlayedProject> expectedRuns; // the two photon cases share theirs
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        auto run = expectedRuns.find(c.m_expected);
        if (run == expectedRuns.end())
            run = expectedRuns
                      .emplace(c.m_expected,
                               ZorvaTest::PlayProjectText(c.m_expected, "user-code-hosts-expected", c.m_frames))
                      .first;
        const ZorvaTest::PlayedProject& expected = run->second;
        EXPECT_EQ(expected.m_output, "");
        const ZorvaTest::PlayedProject played = ZorvaTest::PlayProjectText(c.m_project, "user-code-hosts", c.m_frames);
        EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), *c.m_report != 0 ? 1u : 0u)
            << played.m_output;
        if (*c.m_report != 0)
        {
            EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_report), 1u) << played.m_output;
        }
        EXPECT_EQ(played.m_image.m_width, 160);
        if (played.m_image.m_width == 160 && expected.m_image.m_width == 160)
        {
            EXPECT_LE(ZorvaTest::LargestDifference(played.m_image, expected.m_image), 1);
        }
    }
}

// A code layer that the main draw refuses only in its variant for materials with maps: refused and
// told once while the plane's material has its two maps, and drawn (blue) once the textures end
// after frame 5, as a layer that never named the switch.
TEST(UserCode, ALayerRefusedWithMaterialMapsIsWeighedAgainOnceTheMapsGo)
{
    const auto planeWith = [](const char* guarded) {
        std::string text =
            ZorvaTest::ReadText(std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/TwoGeneratedTextures.zorva");
        for (const char* texture : {"Red texture", "Green texture"})
        {
            const std::string node = std::string(texture) +
                                     R"(", "m_layerId": "0", "m_nodeTypeId": "11880008449648915205",
               "m_ranges": { "0": { "m_start": "0", "m_end": )";
            text = ZorvaTest::ReplaceOnce(text, node + R"("100" } })", node + R"("5" } })");
        }
        return ZorvaTest::ReplaceOnce(
            text, R"(        "6": {)",
            CodeLayer(std::string("void main(Surface surface, inout Material material) {\n") + guarded +
                          "material.m_albedo = vec3(0.0, 0.0, 1.0); material.m_emissivity = vec3(0.0); }",
                      "3") +
                R"(        "6": {)");
    };
    const ZorvaTest::PlayedProject expected = ZorvaTest::PlayProjectText(planeWith(""), "user-code-maps-expected", 7);
    EXPECT_EQ(expected.m_output, "");
    const ZorvaTest::PlayedProject played = ZorvaTest::PlayProjectText(
        planeWith("#ifdef USE_MATERIAL_MAPS\nmaterial.m_albedo = NotDeclared;\n#endif\n"), "user-code-maps", 7);
    EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 1u) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "do not compile in program `Default' (code layers `Pulse')"), 1u)
        << played.m_output;
    ASSERT_EQ(played.m_image.m_width, 160);
    ASSERT_EQ(expected.m_image.m_width, 160);
    EXPECT_GT(played.m_image.at(80, 45)[2], played.m_image.at(80, 45)[0] + 60) << "blue: the layer draws";
    EXPECT_LE(ZorvaTest::LargestDifference(played.m_image, expected.m_image), 1);
}

// A material's layers and another snippet of its mesh that each compile where they are drawn but
// not together in the one draw that takes both (a code layer declaring the other slot's own name):
// that draw goes without the layers, told once naming the user code and the program, and the frame
// goes on. The room equals the room whose layer lacks the declaration: the maps see the patch's
// dissolved half only, while the main draw still lights it green. The terrain, drawn without the
// layer, keeps the relief its heights give it.
TEST(UserCode, ALayerThatDoesNotCompileBesideTheMeshsOtherSnippetIsLeftOutOfThatDrawAndToldOnce)
{
    struct Case
    {
        const char* m_name;
        std::string m_clashing;
        std::string m_expected;
        const char* m_report;
    };
    const std::string halfDissolve = Dissolve(kHalfGenerator);
    const Case kCases[] = {
        {"dissolve in the light's maps", RoomWith(GlowingLayer(kDissolveSlotName) + halfDissolve),
         RoomWith(GlowingLayer("") + halfDissolve),
         "do not compile together in program `RSMRender' (code layer `Pulse'; dissolve displacer `Flicker' with code "
         "generator `Beat'); the mesh is drawn into the reflective shadow maps without the material's shading layers:"},
        {"terrain in the main draw",
         TerrainWith(CodeLayer("float TerrainShader(in vec2 uv) { return 0.0; }\n"
                               "void main(Surface surface, inout Material material) { material.m_albedo = vec3(1.0); }",
                               "4", "90")),
         TerrainWith(""),
         "do not compile together in program `Default' (code layer `Pulse'); the mesh is drawn without the "
         "material's shading layers:"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        // Each case to its end whatever an earlier one met.
        const ZorvaTest::PlayedProject expected = ZorvaTest::PlayProjectText(c.m_expected, "user-code-apart", 3);
        EXPECT_EQ(expected.m_output, "");
        const ZorvaTest::PlayedProject played = ZorvaTest::PlayProjectText(c.m_clashing, "user-code-together", 3);
        EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 1u) << played.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, c.m_report), 1u) << played.m_output;
        EXPECT_EQ(played.m_image.m_width, 160);
        if (played.m_image.m_width == 160 && expected.m_image.m_width == 160)
        {
            EXPECT_LE(ZorvaTest::LargestDifference(played.m_image, expected.m_image), 1);
        }
    }
}

// A second code generator joins the dissolve on frame 3: the changed pair is weighed again and
// told again, the unchanged one before it once.
TEST(UserCode, AClashingPairIsWeighedAgainOnceEitherSideChanges)
{
    const std::string generator = R"("m_nodeRef": [ "0" ], )" + Source(kHalfGenerator);
    const std::string nodes = GlowingLayer(kDissolveSlotName) + Node("21", "Beat", kCodeGenerator, generator) +
                              Node("23", "Tick", kCodeGenerator, generator, 3) + Flicker(R"("21", "23")");
    const ZorvaTest::PlayedProject played =
        ZorvaTest::PlayProjectText(RoomWith(nodes), "user-code-changed-clash", 4);
    EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), 2u) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "with code generator `Beat'); the mesh is drawn"), 1u)
        << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "with code generators `Beat', `Tick'); the mesh is drawn"), 1u)
        << played.m_output;
}

// Seventeen boxes under the spot, one past the sixteen rejections the check once kept, each with a
// material of its own whose code layer declares the dissolve slot's name (a constant of its own in
// each) and a dissolve by one shared code generator: seventeen pairs that clash in the light's maps.
// Each is compiled and told once, and no frame after the first compiles anything.
TEST(UserCode, ClashingPairsPastSixteenAreEachToldOnceAndNotCompiledAgain)
{
    constexpr int kBoxes = 17;
    std::string nodes = Node("21", "Beat", kCodeGenerator, R"("m_nodeRef": [ "0" ], )" + Source(kHalfGenerator));
    for (int i = 0; i < kBoxes; ++i)
    {
        const std::string material = std::to_string(100 + i), layer = std::to_string(200 + i),
                          box = std::to_string(300 + i), dissolve = std::to_string(400 + i);
        const std::string x = std::to_string(1.1 + 0.25 * (i % 5)), z = std::to_string(-0.5 + 0.25 * (i / 5));
        nodes += Node(material.c_str(), "Box material", "7630962274584023393", R"("m_nodeRef": [ "0" ])") +
                 CodeLayer("void DissolveShader(in Surface surface, inout float opacity) { opacity = " +
                               std::to_string(i) + ".0; }\nvoid main(Surface surface, inout Material material) {}",
                           material.c_str(), layer.c_str()) +
                 Node(box.c_str(), "Box", "14210849566046934571",
                      R"("m_nodeProperties": { "m_shape": { "m_data": "0", "m_flags": "0" },
                           "m_translate": { "m_data": { "x": ")" + x + R"(", "y": "0.05", "z": ")" + z +
                          R"(" }, "m_flags": "0" },
                           "m_scale": { "m_data": { "x": "0.05", "y": "0.05", "z": "0.05" }, "m_flags": "0" } },
                         "m_nodeRef": [ "0" ], "m_nodeRefs": { "m_material": [ ")" + material + R"(" ] })") +
                 Node(dissolve.c_str(), "Cut", "16034517045520797635",
                      R"("m_nodeRef": [ ")" + box + R"(" ], "m_nodeRefs": { "m_generators": [ "21" ] })");
    }
    const ZorvaTest::PlayedProject played =
        ZorvaTest::PlayProjectText(RoomWith(nodes), "user-code-many-clashes", 3, "160x90", true);
    EXPECT_EQ(played.m_exitCode, 0) << played.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(played.m_output, "SceneRunner:"), size_t(kBoxes)) << played.m_output;
    std::set<std::string> pairs;
    const std::regex told(R"(The shading layers of material (\d+) and the dissolve of mesh (\d+) do not compile )"
                          R"(together in program `RSMRender')");
    for (std::sregex_iterator at(played.m_output.begin(), played.m_output.end(), told), end; at != end; ++at)
        pairs.insert((*at)[1].str() + "/" + (*at)[2].str());
    EXPECT_EQ(pairs.size(), size_t(kBoxes)) << "each pair told, and told once";
    ASSERT_EQ(played.m_compiles.size(), 3u);
    EXPECT_GT(played.m_compiles[0], 0u);
    EXPECT_EQ(played.m_compiles[1], 0u);
    EXPECT_EQ(played.m_compiles[2], 0u);
}
