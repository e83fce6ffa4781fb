/*
 * Draws one full-screen pass that reads the camera's image and writes the blended picture to the
 * output. The pixel shader is brought up to date first, because that step also yields the packed
 * constants and the generator count which the later steps use. The settings are then clamped,
 * handed to the program and drawn. The program object is shared by every instance, so each call
 * sets its values again.
 */
#include "Framework/Compositing/Overlay.h"

#include "Framework/Compositing/EffectPasses.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

#include <algorithm>

namespace Framework::Compositing
{
namespace
{
using namespace Rendering;

struct OverlayProgram : ProgramDeclaration<OverlayProgram>
{
    static constexpr const char* kProgramName = "Overlay";
    ShaderParameterIndex ConstantBuffer{this, "ConstantBuffer"};
    ShaderParameterIndex DepthBuffer{this, "DepthBuffer"};
    ShaderParameterIndex ColorBuffer{this, "ColorBuffer"};
    ShaderParameterIndex PixelShader{this, "PixelShader"};
    ShaderParameterIndex Texture{this, "Texture"};
    ShaderParameterIndex TextureAspect{this, "TextureAspect"};
    ShaderParameterIndex Intensity{this, "Intensity"};
    ShaderParameterIndex BlendMode{this, "BlendMode"};
    ShaderParameterIndex BlendAmount{this, "BlendAmount"};
    ShaderParameterIndex BlendChannels{this, "BlendChannels"};
};
OverlayProgram s_overlayProgram;
FW_DECLARE_KERNEL(Overlay, 1, 1, 1)
} // namespace

Overlay::Overlay(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<Overlay>(), camera, system)
{
}

ErrorCode Overlay::composite(Scene&, Texture2D& inputBuffer, Texture2D& outputBuffer, float)
{
    // Taken before the first step that can return early, so a failed shader update also leaves
    // with the caller's render state put back.
    const Rendering::Internal::ScopedRenderState renderState;
    OverlayProgram& program = s_overlayProgram;
    BufferRange constants;
    UInt32 generatorCount = 0;
    // Fills `constants` and `generatorCount`, so it must run before the blend amount is chosen and
    // the constants are bound. A failure returns here, with nothing drawn.
    FW_TRY(updatePixelShader(program, program.PixelShader, GetKernelOverlay(), "Overlay", m_shader, m_shaderSource,
                             constants, generatorCount));

    const UInt32 texture = Internal::GetTextureCacheIndex(m_texture);
    // An aspect of 0 or -2 becomes 0.0001, so the shader is not handed a zero to divide by.
    const float aspect = std::max(m_aspect, 0.0001f);
    const float intensity = std::max(m_intensity, 0.0f);
    // Copied into a UInt32 so that the address and size given to setValue describe 32 bits,
    // whatever the member's own type.
    const UInt32 blendMode = m_blendMode;
    // Without a texture the generators' picture is opaque; with neither (generators left out
    // count as none) there is nothing to lay over the image.
    const float amount = texture != Texture::NO_CACHE_INDEX || generatorCount != 0 ? m_blendAmount : 0.0f;
    program.setResource(program.ConstantBuffer, Rendering::Internal::ToResourceAccess(constants));
    program.setResource(program.DepthBuffer, ShaderResourceAccess{&GeometryBuffer::Get(GBUFFER_DEPTH), nullptr, 0, 0, 0});
    program.setResource(program.ColorBuffer, ShaderResourceAccess{&inputBuffer, nullptr, 0, 0, 0});
    program.setValue(program.Texture, &texture, sizeof(texture));
    program.setValue(program.TextureAspect, &aspect, sizeof(aspect));
    program.setValue(program.Intensity, &intensity, sizeof(intensity));
    program.setValue(program.BlendMode, &blendMode, sizeof(blendMode));
    // An amount of 0 does not skip the draw, since nothing else in this method writes
    // outputBuffer.
    program.setValue(program.BlendAmount, &amount, sizeof(amount));
    program.setValue(program.BlendChannels, &m_blendChannels, sizeof(m_blendChannels));
    return Internal::DrawFullscreen(program, GraphicsPipelineStateDesc(GetKernelOverlay()), outputBuffer);
}
} // namespace Framework::Compositing
