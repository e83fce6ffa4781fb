// The compositing system's lists: creation, purges, order of the draw-deferred and post-process
// points and release, with recording components. The chain over the colour image is in
// CompositingChainGLTest.cpp.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Scene/Scene.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

using namespace Framework;
using namespace Framework::Compositing;

namespace
{
// Recording components append their names to one shared trace string and count their own
// destruction in a shared counter, so a test can compare the order of calls and the number of
// frees with literal values. The fixture resets both, creates components through the system under
// test and hands back references whose fields a test then adjusts. The tests drive drawDeferred,
// postProcess and release directly and read the system's lists afterwards.
std::string g_trace;
UInt32 g_deleted = 0;

struct RecordingEffect : CameraComponentBase
{
    // Only declared here, because the definition asks for the type's record, which is set up
    // further down, after both structs.
    RecordingEffect(const ObjectRef<Camera>& camera, CompositingSystem* system);
    ~RecordingEffect() override { ++g_deleted; }
    ErrorCode postProcess(Scene&) override
    {
        // Recorded before the result is returned, so an effect that fails still shows in the
        // trace. The trailing space is part of the expected strings.
        g_trace += m_name + " ";
        return m_failure;
    }

    std::string m_name;
    ErrorCode m_failure = ERROR_CODE_NONE;
};

struct RecordingComposite : CompositeComponentBase
{
    explicit RecordingComposite(CompositingSystem* system);
    ~RecordingComposite() override { ++g_deleted; }
    ErrorCode composite(Scene&) override
    {
        g_trace += m_name + ".composite ";
        return m_failure;
    }
    // Succeeds regardless of m_failure, which makes only composite() fail.
    ErrorCode postProcess(Scene&) override
    {
        g_trace += m_name + ".postProcess ";
        return ERROR_CODE_NONE;
    }

    std::string m_name;
    ErrorCode m_failure = ERROR_CODE_NONE;
};
} // namespace

namespace Framework
{
FW_NAMED_TYPE_RECORD(RecordingEffect, "ZorvaTest::RecordingEffect");
FW_NAMED_TYPE_RECORD(RecordingComposite, "ZorvaTest::RecordingComposite");
} // namespace Framework

namespace
{
RecordingEffect::RecordingEffect(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<RecordingEffect>(), camera, system)
{
}
RecordingComposite::RecordingComposite(CompositingSystem* system)
    : CompositeComponentBase(&GetTypeRecord<RecordingComposite>(), system)
{
}

class CompositingLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The globals outlive a test. The previous fixture is destroyed before this one is set up,
        // so whatever its system freed is counted before the reset and not against this test.
        g_trace.clear();
        g_deleted = 0;
    }

    // Overwrites the priority that creation assigned from the place in the list. The reference
    // lasts only until the system frees the component.
    RecordingEffect& addEffect(const ObjectRef<Camera>& camera, const std::string& name, float priority)
    {
        RecordingEffect* effect = m_system.createComponent<RecordingEffect>(camera);
        EXPECT_NE(effect, nullptr);
        effect->m_name = name;
        effect->m_priority = priority;
        return *effect;
    }
    RecordingComposite& addComposite(const std::string& name, float priority)
    {
        RecordingComposite* composite = m_system.createComponent<RecordingComposite>();
        EXPECT_NE(composite, nullptr);
        composite->m_name = name;
        composite->m_priority = priority;
        return *composite;
    }

    // Declared before the system and therefore destroyed after it, so the scene that the
    // components point to outlives them.
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    CompositingSystem m_system;
};
} // namespace

TEST_F(CompositingLists, CreationFilesEffectsByCameraWithTheDefaultsOfTheBase)
{
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    // Checked before any component exists, so the capacity comes from the system's construction
    // and not from growth.
    EXPECT_GE(m_system.m_cameraComponents.m_capacity, CompositingSystem::kReservedCameraCount);
    RecordingEffect* first = m_system.createComponent<RecordingEffect>(camera);
    RecordingEffect* second = m_system.createComponent<RecordingEffect>(camera);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->m_priority, 0.0f);
    EXPECT_EQ(second->m_priority, 1.0f) << "its place in the camera's list";
    EXPECT_EQ(second->m_scene, m_scene.get());
    EXPECT_EQ(second->m_system, &m_system);
    EXPECT_EQ(second->m_blendMode, Compositing::Internal::BLEND_MODE_ADD);
    EXPECT_EQ(second->m_blendAmount, 1.0f);
    EXPECT_EQ(second->m_blendChannels, 7u);
    EXPECT_EQ(second->m_separateOutput, 1);
    ASSERT_NE(m_system.m_cameraComponents.find(camera->m_id), nullptr);
    EXPECT_EQ(m_system.m_cameraComponents.find(camera->m_id)->size(), 2u);

    EXPECT_EQ(m_system.createComponent<RecordingEffect>(ObjectRef<Camera>()), nullptr) << "no camera";
    RecordingComposite* composite = m_system.createComponent<RecordingComposite>();
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(composite->m_expired, 0);
    EXPECT_TRUE(composite->m_generators.isEmpty());
}

