// The shape node's meshes, made in the vertex data store: which mesh each shape gives, its
// triangle count, and when the mesh is made again.
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
class ShapeNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        ASSERT_EQ(Rendering::VertexDataStore::Create(1024, 1024, 64, 64), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        m_kit = std::make_unique<ZorvaTest::NodeTestRuntime>();
        m_node = m_kit->create<ShapeNode>();
        ASSERT_NE(m_node, nullptr);
    }
    void TearDown() override
    {
        m_kit.reset();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    const Mesh& run()
    {
        EXPECT_EQ(m_kit->runFrame(m_frame++), 0);
        EXPECT_EQ(m_node->m_meshObjects.size(), 1u);
        static const Mesh kNone;
        return m_node->m_meshObjects.isEmpty() ? kNone : *m_node->m_meshObjects[0].get();
    }

    std::unique_ptr<ZorvaTest::NodeTestRuntime> m_kit;
    ShapeNode* m_node = nullptr;
    double m_frame = 1.0;
};
} // namespace

TEST_F(ShapeNodeTest, EachShapeGivesItsMeshAndTriangleCount)
{
    struct Case
    {
        UInt32 shape, rings, segments, tessellation;
        UInt32 triangles;
        glm::vec3 boundsMin, boundsMax;
    };
    const Case cases[] = {
        // A new node: a sphere of 32 rings and 64 segments, 2 triangles per quad between rings.
        {1, 32, 64, 48, 2 * 31 * 63, glm::vec3(-1.0f), glm::vec3(1.0f)},
        {0, 32, 64, 48, 12, glm::vec3(-1.0f), glm::vec3(1.0f)},
        {2, 32, 64, 48, 2 * 48 * 48, glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(1.0f, 0.0f, 1.0f)},
        // Counts below the builders' minimum are passed on; the builders raise them (3 rings of
        // 4 segments, the last one closing the ring).
        {1, 0, 0, 48, 2 * 2 * 3, glm::vec3(-0.5f, -1.0f, -0.8660254f), glm::vec3(1.0f, 1.0f, 0.8660254f)},
        {2, 0, 0, 0, 2, glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(1.0f, 0.0f, 1.0f)},
        // Counts past the sphere's caps reach the builder as the caps, 512 rings of 1024 segments.
        {1, 513, 1025, 48, 2 * 511 * 1023, glm::vec3(-1.0f), glm::vec3(1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.shape << " " << c.rings << "x" << c.segments << " " << c.tessellation);
        m_node->m_shape = static_cast<ShapeNode::Shape>(c.shape);
        m_node->m_sphereRingCount = c.rings;
        m_node->m_sphereSegmentCount = c.segments;
        m_node->m_planeTessellationFactor = c.tessellation;
        const Mesh& mesh = run();
        EXPECT_EQ(m_node->m_triangleCount, c.triangles);
        EXPECT_EQ(mesh.m_indexCount, 3 * c.triangles);
        for (int i = 0; i < 3; ++i)
        {
            // A fine sphere's vertices come within a hundredth of the unit sphere's poles.
            EXPECT_NEAR(mesh.m_boundsMin[i], c.boundsMin[i], 0.01f);
            EXPECT_NEAR(mesh.m_boundsMax[i], c.boundsMax[i], 0.01f);
        }
        EXPECT_EQ(m_node->m_sphereRingCount, c.rings) << "the node keeps the value it was given";
    }
    EXPECT_EQ(m_kit->objectCount<Mesh>(), 1u) << "each change released the mesh before";
}

TEST_F(ShapeNodeTest, AnyParameterChangeMakesTheMeshAgain)
{
    run();
    const UInt32 mesh = m_node->m_meshObjects[0].m_handle;
    const UInt32 instance = m_node->m_instanceObjects[0].m_handle;
    run();
    EXPECT_EQ(m_node->m_meshObjects[0].m_handle, mesh) << "unchanged: the same mesh";

    // The tessellation belongs to the plane; the sphere is made again all the same.
    m_node->m_planeTessellationFactor = 8;
    run();
    EXPECT_NE(m_node->m_meshObjects[0].m_handle, mesh);
    EXPECT_NE(m_node->m_instanceObjects[0].m_handle, instance);
    EXPECT_EQ(m_node->m_triangleCount, 2u * 31 * 63);
}

TEST_F(ShapeNodeTest, AShapeThatNamesNoneMakesNoMeshAndIsReportedOnce)
{
    m_node->m_shape = static_cast<ShapeNode::Shape>(7);
    ZorvaTest::LogCapture capture;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(m_kit->runFrame(m_frame++), 0);
    EXPECT_TRUE(m_node->m_meshObjects.isEmpty());
    EXPECT_EQ(m_kit->objectCount<Instance>(), 0u);
    const std::vector<std::string> messages = capture.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Unable to create new mesh object(s) for node `3D shape' (0x7: Out of memory)"),
              1);

    m_node->m_shape = ShapeNode::SHAPE_BOX;
    EXPECT_EQ(run().m_indexCount, 36u);
}
