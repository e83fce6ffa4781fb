// Transform and bounding-box nodes: their Transform objects, the matrices they write and the
// boxes other nodes read back.
#include "Framework/Cloning/Affectors.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace SceneNodesTest
{
using namespace Framework;
using namespace Framework::Runtime;

// A geometry entity whose instances the test makes.
class InstanceListNode : public GeometryEntityNodeBase
{
public:
    InstanceListNode();
};
} // namespace SceneNodesTest

namespace Framework
{
// The constructor below fetches this record by type and hands it to the base, so the node carries
// its own type and the name given here.
FW_NAMED_TYPE_RECORD(SceneNodesTest::InstanceListNode, "Test::InstanceListNode");
FW_REGISTER_NODE_FACTORY(SceneNodesTest::InstanceListNode);
} // namespace Framework

SceneNodesTest::InstanceListNode::InstanceListNode() : GeometryEntityNodeBase(Framework::GetTypeRecord<InstanceListNode>()) {}

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
// The node's own rows are appended at the fixed indices 3 and 4, which leaves 0 to 2 to the
// transform rows. If the number of transform rows changes, both indices have to be changed by
// hand.
std::vector<PropertyRow> BoundingBoxRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::TransformPropertyRows(0);
    rows.push_back({3, "m_boxSize", "float", "1"});
    rows.push_back({4, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"});
    return rows;
}

// No test refers to these two tables by name: they are namespace-scope objects, and constructing
// them during static initialisation is what puts them to use.
const PropertyTable kTransformNode("Runtime::TransformNode", ZorvaTest::TransformPropertyRows(0));
const PropertyTable kBoundingBoxNode("Runtime::BoundingBoxNode", BoundingBoxRows());

// Compares element by element, column first as glm indexes, so a translation shows up as column 3.
// The tolerance is needed because the sine and cosine of 90 degrees in floats leave residues of
// about 4e-8 where the expected matrix has 0.
void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected)
{
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(actual[column][row], expected[column][row], 1e-6f) << "[" << column << "][" << row << "]";
}

// Checks the box a node reports to others. x, y and z may differ by rounding, but w has to be
// exactly 1 in both corners, so that they can be multiplied by a matrix as points.
void ExpectBounds(const SceneEntityNodeBase& node, const glm::vec3& low, const glm::vec3& high)
{
    glm::vec4 boundsMin, boundsMax;
    node.getBounds(boundsMin, boundsMax);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(boundsMin[i], low[i], 1e-5f) << "min " << i;
        EXPECT_NEAR(boundsMax[i], high[i], 1e-5f) << "max " << i;
    }
    EXPECT_EQ(boundsMin.w, 1.0f);
    EXPECT_EQ(boundsMax.w, 1.0f);
}
} // namespace

TEST(TransformNode, WritesTheMatrixOfItsTranslationRotationAndScale)
{
    NodeTestRuntime kit;
    auto* node = kit.create<TransformNode>();
    ASSERT_NE(node, nullptr);
    ExpectBounds(*node, glm::vec3(-1.0f), glm::vec3(1.0f)); // never updated: the cube itself

    struct Case
    {
        glm::vec3 translate, rotate, scale;
        glm::mat4 expected;
    };
    const glm::mat4 identity(1.0f);
    // 90 degrees about Y turns +X to -Z and +Z to +X.
    const glm::mat4 aboutY(glm::vec4(0, 0, -1, 0), glm::vec4(0, 1, 0, 0), glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 0, 1));
    // Rotations are in degrees. The last case gives a scale of 0 in x and expects 0.001 in the
    // matrix: a zero scale is raised to a small value, so the matrix keeps an inverse. Its
    // translation lands unscaled in column 3.
    const Case cases[] = {
        {glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(1.0f), identity},
        {glm::vec3(0.0f), glm::vec3(0.0f, 90.0f, 0.0f), glm::vec3(1.0f), aboutY},
        {glm::vec3(1, 2, 3), glm::vec3(0.0f), glm::vec3(0.0f, 2.0f, 1.0f),
         glm::mat4(glm::vec4(0.001f, 0, 0, 0), glm::vec4(0, 2, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(1, 2, 3, 1))},
    };
    double frame = 1.0;
    for (const Case& c : cases)
    {
        // One node runs through all the cases, so each case sets all three properties and leaves
        // nothing over from the one before.
        node->m_translate = c.translate;
        node->m_rotate = c.rotate;
        node->m_scale = c.scale;
        ASSERT_EQ(kit.runFrame(frame++), 0);
        const Transform* transform = node->m_transformObject.get();
        ASSERT_NE(transform, nullptr);
        ExpectMatrixNear(transform->m_matrix, c.expected);
    }
    // The last case's matrix applied to the cube [-1, 1]: x is 1 ± 0.001, y is 2 ± 2 and z is 3 ±
    // 1.
    ExpectBounds(*node, glm::vec3(0.999f, 0.0f, 2.0f), glm::vec3(1.001f, 4.0f, 4.0f));
}

