// The procedural particle shader and collider nodes on a real distance field, whole frames of the
// runtime (update and the geometry-buffer fill, whose pre-draw runs the particle passes): the SDF
// node holds a ball and a floor slab joined by a smooth union, as the procedural system merges
// them. The shader colours particles by their distance to it, the collider keeps falling
// particles on its surface, and a kernel that cannot compile is reported once, not every frame.

#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/ProceduralNodes.h"
#include "Framework/Runtime/Runtime.h"

#include "Rendering/FrameFixture.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "Support/ReadBack.h"

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace ProceduralParticleNodesGLTest
{
using namespace Framework;
using namespace Framework::Runtime;

// The field of the fixture project's SDF node, as its snippets compute it: a ball of radius 1 at
// the origin, then a floor slab, a unit box scaled to (8, 1, 8) at (0, -2, 0), joined to it by a
// smooth union of radius 0.1 (the default smoothing 1, tenfold smaller).
float BoxDistance(const glm::vec3& p, float halfExtent)
{
    const glm::vec3 q = glm::abs(p) - glm::vec3(halfExtent);
    return glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
}

float FieldDistance(const glm::vec3& p)
{
    const float ball = glm::length(p) - 1.0f;
    const float floor = BoxDistance((p - glm::vec3(0.0f, -2.0f, 0.0f)) / glm::vec3(8.0f, 1.0f, 8.0f), 1.0f);
    const float k = 0.1f;
    const float h = std::clamp(0.5f + 0.5f * (ball - floor) / k, 0.0f, 1.0f);
    return glm::mix(ball, floor, h) - k * h * (1.0f - h);
}

struct Particle
{
    glm::vec3 position;
    glm::vec4 color;
};

class ProceduralParticleNodes : public ZorvaTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_kit = std::make_unique<ZorvaTest::NodeTestRuntime>();
        ASSERT_EQ(m_kit->load(ZORVA_SOURCE_DIR "/Tests/Nodes/Data/ProceduralParticles.zorva"), 0);
    }

    void TearDown() override
    {
        m_kit.reset();
        FrameFixture::TearDown();
    }

    NodeBase* named(const char* name) { return ZorvaTest::FindNamedNode(*m_kit, name); }

    void setEnabled(const char* name, bool enabled)
    {
        if (NodeBase* node = named(name))
            node->m_isEnabled = enabled;
    }

    // Frames of the runtime as the player runs them, up to the fill with its pre-draw.
    void run(UInt32 frames)
    {
        for (UInt32 i = 0; i < frames; ++i)
        {
            ASSERT_EQ(m_kit->runFrame(m_frame++), 0);
            ASSERT_EQ(m_kit->m_runtime.renderGBuffers(), 0);
            glFinish();
            NextFrame();
        }
    }

    std::vector<Particle> particles()
    {
        const auto* system = static_cast<ParticleSystemNode*>(named("Particle system"));
        const Particles::ParticleBuffers& buffers = *system->m_emitter.get()->getParticleBuffers();
        Rendering::Program::FlushMemoryBarrier();
        const UInt32 alive = ZorvaTest::ReadBackBuffer<UInt32>(buffers.m_aliveListCountBuffer).at(0);
        const std::vector<UInt32> list = ZorvaTest::ReadBackBuffer<UInt32>(buffers.m_aliveListBuffer);
        const auto positions = ZorvaTest::ReadBackBuffer<Particles::ParticlePosition>(buffers.m_positionBuffer);
        const auto colors = ZorvaTest::ReadBackBuffer<Particles::ParticleColor>(buffers.m_colorBuffer);
        std::vector<Particle> result;
        for (UInt32 i = 0; i < alive; ++i)
        {
            const Particles::ParticleColor c = colors.at(list.at(i));
            result.push_back({positions.at(list.at(i)).m_position,
                              glm::vec4(glm::unpackHalf2x16(c.m_redGreen), glm::unpackHalf2x16(c.m_blueAlpha))});
        }
        return result;
    }

    std::unique_ptr<ZorvaTest::NodeTestRuntime> m_kit;
    double m_frame = 1.0;
};
} // namespace ProceduralParticleNodesGLTest

using namespace Framework;
using namespace Framework::Runtime;
using ProceduralParticleNodesGLTest::FieldDistance;
using ProceduralParticleNodesGLTest::Particle;
using ProceduralParticleNodesGLTest::ProceduralParticleNodes;

