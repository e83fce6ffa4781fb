/*
 * Runs the reflection filter: it binds the two inputs that only this program has, roughness and
 * hit distance, then leaves the passes and the histories to FilterWithHistory, which the diffuse
 * denoiser uses too.
 */
#include "Framework/Denoising/SpecularDenoiser.h"

#include "Framework/Denoising/Internal/HistoryFilter.h"

namespace Framework::Denoising
{
SpecularDenoiser::SpecularDenoiser() : HistoryDenoiser(&GetTypeRecord<SpecularDenoiser>()) {}

ErrorCode SpecularDenoiser::filter(const Input& input, Rendering::Texture2D& target)
{
    using namespace Internal;
    DenoiseSpecularProgram& program = g_denoiseSpecularProgram;
    const Rendering::SamplerState* nearest = &Rendering::SamplerState::s_nearestSamplerState;
    // FilterWithHistory binds just the parameters both programs share, so these two have to be set
    // before the call; its passes then find them still bound.
    program.setResource(program.RoughnessBuffer, View(input.m_roughnessBuffer, nearest));
    program.setResource(program.HitDistanceBuffer, View(input.m_hitDistanceBuffer, nearest));
    const HistoryKernels kernels = {GetKernelSpecularClear(), GetKernelSpecularReproject(), GetKernelSpecularReprojectMotion(),
                                    GetKernelSpecularFilter(),
                                    GetKernelSpecularBlend()};
    // The surface is compared by its reflectance and roughness: the details image.
    return FilterWithHistory(*this, program, kernels, {Rendering::GBUFFER_DETAILS, Rendering::GBUFFER_PREVIOUS_DETAILS},
                             input.m_colorBuffer, target, input.m_motion, input.m_lightFactor);
}
} // namespace Framework::Denoising
