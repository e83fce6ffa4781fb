// Temporal anti-aliasing on llvmpipe: when the history is used, the runtime's root node driving
// the component, and the history converging on a still scene.

#include "Framework/Application.h"
#include "Framework/Compositing/TAA.h"
#include "Framework/NodeFactory.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Runtime/RootNode.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Compositing::TAA;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace TAAGLTest
{
namespace
{
constexpr UInt32 kWidth = 32;
constexpr UInt32 kHeight = 24;

// Geometry-buffer images and scratch textures at a small size, a still scene (far depth, no
// motion) and no history left from another test.
class TAAFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 8, 1024), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(TextureCache::Create(), 0);
        resize(kWidth, kHeight);
        ASSERT_EQ(TAA::Terminate(), 0);
        RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        m_system.release();
        EXPECT_EQ(TAA::Terminate(), 0);
        TextureCache::Destroy();
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    void resize(UInt32 width, UInt32 height)
    {
        ASSERT_EQ(GeometryBuffer::CreateBuffers(width, height), 0);
        m_width = width;
        m_height = height;
        const float far = 1.0f, still[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        glClearTexImage(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
        glClearTexImage(GeometryBuffer::Get(GBUFFER_VELOCITY).m_handle, 0, GL_RGBA, GL_FLOAT, still);
    }

    void setColor(const std::vector<float>& pixels)
    {
        glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_COLOR).m_handle, 0, 0, 0, GLsizei(m_width), GLsizei(m_height),
                            GL_RGBA, GL_FLOAT, pixels.data());
    }

    std::vector<float> color() const
    {
        std::vector<float> pixels(size_t(m_width) * m_height * 4);
        glFinish();
        glGetTextureImage(GeometryBuffer::Get(GBUFFER_COLOR).m_handle, 0, GL_RGBA, GL_FLOAT,
                          GLsizei(pixels.size() * sizeof(float)), pixels.data());
        return pixels;
    }

    // The compositing system's two passes of a frame.
    void runFrame()
    {
        ASSERT_EQ(m_system.drawDeferred(*m_scene), 0);
        ASSERT_EQ(m_system.postProcess(*m_scene), 0);
    }

    TAA& addTAA()
    {
        TAA* taa = m_system.createComponent<TAA>();
        EXPECT_NE(taa, nullptr);
        taa->m_sharpenAmount = 0.0f; // the resolved colour itself reaches the image
        return *taa;
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    Compositing::CompositingSystem m_system;
    UInt32 m_width = 0, m_height = 0;
};

// One-pixel black and white squares: every 3x3 neighbourhood spans both, so a grey history
// passes the neighbourhood clip and shows in the result.
std::vector<float> Checker(UInt32 width, UInt32 height)
{
    std::vector<float> pixels(size_t(width) * height * 4, 1.0f);
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(size_t(y) * width + x) * 4 + c] = float((x + y) & 1);
    return pixels;
}
} // namespace

// The history is left grey before every frame. A pass that ignores it ("HasHistory" 0) gives the
// checker back exactly; one that uses it pulls every pixel most of the way to grey.
TEST_F(TAAFixture, UsesTheHistoryOnlyWhenTheLastFrameWroteItAtThisSize)
{
    enum Event
    {
        STEADY,
        RESIZE,
        OFF_AND_ON,
        NO_SCRATCH,
        SCRATCH_BACK,
    };
    struct Step
    {
        Event event;
        int hasHistory; // -1: the pass was skipped
    };
    const Step steps[] = {
        {STEADY, 0}, // first frame
        {STEADY, 1},   {STEADY, 1},       {RESIZE, 0},       {STEADY, 1}, {OFF_AND_ON, 0},
        {STEADY, 1},   {NO_SCRATCH, -1},  {SCRATCH_BACK, 0}, {STEADY, 1},
    };
    TAA* taa = &addTAA();
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        ZorvaTest::LogCapture log;
        switch (step.event)
        {
        case RESIZE:
            resize(m_width + 8, m_height + 4);
            break;
        case OFF_AND_ON:
            taa->m_expired = 1; // the root node lets it go ...
            runFrame();
            taa = &addTAA(); // ... and makes a new one when it is switched on again
            break;
        case NO_SCRATCH:
            TextureCache::Destroy();
            break;
        case SCRATCH_BACK:
            ASSERT_EQ(TextureCache::Create(), 0);
            break;
        default:
            break;
        }
        const std::vector<float> checker = Checker(m_width, m_height);
        setColor(checker);
        if (TAA::s_historyBuffer.m_handle != 0)
        {
            const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
            glClearTexImage(TAA::s_historyBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, grey);
        }
        runFrame();

        const std::vector<float> result = color();
        float largest = 0.0f, smallest = 1.0f;
        for (size_t p = 0; p < result.size(); p += 4)
        {
            const float difference = std::abs(result[p] - checker[p]);
            largest = std::max(largest, difference);
            smallest = std::min(smallest, difference);
        }
        if (step.hasHistory == 1)
        {
            EXPECT_GT(smallest, 0.3f) << "every pixel blends the grey history in";
            EXPECT_LT(largest, 0.7f);
        }
        else
            EXPECT_EQ(largest, 0.0f) << "the checker alone";
        EXPECT_EQ(TAA::s_historyBuffer.m_width, m_width);
        EXPECT_EQ(log.contains("Temporal anti-aliasing skipped"), step.hasHistory == -1);
    }
}

