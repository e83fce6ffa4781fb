// The camera node: its Camera's flags, pose and projection, the transform link, the exclusive
// rule, and the animation source taken from an imported model.
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/CompositingNodes.h"
#include "Framework/Runtime/NodePropertySerialization.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Runtime/NodePropertyGui.h"
#include "Scene/Import/GltfFixture.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "Support/TempSearchFolder.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyTable;

namespace
{
// Lists the properties expected of a camera node: index, name, type and default, then for some
// rows a further number, a group and a range. The indices run without gaps, so a property inserted
// in the node shifts the literal indices after it, the 5 passed for the shared transform rows
// included.
std::vector<ZorvaTest::PropertyRow> CameraRows()
{
    std::vector<ZorvaTest::PropertyRow> rows = {
        {0, "m_transform", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE>", "single"},
        {1, "m_playAnimationSource", "bool", "true"},
        {2, "m_loopAnimationSource", "bool", "false"},
        {3, "m_animationSource", "Runtime::CompositingEntityNodeBase::CameraAnimationSource",
         "{m_animationAssetId: 4294967295, m_animationName: }"},
        {4, "m_animationTimeOffset", "float", "0"},
    };
    // The shared rows are numbered from 5 and must end at 7, because the projection rows continue
    // at 8.
    for (const ZorvaTest::PropertyRow& row : ZorvaTest::TransformPropertyRows(5))
        rows.push_back(row);
    rows.push_back({8, "m_mode", "Runtime::CameraNode::Mode", "4", 0, "Projection properties"});
    // The range of 10 to 100 is the one the projection test below sees applied to the camera,
    // where 5 becomes 10 and 150 becomes 100.
    rows.push_back({9, "m_fovY", "float", "40", 0, "Projection properties", 10.0, 100.0});
    return rows;
}

// Built during static initialization, so CameraRows must not depend on anything that main sets up.
const PropertyTable kCameraNode("Runtime::CameraNode", CameraRows());

// Compares component by component within 1e-5, since rotated or interpolated poses are not
// bit-exact. The index in the message is the axis: 0 is x, 1 is y, 2 is z.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " " << i;
}

// A camera node that offers its camera: linked (to any node) and enabled.
CameraNode* CreateLinkedCamera(NodeTestRuntime& kit, const NodeBase& linkTarget)
{
    // Creation can yield null; the link is then skipped and null is returned, so callers assert on
    // the result before using it.
    auto* camera = kit.create<CameraNode>();
    if (camera)
        kit.connect(*camera, linkTarget);
    return camera;
}
} // namespace

// The link to a transform node only makes the camera count as offered. It is not made through
// m_transform, so the pose read here is the node's own default.
TEST(CameraNode, ANewCameraIsA21By9FortyDegreeCameraAtTheOriginLookingDownZ)
{
    NodeTestRuntime kit;
    auto* target = kit.create<TransformNode>();
    ASSERT_NE(target, nullptr);
    auto* node = CreateLinkedCamera(kit, *target);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(kit.runFrame(1.0), 0);

    const Camera* camera = node->m_camera.get();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->m_type, Camera::CAMERA_TYPE_PERSPECTIVE);
    // Bit 0 tells the two states apart throughout these tests: 4 is a camera that runs, 5 is one
    // that is disabled, unlinked or outranked by another.
    EXPECT_EQ(camera->m_flags, 4u);
    // The default mode, 4 in the property table, gives 21 / 9 = 2.3333; the default 40 degrees are
    // 40 x pi / 180 = 0.6981317 rad.
    EXPECT_FLOAT_EQ(camera->m_aspectRatio, 2.3333333f);
    EXPECT_FLOAT_EQ(camera->m_fieldOfView, 0.6981317f);
    EXPECT_EQ(camera->m_eye, glm::vec3(0.0f));
    EXPECT_EQ(camera->m_target, glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(camera->m_up, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(camera->m_near, 0.1f);
    EXPECT_EQ(camera->m_far, 10000.0f);
    EXPECT_EQ(kit.scene().getActiveCamera(), node->m_camera);
}

// The node is left unlinked on purpose of nothing but its own camera being read: aspect and field
// of view are written even when the camera is not offered to the scene.
TEST(CameraNode, TheProjectionTakesTheModesAspectAndTheClampedFieldOfView)
{
    NodeTestRuntime kit;
    auto* node = kit.create<CameraNode>();
    ASSERT_NE(node, nullptr);
    const float degrees = 3.1415927f / 180.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Int32 mode;
        float fov;
        float aspect;
        float fieldOfView;
    };
    // A mode that names no aspect (from a project: 7, or negative) keeps the camera's: 16:9 for
    // the camera just made, else the last one written.
    const Case cases[] = {
        {7, 40.0f, 16.0f / 9.0f, 40.0f * degrees}, {0, 5.0f, 1.0f, 10.0f * degrees},
        {1, 150.0f, 0.75f, 100.0f * degrees},     {2, nan, 4.0f / 3.0f, 100.0f * degrees},
        {-1, 10.0f, 4.0f / 3.0f, 10.0f * degrees}, {3, 100.0f, 16.0f / 9.0f, 100.0f * degrees},
        {5, -30.0f, 3.2f, 10.0f * degrees},
    };
    // Each case runs as a new frame, so the node's update sees the mode and angle stored just
    // before it.
    double frame = 1.0;
    for (const Case& c : cases)
    {
        // The cast lets the cases hold values such as 7 and -1, which a stored project can contain
        // although they select no aspect.
        node->m_mode = static_cast<CameraNode::Mode>(c.mode);
        node->m_fovY = c.fov;
        ASSERT_EQ(kit.runFrame(frame++), 0);
        ASSERT_TRUE(node->m_camera.isValid());
        EXPECT_FLOAT_EQ(node->m_camera->m_aspectRatio, c.aspect) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(node->m_camera->m_fieldOfView, c.fieldOfView) << "fov " << c.fov;
    }
    // Clamping touches the camera alone. After the last case the camera has 10 degrees while the
    // node still holds -30.
    EXPECT_EQ(node->m_fovY, -30.0f) << "the property keeps what was stored";
}

