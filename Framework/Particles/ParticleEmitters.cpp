/*
 * Records the GPU passes that create new particles from shapes, meshes, dying particles and the
 * trails of other slots. Each emit opens a ParticleEmitState, takes the pass's count, buffers or
 * mask from it, and keeps it in scope until its kernel of the shared ParticleEmit program is
 * dispatched. Shape, mesh and trail emission know their count on the CPU and go through
 * EmitDirect, which completes the four "Params" words. Death emission depends on what dies on the
 * GPU, so it writes its own dispatch arguments and dispatches indirectly.
 */
#include "Framework/Particles/ParticleEmitters.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Scene.h"

#include <cstring>

namespace Framework::Particles
{
namespace
{
// Word 2 of every emitter's "Params": the emitted total before this pass (its low word), which
// seeds the frame's particles apart from every other frame's of the same slot.
UInt32 FrameSeed(const ParticleEmitterBase& emitter, UInt32 emittedParticleCount)
{
    // The total has already moved past this pass, so the count is taken off again: 1100 after
    // emitting 200 gives 900. If the capacity cut those 200 to 100, the word is 1000, which still
    // lies below the next pass's seed.
    return UInt32(emitter.m_emittedParticleTotal - emittedParticleCount);
}

// Binds the emitter's "Params" (word 2 set here) and dispatches `kernel` over the pass's count.
ErrorCode EmitDirect(Rendering::Kernel* kernel, const ParticleEmitterBase& emitter, const ParticleEmitState& state,
                     UInt32 (&params)[4], const char* callText)
{
    ParticleEmitProgram& program = g_particleEmitProgram;
    // The counts as the pass begins, from which each of its particles takes its own particle and
    // place by its ordinal (TakeParticle): the atomics' order would make them differ run to run.
    if (ParticleBuffers* buffers = state.m_particleBuffers; buffers != nullptr && state.m_emittedParticleCount != 0)
    {
        // Entry 1 of the dead count buffer receives the dead count and entry 2 the alive count.
        // Both copies have to be recorded ahead of the dispatch, since emission itself changes the
        // live counters.
        FW_TRY(Rendering::RenderInterface::Copy(buffers->m_deadListCountBuffer, 1, buffers->m_deadListCountBuffer, 0, 1));
        FW_TRY(Rendering::RenderInterface::Copy(buffers->m_deadListCountBuffer, 2, buffers->m_aliveListCountBuffer, 0, 1));
    }
    Rendering::RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    // Overwrites word 2 in the caller's array, which is why the callers leave it 0.
    params[2] = FrameSeed(emitter, state.m_emittedParticleCount);
    // `params` is a reference to an array of four, so sizeof gives the full 16 bytes; as a plain
    // pointer parameter it would give the pointer's size.
    program.setValue(program.Params, params, sizeof(params));
    ParticleDispatcher particleDispatcher(program, program.DispatchIndex);
    if (const ErrorCode code = particleDispatcher.dispatch(state.m_emittedParticleCount, kernel->getLocalWorkSize()[0]); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}
} // namespace

// The emitters pass their own type record up, because the base constructor cannot know the
// concrete type being built.
ShapeParticleEmitter::ShapeParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<ShapeParticleEmitter>())
{
}

ErrorCode ShapeParticleEmitter::emit(Scene&, float emitElapsedTime)
{
    // A named local, not a temporary: it has to live until EmitDirect has recorded the dispatch.
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
    UInt32 params[4] = {UInt32(m_shape), FloatWord(m_emitOnSurface ? 1.0f : 0.0f), 0, 0};
    return EmitDirect(GetKernelEmitShape(), *this, particleEmitState, params,
                      "particleDispatcher.dispatch(particleEmitState.m_emittedParticleCount, "
                      "emitShapeKernel.getLocalWorkSize().x)");
}

MeshParticleEmitter::MeshParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<MeshParticleEmitter>())
{
}

// The index is not checked here; it must be below the size of m_meshes as the last gather left it.
void MeshParticleEmitter::collectInstance(UInt32 index)
{
    Internal::ParticleMesh::CollectInstance(m_meshes.begin()[index], m_particleMesh.m_collectedInstances,
                                            m_particleMesh.m_collectedCount);
}