TEST(TransformNode, DisablingDestroysTheTransformInTheSameFrameAndEnablingMakesANewOne)
{
    NodeTestRuntime kit;
    auto* node = kit.create<TransformNode>();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(kit.runFrame(1.0), 0);
    // Kept as a plain number, because the node's reference no longer holds it once the node has
    // been disabled and enabled again.
    const UInt32 handle = node->m_transformObject.m_handle;
    ASSERT_EQ(kit.objectCount<Transform>(), 1u);

    node->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(2.0), 0);
    EXPECT_EQ(kit.objectCount<Transform>(), 0u);
    // Without a transform object the node reports the plain cube again, as it does before its
    // first frame, and not the last box it had.
    ExpectBounds(*node, glm::vec3(-1.0f), glm::vec3(1.0f));

    node->m_isEnabled = true;
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_TRUE(node->m_transformObject.isValid());
    // The new object must not come back under the old handle, or a reference kept from before
    // would silently reach the new transform.
    EXPECT_NE(node->m_transformObject.m_handle, handle);

    // No frame is run after this call: the transform has to go with the node itself, not at the
    // next update. The node pointer must not be used from here on.
    kit.destroy(*node);
    EXPECT_EQ(kit.objectCount<Transform>(), 0u) << "destroying the node releases its transform";
}

namespace
{
// A bounding box over one geometry node whose instances the tests place.
class BoundingBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_box = m_kit.create<BoundingBoxNode>();
        m_geometry = m_kit.create<SceneNodesTest::InstanceListNode>();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use both pointers
        // without checking them again.
        ASSERT_TRUE(m_box && m_geometry);
        m_kit.connect(*m_box, "m_meshes", *m_geometry);
    }

    // An instance of a new mesh with local bounds [low, high], moved by `offset` when not zero.
    ObjectRef<Instance> addInstance(glm::vec3 low, glm::vec3 high, glm::vec3 offset = glm::vec3(0.0f))
    {
        Scene& scene = m_kit.scene();
        // Each call makes its own mesh, so the bounds given for one instance cannot change those
        // of another.
        const ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
        mesh->m_boundsMin = low;
        mesh->m_boundsMax = high;
        Instance record;
        record.m_mesh = mesh;
        // With a zero offset the instance gets no transform at all, so the helper also covers
        // instances whose local bounds are taken as they are.
        if (offset != glm::vec3(0.0f))
        {
            record.m_transform = scene.createObject<Transform>();
            // Only the translation column is written; the other three keep what a new Transform
            // holds, and the expected boxes count on that being the identity.
            record.m_transform->m_matrix[3] = glm::vec4(offset, 1.0f);
        }
        const ObjectRef<Instance> instance = scene.createObject<Instance>(&record);
        m_geometry->m_instanceObjects.pushBack(instance);
        return instance;
    }

    NodeTestRuntime m_kit;
    BoundingBoxNode* m_box = nullptr;
    SceneNodesTest::InstanceListNode* m_geometry = nullptr;
};
} // namespace

