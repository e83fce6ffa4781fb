#pragma once
// A component family for tests and benchmarks of the component binding: a system whose
// components observe Transform objects, entity nodes that each carry some transforms, component
// nodes (per entity and scene-wide) that bind to them, and a runtime that owns the system.

#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/ComponentCreation.h"
#include "Framework/Runtime/Runtime.h"

#include <initializer_list>
#include <iterator>

namespace ComponentBindingTest
{
using namespace Framework;
using namespace Framework::Runtime;

class TestSystem;

// Components carry a serial and report their destruction, so a test can see a deleter that runs
// twice or never. Releases through a system other than the component's own are counted.
inline UInt32 g_createdCount = 0;
inline void (*g_onDestroyed)(UInt32 serial) = nullptr;
inline UInt32 g_foreignReleaseCount = 0;

struct TestComponent : System::ObserverComponent<Transform>
{
    TestComponent(const ObjectRef<Transform>& entity, TestSystem* system);
    ~TestComponent() override
    {
        if (g_onDestroyed)
            g_onDestroyed(m_serial);
    }

    TestSystem* m_system;
    UInt32 m_serial = g_createdCount++;
    float m_amount = 0.0f; // the family's shared setting
};

struct TestSceneComponent : System::ComponentBase
{
    explicit TestSceneComponent(TestSystem* system);
    ~TestSceneComponent() override
    {
        if (g_onDestroyed)
            g_onDestroyed(m_serial);
    }

    TestSystem* m_system;
    UInt32 m_serial = g_createdCount++;
    UInt8 m_expired = 0;
};

class TestSystem : public System::SystemBase
{
public:
    TestSystem();
    ~TestSystem() override { release(); }

    template <typename T>
    T* createComponent(const ObjectRef<Transform>& entity)
    {
        return System::CreateComponent<T>(m_components, entity, this);
    }
    template <typename T>
    T* createComponent()
    {
        return System::AppendComponent<T>(m_sceneComponents, this);
    }

    ErrorCode update(Scene&, float) override
    {
        PurgeDeadObservers<Transform>(m_components);
        System::PurgeExpiredComponents<TestSceneComponent>(m_sceneComponents);
        return ERROR_CODE_NONE;
    }
    void release() override
    {
        m_components.clear();
        m_sceneComponents.clear();
    }

    SparseSet<ComponentList> m_components; // by Transform id
    ComponentList m_sceneComponents;
};

struct TestRuntime : APIBase
{
    TestRuntime();

    // Files a node instance under `id`; the caller keeps ownership (the record has no destroy function).
    void addNode(UInt32 id, NodeBase& instance)
    {
        Node& record = *Runtime::Internal::Project::getOrCreateNode(m_project.m_nodes[0], id).first;
        record.m_id = id;
        record.m_instance = &instance;
    }

    TestSystem m_testSystem;
};

// An entity node of the test family (NODE_SYSTEM_SCENE) or of another one; it may carry several
// objects, as geometry entities do.
struct TestEntityNode final : NodeBase
{
    explicit TestEntityNode(NodeSystem system);

    Vector<ObjectRef<Transform>> m_objects;
};

struct TestComponentNode final : NodeBase
{
    TestComponentNode();
    ~TestComponentNode();
    void update(APIBase& runtime) override;

    TestSystem* m_system = nullptr;
    float m_amount = 0.5f;
    ComponentMap<TestComponent> m_components;
};

struct TestSceneNode final : NodeBase
{
    TestSceneNode();
    ~TestSceneNode() { ExpireComponent(m_component); }
    void update(APIBase& runtime) override;

