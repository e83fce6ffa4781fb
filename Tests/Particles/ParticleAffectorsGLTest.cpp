// The affector components on llvmpipe: each field read back from the particles' accelerations
// or motions against its definition (attract, repel, the force's axis, velocity, vortex), the
// shared weighting (radius, age curve, trail, spread) and blending over earlier affectors, the
// curl field free of divergence where turbulence is not, and the code affector running the
// project's snippet with its parameters, or skipping its pass while the snippet is broken.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/RenderPass.h"

#include "Support/LogCapture.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
// Checks what each affector writes for particles whose position, age and trail offset are known.
// `SeedAt` puts the particles into the GPU buffers and clears the slot's flags, `make` places an
// affector at this centre, `affect` runs its pass, and `read` or `motions` fetches the result. The
// flags tell a pass whether an earlier affector already wrote the same output; while they are 0 it
// writes afresh. Some tests of the code affector go through the system's `update` instead, where
// the motion also moves the particles.
const glm::vec3 kCentre(1.0f, 2.0f, 3.0f);

// Each test starts with room for 64 particles and with emitter slot 0 taken, the slot that the
// seeded particles and `setFlags` refer to. `make` is public because the lambdas of `FieldCase`
// call it from outside the class.
class ParticleAffectorsGL : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        ASSERT_EQ(buffers().create(64), 0);
        buffers().m_sortParticles = false;
        buffers().m_emitterIndexDispenser.allocate(); // slot 0
    }

    // Lists one particle of slot 0 alive at each position (index = list position); `initial` and
    // `trail` (offset along a trail, or < 0 for none) per particle when given.
    void SeedAt(const std::vector<glm::vec3>& positions, const std::vector<float>& ageFractions = {},
                const std::vector<float>& trailOffsets = {})
    {
        ParticleBuffers& b = buffers();
        std::vector<SeedParticle> particles;
        // Every particle lives 4 seconds, so an age fraction of 0.25 becomes an age of 1; without
        // fractions the age is 0.
        for (size_t i = 0; i < positions.size(); ++i)
            particles.push_back({0, ageFractions.empty() ? 0.0f : ageFractions[i] * 4.0f, 4.0f, positions[i], glm::vec3(0.0f)});
        Seed(b, particles, Iota(UInt32(positions.size())));
        // By default no particle has a trail source; the loop below changes that only for offsets
        // of 0 or more.
        std::vector<ParticleInitialPosition> initial(positions.size(), {glm::vec3(0.0f), ParticleInitialPosition::kNone});
        std::vector<ParticleVelocity> velocities(positions.size(), {glm::vec3(0.0f), 0.0f});
        std::vector<ParticlePosition> seeded(positions.size());
        for (size_t i = 0; i < positions.size(); ++i)
        {
            // The second value differs from index to index (13, 7932, 15851, ...), so particles
            // seeded at one position are still not identical.
            seeded[i] = {positions[i], UInt32(i * 7919u + 13u)};
            if (!trailOffsets.empty() && trailOffsets[i] >= 0.0f)
            {
                // The particle names itself as its source, which is enough to set it apart from
                // `kNone`.
                initial[i].m_trailSource = UInt32(i);
                velocities[i].m_trailOffset = trailOffsets[i];
            }
        }
        Upload(b.m_positionBuffer, seeded);
        Upload(b.m_initialPositionBuffer, initial);
        Upload(b.m_velocityBuffer, velocities);
        // Makes the next affector count as the first of its frame. A test that wants other flags
        // has to set them after seeding.
        setFlags(0);
    }

    // Writes a single entry, that of slot 0, into the flags buffer that is current at the time of
    // the call.
    void setFlags(UInt32 flags)
    {
        ParticleBuffers& b = buffers();
        Upload(b.m_perEmitterFlagsBuffers[b.m_currentBufferIndex], std::vector<UInt32>{flags});
    }

    // Results come in order of particle index, which for seeded particles is the order of the
    // positions given to `SeedAt`. `count` must not exceed the buffer's size; the w components are
    // dropped.
    std::vector<glm::vec3> read(const Rendering::StorageBuffer<glm::vec4>& buffer, size_t count)
    {
        const std::vector<glm::vec4> values = ReadBackBuffer<glm::vec4>(buffer);
        std::vector<glm::vec3> result;
        for (size_t i = 0; i < count; ++i)
            result.push_back(glm::vec3(values[i]));
        return result;
    }
    std::vector<glm::vec3> motions(size_t count) { return read(buffers().m_motionBuffer, count); }

