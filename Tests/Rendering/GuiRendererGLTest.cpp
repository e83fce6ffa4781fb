// Dear ImGui drawn through the engine's GUI renderer: the demo window as a PNG, scissors from
// clip rectangles, and the renderer's life cycle.

#include "Framework/Application.h"
#include "Framework/Rendering/GuiRenderer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"

#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"
#include "ProgramTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <set>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Framework::Internal::GuiRenderer;

namespace
{
// The clear, the GUI display size, the read-back and the pixel lookups share this size, so one GUI
// unit is one pixel.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// Pixel (x, y) with y counted from the top, as the GUI places things.
const UInt8* PixelAt(const std::vector<UInt8>& pixels, int x, int y) { return &pixels[((kHeight - 1 - y) * kWidth + x) * 4]; }

// Black gives the tests a known background: any non-zero colour read back was drawn by the GUI,
// and a blended value depends only on the source colour.
void ClearWindow()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Gives each test a running engine, vertex store and GUI renderer. TearDown releases them in the
// reverse order of SetUp.
class GuiRendererFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 8, 1024), 0);
        ASSERT_EQ(VertexDataStore::Create(1024, 2048, 16, 16), 0);
        RenderInterface::BeginFrame();
        ASSERT_EQ(GuiRenderer::Initialize(nullptr, 13.0f), 0);
        ImGuiIO& io = ImGui::GetIO();
        // ImGui would otherwise load and save window positions in an ini file, letting one run
        // change the layout of the next.
        io.IniFilename = nullptr;
        // ImGui reads the display size and time step in NewFrame, so both are set before the first
        // DrawFrame.
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
    }
    void TearDown() override
    {
        GuiRenderer::Terminate();
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // One GUI frame of `build`, drawn into a cleared window.
    template <typename F>
    static void DrawFrame(F build)
    {
        ImGui::NewFrame();
        build();
        // Render finishes the draw lists that GetDrawData returns; they stay valid until the next
        // NewFrame, so a test can still inspect them after drawing.
        ImGui::Render();
        ClearWindow();
        GuiRenderer::RenderDrawLists(ImGui::GetDrawData());
    }
};
} // namespace

TEST(GuiRendererMath, ClipRectanglesBecomeScissorsCountedFromTheBottom)
{
    const float clip[4] = {10.0f, 20.0f, 110.0f, 70.0f};
    // The y axis flips against the framebuffer height: the clip's bottom edge 70 becomes 1080 - 70
    // = 1010, while the size is 110 - 10 by 70 - 20.
    const GuiRenderer::ScissorBox box = GuiRenderer::GetScissorBox(clip, 1080.0f);
    EXPECT_EQ(box.m_x, 10);
    EXPECT_EQ(box.m_y, 1010);
    EXPECT_EQ(box.m_width, 100);
    EXPECT_EQ(box.m_height, 50);

    // Elements 0 and 5 scale, 12 and 13 translate. For 200 by 100 the checks require x * 0.01 - 1
    // and y * -0.02 + 1, the negative scale turning y upwards.
    float matrix[16];
    GuiRenderer::GetProjectionMatrix(200.0f, 100.0f, matrix);
    // (0, 0) to the top-left and (W, H) to the bottom-right corner of clip space.
    EXPECT_FLOAT_EQ(matrix[0] * 0.0f + matrix[12], -1.0f);
    EXPECT_FLOAT_EQ(matrix[5] * 0.0f + matrix[13], 1.0f);
    EXPECT_FLOAT_EQ(matrix[0] * 200.0f + matrix[12], 1.0f);
    EXPECT_FLOAT_EQ(matrix[5] * 100.0f + matrix[13], -1.0f);
}

