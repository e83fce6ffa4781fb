// The line renderer on llvmpipe: connections found through the grid against a CPU reference of
// nearest neighbours, clusters far apart kept apart, connections ageing and dying, the buffers
// re-created only for a new capacity or line count, the instance count written on the GPU, and
// lines drawn between the particles they join.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleRenderers.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"

#include "Support/LogCapture.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <bit>
#include <random>
#include <set>
#include <tuple>
#include <utility>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace LineParticleRendererGLTest
{
namespace
{
class LineRendererGL : public ParticleGLFixture
{
protected:
    LineParticleRenderer* makeRenderer(const std::vector<glm::vec3>& points, float cellSize, UInt32 lines, float life = 100.0f)
    {
        SeedPoints(buffers(), points);
        LineParticleRenderer* renderer = m_system.createComponent<LineParticleRenderer>(m_emitter);
        renderer->m_cellSize = cellSize;
        renderer->m_linesPerParticle = lines;
        renderer->m_lineConnectionLife = life;
        return renderer;
    }

    struct Connections
    {
        std::vector<UInt32> counts;
        std::vector<glm::uvec4> records;
        UInt32 counter = 0;
    };
    static Connections Read(const LineParticleRenderer& renderer)
    {
        glFinish();
        return {ReadBackBuffer<UInt32>(renderer.m_lineConnectionCountBuffer),
                ReadBackBuffer<glm::uvec4>(renderer.m_lineConnectionBuffer), ReadFirst<UInt32>(renderer.m_lineConnectionCounterBuffer)};
    }

    // The instance count `render` writes into its draw command.
    UInt32 renderedInstances(LineParticleRenderer& renderer)
    {
        if (Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR).m_handle == 0)
        {
            EXPECT_EQ(Rendering::GeometryBuffer::CreateBuffers(32, 32), 0);
        }
        const Rendering::BufferRange probe = Rendering::RenderInterface::AllocateDrawCommands(1);
        EXPECT_NE(probe.getBuffer(), nullptr);
        LogCapture log;
        EXPECT_EQ(renderer.render(*m_scene), 0) << ::testing::PrintToString(log.messages());
        glFinish();
        const std::vector<Rendering::DrawCommand> commands = ReadBackBuffer<Rendering::DrawCommand>(*probe.getBuffer());
        size_t at = probe.m_start + 1;
        while (at < commands.size() && commands[at].m_indexCount != 2u)
            ++at;
        EXPECT_LT(at, commands.size());
        return at < commands.size() ? commands[at].m_instanceCount : ~0u;
    }
};

float Distance2(const glm::vec3& a, const glm::vec3& b)
{
    const glm::vec3 d = b - a;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Particle p's first `k` partners: its neighbours within `h` that follow it by (seed, index),
// nearest first, ties to the one that comes first.
std::vector<UInt32> NearestPartners(const std::vector<glm::vec3>& points, const std::vector<UInt32>& seeds, UInt32 p, float h,
                                    UInt32 k)
{
    std::vector<std::tuple<float, UInt32, UInt32>> candidates;
    for (UInt32 q = 0; q < points.size(); ++q)
        if (const float d2 = Distance2(points[p], points[q]); std::pair(seeds[p], p) < std::pair(seeds[q], q) && d2 < h * h)
            candidates.emplace_back(d2, seeds[q], q);
    std::sort(candidates.begin(), candidates.end());
    std::vector<UInt32> partners;
    for (UInt32 i = 0; i < k && i < candidates.size(); ++i)
        partners.push_back(std::get<2>(candidates[i]));
    return partners;
}

// Two clusters of 60 particles, 5 apart, cells of 0.5: four frames give every particle its four
// nearest neighbours within its own cluster among those after it in seed order (seeds that do not
// follow the indices, some shared), one a frame, and the draw lists every live connection once.
TEST_F(LineRendererGL, ConnectsNearestNeighboursThroughTheGridWithinEachCluster)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-0.6f, 0.6f);
    std::vector<glm::vec3> points;
    for (UInt32 i = 0; i < 120; ++i)
        points.push_back(glm::vec3(i % 2 == 0 ? 0.0f : 5.0f, 0.0f, 0.0f) + glm::vec3(spread(random), spread(random), spread(random)));
    const float h = 0.5f;
    LineParticleRenderer* renderer = makeRenderer(points, h, 6);
    std::vector<UInt32> seeds;
    std::vector<ParticlePosition> positions;
    for (UInt32 i = 0; i < points.size(); ++i)
    {
        seeds.push_back((i * 37u) % 50u);
        positions.push_back({points[i], seeds.back()});
    }
    Upload(buffers().m_positionBuffer, positions);
    for (UInt32 frame = 1; frame <= 4; ++frame)
    {
        LogCapture log;
        ASSERT_EQ(renderer->update(*m_scene, 0.01f), 0) << ::testing::PrintToString(log.messages());
        const Connections c = Read(*renderer);
        UInt32 total = 0, farthest = 0;
        for (UInt32 p = 0; p < points.size(); ++p)
        {
            const std::vector<UInt32> expected = NearestPartners(points, seeds, p, h, frame);
            ASSERT_EQ(c.counts[p], expected.size()) << "particle " << p << ", frame " << frame;
            for (UInt32 r = 0; r < c.counts[p]; ++r)
            {
                const glm::uvec4 record = c.records[p * 6 + r];
                EXPECT_EQ(record.x, expected[r]) << "particle " << p << ", connection " << r;
                EXPECT_EQ(record.x % 2, p % 2) << "a connection across the clusters";
                EXPECT_FLOAT_EQ(std::bit_cast<float>(record.z), 0.01f * float(frame - 1 - r)) << "its age";
                farthest = std::max(farthest, record.x);
            }
            total += c.counts[p];
        }
        EXPECT_EQ(c.counter, total);
        EXPECT_GT(total, 60u * frame) << "most particles have neighbours";
        EXPECT_EQ(renderedInstances(*renderer), total);
        NextFrame();
    }
}

