/*
 * Runs the particle simulation of a frame over emitters and the components attached to them. The
 * update gathers the emitters that have buffers, works out a time step for each, then emits,
 * compacts, applies affectors and advects. The pre-draw step collides and shades, and
 * post-processing renders in order of priority. The later two work from the entry list and the
 * sorted component lists that the update left, so the update has to come first in a frame.
 * Component lists are keyed by emitter id. A failing component is reported and the others carry
 * on.
 */
#include "Framework/Particles/Particles.h"

#include "Framework/Application.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace Framework::Particles
{
namespace
{
using Rendering::RenderInterface;

constexpr UInt32 kAllEmitters = 0xFFFFFFFFu;
// A frame of 0.1 s is cut to about 0.0417 s, while one of 0.0167 s passes unchanged.
constexpr float kMaxStep = 0.041666668f; // a 24th of a second
constexpr UInt32 kAffectorFlags = PARTICLE_FLAG_ACCELERATION | PARTICLE_FLAG_MOTION;
constexpr UInt32 kShaderFlags = PARTICLE_FLAG_COLOR | PARTICLE_FLAG_LIGHTING;

template <typename T>
T& As(const System::ComponentEntry& entry)
{
    // The cast is unchecked: the caller has to name a type that fits the list the entry comes
    // from.
    return *static_cast<T*>(entry.m_component);
}

// Gives null when the emitter is gone or has no buffers. The frame's passes use the result without
// a test and lean on prepareParticleBuffers, which enters an emitter after seeing its buffers
// created.
ParticleBuffers* BuffersOf(const EmitterEntry& entry)
{
    const Emitter* emitter = entry.m_emitterRef.get();
    return emitter != nullptr ? emitter->getParticleBuffers() : nullptr;
}

// Runs `pass` on every component of a list that has slots to act on, in list order; a failure is
// reported and the component keeps its first-pass flag, the others go on.
template <typename T, typename Pass>
void RunMainPasses(ComponentList* list, const char* callText, Pass&& pass)
{
    // Null is the usual answer of a lookup for an emitter that has no component of this kind.
    if (list == nullptr)
        return;
    for (const System::ComponentEntry& entry : *list)
    {
        T& component = As<T>(entry);
        if (component.m_emitterMask == 0)
            continue;
        if (const ErrorCode code = pass(component); code != 0)
            FW_CALL_FAILED(code, callText);
        else
            component.m_firstPass = false;
    }
}

// "PerEmitterFlags" gains `flags` on the slots of `mask` (one group: the 32 slots).
ErrorCode UpdateParticles(ParticleBuffers& buffers, UInt32 flags, UInt32 mask)
{
    ParticleSortProgram& program = g_particleSortProgram;
    const Rendering::ScopedProgramPass pass(program);
    Rendering::Kernel* kernel = GetKernelUpdateParticles();
    RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
    // A local copy, because the program takes its values by address.
    const UInt32 maxEmitterIndexCount = ParticleSystem::kMaxEmitterIndexCount;
    BindParticleBuffers(program, buffers);
    program.setValue(program.MaxEmitterIndexCount, &maxEmitterIndexCount, 4);
    program.setValue(program.PerEmitterFlags, &flags, 4);
    program.setValue(program.EmitterMask, &mask, 4);
    const UInt32 numGroupsX = kernel->calculateNumGroupsX(maxEmitterIndexCount);
    if (const ErrorCode code = RenderInterface::Dispatch(numGroupsX, 1, 1); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::Dispatch(numGroupsX, 1, 1)");
    return 0;
}

// Runs the passes of a list whose components produce per-slot flags (affectors, shaders), in
// list order, and claims each pass's flags on the slots where they are new (FilterEmitterMask).
// A pass that failed, or that recorded nothing, produced nothing: it claims none, so a later pass
// with the same flags writes its output afresh instead of adding to what an earlier frame left.
template <typename T, typename Pass>
void RunFlaggingPasses(ComponentList& list, ParticleBuffers& buffers, UInt32 kindFlags,
                       UInt32 (&applied)[ParticleSystem::kMaxEmitterIndexCount], const char* callText, Pass&& pass)
{
    // Slots that a component names but the emitter buffers do not have in use are masked out, so
    // no flags are claimed for them.
    const UInt32 allocated = buffers.m_emitterIndexDispenser.getAllocatedMask();
    for (const System::ComponentEntry& entry : list)
    {
        T& component = As<T>(entry);
        if (component.m_emitterMask == 0)
            continue;
        const UInt32 flags = component.m_outputFlags & kindFlags;
        UInt32 before[ParticleSystem::kMaxEmitterIndexCount];
        // The filter below writes its claims before the pass has run, so the old state is kept to
        // undo them. If an affector claims slots 0 and 1 and then fails, a later one with the same
        // flags finds both slots free again.
        std::copy(std::begin(applied), std::end(applied), before);
        const UInt32 mask = Internal::FilterEmitterMask(component.m_emitterMask & allocated, flags, applied);
        // Cleared first, so that a true value after the call can only come from this call and not
        // from an earlier frame.
        component.m_recordedPass = false;
        const ErrorCode code = pass(component);
        if (code != 0)
            FW_CALL_FAILED(code, callText);
        if (code != 0 || !component.m_recordedPass)
        {
            std::copy(std::begin(before), std::end(before), applied);
            continue;
        }
        // The mask is zero when earlier passes already hold these flags on all the slots
        // concerned; the pass itself has still run, but there is nothing new to mark.
        if (mask != 0)
            UpdateParticles(buffers, flags, mask);
    }
}

// This frame's lighting of the lit slots blended with the previous frame's.
ErrorCode ReprojectParticles(ParticleBuffers& particleBuffers, UInt32 emitterMask)
{
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
        return FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
    ParticleSortProgram& program = g_particleSortProgram;
    const Rendering::ScopedProgramPass pass(program);
    // The caller skips blends that are not above zero, so in practice the upper limit is what
    // counts: 1.5 becomes 1.
    const float temporalBlend = std::fmax(0.0f, std::fmin(particleBuffers.m_temporalBlend, 1.0f));
    BindParticleBuffers(program, particleBuffers);
    program.setValue(program.TemporalBlend, &temporalBlend, 4);
    program.setValue(program.EmitterMask, &emitterMask, 4);
    Rendering::Kernel* reprojectParticlesKernel = GetKernelReprojectParticles();
    // The group counts have to be in the command before the indirect dispatch below reads them;
    // the mask limits them to the lit slots.
    if (const ErrorCode code = particleBuffers.writeDispatchArgs(dispatchCommandBuffer,
                                                                 reprojectParticlesKernel->getLocalWorkSize()[0], emitterMask);
        code != 0)
        return FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, "
                                    "reprojectParticlesKernel.getLocalWorkSize().x, emitterMask)");
    RenderInterface::s_computePipelineState = reprojectParticlesKernel->m_computePipelineState;
    if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
        return FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
    return 0;
}
} // namespace

namespace Internal
{
// Gives two steps: one limited by the emitter's mode, which moves and ages particles, and the raw
// one, which emission uses when time runs backwards. With a fixed mode at 60 frames a second, a
// frame of 0.1 s and a scale of 2, elapsed is about 0.033 and unclamped 0.2. In the delta mode
// elapsed would be about 0.083.
void ComputeTimeSteps(UInt32 timestep, float elapsedTime, float timeScale, UInt32 targetFrameRate, float& elapsed,
                      float& unclamped)
{
    // Time that goes back restarts the system (update), which takes no step in that frame.
    if (!std::isfinite(timeScale) || std::isnan(elapsedTime) || System::TimeGoesBack(elapsedTime))
    {
        elapsed = unclamped = 0.0f;
        return;
    }
    float step = elapsedTime;
    // A target rate of zero means none is known. The test avoids the division, and the fixed mode
    // then acts like the delta mode.
    if (timestep == Emitter::TIMESTEP_FIXED && targetFrameRate != 0)
        step = std::min(step, 1.0f / float(targetFrameRate));
    // Any other mode keeps the full frame time, however long the frame was.
    if (timestep == Emitter::TIMESTEP_DELTA || timestep == Emitter::TIMESTEP_FIXED)
        step = std::min(step, kMaxStep);
    unclamped = timeScale * elapsedTime;
    // The scale is applied after the limit, so a scale of 4 can still give a step of about 0.167
    // s. A negative scale makes both results negative.
    elapsed = timeScale * step;
}

// Returns the slots where this pass adds something and records its flags there as a side effect.
// If slots 0 and 1 already have the flags and the mask covers 1 and 2, slot 1 drops out and slot 2
// is returned and marked.
UInt32 FilterEmitterMask(UInt32 mask, UInt32 flags, UInt32 (&applied)[ParticleSystem::kMaxEmitterIndexCount])
{
    for (UInt32 i = 0; i < ParticleSystem::kMaxEmitterIndexCount; ++i)
    {
        const UInt32 bit = 1u << i;
        if ((mask & bit) == 0)
            continue;
        // The slot drops out when all the flags are there already; if one of two is missing it
        // stays in and both are recorded. With no flags at all the test holds for any slot, so the
        // result is zero.
        if ((applied[i] & flags) == flags)
            mask &= ~bit; // an earlier pass of the entry already produced these flags here
        else
            applied[i] |= flags;
    }
    return mask;
}

UInt32 ComputeLitMask(const UInt32 (&applied)[ParticleSystem::kMaxEmitterIndexCount], UInt32 allocated)
{
    UInt32 lit = 0;
    for (UInt32 i = 0; i < ParticleSystem::kMaxEmitterIndexCount; ++i)
        if ((applied[i] & PARTICLE_FLAG_LIGHTING) != 0)
            lit |= 1u << i;
    // Needed ahead of the comparison below: with no slot in use and none lit, the two masks would
    // be equal and the result would be all slots.
    if (lit == 0)
        return 0;
    // With slots 0 and 1 in use, lit slots 0 and 1 become the full mask, while slot 0 alone stays
    // as it is.
    return lit == allocated ? kAllEmitters : lit;
}

// The sort is stable, so components of equal priority keep their order in the list from frame to
// frame.
void SortByPriority(ComponentList& list) { std::stable_sort(list.begin(), list.end(), System::PrecedesByPriority); }

// Larger flag values go first and priority decides among equals. An affector with output 3 thus
// runs before those with 2 or 1, so a pass that produces both outputs claims its slots before the
// passes that produce one of them.
void SortAffectors(ComponentList& list)
{
    std::stable_sort(list.begin(), list.end(), [](const System::ComponentEntry& a, const System::ComponentEntry& b) {
        const UInt32 fa = As<ParticleAffectorBase>(a).m_outputFlags, fb = As<ParticleAffectorBase>(b).m_outputFlags;
        return fa != fb ? fa > fb : System::PrecedesByPriority(a, b);
    });
}

void SortShaders(ComponentList& list)
{
    std::stable_sort(list.begin(), list.end(), [](const System::ComponentEntry& a, const System::ComponentEntry& b) {
        // The lighting shader (output flag 8) lights what the colour shaders coloured.
        const bool la = (As<ParticleShaderBase>(a).m_outputFlags & PARTICLE_FLAG_LIGHTING) != 0;
        const bool lb = (As<ParticleShaderBase>(b).m_outputFlags & PARTICLE_FLAG_LIGHTING) != 0;
        // When just one of the two is a lighting shader, the other one goes first; otherwise
        // priority decides.
        return la != lb ? lb : System::PrecedesByPriority(a, b);
    });
}
} // namespace Internal

ParticleSystem::ParticleSystem()
    : SystemBase(&GetTypeRecord<ParticleSystem>()), m_emitterEntries(kMaxEmitterCount), m_emitters(kMaxEmitterCount),
      m_affectors(kMaxEmitterCount), m_colliders(kMaxEmitterCount), m_shaders(kMaxEmitterCount),
      m_renderers(kMaxEmitterCount)
{
}

ParticleSystem::~ParticleSystem() { release(); }

void ParticleSystem::release()
{
    // The entries hold references to emitters, so they are dropped along with the component lists.
    m_emitterEntries.clear();
    m_emitters.clear();
    m_affectors.clear();
    m_colliders.clear();
    m_shaders.clear();
    m_renderers.clear();
    m_particleIndexBuffer.destroy();
    ParticleBuffers::DestroyBoundsBuffers();
}

void ParticleSystem::destroyComponent(ParticleComponentBase* component)
{
    if (component == nullptr)
        return;
    // The slot is given back while the component still refers to its emitter; the reference is
    // dropped after that. The component itself is not deleted here.
    if (component->m_componentType == PARTICLE_COMPONENT_TYPE_EMITTER)
        static_cast<ParticleEmitterBase*>(component)->releaseEmitterIndex();
    component->m_object = ObjectRef<Emitter>();
}

void ParticleSystem::prepareParticleBuffers(SparseSet<ComponentList>& components)
{
    // Comes first, because the loop below uses the emitter behind each reference without testing
    // it for null.
    PurgeDeadObservers<Emitter>(components);
    for (UInt32 k = 0; k < components.size(); ++k)
        for (const System::ComponentEntry& entry : components.begin()[k])
        {
            const ObjectRef<Emitter>& emitterRef = As<ParticleComponentBase>(entry).m_object;
            const Emitter* emitter = emitterRef.get();
            ParticleBuffers* buffers = emitter->getParticleBuffers();
            // An emitter shows up once for each component, over five sets of lists. Looking it up
            // here makes the count copy happen once a frame; a second copy after emission has
            // begun would record the wrong starting count.
            if (buffers == nullptr || !buffers->isCreated() || m_emitterEntries.find(emitter->m_id) != nullptr)
                continue;
            // The alive count before this frame's emission: where emitters start appending and
            // where the previous frame's grouped list ends.
            if (const ErrorCode code = RenderInterface::Copy(buffers->m_nextAliveListCountBuffer, 0,
                                                             buffers->m_aliveListCountBuffer, 0, 1);
                code != 0)
            {
                FW_WARN("Failed to prepare the particle buffers (0x%x: %s)", code, GetErrorString(code));
                // Without the copied count the emitter gets no entry, so it sits out the whole
                // frame and is tried again in the next.
                continue;
            }
            if (EmitterEntry* added = m_emitterEntries.emplace(emitter->m_id))
                added->m_emitterRef = emitterRef;
        }
}

void ParticleSystem::resetSystem(Scene&, UInt32 emitterId, ParticleBuffers& buffers)
{
    // The components are reset before the buffers they work on, and a failure in one does not keep
    // the rest from being reset.
    for (SparseSet<ComponentList>* components : {&m_emitters, &m_affectors, &m_colliders, &m_shaders, &m_renderers})
        if (ComponentList* list = components->find(emitterId))
            for (const System::ComponentEntry& entry : *list)
                if (const ErrorCode code = As<ParticleComponentBase>(entry).reset(); code != 0)
                    FW_CALL_FAILED(code, "(*it2).reset()");
    if (const ErrorCode code = buffers.resetBuffers(); code != 0)
        FW_CALL_FAILED(code, "const_cast<ParticleBuffers *>(emitterRef->getParticleBuffers())->resetBuffers()");
}

ErrorCode ParticleSystem::update(Scene& scene, float elapsedTime)
{
    // The entries are rebuilt in each update and then stay, because preDraw and postProcess go
    // through the same list later in the frame.
    m_emitterEntries.clear();
    // All five kinds are searched, so an emitter that has, say, nothing but a renderer this frame
    // still gets its entry.
    for (SparseSet<ComponentList>* components : {&m_emitters, &m_affectors, &m_colliders, &m_shaders, &m_renderers})
        prepareParticleBuffers(*components);
    if (m_emitterEntries.size() == 0)
        return 0;

    const Application* application = Application::GetInstancePointer();
    // Without an application the rate is zero, which switches off the limit by frame rate in
    // ComputeTimeSteps.
    const UInt32 targetFrameRate = application != nullptr ? application->m_targetFrameRate : 0;
    for (UInt32 k = 0; k < m_emitterEntries.size(); ++k)
    {
        EmitterEntry& entry = m_emitterEntries.begin()[k];
        const Emitter* emitter = entry.m_emitterRef.get();
        Internal::ComputeTimeSteps(emitter->m_timestep, elapsedTime, emitter->m_timeScale, targetFrameRate,
                                   entry.m_elapsedTime, entry.m_unclampedElapsedTime);
        ParticleBuffers* buffers = BuffersOf(entry);
        // Stepped back, the ages would fall and the emission count would go down, so what lived at
        // a loop's wrap would live on through every later loop: the system starts afresh instead.
        if (System::TimeGoesBack(elapsedTime))
            buffers->m_resetSystem = true;
        // Tested apart from the line above because the flag may already have been set for another
        // reason. The reset precedes emission, so particles emitted in this frame belong to the
        // new start.
        if (buffers->m_resetSystem)
            resetSystem(scene, m_emitterEntries.keyAt(k), *buffers);
    }

    emit(scene);
    // Particles age by the step they move and are emitted by: on frames longer than the clamp they
    // play slower rather than die, however short their life.
    for (const EmitterEntry& entry : m_emitterEntries)
        if (const ErrorCode code = BuffersOf(entry)->compactBuffers(entry.m_elapsedTime); code != 0)
            FW_CALL_FAILED(code, "const_cast<ParticleBuffers *>((*it).m_emitterRef->getParticleBuffers())->"
                                 "compactBuffers((*it).m_elapsedTime)");
    affect(scene);
    advect();

    // The shaders of all emitters are updated before the first renderer. The lists are sorted on
    // the way, and shade and postProcess later rely on that order without sorting again.
    for (SparseSet<ComponentList>* components : {&m_shaders, &m_renderers})
    {
        const bool shaders = components == &m_shaders;
        for (UInt32 k = 0; k < m_emitterEntries.size(); ++k)
        {
            const EmitterEntry& entry = m_emitterEntries.begin()[k];
            ComponentList* list = components->find(m_emitterEntries.keyAt(k));
            if (list == nullptr)
                continue;
            if (shaders)
                Internal::SortShaders(*list);
            else
                Internal::SortByPriority(*list);
            for (const System::ComponentEntry& it : *list)
            {
                auto& component = As<ParticleComponentBase>(it);
                if (component.m_emitterMask == 0)
                    continue;
                // The set being walked decides the cast: the shader list holds shaders and the
                // other list renderers.
                const ErrorCode code = shaders ? static_cast<ParticleShaderBase&>(component).update(scene, entry.m_elapsedTime)
                                               : static_cast<ParticleRendererBase&>(component).update(scene, entry.m_elapsedTime);
                if (code != 0)
                    FW_CALL_FAILED(code, "(*it2).update(scene, (*it).m_elapsedTime)");
            }
        }
    }
    return 0;
}

void ParticleSystem::emit(Scene& scene)
{
    for (UInt32 k = 0; k < m_emitterEntries.size(); ++k)
    {
        const EmitterEntry& entry = m_emitterEntries.begin()[k];
        ComponentList* list = m_emitters.find(m_emitterEntries.keyAt(k));
        if (list == nullptr)
            continue;
        // A negative time scale still reaches the emitters, unclamped: their count only goes down then.
        const float emitElapsedTime = entry.m_elapsedTime >= 0.0f ? entry.m_elapsedTime : entry.m_unclampedElapsedTime;
        Internal::SortByPriority(*list);
        for (const System::ComponentEntry& it : *list)
        {
            auto& emitter = As<ParticleEmitterBase>(it);
            // An index of -1 means the emitter component holds no slot, so there is nowhere to
            // emit to.
            if (emitter.m_emitterMask == 0 || emitter.m_emitterIndex == -1)
                continue;
            if (const ErrorCode code = emitter.emit(scene, emitElapsedTime); code != 0)
                FW_CALL_FAILED(code, "(*it2).emit(scene, emitElapsedTime)");
            else
                emitter.m_firstPass = false;
        }
    }
}

void ParticleSystem::affect(Scene& scene)
{
    for (UInt32 k = 0; k < m_emitterEntries.size(); ++k)
    {
        const EmitterEntry& entry = m_emitterEntries.begin()[k];
        ComponentList* list = m_affectors.find(m_emitterEntries.keyAt(k));
        if (list == nullptr)
            continue;
        // Starts empty for each emitter in each frame, so the first affector on a slot claims its
        // flags and later ones with the same flags do not claim them again.
        UInt32 applied[kMaxEmitterIndexCount] = {};
        Internal::SortAffectors(*list);
        RunFlaggingPasses<ParticleAffectorBase>(
            *list, *BuffersOf(entry), kAffectorFlags, applied, "(*it2).affect(scene, (*it).m_elapsedTime)",
            [&](ParticleAffectorBase& affector) { return affector.affect(scene, entry.m_elapsedTime); });
    }
}

void ParticleSystem::advect()
{
    // One command serves all emitters in turn: the loop rewrites its arguments for an emitter
    // right before that emitter's dispatch. If it cannot be had, nothing is advected in this
    // frame.
    Rendering::BufferRange dispatchCommandBuffer = RenderInterface::AllocateDispatchCommands(1);
    if (dispatchCommandBuffer.getBuffer() == nullptr)
    {
        FW_CALL_FAILED(ERROR_CODE_OUT_OF_MEMORY, "Rendering::RenderInterface::AllocateDispatchCommands(1)");
        return;
    }
    ParticleSortProgram& program = g_particleSortProgram;
    const Rendering::ScopedProgramPass pass(program);
    Rendering::Kernel* advectParticlesKernel = GetKernelAdvectParticles();
    for (const EmitterEntry& entry : m_emitterEntries)
    {
        ParticleBuffers& particleBuffers = *BuffersOf(entry);
        BindParticleBuffers(program, particleBuffers);
        program.setValue(program.ElapsedTime, &entry.m_elapsedTime, 4);
        if (const ErrorCode code =
                particleBuffers.writeDispatchArgs(dispatchCommandBuffer, advectParticlesKernel->getLocalWorkSize()[0]);
            code != 0)
        {
            FW_CALL_FAILED(code, "particleBuffers.writeDispatchArgs(dispatchCommandBuffer, "
                                 "advectParticlesKernel.getLocalWorkSize().x)");
            continue;
        }
        {
            // The inner scope ends the switch before the sort below and before the next emitter,
            // whose own setting may differ; leaving by continue ends it as well.
            const Rendering::ScopedContextSwitch sortParticles(ParticleSwitches::SORT_PARTICLES, particleBuffers.m_sortParticles);
            RenderInterface::s_computePipelineState = advectParticlesKernel->m_computePipelineState;
            if (const ErrorCode code = RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start); code != 0)
            {
                FW_CALL_FAILED(code, "Rendering::RenderInterface::DispatchIndirect(dispatchCommandBuffer.m_start)");
                continue;
            }
        }
        if (!particleBuffers.m_sortParticles)
            continue;
        // Follows the advect dispatch of the same emitter, and is skipped when that dispatch
        // failed.
        if (const ErrorCode code = RenderInterface::SortRadix(particleBuffers.m_nextAliveListBuffer,
                                                               &particleBuffers.m_sortedAliveListBuffer,
                                                               &particleBuffers.getAliveListBuffer(),
                                                               &particleBuffers.getAliveListCountBuffer());
            code != 0)
            FW_CALL_FAILED(code, "Rendering::RenderInterface::SortRadix(particleBuffers.m_nextAliveListBuffer, "
                                 "particleBuffers.m_sortedAliveListBuffer, &particleBuffers.getAliveListBuffer(), "
                                 "&particleBuffers.getAliveListCountBuffer())");
    }
}

