// The particle buffers on llvmpipe: creation and reset, the compaction against a CPU reference,
// dispatch arguments, bounds and the read-back ring.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Rendering/GpuScratch.h"

#include "Support/LogCapture.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <cstring>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
using ParticleBuffersGL = ParticleGLFixture;

TEST_F(ParticleBuffersGL, CreateLeavesEveryIndexFreeAndTheCountsAtZero)
{
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(1000), 0);
    EXPECT_EQ(b.getMaxParticleCount(), 1000u);
    EXPECT_EQ(ReadFirst<UInt32>(b.m_deadListCountBuffer), 1000u);
    EXPECT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), 0u);
    std::vector<UInt32> dead = ReadBackBuffer<UInt32>(b.m_deadListBuffer);
    std::sort(dead.begin(), dead.end());
    EXPECT_EQ(dead, Iota(1000));
    for (const auto* perEmitter : {&b.m_perEmitterCountBuffer, &b.m_perEmitterFlagsBuffers[0], &b.m_perEmitterFlagsBuffers[1]})
        EXPECT_EQ(ReadBackBuffer<UInt32>(*perEmitter), std::vector<UInt32>(32, 0u));
    EXPECT_EQ(b.m_deadListCountBuffer.getCapacity(), ParticleBuffers::kDeadListCountWords);
    EXPECT_EQ(b.m_aliveListCountBuffer.getCapacity(), 1u);

    // Again at the same size: made anew and reset. A count of 0 makes room for one particle.
    Upload(b.m_aliveListCountBuffer, std::vector<UInt32>{77});
    b.m_resetSystem = true;
    ASSERT_EQ(b.create(1000), 0);
    EXPECT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), 0u);
    EXPECT_FALSE(b.m_resetSystem);
    ASSERT_EQ(b.create(0), 0);
    EXPECT_EQ(b.getMaxParticleCount(), 1u);
    EXPECT_EQ(ReadBackBuffer<UInt32>(b.m_deadListBuffer), std::vector<UInt32>{0});
    EXPECT_EQ(ReadFirst<UInt32>(b.m_deadListCountBuffer), 1u);
    EXPECT_EQ(b.m_perEmitterCountBuffer.getCapacity(), 32u);

    EXPECT_EQ(b.destroy(), 0);
    EXPECT_FALSE(b.isCreated());
    EXPECT_EQ(b.getMaxParticleCount(), 0u);
}

// What compaction must leave: survivors grouped by ascending slot in list order, the dead behind
// the free indices in list order.
struct CompactionReference
{
    std::vector<UInt32> alive;
    std::vector<UInt32> counts = std::vector<UInt32>(32, 0);
    std::vector<UInt32> offsets = std::vector<UInt32>(32, 0);
    std::vector<UInt32> dead;
    std::vector<float> ages;

    CompactionReference(const std::vector<SeedParticle>& particles, const std::vector<UInt32>& indices, UInt32 killedSlots,
                        float elapsedTime)
    {
        std::vector<bool> survives(particles.size());
        for (size_t i = 0; i < particles.size(); ++i)
        {
            const float age = particles[i].age + elapsedTime;
            ages.push_back(age);
            survives[i] = particles[i].slot < 32 && (killedSlots & (1u << particles[i].slot)) == 0 && age < particles[i].life;
            if (!survives[i])
                dead.push_back(indices[i]);
        }
        for (UInt32 slot = 0; slot < 32; ++slot)
        {
            offsets[slot] = UInt32(alive.size());
            for (size_t i = 0; i < particles.size(); ++i)
                if (survives[i] && particles[i].slot == slot)
                    alive.push_back(indices[i]);
            counts[slot] = UInt32(alive.size()) - offsets[slot];
        }
    }

