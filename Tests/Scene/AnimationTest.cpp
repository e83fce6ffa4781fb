// Animation tables: id pools, channel sampling, the hierarchy walk, shared node lifetimes and
// re-targeting onto other cameras and meshes.
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Animation.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/Skinning.h"
#include "AnimationTables.h"
#include "Support/LogCapture.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

using namespace Framework;

namespace
{
// The animation tables are globals, so whatever a test leaves behind would reach the next one.
// Each test gets a fresh Scene and ends with empty tables and unused id pools.
class AnimationTables : public ::testing::Test
{
protected:
    // Destroying an Animation gives back its nodes, targets and ids through the tables, so the
    // tables must still be filled when the scene goes.
    void TearDown() override
    {
        m_scene.reset(); // runs the Animations' release callbacks first
        ZorvaTest::ResetAnimationTables();
    }

    // Makes the scene object and an empty table entry under the object's id, which is the key that
    // the other helpers expect. The references are kept in order of creation, so m_animations[0]
    // is a test's first animation.
    UInt32 newAnimation()
    {
        const ObjectRef<Animation> animation = m_scene->createObject<Animation>();
        g_animationData.emplace(animation->m_id);
        m_animations.pushBack(animation);
        return animation->m_id;
    }

    // A parent of ~0u makes a node without one; any other parent must already be in the table. The
    // owner count is stored as given and not worked out, so a test that lists a node under two
    // animations has to pass 2 for that node and for each one below it.
    static UInt32 newNode(UInt32 parent = ~0u, UInt32 owners = 1)
    {
        const UInt32 id = g_animationNodeIds.take();
        g_animationNodes.emplace(id);
        *g_animationNodeRefCounts.emplace(id) = owners;
        if (parent != ~0u)
            g_animationNodes.find(parent)->m_children.pushBack(id);
        return id;
    }

    // A target at rest pose translation `rest`, so the walk's restore is visible.
    static AnimationTarget& newTarget(UInt32 node, UInt32 weightCount = 0)
    {
        // The node must exist already. Target and node both get scale 1, so scaling does not enter
        // the positions the tests expect.
        AnimationTarget& target = *g_animationTargets.emplace(node);
        target.m_scale = glm::dvec3(1.0);
        target.m_weights.resize(weightCount);
        AnimationNode& rest = *g_animationNodes.find(node);
        rest.m_scale = glm::dvec3(1.0);
        return target;
    }

    // Times and values are stored without comparing their counts. Weight channels pack several
    // floats into each vec4, and some tests want a channel that holds too few.
    static AnimationChannel& addChannel(UInt32 animation, UInt32 node, Int32 path, Int32 interpolation,
                                        std::initializer_list<float> times, std::initializer_list<glm::vec4> values)
    {
        AnimationChannel& channel = g_animationData.find(animation)->m_channels.emplaceBack();
        channel.m_node = node;
        channel.m_path = path;
        channel.m_interpolation = interpolation;
        for (const float t : times)
            channel.m_times.pushBack(t);
        for (const glm::vec4& v : values)
            channel.m_values.pushBack(v);
        return channel;
    }

    // Listing a root does not change the node's owner count; that is set in newNode.
    static void addRoot(UInt32 animation, UInt32 node) { g_animationData.find(animation)->m_rootNodes.pushBack(node); }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    Vector<ObjectRef<Animation>> m_animations;
};
} // namespace

TEST(AnimationIdPool, GrowsByHalfPlusTwoAndReusesTheLastReleasedFirst)
{
    AnimationIdPool pool;
    std::vector<UInt32> capacities;
    // Eighteen takes reach id 17, the first that does not fit a capacity of 17, so the last growth
    // step is seen as well.
    for (UInt32 id = 0; id < 18; ++id)
    {
        ASSERT_EQ(pool.take(), id);
        if (capacities.empty() || capacities.back() != pool.capacity())
            capacities.push_back(pool.capacity());
    }
    // Each step adds half the old capacity, rounded up, plus two: 5 grows to 5 + 3 + 2 = 10, and
    // 17 to 17 + 9 + 2 = 28.
    EXPECT_EQ(capacities, (std::vector<UInt32>{2, 5, 10, 17, 28}));

    pool.release(4);
    pool.release(9);
    pool.release(9);  // a second release must not hand 9 out twice
    // The id is below the capacity of 28, so a check against the capacity alone would let it onto
    // the free list.
    pool.release(25); // never taken
    // Ids come back last in, first out: 9, then 4, then the fresh 18. A free list that had
    // accepted 25 would give it out first, and one that had accepted 9 twice would give 9 again in
    // place of 4.
    EXPECT_EQ(pool.take(), 9u);
    EXPECT_EQ(pool.take(), 4u);
    EXPECT_EQ(pool.take(), 18u);
}

