// Values a project may hold that the engine cannot use as they are, played by the scene runner.
// A value that is not finite, from the project file, a keyframe or a modifier, is refused where
// it enters its property: the property keeps its last finite value (or the node's own when it
// never had one). A value outside the range its consumer works in is changed to fit. Either way
// the frame is drawn as with the value used, and the runner prints one report for the property
// however many frames it lasts. The values of one fixture are played together, in one run with
// them and one with the values used in their place.

#include "ProjectEdits.h"
#include "RenderProjectText.h"
#include "Support/FixtureProject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// One value of a table: in the fixture's text `m_from` becomes `m_bad` in the run with the values
// and `m_used` in the run with the values used, and the first run says `m_report` once.
struct Value
{
    const char* m_what;
    std::string m_from, m_bad, m_used;
    std::string m_report;
};

// Frames `frames` of the two runs: the one with the values prints their reports, one line each,
// and draws what the other draws. Non-finite values that reached the shaders blacked out whole
// frames or lit areas; a pixel or two of llvmpipe's run-to-run noise is allowed.
void ExpectDrawnAsTheValuesUsed(const std::string& fixture, const std::vector<Value>& values, const std::vector<int>& frames)
{
    std::string bad = fixture, used = fixture;
    for (const Value& value : values)
    {
        bad = ZorvaTest::ReplaceOnce(bad, value.m_from, value.m_bad);
        used = ZorvaTest::ReplaceOnce(used, value.m_from, value.m_used);
    }
    const Played withBad = Play(bad, frames);
    const Played withUsed = Play(used, frames);
    EXPECT_EQ(withUsed.m_output, "") << "nothing failed, so nothing is printed";
    EXPECT_EQ(ZorvaTest::Occurrences(withBad.m_output, "\n"), values.size()) << withBad.m_output;
    for (const Value& value : values)
        EXPECT_EQ(ZorvaTest::Occurrences(withBad.m_output, value.m_report), 1u) << value.m_what << "\n" << withBad.m_output;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_LE(ZorvaTest::DifferingPercent(withBad.m_frames[i], withUsed.m_frames[i], 2), 0.1) << "frame " << frames[i];
}