public:
    // Scale, radius and blending keep their defaults. Being off the origin and different on each
    // axis, the centre exposes a field that is computed about the world's origin.
    template <typename T>
    T* make()
    {
        T* affector = m_system.createComponent<T>(m_emitter);
        affector->m_transform = glm::translate(glm::mat4(1.0f), kCentre);
        return affector;
    }
};

// Compares axis by axis. A tolerance of 0 asks for exactly equal values, which the tests use where
// a buffer must be untouched or a weight must be exactly zero.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance, const std::string& what)
{
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(actual[axis], expected[axis], tolerance) << what << " axis " << axis;
}

// One affector setup with the formula its output must follow. The formulas already contain the
// velocity scale of 2, which the test's loop sets after `make` has run.
struct FieldCase
{
    const char* name;
    std::function<ParticleAffectorBase*(ParticleAffectorsGL&)> make; // placed at kCentre, scale 2
    std::function<glm::vec3(const glm::vec3& offset)> expected;      // at an offset from the centre
};
} // namespace

namespace
{
// A particle at each of these offsets from the centre, all well inside the radius of 10.
const std::vector<glm::vec3> kOffsets = {{3, 0, 0}, {0, -2, 0}, {1, 1, -1}, {-0.5f, 4, 2}, {0, 0, 0.25f}};

// Unit direction back to the centre: (3, 0, 0) gives (-1, 0, 0). The offset must not be zero,
// since it is normalised.
glm::vec3 Towards(const glm::vec3& offset) { return -glm::normalize(offset); }
} // namespace

TEST_F(ParticleAffectorsGL, EachFieldIsWhatItsSettingsName)
{
    const FieldCase cases[] = {
        {"attract",
         [](ParticleAffectorsGL& t) {
             auto* a = t.make<ForceParticleAffector>();
             a->m_affectMode = ForceParticleAffector::AFFECT_MODE_ATTRACT;
             return a;
         },
         [](const glm::vec3& o) { return 2.0f * Towards(o); }},
        {"repel",
         [](ParticleAffectorsGL& t) {
             auto* a = t.make<ForceParticleAffector>();
             a->m_affectMode = ForceParticleAffector::AFFECT_MODE_REPEL;
             return a;
         },
         [](const glm::vec3& o) { return -2.0f * Towards(o); }},
        // Turned a quarter about z: its +Y axis points along -x.
        {"directional",
         [](ParticleAffectorsGL& t) {
             auto* a = t.make<ForceParticleAffector>();
             // `glm::rotate` multiplies on the right, so the turn happens about the affector's own
             // centre and leaves its position alone.
             a->m_transform = glm::rotate(a->m_transform, glm::radians(90.0f), glm::vec3(0, 0, 1));
             return a;
         },
         [](const glm::vec3&) { return glm::vec3(-2, 0, 0); }},
        {"velocity", [](ParticleAffectorsGL& t) { return t.make<VelocityParticleAffector>(); },
         [](const glm::vec3&) { return glm::vec3(0, 2, 0); }},
        {"vortex", [](ParticleAffectorsGL& t) { return t.make<VortexParticleAffector>(); },
         [](const glm::vec3& o) { return 2.0f * glm::vec3(o.z, 0.0f, -o.x); }},
        {"normalised vortex",
         [](ParticleAffectorsGL& t) {
             // Without this flag the speed grows with the distance from the y axis: offset (3, 0,
             // 0) gives (0, 0, -6) at scale 2. With it the same offset gives (0, 0, -2).
             auto* a = t.make<VortexParticleAffector>();
             a->m_normalizeMotion = true;
             return a;
         },
         [](const glm::vec3& o) {
             // The offset (0, -2, 0) lies on the axis, where there is no direction to normalise;
             // the field has to be zero there.
             const glm::vec3 v(o.z, 0.0f, -o.x);
             return glm::length(v) > 0.0f ? 2.0f * glm::normalize(v) : glm::vec3(0.0f);
         }},
    };
    std::vector<glm::vec3> positions;
    for (const glm::vec3& o : kOffsets)
        positions.push_back(kCentre + o);
    for (const FieldCase& c : cases)
    {
        // Seeding again clears the flags, so a case is not added to the output of the one before.
        SeedAt(positions);
        // 99 fills both buffers as a marker: it must be gone from the output the affector writes
        // and still be there in the other one.
        Upload(buffers().m_accelerationBuffer, std::vector<glm::vec4>(64, glm::vec4(99.0f)));
        Upload(buffers().m_motionBuffer, std::vector<glm::vec4>(64, glm::vec4(99.0f)));
        ParticleAffectorBase* affector = c.make(*this);
        affector->m_velocityScale = 2.0f;
        ASSERT_EQ(affector->affect(*m_scene, 0.1f), 0) << c.name;
        // The affector's own output flag selects the buffer to check, so one loop serves forces
        // and velocities.
        const bool accelerates = affector->m_outputFlags == PARTICLE_FLAG_ACCELERATION;
        const std::vector<glm::vec3> written = read(accelerates ? buffers().m_accelerationBuffer : buffers().m_motionBuffer, positions.size());
        for (size_t i = 0; i < kOffsets.size(); ++i)
            ExpectNear(written[i], c.expected(kOffsets[i]), 1e-4f, std::string(c.name) + " particle " + std::to_string(i));
        EXPECT_EQ(ReadBackBuffer<glm::vec4>(accelerates ? buffers().m_motionBuffer : buffers().m_accelerationBuffer)[0].x, 99.0f)
            << c.name << ": only its own output";
        m_system.destroyComponent(affector);
    }
}

