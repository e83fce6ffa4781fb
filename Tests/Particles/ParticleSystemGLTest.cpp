// The particle system's frame on llvmpipe: advection by the flagged accelerations and motions,
// the back-to-front sort, the gathering of some slots, the lighting reprojection, the order of
// the phases, a failing component that leaves the rest of the frame going, the emitters'
// particles alive from their first update on, through a slot's and a system's reset, and time as
// the player steps it.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleEmitters.h"
#include "Framework/Rendering/ViewConstants.h"

#include "Particles/ParticleTestComponents.h"
#include "Support/LogCapture.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <random>
#include <string>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
// An affector that writes one vector into the acceleration or motion of every particle (what a
// kernel of its kind would write for its slots) and the frame's trace.
struct UploadingAffector : ParticleAffectorBase
{
    UploadingAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner, UInt32 outputFlags, glm::vec3 value);
    ErrorCode affect(Scene&, float) override
    {
        g_particleTrace += "upload.affect ";
        ParticleBuffers& b = *getParticleBuffers();
        auto& target = m_outputFlags == PARTICLE_FLAG_ACCELERATION ? b.m_accelerationBuffer : b.m_motionBuffer;
        Upload(target, std::vector<glm::vec4>(b.getMaxParticleCount(), glm::vec4(m_value, 0.0f)));
        m_recordedPass = true;
        return ERROR_CODE_NONE;
    }
    glm::vec3 m_value;
};

// A lighting shader that writes a light for every particle, with a history weight.
struct LightingShader : ParticleShaderBase
{
    LightingShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);
    ErrorCode shade(Scene&) override
    {
        ParticleBuffers& b = *getParticleBuffers();
        Upload(b.m_lightingBuffers[b.m_currentBufferIndex], m_lighting);
        m_recordedPass = true;
        return ERROR_CODE_NONE;
    }
    std::vector<ParticleLighting> m_lighting;
};
} // namespace

namespace Framework
{
FW_NAMED_TYPE_RECORD(UploadingAffector, "ZorvaTest::UploadingAffector");
FW_NAMED_TYPE_RECORD(LightingShader, "ZorvaTest::LightingShader");
} // namespace Framework

namespace
{
UploadingAffector::UploadingAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner, UInt32 outputFlags, glm::vec3 value)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<UploadingAffector>(), outputFlags), m_value(value)
{
}
LightingShader::LightingShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleShaderBase(entity, owner, &GetTypeRecord<LightingShader>(), PARTICLE_FLAG_LIGHTING)
{
}

class ParticleSystemGL : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        g_particleTrace.clear();
        Rendering::s_currentCamera = Camera();
    }

    // The dispatches of one update.
    UInt32 dispatchesOfUpdate(float elapsedTime)
    {
        const UInt32 before = Rendering::RenderInterface::s_frameWork.m_dispatches;
        EXPECT_EQ(m_system.update(*m_scene, elapsedTime), 0);
        return Rendering::RenderInterface::s_frameWork.m_dispatches - before;
    }
};

