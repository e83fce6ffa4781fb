// Of each exclusive class one node runs enabled per frame, wherever its rivals sit: the camera,
// background and ray-traced GI nodes, with both rivals on one layer and on two layers in both
// orders. The path tracer and the ray-traced GI, which write the same light, do not run together.
// GL because the lighting components' updates feed the surface cache.
#include "Framework/Compositing/BackgroundPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Runtime/CompositingEffectNodes.h"
#include "Framework/Runtime/CompositingNodes.h"
#include "Framework/Runtime/LightingComponentNodes.h"
#include "Framework/Runtime/PathtracerNode.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Support/GLTestContext.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <functional>

namespace ExclusiveNodesGLTest
{
using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;

// A class's rival nodes: whether one ran enabled this frame, and how many of the class's products
// the engine holds after the frame.
struct ExclusiveClass
{
    const char* m_typeName;
    std::function<bool(const NodeBase&)> m_ran;
    std::function<UInt32(NodeTestRuntime&)> m_live;
};

const ExclusiveClass kClasses[] = {
    {"Runtime::CameraNode",
     [](const NodeBase& node) {
         const Camera* camera = static_cast<const CameraNode&>(node).m_camera.get();
         return camera && camera->m_flags == 4u;
     },
     [](NodeTestRuntime& kit) {
         UInt32 offered = 0;
         const SlotMap<Camera>& cameras = kit.scene().m_cameras;
         for (UInt32 i = 0; i < cameras.m_count; ++i)
             offered += (cameras.m_objects[i].m_flags & 3u) == 0;
         return offered;
     }},
    {"Runtime::BackgroundNode", [](const NodeBase& node) { return static_cast<const BackgroundNode&>(node).m_pass != nullptr; },
     [](NodeTestRuntime& kit) {
         UInt32 passes = 0;
         for (const System::ComponentEntry& entry : kit.m_runtime.m_compositingSystem.m_compositeComponents)
         {
             const auto& pass = *static_cast<const Compositing::CompositeComponentBase*>(entry.m_component);
             passes += pass.m_typeRecord->isSameType(GetTypeRecord<Compositing::BackgroundPass>()) && pass.m_expired == 0;
         }
         return passes;
     }},
    {"Runtime::RaytracedGINode", [](const NodeBase& node) { return static_cast<const RaytracedGINode&>(node).m_component != nullptr; },
     [](NodeTestRuntime& kit) { return kit.m_runtime.m_lightingSystem.m_lightingComponents.size(); }},
};

class ExclusiveNodes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
    }
    void TearDown() override { EXPECT_EQ(Rendering::Terminate(), 0); }
};

// The loser is made first, so that it is met first on one layer and only its priority (1 against
// the winner's 0) makes it lose.
TEST_F(ExclusiveNodes, TheSmallerPriorityRunsAloneWhicheverLayersHoldTheRivals)
{
    struct Layout
    {
        UInt32 m_loserLayer, m_winnerLayer;
    };
    const Layout kLayouts[] = {{0, 0}, {0, 1}, {1, 0}};
    for (const ExclusiveClass& type : kClasses)
        for (const Layout& layout : kLayouts)
        {
            SCOPED_TRACE(testing::Message() << type.m_typeName << ", loser on layer " << layout.m_loserLayer
                                            << ", winner on layer " << layout.m_winnerLayer);
            NodeTestRuntime kit;
            NodeBase* anchor = kit.create<TransformNode>();
            NodeBase* loser = kit.create(type.m_typeName, layout.m_loserLayer);
            NodeBase* winner = kit.create(type.m_typeName, layout.m_winnerLayer);
            ASSERT_TRUE(anchor && loser && winner);
            kit.connect(*loser, *anchor);
            kit.connect(*winner, *anchor);
            loser->m_priority = 1.0f;
            winner->m_priority = 0.0f;
            // The first frame, and one after it: every frame decides afresh.
            for (double frame : {1.0, 2.0})
            {
                ASSERT_EQ(kit.runFrame(frame), 0);
                EXPECT_TRUE(type.m_ran(*winner)) << "frame " << frame;
                EXPECT_FALSE(type.m_ran(*loser)) << "frame " << frame;
                EXPECT_EQ(type.m_live(kit), 1u) << "frame " << frame;
                EXPECT_TRUE(loser->m_isEnabled) << "suspended for the frame only";
            }
        }
}

// Whichever node has the smaller id, the path tracer runs and the GI stands aside until the path
// tracer stops.
TEST_F(ExclusiveNodes, ThePathTracerLightsTheFrameWhereTheRaytracedGIWouldRunToo)
{
    for (const bool giFirst : {true, false})
    {
        SCOPED_TRACE(giFirst ? "the GI node has the smaller id" : "the path tracer node has the smaller id");
        NodeTestRuntime kit;
        auto* anchor = kit.create<TransformNode>();
        auto* first = kit.create(giFirst ? "Runtime::RaytracedGINode" : "Runtime::PathtracerNode");
        auto* second = kit.create(giFirst ? "Runtime::PathtracerNode" : "Runtime::RaytracedGINode");
        auto* gi = static_cast<RaytracedGINode*>(giFirst ? first : second);
        auto* pathtracer = static_cast<PathtracerNode*>(giFirst ? second : first);
        ASSERT_TRUE(anchor && gi && pathtracer);
        kit.connect(*gi, *anchor);
        kit.connect(*pathtracer, *anchor);
        gi->m_priority = -1.0f; // priorities order rivals of one class only
        const Lighting::LightingSystem& lighting = kit.m_runtime.m_lightingSystem;

        double frame = 0.0;
        for (const bool pathtracerOn : {true, false, true})
        {
            pathtracer->m_isEnabled = pathtracerOn;
            ASSERT_EQ(kit.runFrame(++frame), 0);
            EXPECT_EQ(pathtracer->m_component != nullptr, pathtracerOn) << "frame " << frame;
            EXPECT_EQ(gi->m_component != nullptr, !pathtracerOn) << "frame " << frame;
            EXPECT_EQ(lighting.m_lightingComponents.size(), 1u) << "frame " << frame;
            EXPECT_TRUE(gi->m_isEnabled);
        }
    }
}
} // namespace ExclusiveNodesGLTest
