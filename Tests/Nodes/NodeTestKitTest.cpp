// The conventions every node class follows, on small classes of this test program declared the
// way the node families declare theirs, run through the node test kit.
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Scene/Scene.h"
#include "Framework/SystemBase.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

namespace NodeKitTest
{
using namespace Framework;
using namespace Framework::Runtime;

// An entity node that keeps one Sky (a pool of four, so tests can exhaust it) in the scene.
class SkyEntityNode : public NodeBase
{
public:
    SkyEntityNode();
    // A node destroyed while it still holds a sky gives it back here. After a disabled frame the
    // release has already run, and this second call finds m_objectScene null and has no scene to
    // touch.
    ~SkyEntityNode() { releaseObject(); }
    void update(APIBase& runtime) override;
    void releaseObject();

    // Upkeep state handed to BeginObjectUpkeep together with m_objectScene. releaseObject zeroes
    // it, and without that reset a later update would not try to create a sky again.
    UInt32 m_objectFlags = 0;
    // The scene m_sky was made in, kept because a later update can come from a runtime with
    // another scene while the old sky must go back to this one. Null means there is nothing to
    // release.
    Scene* m_objectScene = nullptr;
    ObjectRef<Sky> m_sky;
};

struct SkyComponent : System::ObserverComponent<Sky>
{
    // The base is constructed with a null argument, so the observed sky is stored in the body
    // instead. The second argument is ignored.
    SkyComponent(const ObjectRef<Sky>& sky, void*) : ObserverComponent(nullptr) { m_object = sky; }
};

// The engine system of the test family: one component list per sky, purged when asked.
struct SkySystem
{
    ~SkySystem()
    {
        // Components that the nodes let go of stay in the lists until a purge. The test declares
        // the system before its nodes, so they are destroyed first and this last purge can free
        // what they released.
        purge();
        // The pointer is static and outlives the test, so it is cleared to keep a later test from
        // reaching a destroyed system through GetSystem.
        s_instance = nullptr;
    }
    template <typename T>
    T* createComponent(const ObjectRef<Sky>& sky)
    {
        return System::CreateComponent<T>(m_lists, sky, this);
    }
    void purge() { PurgeDeadObservers<Sky>(m_lists); }

    // A purge also removes the entry of a sky whose list it has emptied: the first test expects
    // size 0 once both components are gone.
    SparseSet<ComponentList> m_lists;
    static inline SkySystem* s_instance = nullptr; // the system of the running test
};

// A component node of the test family: one SkyComponent per connected sky entity.
class SkyComponentNode : public NodeBase
{
public:
    SkyComponentNode();
    ~SkyComponentNode();
    void update(APIBase& runtime) override;

    // Filled in through the reference that SkyFamily::CachedSystem returns. The destructor has no
    // runtime to pass to GetSystem, so the release depends on this stored pointer, and the system
    // has to live longer than the node.
    SkySystem* m_system = nullptr;
    ComponentMap<SkyComponent> m_components;
};

// Exclusive like the camera node: of the connected, enabled ones one runs enabled per frame.
class ExclusiveNode : public NodeBase
{
public:
    ExclusiveNode();
    // Copies the flag as it stands during the update. The frame puts m_isEnabled back afterwards,
    // so a test that looks at m_isEnabled after the frame could not tell which node lost.
    void update(APIBase&) override { m_ranEnabled = m_isEnabled; }

    bool m_ranEnabled = false;
};
} // namespace NodeKitTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(NodeKitTest::SkyEntityNode, "Test::SkyEntityNode");
FW_NAMED_TYPE_RECORD(NodeKitTest::SkyComponentNode, "Test::SkyComponentNode");
FW_NAMED_TYPE_RECORD(NodeKitTest::ExclusiveNode, "Test::ExclusiveNode");
FW_REGISTER_NODE_FACTORY(NodeKitTest::SkyEntityNode);
FW_REGISTER_NODE_FACTORY(NodeKitTest::SkyComponentNode);
FW_REGISTER_NODE_FACTORY(NodeKitTest::ExclusiveNode);
} // namespace Framework