TEST_F(ParticleSystemGL, AdvectionMovesByTheVelocityAndOnlyTheFlaggedAccelerations)
{
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(64), 0);
    b.m_sortParticles = false;
    b.m_emitterIndexDispenser.allocate(); // slots 0 and 1, taken without the emitters' reset
    b.m_emitterIndexDispenser.allocate();
    std::vector<SeedParticle> particles;
    for (UInt32 i = 0; i < 20; ++i)
        particles.push_back({i % 2, 0.0f, 100.0f, glm::vec3(float(i), 1.0f, -2.0f), glm::vec3(0.5f, -1.0f, float(i))});
    Seed(b, particles, Iota(20));
    // Stale accelerations everywhere, from frames long gone.
    Upload(b.m_accelerationBuffer, std::vector<glm::vec4>(64, glm::vec4(100.0f, 100.0f, 100.0f, 0.0f)));
    Upload(b.m_motionBuffer, std::vector<glm::vec4>(64, glm::vec4(-100.0f)));
    ASSERT_NE(m_system.createComponent<DummyParticleAffector>(m_emitter), nullptr);
    UploadingAffector* accelerate = m_system.createComponent<UploadingAffector>(m_emitter, PARTICLE_FLAG_ACCELERATION, glm::vec3(0, 24, 0));
    accelerate->m_emitterMask = 0b01;
    UploadingAffector* move = m_system.createComponent<UploadingAffector>(m_emitter, PARTICLE_FLAG_MOTION, glm::vec3(48, 0, 0));
    move->m_emitterMask = 0b10;

    EXPECT_EQ(m_system.update(*m_scene, 0.5f), 0); // a 24th of a second
    EXPECT_EQ(g_particleTrace, "upload.affect upload.affect ");
    const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(b.m_positionBuffer);
    const std::vector<ParticleVelocity> velocities = ReadBackBuffer<ParticleVelocity>(b.m_velocityBuffer);
    const float step = 1.0f / 24.0f;
    for (UInt32 i = 0; i < 20; ++i)
    {
        // Slot 0 accelerates, slot 1 moves this frame; neither takes the other's stale values.
        const glm::vec3 velocity = particles[i].velocity + (i % 2 == 0 ? glm::vec3(0, 24, 0) * step : glm::vec3(0.0f));
        const glm::vec3 motion = i % 2 == 1 ? glm::vec3(48, 0, 0) : glm::vec3(0.0f);
        const glm::vec3 expected = particles[i].position + (velocity + motion) * step;
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(positions[i].m_position[axis], expected[axis], 1e-5f) << i << " axis " << axis;
            EXPECT_NEAR(velocities[i].m_velocity[axis], velocity[axis], 1e-5f) << i << " axis " << axis;
        }
    }
    std::vector<UInt32> flags = ReadBackBuffer<UInt32>(b.m_perEmitterFlagsBuffers[b.m_currentBufferIndex]);
    EXPECT_EQ(flags[0], UInt32(PARTICLE_FLAG_ACCELERATION));
    EXPECT_EQ(flags[1], UInt32(PARTICLE_FLAG_MOTION));

    // A second affector with the same flags still affects but dispatches no flag update, and
    // the dummy never does: the frame costs what it cost with one.
    NextFrame();
    g_particleTrace.clear();
    const UInt32 oneAffector = dispatchesOfUpdate(0.5f);
    m_system.createComponent<UploadingAffector>(m_emitter, PARTICLE_FLAG_ACCELERATION, glm::vec3(0, 24, 0))->m_emitterMask = 0b01;
    NextFrame();
    g_particleTrace.clear();
    EXPECT_EQ(dispatchesOfUpdate(0.5f), oneAffector);
    EXPECT_EQ(g_particleTrace, "upload.affect upload.affect upload.affect ");
}

TEST_F(ParticleSystemGL, SortedParticlesRunBackToFrontAndOneSlotGathersInThatOrder)
{
    constexpr UInt32 kCount = 1000;
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(kCount), 0);
    b.m_emitterIndexDispenser.allocate();
    b.m_emitterIndexDispenser.allocate();
    Rendering::s_currentCamera.m_eye = glm::vec3(3.0f, 2.0f, 5.0f);
    Rendering::s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, -10.0f);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-40.0f, 40.0f);
    std::vector<SeedParticle> particles;
    for (UInt32 i = 0; i < kCount; ++i)
        particles.push_back({(i * 5 / 7) % 2, 0.0f, 100.0f, glm::vec3(coordinate(random), coordinate(random), coordinate(random))});
    std::vector<UInt32> indices = Iota(kCount);
    std::shuffle(indices.begin(), indices.end(), random);
    Seed(b, particles, indices);
    TestRenderer* renderer = m_system.createComponent<TestRenderer>(m_emitter, "r");
    ASSERT_EQ(m_system.update(*m_scene, 0.0f), 0);

    const glm::dmat4 view = glm::lookAt(glm::dvec3(3, 2, 5), glm::dvec3(0, 0, -10), glm::dvec3(0, 1, 0));
    std::vector<float> viewZ(kCount);
    std::vector<UInt32> slotOf(kCount);
    for (UInt32 i = 0; i < kCount; ++i)
    {
        viewZ[indices[i]] = float((view * glm::dvec4(glm::dvec3(particles[i].position), 1.0)).z);
        slotOf[indices[i]] = particles[i].slot;
    }
    std::vector<UInt32> sorted = ReadBackBuffer<UInt32>(b.m_sortedAliveListBuffer);
    std::vector<UInt32> permutation = sorted;
    std::sort(permutation.begin(), permutation.end());
    ASSERT_EQ(permutation, Iota(kCount));
    for (UInt32 k = 1; k < kCount; ++k)
        ASSERT_LE(viewZ[sorted[k - 1]], viewZ[sorted[k]]) << "farthest first, at " << k;

    // Slot 1 alone: exactly its particles, in the same back-to-front order; asked again in the
    // frame, the list is already there.
    ASSERT_EQ(renderer->gatherSortedParticles(0b10), 0);
    std::vector<UInt32> expected;
    for (UInt32 p : sorted)
        if (slotOf[p] == 1)
            expected.push_back(p);
    std::vector<UInt32> gathered = ReadBackBuffer<UInt32>(b.m_nextAliveListBuffer);
    gathered.resize(expected.size());
    EXPECT_EQ(gathered, expected);
    const UInt32 before = Rendering::RenderInterface::s_frameWork.m_dispatches;
    ASSERT_EQ(renderer->gatherSortedParticles(0b10), 0);
    EXPECT_EQ(Rendering::RenderInterface::s_frameWork.m_dispatches, before);
}