// One connection of life 1 aged by 0.4 a frame lives three frames; the next replaces it at once.
// A partner that dies takes its connection along.
TEST_F(LineRendererGL, ConnectionsAgeAndDieWithTheirLifeOrTheirPartner)
{
    LineParticleRenderer* renderer = makeRenderer({glm::vec3(0.0f), glm::vec3(0.1f, 0.0f, 0.0f)}, 0.5f, 2, 1.0f);
    const float ages[] = {0.0f, 0.4f, 0.8f, 0.0f};
    for (const float age : ages)
    {
        ASSERT_EQ(renderer->update(*m_scene, 0.4f), 0);
        const Connections c = Read(*renderer);
        ASSERT_EQ(c.counts[0], 1u);
        EXPECT_EQ(c.counts[1], 0u) << "a pair is held once";
        EXPECT_EQ(c.records[0].x, 1u);
        EXPECT_NEAR(std::bit_cast<float>(c.records[0].z), age, 1e-6f);
        EXPECT_EQ(std::bit_cast<float>(c.records[0].w), 1.0f);
        EXPECT_EQ(std::bit_cast<float>(c.records[0].y), 0.05f) << "the opacity without variance";
        EXPECT_EQ(c.counter, 1u);
        NextFrame();
    }
    Upload(buffers().m_ageBuffer, std::vector<float>{200.0f}, 1); // past its life of 100
    ASSERT_EQ(renderer->update(*m_scene, 0.1f), 0);
    const Connections c = Read(*renderer);
    EXPECT_EQ(c.counts[0], 0u);
    EXPECT_EQ(c.counter, 0u);
    EXPECT_EQ(renderedInstances(*renderer), 0u);
}

// A new line count re-creates the four connection buffers and zeroes the counts; opacity, life
// and blending re-create nothing; reset() zeroes the counts; no lines at all draw nothing.
TEST_F(LineRendererGL, ReCreatesItsConnectionsForANewLineCountOnly)
{
    LineParticleRenderer* renderer = makeRenderer({glm::vec3(0.0f), glm::vec3(0.1f, 0.0f, 0.0f), glm::vec3(0.0f, 0.1f, 0.0f)}, 0.5f, 2);
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0);
    ASSERT_EQ(Read(*renderer).counter, 2u);
    const UInt32 connectionBuffer = renderer->m_lineConnectionBuffer.m_buffer, gridBuffer = renderer->m_particleGridHashBuffer.m_buffer;
    renderer->m_lineConnectionAlpha = 0.5f;
    renderer->m_lineConnectionLife = 3.0f;
    renderer->m_blendMode = ParticleRendererBase::BLEND_MODE_ADD;
    NextFrame();
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0);
    EXPECT_EQ(renderer->m_lineConnectionBuffer.m_buffer, connectionBuffer);
    EXPECT_EQ(Read(*renderer).counts[0], 2u) << "kept, and the second found";

    EXPECT_EQ(renderer->reset(), 0);
    Connections c = Read(*renderer);
    EXPECT_EQ(c.counts, std::vector<UInt32>(c.counts.size(), 0u));
    EXPECT_EQ(c.counter, 0u);

    NextFrame();
    renderer->m_linesPerParticle = 3;
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0);
    EXPECT_EQ(renderer->m_lineConnectionBuffer.getCapacity(), 3u * buffers().getMaxParticleCount());
    EXPECT_EQ(renderer->m_lineConnectionIndexBuffer.getCapacity(), 3u * buffers().getMaxParticleCount());
    EXPECT_EQ(renderer->m_particleGridHashBuffer.m_buffer, gridBuffer) << "the grid follows the capacity alone";
    c = Read(*renderer);
    EXPECT_EQ(c.counts[0], 1u) << "counted from zero after the re-creation";

    NextFrame();
    renderer->m_linesPerParticle = 0;
    LogCapture log;
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(Read(*renderer).counter, 0u);
    EXPECT_EQ(renderedInstances(*renderer), 0u);
}