TEST_F(AnimationTables, SamplesLinearAndStepKeys)
{
    struct Case
    {
        Int32 interpolation;
        float time;
        float expected;
    };
    // The keys are 0, 10 and 20 at times 0, 1 and 2. Linear at 1.25 gives 10 + 0.25 x 10 = 12.5;
    // times before the first key or after the last take that key's value.
    const Case cases[] = {
        {ANIMATION_INTERPOLATION_LINEAR, 0.5f, 5.0f}, {ANIMATION_INTERPOLATION_LINEAR, -1.0f, 0.0f},
        {ANIMATION_INTERPOLATION_LINEAR, 3.0f, 20.0f}, {ANIMATION_INTERPOLATION_LINEAR, 1.0f, 10.0f},
        {ANIMATION_INTERPOLATION_LINEAR, 1.25f, 12.5f}, {ANIMATION_INTERPOLATION_STEP, 0.5f, 0.0f},
        {ANIMATION_INTERPOLATION_STEP, 1.0f, 0.0f}, // at a key's time: the earlier key of the pair
        {ANIMATION_INTERPOLATION_STEP, 1.5f, 10.0f}, {ANIMATION_INTERPOLATION_STEP, 3.0f, 20.0f},
    };
    for (const Case& c : cases)
    {
        // Each case gets its own animation and node, so no pose carries over from the case before.
        const UInt32 animation = newAnimation();
        const UInt32 node = newNode();
        newTarget(node);
        addRoot(animation, node);
        addChannel(animation, node, ANIMATION_PATH_TRANSLATION, c.interpolation, {0.0f, 1.0f, 2.0f},
                   {{0, 0, 0, 0}, {10, 0, 0, 0}, {20, 0, 0, 0}});
        Scene::EvaluateAnimation(animation, c.time);
        // Column 3 of a glm matrix is the translation. The world matrix is read because the walk
        // puts the target's own translation back to the rest pose when it ends.
        EXPECT_DOUBLE_EQ(g_animationNodes.find(node)->m_worldMatrix[3][0], c.expected)
            << c.interpolation << " at " << c.time;
    }
}

TEST(AnimationSlerp, TakesTheShortWayBetweenAQuaternionAndItsNegation)
{
    // The constructor takes w first, so this is the rotation by nothing. Its negation stands for
    // the same rotation, and a direct blend of the two would pass through zero at one half.
    const glm::dquat identity(1.0, 0.0, 0.0, 0.0);
    for (const double f : {0.0, 0.25, 0.5, 0.75, 1.0})
    {
        const glm::dquat q = SlerpShortest(identity, -identity, f);
        // Even at 1 the result is the identity and not its negation: one of the two is flipped
        // before blending, so w stays at 1 throughout.
        EXPECT_NEAR(q.w, 1.0, 1e-12) << f;
        EXPECT_NEAR(glm::length(glm::dvec3(q.x, q.y, q.z)), 0.0, 1e-12) << f;
    }
    // A quarter turn halfway is an eighth turn, still unit length.
    const glm::dquat quarter = glm::angleAxis(glm::half_pi<double>(), glm::dvec3(0, 0, 1));
    // The angle checks the blend and the length checks that no further normalising is needed by
    // the caller.
    const glm::dquat half = SlerpShortest(identity, quarter, 0.5);
    EXPECT_NEAR(glm::angle(half), glm::quarter_pi<double>(), 1e-12);
    EXPECT_NEAR(glm::length(half), 1.0, 1e-12);
}

