// The frame fill on the driver, at 128 x 72: a cube under the sky, the three callbacks at their
// points, a failing callback, reflections without specular image-based lighting, and the alpha
// resolve of a stochastically dissolving cube.

#include "Framework/Rendering/AlphaResolve.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/SkyRenderer.h"

#include "Rendering/FrameFixture.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
using Switches = GeometryBufferSwitches;

// What the callbacks saw and did.
struct Trace
{
    std::string m_calls;
    ErrorCode m_failWith = 0;
    const char* m_failAt = "";
    std::vector<GeometryBuffer::FillStage> m_stages; // in the order they began
    std::vector<float> m_colorAtDeferred;
    std::vector<float> m_depthAtPreDraw;

    ErrorCode record(const char* name)
    {
        m_calls += m_calls.empty() ? name : std::string(" ") + name;
        return std::string(name) == m_failAt ? m_failWith : 0;
    }
};

class FrameFill : public ZorvaTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_scene = std::make_unique<Scene>();
        // A unit cube turned toward the camera, standing at the origin.
        const ObjectRef<Mesh> cube = m_scene->createCubeMesh();
        ASSERT_TRUE(cube.isValid());
        m_cube = cube;
        const ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0.0f, 1.0f, 0.0f));
        transform->m_matrix = glm::scale(transform->m_matrix, glm::vec3(0.6f));
        transform->m_previousMatrix = transform->m_matrix;
        const ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = cube;
        instance->m_transform = transform;
        m_sky = m_scene->createObject<Sky>();
        ProbeRenderer::GetInstance().m_cachedSky.m_rayleigh = std::nanf("");
        LookAt(glm::vec3(0.0f, 0.9f, 3.2f), glm::vec3(0.0f, 0.25f, 0.0f), 0.9f);
        GeometryBuffer::s_stageObserver = &RecordStage;
        GeometryBuffer::s_stageObserverData = &m_trace;
    }

    void TearDown() override
    {
        GeometryBuffer::s_stageObserver = nullptr;
        GeometryBuffer::s_stageObserverData = nullptr;
        GeometryBuffer::s_useAlphaResolve = 0;
        GeometryBuffer::s_drawSky = GeometryBuffer::s_useDiffuseIBL = GeometryBuffer::s_useSpecularIBL = 1;
        Switches::USE_IBL.m_enabled = false;
        m_scene.reset();
        FrameFixture::TearDown();
    }

    static void RecordStage(GeometryBuffer::FillStage stage, bool begins, void* userData)
    {
        if (begins)
            static_cast<Trace*>(userData)->m_stages.push_back(stage);
    }

    // One frame of the main loop: the frame start, then the fill with callbacks that write into
    // the trace (null where `callbacks` has a '-' in place of its letter: "pdo" all three).
    ErrorCode fill(const char* callbacks = "pdo")
    {
        NextFrame();
        GeometryBuffer::DrawCallbacks drawCallbacks = {
            callbacks[0] == 'p' ? &PreDraw : nullptr, callbacks[1] == 'd' ? &DrawDeferred : nullptr,
            callbacks[2] == 'o' ? &PostProcess : nullptr, &m_trace};
        return GeometryBuffer::FillBuffers(*m_scene, drawCallbacks);
    }

    static ErrorCode PreDraw(Scene&, void* userData)
    {
        Trace& trace = *static_cast<Trace*>(userData);
        trace.m_depthAtPreDraw = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_DEPTH], GL_DEPTH_COMPONENT, 1);
        return trace.record("pre");
    }
    static ErrorCode DrawDeferred(Scene&, void* userData)
    {
        Trace& trace = *static_cast<Trace*>(userData);
        trace.m_colorAtDeferred = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
        return trace.record("deferred");
    }
    static ErrorCode PostProcess(Scene&, void* userData) { return static_cast<Trace*>(userData)->record("post"); }

    static std::vector<float> ReadColor() { return ReadTexels(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4); }
    static std::vector<float> ReadDepth() { return ReadTexels(GeometryBuffer::s_buffers[GBUFFER_DEPTH], GL_DEPTH_COMPONENT, 1); }

    std::unique_ptr<Scene> m_scene;
    ObjectRef<Mesh> m_cube;
    ObjectRef<Sky> m_sky;
    Trace m_trace;
};
} // namespace

