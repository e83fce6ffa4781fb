// The lighting system's lists and phases with recording components; GPU resources are in
// LightingSystemGLTest.cpp.

#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Scene/Scene.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Framework;
using namespace Framework::Lighting;

namespace
{
std::string g_trace;
UInt32 g_deleted = 0;

// Appends "<name>.<phase> " to the trace; fails its phase with m_failure when that is set.
template <typename Base>
struct Recorder : Base
{
    using Base::Base;
    ~Recorder() override { ++g_deleted; }

    // Writes the trace entry before deciding on failure, so a failing component still shows up in
    // the trace. The comparison is of text, and an empty m_failingPhase matches no phase.
    ErrorCode record(const char* phase)
    {
        g_trace += m_name + "." + phase + " ";
        return m_failingPhase == phase ? m_failure : ERROR_CODE_NONE;
    }
    ErrorCode update(Scene&) override { return record("update"); }
    ErrorCode preDraw(Scene&) override { return record("preDraw"); }
    ErrorCode drawDeferred(Scene&) override { return record("drawDeferred"); }
    ErrorCode postProcess(Scene&) override { return record("postProcess"); }

    std::string m_name;
    std::string m_failingPhase;
    ErrorCode m_failure = ERROR_CODE_INVALID_DATA;
};

struct TestLightComponent : Recorder<LightComponentBase>
{
    TestLightComponent(const ObjectRef<Light>& light, LightingSystem* system);
};
struct TestSceneComponent : Recorder<LightingComponentBase>
{
    explicit TestSceneComponent(LightingSystem* system);
};
// Screen-space reflections as the system knows them: by the type record's name.
struct TestReflections : Recorder<LightingComponentBase>
{
    explicit TestReflections(LightingSystem* system);
};
} // namespace

namespace Framework
{
FW_NAMED_TYPE_RECORD(TestLightComponent, "ZorvaTest::LightComponent");
FW_NAMED_TYPE_RECORD(TestSceneComponent, "ZorvaTest::LightingComponent");
FW_NAMED_TYPE_RECORD(TestReflections, "Lighting::SSR");
} // namespace Framework

namespace
{
TestLightComponent::TestLightComponent(const ObjectRef<Light>& light, LightingSystem* system)
    : Recorder(&GetTypeRecord<TestLightComponent>(), light, system)
{
}
TestSceneComponent::TestSceneComponent(LightingSystem* system) : Recorder(&GetTypeRecord<TestSceneComponent>(), system) {}
TestReflections::TestReflections(LightingSystem* system) : Recorder(&GetTypeRecord<TestReflections>(), system) {}

class LightingLists : public ::testing::Test
{
protected:
    // The globals outlive each test, and the previous fixture's system may still delete components
    // in its destructor, after its last check, so both are reset here before the test body.
    void SetUp() override
    {
        g_trace.clear();
        g_deleted = 0;
    }

