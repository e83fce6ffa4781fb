#pragma once

// The states of the component passes: one per kind, built at the start of a component's pass. It
// saves the render state, makes the kind's program current and binds everything that comes from
// the component's base and its particle buffers (the kinds bind the rest). When the pass leaves,
// on every way out, the state returns the program's parameters to their declared state, puts
// back the switches it set and restores the render state.
//
//   ErrorCode ShapeParticleEmitter::emit(Scene& scene, float emitElapsedTime)
//   {
//       const ParticleEmitState particleEmitState(*this, emitElapsedTime);
//       ... bind "Params", dispatch EmitShape ...
//   }

#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/RenderStateSnapshot.h"

#include <cstring>

namespace Framework
{
struct Procedural;
template <typename T>
struct ObjectRef;
} // namespace Framework

namespace Framework::Rendering
{
class Kernel;
class Program;
class Shader;
template <typename T>
class StorageBuffer;
} // namespace Framework::Rendering

namespace Framework::Particles
{
class ParticleBuffers;
class ParticleComponentBase;
class ParticleEmitterBase;
class ParticleAffectorBase;
class ParticleColliderBase;
class ParticleShaderBase;
class ParticleRendererBase;
enum DefaultSnippet : UInt32;

// A float as the raw word a "Params" vector carries.
inline UInt32 FloatWord(float value)
{
    UInt32 word;
    std::memcpy(&word, &value, 4);
    return word;
}

// Binds the distance function of the procedural object `sdf` to the program's "SDFShader", its
// packed constants to "ConstantBuffer" and the object's buffer and volume caches to the scene,
// for a pass that evaluates the field; `field` receives the function. While the object has no
// function compiled, the state's default snippet stays bound: nothing is near (`field` null).
template <typename Program>
ErrorCode BindProceduralField(Program& program, const ObjectRef<Procedural>& sdf, const Rendering::Shader*& field)
{
    return BindProceduralField(program, program.SDFShader, program.ConstantBuffer, sdf, field);
}
ErrorCode BindProceduralField(Rendering::Program& program, UInt32 sdfShader, UInt32 constantBuffer,
                              const ObjectRef<Procedural>& sdf, const Rendering::Shader*& field);

class ParticleStateBase
{
    // First: the render state is saved before anything of the pass changes.
    Rendering::ScopedProgramPass m_pass;

public:
    ParticleStateBase(const ParticleStateBase&) = delete;
    ParticleStateBase& operator=(const ParticleStateBase&) = delete;

    // Whether the pass's variant for `kernel` (a compute kernel, or a draw's) compiles with the
    // user's `snippet` bound at `slot`, `culprit` naming what of the user's it holds ("its code",
    // "code generator `Waves'"). A text that does not, where the default snippet `standIn` does, is
    // left out: the slot takes the default back, and the component's node is told once what the
    // compiler said (the component `outcome`). Nothing bound (null), nothing of the user's (an
    // empty culprit) or a variant that fails with the default too (the engine's failure, reported
    // where it runs) passes.
    bool userSnippetCompiles(Rendering::Kernel* kernel, bool compute, UInt32 slot, const Rendering::Shader* snippet,
                             DefaultSnippet standIn, const char* culprit, const char* outcome) const;
    // The same for the snippet generated from `generators` (a shader's or renderer's m_shader, bound
    // when one of them is live), which holds the user's code where a code generator takes part.
    bool generatedSnippetCompiles(Rendering::Kernel* kernel, bool compute, UInt32 slot, const Rendering::Shader& snippet,
                                  const Vector<Procedurals::Internal::GeneratorSlot>& generators, DefaultSnippet standIn,
                                  const char* outcome) const;

    Rendering::Program& m_program;      // the kind's program, current for the pass
    ParticleComponentBase& m_component; // whose pass this is
    // The particle buffers of the component; null when its entity does not resolve (nothing of
    // them is bound then).
    ParticleBuffers* m_particleBuffers;
    UInt32 m_emitterMask; // the component's resolveEmitterMask()

protected:
    // Makes the program current; the states then bind.
    ParticleStateBase(Rendering::Program& program, ParticleComponentBase& component);
};

// The pass of a component once its state is built and its parameters bound: one indirect
// dispatch of `kernel`, its arguments written on the GPU from the alive counts of the state's
// slots; nothing without particle buffers. Once the dispatch went out the component counts as
// having recorded its pass (m_recordedPass). `argumentsText` is the call a failure of the
// arguments is reported by.
ErrorCode DispatchParticlePass(const ParticleStateBase& state, Rendering::Kernel* kernel, const char* argumentsText);

class ParticleEmitState : public ParticleStateBase
{
public:
    // Counts this pass's particles (computeEmittedParticleCount) before binding them.
    ParticleEmitState(ParticleEmitterBase& emitter, float elapsedTime);

    UInt32 m_emittedParticleCount;

private:
    Rendering::ScopedContextSwitch m_hasAngleSpread;
};

class ParticleAffectState : public ParticleStateBase
{
public:
    ParticleAffectState(ParticleAffectorBase& affector, float elapsedTime);

private:
    Rendering::ScopedContextSwitch m_hasAgeCoefficients;
    Rendering::ScopedContextSwitch m_hasAngleSpread;
};

class ParticleCollideState : public ParticleStateBase
{
public:
    ParticleCollideState(ParticleColliderBase& collider, float elapsedTime);

private:
    Rendering::ScopedContextSwitch m_hasAngleSpread;
};

class ParticleShadeState : public ParticleStateBase
{
public:
    explicit ParticleShadeState(ParticleShaderBase& shader);
};

class ParticleRenderState : public ParticleStateBase
{
public:
    // Also takes the jitter off the current camera for the draw and picks the list it draws: the
    // sorted one, or the renderer's slots gathered from it (gatherSortedParticles), or, when that
    // fails or sorting is off, the unsorted one, walked by slot (SORT_PARTICLES off).
    explicit ParticleRenderState(ParticleRendererBase& renderer);

private:
    const Rendering::StorageBuffer<UInt32>* m_aliveList; // null without particle buffers
    Rendering::ScopedContextSwitch m_sortParticles;
};
} // namespace Framework::Particles
