// The cloning system: affector chains in priority order, the clone groups that mirror a chain's
// matrices into scene objects, and the shared random table.
#include "Framework/Cloning/Affectors.h"
#include "Framework/Cloning/Cloning.h"
#include "Framework/Scene/Scene.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/ext/matrix_transform.hpp>

#include <cstdio>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Cloning;

namespace
{
// An affector that records when it ran and can fail after writing its output.
class ProbeAffector : public ClonerComponentBase
{
public:
    ProbeAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
        : ClonerComponentBase(&GetTypeRecord<ClonerComponentBase>(), entity, system)
    {
    }

    ErrorCode apply(Scene&, const MatrixList& in, MatrixList& out, float) override
    {
        s_calls.push_back(m_name);
        for (UInt32 i = 0; i < m_outputs; ++i)
            out.pushBack(in.isEmpty() ? glm::mat4(1.0f) : in[0]);
        return m_code;
    }

    static inline std::vector<int> s_calls;
    int m_name = 0;
    UInt32 m_outputs = 1;
    ErrorCode m_code = ERROR_CODE_NONE;
};

// An affector that puts `m_count` clones in a row: clone k at (k, 0, 0).
class RowAffector : public ClonerComponentBase
{
public:
    RowAffector(const ObjectRef<Transform>& entity, CloningSystem* system)
        : ClonerComponentBase(&GetTypeRecord<ClonerComponentBase>(), entity, system)
    {
    }

    ErrorCode apply(Scene&, const MatrixList&, MatrixList& out, float) override
    {
        out.resize(m_count);
        for (UInt32 k = 0; k < m_count; ++k)
            out[k] = glm::translate(glm::mat4(1.0f), glm::vec3(float(k), 0.0f, 0.0f));
        return ERROR_CODE_NONE;
    }

    UInt32 m_count = 0;
};

class CloningSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ProbeAffector::s_calls.clear();
        m_entity = m_scene.createObject<Transform>();
        m_entity->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(100.0f, 0.0f, 0.0f));
        Instance instance;
        instance.m_transform = m_entity;
        m_instance = m_scene.createObject<Instance>(&instance);
        m_camera = m_scene.createObject<Camera>();
        m_camera->m_transform = m_entity;
        m_light = m_scene.createObject<Light>();
        m_light->m_transform = m_entity;
        m_light->m_color = glm::vec3(1.0f, 2.0f, 3.0f);
    }

    CloneAffector* addCloner(CloneAffector::CloningPattern pattern, UInt32 count)
    {
        auto* cloner = m_system.createComponent<CloneAffector>(m_entity);
        EXPECT_NE(cloner, nullptr);
        cloner->m_cloningPattern = pattern;
        cloner->m_cloneCount = count;
        return cloner;
    }

    const Vector<ObjectRef<Transform>>* clonedTransforms() { return m_system.m_transformClones.find(m_entity->m_id); }

    template <typename T>
    const CloneGroup<T>* group(const ObjectRef<T>& source)
    {
        return m_system.groupsOf<T>().find(source->m_id);
    }

    Scene m_scene;
    CloningSystem m_system; // after the scene: it destroys its clones in it
    ObjectRef<Transform> m_entity;
    ObjectRef<Instance> m_instance;
    ObjectRef<Camera> m_camera;
    ObjectRef<Light> m_light;
};
} // namespace

TEST(CloneRandomTable, IsDeterministicFifteenBitValuesInTheUnitInterval)
{
    ASSERT_EQ(CloningSystem::CreateRandomTable(), 0);
    const Vector<float>& table = CloningSystem::s_randomTable;
    ASSERT_EQ(table.size(), CloningSystem::kRandomTableSize);
    // The first outputs of the generator from seed 0.
    EXPECT_FLOAT_EQ(table[0], 38.0f / 32767.0f);
    EXPECT_FLOAT_EQ(table[1], 7719.0f / 32767.0f);
    double sum = 0.0;
    float low = 1.0f, high = 0.0f;
    for (float value : table)
    {
        sum += value;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 1.0f);
    EXPECT_NEAR(sum / table.size(), 0.5, 0.01);
    // The index mixes item and seed into 22 bits.
    EXPECT_EQ(CloningSystem::RandomIndex(0, 0), 0x9E3779B9u & 0x3FFFFFu);
    EXPECT_NE(CloningSystem::RandomIndex(5, 1), CloningSystem::RandomIndex(5, 2));
}

