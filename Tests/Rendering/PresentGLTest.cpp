/*
 * Runs RenderInterface::Present on a known checker image and compares what arrives in the window,
 * in the resolve and history buffers and in the jitter with values worked out on the CPU. The
 * flags select the passes, so each test picks a combination and checks the traces it should or
 * should not leave. The fixture brings the renderer up in dependency order and opens a frame; the
 * last test goes without it to see Present refuse. Jitter and frame index are global and have to
 * be reset between tests.
 */
#include "Framework/Application.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Present.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"

#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace PresentGLTest
{
namespace
{
// The image, the geometry buffer and the window read-back all use this size, so pixels can be
// compared one to one without scaling.
constexpr UInt32 kWidth = 320;
constexpr UInt32 kHeight = 180;

// A checker of 10-pixel squares in four saturated colours, exact in 8 bits.
std::vector<float> Checker()
{
    // Channels are only 0 or 1, which become exactly 0 and 255.
    static const float kColors[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    std::vector<float> pixels(kWidth * kHeight * 4);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            // Odd rows of squares are shifted by two colours: x = 25 gives index 2, blue, at y = 0
            // but (2 + 2) & 3 = 0, red, at y = 10. With 18 rows a vertical flip swaps even and odd
            // ones, so an upside-down image would not match.
            const float* color = kColors[((x / 10) + 2 * ((y / 10) & 1)) & 3];
            std::copy(color, color + 4, &pixels[(y * kWidth + x) * 4]);
        }
    return pixels;
}

// The filmic curve of the Resolve pass, for the expected image.
float ToneMap(float x) { return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f); }

// Render interface, vertex data store with the full-screen mesh, default samplers and a
// geometry buffer at the test window's size, as the application's start-up makes them.
class PresentFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application object outlives each test, and the temporal test leaves its index at 1.
        Application::GetInstance().m_frameIndex = 0;
        ASSERT_EQ(Initialize(16, 8, 1024), 0);
        ASSERT_EQ(VertexDataStore::Create(64, 64, 16, 16), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        RenderInterface::BeginFrame();
        // Half floats hold 0 and 1 exactly, so the upload loses nothing of the checker.
        ASSERT_EQ(m_image.create(kWidth, kHeight, TEXEL_FORMAT_RGBA16F), 0);
        const std::vector<float> checker = Checker();
        glTextureSubImage2D(m_image.m_handle, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, checker.data());
    }
    // Undoes SetUp in exactly the reverse order, so that each part goes before the ones it was
    // created on top of.
    void TearDown() override
    {
        m_image.destroy();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
        // Present writes the jitter, and a value left over would carry into the next test.
        RenderInterface::s_jitter[0] = RenderInterface::s_jitter[1] = 0.0f;
    }

    Texture2D m_image;
};
} // namespace

TEST_F(PresentFixture, FlagsZeroCopiesTheImageExactly)
{
    // Any non-zero value will do: it makes the zero expected after Present evidence of a reset.
    RenderInterface::s_jitter[0] = 1.0f;
    ASSERT_EQ(RenderInterface::Present(m_image, 0), 0);
    const std::vector<UInt8> window = ZorvaTest::ReadBackWindow(kWidth, kHeight);
    ZorvaTest::SavePNG(ZorvaTest::TestImagePath("PresentFlags0"), kWidth, kHeight, 4, window.data(), true);

    const std::vector<float> checker = Checker();
    UInt32 mismatches = 0;
    // Each differing byte adds one, alpha included, with no tolerance at all.
    for (size_t i = 0; i < window.size(); ++i)
        mismatches += window[i] != UInt8(checker[i] * 255.0f);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(RenderInterface::s_jitter[0], 0.0f);
    EXPECT_EQ(RenderInterface::s_program, nullptr) << "the program is put back";
}

