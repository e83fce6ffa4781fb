// The ray-traced GI node with a live lighting system: its component follows the node, the
// settings it writes, and which linked lights it leaves out of the indirect light. GL because the
// component's update feeds the surface cache, which reads its counters back from the GPU.
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Runtime/LightingComponentNodes.h"
#include "Framework/Runtime/LightingNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Support/GLTestContext.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// Stands for a broken setting in the last case below. The expected results there are plain numbers
// because NaN never compares equal to itself.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each test gets its own rendering setup and runtime, with one GI node and one transform to
// connect it to. Both nodes are created through m_kit, so the raw pointers must not be used after
// it is reset.
class RaytracedGINodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Rendering has to be up before the kit creates its runtime; the ASSERT ends SetUp here if
        // it fails.
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        m_kit = std::make_unique<ZorvaTest::NodeTestRuntime>();
        m_node = m_kit->create<RaytracedGINode>();
        m_anchor = m_kit->create<TransformNode>();
        ASSERT_TRUE(m_node && m_anchor);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the runtime goes first, while rendering is still there for
        // whatever it releases.
        m_kit.reset();
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    // Runs one frame and returns the component the node holds afterwards. Call it only with the
    // node enabled and connected, since m_component is null otherwise and is dereferenced here.
    Lighting::RaytracedGI& run()
    {
        EXPECT_EQ(m_kit->runFrame(m_frame++), 0);
        EXPECT_NE(m_node->m_component, nullptr);
        return *m_node->m_component;
    }
    UInt32 sceneWideCount() const { return m_kit->m_runtime.m_lightingSystem.m_lightingComponents.size(); }

    std::unique_ptr<ZorvaTest::NodeTestRuntime> m_kit;
    RaytracedGINode* m_node = nullptr;
    TransformNode* m_anchor = nullptr;
    // Every runFrame call advances this, so no two frames of a test get the same value.
    double m_frame = 1.0;
};
} // namespace

TEST_F(RaytracedGINodeTest, KeepsOneComponentWhileEnabledAndConnected)
{
    // Calls runFrame directly because run() expects a component, and an unconnected node has none.
    ASSERT_EQ(m_kit->runFrame(m_frame++), 0);
    EXPECT_EQ(m_node->m_component, nullptr) << "not connected";
    m_kit->connect(*m_node, *m_anchor);
    Lighting::RaytracedGI* made = &run();
    EXPECT_EQ(made->m_typeRecord->m_hash, HashName("Lighting::RaytracedGI"));
    EXPECT_EQ(sceneWideCount(), 1u);
    // The same address after another frame shows that the component is kept rather than made anew.
    EXPECT_EQ(&run(), made);

    auto* second = m_kit->create<RaytracedGINode>();
    ASSERT_NE(second, nullptr);
    m_kit->connect(*second, *m_anchor);
    ASSERT_EQ(m_kit->runFrame(m_frame++), 0);
    EXPECT_EQ(sceneWideCount(), 1u) << "exclusive: one node of the class runs per frame";
    // Still connected to the anchor, the second node could otherwise take over once the first is
    // disconnected and keep the count from reaching zero.
    m_kit->destroy(*second);

    m_kit->disconnect(*m_node, *m_anchor);
    ASSERT_EQ(m_kit->runFrame(m_frame++), 0);
    EXPECT_EQ(m_node->m_component, nullptr);
    EXPECT_EQ(sceneWideCount(), 0u);
}

