/*
 * Drives three geometry nodes whose single mesh is filled by a generator component of the geometry
 * system. Each update first runs updateObjects, which settles m_meshObjects, then asks its
 * GeneratorBinding for the generator of that mesh, and only then copies the node's values into it.
 * The triangle count flows the other way, from the generator back to the node. The group node also
 * works without a generator, because it writes the mesh's bounds itself from the instances it
 * gathers.
 */
#include "Framework/Runtime/GeneratedGeometryNodes.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Framework::Runtime
{
namespace
{
// The creation step of every generated-geometry node: one empty mesh for its generator.
void CreateEmptyMesh(GeometryEntityNodeBase& node, Scene& scene)
{
    // GeneratorBinding::keep and the group's bounds code both reach this mesh as m_meshObjects[0],
    // so it has to stay the first one pushed.
    node.m_meshObjects.pushBack(scene.createObject<Mesh>());
}

// A running box that starts empty and widens with every box merged into it.
struct BoundsAccumulator
{
    glm::vec3 m_min{0.0f};
    glm::vec3 m_max{0.0f};
    // Tells the first merge from later ones. Without it the zeros above would count as a point:
    // merging a box from 2 to 3 would give 0 to 3. With nothing merged the box stays at zero size
    // on the origin.
    bool m_empty = true;

    void merge(const glm::vec3& boundsMin, const glm::vec3& boundsMax)
    {
        // Both lines read m_empty, so it may be cleared only after the second.
        m_min = m_empty ? boundsMin : glm::min(m_min, boundsMin);
        m_max = m_empty ? boundsMax : glm::max(m_max, boundsMax);
        m_empty = false;
    }

    // The world box of one instance. A mesh deformed on the GPU this frame has no box of its own
    // (its draw record spans every float and would make the group's box infinite): the mesh's
    // own bounds under its world matrix stand in for it.
    void mergeInstance(const Instance& instance)
    {
        const Rendering::RenderInstance record = Scene::MakeRenderInstance(instance);
        // The strict comparison also rejects a bound of exactly the largest float, which
        // std::isfinite accepts. The isfinite tests come first, since std::max gives no dependable
        // answer for NaN.
        const auto finite = [](const glm::vec3& v) {
            constexpr float kLargest = std::numeric_limits<float>::max();
            return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
                   std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}) < kLargest;
        };
        if (finite(record.m_boundsMin) && finite(record.m_boundsMax))
        {
            merge(record.m_boundsMin, record.m_boundsMax);
            return;
        }
        const Mesh* mesh = instance.m_mesh.get();
        if (mesh == nullptr)
            return;
        glm::vec3 worldMin, worldMax;
        TransformBounds(mesh->m_boundsMin, mesh->m_boundsMax, record.m_worldMatrix, worldMin, worldMax);
        if (finite(worldMin) && finite(worldMax))
            merge(worldMin, worldMax);
    }
};
} // namespace

template <typename T>
T* GeneratorBinding<T>::keep(const GeometryEntityNodeBase& node, APIBase& runtime)
{
    if (node.m_meshObjects.isEmpty())
    {
        // With m_system cleared, the next call that finds a mesh cannot match the stored system
        // and creates a generator, even if the mesh has the handle of the former one.
        release();
        m_system = nullptr;
        return nullptr;
    }
    Geometry::GeometrySystem* system = &runtime.m_geometrySystem;
    const ObjectRef<Mesh>& mesh = node.m_meshObjects[0];
    // The binding remembers the mesh it was made for, also after a creation that failed.
    const bool sameMesh = m_component.m_entity.m_handle == mesh.m_handle && m_component.m_entity.m_slotMap == mesh.m_slotMap;
    // Handle and slot map are compared together, so equal handles from two slot maps do not pass
    // for the same mesh.
    if (m_system != system || !sameMesh)
    {
        // The old generator loses its mesh before a new one is created. release leaves m_system
        // alone, which is why it is set right after.
        release();
        m_system = system;
        m_component = {system->template createComponent<T>(mesh), mesh};
    }
    // A component that has died yields null here and is not remade while mesh and system stay the
    // same.
    return m_component.isAlive() ? m_component.m_component : nullptr;
}

