#pragma once
// The compositing family of the component binding. An effect node keeps its effect only on the
// camera that is the scene's active camera: a project attaches one effect node to several camera
// nodes and the effect follows the cuts between them, made afresh on each new camera. The
// background node keeps one scene-wide pass instead.
//
// The family is written over the component node class, which provides
//
//   Compositing::CompositingSystem* m_system;          the system that made the node's components
//   Compositing::Internal::BlendMode m_blendMode;      effect nodes only: copied every frame
//   float m_blendAmount; UInt32 m_blendChannels;
//
// and the nodes forward to the generic binding:
//
//   using Family = CompositingFamily<CompositingComponentNodeBase>;
//   SynchronizeComponents<Family>(*this, runtime, m_components); // effect update, then its own copies
//   ReleaseComponents<Family>(*this, m_components);               // effect destroy function
//   SynchronizeComponent<CompositingFamily<BackgroundNode>>(*this, runtime, m_component); // background
//   ExpireComponent(m_component);                                 // background destroy function

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/CompositingNodes.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

namespace Framework::Runtime
{
template <typename ComponentNodeType>
struct CompositingFamily : ComponentFamilyDefaults<CompositingFamily<ComponentNodeType>>
{
    using ComponentNode = ComponentNodeType;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_COMPOSITING;

    static Compositing::CompositingSystem* GetSystem(APIBase& runtime) { return &runtime.m_compositingSystem; }
    static Compositing::CompositingSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    // A camera node counts only while its camera is the active one. Equality of references needs
    // both to resolve, so a stale camera never matches a stale active camera.
    static bool Accepts(ComponentNode&, APIBase& runtime, const NodeBase& entity)
    {
        if (entity.m_nodeType != NODE_TYPE_ENTITY || entity.m_nodeSystem != kEntitySystem)
            return false;
        const ObjectRef<Camera>& camera = static_cast<const CompositingEntityNodeBase&>(entity).m_camera;
        return camera.isValid() && camera == runtime.m_scene.getActiveCamera();
    }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        visit(static_cast<CompositingEntityNodeBase&>(entity).m_camera);
    }

    static void WriteSharedSettings(ComponentNode& node, APIBase&, Compositing::CameraComponentBase& effect,
                                    const NodeBase&, UInt32)
    {
        effect.m_blendMode = static_cast<Compositing::Internal::BlendMode>(node.m_blendMode);
        effect.m_blendChannels = node.m_blendChannels;
        effect.m_blendAmount = ClampBlendAmount(node.m_blendAmount);
    }
};
} // namespace Framework::Runtime
