// Screen-space ambient occlusion on llvmpipe: a box standing on a floor, its foot in the corner.

#include "Framework/Lighting/SSAO.h"
#include "Framework/Rendering/ViewConstants.h"

#include "ScreenSpaceScene.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::LightingSystem;
using Lighting::SSAO;

namespace
{
class SSAOPass : public ZorvaTest::ScreenSpaceScene
{
protected:
    void TearDown() override
    {
        m_system.release();
        ScreenSpaceScene::TearDown();
    }

    void drawBoxOnFloor()
    {
        lookAt(glm::vec3(2.0f, 3.0f, 6.0f), glm::vec3(0.0f, 0.3f, 0.0f));
        drawScene({{{-20, -1, -20}, {20, 0, 20}, glm::vec3(0.5f), glm::vec3(0.04f), 1.0f},
                   {{-1, 0, -1}, {1, 1.5f, 1}, glm::vec3(0.5f), glm::vec3(0.04f), 1.0f}});
    }

    // The main loop's frame boundary, where this frame's camera becomes the last frame's.
    static void nextFrame()
    {
        const auto& view = Rendering::Internal::ViewConstants::GetInstance();
        GeometryBuffer::s_viewMatrix = view.m_view;
        GeometryBuffer::s_projectionMatrix = view.m_projection;
        EXPECT_EQ(GeometryBuffer::UpdatePreviousBuffers(), 0);
        NextFrame();
    }

    // The lighting system's pre-draw phase, which runs the component.
    std::vector<float> runFrame()
    {
        ZorvaTest::LogCapture log;
        EXPECT_EQ(m_system.preDraw(m_scene), 0) << testing::PrintToString(log.messages());
        return readImage(GBUFFER_OCCLUSION, GL_RED, 1);
    }

    float at(const std::vector<float>& image, UInt32 x, UInt32 y) const { return image[size_t(y) * m_width + x]; }

    Scene m_scene;
    LightingSystem m_system;
};
} // namespace

// The first frame has no history to blend with, so it shows the occlusion itself: the open floor
// and the box's top read unoccluded, the floor along the box's foot clearly darker.
TEST_F(SSAOPass, ACornerReadsDarkerThanTheOpenFloor)
{
    drawBoxOnFloor();
    SSAO* ssao = m_system.createComponent<SSAO>();
    ASSERT_NE(ssao, nullptr);
    const std::vector<float> occlusion = runFrame();

    // The floor just in front of the box's front face, and floor well away from the box.
    const glm::ivec2 foot = pixelOf(glm::vec3(0.0f, 0.0f, 1.05f)), open = pixelOf(glm::vec3(-2.0f, 0.0f, 3.0f));
    for (const glm::ivec2& pixel : {foot, open})
        ASSERT_TRUE(pixel.x >= 0 && pixel.y >= 0 && pixel.x < int(m_width) && pixel.y < int(m_height))
            << pixel.x << "," << pixel.y;
    const float openFloor = at(occlusion, open.x, open.y);
    EXPECT_GT(openFloor, 0.95f) << "nothing near this part of the floor";
    EXPECT_LT(at(occlusion, foot.x, foot.y), openFloor - 0.2f) << "the floor where it meets the box";
    EXPECT_EQ(at(occlusion, m_width / 2, m_height - 1), 1.0f) << "nothing drawn: unoccluded";

    ZorvaTest::Image image = ZorvaTest::ReadBackTexture(GeometryBuffer::s_buffers[GBUFFER_OCCLUSION]);
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
            image.at(x, y)[1] = image.at(x, y)[2] = image.at(x, y)[0]; // grey from the one channel
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "Lighting", "SSAOBoxOnFloor", {8, 2.0}));
}

