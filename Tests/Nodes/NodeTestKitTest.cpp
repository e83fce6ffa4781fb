// The conventions every node class follows, on small classes of this test program declared the
// way the node families declare theirs, run through the node test kit.
#include "Framework/NodeFactory.h"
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
    ~SkyEntityNode() { releaseObject(); }
    void update(APIBase& runtime) override;
    void releaseObject();

    UInt32 m_objectFlags = 0;
    Scene* m_objectScene = nullptr;
    ObjectRef<Sky> m_sky;
};

struct SkyComponent : System::ComponentBase
{
    SkyComponent() : ComponentBase(nullptr) {}
};

// A component node that keeps one component per connected sky entity, keyed by the sky's handle.
class SkyComponentNode : public NodeBase
{
public:
    SkyComponentNode();
    ~SkyComponentNode();
    void update(APIBase& runtime) override;

    Map<UInt32, SkyComponent*> m_components;
};

// Exclusive like the camera node: of the connected, enabled ones one runs enabled per frame.
class ExclusiveNode : public NodeBase
{
public:
    ExclusiveNode();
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
    m_title = "Sky entity";
}

void SkyEntityNode::update(APIBase& runtime)
{
    if (!BeginObjectUpkeep(*this, runtime.m_scene, m_objectFlags, m_objectScene, [this] { releaseObject(); }))
        return;
    m_sky = runtime.m_scene.createObject<Sky>();
    if (!m_sky.isValid())
        FW_NODE_CREATION_FAILED(*this, "sky object");
}

void SkyEntityNode::releaseObject()
{
    if (m_objectScene)
        m_objectScene->destroyObject(m_sky);
    m_sky = ObjectRef<Sky>();
    m_objectFlags = 0;
    m_objectScene = nullptr;
}

SkyComponentNode::SkyComponentNode()
    : NodeBase(GetTypeRecord<SkyComponentNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_LIGHTING)
{
}

SkyComponentNode::~SkyComponentNode()
{
    for (auto& [handle, component] : m_components)
        BlockPool<SkyComponent>::Delete(component);
}

void SkyComponentNode::update(APIBase& runtime)
{
    Map<UInt32, SkyComponent*> kept;
    for (UInt32 i = 0; m_isEnabled && i < m_nodeRef->m_idCount; ++i)
    {
        const Node* record = runtime.findNode(m_nodeRef->getId(i));
        const NodeBase* node = record ? record->m_instance : nullptr;
        if (!node || !node->m_typeRecord->isSameType(GetTypeRecord<SkyEntityNode>()))
            continue;
        const ObjectRef<Sky>& sky = static_cast<const SkyEntityNode*>(node)->m_sky;
        if (!sky.isValid())
            continue;
        const auto old = m_components.find(sky.m_handle);
        SkyComponent* component = old != m_components.end() ? old->second : BlockPool<SkyComponent>::New();
        if (old != m_components.end())
            m_components.erase(old);
        kept[sky.m_handle] = component;
    }
    for (auto& [handle, component] : m_components)
        BlockPool<SkyComponent>::Delete(component);
    m_components.swap(kept);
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

TEST(NodeTestKit, ComponentNodesFindTheObjectsEntityNodesMadeInTheSameFrame)
{
    NodeTestRuntime kit;
    auto* component = kit.create<SkyComponentNode>();
    auto* first = kit.create<SkyEntityNode>();
    auto* second = kit.create<SkyEntityNode>();
    ASSERT_TRUE(component && first && second);
    kit.connect(*component, *first);
    kit.connect(*component, *second);

    ASSERT_EQ(kit.runFrame(1.0), 0);
    EXPECT_EQ(kit.objectCount<Sky>(), 2u);
    EXPECT_EQ(component->m_components.size(), 2u);
    EXPECT_NE(ZorvaTest::FindComponent<SkyComponent>(*component, first->m_sky.m_handle), nullptr);

    kit.disconnect(*component, *first);
    kit.destroy(*second);
    ASSERT_EQ(kit.runFrame(2.0), 0);
    EXPECT_EQ(kit.objectCount<Sky>(), 1u) << "the destroyed node released its sky";
    EXPECT_EQ(component->m_components.size(), 0u);
    EXPECT_EQ(ZorvaTest::FindComponent<SkyComponent>(*component, first->m_sky.m_handle), nullptr);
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
    EXPECT_NE(node->m_sky.m_handle, handle);

    // Updated by another runtime, the node lets its sky go from the old scene first.
    NodeTestRuntime other;
    node->update(other.m_runtime);
    EXPECT_EQ(kit.objectCount<Sky>(), 0u);
    EXPECT_EQ(other.objectCount<Sky>(), 1u);
    node->update(kit.m_runtime);
    EXPECT_EQ(other.objectCount<Sky>(), 0u);
    EXPECT_EQ(kit.objectCount<Sky>(), 1u);
}

TEST(NodeTestKit, AFailedCreationIsReportedOnceAndTriedAgainOnlyAfterARelease)
{
    NodeTestRuntime kit;
    auto* node = kit.create<SkyEntityNode>();
    ASSERT_NE(node, nullptr);
    ObjectRef<Sky> fillers[SceneObjectKind<Sky>::CAPACITY];
    for (ObjectRef<Sky>& filler : fillers)
        filler = kit.scene().createObject<Sky>();

    {
        ZorvaTest::LogCapture capture;
        ASSERT_EQ(kit.runFrame(1.0), 0);
        ASSERT_EQ(kit.runFrame(2.0), 0);
        size_t reports = 0;
        for (const std::string& message : capture.messages())
            reports += message == "Unable to create new sky object for node `Sky entity' (0x7: Out of memory)";
        EXPECT_EQ(reports, 1u) << "the created bit keeps the node from trying every frame";
    }

    kit.scene().destroyObject(fillers[0]);
    ASSERT_EQ(kit.runFrame(3.0), 0);
    EXPECT_FALSE(node->m_sky.isValid()) << "not tried again before a release";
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
