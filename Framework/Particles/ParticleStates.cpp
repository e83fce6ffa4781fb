/*
 * Builds the per-pass states that bind a particle component's settings and buffers to its kind's
 * global program, and records the indirect dispatch of such a pass. A kind's constructor runs
 * after the base has opened the program pass, resolved the buffers and computed the emitter mask;
 * it then sets variant switches, default snippets and parameters. The component overrides snippets
 * and binds the rest afterwards, optionally testing a snippet's compilation, before it dispatches.
 * Buffers may be null throughout: parameters are still bound, but no particle buffer is and no
 * dispatch goes out. The render state also chooses which alive list is drawn.
 */
#include "Framework/Particles/ParticleStates.h"

#include "Framework/Logger.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/GpuPrimitives.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShaderRegistries.h"

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace Framework::Particles
{
namespace
{
using Rendering::Whole;

// A setting of [0, 1] as the passes bind it: a value that is not a number gives 1.
float ClampAmount(float value) { return std::fmax(0.0f, std::fmin(value, 1.0f)); }

// Whether a spread or coefficient turns its variant on: anything but exactly the neutral value,
// a NaN included.
bool Differs(float value, float neutral) { return !(value == neutral); }

// The variant is needed as soon as one coefficient leaves 1: (1, 1, 1, 1) keeps it off, (1, 1,
// 0.5, 1) turns it on.
bool HasAgeCoefficients(const glm::vec4& coefficients)
{
    // Exact comparison, without a tolerance, so even 0.9999 selects the variant rather than being
    // silently dropped.
    return Differs(coefficients.x, 1.0f) || Differs(coefficients.y, 1.0f) || Differs(coefficients.z, 1.0f) ||
           Differs(coefficients.w, 1.0f);
}

// Widens to double before inverting and narrows only the result, so the rounding of the
// intermediate terms stays below what the float result can hold for ordinary placements.
glm::mat4 InverseInDouble(const glm::mat4& matrix) { return glm::mat4(glm::inverse(glm::dmat4(matrix))); }

// Nearest sampling returns stored texels as they are; blending depths or normals across a
// silhouette would give a surface that exists nowhere.
Rendering::ShaderResourceAccess Sampled(const Rendering::TextureBase& texture)
{
    // The access holds the texture's address, so the texture has to outlive the binding.
    return Rendering::ShaderResourceAccess{&texture, &Rendering::SamplerState::s_nearestSamplerState, 0, 0, 0};
}

// The byte count comes from the deduced type, so the argument's C++ type must match the shader
// parameter's. That is why callers cast enums to UInt32 and send bools through SetFlag.
template <typename P>
void SetValue(Rendering::Program& program, UInt32 parameter, const P& value)
{
    // Hands over the raw bytes with no conversion; a double passed by mistake would arrive as 8
    // bytes instead of 4.
    program.setValue(parameter, &value, sizeof(P));
}

// A bool is normally a single byte in C++, while this parameter is written as 4, so the flag is
// widened first.
void SetFlag(Rendering::Program& program, UInt32 parameter, bool value)
{
    // Exactly 0 or 1, with all four bytes defined.
    const UInt32 word = value ? 1u : 0u;
    program.setValue(parameter, &word, 4);
}
} // namespace

// Resolves the object's registry entry, uploads its constants, and only then touches the program.
// Any early return therefore leaves the program's bindings as the caller had them.
ErrorCode BindProceduralField(Rendering::Program& program, UInt32 sdfShader, UInt32 constantBuffer,
                              const ObjectRef<Procedural>& sdf, const Rendering::Shader*& field)
{
    // Cleared before anything can return, so the caller never reads a stale function after a
    // missing entry or a failed allocation.
    field = nullptr;
    const Procedural* object = sdf.get();
    const MaterialShaderEntry* entry = object != nullptr ? Scene::GetProceduralShaderEntry(object->m_id) : nullptr;
    // Not an error: an unresolved reference, an unregistered object and an empty function all
    // return 0 with `field` null, so callers must look at `field` and not at the code alone.
    if (entry == nullptr || entry->m_shader.isEmpty())
        return 0;
    // A function without parameters still binds one record.
    const UInt32 constantCount = std::max(entry->m_constants.size(), 1u);
    // One 16-byte record per vec4: three constants take three records, 48 bytes, and none still
    // takes one, because of the max with 1.
    const Rendering::BufferRange constants =
        Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount);
    // Checked before the copy and before setShader, so a full ring never leaves the function bound
    // without its constants.
    if (constants.getMappedData() == nullptr)
        return ERROR_CODE_OUT_OF_MEMORY; // reported by the ring
    // Without constants the single record is left unwritten; the function has no parameters to
    // read from it.
    if (!entry->m_constants.isEmpty())
        std::memcpy(constants.getMappedData(), entry->m_constants.data(), sizeof(glm::vec4) * entry->m_constants.size());
    // The program and `field` both receive the address of the shader inside the registry entry, so
    // that entry must stay in place until the pass is done.
    program.setShader(sdfShader, &entry->m_shader);
    program.setResource(constantBuffer, Rendering::Internal::ToResourceAccess(constants));
    // Reached only once a function is bound.
    Scene::InstallProceduralShaderCaches(sdf);
    field = &entry->m_shader;
    return 0;
}

