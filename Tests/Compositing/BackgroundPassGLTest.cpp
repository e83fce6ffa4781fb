// The background pass on llvmpipe, run through the compositing system's deferred-draw point over
// a prepared colour and depth image.

#include "Framework/Compositing/BackgroundPass.h"
#include "Framework/Rendering/ViewConstants.h"

#include "EffectTestSupport.h"
#include "Shading/ShadingTestSupport.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"

#include <cmath>
#include <string>

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::BackgroundPass;
using ZorvaTest::Pixels;
using ZorvaTest::TestGenerator;

namespace
{
const glm::vec4 kGrey(0.2f, 0.2f, 0.2f, 1.0f);

// A generator that paints the coordinates it is called with, and its parameter in blue.
TestGenerator CoordinatesGenerator(float blue)
{
    return TestGenerator("Blue", blue, "    color = vec4(uvw.x, uvw.y, Blue, 1.0f);\r\n");
}

class BackgroundPassGL : public ZorvaTest::EffectFixture
{
protected:
    // Colour image `color` and depth image `depth` (1 where nothing was drawn) of that size.
    void prepare(UInt32 width, UInt32 height, const std::vector<float>& depth, glm::vec4 color = kGrey)
    {
        ASSERT_EQ(GeometryBuffer::CreateBuffers(width, height), 0);
        glClearTexImage(GeometryBuffer::Get(GBUFFER_COLOR).m_handle, 0, GL_RGBA, GL_FLOAT, &color);
        glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                            GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    }

    void prepareEmpty(UInt32 width, UInt32 height) { prepare(width, height, std::vector<float>(size_t(width) * height, 1.0f)); }

    BackgroundPass& addPass()
    {
        BackgroundPass* pass = m_system.createComponent<BackgroundPass>();
        EXPECT_NE(pass, nullptr);
        return *pass;
    }

    Pixels drawDeferred()
    {
        EXPECT_EQ(m_system.drawDeferred(*m_scene), 0);
        return read(GeometryBuffer::Get(GBUFFER_COLOR));
    }
};
} // namespace

// Geometry (a disc at depth 0.5 and a bar a hair in front of the far plane) keeps its grey; every
// pixel still at the cleared depth 1 takes the generator's colour at its own coordinates.
TEST_F(BackgroundPassGL, PaintsOnlyThePixelsAtDepthOne)
{
    constexpr UInt32 kWidth = 64, kHeight = 48;
    std::vector<float> depth(kWidth * kHeight, 1.0f);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const float dx = float(x) + 0.5f - 40.0f, dy = float(y) + 0.5f - 24.0f;
            if (dx * dx + dy * dy < 14.0f * 14.0f)
                depth[y * kWidth + x] = 0.5f;
            else if (x >= 6 && x < 12)
                depth[y * kWidth + x] = std::nextafter(1.0f, 0.0f);
        }
    prepare(kWidth, kHeight, depth);
    const Pixels before = read(GeometryBuffer::Get(GBUFFER_COLOR));
    BackgroundPass& pass = addPass();
    TestGenerator generator = CoordinatesGenerator(0.75f);
    pass.m_generators.pushBack(generator.slot());

    const Pixels after = drawDeferred();
    float worst = 0.0f;
    UInt32 changedGeometry = 0;
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const size_t i = y * kWidth + x;
            if (depth[i] < 1.0f)
                changedGeometry += after[i] != before[i];
            else
            {
                const glm::vec4 expected((float(x) + 0.5f) / kWidth, (float(y) + 0.5f) / kHeight, 0.75f, 1.0f);
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(after[i][c] - expected[c]));
            }
        }
    EXPECT_EQ(changedGeometry, 0u);
    EXPECT_LT(worst, 1e-3f) << "half-float steps of the colour image";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)),
                                                "Compositing", "BackgroundPassEmptyPixels", {2, 0.0}));
}

// The texture when its index names one, else the colour; either scaled by the intensity. An index
// of -1, or one past the arrays or their slices, samples nothing.
TEST_F(BackgroundPassGL, TakesTheTextureWhenItsIndexNamesOneElseTheColor)
{
    prepareEmpty(16, 16);
    std::vector<UInt8> redTexels(4 * 4 * 4, 0);
    for (size_t i = 0; i < redTexels.size(); i += 4)
        redTexels[i] = redTexels[i + 3] = 255;
    const ObjectRef<Texture> red = addTexture(4, redTexels);
    const glm::vec4 colored(0.2f, 1.2f, 0.6f, 1.0f), textured(2.0f, 0.0f, 0.0f, 1.0f);
    struct Case
    {
        const char* name;
        ObjectRef<Texture> texture;
        glm::vec4 expected;
    };
    const Case cases[] = {
        {"no texture", ObjectRef<Texture>(), colored},
        {"a texture in the cache", red, textured},
        {"a texture not in the cache yet", addTextureObject(Texture::NO_CACHE_INDEX), colored},
        {"an array past the last", addTextureObject(25u << 16), colored},
        {"an array never filled", addTextureObject(5u << 16), colored},
        {"a slice past the array's", addTextureObject(3u), colored},
    };
    BackgroundPass& pass = addPass();
    pass.m_backgroundColor = glm::vec3(0.1f, 0.6f, 0.3f);
    pass.m_backgroundIntensity = 2.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pass.m_texture = c.texture;
        const Pixels pixels = drawDeferred();
        EXPECT_LT(ZorvaTest::LargestDifference(pixels, Pixels(pixels.size(), c.expected)), 1e-3f);
    }
}

