/*
 * Turns each particle affector's settings into GPU work for one step. An affect here builds a
 * ParticleAffectState, binds its own values to the one shared g_particleAffectProgram, and ends in
 * DispatchAffect, so the state has to exist before the values are bound and stay alive until the
 * dispatch is recorded. The code, mesh and SPH affectors do extra work first: merging a snippet,
 * gathering target meshes, or solving the fluid. When there is nothing to run they return success
 * without a pass, while real failures go back to the caller as error codes.
 */
#include "Framework/Particles/ParticleAffectors.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleStates.h"
#include "Framework/Procedurals/Internal/ShaderMerger.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Scene/Scene.h"

#include <glm/vec4.hpp>

#include <cmath>
#include <cstring>

namespace Framework::Particles
{
namespace
{
using Rendering::RenderInterface;

// The pass every affector records once its state is built and its own parameters are bound:
// one indirect dispatch of `kernel`, its arguments written on the GPU from the alive counts of
// the state's slots. `params` (null: none) goes to "Params". The state puts everything back.
ErrorCode DispatchAffect(const ParticleAffectState& state, Rendering::Kernel* kernel, const UInt32* params,
                        const char* argumentsText)
{
    // Null leaves "Params" untouched, so a kernel dispatched that way must not depend on it.
    // Otherwise exactly four 32-bit words are copied, which is why callers pad the unused ones
    // with 0.
    if (params != nullptr)
        g_particleAffectProgram.setValue(g_particleAffectProgram.Params, params, 16);
    return DispatchParticlePass(state, kernel, argumentsText);
}

// The noise affectors' words: scale, speed, offset and the time the field has drifted.
ErrorCode AffectNoise(ParticleAffectorBase& affector, float elapsedTime, float scale, float speed, float offset,
                      float& noiseTime, Rendering::Kernel* kernel, const char* argumentsText)
{
    // The time advances before anything is recorded, so the field keeps drifting even if the pass
    // then fails, and the kernel sees a time that already includes this step. Two affects of 0.5
    // from a fresh affector send 0.5 and then 1.0. The reference is to the affector's own member,
    // which carries the drift from one affect to the next.
    noiseTime += elapsedTime;
    const ParticleAffectState particleAffectState(affector, elapsedTime);
    // Floats travel as words because "Params" is set from a UInt32 array. The order scale, speed,
    // offset, time is shared by the curl and turbulence kernels, so changing it means changing
    // both.
    const UInt32 params[4] = {FloatWord(scale), FloatWord(speed), FloatWord(offset), FloatWord(noiseTime)};
    return DispatchAffect(particleAffectState, kernel, params, argumentsText);
}
} // namespace

// ---------------------------------------------------------------------------------------------

CodeParticleAffector::CodeParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<CodeParticleAffector>(), PARTICLE_FLAG_MOTION)
{
}

// Runs in a fixed order: make the snippet, size and fill its constants, merge, build the state,
// check that the kernel compiles with it, dispatch. The steps that can reject the text come before
// the state wherever possible, so a rejected snippet mostly costs no state at all.
ErrorCode CodeParticleAffector::affect(Scene&, float elapsedTime)
{
    // The snippet is the project's own code, compiled as written: one that cannot be made or
    // compiled costs only this affector's pass, told once per text.
    if (const ErrorCode code = m_shader.create(m_shaderSource.c_str(), "main"); code != 0)
    {
        // The identifier is computed from the source and the entry name, so the same broken text
        // warns once rather than every frame. Only the last failing text is remembered: A, then B,
        // then A again gives three warnings, while A, a working text, then A gives one.
        const UInt64 identifier = Rendering::Shader::CalculateIdentifier(m_shaderSource.c_str(), "main");
        if (identifier != m_warnedIdentifier)
        {
            m_warnedIdentifier = identifier;
            FW_WARN("Failed to create shader for particle affect pass (0x%x: %s)", code, GetErrorString(code));
        }
        return ERROR_CODE_NONE;
    }
    // The merger takes arrays of shader and binding pointers; the addresses of these two locals
    // serve as arrays of one element.
    const Rendering::Shader* source = &m_shader;
    const Procedurals::Internal::Bindings* bindings = &m_bindings;
    // Counted before merging because the merge writes the values straight into mapped memory,
    // which must already have the right size. Each constant takes one 16-byte element, a
    // glm::vec4, so three constants need 48 bytes. With a count of 0 nothing is allocated, and
    // "ConstantBuffer" is not set further down.
    const UInt32 constantCount = Procedurals::Internal::ShaderMerger::CountBindings(&source, &bindings, 1, nullptr, nullptr);
    Rendering::BufferRange constants;
    if (constantCount != 0)
    {
        constants = RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount);
        if (constants.getMappedData() == nullptr)
            return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                                  "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount)");
    }
    Procedurals::Internal::ShaderMerger merger;
    // Produces two things at once: the merged source in m_mergedShader and the current parameter
    // values in the constant buffer. It therefore runs on every affect, even when the text has not
    // changed.
    merger.merge(&source, &bindings, 1, &m_mergedShader, static_cast<glm::vec4*>(constants.getMappedData()), nullptr, nullptr);
    if (m_mergedShader.isEmpty())
        return 0; // the merger reported why; like a snippet that cannot be made, it skips the pass

    const ParticleAffectState particleAffectState(*this, elapsedTime);
    ParticleAffectProgram& program = g_particleAffectProgram;
    program.setShader(program.ParticleShader, &m_mergedShader);
    if (constantCount != 0)
        program.setResource(program.ConstantBuffer, Rendering::Internal::ToResourceAccess(constants));
    Rendering::Kernel* affectCodeKernel = GetKernelAffectCode();
    // Asked after the snippet is set on the program and before the dispatch, so a kernel that does
    // not compile with the user's text ends this affect with success instead of failing the
    // update.
    if (!particleAffectState.userSnippetCompiles(affectCodeKernel, true, program.ParticleShader, &m_mergedShader,
                                                 DEFAULT_SNIPPET_AFFECT_PARTICLE, "its code", "is left out"))
        return 0;
    // No "Params" here: the snippet's values reach the kernel through the constant buffer bound
    // above.
    return DispatchAffect(particleAffectState, affectCodeKernel, nullptr,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectCodeKernel.getLocalWorkSize().x, "
                          "particleAffectState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

CurlNoiseParticleAffector::CurlNoiseParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<CurlNoiseParticleAffector>(), PARTICLE_FLAG_MOTION)
{
}

