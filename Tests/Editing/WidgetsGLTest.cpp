// The "Widgets" program draws its outlines: the bounds box, the axis cross, the arrow, the boxes
// of AABBBuffer and the lines of LineBuffer, read back from the window and saved as a PNG.

#include "Framework/Editing/Widgets.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace Framework;
using namespace Framework::Editing;
using namespace Framework::Rendering;

namespace
{
// The viewport, the projection and the read-back all use this size. That is what makes one world
// unit one pixel, so the coordinates in the tests can be read as pixel positions.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

using Color = std::array<UInt8, 3>;

class WidgetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 8, 1024), 0);
        ASSERT_EQ(VertexDataStore::Create(1024, 2048, 16, 16), 0);
        RenderInterface::BeginFrame();
        GraphicsPipelineStateDesc desc(GetKernelDrawWidgets());
        desc.m_cullMode = CULL_MODE_NONE;
        desc.m_viewport = Viewport{0, 0, kWidth, kHeight};
        m_state = desc.create();
        ASSERT_NE(m_state, nullptr);

        // World units are pixels, y up; depth from -100 to 100.
        Widgets& widgets = Widgets::Get();
        // A point at 20.5 falls on the centre of pixel 20. The depth range leaves ample room for
        // the bounds, whose z runs from -5 to 5.
        const glm::mat4 transform = glm::ortho(0.0f, float(kWidth), 0.0f, float(kHeight), -100.0f, 100.0f);
        widgets.setValue(widgets.Transform, &transform, sizeof(transform));
    }
    void TearDown() override
    {
        // Takes things down in the reverse order of SetUp: state and buffers first, then the
        // vertex store, and the renderer last. The buffers are destroyed even after a test that
        // never created them.
        GraphicsPipelineState::Release(m_state);
        m_boxes.destroy();
        m_lines.destroy();
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // The number of bytes written follows from T, so the argument must have the constant's exact
    // type: 20.0f writes 4 bytes, while a plain 20.0 would write 8.
    template <typename T>
    static void SetVector(UInt32 index, const T& value)
    {
        Widgets::Get().setValue(index, &value, sizeof(value));
    }

    static std::vector<UInt8> DrawAndRead(const std::function<void()>& draw)
    {
        // The window's own framebuffer is bound because that is what gets read back. Colour and
        // depth are both cleared, so nothing from an earlier draw can show up or hide a line.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        return ZorvaTest::ReadBackWindow(kWidth, kHeight);
    }

    // Pixel (x, y) counted from the bottom, as the world's y.
    static Color At(const std::vector<UInt8>& pixels, int x, int y)
    {
        // Rows are stored from the bottom with four bytes per pixel: (60, 20) starts at byte (20 *
        // 320 + 60) * 4 = 25840.
        const UInt8* p = &pixels[(y * kWidth + x) * 4];
        return Color{p[0], p[1], p[2]};
    }

    // Counts pixels that differ from the black background. Alpha is left out because the clear
    // sets it to 1, which would make every pixel count.
    static size_t CountLit(const std::vector<UInt8>& pixels)
    {
        size_t lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0 ? 1 : 0;
        return lit;
    }

    GraphicsPipelineState* m_state = nullptr;
    StorageBuffer<WidgetBox> m_boxes;
    StorageBuffer<WidgetLineVertex> m_lines;
};
} // namespace

