// The overlay on llvmpipe, run as a link of the camera chain over a prepared colour image.

#include "Framework/Compositing/BackgroundPass.h"
#include "Framework/Compositing/Overlay.h"
#include "Framework/Runtime/GeneratorNodes.h"

#include "EffectTestSupport.h"
#include "Shading/ShadingTestSupport.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"

#include <cmath>

#include <string>

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::Overlay;
using ZorvaTest::Pixels;
using ZorvaTest::TestGenerator;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace OverlayGLTest
{
namespace
{
constexpr UInt32 kWidth = 48, kHeight = 32;
const glm::vec4 kScene(0.5f, 0.25f, 0.75f, 1.0f);

// An RGBA8 texture of one colour.
std::vector<UInt8> Uniform(UInt32 size, UInt8 r, UInt8 g, UInt8 b, UInt8 a = 255)
{
    std::vector<UInt8> texels;
    for (UInt32 i = 0; i < size * size; ++i)
        texels.insert(texels.end(), {r, g, b, a});
    return texels;
}

class OverlayGL : public ZorvaTest::EffectFixture
{
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        prepareColor(kWidth, kHeight, Pixels(kWidth * kHeight, kScene));
    }

    // The chain's result, which must be one colour over the whole image.
    glm::vec4 runUniform()
    {
        const Pixels pixels = runChain();
        EXPECT_EQ(ZorvaTest::LargestDifference(pixels, Pixels(pixels.size(), pixels[0])), 0.0f);
        return pixels[0];
    }
};

void ExpectNear(glm::vec4 actual, glm::vec4 expected)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], 2e-3f) << "channel " << c; // half-float steps
}
} // namespace

// The texture (0.4, 0.8, 0.2) over the scene colour (0.5, 0.25, 0.75) by mode, amount, channels
// and intensity; a mode outside the table (a value from a project) replaces.
TEST_F(OverlayGL, BlendsItsTextureByItsMode)
{
    struct Case
    {
        UInt32 mode;
        float amount;
        UInt32 channels;
        float intensity;
        glm::vec3 expected;
    };
    const Case cases[] = {
        {Compositing::Internal::BLEND_MODE_MULTIPLY, 1.0f, 7, 1.0f, {0.2f, 0.2f, 0.15f}},
        {Compositing::Internal::BLEND_MODE_SCREEN, 1.0f, 7, 1.0f, {0.7f, 0.85f, 0.8f}},
        {Compositing::Internal::BLEND_MODE_ADD, 1.0f, 7, 1.0f, {0.9f, 1.05f, 0.95f}},
        {Compositing::Internal::BLEND_MODE_SUBTRACT, 1.0f, 7, 1.0f, {0.1f, -0.55f, 0.55f}},
        {Compositing::Internal::BLEND_MODE_REPLACE, 1.0f, 7, 1.0f, {0.4f, 0.8f, 0.2f}},
        {Compositing::Internal::BLEND_MODE_DIFFERENCE, 1.0f, 7, 1.0f, {0.1f, 0.55f, 0.55f}},
        {Compositing::Internal::BLEND_MODE_ADD, 0.5f, 7, 1.0f, {0.7f, 0.65f, 0.85f}},
        {Compositing::Internal::BLEND_MODE_ADD, 1.0f, 5, 1.0f, {0.9f, 0.25f, 0.95f}},
        {Compositing::Internal::BLEND_MODE_ADD, 1.0f, 7, 2.0f, {1.3f, 1.85f, 1.15f}},
        {Compositing::Internal::BLEND_MODE_ADD, 1.0f, 7, -1.0f, {0.5f, 0.25f, 0.75f}}, // used as 0
        {99, 1.0f, 7, 1.0f, {0.4f, 0.8f, 0.2f}},
    };
    Overlay& overlay = addEffect<Overlay>();
    overlay.m_texture = addTexture(4, Uniform(4, 102, 204, 51));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", amount " << c.amount << ", channels " << c.channels
                                        << ", intensity " << c.intensity);
        setPixels(GeometryBuffer::Get(GBUFFER_COLOR), Pixels(kWidth * kHeight, kScene));
        overlay.m_blendMode = static_cast<Compositing::Internal::BlendMode>(c.mode);
        overlay.m_blendAmount = c.amount;
        overlay.m_blendChannels = c.channels;
        overlay.m_intensity = c.intensity;
        ExpectNear(runUniform(), glm::vec4(c.expected, 1.0f));
    }
}