TEST_F(AnimationTables, BlendsMorphWeightsAndNeverReadsPastAChannelsKeys)
{
    const UInt32 animation = newAnimation();
    const UInt32 node = newNode();
    AnimationTarget& target = newTarget(node, 2);
    addRoot(animation, node);
    // One vec4 holds two keys of two weights: 0.2 and 0.8 at time 0, 0.6 and 0.4 at time 1.
    // Halfway, that gives 0.4 and 0.6.
    addChannel(animation, node, ANIMATION_PATH_WEIGHTS, ANIMATION_INTERPOLATION_LINEAR, {0.0f, 1.0f},
               {{0.2f, 0.8f, 0.6f, 0.4f}});
    Scene::EvaluateAnimation(animation, 0.5f);
    ASSERT_EQ(target.m_weights.size(), 2u);
    EXPECT_FLOAT_EQ(target.m_weights[0], 0.4f);
    EXPECT_FLOAT_EQ(target.m_weights[1], 0.6f);
    Scene::EvaluateAnimation(animation, 7.0f); // after the end: the last key
    EXPECT_FLOAT_EQ(target.m_weights[0], 0.6f);

    // A second channel on the node packed one weight per key: its stride is its own, and the
    // node's second weight, which it does not hold, is left alone.
    AnimationChannel& narrow = addChannel(animation, node, ANIMATION_PATH_WEIGHTS, ANIMATION_INTERPOLATION_STEP,
                                          {0.0f, 1.0f, 2.0f}, {{0.1f, 0.2f, 0.3f, 0.0f}});
    // With a stride of 1 the last key is float 2, which is 0.3. With the node's stride of 2 it
    // would start at float 4, past the end of the single vec4.
    narrow.m_weightsPerKey = 1;
    // The first channel writes 0.6 and 0.4, then this one replaces the first weight with 0.3. The
    // channels take effect in the order they were added.
    Scene::EvaluateAnimation(animation, 5.0f);
    EXPECT_FLOAT_EQ(target.m_weights[0], 0.3f);
    EXPECT_FLOAT_EQ(target.m_weights[1], 0.4f);

    // A channel whose keys hold fewer floats than the node's weight count stops at its end.
    AnimationChannel& shortKeys = addChannel(animation, node, ANIMATION_PATH_WEIGHTS, ANIMATION_INTERPOLATION_LINEAR,
                                             {0.0f, 1.0f, 2.0f}, {{0.9f, 0.9f, 0.9f, 0.9f}});
    shortKeys.m_weightsPerKey = 0; // stride 2: key 2 starts at float 4, beyond the one value
    Scene::EvaluateAnimation(animation, 5.0f);
    // The same result as before: had the short channel written anything, a 0.9 would show.
    EXPECT_FLOAT_EQ(target.m_weights[0], 0.3f);
    EXPECT_FLOAT_EQ(target.m_weights[1], 0.4f);
}

TEST_F(AnimationTables, StartAndEndTimesBracketZero)
{
    const UInt32 animation = newAnimation();
    const UInt32 node = newNode();
    addChannel(animation, node, ANIMATION_PATH_TRANSLATION, 0, {2.0f, 5.0f}, {{0, 0, 0, 0}, {1, 0, 0, 0}});
    addChannel(animation, node, ANIMATION_PATH_SCALE, 0, {3.0f, 4.0f}, {{0, 0, 0, 0}, {1, 0, 0, 0}});
    // A channel without keys must be accepted and must not affect either time.
    addChannel(animation, node, ANIMATION_PATH_ROTATION, 0, {}, {});
    const Animation& object = *m_animations[0].get();
    // The earliest key is at 2, but the start is never later than 0. The end is the latest key of
    // all channels, 5 here.
    EXPECT_EQ(object.getStartTime(), 0.0f);
    EXPECT_EQ(object.getEndTime(), 5.0f);
    // The object reads the table at each call, so a channel added later counts without any
    // refresh.
    addChannel(animation, node, ANIMATION_PATH_SCALE, 0, {-1.5f}, {{1, 1, 1, 0}});
    EXPECT_EQ(object.getStartTime(), -1.5f);

    // The Animation object outlives its table entry here; both times then fall back to 0.
    g_animationData.remove(animation);
    EXPECT_EQ(object.getStartTime(), 0.0f);
    EXPECT_EQ(object.getEndTime(), 0.0f);
}