    ObjectRef<Light> addLight()
    {
        const ObjectRef<Light> light = m_scene->createObject<Light>();
        EXPECT_TRUE(light.isValid());
        return light;
    }
    // Overwrites the priority the system gave at creation, so the order in the trace comes from
    // the values passed here, not from the order of the calls. The reference is good until the
    // system deletes the component.
    template <typename T>
    T& add(const std::string& name, float priority)
    {
        T* component = m_system.createComponent<T>();
        EXPECT_NE(component, nullptr);
        component->m_name = name;
        component->m_priority = priority;
        return *component;
    }
    TestLightComponent& add(const ObjectRef<Light>& light, const std::string& name, float priority)
    {
        TestLightComponent* component = m_system.createComponent<TestLightComponent>(light);
        EXPECT_NE(component, nullptr);
        component->m_name = name;
        component->m_priority = priority;
        return *component;
    }
    // Every phase once, as a frame runs them.
    void runFrame()
    {
        // preDraw is not run here, so traces after runFrame have no preDraw entries; a test that
        // needs that phase calls it itself.
        ASSERT_EQ(m_system.update(*m_scene, 0.0f), 0);
        ASSERT_EQ(m_system.drawDeferred(*m_scene), 0);
        ASSERT_EQ(m_system.postProcess(*m_scene), 0);
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    LightingSystem m_system;
};
} // namespace

// Light and scene-wide components are separate lists: b with priority 2 runs before fog with 1.
// Within each list the order is by priority, so a (-1) precedes b although added later, while ssr
// comes last in spite of its -5.
TEST_F(LightingLists, ComponentsRunByPriorityWithReflectionsAfterEveryOtherSceneWideOne)
{
    const ObjectRef<Light> light = addLight();
    add(light, "b", 2.0f);
    add(light, "a", -1.0f);
    add<TestReflections>("ssr", -5.0f);
    add<TestSceneComponent>("ssao", 3.0f);
    add<TestSceneComponent>("fog", 1.0f);
    runFrame();
    EXPECT_EQ(g_trace, "a.update b.update fog.update ssao.update ssr.update "
                       "a.drawDeferred b.drawDeferred fog.drawDeferred ssao.drawDeferred ssr.drawDeferred "
                       "a.postProcess b.postProcess fog.postProcess ssao.postProcess ssr.postProcess ");
}

// A new component's priority is the number of components already in its list: 0 then 1 for the
// first light, and 0 again for a second light.
TEST_F(LightingLists, ANewComponentsPriorityIsItsPlaceInItsList)
{
    const ObjectRef<Light> light = addLight();
    EXPECT_EQ(m_system.createComponent<TestLightComponent>(light)->m_priority, 0.0f);
    EXPECT_EQ(m_system.createComponent<LightShaft>(light)->m_priority, 1.0f);
    EXPECT_EQ(m_system.createComponent<TestLightComponent>(addLight())->m_priority, 0.0f) << "a list per light";
    LightShaft* shaft = m_system.createComponent<LightShaft>(light);
    ASSERT_NE(shaft, nullptr);
    EXPECT_EQ(shaft->m_lightingSystem, &m_system);
    EXPECT_EQ(shaft->m_scene, m_scene.get());
    EXPECT_EQ(m_system.createComponent<TestLightComponent>(ObjectRef<Light>()), nullptr) << "no light, no component";
    EXPECT_EQ(m_system.m_lightComponents.size(), 2u);
}

TEST_F(LightingLists, DeadAndReleasedLightsLoseTheirComponentsBeforeAnythingRuns)
{
    const ObjectRef<Light> kept = addLight();
    const ObjectRef<Light> destroyed = addLight();
    add(kept, "kept", 0.0f);
    // The reference is valid only until runFrame deletes the component, so it is used before that
    // and not after.
    TestLightComponent& released = add(kept, "released", 1.0f);
    add(destroyed, "destroyed", 0.0f);
    m_scene->destroyObject(destroyed);
    released.m_object = {}; // how the node binding gives a component up
    runFrame();
    EXPECT_EQ(g_trace, "kept.update kept.drawDeferred kept.postProcess ");
    EXPECT_EQ(g_deleted, 2u);
    EXPECT_EQ(m_system.m_lightComponents.size(), 1u) << "the destroyed light's empty list is gone";
}

TEST_F(LightingLists, ADisabledLightKeepsItsComponentsWithoutRunningThem)
{
    const ObjectRef<Light> light = addLight();
    add(light, "shadow", 0.0f);
    light->m_flags |= OBJECT_FLAG_HIDDEN;
    runFrame();
    ASSERT_EQ(m_system.preDraw(*m_scene), 0);
    EXPECT_EQ(g_trace, "");
    EXPECT_EQ(g_deleted, 0u);
    // The cast makes the complement an unsigned 32-bit mask, which clears this flag and keeps the
    // others.
    light->m_flags &= ~UInt32(OBJECT_FLAG_HIDDEN);
    runFrame();
    EXPECT_EQ(g_trace, "shadow.update shadow.drawDeferred shadow.postProcess ");
}

// The expired ones sit at places 0, 1 and 3: two neighbours, which a loop that steps on after a
// removal would half miss, and the last element. One update has to free all three.
TEST_F(LightingLists, ExpiredSceneWideComponentsInARowAreFreedByOneUpdate)
{
    static_assert(sizeof(LightingComponentBase::m_expired) == 1, "the expiry flag is one byte everywhere");
    add<TestSceneComponent>("first", 0.0f).m_expired = 1;
    add<TestSceneComponent>("second", 1.0f).m_expired = 1;
    add<TestSceneComponent>("third", 2.0f);
    add<TestSceneComponent>("fourth", 3.0f).m_expired = 1;
    runFrame();
    EXPECT_EQ(g_deleted, 3u);
    EXPECT_EQ(g_trace, "third.update third.drawDeferred third.postProcess ");
    EXPECT_EQ(m_system.m_lightingComponents.size(), 1u);
}

// Light components run first, so the failure in light.update ends the phase before scene is
// reached, and its code is what update returns.
TEST_F(LightingLists, AFailingComponentEndsItsPhaseWithItsCode)
{
    const ObjectRef<Light> light = addLight();
    add(light, "light", 0.0f).m_failingPhase = "update";
    add<TestSceneComponent>("scene", 0.0f);
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_system.update(*m_scene, 0.0f), ERROR_CODE_INVALID_DATA);
    EXPECT_EQ(g_trace, "light.update ");
    // The log is searched for the failing call as spelled in the system's source, so renaming its
    // loop iterator breaks this check.
    EXPECT_TRUE(log.contains("(*it2).update(scene)"));

    g_trace.clear();
    // The cast holds because the only scene-wide component added is a TestSceneComponent.
    TestSceneComponent& scene = static_cast<TestSceneComponent&>(*m_system.m_lightingComponents[0].m_component);
    scene.m_failingPhase = "postProcess";
    EXPECT_EQ(m_system.postProcess(*m_scene), ERROR_CODE_INVALID_DATA);
    // The light component still fails only in update, so it passes postProcess and the phase goes
    // on to scene.
    EXPECT_EQ(g_trace, "light.postProcess scene.postProcess ");
    EXPECT_TRUE(log.contains("(*it).postProcess(scene)"));
}

TEST_F(LightingLists, ReleaseFreesEveryComponentAndKeepsTheSystemUsable)
{
    const ObjectRef<Light> light = addLight();
    add(light, "a", 0.0f);
    add(addLight(), "b", 0.0f);
    add<TestSceneComponent>("c", 0.0f);
    // Set to non-zero values so that the zeros checked below must come from release.
    m_system.m_requirements = LightingSystem::REQUIREMENT_SURFACE_CACHE;
    m_system.m_maxPhotonCount = 12;
    m_system.release();
    EXPECT_EQ(g_deleted, 3u);
    EXPECT_EQ(m_system.m_lightComponents.size(), 0u);
    EXPECT_TRUE(m_system.m_lightingComponents.isEmpty());
    EXPECT_EQ(m_system.m_requirements, 0u);
    EXPECT_EQ(m_system.m_maxPhotonCount, 0u);
    // The light itself belongs to the scene and survives release, so it can take a new component;
    // a, b and c are gone from the trace.
    add(light, "again", 0.0f);
    runFrame();
    EXPECT_EQ(g_trace, "again.update again.drawDeferred again.postProcess ");
}