template <typename T>
void GeneratorBinding<T>::release()
{
    // Taking away the mesh reference is what lets the generator go; the pointer may be followed
    // only while the component is alive.
    if (m_component.isAlive())
        m_component.m_component->m_object = ObjectRef<Mesh>();
    m_component = {};
}

// --- Group ---------------------------------------------------------------------------------------

GroupGeometryNode::GroupGeometryNode() : GeometryEntityNodeBase(GetTypeRecord<GroupGeometryNode>())
{
    m_title = "Group";
    FW_NODE_PROPERTY(m_meshes).help("The meshes to be re-grouped as a new piece of geometry.");
}

// GeneratorBinding has no destructor, so the node must release it, or the generator would keep its
// mesh reference after the node is gone.
GroupGeometryNode::~GroupGeometryNode() { m_generator.release(); }

void GroupGeometryNode::update(APIBase& runtime)
{
    m_gatheredInstances.clear();
    updateObjects(runtime, &CreateEmptyMesh);
    Geometry::GroupMeshGenerator* generator = m_generator.keep(*this, runtime);

    const auto* cloning = &runtime.m_cloningSystem;
    BoundsAccumulator bounds;
    for (UInt32 i = 0; i < m_meshes.m_idCount; ++i)
    {
        NodeBase* node = FindNodeInstance(runtime, m_meshes.getId(i));
        // A linked id may no longer resolve, and the static_cast below is valid only for geometry
        // entities, so this test has to come first.
        if (node == nullptr || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_GEOMETRY)
            continue;
        for (const ObjectRef<Instance>& reference : static_cast<GeometryEntityNodeBase*>(node)->m_instanceObjects)
        {
            const Instance* instance = reference.get();
            if (instance == nullptr)
                continue;
            // Drawn through its clones: they span the group's box, the generator expands them.
            if ((instance->m_flags & OBJECT_FLAG_CLONED) != 0)
            {
                // A cloned instance without a clone group adds nothing to the box but is still
                // gathered below.
                if (const Cloning::CloneGroup<Instance>* group = cloning->m_instanceClones.find(instance->m_id))
                    for (const ObjectRef<Instance>& clone : group->m_clones)
                        if (const Instance* cloned = clone.get())
                            bounds.mergeInstance(*cloned);
            }
            else
                bounds.mergeInstance(*instance);
            m_gatheredInstances.pushBack(reference);
        }
    }

    if (generator != nullptr)
    {
        // Resizing to the exact count drops instances that were unlinked since the last frame;
        // with no links the generator gets an empty list.
        generator->m_instances.resize(m_gatheredInstances.size());
        for (UInt32 i = 0; i < m_gatheredInstances.size(); ++i)
            generator->m_instances[i] = m_gatheredInstances[i];
        m_triangleCount = generator->m_triangleCount;
    }
    // Runs without a generator as well. With nothing gathered the mesh gets the accumulator's zero
    // box instead of keeping last frame's bounds.
    if (!m_meshObjects.isEmpty())
        if (Mesh* mesh = m_meshObjects[0].get())
        {
            mesh->m_boundsMin = bounds.m_min;
            mesh->m_boundsMax = bounds.m_max;
        }
}

// --- Metaballs ----------------------------------------------------------------------------------

MetaballsNode::MetaballsNode() : GeometryEntityNodeBase(GetTypeRecord<MetaballsNode>())
{
    m_title = "Metaballs";
    FW_NODE_PROPERTY(m_emitter).help("The emitter to be used for meshing.");
    FW_NODE_PROPERTY(m_smoothNormals);
    FW_NODE_PROPERTY(m_cellSize);
    FW_NODE_PROPERTY(m_smoothingMode).combo(Enumerations::MetaballsMeshGeneratorSmoothingMode);
    FW_NODE_PROPERTY(m_smoothingAmount);
    FW_NODE_PROPERTY(m_isoSurfaceThreshold);
}

MetaballsNode::~MetaballsNode() { m_generator.release(); }