TEST_F(AnimationTables, WalkPlacesMeshesJointsAndCamerasAndRestoresTheRestPose)
{
    const UInt32 animation = newAnimation();
    const UInt32 root = newNode();
    const UInt32 child = newNode(root);
    // Only the root has a target. The child has none, so its local matrix is used as it stands.
    AnimationTarget& target = newTarget(root);
    g_animationNodes.find(root)->m_translation = glm::dvec3(-1.0, 0.0, 0.0); // rest pose
    addRoot(animation, root);
    // With a single key the interpolation makes no difference, and each time gives that key's
    // value.
    addChannel(animation, root, ANIMATION_PATH_TRANSLATION, 0, {0.0f}, {{0, 5, 0, 0}});
    // The values are in the order x, y, z, w. Both 0.7071 parts are the sine and cosine of 45
    // degrees, half the angle of the turn.
    addChannel(animation, root, ANIMATION_PATH_ROTATION, 0, {0.0f},
               {{0.0f, 0.0f, 0.70710678f, 0.70710678f}}); // a quarter turn about z

    // The child follows its parent through its own local matrix.
    g_animationNodes.find(child)->m_localMatrix = glm::translate(glm::dmat4(1.0), glm::dvec3(2.0, 0.0, 0.0));
    const ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    g_animationNodes.find(child)->m_meshes.pushBack(mesh);
    g_animationNodes.find(root)->m_camera = camera;

    const UInt32 skinId = g_skinIds.take();
    SkinData& skin = *g_skinData.emplace(skinId);
    // The inverse bind matrix takes the joint's bind position (0, 1, 0) to the origin.
    skin.m_inverseBindMatrices.pushBack(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, 0.0f)));
    // Starts as zeros, so a joint matrix that the walk failed to write could not pass the checks
    // below.
    skin.m_jointMatrices.pushBack(glm::mat4(0.0f));
    g_animationNodes.find(child)->m_jointUses.pushBack({skinId, 0});
    // The skin has one matrix, so slot 3 would lie outside its array if it were written.
    g_animationNodes.find(child)->m_jointUses.pushBack({skinId, 3}); // beyond the skin: ignored

    Scene::EvaluateAnimation(animation, 0.0f);

    // Child world = T(0,5,0) x Rz(90) x T(2,0,0): at (0, 7, 0).
    const glm::vec4 meshOrigin = mesh->m_matrix * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(meshOrigin.x, 0.0f, 1e-5f);
    EXPECT_NEAR(meshOrigin.y, 7.0f, 1e-5f);
    // The joint matrix is the child's world matrix times the inverse bind: (0, 1, 0) goes to the
    // origin, and from there to (0, 7, 0) like the mesh.
    const glm::vec4 jointOrigin = skin.m_jointMatrices[0] * glm::vec4(0, 1, 0, 1); // bind (0,1,0) -> origin
    EXPECT_NEAR(jointOrigin.x, 0.0f, 1e-5f);
    EXPECT_NEAR(jointOrigin.y, 7.0f, 1e-5f);
    // The camera hangs on the root, so its eye is the animated root position (0, 5, 0) and not the
    // child's.
    EXPECT_NEAR(camera->m_eye.y, 5.0f, 1e-5f);
    // Looking down the rotated -z axis: a turn about z leaves the view direction alone.
    EXPECT_NEAR(camera->m_target.z, -1.0f, 1e-5f);
    // The up vector does turn: +y rotated a quarter turn about z points along -x.
    EXPECT_NEAR(camera->m_up.x, -1.0f, 1e-5f);
    // The animated values are in the target only while the walk runs; afterwards it holds the rest
    // translation of -1 and an unturned rotation again.
    EXPECT_DOUBLE_EQ(target.m_translation.x, -1.0);
    EXPECT_DOUBLE_EQ(target.m_rotation.w, 1.0);
}

