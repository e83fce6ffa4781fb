// Values a project may hold that the engine cannot use as they are, played by the scene runner.
// A value that is not finite, from the project file, a keyframe or a modifier, is refused where
// it enters its property: the property keeps its last finite value (or the node's own when it
// never had one). A value outside the range its consumer works in is changed to fit. Either way
// the frame is drawn as the run with the value used, and the runner prints one report for the
// property however many frames it lasts.

#include "ProjectEdits.h"
#include "RenderProjectText.h"
#include "Support/FixtureProject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
const std::string kData = std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/";

struct Played
{
    std::string m_output;
    std::vector<ZorvaTest::Image> m_frames;
};

// Frames `frames` (ascending) of one run of the project's text at 160x90.
Played Play(const std::string& text, const std::vector<int>& frames)
{
    const auto quote = [](const std::string& s) { return "'" + s + "'"; };
    ZorvaTest::TempFolder folder("non-finite-values");
    const std::filesystem::path project = folder.path() / "Project.zorva";
    std::ofstream(project) << text;
    std::string list;
    for (const int frame : frames)
        list += (list.empty() ? "" : ",") + std::to_string(frame);
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 600 " + quote(SCENE_RUNNER) + " " + quote(project.string()) +
                              " --size 160x90 --frames " + list + " --output " + quote(folder.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Played played{result.output, {}};
    for (const int frame : frames)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame%04d.png", frame);
        played.m_frames.push_back(ZorvaTest::LoadPNG((folder.path() / name).string()));
    }
    return played;
}

struct Row
{
    const char* m_what;
    std::string m_bad;       // the project with the value that is not finite or out of range
    std::string m_reference; // the same project without it, or with the value used in its place
    const char* m_report;    // what the one report says
};

// Frames `frames` of each row's two projects: the bad one prints one report and draws what the
// reference draws. Non-finite values that reached the shaders blacked out whole frames or lit
// areas; a pixel or two of llvmpipe's run-to-run noise is allowed.
void ExpectDrawnAsWithout(const std::vector<Row>& rows, const std::vector<int>& frames)
{
    std::map<std::string, Played> references; // rows share some: each is played once
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_what);
        const Played bad = Play(row.m_bad, frames);
        auto reference = references.find(row.m_reference);
        if (reference == references.end())
        {
            reference = references.emplace(row.m_reference, Play(row.m_reference, frames)).first;
            EXPECT_EQ(reference->second.m_output, "") << "nothing failed, so nothing is printed";
        }
        EXPECT_EQ(ZorvaTest::Occurrences(bad.m_output, "\n"), 1u) << bad.m_output;
        EXPECT_EQ(ZorvaTest::Occurrences(bad.m_output, row.m_report), 1u) << bad.m_output;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_LE(ZorvaTest::DifferingPercent(bad.m_frames[i], reference->second.m_frames[i], 2), 0.1)
                << "frame " << frames[i];
    }
}

// A track of keys {frame, value} for a property, in the project file's form.
std::string Keys(const std::vector<std::pair<int, std::string>>& keys)
{
    std::string text = "[ ";
    for (const auto& [frame, value] : keys)
        text += (text.size() > 2 ? ", " : "") + std::string(R"({ "m_frameIndex": ")") + std::to_string(frame) +
                R"(", "m_value": ")" + value + "\" }";
    return text + " ]";
}
} // namespace

