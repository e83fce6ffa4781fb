// The emitter components on llvmpipe: a shape emitter lists its count alive with every attribute
// a new particle has, inside its shape as the transform places it; death and trail emitters emit
// on the particles of their source slots (the death emitter only where they die, and no more than
// its count); the screen emitter, and a trail emitter without sources, record nothing.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticleEmitters.h"
#include "Framework/Particles/ParticlePrograms.h"

#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/geometric.hpp>

#include <cmath>
#include <functional>
#include <set>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
using ShapeCheck = std::function<bool(const glm::vec3&)>;

// One row of the shape test: the emitter settings and the predicate that a local position must
// satisfy.
struct ShapeCase
{
    ShapeParticleEmitter::Shape shape;
    bool onSurface;
    ShapeCheck inside; // in the shape's own space
};

// The tolerance absorbs float rounding, since positions are transformed on the GPU and brought
// back here through an inverse matrix.
bool Near(float a, float b) { return std::fabs(a - b) <= 1e-4f; }
bool Within(float v, float bound) { return std::fabs(v) <= bound + 1e-4f; }
// Distance from the y axis, the axis of the cone, the cylinder and the disk.
float Radial(const glm::vec3& p) { return std::sqrt(p.x * p.x + p.z * p.z); }

// The shapes are of unit size around the origin; the cone has its tip there and widens upwards,
// its radius equal to y up to 1. Surface rows accept less than the closed hull: the cone and
// cylinder rows take the side without the caps, and the hemisphere row takes the dome without its
// flat base.
const ShapeCase kShapes[] = {
    {ShapeParticleEmitter::SHAPE_BOX, false, [](const glm::vec3& p) { return Within(p.x, 1) && Within(p.y, 1) && Within(p.z, 1); }},
    {ShapeParticleEmitter::SHAPE_BOX, true,
     [](const glm::vec3& p) {
         // A surface point lies within the box and has at least one coordinate at +1 or -1; the
         // second condition alone would also accept points on the extended planes of the faces.
         return Within(p.x, 1) && Within(p.y, 1) && Within(p.z, 1) &&
                (Near(std::fabs(p.x), 1) || Near(std::fabs(p.y), 1) || Near(std::fabs(p.z), 1));
     }},
    {ShapeParticleEmitter::SHAPE_CONE, false, [](const glm::vec3& p) { return p.y >= -1e-4f && p.y <= 1.0001f && Radial(p) <= p.y + 1e-4f; }},
    {ShapeParticleEmitter::SHAPE_CONE, true, [](const glm::vec3& p) { return p.y <= 1.0001f && Near(Radial(p), p.y); }},
    {ShapeParticleEmitter::SHAPE_SPHERE, false, [](const glm::vec3& p) { return glm::length(p) <= 1.0001f; }},
    {ShapeParticleEmitter::SHAPE_SPHERE, true, [](const glm::vec3& p) { return Near(glm::length(p), 1); }},
    {ShapeParticleEmitter::SHAPE_CYLINDER, false, [](const glm::vec3& p) { return Radial(p) <= 1.0001f && Within(p.y, 1); }},
    {ShapeParticleEmitter::SHAPE_CYLINDER, true, [](const glm::vec3& p) { return Near(Radial(p), 1) && Within(p.y, 1); }},
    {ShapeParticleEmitter::SHAPE_HEMISPHERE, false, [](const glm::vec3& p) { return glm::length(p) <= 1.0001f && p.y >= 0; }},
    {ShapeParticleEmitter::SHAPE_HEMISPHERE, true, [](const glm::vec3& p) { return Near(glm::length(p), 1) && p.y >= 0; }},
    // The triangle (-1,0,-1) (1,0,-1) (0,0,1): |x| <= (1 - z) / 2.
    {ShapeParticleEmitter::SHAPE_TRIANGLE, false,
     [](const glm::vec3& p) { return Near(p.y, 0) && p.z >= -1.0001f && std::fabs(p.x) <= (1 - p.z) / 2 + 1e-4f; }},
    {ShapeParticleEmitter::SHAPE_TRIANGLE, true,
     [](const glm::vec3& p) { return Near(p.y, 0) && (Near(p.z, -1) || Near(std::fabs(p.x), (1 - p.z) / 2)); }},
    {ShapeParticleEmitter::SHAPE_PLANE, false, [](const glm::vec3& p) { return Near(p.y, 0) && Within(p.x, 1) && Within(p.z, 1); }},
    {ShapeParticleEmitter::SHAPE_PLANE, true,
     [](const glm::vec3& p) { return Near(p.y, 0) && (Near(std::fabs(p.x), 1) || Near(std::fabs(p.z), 1)); }},
    {ShapeParticleEmitter::SHAPE_DISK, false, [](const glm::vec3& p) { return Near(p.y, 0) && Radial(p) <= 1.0001f; }},
    {ShapeParticleEmitter::SHAPE_DISK, true, [](const glm::vec3& p) { return Near(p.y, 0) && Near(Radial(p), 1); }},
    {ShapeParticleEmitter::SHAPE_LINE, false, [](const glm::vec3& p) { return Within(p.x, 1) && Near(p.y, 0) && Near(p.z, 0); }},
};

