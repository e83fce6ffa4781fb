#pragma once
// Keeps, for a component node, one engine component of its kind on every scene object of the
// entity nodes it is connected to, in its family's engine system, and lets each go when the
// connection, the object, the node's enabled flag or the runtime changes. One synchronisation
// serves every family; a family says in a traits struct only where it differs:
//
//   struct LightingFamily : ComponentFamilyDefaults<LightingFamily>
//   {
//       using ComponentNode = LightingComponentNodeBase; // the family's component node base
//       static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_LIGHTING;
//
//       static Lighting::LightingSystem* GetSystem(APIBase& runtime) { return &runtime.m_lightingSystem; }
//       static Lighting::LightingSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }
//       // Hands visit() each scene object that an accepted entity node contributes (geometry:
//       // every mesh of its list; texturing: what acquireTexture gives).
//       template <typename Visit>
//       static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
//       {
//           visit(static_cast<LightingEntityNodeBase&>(entity).m_light);
//       }
//   };
//
//   template <typename T> // T derives from System::ObserverComponent<Light>
//   void LightingComponentNodeBase::synchronizeComponents(APIBase& runtime, ComponentMap<T>& map)
//   {
//       SynchronizeComponents<LightingFamily>(*this, runtime, map);
//   }
//   // Scene-wide components: SynchronizeComponent<LightingFamily>(*this, runtime, m_component).
//   // Destroy function: ReleaseComponents<LightingFamily>(*this, map) (or ExpireComponent).
//
// ComponentFamilyDefaults gives the common choice at every other variation point; a family
// declares a static of the same name to make its own (Create must stay a template on T):
//   Accepts(node, runtime, entity)     an entity node of kEntitySystem (compositing: the active
//                                      camera only; procedurals: any NodeType; particles: the
//                                      renderer rule)
//   Create<T>(system, object)          system.createComponent<T>(object)
//   Release(system, component)         clears the entity reference (texturing and particles:
//                                      destroyComponent)
//   WriteSharedSettings(node, runtime, component, entity, handle)
//                                      nothing; the node's priority is always written before it
//                                      (particles: mask, system transform, emitter index; spline:
//                                      the point placed by the curve's matrix)
//   BeginPass(node, runtime)           after the system check, enabled or not (particles: empty
//                                      the emitter-index map)
//   OnDisabled(node, runtime)          before a disabled node lets go (texturing: the textures
//                                      are still acquired)
//   BeginConnections(node, runtime)    once before the connections are walked (texturing: the
//                                      mask reference)
//   CreateSceneComponent<T>(system)    system.createComponent<T>(), for SynchronizeComponent
//
// Entity nodes that keep one component of their own (a light's shadow caster, a particle
// system's dummy affector) hold it as a BoundComponent and touch it only while isAlive().

#include "Framework/Map.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneQueries.h"

#include <type_traits>
#include <utility>

namespace Framework::Runtime
{
namespace Internal
{
template <typename K>
std::type_identity<K> EntityKindOf(const ObjectRef<K>&);
} // namespace Internal

// The object kind K of a component that derives from System::ObserverComponent<K>.
template <typename T>
using EntityKind = typename decltype(Internal::EntityKindOf(std::declval<T&>().m_object))::type;

// A component that a node keeps, with the object it was made for. Systems free a component once
// its object stops resolving, and the freed block may at once hold another component: so the
// holder touches the component only while isAlive(), and otherwise just forgets it.
template <typename T>
struct BoundComponent
{
    T* m_component = nullptr;
    ObjectRef<EntityKind<T>> m_entity;
    bool m_reached = false; // set only while a synchronisation walks the connections

    bool isAlive() const { return m_component != nullptr && m_entity.isValid(); }
};

// A node's components by the handle of their object (slot index | generation << 16): a
// recreated object has a new handle and so gets a new component.
template <typename T>
using ComponentMap = Map<UInt32, BoundComponent<T>>;

// A component node class of one component type T over its family's node base, which provides
// releaseComponents(map): the map of the node's components, let go when the node is destroyed.
template <typename Base, typename T>
class ComponentNodeOf : public Base
{
public:
    using Base::Base;
    ~ComponentNodeOf() { this->releaseComponents(m_components); }

    // Calls write(component) for every live component.
    template <typename Write>
    void forEachComponent(Write&& write)
    {
        for (auto& [handle, bound] : m_components)
            if (bound.isAlive())
                write(*bound.m_component);
    }

    ComponentMap<T> m_components;
};

// A node's blend amount as components take it: within [0, 1], a NaN (from a project file)
// counting as 1.
inline float ClampBlendAmount(float amount)
{
    const float upper = amount < 1.0f ? amount : 1.0f;
    return 0.0f > upper ? 0.0f : upper;
}

// The node instance of a node id in the runtime's project; null when no layer holds the id or
// the node has no instance.
NodeBase* FindNodeInstance(const APIBase& runtime, UInt32 id);

// The choices most families make; see the top of this file.
template <typename Family>
struct ComponentFamilyDefaults
{
    template <typename ComponentNode>
    static bool Accepts(ComponentNode&, APIBase&, const NodeBase& entity)
    {
        return entity.m_nodeType == NODE_TYPE_ENTITY && entity.m_nodeSystem == Family::kEntitySystem;
    }

    template <typename T, typename System, typename K>
    static T* Create(System& system, const ObjectRef<K>& object)
    {
        return system.template createComponent<T>(object);
    }

    template <typename T, typename System>
    static T* CreateSceneComponent(System& system)
    {
        return system.template createComponent<T>();
    }