// The range is half open: a time at the end maps to the start, and times on either side are moved
// by whole lengths of the range.
TEST(CameraNode, ALoopedAnimationWrapsIntoItsRange)
{
    struct Case
    {
        float t, start, end, expected;
    };
    // With the range 2 to 6 the length is 4: 1 becomes 1 + 4 = 5, 7 becomes 7 - 4 = 3, and -10
    // becomes -10 + 3 x 4 = 2. The range 3 to 3 has no length to wrap by, so the result is its
    // start whatever the time.
    const Case cases[] = {
        {1.0f, 2.0f, 6.0f, 5.0f}, {6.0f, 2.0f, 6.0f, 2.0f}, {7.0f, 2.0f, 6.0f, 3.0f},  {3.5f, 2.0f, 6.0f, 3.5f},
        {-10.0f, 2.0f, 6.0f, 2.0f}, {4.0f, 3.0f, 3.0f, 3.0f}, {-1.0f, 3.0f, 3.0f, 3.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Runtime::Internal::LoopAnimationTime(c.t, c.start, c.end), c.expected)
            << "t " << c.t << " in [" << c.start << ", " << c.end << "]";
}

// Three frames on one scene: two offered cameras compete, then the winner is disabled, then the
// other one is unlinked. Each step builds on the state the last one left, so their order cannot
// change.
TEST(CameraNode, ALinkedTransformMovesTheCurrentCameraAndOnlyTheLowestPriorityCameraRuns)
{
    NodeTestRuntime kit;
    auto* transform = kit.create<TransformNode>();
    ASSERT_NE(transform, nullptr);
    transform->m_translate = glm::vec3(0.0f, 0.0f, 5.0f);
    auto* first = CreateLinkedCamera(kit, *transform);
    auto* second = CreateLinkedCamera(kit, *transform);
    ASSERT_TRUE(first && second);
    // This names the property, which is what makes the transform move the camera. The second
    // camera has only the plain link, so it is offered but keeps its own pose.
    kit.connect(*first, "m_transform", *transform);
    // Turned 90 degrees about Y, the camera looks down -X; the transform then moves it along its
    // own back axis, which is now +X.
    first->m_rotate = glm::vec3(0.0f, 90.0f, 0.0f);
    // The smaller number wins: 0 runs and 1 loses.
    first->m_priority = 0.0f;
    second->m_priority = 1.0f;
    second->m_translate = glm::vec3(-7.0f, 0.0f, 0.0f);
    ASSERT_EQ(kit.runFrame(1.0), 0);

    ASSERT_TRUE(first->m_camera.isValid() && second->m_camera.isValid());
    EXPECT_EQ(first->m_camera->m_transform, transform->m_transformObject);
    EXPECT_EQ(first->m_camera->m_flags, 4u);
    EXPECT_EQ(second->m_camera->m_flags, 5u) << "the lower-priority camera runs disabled";
    EXPECT_TRUE(second->m_isEnabled) << "only for that frame";
    // Held by reference, so the checks after the later frames read the camera those frames
    // installed.
    const Camera& current = Rendering::s_currentCamera;
    // The transform's 5 units along z follow the turned camera's back axis to (5, 0, 0). The
    // target lies one unit ahead along -X, at (4, 0, 0).
    ExpectNear(current.m_eye, glm::vec3(5.0f, 0.0f, 0.0f), "eye");
    ExpectNear(current.m_target, glm::vec3(4.0f, 0.0f, 0.0f), "target");
    ExpectNear(current.m_up, glm::vec3(0.0f, 1.0f, 0.0f), "up");

    // The winner disabled, the other camera runs and becomes the current one.
    first->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(2.0), 0);
    EXPECT_EQ(first->m_camera->m_flags, 5u);
    EXPECT_EQ(second->m_camera->m_flags, 4u);
    ExpectNear(current.m_eye, glm::vec3(-7.0f, 0.0f, 0.0f), "second camera's eye");

    // Unlinked, no camera is offered and the default camera is installed.
    kit.disconnect(*second, *transform);
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_EQ(second->m_camera->m_flags, 5u);
    EXPECT_FALSE(kit.scene().getActiveCamera().isValid());
    // The second camera stood at x = -7, so an eye at the origin shows that its pose did not
    // linger. The first is still disabled and cannot step in.
    EXPECT_EQ(current.m_eye, glm::vec3(0.0f));
}

