// The geometry buffer's debug views over the colour image: the shadow view's cells, the other
// modes drawing with their switches put back, nothing for mode 0 or an unknown mode, and the
// frustum outline of a camera.

#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"

#include "Rendering/LightsFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 kWidth = 64, kHeight = 32;

class GeometryBufferDebug : public ZorvaTest::LightsFixture
{
protected:
    void SetUp() override
    {
        startEngine(kWidth, kHeight);
        setCamera({0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, float(kWidth) / float(kHeight));
        // A far depth everywhere and a black colour image.
        const float far = 1.0f, black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_DEPTH].m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
        glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, 0, GL_RGBA, GL_FLOAT, black);
    }
    void TearDown() override
    {
        GeometryBuffer::s_debugMode = 0;
        GeometryBuffer::s_debugFrustumCamera = nullptr;
        GeometryBuffer::s_shadowCasterCount = 0;
        LightsFixture::TearDown();
    }

    // The colour image as RGBA8, rows from the bottom.
    static std::vector<UInt8> color()
    {
        std::vector<UInt8> texels(size_t(kWidth) * kHeight * 4);
        Program::FlushMemoryBarrier();
        glFinish();
        glGetTextureImage(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          GLsizei(texels.size()), texels.data());
        return texels;
    }
    static const UInt8* at(const std::vector<UInt8>& texels, UInt32 x, UInt32 y) { return &texels[(y * kWidth + x) * 4]; }
};
} // namespace

// Mode 4 shows each caster's channel in a cell of its own: two casters side by side.
TEST_F(GeometryBufferDebug, ModeFourDrawsTheShadowBuffer)
{
    const float channels[4] = {0.25f, 0.75f, 0.0f, 0.0f};
    glClearTexSubImage(GeometryBuffer::s_shadowBuffer.m_handle, 0, 0, 0, 0, kWidth, kHeight, 1, GL_RGBA, GL_FLOAT, channels);
    GeometryBuffer::s_shadowCasterCount = 2;
    GeometryBuffer::s_debugMode = 4;
    ASSERT_EQ(GeometryBuffer::DrawDebugViews(), 0);
    const std::vector<UInt8> texels = color();
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const int expected = x < kWidth / 2 ? 64 : 191;
            ASSERT_NEAR(at(texels, x, y)[0], expected, 1) << x << ", " << y;
        }
    EXPECT_EQ(RenderInterface::s_program, nullptr);
    EXPECT_EQ(RenderInterface::s_graphicsPipelineState, nullptr);
}

TEST_F(GeometryBufferDebug, EachModeDrawsWithItsSwitchesPutBackAndOthersDrawNothing)
{
    const struct
    {
        UInt32 mode;
        bool draws;
    } modes[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {0xFFFFFFFFu, false}};
    ContextSwitch& velocity = GeometryBufferSwitches::HAS_VELOCITY_BUFFER;
    ContextSwitch& depthBounds = GeometryBufferSwitches::HAS_DEPTH_BOUNDS;
    for (const auto& m : modes)
    {
        SCOPED_TRACE(m.mode);
        const float marker[4] = {0.5f, 0.0f, 0.5f, 1.0f};
        glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, 0, GL_RGBA, GL_FLOAT, marker);
        velocity.m_enabled = true;
        depthBounds.m_enabled = false;
        GeometryBuffer::s_debugMode = m.mode;
        ZorvaTest::LogCapture log;
        ASSERT_EQ(GeometryBuffer::DrawDebugViews(), 0);
        EXPECT_EQ(log.failureCount(), 0u);
        EXPECT_TRUE(velocity.m_enabled);
        EXPECT_FALSE(depthBounds.m_enabled);
        const std::vector<UInt8> texels = color();
        UInt32 changed = 0;
        for (UInt32 i = 0; i < kWidth * kHeight; ++i)
            changed += texels[i * 4] != 128 || texels[i * 4 + 1] != 0 || texels[i * 4 + 2] != 128 ? 1 : 0;
        EXPECT_EQ(changed, m.draws ? kWidth * kHeight : 0u);
    }
    velocity.m_enabled = false;
}

// A camera's frustum from the current camera's eye: its near and far rectangles project onto the
// same screen rectangle, the outline of the narrower view's share of the screen, and its sides
// onto the rectangle's corners. A camera with (nearly) the current one's view outlines the screen's
// borders.
TEST_F(GeometryBufferDebug, TheFrustumOutlineFollowsTheCamerasView)
{
    Camera narrow = s_currentCamera;
    narrow.m_fieldOfView = 2.0f * std::atan(0.5f * std::tan(0.5f * s_currentCamera.m_fieldOfView));
    // Its near and far planes within the view's depth range, so neither rectangle is clipped.
    narrow.m_near = 2.0f;
    narrow.m_far = 8.0f;
    GeometryBuffer::s_debugFrustumCamera = &narrow;
    ASSERT_EQ(GeometryBuffer::DrawDebugViews(), 0);
    std::vector<UInt8> texels = color();
    // Half the screen's extent about its centre: the rectangle from (16, 8) to (47, 23).
    const auto lit = [&](UInt32 x, UInt32 y) { return at(texels, x, y)[0] > 200 && at(texels, x, y)[2] < 50; };
    UInt32 onOutline = 0, elsewhere = 0;
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const bool nearOutline = (x >= 15 && x <= 48 && y >= 7 && y <= 24) &&
                                     (x <= 17 || x >= 46 || y <= 9 || y >= 22);
            (nearOutline ? onOutline : elsewhere) += lit(x, y) ? 1 : 0;
        }
    EXPECT_GT(onOutline, 80u);
    EXPECT_EQ(elsewhere, 0u);
    EXPECT_EQ(s_currentCamera.m_fieldOfView, 0.9f) << "the real camera is back";

    // 2% narrower: lines exactly on the clip boundary may be clipped away.
    Camera same = s_currentCamera;
    same.m_fieldOfView = 2.0f * std::atan(0.98f * std::tan(0.5f * s_currentCamera.m_fieldOfView));
    same.m_near = 2.0f;
    same.m_far = 8.0f;
    GeometryBuffer::s_debugFrustumCamera = &same;
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, 0, GL_RGBA, GL_FLOAT, black);
    ASSERT_EQ(GeometryBuffer::DrawDebugViews(), 0);
    texels = color();
    UInt32 border = 0, inside = 0;
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const bool onBorder = x <= 1 || y <= 1 || x >= kWidth - 2 || y >= kHeight - 2;
            (onBorder ? border : inside) += lit(x, y) ? 1 : 0;
        }
    EXPECT_GT(border, (kWidth + kHeight) * 9 / 5) << "nearly the whole perimeter";
    EXPECT_EQ(inside, 0u);
}
