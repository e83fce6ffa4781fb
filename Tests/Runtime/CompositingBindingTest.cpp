// The compositing family of the component binding: real camera nodes, and test effect and
// background nodes that hold what the family reads of the real node classes.

#include "ComponentBindingFixture.h"

#include "Framework/Runtime/CompositingBinding.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace CompositingBindingTest
{
using namespace Framework;
using namespace Framework::Runtime;
using ComponentBindingTest::Connect;
using ComponentBindingTest::CountListed;
using ComponentBindingTest::TestRuntime;
using Compositing::CompositingSystem;

// Stands in for a camera effect. The constructor is only declared here because its definition
// calls GetTypeRecord<TestEffect>(), which has to come after the FW_NAMED_TYPE_RECORD lines
// further down; the other test types are split the same way.
struct TestEffect : Compositing::CameraComponentBase
{
    TestEffect(const ObjectRef<Camera>& camera, CompositingSystem* system);

    float m_ownSetting = 0.0f; // class default; the node writes its own value after the binding
};

struct TestPass : Compositing::CompositeComponentBase
{
    explicit TestPass(CompositingSystem* system);
};

struct TestEffectNode final : NodeBase
{
    using Family = CompositingFamily<TestEffectNode>;

    TestEffectNode();
    // Hands back the effects still in the map, so that destroying the node lets them go just as
    // disabling it does. The system's passes then free them.
    ~TestEffectNode() { ReleaseComponents<Family>(*this, m_components); }
    void update(APIBase& runtime) override
    {
        // Synchronizing comes first because it may add an effect to the map. The loop after it
        // then reaches that effect in the same frame; the other way round, a new effect would
        // spend its first frame with m_ownSetting at 0.
        SynchronizeComponents<Family>(*this, runtime, m_components);
        for (auto& [handle, bound] : m_components)
            bound.m_component->m_ownSetting = 1.0f;
    }

    CompositingSystem* m_system = nullptr;
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_ADD;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 7;
    // Keyed by the camera's handle. An entry can outlive its component, so readers check isAlive()
    // before using the pointer.
    ComponentMap<TestEffect> m_components;
};

// Unlike the effect node, this one holds a single pass for the whole system, not one per camera,
// so a plain pointer takes the place of the map.
struct TestBackgroundNode final : NodeBase
{
    using Family = CompositingFamily<TestBackgroundNode>;

    TestBackgroundNode();
    // Expiring only marks the pass; it stays in the system's list until the next deferred pass
    // removes it. In tests that never connect the node, the pointer is still null here.
    ~TestBackgroundNode() { ExpireComponent(m_component); }
    void update(APIBase& runtime) override { SynchronizeComponent<Family>(*this, runtime, m_component); }

    CompositingSystem* m_system = nullptr;
    TestPass* m_component = nullptr;
};
} // namespace CompositingBindingTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(CompositingBindingTest::TestEffect, "Test::CompositingBindingEffect");
FW_NAMED_TYPE_RECORD(CompositingBindingTest::TestPass, "Test::CompositingBindingPass");
FW_NAMED_TYPE_RECORD(CompositingBindingTest::TestEffectNode, "Runtime::CompositingBindingTestEffectNode");
FW_NAMED_TYPE_RECORD(CompositingBindingTest::TestBackgroundNode, "Runtime::CompositingBindingTestBackgroundNode");
} // namespace Framework

