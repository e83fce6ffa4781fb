// The point renderer on llvmpipe: its one indirect draw gets the particles of its slots as the
// instance count, written on the GPU, leaves the program and switches as it found them, and
// draws a quad for each of those particles only, of the size its unit gives.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleRenderers.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"

#include "Support/LogCapture.h"

#include <cmath>
#include <numeric>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
using ParticleRenderersGL = ParticleGLFixture;

TEST_F(ParticleRenderersGL, ThePointDrawCountsTheParticlesOfItsSlotsOnTheGpu)
{
    ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(32, 32), 0);
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(64), 0);
    b.m_sortParticles = false;
    b.m_emitterIndexDispenser.allocate();
    b.m_emitterIndexDispenser.allocate();
    std::vector<SeedParticle> particles;
    for (UInt32 i = 0; i < 30; ++i)
        particles.push_back({i < 20 ? 0u : 1u, 0.0f, 10.0f});
    Seed(b, particles, Iota(30));
    Upload(b.m_perEmitterCountBuffer, std::vector<UInt32>{20, 10});
    Upload(b.m_perEmitterIndexBuffer, std::vector<UInt32>{0, 20});
    PointParticleRenderer* renderer = m_system.createComponent<PointParticleRenderer>(m_emitter);
    ASSERT_NE(renderer, nullptr);
    const struct
    {
        UInt32 mask;
        UInt32 instances;
    } cases[] = {{0xFFFFFFFFu, 30}, {0b10, 10}, {0b01, 20}};
    for (const auto& c : cases)
    {
        renderer->m_emitterMask = c.mask;
        // The renderer's command is the ring's first quad command after this probe.
        const Rendering::BufferRange probe = Rendering::RenderInterface::AllocateDrawCommands(1);
        ASSERT_NE(probe.getBuffer(), nullptr);
        LogCapture log;
        ASSERT_EQ(renderer->render(*m_scene), 0) << ::testing::PrintToString(log.messages());
        glFinish();
        const std::vector<Rendering::DrawCommand> commands = ReadBackBuffer<Rendering::DrawCommand>(*probe.getBuffer());
        size_t at = probe.m_start + 1;
        while (at < commands.size() && commands[at].m_indexCount != 6u)
            ++at;
        ASSERT_LT(at, commands.size()) << c.mask;
        const Rendering::DrawCommand& command = commands[at];
        EXPECT_EQ(command.m_instanceCount, c.instances) << c.mask;
        EXPECT_EQ(command.m_baseInstance, 0u);
        EXPECT_EQ(Rendering::RenderInterface::s_program, nullptr);
        EXPECT_FALSE(ParticleSwitches::SORT_PARTICLES.m_enabled);
    }
}

// Slot 0 left of the view's centre, slot 1 right of it, white, seen from the origin down -z, the
// alive list unsorted and grouped by slot: a mask draws its slots' side alone.
TEST_F(ParticleRenderersGL, ThePointDrawShowsTheParticlesOfItsSlotsOnly)
{
    // The draw's viewport is the window's.
    const UInt32 width = Application::GetInstance().getWindowWidth(), height = Application::GetInstance().getWindowHeight();
    ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(width, height), 0);
    ASSERT_EQ(Rendering::VertexDataStore::Create(1024, 1024, 64, 64), 0); // the default quad's home
    ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    const Camera savedCamera = Rendering::s_currentCamera;
    Rendering::s_currentCamera = Camera();
    Rendering::s_currentCamera.m_aspectRatio = float(width) / float(height);
    Rendering::Internal::ViewConstants::GetInstance().update();
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(16), 0);
    b.m_sortParticles = false;
    b.m_emitterIndexDispenser.allocate();
    b.m_emitterIndexDispenser.allocate();
    std::vector<SeedParticle> particles;
    for (UInt32 i = 0; i < 6; ++i)
        particles.push_back({i < 3 ? 0u : 1u, 0.0f, 10.0f, glm::vec3(i < 3 ? -1.0f : 1.0f, 0.4f * float(i % 3) - 0.4f, -5.0f)});
    Seed(b, particles, Iota(6));
    Upload(b.m_perEmitterCountBuffer, std::vector<UInt32>{3, 3});
    Upload(b.m_perEmitterIndexBuffer, std::vector<UInt32>{0, 3});
    Upload(b.m_perEmitterFlagsBuffers[b.m_currentBufferIndex], std::vector<UInt32>{0, 0});
    const ParticleColor white{0x3C003C00u, 0x3C003C00u}; // four halves of 1
    Upload(b.m_initialColorBuffer, std::vector<ParticleColor>(16, white));
    PointParticleRenderer* renderer = m_system.createComponent<PointParticleRenderer>(m_emitter);
    ASSERT_NE(renderer, nullptr);
    renderer->m_blendMode = ParticleRendererBase::BLEND_MODE_ADD;
    renderer->m_particleSize = 10.0f; // a tenth of the view's height at 1 unit: some 7 pixels at 5

    const struct
    {
        UInt32 mask;
        bool left, right;
    } cases[] = {{0xFFFFFFFFu, true, true}, {0b10, false, true}, {0b01, true, false}};
    for (const auto& c : cases)
    {
        ClearGeometryBuffer();
        renderer->m_emitterMask = c.mask;
        LogCapture log;
        ASSERT_EQ(renderer->render(*m_scene), 0) << ::testing::PrintToString(log.messages());
        const std::vector<float> texels =
            ReadBackTextureTexels(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR), GL_RGBA, 4);
        float left = 0.0f, right = 0.0f;
        for (UInt32 y = 0; y < height; ++y)
            for (UInt32 x = 0; x < width; ++x)
                (x < width / 2 ? left : right) += texels[(size_t(y) * width + x) * 4];
        EXPECT_EQ(left > 10.0f, c.left) << c.mask << ": " << left;
        EXPECT_EQ(right > 10.0f, c.right) << c.mask << ": " << right;
        EXPECT_EQ(left == 0.0f || right == 0.0f, c.left != c.right) << c.mask;
    }
    Rendering::s_currentCamera = savedCamera;
    EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
    EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
}

