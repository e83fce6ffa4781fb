// Small projects of camera, transform, shape, material, light and sky nodes played by the scene
// runner, and frames of the demo's own project: what the node families put into the scene is
// what the frame shows.

#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string DataPath(const char* name) { return std::string(ZORVA_SOURCE_DIR) + "/Tests/SceneRunner/Data/" + name; }

// A fixture's text with `from` replaced by `to`, written into `folder`.
std::string WriteEdited(const ZorvaTest::TempFolder& folder, const char* name, const std::string& from, const std::string& to)
{
    std::ifstream file(DataPath(name));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    const fs::path path = folder.path() / name;
    std::ofstream(path) << text;
    return path.string();
}

// The project played from its start to the last of `frames` at `size`; those frames as images
// (empty ones, with a failure, when the runner fails).
std::vector<ZorvaTest::Image> Render(const std::string& project, const std::vector<int>& frames, const char* size = "160x90")
{
    ZorvaTest::TempFolder output("lit-scenes");
    std::string list;
    for (const int frame : frames)
        list += (list.empty() ? "" : ",") + std::to_string(frame);
    const ZorvaTest::ChildResult result =
        ZorvaTest::RunCommand(std::string(ZorvaTest::kRunnerEnvironment) + "timeout 900 " + Quote(SCENE_RUNNER) + " " + Quote(project) +
                              " --size " + size + " --frames " + list + " --output " + Quote(output.path().string()) + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "nothing failed, so nothing is printed";
    std::vector<ZorvaTest::Image> images;
    for (const int frame : frames)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "frame%04d.png", frame);
        images.push_back(ZorvaTest::LoadPNG((output.path() / name).string()));
    }
    return images;
}

ZorvaTest::Image Render(const std::string& project) { return Render(project, {2}).front(); }

// The largest colour channel of any pixel.
int Brightest(const ZorvaTest::Image& image)
{
    int brightest = 0;
    for (size_t i = 0; i < image.m_pixels.size(); ++i)
        if (i % 4 != 3)
            brightest = std::max(brightest, int(image.m_pixels[i]));
    return brightest;
}

int Sum(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return p[0] + p[1] + p[2];
}

// Edges and dithering move a few levels here and there; shapes, shading and lights do not.
constexpr ZorvaTest::ImageTolerance kTolerance{8, 1.0};
} // namespace

TEST(LitScenes, ARedSphereUnderAPointLightIsAShadedRedDiscOnBlackAndGoneWhenUnlinked)
{
    // An unlit backdrop, beyond the light's reach, stands behind the sphere.
    const ZorvaTest::Image image = Render(DataPath("LitSphere.zorva"));
    ASSERT_EQ(image.m_width, 160);
    const auto* centre = image.at(80, 45);
    EXPECT_GT(centre[0], centre[1] + 60) << "red above green";
    EXPECT_GT(centre[0], centre[2] + 60) << "red above blue";
    for (const auto& [x, y] : {std::pair{0, 0}, {159, 0}, {0, 89}, {159, 89}})
        EXPECT_LE(Sum(image, x, y), 3) << "corner " << x << "," << y << " is black";
    EXPECT_GT(Sum(image, 72, 37), Sum(image, 88, 53)) << "lit from the upper left";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "LitSphere", kTolerance));

    // Out of the graph the shape's instance stays but is not drawn.
    ZorvaTest::TempFolder folder("lit-sphere-unlinked");
    const std::string unlinked = WriteEdited(folder, "LitSphere.zorva", R"("m_nodeRef": [ "0" ], "m_nodeRefs": { "m_material")",
                                             R"("m_nodeRefs": { "m_material")");
    EXPECT_LE(Brightest(Render(unlinked)), 3) << "no sphere, nothing lit";
}

