#pragma once
// The procedural family of the component binding: a generator or displacer node keeps one
// procedural component of its kind on the Procedural of every procedural node it is linked to,
// the SDF root and other generators or displacers alike, in the runtime's procedural system.
// Each component names the node's own Procedural as its child, so a node linked to itself or to
// one of its own descendants would close a loop in the tree: such links are refused (reported
// once per node). Of a loop that a project's links already hold, every link closes it, so the
// whole loop is left out, whichever node runs first.
//
// The family is written over the component node base, which provides
//
//   Procedurals::ProceduralSystem* m_system;   the system that made the node's components
//   void applyProperties(Procedurals::ProceduralComponentBase&) const;
//   bool m_reportedCycle;
//
// and a node's update and destroy function forward to the generic binding:
//
//   using Family = ProceduralFamily<ProceduralComponentNodeBase>;
//   SynchronizeComponents<Family>(*this, runtime, m_components); // then the class's own copies
//   ReleaseComponents<Family>(*this, m_components);               // destroy function

#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/ProceduralNodes.h"
#include "Framework/Runtime/Runtime.h"

namespace Framework::Runtime
{
// True when `parent` is `node` or hangs, through the links of procedural component nodes, below
// it: linking `node` to `parent` would make `node` its own ancestor.
bool IsProceduralDescendant(const APIBase& runtime, const NodeBase& parent, const NodeBase& node);
// The warning for a link refused because it closes a loop.
void ReportProceduralCycle(const NodeBase& node, const NodeBase& parent);

template <typename ComponentNodeType>
struct ProceduralFamily : ComponentFamilyDefaults<ProceduralFamily<ComponentNodeType>>
{
    using ComponentNode = ComponentNodeType;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_PROCEDURALS;

    static Procedurals::ProceduralSystem* GetSystem(APIBase& runtime) { return &runtime.m_proceduralSystem; }
    static Procedurals::ProceduralSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    // Any procedural node, whatever its node type, that is not the node or below it.
    static bool Accepts(ComponentNode& node, APIBase& runtime, const NodeBase& parent)
    {
        if (parent.m_nodeSystem != NODE_SYSTEM_PROCEDURALS)
            return false;
        if (!IsProceduralDescendant(runtime, parent, node))
            return true;
        if (!node.m_reportedCycle)
            ReportProceduralCycle(node, parent);
        node.m_reportedCycle = true;
        return false;
    }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& parent, Visit&& visit)
    {
        visit(static_cast<ProceduralNodeBase&>(parent).m_proceduralObject);
    }

    static void WriteSharedSettings(ComponentNode& node, APIBase&, Procedurals::ProceduralComponentBase& component,
                                    const NodeBase&, UInt32)
    {
        node.applyProperties(component);
    }
};

template <typename T>
void ProceduralComponentNodeBase::synchronizeComponents(APIBase& runtime, ComponentMap<T>& map)
{
    SynchronizeComponents<ProceduralFamily<ProceduralComponentNodeBase>>(*this, runtime, map);
}

template <typename T>
void ProceduralComponentNodeBase::releaseComponents(ComponentMap<T>& map)
{
    ReleaseComponents<ProceduralFamily<ProceduralComponentNodeBase>>(*this, map);
}
} // namespace Framework::Runtime
