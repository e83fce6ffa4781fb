#include "Framework/Particles/ParticleShaders.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <algorithm>
#include <cstring>

namespace Framework::Particles
{
namespace
{
using Rendering::RenderInterface;

// Steps 5 to 9 of every colour pass: a dispatch record, the kernel, "Params", the arguments
// sized on the GPU for the pass's particles and the indirect dispatch. The pass's slots then
// count as shaded for the later colour passes of the frame.
ErrorCode ShadeParticles(const ParticleShadeState& state, Rendering::Kernel* kernel, const UInt32 (&params)[4],
                         const char* writeArgsCallText)
{
    if (state.m_particleBuffers == nullptr)
        return 0;
    ParticleBuffers& particleBuffers = *state.m_particleBuffers;
    ParticleShadeProgram& program = g_particleShadeProgram;
    program.setValue(program.Params, params, sizeof(params));
    program.setValue(program.ShadedEmitterMask, &particleBuffers.m_colorShadedMask, 4);
    if (const ErrorCode code = DispatchParticlePass(state, kernel, writeArgsCallText); code != 0)
        return code;
    particleBuffers.m_colorShadedMask |= state.m_emitterMask;
    return 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------

DensityParticleShader::DensityParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<DensityParticleShader>(), 4)
{
}

ErrorCode DensityParticleShader::shade(Scene&)
{
    m_particleVolume.m_cellSize = m_cellSize;
    m_particleVolume.m_blurFalloff = m_blurFalloff;
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindColorShader());
    if (particleShadeState.m_particleBuffers == nullptr)
        return 0;
    if (const ErrorCode code = m_particleVolume.buildVolume(*particleShadeState.m_particleBuffers, particleShadeState.m_emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "m_particleVolume.buildVolume(scene, particleBuffers, particleShadeState.m_emitterMask)");
    ParticleShadeProgram& program = g_particleShadeProgram;
    const ParticleVolume& volume = m_particleVolume;
    const UInt32 tileSize = ParticleVolume::TILE_SIZE;
    const UInt32 maxTileCount = volume.m_volumeTileBuffer.getCapacity();
    program.setResource(program.VolumeAABBBuffer, Rendering::Whole(volume.m_volumeAABBBuffer));
    program.setResource(program.VolumeTileBuffer, Rendering::Whole(volume.m_volumeTileBuffer));
    program.setResource(program.VolumeDensityBuffer, Rendering::Whole(volume.m_volumeDensityBuffers[0]));
    program.setValue(program.VolumeCellSize, &volume.m_cellSize, 4);
    program.setValue(program.VolumeTileSize, &tileSize, 4);
    program.setValue(program.VolumeMaxTileCount, &maxTileCount, 4);
    const UInt32 params[4] = {FloatWord(m_densityScale), FloatWord(m_invertDensity ? 1.0f : 0.0f), 0, 0};
    return ShadeParticles(particleShadeState, GetKernelShadeDensity(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadeDensityKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

DistanceParticleShader::DistanceParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<DistanceParticleShader>(), 4)
{
}

void DistanceParticleShader::writeParams(UInt32 (&params)[4]) const
{
    params[0] = UInt32(m_shadingType) | (m_invertDistance ? 0x80000000u : 0u);
    params[1] = UInt32(m_distanceMode);
    params[2] = FloatWord(m_distancePower);
    params[3] = FloatWord(m_distanceScale);
}

ErrorCode DistanceParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindColorShader());
    UInt32 params[4];
    writeParams(params);
    return ShadeParticles(particleShadeState, GetKernelShadeDistance(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadeDistanceKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

ImageParticleShader::ImageParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<ImageParticleShader>(), 4)
{
}

void ImageParticleShader::writeParams(UInt32 (&params)[4]) const
{
    const Texture* texture = m_texture.get();
    params[0] = texture != nullptr ? texture->m_cacheIndex : Texture::NO_CACHE_INDEX;
    params[1] = UInt32(m_shadingType);
    params[2] = UInt32(m_wrapModeX);
    params[3] = UInt32(m_wrapModeY);
}

ErrorCode ImageParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    UInt32 params[4];
    writeParams(params);
    return ShadeParticles(particleShadeState, GetKernelShadeImage(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadeImageKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

PositionParticleShader::PositionParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<PositionParticleShader>(), 4)
{
}

ErrorCode PositionParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindPositionShader());
    const UInt32 params[4] = {UInt32(m_shadingType), 0, 0, 0};
    return ShadeParticles(particleShadeState, GetKernelShadePosition(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadePositionKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

PropertyParticleShader::PropertyParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<PropertyParticleShader>(), 4)
{
}

void PropertyParticleShader::writeParams(UInt32 (&params)[4]) const
{
    params[0] = UInt32(m_propertyType);
    params[1] = FloatWord(m_invertProperty ? 1.0f : 0.0f);
    params[2] = FloatWord(m_normalizeAgeProperty ? 1.0f : 0.0f);
    params[3] = FloatWord(m_propertyScale);
}

ErrorCode PropertyParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindColorShader());
    UInt32 params[4];
    writeParams(params);
    return ShadeParticles(particleShadeState, GetKernelShadeProperty(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadePropertyKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

ProceduralParticleShader::ProceduralParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<ProceduralParticleShader>(), 4)
{
}

ErrorCode ProceduralParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindColorShader());
    if (const ErrorCode code = BindProceduralField(g_particleShadeProgram, m_sdf); code != 0)
        return code;
    const UInt32 params[4] = {UInt32(m_shadingType), FloatWord(m_sdfScale), FloatWord(m_sdfOffset), FloatWord(m_sdfPower)};
    return ShadeParticles(particleShadeState, GetKernelShadeProcedural(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadeProceduralKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}
} // namespace Framework::Particles