// A still scene keeps its occlusion from frame to frame, a history that is not a number is
// passed over, and a new size starts over with a history of its own.
TEST_F(SSAOPass, TheHistoryCarriesAStillSceneAndIsMadeAnewOnResize)
{
    drawBoxOnFloor();
    SSAO* ssao = m_system.createComponent<SSAO>();
    const std::vector<float> first = runFrame();
    nextFrame();
    const std::vector<float> second = runFrame();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_NEAR(second[i], first[i], 0.02f) << "texel " << i;

    // A history gone bad (not a number) is not blended in.
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    for (const Texture2D& history : ssao->m_historyBuffers)
        glClearTexImage(history.m_handle, 0, GL_RED, GL_FLOAT, &notANumber);
    nextFrame();
    const std::vector<float> third = runFrame();
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_NEAR(third[i], first[i], 0.02f) << "texel " << i;

    ASSERT_EQ(GeometryBuffer::CreateBuffers(48, 32), 0);
    m_width = 48;
    m_height = 32;
    drawBoxOnFloor();
    const std::vector<float> resized = runFrame();
    for (const Texture2D& history : ssao->m_historyBuffers)
    {
        EXPECT_EQ(history.m_width, 48u);
        EXPECT_EQ(history.m_height, 32u);
    }
    const glm::ivec2 open = pixelOf(glm::vec3(-2.0f, 0.0f, 3.0f));
    EXPECT_GT(at(resized, UInt32(open.x), UInt32(open.y)), 0.95f) << "no history of the old size is blended in";
}

// Cuts from the first camera to one across the box and to its mirror image beside it, which sees
// the same face and the floor at its foot from 28 degrees away. The velocity leads each pixel to
// where the first camera saw its point (nowhere sensible where that camera had the point behind
// it), and the occlusion one camera's depths show at a point is not what another's show. History
// is kept only for points seen from about the first camera's direction, here none but the far
// floor, where both read it open: the cut's frame is the second camera's own occlusion, as in its
// first frame, within a hundredth. Where the history carried over, the floor by the box's foot
// read the first camera's occlusion for frames.
TEST_F(SSAOPass, ACutStartsTheOcclusionOver)
{
    for (const glm::vec3& eye : {glm::vec3(-5.0f, 2.5f, -4.0f), glm::vec3(-2.0f, 3.0f, 6.0f)})
    {
        SCOPED_TRACE(testing::PrintToString(std::vector<float>{eye.x, eye.y, eye.z}));
        drawBoxOnFloor();
        SSAO* ssao = m_system.createComponent<SSAO>();
        ASSERT_NE(ssao, nullptr);
        runFrame();
        nextFrame();
        runFrame();
        const glm::mat4 first = Rendering::Internal::ViewConstants::GetInstance().m_viewProjection;
        nextFrame();
        lookAt(eye, glm::vec3(0.0f, 0.3f, 0.0f));
        drawScene({{{-20, -1, -20}, {20, 0, 20}, glm::vec3(0.5f), glm::vec3(0.04f), 1.0f},
                   {{-1, 0, -1}, {1, 1.5f, 1}, glm::vec3(0.5f), glm::vec3(0.04f), 1.0f}},
                  glm::vec3(0.0f), &first);
        const std::vector<float> cut = runFrame();
        for (Texture2D& history : ssao->m_historyBuffers)
            history.destroy(); // a first frame of the second camera
        const std::vector<float> own = runFrame();
        ASSERT_EQ(cut.size(), own.size());
        int differing = 0;
        for (size_t i = 0; i < cut.size(); ++i)
            differing += std::abs(cut[i] - own[i]) > 0.01f;
        EXPECT_EQ(differing, 0) << "of " << cut.size();
        m_system.release();
    }
}

// Where the frame built the depth hierarchy the pass reads its depths from there, which holds the
// same values: the same occlusion, texel for texel.
TEST_F(SSAOPass, ReadsTheSameDepthsFromTheDepthHierarchy)
{
    drawBoxOnFloor();
    SSAO* ssao = m_system.createComponent<SSAO>();
    ASSERT_NE(ssao, nullptr);
    const std::vector<float> fromDepthBuffer = runFrame();
    ASSERT_EQ(m_system.m_hzb.m_depthBuffer.m_handle, 0u);
    for (Texture2D& history : ssao->m_historyBuffers)
        history.destroy(); // a first frame again, without a history to blend
    m_system.m_requirements = LightingSystem::REQUIREMENT_DEPTH_HIERARCHY;
    const std::vector<float> fromHierarchy = runFrame();
    ASSERT_NE(m_system.m_hzb.m_depthBuffer.m_handle, 0u) << "the frame should have built the hierarchy";
    EXPECT_TRUE(fromHierarchy == fromDepthBuffer) << "the occlusion differs with the hierarchy's depths";
}
