// Generator nodes' functions inside a real program: the texturing system's texture generation
// merges them with the shared library, compiles them on the device and runs them over every
// texel of a small texture, which is read back and compared with what the function should give.

#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/TextureCacheUpload.h"
#include "Framework/Texturing/TextureGenerators.h"

#include "../Rendering/ProgramTestSupport.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "TestTextureNode.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace Framework
{
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestTextureNode);
}

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Runtime;

namespace
{
constexpr UInt32 kEdge = 64;

// Texel (x, y) of an RGBA8 slice in [0, 1]; row y = 0 is texture coordinate v near 0.
struct Texels
{
    std::vector<UInt8> m_bytes;
    UInt32 m_edge = 0;

    glm::vec4 at(UInt32 x, UInt32 y) const
    {
        const UInt8* p = &m_bytes[(size_t(y) * m_edge + x) * 4];
        return glm::vec4(p[0], p[1], p[2], p[3]) / 255.0f;
    }
};

// The texture coordinate at the centre of texel i, as the generation pass computes it.
float TexelCentre(UInt32 i, UInt32 edge) { return (float(i) + 0.5f) / float(edge); }

// Largest channel difference from the expected colour over every texel, in 8-bit steps.
int WorstDifference(const Texels& texels, const std::function<glm::vec4(float u, float v)>& expected)
{
    int worst = 0;
    for (UInt32 y = 0; y < texels.m_edge; ++y)
        for (UInt32 x = 0; x < texels.m_edge; ++x)
        {
            const glm::vec4 want = glm::clamp(expected(TexelCentre(x, texels.m_edge), TexelCentre(y, texels.m_edge)), 0.0f, 1.0f);
            const glm::vec4 got = texels.at(x, y);
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, int(std::lround(std::fabs(want[c] - got[c]) * 255.0f)));
        }
    return worst;
}


class GeneratorNodesGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        // The texture cache's own addressing, which mirror and sprite frames rely on.
        ASSERT_EQ(m_repeat.create(SamplerState::TEXTURE_FILTER_LINEAR, SamplerState::TEXTURE_FILTER_LINEAR,
                                  SamplerState::TEXTURE_WRAP_REPEAT, SamplerState::TEXTURE_WRAP_REPEAT,
                                  SamplerState::TEXTURE_WRAP_REPEAT),
                  0);
        RenderInterface::BeginFrame();
        m_system = std::make_unique<Texturing::TexturingSystem>();
    }

    void TearDown() override
    {
        m_system.reset();
        Framework::Internal::DestroyTextureCache();
        EXPECT_EQ(m_repeat.destroy(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // Array 0 of the cache, `slices` slices of edge x edge RGBA8 texels.
    Texture2DArray& makeArray(UInt32 edge, UInt32 slices)
    {
        Texture2DArray& array = Framework::s_textureCache[0];
        EXPECT_EQ(array.create(edge, edge, slices, TEXEL_FORMAT_RGBA8, 1), 0);
        array.m_samplerState = &m_repeat;
        return array;
    }

    ObjectRef<Texture> makeTexture(UInt32 slice, UInt32 edge)
    {
        const ObjectRef<Texture> texture = m_kit.scene().createObject<Texture>();
        texture->m_cacheIndex = slice;
        texture->m_width = texture->m_height = edge;
        texture->m_bitsPerChannel = 8;
        texture->m_channelCount = 4;
        return texture;
    }

    // Runs the nodes' functions, in this order, over slice 0 of array 0 (black, opaque, to start
    // with) and reads it back. Any failure on the way (a function that does not compile among
    // them) fails the test.
    Texels generate(std::initializer_list<GeneratorNodeBase*> nodes, UInt32 edge = kEdge)
    {
        if (Framework::s_textureCache[0].m_handle == 0)
            makeArray(edge, 2);
        const ObjectRef<Texture> texture = makeTexture(0, edge);
        auto* generator = m_system->createComponent<Texturing::GenerateTextureComponent>(texture);
        EXPECT_NE(generator, nullptr);
        if (generator == nullptr)
            return {};
        for (GeneratorNodeBase* node : nodes)
            generator->m_generators.pushBack({&node->m_generatorShader, &node->m_generatorBindings});
        ZorvaTest::LogCapture log;
        m_system->m_pendingTextures.pushBack(texture->m_id);
        EXPECT_EQ(m_system->update(m_kit.scene(), 1.0f / 24.0f), 0);
        EXPECT_EQ(log.failureCount(), 0u) << generator->m_shaderSource;
        m_lastSource = generator->m_shaderSource;
        m_system->destroyComponent(generator);

        const Texture2DArray& array = Framework::s_textureCache[0];
        Program::FlushMemoryBarrier();
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glFinish();
        Texels texels{std::vector<UInt8>(size_t(array.m_width) * array.m_width * 4), array.m_width};
        glGetTextureSubImage(array.m_handle, 0, 0, 0, 0, GLsizei(array.m_width), GLsizei(array.m_width), 1, GL_RGBA,
                             GL_UNSIGNED_BYTE, GLsizei(texels.m_bytes.size()), texels.m_bytes.data());
        return texels;
    }

    template <class T>
    T* create()
    {
        T* node = m_kit.create<T>();
        EXPECT_NE(node, nullptr);
        return node;
    }

    void update(GeneratorNodeBase& node, double frame = 0.0)
    {
        m_kit.m_runtime.m_currentFrame = frame;
        node.update(m_kit.m_runtime);
    }

    ZorvaTest::NodeTestRuntime m_kit;
    SamplerState m_repeat;
    std::unique_ptr<Texturing::TexturingSystem> m_system;
    std::string m_lastSource;
};
} // namespace

TEST_F(GeneratorNodesGL, ColourConstantAndGradientFunctionsGiveTheirValuesAtEveryTexel)
{
    auto* color = create<ColorGeneratorNode>();
    color->m_color = glm::vec4(0.25f, 0.5f, 0.75f, 0.5f);
    update(*color);
    EXPECT_LE(WorstDifference(generate({color}), [](float, float) { return glm::vec4(0.25f, 0.5f, 0.75f, 0.5f); }), 1);

    // A constant over red and green only, at half amount, added to that colour.
    auto* constant = create<ConstantGeneratorNode>();
    constant->m_constant = glm::vec4(0.5f);
    constant->m_blendMode = Compositing::Internal::BLEND_MODE_ADD;
    constant->m_blendAmount = 0.5f;
    constant->m_blendChannels = 3;
    update(*constant);
    EXPECT_LE(WorstDifference(generate({color, constant}), [](float, float) { return glm::vec4(0.5f, 0.75f, 0.75f, 0.5f); }),
              1);

    // Gradients: linear along u; centred (1 on the middle line, 0 at both edges); transposed
    // and inverted; radial from the centre with a range and a falloff power.
    auto* gradient = create<GradientGeneratorNode>();
    struct Case
    {
        const char* name;
        std::function<void()> set;
        std::function<float(float u, float v)> value;
    };
    const Case cases[] = {
        {"linear", [] {}, [](float u, float) { return u; }},
        {"centred", [&] { gradient->m_center = true; }, [](float u, float) { return 1.0f - std::fabs(2.0f * u - 1.0f); }},
        {"transposed, inverted",
         [&] {
             gradient->m_center = false;
             gradient->m_transpose = true;
             gradient->m_invert = true;
         },
         [](float, float v) { return 1.0f - v; }},
        {"radial, centred, range and power",
         [&] {
             gradient->m_transpose = gradient->m_invert = false;
             gradient->m_center = true;
             gradient->m_gradientMode = GradientGeneratorNode::GRADIENT_MODE_RADIAL;
             gradient->m_innerRange = 0.2f;
             gradient->m_outerRange = 0.8f;
             gradient->m_falloffPower = 2.0f;
         },
         [](float u, float v) {
             const float d = std::hypot(2.0f * u - 1.0f, 2.0f * v - 1.0f);
             const float t = std::min(std::max(d - 0.2f, 0.0f) / 0.6f, 1.0f);
             return 1.0f - t * t;
         }},
    };
    for (const Case& c : cases)
    {
        c.set();
        update(*gradient);
        // Alpha stays opaque: the gradient's default mask is RGB.
        const auto expected = [&](float u, float v) {
            const float g = c.value(u, v);
            return glm::vec4(g, g, g, 1.0f);
        };
        EXPECT_LE(WorstDifference(generate({gradient}), expected), 2) << c.name;
    }

    // "Color" mode: the coordinates are the colour so far, here a constant 0.25 in red.
    gradient->m_center = false;
    gradient->m_gradientMode = GradientGeneratorNode::GRADIENT_MODE_LINEAR;
    gradient->m_innerRange = 0.0f;
    gradient->m_outerRange = 1.0f;
    gradient->m_falloffPower = 1.0f;
    gradient->m_mode = GeneratorNodeBase::MODE_COLOR;
    update(*gradient);
    EXPECT_LE(WorstDifference(generate({color, gradient}), [](float, float) { return glm::vec4(0.25f, 0.25f, 0.25f, 0.5f); }),
              1);
}

TEST_F(GeneratorNodesGL, ColorRampsOfOneToEightColoursMixNeighboursAlongU)
{
    auto* ramp = create<ColorRampGeneratorNode>();
    const glm::vec4 colors[8] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1},
                                 {0, 1, 1, 0.5f}, {1, 0, 1, 1}, {1, 1, 1, 0}, {0.5f, 0.25f, 0.0f, 1}};
    std::copy(std::begin(colors), std::end(colors), ramp->m_colors);
    for (UInt32 n = 1; n <= 8; ++n)
    {
        ramp->m_colorCount = n;
        update(*ramp);
        const auto expected = [&](float u, float) {
            if (n == 1)
                return colors[0];
            const UInt32 k = n - 1;
            const UInt32 i = std::min(UInt32(u * float(k)), k - 1);
            return Mix(colors[i], colors[i + 1], float(k) * (u - float(i) / float(k)));
        };
        EXPECT_LE(WorstDifference(generate({ramp}), expected), 2) << n << " colours";
    }
}

