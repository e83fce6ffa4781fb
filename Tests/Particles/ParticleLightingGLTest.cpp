// The lighting shader on llvmpipe: the particles' light from several lights over the ambient
// light, attenuated through their own volume, and the shadow channels of the lights that hold a
// shadow slot darkened behind the particles.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticleShaders.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShadowSlots.h"

#include "Support/LogCapture.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>

#include <cmath>
#include <random>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ParticleLightingGLTest
{
namespace
{
constexpr UInt32 kSize = 32;
constexpr float kPlaneZ = -5.0f;

// A ball of particles between the camera's view of a wall at z = -5 and lights in front of it.
class ParticleLightingGL : public ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<glm::vec3> points;
        while (points.size() < 400)
        {
            const glm::vec3 p(unit(random), unit(random), unit(random));
            if (glm::length(p) <= 1.0f)
                points.push_back(glm::vec3(0.0f, 0.0f, -3.5f) + 0.4f * p);
        }
        SeedPoints(buffers(), points);
        m_shader = m_system.createComponent<LightingParticleShader>(m_emitter);
        ASSERT_NE(m_shader, nullptr);
        g_shadowMapEntries.clear();
        g_frameShadowLights.clear();
    }

    void TearDown() override
    {
        g_shadowMapEntries.clear();
        g_frameShadowLights.clear();
        if (m_geometryBuffer)
        {
            Rendering::s_currentCamera = m_savedCamera;
            EXPECT_EQ(Rendering::GeometryBuffer::DestroyBuffers(), 0);
        }
        ParticleGLFixture::TearDown();
    }

    // A point light at `position`, full strength within 10 units.
    ObjectRef<Light> addLight(const glm::vec3& position, const glm::vec3& color)
    {
        ObjectRef<Light> light = m_scene->createObject<Light>();
        light->m_matrix = glm::translate(glm::mat4(1.0f), position);
        light->m_color = color;
        m_shader->m_lights.pushBack(light);
        return light;
    }

    // The light a shadow slot and a channel of the screen shadow buffer this frame.
    static void giveShadow(const ObjectRef<Light>& light, UInt32 slot, Int32 channel)
    {
        *g_shadowMapEntries.emplace(light->m_id) = slot;
        *g_frameShadowLights.emplace(light->m_id) = channel;
    }

    // The wall filling the view, every shadow channel lit.
    void makeGeometryBuffer(UInt32 size = kSize)
    {
        ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(size, size), 0);
        m_geometryBuffer = true;
        m_savedCamera = Rendering::s_currentCamera;
        Rendering::s_currentCamera = Camera();
        Rendering::s_currentCamera.m_aspectRatio = 1.0f;
        Rendering::s_currentCamera.m_flags &= ~UInt32(Rendering::CAMERA_FLAG_JITTER);
        Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
        view.update();
        const glm::vec4 clip = view.m_viewProjection * glm::vec4(0.0f, 0.0f, kPlaneZ, 1.0f);
        const std::vector<float> depth(size * size, clip.z / clip.w * 0.5f + 0.5f);
        const std::vector<UInt32> normal(size * size, 0xFFFF8080u); // (0, 0, 1)
        glTextureSubImage2D(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DEPTH).m_handle, 0, 0, 0, size, size,
                            GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
        glTextureSubImage2D(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_NORMAL).m_handle, 0, 0, 0, size, size, GL_RGBA,
                            GL_UNSIGNED_BYTE, normal.data());
        const float lit[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        glClearTexImage(Rendering::GeometryBuffer::s_shadowBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, lit);
    }

    // Every layer of the shadow buffer as 0..1, channel c of pixel (x, y).
    static float shadow(const std::vector<UInt8>& texels, UInt32 channel, UInt32 x, UInt32 y)
    {
        return float(texels[(((channel / 4) * kSize + y) * kSize + x) * 4 + channel % 4]) / 255.0f;
    }
    static std::vector<UInt8> readShadowBuffer()
    {
        const Rendering::Texture2DArray& buffer = Rendering::GeometryBuffer::s_shadowBuffer;
        Rendering::Program::FlushMemoryBarrier();
        glFinish();
        std::vector<UInt8> texels(size_t(buffer.m_width) * buffer.m_height * buffer.m_sliceCount * 4);
        glGetTextureImage(buffer.m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
        return texels;
    }

    // The particles' light (rgb) and history weight, in seeding order.
    std::vector<glm::vec4> lighting()
    {
        glFinish();
        std::vector<glm::vec4> result;
        const ParticleBuffers& b = buffers();
        for (const ParticleLighting& l : ReadBackBuffer<ParticleLighting>(b.m_lightingBuffers[b.m_currentBufferIndex]))
            result.push_back(glm::vec4(glm::unpackHalf2x16(l.m_redGreen), glm::unpackHalf2x16(l.m_blueHistory)));
        result.resize(400);
        return result;
    }

    UInt32 slotFlags() { return ReadFirst<UInt32>(buffers().m_perEmitterFlagsBuffers[buffers().m_currentBufferIndex]); }

    LightingParticleShader* m_shader = nullptr;
    bool m_geometryBuffer = false;
    Camera m_savedCamera;
};