    TestSystem* m_system = nullptr;
    TestSceneComponent* m_component = nullptr;
};
} // namespace ComponentBindingTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(ComponentBindingTest::TestComponent, "Test::BindingComponent");
FW_NAMED_TYPE_RECORD(ComponentBindingTest::TestSceneComponent, "Test::BindingSceneComponent");
FW_NAMED_TYPE_RECORD(ComponentBindingTest::TestSystem, "Test::BindingSystem");
FW_NAMED_TYPE_RECORD(ComponentBindingTest::TestRuntime, "Test::BindingRuntime");
FW_NAMED_TYPE_RECORD(ComponentBindingTest::TestEntityNode, "Runtime::BindingTestEntityNode");
FW_NAMED_TYPE_RECORD(ComponentBindingTest::TestComponentNode, "Runtime::BindingTestComponentNode");
FW_NAMED_TYPE_RECORD(ComponentBindingTest::TestSceneNode, "Runtime::BindingTestSceneNode");
} // namespace Framework

namespace ComponentBindingTest
{
struct TestFamily : ComponentFamilyDefaults<TestFamily>
{
    using ComponentNode = NodeBase; // TestComponentNode and TestSceneNode
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_SCENE;

    static TestSystem* GetSystem(APIBase& runtime) { return &static_cast<TestRuntime&>(runtime).m_testSystem; }
    static TestSystem*& CachedSystem(NodeBase& node)
    {
        return node.m_typeRecord == &GetTypeRecord<TestSceneNode>() ? static_cast<TestSceneNode&>(node).m_system
                                                                     : static_cast<TestComponentNode&>(node).m_system;
    }
    template <typename Visit>
    static void ForEachObject(NodeBase&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        for (const ObjectRef<Transform>& object : static_cast<TestEntityNode&>(entity).m_objects)
            visit(object);
    }
    // Families such as texturing undo bookkeeping of the system that made the component.
    static void Release(TestSystem& system, TestComponent& component)
    {
        g_foreignReleaseCount += &system != component.m_system;
        component.m_object = {};
    }
    static void WriteSharedSettings(NodeBase& node, APIBase&, TestComponent& component, const NodeBase&, UInt32)
    {
        component.m_amount = static_cast<TestComponentNode&>(node).m_amount;
    }
};

inline TestComponent::TestComponent(const ObjectRef<Transform>& entity, TestSystem* system)
    : ObserverComponent(&GetTypeRecord<TestComponent>()), m_system(system)
{
    m_object = entity;
}
inline TestSceneComponent::TestSceneComponent(TestSystem* system)
    : ComponentBase(&GetTypeRecord<TestSceneComponent>()), m_system(system)
{
}
inline TestSystem::TestSystem() : SystemBase(&GetTypeRecord<TestSystem>()) {}
inline TestRuntime::TestRuntime() : APIBase(GetTypeRecord<TestRuntime>()) {}
inline TestEntityNode::TestEntityNode(NodeSystem system) : NodeBase(GetTypeRecord<TestEntityNode>(), NODE_TYPE_ENTITY, system) {}
inline TestComponentNode::TestComponentNode()
    : NodeBase(GetTypeRecord<TestComponentNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_SCENE)
{
}
inline TestComponentNode::~TestComponentNode() { ReleaseComponents<TestFamily>(*this, m_components); }
inline void TestComponentNode::update(APIBase& runtime) { SynchronizeComponents<TestFamily>(*this, runtime, m_components); }
inline TestSceneNode::TestSceneNode() : NodeBase(GetTypeRecord<TestSceneNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_LIGHTING) {}
inline void TestSceneNode::update(APIBase& runtime) { SynchronizeComponent<TestFamily>(*this, runtime, m_component); }

// Replaces the node's own connections with `ids` (distinct, none 0xFFFFFFFF).
inline void Connect(NodeBase& node, std::initializer_list<UInt32> ids)
{
    node.m_nodeRef->assignDistinct(std::data(ids), UInt32(ids.size()));
}

// Components listed in a per-entity store.
inline UInt32 CountListed(SparseSet<ComponentList>& store)
{
    UInt32 count = 0;
    for (const ComponentList& list : store)
        count += list.size();
    return count;
}

// Components listed by a system, per entity and scene-wide.
inline UInt32 ListedCount(TestSystem& system)
{
    return system.m_sceneComponents.size() + CountListed(system.m_components);
}
} // namespace ComponentBindingTest
