/*
 * Draws four animated image faults in one full-screen pass. Each composite adds the elapsed time
 * to the component's own clock, loads the clock, the strengths, the blend settings and the input
 * into a program object shared by all instances, and calls DrawFullscreen. The clock lives on in
 * the component, while the program's parameters last for one draw.
 */
#include "Framework/Compositing/Glitch.h"

#include "Framework/Compositing/EffectPasses.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct GlitchProgram : ProgramDeclaration<GlitchProgram>
{
    static constexpr const char* kProgramName = "Glitch";
    ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    ShaderParameterIndex Time{this, "Time"};
    ShaderParameterIndex RGBIntensity{this, "RGBIntensity"};
    ShaderParameterIndex DisplaceIntensity{this, "DisplaceIntensity"};
    ShaderParameterIndex InterlaceIntensity{this, "InterlaceIntensity"};
    ShaderParameterIndex DropoutIntensity{this, "DropoutIntensity"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BlendChannels{this, "BlendChannels"};
};
GlitchProgram s_glitchProgram;
FW_DECLARE_KERNEL(Glitch, 1, 1, 1)
} // namespace

Glitch::Glitch(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<Glitch>(), camera, system)
{
}

ErrorCode Glitch::composite(Scene&, Texture2D& inputBuffer, Texture2D& outputBuffer, float elapsedTime)
{
    // From a clock of 1.0, a frame of 0.5 seconds draws at 1.5.
    m_time += elapsedTime;
    // Held until the return, because DrawFullscreen replaces the static program and pipeline state
    // of RenderInterface.
    const Rendering::Internal::ScopedRenderState renderState;

    GlitchProgram& program = s_glitchProgram;
    program.setValue(program.BlendAmount, &m_blendAmount, sizeof(m_blendAmount));
    program.setValue(program.BlendChannels, &m_blendChannels, sizeof(m_blendChannels));
    program.setResource(program.InputBuffer, ShaderResourceAccess{&inputBuffer, nullptr, 0, 0, 0});
    program.setValue(program.Time, &m_time, sizeof(m_time));
    // The four strengths go to the shader as they are, without a clamp.
    program.setValue(program.RGBIntensity, &m_rgbIntensity, sizeof(m_rgbIntensity));
    program.setValue(program.DisplaceIntensity, &m_displaceIntensity, sizeof(m_displaceIntensity));
    program.setValue(program.InterlaceIntensity, &m_interlaceIntensity, sizeof(m_interlaceIntensity));
    program.setValue(program.DropoutIntensity, &m_dropoutIntensity, sizeof(m_dropoutIntensity));
    // All parameters have to be set by now: this call draws, then returns them to their declared
    // state.
    return Internal::DrawFullscreen(program, GraphicsPipelineStateDesc(GetKernelGlitch()), outputBuffer);
}
} // namespace Framework::Compositing