    // The system's next purge frees the component.
    template <typename System, typename T>
    static void Release(System&, T& component)
    {
        component.m_object = {};
    }

    template <typename ComponentNode, typename T>
    static void WriteSharedSettings(ComponentNode&, APIBase&, T&, const NodeBase&, UInt32)
    {
    }

    template <typename ComponentNode>
    static void BeginPass(ComponentNode&, APIBase&)
    {
    }

    template <typename ComponentNode>
    static void OnDisabled(ComponentNode&, APIBase&)
    {
    }

    template <typename ComponentNode>
    static void BeginConnections(ComponentNode&, APIBase&)
    {
    }
};

// visit(entity) for every node of the node's connector that the family accepts, in connector
// order. Ids without a node or instance are skipped.
template <typename Family, typename Visit>
void ForEachAcceptedEntity(typename Family::ComponentNode& node, APIBase& runtime, Visit&& visit)
{
    const NodeConnector* connector = node.m_nodeRef;
    const UInt32 count = connector ? connector->m_idCount : 0;
    for (UInt32 i = 0; i < count; ++i)
    {
        NodeBase* entity = FindNodeInstance(runtime, connector->getId(i));
        if (entity && Family::Accepts(node, runtime, *entity))
            visit(*entity);
    }
}

// Releases, in ascending handle order, every component of the map whose object is alive through
// the node's cached system, and empties the map. The others were, or are about to be, freed by
// their system already.
template <typename Family, typename T>
void ReleaseComponents(typename Family::ComponentNode& node, ComponentMap<T>& map)
{
    if (auto* system = Family::CachedSystem(node))
        for (auto& [handle, bound] : map)
            if (bound.isAlive())
                Family::Release(*system, *bound.m_component);
    map.clear();
}

// Once per frame, first in the node's update: afterwards the map holds exactly one component
// per object of the accepted entities, each with the node's priority and the family's shared
// settings written. What cannot be bound this frame (an object that does not resolve, a
// creation that fails) is skipped without a report and tried again next frame.
template <typename Family, typename T>
void SynchronizeComponents(typename Family::ComponentNode& node, APIBase& runtime, ComponentMap<T>& map)
{
    auto* system = Family::GetSystem(runtime);
    auto*& cachedSystem = Family::CachedSystem(node);
    if (cachedSystem != system)
    {
        ReleaseComponents<Family>(node, map); // through the system that made them
        cachedSystem = system;
    }
    Family::BeginPass(node, runtime);
    if (!node.m_isEnabled)
    {
        Family::OnDisabled(node, runtime);
        ReleaseComponents<Family>(node, map);
        return;
    }

    // The map stays in place: what this pass reaches is marked, the rest let go afterwards, so a
    // steady frame costs one lookup per object and leaves the tree unchanged.
    Family::BeginConnections(node, runtime);
    ForEachAcceptedEntity<Family>(node, runtime, [&](NodeBase& entity) {
        Family::ForEachObject(node, runtime, entity, [&](const ObjectRef<EntityKind<T>>& object) {
            if (!object.isValid())
                return;
            const UInt32 handle = object.m_handle;
            auto bound = map.find(handle);
            if (bound != map.end())
            {
                // An object reached twice (a repeated id, two entity nodes naming one object)
                // keeps the one component and the settings of its first visit.
                if (bound->second.m_reached)
                    return;
                if (bound->second.m_entity.m_slotMap != object.m_slotMap) // an object of another scene
                {
                    if (bound->second.isAlive())
                        Family::Release(*system, *bound->second.m_component);
                    map.erase(bound);
                    bound = map.end();
                }
            }
            if (bound == map.end())
            {
                T* component = Family::template Create<T>(*system, object);
                if (!component)
                    return;
                bound = map.emplace(handle, BoundComponent<T>{component, object}).first;
            }
            bound->second.m_reached = true;
            T& kept = *bound->second.m_component;
            kept.m_priority = node.m_priority;
            Family::WriteSharedSettings(node, runtime, kept, entity, handle);
        });
    });
    // Leftovers: objects no longer connected, accepted or alive, in ascending handle order.
    for (auto bound = map.begin(); bound != map.end();)
    {
        if (bound->second.m_reached)
        {
            bound->second.m_reached = false;
            ++bound;
            continue;
        }
        if (bound->second.isAlive())
            Family::Release(*system, *bound->second.m_component);
        bound = map.erase(bound);
    }
}

// A scene-wide component is let go by marking it; its system frees it at its next pass.
template <typename T>
void ExpireComponent(T*& component)
{
    if (component)
        component->m_expired = true;
    component = nullptr;
}

// The scene-wide form: the node keeps one component in its system's scene-wide list while it is
// enabled and has any connection (the connected nodes are not looked at).
template <typename Family, typename T>
void SynchronizeComponent(typename Family::ComponentNode& node, APIBase& runtime, T*& component)
{
    auto* system = Family::GetSystem(runtime);
    auto*& cachedSystem = Family::CachedSystem(node);
    if (cachedSystem != system)
    {
        ExpireComponent(component);
        cachedSystem = system;
    }
    const NodeConnector* connector = node.m_nodeRef;
    if (!node.m_isEnabled || !connector || connector->m_idCount == 0)
    {
        ExpireComponent(component);
        return;
    }
    if (!component)
        component = Family::template CreateSceneComponent<T>(*system);
    if (component)
        component->m_priority = node.m_priority;
}
} // namespace Framework::Runtime