TEST_F(BoundingBoxTest, WithoutGeometryTheBoxIsTheCubeOfItsOwnTransform)
{
    m_box->m_translate = glm::vec3(1.0f, -2.0f, 3.0f);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // The cube [-1, 1] moved by the translation: 1 ± 1, -2 ± 1 and 3 ± 1.
    ExpectBounds(*m_box, glm::vec3(0.0f, -3.0f, 2.0f), glm::vec3(2.0f, -1.0f, 4.0f));

    // An instance list of dead references counts as none.
    const ObjectRef<Instance> instance = addInstance(glm::vec3(-5.0f), glm::vec3(5.0f));
    // Destroyed after it was put in the node's list, so the list is not empty but holds a
    // reference that resolves to nothing. Had its mesh counted, the box would reach out to 5 on
    // each side.
    m_kit.scene().destroyObject(instance);
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    ExpectBounds(*m_box, glm::vec3(0.0f, -3.0f, 2.0f), glm::vec3(2.0f, -1.0f, 4.0f));
}

TEST_F(BoundingBoxTest, SpansTheLinkedInstancesScaledByItsScaleAndBoxSize)
{
    // Together the two instances span x in [2, 6], y and z in [-1, 1].
    addInstance(glm::vec3(-1.0f), glm::vec3(1.0f), glm::vec3(3.0f, 0.0f, 0.0f));
    // No offset, hence no transform: its local x range [5, 6] is used directly. With [2, 4] from
    // the first instance the union is [2, 6], gap included.
    addInstance(glm::vec3(5.0f, 0.0f, 0.0f), glm::vec3(6.0f, 1.0f, 1.0f));
    m_box->m_translate = glm::vec3(0.5f, 0.0f, 0.0f);
    m_box->m_boxSize = 2.0f;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    const Transform* transform = m_box->m_transformObject.get();
    ASSERT_NE(transform, nullptr);
    // Centre x 4 + t.x, half extent 2 x box size: twice the instances' extent.
    ExpectMatrixNear(transform->m_matrix, glm::mat4(glm::vec4(4, 0, 0, 0), glm::vec4(0, 2, 0, 0), glm::vec4(0, 0, 2, 0),
                                                    glm::vec4(4.5f, 0, 0, 1)));
    // The unit cube through that matrix: x is 4.5 ± 4, y and z are 0 ± 2.
    ExpectBounds(*m_box, glm::vec3(0.5f, -2.0f, -2.0f), glm::vec3(8.5f, 2.0f, 2.0f));

    m_box->m_scale = glm::vec3(0.5f, 1.0f, 1.0f);
    m_box->m_boxSize = 1.0f;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    // Scale and box size multiply the half extent and leave the centre alone: x is 4.5 ± 2 × 0.5 ×
    // 1, while y and z stay at ± 1.
    ExpectBounds(*m_box, glm::vec3(3.5f, -1.0f, -1.0f), glm::vec3(5.5f, 1.0f, 1.0f));
}

