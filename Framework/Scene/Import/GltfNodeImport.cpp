/*
 * Turns the skins, animation channels and node tree of a parsed glTF model into engine records,
 * with a GltfImportContext carrying ids between the steps. Skins come first, filling the joint
 * uses and joint counts; animations then give an animation node id to each node a channel drives.
 * The scene walk comes last: it makes the meshes, spreads ids to the ancestors and descendants of
 * driven nodes, and fills the node records. After it, skins without instances and ids of unwalked
 * nodes are released, and each animation gets the surviving roots and skins.
 */
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Scene/Import/GltfAccessorReader.h"
#include "Framework/Scene/Import/GltfImport.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/Skinning.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <tiny_gltf.h>

namespace Framework::Internal
{
namespace
{
constexpr UInt32 NO_ID = GltfImportContext::NO_ID;

// The node's rest pose and local matrix: its matrix when it has one (identity rest pose), else
// translation x rotation x scale from whatever components the file gives.
struct NodePose
{
    glm::dvec3 m_translation{0.0};
    glm::dquat m_rotation{1.0, 0.0, 0.0, 0.0};
    glm::dvec3 m_scale{1.0};
    glm::dmat4 m_local{1.0};
};

// Missing components keep the identity defaults, and extra array elements are ignored by the
// std::min bounds.
NodePose ReadNodePose(const tinygltf::Node& node)
{
    NodePose pose;
    if (!node.matrix.empty())
    {
        // The file's matrix and glm are both column-major, so element e goes to column e / 4, row
        // e % 4. Element 13, the y translation, lands in m_local[3][1].
        for (size_t e = 0; e < std::min<size_t>(node.matrix.size(), 16); ++e)
            pose.m_local[e / 4][e % 4] = node.matrix[e];
        return pose;
    }
    for (size_t c = 0; c < std::min<size_t>(node.translation.size(), 3); ++c)
        pose.m_translation[c] = node.translation[c];
    double rotation[4] = {0.0, 0.0, 0.0, 1.0};
    for (size_t c = 0; c < std::min<size_t>(node.rotation.size(), 4); ++c)
        rotation[c] = node.rotation[c];
    // glTF stores x, y, z, w while the glm constructor takes w first, hence index 3 in front.
    pose.m_rotation = glm::dquat(rotation[3], rotation[0], rotation[1], rotation[2]);
    for (size_t c = 0; c < std::min<size_t>(node.scale.size(), 3); ++c)
        pose.m_scale[c] = node.scale[c];
    // Scale applies first, then rotation, then translation, as glTF orders them.
    pose.m_local = glm::translate(glm::dmat4(1.0), pose.m_translation) * glm::mat4_cast(pose.m_rotation) *
                   glm::scale(glm::dmat4(1.0), pose.m_scale);
    return pose;
}

// A new skin record; NO_ID when the id pool cannot grow.
UInt32 CreateSkin()
{
    const UInt32 id = g_skinIds.take();
    // An id without a record must not get out, because ImportGltfSkins dereferences the lookup
    // without a check. The id goes back to the pool when the record cannot be made.
    if (id != NO_ID && g_skinData.emplace(id) == nullptr)
    {
        g_skinIds.release(id);
        return NO_ID;
    }
    return id;
}

// Drops what is stored under an animation node id, then the id itself. The id goes last, since
// once released it can be handed to another node. Callers also pass ids with only some of the
// records: a channel target that was never walked has no reference count yet.
void ReleaseNodeRecords(UInt32 id)
{
    g_animationNodes.remove(id);
    g_animationTargets.remove(id);
    g_animationNodeRefCounts.remove(id);
    g_animationNodeIds.release(id);
}

// The index found is stored as the channel's path and compared with ANIMATION_PATH_WEIGHTS, so the
// array order has to match those constants. "scale" gives 2; an unknown path gives -1, and the
// channel is skipped.
Int32 ChannelPath(const std::string& path)
{
    const char* const kPaths[] = {"translation", "rotation", "scale", "weights"};
    for (Int32 p = 0; p < 4; ++p)
        if (path == kPaths[p])
            return p;
    return -1;
}

// ImportGltfAnimations reacts to two of these: CHANNEL_NO_ANIMATION ends the loop over that
// animation's channels, and CHANNEL_TOO_LARGE warns once and goes on with the next channel.
enum ChannelResult
{
    CHANNEL_USED,
    // Bad index, unknown path, unsupported interpolation, key and value counts that disagree, or a
    // record or array that could not be allocated. Nothing is added to the animation's channel
    // list.
    CHANNEL_SKIPPED,
    CHANNEL_NO_ANIMATION, // the Animation object could not be made: the rest of the animation is skipped
    CHANNEL_TOO_LARGE,    // its keys would take the import past its budget
};

// One channel of animation `a` into its data, making the Animation object with the first used one.
// `budget`: the keys and values the import may still hold.
ChannelResult ImportChannel(GltfImportContext& context, UInt32 a, const tinygltf::AnimationChannel& channel, UInt64& budget)
{
    const tinygltf::Animation& animation = context.m_model.animations[a];
    const tinygltf::Model& model = context.m_model;
    // The indices come straight from the file, so each is range-checked before it is used on a
    // table.
    if (channel.target_node < 0 || size_t(channel.target_node) >= model.nodes.size())
        return CHANNEL_SKIPPED;
    const Int32 path = ChannelPath(channel.target_path);
    if (path < 0 || channel.sampler < 0 || size_t(channel.sampler) >= animation.samplers.size())
        return CHANNEL_SKIPPED;
    const tinygltf::AnimationSampler& sampler = animation.samplers[size_t(channel.sampler)];
    Int32 interpolation = ANIMATION_INTERPOLATION_LINEAR;
    // Other modes, such as CUBICSPLINE, are skipped whole. The warning appears once for all
    // animations, because m_warned is reset before the loop over them and not inside it.
    if (sampler.interpolation == "STEP")
        interpolation = ANIMATION_INTERPOLATION_STEP;
    else if (sampler.interpolation != "LINEAR")
    {
        if (!context.m_warned)
            FW_WARN("Only `LINEAR' and `STEP' interpolation modes are supported; couldn't load `%s' correctly (0x%x: %s)",
                    context.m_fileName.c_str(), ERROR_CODE_INVALID_OPERATION, GetErrorString(ERROR_CODE_INVALID_OPERATION));
        context.m_warned = true;
        return CHANNEL_SKIPPED;
    }
    const AccessorReader input = makeAccessorReader(model, sampler.input);
    const AccessorReader output = makeAccessorReader(model, sampler.output);
    const UInt32 keyCount = input.m_count, outputCount = output.m_count;
    // A weights channel stores several scalars per key. With 3 keys and 24 outputs this gives 8
    // weights per key; with 10 outputs it gives 3, and the check below rejects the channel because
    // 3 x 3 is not 10. Fewer outputs than keys give 0, which then fails the comparison of keyCount
    // with outputCount. The product is taken in 64 bits so that it cannot wrap.
    const UInt32 weightsPerKey = path == ANIMATION_PATH_WEIGHTS && keyCount > 0 ? outputCount / keyCount : 0;
    if (keyCount == 0 || outputCount == 0 ||
        (weightsPerKey > 0 ? UInt64(keyCount) * weightsPerKey != outputCount : keyCount != outputCount))
        return CHANNEL_SKIPPED;
    // Every channel holds its own copy of the keys it names, and accessors (sparse ones without
    // a view above all) declare far more keys than their bytes: bound what one file may hold.
    const UInt32 valueCount = weightsPerKey > 0 ? UInt32((UInt64(outputCount) + 3) / 4) : outputCount;
    // Weights are packed four to a vec4, rounded up: 3 keys with 24 weights cost 3 + 6 = 9
    // entries.
    const UInt64 entries = UInt64(keyCount) + valueCount;
    // The budget is left as it was here, so a smaller channel later in the file may still fit.
    if (entries > budget)
        return CHANNEL_TOO_LARGE;
    // Charged before anything is allocated, and not given back if the channel is skipped further
    // down.
    budget -= entries;

    // A reference into the context's table, so the object made for the first channel is found
    // again by the animation's later channels. An animation whose channels are all rejected above
    // this point gets no object.
    ObjectRef<Animation>& object = context.m_animations[a];
    if (!object.isValid())
    {
        object = CreateImportedObject<Animation>(context.m_scene, "animation", animation.name.c_str());
        // An Animation object is of no use without its data record, so if the record fails the
        // object is destroyed as well.
        if (!object.isValid() || g_animationData.emplace(object->m_id) == nullptr)
        {
            context.m_scene.destroyObject(object);
            return CHANNEL_NO_ANIMATION;
        }
        context.m_scene.setObjectMetadata(object, context.namedMetadata(animation.name.c_str()));
        // NodeWalk gives every node record this number as its owner count, so all animations have
        // to be imported before the walk starts.
        ++context.m_animationCount;
    }

    const UInt32 nodeIndex = UInt32(channel.target_node);
    UInt32& nodeId = context.m_nodeIds[nodeIndex];
    // Channels on the same node, in whichever animation, share one id. The id comes with both a
    // target and a node record or not at all, which is why the target lookup below needs no null
    // check.
    if (nodeId == NO_ID)
    {
        nodeId = g_animationNodeIds.take();
        if (nodeId == NO_ID || g_animationTargets.emplace(nodeId) == nullptr || g_animationNodes.emplace(nodeId) == nullptr)
        {
            if (nodeId != NO_ID)
                ReleaseNodeRecords(nodeId);
            nodeId = NO_ID;
            return CHANNEL_SKIPPED;
        }
        // NodeWalk::visit clears the mark when it fills the node's record; WalkGltfScene releases
        // the ids still marked at the end.
        context.m_unbound[nodeIndex] = 1;
    }
    // Room for the weights of the widest weights channel on the node, whichever channel came first.
    AnimationTarget& target = *g_animationTargets.find(nodeId);
    if (target.m_weights.size() < weightsPerKey)
        target.m_weights.resize(weightsPerKey);

    AnimationData* data = g_animationData.find(object->m_id);
    if (data == nullptr)
        return CHANNEL_SKIPPED;
    AnimationChannel imported;
    imported.m_node = nodeId;
    imported.m_interpolation = interpolation;
    imported.m_path = path;
    imported.m_weightsPerKey = weightsPerKey;
    // Both arrays are sized before the channel joins the list, so a failed allocation leaves no
    // half-filled channel behind.
    if (!imported.m_times.resize(keyCount) || !imported.m_values.resize(valueCount))
        return CHANNEL_SKIPPED;
    for (UInt32 k = 0; k < keyCount; ++k)
        imported.m_times[k] = input.readFloat(k, 0.0f);
    // Weights are read as one flat run of scalars, four per vec4, without regard to key borders.
    // With 2 keys of 3 weights, the 6 scalars fill two vec4s, and indices 6 and 7 lie past the
    // accessor's last element.
    for (UInt32 i = 0; i < valueCount; ++i)
        if (weightsPerKey > 0)
            for (UInt32 c = 0; c < 4; ++c)
                imported.m_values[i][c] = output.readFloat(4 * i + c, 0.0f);
        else
            imported.m_values[i] = output.readVec4(i, glm::vec4(0.0f));
    data->m_channels.pushBack(std::move(imported));
    return CHANNEL_USED;
}

// Walks the scene depth first and visits each node at most once, with m_parents as both the
// visited mark and the record of who led there. Visit all roots first; isWalkedRoot and markListed
// give meaningful answers only after that.
class NodeWalk
{
public:
    // The three states are negative so that they cannot be mistaken for a parent's node index.
    static constexpr Int32 ROOT = -1;
    static constexpr Int32 NOT_VISITED = -2;
    // Differs from NOT_VISITED, so a node already named in a list still counts as visited.
    static constexpr Int32 LISTED = -3;