// Without a texture the overlay is transparent: even multiplying leaves the image as it is. An
// index of -1, or one past the arrays, an empty array or past the slices, samples nothing.
TEST_F(OverlayGL, AnIndexThatNamesNoTextureSamplesNothing)
{
    addTexture(4, Uniform(4, 0, 0, 0));
    const ObjectRef<Texture> textures[] = {ObjectRef<Texture>(), addTextureObject(Texture::NO_CACHE_INDEX),
                                           addTextureObject(25u << 16), addTextureObject(5u << 16),
                                           addTextureObject(9u)};
    Overlay& overlay = addEffect<Overlay>();
    overlay.m_blendMode = Compositing::Internal::BLEND_MODE_MULTIPLY;
    for (const ObjectRef<Texture>& texture : textures)
    {
        SCOPED_TRACE(texture.isValid() ? texture->m_cacheIndex : 0xDEADu);
        setPixels(GeometryBuffer::Get(GBUFFER_COLOR), Pixels(kWidth * kHeight, kScene));
        overlay.m_texture = texture;
        EXPECT_EQ(runUniform(), kScene);
    }
}

// A gradient generator writes colour and leaves alpha alone: over no texture its ramp covers the
// image, over a transparent texture it leaves the image as it is.
TEST_F(OverlayGL, AGeneratorThatLeavesAlphaAloneCoversTheImageUnlessATextureIsTransparent)
{
    ZorvaTest::NodeTestRuntime kit;
    Runtime::GradientGeneratorNode* gradient = kit.create<Runtime::GradientGeneratorNode>();
    ASSERT_NE(gradient, nullptr);
    gradient->update(kit.m_runtime);
    Overlay& overlay = addEffect<Overlay>();
    overlay.m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    overlay.m_generators.pushBack({&gradient->m_generatorShader, &gradient->m_generatorBindings});

    const Pixels ramp = runChain();
    for (UInt32 x = 0; x < kWidth; ++x)
    {
        SCOPED_TRACE(x);
        const float t = (float(x) + 0.5f) / kWidth;
        ExpectNear(ramp[(kHeight / 2) * kWidth + x], glm::vec4(t, t, t, 1.0f));
    }

    setPixels(GeometryBuffer::Get(GBUFFER_COLOR), Pixels(kWidth * kHeight, kScene));
    overlay.m_texture = addTexture(4, Uniform(4, 255, 255, 255, 0));
    EXPECT_EQ(runUniform(), kScene);
}

// A white cross on black, one tile over the whole image (its aspect, 1.5), screened at 3/4 over a
// ramp from dark blue to orange: the cross lightens the ramp, the black leaves it alone.
TEST_F(OverlayGL, ScreensACrossOverARamp)
{
    Pixels ramp(kWidth * kHeight);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const float t = (float(x) + 0.5f) / kWidth;
            ramp[y * kWidth + x] = glm::vec4(0.05f + 0.9f * t, 0.05f + 0.4f * t, 0.4f - 0.3f * t, 1.0f);
        }
    setPixels(GeometryBuffer::Get(GBUFFER_COLOR), ramp);
    std::vector<UInt8> cross = Uniform(8, 0, 0, 0);
    for (UInt32 i = 0; i < 8; ++i)
    {
        std::fill_n(&cross[(i * 8 + i) * 4], 3, UInt8(255));
        std::fill_n(&cross[(i * 8 + 7 - i) * 4], 3, UInt8(255));
    }
    Overlay& overlay = addEffect<Overlay>();
    overlay.m_texture = addTexture(8, cross);
    overlay.m_aspect = 1.5f;
    overlay.m_blendMode = Compositing::Internal::BLEND_MODE_SCREEN;
    overlay.m_blendAmount = 0.75f;
    runChain();
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)),
                                                "Compositing", "OverlayScreenCross", {2, 0.0}));
}

