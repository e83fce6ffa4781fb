/*
 * Drives the shared view constants through the global camera and jitter and checks the matrices
 * that update derives from them. A test changes the camera, calls update and compares the result
 * with glm's own functions, or looks at which matrices were rebuilt at all. Since update skips a
 * matrix whose inputs are unchanged, what a test sees depends on the update before it, so the
 * fixture starts each one from a default camera.
 */
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// Camera, jitter and view constants outlive a test. SetUp therefore saves the camera and TearDown
// puts it back, each followed by an update so that the matrices belong to the inputs then in
// force.
class ViewConstantsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = s_currentCamera;
        s_currentCamera = Camera();
        RenderInterface::s_jitter[0] = RenderInterface::s_jitter[1] = 0.0f;
        m_view.update();
    }
    void TearDown() override
    {
        s_currentCamera = m_saved;
        RenderInterface::s_jitter[0] = RenderInterface::s_jitter[1] = 0.0f;
        m_view.update();
    }

    // Marks each matrix, updates, and tells which ones were rebuilt.
    struct Rebuilt
    {
        bool view, projection, viewProjection;
    };
    // Writes 123 into one element of each matrix; a rebuild overwrites it, a skipped matrix keeps
    // it. The mark stays after the call, so a matrix reported as not rebuilt must not be compared
    // by value afterwards.
    Rebuilt updateAndSee()
    {
        m_view.m_view[0][1] = 123.0f;
        m_view.m_projection[0][1] = 123.0f;
        m_view.m_viewProjection[0][1] = 123.0f;
        m_view.update();
        return {m_view.m_view[0][1] != 123.0f, m_view.m_projection[0][1] != 123.0f,
                m_view.m_viewProjection[0][1] != 123.0f};
    }

    static bool AllFinite(const glm::mat4& m)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (!std::isfinite(m[c][r]))
                    return false;
        return true;
    }

    Rendering::Internal::ViewConstants& m_view = Rendering::Internal::ViewConstants::GetInstance();
    Camera m_saved;
};

void ExpectNear(const glm::mat4& a, const glm::mat4& b)
{
    // The tolerance grows with the expected value but not below 1e-5: an entry of 100 may be off
    // by 0.001, an entry of 0 by 0.00001.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(a[c][r], b[c][r], 1e-5f * std::fmax(1.0f, std::fabs(b[c][r]))) << c << "," << r;
}
} // namespace

TEST_F(ViewConstantsTest, DefaultCameraGivesTheLookAtAndPerspectiveMatrices)
{
    const Camera& camera = s_currentCamera;
    ExpectNear(m_view.m_view, glm::lookAt(camera.m_eye, camera.m_target, camera.m_up));
    ExpectNear(m_view.m_projection, glm::perspective(camera.m_fieldOfView, camera.m_aspectRatio, camera.m_near, camera.m_far));
    ExpectNear(m_view.m_viewProjection, m_view.m_projection * m_view.m_view);
    // Checking the product against the identity tests the inverse without a second way of
    // computing it.
    ExpectNear(m_view.m_viewProjection * m_view.m_viewProjectionInverse, glm::mat4(1.0f));
    EXPECT_FALSE(m_view.m_useOrtho.m_enabled);
}