    explicit NodeWalk(GltfImportContext& context) : m_context(context), m_model(context.m_model)
    {
        m_parents.resize(UInt32(m_model.nodes.size()));
        std::fill(m_parents.begin(), m_parents.end(), NOT_VISITED);
    }

    // True when the node received an animation node.
    bool visit(Int32 nodeIndex, Int32 parentIndex, const glm::dmat4& parentWorld, bool inherited, UInt32 depth)
    {
        // Children are walked before this node decides whether it needs a record, since a driven
        // descendant forces one on it.
        if (nodeIndex < 0 || size_t(nodeIndex) >= m_model.nodes.size())
            return false;
        // Node lists come from the file: a node reached a second time (listed by two parents,
        // twice by one, or inside a cycle) and hierarchies deeper than the limit are not followed.
        if (m_parents[UInt32(nodeIndex)] != NOT_VISITED || depth >= kMaxGltfNodeDepth)
        {
            if (!m_warnedHierarchy)
                FW_WARN("glTF node %d of `%s' is %s; that part of the hierarchy is skipped (0x%x: %s)", nodeIndex,
                        m_context.m_fileName.c_str(),
                        m_parents[UInt32(nodeIndex)] != NOT_VISITED ? "reached twice (shared or cyclic)" : "nested too deeply",
                        ERROR_CODE_INVALID_DATA, GetErrorString(ERROR_CODE_INVALID_DATA));
            m_warnedHierarchy = true;
            return false;
        }
        // Set before the recursion, which is what stops cycles: with A -> B -> A, the second
        // arrival at A finds it marked. A node refused for its depth stays NOT_VISITED and can
        // still be reached by a shorter way.
        m_parents[UInt32(nodeIndex)] = parentIndex;
        const UInt32 index = UInt32(nodeIndex);
        const tinygltf::Node& node = m_model.nodes[index];
        const NodePose pose = ReadNodePose(node);
        const UInt32 skinId =
            node.skin >= 0 && size_t(node.skin) < m_model.skins.size() ? m_context.m_skins[UInt32(node.skin)] : NO_ID;
        // Kept in double precision down the tree; makeMesh narrows it to float only when storing
        // it.
        const glm::dmat4 world = parentWorld * pose.m_local;
        // Moving is fine because the node is walked once. If it ends up without an animation node,
        // its joint uses are dropped with this local.
        Vector<AnimationJointUse> jointUses = std::move(m_context.m_jointUses[index]);

        Vector<ObjectRef<Mesh>> meshes;
        Vector<ObjectRef<Mesh>> skinnedMeshes; // made here with a skin instance
        // Each node that places a glTF mesh gets its own Mesh objects, one per primitive, all
        // pointing at the same uploaded vertices and indices.
        if (node.mesh >= 0 && UInt32(node.mesh) < m_context.m_meshes.size())
            for (ImportedPrimitive& primitive : m_context.m_meshes[UInt32(node.mesh)])
                makeMesh(node, primitive, world, skinId, meshes, skinnedMeshes);

        ObjectRef<Camera> camera;
        if (node.camera >= 0 && UInt32(node.camera) < m_context.m_cameras.size())
            camera = m_context.m_cameras[UInt32(node.camera)];
        // Done before the early return below, so a camera on a node without animation is placed
        // too.
        if (camera.isValid())
            Runtime::GetCameraLookAt(world, *camera.get());

        // The reference survives the recursion because m_nodeIds gets its size in
        // ImportGltfAnimations and the walk does not resize it.
        UInt32& nodeId = m_context.m_nodeIds[index];
        // A node below a driven one moves with it and needs a record. Take R with children C and
        // D, and G below C, with a channel on C alone: C has its id, G inherits, R gets one
        // because its child has one, and D gets none.
        const bool animated = inherited || nodeId != NO_ID;
        bool childAnimated = false;
        // The |= does not short-circuit, so every child is visited even after one has returned
        // true.
        for (const int child : node.children)
            childAnimated |= visit(child, nodeIndex, world, animated, depth + 1);
        // The meshes made above stay in the scene with the fixed world matrix they were given.
        if (!animated && !childAnimated)
            return false;

        // Only the children this node itself led the walk to, each once.
        Vector<UInt32> children;
        for (const int child : node.children)
            if (child >= 0 && size_t(child) < m_model.nodes.size() && m_parents[UInt32(child)] == nodeIndex &&
                m_context.m_nodeIds[UInt32(child)] != NO_ID)
            {
                children.pushBack(m_context.m_nodeIds[UInt32(child)]);
                // A child repeated in node.children fails the m_parents test the second time, so
                // it is not updated twice.
                m_parents[UInt32(child)] = LISTED;
            }

        // No channel drives this node, so it gets a node record but no AnimationTarget.
        if (nodeId == NO_ID)
        {
            nodeId = g_animationNodeIds.take();
            if (nodeId == NO_ID || g_animationNodes.emplace(nodeId) == nullptr)
            {
                if (nodeId != NO_ID)
                    ReleaseNodeRecords(nodeId);
                nodeId = NO_ID;
                return false;
            }
        }
        else
        {
            // The id existed before the walk, so it came from a channel. Filling the target with
            // the rest pose gives components that no channel drives the file's own values.
            m_context.m_unbound[index] = 0;
            if (AnimationTarget* target = g_animationTargets.find(nodeId))
            {
                target->m_translation = pose.m_translation;
                target->m_rotation = pose.m_rotation;
                target->m_scale = pose.m_scale;
            }
        }
        // WalkGltfScene gives each Animation the same root list, so a node starts with one owner
        // per animation made: two animations give 2.
        if (UInt32* owners = g_animationNodeRefCounts.emplace(nodeId))
            *owners = m_context.m_animationCount;

        // The instances made at this node move with it: its own skin's and the morph-only
        // skin's alike. Other nodes sharing the skin keep theirs.
        for (const ObjectRef<Mesh>& mesh : skinnedMeshes)
            if (const UInt32* skin = g_meshSkins.find(mesh->m_id))
                if (SkinData* data = g_skinData.find(*skin))
                    for (SkinInstance& instance : data->m_instances)
                        if (instance.m_mesh == mesh)
                            instance.m_transformId = Int32(nodeId);
        // The unclaimed cameras are indexed like the camera table.
        if (camera.isValid())
            m_context.m_unclaimedCameras[UInt32(node.camera)] = ObjectRef<Camera>();

        // Looked up only now, after the children's records have been added. It exists in both
        // cases: made with the id by ImportChannel, or just above.
        AnimationNode& record = *g_animationNodes.find(nodeId);
        record.m_worldMatrix = world;
        record.m_localMatrix = pose.m_local;
        record.m_translation = pose.m_translation;
        record.m_rotation = pose.m_rotation;
        record.m_scale = pose.m_scale;
        record.m_children = std::move(children);
        record.m_jointUses = std::move(jointUses);
        record.m_meshes = std::move(meshes);
        record.m_camera = camera;
        return true;
    }

