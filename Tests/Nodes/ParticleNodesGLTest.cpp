// Particle nodes run against the real particle system: which components they keep on which
// particle systems, the emitter masks and published slots, and what they write into the
// components and the particle buffers.
#include "Framework/Application.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/MatrixComponents.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/LightingNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/ParticleAffectorNodes.h"
#include "Framework/Runtime/ParticleColliderNodes.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/ParticleShaderNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "Support/ReadBack.h"
#include "TestTextureNode.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

namespace ParticleNodesGLTest
{
// A geometry entity whose instances the test makes.
class InstanceListNode : public Framework::Runtime::GeometryEntityNodeBase
{
public:
    InstanceListNode();
};
} // namespace ParticleNodesGLTest

namespace Framework
{
// The registered name differs from the class name. The mesh test creates the node by this string,
// so both have to change together.
FW_NAMED_TYPE_RECORD(ParticleNodesGLTest::InstanceListNode, "Test::ParticleSourceListNode");
FW_REGISTER_NODE_FACTORY(ParticleNodesGLTest::InstanceListNode);
} // namespace Framework

// Hands on the type record and nothing else. The instance list starts empty, and the test fills it
// directly.
ParticleNodesGLTest::InstanceListNode::InstanceListNode() : GeometryEntityNodeBase(Framework::GetTypeRecord<InstanceListNode>()) {}

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::FindComponent;

namespace
{
class ParticleNodesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Rendering has to be up and a frame open before the runtime and its nodes exist, since
        // run() begins by working inside an open frame. TearDown undoes this in reverse order.
        ASSERT_EQ(ZorvaTest::InitializeRendering(64, 64, 1u << 20), 0);
        Rendering::RenderInterface::BeginFrame();
        m_kit = std::make_unique<ZorvaTest::NodeTestRuntime>();
        // The node that puts a particle system into the graph: a system connected to it counts as
        // inside, one without that link as outside. It also serves as a node of the wrong kind for
        // texture, procedural and mesh links.
        m_root = m_kit->create<TransformNode>();
        ASSERT_NE(m_root, nullptr);
    }

    void TearDown() override
    {
        // Destroys the nodes and their scene while rendering still exists. Left to the fixture's
        // destructor, this would happen after Terminate.
        m_kit.reset();
        glFinish();
        // Closes the frame left open by SetUp or by the last run().
        Rendering::RenderInterface::EndFrame();
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    // A particle system node of a few particles, in the graph (connected to a node of its own).
    ParticleSystemNode* addSystem(bool inGraph = true)
    {
        auto* system = m_kit->create<ParticleSystemNode>();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and compiles
        // only in functions returning void.
        EXPECT_NE(system, nullptr);
        // A small count by default. SystemNodeSizesItsBuffersAndCopiesItsSettings reads this 64
        // back from the buffers, so changing it means changing that test.
        system->m_maxParticleCount = 64;
        if (inGraph)
            m_kit->connect(*system, *m_root);
        return system;
    }

    template <typename T>
    T* addComponent(ParticleSystemNode& system)
    {
        T* node = m_kit->create<T>();
        EXPECT_NE(node, nullptr);
        // Connects the component node to the system without giving it a component yet; that
        // happens at its next update.
        m_kit->connect(*node, system);
        return node;
    }

    // One frame of the runtime, then the frame boundary as the main loop makes it.
    void run()
    {
        // A failed assertion leaves this function and not the test that called it, and the frame
        // boundary below is then skipped.
        ASSERT_EQ(m_kit->runFrame(m_frame++), 0);
        // Waits for the GPU before the frame closes, so a test that reads buffers back after run()
        // sees finished work.
        glFinish();
        Rendering::RenderInterface::EndFrame();
        // Raised between the end of one frame and the start of the next, so that the new frame
        // runs under a new index.
        ++Application::GetInstance().m_frameIndex;
        Rendering::RenderInterface::BeginFrame();
    }

    static Particles::ParticleBuffers& buffersOf(const ParticleSystemNode& system)
    {
        // Follows the Emitter without a check, so it may be used only after an enabled update has
        // made one. The result belongs to that Emitter and goes stale when the system node is
        // disabled and makes another.
        return *system.m_emitter.get()->getParticleBuffers();
    }

    // This handle is the key under which component nodes file their components and emitters
    // publish their slots. A recreated Emitter has a new handle, so look it up again after such a
    // change.
    static UInt32 handleOf(const ParticleSystemNode& system) { return system.m_emitter.m_handle; }

    template <typename Node>
    static auto* componentOf(const Node& node, const ParticleSystemNode& system)
    {
        // Gives null when the node keeps no component on this system, which several tests use as
        // their answer. Those that dereference the result at once rely on a frame having run with
        // the connection in place.
        return FindComponent(node.m_components, handleOf(system));
    }

    // Held by pointer so that TearDown can destroy the runtime ahead of Rendering::Terminate.
    std::unique_ptr<ZorvaTest::NodeTestRuntime> m_kit;
    TransformNode* m_root = nullptr;
    // The time passed to the next frame, raised by 1 with each run() so that time moves forward.
    double m_frame = 1.0;
};
} // namespace

