// The node helpers' gathering of particle systems, over particle buffers with storage.

#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"
#include "RuntimeTestNodes.h"
#include "Support/GLTestContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace ZorvaTest
{
// Concrete node for a particle system. The constructor takes no arguments because instances are
// made from the hash of a registered name, not by naming the type.
struct TestParticleSystemNode : ParticleEntityNodeBase
{
    TestParticleSystemNode();
};
struct TestParticleEmitterNode : ParticleEmitterNodeBase
{
    TestParticleEmitterNode();
};
struct TestParticleAffectorNode : ParticleComponentNodeBase
{
    TestParticleAffectorNode();
};
} // namespace ZorvaTest

namespace Framework
{
// The records have to stand before the constructor definitions below, which look them up through
// GetTypeRecord. The strings must match the names the test passes to add, since a node is created
// from their hash.
FW_NAMED_TYPE_RECORD(ZorvaTest::TestParticleSystemNode, "Runtime::TestParticleSystemNode");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestParticleEmitterNode, "Runtime::TestParticleEmitterNode");
FW_NAMED_TYPE_RECORD(ZorvaTest::TestParticleAffectorNode, "Runtime::TestParticleAffectorNode");
} // namespace Framework

ZorvaTest::TestParticleSystemNode::TestParticleSystemNode()
    : ParticleEntityNodeBase(GetTypeRecord<TestParticleSystemNode>())
{
}
ZorvaTest::TestParticleEmitterNode::TestParticleEmitterNode()
    : ParticleEmitterNodeBase(GetTypeRecord<TestParticleEmitterNode>())
{
}
ZorvaTest::TestParticleAffectorNode::TestParticleAffectorNode()
    : ParticleComponentNodeBase(GetTypeRecord<TestParticleAffectorNode>(), CATEGORY_AFFECTOR)
{
}

namespace Framework
{
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestParticleSystemNode);
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestParticleEmitterNode);
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestParticleAffectorNode);
} // namespace Framework

using namespace Framework;
using namespace Framework::Runtime;
using namespace ZorvaTest;

namespace
{
class GatherEmittersGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BuildTestNodeFactories();
        // A failed assertion here skips the test body, but gtest still runs TearDown. Rendering
        // has to be up before the test creates particle buffers.
        ASSERT_EQ(ZorvaTest::InitializeRendering(64, 64, 1u << 20), 0);
        Rendering::RenderInterface::BeginFrame();
    }

    void TearDown() override
    {
        m_scene.reset(); // destroying the emitters frees their buffers
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    // Creates node id in the project, instantiates it by type name and returns the instance, which
    // the node keeps. The cast is unchecked, so T must be the type registered under that name.
    // EXPECT stands here because the ASSERT macros only work in functions returning void.
    template <typename T>
    T& add(UInt32 id, const char* type)
    {
        Node& node = *Runtime::Internal::Project::getOrCreateNode(m_runtime.m_project.m_nodes[0], id).first;
        node.m_id = id;
        EXPECT_TRUE(node.createInstance(HashName(type))) << type;
        return *static_cast<T*>(node.m_instance);
    }

    API m_runtime;
    // Held by pointer so that TearDown can destroy the scene before rendering ends, not only when
    // the fixture itself goes.
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
};
} // namespace