TEST_F(RaytracedGINodeTest, SettingsReachTheComponentClampedAndModesUnchanged)
{
    m_kit->connect(*m_node, *m_anchor);
    // One set of node settings with what the component should hold after a frame. The push-off has
    // no expected field because it passes through unclamped, even at -2 or 3.
    struct Case
    {
        Int32 mode, samplingMode, debugMode;
        float blend, pushoff, stabilize;
        bool hashCells, screenProbes;
        float expectedBlend, expectedStabilize;
    };
    // Blend and stabilize are held to 0..1: a blend of -1 becomes 0, a stabilize of 2 becomes 1,
    // and NaN becomes 0 for both.
    const Case cases[] = {
        {2, 2, 0, 1.0f, 1.0f, 1.0f, false, false, 1.0f, 1.0f},
        {0, 4, 1, 0.5f, -2.0f, 0.25f, false, true, 0.5f, 0.25f},
        {1, 0, 2, -1.0f, 3.0f, 2.0f, true, false, 0.0f, 1.0f},
        // From a file: out-of-range modes pass as they are (the component checks them before using
        // them: mode 7 works as "Diffuse and specular").
        {7, 9, 5, kNaN, 1.0f, kNaN, false, false, 0.0f, 0.0f},
    };
    // One node goes through all the cases, so each frame must also replace what the previous case
    // left behind.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.samplingMode << " " << c.debugMode);
        // The casts carry numbers such as 7 and 9 into the enums unchanged, as a loaded file
        // could.
        m_node->m_mode = Lighting::RaytracedGI::Mode(c.mode);
        m_node->m_samplingMode = Lighting::RaytracedGI::SamplingMode(c.samplingMode);
        m_node->m_debugMode = RaytracedGINode::DebugMode(c.debugMode);
        m_node->m_blendAmount = c.blend;
        m_node->m_rayPushoff = c.pushoff;
        m_node->m_stabilizeLighting = c.stabilize;
        // The frame pipeline sets both again after every frame; no frame is drawn here.
        Rendering::GeometryBuffer::s_useDiffuseIBL = Rendering::GeometryBuffer::s_useSpecularIBL = 1;
        const Lighting::RaytracedGI& gi = run();
        EXPECT_EQ(gi.m_mode, c.mode);
        EXPECT_EQ(gi.m_samplingMode, c.samplingMode);
        EXPECT_EQ(gi.m_rayPushoff, c.pushoff);
        // The single debug mode turns into two flags: 1 sets the screen probes, 2 the hash cells,
        // and 0 or the out-of-range 5 neither.
        EXPECT_EQ(gi.m_debugHashCells, c.hashCells);
        EXPECT_EQ(gi.m_debugScreenProbes, c.screenProbes);
        EXPECT_EQ(gi.m_blendAmount, c.expectedBlend);
        EXPECT_EQ(gi.m_stabilizeLighting, c.expectedStabilize);

        // What the component's update made of them.
        const Lighting::LightingSystem& system = m_kit->m_runtime.m_lightingSystem;
        // The mask keeps just these two bits, so other requirements may be set without failing the
        // test.
        EXPECT_EQ(system.m_requirements & (Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE |
                                           Lighting::LightingSystem::REQUIREMENT_SURFACE_CACHE),
                  Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE | Lighting::LightingSystem::REQUIREMENT_SURFACE_CACHE);
        // The push-off is an exponent offset by 4: 1 gives 0.001, -2 gives 0.000001 and 3 gives
        // 0.1.
        EXPECT_FLOAT_EQ(system.m_surfaceCache.m_rayPushoff, std::pow(10.0f, c.pushoff - 4.0f));
        EXPECT_EQ(system.m_surfaceCache.m_debugEnabled, c.hashCells);
        // Both flags were 1 before the frame, so a 0 means the update cleared it. Mode 1 keeps
        // diffuse, mode 0 keeps specular, and modes 2 and 7 clear both.
        EXPECT_EQ(Rendering::GeometryBuffer::s_useDiffuseIBL, c.mode == 1 ? 1 : 0) << "diffuse IBL";
        EXPECT_EQ(Rendering::GeometryBuffer::s_useSpecularIBL, c.mode == 0 ? 1 : 0) << "specular IBL";
    }
}

TEST_F(RaytracedGINodeTest, OnlyConnectedLightsAreIgnored)
{
    m_kit->connect(*m_node, *m_anchor);
    auto* spot = m_kit->create<LightNode>();
    auto* loose = m_kit->create<LightNode>();
    auto* sky = m_kit->create<SkylightNode>();
    auto* stray = m_kit->create<TransformNode>();
    ASSERT_TRUE(spot && loose && sky && stray);
    m_kit->connect(*spot, *m_anchor);
    // The link order matters: the spot comes before the loose light, which is why they are
    // expected at indices 0 and 1 further down.
    for (NodeBase* target : {static_cast<NodeBase*>(spot), static_cast<NodeBase*>(sky), static_cast<NodeBase*>(stray),
                             static_cast<NodeBase*>(loose)})
        m_kit->connect(*m_node, "m_ignoredLights", *target);
    // The links hold distinct ids: linking a light again leaves one link.
    m_kit->connect(*m_node, "m_ignoredLights", *spot);
    EXPECT_EQ(m_node->m_ignoredLights.m_idCount, 4u);

    const Lighting::RaytracedGI* gi = &run();
    ASSERT_EQ(gi->m_ignoredLights.size(), 1u) << "the skylight has no light, the transform is no light, "
                                                 "the loose light's node is unconnected";
    EXPECT_EQ(gi->m_ignoredLights[0], spot->m_lightObject);
    // The surface cache samples every other light of the scene.
    const Vector<ObjectRef<Light>>& sampled = m_kit->m_runtime.m_lightingSystem.m_surfaceCache.m_lightSampling.m_lights;
    // The list is held by reference, so the loop at the end of the test sees what later frames put
    // in it.
    for (const ObjectRef<Light>& light : sampled)
        EXPECT_NE(light, spot->m_lightObject);

    // Once connected, the light is passed in the same frame.
    m_kit->connect(*loose, *m_anchor);
    gi = &run();
    ASSERT_EQ(gi->m_ignoredLights.size(), 2u);
    EXPECT_EQ(gi->m_ignoredLights[1], loose->m_lightObject);
    // Of the four links, just the two connected lights resolve to light objects.
    EXPECT_EQ(m_node->m_ignoredLightObjects.size(), 2u);

    // This removes the ignore link alone; the spot stays connected to the anchor and so remains a
    // light of the scene.
    m_kit->disconnect(*m_node, "m_ignoredLights", *spot);
    // The sampled list is brought up to date by a frame, not by the disconnect itself.
    run();
    bool spotSampled = false;
    for (const ObjectRef<Light>& light : sampled)
        spotSampled |= light == spot->m_lightObject;
    EXPECT_TRUE(spotSampled) << "unlinked, the spot lights the indirect light again";
}
