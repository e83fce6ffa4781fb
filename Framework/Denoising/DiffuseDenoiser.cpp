/*
 * Runs the diffuse light filter by handing this program's kernels and the normal images to the
 * FilterWithHistory template, which makes the passes and keeps the histories in the
 * HistoryDenoiser base.
 */
#include "Framework/Denoising/DiffuseDenoiser.h"

#include "Framework/Denoising/Internal/HistoryFilter.h"

namespace Framework::Denoising
{
DiffuseDenoiser::DiffuseDenoiser() : HistoryDenoiser(&GetTypeRecord<DiffuseDenoiser>()) {}

ErrorCode DiffuseDenoiser::filter(const Input& input, Rendering::Texture2D& target)
{
    using namespace Internal;
    // The order must follow HistoryKernels' members; they all have one pointer type, so two
    // swapped entries would still compile.
    const HistoryKernels kernels = {GetKernelDiffuseClear(), GetKernelDiffuseReproject(), GetKernelDiffuseReprojectMotion(),
                                    GetKernelDiffuseFilter(),
                                    GetKernelDiffuseBlend()};
    return FilterWithHistory(*this, g_denoiseDiffuseProgram, kernels,
                             {Rendering::GBUFFER_NORMAL, Rendering::GBUFFER_PREVIOUS_NORMAL}, input.m_colorBuffer, target,
                             input.m_motion, input.m_lightFactor);
}
} // namespace Framework::Denoising
