// Glitch on llvmpipe: its running time, its strengths and a frame of it.

#include "Framework/Compositing/Glitch.h"

#include "EffectTestSupport.h"
#include "Support/ImageCompare.h"

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::Glitch;
using ZorvaTest::Pixels;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace GlitchGLTest
{
namespace
{
constexpr UInt32 kWidth = 96, kHeight = 64;

// A test card: a diagonal colour ramp with white grid lines every 8 pixels.
Pixels TestCard()
{
    Pixels pixels(kWidth * kHeight);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const float u = (float(x) + 0.5f) / kWidth, v = (float(y) + 0.5f) / kHeight;
            pixels[y * kWidth + x] = x % 8 == 0 || y % 8 == 0 ? glm::vec4(1.0f)
                                                             : glm::vec4(u, 0.3f + 0.4f * v, 1.0f - u, 1.0f);
        }
    return pixels;
}

class GlitchGL : public ZorvaTest::EffectFixture
{
protected:
    Pixels composite(Glitch& glitch, float elapsedTime)
    {
        Texture2D& output = makeImage(kWidth, kHeight, Pixels(kWidth * kHeight, glm::vec4(0.0f)));
        EXPECT_EQ(glitch.composite(*m_scene, *m_input, output, elapsedTime), 0);
        return read(output);
    }

    void SetUp() override
    {
        EffectFixture::SetUp();
        m_input = &makeImage(kWidth, kHeight, TestCard());
    }

    Texture2D* m_input = nullptr;
};
} // namespace

// Frames of 0.5 and 0.25 seconds draw at 0.75, as a new glitch handed 0.75 at once does; a
// paused frame (0 seconds) draws the same again.
TEST_F(GlitchGL, TimeAdvancesByTheElapsedTimeOfEachFrame)
{
    Glitch glitch(m_camera, &m_system);
    const Pixels atHalf = composite(glitch, 0.5f);
    EXPECT_EQ(glitch.m_time, 0.5f);
    const Pixels atThreeQuarters = composite(glitch, 0.25f);
    EXPECT_EQ(glitch.m_time, 0.75f);

    Glitch fresh(m_camera, &m_system);
    EXPECT_EQ(composite(fresh, 0.75f), atThreeQuarters);
    EXPECT_GT(ZorvaTest::LargestDifference(atHalf, atThreeQuarters), 0.1f) << "the faults moved";
    EXPECT_EQ(composite(glitch, 0.0f), atThreeQuarters);
    EXPECT_EQ(glitch.m_time, 0.75f);
}

TEST_F(GlitchGL, StrengthsOfZeroLeaveTheImageAsItIs)
{
    Glitch glitch(m_camera, &m_system);
    glitch.m_rgbIntensity = glitch.m_displaceIntensity = glitch.m_interlaceIntensity = glitch.m_dropoutIntensity = 0.0f;
    EXPECT_EQ(composite(glitch, 1.3f), read(*m_input));
}

// A frame at 1.4 seconds with every strength at 1, run as a link of the camera chain: slid bands,
// colour fringes, darker odd rows and dropped blocks over the test card.
TEST_F(GlitchGL, AFrameOfTheTestCard)
{
    prepareColor(kWidth, kHeight, TestCard());
    addEffect<Glitch>();
    runChain(1.4f);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)),
                                                "Compositing", "GlitchTestCard", {2, 0.5}));
}
} // namespace GlitchGLTest