TEST_F(TAAFixture, ARuntimeFrameWithTheRootNodesSettingOnAppendsAndRunsIt)
{
    static const bool factoriesBuilt = (BuildNodeFactoryMap(), true); // the application's start-up does it
    (void)factoriesBuilt;
    Runtime::API runtime;
    runtime.m_playbackState = 1;
    Runtime::Layer& layer = runtime.m_project.getOrCreateLayer(0);
    layer.m_id = 0;
    layer.m_firstRange = {0, 0, 1000};
    runtime.m_layerIds.claim(0);
    Runtime::Node& node = *Runtime::Internal::Project::getOrCreateNode(runtime.m_project.m_nodes[0], 1).first;
    node.m_id = 1;
    node.m_firstRange = {0, -1000, 1000};
    ASSERT_TRUE(node.createInstance(GetTypeRecord<Runtime::RootNode>().m_hash));
    runtime.m_nodeIds.claim(1);
    auto& root = *static_cast<Runtime::RootNode*>(node.m_instance);
    root.m_ownerNode = &node;
    ASSERT_TRUE(root.m_useTAA);

    ASSERT_EQ(runtime.update(), 0);
    ASSERT_EQ(runtime.m_compositingSystem.m_compositeComponents.size(), 1u);
    TAA* taa = root.m_taaComponent;
    ASSERT_NE(taa, nullptr);
    EXPECT_FALSE(taa->m_hasWrittenHistory);
    ASSERT_EQ(runtime.renderGBuffers(), 0);
    EXPECT_TRUE(taa->m_hasWrittenHistory) << "the pass ran in the frame's post-process point";
    EXPECT_EQ(TAA::s_historyBuffer.m_width, kWidth);
    EXPECT_EQ(TAA::s_historyBuffer.m_height, kHeight);

    root.m_useTAA = false;
    ASSERT_EQ(runtime.update(), 0);
    ASSERT_EQ(runtime.renderGBuffers(), 0);
    EXPECT_TRUE(runtime.m_compositingSystem.m_compositeComponents.isEmpty());
}

namespace
{
// A still scene of 64 x 64 pixels: an orange disc and a thin slanted white bar on dark blue,
// shaded at one point per pixel, at the pixel's centre moved by the frame's sub-pixel jitter.
glm::vec3 Shade(float x, float y)
{
    const float dx = x - 30.3f, dy = y - 33.7f;
    // Distance across the bar, which runs at 20 degrees through (16, 8) and is 1.5 pixels wide.
    const float across = std::abs(-(x - 16.0f) * 0.34202f + (y - 8.0f) * 0.93969f);
    if (across < 0.75f)
        return glm::vec3(1.0f);
    if (dx * dx + dy * dy < 18.0f * 18.0f)
        return glm::vec3(1.0f, 0.45f, 0.1f);
    return glm::vec3(0.05f, 0.05f, 0.2f);
}

std::vector<float> Render(UInt32 size, float jitterX, float jitterY)
{
    std::vector<float> pixels(size_t(size) * size * 4, 1.0f);
    for (UInt32 y = 0; y < size; ++y)
        for (UInt32 x = 0; x < size; ++x)
        {
            const glm::vec3 c = Shade(float(x) + 0.5f + jitterX, float(y) + 0.5f + jitterY);
            std::copy(&c.x, &c.x + 3, &pixels[(size_t(y) * size + x) * 4]);
        }
    return pixels;
}

// The scene averaged over each pixel's area (16 x 16 samples): what the history converges to.
std::vector<float> Coverage(UInt32 size)
{
    std::vector<float> pixels(size_t(size) * size * 4, 1.0f);
    for (UInt32 y = 0; y < size; ++y)
        for (UInt32 x = 0; x < size; ++x)
        {
            glm::vec3 sum(0.0f);
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i)
                    sum += Shade(float(x) + (float(i) + 0.5f) / 16.0f, float(y) + (float(j) + 0.5f) / 16.0f);
            sum /= 256.0f;
            std::copy(&sum.x, &sum.x + 3, &pixels[(size_t(y) * size + x) * 4]);
        }
    return pixels;
}