ErrorCode ParticleSystem::preDraw(Scene& scene)
{
    if (m_emitterEntries.size() == 0)
        return 0;
    for (UInt32 k = 0; k < m_emitterEntries.size(); ++k)
    {
        const EmitterEntry& entry = m_emitterEntries.begin()[k];
        ComponentList* list = m_colliders.find(m_emitterEntries.keyAt(k));
        // A paused timeline moves nothing into anything; a step that is not a number still collides.
        if (list == nullptr || entry.m_elapsedTime == 0.0f)
            continue;
        // Sorted here because the update does not touch the collider lists.
        Internal::SortByPriority(*list);
        RunMainPasses<ParticleColliderBase>(list, "(*it2).collide(scene, (*it).m_elapsedTime)",
                                            [&](ParticleColliderBase& collider) { return collider.collide(scene, entry.m_elapsedTime); });
    }
    // Shading waits until the colliders of all emitters have run. It is also reached with time
    // paused, when the colliders are skipped.
    shade(scene);
    return 0;
}

void ParticleSystem::shade(Scene& scene)
{
    for (UInt32 k = 0; k < m_emitterEntries.size(); ++k)
    {
        const EmitterEntry& entry = m_emitterEntries.begin()[k];
        ComponentList* list = m_shaders.find(m_emitterEntries.keyAt(k));
        if (list == nullptr)
            continue;
        ParticleBuffers& buffers = *BuffersOf(entry);
        const UInt32 allocated = buffers.m_emitterIndexDispenser.getAllocatedMask();
        UInt32 applied[kMaxEmitterIndexCount] = {};
        // In the order the update sorted the list.
        RunFlaggingPasses<ParticleShaderBase>(*list, buffers, kShaderFlags, applied, "(*it2).shade(scene)",
                                              [&scene](ParticleShaderBase& shader) { return shader.shade(scene); });
        // Built from the flags that survived the passes above, so slots whose lighting pass failed
        // or recorded nothing are not blended.
        const UInt32 lit = Internal::ComputeLitMask(applied, allocated);
        // A blend of zero would keep nothing of the previous frame, so the pass is left out; a NaN
        // fails the comparison and skips it too.
        if (lit != 0 && buffers.m_temporalBlend > 0.0f)
            ReprojectParticles(buffers, lit);
    }
}

