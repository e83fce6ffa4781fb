// What the film-grading and colour-grading draws hand their programs, from the components' members.

#include "Framework/Compositing/ColorGrading.h"
#include "Framework/Compositing/FilmGrading.h"
#include "Framework/Compositing/FilmGrading2.h"
#include "Framework/Scene/Scene.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Framework;
using namespace Framework::Compositing;

namespace
{
// Holds the scene, camera and system that each component's constructor takes. The tests draw
// nothing: they set members and compare what the getters return.
class GradingParameters : public ::testing::Test
{
protected:
    // Declaration order matters: the camera's initialiser uses the scene, so the scene must come
    // first. Destruction runs in reverse, so the scene outlives both.
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    ObjectRef<Camera> m_camera = m_scene->createObject<Camera>();
    CompositingSystem m_system;
};
} // namespace

TEST_F(GradingParameters, FilmGradingPacksNoiseAndDistortion)
{
    FilmGrading noise(m_camera, &m_system);
    const glm::vec4 params = noise.getParams();
    EXPECT_EQ(params.x, 0.5f);
    EXPECT_FLOAT_EQ(params.y, 0.025f);
    EXPECT_EQ(params.z, 0.0f);
    EXPECT_EQ(params.w, 0.5f);
    // A negative intensity comes out as 0, not as a negative noise strength.
    noise.m_noiseIntensity = -10.0f;
    EXPECT_EQ(noise.getParams().y, 0.0f);

    FilmGrading2 lens(m_camera, &m_system);
    EXPECT_EQ(lens.getParams().m_mode, 2);
    EXPECT_EQ(lens.getParams().m_amount, 15.0f);
    // Barrel reaches the program as mode 1, where the default gave 2, and an amount of -3 is held
    // at 0.
    lens.m_distortMode = FilmGrading2::DISTORT_MODE_BARREL;
    lens.m_distortAmount = -3.0f;
    EXPECT_EQ(lens.getParams().m_mode, 1);
    EXPECT_EQ(lens.getParams().m_amount, 0.0f);
}

TEST_F(GradingParameters, ColorGradingParametersAndTheVignetteSwitch)
{
    ColorGrading grading(m_camera, &m_system);
    const ColorGrading::Parameters defaults = grading.getParameters();
    EXPECT_EQ(defaults.m_tintExposure, glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(defaults.m_saturation, 1.0f);
    EXPECT_EQ(defaults.m_contrast, 1.0f);
    EXPECT_EQ(defaults.m_lift, glm::vec4(0.7f, 0.7f, 0.7f, 0.0f));
    EXPECT_EQ(defaults.m_gamma, glm::vec4(0.7f, 0.7f, 0.7f, 0.0f));
    EXPECT_EQ(defaults.m_gain, glm::vec4(0.7f, 0.7f, 0.7f, 0.0f));
    EXPECT_EQ(defaults.m_vignette, glm::vec3(0.0f, 15.0f, 0.25f));
    EXPECT_FALSE(grading.usesVignette());

    // Offsets are in hundredths and land in the w of lift, gamma and gain: 10 gives 0.1, and -20
    // gives -0.2, so negative offsets keep their sign. Contrast, in turn, stops at 0.
    grading.m_shadowOffset = 10.0f;
    grading.m_midtoneOffset = -20.0f;
    grading.m_highlightOffset = 50.0f;
    grading.m_contrast = -1.0f;
    const ColorGrading::Parameters changed = grading.getParameters();
    EXPECT_FLOAT_EQ(changed.m_lift.w, 0.1f);
    EXPECT_FLOAT_EQ(changed.m_gamma.w, -0.2f);
    EXPECT_FLOAT_EQ(changed.m_gain.w, 0.5f);
    EXPECT_EQ(changed.m_contrast, 0.0f);

    struct Case
    {
        float blend, extent;
        bool vignette;
    };
    // The vignette counts as used only in the rows where blend and extent are both above 0; a zero
    // in either one switches it off, whatever the other holds.
    const Case cases[] = {{0.5f, 0.25f, true}, {1.0f, 0.0f, false}, {0.0f, 0.25f, false}, {1.0f, 2.0f, true}};
    for (const Case& c : cases)
    {
        grading.m_vignetteBlend = c.blend;
        grading.m_vignetteExtent = c.extent;
        EXPECT_EQ(grading.usesVignette(), c.vignette) << c.blend << ", " << c.extent;
    }
}