TEST_F(PresentFixture, FlagsTenToneMapsAndDithersIntoTheWindow)
{
    // The resolve target must stay untouched: mark it and look afterwards.
    Rendering::Internal::PresentResources& resources = Rendering::Internal::PresentResources::GetInstance();
    // Present would hardly leave this value by chance: the texel read back later lies in a red
    // square, whose red channel is 1 before tone mapping and about 0.80 after it.
    const float mark[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    glClearTexImage(resources.m_resolvedBuffer->m_handle, 0, GL_RGBA, GL_FLOAT, mark);

    ASSERT_EQ(RenderInterface::Present(m_image, PRESENT_FLAG_COLOR_DITHERING | PRESENT_FLAG_TONE_MAPPING), 0);
    const std::vector<UInt8> window = ZorvaTest::ReadBackWindow(kWidth, kHeight);
    ZorvaTest::SavePNG(ZorvaTest::TestImagePath("PresentFlags10"), kWidth, kHeight, 4, window.data(), true);

    // Tolerance: the dither moves each channel by less than one 8-bit step, plus one for rounding.
    const std::vector<float> checker = Checker();
    int worst = 0;
    for (size_t i = 0; i < window.size(); ++i)
    {
        if (i % 4 == 3)
            continue;
        // A channel of 1 maps to 2.54 / 3.16 = 0.804, which rounds to 205, so 203 to 207 pass; a
        // channel of 0 stays 0.
        const int expected = int(std::lround(ToneMap(checker[i]) * 255.0f));
        worst = std::max(worst, std::abs(int(window[i]) - expected));
    }
    EXPECT_LE(worst, 2);

    float texel[4] = {};
    glGetTextureSubImage(resources.m_resolvedBuffer->m_handle, 0, 7, 7, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, sizeof(texel),
                         texel);
    EXPECT_EQ(texel[0], 0.5f);
}

TEST_F(PresentFixture, TemporalReprojectionRunsAllPassesAndSetsTheNextJitter)
{
    // Frame 1: its ring slot is the one bound for indirect draws.
    RenderInterface::EndFrame();
    // Set between EndFrame and BeginFrame, so that the new frame starts with index 1 and no frame
    // sees its index change.
    Application::GetInstance().m_frameIndex = 1;
    RenderInterface::BeginFrame();
    ASSERT_EQ(RenderInterface::Present(m_image, PRESENT_FLAG_TEMPORAL_REPROJECTION | PRESENT_FLAG_ANTI_ALIASING |
                                                    PRESENT_FLAG_TONE_MAPPING),
              0);
    // The offsets scale with the image size: -0.5 / 320 = -0.0015625 horizontally and 1 / 540,
    // about 0.00185, vertically.
    EXPECT_FLOAT_EQ(RenderInterface::s_jitter[0], -0.5f / kWidth);
    EXPECT_FLOAT_EQ(RenderInterface::s_jitter[1], 1.0f / (3.0f * kHeight));

    // The Present pass wrote the history (alpha 1 where it was cleared to 0).
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    float texel[4] = {};
    glGetTextureSubImage(Rendering::Internal::PresentResources::GetInstance().m_historyBuffer->m_handle, 0, 5, 5, 0, 1, 1, 1,
                         GL_RGBA, GL_FLOAT, sizeof(texel), texel);
    EXPECT_EQ(texel[3], 1.0f);
}

TEST_F(PresentFixture, ResourcesStartClearedAndAFailedResizeKeepsTheOldOnes)
{
    Rendering::Internal::PresentResources& resources = Rendering::Internal::PresentResources::GetInstance();
    // Filled with -1, so a read that delivers nothing cannot pass for a cleared buffer.
    std::vector<float> history(kWidth * kHeight * 4, -1.0f);
    // The size argument is in bytes: 320 * 180 * 4 floats of 4 bytes make 921600.
    glGetTextureImage(resources.m_historyBuffer->m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(history.size() * 4),
                      history.data());
    EXPECT_TRUE(std::all_of(history.begin(), history.end(), [](float v) { return v == 0.0f; }));

    Texture2D* const resolved = resources.m_resolvedBuffer;
    ZorvaTest::LogCapture log;
    // A width of 40000 is beyond the usual GL texture size limit, so creation fails.
    EXPECT_EQ(Rendering::Internal::PresentResources::Callback(40000, 8, nullptr), ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_TRUE(log.contains("Failed to create present resources"));
    // Same object and same width: the old buffer was neither replaced nor resized in place, and
    // the Present below can still run on it.
    EXPECT_EQ(resources.m_resolvedBuffer, resolved);
    EXPECT_EQ(resources.m_resolvedBuffer->m_width, kWidth);
    EXPECT_EQ(RenderInterface::Present(m_image, PRESENT_FLAG_ANTI_ALIASING), 0);

    // A failed resize must not block a later one that fits.
    ASSERT_EQ(Rendering::Internal::PresentResources::Callback(160, 90, nullptr), 0);
    EXPECT_EQ(resources.m_historyBuffer->m_width, 160u);
}

// Uses no fixture, so nothing is initialized here; the fixture's TearDown must have released the
// resources if its tests ran earlier in the same process.
TEST(Present, RefusesToRunBeforeItsResourcesExist)
{
    ZorvaTest::LogCapture log;
    Texture2D image;
    RenderInterface::s_jitter[1] = 0.25f;
    EXPECT_EQ(RenderInterface::Present(image, 0), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The rendering interface was not initialized properly"));
    // A successful Present resets the jitter, so the surviving 0.25 shows that the refusal came
    // before any state was touched.
    EXPECT_EQ(RenderInterface::s_jitter[1], 0.25f);
    RenderInterface::s_jitter[1] = 0.0f;
}
} // namespace PresentGLTest