// The red cube under the sky and the sun, with a glare and an overlay of a colour generator.
TEST(NonFiniteValues, CompositingSceneIsDrawnAsWithoutThem)
{
    const std::string path = kData + "Compositing.zorva";
    const std::string plain = ZorvaTest::ReadText(path);
    const std::string effects = ZorvaTest::ProjectWithNodesEnabled(path, {"Glare", "Overlay", "Tint"});
    const std::string camera = R"("m_translate": { "m_data": { "x": "0", "y": "0", "z": "4" }, "m_flags": "0" })";
    const std::string sun = R"("m_lightIntensity": { "m_data": "2", "m_flags": "0" },)";
    const std::string glare = R"("m_intensity": { "m_data": "1.5", "m_flags": "0" } } },)";
    const std::string overlay = R"("m_intensity": { "m_data": "0.75", "m_flags": "0" })";
    const std::vector<Row> rows = {
        {"camera translation NaN by a keyframe from frame 2",
         ZorvaTest::ReplaceOnce(plain, camera,
                                R"("m_translate": { "m_data": { "x": "0", "y": "0", "z": "4" }, "m_flags": "4", )"
                                R"("m_keyframes": { "2": )" + Keys({{1, "4"}, {2, "nan"}}) + " } }"),
         plain, "`m_translate' of node `Camera'"},
        {"sun intensity inf in the project",
         ZorvaTest::ReplaceOnce(plain, sun, R"("m_lightIntensity": { "m_data": "inf", "m_flags": "0" },)"),
         ZorvaTest::ReplaceOnce(plain, sun, ""), "`m_lightIntensity' of node `Sun'"},
        // 1.5 times 3e38 overflows.
        {"glare intensity inf from a multiplying constant modifier",
         ZorvaTest::ReplaceOnce(ZorvaTest::ProjectWithNodesEnabled(path, {"Glare", "Overlay", "Tint", "Huge"}), glare,
                                R"("m_intensity": { "m_data": "1.5", "m_flags": "8" } }, )"
                                R"("m_nodeRefs": { "m_intensity": [ "16" ] } },)"),
         effects, "`m_intensity' of node `Glare'"},
        {"overlay intensity NaN by a keyframe",
         ZorvaTest::ReplaceOnce(effects, overlay,
                                R"("m_intensity": { "m_data": "0.75", "m_flags": "4", "m_keyframes": { "0": )" +
                                    Keys({{1, "nan"}}) + " } }"),
         effects, "`m_intensity' of node `Overlay'"},
        {"colour generator's red -inf in the project", ZorvaTest::ReplaceOnce(effects, R"("x": "0.2")", R"("x": "-inf")"),
         ZorvaTest::ReplaceOnce(effects, R"("x": "0.2", )", ""), "`m_color' of node `Tint'"},
    };
    ExpectDrawnAsWithout(rows, {3});
}

// The particle ball's lighting volume with its blur falloff NaN for frames 16 to 20 (black spread
// through the particles for seconds after it came back), and the hills' terrain with its LOD
// threshold NaN for five frames (frames of more than a second, and buffers kept to the end).
TEST(NonFiniteValues, ParticleLightingAndTerrainAreDrawnAsWithoutThem)
{
    const std::string particles = ZorvaTest::ReadText(kData + "ParticleLighting.zorva");
    const std::string absorbance = R"("m_absorbanceScaleForGeometry": { "m_data": "1", "m_flags": "0" })";
    const std::string terrain =
        ZorvaTest::ProjectWithNodesEnabled(kData + "GeneratedGeometry.zorva", {"Terrain camera", "Terrain"});
    const std::string threshold = R"("m_lodThreshold": { "m_data": "0.5", "m_flags": "0" })";
    ExpectDrawnAsWithout(
        {{"blur falloff NaN for frames 16 to 20",
          ZorvaTest::ReplaceOnce(particles, absorbance,
                                 absorbance + R"(, "m_blurFalloff": { "m_data": "9", "m_flags": "4", "m_keyframes": { "0": )" +
                                     Keys({{15, "9"}, {16, "nan"}, {20, "nan"}, {21, "9"}}) + " } }"),
          particles, "`m_blurFalloff' of node `Lighting'"},
         {"LOD threshold NaN for frames 16 to 20",
          ZorvaTest::ReplaceOnce(terrain, threshold,
                                 R"("m_lodThreshold": { "m_data": "0.5", "m_flags": "4", "m_keyframes": { "0": )" +
                                     Keys({{15, "0.5"}, {16, "nan"}, {20, "nan"}, {21, "0.5"}}) + " } }"),
          terrain, "`m_lodThreshold' of node `Terrain'"}},
        {18, 24});
}