TEST_F(BoundingBoxTest, ClonedInstancesCountByTheirClonesAndDeformedMeshesByTheirRestBounds)
{
    // Cloned by an affector of the cloning system: its one clone sits at x = 10.
    Scene& scene = m_kit.scene();
    const ObjectRef<Instance> cloned = addInstance(glm::vec3(-1.0f), glm::vec3(1.0f));
    const ObjectRef<Transform> entity = scene.createObject<Transform>();
    // The affector is created on this transform, so the instance has to refer to the same one to
    // be cloned by it. The helper left it without a transform because its offset was zero.
    cloned->m_transform = entity;
    auto* cloner = m_kit.m_runtime.m_cloningSystem.createComponent<Cloning::CloneAffector>(entity);
    ASSERT_NE(cloner, nullptr);
    cloner->m_cloningPattern = Cloning::CloneAffector::CLONING_PATTERN_NONE;
    cloner->m_cloneCount = 1;
    cloner->m_matrix[3] = glm::vec4(10.0f, 0.0f, 0.0f, 1.0f);

    // Deformed on the GPU: the draw record's box is the whole float range.
    const ObjectRef<Instance> deformed = addInstance(glm::vec3(0.0f), glm::vec3(2.0f), glm::vec3(0.0f, 0.0f, 4.0f));
    // The table is global and keyed by mesh id, so this entry would outlive the fixture; it is
    // removed again below, once the frames that need it have run.
    DynamicMesh* dynamic = g_dynamicMeshes.emplace(deformed->m_mesh->m_id);
    ASSERT_NE(dynamic, nullptr);
    dynamic->m_used = 1;
    dynamic->m_current.m_indexCount = 3;

    // The box is taken before the systems run: the clone made in the first frame counts in the second.
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_TRUE(cloned->m_flags & OBJECT_FLAG_CLONED);
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    g_dynamicMeshes.remove(deformed->m_mesh->m_id);
    // x: the clone's [9, 11] and the deformed mesh's [0, 2]; z: the clone's [-1, 1], the mesh's [4, 6].
    ExpectBounds(*m_box, glm::vec3(0.0f, -1.0f, -1.0f), glm::vec3(11.0f, 2.0f, 6.0f));

    // A cloned instance without a clone group adds nothing.
    cloner->m_object = {};
    // With its object reference cleared the affector no longer belongs to the entity, and after
    // this frame the cloning system holds no clone group for the instance.
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    ASSERT_EQ(m_kit.m_runtime.m_cloningSystem.m_instanceClones.find(cloned->m_id), nullptr);
    // Set by hand to get an instance that is flagged as cloned but has no group. Since the box is
    // taken before the systems run, the flag is still there when the next frame reads it.
    cloned->m_flags |= OBJECT_FLAG_CLONED;
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    // Only the deformed mesh is left. If the flagged instance had fallen back to its own mesh
    // bounds, the low corner would be at -1 in x and y.
    ExpectBounds(*m_box, glm::vec3(0.0f, 0.0f, 4.0f), glm::vec3(2.0f, 2.0f, 6.0f));
}

TEST(SceneEntityNodes, AFailedTransformIsReportedAndNotRetriedUntilReleased)
{
    NodeTestRuntime kit;
    auto* node = kit.create<TransformNode>();
    ASSERT_NE(node, nullptr);
    std::vector<ObjectRef<Transform>> fillers;
    // The node makes its transform only when a frame runs, so filling the pool now leaves no room
    // for it and forces the creation to fail.
    while (!kit.scene().getPool<Transform>().isFull())
        fillers.push_back(kit.scene().createObject<Transform>());
    {
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(kit.runFrame(1.0), 0);
        ASSERT_EQ(kit.runFrame(2.0), 0);
        EXPECT_TRUE(capture.contains("Unable to create new transform object for node `Transform' (0x7: Out of memory)"));
        EXPECT_FALSE(node->m_transformObject.isValid());
    }
    // Frees one slot, so a retry in the next frame would succeed; the reference staying invalid
    // therefore shows that none was made.
    kit.scene().destroyObject(fillers.back());
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_FALSE(node->m_transformObject.isValid()) << "not tried again before a release";
    node->m_isEnabled = false;
    // This frame has to run between the two switches: the node sees itself disabled and releases,
    // which clears the failed state. Setting the flag off and on without a frame would go
    // unnoticed.
    ASSERT_EQ(kit.runFrame(4.0), 0);
    node->m_isEnabled = true;
    ASSERT_EQ(kit.runFrame(5.0), 0);
    EXPECT_TRUE(node->m_transformObject.isValid());
}