TEST_F(AnimationTables, SharedNodesLiveUntilTheirLastAnimationIsDestroyed)
{
    const UInt32 first = newAnimation();
    const UInt32 second = newAnimation();
    // Both animations list this root, so it and its child start with two owners each.
    const UInt32 root = newNode(~0u, 2);
    const UInt32 child = newNode(root, 2);
    newTarget(child);
    addRoot(first, root);
    addRoot(second, root);

    // Destroying an animation takes one owner from every node below its roots, and a node stays in
    // the tables while its count is above zero.
    m_scene->destroyObject(m_animations[0]);
    EXPECT_EQ(g_animationData.find(first), nullptr);
    ASSERT_NE(g_animationNodes.find(root), nullptr);
    ASSERT_NE(g_animationNodes.find(child), nullptr);
    EXPECT_EQ(*g_animationNodeRefCounts.find(root), 1u);
    EXPECT_EQ(*g_animationNodeRefCounts.find(child), 1u);

    m_scene->destroyObject(m_animations[1]);
    // At the last owner the node, its target and its count must go together, and the ids return to
    // the pool.
    EXPECT_EQ(g_animationNodes.size(), 0u);
    EXPECT_EQ(g_animationTargets.size(), 0u);
    EXPECT_EQ(g_animationNodeRefCounts.size(), 0u);
    EXPECT_FALSE(g_animationNodeIds.isInUse(root));
    EXPECT_FALSE(g_animationNodeIds.isInUse(child));
    // The head is the id released last, so a root at the head means that children are released
    // before their parents.
    EXPECT_EQ(g_animationNodeIds.head(), Int32(root)); // the child went back first
}

TEST_F(AnimationTables, CameraRetargetingMovesOnlyTheCameraItReplaces)
{
    const UInt32 animation = newAnimation();
    const UInt32 root = newNode();
    const UInt32 child = newNode(root);
    newTarget(root);
    addRoot(animation, root);
    // The root moves from 0 to 10 along z, and the camera on the child follows it through the
    // hierarchy.
    addChannel(animation, root, ANIMATION_PATH_TRANSLATION, 0, {0.0f, 1.0f}, {{0, 0, 0, 0}, {0, 0, 10, 0}});
    const ObjectRef<Camera> placed = m_scene->createObject<Camera>();
    const ObjectRef<Camera> other = m_scene->createObject<Camera>();
    const ObjectRef<Camera> target = m_scene->createObject<Camera>();
    // The camera is set on the child, so replacing it takes a search through the whole hierarchy.
    g_animationNodes.find(child)->m_camera = placed;

    // An empty target reference yields no copy at all, unlike a camera that the animation does not
    // use.
    EXPECT_FALSE(m_scene->createAnimationSource(m_animations[0], placed, ObjectRef<Camera>()).isValid());
    const ObjectRef<Animation> moved = m_scene->createAnimationSource(m_animations[0], placed, target);
    // No node holds this camera. The copy is still made, but it carries no camera and so has no
    // targets.
    const ObjectRef<Animation> unmoved = m_scene->createAnimationSource(m_animations[0], other, target);
    ASSERT_TRUE(moved.isValid());
    ASSERT_TRUE(unmoved.isValid());
    EXPECT_TRUE(Scene::AnimationTargetsObject(moved->m_id, target->m_id));
    // The copy names the new camera in place of the old one, and the source keeps its own target.
    EXPECT_FALSE(Scene::AnimationTargetsObject(moved->m_id, placed->m_id));
    EXPECT_FALSE(Scene::AnimationHasTargets(unmoved->m_id));
    EXPECT_TRUE(Scene::AnimationHasTargets(animation));

    // Copies own fresh nodes (count 1) and channels that name them.
    const AnimationData& copy = *g_animationData.find(moved->m_id);
    ASSERT_EQ(copy.m_rootNodes.size(), 1u);
    ASSERT_EQ(copy.m_channels.size(), 1u);
    // Were the nodes shared with the source, changing the camera in the copy would change the
    // source too.
    EXPECT_NE(copy.m_rootNodes[0], root);
    // The channels have to be renumbered along with the nodes, or the copy would animate the
    // source's root.
    EXPECT_EQ(copy.m_channels[0].m_node, copy.m_rootNodes[0]);
    EXPECT_EQ(*g_animationNodeRefCounts.find(copy.m_rootNodes[0]), 1u);

    // The copy without targets is evaluated first, so any movement at this point would be a fault
    // of that copy and not of the other one.
    const glm::vec3 before = target->m_eye;
    Scene::EvaluateAnimation(unmoved->m_id, 1.0f);
    EXPECT_EQ(target->m_eye, before);
    // The source animation is not evaluated in this test, so its camera still has the eye it was
    // made with.
    EXPECT_EQ(placed->m_eye, glm::vec3(0.0f));
    Scene::EvaluateAnimation(moved->m_id, 1.0f);
    EXPECT_NEAR(target->m_eye.z, 10.0f, 1e-5f);

    // Destroying a copy leaves the source's nodes alone.
    const UInt32 nodeCount = g_animationNodes.size();
    m_scene->destroyObject(moved);
    // The copy had two nodes, a root and a child; the nodes of the source and of the other copy
    // remain.
    EXPECT_EQ(g_animationNodes.size(), nodeCount - 2);
    EXPECT_NE(g_animationNodes.find(root), nullptr);
}

