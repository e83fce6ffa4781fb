/*
 * Derives the view, projection and combined matrices, with their inverses, from the global camera.
 * Each update compares that camera and the jitter with the values kept from the last
 * recomputation, rebuilds the view or the projection only where an input differs, and redoes the
 * combined matrices if either was rebuilt. The projection builders depend on nothing but their
 * arguments.
 */
#include "Framework/Rendering/ViewConstants.h"

#include "Framework/Rendering/Rendering.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <cmath>
#include <limits>

namespace Framework::Rendering
{
Camera s_currentCamera;

namespace Internal
{
namespace
{
constexpr Camera::Type kUnsetCameraType = static_cast<Camera::Type>(2); // no camera has it
// Smallest extent the projections divide by.
constexpr float kMinExtent = 1e-6f;

// Inverted in double and rounded to float once at the end, which loses less than a float inverse
// when the near and far planes lie far apart.
glm::mat4 InverseInDouble(const glm::mat4& matrix) { return glm::mat4(glm::inverse(glm::dmat4(matrix))); }

float NonZeroRange(float nearPlane, float farPlane)
{
    const float range = farPlane - nearPlane;
    if (std::fabs(range) >= kMinExtent)
        return range;
    // The sign is kept, so swapped planes stay swapped; equal planes count as a range of +1e-6.
    return range < 0.0f ? -kMinExtent : kMinExtent;
}
} // namespace

glm::mat4 MakeOrthographicProjection(float aspect, float distance, float nearPlane, float farPlane)
{
    // fmax returns its other argument for a NaN, so a NaN distance also ends up as the minimum.
    const float d = std::fmax(distance, kMinExtent);
    // The distance serves as half the visible height: with aspect 2 and distance 5, x = 10 and y =
    // 5 land on the edge at 1.
    const float width = std::fabs(aspect * d) >= kMinExtent ? aspect * d : kMinExtent;
    const float range = NonZeroRange(nearPlane, farPlane);
    glm::mat4 projection(0.0f);
    projection[0][0] = 1.0f / width;
    projection[1][1] = 1.0f / d;
    projection[2][2] = -2.0f / range;
    projection[3][2] = -(farPlane + nearPlane) / range;
    projection[3][3] = 1.0f;
    return projection;
}

glm::mat4 MakePerspectiveProjection(float fovY, float aspect, float nearPlane, float farPlane)
{
    const float t = std::tan(fovY * 0.5f);
    const float range = NonZeroRange(nearPlane, farPlane);
    glm::mat4 projection(0.0f);
    projection[0][0] = 1.0f / (aspect * t);
    projection[1][1] = 1.0f / t;
    projection[2][2] = -(farPlane + nearPlane) / range;
    // Puts -z into w, so the later division is by the depth in front of the eye. With near 1 and
    // far 3, depth 1 gives (2 - 3) / 1 = -1 and depth 3 gives (6 - 3) / 3 = 1.
    projection[2][3] = -1.0f;
    projection[3][2] = -(2.0f * farPlane * nearPlane) / range;
    return projection;
}

ViewConstants::ViewConstants()
    : m_view(1.0f), m_viewInverse(1.0f), m_projection(1.0f), m_projectionInverse(1.0f), m_viewProjection(1.0f),
      m_viewProjectionInverse(1.0f)
{
    // A NaN eye and target never compare equal and an unused type differs from every camera,
    // so the first update computes everything.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    m_camera.m_type = kUnsetCameraType;
    m_camera.m_eye = glm::vec3(nan);
    m_camera.m_target = glm::vec3(nan);
}

ViewConstants& ViewConstants::GetInstance()
{
    static ViewConstants s_viewConstants;
    return s_viewConstants;
}

void ViewConstants::update()
{
    const Camera& camera = s_currentCamera;
    const bool viewChanged = camera.m_eye != m_camera.m_eye || camera.m_target != m_camera.m_target ||
                             camera.m_up != m_camera.m_up;
    if (viewChanged)
    {
        m_view = glm::lookAt(camera.m_eye, camera.m_target, camera.m_up);
        m_viewInverse = InverseInDouble(m_view);
    }

    glm::vec2 jitter(0.0f);
    if ((camera.m_flags & CAMERA_FLAG_JITTER) != 0)
        jitter = glm::vec2(RenderInterface::s_jitter[0], RenderInterface::s_jitter[1]);

    const bool orthographic = camera.m_type == Camera::CAMERA_TYPE_ORTHOGRAPHIC;
    // An orthographic projection takes its extent from the distance between eye and target, so a
    // moved camera rebuilds it as well. A perspective one does not depend on the view.
    const bool projectionChanged = camera.m_type != m_camera.m_type || camera.m_flags != m_camera.m_flags ||
                                   camera.m_aspectRatio != m_camera.m_aspectRatio ||
                                   camera.m_fieldOfView != m_camera.m_fieldOfView ||
                                   camera.m_near != m_camera.m_near || camera.m_far != m_camera.m_far ||
                                   jitter != m_jitter || (orthographic && viewChanged);
    if (projectionChanged)
    {
        if (orthographic)
            m_projection = MakeOrthographicProjection(camera.m_aspectRatio, glm::distance(camera.m_eye, camera.m_target),
                                                      camera.m_near, camera.m_far);
        else
            m_projection = MakePerspectiveProjection(camera.m_fieldOfView, camera.m_aspectRatio, camera.m_near,
                                                     camera.m_far);
        m_useOrtho.m_enabled = orthographic;
        // This column is multiplied by z, and in perspective w is -z, so the division turns the
        // jitter into the same shift of -jitter at every depth. It goes in before the inverse
        // below is taken, so that the two match.
        m_projection[2][0] = jitter.x;
        m_projection[2][1] = jitter.y;
        m_projectionInverse = InverseInDouble(m_projection);
        m_jitter = jitter;
    }

    if (!viewChanged && !projectionChanged)
        return;

    // The product stays in double until its inverse has been taken, so rounding m_viewProjection
    // to float does not affect the inverse.
    const glm::dmat4 viewProjection = glm::dmat4(m_projection) * glm::dmat4(m_view);
    m_viewProjection = glm::mat4(viewProjection);
    m_viewProjectionInverse = glm::mat4(glm::inverse(viewProjection));

    // Saved last, because the tests above need the previous values. m_transform is copied along
    // but takes no part in them.
    m_camera.m_type = camera.m_type;
    m_camera.m_flags = camera.m_flags;
    m_camera.m_eye = camera.m_eye;
    m_camera.m_target = camera.m_target;
    m_camera.m_up = camera.m_up;
    m_camera.m_aspectRatio = camera.m_aspectRatio;
    m_camera.m_fieldOfView = camera.m_fieldOfView;
    m_camera.m_near = camera.m_near;
    m_camera.m_far = camera.m_far;
    m_camera.m_transform = camera.m_transform;
}
} // namespace Internal
} // namespace Framework::Rendering
