#include "Framework/Particles/ParticleRenderers.h"

#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Framework::Particles
{
namespace
{
using Rendering::RenderInterface;

Rendering::ShaderResourceAccess Range(const Rendering::BufferRange& range)
{
    return Rendering::ShaderResourceAccess{range.m_texture, nullptr, 0, range.m_start, range.m_count};
}

template <typename P>
void SetValue(Rendering::Program& program, UInt32 parameter, const P& value)
{
    program.setValue(parameter, &value, sizeof(P));
}

// The blend state of a renderer's draw: premultiplied "over", additive, or none.
void SetBlending(Rendering::GraphicsPipelineStateDesc& desc, ParticleRendererBase::BlendMode mode)
{
    using namespace Rendering;
    if (mode != ParticleRendererBase::BLEND_MODE_BLEND && mode != ParticleRendererBase::BLEND_MODE_ADD)
        return;
    const BlendFactor destination = mode == ParticleRendererBase::BLEND_MODE_ADD ? BLEND_FACTOR_ONE : BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    desc.m_blendMode = BLENDING_MODE_COMBINED;
    desc.m_srcColorFactor = desc.m_srcAlphaFactor = BLEND_FACTOR_ONE;
    desc.m_dstColorFactor = desc.m_dstAlphaFactor = destination;
}
} // namespace

glm::vec4 MakeDoFParams(const Compositing::DepthOfField* depthOfField, bool useDepthOfField, UInt32 height)
{
    if (!useDepthOfField || depthOfField == nullptr)
        return glm::vec4(0.0f);
    // The pass's own scale, whose denominator is bounded: a focus at the focal length blurs the
    // most instead of dividing by zero.
    const float scale = Compositing::DepthOfField::CalculateFocusScale(depthOfField->m_aperture, depthOfField->m_focalLength,
                                                                      depthOfField->m_focusDistance, height);
    return glm::vec4(float(depthOfField->m_fieldBlendDebug != 0 ? 1 : 0) + 1.0f, depthOfField->m_focusDistance, scale,
                     std::ceil(depthOfField->m_maxBlurSize * 0.001f * float(height)));
}

PointParticleRenderer::PointParticleRenderer(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleRendererBase(entity, owner, &GetTypeRecord<PointParticleRenderer>())
{
}

glm::uvec4 PointParticleRenderer::makeParams() const
{
    const float size = std::fmax(m_particleSize, 0.0f); // a NaN size draws nothing, as 0
    UInt32 sizeWord;
    std::memcpy(&sizeWord, &size, 4);
    if (m_alignToMotion)
        sizeWord |= 0x80000000u;
    UInt32 varianceWord;
    std::memcpy(&varianceWord, &m_particleSizeVariance, 4);
    return glm::uvec4(sizeWord, varianceWord, std::max(m_spriteSheetDims.x, 1u), std::max(m_spriteSheetDims.y, 1u));
}

glm::vec2 PointParticleRenderer::makePointScaling() const
{
    return glm::vec2(std::fmax(0.0f, m_pointScaling.y), std::fmax(0.0f, m_pointScaling.x));
}

ErrorCode PointParticleRenderer::render(Scene& scene)
{
    const ParticleRenderState particleRenderState(*this);
    ParticleBuffers* particleBuffers = particleRenderState.m_particleBuffers;
    if (particleBuffers == nullptr || !particleBuffers->isCreated())
        return 0;
    const Rendering::BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(1);
    auto* drawCommand = static_cast<Rendering::DrawCommand*>(drawCommandBuffer.getMappedData());
    if (drawCommand == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDrawCommands(1)");
    const Mesh& quad = Scene::s_defaultQuadMesh;
    *drawCommand = Rendering::DrawCommand{6, 0, quad.m_firstIndex, quad.m_baseVertex, 0};
    {
        // The instance count, on the GPU.
        ParticlePointProgram& program = g_particlePointProgram;
        const Rendering::ScopedProgramPass pass(program);
        program.setResource(program.DrawCommandBuffer, Range(drawCommandBuffer));
        program.setResource(program.AliveListCountBuffer, Rendering::Whole(particleBuffers->m_aliveListCountBuffer));
        program.setResource(program.PerEmitterCountBuffer, Rendering::Whole(particleBuffers->m_perEmitterCountBuffer));
        SetValue(program, program.EmitterMask, particleRenderState.m_emitterMask);
        RenderInterface::s_computePipelineState = GetKernelCountPoints()->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::Dispatch(1, 1, 1); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(1, 1, 1)");
    }
    FW_TRY(bindSizeShader());

    ParticleRenderProgram& program = g_particleRenderProgram;
    const UInt32 height = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR).m_height;
    const Compositing::DepthOfField* depthOfField =
        m_useDepthOfField && m_system != nullptr ? Compositing::GetActiveDepthOfField(m_system->m_linkedCompositingSystem) : nullptr;
    const UInt32 wrapModes[3] = {m_wrapModeX, m_wrapModeY, m_wrapModeZ};
    const Texture* texture = m_texture.get();
    const UInt32 textureIndex = texture != nullptr ? texture->m_cacheIndex : 0xFFFFFFFFu;
    SetValue(program, program.DoFParams, MakeDoFParams(depthOfField, m_useDepthOfField, height));
    SetValue(program, program.InputMode, m_inputMode);
    SetValue(program, program.InputScale, m_inputScale);
    SetValue(program, program.BlobSmoothness, m_blobSmoothness * 0.1f);
    program.setValue(program.WrapModes, wrapModes, sizeof(wrapModes));
    SetValue(program, program.PointScaling, makePointScaling());
    SetValue(program, program.Params, makeParams());
    SetValue(program, program.ParticleTexture, textureIndex);

    Rendering::GraphicsPipelineStateDesc desc(GetKernelRenderPoint());
    desc.m_colorTargets[0] = Rendering::RenderTarget(&Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR), 0);
    desc.m_depthTarget = Rendering::RenderTarget(&Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH), 0);
    desc.m_depthWrite = 0;
    desc.m_cullMode = Rendering::CULL_MODE_NONE;
    SetBlending(desc, m_blendMode);
    RenderInterface::s_graphicsPipelineState = Rendering::GraphicsPipelineState::GetCached(desc);
    if (RenderInterface::s_graphicsPipelineState == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_INVALID_OPERATION, "Rendering::GraphicsPipelineState::GetCached(desc)");
    if (const ErrorCode code = RenderInterface::Submit(drawCommandBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Submit(drawCommandBuffer)");
    return 0;
}
} // namespace Framework::Particles