// A group is judged by every buffer: one lost beside an intact first buffer has the whole group
// made again, its counts from zero, not passes bound to a missing buffer.
TEST_F(LineRendererGL, RemakesAGroupMissingAnyOfItsBuffers)
{
    LineParticleRenderer* renderer = makeRenderer({glm::vec3(0.0f), glm::vec3(0.1f, 0.0f, 0.0f)}, 0.5f, 2);
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0);
    ASSERT_EQ(renderer->m_lineConnectionIndexBuffer.destroy(), 0);
    ASSERT_EQ(renderer->m_particleGridIndexBuffer.destroy(), 0);
    NextFrame();
    LogCapture log;
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.messages().empty()) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(renderer->m_lineConnectionIndexBuffer.getCapacity(), 2u * buffers().getMaxParticleCount());
    EXPECT_EQ(renderer->m_particleGridIndexBuffer.getCapacity(), renderer->m_particleGridHashBuffer.getCapacity());
    const Connections c = Read(*renderer);
    EXPECT_EQ(c.counts[0], 1u) << "counted from zero, then the one neighbour found";
    EXPECT_EQ(c.counter, 1u);
    EXPECT_EQ(renderedInstances(*renderer), 1u);
}

// Before any update (or after one that refused the capacity) there are no connections to draw:
// render does nothing and succeeds.
TEST_F(LineRendererGL, RendersNothingWithoutConnectionBuffers)
{
    LineParticleRenderer* renderer = makeRenderer({glm::vec3(0.0f)}, 0.5f, 2);
    LogCapture log;
    EXPECT_EQ(renderer->render(*m_scene), 0);
    EXPECT_TRUE(log.messages().empty()) << ::testing::PrintToString(log.messages());
    EXPECT_FALSE(renderer->m_lineConnectionBuffer.isCreated());
}

// Three particles in a triangle before a camera at the origin looking down -z, additive white
// lines of opacity 1 at half their life (full strength): light on the midpoints of the three
// sides, none at the centre.
TEST_F(LineRendererGL, DrawsALineBetweenTheParticlesOfEachConnection)
{
    const UInt32 width = Application::GetInstance().getWindowWidth(), height = Application::GetInstance().getWindowHeight();
    ASSERT_EQ(Rendering::GeometryBuffer::CreateBuffers(width, height), 0);
    ASSERT_EQ(Rendering::VertexDataStore::Create(1024, 1024, 64, 64), 0);
    ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    const Camera savedCamera = Rendering::s_currentCamera;
    Rendering::s_currentCamera = Camera();
    Rendering::s_currentCamera.m_aspectRatio = float(width) / float(height);
    Rendering::Internal::ViewConstants::GetInstance().update();

    const std::vector<glm::vec3> points = {glm::vec3(-1.0f, -1.0f, -5.0f), glm::vec3(1.0f, -1.0f, -5.0f), glm::vec3(0.0f, 1.0f, -5.0f)};
    LineParticleRenderer* renderer = makeRenderer(points, 3.0f, 2, 2.0f);
    renderer->m_lineConnectionAlpha = 1.0f;
    renderer->m_blendMode = ParticleRendererBase::BLEND_MODE_ADD;
    const ParticleColor white{0x3C003C00u, 0x3C003C00u}; // four halves of 1
    Upload(buffers().m_initialColorBuffer, std::vector<ParticleColor>(buffers().getMaxParticleCount(), white));
    Upload(buffers().m_perEmitterFlagsBuffers[buffers().m_currentBufferIndex], std::vector<UInt32>{0});
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0);
    NextFrame();
    ASSERT_EQ(renderer->update(*m_scene, 0.0f), 0); // the second line of particle 0
    NextFrame();
    ASSERT_EQ(renderer->update(*m_scene, 1.0f), 0); // half their life: full opacity
    ASSERT_EQ(Read(*renderer).counter, 3u);

    ClearGeometryBuffer();
    LogCapture log;
    ASSERT_EQ(renderer->render(*m_scene), 0) << ::testing::PrintToString(log.messages());
    const std::vector<float> texels = ReadBackTextureTexels(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_COLOR), GL_RGBA, 4);
    const glm::mat4 viewProjection = Rendering::Internal::ViewConstants::GetInstance().m_viewProjection;
    // The brightest red within two pixels of where `p` lands.
    const auto lightNear = [&](const glm::vec3& p) {
        const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
        const int cx = int((clip.x / clip.w * 0.5f + 0.5f) * float(width)), cy = int((clip.y / clip.w * 0.5f + 0.5f) * float(height));
        float light = 0.0f;
        for (int y = std::max(cy - 2, 0); y <= std::min(cy + 2, int(height) - 1); ++y)
            for (int x = std::max(cx - 2, 0); x <= std::min(cx + 2, int(width) - 1); ++x)
                light = std::max(light, texels[(size_t(y) * width + x) * 4]);
        return light;
    };
    for (UInt32 a = 0; a < 3; ++a)
        EXPECT_GT(lightNear(0.5f * (points[a] + points[(a + 1) % 3])), 0.9f) << "side " << a;
    EXPECT_EQ(lightNear((points[0] + points[1] + points[2]) / 3.0f), 0.0f);

    Rendering::s_currentCamera = savedCamera;
    EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
    EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
}
} // namespace
} // namespace LineParticleRendererGLTest
