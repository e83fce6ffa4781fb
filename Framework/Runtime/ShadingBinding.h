#pragma once
// The shading family of the component binding: a shading layer node keeps one layer of its kind
// on the Material of every material node it is connected to, in the runtime's shading system,
// and writes its common layer settings into each every frame. The layers are made in place by
// their own constructors (the common parameters, then a layer's own parameter or snippet), so a
// layer the node made in this frame compiles in this frame's shading update.
//
// The family is written over the layer node base, which provides
//
//   Shading::ShadingSystem* m_system;   the system that made the node's layers
//   UInt32 m_mode, m_blendMode;  float m_blendAmount;  UInt32 m_blendChannels, m_outputChannels;
//   bool m_useShadingLayerAsBlendMask;  glm::vec3 m_translate, m_rotate (degrees), m_scale;
//
// and a layer node's update and destroy function forward to the generic binding:
//
//   using Family = ShadingFamily<ShadingComponentNodeBase>;
//   SynchronizeComponents<Family>(*this, runtime, m_components); // then the class's own copies
//   ReleaseComponents<Family>(*this, m_components);               // destroy function

#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/ShadingNodes.h"
#include "Framework/Shading/Shading.h"

namespace Framework::Runtime
{
template <typename ComponentNodeType>
struct ShadingFamily : ComponentFamilyDefaults<ShadingFamily<ComponentNodeType>>
{
    using ComponentNode = ComponentNodeType;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_SHADING;

    static Shading::ShadingSystem* GetSystem(APIBase& runtime) { return &runtime.m_shadingSystem; }
    static Shading::ShadingSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        visit(static_cast<ShadingEntityNodeBase&>(entity).m_materialObject);
    }

    // Values pass unchanged but for the blend amount: the layer's snippet range-checks the mode
    // and the blend mode itself. The name is the node's, for reports about the layer.
    static void WriteSharedSettings(ComponentNode& node, APIBase&, Shading::MaterialComponentBase& layer,
                                    const NodeBase&, UInt32)
    {
        CopyNodeName(node, layer.m_nodeName);
        layer.m_mode = node.m_mode;
        layer.m_blendMode = node.m_blendMode;
        layer.m_blendChannels = node.m_blendChannels;
        layer.m_blendAmount = ClampBlendAmount(node.m_blendAmount);
        layer.m_useShadingLayerAsBlendMask = node.m_useShadingLayerAsBlendMask;
        layer.m_outputChannels = node.m_outputChannels;
        layer.m_translate = node.m_translate;
        layer.m_rotate = node.m_rotate;
        layer.m_scale = node.m_scale;
    }
};
} // namespace Framework::Runtime
