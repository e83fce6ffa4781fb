// The screen-space passes inside the frame fill: the lighting system's phases as the fill's
// callbacks, over a cube standing on a floor under the sky, each pass against a frame without it.

#include "Framework/Lighting/FogScattering.h"
#include "Framework/Lighting/SSAO.h"
#include "Framework/Lighting/SSR.h"
#include "Framework/Rendering/SkyRenderer.h"

#include "Rendering/FrameFixture.h"
#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::LightingSystem;

namespace
{
class ScreenSpaceFrame : public ZorvaTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_scene = std::make_unique<Scene>();
        addInstance(m_scene->createPlaneMesh(1), glm::scale(glm::mat4(1.0f), glm::vec3(30.0f, 1.0f, 30.0f)));
        // The cube mesh spans -1 to 1: a unit cube standing on the floor.
        addInstance(m_scene->createCubeMesh(),
                    glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.5f, 0.0f)), glm::vec3(0.5f)));
        m_scene->createObject<Sky>();
        ProbeRenderer::GetInstance().m_cachedSky.m_rayleigh = std::nanf("");
        LookAt(glm::vec3(0.0f, 1.6f, 3.5f), glm::vec3(0.0f, 0.3f, 0.0f), 0.9f);
    }

    void TearDown() override
    {
        m_system.release();
        m_scene.reset();
        GeometryBuffer::s_useSpecularIBL = 1;
        FrameFixture::TearDown();
    }

    void addInstance(const ObjectRef<Mesh>& mesh, const glm::mat4& matrix)
    {
        ASSERT_TRUE(mesh.isValid());
        const ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = transform->m_previousMatrix = matrix;
        const ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
    }

    // Frames of the main loop with the lighting system in them (its update before the fill, as
    // the runtime runs it); the colour image of the last.
    std::vector<float> frames(int count)
    {
        ZorvaTest::LogCapture log;
        for (int i = 0; i < count; ++i)
        {
            m_system.m_requirements = 0;
            EXPECT_EQ(m_system.update(*m_scene, 0.0f), 0);
            NextFrame();
            const GeometryBuffer::DrawCallbacks callbacks = {&PreDraw, &DrawDeferred, &PostProcess, &m_system};
            EXPECT_EQ(GeometryBuffer::FillBuffers(*m_scene, callbacks), 0) << testing::PrintToString(log.messages());
        }
        return ReadTexels(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
    }

    static ErrorCode PreDraw(Scene& scene, void* system) { return static_cast<LightingSystem*>(system)->preDraw(scene); }
    static ErrorCode DrawDeferred(Scene& scene, void* system)
    {
        return static_cast<LightingSystem*>(system)->drawDeferred(scene);
    }
    static ErrorCode PostProcess(Scene& scene, void* system)
    {
        return static_cast<LightingSystem*>(system)->postProcess(scene);
    }

    // The pixel's index (rows from the bottom) a world point lands on, seen from the frame's camera.
    static size_t PixelOf(const glm::vec3& point)
    {
        Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
        view.update();
        const glm::vec4 clip = view.m_viewProjection * glm::vec4(point, 1.0f);
        const glm::vec2 uv = glm::vec2(clip) / clip.w * 0.5f + 0.5f;
        const glm::uvec2 pixel = glm::clamp(glm::uvec2(uv * glm::vec2(kWidth, kHeight)), glm::uvec2(0), glm::uvec2(kWidth - 1, kHeight - 1));
        return size_t(pixel.y) * kWidth + pixel.x;
    }

    static float Luminance(const std::vector<float>& color, size_t pixel)
    {
        return 0.2126f * color[pixel * 4] + 0.7152f * color[pixel * 4 + 1] + 0.0722f * color[pixel * 4 + 2];
    }

    std::unique_ptr<Scene> m_scene;
    LightingSystem m_system;
};
} // namespace

// Occlusion darkens the floor at the cube's foot and leaves the open floor; reflections take the
// place of the specular lighting and find the cube in the floor; fog greys the far floor. Every
// frame stays finite.
TEST_F(ScreenSpaceFrame, EachPassChangesTheFrameWhereItShould)
{
    const std::vector<float> plain = frames(2);
    const size_t foot = PixelOf(glm::vec3(0.0f, 0.0f, 0.55f)), open = PixelOf(glm::vec3(-2.0f, 0.0f, 1.5f));
    const size_t far = PixelOf(glm::vec3(-4.0f, 0.0f, -10.0f));

    Lighting::SSAO* occlusion = m_system.createComponent<Lighting::SSAO>();
    ASSERT_NE(occlusion, nullptr);
    std::vector<float> color = frames(2);
    EXPECT_LT(Luminance(color, foot), 0.9f * Luminance(plain, foot)) << "the cube's foot";
    EXPECT_NEAR(Luminance(color, open), Luminance(plain, open), 0.03f * Luminance(plain, open)) << "the open floor";
    occlusion->m_expired = 1;

    Lighting::SSR* reflections = m_system.createComponent<Lighting::SSR>();
    ASSERT_NE(reflections, nullptr);
    reflections->m_roughnessThreshold = 1.0f; // whatever the default material's roughness
    color = frames(2);
    EXPECT_EQ(GeometryBuffer::s_useSpecularIBL, 1) << "set back after the frame";
    const std::vector<float> reflected = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_REFLECTIONS], GL_RGBA, 4);
    EXPECT_GT(reflected[PixelOf(glm::vec3(0.0f, 0.0f, 0.6f)) * 4 + 3], 0.5f) << "the floor before the cube sees it";
    reflections->m_expired = 1;

    Lighting::FogScattering* fog = m_system.createComponent<Lighting::FogScattering>();
    ASSERT_NE(fog, nullptr);
    fog->m_fogDistanceStart = 2.0f;
    color = frames(1);
    const glm::vec3 before(plain[far * 4], plain[far * 4 + 1], plain[far * 4 + 2]);
    const glm::vec3 after(color[far * 4], color[far * 4 + 1], color[far * 4 + 2]);
    EXPECT_LT(glm::length(after - fog->m_fogColor), 0.5f * glm::length(before - fog->m_fogColor)) << "the far floor";

    for (float value : color)
        ASSERT_TRUE(std::isfinite(value));
}
