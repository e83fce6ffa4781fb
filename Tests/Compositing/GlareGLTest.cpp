// Glare on llvmpipe: what it spreads, what it leaves alone, and the chain's passes by size.

#include "Framework/Compositing/Glare.h"

#include "EffectTestSupport.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"

#include <cmath>

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::Glare;
using ZorvaTest::Pixels;

namespace
{
class GlareGL : public ZorvaTest::EffectFixture
{
};

// Mean red of the pixels whose centres lie within [inner, outer) of (x, y).
float RingMean(const Pixels& pixels, UInt32 width, float cx, float cy, float inner, float outer)
{
    double sum = 0.0;
    UInt32 count = 0;
    for (UInt32 i = 0; i < pixels.size(); ++i)
    {
        const float dx = float(i % width) + 0.5f - cx, dy = float(i / width) + 0.5f - cy;
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (distance >= inner && distance < outer)
        {
            sum += pixels[i].x;
            ++count;
        }
    }
    return count != 0 ? float(sum / count) : -1.0f;
}
} // namespace

// A 4x4 spot of 40 on a dark 0.02 image: the glow falls off with the distance from the spot, down
// to a faint veil in the corners (the smallest levels span the whole of so small an image).
TEST_F(GlareGL, SpreadsABrightSpotIntoAHalo)
{
    constexpr UInt32 kSize = 64;
    const glm::vec4 dark(0.02f, 0.02f, 0.02f, 1.0f);
    Pixels image(kSize * kSize, dark);
    for (UInt32 y = 30; y < 34; ++y)
        for (UInt32 x = 30; x < 34; ++x)
            image[y * kSize + x] = glm::vec4(40.0f, 40.0f, 40.0f, 1.0f);
    prepareColor(kSize, kSize, image);
    Glare& glare = addEffect<Glare>();
    glare.m_intensity = 1.0f;
    glare.m_thresholdValue = 1.0f;
    glare.m_thresholdCurve = 0.5f;

    const Pixels result = runChain();
    const float rings[] = {RingMean(result, kSize, 32, 32, 3, 5), RingMean(result, kSize, 32, 32, 6, 8),
                           RingMean(result, kSize, 32, 32, 10, 12), RingMean(result, kSize, 32, 32, 16, 18)};
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(rings[i], rings[i + 1]) << "ring " << i;
    EXPECT_GT(rings[3], dark.x + 0.01f) << "still glowing 16 pixels out";
    EXPECT_LT(result[0].x, rings[3]) << "the corner";
    EXPECT_LT(result[0].x, dark.x + 0.05f);
    EXPECT_GT(result[32 * kSize + 32].x, 40.0f) << "the spot keeps its own light";
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)),
                                                "Compositing", "GlareHalo", {2, 1.0}));
}

// Nothing above the threshold's knee: nothing is added, to the last bit.
TEST_F(GlareGL, LeavesADarkImageDark)
{
    struct Case
    {
        const char* name;
        float low, high; // a checker of these
        float threshold, curve;
    };
    const Case cases[] = {
        {"below the knee", 0.05f, 0.35f, 0.5f, 0.1f},
        {"black at the default threshold", 0.0f, 0.0f, 0.0f, 0.1f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pixels image(48 * 32);
        for (UInt32 i = 0; i < image.size(); ++i)
        {
            const float v = ((i % 48) / 4 + (i / 48) / 4) % 2 != 0 ? c.high : c.low;
            image[i] = glm::vec4(v, v, v, 1.0f);
        }
        prepareColor(48, 32, image);
        const Pixels before = read(GeometryBuffer::Get(GBUFFER_COLOR)); // in half floats
        Glare& glare = addEffect<Glare>();
        glare.m_intensity = 1.0f;
        glare.m_thresholdValue = c.threshold;
        glare.m_thresholdCurve = c.curve;
        EXPECT_EQ(ZorvaTest::LargestDifference(runChain(), before), 0.0f);
        glare.m_object = ObjectRef<Camera>(); // given up: the next case starts alone
    }
}

// The passes by size: (m - 1) downsamples, (m - 1) upscales and the combine. A single pixel has
// no chain, and its input passes through unchanged.
TEST_F(GlareGL, RunsTheChainItsSizeAllowsAndPassesASinglePixelThrough)
{
    struct Case
    {
        UInt32 width, height, dispatches;
    };
    const Case cases[] = {{1, 1, 0}, {3, 2, 3}, {64, 40, 11}};
    Glare glare(m_camera, &m_system);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const glm::vec4 value(0.7f, 0.3f, 0.1f, 1.0f);
        Texture2D& input = makeImage(c.width, c.height, Pixels(c.width * c.height, value));
        Texture2D& output = makeImage(c.width, c.height, Pixels(c.width * c.height, glm::vec4(9.0f)));
        const UInt32 before = RenderInterface::s_frameWork.m_dispatches;
        EXPECT_EQ(glare.composite(*m_scene, input, output, 0.0f), 0);
        EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches - before, c.dispatches);
        const Pixels result = read(output);
        if (c.dispatches == 0)
            EXPECT_EQ(result, read(input));
        else
            EXPECT_GE(result[0].x, read(input)[0].x) << "glare only adds";
    }
}

