// Light and skylight nodes: what they write into their Light and Sky, the conversions and
// clamps on the way, and the lifetime of both objects.
#include "Framework/Runtime/LightingNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Scene/ShadowSlots.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "TestTextureNode.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace LightingNodesTest
{
namespace
{
// The transform rows take indices 0 to 2 and the light's own rows go on from 3. If the number of
// transform rows changes, every index below has to move with it.
std::vector<PropertyRow> LightRows()
{
    std::vector<PropertyRow> rows = ZorvaTest::TransformPropertyRows(0);
    // The spot angles are stored in degrees; the light receives radians. Only the shadow map split
    // has a range, and its upper end of 1 is slightly above the 0.999 the light accepts.
    const std::vector<PropertyRow> own = {
        {3, "m_lightType", "Light::Type", "0"},
        {4, "m_isTwoSided", "bool", "false"},
        {5, "m_lightColor", "glm::vec3", "(1, 1, 1)", 0, "Light properties"},
        {6, "m_lightIntensity", "float", "5", 0, "Light properties"},
        {7, "m_innerRadius", "float", "10", 0, "Light properties"},
        {8, "m_outerRadius", "float", "50", 0, "Light properties"},
        {9, "m_spotInnerAngle", "float", "0", 0, "Light properties"},
        {10, "m_spotOuterAngle", "float", "90", 0, "Light properties"},
        {11, "m_isShadowCaster", "bool", "false", 0, "Shadow properties"},
        {12, "m_shadowMode", "Lighting::ShadowCaster::ShadowMode", "0", 0, "Shadow properties"},
        {13, "m_shadowBias", "float", "1", 0, "Shadow properties"},
        {14, "m_shadowSoftness", "float", "0", 0, "Shadow properties"},
        {15, "m_shadowMapSize", "uint", "2048", 0, "Shadow properties"},
        {16, "m_shadowMapSplit", "float", "0.975", 0, "Shadow properties", 0.0, 1.0},
        {17, "m_shadowMapDepthOffset", "float", "1", 0, "Shadow properties"},
        {18, "m_transform", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SCENE>", "single"},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

const PropertyTable kLightNode("Runtime::LightNode", LightRows());
// The transform properties are removed again before these two take their places.
const PropertyTable kSkylightNode("Runtime::SkylightNode",
                                  {
                                      {0, "m_hdriMap", "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"},
                                      {1, "m_intensity", "float", "1"},
                                  });

// An outer radius may become infinite, an inner one may not, so that there is always a value above
// it.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A light node in the graph (linked to a transform node), run once.
class LightNodeTest : public ::testing::Test
{
protected:
    // The first frame runs here, so a test body starts with a light that already exists and has
    // the default settings.
    void SetUp() override
    {
        m_node = m_kit.create<LightNode>();
        m_root = m_kit.create<TransformNode>();
        ASSERT_TRUE(m_node && m_root);
        m_kit.connect(*m_node, *m_root);
        run();
    }

    // Dereferences the light, so it fits only frames after which the node still has one. Tests
    // that disable the node call runFrame themselves.
    Light& run()
    {
        EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
        return *m_node->m_lightObject.get();
    }

    NodeTestRuntime m_kit;
    LightNode* m_node = nullptr;
    TransformNode* m_root = nullptr;
    double m_frame = 1.0;
};
} // namespace

TEST_F(LightNodeTest, TheRadiiKeepTheOuterOneAboveTheInnerOne)
{
    struct Case
    {
        float inner, outer;
        float expectedInner, expectedOuter;
    };
    // The outer radius is raised to the inner one plus a millionth if it isn't above it. At
    // 1000000 neighbouring floats are 0.0625 apart: steps up to 0.01 vanish, then 0.1 rounds to
    // two such gaps, which gives 1000000.125.
    const Case cases[] = {
        {10.0f, 50.0f, 10.0f, 50.0f},
        {5.0f, 5.0f, 5.0f, 5.000001f},
        {5.0f, 2.0f, 5.0f, 5.000001f},
        {-3.0f, -1.0f, 0.0f, 0.000001f}, // a negative inner radius is 0
        {kNaN, kNaN, 0.0f, 0.000001f},
        // The millionth is lost to rounding: 0.00001 is added, then 0.0001 more, and so on.
        {100.0f, 0.0f, 100.0f, 100.00001f},
        {1.0e6f, 1.0e6f, 1.0e6f, 1000000.125f},
        // No float lies above an infinite radius: it becomes the largest finite one.
        {kInf, 0.0f, FLT_MAX, kInf},
        {FLT_MAX, FLT_MAX, FLT_MAX, kInf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.inner << " " << c.outer);
        m_node->m_innerRadius = c.inner;
        m_node->m_outerRadius = c.outer;
        const Light& light = run();
        EXPECT_EQ(light.m_innerRadius, c.expectedInner);
        EXPECT_EQ(light.m_outerRadius, c.expectedOuter);
        // Checks the rule itself as well as the table: an expected value whose literal rounds to
        // the inner radius would pass the two comparisons above but fail here.
        EXPECT_GT(light.m_outerRadius, light.m_innerRadius);
    }
}

TEST_F(LightNodeTest, ColourAnglesAndShadowSettingsAreConvertedAndClamped)
{
    struct Case
    {
        glm::vec3 color;
        float intensity;
        glm::vec3 expected;
    };
    // Each channel is clamped to 0 to 1 before the intensity is applied: (2, 0.5, -1) becomes (1,
    // 0.5, 0), times 5 gives (5, 2.5, 0). A NaN channel turns to 0 and leaves the others alone.
    const Case colours[] = {
        {{2.0f, 0.5f, -1.0f}, 5.0f, {5.0f, 2.5f, 0.0f}},
        {{1.0f, 1.0f, 1.0f}, -2.0f, {0.0f, 0.0f, 0.0f}}, // a negative intensity gives black
        {{0.5f, kNaN, 1.0f}, 100.0f, {50.0f, 0.0f, 100.0f}}, // the intensity has no upper bound
    };
    for (const Case& c : colours)
    {
        m_node->m_lightColor = c.color;
        m_node->m_lightIntensity = c.intensity;
        EXPECT_EQ(run().m_color, c.expected);
    }

    struct AngleCase
    {
        float inner, outer;
        float expectedInner, expectedOuter; // radians
    };
    // The expected radians are computed as degrees times pi, then divided by 180. The comparison
    // is exact, so another order of the operations could differ in the last bit and fail.
    const AngleCase angles[] = {
        {0.0f, 90.0f, 0.0f, 1.5707964f},
        {30.0f, 60.0f, 30.0f * 3.1415927f / 180.0f, 60.0f * 3.1415927f / 180.0f},
        {60.0f, 30.0f, 60.0f * 3.1415927f / 180.0f, 60.0f * 3.1415927f / 180.0f}, // outer below inner: equal cones
        {-10.0f, -20.0f, 0.0f, 0.0f},
        // A cone opens at most to the half space; an inner cone past it takes the outer along.
        {0.0f, 180.0f, 0.0f, 180.0f * 3.1415927f / 180.0f},
        {0.0f, 180.01f, 0.0f, 180.0f * 3.1415927f / 180.0f},
        {200.0f, 300.0f, 180.0f * 3.1415927f / 180.0f, 180.0f * 3.1415927f / 180.0f},
    };
    for (const AngleCase& c : angles)
    {
        m_node->m_spotInnerAngle = c.inner;
        m_node->m_spotOuterAngle = c.outer;
        const Light& light = run();
        EXPECT_EQ(light.m_spotInnerAngle, c.expectedInner) << c.inner;
        EXPECT_EQ(light.m_spotOuterAngle, c.expectedOuter) << c.outer;
    }

    struct ShadowCase
    {
        float split, depthOffset;
        UInt32 size;
        float expectedSplit, expectedDepthOffset;
    };
    // The split stops at 0.999, short of 1, and at 0 below; the depth offset has only the lower
    // bound 0. The size has no expected column because it must arrive unchanged.
    const ShadowCase shadows[] = {
        {0.975f, 1.0f, 2048, 0.975f, 1.0f},
        {1.0f, -1.0f, 512, 0.999f, 0.0f},
        {-0.5f, 3.0f, 100000, 0.0f, 3.0f}, // sizes pass as they are; the shadow maps check them
    };
    for (const ShadowCase& c : shadows)
    {
        m_node->m_shadowMapSplit = c.split;
        m_node->m_shadowMapDepthOffset = c.depthOffset;
        m_node->m_shadowMapSize = c.size;
        const Light& light = run();
        EXPECT_EQ(light.m_shadowMapSplit, c.expectedSplit);
        EXPECT_EQ(light.m_shadowMapDepthOffset, c.expectedDepthOffset);
        EXPECT_EQ(light.m_shadowMapSize, c.size);
    }
}

TEST_F(LightNodeTest, TypeFlagsAndPlacementFollowTheNode)
{
    // The reference is used across all frames of this test. That works because unlinking doesn't
    // destroy a light, it only sets a flag; disabling the node would destroy it.
    Light& light = *m_node->m_lightObject.get();
    EXPECT_EQ(light.m_type, Light::LIGHT_TYPE_POINT);
    EXPECT_EQ(light.m_flags, 0u);

    m_node->m_lightType = static_cast<Light::Type>(7); // from a project file: passed on as it is
    m_node->m_isTwoSided = true;
    m_node->m_isShadowCaster = true;
    // Set directly on the light to show that the node changes only its own bits and doesn't
    // overwrite the whole field. The sum expected below is 1 + 2 + 4 + 8 = 0xF.
    light.m_flags |= OBJECT_FLAG_CLONED; // not the node's bit
    m_kit.disconnect(*m_node, *m_root);
    run();
    EXPECT_EQ(light.m_type, 7u);
    EXPECT_EQ(light.m_flags, 0xFu) << "outside the graph: bit 0; two-sided 3, shadows 2; bit 1 kept";

    m_kit.connect(*m_node, *m_root);
    m_node->m_isTwoSided = false;
    m_node->m_isShadowCaster = false;
    run();
    EXPECT_EQ(light.m_flags, 0x2u);

    // This link fills the named property and is separate from the one that puts the node into the
    // graph. Removing it later clears the light's transform but leaves the light linked.
    m_kit.connect(*m_node, "m_transform", *m_root);
    m_node->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    m_node->m_scale = glm::vec3(2.0f);
    run();
    EXPECT_EQ(light.m_transform, m_root->m_transformObject);
    // Matrices are indexed by column: column 3 holds the translation, and without a rotation the
    // diagonal holds the scale.
    EXPECT_EQ(light.m_matrix[3], glm::vec4(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(light.m_matrix[1][1], 2.0f);
    m_kit.disconnect(*m_node, "m_transform", *m_root);
    run();
    EXPECT_FALSE(light.m_transform.isValid());
}

TEST_F(LightNodeTest, DisablingDestroysTheLightAndGivesItsShadowMapSlotBack)
{
    // Both are noted now because the light can't be asked once it is destroyed: the id finds its
    // shadow map entry, the handle tells the old light from the new one.
    const UInt32 handle = m_node->m_lightObject.m_handle;
    const UInt32 lightId = m_node->m_lightObject->m_id;
    // Gives the light a slot without rendering a frame. Its id is in the frame's shadow lights
    // only during the assignment; the entry checked afterwards has to outlast that.
    Scene::RequestShadowMap(lightId);
    *g_frameShadowLights.emplace(lightId) = 0;
    Scene::AssignShadowMaps();
    g_frameShadowLights.remove(lightId);
    ASSERT_NE(g_shadowMapEntries.find(lightId), nullptr);

    m_node->m_isEnabled = false;
    EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
    EXPECT_EQ(m_kit.objectCount<Light>(), 0u);
    // The test doesn't assign shadow maps again in between, so the entry has to go with the light.
    EXPECT_EQ(g_shadowMapEntries.find(lightId), nullptr);

    m_node->m_isEnabled = true;
    run();
    EXPECT_NE(m_node->m_lightObject.m_handle, handle);

    m_kit.destroy(*m_node);
    // No frame runs between the destruction and this check, so the light must be gone at once.
    EXPECT_EQ(m_kit.objectCount<Light>(), 0u);
}

TEST_F(LightNodeTest, TheShadowCasterLivesWhileTheLightCastsShadowsAndIsGivenUpOnEveryWayOut)
{
    Lighting::LightingSystem& lighting = m_kit.m_runtime.m_lightingSystem;
    // The components the lighting system holds on the node's light, counted after the frame's
    // purge of released ones.
    const auto casters = [&] {
        const Light* light = m_node->m_lightObject.get();
        const ComponentList* list = light ? lighting.m_lightComponents.find(light->m_id) : nullptr;
        UInt32 count = 0;
        // Without a light or a list the loop doesn't run and the count stays 0. Entries with a
        // null component are skipped.
        for (UInt32 i = 0; list && i < list->size(); ++i)
            count += (*list)[i].m_component != nullptr;
        return count;
    };
    EXPECT_FALSE(m_node->m_shadowCaster.isAlive());
    EXPECT_EQ(casters(), 0u);

    // All settings are in place before the caster exists, so one frame has to create it and fill
    // it in. The negative bias arrives as 0.
    m_node->m_isShadowCaster = true;
    m_node->m_shadowBias = -2.0f;
    m_node->m_shadowSoftness = 0.5f;
    m_node->m_shadowMode = Lighting::ShadowCaster::SHADOW_MODE_MSM;
    m_node->m_priority = 3.0f;
    run();
    ASSERT_TRUE(m_node->m_shadowCaster.isAlive());
    const Lighting::ShadowCaster* caster = m_node->m_shadowCaster.m_component;
    EXPECT_EQ(caster->m_object, m_node->m_lightObject);
    EXPECT_EQ(caster->m_shadowBias, 0.0f);
    EXPECT_EQ(caster->m_shadowSoftness, 0.5f);
    EXPECT_EQ(caster->m_shadowMode, Lighting::ShadowCaster::SHADOW_MODE_MSM);
    EXPECT_EQ(caster->m_priority, 3.0f);
    run();
    EXPECT_EQ(m_node->m_shadowCaster.m_component, caster) << "kept while shadows stay on";
    EXPECT_EQ(casters(), 1u);

    // Off and on again within two frames: the first is given up, a second one made.
    m_node->m_isShadowCaster = false;
    // The light itself stays, since only its shadows were switched off; that is why run() can be
    // used here.
    run();
    EXPECT_FALSE(m_node->m_shadowCaster.isAlive());
    EXPECT_EQ(casters(), 0u) << "the lighting system freed the released caster";
    m_node->m_isShadowCaster = true;
    run();
    EXPECT_TRUE(m_node->m_shadowCaster.isAlive());
    EXPECT_EQ(casters(), 1u);

    // Disabled: the light goes, and its caster with it, in the same frame.
    m_node->m_isEnabled = false;
    EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
    EXPECT_FALSE(m_node->m_shadowCaster.isAlive());
    // Stronger than a count of 0 casters: not even an empty list may remain for the light that is
    // gone.
    EXPECT_EQ(lighting.m_lightComponents.size(), 0u);
    m_node->m_isEnabled = true;
    run();
    EXPECT_TRUE(m_node->m_shadowCaster.isAlive()) << "back with a new light";
    EXPECT_EQ(casters(), 1u);
}

TEST_F(LightNodeTest, AFailedLightIsReportedOnceAndRetriedAfterARelease)
{
    // The frame with the node disabled frees its own light first. Otherwise the node would keep
    // that light while the pool fills up, and would never have to create one.
    m_node->m_isEnabled = false;
    EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
    m_node->m_isEnabled = true;
    std::vector<ObjectRef<Light>> fillers;
    // Fills the pool until it reports full, so the test doesn't depend on its capacity.
    while (!m_kit.scene().getPool<Light>().isFull())
        fillers.push_back(m_kit.scene().createObject<Light>());
    {
        ZorvaTest::LogCapture capture;
        // Creation is impossible in both frames, yet the message may appear only once.
        EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
        EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
        const std::vector<std::string> messages = capture.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Unable to create new light object for node `Light' (0x7: Out of memory)"),
                  1);
    }
    // A free place alone isn't enough: after a failure the node doesn't try again by itself. Only
    // a frame in the disabled state clears that, and the next enabled frame creates the light.
    m_kit.scene().destroyObject(fillers.back());
    EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
    EXPECT_FALSE(m_node->m_lightObject.isValid());
    m_node->m_isEnabled = false;
    EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
    m_node->m_isEnabled = true;
    EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
    EXPECT_TRUE(m_node->m_lightObject.isValid());
    for (const ObjectRef<Light>& filler : fillers)
        m_kit.scene().destroyObject(filler);
}

TEST(SkylightNode, KeepsTheSkyOnlyWhileLinkedAndLitByTheLinkedTexture)
{
    NodeTestRuntime kit;
    auto* node = kit.create<SkylightNode>();
    auto* root = kit.create<TransformNode>();
    auto* texture = kit.create<ZorvaTest::TestTextureNode>();
    ASSERT_TRUE(node && root && texture);
    EXPECT_TRUE(node->m_isExclusive);
    texture->m_sourceTexture = kit.scene().createObject<Texture>();

    // Unlike a light, which keeps its object when unlinked, the sky exists only while its node is
    // in the graph.
    ASSERT_EQ(kit.runFrame(1.0), 0);
    EXPECT_EQ(kit.objectCount<Sky>(), 0u) << "not in the graph";

    kit.connect(*node, *root);
    node->m_intensity = -2.0f;
    ASSERT_EQ(kit.runFrame(2.0), 0);
    // The pointer is read again after frames 3 and 4, where the node stays enabled and linked and
    // so keeps the same sky.
    const Sky* sky = node->m_skyObject.get();
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->m_intensity, 0.0f);
    EXPECT_FALSE(sky->m_hdriMap.isValid()) << "no image: the procedural sky";

    kit.connect(*node, "m_hdriMap", *texture);
    node->m_intensity = 3.0f;
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_EQ(sky->m_hdriMap, texture->m_sourceTexture);
    EXPECT_EQ(sky->m_intensity, 3.0f);

    // The reference is emptied first, so that the transform node is the only thing it names. A
    // node that can't supply a texture counts as no image.
    node->m_hdriMap.clear();
    kit.connect(*node, "m_hdriMap", *root); // a node of another system
    ASSERT_EQ(kit.runFrame(4.0), 0);
    EXPECT_FALSE(sky->m_hdriMap.isValid());

    node->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(5.0), 0);
    EXPECT_EQ(kit.objectCount<Sky>(), 0u);
    node->m_isEnabled = true;
    // Enabled again but unlinked before the next frame, so in frame 6 the missing link alone keeps
    // the sky away.
    kit.disconnect(*node, *root);
    ASSERT_EQ(kit.runFrame(6.0), 0);
    EXPECT_EQ(kit.objectCount<Sky>(), 0u);
}
} // namespace LightingNodesTest
