// Model nodes played by the scene runner: an imported model's meshes drawn with a material whose
// albedo map comes through a texture node, and a deselected mesh gone from the frame.

#include "Scene/Import/GltfFixture.h"
#include "Support/ChildProcess.h"
#include "Support/GLTestContext.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"
#include "Support/VideoWriter.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Two unit-normal quads facing the camera, "Left" over x in [-2, -0.2] and "Right" over
// x in [0.2, 2], both y in [-0.9, 0.9], each mapping the whole texture once.
std::string PairOfQuads()
{
    ZorvaTest::GltfBuilder builder;
    for (const char* name : {"Left", "Right"})
    {
        const float x0 = name[0] == 'L' ? -2.0f : 0.2f;
        const float x1 = x0 + 1.8f;
        const int positions = builder.addData(std::vector<float>{x0, -0.9f, 0, x1, -0.9f, 0, x1, 0.9f, 0, x0, 0.9f, 0},
                                              ZorvaTest::GltfBuilder::FLOAT, "VEC3", 4,
                                              {{"min", {x0, -0.9, 0}}, {"max", {x1, 0.9, 0}}});
        const int normals = builder.addData(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                                            ZorvaTest::GltfBuilder::FLOAT, "VEC3", 4);
        const int uvs = builder.addData(std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}, ZorvaTest::GltfBuilder::FLOAT, "VEC2", 4);
        const int indices = builder.addData(std::vector<unsigned short>{0, 1, 2, 0, 2, 3},
                                            ZorvaTest::GltfBuilder::UNSIGNED_SHORT, "SCALAR", 6);
        const int mesh = builder.append(
            "meshes", {{"name", name},
                       {"primitives",
                        {{{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}},
                          {"indices", indices}}}}});
        builder.append("nodes", {{"name", name}, {"mesh", mesh}});
    }
    builder.m_json["scenes"] = {{{"nodes", {0, 1}}}};
    builder.m_json["scene"] = 0;
    return builder.gltfText();
}

// A 4x4 checker of white and black cells, 2 texels each.
void WriteChecker(const fs::path& path)
{
    std::vector<unsigned char> pixels(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const unsigned char v = ((x / 2 + y / 2) % 2) == 0 ? 255 : 0;
            unsigned char* p = &pixels[(y * 8 + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    ASSERT_TRUE(ZorvaTest::SavePNG(path.string(), 8, 8, 4, pixels.data(), false));
}

struct ModelScene
{
    std::string model = "Pair.gltf";
    std::string meshes = R"({ "m_flags": "1" })"; // the model node's "m_meshes" value
    std::string animation;                         // its "m_animationSource" value
    std::string cameraY = "0";
    std::string cameraZ = "5";
    bool checkered = true; // the white material with the map node's texture, else the model's own
    // The map node after its name and layer: the checker's texture node unless set.
    std::string mapNode = R"("m_nodeTypeId": "11880008449648915205", "m_assetRefs": { "m_texture": "2" })";
    std::string moreAssets; // further entries of "Assets", each with its leading comma
    std::string moreNodes;  // further entries of "Nodes", each with its leading comma
};

// The camera, the model, a white material whose albedo map is the checker's texture node, and
// the procedural sky for light.
std::string ModelProject(const ModelScene& scene)
{
    const std::string material = scene.checkered ? R"(, "m_nodeRefs": { "m_material": [ "3" ] })" : "";
    return R"({
    "Assets": { "1": { "m_name": "Model", "m_filename": ")" + scene.model + R"(" },
                "2": { "m_name": "Checker", "m_filename": "Checker.png" })" +
           scene.moreAssets + R"( },
    "Layers": { "0": { "m_name": "Model", "m_isEnabled": "true", "m_ranges": { "0": { "m_start": "0", "m_end": "100" } } } },
    "Nodes": {
        "0": { "m_name": "Root", "m_layerId": "0", "m_nodeTypeId": "6682294903791433148",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeProperties": { "m_useTAA": { "m_data": "false", "m_flags": "0" } },
               "m_nodeRef": [ "1", "2", "3", "4", "5" ] },
        "1": { "m_name": "Camera", "m_layerId": "0", "m_nodeTypeId": "2983888132439749471",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeProperties": { "m_mode": { "m_data": "3", "m_flags": "0" },
                                     "m_fovY": { "m_data": "50", "m_flags": "0" },
                                     "m_translate": { "m_data": { "x": "0", "y": ")" +
           scene.cameraY + R"(", "z": ")" + scene.cameraZ + R"(" }, "m_flags": "0" } },
               "m_nodeRef": [ "0" ] },
        "2": { "m_name": "Model", "m_layerId": "0", "m_nodeTypeId": "3145902484148352307",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_assetRefs": { "m_model": "1" },
               "m_nodeProperties": { "m_animationSource": { "m_data": ")" +
           scene.animation + R"(", "m_flags": "0" },
                                     "m_meshes": { "m_data": )" +
           scene.meshes + R"(, "m_flags": "0" } },
               "m_nodeRef": [ "0" ])" + material + R"( },
        "3": { "m_name": "Checkered", "m_layerId": "0", "m_nodeTypeId": "7630962274584023393",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeProperties": { "m_albedo": { "m_data": { "x": "1", "y": "1", "z": "1" }, "m_flags": "0" },
                                     "m_roughness": { "m_data": "0.9", "m_flags": "0" } },
               "m_nodeRef": [ "0" ], "m_nodeRefs": { "m_albedoMap": [ "6" ] } },
        "4": { "m_name": "Sky", "m_layerId": "0", "m_nodeTypeId": "6258100527908047407",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_nodeProperties": { "m_intensity": { "m_data": "1", "m_flags": "0" } },
               "m_nodeRef": [ "0" ] },
        "5": { "m_name": "Unused", "m_layerId": "0", "m_nodeTypeId": "6887452586938196662",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } }, "m_nodeRef": [ "0" ] },
        "6": { "m_name": "Map", "m_layerId": "0", "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               )" + scene.mapNode + R"( })" + scene.moreNodes + R"(
    },
    "PlaybackInfo": { "m_start": "1", "m_end": "100" }
})";
}

