/*
 * Implements what emitters, affectors, colliders, shaders and renderers share: finding the
 * entity's particle buffers, turning an emission rate into whole particles, generating and binding
 * shader snippets, and filtering the sorted particles by emitter slot. Slot allocation, reset
 * flags and the filtered mask live in the entity's ParticleBuffers, so components of one entity
 * affect each other through them. The buffers are looked up again at each use and may be null,
 * which the methods here handle themselves. The snippet builds of shaders and renderers all run
 * through BuildSnippet and differ only in the program, parameters and surrounding text they pass.
 */
#include "Framework/Particles/ParticleComponents.h"

#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Procedurals/Internal/MergedGenerators.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace Framework::Particles
{
namespace Internal
{
// The generator calls are written the same way for each kind of snippet, so each opening text has
// to leave both a `uvw` and a `color` in scope for them. Each opens a brace that its closing text
// must close.
const char* const kPositionShaderMain = "void main(in vec3 uvw, inout vec4 color)\r\n{\r\n";
const char* const kColorShaderMain = "void main(in float s, inout vec4 color)\r\n{\r\n    vec3 uvw = vec3(s, 0.5f, 0.5f);\r\n";
// A size has no color of its own: it enters the generators as a grey with alpha 1, and
// kSizeShaderClosing turns the result back into one number.
const char* const kSizeShaderMain = "void main(in vec3 uvw, inout float d)\r\n{\r\n    vec4 color = vec4(vec3(d), 1.0f);\r\n";
const char* const kShaderClosing = "}\r\n";
// Alpha scales the luminance, so a generator can shrink a particle through either its color or its
// alpha; alpha 0 gives size 0.
const char* const kSizeShaderClosing = "    d = GetLuminance(color.xyz * color.w);\r\n}\r\n";

void WriteGeneratedSnippet(const Procedurals::Internal::MergedGenerators& generators, const char* mainText,
                           const char* closingText, std::string& source)
{
    // The string is reused from build to build and the steps below only append.
    source.clear();
    // The definitions come ahead of main because GLSL needs a function declared before it is
    // called.
    generators.writeGeneratorDefinitions(source);
    source.append(mainText);
    generators.writeGeneratorCalls(source);
    source.append(closingText);
}
} // namespace Internal

namespace
{
using Rendering::RenderInterface;
using Rendering::Whole;

// What one generated-snippet build binds and names.
struct SnippetBuild
{
    Rendering::Program& m_program;
    UInt32 m_snippetParameter;
    UInt32 m_constantsParameter;
    DefaultSnippet m_default;
    // The name by which the generated text reads its constants. It has to name the same buffer
    // that m_constantsParameter binds, or the snippet reads other data.
    const char* m_constantBufferName;
    const char* m_mainText;
    const char* m_closingText;
};

// The generators merged into one snippet with their constants in this frame's constant ring,
// bound with them; without live generators the program's default once a pass created it. The
// snippet is compiled again only when its text changes (Shader::create keeps an unchanged one).
ErrorCode BuildSnippet(const SnippetBuild& build, const Vector<GeneratorSnippet>& generators, Rendering::Shader& shader,
                       std::string& shaderSource)
{
    // Cleared ahead of the early returns, so no text of an earlier build remains when the default
    // snippet is bound.
    shaderSource.clear();
    Procedurals::Internal::MergedGenerators merged(generators);
    if (!merged.isValid())
        return ERROR_CODE_OUT_OF_MEMORY;
    // While no default exists yet, control falls through and builds a snippet without generator
    // calls. The position and color kinds then pass the color on unchanged.
    if (merged.getCount() == 0)
        if (const Rendering::Shader* fallback = FindDefaultSnippet(build.m_default))
        {
            build.m_program.setShader(build.m_snippetParameter, fallback);
            return 0;
        }

    const Rendering::Internal::ScopedRenderState renderState;
    const UInt32 constantCount = merged.countConstants();
    Rendering::BufferRange constants;
    // Without constants nothing is allocated, and the constants parameter is left as it was.
    if (constantCount != 0)
    {
        constants = RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount);
        if (constants.getMappedData() == nullptr)
            return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY,
                                  "Rendering::RenderInterface::AllocateConstantBuffer<Rendering::Stride16>(constantCount)");
    }
    // The values are written anew on each build, apart from the text. A changed parameter
    // therefore reaches the shader even when the source, and with it the compiled snippet, stays
    // the same.
    merged.merge(static_cast<glm::vec4*>(constants.getMappedData()), build.m_constantBufferName);
    Internal::WriteGeneratedSnippet(merged, build.m_mainText, build.m_closingText, shaderSource);
    // On failure the function returns before setShader, so the program's snippet parameter is not
    // touched.
    if (const ErrorCode code = shader.create(shaderSource.c_str(), "main"); code != 0)
        return FW_CALL_FAILED(code, "m_shader.create(m_shaderSource.c_str())");
    // The program is handed the address of the component's own shader, which must stay alive while
    // the binding is in use.
    build.m_program.setShader(build.m_snippetParameter, &shader);
    // Bound by start and count, since the range is only a part of the buffer it was allocated
    // from.
    if (constantCount != 0)
        build.m_program.setResource(build.m_constantsParameter, Rendering::ShaderResourceAccess{constants.m_texture, nullptr, 0,
                                                                                                constants.m_start,
                                                                                                constants.m_count});
    return 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Common base

ParticleComponentBase::ParticleComponentBase(ParticleComponentType componentType, const ObjectRef<Emitter>& entity,
                                             ParticleSystem* owner, const TypeRecord* typeRecord)
    : ObserverComponent<Emitter>(typeRecord), m_componentType(componentType), m_system(owner),
      m_scene(Scene::FindOwningScene(entity))
{
    // m_object belongs to a base class, so it cannot stand in the initializer list; the scene
    // lookup there uses the `entity` parameter instead.
    m_object = entity;
}

ParticleBuffers* ParticleComponentBase::getParticleBuffers() const
{
    const Emitter* emitter = m_object.get();
    return emitter != nullptr ? emitter->getParticleBuffers() : nullptr;
}

UInt32 ParticleComponentBase::resolveEmitterMask() const
{
    const ParticleBuffers* buffers = getParticleBuffers();
    if (buffers == nullptr)
        return 0;
    const UInt32 allocated = buffers->m_emitterIndexDispenser.getAllocatedMask();
    // With slots 0 and 2 in use (binary 101), a component mask of 001 stays 001 and a mask of 010
    // gives 0. A mask of 111 is cut to 101, which covers every slot in use and so becomes
    // 0xFFFFFFFF.
    const UInt32 masked = allocated & m_emitterMask;
    return masked == allocated ? 0xFFFFFFFFu : masked;
}

// ---------------------------------------------------------------------------------------------
// Emitters

ParticleEmitterBase::ParticleEmitterBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner, const TypeRecord* typeRecord)
    : ParticleComponentBase(PARTICLE_COMPONENT_TYPE_EMITTER, entity, owner, typeRecord)
{
    // The lookup already works here because the base constructor has set m_object. Without buffers
    // m_emitterIndex keeps its -1.
    ParticleBuffers* buffers = getParticleBuffers();
    if (buffers == nullptr)
        return;
    m_emitterIndex = buffers->m_emitterIndexDispenser.allocate();
    // A constructor cannot return an error, so running out of slots is only logged and the emitter
    // lives on with a negative index. Code that uses the index has to check its sign first.
    if (m_emitterIndex < 0)
    {
        FW_WARN("Failed to allocate the required emitter index (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return;
    }
    // The next compaction starts this slot afresh: nothing of an earlier holder survives in it.
    buffers->m_emitterResetFlags |= 1u << UInt32(m_emitterIndex);
}

ParticleEmitterBase::~ParticleEmitterBase() { releaseEmitterIndex(); }

void ParticleEmitterBase::releaseEmitterIndex()
{
    if (ParticleBuffers* buffers = getParticleBuffers(); buffers != nullptr && m_emitterIndex >= 0)
        buffers->m_emitterIndexDispenser.release(UInt32(m_emitterIndex));
}

ErrorCode ParticleEmitterBase::reset()
{
    // Both go to zero together, because new particles are the difference between them. With only
    // the accumulator cleared, nothing would be emitted until it caught up with the total; with
    // only the total cleared, the whole past emission would come again at once.
    m_emissionAccumulator = 0.0;
    m_emittedParticleTotal = 0;
    return ERROR_CODE_NONE;
}

// The accumulator keeps the fractional running sum and the total its whole part, so fractions
// carry over between frames. At rate 1 and a step of 1/64 second each call adds 156.25: the first
// three calls yield 156 particles, the fourth reaches 625 and yields 157.
UInt32 ParticleEmitterBase::AdvanceEmission(double& accumulator, UInt64& total, float emissionRate, float elapsedTime,
                                            UInt32 capacity, bool allowRespawn, UInt32 maxParticleCount)
{
    // The largest double below 2^63: every accumulator converts to 64 bits without overflow.
    constexpr double kMaxAccumulator = 9223372036854774784.0;
    // The comparison is false for a NaN too, so a NaN rate counts as 0 just like a negative one.
    const double rate = emissionRate > 0.0f ? double(emissionRate) : 0.0;
    double next = rate * (double(elapsedTime) * 10000.0) + accumulator;
    // An infinite rate over no time is not a number: it adds nothing.
    if (std::isnan(next))
        next = accumulator;
    // A negative step may lower the sum, but not below zero, which the unsigned conversion could
    // not hold.
    next = std::clamp(next, 0.0, kMaxAccumulator);
    const UInt64 nextTotal = UInt64(next);
    // The min keeps the unsigned subtraction from wrapping when the sum went down. From a total of
    // 100 to 90, fresh is 0 and the total becomes 90; a later 110 then yields 20.
    const UInt64 fresh = nextTotal - std::min(total, nextTotal);
    const UInt32 count = UInt32(std::min<UInt64>(fresh, 0xFFFFFFFFu));
    // Reads the total as it was before this pass, so it must precede the update below. With a
    // maximum of 1000 and a total of 900 at most 100 particles remain, and from 1000 on none. With
    // respawn the maximum is ignored.
    if (!allowRespawn && maxParticleCount != 0)
        capacity = std::min<UInt32>(capacity, UInt32(maxParticleCount - std::min<UInt64>(total, maxParticleCount)));
    accumulator = next;
    total = nextTotal;
    return std::min(count, capacity);
}

UInt32 ParticleEmitterBase::computeEmittedParticleCount(float elapsedTime)
{
    const ParticleBuffers* buffers = getParticleBuffers();
    // Each call moves the emission on by elapsedTime, so a second call in the same pass would
    // count the step twice.
    const UInt32 capacity = buffers != nullptr && buffers->isCreated() ? buffers->getMaxParticleCount() : 0;
    return AdvanceEmission(m_emissionAccumulator, m_emittedParticleTotal, m_emissionRate, elapsedTime, capacity,
                           m_allowRespawn, m_maxParticleCount);
}

// ---------------------------------------------------------------------------------------------
// Affectors, colliders

ParticleAffectorBase::ParticleAffectorBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner,
                                           const TypeRecord* typeRecord, UInt32 outputFlags)
    : ParticleComponentBase(PARTICLE_COMPONENT_TYPE_AFFECTOR, entity, owner, typeRecord), m_outputFlags(outputFlags)
{
}