TEST_F(ParticleNodesTest, EmitterMasksFollowThePublishedSlots)
{
    ParticleSystemNode* a = addSystem();
    ParticleSystemNode* b = addSystem();
    // Four shape emitters on system a take slots 0 to 3; the fourth is also on b.
    ShapeParticleEmitter* shapes[4];
    // The order of this loop fixes the slots: the first emitter created gets slot 0 and the last
    // gets slot 3.
    for (auto*& shape : shapes)
        shape = addComponent<ShapeParticleEmitter>(*a);
    // Slots are handed out per system. The same node therefore holds slot 3 on a and slot 0 on b,
    // and one list entry has to become a different bit on each.
    m_kit->connect(*shapes[3], *b);
    auto* death = addComponent<DeathParticleEmitter>(*a);
    auto* renderer = addComponent<PointParticleRenderer>(*a);
    m_kit->connect(*renderer, *b);
    run();
    // Fatal, because the masks in the table below are worked out from these slots and would mean
    // nothing with others.
    for (UInt32 i = 0; i < 4; ++i)
        ASSERT_EQ(componentOf(*shapes[i], *a)->m_emitterIndex, Int32(i)) << "slots in creation order";
    EXPECT_EQ(shapes[0]->m_emitterIndices.at(handleOf(*a)), 0u);

    struct Case
    {
        const char* name;
        std::vector<NodeBase*> listed;
        // Bit n stands for slot n. Slots 0 and 3 give 1 + 8 = 0x9, and slots 0 and 1 give 1 + 2 =
        // 0x3.
        UInt32 maskOnA, maskOnB;
    };
    // Takes part in no frame while enabled, so it never publishes a slot. This is what separates a
    // listed emitter without a slot from an empty list.
    auto* disabled = m_kit->create<TrailParticleEmitter>();
    m_kit->connect(*disabled, *a);
    disabled->m_isEnabled = false;
    // Three outcomes must stay apart. With no emitter listed the mask is full and the component
    // acts on all slots. Entries that are not emitters count as not listed, so they give the full
    // mask too. A listed emitter that holds no slot on this system gives 0, and the component then
    // acts on none.
    const Case cases[] = {
        {"none listed", {}, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"the emitter on slot 3, which b holds on slot 0", {shapes[3]}, 0x8u, 0x1u},
        {"slots 0 and 1; nothing on b", {shapes[0], shapes[1]}, 0x3u, 0u},
        {"slots 0 and 3", {shapes[0], shapes[3]}, 0x9u, 0x1u},
        {"only a disabled emitter", {disabled}, 0u, 0u},
        {"a system node and a renderer are no emitters", {a, renderer}, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The two nodes have different types, so the casts to NodeBase give the list one element
        // type. The cast inside the loop goes back down to the base that holds m_emitters.
        for (NodeBase* node : {static_cast<NodeBase*>(death), static_cast<NodeBase*>(renderer)})
        {
            auto& listing = static_cast<ParticleComponentNodeBase&>(*node);
            // Empties the list left by the previous case; otherwise the slots of earlier cases
            // would stay in the mask.
            listing.m_emitters.clear();
            for (NodeBase* listed : c.listed)
                listing.m_emitters.add(m_kit->idOf(*listed));
        }
        // Masks are rebuilt during the frame from the slots the emitters have published, so a
        // changed list has no effect before this.
        run();
        EXPECT_EQ(componentOf(*death, *a)->m_emitterMask, c.maskOnA);
        EXPECT_EQ(componentOf(*renderer, *a)->m_emitterMask, c.maskOnA);
        EXPECT_EQ(componentOf(*renderer, *b)->m_emitterMask, c.maskOnB);
    }
    EXPECT_TRUE(disabled->m_emitterIndices.empty());
}

TEST_F(ParticleNodesTest, RenderersNeedASystemInTheGraphAndComponentsFollowTheirConnections)
{
    // Created without the link to m_root, so it updates and makes an Emitter while lying outside
    // the graph.
    ParticleSystemNode* system = addSystem(false);
    auto* renderer = addComponent<PointParticleRenderer>(*system);
    auto* emitter = addComponent<ShapeParticleEmitter>(*system);
    run();
    EXPECT_EQ(componentOf(*renderer, *system), nullptr) << "the system is outside the graph";
    ASSERT_NE(componentOf(*emitter, *system), nullptr) << "other kinds do not mind";

    m_kit->connect(*system, *m_root);
    run();
    EXPECT_NE(componentOf(*renderer, *system), nullptr);
    // The address is kept so that the check after the next change can tell a surviving component
    // from one made again with the same settings.
    auto* kept = componentOf(*emitter, *system);
    m_kit->disconnect(*system, *m_root);
    run();
    EXPECT_EQ(componentOf(*renderer, *system), nullptr);
    EXPECT_EQ(componentOf(*emitter, *system), kept) << "kept, not made again";

    // Disabling gives the slot back at once; the component leaves the lists at the next update.
    Particles::EmitterIndexDispenser& slots = buffersOf(*system).m_emitterIndexDispenser;
    // One emitter on the system holds slot 0, which is bit 0x1.
    EXPECT_EQ(slots.getAllocatedMask(), 0x1u);
    emitter->m_isEnabled = false;
    run();
    EXPECT_TRUE(emitter->m_components.empty());
    EXPECT_EQ(slots.getAllocatedMask(), 0u);
    emitter->m_isEnabled = true;
    run();
    ASSERT_NE(componentOf(*emitter, *system), nullptr);

    // A recreated Emitter (disabled and enabled again) has a new handle and gets a new component.
    const UInt32 oldHandle = handleOf(*system);
    // Disabling the system node drops its Emitter, and with it the handle that the other nodes use
    // as a key.
    system->m_isEnabled = false;
    run();
    EXPECT_EQ(system->m_dummyAffector.m_component, nullptr);
    system->m_isEnabled = true;
    run(); // the system node makes its Emitter before the component nodes run
    // Fatal, because with an unchanged handle the checks that follow would pass without a
    // rebinding.
    ASSERT_NE(handleOf(*system), oldHandle);
    // A size of 1 shows that the entry for the old handle was removed, not merely that a new one
    // was added beside it.
    EXPECT_EQ(emitter->m_components.size(), 1u);
    EXPECT_NE(componentOf(*emitter, *system), nullptr);

    // The destroy function lets go of everything.
    m_kit->destroy(*emitter);
    // The buffers are looked up again, because `slots` refers to those of the Emitter that has
    // since been replaced.
    EXPECT_EQ(buffersOf(*system).m_emitterIndexDispenser.getAllocatedMask(), 0u);
}

TEST_F(ParticleNodesTest, SystemNodeSizesItsBuffersAndCopiesItsSettings)
{
    ParticleSystemNode* system = addSystem();
    // The blend stays below 1: 1.0 is written as 0.999. The later value of -0.5 is raised to 0.
    system->m_temporalBlend = 1.0f;
    system->m_sortParticles = false;
    system->m_timeScale = 0.5f;
    system->m_timeStep = static_cast<Emitter::Timestep>(7); // from a file: no such step
    system->m_resetSystem = true;
    system->m_priority = 3.0f;
    // Set up ahead of the update, because the message about the bad time step is logged during it.
    ZorvaTest::LogCapture capture;
    // Updates the node directly and runs no frame, so the checks see what the node wrote, the
    // reset request included, before the particle system has worked on it.
    system->update(m_kit->m_runtime);
    Particles::ParticleBuffers& buffers = buffersOf(*system);
    EXPECT_EQ(buffers.getMaxParticleCount(), 64u);
    EXPECT_EQ(buffers.m_temporalBlend, 0.999f);
    EXPECT_FALSE(buffers.m_sortParticles);
    EXPECT_TRUE(buffers.m_resetSystem);
    EXPECT_FALSE(system->m_resetSystem) << "a one-shot request";
    const Emitter& emitter = *system->m_emitter.get();
    EXPECT_EQ(emitter.m_timeScale, 0.5f);
    EXPECT_EQ(emitter.m_timestep, Emitter::TIMESTEP_DELTA);
    EXPECT_EQ(emitter.m_priority, 3.0f);
    ASSERT_NE(system->m_dummyAffector.m_component, nullptr);
    // A mask of 0 selects no emitter slot, so this component is present on the system without
    // acting on particles.
    EXPECT_EQ(system->m_dummyAffector.m_component->m_emitterMask, 0u);
    EXPECT_TRUE(capture.contains("Value 7 of `Emitter::Timestep' is out of range; using 0"));
    system->m_temporalBlend = -0.5f;
    system->update(m_kit->m_runtime);
    EXPECT_EQ(buffers.m_temporalBlend, 0.0f);

    // A count of 0 is raised to 1, and 1 is the smallest count that passes unchanged.
    for (UInt32 count : {0u, 1u})
    {
        system->m_maxParticleCount = count;
        run();
        EXPECT_EQ(buffersOf(*system).getMaxParticleCount(), 1u) << count;
    }

    // A new size makes the buffers once: a word written after that stays on later frames.
    system->m_maxParticleCount = 100000;
    run();
    // A smaller count is followed exactly and does not just keep the larger buffers: the size read
    // below is 50000.
    system->m_maxParticleCount = 50000;
    run();
    Rendering::BufferBase& positions = buffersOf(*system).m_positionBuffer;
    ASSERT_EQ(buffersOf(*system).getMaxParticleCount(), 50000u);
    const glm::vec4 marker(7.0f, 8.0f, 9.0f, 10.0f);
    // Writes the last of the 50000 positions, at byte 49999 * 16 = 799984, which also shows that
    // the buffer reaches that far. No emitter is connected, so a marker that disappears points to
    // a buffer made again.
    glNamedBufferSubData(positions.m_buffer, GLintptr(49999 * sizeof(glm::vec4)), sizeof(marker), &marker);
    run();
    run();
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<glm::vec4>(buffersOf(*system).m_positionBuffer).at(49999), marker);
}