    // The lists and tables of `b` after its compaction, whose dead list held `freeBefore` (in
    // order) before.
    void expectIn(const ParticleBuffers& b, const std::vector<UInt32>& freeBefore) const
    {
        const UInt32 count = ReadFirst<UInt32>(b.m_aliveListCountBuffer);
        ASSERT_EQ(count, alive.size());
        std::vector<UInt32> list = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
        list.resize(count);
        EXPECT_EQ(list, alive);
        EXPECT_EQ(ReadBackBuffer<UInt32>(b.m_perEmitterCountBuffer), counts);
        EXPECT_EQ(ReadBackBuffer<UInt32>(b.m_perEmitterIndexBuffer), offsets);

        ASSERT_EQ(ReadFirst<UInt32>(b.m_deadListCountBuffer), freeBefore.size() + dead.size());
        const std::vector<UInt32> free = ReadBackBuffer<UInt32>(b.m_deadListBuffer);
        const auto appended = free.begin() + std::ptrdiff_t(freeBefore.size());
        EXPECT_EQ(std::vector<UInt32>(free.begin(), appended), freeBefore);
        EXPECT_EQ(std::vector<UInt32>(appended, appended + std::ptrdiff_t(dead.size())), dead);
    }
};

TEST_F(ParticleBuffersGL, CompactionGroupsSurvivorsBySlotInListOrder)
{
    constexpr UInt32 kCapacity = 1000;
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(kCapacity), 0);
    for (int i = 0; i < 4; ++i)
        b.m_emitterIndexDispenser.allocate();
    b.m_emitterIndexDispenser.release(3); // slot 3 free: its strays die
    b.m_emitterResetFlags = 1u << 2;      // slot 2 starts afresh

    // 300 listed particles over slots 0-3 in emission order, under shuffled indices; ages and lives
    // such that some reach their end at this step, and one life that is not a number.
    std::mt19937 random(7);
    std::vector<SeedParticle> particles;
    for (UInt32 i = 0; i < 300; ++i)
    {
        const UInt32 slot = (i * 7 + i / 50) % 4;
        const float age = float(random() % 100) / 50.0f;
        const float life = float(random() % 100) / 40.0f + 0.1f;
        particles.push_back({slot, age, life});
    }
    particles[5].life = std::numeric_limits<float>::quiet_NaN();
    std::vector<UInt32> indices = Iota(kCapacity);
    std::shuffle(indices.begin(), indices.end(), random);
    indices.resize(particles.size());
    Seed(b, particles, indices);
    Upload(b.m_perEmitterFlagsBuffers[1], std::vector<UInt32>(32, 0xF));
    Upload(b.m_perEmitterFlagsBuffers[0], std::vector<UInt32>(32, 0x5));
    std::vector<UInt32> freeBefore = ReadBackBuffer<UInt32>(b.m_deadListBuffer);
    freeBefore.resize(kCapacity - particles.size());

    ASSERT_EQ(b.compactBuffers(0.5f), 0);
    const CompactionReference expected(particles, indices, (1u << 2) | (1u << 3), 0.5f);
    ASSERT_GT(expected.counts[0], 0u);
    ASSERT_GT(expected.counts[1], 0u);
    ASSERT_GT(expected.dead.size(), 150u);
    expected.expectIn(b, freeBefore);

    const std::vector<float> ages = ReadBackBuffer<float>(b.m_ageBuffer);
    for (size_t i = 0; i < particles.size(); ++i)
        ASSERT_EQ(ages[indices[i]], expected.ages[i]) << i;

    // The flags of the other frame are kept; the new current ones start at 0.
    EXPECT_EQ(b.m_currentBufferIndex, 1u);
    EXPECT_EQ(ReadBackBuffer<UInt32>(b.m_perEmitterFlagsBuffers[1]), std::vector<UInt32>(32, 0));
    EXPECT_EQ(ReadBackBuffer<UInt32>(b.m_perEmitterFlagsBuffers[0]), std::vector<UInt32>(32, 0x5));
    EXPECT_EQ(b.m_emitterResetFlags, 0u);

    // Once compacted, a compaction of nothing changes nothing.
    ASSERT_EQ(b.compactBuffers(0.0f), 0);
    std::vector<UInt32> list = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
    list.resize(expected.alive.size());
    EXPECT_EQ(list, expected.alive);
}

