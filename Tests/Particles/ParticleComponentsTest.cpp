// The particle component bases without GPU storage: emission counts, emitter slots and masks.

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Scene/Scene.h"

#include "Particles/ParticleTestComponents.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Particles;

namespace
{
using ZorvaTest::TestEmitter;

// Large enough that capacity cuts nothing at rate 1: a 60th of a second makes at most 167
// particles due.
constexpr UInt32 kLargeCapacity = 1000000;

// Carries the two values AdvanceEmission updates from call to call, so successive next() calls
// behave like the frames of one emitter. A fresh EmissionRun stands for an emitter that has
// emitted nothing.
struct EmissionRun
{
    double accumulator = 0.0;
    UInt64 total = 0;

    UInt32 next(float rate, float elapsedTime, UInt32 capacity = kLargeCapacity, bool allowRespawn = true, UInt32 maxCount = 0)
    {
        return ParticleEmitterBase::AdvanceEmission(accumulator, total, rate, elapsedTime, capacity, allowRespawn, maxCount);
    }
};

// Rate 1 makes 10000 particles due per second, so a 60th adds 166.67. The running sums 166.67,
// 333.33, 500 and 666.67 have floors 166, 333, 500 and 666, whose differences are the expected
// counts. The fraction has to carry over between calls; flooring each frame alone would give 166
// four times.
TEST(ParticleEmission, RateOneOverSixtiethsEmitsTheFloorOfTheAccumulatedAmount)
{
    EmissionRun run;
    std::vector<UInt32> counts;
    for (int frame = 0; frame < 4; ++frame)
        counts.push_back(run.next(1.0f, 1.0f / 60.0f));
    EXPECT_EQ(counts, (std::vector<UInt32>{166, 167, 167, 166}));
    EXPECT_EQ(run.total, 666u);
}

// Twenty frames make about 3333 due, so the bound of 1000 is reached on the way, in the sixth
// frame. The later calls reuse the same run, which shows that the bound is applied per call:
// lifting it lets the emission go on without a reset.
TEST(ParticleEmission, WithoutRespawnTheMaximumBoundsTheTotalUntilReset)
{
    EmissionRun run;
    UInt64 emitted = 0;
    for (int frame = 0; frame < 20; ++frame)
        emitted += run.next(1.0f, 1.0f / 60.0f, kLargeCapacity, false, 1000);
    EXPECT_EQ(emitted, 1000u);
    EXPECT_EQ(run.next(1.0f, 1.0f / 60.0f, kLargeCapacity, false, 1000), 0u) << "none until reset";
    EXPECT_GT(run.next(1.0f, 1.0f / 60.0f, kLargeCapacity, true, 1000), 0u) << "with respawn the maximum does not bound";
    EXPECT_GT(run.next(1.0f, 1.0f / 60.0f, kLargeCapacity, false, 0), 0u) << "a maximum of 0 does not bound";
}

TEST(ParticleEmission, NothingFromNegativeRatesOrTimesAndTheCapacityCutIsNotMadeUpLater)
{
    EmissionRun run;
    EXPECT_EQ(run.next(-1.0f, 0.5f), 0u);
    EXPECT_EQ(run.next(0.0f, 0.5f), 0u);
    EXPECT_EQ(run.next(1.0f, -0.5f), 0u);
    EXPECT_EQ(run.accumulator, 0.0) << "the accumulator never goes below 0";

    // 10000 / 64 is 156.25, so 156 are due.
    EXPECT_EQ(run.next(1.0f, 1.0f / 64.0f, 40), 40u) << "156 due, 40 fit";
    // The total advances by the amount due, not by the 40 returned. That is what keeps the cut
    // particles from being due again in the next call.
    EXPECT_EQ(run.total, 156u);
    EXPECT_EQ(run.next(1.0f, 0.0f, 40), 0u) << "the 116 cut are not emitted later";
}

TEST(ParticleEmission, NonFiniteAndHugeRatesSaturate)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EmissionRun run;
    EXPECT_EQ(run.next(inf, 1.0f / 60.0f, 500), 500u);
    // The bound is 2^63, the first value a signed 64-bit integer cannot hold.
    EXPECT_LT(run.accumulator, 9223372036854775808.0);
    EXPECT_EQ(run.next(inf, 1.0f / 60.0f, 500), 0u) << "saturated: nothing further";
    // Infinity times zero is NaN, which would stick in the accumulator if it were added.
    EXPECT_EQ(run.next(inf, 0.0f, 500), 0u) << "infinity over no time adds nothing";

    EmissionRun huge;
    EXPECT_EQ(huge.next(1e30f, 1.0f, 0xFFFFFFFFu), 0xFFFFFFFFu) << "the count saturates at 32 bits";
    EmissionRun notANumber;
    EXPECT_EQ(notANumber.next(nan, 1.0f), 0u);
    EXPECT_EQ(notANumber.accumulator, 0.0);
}

// Member order matters: m_emitter is created through m_scene, so the scene has to be declared
// first. Destruction runs the other way, so the system goes before the scene.
class ParticleComponents : public ::testing::Test
{
protected:
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    ParticleSystem m_system;
    ObjectRef<Emitter> m_emitter = m_scene->createObject<Emitter>();

    ParticleBuffers& buffers() { return *m_emitter->getParticleBuffers(); }
};

