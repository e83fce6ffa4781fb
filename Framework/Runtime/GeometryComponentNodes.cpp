/*
 * Keeps procedural displacers on the meshes of linked geometry nodes and feeds them the current
 * settings and generators. Both displacer nodes share one template path: it synchronises the
 * displacers with the linked meshes, gathers the enabled generators once, then gives them to each
 * live displacer, followed by the class's own values. The constructors build the property lists,
 * from which base properties that do not apply to a class are taken out again.
 */
#include "Framework/Runtime/GeometryComponentNodes.h"

#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"

namespace Framework::Runtime
{
namespace
{
constexpr const char kGeneratorsHelp[] = "The list of generators to be used for displacement.";
} // namespace

GeometryComponentNodeBase::GeometryComponentNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_GEOMETRY)
{
    FW_NODE_PROPERTY(m_mode).combo(Enumerations::MeshDisplacerBaseMode);
    FW_NODE_PROPERTY(m_blendMode).help("The blending mode for this displacer.").combo(Enumerations::CompositingBlendMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f).help("The amount of blending for this displacer.");
    FW_NODE_PROPERTY(m_displaceAmount).help("The amount of displacement to apply.");
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this displacer.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) to be applied.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this displacer.");
    // Only the dissolve displacer blends; the noise displacer scales by the amount alone.
    if (typeRecord.m_hash != GetTypeRecord<DissolveMeshDisplacer>().m_hash)
        removeProperty("m_blendMode");
}

template <typename T>
template <typename Write>
void MeshDisplacerNode<T>::updateDisplacers(APIBase& runtime, Write&& write)
{
    // Runs first because it settles which displacers exist and writes their shared values; the
    // loop below only visits what m_components then holds.
    SynchronizeComponents<GeometryComponentFamily>(*this, runtime, m_components);
    GatherGenerators(runtime, m_generators, m_gatheredGenerators);
    for (auto& [handle, bound] : m_components)
    {
        // An entry can outlive its displacer, and the lines below dereference m_component.
        if (!bound.isAlive())
            continue;
        // Replaces the displacer's list, so a generator unlinked or disabled since the last frame
        // drops out here.
        FillGeneratorSlots(m_gatheredGenerators, bound.m_component->m_generators);
        write(*bound.m_component);
    }
}

NoiseMeshDisplacer::NoiseMeshDisplacer() : MeshDisplacerNode(GetTypeRecord<NoiseMeshDisplacer>())
{
    m_title = "Noise displacer";
    FW_NODE_PROPERTY(m_generators).help(kGeneratorsHelp);
}

void NoiseMeshDisplacer::update(APIBase& runtime)
{
    // The shared settings and the generators are all this node hands over, so the callback is
    // empty.
    updateDisplacers(runtime, [](Geometry::NoiseMeshDisplacer&) {});
}

DissolveMeshDisplacer::DissolveMeshDisplacer() : MeshDisplacerNode(GetTypeRecord<DissolveMeshDisplacer>())
{
    m_title = "Dissolve displacer";
    FW_NODE_PROPERTY(m_dissolveMode).combo(Enumerations::DissolveMeshDisplacerDissolveMode);
    FW_NODE_PROPERTY(m_dissolveWrapMode).combo(Enumerations::DissolveMeshDisplacerDissolveWrapMode);
    FW_NODE_PROPERTY(m_generators).help(kGeneratorsHelp);
    // The dissolve moves no vertex: the mode and the amount keep their construction values.
    removeProperty("m_mode");
    removeProperty("m_displaceAmount");
}

void DissolveMeshDisplacer::update(APIBase& runtime)
{
    // All ones stands for a node without an owner.
    const UInt32 nodeId = m_ownerNode != nullptr ? m_ownerNode->m_id : 0xFFFFFFFFu;
    updateDisplacers(runtime, [&](Geometry::DissolveMeshDisplacer& displacer) {
        displacer.m_dissolveWrapMode = m_dissolveWrapMode;
        displacer.m_dissolveMode = m_dissolveMode;
        displacer.m_nodeId = nodeId;
        // WriteSharedSettings leaves the blend mode out, so it has to be copied here.
        displacer.m_blendMode = m_blendMode;
    });
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::NoiseMeshDisplacer);
FW_REGISTER_NODE_FACTORY(Runtime::DissolveMeshDisplacer);
} // namespace Framework