TEST_F(GuiRendererFixture, DrawsTheDemoWindow)
{
    // The demo places itself on its first use; it is moved into the frame by name afterwards.
    auto demo = [] {
        ImGui::ShowDemoWindow();
        ImGui::SetWindowPos("Dear ImGui Demo", ImVec2(0, 0));
        ImGui::SetWindowSize("Dear ImGui Demo", ImVec2(kWidth, kHeight));
    };
    for (int frame = 0; frame < 3; ++frame) // windows size themselves in their first frames
        DrawFrame(demo);
    const std::vector<UInt8> window = ZorvaTest::ReadBackWindow(kWidth, kHeight);
    ZorvaTest::SavePNG(ZorvaTest::TestImagePath("GuiDemoWindow"), kWidth, kHeight, 4, window.data(), true);
    ASSERT_GT(ImGui::GetDrawData()->TotalVtxCount, 300);

    // Half the frame is 28800 pixels. Colours are counted by packing red, green and blue into one
    // integer, leaving alpha out.
    size_t lit = 0;
    std::set<UInt32> colors;
    for (size_t i = 0; i < window.size(); i += 4)
    {
        if (window[i] + window[i + 1] + window[i + 2] > 0)
            ++lit;
        colors.insert(window[i] | window[i + 1] << 8 | window[i + 2] << 16);
    }
    EXPECT_GT(lit, size_t(kWidth * kHeight / 2)) << "the window's background covers the frame";
    EXPECT_GT(colors.size(), 20u) << "title bar, text and widgets in their own colours";
}

TEST_F(GuiRendererFixture, ClipRectangleLimitsWhatACommandDraws)
{
    DrawFrame([] {
        // The foreground list needs no window of its own, so nothing but these two rectangles is
        // drawn.
        ImDrawList* list = ImGui::GetForegroundDrawList();
        list->PushClipRect(ImVec2(20, 10), ImVec2(120, 60));
        list->AddRectFilled(ImVec2(0, 0), ImVec2(kWidth, kHeight), IM_COL32(255, 0, 0, 255));
        // Without this pop the green rectangle would be clipped away too, as it starts at x = 200
        // and the clip ends at 120.
        list->PopClipRect();
        list->AddRectFilled(ImVec2(200, 100), ImVec2(220, 120), IM_COL32(0, 255, 0, 128));
    });
    const std::vector<UInt8> window = ZorvaTest::ReadBackWindow(kWidth, kHeight);
    const UInt8* inside = PixelAt(window, 70, 30);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[1], 0);
    // One point beyond each edge of the clip: 10 pixels to the left and right, 5 above and below.
    // The red rectangle covers them all, so only the scissor can keep them black.
    for (auto [x, y] : {std::pair{10, 30}, std::pair{130, 30}, std::pair{70, 5}, std::pair{70, 65}})
        EXPECT_EQ(PixelAt(window, x, y)[0], 0) << x << "," << y;
    // Alpha 128 over black leaves 255 * 128 / 255 = 128 in green; the tolerance of 2 allows for
    // rounding.
    const UInt8* blended = PixelAt(window, 210, 110);
    EXPECT_NEAR(blended[1], 128, 2) << "alpha blending over black";
}

TEST_F(GuiRendererFixture, LifeCycle)
{
    {
        ZorvaTest::LogCapture log;
        EXPECT_EQ(GuiRenderer::Initialize(nullptr, 13.0f), ERROR_CODE_ALREADY_INITIALIZED);
    }
    // Terminating also destroys the ImGui context, so the settings SetUp made in it are lost.
    GuiRenderer::Terminate();
    EXPECT_FALSE(GuiRenderer::IsInitialized());
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(GuiRenderer::CreateRenderDrawListsPSO(), ERROR_CODE_NOT_INITIALIZED);
    GuiRenderer::Terminate(); // nothing to do
    {
        ZorvaTest::LogCapture log;
        // A font that cannot be loaded is logged but does not fail initialization. This also
        // leaves the renderer initialized for TearDown.
        EXPECT_EQ(GuiRenderer::Initialize("NoSuchFont.ttf", 13.0f), 0);
        EXPECT_TRUE(log.contains("unable to load font `NoSuchFont.ttf'"));
    }
    // The second Initialize made a new context with ImGui's default ini file name, so it has to be
    // cleared again.
    ImGui::GetIO().IniFilename = nullptr;
}