TEST_F(CloningSystemTest, AGridOfTwentySevenClonesEveryKindOfSourceAndFlagsTheSources)
{
    CloneAffector* cloner = addCloner(CloneAffector::CLONING_PATTERN_GRID, 0);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);

    const auto* transforms = clonedTransforms();
    ASSERT_NE(transforms, nullptr);
    ASSERT_EQ(transforms->size(), 27u);
    EXPECT_EQ(m_scene.getPool<Transform>().m_count, 28u);
    ASSERT_NE(group(m_instance), nullptr);
    EXPECT_EQ(group(m_instance)->m_clones.size(), 27u);
    ASSERT_NE(group(m_camera), nullptr);
    EXPECT_EQ(group(m_camera)->m_clones.size(), 1u);
    ASSERT_NE(group(m_light), nullptr);
    EXPECT_EQ(group(m_light)->m_clones.size(), 27u);
    EXPECT_EQ(m_scene.getPool<Instance>().m_count, 28u);
    EXPECT_EQ(m_scene.getPool<Camera>().m_count, 2u);
    EXPECT_EQ(m_scene.getPool<Light>().m_count, 28u);

    for (UInt32 flags : {m_instance->m_flags, m_camera->m_flags, m_light->m_flags})
        EXPECT_TRUE(flags & OBJECT_FLAG_CLONED);
    // Clone k: the source's fields without the flag, hung from cloned transform k, whose matrix is
    // the entity's times the grid offset (cell 0 is the corner (-5, -5, -5)).
    for (UInt32 k = 0; k < 27; ++k)
    {
        const Instance* clone = group(m_instance)->m_clones[k].get();
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->m_flags, m_instance->m_flags & ~OBJECT_FLAG_CLONED);
        EXPECT_TRUE(clone->m_transform == (*transforms)[k]);
        const Light* light = group(m_light)->m_clones[k].get();
        EXPECT_EQ(light->m_color, glm::vec3(1.0f, 2.0f, 3.0f));
        EXPECT_TRUE(light->m_transform == (*transforms)[k]);
    }
    EXPECT_TRUE(group(m_camera)->m_clones[0]->m_transform == (*transforms)[0]);
    EXPECT_EQ((*transforms)[0]->m_matrix[3], glm::vec4(95.0f, -5.0f, -5.0f, 1.0f));
    EXPECT_EQ((*transforms)[26]->m_matrix[3], glm::vec4(105.0f, 5.0f, 5.0f, 1.0f));
    // The active camera is the clone now.
    EXPECT_TRUE(m_scene.getActiveCamera() == group(m_camera)->m_clones[0]);

    // Letting the affector go: at the next update every clone is gone and the sources show.
    cloner->m_object = {};
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(clonedTransforms(), nullptr);
    EXPECT_EQ(m_system.m_instanceClones.size() + m_system.m_cameraClones.size() + m_system.m_lightClones.size(), 0u);
    EXPECT_EQ(m_scene.getPool<Transform>().m_count, 1u);
    EXPECT_EQ(m_scene.getPool<Instance>().m_count, 1u);
    EXPECT_EQ(m_scene.getPool<Camera>().m_count, 1u);
    EXPECT_EQ(m_scene.getPool<Light>().m_count, 1u);
    for (UInt32 flags : {m_instance->m_flags, m_camera->m_flags, m_light->m_flags})
        EXPECT_FALSE(flags & OBJECT_FLAG_CLONED);
}

TEST_F(CloningSystemTest, ShrinkingAndGrowingKeepsTheObjectsOfTheFirstClones)
{
    CloneAffector* cloner = addCloner(CloneAffector::CLONING_PATTERN_NONE, 10);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    const std::vector<ObjectRef<Transform>> before(clonedTransforms()->begin(), clonedTransforms()->end());
    const std::vector<ObjectRef<Instance>> instancesBefore(group(m_instance)->m_clones.begin(),
                                                           group(m_instance)->m_clones.end());
    cloner->m_cloneCount = 4;
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(clonedTransforms()->size(), 4u);
    EXPECT_EQ(group(m_light)->m_clones.size(), 4u);
    EXPECT_EQ(m_scene.getPool<Transform>().m_count, 5u);
    cloner->m_cloneCount = 10;
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    ASSERT_EQ(clonedTransforms()->size(), 10u);
    for (UInt32 k = 0; k < 10; ++k)
    {
        EXPECT_EQ((*clonedTransforms())[k] == before[k], k < 4) << k;
        EXPECT_EQ(group(m_instance)->m_clones[k] == instancesBefore[k], k < 4) << k;
    }
}