namespace CompositingBindingTest
{
TestEffect::TestEffect(const ObjectRef<Camera>& camera, CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<TestEffect>(), camera, system)
{
}
TestPass::TestPass(CompositingSystem* system) : CompositeComponentBase(&GetTypeRecord<TestPass>(), system) {}
TestEffectNode::TestEffectNode()
    : NodeBase(GetTypeRecord<TestEffectNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_COMPOSITING)
{
}
TestBackgroundNode::TestBackgroundNode()
    : NodeBase(GetTypeRecord<TestBackgroundNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_COMPOSITING)
{
}

enum : UInt32
{
    kFirstCamera = 1,
    kSecondCamera = 2,
    kOtherEntity = 3, // an entity of another family
    kMissing = 99,    // no node has this id
    kEffect = 10,
    kBackground = 11,
    // No node is registered under this id either; the cameras only need a connection to count.
    kRoot = 20, // what the camera nodes are linked to
};

class CompositingBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both runtimes get the same node objects under the same ids, so a test can move the nodes
        // from one to the other just by calling frame(1) after frame(0).
        for (TestRuntime& runtime : m_runtimes)
        {
            runtime.addNode(kFirstCamera, m_cameras[0]);
            runtime.addNode(kSecondCamera, m_cameras[1]);
            runtime.addNode(kOtherEntity, m_other);
            runtime.addNode(kEffect, *m_effect);
            runtime.addNode(kBackground, *m_background);
        }
        for (CameraNode& camera : m_cameras)
            camera.m_nodeRef->add(kRoot); // offered as the active camera while enabled
        // The entity of another family and the missing id sit between the two cameras on purpose:
        // they must be passed over without ending the walk or adding an entry to the map.
        Connect(*m_effect, {kFirstCamera, kOtherEntity, kMissing, kSecondCamera});
    }

    // One frame of runtime r: entity nodes, component nodes, then the system's two passes that
    // free what the nodes let go of.
    void frame(UInt32 r = 0)
    {
        TestRuntime& runtime = m_runtimes[r];
        // Cameras go first because their update decides which camera is active. Were the effect
        // node to run before them, it would follow the previous frame's choice and every cut would
        // show one frame late.
        for (CameraNode& camera : m_cameras)
            camera.update(runtime);
        // Tests reset this pointer to destroy the node and then run another frame, so it may be
        // null.
        if (m_effect)
            m_effect->update(runtime);
        if (m_background)
            m_background->update(runtime);
        // Both systems run their passes, not only that of runtime r: when the nodes move to the
        // other runtime, what they let go of is still listed in the one they left.
        for (TestRuntime& each : m_runtimes)
        {
            ASSERT_EQ(each.m_compositingSystem.drawDeferred(each.m_scene), ERROR_CODE_NONE);
            ASSERT_EQ(each.m_compositingSystem.postProcess(each.m_scene), ERROR_CODE_NONE);
        }
    }

    // Returns null both when the map has no entry for the camera and when the entry's component is
    // gone. Not to be called once m_effect has been reset.
    TestEffect* effectOn(const CameraNode& camera) const
    {
        const auto bound = m_effect->m_components.find(camera.m_camera.m_handle);
        return bound != m_effect->m_components.end() && bound->second.isAlive() ? bound->second.m_component : nullptr;
    }

    // Counts in the system's own list rather than in the node's map, so it also sees an effect the
    // node has dropped but the system has not yet freed.
    UInt32 listedEffects(UInt32 r = 0) { return CountListed(m_runtimes[r].m_compositingSystem.m_cameraComponents); }

    // Declared before the nodes so that it is destroyed after them: the node destructors still
    // release components that belong to these systems.
    TestRuntime m_runtimes[2];
    CameraNode m_cameras[2];
    ComponentBindingTest::TestEntityNode m_other{NODE_SYSTEM_SCENE};
    std::unique_ptr<TestEffectNode> m_effect = std::make_unique<TestEffectNode>();
    std::unique_ptr<TestBackgroundNode> m_background = std::make_unique<TestBackgroundNode>();
};

TEST_F(CompositingBinding, TheEffectLivesOnlyOnTheActiveCameraAndMovesWithIt)
{
    // The scene's active camera is the first camera that is not hidden; a camera node hides its
    // camera while disabled.
    struct Step
    {
        const char* name;
        bool firstEnabled, secondEnabled;
        int on; // camera index holding the effect, -1 none
        bool fresh;
    };
    // The rows build on each other and must stay in this order: each one starts from the effect
    // the row before it left behind.
    const Step steps[] = {
        {"first camera active", true, true, 0, true},
        {"kept while it stays active", true, true, 0, false},
        {"cut to the second camera", false, true, 1, true},
        {"no active camera", false, false, -1, false},
        {"cut back to the first camera", true, false, 0, true},
    };
    TestEffect* previous = nullptr;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        m_cameras[0].m_isEnabled = step.firstEnabled;
        m_cameras[1].m_isEnabled = step.secondEnabled;
        frame();
        if (step.on < 0)
        {
            EXPECT_TRUE(m_effect->m_components.empty());
            EXPECT_EQ(listedEffects(), 0u) << "released and freed in the same frame";
            // The old effect is freed, and a later one may get the same address. Clearing the
            // pointer keeps the next fresh row from comparing against it.
            previous = nullptr;
            continue;
        }
        ASSERT_EQ(m_effect->m_components.size(), 1u);
        TestEffect* effect = effectOn(m_cameras[step.on]);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->m_object, m_cameras[step.on].m_camera);
        EXPECT_EQ(effect->m_system, &m_runtimes[0].m_compositingSystem);
        EXPECT_EQ(effect->m_ownSetting, 1.0f) << "the node's own settings reach a new effect in its first frame";
        // On a direct cut the addresses must differ, since the old effect is freed only by the
        // passes after the node's update, when the new one already exists.
        if (step.fresh)
            EXPECT_NE(effect, previous);
        else
            EXPECT_EQ(effect, previous);
        EXPECT_EQ(listedEffects(), 1u) << "the effect of the camera cut away from is freed in the same frame";
        previous = effect;
    }

    // Attached only to a camera that is not active: nothing.
    Connect(*m_effect, {kSecondCamera});
    // The last step left the first camera enabled, and it comes first in the scene, so enabling
    // the second does not make it active.
    m_cameras[1].m_isEnabled = true;
    frame();
    EXPECT_TRUE(m_effect->m_components.empty());
    EXPECT_EQ(listedEffects(), 0u);
}