TEST_F(ParticleSystemGL, LitSlotsBlendThisFramesLightWithThePreviousWhereItHasAHistory)
{
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(8), 0);
    b.m_sortParticles = false;
    b.m_temporalBlend = 0.75f;
    b.m_emitterIndexDispenser.allocate();
    Seed(b, std::vector<SeedParticle>(4, SeedParticle{0, 0.0f, 100.0f}), Iota(4));
    LightingShader* shader = m_system.createComponent<LightingShader>(m_emitter);
    const auto light = [](float value, float history) { return ParticleLighting::Pack(glm::vec3(value), history); };

    // Frame 1 lights particles 0-2 with history; particle 3's light is its first.
    shader->m_lighting = std::vector<ParticleLighting>(8, light(1.0f, 1.0f));
    shader->m_lighting[3] = light(1.0f, 0.0f);
    ASSERT_EQ(m_system.update(*m_scene, 0.01f), 0);
    ASSERT_EQ(m_system.preDraw(*m_scene), 0);
    NextFrame();
    shader->m_lighting = std::vector<ParticleLighting>(8, light(3.0f, 1.0f));
    ASSERT_EQ(m_system.update(*m_scene, 0.01f), 0);
    ASSERT_EQ(m_system.preDraw(*m_scene), 0);

    const std::vector<ParticleLighting> lighting = ReadBackBuffer<ParticleLighting>(b.m_lightingBuffers[b.m_currentBufferIndex]);
    for (UInt32 p = 0; p < 3; ++p)
        EXPECT_FLOAT_EQ(lighting[p].unpack().r, 1.5f) << "3 blended with 1 by 0.75, particle " << p;
    EXPECT_FLOAT_EQ(lighting[3].unpack().r, 3.0f) << "no history to blend";
    EXPECT_FLOAT_EQ(lighting[5].unpack().r, 3.0f) << "not listed";

    // Without a temporal blend, the light stays as shaded.
    NextFrame();
    b.m_temporalBlend = 0.0f;
    ASSERT_EQ(m_system.update(*m_scene, 0.01f), 0);
    ASSERT_EQ(m_system.preDraw(*m_scene), 0);
    EXPECT_FLOAT_EQ(ReadBackBuffer<ParticleLighting>(b.m_lightingBuffers[b.m_currentBufferIndex])[0].unpack().r, 3.0f);
}

TEST_F(ParticleSystemGL, ResetsComeBeforeEmissionAndRenderingFollowsEmitterPriority)
{
    const ObjectRef<Emitter> other = m_scene->createObject<Emitter>();
    ASSERT_EQ(buffers().create(16), 0);
    ASSERT_EQ(buffers(other).create(16), 0);
    m_emitter->m_priority = 5.0f;
    other->m_priority = -1.0f;
    m_system.createComponent<TestEmitter>(m_emitter, "a");
    m_system.createComponent<TestEmitter>(other, "b");
    m_system.createComponent<TestRenderer>(m_emitter, "a");
    m_system.createComponent<TestRenderer>(other, "b");
    buffers().m_resetSystem = true;

    ASSERT_EQ(m_system.update(*m_scene, 0.01f), 0);
    EXPECT_EQ(g_particleTrace, "a.reset a.emit b.emit ");
    EXPECT_FALSE(buffers().m_resetSystem);
    g_particleTrace.clear();
    ASSERT_EQ(m_system.postProcess(*m_scene), 0);
    EXPECT_EQ(g_particleTrace, "b.render a.render ");
}

