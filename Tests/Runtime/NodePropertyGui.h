#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>

// Headless Dear ImGui for editor tests: a context with a built font atlas and no renderer. Each
// frame draws one fixed window ("Panel", 400 x 300 at the origin, no title bar); input goes in
// through ImGuiIO as the tests set it.
class PropertyGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.MousePos = ImVec2(-1.0f, -1.0f);
    }

    void TearDown() override { ImGui::DestroyContext(m_context); }

    void frame(const std::function<void()>& body)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 300.0f));
        ImGui::Begin("Panel", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
    }

    // Presses and releases the left button at a point over three frames; `body` draws each frame.
    void click(ImVec2 at, const std::function<void()>& body)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(body);
        io.MouseDown[0] = true;
        frame(body);
        io.MouseDown[0] = false;
        frame(body);
    }

    // Opens the combo box whose closed box is at `at`, then clicks item `index` of its popup,
    // below `headerHeight` pixels of other widgets; `body` draws each frame.
    void pickComboItem(ImVec2 at, int index, const std::function<void()>& body, float headerHeight = 0.0f)
    {
        click(at, body);
        frame(body); // the popup appears
        const ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float y = popup->Pos.y + style.WindowPadding.y + headerHeight +
                        static_cast<float>(index) * (ImGui::GetFontSize() + style.ItemSpacing.y) + ImGui::GetFontSize() * 0.5f;
        click(ImVec2(popup->Pos.x + 20.0f, y), body);
    }

    static ImGuiID hoveredId() { return ImGui::GetCurrentContext()->HoveredId; }
    static ImGuiID activeId() { return ImGui::GetCurrentContext()->ActiveId; }

    // Layout of a property row at the top of the panel.
    static float lineHeight() { return ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y; }
    static float contentRight() { return kWindowWidth - ImGui::GetStyle().WindowPadding.x; }
    static float headerCentreY() { return ImGui::GetStyle().WindowPadding.y + lineHeight() * 0.5f; }
    static float bodyCentreY() { return headerCentreY() + lineHeight() + ImGui::GetStyle().ItemSpacing.y; }
    static float bodyLeft() { return ImGui::GetStyle().WindowPadding.x + ImGui::GetStyle().IndentSpacing; }
    static ImVec2 keyframeToggle() { return ImVec2(contentRight() - 65.0f + 9.0f, headerCentreY()); }
    static ImVec2 modifierToggle() { return ImVec2(contentRight() - 42.0f + 6.0f, headerCentreY()); }
    static ImVec2 helpMarker() { return ImVec2(contentRight() - 15.0f + 6.0f, headerCentreY()); }

    static constexpr float kWindowWidth = 400.0f;
    ImGuiContext* m_context = nullptr;
};