TEST_F(CompositingBinding, BlendSettingsAreCopiedEveryFrame)
{
    struct Case
    {
        float amount, stored;
        UInt32 channels;
    };
    // The stored amount is held to 0..1: 1.5 becomes 1 and -0.25 becomes 0. Not-a-number becomes
    // 1, so the exact comparison below works for that row too.
    const Case cases[] = {
        {0.3f, 0.3f, 7},
        {1.5f, 1.0f, 1},
        {-0.25f, 0.0f, 6},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0},
        {0.0f, 0.0f, 7}, // an effect that blends nothing is still kept; the system skips it
    };
    TestEffect* first = nullptr;
    float priority = 0.0f;
    for (const Case& c : cases)
    {
        // Priority runs 2, 4, 6, 8, 10, and the same number is cast to the blend mode, so each
        // frame writes values that differ from the last and a copy made only at creation would
        // fail.
        m_effect->m_priority = priority += 2.0f;
        m_effect->m_blendMode = Compositing::Internal::BlendMode(UInt32(priority));
        m_effect->m_blendAmount = c.amount;
        m_effect->m_blendChannels = c.channels;
        frame();
        TestEffect* effect = effectOn(m_cameras[0]);
        ASSERT_NE(effect, nullptr) << c.amount;
        first = first ? first : effect;
        EXPECT_EQ(effect, first) << "the same effect, written again";
        EXPECT_EQ(effect->m_priority, priority);
        EXPECT_EQ(UInt32(effect->m_blendMode), UInt32(priority));
        EXPECT_EQ(effect->m_blendAmount, c.stored) << c.amount;
        EXPECT_EQ(effect->m_blendChannels, c.channels);
    }
}

TEST_F(CompositingBinding, DisablingOrMovingTheNodeReleasesItsEffect)
{
    frame();
    TestEffect* before = effectOn(m_cameras[0]);
    ASSERT_NE(before, nullptr);

    m_effect->m_isEnabled = false;
    frame();
    EXPECT_TRUE(m_effect->m_components.empty());
    EXPECT_EQ(listedEffects(), 0u);

    m_effect->m_isEnabled = true;
    m_effect->m_blendAmount = 0.5f;
    frame();
    ASSERT_NE(effectOn(m_cameras[0]), nullptr);
    EXPECT_EQ(effectOn(m_cameras[0])->m_blendAmount, 0.5f) << "a fresh effect gets the node's settings at once";

    // Run by another runtime: the camera nodes make cameras in its scene, the effect follows
    // into that runtime's system and leaves the first one.
    frame(1);
    EXPECT_EQ(listedEffects(0), 0u);
    EXPECT_EQ(listedEffects(1), 1u);
    // The lookup uses the camera node's current handle, which now belongs to the camera made in
    // the second runtime's scene.
    ASSERT_NE(effectOn(m_cameras[0]), nullptr);
    EXPECT_EQ(effectOn(m_cameras[0])->m_system, &m_runtimes[1].m_compositingSystem);

    m_effect.reset(); // the destroy function lets its effect go
    frame(1);
    EXPECT_EQ(listedEffects(1), 0u);
}

TEST_F(CompositingBinding, TheBackgroundKeepsOnePassWhileConnected)
{
    ComponentList& passes = m_runtimes[0].m_compositingSystem.m_compositeComponents;
    // Set before any pass exists, so the check after connecting shows that a new pass takes the
    // node's priority in its first frame.
    m_background->m_priority = 5.0f;
    frame();
    EXPECT_EQ(m_background->m_component, nullptr) << "no connection, no pass";
    EXPECT_EQ(passes.size(), 0u);

    Connect(*m_background, {kMissing}); // any connection counts, even to nothing
    frame();
    TestPass* pass = m_background->m_component;
    ASSERT_NE(pass, nullptr);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].m_component, pass);
    EXPECT_EQ(pass->m_priority, 5.0f);
    EXPECT_EQ(pass->m_system, &m_runtimes[0].m_compositingSystem);
    frame();
    EXPECT_EQ(m_background->m_component, pass);

    m_background->m_nodeRef->clear();
    frame();
    EXPECT_EQ(m_background->m_component, nullptr);
    EXPECT_EQ(passes.size(), 0u) << "expired, then freed by the deferred pass";

    // The new pass is checked by the list's size and not by address, because the freed one's
    // memory may be used again.
    Connect(*m_background, {kFirstCamera});
    frame();
    ASSERT_EQ(passes.size(), 1u);
    // frame() then skips the node, so only the destructor can have expired the pass that the
    // deferred pass removes.
    m_background.reset();
    frame();
    EXPECT_EQ(passes.size(), 0u) << "a destroyed background node's pass expires";
}
} // namespace CompositingBindingTest
