// The collider components on llvmpipe: particles falling under a pull are stopped by a box and
// kept inside an inverted sphere over many frames, the velocity reflected and kept by the
// dampening, the spread's variant cleared after every collide; the depth collider against a
// drawn plane; the procedural collider without a live object or without its field; the
// raytraced collider against a quad in the lighting system's structure.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleColliders.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/SceneObjects.h"

#include "Support/LogCapture.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>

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
// A plane drawn facing the camera 5 units ahead: particles behind it by less than the thickness
// come back onto it and bounce; those further behind or in front are left alone.
TEST_F(ParticleCollidersGL, TheDepthColliderStopsParticlesBehindTheDrawnSurface)
{
    constexpr UInt32 kSize = 32;
    ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(kSize, kSize), 0);
    const Camera savedCamera = Rendering::s_currentCamera;
    Rendering::s_currentCamera = Camera();
    Rendering::s_currentCamera.m_aspectRatio = 1.0f;
    Rendering::s_currentCamera.m_flags &= ~UInt32(Rendering::CAMERA_FLAG_JITTER);
    Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
    view.update();
    const glm::vec4 clip = view.m_viewProjection * glm::vec4(0.0f, 0.0f, -5.0f, 1.0f);
    const std::vector<float> depth(kSize * kSize, clip.z / clip.w * 0.5f + 0.5f);
    const std::vector<UInt32> normal(kSize * kSize, 0xFFFF8080u); // (0, 0, 1), rounded up by half a step
    glTextureSubImage2D(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH).m_handle, 0, 0, 0, kSize, kSize,
                        GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glTextureSubImage2D(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_NORMAL).m_handle, 0, 0, 0, kSize, kSize, GL_RGBA,
                        GL_UNSIGNED_BYTE, normal.data());

    const std::vector<glm::vec3> start = {{0.1f, 0.2f, -5.3f}, {-0.4f, 0.1f, -6.5f}, {0.3f, -0.2f, -4.5f}};
    seed(start, std::vector<glm::vec3>(start.size(), glm::vec3(0.0f, 0.0f, -2.0f)));
    DepthParticleCollider* collider = m_system.createComponent<DepthParticleCollider>(m_emitter);
    collider->m_depthThickness = 1.0f;
    LogCapture log;
    ASSERT_EQ(collider->collide(*m_scene, 1.0f / 60.0f), 0) << ::testing::PrintToString(log.messages());

    const std::vector<glm::vec3> end = positions(start.size());
    const std::vector<glm::vec3> velocity = velocities(start.size());
    EXPECT_NEAR(end[0].z, -5.0f, 1e-2f);
    EXPECT_NEAR(velocity[0].z, 1.8f, 1e-2f); // reflected, nine tenths kept
    for (size_t i = 1; i < start.size(); ++i)
    {
        EXPECT_EQ(end[i], start[i]) << i;
        EXPECT_EQ(velocity[i], glm::vec3(0.0f, 0.0f, -2.0f)) << i;
    }
    Rendering::s_currentCamera = savedCamera;
}