// Success does not mean that something was dispatched: missing buffers and a variant that failed
// to compile also return 0. Only m_recordedPass tells the cases apart. Snippets, switches and
// parameters must be set before the call, since they decide the variant looked up here.
ErrorCode DispatchParticlePass(const ParticleStateBase& state, Rendering::Kernel* kernel, const char* argumentsText)
{
    using Rendering::RenderInterface;
    // The same null that made the constructors skip BindParticleBuffers; dispatching here would
    // run the kernel with nothing bound.
    if (state.m_particleBuffers == nullptr)
        return 0;
    // A variant that does not compile (a snippet its kernel cannot host) was reported with the
    // compiler's log when it was compiled; from then on its pass is left out, not failed again
    // every frame, and the other passes of the phase still run.
    if (RenderInterface::s_program != nullptr && RenderInterface::s_program->getCompiledComputeProgram(kernel).m_program == 0)
        return 0;
    // Room for the one command; its contents are filled in by writeDispatchArgs below, not by the
    // CPU here.
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    // Must be recorded before the dispatch that consumes it. Passing the state's mask restricts
    // the arguments to the component's slots, and the kernel's x group size goes with it.
    if (const ErrorCode code = state.m_particleBuffers->writeDispatchArgs(dispatchCommandBuffer, kernel->getLocalWorkSize()[0],
                                                                          state.m_emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, argumentsText);
    // Set after the arguments are written and directly before the dispatch, so that the dispatch
    // uses this kernel whatever pipeline was current until then.
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    // Set on this path alone, so skipped and failed passes do not count. The state is const, but
    // m_component is a reference, so the component itself can still be changed.
    state.m_component.m_recordedPass = true;
    return 0;
}

// Members initialise in declaration order: m_pass comes first, so the render state is already
// saved when the component resolves its buffers and mask. The derived constructors rely on both
// being ready.
ParticleStateBase::ParticleStateBase(Rendering::Program& program, ParticleComponentBase& component)
    : m_pass(program), m_program(program), m_component(component), m_particleBuffers(component.getParticleBuffers()),
      m_emitterMask(component.resolveEmitterMask())
{
}

// Changes the program only on failure, when the slot falls back to the default. Call it after the
// snippet and the switches are bound and before the dispatch, so the tested variant is the one
// that runs.
bool ParticleStateBase::userSnippetCompiles(Rendering::Kernel* kernel, bool compute, UInt32 slot,
                                            const Rendering::Shader* snippet, DefaultSnippet standIn,
                                            const char* culprit, const char* outcome) const
{
    // Without user code there is nobody to tell, so the check is skipped and the slot is left
    // alone.
    if (snippet == nullptr || culprit == nullptr || culprit[0] == 0)
        return true;
    // Indexed by m_componentType, so the order has to follow that enum. Type 1 reads "Particle
    // affector"; a value of 5 or more takes the generic name below instead of reading past the
    // end.
    static constexpr const char* kKinds[] = {"Particle emitter", "Particle affector", "Particle collider", "Particle shader",
                                             "Particle renderer"};
    const UInt32 type = m_component.m_componentType;
    // Needed twice: as the comparison that separates a broken snippet from a broken kernel, and as
    // the replacement bound on failure.
    const Rendering::Shader* fallback = UseDefaultSnippet(standIn);
    if (m_component.m_snippetCheck.passesInSlot(m_program, slot, *snippet, fallback, kernel, compute,
                                                {type < std::size(kKinds) ? kKinds[type] : "Particle component",
                                                 m_component.m_nodeName.c_str(), outcome, culprit, m_program.m_name}))
        return true;
    // The pass can still be dispatched after a false result, now with the default in this slot.
    m_program.setShader(slot, fallback);
    return false;
}

// Turns the generator list into the culprit text and leaves the decision to userSnippetCompiles.
bool ParticleStateBase::generatedSnippetCompiles(Rendering::Kernel* kernel, bool compute, UInt32 slot,
                                                 const Rendering::Shader& snippet,
                                                 const Vector<Procedurals::Internal::GeneratorSlot>& generators,
                                                 DefaultSnippet standIn, const char* outcome) const
{
    // Stays empty when no code generator adds a name, and the check then passes at once. The
    // string is local, so its c_str() is good only for the duration of the call below.
    std::string codeNames;
    Procedurals::Internal::AppendCodeGeneratorNames(codeNames, generators);
    return userSnippetCompiles(kernel, compute, slot, &snippet, standIn, codeNames.c_str(), outcome);
}

// ---------------------------------------------------------------------------------------------

ParticleEmitState::ParticleEmitState(ParticleEmitterBase& emitter, float elapsedTime)
    : ParticleStateBase(g_particleEmitProgram, emitter), m_emittedParticleCount(emitter.computeEmittedParticleCount(elapsedTime)),
      m_hasAngleSpread(ParticleSwitches::HAS_ANGLE_SPREAD, Differs(emitter.m_velocitySpread, 0.0f))
{
    // The same object the base made current; the typed reference is needed for the parameter
    // indices.
    ParticleEmitProgram& program = g_particleEmitProgram;
    if (m_particleBuffers != nullptr)
        BindParticleBuffers(program, *m_particleBuffers);
    SetValue(program, program.Life, emitter.m_life);
    SetValue(program, program.LifeVariance, emitter.m_lifeVariance);
    SetValue(program, program.Color, emitter.m_color);
    SetValue(program, program.ColorVariance, emitter.m_colorVariance);
    SetValue(program, program.Velocity, emitter.m_velocity);
    SetValue(program, program.VelocitySpread, emitter.m_velocitySpread);
    // Binds the count stored in the member instead of asking the emitter again, so the shader and
    // whoever reads m_emittedParticleCount see the same number.
    SetValue(program, program.EmittedParticleCount, m_emittedParticleCount);
    SetValue(program, program.MaxEmittedCount, emitter.m_maxParticleCount);
    SetValue(program, program.EmitterIndex, emitter.m_emitterIndex);
    SetValue(program, program.EmitterMask, m_emitterMask);
    SetValue(program, program.ElapsedTime, elapsedTime);
    // Matrices apply from the right: the emitter's own placement first, then the system's.
    SetValue(program, program.Transform, emitter.m_systemTransform * emitter.m_transform);
}

// ---------------------------------------------------------------------------------------------

ParticleAffectState::ParticleAffectState(ParticleAffectorBase& affector, float elapsedTime)
    : ParticleStateBase(g_particleAffectProgram, affector),
      m_hasAgeCoefficients(ParticleSwitches::HAS_AGE_COEFFICIENTS, HasAgeCoefficients(affector.m_ageCoefficients)),
      m_hasAngleSpread(ParticleSwitches::HAS_ANGLE_SPREAD, Differs(affector.m_affectorSpread, 0.0f))
{
    ParticleAffectProgram& program = g_particleAffectProgram;
    if (m_particleBuffers != nullptr)
        BindParticleBuffers(program, *m_particleBuffers);
    // A placeholder that keeps the slot filled; an affector with its own snippet has to bind it
    // after this constructor, or it would be overwritten here.
    program.setShader(program.ParticleShader, UseDefaultSnippet(DEFAULT_SNIPPET_AFFECT_PARTICLE));
    SetValue(program, program.BlendMode, UInt32(affector.m_blendMode));
    // Limited to [0, 1]: 1.7 binds as 1, -0.2 as 0.
    SetValue(program, program.BlendAmount, ClampAmount(affector.m_blendAmount));
    SetValue(program, program.AffectType, UInt32(affector.m_affectType));
    SetFlag(program, program.IsTrailWeighted, affector.m_isTrailWeighted);
    // Both of the whole placement, the system's included: the fields are shaped in the
    // affector's own space.
    const glm::dmat4 transform = glm::dmat4(affector.m_systemTransform) * glm::dmat4(affector.m_transform);
    // Inverts the unrounded double product, so the inverse does not inherit the float rounding of
    // the matrix bound as Transform.
    SetValue(program, program.TransformInverse, glm::mat4(glm::inverse(transform)));
    SetValue(program, program.AgeCoefficients, affector.m_ageCoefficients);
    SetValue(program, program.AffectorRadius, affector.m_affectorRadius);
    SetValue(program, program.AffectorSpread, affector.m_affectorSpread);
    SetValue(program, program.VelocityScale, affector.m_velocityScale);
    SetValue(program, program.EmitterMask, m_emitterMask);
    SetValue(program, program.ElapsedTime, elapsedTime);
    // Narrowed to float only here, after the product and the inverse were formed in double.
    SetValue(program, program.Transform, glm::mat4(transform));
}

// ---------------------------------------------------------------------------------------------

ParticleCollideState::ParticleCollideState(ParticleColliderBase& collider, float elapsedTime)
    : ParticleStateBase(g_particleCollideProgram, collider),
      m_hasAngleSpread(ParticleSwitches::HAS_ANGLE_SPREAD, Differs(collider.m_colliderSpread, 0.0f))
{
    ParticleCollideProgram& program = g_particleCollideProgram;
    // Asked for this frame: the frame keeps both images filled while particles collide with them.
    program.setResource(program.DepthBuffer, Sampled(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH)));
    // Fetched with Get in the same way as the depth, so both requests are made each time a collide
    // state is built, even when its buffers are null.
    program.setResource(program.NormalBuffer, Sampled(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_NORMAL)));
    if (m_particleBuffers != nullptr)
        BindParticleBuffers(program, *m_particleBuffers);
    // Stays in place when BindProceduralField finds no function, so the kernel always has a
    // distance function to call.
    program.setShader(program.SDFShader, UseDefaultSnippet(DEFAULT_SNIPPET_COLLIDE_SDF));
    // Bound as the complement of the clamped setting: 0.3 gives 0.7, 0 gives 1, and 1 or anything
    // above gives 0.
    SetValue(program, program.DampeningFactor, 1.0f - ClampAmount(collider.m_dampeningFactor));
    SetValue(program, program.ColliderSpread, collider.m_colliderSpread);
    SetValue(program, program.EmitterMask, m_emitterMask);
    SetValue(program, program.ElapsedTime, elapsedTime);
    // Composed in double, system placement on the left, and used for both matrices below so that
    // they describe the same placement.
    const glm::dmat4 transform = glm::dmat4(collider.m_systemTransform) * glm::dmat4(collider.m_transform);
    SetValue(program, program.Transform, glm::mat4(transform));
    SetValue(program, program.TransformInverse, glm::mat4(glm::inverse(transform)));
}

