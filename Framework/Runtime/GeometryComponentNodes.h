#pragma once
// The mesh displacer nodes, the component nodes of the geometry family. Linked to geometry entity
// nodes, a displacer node keeps one displacer of its kind on every mesh of each of them; every
// frame the shared values go into the displacers (GeometryBinding.h), then the class's own and
// the node's generators.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/GeometryBinding.h"
#include "Framework/Runtime/Node.h"

#include <glm/vec3.hpp>

namespace Framework::Runtime
{
class GeometryComponentNodeBase : public NodeBase
{
public:
    explicit GeometryComponentNodeBase(const TypeRecord& typeRecord);

    Geometry::GeometrySystem* m_system = nullptr; // the system that made the node's displacers
    Geometry::MeshDisplacerBase::Mode m_mode = Geometry::MeshDisplacerBase::MODE_POSITION;
    // Shown and stored by the dissolve displacer only.
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_MULTIPLY;
    float m_blendAmount = 1.0f;
    float m_displaceAmount = 1.0f;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees
    glm::vec3 m_scale{1.0f};
};

using GeometryComponentFamily = GeometryFamily<GeometryComponentNodeBase>;

// One displacer of type T per mesh, with the node's generator list.
template <typename T>
class MeshDisplacerNode : public GeometryComponentNodeBase
{
public:
    using GeometryComponentNodeBase::GeometryComponentNodeBase;
    ~MeshDisplacerNode() { ReleaseComponents<GeometryComponentFamily>(*this, m_components); }

    // The synchronisation, the generator lists, then write(displacer) for every live displacer.
    template <typename Write>
    void updateDisplacers(APIBase& runtime, Write&& write);

    NodeRef<NODE_SYSTEM_GENERATORS> m_generators{CONNECTOR_MODE_MULTIPLE};
    Vector<NodeBase*> m_gatheredGenerators;
    ComponentMap<T> m_components; // by mesh handle
};

class NoiseMeshDisplacer : public MeshDisplacerNode<Geometry::NoiseMeshDisplacer>
{
public:
    NoiseMeshDisplacer();
    void update(APIBase& runtime) override;
};

class DissolveMeshDisplacer : public MeshDisplacerNode<Geometry::DissolveMeshDisplacer>
{
public:
    DissolveMeshDisplacer();
    void update(APIBase& runtime) override;

    Geometry::DissolveMeshDisplacer::DissolveMode m_dissolveMode = Geometry::DissolveMeshDisplacer::DISSOLVE_MODE_LOCAL_POSITION;
    Geometry::DissolveMeshDisplacer::DissolveWrapMode m_dissolveWrapMode =
        Geometry::DissolveMeshDisplacer::DISSOLVE_WRAP_MODE_CLAMP;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::GeometryComponentNodeBase);
FW_TYPE_RECORD(Runtime::NoiseMeshDisplacer);
FW_TYPE_RECORD(Runtime::DissolveMeshDisplacer);
} // namespace Framework
