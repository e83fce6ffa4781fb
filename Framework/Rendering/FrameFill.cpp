// STAND-IN: the frame fill's passes between the material flush and the callbacks (a clear); replaced when it lands.
#include "Framework/Rendering/GeometryBuffer.h"

#include "Framework/Application.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/Scene.h"

#include <GL/glew.h>

namespace Framework::Rendering
{
ErrorCode GeometryBuffer::FillBuffers(Scene& scene, const DrawCallbacks& drawCallbacks)
{
    // Every draw of the frame reads this frame's material records. Tests that fill without the
    // scene's default resources have no store to flush.
    if (Framework::Internal::MaterialDataStore::s_instance != nullptr)
        FW_TRY(Scene::FlushDataUpdates());

    // The camera the previous-frame matrices are rolled from.
    Internal::ViewConstants& viewConstants = Internal::ViewConstants::GetInstance();
    viewConstants.update();
    s_viewMatrix = viewConstants.m_view;
    s_projectionMatrix = viewConstants.m_projection;

    Texture2D& color = Get(GBUFFER_COLOR);
    if (color.m_handle != 0)
    {
        const Application* application = Application::GetInstancePointer();
        static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glClearTexImage(color.m_handle, 0, GL_RGBA, GL_FLOAT, application ? application->m_clearColor : kBlack);
    }

    if (drawCallbacks.m_preDrawCallback)
        FW_TRY(drawCallbacks.m_preDrawCallback(scene, drawCallbacks.m_userData));
    if (drawCallbacks.m_drawDeferredCallback)
        FW_TRY(drawCallbacks.m_drawDeferredCallback(scene, drawCallbacks.m_userData));
    if (drawCallbacks.m_postProcessCallback)
        FW_TRY(drawCallbacks.m_postProcessCallback(scene, drawCallbacks.m_userData));
    return ERROR_CODE_NONE;
}
} // namespace Framework::Rendering
