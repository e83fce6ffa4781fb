/*
 * Poses node hierarchies from keyframe channels and manages the records behind Animation objects.
 * Evaluation takes two passes: channels write into the targets of their nodes, then a walk from
 * the roots multiplies matrices down the tree and hands them to meshes, skin joints and cameras.
 * Records sit in global tables keyed by id and may move when one is added, so code that adds
 * records looks them up again. The walks share one global stamp, so one must finish before the
 * next begins. Re-targeting clones a hierarchy so that the same motion drives another camera or
 * other meshes.
 */
#include "Framework/Scene/Animation.h"

#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/Skinning.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Framework
{
AnimationIdPool g_animationNodeIds;
AnimationIdPool g_skinIds;
// Keyed by the id of the Animation object; the three tables below are keyed by ids from
// g_animationNodeIds.
SparseSet<AnimationData> g_animationData;
SparseSet<AnimationNode> g_animationNodes;
// The pose being built for a node. A node without an entry cannot be moved by a channel and is
// placed by its m_localMatrix.
SparseSet<AnimationTarget> g_animationTargets;
// How many owners a node has; ReleaseNode deletes the node with the last one.
SparseSet<UInt32> g_animationNodeRefCounts;

// Free ids form a linked list inside m_links: m_head is the first, and a free entry holds the next
// id or END. When the list is empty the array grows by about half: capacity 0 becomes 2, then 5,
// then 10. Returns NO_ID when it cannot grow.
UInt32 AnimationIdPool::take()
{
    if (m_head == END)
    {
        const UInt32 capacity = m_links.size();
        // Worked out in 64 bits so that the limit test sees the true size; ids must fit the Int32
        // links.
        const UInt64 grown = UInt64(capacity) + (UInt64(capacity) + 3) / 2 + 1;
        if (grown > UInt64(std::numeric_limits<Int32>::max()) || !m_links.resize(UInt32(grown)))
            return NO_ID;
        // Growing from 2 to 5 links 2 to 3 and 3 to 4 and ends the list at 4; id 2 is then handed
        // out and 3 becomes the head.
        for (UInt32 id = capacity; id < UInt32(grown); ++id)
            m_links[id] = id + 1 < UInt32(grown) ? Int32(id + 1) : END;
        m_head = Int32(capacity);
    }
    const UInt32 id = UInt32(m_head);
    m_head = m_links[id];
    m_links[id] = IN_USE;
    return id;
}

// The released id becomes the head and so is the next one taken. An id that is not in use is
// ignored, since linking it in twice would hand it to two users.
void AnimationIdPool::release(UInt32 id)
{
    if (!isInUse(id))
        return;
    m_links[id] = m_head;
    m_head = Int32(id);
}

// Expects unit quaternions; f runs from 0 at a to 1 at b.
glm::dquat SlerpShortest(const glm::dquat& a, const glm::dquat& b, double f)
{
    glm::dquat end = b;
    double cosTheta = glm::dot(a, b);
    // A quaternion and its negative are the same rotation, so a negative dot product means the
    // other sign is nearer: at -0.5 the arc is 120 degrees, after the flip 60.
    if (cosTheta < 0.0)
    {
        end = -b;
        cosTheta = -cosTheta;
    }
    // For nearly equal quaternions sin(angle) goes to zero and could not be divided by, so the
    // components are blended linearly. A cosine rounded above 1 lands here too and does not reach
    // acos.
    if (cosTheta > 1.0 - std::numeric_limits<double>::epsilon())
        return glm::dquat(glm::mix(a.w, end.w, f), glm::mix(a.x, end.x, f), glm::mix(a.y, end.y, f),
                          glm::mix(a.z, end.z, f));
    const double angle = std::acos(cosTheta);
    // At f = 0.5 and 60 degrees both weights are sin 30 / sin 60, about 0.577.
    return (std::sin((1.0 - f) * angle) * a + std::sin(f * angle) * end) / std::sin(angle);
}

// Starts from 0, so the result is never positive: channels that begin at 0.5 and 1 give 0, one
// that begins at -1 gives -1. Reading just the first key relies on times in ascending order.
float Animation::getStartTime() const
{
    float start = 0.0f;
    if (const AnimationData* data = g_animationData.find(m_id))
        for (const AnimationChannel& channel : data->m_channels)
            if (!channel.m_times.isEmpty())
                start = std::min(start, channel.m_times[0]);
    return start;
}

// The counterpart with the last keys: never below 0, and 0 without a record.
float Animation::getEndTime() const
{
    float end = 0.0f;
    if (const AnimationData* data = g_animationData.find(m_id))
        for (const AnimationChannel& channel : data->m_channels)
            if (!channel.m_times.isEmpty())
                end = std::max(end, channel.m_times[channel.m_times.size() - 1]);
    return end;
}

namespace
{
// Identifies the current walk; a node whose m_walkStamp equals it has been reached. Starting a
// walk inside a running one would make the outer walk forget its visits.
UInt32 s_walkStamp = 0;

// Starts a walk in which every node is visited at most once.
void BeginWalk()
{
    // When the counter wraps, old stamps could match a new walk, so the nodes are reset to 0 and
    // counting resumes at 1.
    if (++s_walkStamp == 0)
    {
        for (AnimationNode& node : g_animationNodes)
            node.m_walkStamp = 0;
        s_walkStamp = 1;
    }
}

// False when the node was already reached in this walk or lies too deep; marks it reached.
bool EnterNode(AnimationNode& node, UInt32 depth)
{
    // A node refused for its depth is not marked, so a shorter path can still reach it in the same
    // walk. The stamp test is what ends the recursion on a cyclic hierarchy.
    if (node.m_walkStamp == s_walkStamp || depth >= kMaxAnimationNodeDepth)
        return false;
    node.m_walkStamp = s_walkStamp;
    return true;
}

// Poses one target from one channel at time t.
void EvaluateChannel(const AnimationChannel& channel, AnimationTarget& target, float t)
{
    const UInt32 n = channel.m_times.size();
    // The first key at or after t, or n past the last one. With linear keys at 0, 1 and 2 and t =
    // 1.25, e is 2, the pair is keys 1 and 2, and f becomes 0.25.
    const UInt32 e = UInt32(std::lower_bound(channel.m_times.begin(), channel.m_times.end(), t) - channel.m_times.begin());
    double f = 0.0;
    // For ascending times the search leaves times[e - 1] < t <= times[e], so the divisor is above
    // zero even with duplicate times. Other interpolations keep f at 0 and hold the earlier key of
    // the pair.
    if (channel.m_interpolation == ANIMATION_INTERPOLATION_LINEAR && e > 0 && e < n)
        f = (double(t) - channel.m_times[e - 1]) / (double(channel.m_times[e]) - channel.m_times[e - 1]);
    // Keys of the pair: the first key twice before the start, the last twice after the end.
    const UInt32 keyA = e == 0 ? 0 : e - 1;
    const UInt32 keyB = e == 0 ? 0 : (e == n ? n - 1 : e);

    const Vector<glm::vec4>& values = channel.m_values;
    if (channel.m_path == ANIMATION_PATH_WEIGHTS)
    {
        const UInt32 weightCount = target.m_weights.size();
        // Weights lie end to end as single floats across the vec4 values. With a stride of 3,
        // weight 1 of key 2 is float 7, found in values[1][3].
        const UInt32 stride = channel.m_weightsPerKey != 0 ? channel.m_weightsPerKey : weightCount;
        const UInt64 floatCount = UInt64(values.size()) * 4;
        const UInt32 count = std::min(weightCount, stride);
        for (UInt32 j = 0; j < count; ++j)
        {
            const UInt64 ia = UInt64(keyA) * stride + j;
            const UInt64 ib = UInt64(keyB) * stride + j;
            // The channel has too few values: the remaining weights keep what they had.
            if (ib >= floatCount || ia >= floatCount)
                break;
            const double a = values[UInt32(ia / 4)][int(ia % 4)];
            const double b = values[UInt32(ib / 4)][int(ib % 4)];
            target.m_weights[j] = float((1.0 - f) * a + f * b);
        }
        return;
    }
    // A channel with fewer values than keys holds its last value.
    if (values.isEmpty())
        return;
    const glm::vec4& a = values[std::min(keyA, values.size() - 1)];
    const glm::vec4& b = values[std::min(keyB, values.size() - 1)];
    switch (channel.m_path)
    {
    case ANIMATION_PATH_TRANSLATION:
        target.m_translation = (1.0 - f) * glm::dvec3(a) + f * glm::dvec3(b);
        break;
    case ANIMATION_PATH_ROTATION:
        // The vec4 stores x, y, z, w, while the dquat constructor takes w first.
        target.m_rotation = SlerpShortest(glm::dquat(a.w, a.x, a.y, a.z), glm::dquat(b.w, b.x, b.y, b.z), f);
        break;
    case ANIMATION_PATH_SCALE:
        target.m_scale = (1.0 - f) * glm::dvec3(a) + f * glm::dvec3(b);
        break;
    default:
        break;
    }
}

// Translation times rotation times scale. GLM matrices are column-major, so scaling the three
// rotation columns applies the scale first: with no rotation, scale 2 and translation 5 along x,
// the point x = 1 goes to 7.
glm::dmat4 ComposeTRS(const glm::dvec3& translation, const glm::dquat& rotation, const glm::dvec3& scale)
{
    glm::dmat4 matrix = glm::mat4_cast(rotation);
    matrix[0] *= scale.x;
    matrix[1] *= scale.y;
    matrix[2] *= scale.z;
    matrix[3] = glm::dvec4(translation, 1.0);
    return matrix;
}

// Places the node under its parent, then the children under the node. A node that can be reached
// by two paths takes its matrix from the first.
void UpdateNode(UInt32 nodeId, const glm::dmat4& parentWorldMatrix, UInt32 depth)
{
    AnimationNode* node = g_animationNodes.find(nodeId);
    if (node == nullptr || !EnterNode(*node, depth))
        return;
    glm::dmat4 world;
    if (AnimationTarget* target = g_animationTargets.find(nodeId))
    {
        world = parentWorldMatrix * ComposeTRS(target->m_translation, target->m_rotation, target->m_scale);
        // The target returns to the node's rest pose once used, so a part that no channel writes
        // before the next walk falls back to it instead of repeating this pose.
        target->m_translation = node->m_translation;
        target->m_rotation = node->m_rotation;
        target->m_scale = node->m_scale;
    }
    else
        world = parentWorldMatrix * node->m_localMatrix;

    // The walk adds and removes no node, so the record stays where it is.
    for (const UInt32 child : node->m_children)
        UpdateNode(child, world, depth + 1);
    for (const AnimationJointUse& use : node->m_jointUses)
    {
        SkinData* skin = g_skinData.find(use.m_skin);
        // The joint index is checked against both lists, since it comes from the node and not from
        // the skin. The inverse bind matrix takes a vertex into the joint's space and world
        // carries it to its animated place; the product is formed in double and narrowed last.
        if (skin != nullptr && use.m_joint < skin->m_jointMatrices.size() &&
            use.m_joint < skin->m_inverseBindMatrices.size())
            skin->m_jointMatrices[use.m_joint] = glm::mat4(world * glm::dmat4(skin->m_inverseBindMatrices[use.m_joint]));
    }
    for (const ObjectRef<Mesh>& meshRef : node->m_meshes)
        if (Mesh* mesh = meshRef.get())
            mesh->m_matrix = glm::mat4(world);
    if (Camera* camera = node->m_camera.get())
        Runtime::GetCameraLookAt(world, *camera);
    node->m_worldMatrix = world;
}

// Depth first over the roots; true at the first node that `visit` accepts.
template <typename Visit>
bool AnyNode(UInt32 nodeId, const Visit& visit, UInt32 depth)
{
    AnimationNode* node = g_animationNodes.find(nodeId);
    if (node == nullptr || !EnterNode(*node, depth))
        return false;
    if (visit(*node))
        return true;
    for (const UInt32 child : node->m_children)
        if (AnyNode(child, visit, depth + 1))
            return true;
    return false;
}

// One walk serves the roots together: a node rejected under one root need not be tested again
// under another.
template <typename Visit>
bool AnyNodeOfAnimation(UInt32 animationId, const Visit& visit)
{
    const AnimationData* data = animationId != ObjectBase::INVALID_ID ? g_animationData.find(animationId) : nullptr;
    if (data == nullptr)
        return false;
    BeginWalk();
    for (const UInt32 root : data->m_rootNodes)
        if (AnyNode(root, visit, 0))
            return true;
    return false;
}

// Takes one owner from the node and from its subtree, children first. Children lose an owner even
// when the node itself survives, because owners are counted per node: with a count of 2
// throughout, one call leaves 1 everywhere and a second deletes the nodes.
void ReleaseNode(UInt32 nodeId, UInt32 depth)
{
    // Also stops at a node that this walk has already deleted by another path.
    if (!g_animationNodeIds.isInUse(nodeId))
        return;
    if (AnimationNode* node = g_animationNodes.find(nodeId); node != nullptr && !EnterNode(*node, depth))
        return;
    // Releasing a child may remove records and move this one: look it up again each time.
    for (UInt32 i = 0;; ++i)
    {
        const AnimationNode* node = g_animationNodes.find(nodeId);
        if (node == nullptr || i >= node->m_children.size())
            break;
        ReleaseNode(node->m_children[i], depth + 1);
    }
    // A node without a count is treated as having lost its last owner.
    UInt32* owners = g_animationNodeRefCounts.find(nodeId);
    if (owners != nullptr && *owners > 1)
    {
        --*owners;
        return;
    }
    g_animationNodes.remove(nodeId);
    g_animationNodeRefCounts.remove(nodeId);
    g_animationTargets.remove(nodeId);
    // Returned after its records are gone, because the pool may hand the id out again at once.
    g_animationNodeIds.release(nodeId);
}

template <typename T, typename Drop>
void RemoveIf(Vector<T>& values, const Drop& drop)
{
    // remove_if moves the kept values to the front in their order, and the loop pops the rest:
    // dropping 4 from 4, 7, 4, 9 leaves 7, 9 after two pops.
    const T* kept = std::remove_if(values.begin(), values.end(), drop);
    while (values.end() != kept)
        values.popBack();
}

template <typename T>
void CopyVector(Vector<T>& destination, const Vector<T>& source)
{
    // The destination is cleared first, so it must not be the source itself.
    destination.clear();
    destination.reserve(source.size());
    for (const T& value : source)
        destination.pushBack(value);
}

// Copies a hierarchy for re-targeting. Children are cloned before their parent, a node met
// twice is cloned once, and a link back to a node still being cloned (a cycle) is dropped.
class HierarchyCloner
{
public:
    // Meshes, joint uses and cameras of a clone; the cloner keeps none by default.
    struct Placement
    {
        // Called when the clone has its pose and children. Both references point into
        // g_animationNodes, so an implementation must not add nodes.
        virtual void place(const AnimationNode& source, AnimationNode& clone) const = 0;
    };

    // Keeps a reference, so the placement must outlive the cloner.
    explicit HierarchyCloner(const Placement& placement) : m_placement(placement) {}

    // The clone's id, or NO_ID when the node cannot be cloned.
    UInt32 clone(UInt32 sourceId, UInt32 depth = 0)
    {
        // Also answers for a node still being cloned, whose entry is NO_ID. If A has child B and B
        // has child A, the inner A yields NO_ID, so the clone of B gets no child and the loop is
        // cut there.
        if (const UInt32* mapped = m_map.find(sourceId))
            return *mapped;
        // A node refused here gets no entry in the map, so a shorter path may still clone it.
        if (g_animationNodes.find(sourceId) == nullptr || depth >= kMaxAnimationNodeDepth)
            return AnimationIdPool::NO_ID;
        UInt32* inProgress = m_map.emplace(sourceId);
        if (inProgress == nullptr)
            return AnimationIdPool::NO_ID;
        *inProgress = AnimationIdPool::NO_ID;

        Vector<UInt32> children;
        for (UInt32 i = 0;; ++i)
        {
            // Looked up on each round, because cloning a child adds records and may move this one.
            const AnimationNode* source = g_animationNodes.find(sourceId);
            if (i >= source->m_children.size())
                break;
            const UInt32 child = clone(source->m_children[i], depth + 1);
            if (child != AnimationIdPool::NO_ID)
                children.pushBack(child);
        }

        const UInt32 id = g_animationNodeIds.take();
        AnimationNode* node = id != AnimationIdPool::NO_ID ? g_animationNodes.emplace(id) : nullptr;
        UInt32* owners = node != nullptr ? g_animationNodeRefCounts.emplace(id) : nullptr;
        if (owners == nullptr)
        {
            g_animationNodes.remove(id);
            g_animationNodeIds.release(id);
            // Without an entry, mapped reports the node as not cloned, and its channels are left
            // out.
            m_map.remove(sourceId);
            return AnimationIdPool::NO_ID;
        }
        *owners = 1;
        const AnimationNode& source = *g_animationNodes.find(sourceId);
        node = g_animationNodes.find(id);
        // The pose is copied here; which objects the clone drives is left to place.
        node->m_worldMatrix = source.m_worldMatrix;
        node->m_localMatrix = source.m_localMatrix;
        node->m_translation = source.m_translation;
        node->m_rotation = source.m_rotation;
        node->m_scale = source.m_scale;
        node->m_children = std::move(children);
        m_placement.place(source, *node);

        // If the new target cannot be made, the clone is still placed, by its m_localMatrix.
        if (const AnimationTarget* sourceTarget = g_animationTargets.find(sourceId))
        {
            AnimationTarget copy = CopyTarget(*sourceTarget); // emplace may move the source
            if (AnimationTarget* target = g_animationTargets.emplace(id))
                *target = std::move(copy);
        }
        *m_map.find(sourceId) = id;
        return id;
    }

    // Looks up without cloning, so it is useful only after the roots have been cloned.
    UInt32 mapped(UInt32 sourceId) const
    {
        const UInt32* id = m_map.find(sourceId);
        return id != nullptr ? *id : AnimationIdPool::NO_ID;
    }

    // Roots and the channels of mapped nodes, node ids rewritten.
    void fillAnimation(const AnimationData& source, AnimationData& destination)
    {
        // Roots go first, because cloning them fills the map that the channels are matched
        // against.
        for (const UInt32 root : source.m_rootNodes)
        {
            const UInt32 id = clone(root);
            if (id != AnimationIdPool::NO_ID)
                destination.m_rootNodes.pushBack(id);
        }
        for (const AnimationChannel& channel : source.m_channels)
        {
            const UInt32 id = mapped(channel.m_node);
            if (id == AnimationIdPool::NO_ID)
                continue;
            AnimationChannel& copy = destination.m_channels.emplaceBack();
            copy.m_node = id;
            CopyVector(copy.m_times, channel.m_times);
            CopyVector(copy.m_values, channel.m_values);
            copy.m_interpolation = channel.m_interpolation;
            copy.m_path = channel.m_path;
            copy.m_weightsPerKey = channel.m_weightsPerKey;
        }
    }

private:
    static AnimationTarget CopyTarget(const AnimationTarget& source)
    {
        AnimationTarget copy;
        copy.m_translation = source.m_translation;
        copy.m_rotation = source.m_rotation;
        copy.m_scale = source.m_scale;
        CopyVector(copy.m_weights, source.m_weights);
        return copy;
    }

    const Placement& m_placement;
    SparseSet<UInt32> m_map; // source node id -> clone id (NO_ID while being cloned)
};

ObjectRef<Animation> CreateRetargetedAnimation(Scene& scene)
{
    const ObjectRef<Animation> animation = scene.createObject<Animation>();
    if (!animation.isValid())
        FW_WARN("Failed to create animation source for re-targeting (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
    return animation;
}

// The new Animation's record, after checking that the source has one. Records are looked up
// by id throughout: creating one may move every other record of its table.
AnimationData* CreateRetargetedData(Scene& scene, const ObjectRef<Animation>& animation, UInt32 sourceId)
{
    AnimationData* data = g_animationData.find(sourceId) ? g_animationData.emplace(animation->m_id) : nullptr;
    // The new Animation is destroyed here on failure, so callers just return an empty reference.
    if (data == nullptr)
        scene.destroyObject(animation);
    return data;
}
} // namespace

void Internal::ReleaseSkin(UInt32 skinId)
{
    // References are stripped before the id goes back to the pool: once it is reused, old joint
    // uses would write into the new skin's matrices.
    for (AnimationData& data : g_animationData)
        RemoveIf(data.m_skins, [skinId](UInt32 skin) { return skin == skinId; });
    for (AnimationNode& node : g_animationNodes)
        RemoveIf(node.m_jointUses, [skinId](const AnimationJointUse& use) { return use.m_skin == skinId; });
    g_skinData.remove(skinId);
    g_skinIds.release(skinId);
}

void Scene::EvaluateAnimation(UInt32 animationId, float time)
{
    const AnimationData* data = animationId != ObjectBase::INVALID_ID ? g_animationData.find(animationId) : nullptr;
    if (data == nullptr)
        return;
    // First pass: channels overwrite just the parts they animate, on top of the rest pose that the
    // last walk put back.
    for (const AnimationChannel& channel : data->m_channels)
    {
        AnimationTarget* target = g_animationTargets.find(channel.m_node);
        if (target == nullptr || g_animationNodes.find(channel.m_node) == nullptr || channel.m_times.isEmpty())
            continue;
        EvaluateChannel(channel, *target, time);
    }
    // Second pass, one walk for the roots together, so a node under two of them is placed once.
    BeginWalk();
    for (const UInt32 root : data->m_rootNodes)
        UpdateNode(root, glm::dmat4(1.0), 0);
}

void Scene::UpdateAnimationNode(UInt32 nodeId, const glm::dmat4& parentWorldMatrix)
{
    // Reads no channels: nodes take whatever pose their targets hold at this moment.
    BeginWalk();
    UpdateNode(nodeId, parentWorldMatrix, 0);
}

bool Scene::AnimationHasTargets(UInt32 animationId)
{
    // Only cameras count here; an animation that moves nothing but meshes gives false.
    return AnyNodeOfAnimation(animationId, [](const AnimationNode& node) { return node.m_camera.isValid(); });
}

bool Scene::AnimationTargetsObject(UInt32 animationId, UInt32 cameraId)
{
    if (cameraId == ObjectBase::INVALID_ID)
        return false;
    return AnyNodeOfAnimation(animationId, [cameraId](const AnimationNode& node) {
        const Camera* camera = node.m_camera.get();
        return camera != nullptr && camera->m_id == cameraId;
    });
}

bool Scene::AnimationNodeHasGeometry(UInt32 nodeId)
{
    // Covers the node itself and the nodes below it. Joint uses count because a joint deforms a
    // skinned mesh that its node does not hold.
    BeginWalk();
    return AnyNode(
        nodeId, [](const AnimationNode& node) { return !node.m_meshes.isEmpty() || !node.m_jointUses.isEmpty(); }, 0);
}

void Scene::ReleaseAnimationNode(UInt32 nodeId)
{
    BeginWalk();
    ReleaseNode(nodeId, 0);
}

void Scene::ReleaseAnimationData(void* object, ObjectMetadata*, void*)
{
    const UInt32 id = static_cast<const Animation*>(object)->m_id;
    AnimationData* data = g_animationData.find(id);
    if (data == nullptr)
        return;
    // One walk for all roots: a node reached from two roots loses one owner, this Animation.
    BeginWalk();
    for (const UInt32 root : data->m_rootNodes)
        ReleaseNode(root, 0);
    // Skins made by the mesh re-targeting below belong to their Animation; without the flag they
    // are left alone. The lookup keeps an id that is already gone from being released again.
    if (data->m_ownsSkins)
        for (const UInt32 skin : data->m_skins)
            if (g_skinData.find(skin) != nullptr)
            {
                g_skinData.remove(skin);
                g_skinIds.release(skin);
            }
    // The record goes last, because data points into it.
    g_animationData.remove(id);
}

// The result drives toCamera alone: nodes and channels are cloned, while meshes, joint uses, skins
// and cameras other than fromCamera are left out.
ObjectRef<Animation> Scene::createAnimationSource(const ObjectRef<Animation>& source, const ObjectRef<Camera>& fromCamera,
                                                  const ObjectRef<Camera>& toCamera)
{
    if (!source.isValid() || !fromCamera.isValid() || !toCamera.isValid())
        return {};
    const ObjectRef<Animation> animation = CreateRetargetedAnimation(*this);
    if (!animation.isValid())
        return {};
    const UInt32 sourceId = source->m_id;
    AnimationData* data = CreateRetargetedData(*this, animation, sourceId);
    if (data == nullptr)
        return {};

    struct CameraPlacement : HierarchyCloner::Placement
    {
        const ObjectRef<Camera>& m_from;
        const ObjectRef<Camera>& m_to;
        CameraPlacement(const ObjectRef<Camera>& from, const ObjectRef<Camera>& to) : m_from(from), m_to(to) {}
        void place(const AnimationNode& source, AnimationNode& clone) const override
        {
            if (source.m_camera.isValid() && source.m_camera == m_from)
                clone.m_camera = m_to;
        }
    };
    const CameraPlacement placement(fromCamera, toCamera);
    HierarchyCloner cloner(placement);
    AnimationData copy;
    cloner.fillAnimation(*g_animationData.find(sourceId), copy);
    *g_animationData.find(animation->m_id) = std::move(copy);
    return animation;
}

// Pairs the two arrays by index. The order of steps matters: skins are cloned first, because the
// node placement translates joint uses through skinMap, and the node ids in the skin instances are
// rewritten last, because they need the cloner's finished map.
template <>
ObjectRef<Animation> Scene::createAnimationSource<Mesh>(const ObjectRef<Animation>& source,
                                                        const ObjectRef<Mesh>* fromMeshes,
                                                        const ObjectRef<Mesh>* toMeshes, UInt32 count)
{
    if (!source.isValid() || fromMeshes == nullptr || toMeshes == nullptr || count == 0)
        return {};
    const ObjectRef<Animation> animation = CreateRetargetedAnimation(*this);
    if (!animation.isValid())
        return {};
    const UInt32 sourceId = source->m_id;
    if (CreateRetargetedData(*this, animation, sourceId) == nullptr)
        return {};

    // Source mesh slot -> target mesh; the first pair for a slot wins.
    SparseSet<ObjectRef<Mesh>> meshMap;
    // The key is the low 16 bits of the handle, and mapMesh has to mask in the same way: 0x30005
    // is stored under 5.
    for (UInt32 i = 0; i < count; ++i)
        if (fromMeshes[i].isValid() && toMeshes[i].isValid() && meshMap.find(fromMeshes[i].m_handle & 0xFFFF) == nullptr)
            if (ObjectRef<Mesh>* target = meshMap.emplace(fromMeshes[i].m_handle & 0xFFFF))
                *target = toMeshes[i];
    const auto mapMesh = [&meshMap](const ObjectRef<Mesh>& mesh) -> const ObjectRef<Mesh>* {
        return mesh.isValid() ? meshMap.find(mesh.m_handle & 0xFFFF) : nullptr;
    };

    AnimationData copy;
    // Makes ReleaseAnimationData free the skins cloned below.
    copy.m_ownsSkins = 1;
    SparseSet<UInt32> skinMap;
    const UInt32 sourceSkinCount = g_animationData.find(sourceId)->m_skins.size();
    for (UInt32 s = 0; s < sourceSkinCount; ++s)
    {
        const UInt32 sourceSkinId = g_animationData.find(sourceId)->m_skins[s];
        const SkinData* sourceSkin = g_skinData.find(sourceSkinId);
        if (sourceSkin == nullptr)
            continue;
        Vector<SkinInstance> instances;
        for (const SkinInstance& instance : sourceSkin->m_instances)
            if (const ObjectRef<Mesh>* target = mapMesh(instance.m_mesh))
            {
                SkinInstance& copied = instances.emplaceBack(instance);
                copied.m_mesh = *target;
                // Clears the top bit, so 0x80000010 becomes 0x10. The value with all bits set is
                // kept, as masking would turn it into 0x7FFFFFFF.
                if (UInt32(copied.m_morphStart) != 0xFFFFFFFFu)
                    copied.m_morphStart = Int32(UInt32(copied.m_morphStart) & 0x7FFFFFFFu);
            }
        // No mapped mesh uses this skin, so it is not cloned, and MeshPlacement drops the joint
        // uses that refer to it.
        if (instances.isEmpty())
            continue;
        const UInt32 skinId = g_skinIds.take();
        SkinData* skin = skinId != AnimationIdPool::NO_ID ? g_skinData.emplace(skinId) : nullptr;
        UInt32* mappedSkin = skin != nullptr ? skinMap.emplace(sourceSkinId) : nullptr;
        // When a record cannot be made, this skin is given up and the loop goes on with the
        // others.
        if (mappedSkin == nullptr)
        {
            g_skinData.remove(skinId);
            g_skinIds.release(skinId);
            continue;
        }
        *mappedSkin = skinId;
        sourceSkin = g_skinData.find(sourceSkinId); // the new record may have moved it
        CopyVector(skin->m_inverseBindMatrices, sourceSkin->m_inverseBindMatrices);
        // Has to match the bind matrices in length, as UpdateNode checks a joint index against
        // both lists. Identity stands until the first evaluation.
        skin->m_jointMatrices.resize(skin->m_inverseBindMatrices.size());
        for (glm::mat4& matrix : skin->m_jointMatrices)
            matrix = glm::mat4(1.0f);
        skin->m_instances = std::move(instances);
        copy.m_skins.pushBack(skinId);
    }

    struct MeshPlacement : HierarchyCloner::Placement
    {
        const decltype(mapMesh)& m_mapMesh;
        const SparseSet<UInt32>& m_skinMap;
        MeshPlacement(const decltype(mapMesh)& map, const SparseSet<UInt32>& skins) : m_mapMesh(map), m_skinMap(skins) {}
        void place(const AnimationNode& source, AnimationNode& clone) const override
        {
            // Only the skin id changes: joint indices stay valid because the bind matrices were
            // copied in order.
            for (const AnimationJointUse& use : source.m_jointUses)
                if (const UInt32* skin = m_skinMap.find(use.m_skin))
                    clone.m_jointUses.pushBack({*skin, use.m_joint});
            for (const ObjectRef<Mesh>& mesh : source.m_meshes)
                if (const ObjectRef<Mesh>* target = m_mapMesh(mesh))
                    clone.m_meshes.pushBack(*target);
        }
    };
    const MeshPlacement placement(mapMesh, skinMap);
    HierarchyCloner cloner(placement);
    cloner.fillAnimation(*g_animationData.find(sourceId), copy);

    // Up to here the copied instances still name nodes of the source hierarchy. A negative id is
    // left as it is.
    for (const UInt32 skinId : copy.m_skins)
        for (SkinInstance& instance : g_skinData.find(skinId)->m_instances)
            if (instance.m_transformId >= 0)
            {
                const UInt32 mapped = cloner.mapped(UInt32(instance.m_transformId));
                if (mapped != AnimationIdPool::NO_ID)
                    instance.m_transformId = Int32(mapped);
            }
    *g_animationData.find(animation->m_id) = std::move(copy);
    return animation;
}
} // namespace Framework