TEST_F(ProceduralParticleNodes, TheShaderColoursParticlesByTheirDistanceToTheField)
{
    setEnabled("Shade by distance", true);
    ZorvaTest::LogCapture log;
    run(3);
    EXPECT_EQ(log.failureCount(), 0u) << ::testing::PrintToString(log.messages());
    const std::vector<Particle> cloud = particles();
    ASSERT_GE(cloud.size(), 100u);
    UInt32 between = 0;
    for (const Particle& p : cloud)
    {
        // The grey ramp of clamp(distance x 0.5) multiplied onto the white emission colour.
        const float s = std::clamp(std::max(FieldDistance(p.position), 0.0f) * 0.5f, 0.0f, 1.0f);
        between += s > 0.05f && s < 0.95f;
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(p.color[c], s, 4e-3f) << "particle at (" << p.position.x << ", " << p.position.y << ", "
                                             << p.position.z << ") channel " << c;
        EXPECT_NEAR(p.color.a, 1.0f, 1e-3f);
    }
    EXPECT_GT(between, 50u) << "the cloud spans the field's distances";
}

TEST_F(ProceduralParticleNodes, TheColliderStopsFallingParticlesOnTheFieldsSurface)
{
    setEnabled("Cloud", false);
    for (const char* name : {"Rain", "Gravity", "Collide with the field"})
        setEnabled(name, true);
    ZorvaTest::LogCapture log;
    run(48);
    EXPECT_EQ(log.failureCount(), 0u) << ::testing::PrintToString(log.messages());
    const std::vector<Particle> rain = particles();
    ASSERT_GE(rain.size(), 100u);
    UInt32 resting = 0;
    for (const Particle& p : rain)
    {
        // Two seconds of a pull of 10 would take them 20 units down; the surface holds them.
        const float d = FieldDistance(p.position);
        ASSERT_GT(d, -0.02f) << "inside the field at (" << p.position.x << ", " << p.position.y << ", " << p.position.z << ")";
        ASSERT_GT(p.position.y, -1.02f) << "none below the floor's top";
        resting += d < 0.05f;
    }
    EXPECT_GE(resting, rain.size() * 9 / 10) << "they settle on the ball and the floor";
}

TEST_F(ProceduralParticleNodes, AKernelThatCannotCompileIsReportedOnce)
{
    // A code node in the field whose text the compiler refuses.
    auto* code = m_kit->create<CodeSDFGenerator>();
    ASSERT_NE(code, nullptr);
    m_kit->connect(*code, *named("Field"));
    code->m_code.m_source = "float main(in vec3 p) { return notDeclaredAnywhere; }\n";
    setEnabled("Shade by distance", true);
    ZorvaTest::LogCapture log;
    run(4);
    EXPECT_EQ(log.failureCount(), 1u) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains("Particle shader `Shade by distance' colours nothing: program `ParticleShade' does not "
                             "compile with its distance field"));
}

// A field's code that defines a macro, which the colour ramp's code after it in the program then
// cannot compile with: the shader colours nothing, told once. Once the field's code changes, the
// ramp is weighed again beside it, and colours the particles green.
TEST_F(ProceduralParticleNodes, AColourRampRefusedBesideOneFieldIsWeighedAgainWhenTheFieldChanges)
{
    auto* field = m_kit->create<CodeSDFGenerator>();
    auto* ramp = m_kit->create<CodeGeneratorNode>();
    ASSERT_NE(field, nullptr);
    ASSERT_NE(ramp, nullptr);
    m_kit->connect(*field, *named("Field"));
    m_kit->connect(*named("Shade by distance"), "m_colorRamp", *ramp);
    field->m_code.m_source = "#define LEVEL 1e9\nfloat main(in vec3 p) { return LEVEL; }\n";
    ramp->m_code.m_source = "vec4 main(vec3 uvw) { const float LEVEL = 1.0; return vec4(0.0, LEVEL, 0.0, 1.0); }\n";
    setEnabled("Shade by distance", true);
    ZorvaTest::LogCapture log;
    const auto greenShare = [&]() {
        const std::vector<Particle> cloud = particles();
        size_t green = 0;
        for (const Particle& p : cloud)
            green += p.color.r < 0.01f && p.color.g > 0.99f;
        return cloud.empty() ? -1.0 : double(green) / double(cloud.size());
    };
    run(3);
    EXPECT_EQ(greenShare(), 0.0) << "the ramp is left out";
    EXPECT_EQ(log.failureCount(), 1u) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains("Particle shader `Shade by distance' colours nothing: program `ParticleShade' does not "
                             "compile with code generator"));

    field->m_code.m_source = "float main(in vec3 p) { return 1e9; }\n";
    run(2);
    EXPECT_EQ(greenShare(), 1.0) << "the ramp colours every particle";
    EXPECT_EQ(log.failureCount(), 1u) << ::testing::PrintToString(log.messages());
}
