// Component creation, release and synchronisation, through the test family of
// ComponentBindingFixture.h.
#include "ComponentBindingFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ComponentBindingTest
{
// Takes every block of BlockPool<T> away while alive, as if the heap refused the next chunk.
template <typename T>
class PoolExhaustion
{
public:
    // With no free block and a chunk count already past the last index, the pool can neither hand
    // out a block nor add a chunk, so the next allocation of T fails.
    PoolExhaustion()
    {
        BlockPool<T>::s_head = nullptr;
        BlockPool<T>::s_chunkCount = BlockPool<T>::kMaxChunkIndex + 1;
    }
    // Overwrites the pool's state with the saved one. A block of T put on the free list in the
    // meantime would be lost from it, so this object has to go before components of type T are
    // freed.
    ~PoolExhaustion()
    {
        BlockPool<T>::s_head = m_head;
        BlockPool<T>::s_chunkCount = m_chunkCount;
    }

private:
    // Member initialisers run before the constructor's body, so these save the real pool state
    // before it is replaced.
    void* m_head = BlockPool<T>::s_head;
    UInt32 m_chunkCount = BlockPool<T>::s_chunkCount;
};

// Counts the destructions of each component serial while alive.
class DestructionCounts
{
public:
    // The hook is a plain function pointer, so the lambda can capture nothing and the counts have
    // to be static. Hook and counts are shared, so only one instance may be alive at a time.
    DestructionCounts() { g_onDestroyed = [](UInt32 serial) { ++s_counts[serial]; }; }
    ~DestructionCounts()
    {
        g_onDestroyed = nullptr;
        s_counts.clear();
    }

    static inline std::map<UInt32, int> s_counts;
};

// ---------------------------------------------------------------------------------------------
// Creation

TEST(ComponentCreation, PrioritiesAreListIndicesAndListsGrowByHalf)
{
    // Declared before the runtime and so destroyed after it, which keeps the hook in place while
    // the runtime frees its remaining components.
    DestructionCounts destroyed;
    TestRuntime runtime;
    TestSystem& system = runtime.m_testSystem;
    const ObjectRef<Transform> entity = runtime.m_scene.createObject<Transform>();

    std::vector<UInt32> capacities{0};
    std::vector<TestComponent*> created;
    for (UInt32 i = 0; i < 17; ++i)
    {
        TestComponent* component = system.createComponent<TestComponent>(entity);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->m_priority, float(i));
        EXPECT_EQ(component->m_object, entity);
        created.push_back(component);
        const UInt32 capacity = system.m_components.find(entity->m_id)->m_capacity;
        if (capacity != capacities.back())
            capacities.push_back(capacity);
    }
    // Each step fits c + c / 2 + 1: 0 gives 1, 2 gives 4, 4 gives 7, 7 gives 11 and 11 gives 17.
    // The seventeenth component fills the last capacity exactly.
    EXPECT_EQ(capacities, (std::vector<UInt32>{0, 1, 2, 4, 7, 11, 17}));
    const ComponentList& list = *system.m_components.find(entity->m_id);
    for (UInt32 i = 0; i < 17; ++i)
        EXPECT_EQ(list[i].m_component, created[i]) << "appending keeps creation order";

    // Released twice before the pass: destroyed once, and the last entry takes its place.
    created[0]->m_object = {};
    created[0]->m_object = {};
    EXPECT_EQ(list.size(), 17u) << "a released component stays listed until the system's pass";
    const UInt32 serial = created[0]->m_serial;
    system.update(runtime.m_scene, 0.0f);
    EXPECT_EQ(destroyed.s_counts[serial], 1);
    EXPECT_EQ(list.size(), 16u);
    EXPECT_EQ(list[0].m_component, created[16]);
    // The pass left 16 entries, so the next index is 16. That number was also given to
    // created[16], so priorities taken from indices can repeat within a list.
    EXPECT_EQ(system.createComponent<TestComponent>(entity)->m_priority, 16.0f) << "its index at creation";
}

