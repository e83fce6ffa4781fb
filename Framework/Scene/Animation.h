#pragma once

#include "Framework/Scene/SceneObjects.h"
#include "Framework/SparseSet.h"
#include "Framework/Vector.h"

#include <glm/ext/matrix_double4x4.hpp>
#include <glm/ext/quaternion_double.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

// An Animation object is only a header: its channels, the node hierarchy it poses and the
// pose the channels write live in process-wide tables keyed by ids. Importers fill them; node
// families evaluate an animation at a time of their choosing; the walk writes mesh local
// matrices, skin joint matrices (read by the skinning update) and camera eye, target and up.
// Poses and matrices are computed in doubles and narrowed to float where they are written.
// Main thread only.

namespace Framework
{
// Ids of animation nodes and skins: a free list that grows by about a half when it runs dry
// (capacity c becomes c + (c + 3) / 2 + 1), taking new ids in increasing order and reusing the
// most recently released id first.
class AnimationIdPool
{
public:
    static constexpr UInt32 NO_ID = 0xFFFFFFFF;

    AnimationIdPool() = default;
    AnimationIdPool(const AnimationIdPool&) = delete;
    AnimationIdPool& operator=(const AnimationIdPool&) = delete;

    // NO_ID only when the list cannot grow.
    UInt32 take();
    // Ids not in use are ignored, so a double release cannot corrupt the list.
    void release(UInt32 id);
    bool isInUse(UInt32 id) const { return id < m_links.size() && m_links[id] == IN_USE; }
    UInt32 capacity() const { return m_links.size(); }
    Int32 head() const { return m_head; }
    void destroy()
    {
        m_links.release();
        m_head = END;
    }

private:
    static constexpr Int32 END = -1;
    static constexpr Int32 IN_USE = -2;

    Vector<Int32> m_links; // free: the next free id; in use: IN_USE
    Int32 m_head = END;
};

enum : Int32
{
    ANIMATION_INTERPOLATION_LINEAR = 0, // any other value holds the earlier key (step)
    ANIMATION_INTERPOLATION_STEP = 1,
};

enum : Int32
{
    ANIMATION_PATH_TRANSLATION = 0,
    ANIMATION_PATH_ROTATION = 1,
    ANIMATION_PATH_SCALE = 2,
    ANIMATION_PATH_WEIGHTS = 3,
};

// Keys of one animated property of one node. Translation and scale keys use x, y, z; rotation
// keys are quaternions x, y, z, w; morph-weight keys are the flat sequence of the values'
// floats, m_weightsPerKey consecutive floats per key.
struct AnimationChannel
{
    UInt32 m_node = 0;
    Vector<float> m_times; // seconds, ascending
    Vector<glm::vec4> m_values;
    Int32 m_interpolation = ANIMATION_INTERPOLATION_LINEAR;
    Int32 m_path = ANIMATION_PATH_TRANSLATION;
    // Floats per key of a weights channel as the file packed them; 0 takes the node's weight
    // count. Every read is bounded by the floats the channel holds, so a channel packed with
    // fewer weights than its node blends never reads past its keys.
    UInt32 m_weightsPerKey = 0;
};

struct AnimationData
{
    Vector<UInt32> m_rootNodes;
    Vector<UInt32> m_skins;
    Vector<AnimationChannel> m_channels;
    UInt8 m_ownsSkins = 0; // set for mesh re-targeting copies: their destruction removes the skins
};

struct AnimationJointUse
{
    UInt32 m_skin;
    UInt32 m_joint;
};

// Quaternions are glm's: constructed (w, x, y, z), stored x, y, z, w.
struct AnimationNode
{
    glm::dmat4 m_worldMatrix{1.0}; // last evaluated
    glm::dmat4 m_localMatrix{1.0}; // followed when no channel drives the node
    glm::dvec3 m_translation{0.0}; // rest pose
    glm::dquat m_rotation{1.0, 0.0, 0.0, 0.0};
    glm::dvec3 m_scale{0.0};
    Vector<UInt32> m_children;
    Vector<AnimationJointUse> m_jointUses;
    Vector<ObjectRef<Mesh>> m_meshes;
    ObjectRef<Camera> m_camera;
    // The last walk that reached the node: node lists come from files, and a node listed twice
    // or inside a cycle is visited once per walk.
    UInt32 m_walkStamp = 0;
};

// The pose the channels write during one evaluation; the rest pose otherwise.
struct AnimationTarget
{
    glm::dvec3 m_translation{0.0};
    glm::dquat m_rotation{1.0, 0.0, 0.0, 0.0};
    glm::dvec3 m_scale{0.0};
    Vector<float> m_weights; // morph weights
};

extern AnimationIdPool g_animationNodeIds;
extern AnimationIdPool g_skinIds;
extern SparseSet<AnimationData> g_animationData;          // by Animation object id
extern SparseSet<AnimationNode> g_animationNodes;         // by node id
extern SparseSet<AnimationTarget> g_animationTargets;     // by node id, for nodes that channels drive
extern SparseSet<UInt32> g_animationNodeRefCounts;        // by node id: Animations sharing the node

// Hierarchies nested deeper than this are not followed, which bounds the walks' stack use.
constexpr UInt32 kMaxAnimationNodeDepth = 256;

namespace Internal
{
// Removes a skin's record and gives its id back, after taking the id out of every animation's
// skin list and every node's joint uses: the next skin to take the id must not be posed or
// copied through the lists of the one that had it.
void ReleaseSkin(UInt32 skinId);
} // namespace Internal

// Spherical interpolation in doubles: the short way round, linear (not normalised) when the two
// are nearly equal.
glm::dquat SlerpShortest(const glm::dquat& a, const glm::dquat& b, double f);
} // namespace Framework
