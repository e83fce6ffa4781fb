/*
 * Runs one compute pass that compares this frame's depths with the previous frame's and stores the
 * outcome in a mask the caller owns. The mask is checked first, then the shader variant is chosen
 * by two switches, the geometry buffer's images are bound and the kernel is dispatched over the
 * mask's size. Program and switches are globals shared with the other denoisers, which is why the
 * scoped guards come before any change to them.
 */
#include "Framework/Denoising/Denoising.h"

#include "Framework/Denoising/DenoisingPrograms.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"

namespace Framework::Denoising
{
using namespace Rendering;
using namespace Internal;

ErrorCode WriteDisocclusionMask(Texture2D& disocclusionMask)
{
    // Marked before the check: a caller that asks for the mask needs the depth either way.
    const Texture2D& depth = GeometryBuffer::Get(GBUFFER_DEPTH);
    // Refused before any state is touched. With a 1920x1080 depth buffer, for example, a 960x540
    // mask fails here even if its format is right.
    if (disocclusionMask.m_handle == 0 || disocclusionMask.m_texelFormat != TEXEL_FORMAT_R8 ||
        disocclusionMask.m_width != depth.m_width || disocclusionMask.m_height != depth.m_height)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT,
                       "The disocclusion mask must have the `R8' texel format and match the dimensions of the depth buffer");

    // Scopes end in reverse: the switches are put back, then the render state.
    const Rendering::Internal::ScopedRenderState renderState;
    const ScopedContextSwitch useDepth(g_useDepthSwitch, true);
    // Switched off explicitly, as the caller may have it on. Both switches must be set before the
    // kernel is fetched and dispatched, or another variant could run.
    const ScopedContextSwitch useNormals(g_useNormalsSwitch, false);
    DisocclusionMaskProgram& program = g_disocclusionMaskProgram;
    RenderInterface::s_program = &program;

    const SamplerState* nearest = &SamplerState::s_nearestSamplerState;
    // The normal images are bound too, although this variant compares depths alone.
    program.setResource(program.NormalBuffer, View(GeometryBuffer::Get(GBUFFER_NORMAL), nearest));
    program.setResource(program.VelocityBuffer, View(GeometryBuffer::Get(GBUFFER_VELOCITY), nearest));
    program.setResource(program.DepthBuffer, View(GeometryBuffer::Get(GBUFFER_DEPTH), nearest));
    program.setResource(program.PreviousDepthBuffer, View(GeometryBuffer::Get(GBUFFER_PREVIOUS_DEPTH), nearest));
    program.setResource(program.PreviousNormalBuffer, View(GeometryBuffer::Get(GBUFFER_PREVIOUS_NORMAL), nearest));
    program.setResource(program.RWDisocclusionMask, View(disocclusionMask));

    Kernel* writeDisocclusionMaskKernel = GetKernelWriteDisocclusionMask();
    RenderInterface::s_computePipelineState = writeDisocclusionMaskKernel->m_computePipelineState;
    // The group counts round up to cover the whole mask: at 16x16 a group, 1920x1080 takes 120 by
    // 68 groups, the last row reaching past the bottom edge.
    if (const ErrorCode code =
            RenderInterface::Dispatch(writeDisocclusionMaskKernel->calculateNumGroupsX(disocclusionMask.getWidth()),
                                      writeDisocclusionMaskKernel->calculateNumGroupsY(disocclusionMask.getHeight()), 1))
        return FW_CALL_FAILED(code, "RenderInterface::Dispatch( "
                                    "writeDisocclusionMaskKernel.calculateNumGroupsX(disocclusionMask.getWidth()), "
                                    "writeDisocclusionMaskKernel.calculateNumGroupsY(disocclusionMask.getHeight()), 1)");
    // The program keeps no reference to the caller's texture.
    program.resetParameter(program.RWDisocclusionMask);
    return ERROR_CODE_NONE;
}
} // namespace Framework::Denoising
