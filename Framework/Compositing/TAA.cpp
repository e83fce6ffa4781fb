#include "Framework/Compositing/TAA.h"

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"

#include <glm/vec4.hpp>

#include <utility>

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct TAAProgram : ProgramDeclaration<TAAProgram>
{
    static constexpr const char* kProgramName = "TAA";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex RWColorBuffer{this, "RWColorBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex HistoryBuffer{this, "HistoryBuffer"};
    ShaderParameterIndex RWHistoryBuffer{this, "RWHistoryBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex VelocityBuffer{this, "VelocityBuffer"};
    ShaderParameterIndex HasHistory{this, "HasHistory"};
    ShaderParameterIndex SharpenAmount{this, "SharpenAmount"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
};
TAAProgram s_taaProgram;
FW_DECLARE_KERNEL(Reproject, 8, 8, 1)
FW_DECLARE_KERNEL(Sharpen, 8, 8, 1)

void Bind(UInt32 parameter, Texture2D& texture, const SamplerState* sampler)
{
    s_taaProgram.setResource(parameter, ShaderResourceAccess{&texture, sampler, 0, 0, 0});
}

ErrorCode Dispatch(Kernel* kernel, const glm::vec4& dimensions)
{
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(UInt32(dimensions.x));
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(UInt32(dimensions.y));
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return ERROR_CODE_NONE;
}
} // namespace

Texture2D TAA::s_historyBuffer;

TAA::TAA(CompositingSystem* system) : CompositeComponentBase(&GetTypeRecord<TAA>(), system) {}

ErrorCode TAA::postProcess(Scene&)
{
    Texture2D& color = GeometryBuffer::Get(GBUFFER_COLOR);
    if (color.m_handle == 0)
        return ERROR_CODE_NONE; // no buffers: nothing was rendered
    const glm::vec4 bufferDimensions(float(color.m_width), float(color.m_height), 1.0f / float(color.m_width),
                                     1.0f / float(color.m_height));
    const Rendering::Internal::ScopedRenderState renderState;

    Int32 hasHistory = m_hasWrittenHistory ? 1 : 0;
    if (s_historyBuffer.m_handle == 0 || s_historyBuffer.m_width != color.m_width ||
        s_historyBuffer.m_height != color.m_height)
    {
        if (const ErrorCode code = s_historyBuffer.create(color.m_width, color.m_height, TEXEL_FORMAT_RGBA16F))
            return FW_CALL_FAILED(code,
                                  "s_historyBuffer.create(bufferDimensions[0], bufferDimensions[1], Rendering::TEXEL_FORMAT_RGBA16F)");
        hasHistory = 0;
    }
    // The history stays unwritten until the passes below have run.
    m_hasWrittenHistory = false;

    const ScratchTexture<Texture2D> scratch = DispenseScratchTexture<Texture2D>(color.m_width, color.m_height,
                                                                                TEXEL_FORMAT_RGBA16F);
    if (!scratch.isValid())
    {
        // Passes on the empty texture would write nowhere and leave nothing resolved; the colour
        // image stays as the frame drew it.
        FW_WARN("Temporal anti-aliasing skipped: no scratch image of %ux%u", color.m_width, color.m_height);
        return ERROR_CODE_NONE;
    }

    const float sharpenAmount = m_sharpenAmount > 0.0f ? m_sharpenAmount : 0.0f;
    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    Bind(s_taaProgram.DepthBuffer, GeometryBuffer::Get(GBUFFER_DEPTH), nearest);
    // The colour images and the history are read as images: no sampler.
    Bind(s_taaProgram.HistoryBuffer, s_historyBuffer, nullptr);
    Bind(s_taaProgram.RWHistoryBuffer, s_historyBuffer, nullptr);
    Bind(s_taaProgram.VelocityBuffer, GeometryBuffer::Get(GBUFFER_VELOCITY), nearest);
    s_taaProgram.setValue(s_taaProgram.HasHistory, &hasHistory, sizeof(hasHistory));
    s_taaProgram.setValue(s_taaProgram.SharpenAmount, &sharpenAmount, sizeof(sharpenAmount));
    s_taaProgram.setValue(s_taaProgram.BufferDimensions, &bufferDimensions, sizeof(bufferDimensions));
    RenderInterface::s_program = &s_taaProgram;

    Bind(s_taaProgram.ColorBuffer, GeometryBuffer::Get(GBUFFER_COLOR), nullptr);
    Bind(s_taaProgram.RWColorBuffer, *scratch, nullptr);
    ErrorCode code = Dispatch(GetKernelReproject(), bufferDimensions);
    if (code == ERROR_CODE_NONE)
    {
        Bind(s_taaProgram.ColorBuffer, *scratch, nullptr);
        Bind(s_taaProgram.RWColorBuffer, GeometryBuffer::Get(GBUFFER_COLOR), nullptr);
        code = Dispatch(GetKernelSharpen(), bufferDimensions);
    }
    if (code == ERROR_CODE_NONE)
    {
        // The scratch image holds the resolved frame, which is the next frame's history: the two
        // images, of one size and format, trade their GL objects instead of Sharpen storing a copy.
        // The old history goes back to the cache as the scratch image.
        std::swap(s_historyBuffer.m_handle, scratch->m_handle);
    }
    // No later pass inherits the images bound here.
    s_taaProgram.reflect();
    m_hasWrittenHistory = code == ERROR_CODE_NONE;
    return code;
}

ErrorCode TAA::Terminate()
{
    FW_TRY(s_historyBuffer.destroy());
    return ERROR_CODE_NONE;
}
} // namespace Framework::Compositing
