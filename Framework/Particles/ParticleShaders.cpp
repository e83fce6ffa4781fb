/*
 * Colours and lights particles with GPU compute passes, one shader component for each way of
 * choosing the result. Outside the lighting component, each `shade` describes its slots in a
 * `ParticleShadeState`, binds its snippets if it has them and tests that the kernel compiles with
 * them, then passes four parameter words to `ShadeParticles`. That function adds the slots to
 * `m_colorShadedMask`, state shared by the colour passes, so the order in which the components run
 * matters. Lighting has its own path: `update` gathers the lights and requests their shadow maps,
 * and `shade` later builds a density volume, patches the screen's shadow image and dispatches once
 * per light. A pass that has nothing to do returns 0 and leaves error codes to failed calls.
 */
#include "Framework/Particles/ParticleShaders.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Lighting/GpuLight.h"
#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Scene/ShadowSlots.h"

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
    // No buffers means no particles to colour, which counts as success. Several callers rely on
    // this test and do not make their own.
    if (state.m_particleBuffers == nullptr)
        return 0;
    ParticleBuffers& particleBuffers = *state.m_particleBuffers;
    ParticleShadeProgram& program = g_particleShadeProgram;
    // `params` is a reference to an array, so `sizeof` gives all 16 bytes; as a pointer parameter
    // it would give only the pointer's size.
    program.setValue(program.Params, params, sizeof(params));
    // The mask is handed over before this pass's own slots join it below, so the kernel sees what
    // earlier passes coloured. With slot 0 done earlier and this pass covering slot 1, the kernel
    // gets 0b01 and the mask becomes 0b11 afterwards.
    program.setValue(program.ShadedEmitterMask, &particleBuffers.m_colorShadedMask, 4);
    if (const ErrorCode code = DispatchParticlePass(state, kernel, writeArgsCallText); code != 0)
        return code;
    // A pass left out (its variant did not compile) gave its slots no colour to blend onto.
    if (state.m_component.m_recordedPass)
        particleBuffers.m_colorShadedMask |= state.m_emitterMask;
    return 0;
}

// Whether the kernel compiles with the shader's colour ramp bound: one holding a code generator
// that it does not compile with leaves the shader out, so that it colours nothing (told once).
bool ColorRampCompiles(const ParticleShadeState& state, ParticleShaderBase& shader, Rendering::Kernel* kernel)
{
    // The state does the test and the message; this wrapper fixes the arguments that the colour
    // ramp users share. The ramp has to be bound already, so callers run `bindColorShader` first.
    return state.generatedSnippetCompiles(kernel, true, g_particleShadeProgram.ColorShader, shader.m_shader,
                                          shader.m_generators, DEFAULT_SNIPPET_SHADE_COLOR, "colours nothing");
}

// The post-process of the shaders that own a volume: its debug view when asked for.
ErrorCode DebugVolume(bool debug, ParticleVolume& volume)
{
    // The view costs nothing when switched off, and a failing view is reported with the text of
    // the call.
    if (!debug)
        return 0;
    if (const ErrorCode code = volume.debugVolume(); code != 0)
        return FW_CALL_FAILED(code, "m_particleVolume.debugVolume(scene)");
    return 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------

DensityParticleShader::DensityParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<DensityParticleShader>(), 4)
{
}

