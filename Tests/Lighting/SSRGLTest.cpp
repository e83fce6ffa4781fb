// Screen-space reflections on llvmpipe: a bright panel standing on a glossy floor, the lighting
// system building the depth hierarchy and running the pass as a frame does.

#include "Framework/Lighting/SSR.h"

#include "ScreenSpaceScene.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::LightingSystem;
using Lighting::SSR;

namespace
{
const glm::vec3 kPanelColor(4.0f, 3.0f, 1.0f);

// The reflected radiance scaled into [0, 1] as an opaque image (the confidence left out), rows
// from the top.
ZorvaTest::Image ToImage(const std::vector<float>& texels, UInt32 width, UInt32 height, float scale)
{
    ZorvaTest::Image image{int(width), int(height)};
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
        {
            UInt8* pixel = image.at(int(x), int(height - 1 - y));
            for (int c = 0; c < 3; ++c)
                pixel[c] = UInt8(std::clamp(texels[(size_t(y) * width + x) * 4 + c] * scale, 0.0f, 1.0f) * 255.0f + 0.5f);
            pixel[3] = 255;
        }
    return image;
}

class SSRPass : public ZorvaTest::ScreenSpaceScene
{
protected:
    void TearDown() override
    {
        m_system.release();
        GeometryBuffer::s_useSpecularIBL = 1;
        ScreenSpaceScene::TearDown();
    }

    // A dark glossy floor, and a bright rough panel across the middle standing on it.
    void drawPanelOnFloor(float floorRoughness = 0.05f)
    {
        lookAt(glm::vec3(0.0f, 1.0f, 4.0f), glm::vec3(0.0f, 0.4f, -4.0f));
        drawScene({{{-20, -1, -40}, {20, 0, 10}, glm::vec3(0.02f), glm::vec3(0.04f), floorRoughness},
                   {{-1.2f, 0, -4.2f}, {1.2f, 1.4f, -4.0f}, kPanelColor, glm::vec3(0.04f), 1.0f}});
    }

    SSR& addSSR()
    {
        SSR* ssr = m_system.createComponent<SSR>();
        EXPECT_NE(ssr, nullptr);
        ssr->m_environmentColor = glm::vec3(0.0f); // misses read black
        return *ssr;
    }

    // The lighting system's update, pre-draw (the hierarchy) and deferred-draw phases.
    void runFrame()
    {
        m_system.m_requirements = 0;
        ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
        ASSERT_EQ(m_system.preDraw(m_scene), 0);
        ZorvaTest::LogCapture log;
        ASSERT_EQ(m_system.drawDeferred(m_scene), 0) << testing::PrintToString(log.messages());
    }

    std::vector<float> reflections() const { return readImage(GBUFFER_REFLECTIONS, GL_RGBA, 4); }

    // The lowest and highest image rows the panel covers down the middle column.
    void panelRows(UInt32& bottom, UInt32& top) const
    {
        bottom = m_height;
        top = 0;
        for (UInt32 y = 0; y < m_height; ++y)
            if (m_color[(size_t(y) * m_width + m_width / 2) * 4] == kPanelColor.r)
            {
                bottom = std::min(bottom, y);
                top = y;
            }
    }

    Scene m_scene;
    LightingSystem m_system;
};
} // namespace

// The panel shows in the floor right below its foot, mirrored; the floor beside it reflects the
// black sky, and the rough panel reflects nothing itself.
TEST_F(SSRPass, ABrightPanelAppearsMirroredInAGlossyFloor)
{
    drawPanelOnFloor();
    SSR& ssr = addSSR();
    runFrame();
    EXPECT_EQ(GeometryBuffer::s_useSpecularIBL, 0) << "the reflections replace the specular lighting";
    EXPECT_NE(m_system.m_hzb.m_depthBuffer.m_handle, 0u) << "the pass asked for the hierarchy";
    EXPECT_EQ(m_system.m_hzb.m_depthBuffer.m_mipCount, 7u);
    const std::vector<float> image = reflections();
    auto at = [&](UInt32 x, UInt32 y) { return glm::vec3(image[(size_t(y) * m_width + x) * 4], image[(size_t(y) * m_width + x) * 4 + 1], image[(size_t(y) * m_width + x) * 4 + 2]); };

    UInt32 bottom = 0, top = 0;
    panelRows(bottom, top);
    ASSERT_GT(bottom, 4u);
    ASSERT_GT(top, bottom);
    const UInt32 x = m_width / 2;
    // The mirror image of the panel's lower part lies just below its foot.
    const glm::vec3 mirrored = at(x, bottom - 2);
    EXPECT_GT(mirrored.r, 0.5f * kPanelColor.r) << "row " << bottom - 2;
    EXPECT_NEAR(mirrored.g / mirrored.r, kPanelColor.g / kPanelColor.r, 0.05f) << "the panel's own colour";
    EXPECT_LT(glm::length(at(2, bottom - 2)), 0.05f) << "beside the panel the floor reflects the empty sky";
    EXPECT_EQ(glm::length(at(x, (bottom + top) / 2)), 0.0f) << "the rough panel traces nothing; fallback black";
    EXPECT_EQ(ssr.m_samplesPerQuad, SSR::SAMPLES_PER_QUAD_4);
    EXPECT_FALSE(SSR::s_useVGVRT.m_enabled);

    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(ToImage(image, m_width, m_height, 0.25f), "Lighting",
                                                "SSRPanelOnGlossyFloor", {8, 2.0}));
}

