/*
 * Turns the node hierarchy of a parsed glTF model into scene objects. WalkGltfScene picks one
 * scene and sends each of its root nodes through NodeWalk, which descends depth first and
 * multiplies local matrices into world matrices. Each primitive of a node's mesh becomes a Mesh
 * object placed by that matrix, and a node's camera is oriented by it. The primitives and cameras
 * must already be in the context, because nodes refer to them by index.
 */
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Scene/GltfImport.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Standins/SceneStandins.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <tiny_gltf.h>

namespace Framework::Internal
{
namespace
{
// The node's rest pose and local matrix: its matrix when it has one (identity rest pose), else
// translation x rotation x scale from whatever components the file gives.
struct NodePose
{
    glm::dvec3 m_translation{0.0};
    glm::dquat m_rotation{1.0, 0.0, 0.0, 0.0};
    glm::dvec3 m_scale{1.0};
    glm::dmat4 m_local{1.0};
};

NodePose ReadNodePose(const tinygltf::Node& node)
{
    // Components the file omits keep the defaults of NodePose, and arrays of unexpected length are
    // read only as far as both sides reach.
    NodePose pose;
    if (!node.matrix.empty())
    {
        // Both glTF and glm store columns first, so element 13 lands in m_local[3][1], the y
        // translation.
        for (size_t e = 0; e < std::min<size_t>(node.matrix.size(), 16); ++e)
            pose.m_local[e / 4][e % 4] = node.matrix[e];
        return pose;
    }
    for (size_t c = 0; c < std::min<size_t>(node.translation.size(), 3); ++c)
        pose.m_translation[c] = node.translation[c];
    double rotation[4] = {0.0, 0.0, 0.0, 1.0};
    for (size_t c = 0; c < std::min<size_t>(node.rotation.size(), 4); ++c)
        rotation[c] = node.rotation[c];
    // glTF lists a quaternion as x, y, z, w, while this constructor takes w first. The default 0,
    // 0, 0, 1 is therefore the identity rotation.
    pose.m_rotation = glm::dquat(rotation[3], rotation[0], rotation[1], rotation[2]);
    for (size_t c = 0; c < std::min<size_t>(node.scale.size(), 3); ++c)
        pose.m_scale[c] = node.scale[c];
    // The rightmost factor acts first: points are scaled, then rotated, then moved.
    pose.m_local = glm::translate(glm::dmat4(1.0), pose.m_translation) * glm::mat4_cast(pose.m_rotation) *
                   glm::scale(glm::dmat4(1.0), pose.m_scale);
    return pose;
}

class NodeWalk
{
public:
    explicit NodeWalk(GltfImportContext& context) : m_context(context), m_model(context.m_model)
    {
        // One flag per node of the whole model, so a node shared between two roots is caught as
        // well.
        m_visited.resize(UInt32(m_model.nodes.size()));
    }