float Halton(UInt32 index, UInt32 base)
{
    float result = 0.0f, f = 1.0f;
    for (; index > 0; index /= base)
    {
        f /= float(base);
        result += f * float(index % base);
    }
    return result;
}

float MeanError(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(a[i + c] - b[i + c]);
    return float(sum / double(a.size() / 4 * 3));
}
} // namespace

// Frames of the still scene, each jittered like the player's, run through the component with its
// default sharpening. The first frame is the aliased point sampling; after 32 frames the history
// holds the edges' coverage (smooth disc rim, a continuous bar) and the image shows it.
TEST_F(TAAFixture, TheHistoryConvergesOnAStillScene)
{
    constexpr UInt32 kSize = 64;
    resize(kSize, kSize);
    m_system.createComponent<TAA>(); // sharpening 0.2
    const std::vector<float> coverage = Coverage(kSize);
    const auto historyError = [&] {
        std::vector<float> history(size_t(kSize) * kSize * 4);
        glFinish();
        glGetTextureImage(TAA::s_historyBuffer.m_handle, 0, GL_RGBA, GL_FLOAT,
                          GLsizei(history.size() * sizeof(float)), history.data());
        return MeanError(history, coverage);
    };

    float firstError = 0.0f, lastError = 0.0f;
    for (UInt32 frame = 1; frame <= 32; ++frame)
    {
        setColor(Render(kSize, Halton(frame, 2) - 0.5f, Halton(frame, 3) - 0.5f));
        runFrame();
        (frame == 1 ? firstError : lastError) = historyError();
    }
    EXPECT_LT(lastError, 0.5f * firstError) << "first " << firstError << ", last " << lastError;

    // Half the pixels lie on edges whose resolved value still moves with the last few jitters.
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)),
                                                "Compositing", "TAAStillScene", {12, 2.0}));
}

// The history is fetched by the velocity of the nearest surface in each pixel's 3x3
// neighbourhood (clamped at the image's edges). A few near pixels move the history by four
// pixels; against the same frame with no motion, exactly the pixels whose neighbourhood holds a
// near pixel change.
TEST_F(TAAFixture, TheHistoryMovesWithTheNearestSurfaceOfTheNeighbourhood)
{
    struct Near
    {
        int x, y;
    };
    const Near nearPixels[] = {{0, 0}, {10, 10}, {20, 5}, {int(kWidth) - 1, int(kHeight) - 1}};
    std::vector<float> depth(size_t(kWidth) * kHeight, 1.0f);
    std::vector<float> motion(size_t(kWidth) * kHeight * 4, 0.0f);
    for (const Near& n : nearPixels)
    {
        depth[size_t(n.y) * kWidth + n.x] = 0.5f;
        motion[(size_t(n.y) * kWidth + n.x) * 4] = -4.0f / float(kWidth); // the history four pixels right
    }
    // A ramp from dark on the left, which the checker's neighbourhood clip lets through.
    std::vector<float> ramp(size_t(kWidth) * kHeight * 4, 1.0f);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ramp[(size_t(y) * kWidth + x) * 4 + c] = 0.2f + 0.6f * float(x) / float(kWidth);
    glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight),
                        GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());

    addTAA();
    setColor(Checker(kWidth, kHeight));
    runFrame(); // makes and writes the history
    auto resolve = [&](const std::vector<float>& velocity) {
        glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_VELOCITY).m_handle, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight),
                            GL_RGBA, GL_FLOAT, velocity.data());
        glTextureSubImage2D(TAA::s_historyBuffer.m_handle, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight), GL_RGBA,
                            GL_FLOAT, ramp.data());
        setColor(Checker(kWidth, kHeight));
        runFrame();
        return color();
    };
    const std::vector<float> still = resolve(std::vector<float>(motion.size(), 0.0f));
    const std::vector<float> moved = resolve(motion);

    for (int y = 0; y < int(kHeight); ++y)
        for (int x = 0; x < int(kWidth); ++x)
        {
            bool nearby = false;
            for (const Near& n : nearPixels)
                nearby = nearby || (std::abs(n.x - x) <= 1 && std::abs(n.y - y) <= 1);
            const size_t at = (size_t(y) * kWidth + x) * 4;
            const float change = moved[at] - still[at];
            if (nearby)
                EXPECT_GT(std::abs(change), 0.01f) << "(" << x << ", " << y << ") takes the near pixel's motion";
            else
                EXPECT_EQ(change, 0.0f) << "(" << x << ", " << y << ") keeps its own";
        }
}
} // namespace TAAGLTest