// Differs from the turbulence affector only in the kernel; both share AffectNoise and each keeps
// its own m_noiseTime.
ErrorCode CurlNoiseParticleAffector::affect(Scene&, float elapsedTime)
{
    return AffectNoise(*this, elapsedTime, m_noiseScale, m_noiseSpeed, m_noiseOffset, m_noiseTime, GetKernelAffectCurl(),
                       "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectCurlKernel.getLocalWorkSize().x, "
                       "particleAffectState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

ForceParticleAffector::ForceParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<ForceParticleAffector>(), PARTICLE_FLAG_ACCELERATION)
{
}

ErrorCode ForceParticleAffector::affect(Scene&, float elapsedTime)
{
    const ParticleAffectState particleAffectState(*this, elapsedTime);
    // The mode goes over as a plain integer, so the enum's values are a contract with the kernel
    // and cannot be renumbered on one side alone. The default, directional, sends {2, 0, 0, 0}.
    const UInt32 params[4] = {UInt32(m_affectMode), 0, 0, 0};
    return DispatchAffect(particleAffectState, GetKernelAffectForce(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectForceKernel.getLocalWorkSize().x, "
                          "particleAffectState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

MeshParticleAffector::MeshParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<MeshParticleAffector>(), PARTICLE_FLAG_MOTION)
{
}

void MeshParticleAffector::collectInstance(UInt32 index)
{
    // The index is not checked here, so it must lie below the size of m_meshes. The collected list
    // and its count live in m_particleMesh, so they outlast the single call.
    Internal::ParticleMesh::CollectInstance(m_meshes.begin()[index], m_particleMesh.m_collectedInstances,
                                            m_particleMesh.m_collectedCount);
}

Int32 MeshParticleAffector::RoundSeed(float seed)
{
    // Written as a negated comparison so that NaN, for which every ordered comparison is false,
    // enters the branch. Seeds beyond the range saturate instead of overflowing the cast: 1e10
    // gives 2147483520 and negative infinity gives -2147483520.
    if (!(std::fabs(seed) < 2147483520.0f)) // the largest float below 2^31; NaN fails too
        return std::isnan(seed) ? 0 : (seed > 0.0f ? 2147483520 : -2147483520);
    // With the bound checked above, the result fits even where long has 32 bits. 2.5 gives 3 and
    // -2.5 gives -3.
    return Int32(std::lround(seed));
}

ErrorCode MeshParticleAffector::affect(Scene&, float elapsedTime)
{
    // Refreshes m_meshes before the sources are prepared from it. Without an owning system a null
    // cloning system is passed.
    Scene::GatherInstanceObjects(m_system != nullptr ? static_cast<Cloning::CloningSystem*>(m_system->m_linkedCloningSystem)
                                                     : nullptr,
                                 m_meshes);
    const ParticleAffectState particleAffectState(*this, elapsedTime);
    if (particleAffectState.m_particleBuffers == nullptr)
        return 0;
    // The particle mesh's passes of this affect run with it as well.
    const Rendering::ScopedContextSwitch meshMotion(ParticleSwitches::HAS_MESH_MOTION, true);
    Internal::ParticleMesh::Sources sources;
    // A failure leaves through FW_TRY; the state and the motion switch are destructors' work, so
    // they unwind on that path too.
    FW_TRY(m_particleMesh.prepareSources(m_meshes, m_normalizeByArea, true, sources));
    ParticleAffectProgram& program = g_particleAffectProgram;
    m_particleMesh.bindSources(program, Internal::ParticleMesh::SamplingParameters::Of(program), sources);
    // Like the motion switch, this lasts until the function returns, so the kernel is both fetched
    // and dispatched under the two settings.
    const Rendering::ScopedContextSwitch normalizeByArea(ParticleSwitches::USE_NORMALIZE_BY_AREA, m_normalizeByArea);
    // The signed seed is passed as its 32-bit pattern: -1 becomes 0xFFFFFFFF. The source count
    // follows it, and a count of 0 is still dispatched.
    const UInt32 params[4] = {UInt32(RoundSeed(m_seed)), sources.m_count, 0, 0};
    return DispatchAffect(particleAffectState, GetKernelAffectMesh(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectMeshKernel.getLocalWorkSize().x, "
                          "particleAffectState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

SPHParticleAffector::SPHParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<SPHParticleAffector>(), PARTICLE_FLAG_ACCELERATION)
{
}

ErrorCode SPHParticleAffector::affect(Scene& scene, float elapsedTime)
{
    // The solver works from its own copies, so a setting edited on the affector takes effect at
    // the next affect, and a value written directly to the solver is overwritten here.
    Internal::TiledSPH& solver = m_tiledSPH;
    solver.m_maxParticleCount = m_maxParticleCount;
    solver.m_smoothingRadius = m_smoothingRadius;
    solver.m_surfaceTension = m_surfaceTension;
    solver.m_pressureScale = m_pressureScale;
    solver.m_restDensity = m_restDensity;
    solver.m_forceClamp = m_forceClamp;
    solver.m_viscosity = m_viscosity;
    solver.m_gravity = m_gravity;
    const ParticleAffectState particleAffectState(*this, elapsedTime);
    if (particleAffectState.m_particleBuffers == nullptr)
        return 0;
    // The solve must be complete before the affect pass is recorded, because it fills the force
    // buffer that pass reads. It gets the state's emitter mask, so both work on the same slots.
    if (const ErrorCode code = solver.solveForFluid(scene, *particleAffectState.m_particleBuffers, particleAffectState.m_emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "m_tiledSPH.solveForFluid(scene, particleBuffers, particleAffectState.m_emitterMask)");
    ParticleAffectProgram& program = g_particleAffectProgram;
    // Bound only after the solve, so the pass gets the force buffer as the solver left it.
    program.setResource(program.ForceBuffer, Rendering::Whole(solver.m_forceBuffer));
    return DispatchAffect(particleAffectState, GetKernelAffectSPH(), nullptr,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectSPHKernel.getLocalWorkSize().x, "
                          "particleAffectState.m_emitterMask)");
}

ErrorCode SPHParticleAffector::postProcess(Scene& scene) { return m_tiledSPH.debug(scene); }

// ---------------------------------------------------------------------------------------------

TurbulenceParticleAffector::TurbulenceParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<TurbulenceParticleAffector>(), PARTICLE_FLAG_MOTION)
{
}

ErrorCode TurbulenceParticleAffector::affect(Scene&, float elapsedTime)
{
    return AffectNoise(*this, elapsedTime, m_noiseScale, m_noiseSpeed, m_noiseOffset, m_noiseTime,
                       GetKernelAffectTurbulence(),
                       "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectTurbulenceKernel.getLocalWorkSize().x, "
                       "particleAffectState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

VelocityParticleAffector::VelocityParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<VelocityParticleAffector>(), PARTICLE_FLAG_MOTION)
{
}

ErrorCode VelocityParticleAffector::affect(Scene&, float elapsedTime)
{
    const ParticleAffectState particleAffectState(*this, elapsedTime);
    // This kernel needs nothing beyond what the state supplies, hence the null parameters.
    return DispatchAffect(particleAffectState, GetKernelAffectVelocity(), nullptr,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectVelocityKernel.getLocalWorkSize().x, "
                          "particleAffectState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

VortexParticleAffector::VortexParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<VortexParticleAffector>(), PARTICLE_FLAG_MOTION)
{
}

ErrorCode VortexParticleAffector::affect(Scene&, float elapsedTime)
{
    const ParticleAffectState particleAffectState(*this, elapsedTime);
    // Unlike the force affector's integer mode, this flag is sent as a float, 1.0 or 0.0, and the
    // kernel has to read it as one.
    const UInt32 params[4] = {FloatWord(m_normalizeMotion ? 1.0f : 0.0f), 0, 0, 0};
    return DispatchAffect(particleAffectState, GetKernelAffectVortex(), params,
                          "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, affectVortexKernel.getLocalWorkSize().x, "
                          "particleAffectState.m_emitterMask)");
}

// ---------------------------------------------------------------------------------------------

DummyParticleAffector::DummyParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<DummyParticleAffector>(), 0)
{
    // Set in the body because the member belongs to the base class and cannot appear in this
    // constructor's initialiser list.
    m_emitterMask = 0;
}
} // namespace Framework::Particles
