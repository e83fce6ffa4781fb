// The particle system's frame rules without GPU storage: time steps, flag filtering, list orders,
// and which components and particle systems take part. The GPU passes are in ParticleSystemGLTest.cpp.

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/ParticleRecords.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Scene/Scene.h"

#include "Particles/ParticleTestComponents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Particles;

namespace
{
using namespace ZorvaTest;

// Runs one table of inputs through ComputeTimeSteps and checks both outputs: the step after
// clamping and the step that is only scaled.
TEST(ParticleTimeSteps, ClampScaleAndDirection)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        UInt32 timestep;
        float elapsed, scale;
        UInt32 frameRate;
        float expected, expectedUnclamped;
    };
    // The clamp comes before the scale. For Delta, 0.5 s is cut to 1/24 = 0.0416667 and then
    // doubled to 0.0833333, while the unclamped output is 0.5 * 2 = 1. Fixed at 60 frames per
    // second cuts to 1/60 first, giving 2/60. A negative elapsed time, or an input that is
    // infinite or not a number, has to give 0 in both outputs, so that no such value reaches the
    // simulation.
    const Case cases[] = {
        {"Delta clamps to a 24th", Emitter::TIMESTEP_DELTA, 0.5f, 2.0f, 60, 0.083333336f, 1.0f},
        {"Fixed clamps to the frame first", Emitter::TIMESTEP_FIXED, 0.5f, 2.0f, 60, 2.0f / 60.0f, 1.0f},
        {"Fixed without a frame rate is Delta", Emitter::TIMESTEP_FIXED, 0.5f, 2.0f, 0, 0.083333336f, 1.0f},
        {"time going back restarts: no step", Emitter::TIMESTEP_DELTA, -0.5f, 2.0f, 60, 0.0f, 0.0f},
        {"a negative scale runs backwards", Emitter::TIMESTEP_DELTA, 0.5f, -2.0f, 60, -0.083333336f, -1.0f},
        {"Fixed with a negative scale", Emitter::TIMESTEP_FIXED, 0.5f, -2.0f, 60, -2.0f / 60.0f, -1.0f},
        {"a short step is kept", Emitter::TIMESTEP_DELTA, 0.01f, 1.0f, 60, 0.01f, 0.01f},
        {"another time step is not clamped", 7, 0.5f, 2.0f, 60, 1.0f, 1.0f},
        {"paused", Emitter::TIMESTEP_DELTA, 0.0f, 2.0f, 60, 0.0f, 0.0f},
        {"infinite scale", Emitter::TIMESTEP_DELTA, 0.5f, inf, 60, 0.0f, 0.0f},
        {"scale not a number", Emitter::TIMESTEP_DELTA, 0.5f, nan, 60, 0.0f, 0.0f},
        {"step not a number", Emitter::TIMESTEP_DELTA, nan, 1.0f, 60, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        // The start value of -1 differs from the zeros that the paused and non-finite rows expect,
        // so a call that returned early without writing its outputs would fail there.
        float elapsed = -1.0f, unclamped = -1.0f;
        Particles::Internal::ComputeTimeSteps(c.timestep, c.elapsed, c.scale, c.frameRate, elapsed, unclamped);
        // The expected values are rounded decimals, so the comparison allows the few units in the
        // last place that EXPECT_FLOAT_EQ accepts.
        EXPECT_FLOAT_EQ(elapsed, c.expected) << c.name;
        EXPECT_FLOAT_EQ(unclamped, c.expectedUnclamped) << c.name;
    }
}

TEST(ParticleFlagFiltering, APassChangesOnlySlotsWhereItsFlagsAreNew)
{
    // Holds the flags already applied to each slot and is updated by every call below that finds
    // new ones, so the order of the calls matters. Motion first marks slots 0 to 2, so mask 0b1100
    // then leaves slot 3 alone, and acceleration is still new to slots 0 and 1.
    UInt32 applied[ParticleSystem::kMaxEmitterIndexCount] = {};
    EXPECT_EQ(Particles::Internal::FilterEmitterMask(0b0111, PARTICLE_FLAG_MOTION, applied), 0b0111u);
    EXPECT_EQ(Particles::Internal::FilterEmitterMask(0b0110, PARTICLE_FLAG_MOTION, applied), 0u) << "equal flags: no update";
    EXPECT_EQ(Particles::Internal::FilterEmitterMask(0b1100, PARTICLE_FLAG_MOTION, applied), 0b1000u) << "only the new slot";
    EXPECT_EQ(Particles::Internal::FilterEmitterMask(0b0011, PARTICLE_FLAG_ACCELERATION, applied), 0b0011u) << "other flags";
    EXPECT_EQ(Particles::Internal::FilterEmitterMask(0b1111, 0, applied), 0u) << "the dummy (no flags) never updates";
    // Flags accumulate: acceleration was added to slot 0 without removing motion. Slot 3 was last
    // changed by the motion pass, because the pass without flags leaves the array as it was.
    EXPECT_EQ(applied[0], UInt32(PARTICLE_FLAG_MOTION | PARTICLE_FLAG_ACCELERATION));
    EXPECT_EQ(applied[3], UInt32(PARTICLE_FLAG_MOTION));
}