TEST_F(ParticleAffectorsGL, TheFluidAffectorAppliesItsSolversAccelerations)
{
    // A pair closer than the radius, and one far from both: only gravity moves it.
    SeedAt({kCentre, kCentre + glm::vec3(0.1f, 0, 0), kCentre + glm::vec3(0, 3, 0)});
    auto* fluid = make<SPHParticleAffector>();
    fluid->m_restDensity = 0.0f;
    fluid->m_surfaceTension = 0.0f;
    // High enough to leave the strong push between the close pair uncut.
    fluid->m_forceClamp = 1e6f;
    fluid->m_gravity = glm::vec3(0.0f, -1.0f, 0.0f);
    // The scale comes on top of the solver's result: the written accelerations must be twice the
    // solver's forces.
    fluid->m_velocityScale = 2.0f;
    EXPECT_EQ(fluid->m_outputFlags, UInt32(PARTICLE_FLAG_ACCELERATION));
    ASSERT_EQ(fluid->affect(*m_scene, 0.1f), 0);
    EXPECT_EQ(fluid->m_tiledSPH.m_restDensity, 0.0f) << "the settings reach the solver";
    const std::vector<glm::vec3> forces = read(fluid->m_tiledSPH.m_forceBuffer, 3);
    const std::vector<glm::vec3> written = read(buffers().m_accelerationBuffer, 3);
    // The tolerance follows the size of the force, because the pair's forces exceed 10 while the
    // lone particle's is 1.
    for (size_t i = 0; i < 3; ++i)
        ExpectNear(written[i], 2.0f * forces[i], 1e-4f * glm::length(forces[i]), "particle " + std::to_string(i));
    // Particle 0 is on the -x side of particle 1, so repulsion drives it towards -x and its
    // neighbour towards +x.
    EXPECT_LT(forces[0].x, -10.0f) << "pushed apart";
    EXPECT_GT(forces[1].x, 10.0f);
    // This is the solver's value before scaling; the acceleration written for this particle is (0,
    // -2, 0).
    ExpectNear(forces[2], glm::vec3(0, -1, 0), 1e-6f, "alone");
    EXPECT_EQ(fluid->postProcess(*m_scene), 0) << "no debug view";
}

