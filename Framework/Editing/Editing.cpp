/*
 * Draws ImGui widgets that edit property values in place, and keeps the map from property keys to
 * editor callbacks. The Edit functions write through the pointer or reference they are given and
 * return whether the user changed the value. Callbacks arrive by PushDebugCallback on a linked
 * list, which can happen before main; Initialize moves them into the map, FindDebugCallback looks
 * them up there, and ClearEditorMap empties it.
 */
#include "Framework/Editing/Editing.h"

#include "Framework/BlockPool.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"

#include <imgui.h>

#include <cstdio>

namespace Framework::Editing
{
bool Combo(int* current, const char* const* items, int count)
{
    // An index out of range becomes 0 even when the user picks nothing, so a caller that must keep
    // its value passes a copy, as EditBlendMode does.
    if (*current < 0 || *current >= count)
        *current = 0;
    if (!ImGui::BeginCombo("", count > 0 ? items[*current] : ""))
        return false;
    bool picked = false;
    // Each number starts at this edge minus its own width, which is rounded up by adding 0.95 and
    // truncating: 20.3 gives 21.
    const float right = ImGui::GetWindowContentRegionMax().x;
    for (int i = 0; i < count; ++i)
    {
        // The text is both the ID, which keeps items of equal name apart, and the number shown.
        // The longest, "(2147483647)", takes 12 characters and the terminator.
        char id[16];
        std::snprintf(id, sizeof(id), "(%d)", i);
        ImGui::PushID(id);
        if (ImGui::Selectable(items[i], i == *current) && i != *current)
        {
            *current = i;
            picked = true;
        }
        // The item's number, right-aligned in the popup.
        ImGui::SameLine(right - static_cast<float>(static_cast<int>(ImGui::CalcTextSize(id).x + 0.95f)));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.7f, 0.7f, 0.7f, 1.0f));
        ImGui::TextUnformatted(id);
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return picked;
}

ErrorCode Initialize()
{
    using Runtime::NodeDebugBase; // a failure names the call as "NodeDebugBase::RegisterDebugCallbacks()"
    FW_TRY(NodeDebugBase::RegisterDebugCallbacks());
    return ERROR_CODE_NONE;
}

// Drops the entries but not the holders they point to. Registering again does not bring them back,
// because the pending list was used up when the map was filled.
void ClearEditorMap() { Runtime::NodeDebugBase::GetDebugCallbackMap().clear(); }
} // namespace Framework::Editing

