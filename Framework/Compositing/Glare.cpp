#include "Framework/Compositing/Glare.h"

#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/TextureCache.h"

#include <algorithm>
#include <bit>

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct GlareProgram : ProgramDeclaration<GlareProgram>
{
    static constexpr const char* kProgramName = "Glare";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    ShaderParameterIndex OutputBuffer{this, "OutputBuffer", SHADER_PARAMETER_ACCESS_READ_WRITE};
    ShaderParameterIndex MipLevel{this, "MipLevel"};
    ShaderParameterIndex Intensity{this, "Intensity"};
    ShaderParameterIndex Threshold{this, "Threshold"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BlendChannels{this, "BlendChannels"};
    ShaderParameterIndex BufferDimensions{this, "BufferDimensions"};
};
GlareProgram s_glareProgram;
FW_DECLARE_KERNEL(DownsampleGlare, 8, 8, 1)
FW_DECLARE_KERNEL(UpscaleGlare, 8, 8, 1)
FW_DECLARE_KERNEL(CombineGlare, 8, 8, 1)

// Writes one level: `output` at mip `outputLevel` from `source` read at mip `sourceLevel` (every
// kernel reads its source as an image: the view is of that level), over `dimensions`.
ErrorCode DispatchLevel(Kernel* kernel, Texture2D& source, UInt32 sourceLevel, Texture2D& output, UInt32 outputLevel,
                        glm::uvec2 dimensions)
{
    GlareProgram& program = s_glareProgram;
    const float mipLevel = float(sourceLevel);
    program.setResource(program.ColorBuffer, ShaderResourceAccess{&source, nullptr, sourceLevel, 0, 0});
    program.setResource(program.OutputBuffer, ShaderResourceAccess{&output, nullptr, outputLevel, 0, 0});
    program.setValue(program.MipLevel, &mipLevel, sizeof(mipLevel));
    program.setValue(program.BufferDimensions, &dimensions, sizeof(dimensions));
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(dimensions.x);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(dimensions.y);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1))
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    return ERROR_CODE_NONE;
}

// The chain: the thresholded input down to the smallest level, then back up into level 0.
ErrorCode RunChain(Texture2D& input, Texture2D& scratch, UInt32 levelCount)
{
    const UInt32 width = scratch.m_width, height = scratch.m_height;
    for (UInt32 s = 1; s < levelCount; ++s)
        FW_TRY(DispatchLevel(GetKernelDownsampleGlare(), s == 1 ? input : scratch, s - 1, scratch, s,
                             Glare::GetLevelDimensions(width, height, s)));
    // Levels 1 to m - 2 still hold the downsampled image, which the upscale adds to; only this
    // pass writes level 0.
    for (UInt32 l = levelCount - 1; l-- > 0;)
        FW_TRY(DispatchLevel(GetKernelUpscaleGlare(), scratch, l + 1, scratch, l,
                             Glare::GetLevelDimensions(width, height, l)));
    return ERROR_CODE_NONE;
}
} // namespace

Glare::Glare(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<Glare>(), camera, system)
{
}

UInt32 Glare::GetLevelCount(UInt32 width, UInt32 height)
{
    return std::min<UInt32>(static_cast<UInt32>(std::bit_width(std::max(width, height))), kMaxLevelCount);
}

glm::uvec2 Glare::GetLevelDimensions(UInt32 width, UInt32 height, UInt32 level)
{
    return level >= 32 ? glm::uvec2(1) : glm::uvec2(std::max(1u, width >> level), std::max(1u, height >> level));
}

glm::vec4 Glare::getThreshold() const
{
    const float t = std::max(m_thresholdValue, 0.0f);
    const float k = std::clamp(m_thresholdCurve, 0.0f, 1.0f);
    return glm::vec4(t, t - k, 2.0f * k, 0.25f * k);
}

ErrorCode Glare::composite(Scene&, Texture2D& inputBuffer, Texture2D& outputBuffer, float)
{
    const UInt32 width = outputBuffer.m_width, height = outputBuffer.m_height;
    const UInt32 levelCount = GetLevelCount(width, height);
    // A single pixel has no chain to spread over (and level 0 would never be written).
    if (levelCount < 2)
    {
        Internal::CopyImage(inputBuffer, outputBuffer);
        return ERROR_CODE_NONE;
    }
    const ScratchTexture<Texture2D> scratch =
        DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F, levelCount);
    if (!scratch.isValid())
    {
        // Passes on the empty texture would leave the output unwritten: the image goes on as it was.
        FW_WARN("Glare skipped: no scratch image of %ux%u with %u levels", width, height, levelCount);
        Internal::CopyImage(inputBuffer, outputBuffer);
        return ERROR_CODE_NONE;
    }

    const Rendering::Internal::ScopedRenderState renderState;
    GlareProgram& program = s_glareProgram;
    RenderInterface::s_program = &program;
    const float intensity = std::max(m_intensity, 0.0f);
    const glm::vec4 threshold = getThreshold();
    program.setValue(program.Intensity, &intensity, sizeof(intensity));
    program.setValue(program.Threshold, &threshold, sizeof(threshold));

    ErrorCode code = RunChain(inputBuffer, *scratch, levelCount);
    if (code == ERROR_CODE_NONE)
    {
        program.setValue(program.BlendAmount, &m_blendAmount, sizeof(m_blendAmount));
        program.setValue(program.BlendChannels, &m_blendChannels, sizeof(m_blendChannels));
        program.setResource(program.InputBuffer, ShaderResourceAccess{&inputBuffer, nullptr, 0, 0, 0});
        code = DispatchLevel(GetKernelCombineGlare(), *scratch, 0, outputBuffer, 0,
                             glm::uvec2(width, height));
    }
    // No later pass inherits the images bound here.
    program.reflect();
    return code;
}
} // namespace Framework::Compositing