// The cube is drawn from the pre-pass's depth and lit by the sky's probes, the sky fills every
// pixel nothing was drawn on; without a sky, or with the sky turned off for the frame, those
// pixels hold the squared clear colour (0.01, 0.01, 0.64), and the setting is back on after.
TEST_F(FrameFill, ACubeUnderTheSkyAndTheClearColourWithoutIt)
{
    ASSERT_EQ(fill(), 0);
    EXPECT_TRUE(Switches::USE_IBL.m_enabled);
    const std::vector<float> depth = ReadDepth();
    const std::vector<float> color = ReadColor();
    UInt32 cube = 0;
    for (size_t i = 0; i < depth.size(); ++i)
    {
        const float* texel = &color[i * 4];
        cube += depth[i] < 1.0f;
        ASSERT_GT(texel[0] + texel[1] + texel[2], 0.005f) << "pixel " << i << (depth[i] < 1.0f ? ", cube" : ", sky");
        ASSERT_TRUE(std::isfinite(texel[0] + texel[1] + texel[2])) << i;
    }
    EXPECT_GT(cube, 400u);
    EXPECT_LT(cube, kWidth * kHeight / 2);
    const ZorvaTest::Image image = ZorvaTest::ReadBackTexture(GeometryBuffer::s_buffers[GBUFFER_COLOR]);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "Rendering", "FrameFillCubeUnderSky", {4, 0.5}));

    const auto expectClearColourOnTheBackground = [&](const char* what) {
        const std::vector<float> background = ReadColor();
        const std::vector<float> depths = ReadDepth();
        for (size_t i = 0; i < depths.size(); ++i)
        {
            if (depths[i] < 1.0f)
                continue;
            const float* texel = &background[i * 4];
            ASSERT_NEAR(texel[0], 0.01f, 1e-4f) << what << ", pixel " << i;
            ASSERT_NEAR(texel[1], 0.01f, 1e-4f) << what << ", pixel " << i;
            ASSERT_NEAR(texel[2], 0.64f, 1e-3f) << what << ", pixel " << i;
        }
    };
    GeometryBuffer::s_drawSky = 0;
    ASSERT_EQ(fill(), 0);
    expectClearColourOnTheBackground("sky off for the frame");
    EXPECT_EQ(GeometryBuffer::s_drawSky, 1);

    m_scene->destroyObject(m_sky);
    ASSERT_EQ(fill(), 0);
    expectClearColourOnTheBackground("no sky");
    EXPECT_FALSE(Switches::USE_IBL.m_enabled);
}

