/*
 * Runs a compute kernel over an image's extent and fills textures with one value, through the
 * render interface's current state and OpenGL directly.
 */
#include "Framework/Lighting/Internal/ScreenSpacePasses.h"

#include "Framework/Rendering/Rendering.h"

#include <GL/glew.h>

namespace Framework::Lighting::Internal
{
ErrorCode DispatchOver(Rendering::Kernel* kernel, UInt32 width, UInt32 height)
{
    using Rendering::RenderInterface;
    // Dispatch is handed no kernel, so this must come first; the state stays set afterwards.
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(width);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(height);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return ERROR_CODE_NONE;
}

void ClearImage(const Rendering::Texture2D& texture, const glm::vec4& value)
{
    // Handle 0 names no texture and GL would raise an error, so an uncreated one is skipped
    // silently.
    if (texture.m_handle != 0)
        glClearTexImage(texture.m_handle, 0, GL_RGBA, GL_FLOAT, &value[0]);
}
} // namespace Framework::Lighting::Internal