ErrorCode MeshParticleEmitter::emit(Scene&, float emitElapsedTime)
{
    // Refilled on every emit, so meshes added or removed since the last frame are taken into
    // account. Without a system the gather runs with a null cloning system.
    Scene::GatherInstanceObjects(m_system != nullptr ? static_cast<Cloning::CloningSystem*>(m_system->m_linkedCloningSystem)
                                                     : nullptr,
                                 m_meshes);
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
    // With no mesh, no particle to emit or no buffers, the pass ends before the costlier
    // preparation of the sources.
    if (m_meshes.isEmpty() || particleEmitState.m_emittedParticleCount == 0 || particleEmitState.m_particleBuffers == nullptr)
        return 0;
    Internal::ParticleMesh::Sources sources;
    FW_TRY(m_particleMesh.prepareSources(m_meshes, m_normalizeByArea, false, sources));
    // Gathered meshes may still yield no usable source. Stopping here also guarantees the kernel a
    // source count of at least 1 in word 1.
    if (sources.m_count == 0)
        return 0;

    ParticleEmitProgram& program = g_particleEmitProgram;
    m_particleMesh.bindSources(program, Internal::ParticleMesh::SamplingParameters::Of(program), sources);
    // Stays in force to the end of the function, so it covers both the kernel lookup and the
    // dispatch below.
    const Rendering::ScopedContextSwitch normalizeByArea(ParticleSwitches::USE_NORMALIZE_BY_AREA, m_normalizeByArea);
    UInt32 params[4] = {UInt32(m_emitMode), sources.m_count, 0, 0};
    return EmitDirect(GetKernelEmitMesh(), *this, particleEmitState, params,
                      "particleDispatcher.dispatch(particleEmitState.m_emittedParticleCount, "
                      "emitMeshKernel.getLocalWorkSize().x)");
}

DeathParticleEmitter::DeathParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<DeathParticleEmitter>())
{
}

// The emission count of the state is not used: how many particles appear follows from the deaths,
// not from the emission rate.
ErrorCode DeathParticleEmitter::emit(Scene&, float emitElapsedTime)
{
    using Rendering::RenderInterface;
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
    if (particleEmitState.m_particleBuffers == nullptr)
        return 0;
    ParticleBuffers& particleBuffers = *particleEmitState.m_particleBuffers;
    ParticleEmitProgram& program = g_particleEmitProgram;
    // The sources die by the step this frame's compaction ages them by: a negative time scale
    // hands the emitters the unclamped step, which the compaction does not take.
    float ageStep = emitElapsedTime;
    // Without an entry for the entity the step passed in is kept.
    if (const Emitter* object = m_object.get(); object != nullptr && m_system != nullptr)
        if (const EmitterEntry* entry = m_system->m_emitterEntries.find(object->m_id))
            ageStep = entry->m_elapsedTime;
    // Set after the state was opened, so this is the value the kernel sees even if the program
    // held another step before.
    program.setValue(program.ElapsedTime, &ageStep, 4);
    Rendering::BufferRange countBuffer;
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(countBuffer, 1));
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    // The one-word counter lies in scratch memory and has to start from 0 in each pass, so the
    // clear is recorded ahead of the dispatch.
    FW_TRY(Rendering::RenderInterface::Clear(countBuffer));
    program.setResource(program.CountBuffer, Rendering::ShaderResourceAccess{countBuffer.m_texture, nullptr, 0,
                                                                             countBuffer.m_start, countBuffer.m_count});
    Rendering::Kernel* emitDeathKernel = GetKernelEmitDeath();
    // Fills the command range for the kernel's group width and the state's slot mask. This has to
    // be recorded before DispatchIndirect, which reads its group count from there.
    if (const ErrorCode code = particleBuffers.writeDispatchArgs(dispatchCommandBuffer, emitDeathKernel->getLocalWorkSize()[0],
                                                                 particleEmitState.m_emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, "
                                    "emitDeathKernel.getLocalWorkSize().x, particleEmitState.m_emitterMask)");
    RenderInterface::s_computePipelineState = emitDeathKernel->m_computePipelineState;
    // Only the start is passed, as the range lies in the command buffer that
    // AllocateDispatchCommands hands out from.
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    return 0;
}

TrailParticleEmitter::TrailParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<TrailParticleEmitter>())
{
}

ErrorCode TrailParticleEmitter::emit(Scene&, float emitElapsedTime)
{
    // The mask here selects the slots whose particles are followed, and the full mask is its
    // default, so it stands for no choice made. Returning before the state is opened means no emit
    // pass is begun.
    if (m_emitterMask == 0xFFFFFFFF)
        return 0; // no source slots: nothing to follow
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
    // Word 0 carries the flag as a float, like the surface flag of the shape emitter; word 2 is
    // filled by EmitDirect.
    UInt32 params[4] = {FloatWord(m_inheritInitialPosition ? 1.0f : 0.0f), 0, 0, 0};
    return EmitDirect(GetKernelEmitTrail(), *this, particleEmitState, params,
                      "particleDispatcher.dispatch(particleEmitState.m_emittedParticleCount, "
                      "emitTrailKernel.getLocalWorkSize().x)");
}

ScreenParticleEmitter::ScreenParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<ScreenParticleEmitter>())
{
}
} // namespace Framework::Particles