// At an odd size every level but the first has odd sides, so the levels' texels do not line up
// with their sources'. A flat bright field stays flat to its edges and corners (the taps clamp to
// the edge), and spots placed symmetrically about the centre glow symmetrically (no level's taps
// are shifted by a texel).
TEST_F(GlareGL, OddLevelsStayFlatAtTheEdgesAndSymmetricAboutTheCentre)
{
    constexpr UInt32 kWidth = 45, kHeight = 27; // levels 45x27, 22x13, 11x6, 5x3, 2x1, 1x1
    const glm::vec4 dark(0.02f, 0.02f, 0.02f, 1.0f), bright(30.0f, 30.0f, 30.0f, 1.0f);
    Pixels spots(kWidth * kHeight, dark);
    for (const glm::uvec2& spot : {glm::uvec2(2, 13), glm::uvec2(42, 13), glm::uvec2(22, 1), glm::uvec2(22, 25)})
        spots[spot.y * kWidth + spot.x] = bright;
    Glare glare(m_camera, &m_system);
    glare.m_intensity = 1.0f;
    glare.m_thresholdValue = 1.0f;
    glare.m_thresholdCurve = 0.0f;

    Texture2D& flatInput = makeImage(kWidth, kHeight, Pixels(kWidth * kHeight, glm::vec4(3.0f, 2.0f, 1.5f, 1.0f)));
    Texture2D& flatOutput = makeImage(kWidth, kHeight, Pixels(kWidth * kHeight, glm::vec4(0.0f)));
    ASSERT_EQ(glare.composite(*m_scene, flatInput, flatOutput, 0.0f), 0);
    const Pixels flat = read(flatOutput);
    EXPECT_GT(flat[0].x, 3.1f) << "the field glows";
    for (UInt32 i = 0; i < flat.size(); ++i)
        ASSERT_NEAR(flat[i].x, flat[0].x, 2e-3f * flat[0].x) << "pixel " << i % kWidth << ", " << i / kWidth;

    Texture2D& spotInput = makeImage(kWidth, kHeight, spots);
    Texture2D& spotOutput = makeImage(kWidth, kHeight, Pixels(kWidth * kHeight, glm::vec4(0.0f)));
    ASSERT_EQ(glare.composite(*m_scene, spotInput, spotOutput, 0.0f), 0);
    const Pixels glow = read(spotOutput);
    EXPECT_GT(glow[13 * kWidth + 5].x, dark.x + 0.05f) << "three pixels from a spot";
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const float value = glow[y * kWidth + x].x, tolerance = 2e-3f * value + 1e-4f;
            ASSERT_NEAR(glow[y * kWidth + (kWidth - 1 - x)].x, value, tolerance) << x << ", " << y << " across";
            ASSERT_NEAR(glow[(kHeight - 1 - y) * kWidth + x].x, value, tolerance) << x << ", " << y << " down";
        }
}

// Without its scratch texture the effect is skipped with a warning, and the image goes on as it was.
TEST_F(GlareGL, WithoutAScratchTextureTheInputPassesThrough)
{
    const Pixels image(16 * 16, glm::vec4(3.0f, 0.5f, 0.25f, 1.0f));
    Texture2D& input = makeImage(16, 16, image);
    Texture2D& output = makeImage(16, 16, Pixels(16 * 16, glm::vec4(0.0f)));
    Glare glare(m_camera, &m_system);
    TextureCache::Destroy();
    ZorvaTest::LogCapture log;
    EXPECT_EQ(glare.composite(*m_scene, input, output, 0.0f), 0);
    EXPECT_TRUE(log.contains("Glare skipped"));
    EXPECT_EQ(read(output), read(input));
    ASSERT_EQ(TextureCache::Create(), 0);
}