TEST_F(AnimationTables, MeshRetargetingCopiesSkinsAndOwnsThem)
{
    const UInt32 animation = newAnimation();
    const UInt32 root = newNode();
    const UInt32 joint = newNode(root);
    newTarget(joint);
    addRoot(animation, root);
    addChannel(animation, joint, ANIMATION_PATH_TRANSLATION, 0, {0.0f}, {{3, 0, 0, 0}});

    const ObjectRef<Mesh> source = m_scene->createObject<Mesh>();
    const ObjectRef<Mesh> unmapped = m_scene->createObject<Mesh>();
    const ObjectRef<Mesh> copyA = m_scene->createObject<Mesh>();
    const ObjectRef<Mesh> copyB = m_scene->createObject<Mesh>();
    const UInt32 skinId = g_skinIds.take();
    {
        // This skin is the template for the copy. It has two inverse bind matrices and two mesh
        // instances, but no joint matrices.
        SkinData& skin = *g_skinData.emplace(skinId);
        skin.m_inverseBindMatrices.pushBack(glm::mat4(1.0f));
        skin.m_inverseBindMatrices.pushBack(glm::mat4(1.0f));
        SkinInstance instance;
        // The instance names its node by id, so the copy has to translate this as it does the
        // channels' nodes.
        instance.m_transformId = Int32(root);
        instance.m_mesh = source;
        instance.m_skinStart = 64;
        // The stored value has its top bit set above 128. The copy must drop that bit and keep the
        // 128.
        instance.m_morphStart = Int32(0x80000000u | 128u);
        skin.m_instances.pushBack(instance);
        instance.m_mesh = unmapped;
        skin.m_instances.pushBack(instance);
    }
    g_animationData.find(animation)->m_skins.pushBack(skinId);
    // Slot 1 is used so that a copy which lost the joint index would write slot 0 and fail the
    // check at the end.
    g_animationNodes.find(joint)->m_jointUses.pushBack({skinId, 1});
    g_animationNodes.find(root)->m_meshes.pushBack(source);

    const ObjectRef<Mesh> from[] = {source, source};
    const ObjectRef<Mesh> to[] = {copyA, copyB}; // the first pair for a mesh wins
    // The same arrays with a count of 0 hold no pairs, and no copy is made.
    EXPECT_FALSE(m_scene->createAnimationSource<Mesh>(m_animations[0], from, to, 0).isValid());
    const ObjectRef<Animation> copy = m_scene->createAnimationSource<Mesh>(m_animations[0], from, to, 2);
    ASSERT_TRUE(copy.isValid());

    const AnimationData& data = *g_animationData.find(copy->m_id);
    // The mark makes the copy release its skins when it is destroyed; the source's skin is not
    // affected by that.
    EXPECT_EQ(data.m_ownsSkins, 1);
    ASSERT_EQ(data.m_skins.size(), 1u);
    // Taken by value, because the table entry behind data goes when the copy is destroyed, and the
    // id is still needed after that.
    const UInt32 copiedSkinId = data.m_skins[0];
    const SkinData& copiedSkin = *g_skinData.find(copiedSkinId);
    // The unmapped mesh appears in no pair, so its instance is left out and one of the two
    // remains.
    ASSERT_EQ(copiedSkin.m_instances.size(), 1u);
    const SkinInstance& instance = copiedSkin.m_instances[0];
    EXPECT_TRUE(instance.m_mesh == copyA);
    EXPECT_EQ(instance.m_morphStart, 128);
    EXPECT_EQ(instance.m_skinStart, 64u);
    EXPECT_EQ(UInt32(instance.m_transformId), data.m_rootNodes[0]);
    // The copy gets one joint matrix for each inverse bind matrix, although the template had none.
    ASSERT_EQ(copiedSkin.m_jointMatrices.size(), 2u);

    const AnimationNode& copiedRoot = *g_animationNodes.find(data.m_rootNodes[0]);
    ASSERT_EQ(copiedRoot.m_meshes.size(), 1u);
    EXPECT_TRUE(copiedRoot.m_meshes[0] == copyA);
    const AnimationNode& copiedJoint = *g_animationNodes.find(copiedRoot.m_children[0]);
    ASSERT_EQ(copiedJoint.m_jointUses.size(), 1u);
    EXPECT_EQ(copiedJoint.m_jointUses[0].m_skin, copiedSkinId);

    Scene::EvaluateAnimation(copy->m_id, 0.0f);
    // The joint is moved 3 along x and the inverse bind is the identity, so the x translation in
    // slot 1 is 3.
    EXPECT_FLOAT_EQ(g_skinData.find(copiedSkinId)->m_jointMatrices[1][3][0], 3.0f);
    EXPECT_TRUE(g_skinData.find(skinId)->m_jointMatrices.isEmpty()); // the template stays untouched

    m_scene->destroyObject(copy);
    // The copy's skin and its id go with the copy, while the template stays in the table.
    EXPECT_EQ(g_skinData.find(copiedSkinId), nullptr);
    EXPECT_FALSE(g_skinIds.isInUse(copiedSkinId));
    EXPECT_NE(g_skinData.find(skinId), nullptr);
}