// The buffers object exists, but create() is not called on it. Half a second makes 5000 due; the
// total records them although the call returns 0.
TEST_F(ParticleComponents, EmittersWithoutStorageCountButEmitNothing)
{
    TestEmitter* emitter = m_system.createComponent<TestEmitter>(m_emitter);
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->m_emitterIndex, 0);
    EXPECT_EQ(emitter->m_scene, m_scene.get());
    EXPECT_EQ(emitter->computeEmittedParticleCount(0.5f), 0u);
    EXPECT_EQ(emitter->m_emittedParticleTotal, 5000u);
    EXPECT_EQ(emitter->reset(), 0);
    EXPECT_EQ(emitter->m_emittedParticleTotal, 0u);
}

TEST_F(ParticleComponents, TheThirtyThirdEmitterGetsNoSlotAndAReleasedSlotComesBackOnce)
{
    ZorvaTest::LogCapture log;
    std::vector<TestEmitter*> emitters;
    for (int i = 0; i < 32; ++i)
        emitters.push_back(m_system.createComponent<TestEmitter>(m_emitter));
    EXPECT_EQ(emitters[31]->m_emitterIndex, 31);
    // One bit per slot, so 32 emitters set the whole word.
    EXPECT_EQ(buffers().m_emitterResetFlags, 0xFFFFFFFFu) << "each new slot starts afresh at the next compaction";
    EXPECT_TRUE(log.messages().empty());

    TestEmitter* extra = m_system.createComponent<TestEmitter>(m_emitter);
    ASSERT_NE(extra, nullptr) << "the component exists without a slot";
    EXPECT_EQ(extra->m_emitterIndex, -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to allocate the required emitter index (0x7: Out of memory)"});

    // Released by the binding, then deleted by the next update: the slot comes back once.
    ParticleSystem::destroyComponent(emitters[5]);
    // destroyComponent unbinds the component but leaves its deletion to the next update, so the
    // pointer may still be read here and not after the update below.
    EXPECT_FALSE(emitters[5]->m_object.isValid());
    EXPECT_EQ(m_system.update(*m_scene, 0.0f), 0);
    // All bits but bit 5, so the slotless extra emitter still holds no bit.
    EXPECT_EQ(buffers().m_emitterIndexDispenser.getAllocatedMask(), ~(1u << 5));
    // Takes the one free slot, so the creation after it must find none.
    EXPECT_EQ(m_system.createComponent<TestEmitter>(m_emitter)->m_emitterIndex, 5);
    EXPECT_EQ(m_system.createComponent<TestEmitter>(m_emitter)->m_emitterIndex, -1) << "slot 5 was not given back twice";
}

TEST_F(ParticleComponents, ResolvedMasksSayAllForEverySlotInUse)
{
    TestEmitter* slots[4];
    for (TestEmitter*& slot : slots)
        slot = m_system.createComponent<TestEmitter>(m_emitter); // slots 0-3 in use
    TestEmitter* component = slots[0];
    struct Case
    {
        UInt32 mask;
        UInt32 expected;
    };
    // With slots 0-3 in use, 0b1111 covers them all and widens to the full mask, 0b101 stays as it
    // is, and 0b110000 names unused slots alone and resolves to 0.
    const Case cases[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0b101, 0b101}, {0b1111, 0xFFFFFFFFu}, {0b110000, 0}, {0, 0}};
    for (const Case& c : cases)
    {
        component->m_emitterMask = c.mask;
        EXPECT_EQ(component->resolveEmitterMask(), c.expected) << std::hex << c.mask;
    }

    // No slot in use: every mask covers them all. No particle buffers: nothing.
    for (TestEmitter* slot : slots)
        ParticleSystem::destroyComponent(slot);
    // The slots were released by destroyComponent itself, with no update in between. The dummy is
    // an affector and takes no slot, so the set in use is empty here.
    auto* dummy = m_system.createComponent<DummyParticleAffector>(m_emitter);
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->m_emitterMask, 0u) << "the dummy is skipped by every pass";
    dummy->m_emitterMask = 0b10;
    EXPECT_EQ(dummy->resolveEmitterMask(), 0xFFFFFFFFu);
    m_scene->destroyObject(m_emitter);
    // The component outlives its object here; without buffers even a nonzero mask resolves to 0.
    EXPECT_EQ(dummy->resolveEmitterMask(), 0u);
}

TEST_F(ParticleComponents, EmitterObjectsTakeTheirIdsBuffersAfresh)
{
    // Read before the object is destroyed, as the reference cannot be followed afterwards.
    const UInt32 id = m_emitter->m_id;
    m_scene->destroyObject(m_emitter);
    // Something left slots in use in the buffers of the free id.
    Emitter probe;
    // The probe is not created by the scene; setting its id by hand reaches the table entry of the
    // id just released, so leftovers can be planted there.
    probe.m_id = id;
    ASSERT_NE(probe.getParticleBuffers(), nullptr);
    probe.getParticleBuffers()->m_emitterIndexDispenser.allocate();
    probe.getParticleBuffers()->m_resetSystem = true;

    const ObjectRef<Emitter> next = m_scene->createObject<Emitter>();
    // Without the same id the checks below would look at another table entry and prove nothing.
    ASSERT_EQ(next->m_id, id) << "ids are handed out again, last released first";
    EXPECT_EQ(next->getParticleBuffers()->m_emitterIndexDispenser.getAllocatedMask(), 0u);
    EXPECT_FALSE(next->getParticleBuffers()->m_resetSystem);

    // The table has 2048 entries; an id past it has no buffers.
    probe.m_id = 2047;
    EXPECT_NE(probe.getParticleBuffers(), nullptr);
    // The first id past the end and the largest possible one.
    for (UInt32 outside : {2048u, 0xFFFFFFFFu})
    {
        probe.m_id = outside;
        EXPECT_EQ(probe.getParticleBuffers(), nullptr) << outside;
    }
}
} // namespace
