/*
 * Turns a linked signed distance field into geometry by keeping one generator component on the
 * node's first mesh object. Each update() works in a fixed order: the mesh gets its bounds, the
 * field is looked up, the generator is created or replaced if its system or mesh changed, and the
 * settings are copied into it. m_system and m_component describe the same generator, so
 * releaseGenerator() has to run before either is replaced.
 */
#include "Framework/Runtime/ProceduralMeshNode.h"

#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/ProceduralNodes.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Scene/Scene.h"

namespace Framework::Runtime
{
ProceduralMeshNode::ProceduralMeshNode() : GeometryEntityNodeBase(GetTypeRecord<ProceduralMeshNode>())
{
    m_title = "Procedural mesh";
    m_description = "The procedural mesh node allows to generate some mesh geometry dynamically\r\n"
                    "by evaluating a given SDF shader (i.e., signed distance field).\r\n\r\n"
                    "The signed distance field described by the shader will be evaluated for every cell\r\n"
                    "within the 3D grid defined by the given bounding box.\r\n\r\n"
                    "The actual geometry is then generated from the field using the Marching Cubes\r\n"
                    "algorithm.";
    FW_NODE_PROPERTY(m_smoothNormals).help("Whether to generate smooth normals for the generated\r\nmesh.");
    FW_NODE_PROPERTY(m_cacheTriangles).help("Whether to cache the triangles of the generated mesh.");
    FW_NODE_PROPERTY(m_isoSurfaceThreshold)
        .help("The threshold value to be used to determine where lies\r\nthe isosurface.");
    FW_NODE_PROPERTY(m_gridResolution)
        .help("The resolution at which to evaluate the signed distance field.\r\n\r\n"
              "A higher value means better quality but poorer performance.")
        .editor(&EditGridResolution);
    FW_NODE_PROPERTY(m_boundingBox)
        .help("The bounding volume to be used for procedural geometry\r\ngeneration.\r\n\r\n"
              "If none is provided, the default volume [-1, 1] is used.");
    FW_NODE_PROPERTY(m_sdf).help("The signed distance field to be used for procedural\r\ngeometry generation.");
}

// This body runs before the base class is destroyed, so the base's m_meshObjects still exists
// while the generator is detached.
ProceduralMeshNode::~ProceduralMeshNode() { releaseGenerator(); }

// Clears the component's object reference before dropping the handle, because the component is
// reached through that handle. If m_system is null or the component is no longer alive, only the
// handle is reset.
void ProceduralMeshNode::releaseGenerator()
{
    if (m_system != nullptr && m_component.isAlive())
        m_component.m_component->m_object = {};
    m_component = {};
}

void ProceduralMeshNode::update(APIBase& runtime)
{
    updateObjects(runtime, [](GeometryEntityNodeBase& node, Scene& scene) {
        node.m_meshObjects.pushBack(scene.createObject<Mesh>());
    });
    Mesh* mesh = m_meshObjects.isEmpty() ? nullptr : m_meshObjects[0].get();
    if (mesh != nullptr)
    {
        // The generator meshes the field on a grid inside this box.
        mesh->m_flags |= Mesh::MESH_FLAG_GENERATED_IN_BOUNDS;
        // Set again on every update, so unlinking the bounding box brings back the default volume.
        mesh->m_boundsMin = glm::vec3(-1.0f);
        mesh->m_boundsMax = glm::vec3(1.0f);
        if (const NodeBase* box = FindLinkedEntity(runtime, m_boundingBox, NODE_SYSTEM_SCENE))
        {
            glm::vec4 boundsMin, boundsMax;
            // The cast relies on the NODE_SYSTEM_SCENE filter passed to the lookup above.
            static_cast<const SceneEntityNodeBase*>(box)->getBounds(boundsMin, boundsMax);
            mesh->m_boundsMin = glm::vec3(boundsMin);
            mesh->m_boundsMax = glm::vec3(boundsMax);
        }
    }

    const NodeBase* sdf = FindLinkedEntity(runtime, m_sdf, NODE_SYSTEM_PROCEDURALS);
    if (mesh == nullptr || sdf == nullptr)
    {
        // The mesh stays, empty.
        releaseGenerator();
        // Cleared after the release, which would skip the detaching if m_system were already null.
        // The null also makes the comparison below fail once a field is linked again, so a new
        // generator is created then.
        m_system = nullptr;
        return;
    }
    const ObjectRef<Mesh>& meshRef = m_meshObjects[0];
    // A generator belongs to one system and one mesh, so a change of either means detaching the
    // old one and creating another.
    if (m_system != &runtime.m_geometrySystem || !(m_component.m_entity == meshRef))
    {
        releaseGenerator();
        m_system = &runtime.m_geometrySystem;
        m_component = {m_system->createComponent<Geometry::ProceduralMeshGenerator>(meshRef), meshRef};
    }
    // The settings below are written through the handle, so they are skipped while it has no live
    // component.
    if (!m_component.isAlive())
        return;

    Geometry::ProceduralMeshGenerator& generator = *m_component.m_component;
    generator.m_smoothNormals = m_smoothNormals;
    generator.m_cacheTriangles = m_cacheTriangles;
    // Each axis is checked separately, with 1 and kMaxGridResolution as limits, and the result is
    // what the generator gets.
    for (int i = 0; i < 3; ++i)
        generator.m_gridResolution[i] =
            CheckCount(m_gridResolution[i], 1, kMaxGridResolution, "Runtime::ProceduralMeshNode::m_gridResolution");
    generator.m_isoSurfaceThreshold = m_isoSurfaceThreshold;
    // Assigned on every update, so linking another field reuses the existing generator.
    generator.m_sdf = static_cast<const ProceduralNodeBase*>(sdf)->m_proceduralObject;
    CopyNodeName(*this, generator.m_nodeName);
    m_triangleCount = generator.m_triangleCount;
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::ProceduralMeshNode);
} // namespace Framework