// The scene played to the last of `frames`; those frames. `files` are copied beside the project,
// then `write` adds files of its own there. What the runner prints goes to `printed` when given,
// else it must print nothing.
std::vector<ZorvaTest::Image> RenderModel(const ModelScene& scene, const std::vector<int>& frames = {2},
                                          const std::vector<fs::path>& files = {},
                                          const std::function<void(const fs::path&)>& write = {},
                                          std::string* printed = nullptr)
{
    ZorvaTest::TempFolder folder("model-scene");
    std::ofstream(folder.path() / "Pair.gltf") << PairOfQuads();
    WriteChecker(folder.path() / "Checker.png");
    for (const fs::path& file : files)
        fs::copy_file(file, folder.path() / file.filename());
    if (write)
        write(folder.path());
    const fs::path project = folder.path() / "Model.zorva";
    std::ofstream(project) << ModelProject(scene);
    const fs::path output = folder.path() / "frames";
    fs::create_directories(output);
    std::string list;
    for (const int frame : frames)
        list += (list.empty() ? "" : ",") + std::to_string(frame);
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand("timeout 900 " + Quote(SCENE_RUNNER) + " " + Quote(project.string()) +
                              " --size 160x90 --frames " + list + " --output " + Quote(output.string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    if (printed != nullptr)
        *printed = result.output;
    else
        EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    std::vector<ZorvaTest::Image> images;
    for (const int frame : frames)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame%04d.png", frame);
        images.push_back(ZorvaTest::LoadPNG((output / name).string()));
    }
    return images;
}

int Sum(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return p[0] + p[1] + p[2];
}

// Shading and the edges of cells move a few levels; the checker and the quads do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

TEST(ModelScenes, TheCheckerShowsOnBothMeshesAndADeselectedMeshIsGone)
{
    const ZorvaTest::Image both = RenderModel({}).front();
    ASSERT_EQ(both.m_width, 160);
    // Neighbouring cells of each quad differ: the map reaches the material.
    for (const int x0 : {41, 85})
    {
        const int dark = std::min(Sum(both, x0 + 4, 32), Sum(both, x0 + 13, 32));
        const int light = std::max(Sum(both, x0 + 4, 32), Sum(both, x0 + 13, 32));
        EXPECT_GT(light, dark + 150) << "quad at " << x0;
    }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(both, "SceneRunner", "ModelChecker", kTolerance));

    ModelScene leftOnly;
    leftOnly.meshes = R"({ "m_flags": "0", "m_meshes": { "0": "Left" } })";
    const ZorvaTest::Image left = RenderModel(leftOnly).front();
    ASSERT_EQ(left.m_width, 160);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(left, "SceneRunner", "ModelCheckerLeftOnly", kTolerance));
    for (const int y : {32, 45, 58})
        EXPECT_NEAR(Sum(left, 50, y), Sum(both, 50, y), 24) << "the left quad stays";
    // Where the right quad was, neighbouring cells no longer differ: only the sky is left.
    EXPECT_LT(std::abs(Sum(left, 89, 32) - Sum(left, 98, 32)), 30);
    EXPECT_GT(std::abs(Sum(both, 89, 32) - Sum(both, 98, 32)), 150);
}