// ---------------------------------------------------------------------------------------------

ParticleShadeState::ParticleShadeState(ParticleShaderBase& shader) : ParticleStateBase(g_particleShadeProgram, shader)
{
    ParticleShadeProgram& program = g_particleShadeProgram;
    if (m_particleBuffers != nullptr)
        BindParticleBuffers(program, *m_particleBuffers);
    // All three snippet slots get a default, since a shader component typically replaces only the
    // one it needs while the program declares them all.
    program.setShader(program.SDFShader, UseDefaultSnippet(DEFAULT_SNIPPET_SHADE_SDF));
    program.setShader(program.ColorShader, UseDefaultSnippet(DEFAULT_SNIPPET_SHADE_COLOR));
    program.setShader(program.PositionShader, UseDefaultSnippet(DEFAULT_SNIPPET_SHADE_POSITION));
    // Goes through SetFlag because the setting is a bool and the parameter a 4-byte word.
    SetFlag(program, program.UseAlphaAsBlendMask, shader.m_useAlphaAsBlendMask);
    SetValue(program, program.BlendMode, UInt32(shader.m_blendMode));
    SetValue(program, program.BlendAmount, shader.m_blendAmount);
    SetValue(program, program.BlendChannels, shader.m_blendChannels);
    SetValue(program, program.InverseTransform, InverseInDouble(shader.m_transform));
    SetValue(program, program.EmitterMask, m_emitterMask);
    SetValue(program, program.Intensity, shader.m_intensity);
    SetValue(program, program.Transform, shader.m_systemTransform * shader.m_transform);
}