// Flat: the texture covers the image's height and repeats across it at the background's aspect,
// centred: a whole upright tile in the middle and half a tile on either side.
TEST_F(BackgroundPassGL, FlatProjectionRepeatsTheTextureAcrossAtItsAspect)
{
    prepareEmpty(64, 32);
    // Quadrants: red at the top left, green at the top right, blue at the bottom left, white.
    std::vector<UInt8> texels(8 * 8 * 4, 255);
    for (UInt32 y = 0; y < 8; ++y)
        for (UInt32 x = 0; x < 8; ++x)
        {
            UInt8* t = &texels[(y * 8 + x) * 4];
            const bool top = y >= 4, left = x < 4;
            t[0] = top == left ? 255 : 0;
            t[1] = left ? 0 : 255;
            t[2] = top ? 0 : 255;
        }
    BackgroundPass& pass = addPass();
    pass.m_texture = addTexture(8, texels);
    pass.m_backgroundAspect = 1.0f;
    drawDeferred();
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)),
                                                "Compositing", "BackgroundPassFlat", {2, 0.0}));
}

// Spherical: longitude from the view direction, whatever the aspect; the texture's left, middle and
// right thirds lie behind -x, -z and +x.
TEST_F(BackgroundPassGL, SphericalProjectionFollowsTheViewDirection)
{
    prepareEmpty(16, 16);
    std::vector<UInt8> texels(16 * 16 * 4, 255);
    for (UInt32 y = 0; y < 16; ++y)
        for (UInt32 x = 0; x < 16; ++x)
        {
            UInt8* t = &texels[(y * 16 + x) * 4];
            const UInt32 third = x < 5 ? 0 : x < 11 ? 1 : 2;
            t[0] = third == 0 ? 255 : 0;
            t[1] = third == 1 ? 255 : 0;
            t[2] = third == 2 ? 255 : 0;
        }
    BackgroundPass& pass = addPass();
    pass.m_texture = addTexture(16, texels);
    pass.m_projectionMode = BackgroundPass::PROJECTION_MODE_SPHERICAL;
    pass.m_backgroundAspect = 7.0f; // ignored
    struct Case
    {
        glm::vec3 target;
        glm::vec4 expected;
    };
    const Case cases[] = {
        {{-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {{0.0f, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}},
        {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
    };
    const Camera saved = s_currentCamera;
    for (const Case& c : cases)
    {
        s_currentCamera.m_eye = glm::vec3(0.0f);
        s_currentCamera.m_target = c.target;
        s_currentCamera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
        s_currentCamera.m_aspectRatio = 1.0f;
        const Pixels pixels = drawDeferred();
        EXPECT_EQ(pixels[8 * 16 + 8], c.expected) << c.target.x << ", " << c.target.z;
    }
    s_currentCamera = saved;
}

// A generator the merger cannot make is left out of the text (no call of a function that is not
// there): the pass compiles, the deferred phase goes on, and the next generator paints.
TEST_F(BackgroundPassGL, AGeneratorThatCannotBeMergedIsLeftOut)
{
    prepareEmpty(16, 16);
    BackgroundPass& pass = addPass();
    TestGenerator unmergeable("main", 1.0f, "    color = vec4(1.0f);\r\n");
    TestGenerator generator = CoordinatesGenerator(0.5f);
    pass.m_generators.pushBack(unmergeable.slot());
    pass.m_generators.pushBack(generator.slot());
    ZorvaTest::LogCapture log;
    const Pixels pixels = drawDeferred();
    EXPECT_TRUE(log.contains("Failed to create mergeable shader"));
    EXPECT_EQ(pass.m_shaderSource.find("_gen_1"), std::string::npos);
    EXPECT_NEAR(pixels[3 * 16 + 5].x, 5.5f / 16.0f, 1e-3f);
    EXPECT_NEAR(pixels[3 * 16 + 5].y, 3.5f / 16.0f, 1e-3f);
    EXPECT_NEAR(pixels[3 * 16 + 5].z, 0.5f, 1e-3f) << "its parameter read from the second slot";
}