TEST_F(ParticleCollidersGL, AProceduralColliderNeedsALiveObjectAndCollidesWithNothingBeforeItsField)
{
    const std::vector<glm::vec3> start = {{0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f}};
    seed(start, std::vector<glm::vec3>(start.size(), glm::vec3(1.0f)));
    ProceduralParticleCollider* collider = m_system.createComponent<ProceduralParticleCollider>(m_emitter);
    const UInt32& dispatches = Rendering::RenderInterface::s_frameWork.m_dispatches;

    // No object: no pass.
    UInt32 before = dispatches;
    ASSERT_EQ(collider->collide(*m_scene, 0.1f), 0);
    EXPECT_EQ(dispatches, before);

    // A live object whose field was never compiled: the pass runs on the default field, which
    // has nothing near.
    collider->m_sdf = m_scene->createObject<Procedural>();
    before = dispatches;
    ASSERT_EQ(collider->collide(*m_scene, 0.1f), 0);
    EXPECT_EQ(dispatches, before + 2); // the arguments and the pass
    EXPECT_EQ(positions(start.size()), start);
    EXPECT_FALSE(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled);

    // The object deleted: no pass again.
    m_scene->destroyObject(collider->m_sdf);
    before = dispatches;
    ASSERT_EQ(collider->collide(*m_scene, 0.1f), 0);
    EXPECT_EQ(dispatches, before);
}
TEST_F(ParticleCollidersGL, TheRaytracedPushOffIsAPowerOfTenWithinItsBounds)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float rayPushoff;
        float pushOff;
    } cases[] = {
        {1.0f, 0.01f}, {0.0f, 0.001f}, {6.0f, 1000.0f}, {-6.0f, 1e-9f},
        {std::nanf(""), 0.01f}, // the default's
        {50.0f, 1000.0f}, {infinity, 1000.0f}, {-50.0f, 1e-9f}, {-infinity, 1e-9f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(RaytracedParticleCollider::PushOff(c.rayPushoff), c.pushOff) << c.rayPushoff;
}

// A 20 x 20 quad on y = 0 facing up in the lighting system's structure: particles whose step
// crossed it go back above it by the push-off and bounce; without the structure asked for
// this frame nothing is recorded; the ray buffers follow the particle count both ways.
TEST_F(ParticleCollidersGL, TheRaytracedColliderStopsParticlesOnAQuadInTheStructure)
{
    ASSERT_EQ(Rendering::VertexDataStore::Create(1u << 12, 1u << 12, 16, 64), 0);
    {
        Lighting::LightingSystem lighting;
        m_system.m_linkedLightingSystem = &lighting;
        const StoredMesh quad = StoreMesh({{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}}, {0, 2, 1, 0, 3, 2});
        ObjectRef<Mesh> mesh = m_scene->createObject<Mesh>();
        mesh->m_firstIndex = quad.firstIndex;
        mesh->m_baseVertex = quad.baseVertex;
        mesh->m_indexCount = quad.indexCount;
        mesh->m_boundsMin = glm::vec3(-10, 0, -10);
        mesh->m_boundsMax = glm::vec3(10, 0, 10);
        ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;

        // Moving down at 6 a second for a tenth of a second: from 0.3 above the quad, each went
        // to 0.3 below it; the last one stays above it all the way.
        const std::vector<glm::vec3> start = {{0.0f, -0.3f, 0.0f}, {2.0f, -0.3f, -3.0f}, {-4.0f, 0.7f, 5.0f}};
        seed(start, std::vector<glm::vec3>(start.size(), glm::vec3(0.0f, -6.0f, 0.0f)));
        RaytracedParticleCollider* collider = m_system.createComponent<RaytracedParticleCollider>(m_emitter);
        collider->m_dampeningFactor = 0.5f;
        const UInt32& dispatches = Rendering::RenderInterface::s_frameWork.m_dispatches;

        // Not asked for: nothing recorded, no buffers.
        lighting.m_requirements = 0;
        UInt32 before = dispatches;
        ASSERT_EQ(collider->collide(*m_scene, 0.1f), 0);
        EXPECT_EQ(dispatches, before);
        EXPECT_FALSE(collider->m_rayBuffer.isCreated());

        lighting.m_requirements = Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
        ASSERT_EQ(lighting.buildAccelerationStructure(*m_scene), 0);
        LogCapture log;
        ASSERT_EQ(collider->collide(*m_scene, 0.1f), 0) << ::testing::PrintToString(log.messages());
        EXPECT_FALSE(ParticleSwitches::HAS_ANGLE_SPREAD.m_enabled);
        const std::vector<glm::vec3> end = positions(start.size());
        const std::vector<glm::vec3> velocity = velocities(start.size());
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_NEAR(end[i].y, 0.01f, 1e-3f) << i;
            EXPECT_NEAR(end[i].x, start[i].x, 1e-4f) << i;
            EXPECT_NEAR(velocity[i].y, 3.0f, 1e-4f) << i;
        }
        EXPECT_EQ(end[2], start[2]);
        EXPECT_EQ(velocity[2], glm::vec3(0.0f, -6.0f, 0.0f));
        EXPECT_EQ(ReadFirst<UInt32>(collider->m_rayCountBuffer), 3u);

        // A push-off that is not a number lifts by the default's, as far as above.
        seed(start, std::vector<glm::vec3>(start.size(), glm::vec3(0.0f, -6.0f, 0.0f)));
        collider->m_rayPushoff = std::nanf("");
        ASSERT_EQ(collider->collide(*m_scene, 0.1f), 0) << ::testing::PrintToString(log.messages());
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(positions(start.size())[i].y, 0.01f, 1e-3f) << i;

        for (const UInt32 capacity : {512u, 128u})
        {
            m_system.m_linkedLightingSystem = nullptr;
            ASSERT_EQ(buffers().create(capacity), 0);
            m_system.m_linkedLightingSystem = &lighting;
            ASSERT_EQ(collider->collide(*m_scene, 0.1f), 0);
            EXPECT_EQ(collider->m_rayBuffer.getCapacity(), capacity);
            EXPECT_EQ(collider->m_rayHitBuffer.getCapacity(), capacity);
            EXPECT_EQ(collider->m_rayIndexBuffer.getCapacity(), capacity);
        }
        m_system.m_linkedLightingSystem = nullptr;
        lighting.release();
        m_system.release();
    }
    m_scene.reset();
    EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
}
} // namespace ParticleCollidersGLTest
