/*
 * Warps a camera's image with a lens distortion in one full-screen pass. The composite hands the
 * shader the blend settings, the input image, and the mode and amount packed by getParams;
 * DrawFullscreen then draws into the output and resets the parameters. The elapsed time is
 * ignored, since nothing here is animated.
 */
#include "Framework/Compositing/FilmGrading2.h"

#include "Framework/Compositing/EffectPasses.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

#include <cmath>

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct FilmGrading2Program : ProgramDeclaration<FilmGrading2Program>
{
    static constexpr const char* kProgramName = "FilmGrading2";
    ShaderParameterIndex InputBuffer{this, "InputBuffer"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BlendChannels{this, "BlendChannels"};
    ShaderParameterIndex Params{this, "Params"};
};
FilmGrading2Program s_filmGrading2Program;
FW_DECLARE_KERNEL(FilmGrading2, 1, 1, 1)
} // namespace

FilmGrading2::FilmGrading2(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<FilmGrading2>(), camera, system)
{
}

FilmGrading2::Params FilmGrading2::getParams() const
{
    // The defaults give {2, 15.0}. Only the amount is limited; it stays in hundredths, with no
    // scaling on this side.
    return Params{Int32(m_distortMode), std::fmax(m_distortAmount, 0.0f)};
}

ErrorCode FilmGrading2::composite(Scene&, Texture2D& inputBuffer, Texture2D& outputBuffer, float)
{
    const Rendering::Internal::ScopedRenderState renderState;
    FilmGrading2Program& program = s_filmGrading2Program;
    const Params params = getParams();
    program.setValue(program.BlendAmount, &m_blendAmount, sizeof(m_blendAmount));
    program.setValue(program.BlendChannels, &m_blendChannels, sizeof(m_blendChannels));
    program.setResource(program.InputBuffer, ShaderResourceAccess{&inputBuffer, nullptr, 0, 0, 0});
    // Passed as raw bytes, so the order and types of the struct's members are the layout the
    // shader reads.
    program.setValue(program.Params, &params, sizeof(params));
    return Internal::DrawFullscreen(program, GraphicsPipelineStateDesc(GetKernelFilmGrading2()), outputBuffer);
}
} // namespace Framework::Compositing
