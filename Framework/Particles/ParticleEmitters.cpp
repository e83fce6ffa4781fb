#include "Framework/Particles/ParticleEmitters.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"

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
} // namespace

ShapeParticleEmitter::ShapeParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<ShapeParticleEmitter>())
{
}

ErrorCode ShapeParticleEmitter::emit(Scene&, float emitElapsedTime)
{
    const ParticleEmitState particleEmitState(*this, emitElapsedTime);
    ParticleEmitProgram& program = g_particleEmitProgram;
    Rendering::Kernel* emitShapeKernel = GetKernelEmitShape();
    Rendering::RenderInterface::s_computePipelineState = emitShapeKernel->m_computePipelineState;
    const UInt32 params[4] = {UInt32(m_shape), FloatWord(m_emitOnSurface ? 1.0f : 0.0f),
                              FrameSeed(*this, particleEmitState.m_emittedParticleCount), 0};
    program.setValue(program.Params, params, sizeof(params));
    ParticleDispatcher particleDispatcher(program, program.DispatchIndex);
    if (const ErrorCode code =
            particleDispatcher.dispatch(particleEmitState.m_emittedParticleCount, emitShapeKernel->getLocalWorkSize()[0]);
        code != 0)
        return FW_CALL_FAILED(code, "particleDispatcher.dispatch(particleEmitState.m_emittedParticleCount, "
                                    "emitShapeKernel.getLocalWorkSize().x)");
    return 0;
}

ScreenParticleEmitter::ScreenParticleEmitter(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleEmitterBase(entity, owner, &GetTypeRecord<ScreenParticleEmitter>())
{
}
} // namespace Framework::Particles
