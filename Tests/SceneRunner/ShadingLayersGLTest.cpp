// Shading layer nodes in played projects: a grey sphere under one lamp, and a grey plane under
// the sky, with the optional layer nodes of their materials switched on a few at a time.

#include "RenderProjectText.h"
#include "Support/ChildProcess.h"
#include "Support/FixtureProject.h"
#include "Support/ImageCompare.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path kData = fs::path(ZORVA_SOURCE_DIR) / "Tests/SceneRunner/Data";

struct Played
{
    ZorvaTest::Image m_image;
    std::string m_output; // what the runner printed
};

// How a run's project and folder differ from the fixture's: the shader asset's file left out,
// pieces of the project's text replaced.
struct Variation
{
    bool m_withShaderAsset = true;
    std::vector<std::pair<std::string, std::string>> m_replacements;
};

// The last of `frames` frames of the project at 160 x 90 with the named nodes switched on, played
// in a folder of its own beside the shader asset the sphere's project names.
Played Render(const ZorvaTest::TempFolder& folder, const std::string& projectName, const std::string& run,
              const std::vector<std::string>& enabledNodes, int frames = 3, const Variation& variation = {})
{
    const fs::path place = folder.path() / run;
    fs::create_directories(place);
    const fs::path project = place / (projectName + ".zorva");
    const fs::path source = kData / (projectName + ".zorva");
    std::string text = ZorvaTest::ProjectWithNodesEnabled(source.string(), enabledNodes);
    for (const auto& [replaced, replacement] : variation.m_replacements)
    {
        const size_t at = text.find(replaced);
        EXPECT_NE(at, std::string::npos) << replaced;
        if (at != std::string::npos)
            text.replace(at, replaced.size(), replacement);
    }
    std::ofstream(project) << text;
    if (variation.m_withShaderAsset)
        fs::copy_file(kData / "ShadedSphereTint.glsl", place / "ShadedSphereTint.glsl");

    const std::string command = "timeout 300 '" + std::string(SCENE_RUNNER) + "' '" + project.string() +
                                "' --size 160x90 --frames " + std::to_string(frames) + " --output '" + place.string() +
                                "' 2>&1";
    const ZorvaTest::ChildResult result = ZorvaTest::RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    char name[32];
    std::snprintf(name, sizeof(name), "frame%04d.png", frames);
    return {ZorvaTest::LoadPNG((place / name).string()), result.output};
}

Played Render(const ZorvaTest::TempFolder& folder, const std::string& enabledNode)
{
    return Render(folder, "ShadedSphere", enabledNode.empty() ? "None" : enabledNode,
                  enabledNode.empty() ? std::vector<std::string>{} : std::vector{enabledNode});
}

// The sphere (radius about 25 pixels) covers this box round the centre of the frame.
const int kCentreX = 80;
const int kCentreY = 45;
const int kBox = 8;

// Over the box: the least lead of channel `lead` over the other two, and the largest |R - G| or
// |G - B|.
struct Tint
{
    int m_leastLead = 255;
    int m_largestSpread = 0;
};

Tint MeasureSphere(const ZorvaTest::Image& image, int lead = 1)
{
    Tint result;
    for (int y = kCentreY - kBox; y <= kCentreY + kBox; ++y)
        for (int x = kCentreX - kBox; x <= kCentreX + kBox; ++x)
        {
            const auto* p = image.at(x, y);
            const int r = p[0], g = p[1], b = p[2];
            const int first = p[(lead + 1) % 3], second = p[(lead + 2) % 3];
            result.m_leastLead = std::min({result.m_leastLead, p[lead] - first, p[lead] - second});
            result.m_largestSpread = std::max({result.m_largestSpread, std::abs(r - g), std::abs(g - b)});
        }
    return result;
}

class ShadingLayerScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new ZorvaTest::TempFolder("shading-layers");
        s_plain = new Played(Render(*s_folder, ""));
    }
    static void TearDownTestSuite()
    {
        delete s_plain;
        delete s_folder;
    }

    static ZorvaTest::TempFolder* s_folder;
    static Played* s_plain; // no layer node: the grey sphere
};
ZorvaTest::TempFolder* ShadingLayerScene::s_folder = nullptr;
Played* ShadingLayerScene::s_plain = nullptr;
} // namespace

TEST_F(ShadingLayerScene, AColorLayerTurnsTheGreySphereGreen)
{
    ASSERT_EQ(s_plain->m_image.m_width, 160);
    EXPECT_EQ(s_plain->m_output, "");
    EXPECT_LE(MeasureSphere(s_plain->m_image).m_largestSpread, 3) << "without the layer the sphere is grey";

    const Played green = Render(*s_folder, "Green");
    ASSERT_EQ(green.m_image.m_width, 160);
    ASSERT_EQ(green.m_image.m_height, 90);
    EXPECT_EQ(green.m_output, "");
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(green.m_image, "SceneRunner", "ShadedSphereGreen", {3, 0.5}));
    EXPECT_GT(MeasureSphere(green.m_image).m_leastLead, 40) << "G above R and B on the sphere, in 255ths";
}