TEST_F(ParticleAffectorsGL, TheRadiusBoundsTheReachAndZeroReachesNothing)
{
    // Inside 90% of the radius fully, along the fading edge by a smooth step, outside nothing.
    SeedAt({kCentre + glm::vec3(3.5f, 0, 0), kCentre + glm::vec3(0, 0, 3.9f), kCentre + glm::vec3(0, 4.1f, 0),
            kCentre + glm::vec3(0, 3.8f, 0)});
    auto* attract = make<ForceParticleAffector>();
    attract->m_affectMode = ForceParticleAffector::AFFECT_MODE_ATTRACT;
    attract->m_affectorRadius = 4.0f;
    ASSERT_EQ(attract->affect(*m_scene, 0.1f), 0);
    std::vector<glm::vec3> a = read(buffers().m_accelerationBuffer, 4);
    ExpectNear(a[0], glm::vec3(-1, 0, 0), 1e-5f, "inside");
    // The edge runs from 3.6 to 4. At 3.9 the remaining fraction is 0.1 / 0.4 = 0.25, and the
    // smooth step gives 3 * 0.0625 - 2 * 0.015625 = 0.15625. At 3.8 the fraction is 0.5 and so is
    // the weight.
    ExpectNear(a[1], glm::vec3(0, 0, -0.15625f), 1e-4f, "a quarter into the edge");
    ExpectNear(a[2], glm::vec3(0.0f), 0.0f, "outside");
    ExpectNear(a[3], glm::vec3(0, -0.5f, 0), 1e-4f, "the edge's middle");

    // The particles are not seeded again, so the buffer still holds the pulls from above. The pass
    // has to write zeros over them; leaving them in place would fail.
    attract->m_affectorRadius = 0.0f;
    ASSERT_EQ(attract->affect(*m_scene, 0.1f), 0);
    for (const glm::vec3& v : read(buffers().m_accelerationBuffer, 4))
        ExpectNear(v, glm::vec3(0.0f), 0.0f, "radius 0");
}

TEST_F(ParticleAffectorsGL, EarlierAffectorsOfTheFrameAreAddedToOrBlendedOver)
{
    struct BlendCase
    {
        const char* name;
        bool earlier; // the slot's motion flag is set: an affector wrote (1, 0, 0) before
        ParticleAffectorBase::BlendMode mode;
        float amount;
        glm::vec3 expected; // for a velocity affector of (0, 2, 0)
    };
    // Adding gives earlier + amount * field: (1, 0, 0) + 0.5 * (0, 2, 0) = (1, 1, 0). Replacing
    // mixes the two: 0.75 * (1, 0, 0) + 0.25 * (0, 2, 0) = (0.75, 0.5, 0). Without an earlier
    // affector the old value counts as zero in both modes.
    const BlendCase cases[] = {
        {"first of the frame writes", false, ParticleAffectorBase::BLEND_MODE_ADD, 0.5f, {0, 1, 0}},
        {"added", true, ParticleAffectorBase::BLEND_MODE_ADD, 0.5f, {1, 1, 0}},
        {"blended over", true, ParticleAffectorBase::BLEND_MODE_REPLACE, 0.25f, {0.75f, 0.5f, 0}},
        {"replaced", true, ParticleAffectorBase::BLEND_MODE_REPLACE, 1.0f, {0, 2, 0}},
        {"first of the frame replaces nothing", false, ParticleAffectorBase::BLEND_MODE_REPLACE, 0.25f, {0, 0.5f, 0}},
    };
    auto* velocity = make<VelocityParticleAffector>();
    velocity->m_velocityScale = 2.0f;
    for (const BlendCase& c : cases)
    {
        SeedAt({kCentre});
        // The buffer holds (1, 0, 0) in every case, also where no affector came before, so that
        // only the flag can decide whether it counts.
        Upload(buffers().m_motionBuffer, std::vector<glm::vec4>{glm::vec4(1, 0, 0, 0)});
        // The other cases set the acceleration flag instead of none: an earlier write to the other
        // output must not pass for a motion. This has to follow `SeedAt`, which clears the flags.
        setFlags(c.earlier ? PARTICLE_FLAG_MOTION : PARTICLE_FLAG_ACCELERATION);
        velocity->m_blendMode = c.mode;
        velocity->m_blendAmount = c.amount;
        ASSERT_EQ(velocity->affect(*m_scene, 0.1f), 0) << c.name;
        ExpectNear(motions(1)[0], c.expected, 1e-5f, c.name);
    }
}

