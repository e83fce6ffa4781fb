/*
 * Holds the single instances of the denoisers' programs and switches, their kernels, and the
 * helper that runs a kernel over an image. A pass sets its program, parameters and switches first
 * and calls DispatchOver last, since the helper sets only the pipeline state.
 */
#include "Framework/Denoising/DenoisingPrograms.h"

#include "Framework/Rendering/Rendering.h"

namespace Framework::Denoising::Internal
{
// What a pass binds here stays bound until it is set again or reset, so a pass must not count on
// finding parameters empty.
ColorNeighborhoodProgram g_colorNeighborhoodProgram;
DisocclusionMaskProgram g_disocclusionMaskProgram;
VarianceEstimateProgram g_varianceEstimateProgram;
DenoiseDiffuseProgram g_denoiseDiffuseProgram;
DenoiseSpecularProgram g_denoiseSpecularProgram;
GIDenoiseProgram g_giDenoiseProgram;

Rendering::ContextSwitch g_useDepthSwitch("USE_DEPTH");
Rendering::ContextSwitch g_useNormalsSwitch("USE_NORMALS");
Rendering::ContextSwitch g_surfaceImageSwitch("DENOISE_SURFACE_IMAGE");
Rendering::ContextSwitch g_blendSwitch("DENOISE_BLEND");
Rendering::ContextSwitch g_surfaceBitsSwitch("DISOCCLUSION_SURFACE_BITS");
Rendering::ContextSwitch g_tilesFitOneRowSwitch("GI_TILES_FIT_ONE_ROW");

// The numbers are the group size from which dispatch counts are derived: 100 pixels need 7 groups
// of 16 but 13 groups of 8.
FW_DECLARE_KERNEL(WriteDisocclusionMask, 16, 16, 1)

FW_DECLARE_KERNEL(DiffuseClear, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseReproject, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseReprojectMotion, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseFilter, 8, 8, 1)
FW_DECLARE_KERNEL(DiffuseBlend, 8, 8, 1)

FW_DECLARE_KERNEL(SpecularClear, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularReproject, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularReprojectMotion, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularFilter, 8, 8, 1)
FW_DECLARE_KERNEL(SpecularBlend, 8, 8, 1)

FW_DECLARE_KERNEL(InitGIDenoiser, 16, 16, 1)
FW_DECLARE_KERNEL(ReprojectGI, 16, 16, 1)
FW_DECLARE_KERNEL(BlurGITile, 16, 16, 1)
FW_DECLARE_KERNEL(CopyGITile, 16, 16, 1)

ErrorCode DispatchOver(Rendering::Kernel* kernel, UInt32 width, UInt32 height, const char* callText)
{
    using Rendering::RenderInterface;
    // Still set on return; restoring it is left to the caller's scope.
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    const ErrorCode code =
        RenderInterface::Dispatch(kernel->calculateNumGroupsX(width), kernel->calculateNumGroupsY(height), 1);
    return code != 0 ? FW_CALL_FAILED(code, callText) : ERROR_CODE_NONE;
}
} // namespace Framework::Denoising::Internal
