// Screen-space ambient occlusion on llvmpipe: a box standing on a floor, its foot in the corner.

#include "Framework/Lighting/SSAO.h"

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
    NextFrame();
    const std::vector<float> second = runFrame();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_NEAR(second[i], first[i], 0.02f) << "texel " << i;

    // A history gone bad (not a number) is not blended in.
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    for (const Texture2D& history : ssao->m_historyBuffers)
        glClearTexImage(history.m_handle, 0, GL_RED, GL_FLOAT, &notANumber);
    NextFrame();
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