TEST_F(AnimationTables, AReleasedSkinsIdLeadsNowhereOnceAnotherSkinTakesIt)
{
    // An imported rig: its Animation lists the skin and its joint node uses it. The skin goes
    // with its only mesh, and another model's skin takes the id.
    const UInt32 animation = newAnimation();
    const UInt32 joint = newNode();
    newTarget(joint);
    addRoot(animation, joint);
    addChannel(animation, joint, ANIMATION_PATH_TRANSLATION, 0, {0.0f}, {{3, 0, 0, 0}});
    // The release function given here runs when the mesh is destroyed and takes the mesh's skin
    // with it, which the test depends on.
    const ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>(nullptr, &Scene::ReleaseMeshStorage);
    const UInt32 skinId = g_skinIds.take();
    // The mesh is the skin's single instance, so nothing else keeps the skin after the mesh is
    // gone.
    g_skinData.emplace(skinId)->m_instances.emplaceBack().m_mesh = mesh;
    *g_meshSkins.emplace(mesh->m_id) = skinId;
    g_animationData.find(animation)->m_skins.pushBack(skinId);
    g_animationNodes.find(joint)->m_jointUses.pushBack({skinId, 0});
    m_scene->destroyObject(mesh);

    const ObjectRef<Mesh> other = m_scene->createObject<Mesh>();
    // The pool gives out the last released id first. The ASSERT makes sure that the id really is
    // used again; with a different id the checks below would prove nothing.
    ASSERT_EQ(g_skinIds.take(), skinId);
    SkinData& skin = *g_skinData.emplace(skinId);
    skin.m_inverseBindMatrices.pushBack(glm::mat4(1.0f));
    // A known pose to compare with: if the old joint use still led here, the matrix would get the
    // rig's x translation of 3.
    skin.m_jointMatrices.pushBack(glm::mat4(1.0f));
    skin.m_instances.emplaceBack().m_mesh = other;

    Scene::EvaluateAnimation(animation, 0.0f);
    EXPECT_EQ(g_skinData.find(skinId)->m_jointMatrices[0], glm::mat4(1.0f)) << "the rig posed the other skin";
    const ObjectRef<Mesh> target = m_scene->createObject<Mesh>();
    // The pair maps the mesh of the new skin, so a leftover entry in the rig's skin list would
    // make the copy take that skin along.
    const ObjectRef<Animation> copy = m_scene->createAnimationSource<Mesh>(m_animations[0], &other, &target, 1);
    ASSERT_TRUE(copy.isValid());
    EXPECT_TRUE(g_animationData.find(copy->m_id)->m_skins.isEmpty()) << "the rig's copy took the other skin";
}

