/*
 * Fills the empty part of the colour buffer with one full-screen draw whose pixel shader is
 * assembled at run time. composite brings that shader up to date, writes the current settings into
 * a program object shared by all instances, and lets a depth test against the scene's depth buffer
 * pick the pixels. The parameters must be set before the draw, which comes last.
 */
#include "Framework/Compositing/BackgroundPass.h"

#include "Framework/Compositing/EffectPasses.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/ViewConstants.h"

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct BackgroundPassProgram : ProgramDeclaration<BackgroundPassProgram>
{
    static constexpr const char* kProgramName = "BackgroundPass";
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex PixelShader{this, "PixelShader"};
    ShaderParameterIndex Background{this, "Background"};
    ShaderParameterIndex ProjectionMode{this, "ProjectionMode"};
    ShaderParameterIndex BackgroundColor{this, "BackgroundColor"};
    ShaderParameterIndex BackgroundAspect{this, "BackgroundAspect"};
    ShaderParameterIndex BackgroundIntensity{this, "BackgroundIntensity"};
};
BackgroundPassProgram s_backgroundPassProgram;
FW_DECLARE_KERNEL(BackgroundPass, 1, 1, 1)
} // namespace

BackgroundPass::BackgroundPass(CompositingSystem* system)
    : CompositeComponentBase(&GetTypeRecord<BackgroundPass>(), system)
{
}

ErrorCode BackgroundPass::composite(Scene&)
{
    Texture2D& color = GeometryBuffer::Get(GBUFFER_COLOR);
    Texture2D& depth = GeometryBuffer::Get(GBUFFER_DEPTH);
    if (color.m_handle == 0 || depth.m_handle == 0)
        return ERROR_CODE_NONE; // no buffers: nothing was rendered

    const Rendering::Internal::ScopedRenderState renderState;
    BackgroundPassProgram& program = s_backgroundPassProgram;
    BufferRange constants;
    UInt32 generatorCount = 0;
    // Has to run before the parameters are written: it supplies the constants bound below, and a
    // failure leaves the function before anything is drawn. m_shader and m_shaderSource carry the
    // shader over from one call to the next.
    FW_TRY(updatePixelShader(program, program.PixelShader, GetKernelBackgroundPass(), "Background", m_shader,
                             m_shaderSource, constants, generatorCount));

    // The shader gets the texture as an index into the texture cache, passed as a plain value,
    // rather than as a bound resource.
    const UInt32 background = Internal::GetTextureCacheIndex(m_texture);
    const UInt32 projectionMode = m_projectionMode;
    program.setValue(program.Background, &background, sizeof(background));
    // The background sits at infinity: a sub-pixel jitter would only shimmer it.
    s_currentCamera.m_flags &= ~UInt32(CAMERA_FLAG_JITTER);
    program.setValue(program.BackgroundIntensity, &m_backgroundIntensity, sizeof(m_backgroundIntensity));
    program.setValue(program.BackgroundAspect, &m_backgroundAspect, sizeof(m_backgroundAspect));
    program.setValue(program.BackgroundColor, &m_backgroundColor, sizeof(m_backgroundColor));
    program.setValue(program.ProjectionMode, &projectionMode, sizeof(projectionMode));
    program.setResource(program.ConstantBuffer, Rendering::Internal::ToResourceAccess(constants));

    // The quad lies at the cleared depth: the equal test paints exactly the empty pixels.
    GraphicsPipelineStateDesc desc(GetKernelBackgroundPass());
    desc.m_depthTarget = RenderTarget(&depth, 0);
    // A passing pixel already holds the quad's depth, so there is nothing to write. With depth
    // cleared to 1, a pixel at 0.7 fails the equal test and keeps its colour, while one still at 1
    // is painted.
    desc.m_depthWrite = 0;
    desc.m_depthFunc = DEPTH_FUNC_EQUAL;
    return Internal::DrawFullscreen(program, desc, color);
}
} // namespace Framework::Compositing