    // True when the node received an animation node.
    bool visit(Int32 nodeIndex, const glm::dmat4& parentWorld, bool inherited, UInt32 depth)
    {
        // Child and root indices come straight from the file, so the range is checked before
        // m_visited is indexed.
        if (nodeIndex < 0 || size_t(nodeIndex) >= m_model.nodes.size())
            return false;
        // Node lists come from the file: a node reached a second time (listed by two parents,
        // twice by one, or inside a cycle) and hierarchies deeper than the limit are not followed.
        if (m_visited[UInt32(nodeIndex)] != 0 || depth >= kMaxGltfNodeDepth)
        {
            // One warning per walk is enough, however many nodes are skipped.
            if (!m_warnedHierarchy)
                FW_WARN("glTF node %d of `%s' is %s; that part of the hierarchy is skipped (0x%x: %s)", nodeIndex,
                        m_context.m_fileName.c_str(),
                        m_visited[UInt32(nodeIndex)] != 0 ? "reached twice (shared or cyclic)" : "nested too deeply",
                        ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
            m_warnedHierarchy = true;
            return false;
        }
        // Marked before descending, so that a child pointing back to this node or an ancestor ends
        // the recursion.
        m_visited[UInt32(nodeIndex)] = 1;
        const tinygltf::Node& node = m_model.nodes[size_t(nodeIndex)];
        const NodePose pose = ReadNodePose(node);
        // Matrices stay in double precision down the hierarchy, which keeps rounding from building
        // up; makeMesh narrows the result to float.
        const glm::dmat4 world = parentWorld * pose.m_local;

        if (node.mesh >= 0 && UInt32(node.mesh) < m_context.m_meshes.size())
            for (ImportedPrimitive& primitive : m_context.m_meshes[UInt32(node.mesh)])
                makeMesh(node, primitive, world);

        ObjectRef<Camera> camera;
        // A node without a camera has a negative index and leaves the reference invalid.
        if (node.camera >= 0 && UInt32(node.camera) < m_context.m_cameras.size())
            camera = m_context.m_cameras[UInt32(node.camera)];
        if (camera.isValid())
            Runtime::GetCameraLookAt(world, *camera.get());

        bool childAnimated = false;
        for (const int child : node.children)
            childAnimated |= visit(child, world, inherited, depth + 1);
        return false;
    }

private:
    // Creates one drawable for a primitive. Nodes that use the same glTF mesh share its index and
    // vertex blocks, so only the matrix and the names differ between them.
    void makeMesh(const tinygltf::Node& node, ImportedPrimitive& primitive, const glm::dmat4& world)
    {
        Scene& scene = m_context.m_scene;
        // The shared use counter travels along as the release callback's user data, which lets
        // Scene::ReleaseMeshStorage tell when the last mesh is gone.
        const ObjectRef<Mesh> mesh = CreateImportedObject<Mesh>(scene, "mesh", node.name.c_str(), !m_context.m_warned,
                                                                &Scene::ReleaseMeshStorage, primitive.m_useCount);
        if (!mesh.isValid())
        {
            m_context.m_warned = true;
            return;
        }
        Mesh& record = *mesh.get();
        // These two starts are also what ReleaseMeshStorage hands back to the store, so they must
        // remain the starts of the primitive's blocks.
        record.m_firstIndex = primitive.m_indexStart;
        record.m_baseVertex = primitive.m_vertexStart;
        record.m_indexCount = primitive.m_indexCount;
        record.m_material = primitive.m_material;
        record.m_renderPass = Internal::GetDefaultRenderPassId();
        record.m_boundsMin = primitive.m_boundsMin;
        record.m_boundsMax = primitive.m_boundsMax;
        // Equal matrices mean the mesh shows no movement in its first frame.
        record.m_matrix = record.m_previousMatrix = glm::mat4(world);
        scene.setObjectMetadata(mesh, m_context.namedMetadata(node.name.empty() ? primitive.m_name.c_str() : node.name.c_str()));
        // Counted only once the mesh exists: a primitive placed by two nodes ends at 2, and a
        // failed creation adds nothing.
        ++*primitive.m_useCount;
    }

    GltfImportContext& m_context;
    const tinygltf::Model& m_model;
    Vector<UInt8> m_visited;
    bool m_warnedHierarchy = false;
};
} // namespace

void ImportGltfSkins(GltfImportContext&) {}

void ImportGltfAnimations(GltfImportContext&) {}

void WalkGltfScene(GltfImportContext& context)
{
    const tinygltf::Model& model = context.m_model;
    // An unset default scene is -1 and becomes 0; with two scenes, an index of 7 becomes 1.
    const Int32 sceneIndex = std::clamp(model.defaultScene, 0, Int32(model.scenes.size()) - 1);
    context.m_warned = false;
    NodeWalk walk(context);
    for (const int root : model.scenes[size_t(sceneIndex)].nodes)
        walk.visit(root, glm::dmat4(1.0), false, 0);
}
} // namespace Framework::Internal