    // The node was walked as a root of the scene (not first reached below another node) and
    // not yet listed as one.
    bool isWalkedRoot(int nodeIndex) const
    {
        // The scene's root list is not checked elsewhere, hence the range test. If A has child B
        // and the roots are A, B, then B was reached below A and gives false. With the roots B, A,
        // it stays ROOT and is left out of A's children.
        return nodeIndex >= 0 && UInt32(nodeIndex) < m_parents.size() && m_parents[UInt32(nodeIndex)] == ROOT;
    }
    // Does no range check of its own; call it only after isWalkedRoot returned true.
    void markListed(int nodeIndex) { m_parents[UInt32(nodeIndex)] = LISTED; }

private:
    // Makes one Mesh for one primitive and, when it is skinned or has morph targets, a
    // SkinInstance for it. The primitive's m_useCount must be set, as it is dereferenced and also
    // handed to the destroy callback. A failed creation is reported once per walk and leaves both
    // lists unchanged.
    void makeMesh(const tinygltf::Node& node, ImportedPrimitive& primitive, const glm::dmat4& world, UInt32 nodeSkin,
                  Vector<ObjectRef<Mesh>>& meshes, Vector<ObjectRef<Mesh>>& skinnedMeshes)
    {
        Scene& scene = m_context.m_scene;
        const ObjectRef<Mesh> mesh = CreateImportedObject<Mesh>(scene, "mesh", node.name.c_str(), !m_context.m_warned,
                                                                &Scene::ReleaseMeshStorage, primitive.m_useCount);
        if (!mesh.isValid())
        {
            m_context.m_warned = true;
            return;
        }
        Mesh& record = *mesh.get();
        record.m_firstIndex = primitive.m_indexStart;
        record.m_baseVertex = primitive.m_vertexStart;
        record.m_indexCount = primitive.m_indexCount;
        record.m_vertexCount = primitive.m_vertexCount;
        record.m_material = primitive.m_material;
        record.m_renderPass = Rendering::RenderPass::GetDefaultRenderPassIndex();
        record.m_boundsMin = primitive.m_boundsMin;
        record.m_boundsMax = primitive.m_boundsMax;
        // Equal current and previous matrices mean the mesh starts without apparent motion.
        record.m_matrix = record.m_previousMatrix = glm::mat4(world);
        scene.setObjectMetadata(mesh, m_context.namedMetadata(node.name.empty() ? primitive.m_name.c_str() : node.name.c_str()));
        // Counts this Mesh as a user of the shared storage; the same counter went to
        // Scene::ReleaseMeshStorage above.
        ++*primitive.m_useCount;
        meshes.pushBack(mesh);

        // The node's own skin takes precedence and its instance carries the morph start as well,
        // so the shared morph-only skin is needed just for morphed meshes on unskinned nodes.
        UInt32 skinId = nodeSkin;
        if (skinId == NO_ID && primitive.m_morphStart != ImportedPrimitive::NO_BLOCK)
        {
            // Made on first need and reused for the rest of the walk. It is appended after the
            // file's skins, so glTF skin indices stay valid, and being in m_skins it is handed to
            // the animations like the others.
            if (m_context.m_morphOnlySkin == NO_ID && (m_context.m_morphOnlySkin = CreateSkin()) != NO_ID)
                m_context.m_skins.pushBack(m_context.m_morphOnlySkin);
            skinId = m_context.m_morphOnlySkin;
        }
        SkinData* skin = skinId != NO_ID ? g_skinData.find(skinId) : nullptr;
        // Returning before the claim leaves the flag set on the primitive's skin and morph blocks,
        // so this mesh does not count as their owner.
        if (skin == nullptr)
            return;
        // The first mesh claims the blocks; the import frees what no mesh claimed.
        if (primitive.m_skinStart != ImportedPrimitive::NO_BLOCK)
            primitive.m_skinStart &= ~ImportedPrimitive::CLAIM_BIT;
        // The test protects the marker: clearing bit 31 of NO_BLOCK would give 0x7FFFFFFF, which
        // no longer compares equal to it. A second mesh of the primitive clears a bit that is
        // already clear.
        if (primitive.m_morphStart != ImportedPrimitive::NO_BLOCK)
            primitive.m_morphStart &= ~ImportedPrimitive::CLAIM_BIT;
        SkinInstance instance;
        instance.m_mesh = mesh;
        instance.m_skinStart = primitive.m_skinStart;
        instance.m_morphStart = primitive.m_morphStart != ImportedPrimitive::NO_BLOCK
                                    ? Int32(primitive.m_morphStart | ImportedPrimitive::CLAIM_BIT)
                                    : -1;
        // Inverted in double precision and narrowed afterwards, to lose less accuracy.
        instance.m_inverseMeshMatrix = glm::mat4(glm::inverse(glm::dmat4(record.m_matrix)));
        instance.m_morphTargetCount = primitive.m_targetCount;
        skin->m_instances.pushBack(std::move(instance));
        // The entry lets visit find this instance again from the mesh and set its m_transformId
        // once the node's id is known.
        if (UInt32* entry = g_meshSkins.emplace(mesh->m_id))
            *entry = skinId;
        skinnedMeshes.pushBack(mesh);
    }

