#pragma once
// Geometry entity nodes whose one mesh a generator of the geometry system fills every frame: the
// node owns the empty mesh and its instance (the geometry entity upkeep), keeps exactly one
// generator of its kind on the mesh and copies its values into it each frame; the generator
// writes the mesh later in the same frame.

#include "Framework/Geometry/GroupMeshGenerator.h"
#include "Framework/Geometry/MetaballsMeshGenerator.h"
#include "Framework/Geometry/TerrainMeshGenerator.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/GeometryNodes.h"

namespace Framework::Runtime
{
// The generator of a generated-geometry node, made for the node's first mesh in one runtime.
template <typename T>
struct GeneratorBinding
{
    Geometry::GeometrySystem* m_system = nullptr;
    BoundComponent<T> m_component;

    // The node's generator for this frame after the upkeep: none without a mesh; made once per
    // mesh and runtime (a creation that failed is not asked for again until one of them
    // changes). Null when there is none.
    T* keep(const GeometryEntityNodeBase& node, APIBase& runtime);
    // Lets the generator go (the system frees it at its next update).
    void release();
};

// The instances of the linked geometry nodes merged into one mesh.
class GroupGeometryNode : public GeometryEntityNodeBase
{
public:
    GroupGeometryNode();
    ~GroupGeometryNode();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes{CONNECTOR_MODE_MULTIPLE};
    Vector<ObjectRef<Instance>> m_gatheredInstances;
    GeneratorBinding<Geometry::GroupMeshGenerator> m_generator;
};

// A metaballs surface around the live particles of the first emitter of the linked particle node.
class MetaballsNode : public GeometryEntityNodeBase
{
public:
    MetaballsNode();
    ~MetaballsNode();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_PARTICLES> m_emitter{CONNECTOR_MODE_SINGLE};
    float m_cellSize = 0.1f;
    bool m_smoothNormals = true;
    Geometry::MetaballsMeshGenerator::SmoothingMode m_smoothingMode = Geometry::MetaballsMeshGenerator::SMOOTHING_MODE_2X;
    float m_smoothingAmount = 0.0f;
    float m_isoSurfaceThreshold = 2.5f;
    Vector<Particles::ParticleEmitter> m_gatheredEmitters;
    GeneratorBinding<Geometry::MetaballsMeshGenerator> m_generator;
};

// A level-of-detail terrain displaced by a texture and generators. It cannot be linked to a
// transform node.
class TerrainNode : public GeometryEntityNodeBase
{
public:
    TerrainNode();
    ~TerrainNode();
    void update(APIBase& runtime) override;

    // The integer field of the deepest level: values below 0 are taken as 0.
    static bool EditMaxLodCount(APIBase* runtime, void* value, void* userData);

    UInt32 m_maxLodCount = 5;
    float m_lodThreshold = 1.0f;
    float m_heightScale = 1.0f;
    bool m_useDetailedNormals = true;
    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_GENERATORS> m_generators{CONNECTOR_MODE_MULTIPLE};
    Vector<NodeBase*> m_gatheredGenerators;
    GeneratorBinding<Geometry::TerrainMeshGenerator> m_generator;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::GroupGeometryNode);
FW_TYPE_RECORD(Runtime::MetaballsNode);
FW_TYPE_RECORD(Runtime::TerrainNode);
} // namespace Framework
