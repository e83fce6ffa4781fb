// The path tracer node with a live lighting system: the settings it writes into its component, the
// statistics it reads back and the linked lights it leaves out. GL because the component's update
// feeds the surface cache, which reads its counters back from the GPU.
#include "Framework/Rendering/Rendering.h"
#include "Framework/Runtime/LightingNodes.h"
#include "Framework/Runtime/PathtracerNode.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Support/GLTestContext.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;

namespace
{
class PathtracerNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        m_kit = std::make_unique<NodeTestRuntime>();
        m_node = m_kit->create<PathtracerNode>();
        m_anchor = m_kit->create<TransformNode>();
        ASSERT_TRUE(m_node && m_anchor);
        m_kit->connect(*m_node, *m_anchor);
    }
    void TearDown() override
    {
        m_kit.reset();
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    Lighting::Pathtracer& run()
    {
        EXPECT_EQ(m_kit->runFrame(m_frame++), 0);
        EXPECT_NE(m_node->m_component, nullptr);
        return *m_node->m_component;
    }

    std::unique_ptr<NodeTestRuntime> m_kit;
    PathtracerNode* m_node = nullptr;
    TransformNode* m_anchor = nullptr;
    double m_frame = 1.0;
};
} // namespace

TEST_F(PathtracerNodeTest, SettingsReachTheComponentAsStoredExceptTheClampedBlend)
{
    m_node->m_cellSize = 300; // from a file: beyond the combo's items
    m_node->m_blendAmount = 1.5f;
    m_node->m_rayPushoff = -2.0f;
    m_node->m_checkVisibility = false;
    m_node->m_samplingMode = Lighting::Pathtracer::SamplingMode(9);
    m_node->m_debugMode = Lighting::Pathtracer::DEBUG_MODE_RAW_SIGNAL;
    const Lighting::Pathtracer& pathtracer = run();
    EXPECT_EQ(pathtracer.m_cellSize, 300.0f);
    EXPECT_EQ(pathtracer.m_blendAmount, 1.0f);
    EXPECT_EQ(pathtracer.m_rayPushoff, -2.0f);
    EXPECT_FALSE(pathtracer.m_checkVisibility);
    EXPECT_EQ(UInt32(pathtracer.m_samplingMode), 9u); // the component maps it to 2 when it sizes
    EXPECT_EQ(pathtracer.m_debugMode, Lighting::Pathtracer::DEBUG_MODE_RAW_SIGNAL);
    EXPECT_EQ(PathtracerNode::kCellSizes[PathtracerNode::GetCellSizeItem(300)], 50u);
    m_node->m_blendAmount = -1.0f;
    EXPECT_EQ(run().m_blendAmount, 0.0f);
}

// The read-out shows what the component reported the frame before; zero without a component.
TEST_F(PathtracerNodeTest, StatisticsFollowTheComponent)
{
    Lighting::Pathtracer& pathtracer = run();
    pathtracer.m_statistics.m_pathCount = 1234567;
    pathtracer.m_statistics.m_pathRatio = 2.0f;
    pathtracer.m_statistics.m_pathtracerBytes = 1u << 20;
    run();
    EXPECT_EQ(m_node->m_statistics.m_pathCount, 1234567u);
    EXPECT_EQ(m_node->m_statistics.m_pathRatio, 2.0f);
    EXPECT_EQ(m_node->m_statistics.m_pathtracerMemory, 1u << 20);
    m_kit->disconnect(*m_node, *m_anchor);
    ASSERT_EQ(m_kit->runFrame(m_frame++), 0);
    EXPECT_EQ(m_node->m_component, nullptr);
    EXPECT_EQ(m_node->m_statistics.m_pathCount, 0u);
    EXPECT_EQ(m_node->m_statistics.m_pathRatio, 0.0f);
    EXPECT_EQ(m_node->m_statistics.m_pathtracerMemory, 0u);
}

// Linked lights reach the component once their own nodes are connected, in link order.
TEST_F(PathtracerNodeTest, IgnoredLightsAreTheConnectedLinkedLights)
{
    auto* light = m_kit->create<LightNode>();
    auto* other = m_kit->create<LightNode>();
    ASSERT_TRUE(light && other);
    m_kit->connect(*m_node, "m_ignoredLights", *light);
    m_kit->connect(*m_node, "m_ignoredLights", *other);
    m_kit->connect(*other, *m_anchor);
    Lighting::Pathtracer& pathtracer = run();
    ASSERT_EQ(pathtracer.m_ignoredLights.size(), 1u);
    EXPECT_EQ(pathtracer.m_ignoredLights[0], other->m_lightObject);
    m_kit->connect(*light, *m_anchor);
    run();
    ASSERT_EQ(pathtracer.m_ignoredLights.size(), 2u);
    EXPECT_EQ(pathtracer.m_ignoredLights[0], light->m_lightObject);
}
