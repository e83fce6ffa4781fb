#pragma once
// The lighting family of the component binding, in its two forms. Screen-space and
// global-illumination effects (ambient occlusion, reflections, fog scattering, path tracer,
// ray-traced GI) exist once per node for the whole scene: the node keeps one component in the
// lighting system's scene-wide list while it is enabled and connected to anything. Light shafts
// and photon casting belong to lights: the node keeps one component on the Light of every light
// node it is connected to (a skylight node has no Light and gets none).
//
// The family is written over the component node class, which provides
//
//   Lighting::LightingSystem* m_system;   the system that made the node's components
//
// and the nodes forward to the generic binding:
//
//   using Family = LightingFamily<LightingComponentNodeBase>;
//   SynchronizeComponent<Family>(*this, runtime, m_component);   // scene-wide update, then its copies
//   ExpireComponent(m_component);                                // scene-wide destroy function
//   SynchronizeComponents<Family>(*this, runtime, m_components); // per-light update, then its copies
//   ReleaseComponents<Family>(*this, m_components);               // per-light destroy function
//
// The lighting system's update frees expired and released components before it runs the rest.

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/LightingNodes.h"
#include "Framework/Runtime/Runtime.h"

namespace Framework::Runtime
{
template <typename ComponentNodeType>
struct LightingFamily : ComponentFamilyDefaults<LightingFamily<ComponentNodeType>>
{
    using ComponentNode = ComponentNodeType;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_LIGHTING;

    static Lighting::LightingSystem* GetSystem(APIBase& runtime) { return &runtime.m_lightingSystem; }
    static Lighting::LightingSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        visit(static_cast<LightingEntityNodeBase&>(entity).m_lightObject); // a skylight's is empty
    }
};
} // namespace Framework::Runtime