TEST_F(ParticleNodesTest, EmitterSettingsAreClampedOnTheWayIntoTheComponent)
{
    ParticleSystemNode* system = addSystem();
    auto* shape = addComponent<ShapeParticleEmitter>(*system);
    // A negative rate is raised to 0, so the emitter makes nothing.
    shape->m_emissionRate = -5.0f;
    // The node holds degrees and the component radians: 90 becomes 1.5707964.
    shape->m_velocitySpread = 90.0f;
    // Clamped channel by channel to [0, 1]: 2 becomes 1, -1 becomes 0, and 0.5 and 1 stay as they
    // are.
    shape->m_color = glm::vec4(2.0f, -1.0f, 0.5f, 1.0f);
    shape->m_colorVariance = glm::vec4(-1.0f, 3.0f, 0.0f, 0.5f);
    shape->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    shape->m_shape = static_cast<Particles::ShapeParticleEmitter::Shape>(12);
    shape->m_emitOnSurface = true;
    // Differs from the emitter's own translation so that the two matrices cannot be mistaken for
    // each other. They are handed on separately and not multiplied together.
    system->m_translate = glm::vec3(-4.0f, 0.0f, 0.0f);
    run();
    const Particles::ShapeParticleEmitter& emitter = *componentOf(*shape, *system);
    EXPECT_EQ(emitter.m_emissionRate, 0.0f);
    EXPECT_EQ(emitter.m_velocitySpread, 1.5707964f);
    EXPECT_EQ(emitter.m_color, glm::vec4(1.0f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(emitter.m_colorVariance, glm::vec4(-1.0f, 3.0f, 0.0f, 0.5f)) << "passed unclamped";
    // The fourth column of a glm matrix holds the translation.
    EXPECT_EQ(emitter.m_transform[3], glm::vec4(1.0f, 2.0f, 3.0f, 1.0f)) << "the emitter's own";
    EXPECT_EQ(emitter.m_systemTransform[3], glm::vec4(-4.0f, 0.0f, 0.0f, 1.0f)) << "the system node's";
    EXPECT_EQ(emitter.m_shape, Particles::ShapeParticleEmitter::SHAPE_SPHERE) << "a shape word beyond the shapes";
    EXPECT_TRUE(emitter.m_emitOnSurface);

    struct Case
    {
        float spread, expected;
    };
    // The limits are 0 and 180 degrees: 200 comes out as pi and -10 as 0. Both frames write into
    // the component that already exists, so the clamp is checked on later updates as well as on
    // the first.
    for (const Case& c : {Case{200.0f, 3.1415927f}, Case{-10.0f, 0.0f}})
    {
        shape->m_velocitySpread = c.spread;
        run();
        EXPECT_EQ(componentOf(*shape, *system)->m_velocitySpread, c.expected) << c.spread;
    }
}

TEST_F(ParticleNodesTest, OnlyAChangedEmitterMaximumOfARunningEmitterResetsTheSystem)
{
    ParticleSystemNode* system = addSystem();
    auto* shape = addComponent<ShapeParticleEmitter>(*system);
    run();
    // The second frame matters. A component still in its first pass does not ask for a reset, and
    // the fatal checks below make sure that this state has been left and that no request is
    // pending.
    run(); // the component has run its first pass
    Particles::ParticleBuffers& buffers = buffersOf(*system);
    ASSERT_FALSE(componentOf(*shape, *system)->m_firstPass);
    ASSERT_FALSE(buffers.m_resetSystem);

    shape->m_emissionRate = 5.0f; // other settings move freely
    // The node is updated directly here and below. A whole frame would also run the particle
    // system on the request, and the flag could then no longer be read as the node left it.
    shape->update(m_kit->m_runtime);
    EXPECT_FALSE(buffers.m_resetSystem);
    shape->m_maxParticleCount = 1000;
    shape->update(m_kit->m_runtime);
    EXPECT_TRUE(buffers.m_resetSystem);
    // No frame runs here to take the request, so it is cleared by hand. The next update sees the
    // same maximum of 1000 and must leave the flag alone.
    buffers.m_resetSystem = false;
    shape->update(m_kit->m_runtime);
    EXPECT_FALSE(buffers.m_resetSystem) << "once";

    auto* fresh = addComponent<TrailParticleEmitter>(*system);
    fresh->m_maxParticleCount = 1000;
    // The first update makes the component with the maximum already at 1000, and the second finds
    // it unchanged. Neither may restart the particles that the other emitter has made.
    fresh->update(m_kit->m_runtime);
    fresh->update(m_kit->m_runtime);
    EXPECT_FALSE(buffers.m_resetSystem) << "a new component causes no reset";
}

TEST_F(ParticleNodesTest, PointRendererSettingsReachItsComponents)
{
    ParticleSystemNode* system = addSystem();
    auto* node = addComponent<PointParticleRenderer>(*system);
    // The dimensions become whole numbers of at least 1: 0.5 would be cut to 0 and is raised to 1,
    // and 3.7 becomes 3.
    node->m_spriteSheetDims = glm::vec2(0.5f, 3.7f);
    node->m_blobSmoothness = -1.0f;
    node->m_blendMode = static_cast<Particles::ParticleRendererBase::BlendMode>(7);
    // A wrap word beyond the modes falls back to 1 and not to 0, as the check on m_wrapModeY below
    // shows.
    node->m_wrapModeY = static_cast<Particles::PointParticleRenderer::WrapMode>(5);
    node->m_inputMode = Particles::PointParticleRenderer::INPUT_MODE_PARTICLE_INDEX;
    node->m_particleSize = 3.5f;
    node->m_pointScaling = glm::vec2(2.0f, 0.5f);
    // The link itself is accepted, but a transform node has no texture to give, so the component's
    // texture reference stays invalid.
    m_kit->connect(*node, "m_texture", *m_root); // not a texture node
    run();
    const Particles::PointParticleRenderer& renderer = *componentOf(*node, *system);
    EXPECT_EQ(renderer.m_spriteSheetDims, glm::uvec2(1, 3));
    EXPECT_EQ(renderer.m_blobSmoothness, 0.0f);
    EXPECT_EQ(renderer.m_blendMode, Particles::ParticleRendererBase::BLEND_MODE_ADD) << "a word beyond the modes";
    EXPECT_EQ(renderer.m_wrapModeY, 1u);
    EXPECT_EQ(renderer.m_inputMode, 2u);
    EXPECT_EQ(renderer.m_particleSize, 3.5f);
    EXPECT_EQ(renderer.m_pointScaling, glm::vec2(2.0f, 0.5f));
    EXPECT_FALSE(renderer.m_texture.isValid());
    EXPECT_TRUE(renderer.m_generators.isEmpty());

    // A negative count has to be raised before it turns unsigned, since converting a negative
    // float to an unsigned type is undefined in C++. Here -2 becomes 1.
    node->m_spriteSheetDims = glm::vec2(-2.0f, 4.0f);
    run();
    EXPECT_EQ(componentOf(*node, *system)->m_spriteSheetDims, glm::uvec2(1, 4));
}

// Cell size raised to 1e-6, the opacities clamped to [0, 1], lives and lines per particle as they
// stand, a blend word beyond the modes as "Add".
TEST_F(ParticleNodesTest, LineRendererSettingsReachItsComponents)
{
    ParticleSystemNode* system = addSystem();
    auto* node = addComponent<LineParticleRenderer>(*system);
    // The first two rows go past the limits on both sides. The third keeps 0.25 and 0.3 as they
    // are, so a limit that is too tight is noticed as well as a missing one.
    const struct
    {
        float cellSize, alpha, alphaVariance, life;
        float expectedCellSize, expectedAlpha, expectedAlphaVariance;
    } cases[] = {
        {0.0f, 1.5f, -0.2f, -3.0f, 1e-6f, 1.0f, 0.0f},
        {-2.0f, -0.2f, 0.5f, 2.0f, 1e-6f, 0.0f, 0.5f},
        {0.25f, 0.3f, 1.5f, 0.5f, 0.25f, 0.3f, 1.0f},
    };
    // One node and one connection serve the three rows, so each run has to overwrite what the row
    // before it left in the component.
    for (const auto& c : cases)
    {
        node->m_cellSize = c.cellSize;
        node->m_lineConnectionAlpha = c.alpha;
        node->m_lineConnectionAlphaVariance = c.alphaVariance;
        node->m_lineConnectionLife = c.life;
        node->m_lineConnectionLifeVariance = 0.25f;
        node->m_linesPerParticle = 3;
        node->m_useDepthOfField = true;
        node->m_blendMode = static_cast<Particles::ParticleRendererBase::BlendMode>(7);
        run();
        const Particles::LineParticleRenderer& renderer = *componentOf(*node, *system);
        EXPECT_EQ(renderer.m_cellSize, c.expectedCellSize) << c.cellSize;
        EXPECT_EQ(renderer.m_lineConnectionAlpha, c.expectedAlpha) << c.alpha;
        EXPECT_EQ(renderer.m_lineConnectionAlphaVariance, c.expectedAlphaVariance) << c.alphaVariance;
        // The life of -3 in the first row arrives as -3, so code that uses it must be ready for
        // negative values.
        EXPECT_EQ(renderer.m_lineConnectionLife, c.life);
        EXPECT_EQ(renderer.m_lineConnectionLifeVariance, 0.25f);
        EXPECT_EQ(renderer.m_linesPerParticle, 3u);
        EXPECT_TRUE(renderer.m_useDepthOfField);
        EXPECT_EQ(renderer.m_blendMode, Particles::ParticleRendererBase::BLEND_MODE_ADD);
    }
}

TEST_F(ParticleNodesTest, AffectorSettingsAreClampedOnTheWayIntoTheComponent)
{
    ParticleSystemNode* system = addSystem();
    auto* force = addComponent<ForceParticleAffector>(*system);
    // The blend amount is held to [0, 1] from both ends: 1.5 becomes 1 here, and the -1 of the
    // vortex below becomes 0.
    force->m_blendAmount = 1.5f;
    force->m_affectorRadius = -3.0f;
    force->m_affectorSpread = 45.0f;
    force->m_affectMode = Particles::ForceParticleAffector::AFFECT_MODE_REPEL;
    force->m_ageCoefficients = glm::vec4(0, 0, 1, 1);
    // The scale keeps its sign, so a negative value reaches the component and is not raised to 0
    // like the radius.
    force->m_velocityScale = -9.8f;
    force->m_translate = glm::vec3(1, 2, 3);
    auto* vortex = addComponent<VortexParticleAffector>(*system);
    // Limited to 180 degrees before the conversion, so 360 gives pi and not twice pi.
    vortex->m_affectorSpread = 360.0f;
    vortex->m_blendAmount = -1.0f;
    vortex->m_normalizeMotion = true;
    auto* curl = addComponent<CurlNoiseParticleAffector>(*system);
    curl->m_noiseScale = -2.0f;
    curl->m_noiseSpeed = 3.0f;
    curl->m_noiseOffset = 0.5f;
    run();
    const Particles::ForceParticleAffector& f = *componentOf(*force, *system);
    EXPECT_EQ(f.m_blendAmount, 1.0f);
    EXPECT_EQ(f.m_affectorRadius, 0.0f);
    // 45 degrees in radians. The float comparison allows a few units in the last place for the
    // rounding of the conversion.
    EXPECT_FLOAT_EQ(f.m_affectorSpread, 0.78539819f);
    EXPECT_EQ(f.m_affectMode, Particles::ForceParticleAffector::AFFECT_MODE_REPEL);
    EXPECT_EQ(f.m_ageCoefficients, glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(f.m_velocityScale, -9.8f);
    EXPECT_EQ(glm::vec3(f.m_transform[3]), glm::vec3(1, 2, 3));
    // Exactly one flag is expected: acceleration is the particle data that this affector announces
    // as its output.
    EXPECT_EQ(f.m_outputFlags, UInt32(Particles::PARTICLE_FLAG_ACCELERATION));
    const Particles::VortexParticleAffector& v = *componentOf(*vortex, *system);
    EXPECT_FLOAT_EQ(v.m_affectorSpread, 3.1415927f);
    EXPECT_EQ(v.m_blendAmount, 0.0f);
    EXPECT_TRUE(v.m_normalizeMotion);
    const Particles::CurlNoiseParticleAffector& c = *componentOf(*curl, *system);
    EXPECT_EQ(glm::vec3(c.m_noiseScale, c.m_noiseSpeed, c.m_noiseOffset), glm::vec3(-2.0f, 3.0f, 0.5f)) << "unclamped";
}

TEST_F(ParticleNodesTest, AnSPHAffectorHandsOnItsSettingsDebugViewAndMemory)
{
    using Particles::Internal::TiledSPH;
    ParticleSystemNode* system = addSystem();
    auto* fluid = addComponent<SPHParticleAffector>(*system);
    EXPECT_EQ(fluid->m_dataSize.m_bytes, 0u) << "nothing before its first component";
    // Zero and the negative values below go through unchanged, unlike most settings in this file,
    // so a limit added to the node would break these checks.
    fluid->m_maxParticleCount = 0;
    fluid->m_smoothingRadius = -0.5f;
    fluid->m_viscosity = -1.0f;
    fluid->m_gravity = glm::vec3(1, 2, 3);
    fluid->m_debugMode = TiledSPH::DEBUG_MODE_HASH_CELLS;
    run();
    // The reference is used across the later frames, which is possible because the connection
    // stays and the component is kept, not made again.
    const Particles::SPHParticleAffector& component = *componentOf(*fluid, *system);
    EXPECT_EQ(component.m_maxParticleCount, 0u) << "unclamped: the solver clamps";
    EXPECT_EQ(component.m_smoothingRadius, -0.5f);
    EXPECT_EQ(component.m_viscosity, -1.0f);
    EXPECT_EQ(component.m_gravity, glm::vec3(1, 2, 3));
    EXPECT_EQ(component.m_tiledSPH.m_debugMode, TiledSPH::DEBUG_MODE_HASH_CELLS);
    EXPECT_TRUE(component.m_tiledSPH.m_particleHash.m_debugEnabled) << "the cell view keeps the grid's records";
    // The read-out is what the solver held at the update: its buffers from the frame before.
    run();
    EXPECT_GT(fluid->m_dataSize.m_bytes, 0u);
    // Covers a valid mode, no mode, and a word beyond the modes, which counts as no mode. Each of
    // them also has to switch off the grid's records that the cell view switched on.
    for (const TiledSPH::DebugMode mode : {TiledSPH::DEBUG_MODE_DENSITY_FIELD, TiledSPH::DEBUG_MODE_NONE, TiledSPH::DebugMode(7)})
    {
        fluid->m_debugMode = mode;
        run();
        EXPECT_EQ(component.m_tiledSPH.m_debugMode, mode == TiledSPH::DEBUG_MODE_DENSITY_FIELD ? mode : TiledSPH::DEBUG_MODE_NONE);
        EXPECT_FALSE(component.m_tiledSPH.m_particleHash.m_debugEnabled) << mode;
    }
    // The node reads the size before the solver's pass in the same frame. The two agree here
    // because several frames have passed with unchanged settings and the buffers no longer change
    // size.
    EXPECT_EQ(fluid->m_dataSize.m_bytes, component.m_tiledSPH.getDataSize());
}

TEST_F(ParticleNodesTest, ShaderSettingsAreClampedOnTheWayIntoTheComponent)
{
    ParticleSystemNode* system = addSystem();
    auto* distance = addComponent<DistanceParticleShader>(*system);
    distance->m_distancePower = -1.0f;
    distance->m_distanceScale = -2.0f;
    distance->m_intensity = -3.0f;
    distance->m_blendAmount = 1.7f;
    // 5 is binary 101, so the first and third channel bits are set. The value is passed on as a
    // bit mask, untouched.
    distance->m_blendChannels = 5;
    distance->m_useAlphaAsBlendMask = true;
    distance->m_invertDistance = true;
    distance->m_distanceMode = static_cast<Particles::DistanceParticleShader::DistanceMode>(4);
    distance->m_translate = glm::vec3(1, 2, 3);
    auto* image = addComponent<ImageParticleShader>(*system);
    image->m_blendAmount = -0.5f;
    image->m_useAlphaAsBlendMask = true; // no row of its own, but a project cannot set it anyway
    // A blend word beyond the modes becomes "Multiply" for shaders, where the affectors and
    // renderers fall back to "Add".
    image->m_blendMode = static_cast<Compositing::Internal::BlendMode>(15);
    image->m_wrapModeX = Particles::ImageParticleShader::WRAP_MODE_MIRROR;
    image->m_translate = glm::vec3(1, 2, 3);
    m_kit->connect(*image, "m_texture", *m_root); // not a texture node
    auto* property = addComponent<PropertyParticleShader>(*system);
    property->m_propertyScale = -2.0f;
    property->m_propertyType = Particles::PropertyParticleShader::PROPERTY_TYPE_PARTICLE_INDEX;
    property->m_blendMode = Compositing::Internal::BLEND_MODE_SCREEN;
    auto* procedural = addComponent<ProceduralParticleShader>(*system);
    m_kit->connect(*procedural, "m_sdf", *m_root); // not a procedural node
    procedural->m_sdfPower = -4.0f;
    run();

    const Particles::DistanceParticleShader& d = *componentOf(*distance, *system);
    // A power of -1 and a scale of -2 are both raised to 0.
    EXPECT_EQ(glm::vec2(d.m_distancePower, d.m_distanceScale), glm::vec2(0.0f));
    EXPECT_EQ(d.m_intensity, 0.0f);
    EXPECT_EQ(d.m_blendAmount, 1.0f);
    EXPECT_EQ(d.m_blendChannels, 5u);
    EXPECT_TRUE(d.m_useAlphaAsBlendMask);
    EXPECT_TRUE(d.m_invertDistance);
    EXPECT_EQ(d.m_distanceMode, Particles::DistanceParticleShader::DISTANCE_MODE_POINT) << "a word beyond the modes";
    EXPECT_EQ(d.m_shadingType, Particles::ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION);
    EXPECT_EQ(glm::vec3(d.m_transform[3]), glm::vec3(1, 2, 3));
    EXPECT_EQ(d.m_outputFlags, UInt32(Particles::PARTICLE_FLAG_COLOR));
    const Particles::ImageParticleShader& i = *componentOf(*image, *system);
    EXPECT_EQ(i.m_blendAmount, 0.0f);
    EXPECT_EQ(i.m_blendMode, Compositing::Internal::BLEND_MODE_MULTIPLY);
    EXPECT_EQ(i.m_wrapModeX, Particles::ImageParticleShader::WRAP_MODE_MIRROR);
    // (-1, -2, -3) is what inverting a pure translation by (1, 2, 3) gives. The distance shader
    // above is given the same translation and keeps it as it stands.
    EXPECT_EQ(glm::vec3(i.m_transform[3]), glm::vec3(-1, -2, -3)) << "the image plane's";
    EXPECT_FALSE(i.m_texture.isValid());
    // The property is looked up by the hash of its name. A count of 0 means that the class has no
    // such row, though the member still exists and was set above.
    EXPECT_EQ(image->m_nodeProperties.count(HashName("m_useAlphaAsBlendMask")), 0u);
    const Particles::PropertyParticleShader& p = *componentOf(*property, *system);
    EXPECT_EQ(p.m_propertyScale, -2.0f) << "unclamped";
    EXPECT_EQ(p.m_propertyType, Particles::PropertyParticleShader::PROPERTY_TYPE_PARTICLE_INDEX);
    EXPECT_EQ(p.m_blendMode, Compositing::Internal::BLEND_MODE_SCREEN);
    const Particles::ProceduralParticleShader& s = *componentOf(*procedural, *system);
    // A link to a node of the wrong kind leaves the reference invalid and does not hand on a
    // handle to something else.
    EXPECT_FALSE(s.m_sdf.isValid());
    EXPECT_EQ(s.m_sdfPower, -4.0f) << "unclamped";
}

TEST_F(ParticleNodesTest, ColourRampsListTheirGeneratorsByPriorityAndFollowTheirLinks)
{
    ParticleSystemNode* system = addSystem();
    auto* shader = addComponent<PropertyParticleShader>(*system);
    auto* late = m_kit->create<ConstantGeneratorNode>();
    auto* early = m_kit->create<ConstantGeneratorNode>();
    ASSERT_TRUE(late != nullptr && early != nullptr);
    // The node connected first gets the higher priority, so a list built in the order of the links
    // would come out reversed and fail.
    late->m_priority = 5.0f;
    early->m_priority = -1.0f;
    m_kit->connect(*shader, "m_colorRamp", *late);
    m_kit->connect(*shader, "m_colorRamp", *early);
    run();
    const Particles::PropertyParticleShader* component = componentOf(*shader, *system);
    ASSERT_EQ(component->m_generators.size(), 2u);
    // The entries point at the shaders inside the generator nodes and are not copies, so they are
    // usable only while those nodes live. Priority -1 comes before 5.
    EXPECT_EQ(component->m_generators[0].m_shader, &early->m_generatorShader);
    EXPECT_EQ(component->m_generators[1].m_shader, &late->m_generatorShader);
    m_kit->disconnect(*shader, "m_colorRamp", *early);
    run();
    // The component is looked up again after the frame, so the check does not depend on the
    // earlier pointer.
    ASSERT_EQ(componentOf(*shader, *system)->m_generators.size(), 1u);
    EXPECT_EQ(componentOf(*shader, *system)->m_generators[0].m_shader, &late->m_generatorShader);
}

TEST_F(ParticleNodesTest, ALightingShaderListsItsLiveLightsAndBlendsWithTheBaseDefaults)
{
    ParticleSystemNode* system = addSystem();
    auto* shader = addComponent<LightingParticleShader>(*system);
    auto* light = m_kit->create<LightNode>();
    auto* sky = m_kit->create<SkylightNode>();
    ASSERT_TRUE(light != nullptr && sky != nullptr);
    m_kit->connect(*light, *m_root);
    m_kit->connect(*sky, *m_root);
    // The skylight is linked ahead of the light. It has no light object to give, and the list must
    // close up instead of keeping an empty first entry.
    m_kit->connect(*shader, "m_lights", *sky);
    m_kit->connect(*shader, "m_lights", *light);
    // Below the smallest cell size, so it is raised to 0.005. The density shader has the same
    // limit.
    shader->m_cellSize.m_value = 0.001f;
    shader->m_ambientColor = glm::vec3(2.0f, 0.5f, -1.0f);
    shader->m_ambientIntensity = 10.0f;
    shader->m_absorbance = -1.0f;
    run();
    run(); // the light node made its object in the first frame
    const Particles::LightingParticleShader& component = *componentOf(*shader, *system);
    ASSERT_EQ(component.m_lights.size(), 1u) << "a skylight holds no light object";
    // The component holds the light node's own object reference, so both name the same light in
    // the scene.
    EXPECT_EQ(component.m_lights[0], light->m_lightObject);
    EXPECT_EQ(component.m_cellSize, 0.005f);
    EXPECT_EQ(component.m_absorbance, -1.0f) << "unchanged";
    // 0.3183 is 1 divided by pi. Red is 2 and the intensity 10, yet together they count for no
    // more than 1 before the division.
    EXPECT_NEAR(component.m_ambient.x, 0.3183f, 1e-4f);
    EXPECT_EQ(component.m_blendMode, Compositing::Internal::BLEND_MODE_MULTIPLY);
    EXPECT_EQ(component.m_blendAmount, 1.0f);
    // 15 has the four lowest bits set, one for each channel.
    EXPECT_EQ(component.m_blendChannels, 15u);
    EXPECT_EQ(component.m_intensity, 1.0f);
    EXPECT_FALSE(component.m_useAlphaAsBlendMask);
    EXPECT_EQ(component.m_outputFlags, 8u);

    // A light whose node let its object go drops out of the list.
    light->m_isEnabled = false;
    run();
    EXPECT_EQ(componentOf(*shader, *system)->m_lights.size(), 0u);
}

TEST_F(ParticleNodesTest, ADensityShaderRaisesSmallCellsAndKeepsOneRampGenerator)
{
    ParticleSystemNode* first = addSystem();
    ParticleSystemNode* second = addSystem();
    auto* shader = addComponent<DensityParticleShader>(*first);
    // One shader node on two systems makes two components, each with a volume of its own. The
    // settings and the memory read-out below are checked across both.
    m_kit->connect(*shader, *second);
    shader->m_cellSize.m_value = 0.001f;
    shader->m_densityScale = -1.0f;
    shader->m_blurFalloff = -2.0f;
    auto* old = m_kit->create<ConstantGeneratorNode>();
    auto* replacement = m_kit->create<ConstantGeneratorNode>();
    ASSERT_TRUE(old != nullptr && replacement != nullptr);
    m_kit->connect(*shader, "m_colorRamp", *old);
    // "m_colorRamp" takes a single link on this class. The same property of PropertyParticleShader
    // holds several, as the test on colour ramps shows.
    m_kit->connect(*shader, "m_colorRamp", *replacement);
    run();
    for (const ParticleSystemNode* system : {first, second})
    {
        const Particles::DensityParticleShader& component = *componentOf(*shader, *system);
        EXPECT_EQ(component.m_cellSize, 0.005f);
        EXPECT_EQ(component.m_densityScale, 0.0f);
        EXPECT_EQ(component.m_blurFalloff, -2.0f) << "unclamped";
        ASSERT_EQ(component.m_generators.size(), 1u) << "a single link: the second replaces the first";
        EXPECT_EQ(component.m_generators[0].m_shader, &replacement->m_generatorShader);
    }
    // The read-out sums the volumes as the shading left them, one per connected system.
    run();
    // The extra frame above is needed because the node sums the volumes at its update, ahead of
    // the shading of that frame.
    EXPECT_EQ(shader->m_dataSize.m_bytes, componentOf(*shader, *first)->m_particleVolume.getByteSize() +
                                              componentOf(*shader, *second)->m_particleVolume.getByteSize());
    // Disabling drops both components, and the read-out has to go back to 0 instead of keeping its
    // last sum.
    shader->m_isEnabled = false;
    run();
    EXPECT_EQ(shader->m_dataSize.m_bytes, 0u);
}

TEST_F(ParticleNodesTest, MeshNodesHandTheirGeometryNodesInstancesToEveryComponent)
{
    ParticleSystemNode* system = addSystem();
    auto* emitter = addComponent<MeshParticleEmitter>(*system);
    auto* follower = addComponent<MeshParticleAffector>(*system);
    // Created by its registered name, which returns a plain NodeBase pointer. The cast holds
    // because InstanceListNode derives from GeometryEntityNodeBase.
    auto* meshes = static_cast<GeometryEntityNodeBase*>(m_kit->create("Test::ParticleSourceListNode"));
    ASSERT_NE(meshes, nullptr);
    m_kit->connect(*emitter, "m_meshes", *meshes);
    m_kit->connect(*follower, "m_meshes", *meshes);
    m_kit->connect(*follower, "m_meshes", *m_root); // not a geometry node: ignored
    Scene& scene = m_kit->scene();
    for (int i = 0; i < 3; ++i)
        meshes->m_instanceObjects.pushBack(scene.createObject<Instance>());
    // Destroys the middle instance but leaves its reference in the node's list, so the list now
    // holds a stale entry between two live ones.
    scene.destroyObject(meshes->m_instanceObjects[1]);
    emitter->m_emitMode = Particles::MeshParticleEmitter::EMIT_MODE_EDGES;
    emitter->m_normalizeByArea = false;
    follower->m_seed = 2.5f;
    follower->m_velocityScale = 2.0f;
    run();
    // The nodes hand on all three, the dead one with handle 0; the components' own gathering in
    // the frame then drops it.
    for (const Vector<ObjectRef<Instance>>* list : {&emitter->m_instanceRefs, &follower->m_instanceRefs})
    {
        // The size stays 3, because a dead instance keeps its place at this stage and the last one
        // remains at index 2.
        ASSERT_EQ(list->size(), 3u);
        EXPECT_TRUE((*list)[0] == meshes->m_instanceObjects[0]);
        EXPECT_EQ((*list)[1].m_handle, 0u) << "the dead one, with handle 0";
        // The slot map is still set on the dead entry; the handle of 0 alone marks it.
        EXPECT_EQ((*list)[1].m_slotMap, meshes->m_instanceObjects[0].m_slotMap);
        EXPECT_TRUE((*list)[2] == meshes->m_instanceObjects[2]);
    }
    const Particles::MeshParticleEmitter& e = *componentOf(*emitter, *system);
    const Particles::MeshParticleAffector& f = *componentOf(*follower, *system);
    for (const Vector<ObjectRef<Instance>>* list : {&e.m_meshes, &f.m_meshes})
    {
        // Here the gap is closed: the third instance moves to index 1. An index into the node's
        // list is therefore not an index into the component's list.
        ASSERT_EQ(list->size(), 2u);
        EXPECT_TRUE((*list)[0] == meshes->m_instanceObjects[0]);
        EXPECT_TRUE((*list)[1] == meshes->m_instanceObjects[2]);
    }
    EXPECT_EQ(e.m_emitMode, Particles::MeshParticleEmitter::EMIT_MODE_EDGES);
    EXPECT_FALSE(e.m_normalizeByArea);
    EXPECT_EQ(f.m_seed, 2.5f);
    EXPECT_EQ(f.m_velocityScale, 2.0f);
    // The follower has no affect type, blend mode or amount: its components keep the defaults.
    EXPECT_EQ(f.m_affectType, Particles::ParticleAffectorBase::AFFECT_TYPE_CURRENT_POSITION);
    EXPECT_EQ(f.m_blendMode, Particles::ParticleAffectorBase::BLEND_MODE_ADD);
    EXPECT_EQ(f.m_blendAmount, 1.0f);

    m_kit->disconnect(*emitter, "m_meshes", *meshes);
    run();
    // Losing the link empties the list at the next update; the component does not go on using the
    // instances it had.
    EXPECT_TRUE(componentOf(*emitter, *system)->m_meshes.isEmpty());
}

TEST_F(ParticleNodesTest, ACodeAffectorHandsItsSourceAndParametersOn)
{
    ParticleSystemNode* system = addSystem();
    auto* code = addComponent<CodeParticleAffector>(*system);
    code->m_code.m_source = "vec3 main(uint idx, Particle particle)\n{\n\treturn vec3(0.0, lift, 0.0);\n}\n";
    run();
    const Particles::CodeParticleAffector& affector = *componentOf(*code, *system);
    // The component gets the node's text exactly as written.
    EXPECT_EQ(affector.m_shaderSource, code->m_code.m_source);
    // The class has no "m_affectType" row, so its components stay at this default.
    EXPECT_EQ(affector.m_affectType, Particles::ParticleAffectorBase::AFFECT_TYPE_CURRENT_POSITION);
}

namespace
{
// The scene runner's particle clouds: a green and a white cloud, ten new particles each a frame
// that live on, and a repel force at the green centre that lists only the green emitter. Per
// cloud, its width along x and the speed of its fastest particle.
struct Cloud
{
    float width = 0.0f;
    float speed = 0.0f;
    UInt32 count = 0;
    // Keyed by particle index so that a particle found in one frame can be looked up in a later
    // one. The order of the alive list may differ between frames.
    std::map<UInt32, glm::vec3> velocities; // by particle index
};

Cloud MeasureCloud(const Particles::ParticleBuffers& buffers, UInt32 slot)
{
    // Only the first `alive` entries of the alive list are meaningful. The list buffer is read
    // back whole, so the loop has to stop at this count.
    const UInt32 alive = ZorvaTest::ReadBackBuffer<UInt32>(buffers.m_aliveListCountBuffer).at(0);
    const std::vector<UInt32> list = ZorvaTest::ReadBackBuffer<UInt32>(buffers.m_aliveListBuffer);
    const std::vector<UInt32> slots = ZorvaTest::ReadBackBuffer<UInt32>(buffers.m_emitterBuffer);
    const auto positions = ZorvaTest::ReadBackBuffer<Particles::ParticlePosition>(buffers.m_positionBuffer);
    const auto velocities = ZorvaTest::ReadBackBuffer<Particles::ParticleVelocity>(buffers.m_velocityBuffer);
    Cloud cloud;
    // Starting values outside the range of real positions, so the first matching particle replaces
    // both.
    float low = 1e30f, high = -1e30f;
    for (UInt32 i = 0; i < alive; ++i)
    {
        // The alive list holds particle indices, and the slot, position and velocity buffers are
        // addressed by those indices and not by the place in the list.
        const UInt32 p = list[i];
        // Both clouds share the buffers of one system, so a particle's emitter slot is what tells
        // them apart.
        if (slots[p] != slot)
            continue;
        low = std::min(low, positions[p].m_position.x);
        high = std::max(high, positions[p].m_position.x);
        cloud.speed = std::max(cloud.speed, glm::length(velocities[p].m_velocity));
        cloud.velocities[p] = velocities[p].m_velocity;
        ++cloud.count;
    }
    // Without a matching particle `low` and `high` still hold their starting values, and their
    // difference would be a huge negative width.
    cloud.width = cloud.count > 0 ? high - low : 0.0f;
    return cloud;
}

template <typename T>
T* FindNamed(ZorvaTest::NodeTestRuntime& kit, const char* name)
{
    // Searches the layers of the loaded project and returns the first node with this name,
    // skipping entries without an instance. The cast is unchecked, so the caller has to ask for
    // the right class. Null means that no such node was found.
    for (auto& [layerId, nodes] : kit.m_runtime.m_project.m_nodes)
        for (auto& [id, node] : nodes)
            if (node.m_instance && std::strcmp(node.m_name, name) == 0)
                return static_cast<T*>(node.m_instance);
    return nullptr;
}
} // namespace

TEST_F(ParticleNodesTest, ARepelAffectorSpreadsOnlyTheCloudItLists)
{
    // Runs the same scene twice. The first pass keeps the force on throughout, and the second
    // switches it off halfway to show that its effect ends with it.
    for (const bool disableHalfway : {false, true})
    {
        // A runtime of its own for each pass, so that both start without particles. The fixture's
        // m_kit stays idle here.
        ZorvaTest::NodeTestRuntime kit;
        ASSERT_EQ(kit.load(ZORVA_SOURCE_DIR "/Tests/SceneRunner/Data/ParticleClouds.zorva"), 0);
        auto* system = FindNamed<ParticleSystemNode>(kit, "Particle system");
        auto* green = FindNamed<ShapeParticleEmitter>(kit, "Green cloud");
        auto* white = FindNamed<ShapeParticleEmitter>(kit, "White cloud");
        auto* repel = FindNamed<ForceParticleAffector>(kit, "Repel the green");
        ASSERT_TRUE(system && green && white && repel);
        // Indexed by frame number from 1 to 48; entry 0 is not used.
        Cloud greenAt[49], whiteAt[49];
        for (UInt32 frame = 1; frame <= 48; ++frame)
        {
            // Frame 24 is the last one with the force. The velocities compared below come from
            // frames 30 and 48, both well after the change.
            if (disableHalfway && frame == 25)
                repel->m_isEnabled = false;
            ASSERT_EQ(kit.runFrame(double(frame)), 0) << frame;
            // The buffers are read back within the frame, so the GPU work has to be finished
            // first.
            glFinish();
            const Particles::ParticleBuffers& buffers = buffersOf(*system);
            // The slot is read from the component, not assumed, since it depends on the order in
            // which the loaded emitters got theirs. The component has to exist from the first
            // frame on.
            greenAt[frame] = MeasureCloud(buffers, UInt32(componentOf(*green, *system)->m_emitterIndex));
            whiteAt[frame] = MeasureCloud(buffers, UInt32(componentOf(*white, *system)->m_emitterIndex));
            // The same frame boundary as in run(), which cannot be used because it drives m_kit
            // and not this runtime.
            Rendering::RenderInterface::EndFrame();
            ++Application::GetInstance().m_frameIndex;
            Rendering::RenderInterface::BeginFrame();
        }
        // Ten particles a frame for 48 frames make at most 480 per cloud, so more than 400 shows
        // that they live on and leaves some room.
        ASSERT_GT(greenAt[48].count, 400u);
        ASSERT_GT(whiteAt[48].count, 400u);
        EXPECT_GE(greenAt[48].width, 2.0f * whiteAt[48].width) << "the green cloud spreads";
        EXPECT_LE(whiteAt[48].width, 1.0001f) << "the white one stays within its sphere";
        // Exactly 0: the white particles start at rest, and the force, which lists just the green
        // emitter, must add nothing to them.
        EXPECT_EQ(whiteAt[48].speed, 0.0f);
        // Makes the comparison below mean something: if the green particles were at rest, equal
        // velocities would prove nothing.
        EXPECT_GT(greenAt[30].speed, 1.0f);
        // Without the force the green particles keep their velocities: nothing stale accelerates
        // them. With it, those inside its reach are still pushed.
        UInt32 same = 0, compared = 0;
        // Compares the particles found in both frames. Those made after frame 30 are left out, as
        // they have no earlier velocity.
        for (const auto& [particle, velocity] : greenAt[30].velocities)
            if (const auto later = greenAt[48].velocities.find(particle); later != greenAt[48].velocities.end())
            {
                ++compared;
                // The tolerance grows with the speed but not below 1e-4: at speed 0.5 a change of
                // 1e-4 still counts as the same, at speed 20 one of 2e-3 does.
                same += glm::length(later->second - velocity) <= 1e-4f * std::max(1.0f, glm::length(velocity));
            }
        // About 300 green particles can exist by frame 30, so 200 matches are enough to keep the
        // result from resting on a few.
        ASSERT_GT(compared, 200u);
        // With the force off, each compared particle must have kept its velocity. With it on, more
        // than half must have changed, which shows that the first result comes from the disabling.
        if (disableHalfway)
            EXPECT_EQ(same, compared);
        else
            EXPECT_LT(same, compared / 2);
    }
}


TEST_F(ParticleNodesTest, ColliderSettingsAreClampedOnTheWayIntoTheComponent)
{
    ParticleSystemNode* system = addSystem();
    auto* shape = addComponent<ShapeParticleCollider>(*system);
    // Dampening is held to [0, 1]: 1.2 becomes 1 here, and the -0.5 of the depth collider becomes
    // 0.
    shape->m_dampeningFactor = 1.2f;
    shape->m_colliderSpread = 90.0f;
    shape->m_translate = glm::vec3(1, 2, 3);
    shape->m_rotate = glm::vec3(0, 90, 0);
    shape->m_scale = glm::vec3(2, 2, 2);
    shape->m_invertShape = true;
    shape->m_shape = static_cast<Particles::ShapeParticleCollider::Shape>(7);
    auto* depth = addComponent<DepthParticleCollider>(*system);
    // The three spreads cover the range: 90 degrees converts to half of pi, 270 is cut to 180 and
    // gives pi, and -10 becomes 0.
    depth->m_colliderSpread = 270.0f;
    depth->m_dampeningFactor = -0.5f;
    depth->m_depthThickness = 0.25f;
    auto* raytraced = addComponent<RaytracedParticleCollider>(*system);
    raytraced->m_colliderSpread = -10.0f;
    raytraced->m_rayPushoff = 2.0f;
    auto* procedural = addComponent<ProceduralParticleCollider>(*system);
    auto* texture = m_kit->create<ZorvaTest::TestTextureNode>();
    ASSERT_NE(texture, nullptr);
    m_kit->connect(*procedural, "m_sdf", *texture); // not a procedural node
    run();

    const Particles::ShapeParticleCollider& s = *componentOf(*shape, *system);
    EXPECT_EQ(s.m_dampeningFactor, 1.0f);
    EXPECT_EQ(s.m_colliderSpread, 1.5707964f);
    glm::mat4 expected(1.0f);
    // Builds the reference matrix from the same translation, rotation in degrees and scale. The
    // comparison is exact, so a different order of rotation or scaling in the node would show up.
    RecomposeMatrixFromComponents(glm::vec3(1, 2, 3), glm::vec3(0, 90, 0), glm::vec3(2), expected);
    EXPECT_EQ(s.m_transform, expected);
    EXPECT_TRUE(s.m_invertShape);
    EXPECT_EQ(s.m_shape, Particles::ShapeParticleCollider::SHAPE_BOX) << "a word beyond the shapes";
    const Particles::DepthParticleCollider& d = *componentOf(*depth, *system);
    EXPECT_EQ(d.m_colliderSpread, 3.1415927f);
    EXPECT_EQ(d.m_dampeningFactor, 0.0f);
    EXPECT_EQ(d.m_depthThickness, 0.25f);
    const Particles::RaytracedParticleCollider& r = *componentOf(*raytraced, *system);
    EXPECT_EQ(r.m_colliderSpread, 0.0f);
    EXPECT_EQ(r.m_rayPushoff, 2.0f);
    const Particles::ProceduralParticleCollider& p = *componentOf(*procedural, *system);
    EXPECT_FALSE(p.m_sdf.isValid());
    EXPECT_EQ(p.m_sdf.m_handle, 0u);
    // The casts to the common base give the list one type. The shape collider is left out because
    // it has a placement of its own.
    for (const Particles::ParticleColliderBase* collider : {static_cast<const Particles::ParticleColliderBase*>(&d), static_cast<const Particles::ParticleColliderBase*>(&r), static_cast<const Particles::ParticleColliderBase*>(&p)})
    {
        EXPECT_EQ(collider->m_transform, glm::mat4(1.0f)) << "no placement of their own";
        // One expectation for both outcomes: the raytraced and procedural colliders still have the
        // default 0.1, and the depth collider, set to -0.5 above, does not.
        EXPECT_EQ(collider->m_dampeningFactor == 0.1f, collider != &d);
    }
}

TEST_F(ParticleNodesTest, ARaytracedColliderAsksForTheStructureOnlyWhileItKeepsAComponent)
{
    const UInt32 bit = Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
    // A reference to the lighting system's live requirement bits, so each check reads what the
    // latest frame left. Only the one bit is tested, since others may be set.
    UInt32& requirements = m_kit->m_runtime.m_lightingSystem.m_requirements;
    auto* collider = m_kit->create<RaytracedParticleCollider>();
    ASSERT_NE(collider, nullptr);
    run();
    // The collider is enabled and has been updated here, so being enabled is not enough to ask for
    // the structure; it takes a component.
    EXPECT_EQ(requirements & bit, 0u) << "connected to no particle system";

    ParticleSystemNode* first = addSystem();
    ParticleSystemNode* second = addSystem();
    m_kit->connect(*collider, *first);
    m_kit->connect(*collider, *second);
    run();
    EXPECT_NE(componentOf(*collider, *first), nullptr);
    EXPECT_NE(componentOf(*collider, *second), nullptr);
    // Two components still make one request, as the bit is either set or not.
    EXPECT_EQ(requirements & bit, bit);

    collider->m_isEnabled = false;
    run();
    EXPECT_EQ(componentOf(*collider, *first), nullptr);
    // The request does not stay behind once made: the bit is gone after a frame in which the
    // collider keeps no component, though both connections are still there.
    EXPECT_EQ(requirements & bit, 0u) << "disabled";
}