// A code layer whose source does not compile never reaches the frame: the material goes on as it
// was (here without the layer, as it never had a shader that worked), every other object draws,
// and the failure is told once, naming the node and the compiler's complaint, however many
// frames follow.
TEST_F(ShadingLayerScene, ACodeLayerThatDoesNotCompileLeavesTheMaterialAsItWasAndIsReportedOnce)
{
    const Played broken = Render(*s_folder, "Broken code");
    ASSERT_EQ(broken.m_image.m_width, 160);
    EXPECT_LE(ZorvaTest::LargestDifference(broken.m_image, s_plain->m_image), 1) << "the frame without the node";
    EXPECT_EQ(ZorvaTest::Occurrences(broken.m_output, "do not compile"), 1u) << broken.m_output;
    const std::string told = "(code layers `Broken code'); it is drawn without its code layers";
    EXPECT_NE(broken.m_output.find(told), std::string::npos) << broken.m_output;
    EXPECT_NE(broken.m_output.find("`undefinedTint' undeclared"), std::string::npos) << broken.m_output;

    // The colour layer beside it still paints the sphere.
    const Played greenBroken = Render(*s_folder, "ShadedSphere", "GreenBroken", {"Green", "Broken code"});
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(greenBroken.m_image, "SceneRunner", "ShadedSphereGreen", {3, 0.5}));
    EXPECT_EQ(ZorvaTest::Occurrences(greenBroken.m_output, "do not compile"), 1u) << greenBroken.m_output;
}

// With a shader asset, the code layer runs the text read from the asset's file (a red albedo),
// not the node's own source.
TEST_F(ShadingLayerScene, ACodeLayerRunsItsShaderAssetsText)
{
    const Played tinted = Render(*s_folder, "Asset code");
    ASSERT_EQ(tinted.m_image.m_width, 160);
    EXPECT_EQ(tinted.m_output, "");
    EXPECT_GT(MeasureSphere(tinted.m_image, 0).m_leastLead, 40) << "R above G and B on the sphere, in 255ths";
}

// A script and a shader file the project names but that are not there: each is told once, by
// name, however many frames follow and retry them; the code layer that waits for the shader's text
// adds nothing of its own, and the sphere draws without it.
TEST_F(ShadingLayerScene, MissingScriptAndShaderFilesAreEachReportedOnce)
{
    // A script asset beside the tint shader asset, and a code modifier that runs it.
    const std::string tintAsset = R"("m_filename": "ShadedSphereTint.glsl" })";
    const std::string lastNode = R"("m_assetRefs": { "m_shader": "1" } })";
    Variation variation;
    variation.m_withShaderAsset = false;
    variation.m_replacements = {
        {tintAsset, tintAsset + R"(, "2": { "m_name": "Script", "m_filename": "ShadedSphereMissing.js" })"},
        {lastNode, lastNode + R"(, "10": { "m_name": "Missing script", "m_layerId": "0",)"
                              R"( "m_nodeTypeId": "15854489887691301246", "m_assetRefs": { "m_script": "2" } })"}};
    const Played missing = Render(*s_folder, "ShadedSphere", "MissingFiles", {"Asset code"}, 6, variation);
    ASSERT_EQ(missing.m_image.m_width, 160);
    EXPECT_EQ(ZorvaTest::Occurrences(missing.m_output, "Unable to load script file `ShadedSphereMissing.js'"), 1u) << missing.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(missing.m_output, "Unable to load shader file `ShadedSphereTint.glsl'"), 1u) << missing.m_output;
    // Each with the warning of the node whose script or shader object it leaves uncreated.
    EXPECT_EQ(ZorvaTest::Occurrences(missing.m_output, "warning: Failed to create script object (0xb: File not found)"), 1u)
        << missing.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(missing.m_output, "warning: Failed to create shader object (0xb: File not found)"), 1u)
        << missing.m_output;
    EXPECT_EQ(ZorvaTest::Occurrences(missing.m_output, "\n"), 4u) << missing.m_output;
    EXPECT_LE(ZorvaTest::LargestDifference(missing.m_image, s_plain->m_image), 1) << "the frame without the layer";
}