// ---------------------------------------------------------------------------------------------

namespace
{
// The list a renderer draws: the whole sorted list when its mask covers every slot in use, the
// gathered sorted particles of its slots when it covers some, the unsorted list when sorting is
// off or the gathering failed (which is reported and goes no further). Null without buffers.
const Rendering::StorageBuffer<UInt32>* ChooseAliveList(ParticleRendererBase& renderer, ParticleBuffers* buffers)
{
    // The only case that returns null, which lets the constructor dereference the list whenever it
    // has buffers.
    if (buffers == nullptr)
        return nullptr;
    // Returning the unsorted list is also the signal that turns SORT_PARTICLES off in the
    // constructor.
    if (!buffers->m_sortParticles)
        return &buffers->m_aliveListBuffer;
    // Bits of slots not in use are dropped first, so a mask of all ones still counts as full
    // coverage. With slots 0 to 2 in use (0x7), a mask of 0xFFFFFFFF gives 0x7 and takes the whole
    // sorted list, while 0x3 gives 0x3 and needs gathering.
    const UInt32 allocated = buffers->m_emitterIndexDispenser.getAllocatedMask();
    const UInt32 masked = allocated & renderer.m_emitterMask;
    if (masked == allocated || masked == 0xFFFFFFFFu)
        return &buffers->m_sortedAliveListBuffer;
    // None of the slots in use belongs to this renderer, so the gathering pass is skipped.
    if (masked == 0)
        return &buffers->m_nextAliveListBuffer;
    // Zero is success. On failure the unsorted list keeps the particles visible, at the cost of
    // their order.
    return renderer.gatherSortedParticles(masked) == 0 ? &buffers->m_nextAliveListBuffer : &buffers->m_aliveListBuffer;
}
} // namespace