// Frames of a sheet of two columns and three rows, each a solid colour, read one by one: frame k
// is column k % 2 of row k / 2 from the top, where the sheet's first texel row lies.
TEST_F(GeneratorNodesGL, ImageGeneratorReadsItsTextureFrameByFrame)
{
    Texture2DArray& array = makeArray(kEdge, 2);
    std::vector<UInt8> sheet(size_t(kEdge) * kEdge * 4);
    const auto cellColor = [](UInt32 frame) {
        return glm::vec4(float(frame + 1) / 8.0f, frame % 2 ? 1.0f : 0.0f, float(frame / 2) / 2.0f, 1.0f);
    };
    for (UInt32 y = 0; y < kEdge; ++y)
        for (UInt32 x = 0; x < kEdge; ++x)
        {
            const UInt32 frame = std::min(y * 3 / kEdge, 2u) * 2 + x * 2 / kEdge;
            const glm::vec4 c = cellColor(frame);
            for (int i = 0; i < 4; ++i)
                sheet[(size_t(y) * kEdge + x) * 4 + i] = UInt8(std::lround(c[i] * 255.0f));
        }
    glTextureSubImage3D(array.m_handle, 0, 0, 0, 1, GLsizei(kEdge), GLsizei(kEdge), 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        sheet.data());

    auto* textureNode = static_cast<ZorvaTest::TestTextureNode*>(m_kit.create("ZorvaTest::TestTextureNode"));
    auto* image = create<ImageBasedGeneratorNode>();
    ASSERT_TRUE(textureNode && image);
    textureNode->m_sourceTexture = makeTexture(1, kEdge);
    m_kit.connect(*image, "m_texture", *textureNode);
    image->m_spriteSheetDims = glm::vec2(2.0f, 3.0f);
    for (UInt32 frame = 0; frame < 6; ++frame)
    {
        image->m_spriteSheetIndex = float(frame) / 6.0f;
        update(*image);
        const Texels texels = generate({image});
        // The middle of the frame, away from the filtered cell borders.
        const glm::vec4 got = texels.at(kEdge / 2, kEdge / 2);
        const glm::vec4 want = cellColor(frame);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], 1.5f / 255.0f) << "frame " << frame << " channel " << c;
    }

    // No texture: the library's opaque black.
    m_kit.disconnect(*image, "m_texture", *textureNode);
    image->m_spriteSheetDims = glm::vec2(1.0f);
    update(*image);
    EXPECT_LE(WorstDifference(generate({image}), [](float, float) { return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f); }), 0);
}

TEST_F(GeneratorNodesGL, NoiseAndOceanFunctionsCompileForEveryOctaveCount)
{
    auto* noise = create<NoiseGeneratorNode>();
    auto* ocean = create<OceanGeneratorNode>();
    noise->m_noiseFrequency = 4.0f;
    const auto spread = [](const Texels& texels) {
        float low = 1.0f, high = 0.0f;
        for (UInt32 i = 0; i < texels.m_edge * texels.m_edge; ++i)
        {
            low = std::min(low, texels.at(i % texels.m_edge, i / texels.m_edge).x);
            high = std::max(high, texels.at(i % texels.m_edge, i / texels.m_edge).x);
        }
        return high - low;
    };
    for (UInt32 octaves : {0u, 1u, 2u, 3u})
    {
        noise->m_numOctaves = octaves;
        update(*noise, 30.0);
        const Texels texels = generate({noise});
        if (octaves == 0)
            EXPECT_LE(WorstDifference(texels, [](float, float) { return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f); }), 0);
        else
            EXPECT_GT(spread(texels), 0.2f) << octaves << " octaves";
    }
    for (UInt32 octaves : {0u, 5u, 6u})
    {
        ocean->m_seaOctaves = octaves;
        update(*ocean, 48.0);
        const Texels texels = generate({ocean});
        if (octaves == 0)
            EXPECT_LE(WorstDifference(texels, [](float, float) { return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f); }), 0);
        else
            EXPECT_GT(spread(texels), 0.2f) << octaves << " octaves";
    }
}