// The callbacks come at their points: at pre-draw the pre-pass's depth is there and the colour
// is not drawn yet; at the deferred draw the sky and the cube are. A null callback is skipped,
// the others run in order, and every stage runs once in frame order.
TEST_F(FrameFill, CallbacksRunAtTheirPointsAndANullOneIsSkipped)
{
    const struct
    {
        const char* callbacks;
        const char* expected;
    } cases[] = {{"---", ""}, {"-do", "deferred post"}, {"p-o", "pre post"}, {"pd-", "pre deferred"}, {"pdo", "pre deferred post"}};
    for (const auto& c : cases)
    {
        m_trace = Trace();
        ASSERT_EQ(fill(c.callbacks), 0) << c.callbacks;
        EXPECT_EQ(m_trace.m_calls, c.expected) << c.callbacks;
        const std::vector<GeometryBuffer::FillStage> stages = {
            GeometryBuffer::FILL_STAGE_DEPTH_PASS, GeometryBuffer::FILL_STAGE_LIGHT_CULLING,
            GeometryBuffer::FILL_STAGE_PRE_DRAW,   GeometryBuffer::FILL_STAGE_MAIN_PASS,
            GeometryBuffer::FILL_STAGE_SKY_TO_REFLECTIONS, GeometryBuffer::FILL_STAGE_SECOND_PASS};
        EXPECT_EQ(m_trace.m_stages, stages) << c.callbacks;
    }

    const std::vector<float> depth = ReadDepth();
    const std::vector<float> color = ReadColor();
    ASSERT_EQ(m_trace.m_depthAtPreDraw, depth) << "the pre-pass's depth is final at pre-draw";
    ASSERT_EQ(m_trace.m_colorAtDeferred.size(), color.size());
    for (size_t i = 0; i < depth.size(); ++i)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(m_trace.m_colorAtDeferred[i * 4 + c], color[i * 4 + c]) << "sky and cube drawn by the deferred point";
}

// A callback that fails ends the frame with its code: nothing after it runs, the per-frame
// settings stay as the frame had them, and camera, program, pipeline states and switches are as
// the fill found them.
TEST_F(FrameFill, AFailingCallbackStopsTheFrameWithItsCode)
{
    const struct
    {
        const char* failAt;
        const char* calls;
        GeometryBuffer::FillStage lastStage;
    } cases[] = {
        {"pre", "pre", GeometryBuffer::FILL_STAGE_PRE_DRAW},
        {"deferred", "pre deferred", GeometryBuffer::FILL_STAGE_SKY_TO_REFLECTIONS},
        {"post", "pre deferred post", GeometryBuffer::FILL_STAGE_SECOND_PASS},
    };
    for (const auto& c : cases)
    {
        m_trace = Trace();
        m_trace.m_failWith = ERROR_CODE_INVALID_DATA;
        m_trace.m_failAt = c.failAt;
        GeometryBuffer::s_drawSky = 0;
        GeometryBuffer::s_useSpecularIBL = 0;
        Program* const program = RenderInterface::s_program;
        GraphicsPipelineState* const graphicsState = RenderInterface::s_graphicsPipelineState;
        const glm::vec3 eye = s_currentCamera.m_eye;
        const UInt64 switches = ContextSwitch::GetEnabledMask();
        {
            ZorvaTest::LogCapture log;
            EXPECT_EQ(fill(), ERROR_CODE_INVALID_DATA) << c.failAt;
            EXPECT_TRUE(log.contains("drawCallbacks.m_")) << ::testing::PrintToString(log.messages());
        }
        EXPECT_EQ(m_trace.m_calls, c.calls);
        ASSERT_FALSE(m_trace.m_stages.empty());
        EXPECT_EQ(m_trace.m_stages.back(), c.lastStage) << c.failAt;
        EXPECT_EQ(GeometryBuffer::s_drawSky, 0) << c.failAt;
        EXPECT_EQ(GeometryBuffer::s_useSpecularIBL, 0) << c.failAt;
        EXPECT_EQ(RenderInterface::s_program, program) << c.failAt;
        EXPECT_EQ(RenderInterface::s_graphicsPipelineState, graphicsState) << c.failAt;
        EXPECT_EQ(s_currentCamera.m_eye, eye) << c.failAt;
        // The sky's lighting and the z-bins are the frame's own settings, left as the fill set them.
        const UInt64 kept = ~((1ull << (Switches::USE_IBL.m_id & 63)) | (1ull << (Switches::USE_Z_BINS.m_id & 63)) |
                              (1ull << (Switches::USE_LTC.m_id & 63)));
        EXPECT_EQ(ContextSwitch::GetEnabledMask() & kept, switches & kept) << c.failAt;
    }
}