TEST_F(AnimationTables, GeometryQueriesLookBelowTheNode)
{
    const UInt32 root = newNode();
    const UInt32 empty = newNode(root);
    const UInt32 placing = newNode(root);
    EXPECT_FALSE(Scene::AnimationNodeHasGeometry(root));
    // No skin exists under this id. The query asks whether a node has joint uses at all, not
    // whether they lead anywhere.
    g_animationNodes.find(placing)->m_jointUses.pushBack({0, 0});
    EXPECT_TRUE(Scene::AnimationNodeHasGeometry(root));
    // A sibling's geometry does not count, since only the node and what is below it are searched.
    EXPECT_FALSE(Scene::AnimationNodeHasGeometry(empty));
    // An id that is not in the table gives false in both queries.
    EXPECT_FALSE(Scene::AnimationNodeHasGeometry(0xFFFFFFFF));
    EXPECT_FALSE(Scene::AnimationHasTargets(0xFFFFFFFF));
}

TEST_F(AnimationTables, CyclicHierarchiesEndEveryWalk)
{
    const UInt32 animation = newAnimation();
    const UInt32 a = newNode();
    const UInt32 b = newNode(a);
    // The next two lines give both kinds of cycle, one through a child and one from a node to
    // itself. A walk that followed the children without a stop would not return.
    g_animationNodes.find(b)->m_children.pushBack(a); // b -> a closes a cycle
    g_animationNodes.find(a)->m_children.pushBack(a);
    addRoot(animation, a);
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    const ObjectRef<Camera> other = m_scene->createObject<Camera>();

    Scene::EvaluateAnimation(animation, 0.0f);
    EXPECT_FALSE(Scene::AnimationHasTargets(animation));
    EXPECT_FALSE(Scene::AnimationNodeHasGeometry(a));
    // Neither camera is in the hierarchy, but making the copy still visits every node, and the
    // cycle must yield one root.
    const ObjectRef<Animation> copy = m_scene->createAnimationSource(m_animations[0], camera, other);
    ASSERT_TRUE(copy.isValid());
    EXPECT_EQ(g_animationData.find(copy->m_id)->m_rootNodes.size(), 1u);
    // Release walks the hierarchy as well, for the copy and then for the source.
    m_scene->destroyObject(copy);
    m_scene->destroyObject(m_animations[0]);
}

TEST(SkinJoints, JointsBeyondTheSkinLoseTheirWeight)
{
    Rendering::VertexSkin records[2] = {{{0, 1, 2, 3}, {0.25f, 0.25f, 0.25f, 0.25f}}, {{1, 9, 0xFFFFFFFFu, 1}, {0.5f, 0.2f, 0.3f, 0}}};
    // With 3 joints the valid indices are 0 to 2. Joint 3 in the first record, and 9 and
    // 0xFFFFFFFF in the second, are cleared, and the result counts those three.
    EXPECT_EQ(ClampSkinJoints(records, 2, 3), 3u);
    EXPECT_EQ(records[0].m_joints[3], 0u);
    EXPECT_EQ(records[0].m_weights[3], 0.0f);
    // The weights that remain are not scaled up to make good the loss: 0.25 here and 0.5 below
    // stay as they were.
    EXPECT_EQ(records[0].m_weights[2], 0.25f);
    EXPECT_EQ(records[1].m_joints[1], 0u);
    EXPECT_EQ(records[1].m_weights[2], 0.0f);
    EXPECT_EQ(records[1].m_weights[0], 0.5f);
}