// Covers a camera that cannot be made, then the life of one that can: made in a second scene, kept
// while the node is disabled, released with the node.
TEST(CameraNode, AFailedCameraIsReportedOnceAndTheNodeKeepsItsCameraWhileDisabled)
{
    NodeTestRuntime kit;
    auto* node = kit.create<CameraNode>();
    ASSERT_NE(node, nullptr);
    std::vector<ObjectRef<Camera>> fillers;
    // Taking every free slot of the camera pool makes the node's own creation fail in the frames
    // below.
    while (!kit.scene().getPool<Camera>().isFull())
        fillers.push_back(kit.scene().createObject<Camera>());
    {
        // Two failing frames must leave one message, so the node has to remember the failure
        // instead of reporting it at each update.
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(kit.runFrame(1.0), 0);
        ASSERT_EQ(kit.runFrame(2.0), 0);
        size_t reports = 0;
        for (const std::string& message : capture.messages())
            reports += message == "Unable to create new camera object for node `Camera' (0x7: Out of memory)";
        EXPECT_EQ(reports, 1u);
    }
    // Frees the slots again; the references in the vector alone are not relied on for that.
    for (const ObjectRef<Camera>& filler : fillers)
        kit.scene().destroyObject(filler);

    // Made again only in a new scene; a disabled node keeps its camera, flagged inactive.
    NodeTestRuntime other;
    // The node was created in the first runtime but is updated with the second, so its camera is
    // made in the second one's scene, where the pool has room.
    node->update(other.m_runtime);
    EXPECT_EQ(other.objectCount<Camera>(), 1u);
    node->m_isEnabled = false;
    node->update(other.m_runtime);
    ASSERT_TRUE(node->m_camera.isValid());
    EXPECT_EQ(node->m_camera->m_flags, 5u);
    node->m_isEnabled = true;
    // The node goes while the second runtime is still alive, so the camera it holds there can be
    // given back and counted as gone.
    kit.destroy(*node);
    EXPECT_EQ(other.objectCount<Camera>(), 0u) << "destroying the node releases its camera";
}

