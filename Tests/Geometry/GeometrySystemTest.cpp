// The geometry system's frame: which meshes run, in what order their components run, what a
// failure stops, the purge of released components and dissolve-shader sharing.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Geometry;

namespace
{
// Shared by every probe and appended to in call order, so comparing it with an expected list
// checks order and repetition as well as who ran. It keeps growing over several updates until a
// test clears it.
std::vector<std::string> g_calls;
// Lives outside the Probe template so that generators and displacers are counted together; a
// static member would give each instantiation a count of its own.
int g_liveProbes = 0;

// Generators and displacers that log their calls by name and return a chosen code.
template <typename Base>
class Probe : public Base
{
public:
    // The base's type record is passed on, so a probe is presented to the system as a plain
    // generator or displacer.
    Probe(const ObjectRef<Mesh>& mesh, GeometrySystem* system) : Base(mesh, system, &GetTypeRecord<Base>())
    {
        ++g_liveProbes;
    }
    ~Probe() override { --g_liveProbes; }

    // The name is logged before the result is returned, so a component told to fail still appears
    // in g_calls. The failure test relies on this to tell "ran and failed" from "never ran".
    ErrorCode run()
    {
        g_calls.push_back(m_name);
        return m_result;
    }

    std::string m_name;
    ErrorCode m_result = 0;
};

class ProbeGenerator : public Probe<MeshGeneratorBase>
{
public:
    using Probe::Probe;
    ErrorCode generate(Scene&) override { return run(); }
};

class ProbeDisplacer : public Probe<MeshDisplacerBase>
{
public:
    using Probe::Probe;
    ErrorCode displace(Scene&) override { return run(); }
};

class GeometrySystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
        m_scene = std::make_unique<Scene>();
        m_system = std::make_unique<GeometrySystem>();
        g_calls.clear();
    }

    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the system goes while its scene and the
        // registries still exist. The probe count can be checked only after this reset, because
        // the system's components are released with it.
        m_system.reset();
        m_scene.reset();
        Framework::Internal::DestroyShaderRegistries();
        EXPECT_EQ(g_liveProbes, 0) << "every component is released with its system";
    }

    ObjectRef<Mesh> createMesh()
    {
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        EXPECT_TRUE(mesh.isValid());
        return mesh;
    }

    // Name and priority are written after createComponent has returned, so an order settled at
    // creation would not see them. A failed creation is reported and returned as null without
    // ending the test.
    template <typename T>
    T* add(const ObjectRef<Mesh>& mesh, const char* name, float priority)
    {
        T* component = m_system->createComponent<T>(mesh);
        EXPECT_NE(component, nullptr);
        if (component != nullptr)
        {
            component->m_name = name;
            component->m_priority = priority;
        }
        return component;
    }

    // Priority stays at its default here; a test that cares about the order of several dissolves
    // on one mesh sets it through the returned pointer.
    DissolveMeshDisplacer* addDissolve(const ObjectRef<Mesh>& mesh, UInt32 nodeId)
    {
        DissolveMeshDisplacer* displacer = m_system->createComponent<DissolveMeshDisplacer>(mesh);
        EXPECT_NE(displacer, nullptr);
        if (displacer != nullptr)
            displacer->m_nodeId = nodeId;
        return displacer;
    }

    // Appends ids without looking for duplicates, so a mesh passed twice is listed twice. Each
    // reference is dereferenced, so it must still point to a live mesh.
    void list(std::initializer_list<ObjectRef<Mesh>> meshes)
    {
        for (const ObjectRef<Mesh>& mesh : meshes)
            m_system->m_meshIds.pushBack(mesh->m_id);
    }

    ErrorCode update() { return m_system->update(*m_scene, 1.0f / 24.0f); }

    // Declared before m_system, so implicit destruction would also end the system first.
    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<GeometrySystem> m_system;
};

using Calls = std::vector<std::string>;

