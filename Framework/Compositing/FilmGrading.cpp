/*
 * Draws film grain over a camera's image in one full-screen pass. The composite advances the
 * grain's clock, fills the parameters of a program object that all instances share, and leaves the
 * draw to DrawFullscreen, which resets those parameters afterwards; so each draw has to set all of
 * them anew.
 */
#include "Framework/Compositing/FilmGrading.h"

#include "Framework/Compositing/EffectPasses.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

#include <cmath>

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct FilmGradingProgram : ProgramDeclaration<FilmGradingProgram>
{
    static constexpr const char* kProgramName = "FilmGrading";
    ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BlendChannels{this, "BlendChannels"};
    ShaderParameterIndex Params{this, "Params"};
    ShaderParameterIndex Time{this, "Time"};
};
FilmGradingProgram s_filmGradingProgram;
FW_DECLARE_KERNEL(FilmGrading, 1, 1, 1)
} // namespace

FilmGrading::FilmGrading(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<FilmGrading>(), camera, system)
{
}

glm::vec4 FilmGrading::getParams() const
{
    // The default of 2.5 percent becomes 0.025. A negative intensity becomes 0, and so does NaN,
    // because fmax returns the operand that is a number.
    return glm::vec4(m_noiseSpeed, std::fmax(m_noiseIntensity * 0.01f, 0.0f), m_noiseMean, m_noiseVariance);
}

ErrorCode FilmGrading::composite(Scene&, Texture2D& inputBuffer, Texture2D& outputBuffer, float elapsedTime)
{
    // Advanced before the upload below, so this draw already shows the new time.
    m_time += elapsedTime;
    const Rendering::Internal::ScopedRenderState renderState;
    FilmGradingProgram& program = s_filmGradingProgram;
    const glm::vec4 params = getParams();
    program.setValue(program.BlendAmount, &m_blendAmount, sizeof(m_blendAmount));
    program.setValue(program.BlendChannels, &m_blendChannels, sizeof(m_blendChannels));
    program.setResource(program.InputBuffer, ShaderResourceAccess{&inputBuffer, nullptr, 0, 0, 0});
    program.setValue(program.Params, &params, sizeof(params));
    program.setValue(program.Time, &m_time, sizeof(m_time));
    return Internal::DrawFullscreen(program, GraphicsPipelineStateDesc(GetKernelFilmGrading()), outputBuffer);
}
} // namespace Framework::Compositing
