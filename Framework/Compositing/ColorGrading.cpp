/*
 * Applies a camera's colour grading by drawing inputBuffer into outputBuffer with a single
 * full-screen pass. composite picks the shader variant with or without the vignette, has
 * getParameters pack the settings into the layout the shader reads, writes them to a program
 * object shared by all instances, and draws.
 */
#include "Framework/Compositing/ColorGrading.h"

#include "Framework/Compositing/EffectPasses.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

#include <cmath>

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct ColorGradingProgram : ProgramDeclaration<ColorGradingProgram>
{
    static constexpr const char* kProgramName = "ColorGrading";
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex TintExposure{this, "TintExposure"};
    ShaderParameterIndex Saturation{this, "Saturation"};
    ShaderParameterIndex Contrast{this, "Contrast"};
    ShaderParameterIndex Lift{this, "Lift"};
    ShaderParameterIndex Gamma{this, "Gamma"};
    ShaderParameterIndex Gain{this, "Gain"};
    ShaderParameterIndex Vignette{this, "Vignette"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BlendChannels{this, "BlendChannels"};
};
ColorGradingProgram s_colorGradingProgram;
FW_DECLARE_KERNEL(ColorGrading, 1, 1, 1)
} // namespace

ContextSwitch ColorGrading::s_useVignette("USE_VIGNETTE");

ColorGrading::ColorGrading(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<ColorGrading>(), camera, system)
{
}

// Only packs, clamps and scales the settings, and changes no state. Exposure goes out in stops as
// it is, so any conversion to a factor is left to the shader.
ColorGrading::Parameters ColorGrading::getParameters() const
{
    Parameters parameters;
    parameters.m_tintExposure = glm::vec4(m_tint, m_exposure);
    parameters.m_saturation = m_saturation;
    // A negative contrast becomes 0, and so does NaN, because fmax returns its other argument
    // then.
    parameters.m_contrast = std::fmax(m_contrast, 0.0f);
    // Offsets are set in percent and sent as fractions, so 25 becomes 0.25 in w; the colour in xyz
    // is not scaled.
    parameters.m_lift = glm::vec4(m_shadowColor, m_shadowOffset * 0.01f);
    parameters.m_gamma = glm::vec4(m_midtoneColor, m_midtoneOffset * 0.01f);
    parameters.m_gain = glm::vec4(m_highlightColor, m_highlightOffset * 0.01f);
    parameters.m_vignette = glm::vec3(m_vignetteBlend, m_vignetteIntensity, m_vignetteExtent);
    return parameters;
}

ErrorCode ColorGrading::composite(Scene&, Texture2D& inputBuffer, Texture2D& outputBuffer, float)
{
    const Rendering::Internal::ScopedRenderState renderState;
    // Must be in place before the draw, and stays alive until the function returns, so the draw
    // sees the chosen variant. With the default blend of 0 the vignette is off, though its values
    // are still written below.
    const ScopedContextSwitch vignette(s_useVignette, usesVignette());
    ColorGradingProgram& program = s_colorGradingProgram;
    const Parameters parameters = getParameters();
    program.setResource(program.ColorBuffer, ShaderResourceAccess{&inputBuffer, nullptr, 0, 0, 0});
    program.setValue(program.TintExposure, &parameters.m_tintExposure, sizeof(parameters.m_tintExposure));
    program.setValue(program.Saturation, &parameters.m_saturation, sizeof(parameters.m_saturation));
    program.setValue(program.Contrast, &parameters.m_contrast, sizeof(parameters.m_contrast));
    program.setValue(program.Lift, &parameters.m_lift, sizeof(parameters.m_lift));
    program.setValue(program.Gamma, &parameters.m_gamma, sizeof(parameters.m_gamma));
    program.setValue(program.Gain, &parameters.m_gain, sizeof(parameters.m_gain));
    program.setValue(program.Vignette, &parameters.m_vignette, sizeof(parameters.m_vignette));
    // The blend amount and channels are inherited settings rather than part of Parameters, so they
    // go to the shader straight from the members.
    program.setValue(program.BlendAmount, &m_blendAmount, sizeof(m_blendAmount));
    program.setValue(program.BlendChannels, &m_blendChannels, sizeof(m_blendChannels));
    return Internal::DrawFullscreen(program, GraphicsPipelineStateDesc(GetKernelColorGrading()), outputBuffer);
}
} // namespace Framework::Compositing
