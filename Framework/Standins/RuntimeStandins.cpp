// STAND-IN: see RuntimeStandins.h.
#include "Framework/Standins/RuntimeStandins.h"

#include "Framework/Rendering/Present.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Standins/FramePipelineStandins.h"

#include <GL/glew.h>

namespace Framework::Runtime::Internal
{
ErrorCode RenderPresent(const float color[4])
{
    Rendering::Texture2D& image = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR);
    glClearTexImage(image.m_handle, 0, GL_RGBA, GL_FLOAT, color);
    FW_TRY(Rendering::RenderInterface::Present(
        image, Rendering::PRESENT_FLAG_COLOR_DITHERING | Rendering::PRESENT_FLAG_TONE_MAPPING));
    return ERROR_CODE_NONE;
}
} // namespace Framework::Runtime::Internal
