// The lighting family of the component binding, scene-wide and per light, with test light nodes on
// the real light node base and test component nodes that hold what the family reads of theirs.

#include "ComponentBindingFixture.h"

#include "Framework/Runtime/LightingBinding.h"
#include "Framework/Scene/Scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace LightingBindingTest
{
using namespace Framework;
using namespace Framework::Runtime;
using ComponentBindingTest::Connect;
using ComponentBindingTest::CountListed;
using ComponentBindingTest::TestRuntime;
using Lighting::LightingSystem;

// A light node whose Light the test makes; as a skylight it carries none.
struct TestLightNode : LightingEntityNodeBase
{
    TestLightNode();
};

struct TestComponentNodeBase : NodeBase
{
    TestComponentNodeBase();

    LightingSystem* m_system = nullptr;
};

using Family = LightingFamily<TestComponentNodeBase>;

// A scene-wide effect such as ambient occlusion.
struct TestOcclusion : Lighting::LightingComponentBase
{
    explicit TestOcclusion(LightingSystem* system);
};

struct TestOcclusionNode final : TestComponentNodeBase
{
    ~TestOcclusionNode() { ExpireComponent(m_component); }
    void update(APIBase& runtime) override { SynchronizeComponent<Family>(*this, runtime, m_component); }

    TestOcclusion* m_component = nullptr;
};

struct TestLightShaftNode final : TestComponentNodeBase
{
    ~TestLightShaftNode() { ReleaseComponents<Family>(*this, m_components); }
    void update(APIBase& runtime) override { SynchronizeComponents<Family>(*this, runtime, m_components); }

    ComponentMap<Lighting::LightShaft> m_components;
};
} // namespace LightingBindingTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(LightingBindingTest::TestLightNode, "Runtime::LightingBindingTestLightNode");
FW_NAMED_TYPE_RECORD(LightingBindingTest::TestComponentNodeBase, "Runtime::LightingBindingTestComponentNode");
FW_NAMED_TYPE_RECORD(LightingBindingTest::TestOcclusion, "Test::LightingBindingOcclusion");
} // namespace Framework

namespace LightingBindingTest
{
TestLightNode::TestLightNode() : LightingEntityNodeBase(GetTypeRecord<TestLightNode>()) {}
TestComponentNodeBase::TestComponentNodeBase()
    : NodeBase(GetTypeRecord<TestComponentNodeBase>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_LIGHTING)
{
}
TestOcclusion::TestOcclusion(LightingSystem* system) : LightingComponentBase(&GetTypeRecord<TestOcclusion>(), system) {}

enum : UInt32
{
    kFirstLight = 1,
    kSecondLight = 2,
    kSkylight = 3,
    kOtherEntity = 4,
    kMissing = 99,
    kFirstOcclusion = 10,
    kSecondOcclusion = 11,
    kShafts = 12,
};

class LightingBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (TestRuntime& runtime : m_runtimes)
        {
            runtime.addNode(kFirstLight, m_lights[0]);
            runtime.addNode(kSecondLight, m_lights[1]);
            runtime.addNode(kSkylight, m_lights[2]);
            runtime.addNode(kOtherEntity, m_other);
        }
        m_lights[0].m_lightObject = m_runtimes[0].m_scene.createObject<Light>();
        m_lights[1].m_lightObject = m_runtimes[0].m_scene.createObject<Light>();
    }

    // Node updates, then the lighting systems' update, which frees what the nodes let go of.
    void frame(std::initializer_list<NodeBase*> nodes, UInt32 r = 0)
    {
        for (NodeBase* node : nodes)
            node->update(m_runtimes[r]);
        for (TestRuntime& runtime : m_runtimes)
            ASSERT_EQ(runtime.m_lightingSystem.update(runtime.m_scene, 0.0f), ERROR_CODE_NONE);
    }

    UInt32 sceneWideCount(UInt32 r = 0) { return m_runtimes[r].m_lightingSystem.m_lightingComponents.size(); }
    UInt32 perLightCount(UInt32 r = 0) { return CountListed(m_runtimes[r].m_lightingSystem.m_lightComponents); }

    TestRuntime m_runtimes[2];
    TestLightNode m_lights[3];
    ComponentBindingTest::TestEntityNode m_other{NODE_SYSTEM_SCENE};
};