class ParticleEmittersGL : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        // The render interface has to be up before the buffers can create their storage.
        ParticleGLFixture::SetUp();
        // The 256 particles bound what the tests may use: counts of free particles are 256 less
        // those alive, and SeedSources needs 100 plus its sources to fit.
        ASSERT_EQ(buffers().create(256), 0);
    }

    // Sources as a compaction leaves them: `dying` particles of slot 0 at `dyingAge` of a life of
    // 1, then `living` ones of age 0, at x = their list position. Slot 0 is the tests' to take.
    void SeedSources(UInt32 dying, UInt32 living, float dyingAge = 0.9f)
    {
        // Both groups go into one list, the dying first, so a source's x tells which group it
        // belongs to: below `dying` it dies.
        ParticleBuffers& b = buffers();
        std::vector<SeedParticle> sources;
        for (UInt32 i = 0; i < dying + living; ++i)
            sources.push_back({0, i < dying ? dyingAge : 0.0f, 1.0f, glm::vec3(float(i), 2.0f, 0.0f), glm::vec3(0, 1, 0)});
        Seed(b, sources, Iota(dying + living, 100)); // indices 100.. so a slot is never its list position
        // Start positions of -5 differ from any source's current position, so a test can tell an
        // inherited start from a new one. The upload begins at element 100 to match the indices
        // given to Seed.
        Upload(b.m_initialPositionBuffer, std::vector<ParticleInitialPosition>(dying + living, {glm::vec3(-5.0f), 0xFFFFFFFFu}), 100);
        // Seed leaves the per-slot tables alone, so the range of slot 0 is written here: it starts
        // at list place 0 and holds all the sources.
        Upload(b.m_perEmitterCountBuffer, std::vector<UInt32>{dying + living});
        Upload(b.m_perEmitterIndexBuffer, std::vector<UInt32>{0});
        Upload(b.m_nextAliveListCountBuffer, std::vector<UInt32>{dying + living});
    }

    // The particles listed alive past the first `first`, as (index, position).
    std::vector<std::pair<UInt32, glm::vec3>> Emitted(UInt32 first)
    {
        // Emission appends to the alive list, so skipping as many entries as there were sources
        // leaves the new particles.
        ParticleBuffers& b = buffers();
        const UInt32 count = ReadFirst<UInt32>(b.m_aliveListCountBuffer);
        const std::vector<UInt32> alive = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
        const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(b.m_positionBuffer);
        std::vector<std::pair<UInt32, glm::vec3>> result;
        // Positions are stored by particle index and not by list place, hence the lookup through
        // the alive list. A count at or below `first` gives an empty result.
        for (UInt32 i = first; i < count; ++i)
            result.emplace_back(alive[i], positions[alive[i]].m_position);
        return result;
    }
};

