// The cloning affector nodes: one affector per connected scene entity node, in the order of the
// nodes' priorities, with the node's values copied in as the affectors take them.
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Runtime/CloningNodes.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/SplineNodes.h"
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
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace CloningNodesTest
{
namespace
{
// Puts the rows from TransformPropertyRows in front of the class's own, so each affector table
// here states just what the class adds. The own rows are numbered from 3 in all of these tables.
std::vector<PropertyRow> AffectorRows(std::vector<PropertyRow> own)
{
    std::vector<PropertyRow> rows = ZorvaTest::TransformPropertyRows(0);
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// Each row holds a number, the member's name, its type, and its default as text. Flags, a group
// title and a lower and upper limit may follow. The counts are floats here although the affector
// takes whole numbers; the conversion is tested below.
const PropertyTable kCloneAffector(
    "Runtime::CloneAffector",
    AffectorRows({
        {3, "m_cloningPattern", "Cloning::CloneAffector::CloningPattern", "1"},
        {4, "m_cloneCount", "float", "6"},
        {5, "m_gridType", "Cloning::CloneAffector::GridType", "0", 0, "Grid cloner"},
        {6, "m_gridCount", "glm::vec3", "(3, 3, 3)", 0, "Grid cloner"},
        {7, "m_gridSize", "glm::vec3", "(10, 10, 10)", 0, "Grid cloner"},
        {8, "m_affectOrientation", "bool", "true", 0, "Radial cloner"},
        {9, "m_cloningPlane", "Cloning::CloneAffector::CloningPlane", "0", 0, "Radial cloner"},
        {10, "m_radius", "float", "2", 0, "Radial cloner"},
    }));
const PropertyTable kTransformAffector("Runtime::TransformNodeAffector",
                                       AffectorRows({{3, "m_mode", "Cloning::TransformAffector::Mode", "0"}}));
// The limits 0 and 1 on the decimate amount are the range the node also enforces when it copies
// the value: a test below stores 1.7 and finds 1.0 in the affector.
const PropertyTable kDecimateAffector("Runtime::DecimateAffector",
                                      AffectorRows({
                                          {3, "m_seed", "float", "0"},
                                          {4, "m_decimateAmount", "float", "0.5", 0, nullptr, 0.0, 1.0},
                                      }));
const PropertyTable kRandomizeAffector(
    "Runtime::RandomizeAffector",
    AffectorRows({
        {3, "m_seed", "float", "0"},
        {4, "m_positionVariance", "glm::vec3", "(0, 0, 0)", 0, "Randomization properties"},
        {5, "m_orientationVariance", "glm::vec3", "(0, 0, 0)", 0, "Randomization properties"},
        {6, "m_sizeVariance", "glm::vec3", "(0, 0, 0)", 0, "Randomization properties"},
        {7, "m_positionQuantize", "glm::vec3", "(0, 0, 0)", 0, "Quantization properties"},
        {8, "m_orientationQuantize", "glm::vec3", "(0, 0, 0)", 0, "Quantization properties"},
        {9, "m_sizeQuantize", "glm::vec3", "(0, 0, 0)", 0, "Quantization properties"},
    }));

// The blend is the one row here with limits. The direction has none, and its values reach the
// affector as they are, without being brought to unit length.
const PropertyTable kRaytracedScatterAffector("Runtime::RaytracedScatterAffector",
                                              AffectorRows({
                                                  {3, "m_temporalBlend", "float", "0.9", 0, nullptr, 0.0, 1.0},
                                                  {4, "m_scatterDirection", "glm::vec4", "(0, 1, 0, 0.1)"},
                                              }));
// Besides the entity connection shared by the affectors, this class has a single link of its own,
// m_spline. The clone count is a float with no limits in the table, so negative and fractional
// values can arrive and are converted later.
const PropertyTable kSplineNodeAffector(
    "Runtime::SplineNodeAffector",
    AffectorRows({
        {3, "m_loopAround", "bool", "true"},
        {4, "m_affectOrientation", "bool", "true"},
        {5, "m_spline", "Runtime::NodeRef<Runtime::NODE_SYSTEM_SPLINE>", "single"},
        {6, "m_offset", "float", "0"},
        {7, "m_cloneToSpline", "bool", "false", 0, "Spline cloner"},
        {8, "m_cloneCount", "float", "5", 0, "Spline cloner"},
        {9, "m_cloneExtents", "float", "0.5", 0, "Spline cloner"},
    }));
const PropertyTable kCloneToParticlesAffector(
    "Runtime::CloneToParticlesAffector",
    AffectorRows({{3, "m_emitters", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "multiple"},
                  {4, "m_cloneCount", "float", "100"}}));
const PropertyTable kViewLookAtAffector(
    "Runtime::ViewLookAtAffector",
    AffectorRows({{3, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"}}));

// The code part keeps its default text without carriage returns.
const char* const kDefaultCodeAffectorSource =
    "function mulberry32(seed)\n{\n\treturn function()\n\t{\n\t\tvar t = seed += 0x6D2B79F5;\n"
    "\t\tt = Math.imul(t ^ t >>> 15, t | 1);\n\t\tt ^= t + Math.imul(t ^ t >>> 7, t | 61);\n"
    "\t\treturn ((t ^ t >>> 14) >>> 0) / 4294967296;\n\t}\n}\n\nvar seed = 4;\nvar amount = 1.0;\n"
    "var rnd = mulberry32(seed * CNT + ID);\n\nvar V = $V([rnd(), rnd(), rnd()]);\n"
    "V = V.subtract($V([0.5, 0.5, 0.5]));\nV = V.multiply(2.0 * amount);\n\nT = T.add(V);\n";
// The source text is an ordinary property, while m_readSource is flagged as hidden. The default
// script is also what the code affector test below runs, so a change to it can move the bounds
// checked there.
const PropertyTable kCodeAffector(
    "Runtime::CodeAffector",
    AffectorRows({
        {3, "m_script", "Runtime::AssetRef<Runtime::ASSET_TYPE_SCRIPT>", "none"},
        {4, "m_source", "std::string", kDefaultCodeAffectorSource},
        {5, "m_readSource", "std::string", "", NODE_PROPERTY_FLAG_HIDDEN},
        {6, "m_bindings", "Runtime::Internal::Bindings", "{m_bindings: {}, m_bindingIdDispenser: 0}", 0, "Code bindings"},
    }));
const PropertyTable kAnimationSourceAffector(
    "Runtime::AnimationSourceAffector",
    AffectorRows({
        {3, "m_affectOrientation", "bool", "true"},
        {4, "m_playAnimationSource", "bool", "true"},
        {5, "m_loopAnimationSource", "bool", "true"},
        {6, "m_animationSource", "Runtime::AnimationSourceAffector::AffectorAnimationSource",
         "{m_animationAssetId: 4294967295, m_animationName: }"},
        {7, "m_animationTimeOffset", "float", "0"},
    }));

// Gives each test a fresh runtime with one transform node as the entity to be cloned. Tests attach
// affector nodes to it, run a frame, and then look either at the node's component for that entity
// or at the clones the system made.
class CloningNodesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_transform = m_kit.create<TransformNode>();
        ASSERT_NE(m_transform, nullptr);
        // The offset of 100 along z shows that clones start from the entity's own matrix: a clone
        // that nothing has moved stands at (0, 0, 100), not at the origin.
        m_transform->m_translate = glm::vec3(0.0f, 0.0f, 100.0f);
    }

    // Creates a node and connects it to the entity. It uses EXPECT because gtest's ASSERT macros
    // return without a value, which a function returning a pointer can't do. A failed creation is
    // therefore reported and null is returned.
    template <typename T>
    T* attach(NodeBase& entity)
    {
        T* node = m_kit.create<T>();
        EXPECT_NE(node, nullptr);
        if (node)
            m_kit.connect(*node, entity);
        return node;
    }

    // Looks up the node's component for the fixture's entity by that entity's handle, and gives
    // null if there is none. The result is auto because each node class has its own affector type.
    // A component exists only after a frame has run.
    template <typename T>
    auto* componentOf(const T& node)
    {
        return ZorvaTest::FindComponent(node.m_components, m_transform->m_transformObject.m_handle);
    }

    // The system keeps its clone lists by entity id. Null and an empty list mean different things:
    // null says the entity has no list, as when its affector node is disabled, while an empty list
    // says that affectors ran and left no clones.
    const Vector<ObjectRef<Transform>>* clones()
    {
        const Transform* entity = m_transform->m_transformObject.get();
        return entity ? m_kit.m_runtime.m_cloningSystem.m_transformClones.find(entity->m_id) : nullptr;
    }

    NodeTestRuntime m_kit;
    TransformNode* m_transform = nullptr;
};
} // namespace

// Counts and seeds are both stored as floats but convert by different rules. A count saturates at
// the ends of the unsigned range, whereas a finite seed wraps around, so that negative seeds stay
// distinct from each other.
TEST(CloningNodeValues, CountsAndSeedsConvertSafely)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value;
        UInt32 count, seed;
    };
    // A count drops its fraction and stops at 0 and 0xFFFFFFFF. A seed is rounded down and taken
    // modulo 2^32: -0.5 becomes -1, thus 0xFFFFFFFF, and 5e9 becomes 5000000000 - 4294967296 =
    // 705032704. Infinities go to the nearer end for both, and NaN gives 0.
    const Case cases[] = {
        {2.9f, 2, 2},        {-3.0f, 0, 0xFFFFFFFDu}, {nan, 0, 0},         {0.0f, 0, 0}, {-0.5f, 0, 0xFFFFFFFFu},
        {99.9f, 99, 99},     {5e9f, 0xFFFFFFFFu, static_cast<UInt32>(5000000000ull)}, {inf, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {-inf, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ToCloneCount(c.value), c.count) << c.value;
        EXPECT_EQ(ToSeed(c.value), c.seed) << c.value;
    }
}

// Four affector nodes share one entity, and one frame must carry the values of each into its own
// component. The inputs are picked to need a conversion or clamp where there is one, so that a
// plain copy would fail.
TEST_F(CloningNodesTest, EachNodeCopiesItsValuesIntoItsAffector)
{
    auto* cloner = attach<Runtime::CloneAffector>(*m_transform);
    auto* transform = attach<TransformNodeAffector>(*m_transform);
    auto* decimate = attach<Runtime::DecimateAffector>(*m_transform);
    auto* randomize = attach<Runtime::RandomizeAffector>(*m_transform);
    cloner->m_cloneCount = 2.9f;
    // Each axis converts like a clone count, by itself: 2.5 gives 2, -1 gives 0 and 4 stays 4.
    cloner->m_gridCount = glm::vec3(2.5f, -1.0f, 4.0f);
    cloner->m_cloningPattern = static_cast<Cloning::CloneAffector::CloningPattern>(7); // passed on as stored
    cloner->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    cloner->m_scale = glm::vec3(2.0f);
    cloner->m_priority = 4.0f;
    transform->m_mode = Cloning::TransformAffector::MODE_ITERATIVE;
    decimate->m_seed = -0.5f;
    decimate->m_decimateAmount = 1.7f;
    randomize->m_seed = 12.75f;
    randomize->m_sizeQuantize = glm::vec3(0.5f);
    // The values are set before this frame because the components are made and filled during it;
    // before it there is nothing to look up.
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    const Cloning::CloneAffector* clonerComponent = componentOf(*cloner);
    ASSERT_NE(clonerComponent, nullptr);
    EXPECT_EQ(clonerComponent->m_cloneCount, 2u);
    EXPECT_EQ(clonerComponent->m_gridCount[0], 2u);
    EXPECT_EQ(clonerComponent->m_gridCount[1], 0u);
    EXPECT_EQ(clonerComponent->m_gridCount[2], 4u);
    EXPECT_EQ(clonerComponent->m_cloningPattern, 7u);
    EXPECT_EQ(clonerComponent->m_priority, 4.0f);
    // glm stores matrices by column, so index 3 is the translation and index 0 the x axis, here
    // stretched to length 2 by the scale.
    EXPECT_EQ(clonerComponent->m_matrix[3], glm::vec4(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(clonerComponent->m_matrix[0], glm::vec4(2.0f, 0.0f, 0.0f, 0.0f));
    ASSERT_NE(componentOf(*transform), nullptr);
    EXPECT_EQ(componentOf(*transform)->m_mode, Cloning::TransformAffector::MODE_ITERATIVE);
    ASSERT_NE(componentOf(*decimate), nullptr);
    // The seed -0.5 is rounded down to -1 and wraps to the largest 32-bit value. Dropping the
    // fraction instead would give 0.
    EXPECT_EQ(componentOf(*decimate)->m_seed, 0xFFFFFFFFu);
    EXPECT_EQ(componentOf(*decimate)->m_decimateAmount, 1.0f);
    ASSERT_NE(componentOf(*randomize), nullptr);
    EXPECT_EQ(componentOf(*randomize)->m_seed, 12u);
    EXPECT_EQ(componentOf(*randomize)->m_sizeQuantize, glm::vec3(0.5f));
    // The stored pattern is unknown to the affector: no clones, the sources hidden.
    ASSERT_NE(clones(), nullptr);
    EXPECT_EQ(clones()->size(), 0u);
}

// The same two affectors run in both orders. Since matrix products don't commute, the position of
// the first clone tells which one was applied first.
TEST_F(CloningNodesTest, NodePrioritiesOrderTheChain)
{
    // Two clones along x, and a quarter turn about z: turned first, the row runs along y.
    auto* cloner = attach<Runtime::CloneAffector>(*m_transform);
    // With the default grid size of 10, two cells along x stand at -5 and 5, and an axis with a
    // single cell stays at 0.
    cloner->m_gridCount = glm::vec3(2.0f, 1.0f, 1.0f);
    auto* turn = attach<TransformNodeAffector>(*m_transform);
    turn->m_rotate = glm::vec3(0.0f, 0.0f, 90.0f);

    struct Case
    {
        float clonerPriority, turnPriority;
        glm::vec3 first;
    };
    // The smaller priority runs first. Cloner first: the clones are placed at x = -5 and 5 and
    // then turn in place, so the first stays at (-5, 0). Turn first: the grid is laid out in the
    // turned frame, which takes (-5, 0) to (0, -5).
    const Case cases[] = {{0.0f, 1.0f, {-5.0f, 0.0f, 100.0f}}, {1.0f, 0.0f, {0.0f, -5.0f, 100.0f}}};
    double frame = 1.0;
    for (const Case& c : cases)
    {
        // The priorities change on nodes that already have components, so the second case also
        // shows that the order is taken anew in a later frame and isn't fixed when the components
        // are made.
        cloner->m_priority = c.clonerPriority;
        turn->m_priority = c.turnPriority;
        ASSERT_EQ(m_kit.runFrame(frame++), 0);
        ASSERT_NE(clones(), nullptr);
        ASSERT_EQ(clones()->size(), 2u);
        const glm::vec4 position = (*clones())[0]->m_matrix[3];
        // A tolerance is needed because the cosine of 90 degrees isn't exactly 0 in floating
        // point, which leaves a tiny remainder on the other axis.
        EXPECT_NEAR(position.x, c.first.x, 1e-4f) << c.clonerPriority;
        EXPECT_NEAR(position.y, c.first.y, 1e-4f) << c.clonerPriority;
        EXPECT_NEAR(position.z, c.first.z, 1e-4f) << c.clonerPriority;
    }
}

// Walks one node through connecting, disabling, enabling, disconnecting and removal. Counting the
// scene's transforms after each step catches clones that outlive their affector, which the clone
// list alone wouldn't show.
TEST_F(CloningNodesTest, ComponentsFollowConnectionsAndTheEnabledFlag)
{
    auto* cloner = attach<Runtime::CloneAffector>(*m_transform);
    cloner->m_gridCount = glm::vec3(3.0f, 1.0f, 1.0f);
    // A bounding box node is a scene entity too; a spline node is not.
    auto* box = m_kit.create<BoundingBoxNode>();
    auto* spline = m_kit.create<SplineNode>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(spline, nullptr);
    m_kit.connect(*cloner, *box);
    m_kit.connect(*cloner, *spline);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // Three nodes are connected, but the spline gives no component, leaving one for the transform
    // node and one for the bounding box.
    EXPECT_EQ(cloner->m_components.size(), 2u);
    EXPECT_NE(ZorvaTest::FindComponent(cloner->m_components, box->m_transformObject.m_handle), nullptr);
    ASSERT_NE(clones(), nullptr);
    EXPECT_EQ(clones()->size(), 3u);
    // Transforms: the two entities' own and three clones of each.
    EXPECT_EQ(m_kit.objectCount<Transform>(), 8u);

    // Disabled, the node's effect is gone in the same frame.
    cloner->m_isEnabled = false;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    EXPECT_TRUE(cloner->m_components.empty());
    EXPECT_EQ(clones(), nullptr);
    // Back to the two entities' own transforms: all six clones are gone, not just unlisted.
    EXPECT_EQ(m_kit.objectCount<Transform>(), 2u);

    cloner->m_isEnabled = true;
    // Enabling and disconnecting fall into the same frame, so the node must build components from
    // its present connections rather than bring back the earlier pair.
    m_kit.disconnect(*cloner, *box);
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    EXPECT_EQ(cloner->m_components.size(), 1u);
    // The two entities' own transforms and three clones of the one still connected: 2 + 3 = 5.
    EXPECT_EQ(m_kit.objectCount<Transform>(), 5u);

    // Removing the node lets its affectors go.
    m_kit.destroy(*cloner);
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    EXPECT_EQ(m_kit.objectCount<Transform>(), 2u);
    // The system's own list must be empty too; an entry left here would point to an affector whose
    // node is gone.
    EXPECT_EQ(m_kit.m_runtime.m_cloningSystem.m_components.size(), 0u);
}

// Checks the follower first without and then with a linked spline. A missing link must not prevent
// the component; it merely leaves the curve reference null.
TEST_F(CloningNodesTest, TheSplineFollowerHandsItsComponentsTheLinkedCurve)
{
    auto* follower = attach<SplineNodeAffector>(*m_transform);
    follower->m_cloneCount = -5.0f;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    const Cloning::SplineAffector* component = componentOf(*follower);
    ASSERT_NE(component, nullptr) << "made without a link too";
    EXPECT_EQ(component->m_curve.m_slotMap, nullptr);
    EXPECT_EQ(component->m_cloneCount, 0u);

    auto* spline = m_kit.create<SplineNode>();
    ASSERT_NE(spline, nullptr);
    // Connecting by property name fills the node's m_spline link. The plain connect used by attach
    // is the one that ties a node to its entity.
    m_kit.connect(*follower, "m_spline", *spline);
    follower->m_cloneCount = 99.9f;
    follower->m_cloneToSpline = true;
    follower->m_loopAround = false;
    follower->m_offset = 2.5f;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    // The component is looked up again after the frame, so the checks don't depend on the earlier
    // pointer still being the current one.
    component = componentOf(*follower);
    EXPECT_TRUE(component->m_curve == spline->m_curveObject);
    EXPECT_EQ(component->m_cloneCount, 99u);
    EXPECT_TRUE(component->m_cloneToSpline);
    EXPECT_FALSE(component->m_loopAround);
    EXPECT_EQ(component->m_offset, 2.5f);
}

// The affector's targets are collected from the linked geometry nodes. The list must follow the
// links from frame to frame, in the order in which the geometry node holds its instances.
TEST_F(CloningNodesTest, TheLookAtAffectorGathersTheInstancesOfItsGeometryNodes)
{
    auto* lookAt = attach<ViewLookAtAffector>(*m_transform);
    // The geometry node of the scene-node tests, whose instances the test makes.
    auto* meshes = static_cast<GeometryEntityNodeBase*>(m_kit.create("Test::InstanceListNode"));
    auto* other = m_kit.create<SplineNode>(); // not a geometry node: ignored
    ASSERT_NE(meshes, nullptr);
    m_kit.connect(*lookAt, "m_meshes", *meshes);
    m_kit.connect(*lookAt, "m_meshes", *other);
    Scene& scene = m_kit.scene();
    // Three instances are needed to make the order visible; with a single one, the comparison by
    // index below would prove nothing about it.
    for (int i = 0; i < 3; ++i)
        meshes->m_instanceObjects.pushBack(scene.createObject<Instance>());
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    // The geometry node's list, in order.
    const Cloning::LookAtAffector* component = componentOf(*lookAt);
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->m_targets.size(), 3u);
    for (UInt32 i = 0; i < 3; ++i)
        EXPECT_TRUE(component->m_targets[i] == meshes->m_instanceObjects[i]) << i;

    m_kit.disconnect(*lookAt, "m_meshes", *meshes);
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    // Reads through the pointer from the first frame: the component stays with its entity and its
    // target list is emptied when the link goes, instead of keeping the old instances.
    EXPECT_TRUE(component->m_targets.isEmpty());
}

// The emitters link accepts a node of the wrong kind without failing; the component is still made,
// with an empty emitter list and its count converted as for the other cloners.
TEST_F(CloningNodesTest, TheCloneToParticlesNodeHandsOnItsCountAndGatheredEmitters)
{
    auto* node = attach<Runtime::CloneToParticlesAffector>(*m_transform);
    EXPECT_STREQ(node->m_title, "Clone to particles");
    node->m_cloneCount = -5.0f;
    m_kit.connect(*node, "m_emitters", *m_kit.create<SplineNode>()); // no particle node: gathers nothing
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    const Cloning::CloneToParticlesAffector* component = componentOf(*node);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->m_cloneCount, 0u);
    EXPECT_TRUE(component->m_emitters.isEmpty());
    EXPECT_EQ(component->m_useCounter, 0u);
    node->m_cloneCount = 99.9f;
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    // The same component takes the new count in the second frame: 99.9 loses its fraction and
    // becomes 99.
    EXPECT_EQ(component->m_cloneCount, 99u);
}

// Runs three frames with three sources: the default script, one with a syntax error, and none. In
// each the six clones must remain; only the script's effect on them comes and goes.
TEST_F(CloningNodesTest, TheCodeAffectorRunsTheDefaultScriptOverEveryClone)
{
    // The capture has to exist before the frame with the broken script runs, or the message would
    // be gone by the time it is checked.
    ZorvaTest::LogCapture capture;
    auto* cloner = attach<Runtime::CloneAffector>(*m_transform);
    // This pattern leaves the clones at the entity's own place, so any offset found later must
    // come from the script.
    cloner->m_cloningPattern = Cloning::CloneAffector::CLONING_PATTERN_NONE;
    cloner->m_cloneCount = 6.0f;
    auto* code = attach<Runtime::CodeAffector>(*m_transform);
    // A priority behind the cloner's makes the script work on the six clones and not on the lone
    // source before it is cloned.
    code->m_priority = 1.0f;
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    ASSERT_NE(componentOf(*code), nullptr);
    EXPECT_NE(componentOf(*code)->m_script.m_id, 0u);
    ASSERT_NE(clones(), nullptr);
    ASSERT_EQ(clones()->size(), 6u);
    for (const ObjectRef<Transform>& clone : *clones())
    {
        // Subtracting the entity's position, including its w of 1, leaves just what the script
        // added.
        const glm::vec4 offset = clone->m_matrix[3] - glm::vec4(0.0f, 0.0f, 100.0f, 1.0f);
        for (int axis = 0; axis < 3; ++axis)
        {
            // The script draws numbers in [0, 1), subtracts 0.5 and doubles the result, which
            // gives [-1, 1): a draw of 0.25 becomes -0.5. That is why the lower bound is included
            // and the upper one isn't.
            EXPECT_GE(offset[axis], -1.0f);
            EXPECT_LT(offset[axis], 1.0f);
        }
        // The script seeds its generator from fixed values, the clone count and the clone's ID, so
        // the offsets are the same on each run and this check can't fail by chance.
        EXPECT_NE(offset, glm::vec4(0.0f));
    }
    // A script that does not run leaves every clone as it came: input x T.
    code->m_code.m_source = "T = ;";
    ASSERT_EQ(m_kit.runFrame(2.0), 0);
    EXPECT_TRUE(capture.contains("Failed to evaluate script"));
    EXPECT_EQ((*clones())[3]->m_matrix[3], glm::vec4(0.0f, 0.0f, 100.0f, 1.0f));
    // An empty source makes no script at all.
    code->m_code.m_source.clear();
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    // An id of 0 is how a reference without a script shows, in contrast to the nonzero id after
    // the first frame.
    EXPECT_EQ(componentOf(*code)->m_script.m_id, 0u);
    EXPECT_EQ((*clones())[5]->m_matrix[3], glm::vec4(0.0f, 0.0f, 100.0f, 1.0f));
}

namespace
{
constexpr UInt32 kFlybyAssetId = 3;

// A model file whose animation "Move" carries its camera from x = 0 to x = 10 over two seconds.
struct FlybyAffectorProject
{
    // Writes the model file before the asset entry refers to it. In the file, scene 0 holds node
    // 0, node 0 carries camera 0, and the animation's channel drives that node's translation, so
    // the camera moves with it.
    FlybyAffectorProject()
    {
        ZorvaTest::GltfBuilder builder;
        const int times = builder.addData(std::vector<float>{0.0f, 2.0f}, ZorvaTest::GltfBuilder::FLOAT, "SCALAR", 2);
        // Two positions of three floats, one for each key time. glTF interpolates linearly unless
        // a sampler says otherwise, so x grows by 5 a second.
        const int moves =
            builder.addData(std::vector<float>{0, 0, 0, 10, 0, 0}, ZorvaTest::GltfBuilder::FLOAT, "VEC3", 2);
        builder.append("cameras", {{"type", "perspective"}, {"name", "Lens"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}});
        builder.m_json["nodes"] = {{{"name", "Rig"}, {"camera", 0}}};
        builder.m_json["scenes"] = {{{"nodes", {0}}}};
        builder.m_json["scene"] = 0;
        builder.append("animations", {{"name", "Move"},
                                      {"samplers", {{{"input", times}, {"output", moves}}}},
                                      {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}}});
        m_folder.write("Flyby.gltf", builder.gltfText());
        // The asset is entered in the project by hand with a bare file name, which is found
        // through the temporary search folder.
        Asset& asset = m_kit.m_runtime.m_project.getOrCreateAsset(kFlybyAssetId);
        asset.m_id = kFlybyAssetId;
        asset.m_filename = "Flyby.gltf";
    }

    // Declared before the runtime so that it is built first and destroyed last; the file is there
    // for as long as the runtime may read it.
    ZorvaTest::TempSearchFolder m_folder{"FlybyAffectorProject"};
    NodeTestRuntime m_kit;
};
} // namespace

// Each case picks a frame and the play settings, then reads the animated camera's x from the
// clone. The camera is used as a source of motion alone and must not take over the view.
TEST(AnimationSourceAffectorNode, ClonesFollowTheAnimatedCameraWhichNeverBecomesActive)
{
    FlybyAffectorProject project;
    NodeTestRuntime& kit = project.m_kit;
    auto* transform = kit.create<TransformNode>();
    auto* source = kit.create<Runtime::AnimationSourceAffector>();
    ASSERT_TRUE(transform && source);
    kit.connect(*source, *transform);

    // Without a name: no camera, and the components get the null reference.
    ASSERT_EQ(kit.runFrame(24.0), 0);
    EXPECT_FALSE(source->m_camera.isValid());
    const auto* component = ZorvaTest::FindComponent(source->m_components, transform->m_transformObject.m_handle);
    ASSERT_NE(component, nullptr);
    EXPECT_FALSE(component->m_sourceCamera.isValid());

    source->m_animationSource.m_animationName = "Move";
    source->m_animationSource.m_animationAssetId = kFlybyAssetId;
    const UInt32 entityId = transform->m_transformObject->m_id;
    // With x = 5 * seconds, frame 24 gives 5. Frame 72 is 3 s: looped it wraps to 1 s and gives 5,
    // unlooped it holds the end at 10. When not playing, the frame has no effect and the offset of
    // 0.5 s alone gives 2.5.
    struct Case
    {
        double frame;
        bool play, loop;
        float offset;
        float x;
    };
    // 24 frames a second over the 2-second animation; looped, 3 s plays as 1 s.
    const Case cases[] = {{24.0, true, true, 0.0f, 5.0f}, {72.0, true, true, 0.0f, 5.0f},
                          {72.0, true, false, 0.0f, 10.0f}, {48.0, false, true, 0.5f, 2.5f}};
    for (const Case& c : cases)
    {
        source->m_playAnimationSource = c.play;
        source->m_loopAnimationSource = c.loop;
        source->m_animationTimeOffset = c.offset;
        ASSERT_EQ(kit.runFrame(c.frame), 0);
        ASSERT_TRUE(source->m_animation.isValid()) << c.frame;
        const auto* clones = kit.m_runtime.m_cloningSystem.m_transformClones.find(entityId);
        ASSERT_NE(clones, nullptr);
        // No cloner is attached, so the chain yields a single clone of the entity, which the
        // affector moves.
        ASSERT_EQ(clones->size(), 1u);
        EXPECT_NEAR((*clones)[0]->m_matrix[3].x, c.x, 1e-4f) << c.frame;
    }
    EXPECT_TRUE(source->m_camera->m_flags & OBJECT_FLAG_HIDDEN);
    EXPECT_FALSE(kit.scene().getActiveCamera() == source->m_camera);

    // Disabled, the node lets its components go but keeps its camera playing.
    source->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(24.0), 0);
    EXPECT_TRUE(source->m_components.empty());
    EXPECT_TRUE(source->m_camera.isValid());
    EXPECT_EQ(kit.m_runtime.m_cloningSystem.m_transformClones.find(entityId), nullptr);
}

// One frame shows both what the node writes into its affector and what it asks of the lighting
// system.
TEST_F(CloningNodesTest, TheScatterNodeClampsItsBlendAndAsksForTheAccelerationStructure)
{
    auto* scatter = attach<Runtime::RaytracedScatterAffector>(*m_transform);
    scatter->m_temporalBlend = -2.0f;
    scatter->m_scatterDirection = glm::vec4(0.0f, 2.0f, 0.0f, 0.5f);
    ASSERT_EQ(m_kit.runFrame(1.0), 0);
    const Cloning::RaytracedScatterAffector* component = componentOf(*scatter);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->m_temporalBlend, 0.0f);
    EXPECT_EQ(component->m_scatterDirection, glm::vec4(0.0f, 2.0f, 0.0f, 0.5f));
    // The requirement is one bit among the flags, so it is tested with a mask and other bits may
    // be set as well.
    EXPECT_TRUE(m_kit.m_runtime.m_lightingSystem.m_requirements & Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE);
    // Without an acceleration structure yet the clone list is empty: the sources stay hidden.
    ASSERT_NE(clones(), nullptr);
    EXPECT_EQ(clones()->size(), 0u);
}
} // namespace CloningNodesTest