// Differing pixels (any channel off by more than 24) between two frames.
int DifferingPixels(const ZorvaTest::Image& a, const ZorvaTest::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.m_height; ++y)
        for (int x = 0; x < a.m_width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])) > 24)
                {
                    ++count;
                    break;
                }
    return count;
}

// Public sample models (Tests/SceneRunner/Data/Models, see its README for their licences).
TEST(ModelScenes, SampleModelsRenderAndTheirAnimationsMoveThem)
{
    const fs::path models = fs::path(ZORVA_SOURCE_DIR) / "Tests/SceneRunner/Data/Models";
    struct Case
    {
        const char* name;
        ModelScene scene;
        std::vector<int> frames;
        std::vector<fs::path> files;
    };
    const Case cases[] = {
        {"ModelTextured", {"BoxTextured.glb", R"({ "m_flags": "1" })", "", "0", "3", false}, {2}, {models / "BoxTextured.glb"}},
        // The skin bends its upper half; the cube's weights swell and squeeze its faces.
        {"ModelSkinned", {"simple_skin.gltf", R"({ "m_flags": "1" })", "<untitled>", "1", "5", false}, {1, 36},
         {models / "simple_skin.gltf"}},
        {"ModelMorphing", {"AnimatedMorphCube.gltf", R"({ "m_flags": "1" })", "Square", "0", "5", false}, {1, 30},
         {models / "AnimatedMorphCube.gltf", models / "AnimatedMorphCube.bin"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<ZorvaTest::Image> images = RenderModel(c.scene, c.frames, c.files);
        for (size_t i = 0; i < images.size(); ++i)
        {
            ASSERT_EQ(images[i].m_width, 160);
            EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(images[i], "SceneRunner",
                                                        std::string(c.name) + "Frame" + std::to_string(c.frames[i]),
                                                        kTolerance));
        }
        if (images.size() == 2)
        {
            EXPECT_GT(DifferingPixels(images[0], images[1]), 40) << "the animation moved the model";
        }
    }
}

namespace
{
// The probe shows the clip colour's hue: every channel the colour has bright stands well above
// every channel it has dark, whatever the light did to the level.
::testing::AssertionResult ShowsColour(const ZorvaTest::Image& image, int x, int y, ZorvaTest::ClipRgb colour)
{
    const auto* p = image.at(x, y);
    const int expected[3] = {colour.r, colour.g, colour.b};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (expected[i] > expected[j] && int(p[i]) < int(p[j]) + 40)
                return ::testing::AssertionFailure() << "(" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2])
                                                     << ") at " << x << ", " << y << " against (" << colour.r << ", "
                                                     << colour.g << ", " << colour.b << ")";
    return ::testing::AssertionSuccess();
}
} // namespace

