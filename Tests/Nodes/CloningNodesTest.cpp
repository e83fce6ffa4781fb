// The cloning affector nodes: one affector per connected scene entity node, in the order of the
// nodes' priorities, with the node's values copied in as the affectors take them.
#include "Framework/Runtime/CloningNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/SplineNodes.h"
#include "Support/NodeTestKit.h"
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

namespace
{
std::vector<PropertyRow> AffectorRows(std::vector<PropertyRow> own)
{
    std::vector<PropertyRow> rows = ZorvaTest::TransformPropertyRows(0);
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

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

class CloningNodesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_transform = m_kit.create<TransformNode>();
        ASSERT_NE(m_transform, nullptr);
        m_transform->m_translate = glm::vec3(0.0f, 0.0f, 100.0f);
    }

    template <typename T>
    T* attach(NodeBase& entity)
    {
        T* node = m_kit.create<T>();
        EXPECT_NE(node, nullptr);
        if (node)
            m_kit.connect(*node, entity);
        return node;
    }

    template <typename T>
    auto* componentOf(const T& node)
    {
        return ZorvaTest::FindComponent(node.m_components, m_transform->m_transformObject.m_handle);
    }

    const Vector<ObjectRef<Transform>>* clones()
    {
        const Transform* entity = m_transform->m_transformObject.get();
        return entity ? m_kit.m_runtime.m_cloningSystem.m_transformClones.find(entity->m_id) : nullptr;
    }

    NodeTestRuntime m_kit;
    TransformNode* m_transform = nullptr;
};
} // namespace

TEST(CloningNodeValues, CountsAndSeedsConvertSafely)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value;
        UInt32 count, seed;
    };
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

TEST_F(CloningNodesTest, EachNodeCopiesItsValuesIntoItsAffector)
{
    auto* cloner = attach<Runtime::CloneAffector>(*m_transform);
    auto* transform = attach<TransformNodeAffector>(*m_transform);
    auto* decimate = attach<Runtime::DecimateAffector>(*m_transform);
    auto* randomize = attach<Runtime::RandomizeAffector>(*m_transform);
    cloner->m_cloneCount = 2.9f;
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
    ASSERT_EQ(m_kit.runFrame(1.0), 0);

    const Cloning::CloneAffector* clonerComponent = componentOf(*cloner);
    ASSERT_NE(clonerComponent, nullptr);
    EXPECT_EQ(clonerComponent->m_cloneCount, 2u);
    EXPECT_EQ(clonerComponent->m_gridCount[0], 2u);
    EXPECT_EQ(clonerComponent->m_gridCount[1], 0u);
    EXPECT_EQ(clonerComponent->m_gridCount[2], 4u);
    EXPECT_EQ(clonerComponent->m_cloningPattern, 7u);
    EXPECT_EQ(clonerComponent->m_priority, 4.0f);
    EXPECT_EQ(clonerComponent->m_matrix[3], glm::vec4(1.0f, 2.0f, 3.0f, 1.0f));
    EXPECT_EQ(clonerComponent->m_matrix[0], glm::vec4(2.0f, 0.0f, 0.0f, 0.0f));
    ASSERT_NE(componentOf(*transform), nullptr);
    EXPECT_EQ(componentOf(*transform)->m_mode, Cloning::TransformAffector::MODE_ITERATIVE);
    ASSERT_NE(componentOf(*decimate), nullptr);
    EXPECT_EQ(componentOf(*decimate)->m_seed, 0xFFFFFFFFu);
    EXPECT_EQ(componentOf(*decimate)->m_decimateAmount, 1.0f);
    ASSERT_NE(componentOf(*randomize), nullptr);
    EXPECT_EQ(componentOf(*randomize)->m_seed, 12u);
    EXPECT_EQ(componentOf(*randomize)->m_sizeQuantize, glm::vec3(0.5f));
    // The stored pattern is unknown to the affector: no clones, the sources hidden.
    ASSERT_NE(clones(), nullptr);
    EXPECT_EQ(clones()->size(), 0u);
}

TEST_F(CloningNodesTest, NodePrioritiesOrderTheChain)
{
    // Two clones along x, and a quarter turn about z: turned first, the row runs along y.
    auto* cloner = attach<Runtime::CloneAffector>(*m_transform);
    cloner->m_gridCount = glm::vec3(2.0f, 1.0f, 1.0f);
    auto* turn = attach<TransformNodeAffector>(*m_transform);
    turn->m_rotate = glm::vec3(0.0f, 0.0f, 90.0f);

    struct Case
    {
        float clonerPriority, turnPriority;
        glm::vec3 first;
    };
    const Case cases[] = {{0.0f, 1.0f, {-5.0f, 0.0f, 100.0f}}, {1.0f, 0.0f, {0.0f, -5.0f, 100.0f}}};
    double frame = 1.0;
    for (const Case& c : cases)
    {
        cloner->m_priority = c.clonerPriority;
        turn->m_priority = c.turnPriority;
        ASSERT_EQ(m_kit.runFrame(frame++), 0);
        ASSERT_NE(clones(), nullptr);
        ASSERT_EQ(clones()->size(), 2u);
        const glm::vec4 position = (*clones())[0]->m_matrix[3];
        EXPECT_NEAR(position.x, c.first.x, 1e-4f) << c.clonerPriority;
        EXPECT_NEAR(position.y, c.first.y, 1e-4f) << c.clonerPriority;
        EXPECT_NEAR(position.z, c.first.z, 1e-4f) << c.clonerPriority;
    }
}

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
    EXPECT_EQ(m_kit.objectCount<Transform>(), 2u);

    cloner->m_isEnabled = true;
    m_kit.disconnect(*cloner, *box);
    ASSERT_EQ(m_kit.runFrame(3.0), 0);
    EXPECT_EQ(cloner->m_components.size(), 1u);
    EXPECT_EQ(m_kit.objectCount<Transform>(), 5u);

    // Removing the node lets its affectors go.
    m_kit.destroy(*cloner);
    ASSERT_EQ(m_kit.runFrame(4.0), 0);
    EXPECT_EQ(m_kit.objectCount<Transform>(), 2u);
    EXPECT_EQ(m_kit.m_runtime.m_cloningSystem.m_components.size(), 0u);
}