TEST(ParticleFlagFiltering, LitSlotsCoveringTheAllocatedOnesMeanAll)
{
    UInt32 applied[ParticleSystem::kMaxEmitterIndexCount] = {};
    EXPECT_EQ(Particles::Internal::ComputeLitMask(applied, 0b111), 0u);
    applied[0] = PARTICLE_FLAG_COLOR;
    applied[1] = PARTICLE_FLAG_LIGHTING | PARTICLE_FLAG_COLOR;
    // The second argument marks the allocated slots 0 and 1. Slot 1 alone is lit, so the result is
    // its own bit.
    EXPECT_EQ(Particles::Internal::ComputeLitMask(applied, 0b011), 0b010u);
    applied[0] |= PARTICLE_FLAG_LIGHTING;
    // Once both allocated slots are lit, the result widens from 0b011 to all 32 bits instead of
    // naming the two slots.
    EXPECT_EQ(Particles::Internal::ComputeLitMask(applied, 0b011), 0xFFFFFFFFu);
}

class ParticleSystemLists : public ::testing::Test
{
protected:
    // The trace is a global that outlives each fixture object, so text from an earlier test has to
    // be removed here.
    void SetUp() override { g_particleTrace.clear(); }

    // The declaration order matters: m_emitter is created from m_scene, so the scene must come
    // first. Destruction runs in reverse, so the emitter reference and the system go before the
    // scene.
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    ParticleSystem m_system;
    ObjectRef<Emitter> m_emitter = m_scene->createObject<Emitter>();
};

// Copies the priorities in list order, so a sort can be checked by its values without comparing
// component pointers.
std::vector<float> Priorities(const ComponentList& list)
{
    std::vector<float> priorities;
    for (const System::ComponentEntry& entry : list)
        priorities.push_back(entry.m_component->m_priority);
    return priorities;
}

TEST_F(ParticleSystemLists, ListsAreWalkedByFlagsAndPriority)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The entries are created out of order on purpose, with flags and priorities mixed, so a sort
    // that did nothing would fail.
    const struct
    {
        UInt32 flags;
        float priority;
    } affectors[] = {{PARTICLE_FLAG_MOTION, 2}, {0, -5}, {PARTICLE_FLAG_ACCELERATION, 3}, {PARTICLE_FLAG_MOTION, 1},
                     {PARTICLE_FLAG_ACCELERATION, nan}};
    for (const auto& a : affectors)
        m_system.createComponent<TestAffector>(m_emitter, a.flags)->m_priority = a.priority;
    // Lists are keyed by the emitter's id. The pointer is dereferenced unchecked because the loop
    // above has just added components for this emitter.
    ComponentList& list = *m_system.m_affectors.find(m_emitter->m_id);
    Particles::Internal::SortAffectors(list);
    const std::vector<float> order = Priorities(list);
    // Stops the test here if the size is wrong, since the checks below index up to order[4].
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], 1.0f) << "motion (2) first, by priority";
    EXPECT_EQ(order[1], 2.0f);
    EXPECT_EQ(order[2], 3.0f) << "then acceleration (1), a NaN priority last among them";
    // NaN is not equal to itself, so it needs isnan. This is also why the affectors are checked
    // one by one and not as a whole vector.
    EXPECT_TRUE(std::isnan(order[3]));
    EXPECT_EQ(order[4], -5.0f) << "the dummy's flags (0) last";

    // With -1 this shader would come first if priority alone decided. It must still end up last,
    // because the flags are compared before the priority.
    m_system.createComponent<TestShader>(m_emitter, PARTICLE_FLAG_LIGHTING)->m_priority = -1.0f;
    m_system.createComponent<TestShader>(m_emitter)->m_priority = 4.0f;
    m_system.createComponent<TestShader>(m_emitter)->m_priority = 0.5f;
    ComponentList& shaders = *m_system.m_shaders.find(m_emitter->m_id);
    Particles::Internal::SortShaders(shaders);
    EXPECT_EQ(Priorities(shaders), (std::vector<float>{0.5f, 4.0f, -1.0f})) << "the lighting shader after the colours";
}

TEST_F(ParticleSystemLists, ComponentsOfGoneEmittersAreDeletedAndNothingRunsWithoutStorage)
{
    // The components are split over two emitters, so destroying one can be told apart from
    // clearing everything.
    const ObjectRef<Emitter> other = m_scene->createObject<Emitter>();
    ASSERT_NE(m_system.createComponent<TestAffector>(m_emitter), nullptr);
    ASSERT_NE(m_system.createComponent<TestCollider>(other), nullptr);
    ASSERT_NE(m_system.createComponent<TestRenderer>(other), nullptr);
    EXPECT_EQ(m_system.createComponent<TestRenderer>(ObjectRef<Emitter>()), nullptr) << "no entity, no component";
    EXPECT_EQ(m_system.m_affectors.size(), 1u);
    EXPECT_EQ(m_system.m_colliders.size(), 1u);
    EXPECT_EQ(m_system.m_renderers.size(), 1u);

    // Neither particle system has storage: no entry, no pass.
    EXPECT_EQ(m_system.update(*m_scene, 1.0f / 60.0f), 0);
    EXPECT_EQ(m_system.m_emitterEntries.size(), 0u);
    EXPECT_EQ(m_system.preDraw(*m_scene), 0);
    EXPECT_EQ(m_system.postProcess(*m_scene), 0);
    // An empty trace proves that no phase of the affector, collider or renderer was called,
    // although all three are registered.
    EXPECT_EQ(g_particleTrace, "");

    m_scene->destroyObject(other);
    EXPECT_EQ(m_system.update(*m_scene, 1.0f / 60.0f), 0);
    EXPECT_EQ(m_system.m_colliders.size(), 0u) << "its list went with its last component";
    EXPECT_EQ(m_system.m_renderers.size(), 0u);
    // The affector belongs to m_emitter, which is still alive, so its list must survive the
    // clean-up.
    EXPECT_EQ(m_system.m_affectors.size(), 1u);
}
} // namespace