TEST_F(GatherEmittersGL, MergesSystemsAndEmitterSlotsOfSystemsWithStorage)
{
    Scene* scene = m_scene.get();
    // Systems 1 and 2 with emitters A and B; emitter nodes 10, 11 on A and 12 on B; an affector.
    const ObjectRef<Emitter> a = scene->createObject<Emitter>();
    const ObjectRef<Emitter> b = scene->createObject<Emitter>();
    // Its buffers never get a create call, so system 3 and node 13 refer to an emitter without
    // storage.
    const ObjectRef<Emitter> noStorage = scene->createObject<Emitter>();
    // Two slots per emitter make the allocated set bits 0 and 1, which is what the masks below are
    // compared with.
    for (const ObjectRef<Emitter>* ref : {&a, &b})
    {
        Particles::ParticleBuffers& buffers = *ref->get()->getParticleBuffers();
        ASSERT_EQ(buffers.create(1), 0);
        buffers.m_emitterIndexDispenser.allocate(); // slot 0
        buffers.m_emitterIndexDispenser.allocate(); // slot 1
    }
    add<TestParticleSystemNode>(1, "Runtime::TestParticleSystemNode").m_emitter = a;
    add<TestParticleSystemNode>(2, "Runtime::TestParticleSystemNode").m_emitter = b;
    add<TestParticleSystemNode>(3, "Runtime::TestParticleSystemNode").m_emitter = noStorage;
    // Links an emitter node to its system and records its slot under the emitter's handle. The
    // slot becomes one bit of the mask: slot 1 gives 1 << 1 = 2.
    const auto emitterNode = [&](UInt32 id, UInt32 system, const ObjectRef<Emitter>& emitter, UInt32 slot) {
        auto& node = add<TestParticleEmitterNode>(id, "Runtime::TestParticleEmitterNode");
        node.m_nodeRef->add(system);
        node.m_emitterIndices[emitter.m_handle] = slot;
        return &node;
    };
    emitterNode(10, 1, a, 0);
    emitterNode(11, 1, a, 1);
    emitterNode(12, 2, b, 1);
    emitterNode(13, 3, noStorage, 0);
    // Linked to system 2 like a real component, so that only its category keeps it out of the
    // result.
    auto& affector = add<TestParticleAffectorNode>(14, "Runtime::TestParticleAffectorNode");
    affector.m_nodeRef->add(2);

    struct Case
    {
        const char* name;
        std::vector<UInt32> ids;
        std::vector<std::pair<UInt32, UInt32>> expected; // emitter handle, mask
    };
    // Worked masks: nodes 10 and 11 give 1 | 2 = 3, which covers both allocated slots and is
    // therefore reported as 0xFFFFFFFF. Node 11 alone stays at 2. In the fourth case node 12 comes
    // first in the list, yet emitter a is expected first, so the output order does not follow the
    // list.
    const Case cases[] = {
        {"system and its own emitter node", {10, 1}, {{a.m_handle, 0xFFFFFFFF}}},
        {"both allocated slots select all", {10, 11}, {{a.m_handle, 0xFFFFFFFF}}},
        {"one slot", {11}, {{a.m_handle, 2u}}},
        {"ascending emitter id, affectors skipped", {12, 14, 10}, {{a.m_handle, 1u}, {b.m_handle, 2u}}},
        {"no storage, unknown id", {3, 13, 99}, {}},
    };
    for (const Case& c : cases)
    {
        NodeRef<NODE_SYSTEM_PARTICLES> list;
        for (UInt32 id : c.ids)
            list.add(id);
        Vector<Particles::ParticleEmitter> out;
        GatherEmitters(m_runtime, list, out);
        // Fatal on purpose: the loop below indexes expected by the size of out.
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (UInt32 i = 0; i < out.size(); ++i)
        {
            EXPECT_EQ(out[i].m_emitterRef.m_handle, c.expected[i].first) << c.name;
            EXPECT_EQ(out[i].m_emitterMask, c.expected[i].second) << c.name;
        }
    }

    // A disabled system leaves its emitter nodes without a system; a destroyed emitter is dropped.
    NodeRef<NODE_SYSTEM_PARTICLES> list;
    // Both nodes gave a result in the fourth case above. Now node 10 loses its system 1 and node
    // 12 loses emitter b, so each way of dropping out has to work for the size to reach zero.
    list.add(10);
    list.add(12);
    m_runtime.findNode(1)->m_instance->m_isEnabled = false;
    scene->destroyObject(b);
    Vector<Particles::ParticleEmitter> out;
    GatherEmitters(m_runtime, list, out);
    EXPECT_EQ(out.size(), 0u);
    m_runtime.findNode(1)->m_instance->m_isEnabled = true;
}
