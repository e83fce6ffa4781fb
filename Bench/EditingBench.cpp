// Property-panel editors in headless Dear ImGui frames: the cost of one frame of rows, each a
// blend-mode combo, a channel mask and a colour edit, as a panel full of components shows them.

#include "Framework/Editing/Editing.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <vector>

using namespace Framework;

namespace
{
struct Row
{
    UInt32 m_blendMode = 20; // reset on the first frame, like a value from an old project
    UInt32 m_channels = 7;
    float m_color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
};

void BM_EditorRowsFrame(benchmark::State& state)
{
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

    std::vector<Row> rows(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(400.0f, 1080.0f));
        ImGui::Begin("Panel");
        for (size_t i = 0; i < rows.size(); ++i)
        {
            ImGui::PushID(static_cast<int>(i));
            Runtime::EditBlendModeAdd(nullptr, &rows[i].m_blendMode, nullptr);
            Runtime::EditChannelsRGB(nullptr, &rows[i].m_channels, nullptr);
            Runtime::EditColorRGBA(nullptr, rows[i].m_color, nullptr);
            ImGui::PopID();
        }
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_EditorRowsFrame)->Arg(16)->Arg(128);
} // namespace

BENCHMARK_MAIN();