TEST_F(ParticleSystemGL, EachPassTakesItsStepAndAPausedFrameCollidesNothing)
{
    ASSERT_EQ(buffers().create(16), 0);
    m_emitter->m_timeScale = -2.0f;
    TestEmitter* emitter = m_system.createComponent<TestEmitter>(m_emitter, "e");
    TestAffector* affector = m_system.createComponent<TestAffector>(m_emitter, PARTICLE_FLAG_MOTION, "a");
    TestCollider* collider = m_system.createComponent<TestCollider>(m_emitter, "c");

    // Run backwards by the scale: the emitters get the unclamped step, the other passes the
    // clamped one.
    ASSERT_EQ(m_system.update(*m_scene, 0.5f), 0);
    ASSERT_EQ(m_system.preDraw(*m_scene), 0);
    EXPECT_FLOAT_EQ(emitter->m_elapsedTime, -1.0f);
    EXPECT_FLOAT_EQ(affector->m_elapsedTime, -0.083333336f);
    EXPECT_FLOAT_EQ(collider->m_elapsedTime, -0.083333336f);
    EXPECT_EQ(g_particleTrace, "e.emit a.affect c.collide ");

    NextFrame();
    g_particleTrace.clear();
    ASSERT_EQ(m_system.update(*m_scene, 0.0f), 0);
    ASSERT_EQ(m_system.preDraw(*m_scene), 0);
    EXPECT_EQ(g_particleTrace, "e.emit a.affect ") << "paused: no collisions";
}

TEST_F(ParticleSystemGL, AFailingComponentIsReportedAndTheOtherSystemsGoOn)
{
    const ObjectRef<Emitter> other = m_scene->createObject<Emitter>();
    ASSERT_EQ(buffers().create(16), 0);
    ASSERT_EQ(buffers(other).create(16), 0);
    TestEmitter* failing = m_system.createComponent<TestEmitter>(m_emitter, "a");
    TestEmitter* working = m_system.createComponent<TestEmitter>(other, "b");
    TestEmitter* after = m_system.createComponent<TestEmitter>(m_emitter, "c");
    failing->m_failure = ERROR_CODE_INVALID_DATA;
    after->m_priority = 1.0f;
    LogCapture log;
    ASSERT_EQ(m_system.update(*m_scene, 0.01f), 0);
    EXPECT_EQ(g_particleTrace, "a.emit c.emit b.emit ");
    EXPECT_TRUE(log.contains("`(*it2).emit(scene, emitElapsedTime)' failed"));
    EXPECT_TRUE(failing->m_firstPass) << "a failed pass leaves the first-pass flag";
    EXPECT_FALSE(after->m_firstPass);
    EXPECT_FALSE(working->m_firstPass);
    EXPECT_EQ(buffers().m_currentBufferIndex, 1u) << "compacted";
    EXPECT_EQ(buffers(other).m_currentBufferIndex, 1u) << "compacted";
    EXPECT_EQ(log.failureCount(), 1u);
}

