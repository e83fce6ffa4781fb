/*
 * Splits a frame's normal and depth images into sixteen quarter-size slices with one compute pass,
 * reduces the slice depths to bounds per tile with a second, and gathers colour slices into a
 * full-size target with a fullscreen draw. deinterleave has to come first: it makes the slice
 * arrays, and calculateDepthBounds and reinterleave refuse to run until the colour array exists in
 * the format held in m_texelFormat. The colour slices are allocated here but not written by these
 * passes, so the user fills them before reinterleave. All passes share one static program and set
 * its parameters just before they run.
 */
#include "Framework/Lighting/Internal/DeinterleavedGeometryBuffer.h"

#include "Framework/Lighting/Internal/ScreenSpacePasses.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"

namespace Framework::Lighting::Internal
{
namespace
{
using namespace Rendering;
using Rendering::Internal::ToResourceAccess;
using Rendering::Internal::WholeRange;

// The four kernels share this one parameter set, which is why the compute passes reset their write
// bindings once they are done.
struct DeinterleavedGeometryBufferProgram : ProgramDeclaration<DeinterleavedGeometryBufferProgram>
{
    static constexpr const char* kProgramName = "DeinterleavedGeometryBuffer";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex NormalBuffer{this, "NormalBuffer"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex DepthBuffers{this, "DepthBuffers"};
    ShaderParameterIndex RWNormalBuffer{this, "RWNormalBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWDepthBuffer{this, "RWDepthBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex RWDepthBoundsBuffer{this, "RWDepthBoundsBuffer", SHADER_PARAMETER_ACCESS_WRITE};
};
DeinterleavedGeometryBufferProgram s_program;
FW_DECLARE_KERNEL(CalculateDepthBounds, 8, 8, 1)
FW_DECLARE_KERNEL(DeinterleaveBuffers, 16, 16, 1)
FW_DECLARE_KERNEL(ReinterleaveBuffers, 16, 16, 1)
FW_DECLARE_KERNEL(DebugDeinterleavedBuffers, 1, 1, 1)

ErrorCode DrawFullscreen(Kernel* kernel, Texture2D& target, const Viewport& viewport)
{
    // The caller binds the kernel's inputs and holds a ScopedRenderState, because this helper
    // overwrites the current pipeline state and program.
    GraphicsPipelineStateDesc desc(kernel);
    desc.m_colorTargets[0] = RenderTarget(&target, 0);
    desc.m_viewport = viewport;
    GraphicsPipelineState* state = GraphicsPipelineState::GetCached(desc);
    if (state == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "No pipeline state for a %ux%u target", target.m_width, target.m_height);
    RenderInterface::s_graphicsPipelineState = state;
    RenderInterface::s_program = &s_program;
    if (const ErrorCode code = RenderInterface::DrawFullscreenQuad())
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DrawFullscreenQuad()");
    return ERROR_CODE_NONE;
}

// deinterleave makes the colour array last, so after a first creation its handle also stands for
// the depth and normal arrays. The format comparison catches an m_texelFormat that was changed
// since. It says that slices exist, not that they hold the current frame.
bool IsDeinterleaved(const DeinterleavedGeometryBuffer& buffer)
{
    return buffer.m_colorBuffer.m_handle != 0 && buffer.m_colorBuffer.m_texelFormat == buffer.m_texelFormat;
}
} // namespace

DeinterleavedGeometryBuffer g_deinterleavedGeometryBuffer;

UInt32 DeinterleavedGeometryBuffer::GetTileCount(UInt32 quarterWidth, UInt32 quarterHeight, UInt32 tileSize)
{
    if (tileSize == 0)
        return 0;
    // Multiplying before dividing keeps the count from falling below the tiles written. An 8 x 8
    // slice with tiles of 8 gives 16 x 15 / 8 = 30, then 30 x 15 / 8 = 56 records for its 16
    // tiles.
    return ((SLICE_COUNT * (quarterWidth + tileSize - 1)) / tileSize * (quarterHeight + tileSize - 1)) / tileSize;
}

DeinterleavedGeometryBuffer::DeinterleavedGeometryBuffer() : m_typeRecord(&GetTypeRecord<DeinterleavedGeometryBuffer>()) {}

ErrorCode DeinterleavedGeometryBuffer::deinterleave(Texture2D& normalBuffer, Texture2D& depthBuffer)
{
    // COUNT is the initial value, so the owner must choose a colour format before the first call.
    if (m_texelFormat == TEXEL_FORMAT_COUNT)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The de-interleaved geometry buffer was not created properly");
    if (normalBuffer.m_handle == 0 || depthBuffer.m_handle == 0)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "One or all of the interleaved buffers were not created properly");
    if (normalBuffer.m_width != depthBuffer.m_width || normalBuffer.m_height != depthBuffer.m_height)
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "The interleaved buffers must have the same dimensions");