namespace
{
double Luma(const ZorvaTest::Image& image, int x, int y)
{
    const auto* p = image.at(x, y);
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

// Over the frame less an 8-pixel margin: the mean luma and the mean |luma difference| of pixels
// `step` apart along rows (how much the picture changes over that distance).
struct Pattern
{
    double m_mean = 0.0;
    double m_change = 0.0;
};

Pattern MeasurePattern(const ZorvaTest::Image& image, int step)
{
    Pattern result;
    int count = 0;
    for (int y = 8; y < image.m_height - 8; ++y)
        for (int x = 8; x + step < image.m_width - 8; ++x)
        {
            result.m_mean += Luma(image, x, y);
            result.m_change += std::abs(Luma(image, x + step, y) - Luma(image, x, y));
            ++count;
        }
    if (count != 0)
    {
        result.m_mean /= count;
        result.m_change /= count;
    }
    return result;
}
} // namespace

// A fractal-noise layer on the world position replaces the grey plane's albedo with the noise:
// the plain plane is even; the noisy one changes little from pixel to pixel and much over a noise
// cell, around the plain plane's brightness (the noise's mean is the grey's 0.5), and at twice
// the layer's scale its cells are half as wide.
TEST(ShadingLayerPlane, AFractalNoiseLayerPaintsThePlanesAlbedoAtItsScale)
{
    const ZorvaTest::TempFolder folder("shading-layer-plane");
    const Played plain = Render(folder, "ShadedPlane", "Plain", {});
    const Played noisy = Render(folder, "ShadedPlane", "Noise", {"Noise"});
    const Played fine = Render(folder, "ShadedPlane", "FineNoise", {"Fine noise"});
    ASSERT_EQ(plain.m_image.m_width, 160);
    ASSERT_EQ(noisy.m_image.m_width, 160);
    ASSERT_EQ(fine.m_image.m_width, 160);
    EXPECT_EQ(plain.m_output + noisy.m_output + fine.m_output, "");

    const Pattern even = MeasurePattern(plain.m_image, 16);
    EXPECT_LT(even.m_change, 1.5) << "the plain plane is even";
    const Pattern pixel = MeasurePattern(noisy.m_image, 1), cell = MeasurePattern(noisy.m_image, 16);
    EXPECT_GT(cell.m_change, 10.0) << "a noise cell away the albedo differs";
    EXPECT_GT(cell.m_change, 3.0 * pixel.m_change) << "smooth noise, not per-pixel grain";
    EXPECT_NEAR(cell.m_mean, even.m_mean, 0.1 * even.m_mean);
    const Pattern finePixel = MeasurePattern(fine.m_image, 1);
    EXPECT_GT(finePixel.m_change, 1.5 * pixel.m_change) << "twice the scale changes faster";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(noisy.m_image, "SceneRunner", "ShadedPlaneNoise", {4, 1.0}));
}

namespace
{
// The mean |luma difference| of pixels `shift` apart along rows, over the frame less a margin.
double ShiftedDifference(const ZorvaTest::Image& image, int shift)
{
    double sum = 0.0;
    int count = 0;
    for (int y = 8; y < image.m_height - 8; ++y)
        for (int x = 8; x + shift < image.m_width - 8; ++x, ++count)
            sum += std::abs(Luma(image, x + shift, y) - Luma(image, x, y));
    return count != 0 ? sum / count : 0.0;
}
} // namespace

// A 512 x 512 noise texture laid 16 times over the plane's texture coordinates by an image layer
// and by a stochastic tiling layer. Both draw (reading the texture through the layer's own
// coordinates once crashed the shader compiler or took seconds a frame); the image layer repeats
// the texture with the tile's period, stochastic tiling shows the same noise with no period.
TEST(ShadingLayerPlane, TextureLayersDrawTheTextureAndStochasticTilingHidesItsRepetition)
{
    const ZorvaTest::TempFolder folder("shading-layer-texture");
    const Played image = Render(folder, "ShadedPlane", "Image", {"Noise texture", "Image"});
    const Played tiled = Render(folder, "ShadedPlane", "Stochastic", {"Noise texture", "Stochastic tiling"});
    ASSERT_EQ(image.m_image.m_width, 160);
    ASSERT_EQ(tiled.m_image.m_width, 160);
    EXPECT_EQ(image.m_output + tiled.m_output, "");
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image.m_image, "SceneRunner", "ShadedPlaneImage", {4, 1.0}));
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(tiled.m_image, "SceneRunner", "ShadedPlaneStochastic", {4, 1.0}));

    // The tile's period in pixels: the shift at which the image layer's frame best matches itself.
    int period = 16;
    for (int shift = 16; shift <= 48; ++shift)
        if (ShiftedDifference(image.m_image, shift) < ShiftedDifference(image.m_image, period))
            period = shift;
    const double imageHalf = ShiftedDifference(image.m_image, period / 2);
    EXPECT_LT(ShiftedDifference(image.m_image, period), 0.3 * imageHalf) << "period " << period;
    const double tiledHalf = ShiftedDifference(tiled.m_image, period / 2);
    EXPECT_GT(ShiftedDifference(tiled.m_image, period), 0.7 * tiledHalf) << "no repetition at " << period;
    EXPECT_GT(tiledHalf, 0.5 * imageHalf) << "the noise's contrast survives the blending";
    EXPECT_NEAR(MeasurePattern(tiled.m_image, 1).m_mean, MeasurePattern(image.m_image, 1).m_mean,
                0.25 * MeasurePattern(image.m_image, 1).m_mean)
        << "the same texture's brightness";
}
