/*
 * Draws the geometry buffer's debug views. DrawDebugViews picks at most one full-screen view from
 * s_debugMode and then, if nothing failed and a debug camera is set, adds that camera's frustum as
 * lines. The views share g_geometryBufferProgram: each one binds its inputs there, turns on the
 * switch it needs and only then draws, since the draw takes its program and pipeline state from
 * RenderInterface's statics. A ScopedRenderState at the top of each view puts that state back on
 * every return path.
 */
#include "Framework/Rendering/GeometryBuffer.h"

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"

namespace Framework::Rendering
{
namespace
{
using Internal::ScopedRenderState;

void BindImage(UInt32 parameter, Texture2D& image)
{
    // Nearest sampling shows the stored texels themselves, not a blend of neighbours, which would
    // be meaningless for packed or discontinuous data.
    g_geometryBufferProgram.setResource(parameter, ShaderResourceAccess{&image, &SamplerState::s_nearestSamplerState, 0, 0, 0});
}

// One full-screen view over the colour image; a failure is reported with the draw's text, then
// with the view's.
ErrorCode DrawView(GraphicsPipelineState* pipelineState, const char* callText)
{
    // DrawFullscreenQuad takes no arguments, so both statics must be set before it. The caller's
    // ScopedRenderState undoes them.
    RenderInterface::s_program = &g_geometryBufferProgram;
    RenderInterface::s_graphicsPipelineState = pipelineState;
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad())
    {
        FW_CALL_FAILED(code, "RenderInterface::DrawFullscreenQuad()");
        return FW_CALL_FAILED(code, callText);
    }
    return ERROR_CODE_NONE;
}

ErrorCode DebugRenderGBuffers()
{
    const ScopedRenderState renderState;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    // Read before the view asks for the image, which counts as a use of its own.
    const bool hasVelocity = GeometryBuffer::s_bufferUsage[GBUFFER_VELOCITY] >= 1;
    BindImage(program.SpecularBuffer, GeometryBuffer::Get(GBUFFER_SPECULAR));
    BindImage(program.NormalBuffer, GeometryBuffer::Get(GBUFFER_NORMAL));
    BindImage(program.VelocityBuffer, GeometryBuffer::Get(GBUFFER_VELOCITY));
    BindImage(program.DepthBuffer, GeometryBuffer::Get(GBUFFER_DEPTH));
    // Lives until the function returns, so it covers the draw below. The velocity image is bound
    // either way; the switch alone tells the shader whether to show it.
    const ScopedContextSwitch velocity(GeometryBufferSwitches::HAS_VELOCITY_BUFFER, hasVelocity);
    return DrawView(GeometryBuffer::s_debugGBuffersPipelineState, "DebugRenderGBuffers()");
}

ErrorCode DebugRenderDepthBounds()
{
    const ScopedRenderState renderState;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    StorageBuffer<glm::vec2>& bounds = GeometryBuffer::s_depthBoundsBuffer;
    program.setResource(program.DepthBoundsBuffer, Internal::ToResourceAccess(Internal::WholeRange(bounds)));
    const ScopedContextSwitch depthBounds(GeometryBufferSwitches::HAS_DEPTH_BOUNDS, GeometryBuffer::s_hasDepthBounds != 0);
    return DrawView(GeometryBuffer::s_debugDepthBoundsPipelineState, "DebugRenderDepthBounds()");
}

ErrorCode DebugRenderLightCount()
{
    const ScopedRenderState renderState;
    BindImage(g_geometryBufferProgram.DepthBuffer, GeometryBuffer::Get(GBUFFER_DEPTH));
    return DrawView(GeometryBuffer::s_debugLightCountPipelineState, "DebugRenderLightCount()");
}

ErrorCode DebugRenderShadows()
{
    const ScopedRenderState renderState;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    const UInt32 casterCount = GeometryBuffer::s_shadowCasterCount;
    // Passed by address and byte size, hence the local of a fixed 32-bit type.
    program.setValue(program.ShadowCasterCount, &casterCount, sizeof(casterCount));
    return DrawView(GeometryBuffer::s_debugShadowBufferPipelineState, "DebugRenderShadows()");
}

// The twelve edges of the camera's frustum, drawn over the colour image from the current camera.
ErrorCode DebugRenderViewFrustum(const Camera& camera)
{
    const ScopedRenderState renderState;
    GeometryBufferProgram& program = g_geometryBufferProgram;
    RenderInterface::s_program = &program;
    RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_debugViewFrustumPipelineState;
    Internal::ViewConstants& viewConstants = Internal::ViewConstants::GetInstance();
    glm::mat4 viewProjectionInverse;
    {
        // The debug camera is current only inside this block, just long enough to derive its
        // matrices.
        const ScopedRenderState debugCamera;
        s_currentCamera = camera;
        viewConstants.update();
        // Taken out here because the update after the block overwrites the shared view constants.
        viewProjectionInverse = viewConstants.m_viewProjectionInverse;
    }
    // The viewing camera is current again, but the constants still describe the debug camera.
    // Without this second update the frustum would be drawn from its own viewpoint.
    viewConstants.update();
    program.setValue(program.DebugViewProjectionInverse, &viewProjectionInverse, sizeof(viewProjectionInverse));

    const BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(1);
    auto* command = static_cast<DrawCommand*>(drawCommandBuffer.getMappedData());
    // Must be tested before the command is written through the pointer.
    if (command == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the draw command of the view frustum");
    const Mesh& line = Scene::s_defaultLineMesh;
    *command = DrawCommand{line.m_indexCount, 1, line.m_firstIndex, line.m_baseVertex, 0};
    if (const ErrorCode code = RenderInterface::DrawLines(drawCommandBuffer.m_start, drawCommandBuffer.m_count))
    {
        FW_CALL_FAILED(code, "RenderInterface::DrawLines(drawCommandBuffer.m_start, drawCommandBuffer.m_count)");
        return FW_CALL_FAILED(code, "DebugRenderViewFrustum(*s_debugFrustumCamera)");
    }
    return ERROR_CODE_NONE;
}
} // namespace

ErrorCode GeometryBuffer::DrawDebugViews()
{
    ErrorCode code = ERROR_CODE_NONE;
    // Any other mode, 0 included, draws no full-screen view and leaves the code at none.
    switch (s_debugMode)
    {
    case 1: code = DebugRenderGBuffers(); break;
    case 2: code = DebugRenderDepthBounds(); break;
    case 3: code = DebugRenderLightCount(); break;
    case 4: code = DebugRenderShadows(); break;
    default: break;
    }
    // Independent of the mode: with mode 0 and a camera set, only the frustum is drawn. After a
    // failed view it is skipped, so the first error is the one returned.
    if (code == ERROR_CODE_NONE && s_debugFrustumCamera != nullptr)
        code = DebugRenderViewFrustum(*s_debugFrustumCamera);
    return code;
}
} // namespace Framework::Rendering