TEST_F(ParticleEmittersGL, AShapeEmitterListsItsCountAliveInsideItsShape)
{
    // Placed and sized as a box at (-2, 1, 0) with half-extent 0.4 is; the system moves it by 3 in z.
    const glm::mat4 place = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(-2, 1, 0)), glm::vec3(0.4f));
    // A local point is scaled, moved to the box's place and then moved by the system: (1, 0, 0)
    // becomes (0.4, 0, 0), then (-1.6, 1, 0), then (-1.6, 1, 3).
    const glm::mat4 system = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 3));
    for (const ShapeCase& c : kShapes)
    {
        ParticleBuffers& b = buffers();
        // Puts all 256 particles back on the dead list, so the counts below hold for each row on
        // its own.
        ASSERT_EQ(b.resetBuffers(), 0);
        ShapeParticleEmitter* emitter = m_system.createComponent<ShapeParticleEmitter>(m_emitter);
        ASSERT_NE(emitter, nullptr);
        emitter->m_shape = c.shape;
        emitter->m_emitOnSurface = c.onSurface;
        emitter->m_transform = place;
        emitter->m_systemTransform = system;
        emitter->m_emissionRate = 0.002f; // 20 a second
        emitter->m_life = 0.5f;
        emitter->m_lifeVariance = 0.1f;
        emitter->m_color = glm::vec4(1.0f, 0.5f, 0.25f, 1.0f);
        emitter->m_velocity = 2.0f;
        emitter->m_velocitySpread = 0.3f;
        const std::string what = std::to_string(UInt32(c.shape)) + (c.onSurface ? " surface" : " volume");

        ASSERT_EQ(emitter->emit(*m_scene, 1.0f), 0) << what;
        // The switch is state that outlives the pass, so an emitter that has a spread must leave
        // it off for the next one.
        EXPECT_FALSE(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled) << what;
        ASSERT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), 20u) << what;
        // 256 - 20: what enters the alive list has left the dead list.
        EXPECT_EQ(ReadFirst<UInt32>(b.m_deadListCountBuffer), 236u) << what;
        const std::vector<UInt32> alive = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
        const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(b.m_positionBuffer);
        const std::vector<ParticleInitialPosition> initial = ReadBackBuffer<ParticleInitialPosition>(b.m_initialPositionBuffer);
        const std::vector<ParticleVelocity> velocities = ReadBackBuffer<ParticleVelocity>(b.m_velocityBuffer);
        const std::vector<float> ages = ReadBackBuffer<float>(b.m_ageBuffer);
        const std::vector<float> lives = ReadBackBuffer<float>(b.m_lifeBuffer);
        const std::vector<UInt32> slots = ReadBackBuffer<UInt32>(b.m_emitterBuffer);
        std::set<UInt32> seeds, particles;
        for (UInt32 i = 0; i < 20; ++i)
        {
            const UInt32 p = alive[i];
            // Stops the test before a bad index reads outside the vectors below.
            ASSERT_LT(p, 256u);
            particles.insert(p);
            seeds.insert(positions[p].m_seed);
            // Undoes both transforms in one step, because the predicates are written for the
            // shape's own space. The multiplication order must match the one the emitter applies,
            // the system's transform last.
            const glm::vec3 local = glm::vec3(glm::inverse(system * place) * glm::vec4(positions[p].m_position, 1.0f));
            EXPECT_TRUE(c.inside(local)) << what << ": " << local.x << " " << local.y << " " << local.z;
            EXPECT_EQ(initial[p].m_position, positions[p].m_position) << what;
            // This value marks a particle that has no trail source.
            EXPECT_EQ(initial[p].m_trailSource, 0xFFFFFFFFu) << what;
            // The spread may turn the direction but must not change the speed.
            EXPECT_NEAR(glm::length(velocities[p].m_velocity), 2.0f, 1e-4f) << what;
            EXPECT_EQ(ages[p], 0.0f);
            // A life of 0.5 with a variance of 0.1 gives 0.4 to 0.6.
            EXPECT_GE(lives[p], 0.4f - 1e-6f);
            EXPECT_LE(lives[p], 0.6f + 1e-6f);
            EXPECT_EQ(slots[p], UInt32(emitter->m_emitterIndex));
        }
        EXPECT_EQ(particles.size(), 20u) << what; // each from its own free slot
        EXPECT_EQ(seeds.size(), 20u) << what;     // and with random values of its own
        // Gives the slot back before the next row creates its own emitter.
        m_system.destroyComponent(emitter);
    }
}

