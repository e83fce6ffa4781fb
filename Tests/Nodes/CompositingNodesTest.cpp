// The compositing component nodes: their property tables, effects kept only on the active camera,
// the settings each writes into its effect with its clamps, the depth of field's parameters and
// previews, and the background's scene-wide pass with the sky switch.
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Runtime/CompositingEffectNodes.h"
#include "Framework/Runtime/CompositingNodes.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Runtime/NodePropertyGui.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
constexpr UInt32 kNoUndo = NODE_PROPERTY_FLAG_NO_UNDO;
// Comparisons with NaN are false, so a clamp written without care lets it through. The tests use
// this value to check that such input ends at a range's lower bound.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The base's blend amount and channels (its blend mode removed), then the class's own.
std::vector<PropertyRow> EffectRows(std::vector<PropertyRow> own)
{
    // The numbers 1 and 2 are those the rows have in the full base, where the removed blend mode
    // is 0. The classes' own rows start at 2 as well, so a number can occur twice in one table and
    // isn't a unique key.
    std::vector<PropertyRow> rows = {
        {1, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {2, "m_blendChannels", "uint", "7"},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

constexpr const char* kGlare = "Glare settings";
// Only the threshold curve has limits here, yet the node also keeps the intensity and the
// threshold from going below 0. The limits in a table are thus not the full list of clamps.
const PropertyTable kGlareNode("Runtime::GlareNode", EffectRows({
                                                         {2, "m_intensity", "float", "0.25", 0, kGlare},
                                                         {3, "m_thresholdValue", "float", "0", 0, kGlare},
                                                         {4, "m_thresholdCurve", "float", "0.1", 0, kGlare, 0.0, 1.0},
                                                     }));

constexpr const char* kGlitch = "Glitch properties";
const PropertyTable kGlitchNode("Runtime::GlitchNode", EffectRows({
                                                           {2, "m_rgbIntensity", "float", "1", 0, kGlitch},
                                                           {3, "m_displaceIntensity", "float", "1", 0, kGlitch},
                                                           {4, "m_interlaceIntensity", "float", "1", 0, kGlitch},
                                                           {5, "m_dropoutIntensity", "float", "1", 0, kGlitch},
                                                       }));

const PropertyTable kColorLUTNode("Runtime::ColorLUTNode",
                                  EffectRows({{2, "m_lut", "Runtime::AssetRef<Runtime::ASSET_TYPE_LUT>", "none"}}));

constexpr const char* kExposure = "Exposure - saturation - contrast";
constexpr const char* kTones = "Shadow - midtone - highlight";
constexpr const char* kVignette = "Vignette properties";
// The limits on saturation (0 to 2) and vignette blend (0 to 1) match the clamps tested below. The
// vignette extent has no limits in the table but is still kept at 0 or above.
const PropertyTable kColorGradingNode("Runtime::ColorGradingNode",
                                      EffectRows({
                                          {2, "m_tint", "glm::vec3", "(1, 1, 1)"},
                                          {3, "m_exposure", "float", "0", 0, kExposure},
                                          {4, "m_saturation", "float", "1", 0, kExposure, 0.0, 2.0},
                                          {5, "m_contrast", "float", "1", 0, kExposure},
                                          {6, "m_shadowColor", "glm::vec3", "(0.7, 0.7, 0.7)", 0, kTones},
                                          {7, "m_shadowOffset", "float", "0", 0, kTones},
                                          {8, "m_midtoneColor", "glm::vec3", "(0.7, 0.7, 0.7)", 0, kTones},
                                          {9, "m_midtoneOffset", "float", "0", 0, kTones},
                                          {10, "m_highlightColor", "glm::vec3", "(0.7, 0.7, 0.7)", 0, kTones},
                                          {11, "m_highlightOffset", "float", "0", 0, kTones},
                                          {12, "m_vignetteBlend", "float", "0", 0, kVignette, 0.0, 1.0},
                                          {13, "m_vignetteIntensity", "float", "15", 0, kVignette},
                                          {14, "m_vignetteExtent", "float", "0.25", 0, kVignette},
                                      }));

constexpr const char* kGrading = "Grading properties";
const PropertyTable kFilmGradingNode("Runtime::FilmGradingNode", EffectRows({
                                                                     {2, "m_noiseSpeed", "float", "0.5", 0, kGrading},
                                                                     {3, "m_noiseIntensity", "float", "2.5", 0, kGrading},
                                                                     {4, "m_noiseMean", "float", "0", 0, kGrading},
                                                                     {5, "m_noiseVariance", "float", "0.5", 0, kGrading},
                                                                 }));

const PropertyTable kFilmGrading2Node("Runtime::FilmGrading2Node",
                                      EffectRows({
                                          {2, "m_distortMode", "Compositing::FilmGrading2::DistortMode", "2"},
                                          {3, "m_distortAmount", "float", "15"},
                                      }));

constexpr const char* kKernel = "Kernel properties";
constexpr const char* kBlend = "Blend properties";
// No blend settings at all: the base's three are removed.
const PropertyTable kDepthOfFieldNode(
    "Runtime::DepthOfFieldNode",
    {
        {0, "m_useTAA", "bool", "true"},
        {1, "m_aperture", "float", "50"},
        {2, "m_focalLength", "float", "1"},
        {3, "m_focusDistance", "float", "5"},
        {4, "m_maxBlurSize", "float", "20", 0, kKernel},
        {5, "m_radiusScale", "float", "1", 0, kKernel},
        {6, "m_kernelShape", "Runtime::DepthOfFieldNode::KernelShape", "", kNoUndo, kKernel},
        {7, "m_fieldBlendOffset", "float", "0.2", 0, kBlend, 0.0, 1.0},
        {8, "m_fieldBlendMultiply", "float", "0.5", 0, kBlend, 0.0, 1.0},
        {9, "m_fieldBlendPower", "float", "2", 0, kBlend},
        {10, "m_fieldBlendCurve", "Runtime::DepthOfFieldNode::FieldBlendCurve", "", kNoUndo, kBlend},
        {11, "m_fieldBlendDebug", "bool", "false", kNoUndo, kBlend},
        {12, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"},
    });

// Unlike the tables built with EffectRows, this one lists the blend mode too, so all three base
// rows are written out and the class's own follow from 3.
const PropertyTable kOverlayNode("Runtime::OverlayNode",
                                 {
                                     {0, "m_blendMode", "Compositing::Internal::BlendMode", "2"},
                                     {1, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
                                     {2, "m_blendChannels", "uint", "7"},
                                     {3, "m_aspect", "float", "1"},
                                     {4, "m_intensity", "float", "1"},
                                     {5, "m_texture", "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"},
                                     {6, "m_generators", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"},
                                 });

constexpr const char* kBackground = "Background properties";
// The background has no blend rows, and no limits are listed for its colour, aspect or intensity,
// although the node clamps all three when it fills the pass.
const PropertyTable kBackgroundNode(
    "Runtime::BackgroundNode",
    {
        {0, "m_texture", "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"},
        {1, "m_generators", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"},
        {2, "m_projectionMode", "Compositing::BackgroundPass::ProjectionMode", "0"},
        {3, "m_backgroundColor", "glm::vec3", "(0, 0, 0)", 0, kBackground},
        {4, "m_backgroundAspect", "float", "1", 0, kBackground},
        {5, "m_backgroundIntensity", "float", "1", 0, kBackground},
    });

// A runtime with two camera nodes, both linked (to a transform node); the first, of the smaller
// priority, holds the active camera.
class CompositingNodes : public ::testing::Test
{
protected:
    // The order of creation doesn't decide which camera is active; the priority does. The second
    // gets 1 so that the first one wins until a test changes it.
    void SetUp() override
    {
        m_root = m_kit.create<TransformNode>();
        m_first = m_kit.create<CameraNode>();
        m_second = m_kit.create<CameraNode>();
        ASSERT_TRUE(m_root && m_first && m_second);
        m_kit.connect(*m_first, *m_root);
        m_kit.connect(*m_second, *m_root);
        m_second->m_priority = 1.0f;
    }

    // Advances the frame number on each call, so no two updates in a test run at the same frame. A
    // failed ASSERT in here leaves just this helper, not the calling test.
    void run() { ASSERT_EQ(m_kit.runFrame(m_frame++), 0); }

    // Connects the new node to the first camera, the active one at the start, so the effect's
    // component appears with the next run. Null is returned if the node can't be created.
    template <class Node>
    Node* createEffect()
    {
        auto* node = m_kit.create<Node>();
        if (node)
            m_kit.connect(*node, *m_first);
        return node;
    }

    // The one live component of an effect node, or null.
    template <class Node>
    static typename Node::Component* onlyComponent(Node& node)
    {
        typename Node::Component* found = nullptr;
        UInt32 count = 0;
        // Entries whose component is no longer alive are passed over, so an entry still in the map
        // after its component has gone doesn't count as an effect.
        for (auto& [handle, bound] : node.m_components)
            if (bound.isAlive())
            {
                found = bound.m_component;
                ++count;
            }
        EXPECT_LE(count, 1u) << "one active camera, one component";
        return found;
    }

    template <class Node>
    using Component = typename Node::Component;

    // One conversion: a property value set on the node and the field value its effect receives.
    template <class Node>
    struct Conversion
    {
        const char* m_what;
        std::function<void(Node&)> m_set;
        std::function<float(const Component<Node>&)> m_get;
        float m_expected;
    };

    // Makes a new node for each case and destroys it afterwards. A case therefore starts from the
    // class's defaults, and no second effect of the same kind is on the camera while it is
    // checked.
    template <class Node>
    void expectConversions(const std::vector<Conversion<Node>>& cases)
    {
        for (const Conversion<Node>& c : cases)
        {
            auto* node = createEffect<Node>();
            ASSERT_NE(node, nullptr);
            c.m_set(*node);
            // The value is set before this update because the node copies its settings into the
            // effect during it.
            run();
            const Component<Node>* component = onlyComponent(*node);
            ASSERT_NE(component, nullptr) << c.m_what;
            // NaN is unequal to itself, so an expected NaN can't go through the comparison below
            // and needs its own test.
            if (std::isnan(c.m_expected))
                EXPECT_TRUE(std::isnan(c.m_get(*component))) << c.m_what;
            else
                EXPECT_FLOAT_EQ(c.m_get(*component), c.m_expected) << c.m_what;
            m_kit.destroy(*node);
        }
    }

    NodeTestRuntime m_kit;
    TransformNode* m_root = nullptr;
    CameraNode* m_first = nullptr;
    CameraNode* m_second = nullptr;
    double m_frame = 1.0;
};
} // namespace

// The node is linked to both cameras throughout most of the test, yet has one component at most.
// Each step changes one condition: which camera is active, whether the node is enabled, and which
// links it has.
TEST_F(CompositingNodes, AnEffectLivesOnlyOnTheActiveCameraAndFollowsIt)
{
    auto* glare = createEffect<GlareNode>();
    ASSERT_NE(glare, nullptr);
    m_kit.connect(*glare, *m_second);
    glare->m_intensity = 2.0f;
    // At this point the priorities select the first camera, so the link to the second one must
    // give no component.
    run();
    ASSERT_EQ(m_kit.scene().getActiveCamera(), m_first->m_camera);
    EXPECT_NE(ZorvaTest::FindComponent(glare->m_components, m_first->m_camera.m_handle), nullptr);
    EXPECT_EQ(ZorvaTest::FindComponent(glare->m_components, m_second->m_camera.m_handle), nullptr);

    // The cut to the second camera: the effect is made there, with this frame's settings, and
    // the first camera's is let go.
    m_second->m_priority = -1.0f;
    glare->m_intensity = 3.0f;
    run();
    ASSERT_EQ(m_kit.scene().getActiveCamera(), m_second->m_camera);
    Compositing::Glare* moved = ZorvaTest::FindComponent(glare->m_components, m_second->m_camera.m_handle);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->m_intensity, 3.0f);
    // Finding the same pointer through both lookups proves that the live component is the one on
    // the second camera.
    EXPECT_EQ(onlyComponent(*glare), moved);
    // Counts the map's entries as well, including dead ones: the entry for the first camera must
    // be removed, not just expired.
    EXPECT_EQ(glare->m_components.size(), 1u);

    // Disabled: released in the same update; enabled again: a new one.
    glare->m_isEnabled = false;
    run();
    EXPECT_TRUE(glare->m_components.empty());
    glare->m_isEnabled = true;
    // The component is made afresh here, because the update before had emptied the map.
    run();
    EXPECT_NE(onlyComponent(*glare), nullptr);

    // Linked only to a camera that is not active: none.
    m_kit.disconnect(*glare, *m_second);
    run();
    EXPECT_EQ(onlyComponent(*glare), nullptr);
}

// Sets the same four base members on two nodes, one with a blend mode property and one without,
// and compares what arrives in the effects.
TEST_F(CompositingNodes, EffectsBlendByAddExceptTheOverlayWithTheirAmountKeptWithinOneAndTheirPriority)
{
    auto* glitch = createEffect<GlitchNode>();
    auto* overlay = createEffect<OverlayNode>();
    ASSERT_TRUE(glitch && overlay);
    // The two classes share no type in this list but NodeBase, so the members are reached through
    // the common compositing base inside the loop.
    for (NodeBase* node : {static_cast<NodeBase*>(glitch), static_cast<NodeBase*>(overlay)})
    {
        auto& effect = static_cast<CompositingComponentNodeBase&>(*node);
        effect.m_blendMode = Compositing::Internal::BLEND_MODE_SCREEN; // stored in the overlay only
        effect.m_blendAmount = 1.5f;
        // The channels are a bit mask with 7 for all three; 5 leaves out the middle bit. A value
        // different from the default shows that the mask is really copied.
        effect.m_blendChannels = 5;
        effect.m_priority = 3.0f;
    }
    run();
    const Compositing::Glitch* glitched = onlyComponent(*glitch);
    const Compositing::Overlay* overlaid = onlyComponent(*overlay);
    ASSERT_TRUE(glitched && overlaid);
    EXPECT_EQ(overlaid->m_blendMode, Compositing::Internal::BLEND_MODE_SCREEN);
    for (const Compositing::CameraComponentBase* effect :
         {static_cast<const Compositing::CameraComponentBase*>(glitched), static_cast<const Compositing::CameraComponentBase*>(overlaid)})
    {
        // The amount 1.5 set above is limited to 1, while the channel mask and priority arrive
        // unchanged.
        EXPECT_EQ(effect->m_blendAmount, 1.0f);
        EXPECT_EQ(effect->m_blendChannels, 5u);
        EXPECT_EQ(effect->m_priority, 3.0f);
    }
    // Only the overlay stores a blend mode; the glitch's member is the base's, never shown, and
    // its effect adds whatever it holds.
    EXPECT_EQ(glitch->m_nodeProperties.count(HashName("m_blendMode")), 0u);
    glitch->m_blendMode = Compositing::Internal::BLEND_MODE_ADD;
    run();
    EXPECT_EQ(onlyComponent(*glitch)->m_blendMode, Compositing::Internal::BLEND_MODE_ADD);

    // An amount of 0 doesn't remove the component. It stays on the camera and reports itself
    // inactive, so raising the amount again needs no new one.
    glitch->m_blendAmount = 0.0f;
    run();
    ASSERT_NE(onlyComponent(*glitch), nullptr) << "kept, though switched off";
    EXPECT_FALSE(onlyComponent(*glitch)->isActive());
}

// Covers four simple effects through the same conversion helper. The cases show which members are
// clamped and, by passing negative or large values, which are not.
TEST_F(CompositingNodes, GlareGlitchAndFilmGradingWriteTheirSettings)
{
    using Glare = Compositing::Glare;
    // Intensity and threshold have a lower bound of 0 and no upper one as far as 7 shows. The
    // curve is held between 0 and 1, and NaN ends at its lower bound.
    expectConversions<GlareNode>({
        {"intensity -1", [](GlareNode& n) { n.m_intensity = -1.0f; }, [](const Glare& g) { return g.m_intensity; }, 0.0f},
        {"intensity 7", [](GlareNode& n) { n.m_intensity = 7.0f; }, [](const Glare& g) { return g.m_intensity; }, 7.0f},
        {"threshold -2", [](GlareNode& n) { n.m_thresholdValue = -2.0f; },
         [](const Glare& g) { return g.m_thresholdValue; }, 0.0f},
        {"curve 1.5", [](GlareNode& n) { n.m_thresholdCurve = 1.5f; }, [](const Glare& g) { return g.m_thresholdCurve; }, 1.0f},
        {"curve -0.2", [](GlareNode& n) { n.m_thresholdCurve = -0.2f; },
         [](const Glare& g) { return g.m_thresholdCurve; }, 0.0f},
        {"curve NaN", [](GlareNode& n) { n.m_thresholdCurve = kNaN; }, [](const Glare& g) { return g.m_thresholdCurve; }, 0.0f},
    });
    using Glitch = Compositing::Glitch;
    // None of these four is clamped; the negative rgb value and the 9 for dropout come through as
    // set.
    expectConversions<GlitchNode>({
        {"rgb", [](GlitchNode& n) { n.m_rgbIntensity = -2.0f; }, [](const Glitch& g) { return g.m_rgbIntensity; }, -2.0f},
        {"displace", [](GlitchNode& n) { n.m_displaceIntensity = 3.0f; },
         [](const Glitch& g) { return g.m_displaceIntensity; }, 3.0f},
        {"interlace", [](GlitchNode& n) { n.m_interlaceIntensity = 0.5f; },
         [](const Glitch& g) { return g.m_interlaceIntensity; }, 0.5f},
        {"dropout", [](GlitchNode& n) { n.m_dropoutIntensity = 9.0f; }, [](const Glitch& g) { return g.m_dropoutIntensity; }, 9.0f},
    });
    using Film = Compositing::FilmGrading;
    // Negative speeds and intensities pass as well, and a variance of 8 isn't cut.
    expectConversions<FilmGradingNode>({
        {"speed", [](FilmGradingNode& n) { n.m_noiseSpeed = -1.0f; }, [](const Film& f) { return f.m_noiseSpeed; }, -1.0f},
        {"intensity", [](FilmGradingNode& n) { n.m_noiseIntensity = -4.0f; },
         [](const Film& f) { return f.m_noiseIntensity; }, -4.0f},
        {"mean", [](FilmGradingNode& n) { n.m_noiseMean = 0.3f; }, [](const Film& f) { return f.m_noiseMean; }, 0.3f},
        {"variance", [](FilmGradingNode& n) { n.m_noiseVariance = 8.0f; }, [](const Film& f) { return f.m_noiseVariance; }, 8.0f},
    });
    using Lens = Compositing::FilmGrading2;
    // The distortion amount may not go below 0 but can exceed its default of 15, as the 40 shows.
    expectConversions<FilmGrading2Node>({
        {"amount -3", [](FilmGrading2Node& n) { n.m_distortAmount = -3.0f; }, [](const Lens& l) { return l.m_distortAmount; }, 0.0f},
        {"amount 40", [](FilmGrading2Node& n) { n.m_distortAmount = 40.0f; }, [](const Lens& l) { return l.m_distortAmount; }, 40.0f},
        // A mode from a project passes as stored; the effect checks it.
        {"mode 7", [](FilmGrading2Node& n) { n.m_distortMode = static_cast<Lens::DistortMode>(7); },
         [](const Lens& l) { return static_cast<float>(l.m_distortMode); }, 7.0f},
    });
}

// Sets one member per case and reads back one number. For the colours a single component is
// checked, which is enough to tell the three tone colours apart from one another.
TEST_F(CompositingNodes, ColorGradingClampsSaturationAndTheVignetteAndPassesTheRest)
{
    using Grading = Compositing::ColorGrading;
    // Two cases bracket the saturation at 0 and 2. The exposure, contrast, offsets and vignette
    // intensity take negative numbers unchanged, and colours may exceed 1, such as the tint's 2
    // and the highlight's 1.5.
    expectConversions<ColorGradingNode>({
        {"saturation 3", [](ColorGradingNode& n) { n.m_saturation = 3.0f; }, [](const Grading& g) { return g.m_saturation; }, 2.0f},
        {"saturation -1", [](ColorGradingNode& n) { n.m_saturation = -1.0f; }, [](const Grading& g) { return g.m_saturation; }, 0.0f},
        {"vignette blend 1.2", [](ColorGradingNode& n) { n.m_vignetteBlend = 1.2f; },
         [](const Grading& g) { return g.m_vignetteBlend; }, 1.0f},
        {"vignette extent -0.5", [](ColorGradingNode& n) { n.m_vignetteExtent = -0.5f; },
         [](const Grading& g) { return g.m_vignetteExtent; }, 0.0f},
        {"exposure -2", [](ColorGradingNode& n) { n.m_exposure = -2.0f; }, [](const Grading& g) { return g.m_exposure; }, -2.0f},
        {"contrast -1", [](ColorGradingNode& n) { n.m_contrast = -1.0f; }, [](const Grading& g) { return g.m_contrast; }, -1.0f},
        {"shadow offset -30", [](ColorGradingNode& n) { n.m_shadowOffset = -30.0f; },
         [](const Grading& g) { return g.m_shadowOffset; }, -30.0f},
        {"midtone offset 12", [](ColorGradingNode& n) { n.m_midtoneOffset = 12.0f; },
         [](const Grading& g) { return g.m_midtoneOffset; }, 12.0f},
        {"highlight offset -5", [](ColorGradingNode& n) { n.m_highlightOffset = -5.0f; },
         [](const Grading& g) { return g.m_highlightOffset; }, -5.0f},
        {"vignette intensity -3", [](ColorGradingNode& n) { n.m_vignetteIntensity = -3.0f; },
         [](const Grading& g) { return g.m_vignetteIntensity; }, -3.0f},
        {"tint", [](ColorGradingNode& n) { n.m_tint = glm::vec3(0.0f, 2.0f, -1.0f); }, [](const Grading& g) { return g.m_tint.y; }, 2.0f},
        {"shadow colour", [](ColorGradingNode& n) { n.m_shadowColor = glm::vec3(0.1f, 0.2f, 0.3f); },
         [](const Grading& g) { return g.m_shadowColor.z; }, 0.3f},
        {"midtone colour", [](ColorGradingNode& n) { n.m_midtoneColor = glm::vec3(0.4f); },
         [](const Grading& g) { return g.m_midtoneColor.x; }, 0.4f},
        {"highlight colour", [](ColorGradingNode& n) { n.m_highlightColor = glm::vec3(1.5f); },
         [](const Grading& g) { return g.m_highlightColor.y; }, 1.5f},
    });
}

// Tries the ways in which an asset link can fail to yield a table. In each the effect stays on the
// camera with a null table, so a bad link never leaves an older or foreign object in it.
TEST_F(CompositingNodes, TheColorTableIsTheFirstObjectOfALoadedCubeAssetOnly)
{
    auto* node = createEffect<ColorLUTNode>();
    ASSERT_NE(node, nullptr);
    Asset& image = m_kit.m_runtime.m_project.getOrCreateAsset(7);
    image.m_id = 7;
    image.m_filename = "grade.png";
    Asset& table = m_kit.m_runtime.m_project.getOrCreateAsset(8);
    table.m_id = 8;
    table.m_filename = "missing.cube";

    // The cases fail for different reasons: asset 7 exists but is an image, asset 8 has the right
    // file ending but nothing loaded from it, and 99 was never entered in the project.
    for (UInt32 id : {INVALID_ID, 7u, 8u, 99u}) // none, an image, a table not loaded, no asset
    {
        node->m_lut.m_assetId = id;
        // The same node is used for all four ids, so each update has to replace what the previous
        // one wrote.
        run();
        const Compositing::ColorLUT* effect = onlyComponent(*node);
        ASSERT_NE(effect, nullptr);
        EXPECT_FALSE(effect->m_lut.isValid()) << "asset " << id;
        EXPECT_EQ(node->getLUT(m_kit.m_runtime), ObjectRef<LUT>()) << "asset " << id;
    }
}

// Calls computeSettings directly on a node without a runtime or camera, because the clamped values
// depend on the node's members alone.
TEST(DepthOfFieldNode, TheSettingsClampIntoThePassesRanges)
{
    struct Case
    {
        const char* what;
        std::function<void(DepthOfFieldNode&)> set;
        // A pointer to member names the setting to read, so one loop can check any of the float
        // settings.
        float DepthOfFieldNode::Settings::*field;
        float expected;
    };
    using S = DepthOfFieldNode::Settings;
    // Blur size and bokeh shape are cut to whole numbers and then held at their minimum: 25.9
    // gives 25, 4.7 gives 10, 6.9 gives 6 and 2.5 gives 3. The angle changes from degrees to
    // radians, so 90 becomes pi / 2. Where a NaN is tried, it ends at the lower bound.
    const Case cases[] = {
        {"aperture -1", [](auto& n) { n.m_aperture = -1.0f; }, &S::m_aperture, 0.0f},
        {"focal length NaN", [](auto& n) { n.m_focalLength = kNaN; }, &S::m_focalLength, 0.0f},
        {"focus -5", [](auto& n) { n.m_focusDistance = -5.0f; }, &S::m_focusDistance, 0.0f},
        {"blur 4.7", [](auto& n) { n.m_maxBlurSize = 4.7f; }, &S::m_maxBlurSize, 10.0f},
        {"blur 25.9", [](auto& n) { n.m_maxBlurSize = 25.9f; }, &S::m_maxBlurSize, 25.0f},
        {"blur NaN", [](auto& n) { n.m_maxBlurSize = kNaN; }, &S::m_maxBlurSize, 10.0f},
        {"radius 0.05", [](auto& n) { n.m_radiusScale = 0.05f; }, &S::m_radiusScale, 0.1f},
        {"radius NaN", [](auto& n) { n.m_radiusScale = kNaN; }, &S::m_radiusScale, 0.1f},
        {"radius 2", [](auto& n) { n.m_radiusScale = 2.0f; }, &S::m_radiusScale, 2.0f},
        {"bokeh blend 5", [](auto& n) { n.m_bokehBlend = 5.0f; }, &S::m_bokehBlend, 3.0f},
        {"bokeh angle 90", [](auto& n) { n.m_bokehAngle = 90.0f; }, &S::m_bokehAngle, 1.5707964f},
        {"bokeh shape 2.5", [](auto& n) { n.m_bokehShape = 2.5f; }, &S::m_bokehShape, 3.0f},
        {"bokeh shape 6.9", [](auto& n) { n.m_bokehShape = 6.9f; }, &S::m_bokehShape, 6.0f},
        {"offset 1.5", [](auto& n) { n.m_fieldBlendOffset = 1.5f; }, &S::m_fieldBlendOffset, 1.0f},
        {"multiply 1", [](auto& n) { n.m_fieldBlendMultiply = 1.0f; }, &S::m_fieldBlendMultiply, 0.995f},
        {"multiply -1", [](auto& n) { n.m_fieldBlendMultiply = -1.0f; }, &S::m_fieldBlendMultiply, 0.0f},
        {"power 0", [](auto& n) { n.m_fieldBlendPower = 0.0f; }, &S::m_fieldBlendPower, 0.005f},
        {"power NaN", [](auto& n) { n.m_fieldBlendPower = kNaN; }, &S::m_fieldBlendPower, 0.005f},
    };
    for (const Case& c : cases)
    {
        // A new node for each case keeps the settings of earlier cases out of the result.
        DepthOfFieldNode node;
        c.set(node);
        EXPECT_FLOAT_EQ(node.computeSettings().*c.field, c.expected) << c.what;
    }
}

// Follows the defaults and the gathered instances from the node into the pass, then checks how the
// list changes when first a geometry node and then the depth of field node is disabled.
TEST_F(CompositingNodes, TheDepthOfFieldPassGetsItsDefaultsAndTheInstancesOfItsMeshesInLinkOrder)
{
    auto* dof = createEffect<DepthOfFieldNode>();
    auto* near = m_kit.create<EmptyGeometryNode>();
    auto* far = m_kit.create<EmptyGeometryNode>();
    auto* notGeometry = m_kit.create<TransformNode>();
    ASSERT_TRUE(dof && near && far && notGeometry);
    // The far node is linked first although it was created second, so that link order and creation
    // order differ. The transform node between them must leave no gap in the list.
    m_kit.connect(*dof, "m_meshes", *far);
    m_kit.connect(*dof, "m_meshes", *notGeometry);
    m_kit.connect(*dof, "m_meshes", *near);
    run();

    const Compositing::DepthOfField* pass = onlyComponent(*dof);
    ASSERT_NE(pass, nullptr);
    // In the same order as the array below; the two must be changed together. The sixth to eighth
    // entries are the bokeh blend, angle and shape, which have no rows in the property table but
    // still reach the pass.
    const float expected[] = {50.0f, 1.0f, 5.0f, 20.0f, 1.0f, 0.0f, 0.0f, 7.0f, 0.2f, 0.5f, 2.0f};
    const float actual[] = {pass->m_aperture,       pass->m_focalLength,      pass->m_focusDistance,
                            pass->m_maxBlurSize,    pass->m_radiusScale,      pass->m_bokehBlend,
                            pass->m_bokehAngle,     pass->m_bokehShape,       pass->m_fieldBlendOffset,
                            pass->m_fieldBlendMultiply, pass->m_fieldBlendPower};
    for (UInt32 i = 0; i < 11; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << "parameter " << i;
    // The pass stores its switches as integers, so the node's bool arrives as 1 or 0.
    EXPECT_EQ(pass->m_useTAA, 1);
    EXPECT_EQ(pass->m_fieldBlendDebug, 0);
    // Always runs: amount 1 on every colour channel, whatever the members hold.
    EXPECT_EQ(pass->m_blendAmount, 1.0f);
    EXPECT_EQ(pass->m_blendChannels, 7u);

    // Each geometry node contributes exactly one instance, which makes the two entries below stand
    // for the two nodes.
    ASSERT_EQ(near->m_instanceObjects.size(), 1u);
    ASSERT_EQ(far->m_instanceObjects.size(), 1u);
    ASSERT_EQ(pass->m_focusInstances.size(), 2u);
    EXPECT_EQ(pass->m_focusInstances[0], far->m_instanceObjects[0]);
    EXPECT_EQ(pass->m_focusInstances[1], near->m_instanceObjects[0]);

    // A disabled geometry node has no instances; a disabled depth-of-field node still gathers.
    far->m_isEnabled = false;
    dof->m_fieldBlendDebug = true;
    dof->m_useTAA = false;
    run();
    // The pointer to the pass is still good here, as the camera and the node's enabled state
    // haven't changed. Its list is rebuilt without the disabled node's instance.
    ASSERT_EQ(pass->m_focusInstances.size(), 1u);
    EXPECT_EQ(pass->m_focusInstances[0], near->m_instanceObjects[0]);
    EXPECT_EQ(pass->m_fieldBlendDebug, 1);
    EXPECT_EQ(pass->m_useTAA, 0);
    dof->m_isEnabled = false;
    run();
    EXPECT_TRUE(dof->m_components.empty());
    // The component is gone, but the node's own list still holds the near node's instance, since
    // gathering doesn't depend on the node being enabled.
    EXPECT_EQ(dof->m_targetInstances.size(), 1u);
}

// The walk hands each sample's angle and radius to a callback and returns how many there were, so
// the test can check the numbers without drawing anything.
TEST(DepthOfFieldNode, TheKernelPreviewWalksAGoldenAngleSpiralOutToTheCircleOfConfusion)
{
    DepthOfFieldNode node;
    const DepthOfFieldNode::Settings settings = node.computeSettings();
    std::vector<float> radii;
    std::vector<float> angles;
    // A circle of confusion of 1 uses the whole blur size, here the default 20, as the outer
    // radius.
    const UInt32 count = DepthOfFieldNode::WalkKernelSamples(settings, 1.0f, [&](float angle, float radius) {
        angles.push_back(angle);
        radii.push_back(radius);
    });
    // R = 20, step 1: r grows by 1 / r from 1 on.
    ASSERT_GE(radii.size(), 5u);
    // The radius starts at 0, where 1 is used as the divisor, and then grows by 1 / r: 0, 0 + 1 =
    // 1, 1 + 1 = 2, 2 + 0.5 = 2.5, 2.5 + 0.4 = 2.9.
    const float first[] = {0.0f, 1.0f, 2.0f, 2.5f, 2.9f};
    for (UInt32 i = 0; i < 5; ++i)
        EXPECT_NEAR(radii[i], first[i], 1e-5f) << i;
    // Each sample turns by the golden angle, about 2.399963 radians, so the third one has made two
    // turns of it.
    EXPECT_NEAR(angles[2], 2.0f * 2.399963f, 1e-5f);
    // Repeats the radius steps on its own to get the expected count. The square of r grows by a
    // little more than 2 a step, so reaching 20 * 20 = 400 takes just under 200 steps, which fits
    // the lower limit of 150.
    float r = 0.0f;
    UInt32 steps = 0;
    while (20.0f > r)
    {
        ++steps;
        r += 1.0f / (r > 0.0f ? r : 1.0f);
    }
    EXPECT_EQ(count, steps);
    EXPECT_EQ(count, radii.size());
    EXPECT_GT(count, 150u);
    // The walk stops before the radius reaches the outer one, so no sample lies on or beyond it.
    EXPECT_LT(radii.back(), 20.0f);

    // A radius of zero or less has no samples, and NaN must end the walk at once as well; a loop
    // that ran on until NaN was reached would not finish.
    for (float coc : {0.0f, -1.0f, kNaN})
        EXPECT_EQ(DepthOfFieldNode::WalkKernelSamples(settings, coc, [](float, float) {}), 0u) << coc;

    // A polygon of three blades pulls the samples between its corners inwards, to half the
    // radius midway between two of them.
    DepthOfFieldNode::Settings triangle = settings;
    triangle.m_bokehShape = 3.0f;
    triangle.m_bokehBlend = 1.0f;
    // The second sample has the angle 2.399963. Adding this bokeh angle brings it to 2.0943951,
    // which is 120 degrees, the middle of a side.
    triangle.m_bokehAngle = 2.0943951f - 2.399963f; // the second sample, at radius 1, faces a side's middle
    std::vector<float> stretched;
    DepthOfFieldNode::WalkKernelSamples(triangle, 1.0f, [&](float, float radius) { stretched.push_back(radius); });
    ASSERT_GE(stretched.size(), 2u);
    // For three blades the corners are 120 degrees apart, so a side's middle is 60 degrees from a
    // corner and lies at cos(60 degrees) = 0.5 of the corner's distance. Full blend applies that
    // factor to radius 1 unreduced.
    EXPECT_NEAR(stretched[1], 0.5f, 1e-4f) << "cos(60 deg) / cos(0) of radius 1";
}

// Samples the curve at fixed points across x from -1 to 1, with the focus at x = 0 in the middle.
// It must be 0 there, rise the same way on both sides and stay at 1 further out.
TEST(DepthOfFieldNode, TheFieldBlendCurveRisesFromTheFocusToTheFields)
{
    DepthOfFieldNode node;
    float values[DepthOfFieldNode::kCurvePointCount];
    DepthOfFieldNode::ComputeFieldBlendCurve(node.computeSettings(), values);
    // Offset 0.2 and multiply 0.5: flat 0 out to |x| = 0.1, 1 from |x| = 0.2 on, squared between.
    struct Point
    {
        UInt32 i;
        float value;
    };
    // Point i lies at x = (i - 64) / 64. Point 72 is at 0.125, a quarter of the way from 0.1 to
    // 0.2, and gives 1 - 0.75 * 0.75 = 0.4375. Point 56 mirrors it at -0.125, and point 80 at 0.25
    // is already past the rise.
    const Point points[] = {{0, 1.0f}, {64, 0.0f}, {70, 0.0f}, {72, 0.4375f}, {56, 0.4375f}, {80, 1.0f}, {127, 1.0f}};
    for (const Point& p : points)
        EXPECT_FLOAT_EQ(values[p.i], p.value) << "point " << p.i;

    // Without an offset the curve is all fields, not NaN.
    node.m_fieldBlendOffset = 0.0f;
    // With offset 0 the rise begins and ends at x = 0 and has no width, so dividing by that width
    // is what has to be avoided. Point 64, exactly in the focus, must be 1 as well.
    DepthOfFieldNode::ComputeFieldBlendCurve(node.computeSettings(), values);
    for (float value : values)
        EXPECT_EQ(value, 1.0f);
}

// The effect receives references to the generators' shaders and bindings. The test checks which
// generators are chosen, their order, and that the list is made new with each update.
TEST_F(CompositingNodes, TheOverlayHandsItsTextureSettingsAndEnabledGeneratorsInPriorityOrder)
{
    auto* overlay = createEffect<OverlayNode>();
    auto* late = m_kit.create<ColorGeneratorNode>();
    auto* early = m_kit.create<ConstantGeneratorNode>();
    auto* off = m_kit.create<ColorGeneratorNode>();
    ASSERT_TRUE(overlay && late && early && off);
    late->m_priority = 2.0f;
    early->m_priority = 1.0f;
    off->m_isEnabled = false;
    // The link order is late, off, early, the reverse of the priorities for the two enabled ones,
    // so keeping the link order would fail the check below.
    for (NodeBase* generator : {static_cast<NodeBase*>(late), static_cast<NodeBase*>(off), static_cast<NodeBase*>(early)})
        m_kit.connect(*overlay, "m_generators", *generator);
    m_kit.connect(*overlay, "m_texture", *m_root); // not a texture node
    // Negative aspect and intensity pass unchanged here, whereas the background node clamps both
    // of its own.
    overlay->m_aspect = -2.0f;
    overlay->m_intensity = -0.5f;
    run();

    const Compositing::Overlay* effect = onlyComponent(*overlay);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->m_aspect, -2.0f);
    EXPECT_EQ(effect->m_intensity, -0.5f);
    EXPECT_FALSE(effect->m_texture.isValid());
    ASSERT_EQ(effect->m_generators.size(), 2u);
    // The effect points at the generator node's own shader and bindings and holds no copy of them,
    // so the entries are good only while that node exists.
    EXPECT_EQ(effect->m_generators[0].m_shader, &early->m_generatorShader);
    EXPECT_EQ(effect->m_generators[0].m_bindings, &early->m_generatorBindings);
    EXPECT_EQ(effect->m_generators[1].m_shader, &late->m_generatorShader);

    // Refilled, not appended, every frame.
    late->m_isEnabled = false;
    run();
    ASSERT_EQ(effect->m_generators.size(), 1u);
    EXPECT_EQ(effect->m_generators[0].m_shader, &early->m_generatorShader);
}

// Adds a background node to the two-camera setup. It is linked to the transform node, not to a
// camera, because its pass belongs to the scene as a whole.
class BackgroundNodeTest : public CompositingNodes
{
protected:
    void SetUp() override
    {
        // The base has to run first: it creates the root that the background node is then
        // connected to.
        CompositingNodes::SetUp();
        m_node = m_kit.create<BackgroundNode>();
        ASSERT_NE(m_node, nullptr);
        m_kit.connect(*m_node, *m_root);
    }

    // The sky switch as the frame fill would find it after this frame's updates.
    bool skyDrawn()
    {
        // The switch is a static that outlives the test. It is set to 1 before the update so that
        // a 0 afterwards can only come from this frame, and put back to 1 so that later tests
        // don't start with the sky hidden.
        Rendering::GeometryBuffer::s_drawSky = 1;
        run();
        const bool drawn = Rendering::GeometryBuffer::s_drawSky != 0;
        Rendering::GeometryBuffer::s_drawSky = 1;
        return drawn;
    }

    // Passes the system still runs; it frees expired ones only when it next draws.
    UInt32 listedPasses()
    {
        UInt32 count = 0;
        for (const System::ComponentEntry& entry : m_kit.m_runtime.m_compositingSystem.m_compositeComponents)
            count += static_cast<const Compositing::CompositeComponentBase*>(entry.m_component)->m_expired == 0;
        return count;
    }

    BackgroundNode* m_node = nullptr;
};

// Starts with values outside their ranges and later adds NaN. All of the settings must end in a
// single pass, however often the node is updated.
TEST_F(BackgroundNodeTest, WritesItsClampedSettingsIntoOneScenewidePass)
{
    m_node->m_backgroundColor = glm::vec3(1.5f, -0.2f, 0.5f);
    m_node->m_backgroundAspect = 0.0f;
    m_node->m_backgroundIntensity = -2.0f;
    m_node->m_projectionMode = Compositing::BackgroundPass::PROJECTION_MODE_SPHERICAL;
    m_node->m_priority = 4.0f;
    auto* generator = m_kit.create<ColorGeneratorNode>();
    ASSERT_NE(generator, nullptr);
    m_kit.connect(*m_node, "m_generators", *generator);
    // This call also runs the frame that creates and fills the pass, so the checks below depend on
    // it.
    EXPECT_FALSE(skyDrawn());

    ASSERT_NE(m_node->m_pass, nullptr);
    const Compositing::BackgroundPass& pass = *m_node->m_pass;
    // Each colour channel is clamped to 0 to 1 by itself: 1.5 becomes 1, -0.2 becomes 0 and 0.5
    // stays.
    EXPECT_EQ(pass.m_backgroundColor, glm::vec3(1.0f, 0.0f, 0.5f));
    // The aspect is held at a small positive minimum and not at 0, so an aspect of zero never
    // reaches the pass.
    EXPECT_EQ(pass.m_backgroundAspect, 0.0001f);
    EXPECT_EQ(pass.m_backgroundIntensity, 0.0f);
    EXPECT_EQ(pass.m_projectionMode, Compositing::BackgroundPass::PROJECTION_MODE_SPHERICAL);
    EXPECT_EQ(pass.m_priority, 4.0f);
    EXPECT_FALSE(pass.m_texture.isValid());
    ASSERT_EQ(pass.m_generators.size(), 1u);
    EXPECT_EQ(pass.m_generators[0].m_shader, &generator->m_generatorShader);
    EXPECT_EQ(listedPasses(), 1u);

    // NaN goes to the lower bound of its range: 0.0001 for the aspect and 0 for the colour
    // channel. The other channels are clamped independently of it.
    m_node->m_backgroundAspect = kNaN;
    m_node->m_backgroundColor = glm::vec3(kNaN, 0.25f, 2.0f);
    run();
    EXPECT_EQ(m_node->m_pass->m_backgroundAspect, 0.0001f);
    EXPECT_EQ(m_node->m_pass->m_backgroundColor, glm::vec3(0.0f, 0.25f, 1.0f));
}

// Ends the pass in three ways, by disabling, unlinking and destroying the node. Each time the pass
// must be marked as expired and the sky drawn again in the next update.
TEST_F(BackgroundNodeTest, ThePassExpiresWithTheNodeAndTheSkyReturns)
{
    EXPECT_FALSE(skyDrawn());
    Compositing::BackgroundPass* first = m_node->m_pass;
    ASSERT_NE(first, nullptr);

    // Disabled: marked in the same update and dropped; the system frees it on its next pass.
    m_node->m_isEnabled = false;
    EXPECT_TRUE(skyDrawn());
    // The node has to forget the pointer when it marks the pass, because the system may free the
    // object from then on.
    EXPECT_EQ(m_node->m_pass, nullptr);
    EXPECT_EQ(listedPasses(), 0u);

    m_node->m_isEnabled = true;
    // The old pass isn't revived after being marked; enabling the node makes another one.
    EXPECT_FALSE(skyDrawn()) << "a new pass, and the sky hidden from that frame on";
    EXPECT_NE(m_node->m_pass, nullptr);

    // No link: no pass.
    m_kit.disconnect(*m_node, *m_root);
    EXPECT_TRUE(skyDrawn());
    EXPECT_EQ(m_node->m_pass, nullptr);

    // Destroyed with a pass: marked for the system, never freed by the node.
    m_kit.connect(*m_node, *m_root);
    EXPECT_FALSE(skyDrawn());
    Compositing::BackgroundPass* last = m_node->m_pass;
    ASSERT_NE(last, nullptr);
    m_kit.destroy(*m_node);
    // Reading through the saved pointer is still possible here because the system frees a marked
    // pass only when it next draws, and no drawing has taken place since the node was destroyed.
    EXPECT_EQ(last->m_expired, 1);
    EXPECT_TRUE(skyDrawn());
    EXPECT_EQ(listedPasses(), 0u);
}

// Both nodes are enabled and linked, so the priority alone decides. The second half reverses it,
// to show that the pass moves over and the former holder gives its own up.
TEST_F(BackgroundNodeTest, OfTwoLinkedBackgroundsOnlyTheSmallerPriorityHoldsAPass)
{
    auto* other = m_kit.create<BackgroundNode>();
    ASSERT_NE(other, nullptr);
    m_kit.connect(*other, *m_root);
    m_node->m_priority = 2.0f;
    other->m_priority = 1.0f;
    run();
    EXPECT_EQ(m_node->m_pass, nullptr);
    EXPECT_NE(other->m_pass, nullptr);
    // One live pass in the system confirms that the losing node has none listed, beyond its own
    // pointer being null.
    EXPECT_EQ(listedPasses(), 1u);

    // Now 3 against 2, so the first node has the smaller value and takes over in the next update.
    other->m_priority = 3.0f;
    run();
    EXPECT_NE(m_node->m_pass, nullptr);
    EXPECT_EQ(other->m_pass, nullptr);
}

// Loads a project from the test data and checks how the two preview properties come back: their
// flags are taken from the file, and their links to the owning node are intact.
TEST(DepthOfFieldNode, AProjectStoresTheKernelAndCurvePreviewsFlagsOnly)
{
    NodeTestRuntime kit;
    ASSERT_EQ(kit.load(ZORVA_SOURCE_DIR "/Tests/Nodes/Data/NodeClasses.zorva"), 0);
    DepthOfFieldNode* dof = nullptr;
    // The nodes are grouped by layer, so both levels are searched. Comparing type records finds
    // exactly this class, which is what makes the static cast valid.
    for (const auto& [layerId, nodes] : kit.m_runtime.m_project.m_nodes)
        for (const auto& [id, node] : nodes)
            if (node.m_instance && node.m_instance->m_typeRecord == &GetTypeRecord<DepthOfFieldNode>())
                dof = static_cast<DepthOfFieldNode*>(node.m_instance);
    ASSERT_NE(dof, nullptr);
    // The fixture stores a preview value and clears both flags.
    EXPECT_EQ(dof->m_kernelShape.m_previewCoC, 1.0f);
    // The preview values keep a pointer to their node, which their editors need to compute the
    // picture. After loading it must point to this node.
    EXPECT_EQ(dof->m_kernelShape.m_node, dof);
    EXPECT_EQ(dof->m_fieldBlendCurve.m_node, dof);
    // Both properties carry the no-undo flag by default, so a 0 here shows that the stored flags
    // replaced the default ones.
    EXPECT_EQ(dof->getProperty(HashName("m_kernelShape")).m_flags, 0u);
    EXPECT_EQ(dof->getProperty(HashName("m_fieldBlendCurve")).m_flags, 0u);
}

class DepthOfFieldEditors : public PropertyGuiTest
{
protected:
    // Vertices drawn into the kernel preview's child region this frame.
    static UInt32 previewVertexCount()
    {
        // Searches for part of the name because ImGui builds a child window's name from its
        // parent's name and its own id. Call it within the frame, after the panel has drawn.
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(window->Name).find("DofKernelShape") != std::string_view::npos)
                return static_cast<UInt32>(window->DrawList->VtxBuffer.Size);
        // A missing preview region gives 0, the same as one in which nothing was drawn.
        return 0;
    }

    DepthOfFieldNode m_node;
};

// Draws the editors in real ImGui frames. The kernel and curve editors only show pictures and must
// report no edit, while the debug button must report one when clicked.
TEST_F(DepthOfFieldEditors, ThePreviewsDrawAndOnlyTheFocusPeakingButtonReportsAnEdit)
{
    bool edited = false;
    UInt32 previewVertices = 0;
    const auto panel = [&] {
        // The results are gathered with |=, which evaluates both sides, so an earlier edit can't
        // keep a later editor from being drawn.
        edited |= DepthOfFieldNode::EditKernelShape(nullptr, &m_node.m_kernelShape, nullptr);
        edited |= DepthOfFieldNode::EditFieldBlendCurve(nullptr, &m_node.m_fieldBlendCurve, nullptr);
    };
    frame([&] {
        panel();
        // The count is read within the frame, right after the panel, while the draw list still
        // holds this frame's vertices.
        previewVertices = previewVertexCount();
    });
    EXPECT_FALSE(edited);
    EXPECT_GT(previewVertices, 0u) << "the samples are drawn into the preview region";

    // The preview takes its circle of confusion from this value, so 0 leaves the walk without
    // samples and the region without vertices.
    m_node.m_kernelShape.m_previewCoC = 0.0f;
    frame([&] {
        panel();
        previewVertices = previewVertexCount();
    });
    EXPECT_EQ(previewVertices, 0u) << "a circle of confusion of 0 draws no sample";

    const ImGuiStyle& style = ImGui::GetStyle();
    // A point inside the window's first widget: past the padding, a little to the right of its
    // left edge and half a line down.
    const ImVec2 button(style.WindowPadding.x + 20.0f, style.WindowPadding.y + lineHeight() * 0.5f);
    UInt32 reports = 0;
    // The sum over all frames of the click must be 1: an editor that reported during both press
    // and release, or went on reporting afterwards, would give more.
    click(button, [&] { reports += DepthOfFieldNode::EditFieldBlendDebug(nullptr, &m_node.m_fieldBlendDebug, nullptr); });
    EXPECT_EQ(reports, 1u);
    EXPECT_TRUE(m_node.m_fieldBlendDebug);
}
