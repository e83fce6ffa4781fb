// STAND-IN: see GuiRendererStandins.h.
#include "Framework/Standins/GuiRendererStandins.h"

#include "Framework/Application.h"

#include <imgui.h>

namespace Framework::Internal
{
ErrorCode GuiRenderer::Initialize(const char*, float)
{
    // The ImGui context itself serves as the initialized flag, so Initialize works again once
    // Terminate has destroyed it.
    if (ImGui::GetCurrentContext() != nullptr)
        return FW_FAIL(ERROR_CODE_ALREADY_INITIALIZED, "The GUI renderer was already initialized");
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // A null name keeps ImGui from loading or saving its settings file.
    io.IniFilename = nullptr;
    const Application& application = Application::GetInstance();
    io.DisplaySize = ImVec2(static_cast<float>(application.getWindowWidth()),
                            static_cast<float>(application.getWindowHeight()));
    // Every GUI key reads the key slot of the same number (the application fills the slots).
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the pixels makes ImGui build the font atlas, which has to exist before the first
    // GUI frame; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    return ERROR_CODE_NONE;
}

void GuiRenderer::Terminate()
{
    if (ImGui::GetCurrentContext() != nullptr)
        ImGui::DestroyContext();
}

ErrorCode GuiRenderer::CreateRenderDrawListsPSO() { return ERROR_CODE_NONE; }
} // namespace Framework::Internal
