#include "Framework/Particles/ParticleEmitters.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include <glm/mat4x4.hpp>

#include <cstring>

namespace Framework::Particles
{
namespace
{
// Word 2 of every emitter's "Params": the emitted total before this pass (its low word), which
// seeds the frame's particles apart from every other frame's of the same slot.
UInt32 FrameSeed(const ParticleEmitterBase& emitter, UInt32 emittedParticleCount)
{
    return UInt32(emitter.m_emittedParticleTotal - emittedParticleCount);
}

UInt32 FloatWord(float value)
{
    UInt32 word;
    std::memcpy(&word, &value, 4);
    return word;
}
// Binds the emitter's "Params" (word 2 set here) and dispatches `kernel` over the pass's count.
ErrorCode EmitDirect(Rendering::Kernel* kernel, const ParticleEmitterBase& emitter, const ParticleEmitState& state,
                     UInt32 (&params)[4], const char* callText)
{
    ParticleEmitProgram& program = g_particleEmitProgram;
    Rendering::RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    params[2] = FrameSeed(emitter, state.m_emittedParticleCount);
    program.setValue(program.Params, params, sizeof(params));
    ParticleDispatcher particleDispatcher(program, program.DispatchIndex);
    if (const ErrorCode code = particleDispatcher.dispatch(state.m_emittedParticleCount, kernel->getLocalWorkSize()[0]); code != 0)
        return FW_CALL_FAILED(code, callText);
    return 0;
}
} // namespace

ShapeParticleEmitter::ShapeParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<ShapeParticleEmitter>())
{
}