// A property's text with the keyframes {frame, value} on one track, in the project file's form.
std::string Keyed(const std::string& property, const std::string& data, int track,
                  const std::vector<std::pair<int, std::string>>& keys)
{
    std::string text = "\"" + property + R"(": { "m_data": )" + data + R"(, "m_flags": "4", "m_keyframes": { ")" +
                       std::to_string(track) + R"(": [ )";
    for (size_t i = 0; i < keys.size(); ++i)
        text += (i ? ", " : "") + std::string(R"({ "m_frameIndex": ")") + std::to_string(keys[i].first) +
                R"(", "m_value": ")" + keys[i].second + "\" }";
    return text + " ] } }";
}

// A property's text with a plain value, in the project file's form.
std::string Plain(const std::string& property, const std::string& data, const char* flags = "0")
{
    return "\"" + property + R"(": { "m_data": )" + data + R"(, "m_flags": ")" + flags + "\" }";
}
} // namespace

// The red cube under the sky and the sun, then with a glare and an overlay of a colour generator.
TEST(NonFiniteValues, CompositingScenesAreDrawnAsWithoutThem)
{
    const std::string path = kData + "Compositing.zorva";
    const std::string camera = R"({ "x": "0", "y": "0", "z": "4" })";
    ExpectDrawnAsTheValuesUsed(
        ZorvaTest::ReadText(path),
        {{"camera translation NaN by a keyframe from frame 2", Plain("m_translate", camera),
          Keyed("m_translate", camera, 2, {{1, "4"}, {2, "nan"}}), Plain("m_translate", camera),
          "Value nan of `m_translate' of node `Camera' is not finite; keeping (0, 0, 4)"},
         {"sun intensity inf in the project", Plain("m_lightIntensity", R"("2")") + ",",
          Plain("m_lightIntensity", R"("inf")") + ",", "",
          "Value inf of `m_lightIntensity' of node `Sun' is not finite; keeping 5"}},
        {3});
    // The modifier's 3e38 multiplies the glare's intensity past the largest float.
    const std::string glare = Plain("m_intensity", R"("1.5")") + " } },";
    const std::string overlay = Plain("m_intensity", R"("0.75")");
    ExpectDrawnAsTheValuesUsed(
        ZorvaTest::ProjectWithNodesEnabled(path, {"Glare", "Overlay", "Tint", "Huge"}),
        {{"glare intensity inf from a multiplying constant modifier", glare,
          Plain("m_intensity", R"("1.5")", "8") + R"( }, "m_nodeRefs": { "m_intensity": [ "16" ] } },)", glare,
          "Value inf of `m_intensity' of node `Glare' is not finite; keeping 1.5"},
         {"overlay intensity NaN by a keyframe", overlay, Keyed("m_intensity", R"("0.75")", 0, {{1, "nan"}}), overlay,
          "Value nan of `m_intensity' of node `Overlay' is not finite; keeping 0.75"},
         {"colour generator's red -inf in the project", R"("x": "0.2", )", R"("x": "-inf", )", "",
          "Value -inf of `m_color' of node `Tint' is not finite; keeping (1, 0.4, 1, 1)"}},
        {3});
}

// The particle ball's lighting volume with its blur falloff NaN for frames 16 to 20 (black spread
// through the particles for seconds after it came back), and the hills' terrain with its LOD
// threshold NaN for five frames (frames of more than a second, and buffers kept to the end).
TEST(NonFiniteValues, ParticleLightingAndTerrainAreDrawnAsWithoutThem)
{
    const std::string absorbance = Plain("m_absorbanceScaleForGeometry", R"("1")");
    ExpectDrawnAsTheValuesUsed(ZorvaTest::ReadText(kData + "ParticleLighting.zorva"),
                               {{"blur falloff NaN for frames 16 to 20", absorbance,
                                 absorbance + ", " +
                                     Keyed("m_blurFalloff", R"("9")", 0, {{15, "9"}, {16, "nan"}, {20, "nan"}, {21, "9"}}),
                                 absorbance, "Value nan of `m_blurFalloff' of node `Lighting' is not finite; keeping 9"}},
                               {18, 24});
    const std::string threshold = Plain("m_lodThreshold", R"("0.5")");
    ExpectDrawnAsTheValuesUsed(
        ZorvaTest::ProjectWithNodesEnabled(kData + "GeneratedGeometry.zorva", {"Terrain camera", "Terrain"}),
        {{"LOD threshold NaN for frames 16 to 20", threshold,
          Keyed("m_lodThreshold", R"("0.5")", 0, {{15, "0.5"}, {16, "nan"}, {20, "nan"}, {21, "0.5"}}), threshold,
          "Value nan of `m_lodThreshold' of node `Terrain' is not finite; keeping 0.5"}},
        {18, 24});
}

// Changed to fit without a word before: a camera's field of view, the ray-traced GI's mode, a
// procedural mesh's grid side, a sphere's counts (uncapped) and a spot's cone (unclamped). A NaN
// field of view is refused as not finite.
TEST(ClampedValues, EachIsToldOnceAndDrawnAsTheValueUsed)
{
    const auto fovY = [](const char* value) { return Plain("m_fovY", std::string("\"") + value + "\""); };
    const std::string shape = Plain("m_shape", R"("1")");
    ExpectDrawnAsTheValuesUsed(
        ZorvaTest::ReadText(kData + "LitSphere.zorva"),
        {{"sphere segments 65536", shape, shape + ", " + Plain("m_sphereSegmentCount", R"("65536")"),
          shape + ", " + Plain("m_sphereSegmentCount", R"("1024")"),
          "Count 65536 of `Runtime::ShapeNode::m_sphereSegmentCount' is outside [0, 1024]; using 1024"},
         {"sphere rings 65536", shape, shape + ", " + Plain("m_sphereRingCount", R"("65536")"),
          shape + ", " + Plain("m_sphereRingCount", R"("512")"),
          "Count 65536 of `Runtime::ShapeNode::m_sphereRingCount' is outside [0, 512]; using 512"},
         {"field of view NaN", fovY("40"), fovY("nan"), fovY("40"),
          "Value nan of `m_fovY' of node `Camera' is not finite; keeping 40"}},
        {3});
    ExpectDrawnAsTheValuesUsed(
        ZorvaTest::ReadText(kData + "SpotLight.zorva"),
        {{"spot cone 200 degrees", Plain("m_spotOuterAngle", R"("80")"), Plain("m_spotOuterAngle", R"("200")"),
          Plain("m_spotOuterAngle", R"("180")"),
          "Value 200 of `Runtime::LightNode::m_spotOuterAngle' is outside [0, 180]; using 180"},
         {"field of view 179", fovY("40"), fovY("179"), fovY("100"),
          "Value 179 of `Runtime::CameraNode::m_fovY' is outside [10, 100]; using 100"}},
        {3});
    const std::string giMode = R"("m_mode": {"m_data": "0", "m_flags": "0"}}, "m_nodeRefs": {"m_ignoredLights": []})";
    const auto withGIMode = [](const char* value) {
        return std::string(R"("m_mode": {"m_data": ")") + value + R"(", "m_flags": "0"}}, "m_nodeRefs": {"m_ignoredLights": []})";
    };
    ExpectDrawnAsTheValuesUsed(
        ZorvaTest::ConnectToRoot(ZorvaTest::ReadText(kData + "RaytracedGIRoom.zorva"), {"Raytraced GI"}),
        {{"GI mode 99", giMode, withGIMode("99"), withGIMode("2"),
          "Value 99 of `Lighting::RaytracedGI::Mode' is out of range; using 2"},
         {"field of view 0", R"("m_fovY": {"m_data": "60")", R"("m_fovY": {"m_data": "0")", R"("m_fovY": {"m_data": "10")",
          "Value 0 of `Runtime::CameraNode::m_fovY' is outside [10, 100]; using 10"}},
        {3});
    const auto grid = [](const char* x) {
        return Plain("m_gridResolution", std::string(R"({ "x": ")") + x + R"(", "y": "16", "z": "16" })");
    };
    ExpectDrawnAsTheValuesUsed(
        ZorvaTest::ReadText(kData + "ProceduralMesh.zorva"),
        {{"grid side 1024", Plain("m_gridResolution", R"({ "x": "48", "y": "48", "z": "48" })"), grid("1024"), grid("512"),
          "Count 1024 of `Runtime::ProceduralMeshNode::m_gridResolution' is outside [1, 512]; using 512"}},
        {3});
}
