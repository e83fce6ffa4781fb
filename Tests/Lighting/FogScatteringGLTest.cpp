// The fog pass on llvmpipe over a floor running into the distance with pillars along it.

#include "Framework/Lighting/FogScattering.h"

#include "ScreenSpaceScene.h"
#include "Support/ImageCompare.h"

#include <memory>

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::FogScattering;

namespace
{
const glm::vec3 kFloorColor(0.1f, 0.2f, 0.4f);
const glm::vec3 kSky(0.0f, 0.0f, 0.0f);

class FogScatteringPass : public ZorvaTest::ScreenSpaceScene
{
protected:
    void drawFloorAndPillars()
    {
        lookAt(glm::vec3(0.0f, 1.5f, 4.0f), glm::vec3(0.0f, 1.0f, -10.0f));
        std::vector<ZorvaTest::SceneBox> boxes = {{{-20, -1, -80}, {20, 0, 10}, kFloorColor, glm::vec3(0.04f), 1.0f}};
        for (int i = 0; i < 5; ++i)
        {
            const float z = -2.0f - 9.0f * float(i);
            boxes.push_back({{-3.5f, 0, z - 1}, {-2.5f, 4, z}, {0.8f, 0.3f, 0.1f}, glm::vec3(0.04f), 1.0f});
        }
        drawScene(boxes, kSky);
    }

    std::vector<float> runFog(FogScattering& fog)
    {
        EXPECT_EQ(fog.postProcess(m_scene), 0);
        return readImage(GBUFFER_COLOR, GL_RGBA, 4);
    }

    Scene m_scene;
};
} // namespace

// The default fog starts at 10 units and fills the air up to height 10: the near floor keeps its
// colour, the far floor and pillars fade toward grey, the sky is left alone.
TEST_F(FogScatteringPass, FarPixelsMoveTowardTheFogColour)
{
    drawFloorAndPillars();
    FogScattering fog(nullptr);
    const std::vector<float> color = runFog(fog);

    auto distanceToFog = [&](UInt32 x, UInt32 y) {
        const float* c = &color[(size_t(y) * m_width + x) * 4];
        return glm::length(glm::vec3(c[0], c[1], c[2]) - fog.m_fogColor);
    };
    // Down the middle of the image the floor recedes from the bottom row to the horizon.
    const UInt32 x = m_width / 2;
    const float nearFloor = distanceToFog(x, 0);
    EXPECT_NEAR(nearFloor, glm::length(kFloorColor - fog.m_fogColor), 1e-3f) << "within the start distance";
    float previous = nearFloor;
    UInt32 y = 1;
    for (; y < m_height && m_depth[size_t(y) * m_width + x] < 1.0f; ++y)
    {
        EXPECT_LE(distanceToFog(x, y), previous + 1e-3f) << "row " << y;
        previous = distanceToFog(x, y);
    }
    EXPECT_LT(previous, 0.5f * nearFloor) << "the far floor is mostly fog";
    ASSERT_LT(y, m_height);
    EXPECT_EQ(color[(size_t(m_height - 1) * m_width + x) * 4], 0.0f) << "sky pixels are skipped";

    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ZorvaTest::ReadBackTexture(GeometryBuffer::s_buffers[GBUFFER_COLOR]),
                                                "Lighting", "FogOverFloorAndPillars", {2, 1.0}));
}

// A sky pixel takes the fog at the far plane when it is not skipped; a blend amount of 0 draws
// but changes nothing.
TEST_F(FogScatteringPass, SkyPixelsAndTheBlendAmount)
{
    drawFloorAndPillars();
    const size_t sky = (size_t(m_height - 1) * m_width + m_width / 2) * 4;
    FogScattering fog(nullptr);
    fog.m_skipSkyPixels = false;
    fog.m_fogHeightEnd = 1000.0f;
    std::vector<float> color = runFog(fog);
    EXPECT_GT(color[sky], 0.6f) << "a thick fog at the far plane";

    drawFloorAndPillars();
    const std::vector<float> drawn = readImage(GBUFFER_COLOR, GL_RGBA, 4);
    fog.m_blendAmount = 0.0f;
    const UInt32 before = RenderInterface::s_frameWork.m_draws;
    EXPECT_EQ(runFog(fog), drawn);
    EXPECT_EQ(RenderInterface::s_frameWork.m_draws, before + 1);
}
