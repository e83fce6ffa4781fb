#pragma once

// STAND-IN: the camera record and the current camera of the view constants (not built yet).
// Delete this file and its .cpp when the real camera lands, and include its header instead.

#include "Framework/Types.h"

#include <glm/vec3.hpp>

namespace Framework
{
struct TypeRecord;

struct Camera
{
    const TypeRecord* m_typeRecord = nullptr;
    Int32 m_id = -1; // -1 for a camera that is no scene object
    UInt32 m_type = 0;
    UInt32 m_flags = 0;
    glm::vec3 m_eye = glm::vec3(0.0f, 0.0f, 0.0f);
    glm::vec3 m_target = glm::vec3(0.0f, 0.0f, -1.0f);
    glm::vec3 m_up = glm::vec3(0.0f, 1.0f, 0.0f);
    float m_aspect = 1.7777778f;
    float m_fovY = 0.69813174f;
    float m_near = 0.1f;
    float m_far = 10000.0f;
    void* m_transform = nullptr;
};
} // namespace Framework

namespace Framework::Rendering
{
extern Camera s_currentCamera;
} // namespace Framework::Rendering