// Returns the raw registry entry, or all bits set when the mesh has none. A mesh with its own
// shader has its own id as the entry; one that shares has the owner's id with the top bit set,
// e.g. 0x80000005 for owner 5.
UInt32 DissolveEntry(UInt32 meshId)
{
    const UInt32* value = Framework::Internal::g_dissolveShaders.m_ids.find(meshId);
    return value != nullptr ? *value : 0xFFFFFFFFu;
}
} // namespace

TEST_F(GeometrySystemTest, ListedMeshesRunGeneratorsThenDisplacersInPriorityOrderOncePerFrame)
{
    const ObjectRef<Mesh> a = createMesh();
    const ObjectRef<Mesh> b = createMesh();
    const ObjectRef<Mesh> unlisted = createMesh();
    // Created out of order: the lists run by priority, not by creation.
    add<ProbeDisplacer>(a, "a.displace.2", 2.0f);
    add<ProbeGenerator>(a, "a.generate.1", 1.0f);
    add<ProbeDisplacer>(a, "a.displace.0", 0.0f);
    add<ProbeGenerator>(a, "a.generate.0", 0.0f);
    add<ProbeGenerator>(b, "b.generate", 0.0f);
    add<ProbeDisplacer>(unlisted, "unlisted.displace", 0.0f);

    // Two entity nodes listing mesh a: it still runs once.
    list({b, a, a});
    EXPECT_EQ(update(), 0);
    // Meshes follow the order of listing, so b comes first although a was created earlier. Within
    // a, both generators precede both displacers, even though a.displace.2 was the first component
    // created.
    EXPECT_EQ(g_calls, (Calls{"b.generate", "a.generate.0", "a.generate.1", "a.displace.0", "a.displace.2"}));
    EXPECT_TRUE(m_system->m_meshIds.isEmpty());

    g_calls.clear();
    EXPECT_EQ(update(), 0);
    EXPECT_TRUE(g_calls.empty()) << "nothing is listed: nothing runs";
}

TEST_F(GeometrySystemTest, ComponentsOfReleasedOrDestroyedMeshesArePurgedBeforeAnythingRuns)
{
    const ObjectRef<Mesh> kept = createMesh();
    const ObjectRef<Mesh> destroyed = createMesh();
    ProbeGenerator* released = add<ProbeGenerator>(kept, "released", 0.0f);
    add<ProbeDisplacer>(kept, "kept", 1.0f);
    add<ProbeGenerator>(destroyed, "destroyed.generate", 0.0f);
    add<ProbeDisplacer>(destroyed, "destroyed.displace", 0.0f);
    ASSERT_EQ(g_liveProbes, 4);

    // The component itself stays alive until the next update purges it, so this pointer must not
    // be used after that call.
    released->m_object = {}; // how a node lets its component go
    m_scene->destroyObject(destroyed);
    EXPECT_EQ(update(), 0) << "nothing listed: only the purge";
    // Of four probes, the released one and the two on the destroyed mesh are gone: 4 - 1 - 2 = 1.
    EXPECT_EQ(g_liveProbes, 1);
    EXPECT_EQ(m_system->m_meshGenerators.size(), 0u) << "emptied lists leave the set";
    EXPECT_EQ(m_system->m_meshDisplacers.size(), 1u);

    list({kept});
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(g_calls, Calls{"kept"});
}