// WriteSSRArgs leaves the lists' lengths for the passes and the running counts at zero, so a
// second frame lists the same rays and tiles again instead of adding to the first's.
TEST_F(SSRPass, EachFrameListsItsRaysAndTilesAfresh)
{
    drawPanelOnFloor();
    SSR& ssr = addSSR();
    runFrame();
    const std::vector<UInt32> rays = ZorvaTest::ReadBackBuffer<UInt32>(ssr.m_rayCountBuffer);
    const std::vector<UInt32> tiles = ZorvaTest::ReadBackBuffer<UInt32>(ssr.m_ssrTileCountBuffer);
    ASSERT_EQ(rays.size(), 2u);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(rays[0], 0u) << "running ray count";
    EXPECT_GT(rays[1], 0u);
    EXPECT_LE(rays[1], m_width * m_height);
    EXPECT_EQ(tiles[0], 0u) << "running tile count";
    EXPECT_GT(tiles[1], 0u);
    EXPECT_LE(tiles[1], ssr.m_ssrTileBuffer.getCapacity());

    NextFrame();
    runFrame();
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(ssr.m_rayCountBuffer), rays);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(ssr.m_ssrTileCountBuffer), tiles);
}

// Of each 2 x 2 quad the first one or two wanting pixels in the frame's order trace, and the order
// turns, so over four frames every pixel of a quad of four wanting (floor) pixels traces as often as
// any other: the list holds only wanting pixels, at most that many a quad, and no pixel twice.
TEST_F(SSRPass, EachQuadTracesItsShareOfPixelsInATurningOrder)
{
    drawPanelOnFloor();
    SSR& ssr = addSSR();
    ssr.m_useVGVRT = false;
    auto wants = [&](UInt32 x, UInt32 y) {
        const size_t at = size_t(y) * m_width + x;
        return m_depth[at] < 1.0f && m_color[at * 4] != kPanelColor.r; // the glossy floor
    };
    for (const SSR::SamplesPerQuad perQuad : {SSR::SAMPLES_PER_QUAD_1, SSR::SAMPLES_PER_QUAD_2})
    {
        ssr.m_samplesPerQuad = perQuad;
        std::vector<UInt32> timesTraced(size_t(m_width) * m_height, 0);
        for (int frame = 0; frame < 4; ++frame)
        {
            NextFrame();
            runFrame();
            const UInt32 count = ZorvaTest::ReadBackBuffer<UInt32>(ssr.m_rayCountBuffer)[1];
            const std::vector<UInt32> rays = ZorvaTest::ReadBackBuffer<UInt32>(ssr.m_rayBuffer);
            ASSERT_LE(count, rays.size());
            std::vector<UInt32> quadRays(size_t(m_width / 2) * (m_height / 2), 0);
            std::vector<bool> listed(size_t(m_width) * m_height, false);
            for (UInt32 i = 0; i < count; ++i)
            {
                const UInt32 x = rays[i] & 0xFFFFu, y = rays[i] >> 16;
                ASSERT_TRUE(x < m_width && y < m_height) << x << ", " << y;
                ASSERT_TRUE(wants(x, y)) << x << ", " << y;
                ASSERT_FALSE(listed[size_t(y) * m_width + x]) << x << ", " << y << " listed twice";
                listed[size_t(y) * m_width + x] = true;
                ++timesTraced[size_t(y) * m_width + x];
                ++quadRays[size_t(y / 2) * (m_width / 2) + x / 2];
            }
            for (UInt32 qy = 0; qy < m_height / 2; ++qy)
                for (UInt32 qx = 0; qx < m_width / 2; ++qx)
                {
                    const UInt32 wanting = wants(2 * qx, 2 * qy) + wants(2 * qx + 1, 2 * qy) + wants(2 * qx, 2 * qy + 1) +
                                           wants(2 * qx + 1, 2 * qy + 1);
                    ASSERT_EQ(quadRays[size_t(qy) * (m_width / 2) + qx], std::min<UInt32>(wanting, perQuad))
                        << "quad " << qx << ", " << qy << ", " << perQuad << " a quad";
                }
        }
        UInt32 fullQuads = 0;
        for (UInt32 qy = 0; qy < m_height / 2; ++qy)
            for (UInt32 qx = 0; qx < m_width / 2; ++qx)
            {
                const UInt32 x = 2 * qx, y = 2 * qy;
                if (!wants(x, y) || !wants(x + 1, y) || !wants(x, y + 1) || !wants(x + 1, y + 1))
                    continue;
                ++fullQuads;
                for (const UInt32 at : {y * m_width + x, y * m_width + x + 1, (y + 1) * m_width + x, (y + 1) * m_width + x + 1})
                    ASSERT_EQ(timesTraced[at], UInt32(perQuad)) << "quad " << qx << ", " << qy << ", " << perQuad << " a quad";
            }
        EXPECT_GT(fullQuads, 100u);
    }
}