    GltfImportContext& m_context;
    const tinygltf::Model& m_model;
    Vector<Int32> m_parents; // by node index: the node that led the walk to it, ROOT, NOT_VISITED, or LISTED once named
    bool m_warnedHierarchy = false;
};
} // namespace

// Has to run before GetGltfMeshJointLimits and the walk, which read the tables sized here. A skin
// whose record or matrix array cannot be allocated is passed over and adds no joint uses.
void ImportGltfSkins(GltfImportContext& context)
{
    const tinygltf::Model& model = context.m_model;
    context.m_jointUses.resize(UInt32(model.nodes.size()));
    context.m_skins.resize(UInt32(model.skins.size()));
    context.m_skinJointCounts.resize(UInt32(model.skins.size()));
    for (UInt32 s = 0; s < model.skins.size(); ++s)
    {
        const tinygltf::Skin& source = model.skins[s];
        const UInt32 id = CreateSkin();
        context.m_skins[s] = id;
        if (id == NO_ID)
            continue;
        const AccessorReader inverseBindMatrices = makeAccessorReader(model, source.inverseBindMatrices);
        // A joint counts only if it has both a list entry and a matrix: 20 joints with 18 matrices
        // give 18.
        const UInt32 count = UInt32(std::min<size_t>(inverseBindMatrices.m_count, source.joints.size()));
        SkinData& skin = *g_skinData.find(id);
        if (!skin.m_inverseBindMatrices.resize(count))
            continue;
        context.m_skinJointCounts[s] = count;
        for (UInt32 k = 0; k < count; ++k)
        {
            const int joint = source.joints[k];
            // One node may be a joint of several skins, so uses are collected in a list per node.
            // An invalid joint adds no use but still gets its matrix below, which keeps position k
            // in line with the joint numbers stored in the vertices.
            if (joint >= 0 && size_t(joint) < model.nodes.size())
                context.m_jointUses[UInt32(joint)].pushBack({id, k});
            skin.m_inverseBindMatrices[k] = inverseBindMatrices.readMat4(k, glm::mat4(1.0f));
        }
    }
}

// Looks at all nodes of the model, not only those of the scene that is walked, so a limit may be
// lower than the walked nodes need but not higher.
Vector<UInt32> GetGltfMeshJointLimits(const GltfImportContext& context)
{
    const tinygltf::Model& model = context.m_model;
    Vector<UInt32> limits;
    Vector<UInt8> placed;
    limits.resize(UInt32(model.meshes.size()));
    placed.resize(UInt32(model.meshes.size()));
    for (const tinygltf::Node& node : model.nodes)
        if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size() && node.skin >= 0 &&
            UInt32(node.skin) < context.m_skinJointCounts.size())
        {
            const UInt32 count = context.m_skinJointCounts[UInt32(node.skin)];
            // The placed flag tells a first skin from a limit of 0; a plain minimum against the
            // initial 0 would stay 0. Skins of 40 and 25 joints on one mesh give 40, then 25.
            limits[UInt32(node.mesh)] = placed[UInt32(node.mesh)] ? std::min(limits[UInt32(node.mesh)], count) : count;
            placed[UInt32(node.mesh)] = 1;
        }
    return limits;
}