// The ramp is bound and tested before the volume is built, so a shader that is left out does not
// pay for a build whose result nobody would read.
ErrorCode DensityParticleShader::shade(Scene&)
{
    // `buildVolume` takes neither setting as an argument, so both are copied into the volume on
    // every call; an edited value then takes effect at the next build.
    m_particleVolume.m_cellSize = m_cellSize;
    m_particleVolume.m_blurFalloff = m_blurFalloff;
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindColorShader());
    Rendering::Kernel* shadeDensityKernel = GetKernelShadeDensity();
    // The null test cannot be left to `ShadeParticles` here, because the buffers are dereferenced
    // for `buildVolume` before that function is reached.
    if (particleShadeState.m_particleBuffers == nullptr || !ColorRampCompiles(particleShadeState, *this, shadeDensityKernel))
        return 0;
    if (const ErrorCode code = m_particleVolume.buildVolume(*particleShadeState.m_particleBuffers, particleShadeState.m_emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "m_particleVolume.buildVolume(scene, particleBuffers, particleShadeState.m_emitterMask)");
    // Until the particles' bounds could be computed once there is no volume to read: no pass,
    // and the slots keep their colours.
    if (!m_particleVolume.isBuilt())
        return 0;
    ParticleShadeProgram& program = g_particleShadeProgram;
    const ParticleVolume& volume = m_particleVolume;
    const UInt32 tileSize = ParticleVolume::TILE_SIZE;
    // Read after the build, so the limit given to the kernel is the capacity of the very buffer
    // bound below.
    const UInt32 maxTileCount = volume.m_volumeTileBuffer.getCapacity();
    program.setResource(program.VolumeAABBBuffer, Rendering::Whole(volume.m_volumeAABBBuffer));
    program.setResource(program.VolumeTileBuffer, Rendering::Whole(volume.m_volumeTileBuffer));
    program.setResource(program.VolumeDensityBuffer, Rendering::Whole(volume.m_volumeDensityBuffers[0]));
    program.setValue(program.VolumeCellSize, &volume.m_cellSize, 4);
    program.setValue(program.VolumeTileSize, &tileSize, 4);
    program.setValue(program.VolumeMaxTileCount, &maxTileCount, 4);
    // The inversion switch travels as the float 1 or 0, not as an integer, so the kernel has to
    // read this word as a float. The last two words are unused by this pass and stay 0.
    const UInt32 params[4] = {FloatWord(m_densityScale), FloatWord(m_invertDensity ? 1.0f : 0.0f), 0, 0};
    return ShadeParticles(particleShadeState, shadeDensityKernel, params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadeDensityKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

ErrorCode DensityParticleShader::postProcess(Scene&) { return DebugVolume(m_debugParticleVolume, m_particleVolume); }

// ---------------------------------------------------------------------------------------------

DistanceParticleShader::DistanceParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<DistanceParticleShader>(), 4)
{
}

// Words 0 and 1 are integers and words 2 and 3 are floats carried in integer storage, so the order
// and the types must match what the kernel reads.
void DistanceParticleShader::writeParams(UInt32 (&params)[4]) const
{
    // The top bit carries the inversion and the bits below it the shading type: type 2 gives
    // 0x00000002, or 0x80000002 when inverted. The type must therefore stay below 0x80000000.
    params[0] = UInt32(m_shadingType) | (m_invertDistance ? 0x80000000u : 0u);
    params[1] = UInt32(m_distanceMode);
    params[2] = FloatWord(m_distancePower);
    params[3] = FloatWord(m_distanceScale);
}

// There is no volume to build and nothing is dereferenced here, so absent particle buffers are
// left for `ShadeParticles` to turn into a successful no-op.
ErrorCode DistanceParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindColorShader());
    Rendering::Kernel* shadeDistanceKernel = GetKernelShadeDistance();
    if (!ColorRampCompiles(particleShadeState, *this, shadeDistanceKernel))
        return 0;
    UInt32 params[4];
    writeParams(params);
    return ShadeParticles(particleShadeState, shadeDistanceKernel, params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadeDistanceKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

ImageParticleShader::ImageParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<ImageParticleShader>(), 4)
{
}

// The texture reaches the kernel as an index in the parameter words and is not bound as a resource
// here. All four words are plain integers.
void ImageParticleShader::writeParams(UInt32 (&params)[4]) const
{
    const Texture* texture = m_texture.get();
    // An unset texture is passed on as the reserved index and the pass still runs, so the kernel
    // has to recognise `NO_CACHE_INDEX` before sampling.
    params[0] = texture != nullptr ? texture->m_cacheIndex : Texture::NO_CACHE_INDEX;
    params[1] = UInt32(m_shadingType);
    params[2] = UInt32(m_wrapModeX);
    params[3] = UInt32(m_wrapModeY);
}

// The colour comes from an image and not from a ramp, so there is no snippet to bind or to test
// before the dispatch.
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

namespace
{
// The result is null for a reference that no longer leads to a light, and every caller has to test
// for it.
const Light* ResolvedLight(const ObjectRef<Light>& light) { return light.get(); }

// Whether the light holds a shadow-map slot this frame.
bool HoldsShadowSlot(const Light& light)
{
    // The map entry holds the slot in the bits under `SHADOW_SLOT_MASK`, so other bits must be
    // masked off before comparing. A light can have an entry and still hold no slot, which shows
    // as a masked value of `SHADOW_SLOT_COUNT` or more.
    const UInt32* entry = g_shadowMapEntries.find(light.m_id);
    return entry != nullptr && (*entry & SHADOW_SLOT_MASK) < SHADOW_SLOT_COUNT;
}
} // namespace

LightingParticleShader::LightingParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<LightingParticleShader>(), 8)
{
}