    const UInt32 width = normalBuffer.m_width, height = normalBuffer.m_height;
    const UInt32 quarterWidth = GetQuarterSize(width), quarterHeight = GetQuarterSize(height);
    // The colour array is compared on behalf of all three, since they are made together at one
    // size. Widths 1917 to 1920 all give 480, so a resize within the same block of four keeps the
    // slices; a new colour format remakes them.
    if (quarterWidth != m_colorBuffer.m_width || quarterHeight != m_colorBuffer.m_height ||
        m_colorBuffer.m_texelFormat != m_texelFormat || m_colorBuffer.m_handle == 0)
    {
        FW_TRY(m_depthBuffer.create(quarterWidth, quarterHeight, SLICE_COUNT, TEXEL_FORMAT_R32F));
        FW_TRY(m_normalBuffer.create(quarterWidth, quarterHeight, SLICE_COUNT, TEXEL_FORMAT_RGBA8));
        // Made last, so that a failure above on the first call leaves the colour handle at 0 and
        // the next call tries again.
        FW_TRY(m_colorBuffer.create(quarterWidth, quarterHeight, SLICE_COUNT, m_texelFormat));
        // Every pass fetches texels; none filters.
        for (Texture2DArray* slices : {&m_depthBuffer, &m_normalBuffer, &m_colorBuffer})
            slices->m_samplerState = &SamplerState::s_nearestSamplerState;
    }

    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &s_program;
    s_program.setResource(s_program.NormalBuffer, View(normalBuffer));
    s_program.setResource(s_program.DepthBuffer, View(depthBuffer));
    s_program.setResource(s_program.RWNormalBuffer, View(m_normalBuffer));
    s_program.setResource(s_program.RWDepthBuffer, View(m_depthBuffer));
    // The dispatch covers the full-size pixels rather than the slice texels. The code is kept
    // instead of returned at once, so the write bindings are reset after a failure too.
    const ErrorCode code = DispatchOver(GetKernelDeinterleaveBuffers(), width, height);
    s_program.resetParameter(s_program.RWNormalBuffer);
    s_program.resetParameter(s_program.RWDepthBuffer);
    return code;
}

ErrorCode DeinterleavedGeometryBuffer::calculateDepthBounds(UInt32 tileSize)
{
    if (!IsDeinterleaved(*this))
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "The geometry buffer was not de-interleaved properly");
    // CalculateDepthBounds is declared with 8 x 8 groups, so 8 is the one tile size that passes
    // the check below.
    Kernel* kernel = GetKernelCalculateDepthBounds();
    // The kernel's group is the tile.
    if (tileSize != kernel->m_localWorkSize[0] || tileSize != kernel->m_localWorkSize[1])
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Depth bounds are computed for tiles of %u, not %u",
                       kernel->m_localWorkSize[0], tileSize);
    const UInt32 tileCount = GetTileCount(m_colorBuffer.m_width, m_colorBuffer.m_height, tileSize);
    // The capacity must match exactly, so the bounds buffer is remade when the slices shrink as
    // well as when they grow.
    if (!m_depthBoundsBuffer.isCreated() || m_depthBoundsBuffer.getCapacity() != tileCount)
        FW_TRY(m_depthBoundsBuffer.create(tileCount));

    const Rendering::Internal::ScopedRenderState renderState;
    RenderInterface::s_program = &s_program;
    s_program.setResource(s_program.DepthBuffers, View(m_depthBuffer));
    s_program.setResource(s_program.RWDepthBoundsBuffer, ToResourceAccess(WholeRange(m_depthBoundsBuffer)));
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(m_colorBuffer.m_width);
    const UInt32 numGroupsY = kernel->calculateNumGroupsY(m_colorBuffer.m_height);
    // One layer of groups per slice, as the kernel's group is one deep. Slices of 480 x 270 take
    // 60 x 34 x 16 = 32640 groups, each covering one tile.
    const UInt32 numGroupsZ = SLICE_COUNT;
    ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, numGroupsZ);
    // The failure is reported here but returned only at the end, so that both bindings are still
    // reset.
    if (code != ERROR_CODE_NONE)
        FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, numGroupsZ)");
    s_program.resetParameter(s_program.RWDepthBoundsBuffer);
    s_program.resetParameter(s_program.DepthBuffers);
    return code;
}