TEST_F(ViewConstantsTest, OnlyTheMatricesWhoseInputsChangedAreRebuilt)
{
    Rebuilt rebuilt = updateAndSee();
    EXPECT_FALSE(rebuilt.view || rebuilt.projection || rebuilt.viewProjection) << "nothing changed";

    s_currentCamera.m_eye = glm::vec3(1.0f, 2.0f, 3.0f);
    rebuilt = updateAndSee();
    EXPECT_TRUE(rebuilt.view);
    EXPECT_FALSE(rebuilt.projection) << "a perspective projection does not follow the eye";
    EXPECT_TRUE(rebuilt.viewProjection);

    // Jitter counts only with flag bit 2.
    RenderInterface::s_jitter[0] = 0.25f;
    // Neither offset may cause a rebuild yet, because the camera's jitter flag is still off.
    RenderInterface::s_jitter[1] = -0.125f;
    rebuilt = updateAndSee();
    EXPECT_FALSE(rebuilt.view || rebuilt.projection || rebuilt.viewProjection);

    s_currentCamera.m_flags = CAMERA_FLAG_JITTER;
    rebuilt = updateAndSee();
    EXPECT_FALSE(rebuilt.view);
    EXPECT_TRUE(rebuilt.projection);
    EXPECT_TRUE(rebuilt.viewProjection);
    // Column 2 is multiplied by the view-space z, and the perspective divide is by -z. An entry of
    // 0.25 there thus moves the image by the same amount at every depth.
    EXPECT_EQ(m_view.m_projection[2][0], 0.25f);
    EXPECT_EQ(m_view.m_projection[2][1], -0.125f);

    s_currentCamera.m_type = Camera::CAMERA_TYPE_ORTHOGRAPHIC;
    // This update takes in the change of type, so the rebuild seen next can only come from the
    // moved eye.
    m_view.update();
    s_currentCamera.m_eye = glm::vec3(1.0f, 2.0f, 5.0f);
    rebuilt = updateAndSee();
    EXPECT_TRUE(rebuilt.projection) << "an orthographic size follows the eye-to-target distance";
}

TEST_F(ViewConstantsTest, OrthographicCamerasTurnTheirSwitchOnAndOff)
{
    s_currentCamera.m_type = Camera::CAMERA_TYPE_ORTHOGRAPHIC;
    // The eye is 4 away from the target, so the orthographic view reaches 4 up and down and 4
    // times the aspect ratio to each side.
    s_currentCamera.m_eye = glm::vec3(0.0f, 0.0f, 4.0f);
    s_currentCamera.m_target = glm::vec3(0.0f);
    m_view.update();
    EXPECT_TRUE(m_view.m_useOrtho.m_enabled);
    const Camera& c = s_currentCamera;
    ExpectNear(m_view.m_projection, glm::ortho(-c.m_aspectRatio * 4.0f, c.m_aspectRatio * 4.0f, -4.0f, 4.0f, c.m_near, c.m_far));

    s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    m_view.update();
    EXPECT_FALSE(m_view.m_useOrtho.m_enabled);
}

TEST_F(ViewConstantsTest, DegenerateCamerasGiveFiniteMatrices)
{
    // Each case would make a plain projection formula divide by zero: an eye on the target gives a
    // view of zero width, equal planes a depth range of zero.
    const struct
    {
        Camera::Type type;
        glm::vec3 eye;
        float nearPlane, farPlane;
    } cases[] = {
        {Camera::CAMERA_TYPE_ORTHOGRAPHIC, glm::vec3(0.0f, 0.0f, -1.0f), 0.1f, 100.0f}, // eye on the target
        {Camera::CAMERA_TYPE_ORTHOGRAPHIC, glm::vec3(0.0f, 0.0f, 3.0f), 5.0f, 5.0f},    // near = far
        {Camera::CAMERA_TYPE_PERSPECTIVE, glm::vec3(0.0f, 0.0f, 3.0f), 5.0f, 5.0f},
    };
    for (const auto& c : cases)
    {
        s_currentCamera.m_type = c.type;
        s_currentCamera.m_eye = c.eye;
        s_currentCamera.m_near = c.nearPlane;
        s_currentCamera.m_far = c.farPlane;
        m_view.update();
        EXPECT_TRUE(AllFinite(m_view.m_projection)) << c.type << " " << c.nearPlane;
        // The inverse needs its own check, since a finite but singular projection would still give
        // infinities or NaNs when inverted.
        EXPECT_TRUE(AllFinite(m_view.m_projectionInverse)) << c.type << " " << c.nearPlane;
    }
}
