// The mesh affector on llvmpipe: each particle moves toward its own point on the targets (placed
// by the affector's transform), a seed picks other points, no live target still runs the pass
// and moves nothing, and the switches it sets are put back.

#include "Particles/ParticleMeshSourceGLFixture.h"

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticlePrograms.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
// Seeds particles with known positions and a known wrong motion, then reads back where each one
// would end up after the affector's pass.
class MeshParticleAffectorGL : public ParticleMeshSourceGLFixture
{
protected:
    void SetUp() override
    {
        ParticleMeshSourceGLFixture::SetUp();
        ASSERT_EQ(buffers().create(64), 0);
        // The seeded particles name slot 0 as their emitter, so it has to be taken before any are
        // uploaded.
        buffers().m_emitterIndexDispenser.allocate(); // slot 0
    }

    // `n` particles of slot 0 at distinct places near the origin, with distinct seeds.
    void seed(UInt32 n)
    {
        std::vector<SeedParticle> particles;
        std::vector<ParticlePosition> positions;
        for (UInt32 i = 0; i < n; ++i)
        {
            particles.push_back({0, 0.0f, 4.0f, glm::vec3(0.1f * float(i), 0.5f, 0.0f), glm::vec3(0.0f)});
            // The product wraps in 32 bits, but the multiplier is odd, so different indices still
            // give different seeds.
            positions.push_back({particles.back().position, i * 2654435761u});
        }
        Seed(buffers(), particles, Iota(n));
        Upload(buffers().m_positionBuffer, positions);
        Upload(buffers().m_initialPositionBuffer, std::vector<ParticleInitialPosition>(n, {glm::vec3(0.0f), ParticleInitialPosition::kNone}));
        Upload(buffers().m_perEmitterFlagsBuffers[buffers().m_currentBufferIndex], std::vector<UInt32>{0});
        // A motion that cannot pass for a result: a particle at y = 0.5 left with it would end at
        // y = 5.5, far off the triangle, so a pass that wrote nothing fails the checks.
        Upload(buffers().m_motionBuffer, std::vector<glm::vec4>(n, glm::vec4(5.0f)));
    }

    std::vector<glm::vec3> targets(UInt32 n) // each particle's position plus its motion
    {
        const std::vector<glm::vec4> motions = ReadBackBuffer<glm::vec4>(buffers().m_motionBuffer);
        const std::vector<ParticlePosition> positions = ReadBackBuffer<ParticlePosition>(buffers().m_positionBuffer);
        std::vector<glm::vec3> result;
        for (UInt32 i = 0; i < n; ++i)
            result.push_back(positions[i].m_position + glm::vec3(motions[i]));
        return result;
    }
};

// The triangle (0,0,0) (2,0,0) (0,0,2) in y = 0.
const std::vector<glm::vec3> kTarget = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}};

// Undoes the offset, then tests the plane y = 0 and the three edges with a small tolerance. With
// offset (0, -1, 0), the point (1, -1, 0.5) becomes (1, 0, 0.5) and passes as 1.5 <= 2; (1.5, -1,
// 1) sums to 2.5 and fails.
bool OnTarget(const glm::vec3& p, const glm::vec3& offset)
{
    const glm::vec3 q = p - offset;
    return std::fabs(q.y) < 1e-4f && q.x >= -1e-4f && q.z >= -1e-4f && q.x + q.z <= 2.0001f;
}
} // namespace

