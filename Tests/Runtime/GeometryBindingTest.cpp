// The geometry family of the component binding: geometry entity nodes with several meshes and a
// test displacer node that holds what the family reads of the real displacer node base.

#include "ComponentBindingFixture.h"

#include "Framework/Runtime/GeometryBinding.h"
#include "Framework/Scene/Scene.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace GeometryBindingTest
{
using namespace Framework;
using namespace Framework::Runtime;
using ComponentBindingTest::TestRuntime;
using Geometry::GeometrySystem;
using Geometry::MeshDisplacerBase;

// Smallest concrete displacer. Displacing does nothing and reports success, so the geometry
// system's update can run over it and only creation, settings and release are under test.
struct TestDisplacer : MeshDisplacerBase
{
    TestDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system);
    ErrorCode displace(Scene&) override { return ERROR_CODE_NONE; }
};

struct TestModelNode : GeometryEntityNodeBase
{
    TestModelNode();
};

// Keeps one displacer per linked mesh. Each update brings the map in line with the current links
// and meshes, and the destructor lets go of whatever is left. Letting go does not free a
// displacer; the next geometry system update does that.
struct TestDisplacerNode final : NodeBase
{
    using Family = GeometryFamily<TestDisplacerNode>;

    TestDisplacerNode();
    // The destructor body runs before the members are destroyed, so the map is still intact when
    // its displacers are released.
    ~TestDisplacerNode() { ReleaseComponents<Family>(*this, m_components); }
    void update(APIBase& runtime) override { SynchronizeComponents<Family>(*this, runtime, m_components); }

    GeometrySystem* m_system = nullptr;
    UInt32 m_mode = MeshDisplacerBase::MODE_NORMAL;
    float m_blendAmount = 1.0f;
    float m_displaceAmount = 0.25f;
    // The three vectors differ from each other, so copying one into the wrong field of the
    // displacer fails the comparisons.
    glm::vec3 m_translate{1.0f, 0.0f, -1.0f};
    glm::vec3 m_rotate{0.0f, 30.0f, 0.0f};
    glm::vec3 m_scale{1.0f, 3.0f, 1.0f};
    // Keyed by mesh handle, so a mesh made again under a new handle counts as a different mesh.
    ComponentMap<TestDisplacer> m_components;
};
} // namespace GeometryBindingTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(GeometryBindingTest::TestDisplacer, "Test::GeometryBindingDisplacer");
FW_NAMED_TYPE_RECORD(GeometryBindingTest::TestModelNode, "Runtime::GeometryBindingTestModelNode");
FW_NAMED_TYPE_RECORD(GeometryBindingTest::TestDisplacerNode, "Runtime::GeometryBindingTestDisplacerNode");
} // namespace Framework