// Changed to fit without a word before: a camera's field of view, the ray-traced GI's mode, a
// procedural mesh's grid side, a sphere's counts (uncapped) and a spot's cone (unclamped). A NaN
// field of view is refused as not finite.
TEST(ClampedValues, EachIsToldOnceAndDrawnAsTheValueUsed)
{
    const std::string sphere = ZorvaTest::ReadText(kData + "LitSphere.zorva");
    const std::string fovY = R"("m_fovY": { "m_data": "40", "m_flags": "0" })";
    const auto withFovY = [&](const char* value) {
        return ZorvaTest::ReplaceOnce(sphere, fovY, std::string(R"("m_fovY": { "m_data": ")") + value + R"(", "m_flags": "0" })");
    };
    const std::string shape = R"("m_shape": { "m_data": "1", "m_flags": "0" })";
    const auto withSphere = [&](const char* property, const char* value) {
        return ZorvaTest::ReplaceOnce(sphere, shape,
                                      shape + ", \"" + property + R"(": { "m_data": ")" + value + R"(", "m_flags": "0" })");
    };
    const std::string room = ZorvaTest::ConnectToRoot(ZorvaTest::ReadText(kData + "RaytracedGIRoom.zorva"), {"Raytraced GI"});
    const std::string giMode = R"("m_mode": {"m_data": "0", "m_flags": "0"}}, "m_nodeRefs": {"m_ignoredLights": []})";
    const auto withGIMode = [&](const char* value) {
        return ZorvaTest::ReplaceOnce(room, giMode, std::string(R"("m_mode": {"m_data": ")") + value +
                                                        R"(", "m_flags": "0"}}, "m_nodeRefs": {"m_ignoredLights": []})");
    };
    const std::string meshes = ZorvaTest::ReadText(kData + "ProceduralMesh.zorva");
    const std::string grid = R"("m_gridResolution": { "m_data": { "x": "48", "y": "48", "z": "48" }, "m_flags": "0" })";
    const auto withGrid = [&](const char* x) {
        return ZorvaTest::ReplaceOnce(meshes, grid, std::string(R"("m_gridResolution": { "m_data": { "x": ")") + x +
                                                        R"(", "y": "16", "z": "16" }, "m_flags": "0" })");
    };
    const std::string spot = ZorvaTest::ReadText(kData + "SpotLight.zorva");
    const std::string outer = R"("m_spotOuterAngle": { "m_data": "80", "m_flags": "0" })";
    const auto withOuter = [&](const char* value) {
        return ZorvaTest::ReplaceOnce(spot, outer, std::string(R"("m_spotOuterAngle": { "m_data": ")") + value + R"(", "m_flags": "0" })");
    };
    ExpectDrawnAsWithout(
        {{"field of view 0", withFovY("0"), withFovY("10"),
          "Value 0 of `Runtime::CameraNode::m_fovY' is outside [10, 100]; using 10"},
         {"field of view 179", withFovY("179"), withFovY("100"),
          "Value 179 of `Runtime::CameraNode::m_fovY' is outside [10, 100]; using 100"},
         {"field of view NaN", withFovY("nan"), sphere, "Value nan of `m_fovY' of node `Camera' is not finite; keeping 40"},
         {"GI mode 99", withGIMode("99"), withGIMode("2"), "Value 99 of `Lighting::RaytracedGI::Mode' is out of range; using 2"},
         {"grid side 1024", withGrid("1024"), withGrid("512"),
          "Count 1024 of `Runtime::ProceduralMeshNode::m_gridResolution' is outside [1, 512]; using 512"},
         {"sphere segments 65536", withSphere("m_sphereSegmentCount", "65536"), withSphere("m_sphereSegmentCount", "1024"),
          "Count 65536 of `Runtime::ShapeNode::m_sphereSegmentCount' is outside [0, 1024]; using 1024"},
         {"sphere rings 65536", withSphere("m_sphereRingCount", "65536"), withSphere("m_sphereRingCount", "512"),
          "Count 65536 of `Runtime::ShapeNode::m_sphereRingCount' is outside [0, 512]; using 512"},
         {"spot cone 200 degrees", withOuter("200"), withOuter("180"),
          "Value 200 of `Runtime::LightNode::m_spotOuterAngle' is outside [0, 180]; using 180"}},
        {3});
}