// A clip written by the test, played by a video node into the material's albedo map: each
// timeline frame shows the clip's frame of its time, and the flip turns it upside down.
TEST(ModelScenes, AVideoNodeShowsTheClipsFrameOfTheTimelineFrame)
{
    const auto writeClip = [](const fs::path& folder) {
        ASSERT_TRUE(ZorvaTest::WriteColourClip((folder / "Clip.mp4").string(), 64, 64, 12));
    };
    ModelScene scene;
    scene.moreAssets = R"(, "3": { "m_name": "Clip", "m_filename": "Clip.mp4" })";
    scene.mapNode = R"("m_nodeTypeId": "878552253440529861", "m_assetRefs": { "m_video": "3" })";
    const std::vector<ZorvaTest::Image> frames = RenderModel(scene, {1, 3}, {}, writeClip);
    ModelScene flipped = scene;
    flipped.mapNode = R"("m_nodeTypeId": "878552253440529861", "m_assetRefs": { "m_video": "3" },
               "m_nodeProperties": { "m_flipVideo": { "m_data": "true", "m_flags": "0" } })";
    const ZorvaTest::Image upsideDown = RenderModel(flipped, {3}, {}, writeClip).front();
    ASSERT_EQ(frames[0].m_width, 160);
    ASSERT_EQ(frames[1].m_width, 160);
    ASSERT_EQ(upsideDown.m_width, 160);

    for (const int x : {58, 101}) // one probe on each quad
    {
        EXPECT_TRUE(ShowsColour(frames[0], x, 36, ZorvaTest::ClipColour(1, true))) << "frame 1, top";
        EXPECT_TRUE(ShowsColour(frames[0], x, 54, ZorvaTest::ClipColour(1, false))) << "frame 1, bottom";
        EXPECT_TRUE(ShowsColour(frames[1], x, 36, ZorvaTest::ClipColour(3, true))) << "frame 3, top";
        EXPECT_TRUE(ShowsColour(frames[1], x, 54, ZorvaTest::ClipColour(3, false))) << "frame 3, bottom";
        EXPECT_TRUE(ShowsColour(upsideDown, x, 36, ZorvaTest::ClipColour(3, false))) << "flipped frame 3, top";
        EXPECT_TRUE(ShowsColour(upsideDown, x, 54, ZorvaTest::ClipColour(3, true))) << "flipped frame 3, bottom";
    }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(frames[0], "SceneRunner", "VideoFrame1", kTolerance));
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(frames[1], "SceneRunner", "VideoFrame3", kTolerance));
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(upsideDown, "SceneRunner", "VideoFlippedFrame3", kTolerance));

    // A clip cut short does not play: one report over all the frames, and the placeholder's
    // dark checker on the quads.
    const auto writeCutClip = [](const fs::path& folder) {
        const fs::path whole = folder / "Whole.mp4";
        ASSERT_TRUE(ZorvaTest::WriteColourClip(whole.string(), 64, 64, 12));
        fs::copy_file(whole, folder / "Clip.mp4");
        fs::resize_file(folder / "Clip.mp4", fs::file_size(whole) / 2);
    };
    std::string output;
    const ZorvaTest::Image broken = RenderModel(scene, {3}, {}, writeCutClip, &output).front();
    ASSERT_EQ(broken.m_width, 160);
    size_t reports = 0;
    for (size_t at = output.find("Unable to play video"); at != std::string::npos;
         at = output.find("Unable to play video", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << output;
    EXPECT_NE(output.find("Clip.mp4"), std::string::npos) << output;
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(broken, "SceneRunner", "VideoPlaceholder", kTolerance));
}