TEST_F(ParticleAffectorsGL, AgeCurveTrailAndSpreadWeighEachParticle)
{
    auto* velocity = make<VelocityParticleAffector>();
    // The curve (0, 0, 1, 1) over the normalised age: 0, 0.5 and 1 at its ends and middle.
    SeedAt({kCentre, kCentre, kCentre}, {0.0f, 0.5f, 1.0f});
    velocity->m_ageCoefficients = glm::vec4(0, 0, 1, 1);
    ASSERT_EQ(velocity->affect(*m_scene, 0.1f), 0);
    // The switch is static and has to be off again after the pass, or it would leak into later
    // ones.
    EXPECT_FALSE(ParticleSwitches::HAS_AGE_COEFFICIENTS.m_enabled);
    std::vector<glm::vec3> m = motions(3);
    EXPECT_NEAR(m[0].y, 0.0f, 1e-6f);
    EXPECT_NEAR(m[1].y, 0.5f, 1e-5f);
    EXPECT_NEAR(m[2].y, 1.0f, 1e-5f);
    // Four equal coefficients of 1 weigh every age fully, which keeps the curve out of the checks
    // that follow.
    velocity->m_ageCoefficients = glm::vec4(1.0f);

    // Trail weighting: a trail particle by 1 - its offset, others fully; off, all fully.
    SeedAt({kCentre, kCentre, kCentre}, {}, {0.25f, 1.0f, -1.0f});
    velocity->m_isTrailWeighted = true;
    ASSERT_EQ(velocity->affect(*m_scene, 0.1f), 0);
    m = motions(3);
    EXPECT_NEAR(m[0].y, 0.75f, 1e-6f);
    EXPECT_NEAR(m[1].y, 0.0f, 1e-6f);
    EXPECT_NEAR(m[2].y, 1.0f, 1e-6f);
    // Particle 1, whose offset of 1 had just weighed it down to 0, must now get the full motion.
    velocity->m_isTrailWeighted = false;
    ASSERT_EQ(velocity->affect(*m_scene, 0.1f), 0);
    EXPECT_NEAR(motions(3)[1].y, 1.0f, 1e-6f);

    // Spread: each particle turned by at most 45 degrees, keeping the speed, not all alike.
    std::vector<glm::vec3> many(40, kCentre);
    // All 40 share one position and age, so differing directions can only come from the spread.
    SeedAt(many);
    velocity->m_affectorSpread = 0.78539819f;
    ASSERT_EQ(velocity->affect(*m_scene, 0.1f), 0);
    EXPECT_FALSE(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled);
    float lowest = 1.0f;
    for (const glm::vec3& v : motions(40))
    {
        EXPECT_NEAR(glm::length(v), 1.0f, 1e-5f);
        // The unturned motion is (0, 1, 0) and the speed stays 1, so v.y is the cosine of the
        // turn; 45 degrees allow no less than about 0.707.
        EXPECT_GE(v.y, std::cos(0.78539819f) - 1e-5f);
        lowest = std::min(lowest, v.y);
    }
    // 0.95 is the cosine of about 18 degrees, so at least one particle must be turned further than
    // that.
    EXPECT_LT(lowest, 0.95f) << "spread turns some particles";
}