void MetaballsNode::update(APIBase& runtime)
{
    updateObjects(runtime, &CreateEmptyMesh);
    Geometry::MetaballsMeshGenerator* generator = m_generator.keep(*this, runtime);
    if (generator == nullptr)
        return;
    GatherEmitters(runtime, m_emitter, m_gatheredEmitters);
    // No emitter: an empty reference with no slot selected.
    generator->m_particleEmitter = m_gatheredEmitters.isEmpty() ? Particles::ParticleEmitter() : m_gatheredEmitters[0];
    // A maximum with 0 turns NaN into 0 as well.
    generator->m_isoSurfaceThreshold = std::fmax(m_isoSurfaceThreshold, 0.0f);
    generator->m_cellSize = std::fmax(m_cellSize, 0.0f);
    generator->m_smoothingAmount = m_smoothingAmount;
    generator->m_smoothingMode = m_smoothingMode;
    generator->m_smoothNormals = m_smoothNormals;
    m_triangleCount = generator->m_triangleCount;
}

// --- Terrain -------------------------------------------------------------------------------------

TerrainNode::TerrainNode() : GeometryEntityNodeBase(GetTypeRecord<TerrainNode>())
{
    m_title = "Terrain";
    removeProperty("m_transform");
    FW_NODE_PROPERTY(m_maxLodCount).help("The maximum depth for LOD refinement.").editor(&EditMaxLodCount);
    FW_NODE_PROPERTY(m_lodThreshold).help("The threshold value for spawning a new LOD.");
    FW_NODE_PROPERTY(m_heightScale).help("The scale factor for the terrain elevation.");
    FW_NODE_PROPERTY(m_useDetailedNormals).help("Whether to use detailed normals.");
    FW_NODE_PROPERTY(m_texture).help("The texture to be used for displacement.");
    FW_NODE_PROPERTY(m_generators).help("The list of generators to be used for displacement.");
}

TerrainNode::~TerrainNode() { m_generator.release(); }

bool TerrainNode::EditMaxLodCount(APIBase*, void* value, void*)
{
    UInt32& stored = *static_cast<UInt32*>(value);
    // Values above the int range would turn negative in the cast; 0xFFFFFFFF is shown as
    // 2147483647 instead.
    int count = static_cast<int>(std::min<UInt32>(stored, 0x7FFFFFFF));
    if (!ImGui::InputInt("", &count, 1, 100))
        return false;
    const UInt32 clamped = static_cast<UInt32>(std::max(count, 0));
    // Typing -3 over a stored 0 clamps to 0 again, and no change is reported.
    if (clamped == stored)
        return false;
    stored = clamped;
    return true;
}

void TerrainNode::update(APIBase& runtime)
{
    // A terrain is never mirrored upside down: its mesh is built with a vertical scale of at
    // least 0 (turned into 0.001 by the recomposition), while the property keeps what was set.
    const float storedY = m_scale.y;
    // A stored -2 or NaN becomes 0 for the duration of updateObjects. The value must be put back
    // on every path, so no return may come between here and the restoring line.
    m_scale.y = std::fmax(storedY, 0.0f);
    updateObjects(runtime, &CreateEmptyMesh);
    m_scale.y = storedY;
    Geometry::TerrainMeshGenerator* generator = m_generator.keep(*this, runtime);
    if (generator == nullptr)
        return;

    const ObjectRef<Texture> texture = GetLinkedTexture(runtime, m_texture);
    // FillGeneratorSlots stores the addresses of each node's shader and bindings, so the list is
    // gathered anew every update and the nodes must outlive the generator's use of the slots.
    GatherGenerators(runtime, m_generators, m_gatheredGenerators);
    FillGeneratorSlots(m_gatheredGenerators, generator->m_generators);
    CopyNodeName(*this, generator->m_nodeName);
    m_triangleCount = generator->m_triangleCount;
    generator->m_useDetailedNormals = m_useDetailedNormals;
    generator->m_lodThreshold = m_lodThreshold;
    generator->m_maxLodCount = m_maxLodCount;
    generator->m_heightScale = m_heightScale;
    generator->m_texture = texture;
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::GroupGeometryNode);
FW_REGISTER_NODE_FACTORY(Runtime::MetaballsNode);
FW_REGISTER_NODE_FACTORY(Runtime::TerrainNode);
} // namespace Framework