// Has to run before `shade` in a frame: it fills `m_lights`, which `shade` walks, and makes the
// requests that `HoldsShadowSlot` later looks up. A request does not guarantee a slot, which is
// why `shade` asks again for each light.
ErrorCode LightingParticleShader::update(Scene&, float)
{
    // Without an owning system a null cloning system is passed, so the gathering call is made
    // either way and `m_lights` is its output.
    Scene::GatherLightObjects(m_system != nullptr ? static_cast<Cloning::CloningSystem*>(m_system->m_linkedCloningSystem)
                                                  : nullptr,
                              m_lights);
    for (const ObjectRef<Light>& light : m_lights)
        if (const Light* resolved = ResolvedLight(light))
            Scene::RequestShadowMap(resolved->m_id);
    return 0;
}

// Works in a fixed order: volume, shared bindings, indirect arguments, one screen patch for all
// shadowed lights, then one particle pass per light. If no light gets a pass, the clear kernel
// runs over the particles instead.
ErrorCode LightingParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    if (particleShadeState.m_particleBuffers == nullptr)
        return 0;
    ParticleBuffers& particleBuffers = *particleShadeState.m_particleBuffers;
    const UInt32 emitterMask = particleShadeState.m_emitterMask;
    // The volume serves only the per-light work, so an empty list skips its cost. The test is on
    // the list and not on resolved lights, so a list of null references still builds it.
    if (!m_lights.isEmpty())
    {
        m_particleVolume.m_cellSize = m_cellSize;
        m_particleVolume.m_blurFalloff = m_blurFalloff;
        if (const ErrorCode code = m_particleVolume.buildVolume(particleBuffers, emitterMask); code != 0)
            return FW_CALL_FAILED(code, "m_particleVolume.buildVolume(scene, particleBuffers, particleShadeState.m_emitterMask)");
    }
    // One record is enough although two places below can write it: the clear pass rewrites it only
    // when no light was processed, so no light's dispatch has been recorded from it by then.
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");

    // The shadow program's records are reset on every way out, a failure's included.
    ParticleShadowProgram& program = g_particleShadowProgram;
    const Rendering::ScopedProgramPass pass(program);
    using Rendering::GeometryBuffer;
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    // Rounds up so that a partial group covers the last pixels: 1920 x 1080 gives 240 x 135
    // groups, and a width of 1921 gives 241. A width or height of 0 gives 0 groups, which turns
    // the patch off below.
    const UInt32 numGroupsX = (width + 7) / 8, numGroupsY = (height + 7) / 8;
    const Rendering::SamplerState* nearest = &Rendering::SamplerState::s_nearestSamplerState;
    program.setResource(program.DepthBuffer,
                        Rendering::ShaderResourceAccess{&GeometryBuffer::Get(Rendering::GBUFFER_DEPTH), nearest, 0, 0, 0});
    program.setResource(program.NormalBuffer,
                        Rendering::ShaderResourceAccess{&GeometryBuffer::Get(Rendering::GBUFFER_NORMAL), nearest, 0, 0, 0});
    program.setResource(program.RWShadowBuffer, Rendering::ShaderResourceAccess{&GeometryBuffer::s_shadowBuffer, nullptr, 0, 0, 0});
    BindParticleBuffers(program, particleBuffers);
    const ParticleVolume& volume = m_particleVolume;
    // A build can succeed and still leave no volume, so this is asked separately from the return
    // code. The particle passes run in either case.
    const bool hasVolume = volume.isBuilt();
    const UInt32 tileSize = ParticleVolume::TILE_SIZE;
    // Without a volume its three buffers are left unset and the tile limit is 0, so the kernels
    // can tell from the limit that there are no tiles to read.
    const UInt32 maxTileCount = hasVolume ? volume.m_volumeTileBuffer.getCapacity() : 0;
    if (hasVolume)
    {
        program.setResource(program.VolumeAABBBuffer, Rendering::Whole(volume.m_volumeAABBBuffer));
        program.setResource(program.VolumeTileBuffer, Rendering::Whole(volume.m_volumeTileBuffer));
        program.setResource(program.VolumeDensityBuffer, Rendering::Whole(volume.m_volumeDensityBuffers[0]));
    }
    const UInt32 dimensions[2] = {width, height};
    program.setValue(program.VolumeCellSize, &volume.m_cellSize, 4);
    program.setValue(program.VolumeTileSize, &tileSize, 4);
    program.setValue(program.VolumeMaxTileCount, &maxTileCount, 4);
    program.setValue(program.BufferDimensions, dimensions, 8);
    program.setValue(program.EmitterMask, &emitterMask, 4);
    // The sizes are in bytes and must match the shader's declarations: 12 for the three floats of
    // the ambient colour, 4 for each scalar.
    program.setValue(program.Ambient, &m_ambient, 12);
    program.setValue(program.Absorbance, &m_absorbance, 4);
    program.setValue(program.AbsorbanceScaleForGeometry, &m_absorbanceScaleForGeometry, 4);
    program.setValue(program.AbsorbanceScaleForParticles, &m_absorbanceScaleForParticles, 4);

    Rendering::Kernel* resolveShadows = GetKernelResolveShadows();
    // The volume just built left the per-particle arguments of these counts: taken when their
    // groups are this kernel's.
    const bool builtArgs = !m_lights.isEmpty() && volume.m_particleArgsGroupSize == resolveShadows->getLocalWorkSize()[0];
    // Group counts depend on the kernel's group size: 1000 particles need 16 groups of 64 but 8
    // groups of 128, so arguments made for another size would cover too few or too many. The test
    // for lights matters as well, since without a build in this call `m_particleArgs` could
    // describe an earlier one.
    const Rendering::BufferRange resolveCommands = builtArgs ? volume.m_particleArgs : dispatchCommandBuffer;
    if (!builtArgs)
        if (const ErrorCode code = particleBuffers.writeDispatchArgs(dispatchCommandBuffer, resolveShadows->getLocalWorkSize()[0], emitterMask);
            code != 0)
            return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, "
                                        "resolveShadowsKernel.getLocalWorkSize().x, particleShadeState.m_emitterMask)");
    // The screen patch needs the shadow image and a volume to darken it by. One dispatch patches
    // every shadowed light: the surface's reads and its rebuild are most of a light's cost.
    const bool canPatch = hasVolume && numGroupsX != 0 && numGroupsY != 0 && GeometryBuffer::s_shadowBuffer.m_handle != 0;
    // Counted first because the records are allocated in one block. The count stays 0 when
    // patching is impossible, which also skips the block below.
    UInt32 patchCount = 0;
    for (const ObjectRef<Light>& lightRef : m_lights)
        if (const Light* light = ResolvedLight(lightRef); canPatch && light != nullptr && HoldsShadowSlot(*light))
            ++patchCount;
    if (patchCount != 0)
    {
        // The loop below must accept exactly the lights counted above, or it would write past this
        // allocation. It can leave out `canPatch`, because a count above 0 already implies it.
        const Rendering::BufferRange patchRecords = RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(patchCount);
        if (patchRecords.getMappedData() == nullptr)
            return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring
        Byte* records = static_cast<Byte*>(patchRecords.getMappedData());
        for (const ObjectRef<Light>& lightRef : m_lights)
            if (const Light* light = ResolvedLight(lightRef); light != nullptr && HoldsShadowSlot(*light))
            {
                const Lighting::Internal::GpuLight record = Lighting::Internal::PackLight(*light);
                std::memcpy(records, &record, sizeof(record));
                // Records are packed back to back in list order, so the kernel can index them from
                // 0 to `PatchLightCount` - 1. The step has to agree with the stride the block was
                // allocated with.
                records += sizeof(record);
            }
        program.setResource(program.PatchLightBuffer, Rendering::Internal::ToResourceAccess(patchRecords));
        program.setValue(program.PatchLightCount, &patchCount, 4);
        // The pipeline state is shared by all dispatches, so it is set right before this one, and
        // the light loop sets its own again.
        RenderInterface::s_computePipelineState = GetKernelPatchShadows()->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, numGroupsY, 1); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)");
    }
    // Counts the lights that were dispatched, not the list positions passed. The first-light flag
    // and the fallback to the clear pass both depend on it.
    UInt32 processed = 0;
    for (const ObjectRef<Light>& lightRef : m_lights)
    {
        const Light* light = ResolvedLight(lightRef);
        if (light == nullptr)
            continue;
        // Each light gets a fresh record instead of overwriting one, because the GPU runs the
        // dispatches later and an earlier one must still find its own light's data.
        const Rendering::BufferRange lightRecord = RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(1);
        if (lightRecord.getMappedData() == nullptr)
            return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring
        const Lighting::Internal::GpuLight record = Lighting::Internal::PackLight(*light);
        std::memcpy(lightRecord.getMappedData(), &record, sizeof(record));
        program.setResource(program.LightDataBuffer, Rendering::Internal::ToResourceAccess(lightRecord));
        // The first light's pass runs without the flag and later ones with it, which lets the
        // kernel tell a fresh start from adding to earlier lights. For the list {A, null, B}, A
        // gets 0 and B gets the flag; a null in front of A would change nothing.
        const UInt32 flags = processed == 0 ? 0u : UInt32(PARTICLE_FLAG_LIGHTING);
        program.setValue(program.PerEmitterFlags, &flags, 4);
        RenderInterface::s_computePipelineState = resolveShadows->m_computePipelineState;
        // The same arguments serve every light, since the particles covered do not change between
        // them.
        if (const ErrorCode code = RenderInterface::DispatchIndirect(resolveCommands.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
        ++processed;
    }
    // Reached with an empty list and also when every reference resolved to null. Without this pass
    // the particles would get no shadow output from this call at all.
    if (processed == 0)
    {
        Rendering::Kernel* clearShadows = GetKernelClearShadows();
        // The arguments are written again because the clear kernel may have a different group size
        // from the resolve kernel.
        if (const ErrorCode code = particleBuffers.writeDispatchArgs(dispatchCommandBuffer, clearShadows->getLocalWorkSize()[0], emitterMask);
            code != 0)
            return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, "
                                        "clearShadowsKernel.getLocalWorkSize().x, particleShadeState.m_emitterMask)");
        RenderInterface::s_computePipelineState = clearShadows->m_computePipelineState;
        if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchIndex)");
    }
    m_recordedPass = true; // its own dispatches, not DispatchParticlePass's
    return 0;
}

