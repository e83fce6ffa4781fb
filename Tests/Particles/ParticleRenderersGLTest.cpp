// The point renderer on llvmpipe: its one indirect draw gets the particles of its slots as the
// instance count, written on the GPU, and leaves the program and switches as it found them.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleRenderers.h"
#include "Framework/Rendering/GeometryBuffer.h"

#include "Support/LogCapture.h"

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
} // namespace