TEST_F(ParticleEmittersGL, TheNextFrameSeedsItsParticlesApartAndTheScreenEmitterRecordsNothing)
{
    ShapeParticleEmitter* emitter = m_system.createComponent<ShapeParticleEmitter>(m_emitter);
    ASSERT_NE(emitter, nullptr);
    emitter->m_emissionRate = 0.001f;
    // Two passes of 10 with no reset between them. The second continues from an emitted total of
    // 10, and its random seeds must differ from those of the first.
    ASSERT_EQ(emitter->emit(*m_scene, 1.0f), 0);
    ASSERT_EQ(emitter->emit(*m_scene, 1.0f), 0);
    ParticleBuffers& b = buffers();
    ASSERT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), 20u);
    const std::vector<UInt32> alive = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
    const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(b.m_positionBuffer);
    std::set<UInt32> seeds;
    for (UInt32 i = 0; i < 20; ++i)
        seeds.insert(positions[alive[i]].m_seed);
    // Fewer than 20 would mean that two particles share a seed, within a pass or across the two.
    EXPECT_EQ(seeds.size(), 20u);

    ScreenParticleEmitter* screen = m_system.createComponent<ScreenParticleEmitter>(m_emitter);
    ASSERT_NE(screen, nullptr);
    // The dispatch counter shows that no compute work was recorded, which an unchanged alive count
    // alone would not prove.
    const UInt32 before = Rendering::RenderInterface::s_frameWork.m_dispatches;
    EXPECT_EQ(screen->emit(*m_scene, 1.0f), 0);
    EXPECT_EQ(Rendering::RenderInterface::s_frameWork.m_dispatches, before);
    EXPECT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), 20u);
}
// A pass over many groups with fewer particles free than it emits: the first ordinals get them,
// each the same particle and list place on every run (the atomics' order decided both before).
TEST_F(ParticleEmittersGL, WhenTooFewAreFreeTheFirstOrdinalsTakeThemFromTheTopInListOrder)
{
    ParticleBuffers& b = buffers();
    // Replaces the storage of 256 from SetUp, which could not hold the 3000 of the first pass.
    ASSERT_EQ(b.create(4096), 0);
    ShapeParticleEmitter* emitter = m_system.createComponent<ShapeParticleEmitter>(m_emitter);
    ASSERT_NE(emitter, nullptr);
    emitter->m_emissionRate = 0.3f; // 3000 in the pass
    // A particle's seed serves as the mark of its ordinal, so comparing seeds in list order
    // between two runs shows which ordinals got a particle and where.
    const auto seedsInListOrder = [&](UInt32 count) {
        const std::vector<UInt32> alive = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
        const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(b.m_positionBuffer);
        std::vector<UInt32> seeds;
        for (UInt32 i = 0; i < count; ++i)
            seeds.push_back(positions[alive[i]].m_seed);
        return seeds;
    };
    ASSERT_EQ(emitter->emit(*m_scene, 1.0f), 0);
    ASSERT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), 3000u);
    // The reference run: with 4096 free, all 3000 ordinals find a particle.
    const std::vector<UInt32> everySeed = seedsInListOrder(3000);

    constexpr UInt32 kFree = 1800;
    // Has to come before the dead count is lowered below, as it refills the dead list and its
    // count.
    ASSERT_EQ(b.resetBuffers(), 0);
    // The total and the accumulator go back together, so that 3000 are due again as in the first
    // pass.
    emitter->m_emittedParticleTotal = 0; // the same frame seed again
    emitter->m_emissionAccumulator = 0.0;
    // Shortening the count alone makes entry 1799 the top of the dead list; the entries above it
    // are ignored.
    Upload(b.m_deadListCountBuffer, std::vector<UInt32>{kFree});
    // Read before the pass, as the list it takes from is what the result is compared with.
    const std::vector<UInt32> dead = ReadBackBuffer<UInt32>(b.m_deadListBuffer);
    ASSERT_EQ(emitter->emit(*m_scene, 1.0f), 0);
    ASSERT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), kFree);
    // 1200 ordinals find nothing free, and the count must stop at 0 instead of wrapping below it.
    EXPECT_EQ(ReadFirst<UInt32>(b.m_deadListCountBuffer), 0u);
    const std::vector<UInt32> alive = ReadBackBuffer<UInt32>(b.m_aliveListBuffer);
    UInt32 misplaced = 0;
    // Ordinal 0 takes dead[1799], ordinal 1 dead[1798], and ordinal 1799 dead[0]. Counting the
    // mismatches gives one failure instead of up to 1800.
    for (UInt32 i = 0; i < kFree; ++i)
        misplaced += alive[i] != dead[kFree - 1 - i];
    EXPECT_EQ(misplaced, 0u) << "ordinal i takes the i-th free particle from the top";
    EXPECT_EQ(seedsInListOrder(kFree), std::vector<UInt32>(everySeed.begin(), everySeed.begin() + kFree))
        << "the first ordinals, in list order";
}