TEST_F(GeometrySystemTest, AFailingComponentEndsOnlyItsOwnMeshForTheFrame)
{
    struct Case
    {
        bool failGenerator;
        // This is the text of the failing expression as it stands in the system's update, so
        // renaming its iterator or scene variable changes the log and breaks the match.
        const char* callText;
        Calls expected;
    };
    const Case cases[] = {
        {true, "`(*it2).generate(scene)' failed", {"a.generate", "b.generate", "b.displace"}},
        {false, "`(*it2).displace(scene)' failed", {"a.generate", "a.displace", "b.generate", "b.displace"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.callText);
        // A fresh system drops the previous case's components, including the failing one; the
        // scene is kept across cases.
        m_system = std::make_unique<GeometrySystem>();
        g_calls.clear();
        const ObjectRef<Mesh> a = createMesh();
        const ObjectRef<Mesh> b = createMesh();
        ProbeGenerator* generator = add<ProbeGenerator>(a, "a.generate", 0.0f);
        ProbeDisplacer* displacer = add<ProbeDisplacer>(a, "a.displace", 0.0f);
        // In neither expected list: a failing generator stops all of the mesh's displacers, and a
        // failing displacer stops the later ones.
        add<ProbeDisplacer>(a, "a.displace.after", 1.0f);
        add<ProbeGenerator>(b, "b.generate", 0.0f);
        add<ProbeDisplacer>(b, "b.displace", 0.0f);
        (c.failGenerator ? generator->m_result : displacer->m_result) = ERROR_CODE_INVALID_DATA;

        ZorvaTest::LogCapture log;
        list({a, b});
        // Reported where it failed; the frame goes on with the other meshes.
        EXPECT_EQ(update(), 0);
        EXPECT_EQ(g_calls, c.expected);
        EXPECT_TRUE(log.contains(c.callText));
        EXPECT_EQ(log.failureCount(), 1u);
        EXPECT_TRUE(m_system->m_meshIds.isEmpty()) << "the nodes list their meshes again next frame";

        // The next frame runs only what is listed again.
        g_calls.clear();
        // Mesh a still carries its failing component, so leaving it out of the list is what keeps
        // this frame's calls to b alone.
        list({b});
        EXPECT_EQ(update(), 0);
        EXPECT_EQ(g_calls, (Calls{"b.generate", "b.displace"}));
    }
}

TEST_F(GeometrySystemTest, MeshesDissolvedByTheSameNodesShareTheFirstMeshsDissolveShader)
{
    const ObjectRef<Mesh> first = createMesh();
    const ObjectRef<Mesh> second = createMesh();
    const ObjectRef<Mesh> otherNode = createMesh();
    const ObjectRef<Mesh> otherOrder = createMesh();
    const ObjectRef<Mesh> ownShader = createMesh();
    addDissolve(first, 42);
    addDissolve(second, 42);
    // A displacer that moves vertices takes part in neither the key nor the sharing.
    add<ProbeDisplacer>(second, "second.noise", 0.5f);
    addDissolve(otherNode, 43);
    addDissolve(otherOrder, 43)->m_priority = 0.0f;
    addDissolve(otherOrder, 42)->m_priority = 1.0f;
    // Same node as the first mesh, so only the shader attached below keeps this one from sharing.
    addDissolve(ownShader, 42);
    ASSERT_TRUE(Scene::AttachDissolveShader(ownShader->m_id));
    // This flag is static and outlives any one system; left set by an earlier test, it would
    // suppress the warning counted at the end.
    GeometrySystem::s_reportedDissolvedMesh = false;

    ZorvaTest::LogCapture log;
    // The second frame shows that the entries come out the same after the owners were cleared, and
    // that the warning is not repeated.
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        // Order matters: first is listed ahead of second and so becomes the owner that second
        // refers to.
        list({first, second, otherNode, otherOrder, ownShader});
        EXPECT_EQ(update(), 0);
        EXPECT_EQ(DissolveEntry(second->m_id), first->m_id | 0x80000000u);
        EXPECT_EQ(DissolveEntry(first->m_id), first->m_id);
        EXPECT_EQ(DissolveEntry(otherNode->m_id), otherNode->m_id) << "another node: a shader of its own";
        EXPECT_EQ(DissolveEntry(otherOrder->m_id), otherOrder->m_id) << "the same nodes in another order: its own";
        EXPECT_EQ(DissolveEntry(ownShader->m_id), ownShader->m_id) << "a mesh with its own shader keeps it";
        EXPECT_TRUE(GeometrySystem::s_dissolveShaderOwners.empty()) << "owners hold for one frame";
    }
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) {
                                return m.find("Cannot assign a shader onto a mesh that is already dissolved (0x3: ") !=
                                       std::string::npos;
                            }),
              1)
        << "warned once per run";
    // The log is not cleared between the two frames, so one call per frame gives two entries.
    EXPECT_EQ(g_calls, (Calls{"second.noise", "second.noise"}));
}