ErrorCode ShapeParticleEmitter::emit(Scene&, float emitElapsedTime)
{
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

void MeshParticleEmitter::collectInstance(UInt32 index)
{
    const Instance* instance = m_meshes.begin()[index].get();
    if (instance == nullptr)
        return;
    Rendering::RenderInstance record = Scene::MakeRenderInstance(*instance);
    // Hidden instances still serve as sources; only what has nothing to draw is left out.
    if (record.m_renderPass < 0 || !(record.m_opacity > 0.0f))
        return;
    record.m_instanceId = -1;
    record.m_worldMatrix = glm::mat4(1.0f);
    record.m_previousWorldMatrix = glm::mat4(1.0f);
    const UInt32 slot = m_collectedCount.fetch_add(1, std::memory_order_relaxed);
    m_collectedInstances[slot] = record;
}

namespace
{
void CollectMeshInstance(MeshParticleEmitter* emitter, UInt32 index) { emitter->collectInstance(index); }
} // namespace

ErrorCode MeshParticleEmitter::emit(Scene&, float emitElapsedTime)
{
    using Rendering::RenderInterface;
    Scene::GatherInstanceObjects(m_system != nullptr ? static_cast<Cloning::CloningSystem*>(m_system->m_linkedCloningSystem)
                                                     : nullptr,
                                 m_meshes);
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
    const UInt32 meshCount = m_meshes.size();
    if (meshCount == 0 || particleEmitState.m_emittedParticleCount == 0 || particleEmitState.m_particleBuffers == nullptr)
        return 0;
    if (Rendering::VertexDataStore::s_instance == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created properly");

    m_collectedInstances = Rendering::AllocateRenderInstances(meshCount);
    if (m_collectedInstances == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::AllocateRenderInstances(m_meshes.size())");
    m_collectedCount.store(0, std::memory_order_relaxed);
    ThreadPool::ParallelFor(meshCount, 64, CollectMeshInstance, this);
    const UInt32 count = m_collectedCount.load(std::memory_order_relaxed);
    const Rendering::RenderInstance* instanceBuffer = m_collectedInstances;
    m_collectedInstances = nullptr;
    if (count == 0)
        return 0;

    const Rendering::BufferRange drawCommandBuffer = RenderInterface::AllocateDrawCommands(count);
    const Rendering::BufferRange meshDataBuffer = RenderInterface::AllocateConstantBuffer<Rendering::Stride64>(count);
    if (drawCommandBuffer.m_count != count || meshDataBuffer.getMappedData() == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to allocate the draw commands and constants of %u instances", count);
    FW_TRY(Rendering::RenderPass::WriteDrawCommands(drawCommandBuffer, meshDataBuffer, instanceBuffer));
    if (m_normalizeByArea)
    {
        if (const ErrorCode code = m_particleMesh.scanTriangles(instanceBuffer, drawCommandBuffer, meshDataBuffer); code != 0)
            return FW_CALL_FAILED(code, "m_particleMesh.scanTriangles(instanceBuffer, drawCommandBuffer, meshDataBuffer)");
    }
    else if (const ErrorCode code = m_particleMesh.scanInstances(drawCommandBuffer); code != 0)
        return FW_CALL_FAILED(code, "m_particleMesh.scanInstances(drawCommandBuffer)");

    using Rendering::Internal::ToResourceAccess;
    using Rendering::Whole;
    ParticleEmitProgram& program = g_particleEmitProgram;
    const Rendering::VertexDataStore& store = *Rendering::VertexDataStore::s_instance;
    program.setResource(program.MeshDataBuffer, ToResourceAccess(meshDataBuffer));
    program.setResource(program.DrawCommandBuffer, ToResourceAccess(drawCommandBuffer));
    program.setResource(program.InstanceIndexBuffer, Whole(m_particleMesh.m_instanceIndexBuffer));
    program.setResource(program.TriangleCountBuffer, Whole(m_particleMesh.m_triangleCountBuffer));
    // The triangle table keeps its last contents without the area scan; the kernel reads it then
    // for nothing, but every parameter it declares is bound.
    program.setResource(program.TriangleIndexBuffer, m_particleMesh.m_triangleIndexBuffer.isCreated()
                                                         ? Whole(m_particleMesh.m_triangleIndexBuffer)
                                                         : Whole(m_particleMesh.m_triangleCountBuffer));
    program.setResource(program.IndexBuffer, Whole(*store.m_indexBuffer));
    program.setResource(program.VertexBuffer, Whole(*store.m_vertexBuffer));
    const Rendering::ScopedContextSwitch normalizeByArea(ParticleSwitches::USE_NORMALIZE_BY_AREA, m_normalizeByArea);
    UInt32 params[4] = {UInt32(m_emitMode), count, 0, 0};
    return EmitDirect(GetKernelEmitMesh(), *this, particleEmitState, params,
                      "particleDispatcher.dispatch(particleEmitState.m_emittedParticleCount, "
                      "emitMeshKernel.getLocalWorkSize().x)");
}

DeathParticleEmitter::DeathParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<DeathParticleEmitter>())
{
}

ErrorCode DeathParticleEmitter::emit(Scene&, float emitElapsedTime)
{
    using Rendering::RenderInterface;
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
    if (particleEmitState.m_particleBuffers == nullptr)
        return 0;
    ParticleBuffers& particleBuffers = *particleEmitState.m_particleBuffers;
    ParticleEmitProgram& program = g_particleEmitProgram;
    Rendering::BufferRange countBuffer;
    FW_TRY(Rendering::GpuScratch::Allocate<Rendering::Stride4>(countBuffer, 1));
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    FW_TRY(Rendering::RenderInterface::Clear(countBuffer));
    program.setResource(program.CountBuffer, Rendering::ShaderResourceAccess{countBuffer.m_texture, nullptr, 0,
                                                                             countBuffer.m_start, countBuffer.m_count});
    Rendering::Kernel* emitDeathKernel = GetKernelEmitDeath();
    if (const ErrorCode code = particleBuffers.writeDispatchArgs(dispatchCommandBuffer, emitDeathKernel->getLocalWorkSize()[0],
                                                                 particleEmitState.m_emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, "
                                    "emitDeathKernel.getLocalWorkSize().x, particleEmitState.m_emitterMask)");
    RenderInterface::s_computePipelineState = emitDeathKernel->m_computePipelineState;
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
    if (m_emitterMask == 0xFFFFFFFF)
        return 0; // no source slots: nothing to follow
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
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