namespace Framework::Runtime
{
namespace
{
constexpr UInt32 kBlendModeCount = 15;

// A stored mode of 15 or more is replaced by resetValue at once; that alone returns false, as only
// a pick by the user counts as an edit.
bool EditBlendMode(void* value, UInt32 resetValue)
{
    const Enumeration& names = Enumerations::CompositingBlendMode;
    static_assert(kBlendModeCount <= 16);
    UInt32& stored = *static_cast<UInt32*>(value);
    if (stored >= kBlendModeCount)
        stored = resetValue;
    int current = static_cast<int>(stored);
    if (!Editing::Combo(&current, names.m_items, static_cast<int>(names.m_itemCount)) ||
        static_cast<UInt32>(current) == stored)
        return false;
    stored = static_cast<UInt32>(current);
    return true;
}

// Edits a bit mask with R in bit 0 up to A in bit 3, so channelCount may be at most 4, the number
// of names.
bool EditChannels(void* value, UInt32 channelCount)
{
    static const char* const kChannelNames[4] = {"R", "G", "B", "A"};
    UInt32& mask = *static_cast<UInt32*>(value);
    // Three channels give (1 << 3) - 1 = 7, four give 15.
    const UInt32 all = (1u << channelCount) - 1u;
    const float right = ImGui::GetWindowContentRegionMax().x;
    bool acted = false;

    ImGui::SameLine(right - 90.0f);
    // Taken before the click changes the mask. The style only dims the button, which still reports
    // clicks, so the flag is tested again below.
    const bool allEnabled = mask != all;
    PushToggleStyle(allEnabled);
    if (ImGui::SmallButton("All") && allEnabled)
    {
        mask = all;
        acted = true;
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();

    ImGui::SameLine(right - 62.0f);
    const bool noneEnabled = mask != 0;
    PushToggleStyle(noneEnabled);
    if (ImGui::SmallButton("None") && noneEnabled)
    {
        mask = 0;
        acted = true;
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();

    // The boxes show the mask as the buttons left it, so "None" unchecks them this frame.
    bool changed = false;
    // Rebuilt from the boxes alone, so a change also drops bits beyond channelCount: with three
    // channels, unchecking G in mask 15 stores 1 + 4 = 5. Without a change the mask keeps such
    // bits.
    UInt32 checked = 0;
    for (UInt32 c = 0; c < channelCount; ++c)
    {
        if (c > 0)
            ImGui::SameLine();
        bool on = (mask >> c & 1u) != 0;
        changed |= ImGui::Checkbox(kChannelNames[c], &on);
        checked |= on ? 1u << c : 0u;
    }
    if (!acted && !changed)
        return false;
    mask = checked;
    return true;
}
} // namespace

bool EditBlendModeAdd(APIBase*, void* value, void*) { return EditBlendMode(value, 2); }

bool EditBlendModeReplace(APIBase*, void* value, void*) { return EditBlendMode(value, 4); }

bool EditChannelsRGB(APIBase*, void* value, void*) { return EditChannels(value, 3); }

bool EditChannelsRGBA(APIBase*, void* value, void*) { return EditChannels(value, 4); }

namespace
{
constexpr ImGuiColorEditFlags kColorEditFlags = ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_DisplayRGB |
                                                ImGuiColorEditFlags_Uint8 | ImGuiColorEditFlags_PickerHueWheel;
constexpr ImGuiColorEditFlags kColorPickerFlags = kColorEditFlags | ImGuiColorEditFlags_AlphaPreviewHalf |
                                                  ImGuiColorEditFlags_DisplayHSV | ImGuiColorEditFlags_DisplayHex;
// Projects made with other builds of the editor expect exactly these widget options.
static_assert((kColorEditFlags | ImGuiColorEditFlags_NoAlpha) == 0x4910002);
static_assert(kColorPickerFlags == 0x4F50000);
} // namespace

// The preview is the caller's text, so a stored value that is not among the items can still be
// shown; it matches no row and stays until one is picked.
bool EditUIntItems(UInt32& stored, const char* preview, const UInt32* items, UInt32 count)
{
    if (!ImGui::BeginCombo("", preview))
        return false;
    bool changed = false;
    for (UInt32 i = 0; i < count; ++i)
    {
        char item[16];
        std::snprintf(item, sizeof(item), "%u", items[i]);
        if (ImGui::Selectable(item, items[i] == stored) && items[i] != stored)
        {
            stored = items[i];
            changed = true;
        }
    }
    ImGui::EndCombo();
    return changed;
}

bool EditColorRGB(APIBase*, void* value, void*)
{
    return ImGui::ColorEdit3("", static_cast<float*>(value), kColorEditFlags | ImGuiColorEditFlags_NoAlpha);
}

bool EditColorRGBA(APIBase*, void* value, void*) { return ImGui::ColorEdit4("", static_cast<float*>(value), kColorEditFlags); }

bool EditColorPickerRGB(APIBase*, void* value, void*)
{
    float* rgb = static_cast<float*>(value);
    // The picker works on four floats but only three belong to the value, so it edits a copy with
    // alpha 1 and the colour is copied back on a change.
    float color[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    if (!ImGui::ColorPicker4("", color, kColorPickerFlags | ImGuiColorEditFlags_NoAlpha))
        return false;
    rgb[0] = color[0];
    rgb[1] = color[1];
    rgb[2] = color[2];
    return true;
}

bool EditColorPickerRGBA(APIBase*, void* value, void*)
{
    return ImGui::ColorPicker4("", static_cast<float*>(value), kColorPickerFlags);
}

// A disabled button is drawn at half alpha and keeps its normal colour when hovered or pressed.
// The caller must pop two colours and one style variable afterwards.
void PushToggleStyle(bool enabled)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, enabled ? 1.0f : 0.5f);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, enabled ? style.Colors[ImGuiCol_ButtonActive] : style.Colors[ImGuiCol_Button]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, enabled ? style.Colors[ImGuiCol_ButtonHovered] : style.Colors[ImGuiCol_Button]);
}

// Constant initialisation sets this before any dynamic initialiser runs, so static objects in
// other sources can push registrations in whatever order they are built.
NodeDebugBase::Registration* NodeDebugBase::s_pendingRegistrations = nullptr;

namespace
{
// Builds the map before main, so it exists before any registration can be moved into it.
[[maybe_unused]] NodeDebugBase::DebugCallbackMap& g_debugCallbackMap = NodeDebugBase::GetDebugCallbackMap();
} // namespace

NodeDebugBase::DebugCallbackMap& NodeDebugBase::GetDebugCallbackMap()
{
    static DebugCallbackMap s_map; // emptied at shut-down; its pool never goes away
    return s_map;
}

// Puts the registration at the head of the list; false means that its allocation failed and
// nothing was queued. Only the pointers are kept, so key and holder must outlive their use.
bool NodeDebugBase::PushDebugCallback(const DebugCallbackKey* key, DebugCallbackHolder* holder)
{
    Registration* registration = BlockPool<Registration>::New(Registration{key, holder, s_pendingRegistrations});
    if (registration == nullptr)
        return false;
    s_pendingRegistrations = registration;
    return true;
}

// The newest registration comes off first, so for one key the earliest pushed wins: after pushing
// A then B, B is stored and A overwrites it. Registrations without a key, holder or callback are
// freed without an entry.
ErrorCode NodeDebugBase::RegisterDebugCallbacks()
{
    DebugCallbackMap& map = GetDebugCallbackMap();
    while (Registration* registration = s_pendingRegistrations)
    {
        if (registration->m_key != nullptr && registration->m_holder != nullptr &&
            registration->m_holder->m_callback != nullptr)
            map[registration->m_key->m_key] = registration->m_holder;
        // The head moves on before the node is freed, since its next link cannot be read
        // afterwards.
        s_pendingRegistrations = registration->m_next;
        BlockPool<Registration>::Delete(registration);
    }
    return ERROR_CODE_NONE;
}

// Null when the key has no entry, which is also the case before Initialize and after
// ClearEditorMap.
const NodeDebugBase::DebugCallbackHolder* NodeDebugBase::FindDebugCallback(const void* key)
{
    const DebugCallbackMap& map = GetDebugCallbackMap();
    const auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}
} // namespace Framework::Runtime