// Parameter values travel in the frame's constants, not in the text: the snippet is created once
// for two frames of the same generators with other values, and again when a generator is added.
TEST_F(OverlayGL, TheSameGeneratorsTwoFramesInARowCreateTheSnippetOnce)
{
    Overlay& overlay = addEffect<Overlay>();
    overlay.m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    TestGenerator level("Level", 0.25f, "    color = vec4(Level, Level, Level, 1.0f);\r\n");
    TestGenerator red("Red", 0.5f, "    color.x = Red;\r\n");
    overlay.m_generators.pushBack(level.slot());

    ExpectNear(runUniform(), glm::vec4(0.25f, 0.25f, 0.25f, 1.0f));
    const char* const created = overlay.m_shader.m_sourceText;
    const UInt64 identifier = overlay.m_shader.m_identifier;

    level.m_bindings.m_data[0].m_value.m_number = 0.75f;
    ExpectNear(runUniform(), glm::vec4(0.75f, 0.75f, 0.75f, 1.0f));
    EXPECT_EQ(overlay.m_shader.m_sourceText, created) << "not created again";
    EXPECT_EQ(overlay.m_shader.m_identifier, identifier);

    overlay.m_generators.pushBack(red.slot());
    ExpectNear(runUniform(), glm::vec4(0.5f, 0.75f, 0.75f, 1.0f));
    EXPECT_NE(overlay.m_shader.m_identifier, identifier);
}

// The scene depth is bound for the generators' code.
TEST_F(OverlayGL, GeneratorsReadTheSceneDepth)
{
    const float depth = 0.25f;
    glClearTexImage(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    Overlay& overlay = addEffect<Overlay>();
    overlay.m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    TestGenerator generator("Alpha", 1.0f, "    color = vec4(vec3(SceneDepth()), Alpha);\r\n");
    overlay.m_generators.pushBack(generator.slot());
    ExpectNear(runUniform(), glm::vec4(0.25f, 0.25f, 0.25f, 1.0f));
}

// Every kind of generator node's function builds into the overlay's and the background's programs
// (their library has what the functions call: blend modes, noise, texture-cache reads), and a
// frame of both runs without a report and without a value that is not finite.
TEST_F(OverlayGL, EveryKindOfGeneratorNodeBuildsIntoBothPasses)
{
    using namespace Framework::Runtime;
    ZorvaTest::NodeTestRuntime kit;
    GeneratorNodeBase* const nodes[] = {kit.create<ColorGeneratorNode>(),  kit.create<ConstantGeneratorNode>(),
                                        kit.create<ColorRampGeneratorNode>(), kit.create<GradientGeneratorNode>(),
                                        kit.create<ImageBasedGeneratorNode>(), kit.create<NoiseGeneratorNode>(),
                                        kit.create<OceanGeneratorNode>()};
    Overlay& overlay = addEffect<Overlay>();
    Compositing::BackgroundPass* background = m_system.createComponent<Compositing::BackgroundPass>();
    ASSERT_NE(background, nullptr);
    for (GeneratorNodeBase* node : nodes)
    {
        ASSERT_NE(node, nullptr);
        node->update(kit.m_runtime);
        ASSERT_FALSE(node->m_generatorShader.isEmpty()) << node->m_typeRecord->m_name;
        overlay.m_generators.pushBack({&node->m_generatorShader, &node->m_generatorBindings});
        background->m_generators.pushBack({&node->m_generatorShader, &node->m_generatorBindings});
    }
    const float far = 1.0f;
    glClearTexImage(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_system.drawDeferred(*m_scene), 0);
    const Pixels pixels = runChain();
    EXPECT_EQ(log.failureCount(), 0u) << ::testing::PrintToString(log.messages());
    EXPECT_NE(overlay.m_shaderSource.find("_gen_6(uvw, color);"), std::string::npos);
    EXPECT_EQ(background->m_shaderSource, overlay.m_shaderSource);
    for (const glm::vec4& p : pixels)
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w));
}
} // namespace OverlayGLTest