// Writes a source and reads it back, then reads a value that has only the asset id.
TEST(CameraNode, TheAnimationSourceFileFormKeepsWhatIsAbsent)
{
    using Source = CompositingEntityNodeBase::CameraAnimationSource;
    Archive archive;
    Archive::Value data;
    const Source written{"Flyby", 7, 12345};
    CompositingEntityNodeBase::SerializeAnimationSource(&written, &archive, &data, nullptr);
    ASSERT_NE(data.findValueForKey(Archive::Key("m_animationAssetId")), nullptr);
    // The id is stored as text, so it is compared as a string.
    EXPECT_STREQ(data.findValueForKey(Archive::Key("m_animationAssetId"))->asString(), "7");

    Source read;
    CompositingEntityNodeBase::DeserializeAnimationSource(&read, &data, nullptr);
    EXPECT_EQ(read.m_animationName, "Flyby");
    EXPECT_EQ(read.m_animationAssetId, 7u);
    // The written source had 12345 here; the 0 is what the fresh source started with, as reading
    // leaves the key alone.
    EXPECT_EQ(read.m_sourceKey, 0u) << "the key is never stored";

    Archive::Value idOnly;
    WriteLiteral(&archive, &idOnly.createValueForKey(Archive::Key("m_animationAssetId")), "4294967295");
    // Reads into the same object as before, so the name that this value lacks must survive from
    // the first read while the id is replaced. 4294967295 is the largest UInt32 and the id's
    // default in the property table.
    CompositingEntityNodeBase::DeserializeAnimationSource(&read, &idOnly, nullptr);
    EXPECT_EQ(read.m_animationName, "Flyby");
    EXPECT_EQ(read.m_animationAssetId, 0xFFFFFFFFu);
}

namespace
{
constexpr UInt32 kFlybyAssetId = 7;

// A project whose asset 7 is a model with one camera, "Lens", on a node that "Move" takes from
// (0, 0, 0) at 0 s to (10, 0, 0) at 2 s, and a linked camera node with "Move" as its source.
struct FlybyProject
{
    FlybyProject()
    {
        ZorvaTest::GltfBuilder builder;
        // The builder returns the index of the added data, which the animation's sampler refers to
        // below. Both calls describe two elements: two times, and two positions of three floats
        // each.
        const int times = builder.addData(std::vector<float>{0.0f, 2.0f}, ZorvaTest::GltfBuilder::FLOAT, "SCALAR", 2);
        const int moves =
            builder.addData(std::vector<float>{0, 0, 0, 10, 0, 0}, ZorvaTest::GltfBuilder::FLOAT, "VEC3", 2);
        builder.append("cameras", {{"type", "perspective"}, {"name", "Lens"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}});
        builder.m_json["nodes"] = {{{"name", "Rig"}, {"camera", 0}}};
        builder.m_json["scenes"] = {{{"nodes", {0}}}};
        builder.m_json["scene"] = 0;
        // The sampler names no interpolation, so glTF's default, linear, applies: x is 5 times the
        // time in seconds, from 0 to 10 over 2 s. The tests below derive their expected positions
        // from that.
        builder.append("animations", {{"name", "Move"},
                                      {"samplers", {{{"input", times}, {"output", moves}}}},
                                      {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}}});
        m_folder.write("Flyby.gltf", builder.gltfText());

        Asset& asset = m_kit.m_runtime.m_project.getOrCreateAsset(kFlybyAssetId);
        asset.m_id = kFlybyAssetId;
        asset.m_filename = "Flyby.gltf";

        m_root = m_kit.create<TransformNode>();
        m_camera = m_kit.create<CameraNode>();
        // A constructor cannot use googletest's fatal assertions, so a failed creation leaves a
        // null pointer here and the fixture's SetUp checks for it.
        if (m_root && m_camera)
        {
            m_kit.connect(*m_camera, *m_root);
            m_camera->m_animationSource.m_animationName = "Move";
            m_camera->m_animationSource.m_animationAssetId = kFlybyAssetId;
        }
    }

    // Relies on the constructor having added the asset; the result of the search is not compared
    // with the end of the map.
    Asset& asset() { return m_kit.m_runtime.m_project.m_assets.find(kFlybyAssetId)->second; }

    ZorvaTest::TempSearchFolder m_folder{"FlybyProject"};
    NodeTestRuntime m_kit; // after the folder: it keeps the folder as the search folder
    TransformNode* m_root = nullptr;
    CameraNode* m_camera = nullptr;
};

// Googletest builds a new fixture for each test, so every test starts with its own file, runtime
// and nodes. The project must stay declared before the two references, which bind to its members.
class AnimatedCameraTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_project.m_root && m_project.m_camera); }

    FlybyProject m_project;
    NodeTestRuntime& m_kit = m_project.m_kit;
    CameraNode*& m_camera = m_project.m_camera;
};
} // namespace

