// STAND-IN (see EditingStandins.h).
#include "Framework/Standins/EditingStandins.h"

#include <imgui.h>

#include <cstdio>

namespace Framework::Editing
{
bool Combo(int* current, const char* const* items, int count)
{
    // An index out of range falls back to 0 before it is used to look up the preview; this alone
    // does not count as a pick. There must be at least one item.
    if (*current < 0 || *current >= count)
        *current = 0;
    if (!ImGui::BeginCombo("", items[*current]))
        return false;
    bool picked = false;
    for (int i = 0; i < count; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof(id), "(%d)", i);
        // The index keeps items with equal labels apart for ImGui.
        ImGui::PushID(id);
        if (ImGui::Selectable(items[i], i == *current) && i != *current)
        {
            *current = i;
            picked = true;
        }
        // Right-aligns the index; adding 0.95 before truncating rounds the width up, so 20.3
        // becomes 21.
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - static_cast<float>(static_cast<int>(ImGui::CalcTextSize(id).x + 0.95f)));
        ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1.0f), "%s", id);
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return picked;
}
} // namespace Framework::Editing

namespace Framework::Runtime
{
template <>
bool EditValue<AssetRefBase>(APIBase*, NodeProperty*)
{
    return false;
}
} // namespace Framework::Runtime