// With specular image-based lighting turned off for the frame, the reflections the deferred draw
// left in REFLECTIONS are added onto the cube (weighted by its BRDF), the sky is left alone, and
// HISTORY keeps the result.
TEST_F(FrameFill, WithoutSpecularLightingTheReflectionsAreAddedAndKeptInTheHistory)
{
    ASSERT_EQ(fill(), 0);
    const std::vector<float> before = ReadColor();
    GeometryBuffer::Get(GBUFFER_REFLECTIONS);
    GeometryBuffer::Get(GBUFFER_HISTORY);
    GeometryBuffer::s_useSpecularIBL = 0;
    const GeometryBuffer::DrawCallbacks callbacks = {
        nullptr,
        [](Scene&, void*) -> ErrorCode {
            // What a reflection pass would leave: red radiance everywhere.
            const float red[4] = {4.0f, 0.0f, 0.0f, 1.0f};
            glClearTexImage(GeometryBuffer::Get(GBUFFER_REFLECTIONS).m_handle, 0, GL_RGBA, GL_FLOAT, red);
            return 0;
        },
        nullptr, nullptr};
    NextFrame();
    ASSERT_EQ(GeometryBuffer::FillBuffers(*m_scene, callbacks), 0);
    EXPECT_EQ(GeometryBuffer::s_useSpecularIBL, 1);

    const std::vector<float> depth = ReadDepth();
    const std::vector<float> after = ReadColor();
    const std::vector<float> history = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_HISTORY], GL_RGBA, 4);
    for (size_t i = 0; i < depth.size(); ++i)
    {
        const float* a = &after[i * 4];
        const float* b = &before[i * 4];
        if (depth[i] < 1.0f)
        {
            // Red added; green and blue lose the specular environment the frame went without.
            ASSERT_GT(a[0] - b[0], 0.02f) << "cube pixel " << i;
            ASSERT_LE(a[1], b[1] + 1e-3f) << "cube pixel " << i;
        }
        else
            ASSERT_EQ(a[0], b[0]) << "sky pixel " << i;
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(history[i * 4 + c], a[c]) << "pixel " << i;
    }
}

// A stochastically dissolving cube of opacity 1/2: the pre-pass keeps about half of its pixels
// and queues a sample for each; with the alpha resolve on the cube's pixels become the blend of
// cube and sky, so neighbouring pixels differ far less than the kept-or-not pattern does.
TEST_F(FrameFill, TheAlphaResolveBlendsAStochasticCube)
{
    const ObjectRef<Material> material = m_scene->createObject<Material>();
    material->m_opacity = 0.5f;
    m_cube->m_material = material;
    m_cube->m_flags |= Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE;

    const auto roughness = [&]() {
        const std::vector<float> color = ReadColor();
        double sum = 0.0;
        UInt32 pairs = 0;
        // The middle rows through the cube, where it covers whole runs of pixels.
        for (UInt32 y = kHeight / 2 - 4; y < kHeight / 2 + 4; ++y)
            for (UInt32 x = kWidth / 2 - 8; x < kWidth / 2 + 8; ++x)
            {
                const size_t i = size_t(y) * kWidth + x;
                for (int c = 0; c < 3; ++c)
                    sum += std::fabs(color[i * 4 + c] - color[(i + 1) * 4 + c]);
                ++pairs;
            }
        return sum / pairs;
    };
    ASSERT_EQ(fill(), 0);
    const double noisy = roughness();
    GeometryBuffer::s_useAlphaResolve = 1;
    ASSERT_EQ(fill(), 0);
    const double resolved = roughness();
    EXPECT_LT(resolved * 3.0, noisy) << "pixel-to-pixel difference " << noisy << " without, " << resolved << " with";
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(Rendering::Internal::AlphaResolve::s_alphaSampleCountBuffer).at(0), 0u);
}