ErrorCode DeinterleavedGeometryBuffer::reinterleave(Texture2D& colorBuffer)
{
    if (m_texelFormat == TEXEL_FORMAT_COUNT)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The de-interleaved geometry buffer was not created properly");
    if (!IsDeinterleaved(*this))
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "The geometry buffer was not de-interleaved properly");
    // Only the quarter sizes are compared: a target 1918 wide is accepted for slices made from a
    // 1920 wide frame, since both round up to 480.
    if (colorBuffer.m_handle == 0 || GetQuarterSize(colorBuffer.m_width) != m_colorBuffer.m_width ||
        GetQuarterSize(colorBuffer.m_height) != m_colorBuffer.m_height)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Cannot de-interleaved into supplied color buffer");

    const Rendering::Internal::ScopedRenderState renderState;
    s_program.setResource(s_program.ColorBuffer, View(m_colorBuffer));
    // The viewport spans the target's own full size, not four times the slice size, which can be
    // up to three pixels larger on each side.
    Viewport viewport;
    viewport.m_width = colorBuffer.m_width;
    viewport.m_height = colorBuffer.m_height;
    return DrawFullscreen(GetKernelReinterleaveBuffers(), colorBuffer, viewport);
}

ErrorCode DeinterleavedGeometryBuffer::debugDeinterleavedBuffers(Texture2D& colorBuffer)
{
    const Rendering::Internal::ScopedRenderState renderState;
    // Shows the normals left by the last deinterleave; neither the depth nor the colour slices are
    // bound for it.
    s_program.setResource(s_program.NormalBuffer, View(m_normalBuffer));
    return DrawFullscreen(GetKernelDebugDeinterleavedBuffers(), colorBuffer, Viewport{});
}

UInt32 DeinterleavedGeometryBuffer::CompileKernels()
{
    // Asking for a compiled program is what triggers the compile, and each comparison with 0 adds
    // one for a failure. The kernels are split by how they run: the first two are dispatched, the
    // last two are drawn as fullscreen quads and need a graphics program.
    UInt32 failed = 0;
    for (Kernel* kernel : {GetKernelCalculateDepthBounds(), GetKernelDeinterleaveBuffers()})
        failed += s_program.getCompiledComputeProgram(kernel).m_program == 0;
    for (Kernel* kernel : {GetKernelReinterleaveBuffers(), GetKernelDebugDeinterleavedBuffers()})
        failed += s_program.getCompiledGraphicsProgram(kernel).m_program == 0;
    return failed;
}

ErrorCode DeinterleavedGeometryBuffer::destroy()
{
    // m_texelFormat is left as it is, so a later deinterleave still passes its format check and
    // can make the arrays again.
    m_colorBuffer.destroy();
    m_normalBuffer.destroy();
    FW_TRY(m_depthBuffer.destroy());
    FW_TRY(m_depthBoundsBuffer.destroy());
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting::Internal