ErrorCode LightingParticleShader::postProcess(Scene&) { return DebugVolume(m_debugParticleVolume, m_particleVolume); }

// ---------------------------------------------------------------------------------------------

PositionParticleShader::PositionParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<PositionParticleShader>(), 4)
{
}

// Uses the position snippet in place of the colour ramp, with its own program slot and default, so
// it makes the compile test directly and does not go through `ColorRampCompiles`.
ErrorCode PositionParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    FW_TRY(bindPositionShader());
    Rendering::Kernel* shadePositionKernel = GetKernelShadePosition();
    if (!particleShadeState.generatedSnippetCompiles(shadePositionKernel, true, g_particleShadeProgram.PositionShader, m_shader,
                                                     m_generators, DEFAULT_SNIPPET_SHADE_POSITION, "colours nothing"))
        return 0;
    const UInt32 params[4] = {UInt32(m_shadingType), 0, 0, 0};
    return ShadeParticles(particleShadeState, shadePositionKernel, params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadePositionKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

PropertyParticleShader::PropertyParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<PropertyParticleShader>(), 4)
{
}

// Word 0 is an integer and the rest are floats, the two switches included: inverted without age
// normalisation is sent as 1.0 and 0.0.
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
    Rendering::Kernel* shadePropertyKernel = GetKernelShadeProperty();
    if (!ColorRampCompiles(particleShadeState, *this, shadePropertyKernel))
        return 0;
    UInt32 params[4];
    writeParams(params);
    return ShadeParticles(particleShadeState, shadePropertyKernel, params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadePropertyKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

ProceduralParticleShader::ProceduralParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<ProceduralParticleShader>(), 4)
{
}