void ImportGltfAnimations(GltfImportContext& context)
{
    const tinygltf::Model& model = context.m_model;
    context.m_animations.resize(UInt32(model.animations.size()));
    context.m_nodeIds.resize(UInt32(model.nodes.size()));
    std::fill(context.m_nodeIds.begin(), context.m_nodeIds.end(), NO_ID);
    // Entries are read as 0 for nodes that no channel drives, so this counts on resize zeroing new
    // elements.
    context.m_unbound.resize(UInt32(model.nodes.size()));
    context.m_warned = false;
    // One budget for the whole import: what the first animation uses is missing for the later
    // ones.
    UInt64 budget = kMaxGltfAnimationEntries;
    bool warnedBudget = false;
    for (UInt32 a = 0; a < model.animations.size(); ++a)
        for (const tinygltf::AnimationChannel& channel : model.animations[a].channels)
        {
            const ChannelResult result = ImportChannel(context, a, channel, budget);
            // Leaves the channel loop only; the next animation still tries to make its own object.
            if (result == CHANNEL_NO_ANIMATION)
                break;
            if (result == CHANNEL_TOO_LARGE && !warnedBudget)
            {
                FW_WARN("glTF animation `%s' holds more keys than one import takes; channel skipped (0x%x: %s)",
                        model.animations[a].name.c_str(), ERROR_CODE_OUT_OF_MEMORY, GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
                warnedBudget = true;
            }
        }
}

// The order matters: all roots are walked, then unused skins and ids are released, and only then
// are the animations given their lists, so that they hold nothing already released.
void WalkGltfScene(GltfImportContext& context)
{
    const tinygltf::Model& model = context.m_model;
    // A file that names no default scene has -1 here and gets scene 0; an index past the end gets
    // the last scene. The model must have at least one scene, since std::clamp needs an upper
    // bound that is not below the lower one.
    const Int32 sceneIndex = std::clamp(model.defaultScene, 0, Int32(model.scenes.size()) - 1);
    const std::vector<int>& roots = model.scenes[size_t(sceneIndex)].nodes;
    context.m_warned = false;
    context.m_morphOnlySkin = NO_ID;
    NodeWalk walk(context);
    for (const int root : roots)
        walk.visit(root, NodeWalk::ROOT, glm::dmat4(1.0), false, 0);

    // Skins that no mesh took, and channel targets the walk did not meet.
    for (const UInt32 skin : context.m_skins)
        if (const SkinData* data = skin != NO_ID ? g_skinData.find(skin) : nullptr; data != nullptr && data->m_instances.isEmpty())
            ReleaseSkin(skin);
    // No id may be taken between this loop and the channel pass below: that pass recognises the
    // released ids by isInUse, and a reused one would look valid.
    for (UInt32 i = 0; i < context.m_unbound.size(); ++i)
        if (context.m_unbound[i] != 0)
            ReleaseNodeRecords(context.m_nodeIds[i]);

    // A root listed twice is held once; one reached below another root is not a root.
    Vector<UInt32> rootIds;
    for (const int root : roots)
        if (walk.isWalkedRoot(root) && context.m_nodeIds[UInt32(root)] != NO_ID)
        {
            rootIds.pushBack(context.m_nodeIds[UInt32(root)]);
            walk.markListed(root);
        }

    // Every animation of the file holds the same roots and skins.
    for (const ObjectRef<Animation>& animation : context.m_animations)
    {
        AnimationData* data = animation.isValid() ? g_animationData.find(animation->m_id) : nullptr;
        if (data == nullptr)
            continue;
        // A released id goes to the next node that takes one, maybe another model's: the
        // channels of nodes the walk did not meet must not drive it.
        for (AnimationChannel& channel : data->m_channels)
            if (!g_animationNodeIds.isInUse(channel.m_node))
                channel.m_node = NO_ID;
        for (const UInt32 root : rootIds)
            data->m_rootNodes.pushBack(root);
        // m_skins still holds the ids of skins released above, so each is looked up again before
        // it is listed.
        for (const UInt32 skin : context.m_skins)
            if (skin != NO_ID && g_skinData.find(skin) != nullptr)
                data->m_skins.pushBack(skin);
    }
}
} // namespace Framework::Internal