TEST_F(ParticleAffectorsGL, TheCurlFieldIsFreeOfDivergenceAndTurbulenceIsNot)
{
    // Central differences at points of a scaled and turned field: each point and its six
    // neighbours at distance h.
    const float h = 1e-2f;
    const glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<glm::vec3> points;
    for (int i = 0; i < 8; ++i)
        points.push_back(kCentre + glm::vec3(0.37f * float(i) - 1.2f, 0.53f * float(i % 3) - 0.4f, 0.29f * float(i % 5)));
    // Six entries for each point: +h and -h along x, then y, then z. That makes 8 * 6 = 48
    // particles, within the 64 of the buffers, and the index arithmetic below depends on this
    // order.
    std::vector<glm::vec3> positions;
    for (const glm::vec3& p : points)
        for (const glm::vec3& axis : axes)
        {
            positions.push_back(p + h * axis);
            positions.push_back(p - h * axis);
        }
    // Returns one divergence per point and passes the mean speed out through the reference. The
    // check inside is an EXPECT because gtest's ASSERT macros can only be used in functions that
    // return void.
    const auto divergences = [&](ParticleAffectorBase& affector, float& meanSpeed) {
        SeedAt(positions);
        EXPECT_EQ(affector.affect(*m_scene, 0.1f), 0);
        const std::vector<glm::vec3> v = motions(positions.size());
        std::vector<float> result;
        meanSpeed = 0.0f;
        for (size_t k = 0; k < points.size(); ++k)
        {
            float divergence = 0.0f;
            for (int a = 0; a < 3; ++a)
            {
                // Adds up how each component changes along its own axis. For point 1 and axis y
                // the pair is at 1 * 6 + 1 * 2 = 8 and 9, and the y components are subtracted.
                divergence += (v[k * 6 + a * 2][a] - v[k * 6 + a * 2 + 1][a]) / (2.0f * h);
                // Averages over the +h samples alone, three for each of the 8 points.
                meanSpeed += glm::length(v[k * 6 + a * 2]) / float(points.size() * 3);
            }
            result.push_back(divergence);
        }
        return result;
    };
    // Turning a field as a whole leaves its divergence as it was, but only if the resulting
    // vectors are turned along with the coordinates.
    const glm::mat4 placement = glm::rotate(glm::translate(glm::mat4(1.0f), kCentre), 0.7f, glm::vec3(1, 2, 0));
    auto* curl = make<CurlNoiseParticleAffector>();
    curl->m_transform = placement;
    curl->m_noiseScale = 1.7f;
    curl->m_noiseOffset = 0.3f;
    float curlSpeed = 0.0f;
    const std::vector<float> curlDivergence = divergences(*curl, curlSpeed);
    // A field of zeros would have no divergence either, so the field must first be shown to move
    // something.
    ASSERT_GT(curlSpeed, 0.05f) << "the field moves particles";
    for (size_t k = 0; k < curlDivergence.size(); ++k)
        EXPECT_LT(std::fabs(curlDivergence[k]), 0.05f * curlSpeed / h) << "point " << k;
    m_system.destroyComponent(curl);

    auto* turbulence = make<TurbulenceParticleAffector>();
    turbulence->m_transform = placement;
    turbulence->m_noiseScale = 1.7f;
    float turbulenceSpeed = 0.0f;
    // One point with a clear divergence is enough, so the largest magnitude is kept.
    float largest = 0.0f;
    for (float d : divergences(*turbulence, turbulenceSpeed))
        largest = std::max(largest, std::fabs(d));
    EXPECT_GT(largest, 0.2f * turbulenceSpeed) << "turbulence gathers and scatters";
}

TEST_F(ParticleAffectorsGL, TheNoiseFieldsDriftWithTime)
{
    SeedAt({kCentre + glm::vec3(0.3f, 0.2f, 0.1f)});
    auto* curl = make<CurlNoiseParticleAffector>();
    ASSERT_EQ(curl->affect(*m_scene, 0.0f), 0);
    const glm::vec3 before = motions(1)[0];
    // A time step of 0 must reproduce the first result exactly; otherwise the later difference
    // could not be put down to drift.
    ASSERT_EQ(curl->affect(*m_scene, 0.0f), 0);
    ExpectNear(motions(1)[0], before, 0.0f, "no time, no drift");
    curl->m_noiseSpeed = 2.0f;
    ASSERT_EQ(curl->affect(*m_scene, 0.25f), 0);
    EXPECT_GT(glm::length(motions(1)[0] - before), 1e-3f);
}

// ---------------------------------------------------------------------------------------------
// The code affector, through the system's frame

TEST_F(ParticleAffectorsGL, ACodeAffectorMovesByWhatItsSnippetReturns)
{
    SeedAt({glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f)});
    // Created without `make`, so its transform stays at the default instead of moving to the
    // centre.
    auto* code = m_system.createComponent<CodeParticleAffector>(m_emitter);
    code->m_shaderSource = "vec3 main(uint idx, Particle particle) { return vec3(0.0f, 1.0f, 0.0f); }";
    ASSERT_EQ(m_system.update(*m_scene, 0.5f), 0); // a 24th of a second
    std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(buffers().m_positionBuffer);
    ExpectNear(positions[0].m_position, glm::vec3(0, 1.0f / 24.0f, 0), 1e-6f, "lifted");
    ExpectNear(positions[1].m_position, glm::vec3(1, 1.0f / 24.0f, 0), 1e-6f, "lifted");
    NextFrame();
    ASSERT_EQ(m_system.update(*m_scene, 0.5f), 0);
    positions = ReadBackBuffer<ParticlePosition>(buffers().m_positionBuffer);
    // The motion is written anew in each update. Were it added to the last frame's, the second
    // step would move by 2 / 24 and end at 3 / 24.
    ExpectNear(positions[0].m_position, glm::vec3(0, 2.0f / 24.0f, 0), 1e-6f, "lifted again");
}