TEST_F(WidgetsTest, DrawsBoundsCrossArrowBoxesAndLines)
{
    Widgets& widgets = Widgets::Get();
    // Lines pass through pixel centres so each lights one row or column.
    SetVector(widgets.MinBounds, glm::vec3(20.5f, 20.5f, -5.0f));
    SetVector(widgets.MaxBounds, glm::vec3(100.5f, 80.5f, 5.0f));
    SetVector(widgets.WidgetPosition, glm::vec3(200.5f, 60.5f, 0.0f));
    SetVector(widgets.WidgetSize, 20.0f);
    SetVector(widgets.CrossTangent, glm::vec3(1.0f, 0.0f, 0.0f));
    SetVector(widgets.CrossBitangent, glm::vec3(0.0f, 1.0f, 0.0f));
    SetVector(widgets.CrossNormal, glm::vec3(0.0f, 0.0f, 1.0f));
    SetVector(widgets.WidgetDirection, glm::vec3(3.0f, 0.0f, 0.0f)); // not unit: only its direction counts

    // The w of the minimum corner carries the packed colour; the w of the maximum corner is left
    // at 0.
    const WidgetBox boxes[2] = {
        {glm::vec4(140.5f, 110.5f, 0.0f, PackWidgetColor(0, 255, 255)), glm::vec4(180.5f, 150.5f, 0.0f, 0.0f)},
        {glm::vec4(250.5f, 110.5f, 0.0f, PackWidgetColor(255, 0, 255)), glm::vec4(300.5f, 170.5f, 0.0f, 0.0f)},
    };
    // Consecutive vertices form pairs, so three of them give one line, from x = 10.5 to 120.5 at y
    // = 160.5.
    const WidgetLineVertex lines[3] = {
        {glm::vec4(10.5f, 160.5f, 0.0f, PackWidgetColor(255, 255, 255))},
        {glm::vec4(120.5f, 160.5f, 0.0f, PackWidgetColor(255, 255, 255))},
        {glm::vec4(10.5f, 100.5f, 0.0f, PackWidgetColor(255, 255, 255))}, // an end without its pair
    };
    ASSERT_EQ(m_boxes.create(2, CPU_ACCESS_MODE_NONE, boxes), 0);
    ASSERT_EQ(m_lines.create(3, CPU_ACCESS_MODE_NONE, lines), 0);
    widgets.setResource(widgets.AABBBuffer, ShaderResourceAccess{&m_boxes, nullptr, 0, 0, 0});
    widgets.setResource(widgets.LineBuffer, ShaderResourceAccess{&m_lines, nullptr, 0, 0, 0});

    // Starts capturing only after the buffers are set up, so the check below concerns messages
    // from the draw alone.
    ZorvaTest::LogCapture capture;
    const UInt32 everything = WIDGET_PART_BOUNDS | WIDGET_PART_CROSS | WIDGET_PART_ARROW | WIDGET_PART_BOXES | WIDGET_PART_LINES;
    // Counts beyond the buffers (a third box, a fourth line end) draw nothing for them.
    const std::vector<UInt8> image = DrawAndRead([&] { EXPECT_EQ(widgets.draw(m_state, everything, 3, 4), 0); });
    // Saved before the pixel checks, so the picture is there to look at when one of them fails.
    ZorvaTest::SavePNG(ZorvaTest::TestImagePath("Widgets"), kWidth, kHeight, 4, image.data(), true);
    // The streamed text is evaluated only if the expectation fails, so messages()[0] is not read
    // from an empty list.
    EXPECT_TRUE(capture.messages().empty()) << capture.messages()[0];

    // The cross is sampled on both sides of its centre at x = 200: at 190 the tangent shows its
    // own red, at 210 the arrow covers it. The point (10, 130) lies between the unpaired end at y
    // = 100.5 and the line's start at y = 160.5, so a wrongly joined line would light it.
    const struct
    {
        int x, y;
        Color color;
        const char* what;
    } expected[] = {
        {60, 20, {255, 186, 0}, "bounds, bottom edge"},
        {100, 50, {255, 186, 0}, "bounds, right edge"},
        {190, 60, {255, 0, 0}, "cross, tangent"},
        {200, 70, {0, 255, 0}, "cross, bitangent"},
        {210, 60, {255, 255, 0}, "arrow shaft over the tangent"},
        {160, 110, {0, 255, 255}, "first box"},
        {250, 140, {255, 0, 255}, "second box"},
        {60, 160, {255, 255, 255}, "line"},
        {60, 50, {0, 0, 0}, "inside the bounds"},
        {10, 130, {0, 0, 0}, "no line to the unpaired end"},
    };
    for (const auto& e : expected)
    {
        const Color color = At(image, e.x, e.y);
        // One step of tolerance per channel allows for rounding to 8 bits.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(color[c], e.color[c], 1) << e.what << " channel " << c;
    }
    // Outlines only: the two boxes, the bounds, the cross, the arrow and the line are thin.
    EXPECT_LT(CountLit(image), size_t(2000));
    // The bounds' outline alone lights about 2 * (80 + 60) = 280 pixels and the boxes about 160
    // and 220 more, so a count this low would mean missing parts. Filled bounds would give 80 * 60
    // = 4800, far over the upper limit.
    EXPECT_GT(CountLit(image), size_t(600));
}

TEST_F(WidgetsTest, DrawsOnlyThePartsAskedFor)
{
    Widgets& widgets = Widgets::Get();
    // The bounds are given valid values although they are not asked for, so the black pixel at
    // (60, 20) is due to the part mask and not to missing data.
    SetVector(widgets.MinBounds, glm::vec3(20.5f, 20.5f, 0.0f));
    SetVector(widgets.MaxBounds, glm::vec3(100.5f, 80.5f, 0.0f));
    SetVector(widgets.WidgetPosition, glm::vec3(200.5f, 60.5f, 0.0f));
    SetVector(widgets.WidgetSize, 20.0f);
    SetVector(widgets.CrossTangent, glm::vec3(1.0f, 0.0f, 0.0f));
    const std::vector<UInt8> cross = DrawAndRead([&] { EXPECT_EQ(widgets.draw(m_state, WIDGET_PART_CROSS, 0, 0), 0); });
    EXPECT_EQ(At(cross, 60, 20), (Color{0, 0, 0}));
    EXPECT_EQ(At(cross, 190, 60), (Color{255, 0, 0}));

    // Nothing asked for, or only empty buffers: no draw, no failure.
    const std::vector<UInt8> none = DrawAndRead([&] {
        EXPECT_EQ(widgets.draw(m_state, 0, 0, 0), 0);
        // One line end makes no pair, so a count of 1 is as empty as no boxes at all.
        EXPECT_EQ(widgets.draw(m_state, WIDGET_PART_BOXES | WIDGET_PART_LINES, 0, 1), 0);
    });
    EXPECT_EQ(CountLit(none), 0u);

    ZorvaTest::LogCapture capture;
    // One record more than 1 << 24 = 16777216 is refused with an error code and a log message.
    EXPECT_EQ(widgets.draw(m_state, WIDGET_PART_BOXES, (1u << 24) + 1, 0), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(capture.contains("Too many widget records"));
}