// Shape emitters as a project runs them: a stream of 10 a frame and a burst of 50 that may not
// respawn (its whole count in one frame), each slot's alive count read after every update. A new
// emitter's slot starts afresh, and a reset takes what was alive, never what the same update emits.
TEST_F(ParticleSystemGL, EmittersKeepWhatTheyEmitFromTheirFirstUpdateOn)
{
    enum Action
    {
        NOTHING,
        ADD_STREAM,
        ADD_BURST,
        ADD_BOTH,
        BURST_OFF,
        BURST_OFF_AND_ON, // between two updates: the new one takes the slot the old one left
        RESET_SYSTEM,
        RESET_STREAM_SLOT,
    };
    struct Step
    {
        Action action;
        UInt32 stream, burst; // alive in each emitter's slot after the update
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"stream", {{ADD_STREAM, 10, 0}, {NOTHING, 20, 0}, {NOTHING, 30, 0}}},
        {"burst", {{ADD_BURST, 0, 50}, {NOTHING, 0, 50}, {NOTHING, 0, 50}}},
        {"burst added during play, off and on",
         {{ADD_STREAM, 10, 0},
          {NOTHING, 20, 0},
          {ADD_BURST, 30, 50},
          {NOTHING, 40, 50},
          {BURST_OFF, 50, 0},
          {ADD_BURST, 60, 50},
          {BURST_OFF_AND_ON, 70, 50},
          {NOTHING, 80, 50}}},
        {"reset", {{ADD_BOTH, 10, 50}, {NOTHING, 20, 50}, {RESET_SYSTEM, 10, 50}, {NOTHING, 20, 50}, {RESET_STREAM_SLOT, 10, 50}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_system.release();
        ParticleBuffers& b = buffers();
        ASSERT_EQ(b.create(256), 0);
        ShapeParticleEmitter* stream = nullptr;
        ShapeParticleEmitter* burst = nullptr;
        const auto add = [&](bool isBurst) {
            ShapeParticleEmitter* emitter = m_system.createComponent<ShapeParticleEmitter>(m_emitter);
            emitter->m_life = 100.0f;
            emitter->m_lifeVariance = 0.0f;
            emitter->m_emissionRate = isBurst ? 1.0f : 0.1001f; // 1000 or 10.01 in a frame of 0.01 s
            emitter->m_allowRespawn = !isBurst;
            emitter->m_maxParticleCount = isBurst ? 50 : 0;
            (isBurst ? burst : stream) = emitter;
        };
        const auto aliveIn = [&](const ShapeParticleEmitter* emitter) {
            return emitter != nullptr ? ReadBackBuffer<UInt32>(b.m_perEmitterCountBuffer).at(UInt32(emitter->m_emitterIndex)) : 0u;
        };
        for (size_t frame = 0; frame < c.steps.size(); ++frame)
        {
            const Step& step = c.steps[frame];
            if (step.action == ADD_STREAM || step.action == ADD_BOTH)
                add(false);
            if (step.action == ADD_BURST || step.action == ADD_BOTH)
                add(true);
            if (step.action == BURST_OFF || step.action == BURST_OFF_AND_ON)
            {
                m_system.destroyComponent(burst);
                burst = nullptr;
            }
            if (step.action == BURST_OFF_AND_ON)
                add(true);
            if (step.action == RESET_SYSTEM)
                b.m_resetSystem = true;
            if (step.action == RESET_STREAM_SLOT)
                b.m_emitterResetFlags |= 1u << UInt32(stream->m_emitterIndex);

            ASSERT_EQ(m_system.update(*m_scene, 0.01f), 0) << "frame " << frame;
            EXPECT_EQ(aliveIn(stream), step.stream) << "stream, frame " << frame;
            EXPECT_EQ(aliveIn(burst), step.burst) << "burst, frame " << frame;
            EXPECT_EQ(ReadFirst<UInt32>(b.m_aliveListCountBuffer), step.stream + step.burst) << "frame " << frame;
            NextFrame();
        }
    }
}

// A trail follows the particles that were alive before the update's emission: after a reset
// there are none, whatever the list held before it.
TEST_F(ParticleSystemGL, AfterAResetATrailHasNoSourcesUntilTheNextUpdate)
{
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(256), 0);
    ShapeParticleEmitter* stream = m_system.createComponent<ShapeParticleEmitter>(m_emitter);
    TrailParticleEmitter* trail = m_system.createComponent<TrailParticleEmitter>(m_emitter);
    for (ParticleEmitterBase* emitter : {static_cast<ParticleEmitterBase*>(stream), static_cast<ParticleEmitterBase*>(trail)})
    {
        emitter->m_life = 100.0f;
        emitter->m_lifeVariance = 0.0f;
        emitter->m_emissionRate = 0.1001f; // 10 in a frame of 0.01 s
    }
    trail->m_emitterMask = 0b11; // every slot in use
    const auto alive = [&]() {
        const std::vector<UInt32> perSlot = ReadBackBuffer<UInt32>(b.m_perEmitterCountBuffer);
        return std::vector<UInt32>{perSlot[UInt32(stream->m_emitterIndex)], perSlot[UInt32(trail->m_emitterIndex)]};
    };
    const std::vector<std::vector<UInt32>> expected = {{10, 0}, {20, 10}, {10, 0}, {20, 10}};
    for (size_t frame = 0; frame < expected.size(); ++frame)
    {
        b.m_resetSystem = frame == 2;
        ASSERT_EQ(m_system.update(*m_scene, 0.01f), 0);
        EXPECT_EQ(alive(), expected[frame]) << "stream and trail, frame " << frame;
        NextFrame();
    }
}