TEST_F(CloningSystemTest, AnEmptyChainHidesTheSourcesWithoutClones)
{
    CloneAffector* cloner = addCloner(CloneAffector::CLONING_PATTERN_RADIAL, 5);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    cloner->m_cloneCount = 0;
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    ASSERT_NE(clonedTransforms(), nullptr);
    EXPECT_EQ(clonedTransforms()->size(), 0u);
    EXPECT_EQ(m_scene.getPool<Transform>().m_count, 1u);
    EXPECT_EQ(group(m_instance)->m_clones.size(), 0u);
    EXPECT_EQ(group(m_camera)->m_clones.size(), 0u);
    EXPECT_TRUE(m_instance->m_flags & OBJECT_FLAG_CLONED);
    EXPECT_FALSE(m_scene.getActiveCamera().isValid());
}

TEST_F(CloningSystemTest, AffectorsRunInPriorityOrderAndAFailureEndsTheChainWithItsOutput)
{
    ZorvaTest::LogCapture capture;
    ProbeAffector* probes[3];
    const float priorities[3] = {2.0f, 0.0f, 1.0f};
    for (int i = 0; i < 3; ++i)
    {
        probes[i] = m_system.createComponent<ProbeAffector>(m_entity);
        ASSERT_NE(probes[i], nullptr);
        probes[i]->m_name = i;
        probes[i]->m_priority = priorities[i];
        probes[i]->m_outputs = 2;
    }
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(ProbeAffector::s_calls, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(clonedTransforms()->size(), 2u);

    // The second to run fails after writing three matrices: the third does not run, and the
    // entity gets those three.
    ProbeAffector::s_calls.clear();
    probes[2]->m_outputs = 3;
    probes[2]->m_code = ERROR_CODE_INVALID_DATA;
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(ProbeAffector::s_calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(clonedTransforms()->size(), 3u);
    EXPECT_TRUE(capture.contains("Cloner `1' failed (0x4: "));
}

TEST_F(CloningSystemTest, GroupsDissolveWhenTheSourceMovesOrTheEntityGoes)
{
    addCloner(CloneAffector::CLONING_PATTERN_NONE, 3);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    ASSERT_EQ(m_scene.getPool<Light>().m_count, 4u);

    // The light moves to a plain transform: its clones go and it shows again.
    const ObjectRef<Transform> plain = m_scene.createObject<Transform>();
    m_light->m_transform = plain;
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(group(m_light), nullptr);
    EXPECT_EQ(m_scene.getPool<Light>().m_count, 1u);
    EXPECT_FALSE(m_light->m_flags & OBJECT_FLAG_CLONED);
    EXPECT_EQ(group(m_instance)->m_clones.size(), 3u);

    // The entity is destroyed: the instance shows again though no transform holds it.
    m_scene.destroyObject(m_entity);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(m_system.m_components.size(), 0u);
    EXPECT_EQ(m_system.m_instanceClones.size(), 0u);
    EXPECT_EQ(m_system.m_transformClones.size(), 0u);
    EXPECT_EQ(m_scene.getPool<Instance>().m_count, 1u);
    EXPECT_EQ(m_scene.getPool<Transform>().m_count, 1u); // the plain one
    EXPECT_FALSE(m_instance->m_flags & OBJECT_FLAG_CLONED);
}

TEST_F(CloningSystemTest, ASceneChangeOrAResetLeavesNoCloneBehind)
{
    addCloner(CloneAffector::CLONING_PATTERN_NONE, 4);
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    {
        Scene other;
        ASSERT_EQ(m_system.update(other, 0.0f), 0);
        EXPECT_EQ(m_scene.getPool<Transform>().m_count, 1u);
        EXPECT_EQ(m_scene.getPool<Instance>().m_count, 1u);
        EXPECT_EQ(m_system.m_scene, &other);
    } // the other scene goes first; the system must not reach into it
    ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(m_scene.getPool<Instance>().m_count, 5u);

    m_system.release();
    EXPECT_EQ(m_system.m_components.size(), 0u);
    EXPECT_EQ(m_scene.getPool<Transform>().m_count, 1u);
    EXPECT_EQ(m_scene.getPool<Light>().m_count, 1u);
    EXPECT_EQ(m_system.m_scene, nullptr);
}

// Clones past what the scene's pools hold (32768 of each kind here) are left out, and what is made
// is whole and in place: every made clone has its transform, at its own matrix, and a copy of each
// source under the entity on it. The shortage is told once while it lasts, and again when it
// comes back after an update without it.
TEST_F(CloningSystemTest, ClonesPastThePoolsAreLeftOutWholeInPlaceAndToldOnce)
{
    auto* row = m_system.createComponent<RowAffector>(m_entity);
    ASSERT_NE(row, nullptr);
    const UInt32 room = SceneConfig::MAX_TRANSFORM_COUNT - 1; // the entity holds one transform
    ASSERT_EQ(SceneConfig::MAX_INSTANCE_COUNT - 1, room);
    ASSERT_EQ(SceneConfig::MAX_LIGHT_COUNT - 1, room);
    char told[256];
    std::snprintf(told, sizeof(told),
                  "Clones %u to %u of transform `%u' are left out: the scene has no room for their objects of type "
                  "`Transform' (0x7: Out of memory)",
                  room, room, m_entity->m_id);
    struct Step
    {
        const char* name;
        UInt32 count;
        UInt32 made;
        std::vector<std::string> messages;
    };
    const Step steps[] = {
        {"as many as the pools hold", room, room, {}},
        {"one past the pools", room + 1, room, {told}},
        {"still one past", room + 1, room, {}},
        {"back within", 100, 100, {}},
        {"past again", room + 1, room, {told}},
    };
    for (const Step& step : steps)
    {
        row->m_count = step.count;
        ZorvaTest::LogCapture log;
        ASSERT_EQ(m_system.update(m_scene, 0.0f), 0) << step.name;
        EXPECT_EQ(log.messages(), step.messages) << step.name;
        const auto& transforms = *clonedTransforms();
        ASSERT_EQ(transforms.size(), step.made) << step.name;
        ASSERT_EQ(group(m_instance)->m_clones.size(), step.made) << step.name;
        ASSERT_EQ(group(m_light)->m_clones.size(), step.made) << step.name;
        UInt32 misplaced = 0;
        for (UInt32 k = 0; k < step.made; ++k)
        {
            const Transform* transform = transforms[k].get();
            misplaced += transform == nullptr || transform->m_matrix[3] != glm::vec4(float(k), 0.0f, 0.0f, 1.0f) ||
                         !(group(m_instance)->m_clones[k]->m_transform == transforms[k]) ||
                         !(group(m_light)->m_clones[k]->m_transform == transforms[k]);
        }
        EXPECT_EQ(misplaced, 0u) << step.name;
    }
}

// With two instances under the entity each clone takes two instance records: the instance pool
// holds 16383 whole clones, and no clone is made with one instance and not the other.
TEST_F(CloningSystemTest, EachCloneIsMadeWithEverySourceOrNotAtAll)
{
    Instance second;
    second.m_transform = m_entity;
    const ObjectRef<Instance> cube = m_scene.createObject<Instance>(&second);
    auto* row = m_system.createComponent<RowAffector>(m_entity);
    ASSERT_NE(row, nullptr);
    row->m_count = 20000;
    const UInt32 whole = (SceneConfig::MAX_INSTANCE_COUNT - 2) / 2;
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains("of type `Instance'"));
    ASSERT_EQ(clonedTransforms()->size(), whole);
    EXPECT_EQ(group(m_instance)->m_clones.size(), whole);
    EXPECT_EQ(group(cube)->m_clones.size(), whole);
    EXPECT_EQ(group(m_light)->m_clones.size(), whole);
    for (UInt32 k : {0u, whole - 1})
    {
        EXPECT_TRUE(group(m_instance)->m_clones[k]->m_transform == (*clonedTransforms())[k]) << k;
        EXPECT_TRUE(group(cube)->m_clones[k]->m_transform == (*clonedTransforms())[k]) << k;
    }
}