ParticleColliderBase::ParticleColliderBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner,
                                           const TypeRecord* typeRecord)
    : ParticleComponentBase(PARTICLE_COMPONENT_TYPE_COLLIDER, entity, owner, typeRecord)
{
}

// ---------------------------------------------------------------------------------------------
// Shaders

ParticleShaderBase::ParticleShaderBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner,
                                       const TypeRecord* typeRecord, UInt32 outputFlags)
    : ParticleComponentBase(PARTICLE_COMPONENT_TYPE_SHADER, entity, owner, typeRecord), m_outputFlags(outputFlags)
{
}

// Shares m_shader and m_shaderSource with bindColorShader: whichever is called last replaces the
// snippet the other one built.
ErrorCode ParticleShaderBase::bindPositionShader()
{
    ParticleShadeProgram& program = g_particleShadeProgram;
    return BuildSnippet({program, program.PositionShader, program.ConstantBuffer, DEFAULT_SNIPPET_SHADE_POSITION,
                         "constantBuffer", Internal::kPositionShaderMain, Internal::kShaderClosing},
                        m_generators, m_shader, m_shaderSource);
}

ErrorCode ParticleShaderBase::bindColorShader()
{
    ParticleShadeProgram& program = g_particleShadeProgram;
    return BuildSnippet({program, program.ColorShader, program.ColorConstantBuffer, DEFAULT_SNIPPET_SHADE_COLOR,
                         "colorConstantBuffer", Internal::kColorShaderMain, Internal::kShaderClosing},
                        m_generators, m_shader, m_shaderSource);
}

