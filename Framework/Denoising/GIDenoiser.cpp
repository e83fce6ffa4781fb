#include "Framework/Denoising/GIDenoiser.h"

#include "Framework/Denoising/DenoisingPrograms.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"

#include <GL/glew.h>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Framework::Denoising
{
using namespace Rendering;
using namespace Internal;

GIDenoiser::GIDenoiser() : FilterBase(&GetTypeRecord<GIDenoiser>()) {}

GIDenoiser::~GIDenoiser() { destroy(); }

ErrorCode GIDenoiser::create()
{
    const UInt32 bufferWidth = GeometryBuffer::GetBufferWidth(), bufferHeight = GeometryBuffer::GetBufferHeight();
    const UInt32 tileCount = GetTileCount(bufferWidth, bufferHeight);
    FW_TRY(m_historyBuffer.create(bufferWidth, bufferHeight, TEXEL_FORMAT_RGBA16F));
    m_historyBuffer.m_samplerState = &SamplerState::s_nearestSamplerState;
    // Alpha 0 everywhere: no pixel has a history yet, whatever the allocation held.
    const float none[4] = {};
    glClearTexImage(m_historyBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, none);
    FW_TRY(m_blurTileBuffer.create(tileCount));
    FW_TRY(m_copyTileBuffer.create(tileCount));
    FW_TRY(m_blurSampleCountBuffer.create(1));
    return ERROR_CODE_NONE;
}

ErrorCode GIDenoiser::apply(Texture2D& input, Texture2D& output)
{
    // Step 1; every way out from here gives the scratch textures back (E first: scope order),
    // then restores the snapshot.
    const Rendering::Internal::ScopedRenderState renderState;
    GIDenoiseProgram& program = g_giDenoiseProgram;
    RenderInterface::s_program = &program;

    // Step 2. A history (and lists) made for an earlier size would be read past its end.
    if (m_historyBuffer.m_handle == 0)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The global illumination filter was not created properly");
    if (input.m_handle == 0 || output.m_handle == 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The input and/or output buffer was not created properly; cannot filter");
    // Both are read and written as RGBA16F images; another format would be read as garbage.
    if (input.m_texelFormat != TEXEL_FORMAT_RGBA16F || output.m_texelFormat != TEXEL_FORMAT_RGBA16F)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "The input and output buffer of the global illumination filter must be RGBA16F");
    const UInt32 width = input.m_width, height = input.m_height;
    if (output.m_width != width || output.m_height != height)
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION,
                       "The sizes of the input and output buffer must match for the global illumination filter");
    if (width != GeometryBuffer::GetBufferWidth() || height != GeometryBuffer::GetBufferHeight())
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION,
                       "The size of the buffers for the global illumination filter must match that of the geometry buffer");
    if (m_historyBuffer.m_width != width || m_historyBuffer.m_height != height ||
        m_blurTileBuffer.getCapacity() < GetTileCount(width, height) ||
        m_copyTileBuffer.getCapacity() < GetTileCount(width, height))
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION,
                       "The global illumination filter was created for another size than its buffers; create it again");

    // Step 3: the kernels write both commands.
    const BufferRange dispatchCommands = RenderInterface::AllocateDispatchCommands(2);
    if (dispatchCommands.m_count != 2)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the dispatch commands of the global illumination filter");
    const UInt32 dispatchIndex = dispatchCommands.m_start;

    // Step 4: one that cannot be had binds as the empty texture (an empty E fails the mask).
    const ScratchTexture<Texture2D> colorA = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    const ScratchTexture<Texture2D> colorB = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_RGBA16F);
    const ScratchTexture<Texture2D> blurMaskC = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_R16F);
    const ScratchTexture<Texture2D> blurMaskD = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_R16F);
    const ScratchTexture<Texture2D> disocclusionMask = DispenseScratchTexture<Texture2D>(width, height, TEXEL_FORMAT_R8);

    // Step 5, with the surface bits ReprojectGI reads in place of the depths.
    {
        const ScopedContextSwitch surfaceBits(g_surfaceBitsSwitch, true);
        if (const ErrorCode code = WriteDisocclusionMask(*disocclusionMask))
            return FW_CALL_FAILED(code, "WriteDisocclusionMask(*disocclusionMask)");
    }

    // Step 6.
    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    program.setResource(program.ColorBuffer, View(input));
    program.setResource(program.RWColorBuffer, View(*colorA));
    program.setResource(program.HistoryImage, View(m_historyBuffer));
    program.setResource(program.RWBlurMaskBuffer, View(*blurMaskC));
    program.setResource(program.VelocityBuffer, View(GeometryBuffer::Get(GBUFFER_VELOCITY), nearest));
    program.setResource(program.NormalBuffer, View(GeometryBuffer::Get(GBUFFER_NORMAL)));
    program.setResource(program.DepthBuffer, View(GeometryBuffer::Get(GBUFFER_DEPTH), nearest));
    program.setResource(program.PreviousNormalBuffer, View(GeometryBuffer::Get(GBUFFER_PREVIOUS_NORMAL)));
    program.setResource(program.PreviousDepthBuffer, View(GeometryBuffer::Get(GBUFFER_PREVIOUS_DEPTH), nearest));
    program.setResource(program.DisocclusionMask, View(*disocclusionMask));
    program.setResource(program.BlurSampleCountBuffer, Whole(m_blurSampleCountBuffer));
    program.setResource(program.DispatchCommandBuffer,
                        ShaderResourceAccess{dispatchCommands.m_texture, nullptr, 0, dispatchCommands.m_start,
                                             dispatchCommands.m_count});
    SetValue(program, program.BufferDimensions,
             glm::vec4(float(width), float(height), 1.0f / float(width), 1.0f / float(height)));

    // Step 7.
    const ScopedContextSwitch tilesFitOneRow(g_tilesFitOneRowSwitch, GetTileCount(width, height) <= 65535u);
    constexpr const char* kDispatchText = "RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)";
    if (const ErrorCode code = DispatchOver(GetKernelReprojectGI(), width, height, kDispatchText))
        return code;

    // Step 8: one group per tile lists it and completes the commands.
    program.setResource(program.BlurMaskBuffer, View(*blurMaskC));
    program.setResource(program.BlurTileBuffer, Whole(m_blurTileBuffer));
    program.setResource(program.CopyTileBuffer, Whole(m_copyTileBuffer));
    program.setResource(program.RWBlurMaskBuffer, View(*blurMaskD));
    if (const ErrorCode code = DispatchOver(GetKernelInitGIDenoiser(), width, height, kDispatchText))
        return code;

    // Step 9: across into B, then down into the output and the history, over the listed tiles.
    // The copy tiles go from A into B, the output and the history at once, with the first pass.
    program.setResource(program.BlurMaskBuffer, View(*blurMaskD));
    program.setResource(program.RWHistoryBuffer, View(m_historyBuffer));
    program.setResource(program.RWOutputBuffer, View(output));
    for (UInt32 i = 0; i < 2; ++i)
    {
        program.setResource(program.ColorBuffer, View(i == 0 ? *colorA : *colorB));
        program.setResource(program.RWColorBuffer, View(i == 0 ? *colorB : output));
        SetValue(program, program.BlurDirection, i == 0 ? glm::ivec2(1, 0) : glm::ivec2(0, 1));
        RenderInterface::s_computePipelineState = GetKernelBlurGITile()->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex + 0))
            return FW_CALL_FAILED(code, "RenderInterface::DispatchIndirect(dispatchIndex + 0)");
        if (i != 0)
            continue;
        RenderInterface::s_computePipelineState = GetKernelCopyGITile()->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchIndex + 1))
            return FW_CALL_FAILED(code, "RenderInterface::DispatchIndirect(dispatchIndex + 1)");
    }

    // Step 10; step 11 is the scopes' end.
    program.reflect();
    return ERROR_CODE_NONE;
}

ErrorCode GIDenoiser::destroy()
{
    m_historyBuffer.destroy(); // drops the binding caches' references and the texture counts
    FW_TRY(m_blurTileBuffer.destroy());
    FW_TRY(m_copyTileBuffer.destroy());
    FW_TRY(m_blurSampleCountBuffer.destroy());
    return ERROR_CODE_NONE;
}

UInt64 GIDenoiser::getMemoryUsage() const
{
    return m_blurSampleCountBuffer.getByteSize() + m_copyTileBuffer.getByteSize() + m_blurTileBuffer.getByteSize() +
           m_historyBuffer.getByteSize();
}
} // namespace Framework::Denoising