// Lists of many groups of 64: each slot's and the dead's places come from the scan of every group's
// counts, whose blocks of 1024 cells carry into each other. Runs of one slot shorter and longer
// than a group, particles that die among them, a slot killed whole and one no longer in use below
// slots in use, under shuffled indices.
TEST_F(ParticleBuffersGL, CompactionKeepsListOrderOverManyGroups)
{
    struct Case
    {
        UInt32 capacity, listed;
    };
    // Six rows of counts (five slots in use, the dead) and the cell behind them: 170 groups fit one
    // block of 1024 cells of the scan, 171 spill into a second. 65536 groups are more than a loop
    // runs on llvmpipe (it ends one after 65535 iterations): a walk over the groups loses the last.
    const Case cases[] = {{20000, 10880}, {20000, 10881}, {4194304, 4194304}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.listed);
        ParticleBuffers& b = buffers();
        ASSERT_EQ(b.create(c.capacity), 0);
        for (int i = 0; i < 6; ++i)
            b.m_emitterIndexDispenser.allocate();
        b.m_emitterIndexDispenser.release(1);
        b.m_emitterResetFlags = 1u << 4;
        std::mt19937 random(c.listed);
        std::vector<SeedParticle> particles;
        while (particles.size() < c.listed)
        {
            const UInt32 slot = UInt32(random() % 6), run = 1 + UInt32(random() % 150);
            for (UInt32 i = 0; i < run && particles.size() < c.listed; ++i)
                particles.push_back({slot, 0.0f, random() % 5 == 0 ? 0.25f : 10.0f});
        }
        std::vector<UInt32> indices = Iota(c.capacity);
        std::shuffle(indices.begin(), indices.end(), random);
        indices.resize(c.listed);
        Seed(b, particles, indices);
        std::vector<UInt32> freeBefore = ReadBackBuffer<UInt32>(b.m_deadListBuffer);
        freeBefore.resize(c.capacity - c.listed);

        ASSERT_EQ(b.compactBuffers(0.5f), 0);
        CompactionReference(particles, indices, (1u << 1) | (1u << 4), 0.5f).expectIn(b, freeBefore);
        NextFrame();
    }
}

TEST_F(ParticleBuffersGL, CountsPastTheCapacityAreBoundedBeforeCompaction)
{
    // An emitter overran the dead list: the counts claim more than the buffers hold.
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(100), 0);
    b.m_emitterIndexDispenser.allocate();
    std::vector<SeedParticle> particles(100, SeedParticle{0, 0.0f, 10.0f});
    Seed(b, particles, Iota(100));
    Upload(b.m_aliveListCountBuffer, std::vector<UInt32>{250});
    Upload(b.m_deadListCountBuffer, std::vector<UInt32>{0xFFFFFFF0u}); // taken below zero
    ASSERT_EQ(b.compactBuffers(0.1f), 0);
    EXPECT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), 100u);
    EXPECT_EQ(ReadFirst<UInt32>(b.m_deadListCountBuffer), 0u);
}

TEST_F(ParticleBuffersGL, DispatchArgumentsCoverTheMaskedSlots)
{
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(64), 0);
    std::vector<UInt32> counts(32, 0);
    counts[0] = 70;
    counts[1] = 9;
    counts[2] = 130;
    Upload(b.m_perEmitterCountBuffer, counts);
    Upload(b.m_aliveListCountBuffer, std::vector<UInt32>{209});

    const auto command = [&](UInt32 mask, UInt32 groupSize) {
        Rendering::BufferRange range = Rendering::RenderInterface::AllocateDispatchCommands(1);
        EXPECT_EQ(b.writeDispatchArgs(range, groupSize, mask), 0);
        const std::vector<UInt32> words = ReadBackBuffer<UInt32>(*range.getBuffer());
        return std::vector<UInt32>(words.begin() + range.m_start * 3, words.begin() + range.m_start * 3 + 3);
    };
    EXPECT_EQ(command(0b101, 64), (std::vector<UInt32>{4, 1, 1})) << "ceil(200 / 64)";
    EXPECT_EQ(command(0b010, 64), (std::vector<UInt32>{1, 1, 1}));
    EXPECT_EQ(command(0b1000, 64), (std::vector<UInt32>{0, 1, 1})) << "an empty slot";
    EXPECT_EQ(command(0xFFFFFFFF, 256), (std::vector<UInt32>{1, 1, 1})) << "all: the alive count";

    // More groups than one axis takes fold into y: 5,000,000 / 64 = 78125 groups in 2 rows.
    counts[0] = 5000000;
    Upload(b.m_perEmitterCountBuffer, counts);
    EXPECT_EQ(command(0b1, 64), (std::vector<UInt32>{39063, 2, 1}));
}