TEST(ComponentCreation, RefusedEntitiesGetNothing)
{
    TestRuntime runtime;
    TestSystem& system = runtime.m_testSystem;
    Scene& scene = runtime.m_scene;

    const ObjectRef<Transform> destroyed = scene.createObject<Transform>();
    scene.destroyObject(destroyed);
    const ObjectRef<Transform> withoutId = scene.createObject<Transform>();
    const ObjectRef<Transform> beyondStore = scene.createObject<Transform>();

    struct Case
    {
        const char* name;
        ObjectRef<Transform> entity;
        UInt32 id; // written into the object for the call, then restored
        // Whether the call should set the per-type flag s_reportedInvalidEntity. An id beyond the
        // store's range leaves the flag alone and is logged instead.
        bool marksType;
        // Text the log must contain, or null when the call must log no failure.
        const char* report;
    };
    const Case cases[] = {
        {"null reference", {}, 0, true, nullptr},
        {"object destroyed", destroyed, 0, true, nullptr},
        {"object without id", withoutId, ObjectBase::INVALID_ID, true, nullptr},
        {"id the store cannot hold", beyondStore, SparseSet<ComponentList>::kMaxCapacity, false, "out of range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The flag belongs to the component type and outlives a call, so it is cleared to keep one
        // row from deciding the next.
        System::s_reportedInvalidEntity<TestComponent> = false;
        ZorvaTest::LogCapture log;
        Transform* object = c.entity.get();
        const UInt32 id = object ? object->m_id : 0;
        // A null reference has no object to patch. For the others the id is changed only around
        // the call, so the scene later finds the object with its own id.
        if (object)
            object->m_id = c.id;
        EXPECT_EQ(system.createComponent<TestComponent>(c.entity), nullptr);
        if (object)
            object->m_id = id;
        // A refused entity must be turned away before its list is created, or empty lists would
        // pile up in the store.
        EXPECT_EQ(system.m_components.size(), 0u) << "no list is made";
        EXPECT_EQ(System::s_reportedInvalidEntity<TestComponent>, c.marksType);
        if (c.report)
            EXPECT_TRUE(log.contains(c.report));
        else
            EXPECT_EQ(log.failureCount(), 0u);
    }
}

TEST(ComponentCreation, ExhaustedPoolLeavesAnEmptyListThatThePassRemoves)
{
    TestRuntime runtime;
    TestSystem& system = runtime.m_testSystem;
    const ObjectRef<Transform> entity = runtime.m_scene.createObject<Transform>();
    {
        // Lives only in this block, so the pool works again before the system's pass.
        // TestSceneComponent draws from a BlockPool of its own and is not affected.
        PoolExhaustion<TestComponent> exhaustion;
        EXPECT_EQ(system.createComponent<TestComponent>(entity), nullptr);
        EXPECT_NE(system.createComponent<TestSceneComponent>(), nullptr) << "other types keep their pools";
    }
    // The entity's list is made before the component is allocated, so a failed allocation leaves
    // it behind with no entries.
    ASSERT_NE(system.m_components.find(entity->m_id), nullptr);
    EXPECT_EQ(system.m_components.find(entity->m_id)->size(), 0u);
    system.update(runtime.m_scene, 0.0f);
    EXPECT_EQ(system.m_components.size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Synchronisation, as one table of scenarios. Two runtimes hold the same project:
//   1 e1 with transform "a"        2 e2 with "b"       3 e3 with "c" and "d"
//   4 an entity node of another family, with "e"
//   6 N and 7 M: component nodes   8 S: a scene-wide node
//   9 a record without an instance; no record for 10
// N, M and S are one instance each, run every frame (M, then N, then S) by the runtime the
// scenario puts them in, the first one at the start.

constexpr UInt32 kN = 6, kM = 7, kS = 8;
// World::Place() turns a label's position in this string into an entity and an object index, so
// the order here must match the objects World creates.
constexpr const char* kLabels = "abcde";

struct World;
using Step = std::function<void(World&)>;

// One round of a scenario. The before steps run first, then the nodes update and n, m and s are
// compared; the late steps and the systems' pass follow, and listed is checked last. State carries
// over into the next frame.
struct Frame
{
    std::vector<Step> before; // changes before the nodes update
    const char* n = "";       // objects N holds a component on; '*' marks one made this frame
    const char* m = "";
    const char* s = "";       // S: "*" made this frame, "=" kept, "" none
    UInt32 listed = 0;        // components listed in both systems after their pass
    std::vector<Step> late;   // after the nodes ran, before the systems' pass
};

struct Scenario
{
    const char* name;
    std::vector<Frame> frames;
};

// Members are destroyed in reverse order, and the scenarios depend on it: the pool is restored
// first, then the nodes release their components into systems that still exist, then the runtimes
// go, and the destruction counts go last.
struct World
{
    World()
    {
        // The counter is global, so a foreign release in one scenario would otherwise fail the
        // following ones too.
        g_foreignReleaseCount = 0;
        for (UInt32 r = 0; r < 2; ++r)
        {
            TestRuntime& runtime = runtimes[r];
            for (UInt32 e = 0; e < 4; ++e)
            {
                // Counting from 0 here, entity 3 becomes node 4. Its system is not the family's
                // kEntitySystem, which is why connections to it must be skipped.
                entities[r][e] = std::make_unique<TestEntityNode>(e < 3 ? NODE_SYSTEM_SCENE : NODE_SYSTEM_LIGHTING);
                for (UInt32 k = 0; k < (e == 2 ? 2u : 1u); ++k)
                    entities[r][e]->m_objects.pushBack(runtime.m_scene.createObject<Transform>());
                runtime.addNode(e + 1, *entities[r][e]);
            }
            // Both runtimes file the same three instances, so moving a node needs no change to
            // either project, only another runtime passed to update().
            runtime.addNode(kN, *n);
            runtime.addNode(kM, *m);
            runtime.addNode(kS, *s);
            Runtime::Internal::Project::getOrCreateNode(runtime.m_project.m_nodes[0], 9).first->m_id = 9;
        }
    }

    NodeBase& node(UInt32 id)
    {
        if (id == kS)
            return *s;
        return id == kN ? *n : *m;
    }
    // Maps ids 6, 7 and 8 to slots 0, 1 and 2, and is valid for those only. It returns a reference
    // so that MoveTo() can replace the pointer.
    TestRuntime*& runtimeOf(UInt32 id) { return nodeRuntimes[id - kN]; }

    // The label's entity node and its position in that node's objects.
    static std::pair<UInt32, UInt32> Place(char label)
    {
        const UInt32 i = UInt32(std::string(kLabels).find(label));
        // "a" and "b" give {0, 0} and {1, 0}; "c" and "d" share the third entity as {2, 0} and {2,
        // 1}; "e" gives {3, 0}.
        return i < 2 ? std::pair{i, 0u} : i < 4 ? std::pair{2u, i - 2} : std::pair{3u, 0u};
    }
    ObjectRef<Transform>* object(UInt32 runtime, char label)
    {
        const auto [entity, index] = Place(label);
        Vector<ObjectRef<Transform>>& objects = entities[runtime][entity]->m_objects;
        // Null once Drop() has shortened the list, so labelOf() passes over a label that has no
        // object.
        return index < objects.size() ? &objects[index] : nullptr;
    }
    // The label of the object a map entry of a node in `runtime` was made for; '?' for none.
    char labelOf(UInt32 runtime, const ObjectRef<Transform>& entity)
    {
        // Compares only the labelled places, so an object that AlsoNamedBy() lists under a second
        // entity keeps its one label.
        for (const char* label = kLabels; *label; ++label)
            if (const ObjectRef<Transform>* candidate = object(runtime, *label); candidate && *candidate == entity)
                return *label;
        return '?';
    }
    UInt32 indexOf(const TestRuntime* runtime) const { return runtime == &runtimes[0] ? 0 : 1; }

    DestructionCounts destroyed; // first: counts until the very end
    TestRuntime runtimes[2];
    std::unique_ptr<TestEntityNode> entities[2][4];
    std::unique_ptr<TestComponentNode> n = std::make_unique<TestComponentNode>();
    std::unique_ptr<TestComponentNode> m = std::make_unique<TestComponentNode>();
    std::unique_ptr<TestSceneNode> s = std::make_unique<TestSceneNode>();
    TestRuntime* nodeRuntimes[3] = {&runtimes[0], &runtimes[0], &runtimes[0]};
    // Serials keep rising through the whole run. Those from this value on belong to this World,
    // which CheckListed() uses to leave out earlier ones.
    const UInt32 firstSerial = g_createdCount;
    std::map<std::pair<UInt32, char>, UInt32> lastSerials; // (node id, label) -> serial
    UInt32 lastSceneSerial = 0xFFFFFFFFu;
    // An address to compare with, not to read through: the component it came from may be freed by
    // then.
    void* remembered = nullptr;
    std::shared_ptr<void> exhaustion; // last: restored before anything is freed
};

// Steps sit in the static scenario table and run later, so this and the other step makers capture
// their arguments by value and receive the World at the call.
Step Connect(UInt32 id, std::vector<UInt32> ids)
{
    // Not add(), which refuses repeats: the binding copes with them all the same.
    return [=](World& w) { w.node(id).m_nodeRef->assignDistinct(ids.data(), UInt32(ids.size())); };
}
Step Enable(UInt32 id, bool enabled)
{
    return [=](World& w) { w.node(id).m_isEnabled = enabled; };
}
// Changes only which runtime the next update() gets. The node still holds components of the old
// system, and that update has to release them there.
Step MoveTo(UInt32 id, UInt32 runtime)
{
    return [=](World& w) { w.runtimeOf(id) = &w.runtimes[runtime]; };
}
// The cast makes this valid for N and M only, as S has no shared setting.
Step Settings(UInt32 id, float priority, float amount)
{
    return [=](World& w) {
        w.node(id).m_priority = priority;
        static_cast<TestComponentNode&>(w.node(id)).m_amount = amount;
    };
}
// The dead reference stays in the entity's list, so the component node meets it at its next update
// and must not bind to it.
Step Destroy(char label)
{
    return [=](World& w) { w.runtimes[0].m_scene.destroyObject(*w.object(0, label)); };
}
// Replaces the reference in place: the label stays the same while the object behind it is a new
// one, so a component kept from before must not pass as current.
Step Recreate(char label)
{
    return [=](World& w) {
        w.runtimes[0].m_scene.destroyObject(*w.object(0, label));
        *w.object(0, label) = w.runtimes[0].m_scene.createObject<Transform>();
    };
}
// Removes the last object of the entity, so the label has to be the last one listed, as "d" is.
Step Drop(char label) // the entity node stops listing the object, which lives on
{
    return [=](World& w) { w.entities[0][World::Place(label).first]->m_objects.popBack(); };
}
// Makes two entities name one object. Entity ids start at 1 and the array at 0, hence the
// subtraction.
Step AlsoNamedBy(UInt32 entityId, char label)
{
    return [=](World& w) { w.entities[0][entityId - 1]->m_objects.pushBack(*w.object(0, label)); };
}
// The records in both runtimes let go of the instance before it is destroyed, so neither keeps a
// dangling pointer. N is the node that is freed, so the id has to be kN.
Step DestroyNode(UInt32 id)
{
    return [=](World& w) {
        for (TestRuntime& runtime : w.runtimes)
            runtime.findNode(id)->m_instance = nullptr;
        w.n.reset();
    };
}
template <typename T>
Step Exhaust()
{
    return [](World& w) {
        // A shared_ptr to void remembers how to destroy what it was made with, so one member can
        // hold the exhaustion of any pool. It lasts across frames until Restore() or the end of
        // the World.
        w.exhaustion = std::make_shared<PoolExhaustion<T>>();
    };
}
Step Restore()
{
    return [](World& w) { w.exhaustion.reset(); };
}
// The component a node holds on a labelled object of the first runtime, or null.
TestComponent* ComponentOn(World& w, UInt32 id, char label)
{
    for (auto& [handle, bound] : static_cast<TestComponentNode&>(w.node(id)).m_components)
        if (w.labelOf(0, bound.m_entity) == label)
            return bound.m_component;
    return nullptr;
}
// Goes before Recreate() in a list of steps: afterwards the label stands for the new object, and
// the search for the old component finds nothing.
Step Remember(UInt32 id, char label)
{
    return [=](World& w) { w.remembered = ComponentOn(w, id, label); };
}
// Shows the fixture reaches the fault: the component made this frame sits in the freed block.
Step ExpectRememberedBlock(UInt32 id, char label)
{
    return [=](World& w) { EXPECT_EQ(ComponentOn(w, id, label), w.remembered) << "the block is reused"; };
}
// Meant as a late step, after S has let go but before the pass. At that point the component is
// only marked, and the system still lists it.
Step ExpectExpiredStillListed()
{
    return [](World& w) {
        const ComponentList& list = w.runtimes[0].m_testSystem.m_sceneComponents;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(static_cast<TestSceneComponent*>(list[0].m_component)->m_expired);
    };
}

// A node's map promises no order of labels, so both the expected and the actual text are sorted:
// "b* a" becomes "a b*".
std::string Sorted(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// What a component node holds, after checking every entry: alive, listed by its system under its
// object's id, carrying the object, the node's priority and its shared setting.
std::string Held(World& w, UInt32 id)
{
    // DestroyNode() leaves no instance to ask, which counts as holding nothing.
    if (id == kN && !w.n)
        return "";
    auto& node = static_cast<TestComponentNode&>(w.node(id));
    TestRuntime& runtime = *w.runtimeOf(id);
    std::string held;
    for (auto& [handle, bound] : node.m_components)
    {
        EXPECT_TRUE(bound.isAlive());
        EXPECT_EQ(bound.m_entity.m_handle, handle);
        const TestComponent& component = *bound.m_component;
        EXPECT_EQ(component.m_object, bound.m_entity);
        EXPECT_EQ(component.m_system, &runtime.m_testSystem);
        EXPECT_EQ(component.m_priority, node.m_priority);
        EXPECT_EQ(component.m_amount, node.m_amount);
        const ComponentList* list = runtime.m_testSystem.m_components.find(bound.m_entity->m_id);
        EXPECT_TRUE(list && std::any_of(list->begin(), list->end(), [&](const System::ComponentEntry& entry) {
                        return entry.m_component == &component;
                    }));
        const char label = w.labelOf(w.indexOf(&runtime), bound.m_entity);
        // Adds the serial only if this node and label have none yet. The component is new if it
        // was added just now or if the serial changed. Addresses would not do, since a new
        // component can take a freed block.
        const auto [last, first] = w.lastSerials.try_emplace({id, label}, component.m_serial);
        const bool fresh = first || last->second != component.m_serial;
        // The serial stays on record while nothing is held, so a component made after a disconnect
        // still differs from it and gets its mark.
        last->second = component.m_serial;
        held += std::string(held.empty() ? "" : " ") + label + (fresh ? "*" : "");
    }
    return Sorted(held);
}

std::string HeldSceneComponent(World& w)
{
    const TestSceneComponent* component = w.s->m_component;
    if (!component)
        return "";
    EXPECT_FALSE(component->m_expired);
    EXPECT_EQ(component->m_priority, w.s->m_priority);
    EXPECT_EQ(component->m_system, &w.runtimeOf(kS)->m_testSystem);
    // The starting value of lastSceneSerial matches no component made here, so the first one
    // counts as new.
    const bool fresh = component->m_serial != w.lastSceneSerial;
    w.lastSceneSerial = component->m_serial;
    return fresh ? "*" : "=";
}

// After the systems' pass: exactly the held components are listed, no list is left empty, and
// every component that is gone was destroyed once.
void CheckListed(World& w, UInt32 expected)
{
    // Untyped pointers let per-entity and scene-wide components share one list, in which only
    // addresses are compared.
    std::vector<const void*> held;
    for (const TestComponentNode* node : {w.n.get(), w.m.get()})
    {
        if (node)
            for (const auto& [handle, bound] : node->m_components)
                held.push_back(bound.m_component);
    }
    if (w.s->m_component)
        held.push_back(w.s->m_component);

    UInt32 listed = 0;
    for (TestRuntime& runtime : w.runtimes)
    {
        TestSystem& system = runtime.m_testSystem;
        listed += ListedCount(system);
        for (const ComponentList& list : system.m_components)
            EXPECT_GT(list.size(), 0u) << "the pass removes emptied lists";
        // Checked in one direction only. A node may still have an entry for a component the pass
        // has just destroyed, as when its object died in a late step, so held components need not
        // be listed here.
        auto isHeld = [&](const System::ComponentEntry& entry) {
            return std::find(held.begin(), held.end(), entry.m_component) != held.end();
        };
        for (const ComponentList& list : system.m_components)
            EXPECT_TRUE(std::all_of(list.begin(), list.end(), isHeld)) << "a listed component no node holds";
        EXPECT_TRUE(std::all_of(system.m_sceneComponents.begin(), system.m_sceneComponents.end(), isHeld));
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(g_foreignReleaseCount, 0u) << "released through another system than the one that made it";

    UInt32 destroyed = 0;
    for (const auto& [serial, count] : DestructionCounts::s_counts)
        if (serial >= w.firstSerial)
        {
            EXPECT_EQ(count, 1) << "component " << serial;
            ++destroyed;
        }
    // Created minus destroyed is what is still alive, and all of it must be listed, or something
    // leaked. After disabling and enabling a node on "a" and "b", 4 were created and 2 destroyed,
    // which leaves the 2 listed.
    EXPECT_EQ(g_createdCount - w.firstSerial - destroyed, listed) << "every component not listed is destroyed";
}

// Fields left out mean no steps, nothing held and nothing listed, and those given must follow the
// order in Frame. Where a node shows "a*" but listed is 0, a late step destroyed or replaced the
// object after the comparison, so the pass removed its component.
const Scenario kScenarios[] = {
    {"connecting creates, later frames reuse",
     {{.before = {Connect(kN, {1, 2})}, .n = "a* b*", .listed = 2}, {.n = "a b", .listed = 2}}},
    {"disconnecting releases; the pass frees",
     {{.before = {Connect(kN, {1, 2})}, .n = "a* b*", .listed = 2},
      {.before = {Connect(kN, {2})}, .n = "b", .listed = 1},
      {.before = {Connect(kN, {})}, .n = "", .listed = 0}}},
    {"connections the family does not accept are skipped",
     {{.before = {Connect(kN, {4, kM, 9, 10})}, .n = "", .listed = 0},
      {.before = {Connect(kN, {4, 1})}, .n = "a*", .listed = 1}}},
    {"every object of an entity gets its own; a dropped one is released",
     {{.before = {Connect(kN, {3})}, .n = "c* d*", .listed = 2}, {.before = {Drop('d')}, .n = "c", .listed = 1}}},
    {"a destroyed object loses its component; recreated it gets a new one",
     {{.before = {Connect(kN, {1, 2})}, .n = "a* b*", .listed = 2},
      {.before = {Destroy('a')}, .n = "b", .listed = 1},
      {.before = {Recreate('a')}, .n = "a* b", .listed = 2}}},
    {"disabling releases all; enabling again creates anew",
     {{.before = {Connect(kN, {1, 2})}, .n = "a* b*", .listed = 2},
      {.before = {Enable(kN, false)}, .n = "", .listed = 0},
      {.before = {Enable(kN, true)}, .n = "a* b*", .listed = 2}}},
    {"another runtime: released in the old system, made in the new",
     {{.before = {Connect(kN, {1})}, .n = "a*", .listed = 1},
      {.before = {MoveTo(kN, 1)}, .n = "a*", .listed = 1},
      {.n = "a", .listed = 1}}},
    {"priority and shared settings are written every frame",
     {{.before = {Connect(kN, {1}), Settings(kN, 3.0f, 0.25f)}, .n = "a*", .listed = 1},
      {.before = {Settings(kN, -2.0f, 7.0f)}, .n = "a", .listed = 1}}},
    {"two nodes on one entity keep one component each",
     {{.before = {Connect(kN, {1}), Connect(kM, {1, 2}), Settings(kM, 5.0f, 1.0f)}, .n = "a*", .m = "a* b*",
       .listed = 3},
      {.before = {Connect(kM, {2})}, .n = "a", .m = "b", .listed = 2}}},
    {"an exhausted pool binds nothing; the next frame retries",
     {{.before = {Connect(kN, {1}), Exhaust<TestComponent>()}, .n = "", .listed = 0},
      {.before = {Restore()}, .n = "a*", .listed = 1}}},
    {"an object reached twice keeps one component",
     {{.before = {Connect(kN, {1, 1, 2})}, .n = "a* b*", .listed = 2},
      {.before = {AlsoNamedBy(2, 'a'), Connect(kN, {2, 1})}, .n = "a b", .listed = 2},
      {.before = {Connect(kN, {})}, .n = "", .listed = 0}}},
    {"the entity dies after the node ran; another node's new component takes the freed block",
     {{.before = {Connect(kN, {1})}, .n = "a*", .listed = 0, .late = {Remember(kN, 'a'), Destroy('a')}},
      {.before = {Connect(kM, {2})}, .m = "b*", .listed = 1, .late = {ExpectRememberedBlock(kM, 'b')}},
      {.m = "b", .listed = 1}}},
    {"the object is recreated after the node ran; its new component takes the freed block",
     {{.before = {Connect(kN, {1})}, .n = "a*", .listed = 0, .late = {Remember(kN, 'a'), Recreate('a')}},
      {.n = "a*", .listed = 1, .late = {ExpectRememberedBlock(kN, 'a')}},
      {.n = "a", .listed = 1}}},
    {"destroying a node releases what it holds",
     {{.before = {Connect(kN, {1, 2})}, .n = "a* b*", .listed = 2}, {.before = {DestroyNode(kN)}, .listed = 0}}},
    {"scene-wide: kept while enabled and connected to anything",
     {{.before = {Connect(kS, {1})}, .s = "*", .listed = 1},
      {.before = {Connect(kS, {10})}, .s = "=", .listed = 1},
      {.before = {Connect(kS, {})}, .s = "", .listed = 0, .late = {ExpectExpiredStillListed()}},
      {.before = {Connect(kS, {1})}, .s = "*", .listed = 1}}},
    {"scene-wide: disabling, enabling and another runtime",
     {{.before = {Connect(kS, {1})}, .s = "*", .listed = 1},
      {.before = {Enable(kS, false)}, .s = "", .listed = 0},
      {.before = {Enable(kS, true)}, .s = "*", .listed = 1},
      {.before = {MoveTo(kS, 1)}, .s = "*", .listed = 1}}},
    {"scene-wide: an exhausted pool is retried",
     {{.before = {Connect(kS, {1}), Exhaust<TestSceneComponent>()}, .s = "", .listed = 0},
      {.before = {Restore()}, .s = "*", .listed = 1}}},
};

TEST(ComponentBinding, Scenarios)
{
    for (const Scenario& scenario : kScenarios)
    {
        SCOPED_TRACE(scenario.name);
        // A new World for each scenario starts with fresh nodes, runtimes and serial records, so
        // scenarios can be reordered or added freely.
        World w;
        for (size_t f = 0; f < scenario.frames.size(); ++f)
        {
            SCOPED_TRACE("frame " + std::to_string(f + 1));
            const Frame& frame = scenario.frames[f];
            for (const Step& step : frame.before)
                step(w);
            // M has to run before N. When N's object died after the last update, M's new component
            // may take the block N still points to; N must then drop its entry without releasing
            // what is now M's.
            w.m->update(*w.runtimeOf(kM));
            if (w.n)
                w.n->update(*w.runtimeOf(kN));
            w.s->update(*w.runtimeOf(kS));
            // Held() and HeldSceneComponent() record the serials they see, so each may be asked
            // once per node and frame. A second call would find nothing new and lose the "*".
            EXPECT_EQ(Held(w, kN), Sorted(frame.n));
            EXPECT_EQ(Held(w, kM), Sorted(frame.m));
            EXPECT_EQ(HeldSceneComponent(w), frame.s);
            for (const Step& step : frame.late)
                step(w);
            // Both systems run their pass, since a node that moved has left released components in
            // the one and made new ones in the other.
            for (TestRuntime& runtime : w.runtimes)
                runtime.m_testSystem.update(runtime.m_scene, 0.0f);
            CheckListed(w, frame.listed);
        }
    }
}
} // namespace ComponentBindingTest