TEST(LitScenes, ASpotLightLightsItsConeOnThePlane)
{
    // The light casts shadows: the box's shadow falls on the floor away from the light.
    const ZorvaTest::Image image = Render(DataPath("SpotLight.zorva"));
    ASSERT_EQ(image.m_width, 160);
    EXPECT_GT(Sum(image, 110, 45), 3 * 200) << "the floor under the light";
    EXPECT_LE(Sum(image, 40, 80), 3) << "the floor outside the cone";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SpotLight", kTolerance));

    // A point light where the spot light was lights the floor outside the cone too.
    ZorvaTest::TempFolder folder("spot-as-point");
    const ZorvaTest::Image point = Render(WriteEdited(folder, "SpotLight.zorva", R"("m_lightType": { "m_data": "1")",
                                                      R"("m_lightType": { "m_data": "0")"));
    EXPECT_GT(Sum(point, 40, 80), 30);
}

// The spot light's scene with the floor's albedo from a texture generated at 512. On llvmpipe a
// sampler buffer in a program that reads sampler arrays by a computed index crashed the shader
// compiler at the second frame's shadow draw (the generated texture's anisotropic sampler left
// on the buffer's unit); every frame renders, box shadow and all.
TEST(LitScenes, ASpotLightCastsShadowsOnAGeneratedFloorTextureEveryFrame)
{
    const std::vector<ZorvaTest::Image> frames = Render(DataPath("SpotLightGeneratedFloor.zorva"), {1, 2, 3});
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const ZorvaTest::Image& image = frames[i];
        ASSERT_EQ(image.m_width, 160) << "frame " << i + 1;
        EXPECT_GT(Sum(image, 110, 45), 3 * 200) << "the floor under the light, frame " << i + 1;
        EXPECT_LE(Sum(image, 40, 80), 3) << "the floor outside the cone, frame " << i + 1;
        EXPECT_LE(Sum(image, 76, 52), 3) << "the box's shadow inside the cone, frame " << i + 1;
    }
}

// One mesh with two textures generated at 1024, slices of one texture-cache array: red as its
// albedo (lit by the sky), green as its glow. Every pixel shows both. (llvmpipe answered the
// slice-count check for a whole SIMD group from its first lane, also outside the triangle, so
// texels of the second slice read black in dashes along the triangles' edges.)
TEST(LitScenes, TwoGeneratedTexturesOnOneMeshReadEveryTexel)
{
    const ZorvaTest::Image image = Render(DataPath("TwoGeneratedTextures.zorva"), {3}).front();
    ASSERT_EQ(image.m_width, 160);
    int missingRed = 0, missingGreen = 0;
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
        {
            missingRed += image.at(x, y)[0] < 100;
            missingGreen += image.at(x, y)[1] < 100;
        }
    EXPECT_EQ(missingRed, 0);
    EXPECT_EQ(missingGreen, 0);
    EXPECT_LT(image.at(80, 45)[2], 40) << "red and green only";
}

TEST(LitScenes, ASkyNodeLightsTheScene)
{
    const ZorvaTest::Image image = Render(DataPath("SkyLit.zorva"));
    ASSERT_EQ(image.m_width, 160);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "SceneRunner", "SkyLit", kTolerance));

    // Out of the graph the sky node keeps no sky: nothing lights the sphere, nothing shows behind it.
    ZorvaTest::TempFolder folder("sky-unlinked");
    const std::string unlinked = WriteEdited(folder, "SkyLit.zorva",
                                             R"("m_intensity": { "m_data": "1", "m_flags": "0" } },
               "m_nodeRef": [ "0" ] })",
                                             R"("m_intensity": { "m_data": "1", "m_flags": "0" } } })");
    const ZorvaTest::Image dark = Render(unlinked);
    EXPECT_GT(Sum(image, 80, 50), Sum(dark, 80, 50) + 150) << "the sphere is lit by the sky";
    EXPECT_GT(Sum(image, 80, 8), Sum(dark, 80, 8) + 60) << "the sky shows behind it";
}

// Frames of the demo's first sections as the player shows them: the stones dissolving in over the
// intro, then three of the sections after it.
TEST(SkarnothFrames, TheFirstSectionsShowTheMonoliths)
{
    const std::vector<int> frames = {40, 120, 380, 450};
    const std::vector<ZorvaTest::Image> images = Render(SKARNOTH_PROJECT, frames, "480x270");
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ(images[i].m_width, 480) << frames[i];
        EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(images[i], "SceneRunner", "SkarnothFrame" + std::to_string(frames[i]),
                                                    kTolerance));
    }
}