TEST_F(ParticleLightingGL, WithoutLightsTheParticlesGetTheAmbientLightAndNoVolumeIsBuilt)
{
    m_shader->m_ambient = glm::vec3(0.25f, 0.5f, 0.125f);
    LogCapture log;
    ASSERT_EQ(m_shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    EXPECT_FALSE(m_shader->m_particleVolume.m_volumeTileBuffer.isCreated());
    for (const glm::vec4& l : lighting())
        EXPECT_EQ(l, glm::vec4(0.25f, 0.5f, 0.125f, 1.0f));
    EXPECT_EQ(slotFlags() & 8u, 8u);

    // A light that no longer resolves counts as none: the volume is built, the particles still
    // get the ambient light only.
    const ObjectRef<Light> gone = addLight(glm::vec3(0.0f), glm::vec3(1.0f));
    m_scene->destroyObject(gone);
    ASSERT_EQ(m_shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(m_shader->m_particleVolume.m_volumeTileBuffer.isCreated());
    for (const glm::vec4& l : lighting())
        EXPECT_EQ(l, glm::vec4(0.25f, 0.5f, 0.125f, 1.0f));
}

// Three lights, the second without a shadow slot: the first light's pass starts from the ambient
// light and the later ones add to it; the channels of the first and third light are darkened
// behind the ball and nowhere else, the second light's channel and the unused ones stay lit. A
// dark fourth light beside the first shares its layer of the shadow buffer: patched in the same
// pass, neither light's channel may undo the other's.
TEST_F(ParticleLightingGL, ThreeLightsAddUpAndOnlyTheShadowedOnesPatchTheirChannels)
{
    makeGeometryBuffer();
    m_shader->m_ambient = glm::vec3(0.1f);
    const ObjectRef<Light> first = addLight(glm::vec3(0.0f, 0.0f, -1.5f), glm::vec3(1.0f, 0.0f, 0.0f));
    addLight(glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 2.0f, 0.0f)); // no shadow slot
    const ObjectRef<Light> third = addLight(glm::vec3(0.0f, 0.0f, -2.0f), glm::vec3(0.0f, 0.0f, 4.0f));
    const ObjectRef<Light> fourth = addLight(glm::vec3(0.0f, 0.0f, -1.5f), glm::vec3(0.0f));
    giveShadow(first, 0, 0);
    giveShadow(third, 1, 5);
    giveShadow(fourth, 2, 2);

    // Without absorbance the lights reach every particle whole (all within their inner radius).
    m_shader->m_absorbance = 0.0f;
    LogCapture log;
    ASSERT_EQ(m_shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    for (const glm::vec4& l : lighting())
    {
        EXPECT_NEAR(l.r, 1.1f, 2e-3f);
        EXPECT_NEAR(l.g, 2.1f, 4e-3f);
        EXPECT_NEAR(l.b, 4.1f, 8e-3f);
        EXPECT_EQ(l.a, 1.0f);
    }
    EXPECT_EQ(slotFlags() & 8u, 8u);
    std::vector<UInt8> texels = readShadowBuffer();
    for (UInt32 channel = 0; channel < 16; ++channel)
        EXPECT_EQ(shadow(texels, channel, kSize / 2, kSize / 2), 1.0f) << channel;

    // With absorbance the far side of the ball gets less light than the near side, and the wall
    // behind the ball is in its shadow for the shadowed lights only.
    m_shader->m_absorbance = 0.5f;
    ASSERT_EQ(buffers().compactBuffers(0.0f), 0);
    ASSERT_EQ(m_shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    const std::vector<glm::vec4> lit = lighting();
    const std::vector<glm::vec3> points = [&] {
        std::vector<glm::vec3> p;
        for (const ParticlePosition& q : ReadBackBuffer<ParticlePosition>(buffers().m_positionBuffer))
            p.push_back(q.m_position);
        return p;
    }();
    float nearSum = 0.0f, farSum = 0.0f;
    int nearCount = 0, farCount = 0;
    for (UInt32 i = 0; i < 400; ++i)
    {
        EXPECT_LT(lit[i].r, 1.1f + 2e-3f);
        EXPECT_GT(lit[i].r, 0.1f);
        if (points[i].z > -3.3f)
            nearSum += lit[i].r, ++nearCount;
        else if (points[i].z < -3.7f)
            farSum += lit[i].r, ++farCount;
    }
    ASSERT_GT(nearCount, 0);
    ASSERT_GT(farCount, 0);
    EXPECT_LT(farSum / float(farCount), 0.8f * nearSum / float(nearCount));

    texels = readShadowBuffer();
    const UInt32 c = kSize / 2;
    EXPECT_LT(shadow(texels, 0, c, c), 0.8f);
    EXPECT_LT(shadow(texels, 5, c, c), 0.8f);
    EXPECT_EQ(shadow(texels, 2, c, c), shadow(texels, 0, c, c));
    for (UInt32 channel : {1u, 3u, 4u, 6u, 15u})
        EXPECT_EQ(shadow(texels, channel, c, c), 1.0f) << channel;
    // The corners see the lights past the ball.
    for (UInt32 channel : {0u, 2u, 5u})
        EXPECT_EQ(shadow(texels, channel, 0, 0), 1.0f) << channel;
}

// The debug view draws the occupied tiles over the colour image, the ball straight ahead, and only
// once there is a volume to draw.
TEST_F(ParticleLightingGL, TheVolumeDebugViewDrawsTheBallsTilesOnceAVolumeIsBuilt)
{
    constexpr UInt32 kWindow = 48; // none of the window's sizes: the view rays follow the image's
    makeGeometryBuffer(kWindow);
    // The full-screen triangle lives in the vertex data store.
    ASSERT_EQ(Rendering::VertexDataStore::Create(4096, 4096, 16, 64), 0);
    ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    const Rendering::Texture2D& color = Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearTexImage(color.m_handle, 0, GL_RGBA, GL_FLOAT, black);
    const auto drawn = [&](UInt32 x, UInt32 y) {
        glFinish();
        std::vector<float> texels(size_t(kWindow) * kWindow * 4);
        glGetTextureImage(color.m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
        const float* p = &texels[(size_t(y) * kWindow + x) * 4];
        return p[0] + p[1] + p[2] > 0.0f;
    };
    LogCapture log;
    EXPECT_EQ(m_shader->postProcess(*m_scene), 0);
    m_shader->m_debugParticleVolume = true;
    EXPECT_EQ(m_shader->postProcess(*m_scene), 0) << "nothing built yet";
    EXPECT_FALSE(drawn(kWindow / 2, kWindow / 2));

    addLight(glm::vec3(0.0f, 0.0f, -1.5f), glm::vec3(1.0f));
    ASSERT_EQ(m_shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    ASSERT_EQ(m_shader->postProcess(*m_scene), 0) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(drawn(kWindow / 2, kWindow / 2)) << "the ball's tiles";
    EXPECT_FALSE(drawn(0, 0)) << "nothing beside it";
    EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
    EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
}
} // namespace
} // namespace ParticleLightingGLTest