// The pre-pass leaves the dissolve out only where no instance of the segment may discard: the
// cube alone (drawn so) writes the same depth and normals as beside a nearly transparent
// stochastic cube (drawn with the dissolve), which itself keeps no pixel; made whole, it shows.
TEST_F(FrameFill, ThePrePassSkipsTheDissolveOnlyWithoutCutOutInstances)
{
    const auto readNormals = [] { return ReadTexels(GeometryBuffer::s_buffers[GBUFFER_NORMAL], GL_RGBA, 4); };
    ASSERT_EQ(fill(), 0);
    const std::vector<float> depthAlone = ReadDepth(), normalsAlone = readNormals();

    const ObjectRef<Mesh> cube = m_scene->createCubeMesh();
    ASSERT_TRUE(cube.isValid());
    cube->m_flags |= Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE;
    const ObjectRef<Material> material = m_scene->createObject<Material>();
    material->m_opacity = 1e-6f;
    cube->m_material = material;
    const ObjectRef<Transform> transform = m_scene->createObject<Transform>();
    transform->m_matrix = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1.2f, 0.25f, 0.0f)), glm::vec3(0.4f));
    transform->m_previousMatrix = transform->m_matrix;
    const ObjectRef<Instance> instance = m_scene->createObject<Instance>();
    instance->m_mesh = cube;
    instance->m_transform = transform;
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(ReadDepth(), depthAlone);
    EXPECT_EQ(readNormals(), normalsAlone);

    material->m_opacity = 1.0f;
    ASSERT_EQ(fill(), 0);
    const std::vector<float> depthBoth = ReadDepth();
    const auto covered = [](const std::vector<float>& depth) {
        return std::count_if(depth.begin(), depth.end(), [](float d) { return d < 1.0f; });
    };
    EXPECT_GT(covered(depthBoth), covered(depthAlone) + 50) << "the second cube is in view";
}

// With the diffuse image in use (asked for before the main pass, as the lighting passes do), the
// history pass keeps the lit colour without its view-dependent part, the sky as it is, and the
// diffuse switch is on through the deferred draw and off after the fill.
TEST_F(FrameFill, WithTheDiffuseImageInUseTheHistoryKeepsTheColourWithoutItsSpecularPart)
{
    struct Seen
    {
        bool m_diffuseAtDeferred = false;
        std::vector<float> m_color, m_specular;
    } seen;
    const GeometryBuffer::DrawCallbacks callbacks = {
        [](Scene&, void*) -> ErrorCode {
            GeometryBuffer::Get(GBUFFER_DIFFUSE);
            return 0;
        },
        [](Scene&, void* userData) -> ErrorCode {
            Seen& seen = *static_cast<Seen*>(userData);
            seen.m_diffuseAtDeferred = Switches::HAS_DIFFUSE_BUFFER.m_enabled;
            seen.m_color = ReadColor();
            seen.m_specular = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_SPECULAR], GL_RGBA, 4);
            return 0;
        },
        nullptr, &seen};
    NextFrame();
    ASSERT_EQ(GeometryBuffer::FillBuffers(*m_scene, callbacks), 0);
    EXPECT_TRUE(seen.m_diffuseAtDeferred);
    EXPECT_FALSE(Switches::HAS_DIFFUSE_BUFFER.m_enabled);

    const std::vector<float> depth = ReadDepth();
    const std::vector<float> history = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_HISTORY], GL_RGBA, 4);
    ASSERT_EQ(seen.m_color.size(), history.size());
    UInt32 lessened = 0;
    for (size_t i = 0; i < depth.size(); ++i)
        for (size_t c = 0; c < 3; ++c)
        {
            const float color = seen.m_color[i * 4 + c];
            const float specular = depth[i] < 1.0f ? seen.m_specular[i * 4 + c] : 0.0f;
            const float expected = std::max(color - specular, 0.0f);
            ASSERT_NEAR(history[i * 4 + c], expected, 2e-3f * std::fabs(expected) + 1e-4f) << "pixel " << i;
            lessened += specular > 1e-3f;
        }
    EXPECT_GT(lessened, 100u) << "the cube reflects the sky";
}
