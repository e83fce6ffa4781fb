// Film grain and lens distortion on llvmpipe, as links of a camera's chain.

#include "Framework/Compositing/FilmGrading.h"
#include "Framework/Compositing/FilmGrading2.h"

#include "EffectTestSupport.h"
#include "Support/ImageCompare.h"

#include <cmath>

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::FilmGrading;
using Compositing::FilmGrading2;
using ZorvaTest::Pixels;

namespace
{
using FilmGradingGL = ZorvaTest::EffectFixture;
} // namespace

// On flat grey the grain's mean and spread are the intensity times the noise's mean and standard
// deviation, the same on red and green, none on blue, which the channel mask leaves out.
TEST_F(FilmGradingGL, GrainHasTheMeanAndVarianceItIsGiven)
{
    constexpr UInt32 kSize = 128;
    prepareColor(kSize, kSize, Pixels(kSize * kSize, glm::vec4(0.5f)));
    FilmGrading& grain = addEffect<FilmGrading>();
    grain.m_noiseIntensity = 10.0f;
    grain.m_noiseMean = 0.2f;
    grain.m_noiseVariance = 0.25f;
    grain.m_blendChannels = 3;
    const Pixels result = runChain(0.1f);
    double sum = 0.0, squares = 0.0;
    for (const glm::vec4& pixel : result)
    {
        const double grainValue = pixel.r - 0.5;
        sum += grainValue;
        squares += grainValue * grainValue;
        ASSERT_EQ(pixel.g, pixel.r);
        ASSERT_EQ(pixel.b, 0.5f);
    }
    const double mean = sum / double(result.size());
    EXPECT_NEAR(mean, 0.1 * 0.2, 0.002);
    EXPECT_NEAR(std::sqrt(squares / double(result.size()) - mean * mean), 0.1 * 0.5, 0.003);
}

// The grain is drawn afresh as time runs (48 times a second at speed 1): frames apart in time
// differ, a paused frame and a speed of 0 keep the pattern.
TEST_F(FilmGradingGL, GrainMovesWithTime)
{
    constexpr UInt32 kSize = 32;
    prepareColor(kSize, kSize, Pixels(kSize * kSize, glm::vec4(0.5f)));
    FilmGrading& grain = addEffect<FilmGrading>();
    grain.m_noiseIntensity = 10.0f;
    const auto frame = [&](float elapsedTime) {
        setPixels(GeometryBuffer::Get(GBUFFER_COLOR), Pixels(kSize * kSize, glm::vec4(0.5f)));
        return runChain(elapsedTime);
    };
    const Pixels first = frame(0.1f);
    const Pixels second = frame(0.1f);
    EXPECT_FLOAT_EQ(grain.m_time, 0.2f);
    EXPECT_GT(ZorvaTest::LargestDifference(first, second), 0.05f);
    EXPECT_EQ(frame(0.0f), second) << "paused";
    grain.m_noiseSpeed = 0.0f;
    const Pixels still = frame(0.1f);
    EXPECT_EQ(frame(0.5f), still);
}

namespace
{
constexpr UInt32 kPanelWidth = 128, kPanelHeight = 96;

// A white grid of 2-pixel lines every 12 pixels on a dark ramp, a red cross through the centre and
// a green 4 x 4 block in each corner.
Pixels Grid()
{
    Pixels pixels(kPanelWidth * kPanelHeight);
    for (UInt32 y = 0; y < kPanelHeight; ++y)
        for (UInt32 x = 0; x < kPanelWidth; ++x)
        {
            glm::vec4 color(0.1f + 0.3f * float(x) / kPanelWidth, 0.15f, 0.3f, 1.0f);
            const bool cornerX = x < 4 || x >= kPanelWidth - 4, cornerY = y < 4 || y >= kPanelHeight - 4;
            if (cornerX && cornerY)
                color = glm::vec4(0.1f, 1.0f, 0.2f, 1.0f);
            else if (x / 2 == kPanelWidth / 4 || y / 2 == kPanelHeight / 4)
                color = glm::vec4(1.0f, 0.1f, 0.1f, 1.0f);
            else if (x % 12 < 2 || y % 12 < 2)
                color = glm::vec4(1.0f);
            pixels[y * kPanelWidth + x] = color;
        }
    return pixels;
}
} // namespace

// Any model at amount 0 leaves the image alone; at the amount the centre and the corners keep
// their place.
TEST_F(FilmGradingGL, LensDistortionKeepsTheCentreAndTheCorners)
{
    const Pixels grid = Grid();
    for (const FilmGrading2::DistortMode mode :
         {FilmGrading2::DISTORT_MODE_RADIAL, FilmGrading2::DISTORT_MODE_BARREL, FilmGrading2::DISTORT_MODE_BROWN_CONRADY})
    {
        SCOPED_TRACE(int(mode));
        m_system.release();
        prepareColor(kPanelWidth, kPanelHeight, grid);
        FilmGrading2& lens = addEffect<FilmGrading2>();
        lens.m_distortMode = mode;
        lens.m_distortAmount = 0.0f;
        EXPECT_LT(ZorvaTest::LargestDifference(runChain(), grid), 1e-3f);

        setPixels(GeometryBuffer::Get(GBUFFER_COLOR), grid);
        lens.m_distortAmount = 30.0f;
        const Pixels result = runChain();
        const UInt32 centre = (kPanelHeight / 2) * kPanelWidth + kPanelWidth / 2;
        EXPECT_LT(ZorvaTest::LargestDifference({result[centre]}, {grid[centre]}), 0.01f);
        for (const UInt32 corner : {0u, kPanelWidth - 1, kPanelWidth * (kPanelHeight - 1), kPanelWidth * kPanelHeight - 1})
            EXPECT_LT(ZorvaTest::LargestDifference({result[corner]}, {grid[corner]}), 0.1f) << corner;
        EXPECT_GT(ZorvaTest::LargestDifference(result, grid), 0.5f) << "the grid is bent";
    }
}

// The three models at amount 30 side by side: radial, barrel (bending hardest near the rim) and
// Brown-Conrady (slightly off centre). Expected image looked at: grid lines bow outwards in all
// three, the red cross stays straight through the middle, the green corners stay in the corners.
TEST_F(FilmGradingGL, TheThreeLensModels)
{
    ZorvaTest::Image panels(int(kPanelWidth) * 3, int(kPanelHeight));
    const FilmGrading2::DistortMode modes[] = {FilmGrading2::DISTORT_MODE_RADIAL, FilmGrading2::DISTORT_MODE_BARREL,
                                               FilmGrading2::DISTORT_MODE_BROWN_CONRADY};
    for (int i = 0; i < 3; ++i)
    {
        m_system.release();
        prepareColor(kPanelWidth, kPanelHeight, Grid());
        FilmGrading2& lens = addEffect<FilmGrading2>();
        lens.m_distortMode = modes[i];
        lens.m_distortAmount = 30.0f;
        runChain();
        const ZorvaTest::Image panel = ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR));
        for (int y = 0; y < panel.m_height; ++y)
            for (int x = 0; x < panel.m_width; ++x)
                std::copy(panel.at(x, y), panel.at(x, y) + 4, panels.at(i * int(kPanelWidth) + x, y));
    }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(panels, "Compositing", "FilmGradingLensModels", {4, 0.5}));
}
