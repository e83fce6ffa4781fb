// Colour grading on llvmpipe, as a link of a camera's chain: the neutral settings, each control
// against its formula, saturation 0, and the vignette variant with its switch.

#include "Framework/Compositing/ColorGrading.h"

#include "EffectTestSupport.h"

#include <cmath>
#include <functional>

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::ColorGrading;
using ZorvaTest::Pixels;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ColorGradingGLTest
{
namespace
{
constexpr UInt32 kWidth = 48, kHeight = 32;

// Soft colours across the image, none of them grey.
Pixels Colors()
{
    Pixels pixels(kWidth * kHeight);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
            pixels[y * kWidth + x] = glm::vec4(0.1f + 0.8f * float(x) / kWidth, 0.3f + 0.4f * float(y) / kHeight,
                                               0.9f - 0.6f * float(x + y) / (kWidth + kHeight), 1.0f);
    return pixels;
}

class ColorGradingGL : public ZorvaTest::EffectFixture
{
protected:
    Pixels grade(const Pixels& image, const std::function<void(ColorGrading&)>& settings)
    {
        m_system.release();
        prepareColor(kWidth, kHeight, image);
        settings(addEffect<ColorGrading>());
        return runChain();
    }
};
} // namespace

TEST_F(ColorGradingGL, TheDefaultsLeaveTheImageAsItIs)
{
    const Pixels image = Colors();
    EXPECT_LT(ZorvaTest::LargestDifference(grade(image, [](ColorGrading&) {}), image), 1e-3f);
}

// One control at a time on grey 0.36. A colour steers the channels by half its departure from its
// own luminance.
TEST_F(ColorGradingGL, EachControlFollowsItsFormula)
{
    struct Case
    {
        const char* name;
        std::function<void(ColorGrading&)> settings;
        glm::vec3 expected;
    };
    const float c = 0.36f;
    const glm::vec3 offColor(0.56f, 0.36f, 0.16f);
    const glm::vec3 hue = 0.5f * (offColor - (0.2126f * 0.56f + 0.7152f * 0.36f + 0.0722f * 0.16f));
    const Case cases[] = {
        {"exposure and tint", [](ColorGrading& g) { g.m_exposure = 1.0f; g.m_tint = {1.0f, 0.5f, 0.25f}; },
         glm::vec3(2.0f * c, c, 0.5f * c)},
        {"contrast about middle grey", [](ColorGrading& g) { g.m_contrast = 2.0f; }, glm::vec3(0.18f * 4.0f)},
        {"lift offset", [](ColorGrading& g) { g.m_shadowOffset = 10.0f; }, glm::vec3(c + 0.1f * (1.0f - c))},
        {"gamma offset", [](ColorGrading& g) { g.m_midtoneOffset = 100.0f; }, glm::vec3(std::sqrt(c))},
        {"gain offset", [](ColorGrading& g) { g.m_highlightOffset = 50.0f; }, glm::vec3(1.5f * c)},
        {"gain colour", [&](ColorGrading& g) { g.m_highlightColor = offColor; }, (1.0f + hue) * c},
        {"saturation 2 keeps grey", [](ColorGrading& g) { g.m_saturation = 2.0f; }, glm::vec3(c)},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const glm::vec4 result = grade(Pixels(kWidth * kHeight, glm::vec4(c, c, c, 1.0f)), test.settings)[0];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(result[k], test.expected[k], 2e-3f) << k;
    }
}

// Whatever else the grade does, saturation 0 leaves every pixel grey; the blend amount brings the
// colour back by its share.
TEST_F(ColorGradingGL, SaturationZeroGivesGreyPixels)
{
    const Pixels image = Colors();
    const auto settings = [](ColorGrading& g) {
        g.m_saturation = 0.0f;
        g.m_tint = {1.0f, 0.7f, 0.4f};
        g.m_shadowColor = {0.9f, 0.6f, 0.6f};
        g.m_highlightColor = {0.5f, 0.7f, 0.9f};
        g.m_contrast = 1.3f;
    };
    for (const glm::vec4& pixel : grade(image, settings))
    {
        ASSERT_NEAR(pixel.g, pixel.r, 2e-3f);
        ASSERT_NEAR(pixel.b, pixel.r, 2e-3f);
    }
    const Pixels half = grade(image, [&](ColorGrading& g) {
        settings(g);
        g.m_blendAmount = 0.5f;
    });
    EXPECT_GT(std::abs(half[0].b - half[0].r), 0.1f);
}

// The vignette variant draws while blend and extent are both above 0, darkening the corners; the
// switch is back as it was after the draw, also when it was on before.
TEST_F(ColorGradingGL, TheVignetteDarkensTheCornersOnlyInItsVariant)
{
    struct Case
    {
        float blend, extent;
        bool switchBefore;
        bool vignette;
    };
    const Case cases[] = {
        {0.0f, 0.25f, false, false}, {1.0f, 0.25f, false, true}, {0.5f, 0.25f, false, true},
        {1.0f, 0.0f, false, false},  {0.0f, 0.25f, true, false}, {1.0f, 0.25f, true, true},
    };
    const glm::vec4 grey(0.5f, 0.5f, 0.5f, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.blend << ", " << c.extent << ", switch " << c.switchBefore);
        ColorGrading::s_useVignette.m_enabled = c.switchBefore;
        const Pixels result = grade(Pixels(kWidth * kHeight, grey), [&](ColorGrading& g) {
            g.m_vignetteBlend = c.blend;
            g.m_vignetteExtent = c.extent;
        });
        EXPECT_EQ(ColorGrading::s_useVignette.m_enabled, c.switchBefore);
        const float corner = result[0].r, centre = result[(kHeight / 2) * kWidth + kWidth / 2].r;
        if (c.vignette)
        {
            EXPECT_LT(corner, centre - 0.5f * c.blend * 0.6f);
            EXPECT_NEAR(centre, 0.5f * (1.0f - c.blend * (1.0f - std::pow(15.0f / 16.0f, 0.25f))), 2e-3f);
        }
        else
        {
            EXPECT_NEAR(corner, 0.5f, 1e-3f);
            EXPECT_NEAR(centre, 0.5f, 1e-3f);
        }
    }
    ColorGrading::s_useVignette.m_enabled = false;
}
} // namespace ColorGradingGLTest