TEST_F(ParticleAffectorsGL, ACodeAffectorReadsItsParametersAndTheParticle)
{
    // Two scalars then a vector: slots 0, 1 and 4 to 7 of two constants.
    SeedAt({glm::vec3(0.5f, 0.0f, 0.0f)}, {0.25f});
    auto* code = make<CodeParticleAffector>();
    code->m_shaderSource = "vec3 main(uint idx, Particle particle)\n"
                           "{\n"
                           "    return vec3(a + particle.m_position.x, b * particle.m_age, v.z + v.w + float(idx));\n"
                           "}\n";
    // The entries have to exist before they are indexed and given a name and type.
    ASSERT_TRUE(code->m_bindings.grow(3));
    code->m_bindings.m_data[0].reset("a", Procedurals::Internal::BINDING_NUMBER);
    code->m_bindings.m_data[0].setNumber(1.0f);
    code->m_bindings.m_data[1].reset("b", Procedurals::Internal::BINDING_NUMBER);
    code->m_bindings.m_data[1].setNumber(2.0f);
    code->m_bindings.m_data[2].reset("v", Procedurals::Internal::BINDING_VECTOR);
    code->m_bindings.m_data[2].setVector(0.0f, 0.0f, 3.0f, 4.0f);
    ASSERT_EQ(code->affect(*m_scene, 0.1f), 0);
    // x is 1 + 0.5, y is 2 * 1 and z is 3 + 4 + 0. The age is in seconds: as a fraction of the
    // lifetime, 0.25, it would make y 0.5.
    ExpectNear(motions(1)[0], glm::vec3(1.5f, 2.0f, 7.0f), 1e-6f, "age 1 of 4, index 0");
}

TEST_F(ParticleAffectorsGL, ABrokenSnippetSkipsItsPassWarnsOnceAndIsTriedAgain)
{
    SeedAt({glm::vec3(0.0f)});
    Upload(buffers().m_motionBuffer, std::vector<glm::vec4>{glm::vec4(5.0f)});
    auto* code = make<CodeParticleAffector>();
    code->m_shaderSource = "vec3 notMain(uint idx, Particle particle) { return vec3(1.0f); }";
    LogCapture log;
    const UInt32 dispatches = Rendering::RenderInterface::s_frameWork.m_dispatches;
    // A broken snippet is no error for the caller: both calls return 0, and the second shows that
    // the report is not repeated.
    EXPECT_EQ(code->affect(*m_scene, 0.1f), 0);
    EXPECT_EQ(code->affect(*m_scene, 0.1f), 0);
    EXPECT_EQ(Rendering::RenderInterface::s_frameWork.m_dispatches, dispatches) << "no pass";
    ExpectNear(motions(1)[0], glm::vec3(5.0f), 0.0f, "untouched");
    // Matches the message only up to the start of its error code, so the count does not depend on
    // that code.
    size_t warnings = 0;
    for (const std::string& message : log.messages())
        warnings += message.find("Failed to create shader for particle affect pass (0x") != std::string::npos;
    EXPECT_EQ(warnings, 1u) << "once for one text";
    EXPECT_EQ(log.failureCount(), 1u) << "the snippet's own report, once for one text";

    // A new text is compiled afresh, so the same component recovers without being made again.
    code->m_shaderSource = "vec3 main(uint idx, Particle particle) { return vec3(-1.0f); }";
    ASSERT_EQ(code->affect(*m_scene, 0.1f), 0);
    // With the flags still 0 the pass writes over the 5; adding to it would give 4.
    ExpectNear(motions(1)[0], glm::vec3(-1.0f), 0.0f, "mended");
}

