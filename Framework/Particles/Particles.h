#pragma once

// The particle system: every GPU particle system of a scene is one Emitter object with its
// particle buffers (ParticleBuffers.h) and the components attached to it (ParticleComponents.h).
// Each frame the system emits, compacts, affects, advects (and sorts back to front), updates the
// shaders and renderers; before the frame's draws it collides and shades (with the lighting's
// temporal reprojection); after the lighting and compositing it renders, particle system by
// particle system in ascending emitter priority.
//
// A failing component pass is reported where it fails and skipped: the other components and
// particle systems of the frame go on, and the phase returns 0.

#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/SparseSet.h"
#include "Framework/SystemBase.h"

#include <type_traits>
#include <utility>

namespace Framework::Particles
{
// A particle system taking part in the current frame.
struct EmitterEntry
{
    ObjectRef<Emitter> m_emitterRef;
    float m_elapsedTime = 0.0f;          // the scaled step, clamped to a 24th of a second: what particles age by
    float m_unclampedElapsedTime = 0.0f; // the scaled step
};

class ParticleSystem : public System::SystemBase
{
public:
    static constexpr UInt32 kMaxEmitterCount = 2048; // the table of particle buffers
    static constexpr UInt32 kMaxEmitterIndexCount = 32;

    ParticleSystem();
    ~ParticleSystem() override;

    ErrorCode update(Scene& scene, float elapsedTime) override;
    ErrorCode preDraw(Scene& scene) override;
    ErrorCode postProcess(Scene& scene) override;
    // Every component deleted, the frame's entries and the system's buffers freed.
    void release() override;

    // A new T(entity, this, args...) in the list of its kind for the entity; null when the entity
    // does not resolve or no room can be had.
    template <typename T, typename... Args>
    T* createComponent(const ObjectRef<Emitter>& entity, Args&&... args)
    {
        return System::CreateComponent<T>(componentsOf<T>(), entity, this, std::forward<Args>(args)...);
    }
    // Lets a component go: an emitter gives its slot back, and the entity reference is cleared, so
    // the next update deletes the component. Null does nothing.
    static void destroyComponent(ParticleComponentBase* component);

    SparseSet<EmitterEntry> m_emitterEntries; // rebuilt by every update, by emitter id
    SparseSet<ComponentList> m_emitters;      // components by emitter id, one set a kind
    SparseSet<ComponentList> m_affectors;
    SparseSet<ComponentList> m_colliders;
    SparseSet<ComponentList> m_shaders;
    SparseSet<ComponentList> m_renderers;
    // Per group of 256 sorted particles, the gathered count, then its first output position.
    Rendering::StorageBuffer<UInt32> m_particleIndexBuffer;
    UInt32 m_drawOrder[kMaxEmitterCount] = {};

private:
    template <typename T>
    SparseSet<ComponentList>& componentsOf()
    {
        if constexpr (std::is_base_of_v<ParticleEmitterBase, T>)
            return m_emitters;
        else if constexpr (std::is_base_of_v<ParticleAffectorBase, T>)
            return m_affectors;
        else if constexpr (std::is_base_of_v<ParticleColliderBase, T>)
            return m_colliders;
        else if constexpr (std::is_base_of_v<ParticleShaderBase, T>)
            return m_shaders;
        else
        {
            static_assert(std::is_base_of_v<ParticleRendererBase, T>, "particle components are of one of the five kinds");
            return m_renderers;
        }
    }

    // Drops the components whose emitter object is gone and enters every emitter object with
    // created buffers once, its alive count saved as the count before this frame's emission.
    void prepareParticleBuffers(SparseSet<ComponentList>& components);
    void resetSystem(Scene& scene, UInt32 emitterId, ParticleBuffers& buffers);
    void emit(Scene& scene);
    void affect(Scene& scene);
    void advect();
    void shade(Scene& scene);
};

namespace Internal
{
// A frame's steps for an emitter object: `elapsed`, the scaled step clamped to 1/24 s ("Fixed"
// first clamps to the application's frame period), `unclamped` the scaled step. A step that goes
// back (the system restarts then), a time scale that is not finite or a step that is not a number
// gives 0 for both.
void ComputeTimeSteps(UInt32 timestep, float elapsedTime, float timeScale, UInt32 targetFrameRate, float& elapsed,
                      float& unclamped);

// The slots of `mask` where a pass with output `flags` still changes something, against what the
// entry's earlier passes produced (`applied`, one word a slot), which takes the new flags. Flags
// of 0 clear the mask.
UInt32 FilterEmitterMask(UInt32 mask, UInt32 flags, UInt32 (&applied)[ParticleSystem::kMaxEmitterIndexCount]);

// The slots the entry's shaders lit (flag 8 applied), 0xFFFFFFFF when that is every allocated
// slot, 0 when none.
UInt32 ComputeLitMask(const UInt32 (&applied)[ParticleSystem::kMaxEmitterIndexCount], UInt32 allocated);

// The orders the lists are walked in: emitters, colliders and renderers by ascending priority;
// affectors by descending output flags, then priority; shaders with the lighting shader last,
// then priority. Equal entries keep their order.
void SortByPriority(ComponentList& list);
void SortAffectors(ComponentList& list);
void SortShaders(ComponentList& list);
} // namespace Internal
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ParticleSystem);
} // namespace Framework
