/*
 * Runs the collision pass of a particle system's colliders on the GPU, against an analytic shape,
 * the depth buffer, a procedural distance field or ray traced scene geometry. Each collide call
 * builds a ParticleCollideState from the collider and the time step, fills the four-word Params of
 * the one shared collide program and dispatches over the particles of the state's emitter mask.
 * The first three kinds need a single pass through DispatchCollide. The ray traced kind runs
 * prepare, trace and resolve in that order, passing data through ray buffers it owns. A collider
 * with nothing to collide against returns 0, which callers see as success.
 */
#include "Framework/Particles/ParticleColliders.h"

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/SceneObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Framework::Particles
{
namespace
{
using Rendering::RenderInterface;

// "Params", then the collider's one pass.
ErrorCode DispatchCollide(const ParticleCollideState& state, Rendering::Kernel* kernel, const UInt32 (&params)[4],
                          const char* argumentsText)
{
    // All colliders write the same global program, so Params must be set before every dispatch;
    // otherwise the pass would run with the words the previous collider left. The size is 16
    // bytes: four words of 4.
    g_particleCollideProgram.setValue(g_particleCollideProgram.Params, params, 16);
    return DispatchParticlePass(state, kernel, argumentsText);
}
} // namespace

// Each constructor hands the base the type record of its own concrete class.
ShapeParticleCollider::ShapeParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleColliderBase(entity, owner, &GetTypeRecord<ShapeParticleCollider>())
{
}

ErrorCode ShapeParticleCollider::collide(Scene&, float elapsedTime)
{
    const ParticleCollideState particleCollideState(*this, elapsedTime);
    // Params is an array of 32-bit words, so a float travels through FloatWord while the shape is
    // passed as a plain integer. Unused words are set to 0.
    const UInt32 params[4] = {FloatWord(m_invertShape ? 1.0f : 0.0f), UInt32(m_shape), 0, 0};
    return DispatchCollide(particleCollideState, GetKernelCollideShape(), params,
                           "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, collideShapeKernel.getLocalWorkSize().x, "
                           "particleCollideState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

DepthParticleCollider::DepthParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleColliderBase(entity, owner, &GetTypeRecord<DepthParticleCollider>())
{
}

ErrorCode DepthParticleCollider::collide(Scene&, float elapsedTime)
{
    const ParticleCollideState particleCollideState(*this, elapsedTime);
    // Only word 0 carries a value here. The same word means the invert flag, the thickness or the
    // push-off depending on the collider, so each kernel must read it in its own way.
    const UInt32 params[4] = {FloatWord(m_depthThickness), 0, 0, 0};
    return DispatchCollide(particleCollideState, GetKernelCollideDepth(), params,
                           "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, collideDepthKernel.getLocalWorkSize().x, "
                           "particleCollideState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

ProceduralParticleCollider::ProceduralParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleColliderBase(entity, owner, &GetTypeRecord<ProceduralParticleCollider>())
{
}

ErrorCode ProceduralParticleCollider::collide(Scene&, float elapsedTime)
{
    // A missing field is tested before the pass state is built, so such a collider does no GPU
    // work and reports no error.
    const Procedural* sdf = m_sdf.get();
    if (sdf == nullptr)
        return 0;
    const ParticleCollideState particleCollideState(*this, elapsedTime);
    ParticleCollideProgram& program = g_particleCollideProgram;
    const Rendering::Shader* field = nullptr;
    // Must come before the snippet check below, which reads the field shader this call returns
    // through its last argument.
    if (const ErrorCode code = BindProceduralField(program, m_sdf, field); code != 0)
        return code;
    Rendering::Kernel* collideProceduralKernel = GetKernelCollideProcedural();
    // When the check fails the pass is skipped, yet the result is still 0, so one bad field does
    // not stop the caller.
    if (!particleCollideState.userSnippetCompiles(collideProceduralKernel, true, program.SDFShader, field,
                                                  DEFAULT_SNIPPET_COLLIDE_SDF, "its distance field", "collides with nothing"))
        return 0;
    const UInt32 params[4] = {0, 0, 0, 0};
    return DispatchCollide(particleCollideState, collideProceduralKernel, params,
                           "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, collideProceduralKernel.getLocalWorkSize().x, "
                           "particleCollideState.m_emitterMask)");
}
// ---------------------------------------------------------------------------------------------

RaytracedParticleCollider::RaytracedParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleColliderBase(entity, owner, &GetTypeRecord<RaytracedParticleCollider>())
{
}

// These buffers are created on demand by collide, so a collider that never traced arrives here
// without them.
RaytracedParticleCollider::~RaytracedParticleCollider()
{
    m_rayIndexBuffer.destroy();
    m_rayCountBuffer.destroy();
    m_rayHitBuffer.destroy();
    m_rayBuffer.destroy();
}

// Maps the setting to a distance on a power-of-ten scale, 10^(rayPushoff - 3): before the limits
// apply, 0 gives 0.001, 1 gives 0.01 and 3 gives 1. NaN is replaced first because clamp compares,
// and comparisons with NaN are false, so it would pass straight through. Infinite settings end at
// one of the exponent limits.
float RaytracedParticleCollider::PushOff(float rayPushoff)
{
    // A project value past any scene's scale would lift every hit particle to infinity, and a NaN
    // would make it a NaN for good.
    const float exponent = std::isnan(rayPushoff) ? kDefaultRayPushoff - 3.0f : rayPushoff - 3.0f;
    return std::pow(10.0f, std::clamp(exponent, kMinPushOffExponent, kMaxPushOffExponent));
}

ErrorCode RaytracedParticleCollider::collide(Scene&, float elapsedTime)
{
    using Rendering::Internal::ToResourceAccess;
    using Rendering::Internal::WholeRange;
    // Tracing needs a linked lighting system that maintains an acceleration structure; without
    // either the collider does nothing and succeeds.
    auto* lighting = static_cast<Lighting::LightingSystem*>(m_system != nullptr ? m_system->m_linkedLightingSystem : nullptr);
    if (lighting == nullptr || !(lighting->m_requirements & Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE))
        return 0;
    const float pushOff = PushOff(m_rayPushoff);
    const ParticleCollideState particleCollideState(*this, elapsedTime);
    ParticleBuffers* particleBuffers = particleCollideState.m_particleBuffers;
    if (particleBuffers == nullptr)
        return 0;
    // Unlike the cases above, a missing store is an error: both of its buffers are dereferenced
    // when the program is bound.
    Rendering::VertexDataStore* store = Rendering::VertexDataStore::s_instance;
    if (store == nullptr || store->m_indexBuffer == nullptr || store->m_vertexBuffer == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The vertex data store was not created properly");
    // One command serves both the prepare and the resolve dispatch.
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");

    // One ray per particle: created again whenever the particle count changes, either way.
    const UInt32 maxParticleCount = particleBuffers->getMaxParticleCount();
    // Each buffer is tested on its own, so if a later creation fails, the next call retries just
    // those that still do not match. The isCreated test catches a capacity that agrees while no
    // storage exists.
    if (m_rayBuffer.getCapacity() != maxParticleCount || !m_rayBuffer.isCreated())
        if (const ErrorCode code = m_rayBuffer.create(maxParticleCount); code != 0)
            return FW_CALL_FAILED(code, "m_rayBuffer.create(particleBuffers.getMaxParticleCount())");
    if (m_rayHitBuffer.getCapacity() != maxParticleCount || !m_rayHitBuffer.isCreated())
        if (const ErrorCode code = m_rayHitBuffer.create(maxParticleCount); code != 0)
            return FW_CALL_FAILED(code, "m_rayHitBuffer.create(particleBuffers.getMaxParticleCount())");
    // Holds a single counter, so its size does not depend on the particle count and it is made
    // once.
    if (!m_rayCountBuffer.isCreated())
        FW_TRY(m_rayCountBuffer.create(1));
    if (m_rayIndexBuffer.getCapacity() != maxParticleCount || !m_rayIndexBuffer.isCreated())
        if (const ErrorCode code = m_rayIndexBuffer.create(maxParticleCount); code != 0)
            return FW_CALL_FAILED(code, "m_rayIndexBuffer.create(particleBuffers.getMaxParticleCount())");

    const Raytracing::TriangleStream& stream = lighting->m_triangleStream;
    ParticleCollideProgram& program = g_particleCollideProgram;
    const UInt32 params[4] = {FloatWord(pushOff), 0, 0, 0};
    // These bindings serve both the prepare and the resolve kernel; nothing sets them again after
    // the trace.
    program.setValue(program.Params, params, 16);
    program.setResource(program.RayBuffer, ToResourceAccess(WholeRange(m_rayBuffer)));
    program.setResource(program.RayHitBuffer, ToResourceAccess(WholeRange(m_rayHitBuffer)));
    program.setResource(program.RayCountBuffer, ToResourceAccess(WholeRange(m_rayCountBuffer)));
    program.setResource(program.RayIndexBuffer, ToResourceAccess(WholeRange(m_rayIndexBuffer)));
    program.setResource(program.ShapeBuffer, ToResourceAccess(WholeRange(
                                                 const_cast<Rendering::StorageBuffer<Raytracing::ShapeRecord>&>(stream.getShapeBuffer()))));
    program.setResource(program.MeshDataBuffer, ToResourceAccess(WholeRange(
                                                    const_cast<Rendering::StorageBuffer<Rendering::MeshData>&>(stream.getMeshDataBuffer()))));
    program.setResource(program.IndexBuffer, ToResourceAccess(WholeRange(*store->m_indexBuffer)));
    program.setResource(program.VertexBuffer, ToResourceAccess(WholeRange(*store->m_vertexBuffer)));

    Rendering::Kernel* collideRaytracePrepareKernel = GetKernelCollideRaytracePrepare();
    // The group count is derived from the prepare kernel's group size but also drives the resolve
    // kernel, so both must use the same size. With 1000 particles, groups of 128 give 8 groups; a
    // resolve kernel of 64 would then reach only 512 particles.
    if (const ErrorCode code = particleBuffers->writeDispatchArgs(
            dispatchCommandBuffer, collideRaytracePrepareKernel->getLocalWorkSize()[0], particleCollideState.m_emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, "
                                    "collideRaytracePrepareKernel.getLocalWorkSize().x, particleCollideState.m_emitterMask)");
    // The counter outlives the call, so it is cleared before the prepare pass; otherwise the count
    // left by the previous collide would carry over into the trace.
    if (const ErrorCode code = RenderInterface::Clear(m_rayCountBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(m_rayCountBuffer)");
    RenderInterface::s_computePipelineState = collideRaytracePrepareKernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    Raytracing::AccelerationStructure& accelerationStructure = lighting->m_accelerationStructure;
    // Runs between the two dispatches because it takes the rays and their count from the prepare
    // pass and supplies the hits the resolve pass needs.
    if (const ErrorCode code = accelerationStructure.intersectClosest(m_rayBuffer, m_rayHitBuffer, &m_rayCountBuffer, nullptr))
        return FW_CALL_FAILED(code, "accelerationStructure.intersectClosest(m_rayBuffer, m_rayHitBuffer, &m_rayCountBuffer)");
    RenderInterface::s_program = &program; // the trace ran programs of its own
    RenderInterface::s_computePipelineState = GetKernelCollideRaytraceResolve()->m_computePipelineState;
    // Reuses the arguments written before the prepare pass, so the resolve covers the same number
    // of groups.
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    return 0;
}
} // namespace Framework::Particles
