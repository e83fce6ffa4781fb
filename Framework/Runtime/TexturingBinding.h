#pragma once
// The texturing family of the component binding: a texture filter node keeps one filter of its
// kind on the texture of every texture or video node it is connected to. It differs from the
// other families in three ways: a connected node's texture is asked for (acquireTexture makes
// the node's own texture, and its generator, when it has none), filters are released through
// the texturing system's destroyComponent, which gives a borrowed slice back first, and a
// disabled filter node still asks its texture nodes for their textures before it lets go.
//
// The family is written over the two node bases, which provide:
//
//   ComponentNode (the filter node base)
//       Texturing::TexturingSystem* m_system;  the system that made the node's filters
//       UInt32 m_blendMode; float m_blendAmount; UInt32 m_blendChannels;
//       NodeRefBase m_blendMask;               its first id names the mask's texture node
//   EntityNode (the texture and video node base)
//       ObjectRef<Texture> acquireTexture();   the node's own texture, made when missing
//       ObjectRef<Texture> getTexture();       the texture the node passes on
//
// and a filter node's update and destroy function forward to the generic binding:
//
//   using Family = TexturingFamily<TexturingComponentNodeBase, TexturingEntityNodeBase>;
//   SynchronizeComponents<Family>(*this, runtime, m_components); // then the class's own copies
//   ReleaseComponents<Family>(*this, m_components);               // destroy function

#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Texturing/Texturing.h"

namespace Framework::Runtime
{
template <typename ComponentNodeType, typename EntityNodeType>
struct TexturingFamily : ComponentFamilyDefaults<TexturingFamily<ComponentNodeType, EntityNodeType>>
{
    using ComponentNode = ComponentNodeType;
    using EntityNode = EntityNodeType;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_TEXTURING;

    static Texturing::TexturingSystem* GetSystem(APIBase& runtime) { return &runtime.m_texturingSystem; }
    static Texturing::TexturingSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        visit(static_cast<EntityNode&>(entity).acquireTexture());
    }

    template <typename T>
    static void Release(Texturing::TexturingSystem& system, T& filter)
    {
        system.destroyComponent(&filter);
    }

    // The texture nodes keep their own textures while any filter node is linked to them, enabled
    // or not.
    static void OnDisabled(ComponentNode& node, APIBase& runtime)
    {
        ForEachAcceptedEntity<TexturingFamily>(node, runtime,
                                               [](NodeBase& entity) { static_cast<EntityNode&>(entity).acquireTexture(); });
    }

    // The mask is taken once, before the connected nodes' textures are acquired: a mask node
    // that is also connected hands on the texture it had before.
    static void BeginConnections(ComponentNode& node, APIBase& runtime)
    {
        s_mask = {};
        const NodeRefBase& mask = node.m_blendMask;
        if (mask.m_idCount == 0)
            return;
        NodeBase* entity = FindNodeInstance(runtime, mask.getId(0));
        if (entity != nullptr && entity->m_nodeType == NODE_TYPE_ENTITY && entity->m_nodeSystem == NODE_SYSTEM_TEXTURING)
            s_mask = static_cast<EntityNode*>(entity)->getTexture();
    }

    template <typename T>
    static void WriteSharedSettings(ComponentNode& node, APIBase&, T& filter, const NodeBase&, UInt32)
    {
        filter.m_blendMask = s_mask;
        filter.m_blendMode = node.m_blendMode;
        filter.m_blendAmount = ClampBlendAmount(node.m_blendAmount);
        filter.m_blendChannels = node.m_blendChannels;
        CopyNodeName(node, filter.m_nodeName);
    }

    // The running synchronisation's mask (main thread, one node at a time).
    static inline ObjectRef<Texture> s_mask;
};
} // namespace Framework::Runtime