namespace GeometryBindingTest
{
TestDisplacer::TestDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
    : MeshDisplacerBase(mesh, system, &GetTypeRecord<TestDisplacer>())
{
}
TestModelNode::TestModelNode() : GeometryEntityNodeBase(GetTypeRecord<TestModelNode>()) {}
TestDisplacerNode::TestDisplacerNode()
    : NodeBase(GetTypeRecord<TestDisplacerNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_GEOMETRY)
{
}

enum : UInt32
{
    kModel = 1,     // three meshes
    kShape = 2,     // one mesh
    kEmpty = 3,     // no mesh
    kMaterial = 4,  // an entity of another family
    // Never added to the runtime, so the link to it finds no node.
    kMissing = 99,
    kDisplacer = 10,
};

class GeometryBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_runtime.addNode(kModel, m_model);
        m_runtime.addNode(kShape, m_shape);
        m_runtime.addNode(kEmpty, m_empty);
        m_runtime.addNode(kMaterial, m_material);
        m_runtime.addNode(kDisplacer, *m_node);
        for (UInt32 i = 0; i < 3; ++i)
            m_model.m_meshObjects.pushBack(m_runtime.m_scene.createObject<Mesh>());
        m_shape.m_meshObjects.pushBack(m_runtime.m_scene.createObject<Mesh>());
        // Links that yield no mesh stand between the model and the shape. The shape gets its
        // displacer only if the walk goes on past the foreign, empty and missing entries.
        const UInt32 ids[] = {kModel, kMaterial, kEmpty, kMissing, kShape};
        m_node->m_nodeRef->assignDistinct(ids, 5);
    }

    // The node's update, then the geometry update, which frees the displacers it let go of.
    void frame()
    {
        // After a test has reset the node, only the geometry update runs, which is how the last
        // release is observed.
        if (m_node)
            m_node->update(m_runtime);
        ASSERT_EQ(m_runtime.m_geometrySystem.update(m_runtime.m_scene, 0.0f), ERROR_CODE_NONE);
    }

    // Returns the displacer bound to a mesh, or null when the map has no entry or the entry is no
    // longer alive. The liveness check comes before the pointer is read, so a freed displacer is
    // not handed out.
    TestDisplacer* displacerOn(const ObjectRef<Mesh>& mesh) const
    {
        const auto bound = m_node->m_components.find(mesh.m_handle);
        return bound != m_node->m_components.end() && bound->second.isAlive() ? bound->second.m_component : nullptr;
    }

    // The order is fixed: the model's meshes first, then the shape's mesh. With three model meshes
    // the shape is index 3, and the tests index the result on that basis.
    std::vector<TestDisplacer*> displacers() const
    {
        std::vector<TestDisplacer*> all;
        for (const ObjectRef<Mesh>& mesh : m_model.m_meshObjects)
            all.push_back(displacerOn(mesh));
        all.push_back(displacerOn(m_shape.m_meshObjects[0]));
        return all;
    }

    // Counts what the geometry system itself holds, apart from the node's map. A displacer that
    // the node dropped but the system has not freed would still show up here.
    UInt32 listed()
    {
        UInt32 count = 0;
        for (const ComponentList& list : m_runtime.m_geometrySystem.m_meshDisplacers)
            count += list.size();
        return count;
    }

    TestRuntime m_runtime;
    TestModelNode m_model, m_shape, m_empty;
    ComponentBindingTest::TestEntityNode m_material{NODE_SYSTEM_SHADING};
    // Declared last and so destroyed first: the node releases its displacers while the runtime and
    // its geometry system still exist.
    std::unique_ptr<TestDisplacerNode> m_node = std::make_unique<TestDisplacerNode>();
};

