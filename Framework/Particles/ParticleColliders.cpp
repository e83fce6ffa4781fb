#include "Framework/Particles/ParticleColliders.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/SceneObjects.h"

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
    g_particleCollideProgram.setValue(g_particleCollideProgram.Params, params, 16);
    return DispatchParticlePass(state, kernel, argumentsText);
}
} // namespace

ShapeParticleCollider::ShapeParticleCollider(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleColliderBase(entity, owner, &GetTypeRecord<ShapeParticleCollider>())
{
}

ErrorCode ShapeParticleCollider::collide(Scene&, float elapsedTime)
{
    const ParticleCollideState particleCollideState(*this, elapsedTime);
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
    const Procedural* sdf = m_sdf.get();
    if (sdf == nullptr)
        return 0;
    const ParticleCollideState particleCollideState(*this, elapsedTime);
    if (const ErrorCode code = BindProceduralField(g_particleCollideProgram, m_sdf); code != 0)
        return code;
    const UInt32 params[4] = {0, 0, 0, 0};
    return DispatchCollide(particleCollideState, GetKernelCollideProcedural(), params,
                           "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, collideProceduralKernel.getLocalWorkSize().x, "
                           "particleCollideState.m_emitterMask)");
}
} // namespace Framework::Particles
