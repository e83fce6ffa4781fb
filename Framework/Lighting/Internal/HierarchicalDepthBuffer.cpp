/*
 * Builds a mip chain of the frame's depth on the GPU: one dispatch copies the source into level 0,
 * then one dispatch per further level reduces the level just written. The order matters, because
 * each pass reads what the one before it wrote. The texture is kept between calls and remade only
 * when its size or level count no longer fits the source.
 */
#include "Framework/Lighting/Internal/HierarchicalDepthBuffer.h"

#include "Framework/Lighting/Internal/ScreenSpacePasses.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"

#include <bit>
#include <glm/vec2.hpp>

namespace Framework::Lighting::Internal
{
namespace
{
using namespace Rendering;

struct HierarchicalDepthBufferProgram : ProgramDeclaration<HierarchicalDepthBufferProgram>
{
    static constexpr const char* kProgramName = "HierarchicalDepthBuffer";
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex SourceLevel{this, "SourceLevel"};
    ShaderParameterIndex RWDepthBuffer{this, "RWDepthBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex MipDimensions{this, "MipDimensions"};
    ShaderParameterIndex MipLevel{this, "MipLevel"};
};
HierarchicalDepthBufferProgram s_program;
FW_DECLARE_KERNEL(CopyDepth, 16, 16, 1)
FW_DECLARE_KERNEL(DownsampleDepth, 16, 16, 1)
} // namespace

HierarchicalDepthBuffer::HierarchicalDepthBuffer() : m_typeRecord(&GetTypeRecord<HierarchicalDepthBuffer>()) {}

UInt32 HierarchicalDepthBuffer::CalculateMipCount(UInt32 width, UInt32 height)
{
    // 1920 x 1080 gives the bit width of 1920, which is 11: levels 0 to 10, with widths 1920, 960,
    // 480 and so on down to 15, 7, 3, 1.
    return UInt32(std::bit_width(width > height ? width : height));
}

ErrorCode HierarchicalDepthBuffer::create(const Rendering::Texture2D& depthBuffer)
{
    const UInt32 bufferWidth = depthBuffer.m_width, bufferHeight = depthBuffer.m_height;
    const UInt32 mipCount = CalculateMipCount(bufferWidth, bufferHeight);
    if (depthBuffer.m_handle == 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "An invalid depth buffer was supplied, cannot calculate depth hierarchy");
    if (m_depthBuffer.m_handle == 0 || m_depthBuffer.m_width != bufferWidth || m_depthBuffer.m_height != bufferHeight ||
        m_depthBuffer.m_mipCount != mipCount)
    {
        if (const ErrorCode code = m_depthBuffer.create(bufferWidth, bufferHeight, TEXEL_FORMAT_R32F, mipCount))
            return FW_CALL_FAILED(code, "m_depthBuffer.create(bufferWidth, bufferHeight, Rendering::TEXEL_FORMAT_R32F, mipCount)");
        // Filtering would blend neighbouring depths into one that belongs to no surface, so reads
        // take the nearest texel.
        m_depthBuffer.m_samplerState = &SamplerState::s_nearestSamplerState;
    }

    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &s_program;
    // The source is only read; the parameter record holds it without const.
    s_program.setResource(s_program.DepthBuffer,
                          View(const_cast<Texture2D&>(depthBuffer)));
    s_program.setResource(s_program.RWDepthBuffer, View(m_depthBuffer));
    if (const ErrorCode code = DispatchOver(GetKernelCopyDepth(), bufferWidth, bufferHeight))
        return code;

    // The size of the level being read. It starts at level 0 and moves down with the loop.
    glm::uvec2 source(bufferWidth, bufferHeight);
    // Each level reads the one above as an image (a level view, not the sampled chain).
    for (UInt32 level = 1; level < mipCount; ++level)
    {
        // The shorter side stays at 1 while the longer one goes on halving: 8 x 2 becomes 4 x 1, 2
        // x 1, then 1 x 1.
        const glm::uvec2 destination(GetNextMipSize(source.x), GetNextMipSize(source.y));
        const UInt32 mipLevel = level - 1;
        s_program.setValue(s_program.MipLevel, &mipLevel, sizeof(mipLevel));
        s_program.setValue(s_program.MipDimensions, &source, sizeof(source));
        // Source and destination are two single-level views of the same texture, always one level
        // apart, so a pass never writes the level it reads.
        s_program.setResource(s_program.SourceLevel, View(m_depthBuffer, nullptr, mipLevel));
        s_program.setResource(s_program.RWDepthBuffer, View(m_depthBuffer, nullptr, level));
        if (const ErrorCode code = DispatchOver(GetKernelDownsampleDepth(), destination.x, destination.y))
            return code;
        source = destination;
    }
    // No later pass inherits an image binding of the chain.
    s_program.resetParameter(s_program.RWDepthBuffer);
    s_program.resetParameter(s_program.SourceLevel);
    return ERROR_CODE_NONE;
}

void HierarchicalDepthBuffer::destroy() { m_depthBuffer.destroy(); }
} // namespace Framework::Lighting::Internal