namespace NodeKitTest
{
SkyEntityNode::SkyEntityNode() : NodeBase(GetTypeRecord<SkyEntityNode>(), NODE_TYPE_ENTITY, NODE_SYSTEM_LIGHTING)
{
    // This title ends up in the creation failure report, which the third test compares as a whole
    // string, so a changed title makes that count 0.
    m_title = "Sky entity";
}

void SkyEntityNode::update(APIBase& runtime)
{
    // Returns true when a new sky has to be made. On an ordinary frame with a sky in place it
    // returns false and the sky is kept; when the node is disabled or the scene differs from the
    // recorded one, the callback releases the old sky first.
    if (!BeginObjectUpkeep(*this, runtime.m_scene, m_objectFlags, m_objectScene, [this] { releaseObject(); }))
        return;
    m_sky = runtime.m_scene.createObject<Sky>();
    // A full pool gives an invalid reference. The node still counts as having made its object, so
    // the failure is reported once and not repeated each frame.
    if (!m_sky.isValid())
        FW_NODE_CREATION_FAILED(*this, "sky object");
}

void SkyEntityNode::releaseObject()
{
    // The sky is destroyed in the scene that made it, not in the scene of the current update. The
    // scene pointer is cleared last, which makes a repeated call harmless.
    if (m_objectScene)
        m_objectScene->destroyObject(m_sky);
    m_sky = ObjectRef<Sky>();
    m_objectFlags = 0;
    m_objectScene = nullptr;
}

struct SkyFamily : ComponentFamilyDefaults<SkyFamily>
{
    using ComponentNode = SkyComponentNode;
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_LIGHTING;

    static SkySystem* GetSystem(APIBase&) { return SkySystem::s_instance; }
    static SkySystem*& CachedSystem(ComponentNode& node) { return node.m_system; }
    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        // The cast is unchecked, so the entities bound through this family have to be
        // SkyEntityNode objects. The sky is read at the time of the visit, after the entity's
        // update in the same frame may have made it.
        visit(static_cast<SkyEntityNode&>(entity).m_sky);
    }
};

SkyComponentNode::SkyComponentNode()
    : NodeBase(GetTypeRecord<SkyComponentNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_LIGHTING)
{
}

SkyComponentNode::~SkyComponentNode()
{
    ReleaseComponents<SkyFamily>(*this, m_components);
}

void SkyComponentNode::update(APIBase& runtime)
{
    SynchronizeComponents<SkyFamily>(*this, runtime, m_components);
}

ExclusiveNode::ExclusiveNode() : NodeBase(GetTypeRecord<ExclusiveNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_COMPOSITING)
{
    m_isExclusive = true;
}
} // namespace NodeKitTest

using namespace Framework;
using namespace Framework::Runtime;
using namespace NodeKitTest;
using ZorvaTest::NodeTestRuntime;

TEST(NodeTestKit, ComponentNodesBindToTheObjectsEntityNodesMadeInTheSameFrame)
{
    SkySystem system; // outlives the nodes, which release their components through it
    SkySystem::s_instance = &system;
    NodeTestRuntime kit;
    // The component node is created before the entities, so the test passes only if a frame
    // updates entity nodes ahead of component nodes whatever their order of creation.
    auto* component = kit.create<SkyComponentNode>();
    auto* first = kit.create<SkyEntityNode>();
    auto* second = kit.create<SkyEntityNode>();
    ASSERT_TRUE(component && first && second);
    kit.connect(*component, *first);
    kit.connect(*component, *second);

    ASSERT_EQ(kit.runFrame(1.0), 0);
    EXPECT_EQ(kit.objectCount<Sky>(), 2u);
    EXPECT_EQ(component->m_components.size(), 2u);
    const SkyComponent* bound = ZorvaTest::FindComponent(component->m_components, first->m_sky.m_handle);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->m_object.m_handle, first->m_sky.m_handle);

    // Two ways to lose a binding at once: the first sky stays alive without a connection, and the
    // second goes away with its node. That leaves one sky and no components.
    kit.disconnect(*component, *first);
    kit.destroy(*second);
    ASSERT_EQ(kit.runFrame(2.0), 0);
    // Needed before the size check, because a component that was let go still sits in its list
    // until the purge.
    system.purge();
    EXPECT_EQ(kit.objectCount<Sky>(), 1u) << "the destroyed node released its sky";
    EXPECT_TRUE(component->m_components.empty());
    EXPECT_EQ(ZorvaTest::FindComponent(component->m_components, first->m_sky.m_handle), nullptr);
    EXPECT_EQ(system.m_lists.size(), 0u) << "both components were let go and freed";
}