// The steps the player takes, which the scene runner never does: it plays by the clock, wraps a
// looping project back to its start, and warms up on frames all over the timeline before it
// returns to the start. A shape emitter keyed frame by frame, as a project keys it.
class ParticleTimeGL : public ParticleSystemGL
{
protected:
    void SetUp() override
    {
        ParticleSystemGL::SetUp();
        ASSERT_EQ(buffers().create(512), 0);
        m_shape = m_system.createComponent<ShapeParticleEmitter>(m_emitter);
        ASSERT_NE(m_shape, nullptr);
        m_shape->m_lifeVariance = 0.0f;
    }

    // Updates at each of `frames`, stepping between them as the runtime does (from frame 0
    // before the first), `key(frame)` first; the alive count after each update.
    template <typename Key>
    std::vector<UInt32> play(const std::vector<double>& frames, Key&& key)
    {
        std::vector<UInt32> alive;
        double previous = 0.0;
        for (const double frame : frames)
        {
            key(frame);
            EXPECT_EQ(m_system.update(*m_scene, float((frame - previous) / 24.0)), 0);
            previous = frame;
            alive.push_back(ReadFirst<UInt32>(buffers().m_aliveListCountBuffer));
            NextFrame();
        }
        return alive;
    }

    static constexpr float kFourAFrame = 0.00961f; // 4 particles in a 24th of a second
    ShapeParticleEmitter* m_shape = nullptr;
};

// A loop of frames 1-24 that emits only at frames 18-20, for a life of 5.5 frames: every pass
// through the loop shows the same counts, none before frame 18.
TEST_F(ParticleTimeGL, ALoopsWrapStartsTheSystemAfresh)
{
    m_shape->m_life = 0.23f;
    std::vector<double> frames;
    std::vector<UInt32> expected;
    const std::vector<UInt32> loop = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8, 12, 12, 12, 8, 4};
    for (int pass = 0; pass < 3; ++pass)
        for (int frame = 1; frame <= 24; ++frame)
        {
            frames.push_back(frame);
            expected.push_back(loop[size_t(frame - 1)]);
        }
    const std::vector<UInt32> alive =
        play(frames, [&](double frame) { m_shape->m_emissionRate = frame >= 18 && frame <= 20 ? kFourAFrame : 0.0f; });
    EXPECT_EQ(alive, expected);
}

// The player's warm-up visits frames after 150, where the emitter is keyed to x = +3, then
// returns to the start and plays two seconds at x = -3: only those two seconds' particles are there.
TEST_F(ParticleTimeGL, TheWarmUpsReturnToTheStartLeavesNothingOfIt)
{
    m_shape->m_life = 100.0f;
    m_shape->m_emissionRate = kFourAFrame;
    std::vector<double> frames = {1,    80,   81,   186,  387,  783,  818,  946,  1135, 1155, 1251, 1252, 2078,
                                  2079, 2088, 2461, 2466, 2489, 2603, 2746, 2833, 3215, 3224, 3595, 3680, 3915,
                                  3950, 4351, 4400, 4475, 4690, 4723, 4725, 4727, 5126, 5200, 5319, 1,    1};
    for (int frame = 2; frame <= 48; ++frame)
        frames.push_back(frame);
    const std::vector<UInt32> alive = play(frames, [&](double frame) {
        m_shape->m_transform = glm::translate(glm::mat4(1.0f), glm::vec3(frame < 150 ? -3.0f : 3.0f, 0.0f, 0.0f));
    });
    EXPECT_EQ(alive.back(), 47u * 4u) << "frames 2 to 48 emitted, the restart's own step none";
    const std::vector<UInt32> list = ReadBackBuffer<UInt32>(buffers().m_aliveListBuffer);
    const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(buffers().m_positionBuffer);
    UInt32 right = 0;
    for (UInt32 i = 0; i < alive.back(); ++i)
        right += positions[list[i]].m_position.x > 0.0f;
    EXPECT_EQ(right, 0u) << "particles of the warm-up's later frames";
}

// Frames of 0.75 s, a life of 0.1 s: the particles age by the clamped 24th of a second they
// move and are emitted by, so each lives two frames instead of dying in the frame it is born.
TEST_F(ParticleTimeGL, SlowFramesPlayShortLivesSlowerRatherThanLosingThem)
{
    m_shape->m_life = 0.1f;
    m_shape->m_emissionRate = kFourAFrame;
    EXPECT_EQ(play({18, 36, 54, 72}, [](double) {}), (std::vector<UInt32>{4, 8, 8, 8}));
}
} // namespace