namespace
{
// A 2-unit box turned to show its front, its top and its right side: the front face in group
// "Front" with the red material, the top in "Top" with the checker map, the other faces in
// "Sides" in blue. Written with its material library.
void WriteObjBox(const fs::path& folder)
{
    const glm::mat3 turn = glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(-35.0f), glm::vec3(0, 1, 0)) *
                                     glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(1, 0, 0)));
    struct Face
    {
        const char* group;
        glm::vec3 normal, right, up; // right x up = normal
    };
    const Face faces[] = {
        {"Front", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {"Top", {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {"Sides", {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {"Sides", {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"Sides", {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  {"Sides", {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    std::ofstream obj(folder / "Box.obj");
    obj << "mtllib Box.mtl\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    int vertex = 1;
    for (int f = 0; f < 6; ++f)
    {
        const Face& face = faces[f];
        const glm::vec3 n = turn * face.normal;
        obj << "vn " << n.x << " " << n.y << " " << n.z << "\n";
        for (const glm::vec2& corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
        {
            const glm::vec3 p = turn * (face.normal + corner.x * face.right + corner.y * face.up);
            obj << "v " << p.x << " " << p.y << " " << p.z << "\n";
        }
        const char* material = f == 0 ? "Red" : f == 1 ? "Checkered" : "Blue";
        obj << "g " << face.group << "\nusemtl " << material << "\n";
        const int v = vertex, n1 = f + 1;
        obj << "f " << v << "/1/" << n1 << " " << v + 1 << "/2/" << n1 << " " << v + 2 << "/3/" << n1 << "\n";
        obj << "f " << v << "/1/" << n1 << " " << v + 2 << "/3/" << n1 << " " << v + 3 << "/4/" << n1 << "\n";
        vertex += 4;
    }
    std::ofstream(folder / "Box.mtl") << "newmtl Red\nKd 0.8 0.1 0.1\n\n"
                                         "newmtl Checkered\nKd 1 1 1\nmap_Kd Checker.png\n\n"
                                         "newmtl Blue\nKd 0.1 0.2 0.8\n";
}
} // namespace

// An OBJ model with its material library through the model node: three groups, three meshes,
// each with its own material, one of them mapped.
TEST(ModelScenes, AnObjBoxShowsItsMaterialsThroughTheModelNode)
{
    ModelScene scene;
    scene.model = "Box.obj";
    scene.checkered = false;
    const ZorvaTest::Image box = RenderModel(scene, {2}, {}, WriteObjBox).front();
    ASSERT_EQ(box.m_width, 160);
    EXPECT_TRUE(ShowsColour(box, 55, 50, {230, 30, 30})) << "the front is red";
    EXPECT_TRUE(ShowsColour(box, 95, 50, {30, 30, 230})) << "the right side is blue";
    // The top shows the checker map: both light and dark cells on it.
    int light = 0, dark = 0;
    for (int y = 20; y <= 28; ++y)
        for (int x = 72; x <= 96; ++x)
        {
            light += Sum(box, x, y) > 3 * 120;
            dark += Sum(box, x, y) < 3 * 40;
        }
    EXPECT_GT(light, 10);
    EXPECT_GT(dark, 10);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(box, "SceneRunner", "ModelObjBox", kTolerance));
}

// A code filter whose text is a shader asset file beside the project: the checker comes out
// inverted.
TEST(ModelScenes, ACodeFilterRunsTheShaderAssetOnTheTexture)
{
    const auto writeShader = [](const fs::path& folder) {
        std::ofstream(folder / "Invert.glsl") << "vec4 main(vec2 uv, vec4 color)\r\n{\r\n"
                                                 "    return vec4(1.0 - color.xyz, color.w);\r\n}\r\n";
    };
    const ZorvaTest::Image plain = RenderModel({}).front();
    ModelScene scene;
    scene.moreAssets = R"(, "3": { "m_name": "Invert", "m_filename": "Invert.glsl" })";
    scene.moreNodes = R"(,
        "7": { "m_name": "Invert", "m_layerId": "0", "m_nodeTypeId": "5823548632137126616",
               "m_ranges": { "0": { "m_start": "0", "m_end": "100" } },
               "m_assetRefs": { "m_shader": "3" }, "m_nodeRef": [ "6" ] })";
    const ZorvaTest::Image inverted = RenderModel(scene, {2}, {}, writeShader).front();
    ASSERT_EQ(inverted.m_width, 160);
    for (const int x0 : {41, 85})
    {
        // The cell that was light is dark now, and the other way round.
        const int before = Sum(plain, x0 + 4, 32) - Sum(plain, x0 + 13, 32);
        const int after = Sum(inverted, x0 + 4, 32) - Sum(inverted, x0 + 13, 32);
        EXPECT_GT(std::abs(before), 150) << x0;
        EXPECT_LT(before * after, 0) << "quad at " << x0 << ": " << before << " then " << after;
        EXPECT_GT(std::abs(after), 150) << x0;
    }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(inverted, "SceneRunner", "ModelCheckerInverted", kTolerance));
}