TEST_F(GeneratorNodesGL, CodeGeneratorsMergeUnderTheirOwnNamesAndFailAlone)
{
    // The default user function, evaluated here as the shader does.
    auto* byDefault = create<CodeGeneratorNode>();
    update(*byDefault);
    const auto defaultFunction = [](float u, float v) {
        float col = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
        col = std::clamp(1.0f - col * 1.5f, 0.0f, 1.0f);
        col *= 0.5f * std::sin(col * 15.0f) + 0.5f;
        return glm::vec4(col, col, col, 1.0f);
    };
    EXPECT_LE(WorstDifference(generate({byDefault}), defaultFunction), 2);

    // Two generators of one text with a helper, a constant and a macro, the first of them twice
    // in the list: each adds its gain times 0.5 to red.
    const char* source = "#define HALF 0.5\n"
                         "const float kHalf = HALF;\n"
                         "float gain(float x) { return x * Gain; }\n"
                         "vec4 main(vec3 uvw) { return vec4(gain(kHalf), 0.0, 0.0, 0.0); }\n";
    CodeGeneratorNode* nodes[2] = {create<CodeGeneratorNode>(), create<CodeGeneratorNode>()};
    const float gains[2] = {0.2f, 0.4f};
    for (int i = 0; i < 2; ++i)
    {
        nodes[i]->m_code.m_source = source;
        Runtime::Internal::Binding* binding = nodes[i]->m_code.m_bindings.addBinding();
        ASSERT_NE(binding, nullptr);
        std::strcpy(binding->m_name, "Gain");
        binding->m_value.x = gains[i];
        nodes[i]->m_blendMode = Compositing::Internal::BLEND_MODE_ADD;
        update(*nodes[i]);
    }
    EXPECT_LE(WorstDifference(generate({nodes[0], nodes[1], nodes[0]}),
                              [](float, float) { return glm::vec4(0.4f, 0.0f, 0.0f, 1.0f); }),
              1);

    // A user function that does not compile takes the program down; the failure is reported.
    auto* broken = create<CodeGeneratorNode>();
    broken->m_code.m_source = "vec4 main(vec3 uvw) { return undefinedName; }";
    update(*broken);
    ZorvaTest::LogCapture log;
    const ObjectRef<Texture> texture = makeTexture(0, kEdge);
    auto* generator = m_system->createComponent<Texturing::GenerateTextureComponent>(texture);
    ASSERT_NE(generator, nullptr);
    generator->m_generators.pushBack({&broken->m_generatorShader, &broken->m_generatorBindings});
    m_system->m_pendingTextures.pushBack(texture->m_id);
    m_system->update(m_kit.scene(), 1.0f / 24.0f);
    EXPECT_GT(log.failureCount(), 0u);
    m_system->destroyComponent(generator);
}

// The noise generator seen as a texture: mid grey moved up and down by three octaves of 4D noise
// at frequency 6, added at half amount over a constant grey. Expected image looked at: smooth,
// isotropic grey clouds of several sizes without seams, blocks or stripes.
TEST_F(GeneratorNodesGL, NoiseRenderedThroughTheTexturingSystemLooksLikeNoise)
{
    makeArray(128, 1);
    auto* grey = create<ConstantGeneratorNode>();
    grey->m_constant = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    update(*grey);
    auto* noise = create<NoiseGeneratorNode>();
    noise->m_noiseFrequency = 6.0f;
    noise->m_blendMode = Compositing::Internal::BLEND_MODE_ADD;
    noise->m_blendAmount = 0.5f;
    update(*noise, 0.0);
    const Texels texels = generate({grey, noise}, 128);

    // Row 0 of the image is texture coordinate v = 0, the top of a texture in this engine.
    ZorvaTest::Image image(int(texels.m_edge), int(texels.m_edge));
    std::memcpy(image.m_pixels.data(), texels.m_bytes.data(), texels.m_bytes.size());
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "Nodes", "NoiseGenerator", {2, 0.5}));
}