// Two user-supplied texts meet in this kernel, the distance field and the colour ramp, and either
// can fail to compile. They are therefore bound and tested one after the other, and the first
// failure ends the pass with 0.
ErrorCode ProceduralParticleShader::shade(Scene&)
{
    const ParticleShadeState particleShadeState(*this);
    ParticleShadeProgram& program = g_particleShadeProgram;
    Rendering::Kernel* shadeProceduralKernel = GetKernelShadeProcedural();
    // The field is weighed with the default ramp still bound, and the ramp then with the field:
    // each check's stand-in variant is one that compiles, and tells whose text failed.
    const Rendering::Shader* field = nullptr;
    // `field` is filled in by this call and names the shader that the next test examines, so the
    // test cannot move ahead of it.
    if (const ErrorCode code = BindProceduralField(program, m_sdf, field); code != 0)
        return code;
    if (!particleShadeState.userSnippetCompiles(shadeProceduralKernel, true, program.SDFShader, field,
                                                DEFAULT_SNIPPET_SHADE_SDF, "its distance field", "colours nothing"))
        return 0;
    // Binding the ramp any earlier would let a broken ramp fail the field's test and put the blame
    // on the wrong text.
    FW_TRY(bindColorShader());
    if (!ColorRampCompiles(particleShadeState, *this, shadeProceduralKernel))
        return 0;
    // The shading type goes as an integer and the field's scale, offset and power as floats, in
    // the order in which the kernel reads them.
    const UInt32 params[4] = {UInt32(m_shadingType), FloatWord(m_sdfScale), FloatWord(m_sdfOffset), FloatWord(m_sdfPower)};
    return ShadeParticles(particleShadeState, shadeProceduralKernel, params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, shadeProceduralKernel.getLocalWorkSize().x, "
                          "particleShadeState.m_emitterMask)");
}
} // namespace Framework::Particles