TEST_F(MeshParticleAffectorGL, EachParticleHeadsForItsOwnPointOnTheTargets)
{
    seed(32);
    MeshParticleAffector* affector = m_system.createComponent<MeshParticleAffector>(m_emitter);
    affector->m_meshes.pushBack(instance(kTarget, {0, 1, 2}));
    const glm::vec3 offset(0, -1, 0);
    affector->m_transform = glm::translate(glm::mat4(1.0f), offset);
    // The two switches start with opposite values, so code that reset both to one fixed value,
    // rather than to what it found, would fail one of the checks below.
    ParticleSwitches::HAS_MESH_MOTION.m_enabled = false;
    ParticleSwitches::USE_NORMALIZE_BY_AREA.m_enabled = true;
    ASSERT_EQ(affector->affect(*m_scene, 0.1f), 0);
    EXPECT_FALSE(ParticleSwitches::HAS_MESH_MOTION.m_enabled) << "put back";
    EXPECT_TRUE(ParticleSwitches::USE_NORMALIZE_BY_AREA.m_enabled) << "put back";
    EXPECT_FALSE(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled);
    EXPECT_FALSE(ParticleSwitches::HAS_AGE_COEFFICIENTS.m_enabled);
    // The switches are static and outlive this test, so the one turned on here is turned off again
    // for whatever runs next.
    ParticleSwitches::USE_NORMALIZE_BY_AREA.m_enabled = false;
    const std::vector<glm::vec3> first = targets(32);
    for (const glm::vec3& t : first)
        EXPECT_TRUE(OnTarget(t, offset)) << t.x << " " << t.y << " " << t.z;
    EXPECT_GT(glm::length(first[0] - first[1]), 1e-3f) << "particles have points of their own";

    // The same seed, the same points; another seed, others.
    ASSERT_EQ(affector->affect(*m_scene, 0.1f), 0);
    // Exact equality also shows that the second pass did not add its motion on top of the first:
    // doubled motions would overshoot the targets.
    EXPECT_EQ(targets(32), first);
    // RoundSeed turns 2.5 into 3, so this seed differs from the default one even after rounding.
    affector->m_seed = 2.5f;
    ASSERT_EQ(affector->affect(*m_scene, 0.1f), 0);
    const std::vector<glm::vec3> reseeded = targets(32);
    UInt32 moved = 0;
    for (UInt32 i = 0; i < 32; ++i)
    {
        EXPECT_TRUE(OnTarget(reseeded[i], offset));
        moved += glm::length(reseeded[i] - first[i]) > 1e-4f;
    }
    // At least 25 of the 32 must have moved; the slack allows for new points that happen to fall
    // close to the old ones.
    EXPECT_GT(moved, 24u);
}

TEST_F(MeshParticleAffectorGL, NoLiveTargetStillRunsThePassAndMovesNothing)
{
    seed(4);
    MeshParticleAffector* affector = m_system.createComponent<MeshParticleAffector>(m_emitter);
    ObjectRef<Instance> target = instance(kTarget, {0, 1, 2});
    affector->m_meshes.pushBack(target);
    // Destroyed only after it was added, so the affector's list still has an entry but no live
    // instance behind it.
    m_scene->destroyObject(target);
    // The dispatch counter is compared with its value just before the call, since seeding or
    // earlier work may already have raised it.
    const UInt32 before = Rendering::RenderInterface::s_frameWork.m_dispatches;
    ASSERT_EQ(affector->affect(*m_scene, 0.1f), 0);
    EXPECT_GT(Rendering::RenderInterface::s_frameWork.m_dispatches, before);
    for (const glm::vec4& motion : ReadBackBuffer<glm::vec4>(buffers().m_motionBuffer))
    {
        // Zero differs from the 5 that seed() uploaded, so it proves a write. Only particle 0 is
        // compared, and its w is left out.
        EXPECT_EQ(glm::vec3(motion), glm::vec3(0.0f)) << "written, as the slot's first motion of the frame";
        break;
    }
}

TEST(MeshParticleAffector, TheSeedRoundsHalvesAwayFromZero)
{
    // The halves tell this rounding from round-half-to-even, which would give 2 for 2.5 and 0 for
    // -0.5. NaN maps to 0, and huge values clamp to 2147483520, the largest float below 2^31: the
    // next float up is 2^31 itself, which does not fit an Int32.
    const std::pair<float, Int32> cases[] = {{2.5f, 3},        {-2.5f, -3},        {2.4f, 2},
                                             {0.0f, 0},        {-0.5f, -1},        {std::numeric_limits<float>::quiet_NaN(), 0},
                                             {1e10f, 2147483520}, {-1e10f, -2147483520}};
    for (const auto& [seed, expected] : cases)
        EXPECT_EQ(MeshParticleAffector::RoundSeed(seed), expected) << seed;
}