TEST_F(ParticleEmittersGL, ADeathEmitterEmitsWhereItsSourcesDieAndNoMoreThanItsCount)
{
    // Taken before the component is created, so that the death emitter gets another slot and its
    // particles can be told from the sources.
    buffers().m_emitterIndexDispenser.allocate(); // slot 0: the sources'
    DeathParticleEmitter* death = m_system.createComponent<DeathParticleEmitter>(m_emitter);
    ASSERT_NE(death, nullptr);
    death->m_emitterMask = 0b1;
    const struct
    {
        // 0.00241 over half a second makes 12.05 due, a little above 12 so that rounding cannot
        // lose one. 0.01 makes about 50 due, more than the 30 sources that die.
        float rate; // over 0.5 s
        UInt32 expected;
    } cases[] = {{0.00241f, 12}, {0.01f, 30}}; // the count caps; then every dying source emits once
    for (const auto& c : cases)
    {
        // Seeding again rewrites the lists and counts, which drops the particles of the case
        // before.
        SeedSources(30, 10);
        death->reset();
        death->m_emissionRate = c.rate;
        // Half a second takes the dying sources from 0.9 to 1.4, past their life of 1, and the
        // living ones from 0 to 0.5.
        ASSERT_EQ(death->emit(*m_scene, 0.5f), 0);
        const auto emitted = Emitted(40);
        ASSERT_EQ(emitted.size(), c.expected) << c.rate;
        const std::vector<UInt32> slots = ReadBackBuffer<UInt32>(buffers().m_emitterBuffer);
        std::set<float> places;
        for (const auto& [particle, position] : emitted)
        {
            EXPECT_EQ(slots[particle], UInt32(death->m_emitterIndex));
            EXPECT_LT(position.x, 30.0f) << "only dying sources emit";
            // Sources stand at whole x values, so a fraction would mean a place that is not a
            // source's.
            EXPECT_EQ(position.x, std::floor(position.x));
            places.insert(position.x);
        }
        // With as many distinct places as particles, no source has emitted twice.
        EXPECT_EQ(places.size(), c.expected) << "one particle per dying source";
    }
}