ErrorCode ParticleSystem::postProcess(Scene& scene)
{
    const UInt32 count = m_emitterEntries.size();
    if (count == 0 || (m_renderers.size() == 0 && m_shaders.size() == 0 && m_affectors.size() == 0))
        return 0;
    // Indices are sorted in place of the entries themselves, so the entry list keeps its own order
    // and the keys still match.
    for (UInt32 k = 0; k < count; ++k)
        m_drawOrder[k] = k;
    const auto priorityOf = [this](UInt32 k) {
        const Emitter* emitter = m_emitterEntries.begin()[k].m_emitterRef.get();
        return emitter != nullptr ? emitter->m_priority : 0.0f;
    };
    std::stable_sort(m_drawOrder, m_drawOrder + count, [&](UInt32 a, UInt32 b) {
        const float x = priorityOf(a), y = priorityOf(b);
        // Priorities rise, so a higher one is rendered later. NaN counts as greater than any
        // number and goes last: for 2, NaN, 1 the order is 1, 2, NaN. Without this case a NaN
        // would break the consistent ordering that the sort requires.
        return std::isnan(y) ? !std::isnan(x) : x < y;
    });

    // An emitter goes through its renderers, then its shaders, then its affectors before the next
    // emitter begins, so a later one works on top of the finished output of those before it.
    for (UInt32 order = 0; order < count; ++order)
    {
        const UInt32 key = m_emitterEntries.keyAt(m_drawOrder[order]);
        RunMainPasses<ParticleRendererBase>(m_renderers.find(key), "(*it).render(scene)",
                                            [&scene](ParticleRendererBase& renderer) { return renderer.render(scene); });
        RunMainPasses<ParticleShaderBase>(m_shaders.find(key), "(*it).postProcess(scene)",
                                          [&scene](ParticleShaderBase& shader) { return shader.postProcess(scene); });
        RunMainPasses<ParticleAffectorBase>(m_affectors.find(key), "(*it).postProcess(scene)",
                                            [&scene](ParticleAffectorBase& affector) { return affector.postProcess(scene); });
    }
    return 0;
}
} // namespace Framework::Particles
