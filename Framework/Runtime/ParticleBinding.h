#pragma once
// The particle family of the component binding. A particle component node keeps one component of
// its kind on the Emitter of every particle system node in its connector; renderers only on
// systems whose own connector holds a node, so a system outside the graph is simulated but not
// drawn. Every synchronisation writes what all particle components share: the emitter mask (the
// slots of the emitters that m_emitters names), the particle system node's transform and, for
// emitter nodes, the slot each emitter component holds, published for the masks of other nodes.
// Components are let go through ParticleSystem::destroyComponent, which gives an emitter's slot
// back at once.
//
//   SynchronizeComponents<ParticleFamily>(*this, runtime, m_components); // update, then the copies
//   ReleaseComponents<ParticleFamily>(*this, m_components);               // destroy function

#include "Framework/MatrixComponents.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/Runtime.h"

#include <type_traits>

namespace Framework::Runtime
{
struct ParticleFamily : ComponentFamilyDefaults<ParticleFamily>
{
    using ComponentNode = ParticleComponentNodeBase;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_PARTICLES;

    static Particles::ParticleSystem* GetSystem(APIBase& runtime) { return &runtime.m_particleSystem; }
    static Particles::ParticleSystem*& CachedSystem(ComponentNode& node) { return node.m_particleSystem; }

    static bool Accepts(ComponentNode& node, APIBase&, const NodeBase& entity)
    {
        if (entity.m_nodeType != NODE_TYPE_ENTITY || entity.m_nodeSystem != kEntitySystem)
            return false;
        return node.m_category != ParticleComponentNodeBase::CATEGORY_RENDERER ||
               (entity.m_nodeRef != nullptr && entity.m_nodeRef->m_idCount > 0);
    }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        visit(static_cast<ParticleEntityNodeBase&>(entity).m_emitter);
    }

    template <typename T>
    static void Release(Particles::ParticleSystem&, T& component)
    {
        Particles::ParticleSystem::destroyComponent(&component);
    }

    // Refilled by this synchronisation only: a disabled emitter node publishes nothing.
    static void BeginPass(ComponentNode& node, APIBase&) { node.m_emitterIndices.clear(); }

    template <typename T>
    static void WriteSharedSettings(ComponentNode& node, APIBase& runtime, T& component, const NodeBase& entity,
                                    UInt32 handle)
    {
        component.m_emitterMask = node.computeEmitterMask(runtime, handle);
        if constexpr (std::is_base_of_v<Particles::ParticleEmitterBase, T>)
            node.m_emitterIndices[handle] = static_cast<UInt32>(component.m_emitterIndex);
        const auto& system = static_cast<const ParticleEntityNodeBase&>(entity);
        RecomposeMatrixFromComponents(system.m_translate, system.m_rotate, system.m_scale, component.m_systemTransform);
        CopyNodeName(node, component.m_nodeName);
    }
};

template <typename T>
void ParticleComponentNodeBase::synchronizeComponents(APIBase& runtime, ComponentMap<T>& map)
{
    SynchronizeComponents<ParticleFamily>(*this, runtime, map);
}

template <typename T>
void ParticleComponentNodeBase::releaseComponents(ComponentMap<T>& map)
{
    ReleaseComponents<ParticleFamily>(*this, map);
    m_emitterIndices.clear();
}
} // namespace Framework::Runtime
