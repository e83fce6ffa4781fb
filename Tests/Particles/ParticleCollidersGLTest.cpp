// The collider components on llvmpipe: particles falling under a pull are stopped by a box and
// kept inside an inverted sphere over many frames, the velocity reflected and kept by the
// dampening, the spread's variant cleared after every collide.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleColliders.h"
#include "Framework/Particles/ParticlePrograms.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ParticleCollidersGLTest
{
namespace
{
class ParticleCollidersGL : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        ASSERT_EQ(buffers().create(256), 0);
        buffers().m_sortParticles = false;
        buffers().m_emitterIndexDispenser.allocate(); // slot 0
    }

    void seed(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& velocities)
    {
        std::vector<SeedParticle> particles;
        for (size_t i = 0; i < positions.size(); ++i)
            particles.push_back({0, 0.0f, 1000.0f, positions[i], velocities[i]});
        Seed(buffers(), particles, Iota(UInt32(positions.size())));
    }

    // A constant pull along `direction` everywhere the particles go.
    void pull(const glm::vec3& acceleration)
    {
        ForceParticleAffector* force = m_system.createComponent<ForceParticleAffector>(m_emitter);
        force->m_affectorRadius = 1000.0f;
        force->m_velocityScale = glm::length(acceleration);
        const glm::vec3 axis = glm::normalize(acceleration);
        if (axis.y < -0.999f)
            force->m_transform = glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(1, 0, 0));
    }

    void runFrames(int frames)
    {
        for (int frame = 0; frame < frames; ++frame)
        {
            ASSERT_EQ(m_system.update(*m_scene, 1.0f / 60.0f), 0);
            ASSERT_EQ(m_system.preDraw(*m_scene), 0);
            EXPECT_FALSE(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled);
            NextFrame();
        }
    }

    std::vector<glm::vec3> positions(size_t count)
    {
        const std::vector<ParticlePosition> values = ReadBackBuffer<ParticlePosition>(buffers().m_positionBuffer);
        std::vector<glm::vec3> result;
        for (size_t i = 0; i < count; ++i)
            result.push_back(values[i].m_position);
        return result;
    }
    std::vector<glm::vec3> velocities(size_t count)
    {
        const std::vector<ParticleVelocity> values = ReadBackBuffer<ParticleVelocity>(buffers().m_velocityBuffer);
        std::vector<glm::vec3> result;
        for (size_t i = 0; i < count; ++i)
            result.push_back(values[i].m_velocity);
        return result;
    }
};

// A 6 x 6 grid of particles over [-1.5, 1.5]^2 in x and z, at heights 1 to 3.
std::vector<glm::vec3> GridAbove()
{
    std::vector<glm::vec3> grid;
    for (int i = 0; i < 36; ++i)
        grid.push_back(glm::vec3(-1.5f + 0.6f * float(i % 6), 1.0f + 2.0f * float(i) / 35.0f, -1.5f + 0.6f * float(i / 6)));
    return grid;
}
} // namespace

TEST_F(ParticleCollidersGL, ParticlesFallingOntoABoxStayOnItsTop)
{
    const std::vector<glm::vec3> start = GridAbove();
    seed(start, std::vector<glm::vec3>(start.size(), glm::vec3(0.0f)));
    pull(glm::vec3(0.0f, -9.8f, 0.0f));
    // The box [-2, 2] x [-1, 0] x [-2, 2]: its top at y = 0, wider than the grid.
    ShapeParticleCollider* box = m_system.createComponent<ShapeParticleCollider>(m_emitter);
    box->m_transform = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0, -0.5f, 0)), glm::vec3(2.0f, 0.5f, 2.0f));
    box->m_colliderSpread = 0.3f; // turns the bounce, never into the box
    box->m_dampeningFactor = 0.9f; // keeps a tenth: they come to rest
    runFrames(60); // a second: the highest fall 0.8 s

    const std::vector<glm::vec3> end = positions(start.size());
    for (size_t i = 0; i < end.size(); ++i)
    {
        EXPECT_GE(end[i].y, -1e-3f) << i;
        EXPECT_LT(end[i].y, 0.05f) << i << ": it fell and came to rest";
    }
}

TEST_F(ParticleCollidersGL, AnInvertedSphereKeepsParticlesInside)
{
    // Particles leaving the centre in every direction at speed 6, some already outside.
    std::vector<glm::vec3> start, moving;
    for (int i = 0; i < 40; ++i)
    {
        const float z = -1.0f + 2.0f * (float(i) + 0.5f) / 40.0f;
        const float phi = 2.39996323f * float(i);
        const glm::vec3 direction(std::sqrt(1.0f - z * z) * std::cos(phi), z, std::sqrt(1.0f - z * z) * std::sin(phi));
        start.push_back(direction * (i % 4 == 0 ? 2.5f : 0.5f));
        moving.push_back(direction * 60.0f);
    }
    seed(start, moving);
    ShapeParticleCollider* sphere = m_system.createComponent<ShapeParticleCollider>(m_emitter);
    sphere->m_shape = ShapeParticleCollider::SHAPE_SPHERE;
    sphere->m_invertShape = true;
    sphere->m_transform = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f)), glm::vec3(2.0f));
    sphere->m_dampeningFactor = 0.5f;
    runFrames(1);
    // After one frame each outside is back on the surface, heading inward at half its speed.
    const std::vector<glm::vec3> afterOne = positions(start.size());
    const std::vector<glm::vec3> velocityAfterOne = velocities(start.size());
    for (size_t i = 0; i < start.size(); ++i)
    {
        EXPECT_LE(glm::length(afterOne[i]), 2.0f + 1e-3f) << i;
        if (i % 4 == 0)
        {
            EXPECT_NEAR(glm::length(afterOne[i]), 2.0f, 1e-3f) << i;
            EXPECT_NEAR(glm::dot(velocityAfterOne[i], glm::normalize(start[i])), -30.0f, 1e-2f) << i;
        }
    }
    runFrames(40);
    for (const glm::vec3& p : positions(start.size()))
        EXPECT_LE(glm::length(p), 2.0f + 1e-3f);
}
} // namespace ParticleCollidersGLTest