// Checks how frame, play, loop and offset give the animation's time, then how the node's own
// transform is combined with the animated pose.
TEST_F(AnimatedCameraTest, TheCameraFollowsTheImportedAnimationThenItsOwnTransform)
{
    struct Case
    {
        double frame;
        bool play, loop;
        float offset;
        float x;
    };
    // 24 frames a second; the animation runs 0 to 2 s and holds its ends outside.
    const Case cases[] = {
        {24.0, true, false, 0.0f, 5.0f},  {36.0, true, false, 0.0f, 7.5f}, {72.0, true, false, 0.0f, 10.0f},
        {72.0, true, true, 0.0f, 5.0f},   {12.0, true, true, -1.0f, 7.5f}, {48.0, false, false, 0.5f, 2.5f},
    };
    for (const Case& c : cases)
    {
        m_camera->m_playAnimationSource = c.play;
        m_camera->m_loopAnimationSource = c.loop;
        m_camera->m_animationTimeOffset = c.offset;
        ASSERT_EQ(m_kit.runFrame(c.frame), 0);
        ASSERT_TRUE(m_camera->m_animation.isValid());
        SCOPED_TRACE(c.frame);
        // The node's camera and the current camera must both follow; the target stays one unit
        // down -Z because the animation only translates.
        ExpectNear(m_camera->m_camera->m_eye, glm::vec3(c.x, 0.0f, 0.0f), "eye");
        ExpectNear(Rendering::s_currentCamera.m_target, glm::vec3(c.x, 0.0f, -1.0f), "current camera's target");
    }

    // The node's own transform applies after the animation, in the animated camera's space.
    m_camera->m_playAnimationSource = true;
    m_camera->m_loopAnimationSource = false;
    m_camera->m_animationTimeOffset = 0.0f;
    // At 1 s the animation puts the camera at (5, 0, 0) without turning it, so its axes match the
    // world's and the offset simply adds up to (5, 1, 2).
    m_camera->m_translate = glm::vec3(0.0f, 1.0f, 2.0f);
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    ExpectNear(m_camera->m_camera->m_eye, glm::vec3(5.0f, 1.0f, 2.0f), "eye with the local transform");
    EXPECT_EQ(m_kit.scene().getActiveCamera(), m_camera->m_camera) << "the imported camera is never the active one";
}

// Compares the animation's handle between frames to tell a kept animation from a rebuilt one.
TEST_F(AnimatedCameraTest, TheAnimationIsRebuiltOnlyWhenTheSourceOrItsAssetChanges)
{
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    const UInt32 handle = m_camera->m_animation.m_handle;
    ASSERT_TRUE(m_camera->m_animation.isValid());
    ASSERT_EQ(m_kit.runFrame(25.0), 0);
    EXPECT_EQ(m_camera->m_animation.m_handle, handle) << "an unchanged source is not resolved again";

    // Imported again: the load state trigger rebuilds it from the new import in that update.
    m_project.asset().m_loadState = 0;
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    ASSERT_TRUE(m_camera->m_animation.isValid());
    EXPECT_NE(m_camera->m_animation.m_handle, handle);
    ExpectNear(m_camera->m_camera->m_eye, glm::vec3(5.0f, 0.0f, 0.0f), "eye after the reload");

    // After a run in another scene the source is resolved again on coming back, though neither
    // it nor its asset changed.
    NodeTestRuntime other;
    // Nothing adds asset 7 to the second runtime's project, so the source finds nothing there and
    // the animation is dropped.
    m_camera->update(other.m_runtime);
    EXPECT_FALSE(m_camera->m_animation.isValid());
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    ASSERT_TRUE(m_camera->m_animation.isValid());
    ExpectNear(m_camera->m_camera->m_eye, glm::vec3(5.0f, 0.0f, 0.0f), "eye back in the first scene");

    // A name the file does not hold, or no name: no animation, the pose is the node's own.
    m_camera->m_animationSource.m_animationName = "Absent";
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    EXPECT_FALSE(m_camera->m_animation.isValid());
    ExpectNear(m_camera->m_camera->m_eye, glm::vec3(0.0f), "unanimated eye");
    // The asset id still names the model, so it is the empty name alone that leaves the node
    // without an animation.
    m_camera->m_animationSource.m_animationName.clear();
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    EXPECT_FALSE(m_camera->m_animation.isValid());
}