// A frame of 0.2 s ages the sources by the 24th of a second its compaction takes, not by the
// frame's own time: those of age 0.97 of 1 die and the death emitter sees every one of them die;
// those of age 0.9 live on, and it sees none.
TEST_F(ParticleEmittersGL, ASlowFrameEmitsWhereItsCompactionRetiresTheSources)
{
    buffers().m_emitterIndexDispenser.allocate(); // slot 0: the sources'
    DeathParticleEmitter* death = m_system.createComponent<DeathParticleEmitter>(m_emitter);
    ASSERT_NE(death, nullptr);
    death->m_emitterMask = 0b1;
    // Without a variance the life is the same for all new particles, so none of them can die early
    // and lower the count.
    death->m_lifeVariance = 0.0f; // 2 s: the new particles outlive the frame
    const struct
    {
        float age;
        UInt32 sources, emitted; // alive after the frame
    } cases[] = {{0.97f, 10, 30}, {0.9f, 40, 0}};
    // A 24th of a second is about 0.042: 0.97 becomes 1.012 and passes the life of 1, while 0.9
    // becomes 0.942 and does not. With the full 0.2 s, the sources of age 0.9 would reach 1.1 and
    // die as well.
    for (const auto& c : cases)
    {
        // A first, empty frame: the compaction that starts the slots afresh is behind us.
        buffers().m_resetSystem = true;
        // A new emitter's slot is marked to start afresh at the next compaction. That has to
        // happen before the sources are seeded, or it would fall into the frame under test.
        ASSERT_EQ(m_system.update(*m_scene, 0.0f), 0);
        NextFrame();

        SeedSources(30, 10, c.age);
        LogCapture log;
        ASSERT_EQ(m_system.update(*m_scene, 0.2f), 0) << ::testing::PrintToString(log.messages());
        // These counts come from the frame's compaction, so they tell what is alive per slot after
        // the deaths and the emission.
        const std::vector<UInt32> perSlot = ReadBackBuffer<UInt32>(buffers().m_perEmitterCountBuffer);
        EXPECT_EQ(perSlot[0], c.sources) << "the living sources, age " << c.age;
        EXPECT_EQ(perSlot[UInt32(death->m_emitterIndex)], c.emitted) << "one for each source that died, age " << c.age;
        NextFrame();
    }
}

TEST_F(ParticleEmittersGL, ATrailEmitterFollowsItsSourcesAndWithoutSourcesRecordsNothing)
{
    buffers().m_emitterIndexDispenser.allocate(); // slot 0: the sources'
    SeedSources(0, 8);
    TrailParticleEmitter* trail = m_system.createComponent<TrailParticleEmitter>(m_emitter);
    ASSERT_NE(trail, nullptr);
    // 16.1 are due per pass, clear of rounding. The two passes below reach 16.1 and 32.2, so each
    // emits 16 without a reset in between.
    trail->m_emissionRate = 0.00161f; // 16 over 1 s

    const UInt32 before = Rendering::RenderInterface::s_frameWork.m_dispatches;
    // The mask is not yet set to the sources' slot, so the emitter has nothing to follow.
    EXPECT_EQ(trail->emit(*m_scene, 1.0f), 0);
    EXPECT_EQ(Rendering::RenderInterface::s_frameWork.m_dispatches, before);
    // Nothing is counted as emitted either, so this call takes nothing away from the passes below.
    EXPECT_EQ(trail->m_emittedParticleTotal, 0u);

    for (const bool inherit : {true, false})
    {
        // Starts from the eight sources again, without the trail particles of the pass before.
        SeedSources(0, 8);
        trail->m_emitterMask = 0b1;
        trail->m_inheritInitialPosition = inherit;
        ASSERT_EQ(trail->emit(*m_scene, 1.0f), 0);
        const auto emitted = Emitted(8);
        ASSERT_EQ(emitted.size(), 16u);
        const std::vector<ParticleInitialPosition> initial = ReadBackBuffer<ParticleInitialPosition>(buffers().m_initialPositionBuffer);
        std::vector<UInt32> perSource(8, 0);
        for (const auto& [particle, position] : emitted)
        {
            // The trail source is a particle index, not a list place: the eight sources have
            // indices 100 to 107. The range check also guards the index into perSource.
            const UInt32 source = initial[particle].m_trailSource;
            ASSERT_GE(source, 100u);
            ASSERT_LT(source, 108u);
            ++perSource[source - 100];
            EXPECT_EQ(position, glm::vec3(float(source - 100), 2.0f, 0.0f));
            // With inheritance the start position is copied from the source, whose own was seeded
            // as -5; without it, it is where the particle was emitted.
            EXPECT_EQ(initial[particle].m_position, inherit ? glm::vec3(-5.0f) : position);
        }
        // 16 particles over 8 sources make 2 for each.
        EXPECT_EQ(perSource, std::vector<UInt32>(8, 2)) << "spread over the sources in turn";
    }
}
} // namespace
