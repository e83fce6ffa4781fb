#pragma once
// The geometry family of the component binding: a mesh displacer node keeps one displacer of its
// kind on every mesh of every geometry entity node it is connected to (a model contributes each
// of its meshes), in the runtime's geometry system. Each mesh's displacer lives under that mesh's
// handle, so a mesh the model drops loses only its own displacer, and a mesh made again (a new
// handle) gets a new one.
//
// The family is written over the component node class, which provides
//
//   Geometry::GeometrySystem* m_system;   the system that made the node's displacers
//   UInt32 m_mode;  float m_blendAmount, m_displaceAmount;
//   glm::vec3 m_translate, m_rotate (degrees), m_scale;
//
// (a blend mode, which only the dissolve displacer has, its own update writes), and a displacer
// node's update and destroy function forward to the generic binding:
//
//   using Family = GeometryFamily<GeometryComponentNodeBase>;
//   SynchronizeComponents<Family>(*this, runtime, m_components); // then the class's own copies
//   ReleaseComponents<Family>(*this, m_components);               // destroy function

#include "Framework/Geometry/Geometry.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"

namespace Framework::Runtime
{
template <typename ComponentNodeType>
struct GeometryFamily : ComponentFamilyDefaults<GeometryFamily<ComponentNodeType>>
{
    using ComponentNode = ComponentNodeType;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_GEOMETRY;

    static Geometry::GeometrySystem* GetSystem(APIBase& runtime) { return &runtime.m_geometrySystem; }
    static Geometry::GeometrySystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        for (const ObjectRef<Mesh>& mesh : static_cast<GeometryEntityNodeBase&>(entity).m_meshObjects)
            visit(mesh);
    }

    // The mode passes as the node holds it; displacers range-check what they select with it.
    static void WriteSharedSettings(ComponentNode& node, APIBase&, Geometry::MeshDisplacerBase& displacer,
                                    const NodeBase&, UInt32)
    {
        displacer.m_mode = static_cast<Geometry::MeshDisplacerBase::Mode>(node.m_mode);
        displacer.m_blendAmount = ClampBlendAmount(node.m_blendAmount);
        displacer.m_displaceAmount = node.m_displaceAmount;
        displacer.m_translate = node.m_translate;
        displacer.m_rotate = node.m_rotate;
        displacer.m_scale = node.m_scale;
        CopyNodeName(node, displacer.m_nodeName);
    }
};
} // namespace Framework::Runtime