TEST_F(CompositingLists, PostProcessRunsActiveEffectsByPriorityThenTheSceneWideOnes)
{
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    addEffect(camera, "c", 2.0f);
    addEffect(camera, "a", 0.0f);
    // Added in the middle, so its last place comes from the sort and not from the order of
    // creation. NaN compares false with every number, so a plain less-than would give the sort no
    // consistent order.
    addEffect(camera, "nan", std::numeric_limits<float>::quiet_NaN()); // a broken priority sorts last
    addEffect(camera, "b", 1.0f);
    // This one and the next sit at 0.5, so if either ran its name would appear between a and b.
    addEffect(camera, "silent", 0.5f).m_blendAmount = 0.0f;
    addEffect(camera, "masked", 0.5f).m_blendChannels = 0;
    addComposite("taa", 0.0f);
    ASSERT_EQ(m_system.drawDeferred(*m_scene), 0);
    ASSERT_EQ(m_system.postProcess(*m_scene), 0);
    EXPECT_EQ(g_trace, "taa.composite a b c nan taa.postProcess ");
    EXPECT_EQ(g_deleted, 0u) << "inactive effects stay in their lists";
}

TEST_F(CompositingLists, ReleasedEffectsAreFreedByTheNextPostProcessWithTheirEmptyLists)
{
    const ObjectRef<Camera> kept = m_scene->createObject<Camera>();
    const ObjectRef<Camera> destroyed = m_scene->createObject<Camera>();
    // Kept now, because the reference no longer resolves once the camera is destroyed.
    const UInt32 destroyedId = destroyed->m_id;
    addEffect(kept, "kept", 0.0f);
    addEffect(kept, "released", 1.0f).m_object = {}; // how its node gives it up
    // Nothing is changed on this effect itself; only its camera goes away.
    addEffect(destroyed, "orphan", 0.0f);
    m_scene->destroyObject(destroyed);
    ASSERT_EQ(m_system.postProcess(*m_scene), 0);
    EXPECT_EQ(g_trace, "kept ");
    // The released effect and the orphan. The kept camera's list still holds an effect and so
    // remains, while the destroyed camera's list goes.
    EXPECT_EQ(g_deleted, 2u);
    EXPECT_EQ(m_system.m_cameraComponents.size(), 1u);
    EXPECT_EQ(m_system.m_cameraComponents.find(destroyedId), nullptr);
}

TEST_F(CompositingLists, DrawDeferredFreesExpiredComponentsSortsAndStopsAtAFailure)
{
    // Expired and live components alternate in creation order, and the live ones are created with
    // the higher priority first, so both the purge and the sort have work to do.
    addComposite("expired", 0.0f).m_expired = 1;
    addComposite("late", 5.0f);
    addComposite("alsoExpired", 2.0f).m_expired = 1;
    addComposite("early", 1.0f).m_failure = ERROR_CODE_INVALID_DATA;
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_system.drawDeferred(*m_scene), ERROR_CODE_INVALID_DATA);
    EXPECT_EQ(g_deleted, 2u);
    EXPECT_EQ(g_trace, "early.composite ") << "the failure ends the phase";
    // The logged text is the failing call as it is spelled in the system's source, so renaming its
    // iterator or parameter changes what this expects.
    EXPECT_TRUE(log.contains("(*it).composite(scene)"));
    // The component that failed and the one never reached both stay listed; a failure does not
    // expire anything.
    ASSERT_EQ(m_system.m_compositeComponents.size(), 2u);
    EXPECT_EQ(static_cast<RecordingComposite*>(m_system.m_compositeComponents[1].m_component)->m_name, "late");
}

TEST_F(CompositingLists, AFailingEffectStopsThePostProcessPoint)
{
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    addEffect(camera, "failing", 0.0f).m_failure = ERROR_CODE_INVALID_DATA;
    addEffect(camera, "after", 1.0f);
    // Would add "taa.postProcess " to the trace if the scene-wide components still ran after a
    // camera effect failed.
    addComposite("taa", 0.0f);
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_system.postProcess(*m_scene), ERROR_CODE_INVALID_DATA);
    EXPECT_EQ(g_trace, "failing ");
    EXPECT_TRUE(log.contains("(*it2).postProcess(scene)"));
}

TEST_F(CompositingLists, ReleaseFreesEveryComponentOnce)
{
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    addEffect(camera, "a", 0.0f);
    // A second camera means a second list, so release has to empty more than one.
    addEffect(m_scene->createObject<Camera>(), "b", 0.0f);
    addComposite("c", 0.0f);
    m_system.release();
    EXPECT_EQ(g_deleted, 3u);
    EXPECT_EQ(m_system.m_cameraComponents.size(), 0u);
    EXPECT_TRUE(m_system.m_compositeComponents.isEmpty());
    // The released system can be used again: the same camera gets a new list, and the trace shows
    // only the new effect.
    addEffect(camera, "again", 0.0f);
    ASSERT_EQ(m_system.postProcess(*m_scene), 0);
    EXPECT_EQ(g_trace, "again ");
}