TEST_F(ParticleBuffersGL, BoundsAreExactForTheMaskedSlots)
{
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(1100), 0);
    for (int i = 0; i < 3; ++i)
        b.m_emitterIndexDispenser.allocate();
    // 1025 particles in slot 1 (two partial bounds), a few far away in slots 0 and 2.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
    std::vector<SeedParticle> particles;
    glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    for (UInt32 i = 0; i < 1025; ++i)
    {
        const glm::vec3 p(coordinate(random), coordinate(random) + 20.0f, coordinate(random));
        particles.push_back({1, 0.0f, 10.0f, p});
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    for (UInt32 slot : {0u, 2u, 0u, 2u})
        particles.push_back({slot, 0.0f, 10.0f, glm::vec3(100.0f * (slot + 1))});
    Seed(b, particles, Iota(UInt32(particles.size())));
    ASSERT_EQ(b.compactBuffers(0.0f), 0); // grouped by slot

    ASSERT_EQ(b.computeAABB(0b010), 0);
    EXPECT_EQ(ReadFirst<UInt32>(ParticleBuffers::s_boundsCountBuffer), 2u);
    const ParticleBounds bounds = ReadFirst<ParticleBounds>(b.m_aabbBuffer);
    EXPECT_EQ(glm::vec3(bounds.m_min), low);
    EXPECT_EQ(glm::vec3(bounds.m_max), high);
    UInt32 count = 0;
    std::memcpy(&count, &bounds.m_min.w, 4);
    EXPECT_EQ(count, 1025u);

    ASSERT_EQ(b.computeAABB(0xFFFFFFFF), 0);
    const ParticleBounds all = ReadFirst<ParticleBounds>(b.m_aabbBuffer);
    EXPECT_EQ(glm::vec3(all.m_max), glm::vec3(300.0f));
    EXPECT_EQ(all.m_min.y, std::min(low.y, 100.0f));

    ASSERT_EQ(b.computeAABB(0b1000), 0) << "a slot without particles";
    const ParticleBounds none = ReadFirst<ParticleBounds>(b.m_aabbBuffer);
    EXPECT_GT(none.m_min.x, none.m_max.x);
}

TEST_F(ParticleBuffersGL, TheAliveCountComesBackFiveFramesLateAndAMissingRingSlotReadsZero)
{
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(64), 0);
    b.m_emitterIndexDispenser.allocate();
    Seed(b, std::vector<SeedParticle>(10, SeedParticle{0, 0.0f, 100.0f}), Iota(10));
    std::vector<UInt32> read;
    for (int frame = 0; frame < 7; ++frame)
    {
        ASSERT_EQ(b.compactBuffers(0.01f), 0);
        ASSERT_EQ(b.compactBuffers(0.01f), 0) << "a second compaction in a frame reads and writes the same slot";
        read.push_back(b.m_particleCount);
        NextFrame();
    }
    EXPECT_EQ(read, (std::vector<UInt32>{0, 0, 0, 0, 0, 10, 10}));

    // A ring slot that has no storage: its frames compact as the others and read 0 five frames on.
    const UInt32 missing = (b.m_asyncReadbackState.getWriteIndex() + 2) % 5;
    b.m_asyncReadbackBuffers[missing].destroy();
    read.clear();
    for (int frame = 0; frame < 5; ++frame)
    {
        ASSERT_EQ(b.compactBuffers(0.01f), 0);
        read.push_back(b.m_particleCount);
        NextFrame();
    }
    EXPECT_EQ(read, (std::vector<UInt32>{10, 0, 10, 10, 10}));

    // A reset starts the ring over.
    ASSERT_EQ(b.resetBuffers(), 0);
    ASSERT_EQ(b.compactBuffers(0.01f), 0);
    EXPECT_EQ(b.m_particleCount, 0u);
}

TEST_F(ParticleBuffersGL, OperationsOnBuffersWithoutStorageFailCleanly)
{
    LogCapture log;
    ParticleBuffers& b = buffers();
    Rendering::BufferRange range = Rendering::RenderInterface::AllocateDispatchCommands(1);
    EXPECT_EQ(b.compactBuffers(0.1f), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_EQ(b.resetBuffers(), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_EQ(b.computeAABB(0xFFFFFFFF), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_EQ(b.writeDispatchArgs(range, 64), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The particle buffers were not created"));
}
} // namespace