// ---------------------------------------------------------------------------------------------
// Renderers

ParticleRendererBase::ParticleRendererBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner,
                                           const TypeRecord* typeRecord)
    : ParticleComponentBase(PARTICLE_COMPONENT_TYPE_RENDERER, entity, owner, typeRecord)
{
}

ErrorCode ParticleRendererBase::bindSizeShader()
{
    ParticleRenderProgram& program = g_particleRenderProgram;
    return BuildSnippet({program, program.SizeShader, program.ConstantBuffer, DEFAULT_SNIPPET_RENDER_SIZE,
                         "constantBuffer", Internal::kSizeShaderMain, Internal::kSizeShaderClosing},
                        m_generators, m_shader, m_shaderSource);
}

// Filters in three passes: count the matching particles per thread group, turn the counts into
// start offsets, then let each group write its matches from its offset. Counts of 3, 0 and 2
// become offsets 0, 3 and 3, so the groups' outputs follow each other without gaps and keep the
// sorted order.
ErrorCode ParticleRendererBase::gatherSortedParticles(UInt32 emitterMask)
{
    ParticleBuffers* particleBuffers = getParticleBuffers();
    if (particleBuffers == nullptr || !particleBuffers->isCreated() || m_system == nullptr)
        return FW_FAIL(ERROR_CODE_NOT_INITIALIZED, "The particle buffers were not created");
    // The buffers hold one filtered list at a time. A gather for another mask overwrites it, so a
    // renderer has to record its use of the list before the next one gathers.
    if (emitterMask == particleBuffers->m_filteredEmitterMask)
        return 0;
    Rendering::Kernel* countParticlesKernel = GetKernelCountParticles();
    // Sized by the capacity, not by the particles alive, whose number is kept on the GPU.
    const UInt32 numGroupsX = countParticlesKernel->calculateNumGroupsX(particleBuffers->getMaxParticleCount());
    Rendering::StorageBuffer<UInt32>& indexBuffer = m_system->m_particleIndexBuffer;
    // One entry per thread group. The buffer belongs to the system and is shared by its
    // components, so it is only ever replaced by a larger one here.
    if (!indexBuffer.isCreated() || indexBuffer.getCapacity() < numGroupsX)
        if (const ErrorCode code = indexBuffer.create(numGroupsX); code != 0)
            return FW_CALL_FAILED(code, "m_system.m_particleIndexBuffer.create(numGroupsX)");

    ParticleSortProgram& program = g_particleSortProgram;
    const Rendering::ScopedProgramPass pass(program);
    BindParticleBuffers(program, *particleBuffers);
    program.setResource(program.AliveListBuffer, Whole(particleBuffers->m_sortedAliveListBuffer));
    program.setResource(program.ParticleIndexBuffer, Whole(indexBuffer));
    program.setValue(program.EmitterMask, &emitterMask, 4);
    RenderInterface::s_computePipelineState = countParticlesKernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    // Scanned in place: the scatter pass finds its offsets in the same binding the count pass
    // wrote.
    if (const ErrorCode code = RenderInterface::ScanExclusiveSum(indexBuffer, indexBuffer); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::ScanExclusiveSum(m_system.m_particleIndexBuffer, "
                                    "m_system.m_particleIndexBuffer)");
    RenderInterface::s_computePipelineState = GetKernelScatterParticles()->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    // Set only after all passes were recorded, so that a failed gather is not taken for a finished
    // one by the next call.
    particleBuffers->m_filteredEmitterMask = emitterMask;
    return 0;
}
} // namespace Framework::Particles