// The initialisers depend on each other: the base supplies m_particleBuffers, m_aliveList is
// chosen from it, and m_sortParticles compares the two. m_aliveList must therefore stay declared
// before m_sortParticles.
ParticleRenderState::ParticleRenderState(ParticleRendererBase& renderer)
    : ParticleStateBase(g_particleRenderProgram, renderer), m_aliveList(ChooseAliveList(renderer, m_particleBuffers)),
      // The sorted lists hold the renderer's particles alone; the unsorted one holds every slot's,
      // which a partial mask walks slot by slot, as after a failed gathering.
      m_sortParticles(ParticleSwitches::SORT_PARTICLES,
                      m_aliveList != nullptr && m_aliveList != &m_particleBuffers->m_aliveListBuffer)
{
    // The draw stays on the pixel grid; the saved state puts the jitter back.
    Rendering::s_currentCamera.m_flags &= ~UInt32(Rendering::CAMERA_FLAG_JITTER);
    ParticleRenderProgram& program = g_particleRenderProgram;
    program.setResource(program.DepthBuffer, Sampled(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH)));
    if (m_particleBuffers != nullptr)
    {
        BindParticleBuffers(program, *m_particleBuffers);
        // Bound after BindParticleBuffers, so the chosen list is the one left in this slot.
        program.setResource(program.AliveListBuffer, Whole(*m_aliveList));
    }
    // Bound outside the buffer check, like the mask, so the program is complete even when there
    // are no particles to draw.
    program.setShader(program.SizeShader, UseDefaultSnippet(DEFAULT_SNIPPET_RENDER_SIZE));
    SetValue(program, program.EmitterMask, m_emitterMask);
}
} // namespace Framework::Particles