TEST_F(LightingBinding, SceneWideComponentsLiveWhileTheirNodeIsEnabledAndConnected)
{
    auto first = std::make_unique<TestOcclusionNode>();
    TestOcclusionNode second;
    Connect(*first, {kMissing}); // a connection to a node that no longer exists still counts
    Connect(second, {kFirstLight});
    first->m_priority = 3.0f;

    frame({first.get(), &second});
    ASSERT_NE(first->m_component, nullptr);
    ASSERT_NE(second.m_component, nullptr);
    EXPECT_EQ(sceneWideCount(), 2u) << "one component per node";
    EXPECT_EQ(first->m_component->m_lightingSystem, &m_runtimes[0].m_lightingSystem);
    EXPECT_EQ(first->m_component->m_priority, 3.0f);
    first->m_priority = 4.0f;
    TestOcclusion* kept = first->m_component;
    frame({first.get(), &second});
    EXPECT_EQ(first->m_component, kept);
    EXPECT_EQ(kept->m_priority, 4.0f) << "the priority follows the node every frame";

    // Each way of losing the component: marked expired by the node's update, freed by the
    // lighting update of the same frame; the next qualifying update makes a new one.
    struct Case
    {
        const char* name;
        std::function<void()> lose, restore;
    };
    const Case cases[] = {
        {"last connection removed", [&] { first->m_nodeRef->clear(); }, [&] { Connect(*first, {kSkylight}); }},
        {"node disabled", [&] { first->m_isEnabled = false; }, [&] { first->m_isEnabled = true; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.lose();
        frame({first.get(), &second});
        EXPECT_EQ(first->m_component, nullptr);
        EXPECT_EQ(sceneWideCount(), 1u);
        c.restore();
        frame({first.get(), &second});
        ASSERT_NE(first->m_component, nullptr);
        EXPECT_EQ(sceneWideCount(), 2u);
    }

    // Another runtime: expired in the old system, made in the new one.
    frame({first.get()}, 1);
    EXPECT_EQ(sceneWideCount(0), 1u);
    EXPECT_EQ(sceneWideCount(1), 1u);
    EXPECT_EQ(first->m_component->m_lightingSystem, &m_runtimes[1].m_lightingSystem);

    first.reset(); // the destroy function expires the component
    frame({});
    EXPECT_EQ(sceneWideCount(1), 0u);
}

TEST_F(LightingBinding, PerLightComponentsFollowTheirLight)
{
    auto shafts = std::make_unique<TestLightShaftNode>();
    Connect(*shafts, {kFirstLight, kSkylight, kOtherEntity, kSecondLight});
    shafts->m_priority = 2.0f;

    const auto shaftOn = [&](const TestLightNode& light) -> Lighting::LightShaft* {
        const auto bound = shafts->m_components.find(light.m_lightObject.m_handle);
        return bound != shafts->m_components.end() && bound->second.isAlive() ? bound->second.m_component : nullptr;
    };
    const auto expectShafts = [&](std::initializer_list<const TestLightNode*> lights) {
        EXPECT_EQ(shafts->m_components.size(), lights.size());
        EXPECT_EQ(perLightCount(), lights.size()) << "what the node let go of is freed in the same frame";
        for (const TestLightNode* light : lights)
        {
            const Lighting::LightShaft* shaft = shaftOn(*light);
            ASSERT_NE(shaft, nullptr);
            EXPECT_EQ(shaft->m_object, light->m_lightObject);
            EXPECT_EQ(shaft->m_priority, 2.0f);
        }
    };

    frame({shafts.get()});
    expectShafts({&m_lights[0], &m_lights[1]}); // the skylight has no light
    Lighting::LightShaft* second = shaftOn(m_lights[1]);

    // The first light is remade: its new handle gets a new component, the other is reused.
    Scene& scene = m_runtimes[0].m_scene;
    scene.destroyObject(m_lights[0].m_lightObject);
    m_lights[0].m_lightObject = scene.createObject<Light>();
    frame({shafts.get()});
    expectShafts({&m_lights[0], &m_lights[1]});
    EXPECT_EQ(shaftOn(m_lights[1]), second);

    Connect(*shafts, {kSecondLight});
    frame({shafts.get()});
    expectShafts({&m_lights[1]});

    shafts->m_isEnabled = false;
    frame({shafts.get()});
    expectShafts({});
    shafts->m_isEnabled = true;
    frame({shafts.get()});
    expectShafts({&m_lights[1]});

    shafts.reset();
    frame({});
    EXPECT_EQ(perLightCount(), 0u);
}
} // namespace LightingBindingTest