// A point of the default size is about 2 pixels across at 10 units in a 1080-line view, and its
// size follows the distance. The test draws its disc hard-edged (blob smoothness 0) and measures
// its area: 256 white points on a plane facing the camera, each 1/16 pixel further in x or y from
// its pixel grid than the one before, add up to the disc's area sampled every 1/16 pixel.
TEST_F(ParticleRenderersGL, ADefaultPointIsAboutTwoPixelsAcrossAtTenUnitsIn1080LinesAndShrinksWithDistance)
{
    constexpr UInt32 kWidth = 1920, kHeight = 1080, kGrid = 16, kCount = kGrid * kGrid;
    constexpr float kSpacing = 12.0f; // pixels between neighbouring points
    // The draw's viewport is the window's: 1080 lines for this test alone.
    struct WindowSize
    {
        Application& m_application = Application::GetInstance();
        const UInt32 m_width = m_application.m_windowWidth, m_height = m_application.m_windowHeight;
        ~WindowSize()
        {
            m_application.m_windowWidth = m_width;
            m_application.m_windowHeight = m_height;
        }
    } savedWindowSize;
    savedWindowSize.m_application.m_windowWidth = kWidth;
    savedWindowSize.m_application.m_windowHeight = kHeight;
    ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
    ASSERT_EQ(Rendering::VertexDataStore::Create(1024, 1024, 64, 64), 0);
    ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    const Camera savedCamera = Rendering::s_currentCamera;
    Rendering::s_currentCamera = Camera(); // at the origin, looking down -z, 40 degrees high
    Rendering::s_currentCamera.m_aspectRatio = float(kWidth) / float(kHeight);
    Rendering::Internal::ViewConstants::GetInstance().update();
    ParticleBuffers& b = buffers();
    ASSERT_EQ(b.create(kCount), 0);
    b.m_sortParticles = false;
    b.m_emitterIndexDispenser.allocate();
    Upload(b.m_perEmitterCountBuffer, std::vector<UInt32>{kCount});
    Upload(b.m_perEmitterIndexBuffer, std::vector<UInt32>{0});
    Upload(b.m_perEmitterFlagsBuffers[b.m_currentBufferIndex], std::vector<UInt32>{0});
    const ParticleColor white{0x3C003C00u, 0x3C003C00u}; // four halves of 1
    Upload(b.m_initialColorBuffer, std::vector<ParticleColor>(kCount, white));
    PointParticleRenderer* renderer = m_system.createComponent<PointParticleRenderer>(m_emitter);
    ASSERT_NE(renderer, nullptr);
    renderer->m_blobSmoothness = 0.0f;

    const float tanHalfHeight = std::tan(Rendering::s_currentCamera.m_fieldOfView * 0.5f);
    const float aspect = Rendering::s_currentCamera.m_aspectRatio;
    const struct
    {
        float distance;
        float diameter; // pixels
    } cases[] = {{5.0f, 4.32f}, {10.0f, 2.16f}, {20.0f, 1.08f}};
    for (const auto& c : cases)
    {
        std::vector<SeedParticle> particles;
        for (UInt32 j = 0; j < kGrid; ++j)
            for (UInt32 i = 0; i < kGrid; ++i)
            {
                // The point's centre in pixels from the view's lower left corner, then on the plane.
                const float px = 0.5f * float(kWidth) + kSpacing * (float(i) - 0.5f * kGrid) + (float(i) + 0.5f) / kGrid;
                const float py = 0.5f * float(kHeight) + kSpacing * (float(j) - 0.5f * kGrid) + (float(j) + 0.5f) / kGrid;
                const glm::vec3 position((2.0f * px / float(kWidth) - 1.0f) * tanHalfHeight * aspect * c.distance,
                                         (2.0f * py / float(kHeight) - 1.0f) * tanHalfHeight * c.distance, -c.distance);
                particles.push_back({0, 0.0f, 10.0f, position});
            }
        Seed(b, particles, Iota(kCount));
        ClearGeometryBuffer();
        LogCapture log;
        ASSERT_EQ(renderer->render(*m_scene), 0) << ::testing::PrintToString(log.messages());
        const std::vector<float> red =
            ReadBackTextureTexels(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR), GL_RED, 1);
        const double area = std::accumulate(red.begin(), red.end(), 0.0) / kCount; // square pixels
        const double diameter = 2.0 * std::sqrt(area / 3.14159265358979);
        EXPECT_NEAR(diameter, c.diameter, 0.05 * c.diameter) << "at " << c.distance << " units";
    }
    Rendering::s_currentCamera = savedCamera;
    EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
    EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
}
} // namespace