// A code affector that records no pass claims no motion: the velocity affector after it writes
// the motion afresh every frame rather than adding to what the buffer held, and the particle
// moves by that alone.
TEST_F(ParticleAffectorsGL, ACodeAffectorThatRecordsNoPassLeavesTheMotionToTheOthers)
{
    const char* const kBroken[] = {
        "", // a shader file that could not be read
        "vec3 notMain(uint idx, Particle particle) { return vec3(1.0f); }",
        "vec3 main(uint idx, Particle particle) { return undefinedName; }",
    };
    auto* code = make<CodeParticleAffector>();
    make<VelocityParticleAffector>(); // the same flags, a later priority: it runs second
    const float step = 1.0f / 24.0f;
    LogCapture log;
    for (const char* source : kBroken)
    {
        SCOPED_TRACE(source);
        code->m_shaderSource = source;
        // Puts the particle back at the centre, since the four frames of the previous snippet have
        // moved it.
        SeedAt({kCentre});
        Upload(buffers().m_motionBuffer, std::vector<glm::vec4>{glm::vec4(5.0f)}); // an earlier frame's
        // If the code affector claimed the motion without writing it, the velocity affector would
        // add to the old 5 and give 6 on every axis but x and z, so the first frame would already
        // fail.
        for (int frame = 1; frame <= 4; ++frame)
        {
            NextFrame();
            ASSERT_EQ(m_system.update(*m_scene, step), 0);
            ExpectNear(motions(1)[0], glm::vec3(0, 1, 0), 0.0f, "frame " + std::to_string(frame));
        }
        const glm::vec3 position = ReadBackBuffer<ParticlePosition>(buffers().m_positionBuffer)[0].m_position;
        // Four frames at speed 1 add up to 4 / 24, a sixth of a unit along y.
        ExpectNear(position, kCentre + glm::vec3(0.0f, 4.0f * step, 0.0f), 1e-5f, "moved by the velocity affector");
        EXPECT_FALSE(code->m_recordedPass);
    }
}

TEST_F(ParticleAffectorsGL, ASnippetThatDoesNotCompileBreaksOnlyItsOwnPass)
{
    SeedAt({glm::vec3(0.0f)});
    Upload(buffers().m_motionBuffer, std::vector<glm::vec4>{glm::vec4(5.0f)});
    auto* code = make<CodeParticleAffector>();
    code->m_shaderSource = "vec3 main(uint idx, Particle particle) { return undefinedName; }";
    code->m_nodeName = "Swirl";
    auto* velocity = make<VelocityParticleAffector>();
    LogCapture log;
    {
        // The user's code is weighed where a runtime renders; this fixture makes no render passes.
        const bool created = Rendering::RenderPass::s_renderPassesCreated;
        // The flag is static and is put back at the end of the block. The checks in between do not
        // return early, so the restoring line is reached even when one of them fails.
        Rendering::RenderPass::s_renderPassesCreated = true;
        for (int frame = 0; frame < 2; ++frame)
        {
            EXPECT_EQ(code->affect(*m_scene, 0.1f), 0);
            ExpectNear(motions(1)[0], glm::vec3(5.0f), 0.0f, "no pass");
        }
        // Mended while it plays, then broken the same way again: told only the first time.
        code->m_shaderSource = "vec3 main(uint idx, Particle particle) { return vec3(-1.0f); }";
        EXPECT_EQ(code->affect(*m_scene, 0.1f), 0);
        ExpectNear(motions(1)[0], glm::vec3(-1.0f), 0.0f, "mended");
        // The mended pass has just written -1, so the marker is set again before checking that
        // nothing is written.
        Upload(buffers().m_motionBuffer, std::vector<glm::vec4>{glm::vec4(5.0f)});
        code->m_shaderSource = "vec3 main(uint idx, Particle particle) { return undefinedName; }";
        EXPECT_EQ(code->affect(*m_scene, 0.1f), 0);
        ExpectNear(motions(1)[0], glm::vec3(5.0f), 0.0f, "no pass again");
        Rendering::RenderPass::s_renderPassesCreated = created;
    }
    // Two frames with the broken text and its return after the mended one make a single report: a
    // text already reported is remembered even after another has compiled.
    EXPECT_EQ(log.failureCount(), 1u) << "once for one text: " << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains("Particle affector `Swirl' is left out: program `ParticleAffect' does not compile with its code"));
    EXPECT_TRUE(log.contains("undefinedName"));
    // No pass has claimed the motion in the flags, so this affector writes (0, 1, 0) over the
    // marker instead of adding to it.
    ASSERT_EQ(velocity->affect(*m_scene, 0.1f), 0) << "the other affectors go on";
    ExpectNear(motions(1)[0], glm::vec3(0, 1, 0), 0.0f, "velocity");
}