// One ray per quad with variance-guided tracing: the switch is on for the pass only, and the
// quads' untraced pixels take their neighbours' reflections.
TEST_F(SSRPass, FewerRaysPerQuadStillMirrorThePanelAndRestoreTheSwitch)
{
    drawPanelOnFloor();
    SSR& ssr = addSSR();
    ssr.m_samplesPerQuad = SSR::SAMPLES_PER_QUAD_1;
    runFrame();
    EXPECT_FALSE(SSR::s_useVGVRT.m_enabled);
    const std::vector<float> image = reflections();
    UInt32 bottom = 0, top = 0;
    panelRows(bottom, top);
    const size_t mirrored = (size_t(bottom - 2) * m_width + m_width / 2) * 4;
    EXPECT_GT(image[mirrored], 0.5f * kPanelColor.r);
}

// Pixels that trace nothing this frame lend no ray: after a frame that traced everywhere, the
// panel is taken away and only one pixel a quad traces; the floor below where it stood must
// reflect the black sky, not what the untraced pixels' rays found the frame before.
TEST_F(SSRPass, UntracedPixelsLendNoRayFromAnEarlierFrame)
{
    drawPanelOnFloor();
    SSR& ssr = addSSR();
    runFrame();
    UInt32 bottom = 0, top = 0;
    panelRows(bottom, top);
    ASSERT_GT(bottom, 4u);
    const size_t mirrored = (size_t(bottom - 2) * m_width + m_width / 2) * 4;
    ASSERT_GT(reflections()[mirrored], 0.5f * kPanelColor.r) << "the panel showed in the floor";

    drawScene({{{-20, -1, -40}, {20, 0, 10}, glm::vec3(0.02f), glm::vec3(0.04f), 0.05f}});
    ssr.m_samplesPerQuad = SSR::SAMPLES_PER_QUAD_1;
    ssr.m_useVGVRT = false; // the first frame left every variance high: all would trace again
    runFrame();
    EXPECT_LT(reflections()[mirrored], 0.05f);
}

// A smaller render size with odd sides: the ray and tile lists keep their capacity, the history
// and variance are made anew at the new size, and the march over levels whose last texels cover
// three pixels still finds the panel.
TEST_F(SSRPass, ASmallerOddSizeKeepsTheListsAndRemakesTheHistory)
{
    drawPanelOnFloor();
    SSR& ssr = addSSR();
    runFrame();
    const UInt32 rayCapacity = ssr.m_rayBuffer.getCapacity(), tileCapacity = ssr.m_ssrTileBuffer.getCapacity();
    EXPECT_EQ(rayCapacity, 64u * 48u);
    EXPECT_EQ(tileCapacity, 8u * 6u);

    NextFrame();
    ASSERT_EQ(GeometryBuffer::CreateBuffers(61, 37), 0);
    m_width = 61;
    m_height = 37;
    drawPanelOnFloor();
    runFrame();
    EXPECT_EQ(ssr.m_rayBuffer.getCapacity(), rayCapacity);
    EXPECT_EQ(ssr.m_ssrTileBuffer.getCapacity(), tileCapacity);
    EXPECT_EQ(ssr.m_historyBuffer.m_width, 61u);
    EXPECT_EQ(ssr.m_varianceBuffer.m_height, 37u);
    const std::vector<float> image = reflections();
    UInt32 bottom = 0, top = 0;
    panelRows(bottom, top);
    ASSERT_GT(bottom, 2u);
    for (const UInt32 x : {m_width / 2 - 3, m_width / 2, m_width / 2 + 3})
        EXPECT_GT(image[(size_t(bottom - 2) * m_width + x) * 4], 0.5f * kPanelColor.r) << "column " << x;
}