// The file name is changed before the first frame, so the model is never imported. The key is
// still 0 after each update: a failed search is not recorded as a resolved source, which would
// stop the next one.
TEST_F(AnimatedCameraTest, AMissingFileIsLookedForAgainEveryUpdate)
{
    m_project.asset().m_filename = "Elsewhere.gltf";
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    EXPECT_FALSE(m_camera->m_animation.isValid());
    EXPECT_EQ(m_camera->m_animationSource.m_sourceKey, 0u);
    ASSERT_EQ(m_kit.runFrame(25.0), 0);
    EXPECT_EQ(m_camera->m_animationSource.m_sourceKey, 0u);
}

TEST_F(AnimatedCameraTest, TheEditorListsCameraAnimationsOfAssetsAndKeepsAValueItsAssetMayStillResolve)
{
    // A frame has to run first: the update imports the model, and the list is gathered from what
    // the import brought in.
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    Vector<Runtime::Internal::AnimationSourceEntry> entries;
    Runtime::Internal::GatherAnimationSources(m_kit.m_runtime, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_name, "Move");
    EXPECT_EQ(entries[0].m_assetId, kFlybyAssetId);

    using Source = CompositingEntityNodeBase::CameraAnimationSource;
    struct Case
    {
        Source source;
        bool resolves;
        Source expected;
    };
    // "Move" with asset 99 still finds an entry, by its name, though that entry belongs to asset
    // 7; the stored id stays 99. Only a value with neither a matching name nor an asset in the
    // project is reset.
    const Case cases[] = {
        {{"Move", kFlybyAssetId}, true, {"Move", kFlybyAssetId}},
        // Its asset is still in the project: kept until the user picks another.
        {{"Renamed", kFlybyAssetId}, false, {"Renamed", kFlybyAssetId}},
        // Its asset is gone from the project: cleared.
        {{"Move", 99}, true, {"Move", 99}},
        {{"Renamed", 99}, false, {"", INVALID_ID}},
    };
    for (const Case& c : cases)
    {
        // Works on a copy, because resolving may clear the source it is given.
        Source source = c.source;
        const Runtime::Internal::AnimationSourceEntry* entry = Runtime::Internal::ResolveAnimationSourceEntry(m_kit.m_runtime, entries, source);
        EXPECT_EQ(entry != nullptr, c.resolves) << c.source.m_animationName << " " << c.source.m_animationAssetId;
        EXPECT_EQ(source.m_animationName, c.expected.m_animationName);
        EXPECT_EQ(source.m_animationAssetId, c.expected.m_animationAssetId);
    }
}

namespace
{
class AnimationSourceEditorTest : public PropertyGuiTest
{
protected:
    FlybyProject m_project;
};
} // namespace

// Draws the editor once without input, then picks the list's only animation.
TEST_F(AnimationSourceEditorTest, DrawingKeepsAnUnresolvedValueAndPickingAnEntrySetsNameAndAsset)
{
    // Imports the model, so that the list has "Move" to offer.
    ASSERT_EQ(m_project.m_kit.runFrame(1.0), 0);
    CompositingEntityNodeBase::CameraAnimationSource source{"Renamed", kFlybyAssetId};
    bool changed = false;
    const auto body = [&] {
        ImGui::PushID("Property");
        // Gathered with |= because the body is drawn over several frames and the change is
        // reported in just one of them.
        changed |= CompositingEntityNodeBase::EditAnimationSource(&m_project.m_kit.m_runtime, &source, nullptr);
        ImGui::PopID();
    };
    frame(body);
    EXPECT_FALSE(changed);
    EXPECT_EQ(source.m_animationName, "Renamed");

    // Above the entries: the filter row, a separator, "<none>" and a separator.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    // The sum is the height above the first entry: a framed row, a 1 pixel line, a text row and
    // another line, each with the item spacing. With a font of 13, a padding of 3 and a spacing of
    // 4 it is 23 + 5 + 17 + 5 = 50 pixels. A change to the rows above the entries must be repeated
    // here, or the click lands on another row.
    const float header = (font + 2.0f * style.FramePadding.y + style.ItemSpacing.y) + (1.0f + style.ItemSpacing.y) +
                         (font + style.ItemSpacing.y) + (1.0f + style.ItemSpacing.y);
    pickComboItem(ImVec2(40.0f, headerCentreY()), 0, body, header);
    EXPECT_TRUE(changed);
    EXPECT_EQ(source.m_animationName, "Move");
    EXPECT_EQ(source.m_animationAssetId, kFlybyAssetId);
}
