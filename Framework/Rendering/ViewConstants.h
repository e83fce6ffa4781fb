#pragma once

// The current camera and the matrices derived from it, rebuilt only when their inputs change.

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

namespace Framework::Rendering
{
enum : UInt32
{
    CAMERA_FLAG_JITTER = 1u << 2, // apply the render interface's next-frame jitter
};

// The camera everything is rendered from. Passes that render from another viewpoint overwrite
// it and restore it through the render-state snapshot. Main thread only.
extern Camera s_currentCamera;

namespace Internal
{
struct ViewConstants
{
    static ViewConstants& GetInstance();

    // Brings the matrices up to date with s_currentCamera and the next-frame jitter.
    void update();

    Camera m_camera; // the camera as of the last recomputation
    glm::mat4 m_view;
    glm::mat4 m_viewInverse;
    glm::mat4 m_projection; // jitter included
    glm::mat4 m_projectionInverse;
    glm::mat4 m_viewProjection;
    glm::mat4 m_viewProjectionInverse;
    ContextSwitch m_useOrtho{"USE_ORTHO"}; // on while the projection is orthographic
    glm::vec2 m_jitter{0.0f};

private:
    ViewConstants();
};

// The projection rules on their own (also used by tests). Degenerate inputs (eye on the target
// of an orthographic camera, near = far) are widened to a tiny extent so the matrices stay finite.
glm::mat4 MakeOrthographicProjection(float aspect, float distance, float nearPlane, float farPlane);
glm::mat4 MakePerspectiveProjection(float fovY, float aspect, float nearPlane, float farPlane);
} // namespace Internal
} // namespace Framework::Rendering