TEST_F(GeometryBinding, EveryMeshGetsItsOwnDisplacerWithTheNodesSettings)
{
    const struct
    {
        // Blend amounts on the node and what the displacer must receive: values are limited to 0
        // to 1, so 2 becomes 1 and -1 becomes 0, while NaN ends up as 1.
        float node, displacer;
    } amounts[] = {{0.5f, 0.5f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    std::vector<TestDisplacer*> first;
    UInt32 frameIndex = 0;
    for (const auto& amount : amounts)
    {
        m_node->m_blendAmount = amount.node;
        m_node->m_priority = float(frameIndex);
        // The increment comes after the priority has been read, so the four frames use priorities
        // 0, 1, 2, 3 and modes 0, 1, 2, 0. Settings must therefore follow the node each frame, not
        // just at creation.
        m_node->m_mode = frameIndex++ % 3;
        frame();
        EXPECT_EQ(m_node->m_components.size(), 4u) << "three model meshes and the shape's mesh";
        EXPECT_EQ(listed(), 4u);
        const std::vector<TestDisplacer*> now = displacers();
        // The first frame's pointers are the reference for the later ones; comparing addresses
        // shows that displacers are updated in place and not made anew.
        if (first.empty())
            first = now;
        EXPECT_EQ(now, first) << "each mesh keeps its displacer from frame to frame";
        const ObjectRef<Mesh> meshes[] = {m_model.m_meshObjects[0], m_model.m_meshObjects[1], m_model.m_meshObjects[2],
                                          m_shape.m_meshObjects[0]};
        for (UInt32 i = 0; i < 4; ++i)
        {
            const TestDisplacer* displacer = now[i];
            ASSERT_NE(displacer, nullptr);
            EXPECT_EQ(displacer->m_object, meshes[i]);
            EXPECT_EQ(displacer->m_system, &m_runtime.m_geometrySystem);
            EXPECT_EQ(displacer->m_priority, m_node->m_priority);
            EXPECT_EQ(UInt32(displacer->m_mode), m_node->m_mode);
            EXPECT_EQ(displacer->m_blendAmount, amount.displacer) << amount.node;
            EXPECT_EQ(displacer->m_displaceAmount, 0.25f);
            EXPECT_EQ(displacer->m_translate, glm::vec3(1.0f, 0.0f, -1.0f));
            EXPECT_EQ(displacer->m_rotate, glm::vec3(0.0f, 30.0f, 0.0f)) << "degrees, as the node holds them";
            EXPECT_EQ(displacer->m_scale, glm::vec3(1.0f, 3.0f, 1.0f));
        }
    }
}

TEST_F(GeometryBinding, AMeshLosesOrRenewsOnlyItsOwnDisplacer)
{
    frame();
    const std::vector<TestDisplacer*> before = displacers();
    ASSERT_EQ(listed(), 4u);

    // The model drops its middle mesh: that displacer is freed in this frame, the rest stay.
    Scene& scene = m_runtime.m_scene;
    // Copied before the removal, because removeSwap overwrites that slot.
    const ObjectRef<Mesh> dropped = m_model.m_meshObjects[1];
    // The last mesh moves into the gap, so meshes 0, 1, 2 become 0, 2. That is why index 1 is
    // compared with before[2] below.
    m_model.m_meshObjects.removeSwap(1);
    scene.destroyObject(dropped);
    frame();
    EXPECT_EQ(listed(), 3u);
    EXPECT_EQ(displacerOn(m_model.m_meshObjects[0]), before[0]);
    EXPECT_EQ(displacerOn(m_model.m_meshObjects[1]), before[2]);
    EXPECT_EQ(displacerOn(m_shape.m_meshObjects[0]), before[3]);

    // The shape makes its mesh again, in the slot the old one left: a new handle, a new displacer.
    const ObjectRef<Mesh> old = m_shape.m_meshObjects[0];
    scene.destroyObject(m_shape.m_meshObjects[0]);
    m_shape.m_meshObjects[0] = scene.createObject<Mesh>();
    // The rest depends on this: were the handle the same, the map could not tell the new mesh from
    // the old one.
    ASSERT_NE(m_shape.m_meshObjects[0].m_handle, old.m_handle);
    frame();
    // Still three, two on the model and one on the shape: the old displacer was freed in the same
    // frame in which its successor was made.
    EXPECT_EQ(listed(), 3u);
    EXPECT_EQ(m_node->m_components.find(old.m_handle), m_node->m_components.end());
    ASSERT_NE(displacerOn(m_shape.m_meshObjects[0]), nullptr);
    EXPECT_EQ(displacerOn(m_shape.m_meshObjects[0])->m_object, m_shape.m_meshObjects[0]);

    // Unlinked from the model: its displacers go in the same frame.
    const UInt32 ids[] = {kShape};
    // Replaces the whole link list, which drops the model along with the entries that gave no
    // mesh.
    m_node->m_nodeRef->assignDistinct(ids, 1);
    frame();
    EXPECT_EQ(m_node->m_components.size(), 1u);
    EXPECT_EQ(listed(), 1u);

    m_node.reset();
    frame();
    EXPECT_EQ(listed(), 0u) << "the destroy function releases what the node held";
}
} // namespace GeometryBindingTest