TEST(NodeTestKit, EntityObjectsAreMadeOnceKeptAndReleasedWhenDisabledOrMovedToAnotherScene)
{
    NodeTestRuntime kit;
    auto* node = kit.create<SkyEntityNode>();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(kit.runFrame(1.0), 0);
    const UInt32 handle = node->m_sky.m_handle;
    EXPECT_TRUE(node->m_sky.isValid());
    ASSERT_EQ(kit.runFrame(2.0), 0);
    EXPECT_EQ(node->m_sky.m_handle, handle);
    EXPECT_EQ(kit.objectCount<Sky>(), 1u);

    node->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_EQ(kit.objectCount<Sky>(), 0u) << "released in the frame the node runs disabled";
    node->m_isEnabled = true;
    ASSERT_EQ(kit.runFrame(4.0), 0);
    EXPECT_TRUE(node->m_sky.isValid());
    // The pool holds one sky again, so the count alone could not show that it is a new one. The
    // changed handle also keeps an old reference from matching the new sky.
    EXPECT_NE(node->m_sky.m_handle, handle);

    // Updated by another runtime, the node lets its sky go from the old scene first.
    NodeTestRuntime other;
    node->update(other.m_runtime);
    EXPECT_EQ(kit.objectCount<Sky>(), 0u);
    EXPECT_EQ(other.objectCount<Sky>(), 1u);
    // Moves the node home before the test ends. `other` is declared after `kit` and is destroyed
    // first, so a node left there would later release its sky into a scene that no longer exists.
    node->update(kit.m_runtime);
    EXPECT_EQ(other.objectCount<Sky>(), 0u);
    EXPECT_EQ(kit.objectCount<Sky>(), 1u);
}

TEST(NodeTestKit, AFailedCreationIsReportedOnceAndTriedAgainOnlyAfterARelease)
{
    NodeTestRuntime kit;
    auto* node = kit.create<SkyEntityNode>();
    ASSERT_NE(node, nullptr);
    // Takes the whole pool before the node's first frame, so its own creation is bound to fail.
    ObjectRef<Sky> fillers[SceneObjectKind<Sky>::CAPACITY];
    for (ObjectRef<Sky>& filler : fillers)
        filler = kit.scene().createObject<Sky>();

    {
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(kit.runFrame(1.0), 0);
        ASSERT_EQ(kit.runFrame(2.0), 0);
        size_t reports = 0;
        // Each comparison adds 0 or 1, so unrelated messages captured in the two frames do not
        // disturb the count.
        for (const std::string& message : capture.messages())
            reports += message == "Unable to create new sky object for node `Sky entity' (0x7: Out of memory)";
        EXPECT_EQ(reports, 1u) << "the created bit keeps the node from trying every frame";
    }

    // One slot is free from here on, yet the next frame does not use it, because the node's flags
    // still say that it has made its object.
    kit.scene().destroyObject(fillers[0]);
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_FALSE(node->m_sky.isValid()) << "not tried again before a release";
    // A frame run disabled calls releaseObject, which clears the flags. The next enabled frame
    // then tries again and finds the slot freed above.
    node->m_isEnabled = false;
    ASSERT_EQ(kit.runFrame(4.0), 0);
    node->m_isEnabled = true;
    ASSERT_EQ(kit.runFrame(5.0), 0);
    EXPECT_TRUE(node->m_sky.isValid());
}

TEST(NodeTestKit, OneNodeOfAnExclusiveClassRunsEnabledPerFrameTheLowestPriorityFirst)
{
    NodeTestRuntime kit;
    auto* target = kit.create<SkyEntityNode>();
    auto* first = kit.create<ExclusiveNode>();
    auto* second = kit.create<ExclusiveNode>();
    auto* unconnected = kit.create<ExclusiveNode>();
    ASSERT_TRUE(target && first && second && unconnected);
    kit.connect(*first, *target);
    kit.connect(*second, *target);

    struct Case
    {
        float first, second;
        bool firstRuns, secondRuns;
    };
    // In the first row the second node wins with 1 against 2, and the second row swaps this. In
    // the third row both have 3 and the node created and connected first wins, so a tie has a
    // fixed result.
    const Case cases[] = {{2.0f, 1.0f, false, true}, {1.0f, 2.0f, true, false}, {3.0f, 3.0f, true, false}};
    double frame = 1.0;
    for (const Case& c : cases)
    {
        first->m_priority = c.first;
        second->m_priority = c.second;
        ASSERT_EQ(kit.runFrame(frame++), 0);
        EXPECT_EQ(first->m_ranEnabled, c.firstRuns) << c.first << " vs " << c.second;
        EXPECT_EQ(second->m_ranEnabled, c.secondRuns) << c.first << " vs " << c.second;
        EXPECT_TRUE(unconnected->m_ranEnabled) << "an unconnected node does not compete";
        EXPECT_TRUE(first->m_isEnabled && second->m_isEnabled) << "the loser is enabled again after the frame";
    }
}
