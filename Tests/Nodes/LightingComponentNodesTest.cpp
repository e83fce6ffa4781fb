// Lighting component nodes: their property tables, the lifetime of their components (one
// scene-wide component per enabled, connected node; one per connected light) and what they write
// into them.
#include "Framework/Runtime/LightingComponentNodes.h"
#include "Framework/Runtime/LightingNodes.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyTable;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace LightingComponentNodesTest
{
namespace
{
// In these tables a row gives index, name, type name and default value as text, then optionally
// flags, a group label and the lower and upper end of the value range.
const PropertyTable kSSAONode("Runtime::SSAONode",
                              {
                                  {0, "m_aoRadius", "float", "0.5"},
                                  {1, "m_aoRadiusClamp", "float", "0.25"},
                              });
// The ranges in the last two columns don't bound what the component receives: an iteration count
// of 5000 lies outside 1 to 1024, yet the settings test below expects it to arrive unchanged.
const PropertyTable kSSRNode("Runtime::SSRNode",
                             {
                                 {0, "m_useVGVRT", "bool", "true"},
                                 {1, "m_samplesPerQuad", "Lighting::SSR::SamplesPerQuad", "4"},
                                 {2, "m_mostDetailedMip", "uint", "0"},
                                 {3, "m_maxIterationCount", "uint", "128", 0, nullptr, 1.0, 1024.0},
                                 {4, "m_roughnessThreshold", "float", "0.3", 0, nullptr, 0.0, 1.0},
                                 {5, "m_depthBufferThickness", "float", "10"},
                                 {6, "m_environmentColor", "glm::vec3", "(1, 1, 1)", 0, "Environment fallback"},
                                 {7, "m_environmentIntensity", "float", "0.3", 0, "Environment fallback", 0.0, 1.0},
                             });
// Sun azimuth and elevation run from -1 to 1, not in degrees. The two heights have no range here,
// because the only rule between them is relative: the end may not lie below the start.
const PropertyTable kFogScatteringNode("Runtime::FogScatteringNode",
                                       {
                                           {0, "m_skipSkyPixels", "bool", "true"},
                                           {1, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
                                           {2, "m_fogColor", "glm::vec3", "(0.6, 0.7, 0.87)", 0, "Fog properties"},
                                           {3, "m_fogIntensity", "float", "1", 0, "Fog properties"},
                                           {4, "m_fogDensity", "float", "1", 0, "Fog properties"},
                                           {5, "m_fogDistanceStart", "float", "10", 0, "Fog properties"},
                                           {6, "m_fogHeightStart", "float", "0", 0, "Fog properties"},
                                           {7, "m_fogHeightEnd", "float", "10", 0, "Fog properties"},
                                           {8, "m_sunColor", "glm::vec3", "(0.75, 0.73, 0.42)", 0, "Sun properties"},
                                           {9, "m_sunIntensity", "float", "20", 0, "Sun properties"},
                                           {10, "m_sunAzimuth", "float", "0", 0, "Sun properties", -1.0, 1.0},
                                           {11, "m_sunElevation", "float", "0", 0, "Sun properties", -1.0, 1.0},
                                       });
const PropertyTable kLightShaftNode("Runtime::LightShaftNode", {});
// No row has a range, although the values are bounded when they are written into a component: the
// photon settings test expects at most 16 bounces and between 1 and 5000000 photons.
const PropertyTable kPhotonCasterNode("Runtime::PhotonCasterNode",
                                      {
                                          {0, "m_bounceCount", "uint", "1"},
                                          {1, "m_photonCount", "uint", "100000"},
                                          {2, "m_photonSize", "float", "0.5"},
                                          {3, "m_photonIntensity", "float", "1"},
                                          {4, "m_bounceMultiplier", "float", "1"},
                                      });
// Only the debug mode carries the no-undo flag. The ignored lights are a reference of the
// "multiple" kind, so one node can name several lights.
const PropertyTable kRaytracedGINode("Runtime::RaytracedGINode",
                                     {
                                         {0, "m_mode", "Lighting::RaytracedGI::Mode", "2"},
                                         {1, "m_samplingMode", "Lighting::RaytracedGI::SamplingMode", "2"},
                                         {2, "m_debugMode", "Runtime::RaytracedGINode::DebugMode", "0", NODE_PROPERTY_FLAG_NO_UNDO},
                                         {3, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
                                         {4, "m_rayPushoff", "float", "1"},
                                         {5, "m_stabilizeLighting", "float", "1", 0, nullptr, 0.0, 1.0},
                                         {6, "m_ignoredLights", "Runtime::NodeRef<Runtime::NODE_SYSTEM_LIGHTING>", "multiple"},
                                     });

// Compares false with every number, so it shows which bound a clamp falls back to. The cases below
// expect the lower one, such as 0 for a radius and -1 for an azimuth.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts the components of all nodes in the kit, whatever their kind, so a test that uses it
// should create only the scene-wide nodes it means to count.
UInt32 SceneWideCount(NodeTestRuntime& kit) { return kit.m_runtime.m_lightingSystem.m_lightingComponents.size(); }

// A node of class T connected to a transform node, run once.
template <typename T>
class SceneWideNodeTest : public ::testing::Test
{
protected:
    // The link has to exist before the first frame, since a node without one gets no component. A
    // fatal failure here keeps the test body from running.
    void SetUp() override
    {
        m_node = m_kit.create<T>();
        m_anchor = m_kit.create<TransformNode>();
        ASSERT_TRUE(m_node && m_anchor);
        m_kit.connect(*m_node, *m_anchor);
        run();
        ASSERT_NE(m_node->m_component, nullptr);
    }

    // Runs one more frame and returns the component, so the caller sees what that frame wrote.
    // Usable only while the node is enabled and connected. The check is EXPECT because ASSERT
    // can't be used in a function that returns a value.
    auto& run()
    {
        EXPECT_EQ(m_kit.runFrame(m_frame++), 0);
        return *m_node->m_component;
    }

    NodeTestRuntime m_kit;
    T* m_node = nullptr;
    TransformNode* m_anchor = nullptr;
    // Passed to the next frame and raised by one afterwards: SetUp uses 1, the first run() of a
    // test body 2.
    double m_frame = 1.0;
};
using SSAONodeTest = SceneWideNodeTest<SSAONode>;
using SSRNodeTest = SceneWideNodeTest<SSRNode>;
using FogScatteringNodeTest = SceneWideNodeTest<FogScatteringNode>;
} // namespace

namespace
{
// Takes one node through seven frames: unlinked, linked, unchanged, unlinked again, linked but
// disabled, enabled, destroyed. An ASSERT that fails leaves only this function, so the caller
// still goes on to its next node type.
template <typename Node>
void CheckSceneWideLifetime(const char* componentType)
{
    // The same checks run for several node types; the trace puts the type's name into a failure
    // message.
    SCOPED_TRACE(GetTypeRecord<Node>().m_name);
    NodeTestRuntime kit;
    Node* node = kit.create<Node>();
    auto* anchor = kit.create<TransformNode>();
    ASSERT_TRUE(node && anchor);
    // Set before any component exists, so that frame 2 shows the priority arriving together with
    // the new component.
    node->m_priority = 2.0f;

    ASSERT_EQ(kit.runFrame(1.0), 0);
    EXPECT_EQ(node->m_component, nullptr) << "not connected";
    EXPECT_EQ(SceneWideCount(kit), 0u);

    kit.connect(*node, *anchor);
    ASSERT_EQ(kit.runFrame(2.0), 0);
    ASSERT_NE(node->m_component, nullptr) << "made in the frame of the connection";
    EXPECT_EQ(node->m_component->m_typeRecord->m_hash, HashName(componentType));
    EXPECT_EQ(node->m_component->m_priority, 2.0f);
    EXPECT_EQ(SceneWideCount(kit), 1u);
    // Remembered to tell reuse from replacement: a component made anew in frame 3 would also give
    // a count of 1.
    auto* kept = node->m_component;
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_EQ(node->m_component, kept);

    kit.disconnect(*node, *anchor);
    ASSERT_EQ(kit.runFrame(4.0), 0);
    EXPECT_EQ(node->m_component, nullptr);
    EXPECT_EQ(SceneWideCount(kit), 0u) << "expired and freed in the same frame";

    // The link comes back in the same step as the disabling, so in frame 5 only the enabled flag
    // can hold the component back. Frame 6 then needs no new link.
    kit.connect(*node, *anchor);
    node->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(5.0), 0);
    EXPECT_EQ(SceneWideCount(kit), 0u) << "disabled";
    node->m_isEnabled = true;
    ASSERT_EQ(kit.runFrame(6.0), 0);
    EXPECT_EQ(SceneWideCount(kit), 1u);

    // Destroyed while its component is alive. The node can't be asked any more, so the count has
    // to show that the component went too.
    kit.destroy(*node);
    ASSERT_EQ(kit.runFrame(7.0), 0);
    EXPECT_EQ(SceneWideCount(kit), 0u) << "the destroy function expires the component";
}
} // namespace

TEST(LightingComponentNodes, SceneWideNodesKeepOneComponentWhileEnabledAndConnected)
{
    CheckSceneWideLifetime<SSAONode>("Lighting::SSAO");
    CheckSceneWideLifetime<SSRNode>("Lighting::SSR");
    CheckSceneWideLifetime<FogScatteringNode>("Lighting::FogScattering");
}

// Both nodes are enabled and linked, so each one alone would qualify for a component. The second
// to run in a frame has to go without.
TEST(LightingComponentNodes, OnlyOneReflectionsNodeRunsPerFrame)
{
    NodeTestRuntime kit;
    auto* first = kit.create<SSRNode>();
    auto* second = kit.create<SSRNode>();
    auto* anchor = kit.create<TransformNode>();
    ASSERT_TRUE(first && second && anchor);
    kit.connect(*first, *anchor);
    kit.connect(*second, *anchor);
    ASSERT_EQ(kit.runFrame(1.0), 0);
    EXPECT_EQ(SceneWideCount(kit), 1u);
    // The unequal comparison works as an exclusive or: exactly one node holds the component, and
    // which of the two it is stays open.
    EXPECT_TRUE((first->m_component == nullptr) != (second->m_component == nullptr));
}

// The two values are bounded separately and only from below. In the second case the radius -1
// becomes 0 while the clamp stays at 3, so neither limits the other.
TEST_F(SSAONodeTest, TheRadiiReachTheComponentAtLeastZero)
{
    struct Case
    {
        float radius, clamp, expectedRadius, expectedClamp;
    };
    const Case cases[] = {{0.5f, 0.25f, 0.5f, 0.25f}, {-1.0f, 3.0f, 0.0f, 3.0f}, {kNaN, -0.5f, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        m_node->m_aoRadius = c.radius;
        m_node->m_aoRadiusClamp = c.clamp;
        const Lighting::SSAO& ssao = run();
        EXPECT_EQ(ssao.m_aoRadius, c.expectedRadius) << c.radius;
        EXPECT_EQ(ssao.m_aoRadiusClamp, c.expectedClamp) << c.clamp;
    }
}

TEST_F(SSRNodeTest, SettingsAreClampedOnTheWayIntoTheComponent)
{
    // Compares function addresses: the property has to be registered with this editor callback,
    // which the table rows above don't state.
    EXPECT_EQ(m_node->getProperty(HashName("m_samplesPerQuad")).m_editCallback, &EditSamplesPerQuad);

    struct Case
    {
        glm::vec3 color;
        float intensity;
        glm::vec3 expected;
    };
    // The colour is multiplied first and clamped to 0 to 1 afterwards. The third case proves the
    // order: 2 times 0.5 gives 1, whereas clamping 2 to 1 first would give 0.5.
    const Case colours[] = {
        {{1.0f, 1.0f, 1.0f}, 0.3f, {0.3f, 0.3f, 0.3f}},
        {{1.0f, 1.0f, 1.0f}, 3.0f, {1.0f, 1.0f, 1.0f}}, // beyond the range, from a file: the product is clamped
        {{2.0f, 0.5f, -1.0f}, 0.5f, {1.0f, 0.25f, 0.0f}},
        {{1.0f, 1.0f, 1.0f}, -1.0f, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : colours)
    {
        m_node->m_environmentColor = c.color;
        m_node->m_environmentIntensity = c.intensity;
        EXPECT_EQ(run().m_environmentColor, c.expected) << c.intensity;
    }

    struct ValueCase
    {
        float roughness, thickness;
        UInt32 iterations, mip;
        float expectedRoughness, expectedThickness;
        Int32 expectedIterations, expectedMip;
    };
    // The threshold is held between 0 and 1, the thickness only at 0 or above. Unsigned counts
    // beyond the signed range stop at its maximum: 0x80000000 is one more than 0x7FFFFFFF, and a
    // plain cast would turn it negative.
    const ValueCase values[] = {
        {0.3f, 10.0f, 128, 0, 0.3f, 10.0f, 128, 0},
        {1.5f, -2.0f, 5000, 9, 1.0f, 0.0f, 5000, 9}, // the iteration range binds the editor only
        {-0.5f, kNaN, 0, 1, 0.0f, 0.0f, 0, 1},
        {kNaN, 3.0f, 0xFFFFFFFFu, 0x80000000u, 0.0f, 3.0f, 0x7FFFFFFF, 0x7FFFFFFF}, // the passes take signed counts
    };
    for (const ValueCase& c : values)
    {
        m_node->m_roughnessThreshold = c.roughness;
        m_node->m_depthBufferThickness = c.thickness;
        m_node->m_maxIterationCount = c.iterations;
        m_node->m_mostDetailedMip = c.mip;
        const Lighting::SSR& ssr = run();
        EXPECT_EQ(ssr.m_roughnessThreshold, c.expectedRoughness) << c.roughness;
        EXPECT_EQ(ssr.m_depthBufferThickness, c.expectedThickness) << c.thickness;
        EXPECT_EQ(ssr.m_maxIterationCount, c.expectedIterations) << c.iterations;
        EXPECT_EQ(ssr.m_mostDetailedMip, c.expectedMip) << c.mip;
    }

    // The value 3 matches no item of the combo box. The component still receives 3, while the item
    // lookup falls back to index 0, so what is shown can differ from what is in effect.
    m_node->m_useVGVRT = false;
    m_node->m_samplesPerQuad = static_cast<Lighting::SSR::SamplesPerQuad>(3); // from a file: passed on
    const Lighting::SSR& ssr = run();
    EXPECT_FALSE(ssr.m_useVGVRT);
    EXPECT_EQ(ssr.m_samplesPerQuad, 3u);
    EXPECT_EQ(GetSamplesPerQuadItem(3), 0) << "shown as \"1\"";
}

TEST_F(FogScatteringNodeTest, SettingsAreConvertedOnTheWayIntoTheComponent)
{
    // Here the colour is clamped before the multiplication, unlike the reflections' environment
    // colour, so results may exceed 1. Sun: (1, 0.5, 0) times 20 times 0.5 gives (10, 5, 0). Fog:
    // (1, 0.5, 0) times 0.5 gives (0.5, 0.25, 0).
    m_node->m_sunColor = {2.0f, 0.5f, 0.0f};
    m_node->m_sunIntensity = 20.0f;
    m_node->m_fogIntensity = 0.5f;
    m_node->m_fogColor = {1.5f, 0.5f, -1.0f};
    m_node->m_skipSkyPixels = false;
    const Lighting::FogScattering& fog = run();
    EXPECT_EQ(fog.m_sunColor, glm::vec3(10.0f, 5.0f, 0.0f)) << "the colour clamped, times both intensities";
    EXPECT_EQ(fog.m_fogColor, glm::vec3(0.5f, 0.25f, 0.0f));
    EXPECT_FALSE(fog.m_skipSkyPixels);

    struct Case
    {
        float blend, density, distanceStart, heightStart, heightEnd, azimuth, elevation;
        float expectedBlend, expectedDensity, expectedDistanceStart, expectedHeightEnd, expectedAzimuth,
            expectedElevation;
    };
    // Inputs come first, then the expected values; the start height has none because it passes
    // unchanged. In the third case the end, -2, is negative but above the start, -5, and stays. In
    // the last one a NaN end becomes the start, 1.
    const Case cases[] = {
        {1.0f, 1.0f, 10.0f, 0.0f, 10.0f, 0.0f, 0.0f, 1.0f, 1.0f, 10.0f, 10.0f, 0.0f, 0.0f},
        {2.0f, -1.0f, -5.0f, 4.0f, 2.0f, 1.5f, -3.0f, 1.0f, 0.0f, 0.0f, 4.0f, 1.0f, -1.0f}, // end below start: the start
        {-1.0f, 3.0f, 20.0f, -5.0f, -2.0f, -0.25f, 0.5f, 0.0f, 3.0f, 20.0f, -2.0f, -0.25f, 0.5f},
        {kNaN, kNaN, kNaN, 1.0f, kNaN, kNaN, kNaN, 0.0f, 0.0f, 0.0f, 1.0f, -1.0f, -1.0f},
    };
    for (const Case& c : cases)
    {
        // Names the case in every failure below, since the checks themselves print no input.
        SCOPED_TRACE(testing::Message() << c.blend << " " << c.density << " " << c.heightEnd);
        m_node->m_blendAmount = c.blend;
        m_node->m_fogDensity = c.density;
        m_node->m_fogDistanceStart = c.distanceStart;
        m_node->m_fogHeightStart = c.heightStart;
        m_node->m_fogHeightEnd = c.heightEnd;
        m_node->m_sunAzimuth = c.azimuth;
        m_node->m_sunElevation = c.elevation;
        const Lighting::FogScattering& f = run();
        EXPECT_EQ(f.m_blendAmount, c.expectedBlend);
        EXPECT_EQ(f.m_fogDensity, c.expectedDensity);
        EXPECT_EQ(f.m_fogDistanceStart, c.expectedDistanceStart);
        EXPECT_EQ(f.m_fogHeightStart, c.heightStart) << "may be negative";
        EXPECT_EQ(f.m_fogHeightEnd, c.expectedHeightEnd);
        EXPECT_EQ(f.m_sunAzimuth, c.expectedAzimuth);
        EXPECT_EQ(f.m_sunElevation, c.expectedElevation);
    }
    // The last case left NaN in the node while the component got -1, so the clamps work on copies
    // and the stored settings survive.
    EXPECT_TRUE(std::isnan(m_node->m_sunAzimuth)) << "the node's values stay as stored";
}

// Follows the links from component nodes to lights over five frames: no links, links, a light
// disabled, a caster disabled, nodes destroyed.
TEST(LightingComponentNodes, PerLightNodesKeepOneComponentOnEachConnectedLight)
{
    NodeTestRuntime kit;
    auto lights = std::array{kit.create<LightNode>(), kit.create<LightNode>()};
    auto* sky = kit.create<SkylightNode>();
    auto* shafts = kit.create<LightShaftNode>();
    auto casters = std::array{kit.create<PhotonCasterNode>(), kit.create<PhotonCasterNode>()};
    ASSERT_TRUE(lights[0] && lights[1] && sky && shafts && casters[0] && casters[1]);
    ASSERT_EQ(kit.runFrame(1.0), 0);
    EXPECT_TRUE(casters[0]->m_components.empty()) << "no links";

    // The skylight stands between the two lights on purpose: passing over a target without a light
    // must not end the walk, or the second light would get nothing. The casts give both lists the
    // common element type they need.
    for (NodeBase* node : {static_cast<NodeBase*>(shafts), static_cast<NodeBase*>(casters[0])})
        for (NodeBase* target : {static_cast<NodeBase*>(lights[0]), static_cast<NodeBase*>(sky), static_cast<NodeBase*>(lights[1])})
            kit.connect(*node, *target);
    // A second caster on the same light, to show that two nodes don't share a component.
    kit.connect(*casters[1], *lights[0]);
    ASSERT_EQ(kit.runFrame(2.0), 0);
    // The handles are the keys for finding a light's component. They hold only as long as the
    // light object lives; a light that is disabled and enabled again gets another one.
    const UInt32 first = lights[0]->m_lightObject.m_handle, second = lights[1]->m_lightObject.m_handle;
    EXPECT_EQ(shafts->m_components.size(), 2u) << "the skylight has no light";
    EXPECT_EQ(casters[0]->m_components.size(), 2u);
    Lighting::PhotonMapping* photons = ZorvaTest::FindComponent(casters[0]->m_components, first);
    ASSERT_NE(photons, nullptr);
    EXPECT_EQ(photons->m_object, lights[0]->m_lightObject);
    EXPECT_NE(ZorvaTest::FindComponent(casters[1]->m_components, first), photons) << "one component per node";
    EXPECT_NE(ZorvaTest::FindComponent(shafts->m_components, second), nullptr);

    // Disabling a light lets its components go in the same frame: lights run before components.
    lights[0]->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_EQ(shafts->m_components.size(), 1u);
    EXPECT_EQ(casters[0]->m_components.size(), 1u);
    EXPECT_TRUE(casters[1]->m_components.empty());
    // Takes effect in frame 4, together with the disabling of the caster below. From here on the
    // handle in first is out of date and must not be used for lookups.
    lights[0]->m_isEnabled = true;

    casters[0]->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(4.0), 0);
    EXPECT_TRUE(casters[0]->m_components.empty()) << "disabled";
    EXPECT_EQ(shafts->m_components.size(), 2u) << "the light is back, with a new handle";

    // The other caster is still disabled and holds nothing, so a component left over after the
    // next frame would belong to one of these two.
    kit.destroy(*shafts);
    kit.destroy(*casters[1]);
    ASSERT_EQ(kit.runFrame(5.0), 0);
    // Adds up the entries instead of counting the lists, which leaves open whether a light keeps
    // an empty list.
    UInt32 listed = 0;
    for (const auto& list : kit.m_runtime.m_lightingSystem.m_lightComponents)
        listed += list.size();
    EXPECT_EQ(listed, 0u) << "what the destroyed nodes held is freed";
}

TEST(LightingComponentNodes, PhotonSettingsAreClampedIntoEveryComponent)
{
    NodeTestRuntime kit;
    auto* light = kit.create<LightNode>();
    auto* caster = kit.create<PhotonCasterNode>();
    ASSERT_TRUE(light && caster);
    // This link is all that the light and the caster have; neither is attached to a transform
    // node.
    kit.connect(*caster, *light);

    struct Case
    {
        UInt32 bounces, count;
        float size, intensity, multiplier;
        UInt32 expectedBounces, expectedCount;
        float expectedSize, expectedIntensity, expectedMultiplier;
    };
    // Bounds on the way in: 0 to 16 bounces, 1 to 5000000 photons, a size of at least 0.000001,
    // and intensity and multiplier of at least 0. NaN takes the lower bound of its field.
    const Case cases[] = {
        {1, 100000, 0.5f, 1.0f, 1.0f, 1, 100000, 0.5f, 1.0f, 1.0f},
        {0, 0, 0.0f, -1.0f, -2.0f, 0, 1, 0.000001f, 0.0f, 0.0f},
        {10, 7000, -3.0f, 4.0f, 0.5f, 10, 7000, 0.000001f, 4.0f, 0.5f}, // counts between the items pass as they are
        {0xFFFFFFFFu, 0xFFFFFFFFu, kNaN, kNaN, kNaN, 16, 5000000, 0.000001f, 0.0f, 0.0f}, // bounded
    };
    double frame = 1.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bounces << " " << c.count);
        caster->m_bounceCount = c.bounces;
        caster->m_photonCount = c.count;
        caster->m_photonSize = c.size;
        caster->m_photonIntensity = c.intensity;
        caster->m_bounceMultiplier = c.multiplier;
        ASSERT_EQ(kit.runFrame(frame++), 0);
        // Looked up after the frame and anew for each case, because the component doesn't exist
        // before the first of these frames has run.
        const Lighting::PhotonMapping* photons = ZorvaTest::FindComponent(caster->m_components, light->m_lightObject.m_handle);
        ASSERT_NE(photons, nullptr);
        EXPECT_EQ(photons->m_bounceCount, c.expectedBounces);
        EXPECT_EQ(photons->m_photonCount, c.expectedCount);
        EXPECT_EQ(photons->m_photonSize, c.expectedSize);
        EXPECT_EQ(photons->m_photonIntensity, c.expectedIntensity);
        EXPECT_EQ(photons->m_bounceMultiplier, c.expectedMultiplier);
    }
}

// The lookup rounds up to the next item: 101 shows 250 and 7000 shows 10'000. A value equal to an
// item shows that item.
TEST(LightingComponentNodes, ThePhotonComboShowsTheFirstCountAtLeastTheStoredOne)
{
    struct Case
    {
        UInt32 stored;
        const char* shown;
    };
    const Case cases[] = {
        {0, "100"},          {100, "100"},     {101, "250"},
        {7000, "10'000"},    {100000, "100'000"}, {1000000, "1'000'000"},
        {5000000, "5'000'000"}, {5000001, "5'000'000"}, // above every item: the count in effect
        {0xFFFFFFFFu, "5'000'000"},
    };
    for (const Case& c : cases)
    {
        // The longest 32-bit count, 4'294'967'295, takes 13 characters and the terminator, so 16
        // are enough.
        char shown[16];
        // The lookup returns an index into the table of counts, so it must stay within the table
        // even for the largest stored value.
        Runtime::Internal::FormatGroupedCount(PhotonCasterNode::kPhotonCounts[PhotonCasterNode::GetPhotonCountItem(c.stored)], shown);
        EXPECT_STREQ(shown, c.shown) << c.stored;
    }
    char grouped[16];
    Runtime::Internal::FormatGroupedCount(4294967295u, grouped);
    EXPECT_STREQ(grouped, "4'294'967'295");
    // Written over the longer text in the same buffer, so the comparison also shows that the
    // result is terminated. Up to three digits get no separator.
    Runtime::Internal::FormatGroupedCount(999, grouped);
    EXPECT_STREQ(grouped, "999");
}

// Calls the toggle function directly, without a frame or an editor window. A button that matches
// the current mode yields none; any other press yields the button's own mode, whatever was set
// before.
TEST(LightingComponentNodes, GIDebugButtonsSetTheirModeOrNoneWhenItIsSet)
{
    NodeTestRuntime kit;
    auto* node = kit.create<RaytracedGINode>();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getProperty(HashName("m_debugMode")).m_editCallback, &RaytracedGINode::EditDebugMode);
    struct Case
    {
        Int32 current, button, expected;
    };
    const Case cases[] = {
        {0, 1, 1}, {1, 1, 0}, {2, 1, 1}, // "Screen probes"
        {0, 2, 2}, {2, 2, 0}, {1, 2, 2}, // "Hash cells"
        {7, 2, 2},                       // a value from a file
    };
    for (const Case& c : cases)
        EXPECT_EQ(Runtime::Internal::ToggleDebugMode(c.current, c.button, RaytracedGINode::DEBUG_MODE_NONE), c.expected)
            << c.current << " " << c.button;
}
} // namespace LightingComponentNodesTest
