#include "Framework/Runtime/NodePropertyEditing.h"

#include "Framework/Runtime/NodePropertyRegistration.h"
#include "Framework/Application.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/Internal/Bindings.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Framework::Runtime
{
float s_numericEditFrame = 0.0f;

namespace
{
constexpr UInt32 KEY_RETURN = 45;
constexpr UInt32 KEY_ESCAPE = 46;

InputMapper* GetInput()
{
    Application* application = Application::GetInstancePointer();
    return application ? &application->m_inputMapper : nullptr;
}

float ContentRegionRight()
{
    return ImGui::GetWindowContentRegionMax().x;
}

// Frame of the runtime relative to the first range of the node's layer, truncated toward zero.
Int32 LayerRelativeFrame(APIBase* runtime, NodeBase* node)
{
    double frame = runtime->m_currentFrame;
    if (const Layer* layer = runtime->findNodeLayer(node->m_ownerNode); layer && layer->m_rangeCount > 0)
        frame -= layer->getRange(0).m_start;
    if (!(frame >= INT32_MIN && frame <= INT32_MAX)) // NaN and out-of-range frames stay defined
        return frame > 0.0 ? INT32_MAX : (frame < 0.0 ? INT32_MIN : 0);
    return static_cast<Int32>(std::trunc(frame));
}

// Index of a keyframe of the track at exactly `frame`, or -1.
Int64 FindKeyframeAt(const NodeProperty* record, UInt32 track, Int32 frame)
{
    const UInt32 first = NodeProperty::lowerBoundFrame(record, track, frame);
    if (first < record->m_keyframeCount[track] && record->keyframe(track, first).m_frameIndex == frame)
        return first;
    return -1;
}

void PushKeyframeColors(bool hasKeyframe, bool locked)
{
    const int a = locked ? 0x8C : 0xFF;
    if (hasKeyframe)
    {
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0x95, 0x5E, 0x2C, a));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0xDF, 0x87, 0x37, a));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0xBC, 0x70, 0x2B, a));
    }
    else
    {
        ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0x48, 0x7F, 0x2C, a));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0x61, 0xCA, 0x2C, a));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0x54, 0xA0, 0x2D, a));
    }
}

// Signed integer drags for uint members, each component clamped into the record's bounds.
bool EditUnsignedComponents(NodeProperty* record, UInt32* components, int count)
{
    const bool bounded = record->m_uintMax > record->m_uintMin;
    const int low = bounded ? static_cast<int>(record->m_uintMin) : 0;
    const int high = bounded ? static_cast<int>(record->m_uintMax) : 0x7FFFFFFF;
    int values[4];
    for (int i = 0; i < count; ++i)
        values[i] = static_cast<int>(components[i]);
    ImGui::DragScalarN("", ImGuiDataType_S32, values, count, 0.2f, &low, &high, "%d");
    const bool edited = ImGui::IsItemDeactivatedAfterEdit();
    for (int i = 0; i < count; ++i)
        components[i] = static_cast<UInt32>(std::clamp(values[i], low, high));
    return edited;
}

int ResizeStringScratch(ImGuiInputTextCallbackData* data);

std::vector<char>& StringScratch()
{
    static std::vector<char> s_scratch; // lives until exit, grown as texts need
    return s_scratch;
}

int ResizeStringScratch(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize)
    {
        std::vector<char>& scratch = StringScratch();
        scratch.resize(static_cast<size_t>(data->BufTextLen) + 1);
        data->Buf = scratch.data();
    }
    return 0;
}
} // namespace

bool EditNumericValue(APIBase* runtime, NodeBase* node, NodeProperty* record)
{
    const UInt32 n = GetNumericComponentCount(record->m_type);
    if (n == 0 || !record->m_data)
        return false;
    float* components = static_cast<float*>(record->m_data);
    const bool keyframed = (record->m_flags & NODE_PROPERTY_FLAG_KEYFRAMED) != 0;
    const bool locked = keyframed && runtime->m_playbackState == 0;
    const float min = record->m_floatMin;
    const float max = record->m_floatMax;
    const float speed = min < max ? std::clamp((max - min) * 0.003f, 0.001f, 0.05f) : 0.05f;
    const float currentFrame = static_cast<float>(runtime->m_currentFrame);
    const Int32 f = LayerRelativeFrame(runtime, node);

    ImGui::BeginGroup();
    ImGui::PushMultiItemsWidths(static_cast<int>(n), ImGui::CalcItemWidth());
    if (locked)
    {
        ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.9f);
    }

    bool result = false;
    for (UInt32 i = 0; i < n; ++i)
    {
        const float saved = components[i];
        Int64 keyframeIndex = -1;
        if (keyframed)
        {
            keyframeIndex = FindKeyframeAt(record, i, f);
            PushKeyframeColors(keyframeIndex >= 0, locked);
        }
        ImGui::PushID(static_cast<int>(i));
        if (i > 0)
            ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
        if (keyframed && record->m_keyframeCount[i] > 0)
            components[i] = NodeProperty::evaluateKeyframes(record, i, static_cast<float>(f));

        const bool changed = ImGui::DragFloat("", &components[i], speed, min, max, "%.3f");
        if (changed && max > min)
            components[i] = std::clamp(components[i], min, max);
        if (ImGui::IsItemDeactivatedAfterEdit())
            result = true;

        if (keyframed)
        {
            if (ImGui::IsItemActivated())
                s_numericEditFrame = currentFrame;
            else if (ImGui::IsItemActive() && currentFrame != s_numericEditFrame)
                ImGui::ClearActiveID(); // a drag does not carry across a change of frame

            const InputMapper* input = GetInput();
            const bool confirmed = ImGui::IsItemDeactivated() && input && !input->m_isCapturedByGui &&
                                   input->isKeyDown(KEY_RETURN);
            if ((changed || confirmed) && currentFrame == s_numericEditFrame)
            {
                if (keyframeIndex >= 0)
                {
                    record->keyframe(i, static_cast<UInt32>(keyframeIndex)).m_value = components[i];
                }
                else
                {
                    UInt32 position = 0;
                    if (NodeProperty::insertKeyframe(record, i, f, &position))
                    {
                        record->keyframe(i, position).m_value = components[i];
                        result = true;
                    }
                }
            }
        }

        ImGui::PopItemWidth();
        ImGui::PopID();
        if (keyframed)
        {
            ImGui::PopStyleColor(3);
            components[i] = saved; // the member keeps its own value; only the keyframes change
        }
    }

    if (locked)
    {
        ImGui::PopStyleVar();
        ImGui::PopItemFlag();
    }
    ImGui::EndGroup();
    return result;
}

template <>
bool EditValue<std::string>(std::string* value)
{
    return EditMultilineText(value, false);
}

bool EditMultilineText(std::string* value, bool readOnly)
{
    std::vector<char>& scratch = StringScratch();
    scratch.resize(value->size() + 1);
    std::memcpy(scratch.data(), value->c_str(), value->size() + 1);

    // Escape ends the text entry instead of reaching the application.
    if (InputMapper* input = GetInput(); input && !input->m_isCapturedByGui && input->consumeKey(KEY_ESCAPE))
        ImGui::ClearActiveID();

    ImGui::SetNextItemWidth(ContentRegionRight() - ImGui::GetCursorPosX());
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_CallbackResize;
    if (readOnly)
        flags |= ImGuiInputTextFlags_ReadOnly;
    const bool changed =
        ImGui::InputTextMultiline("", scratch.data(), scratch.size(), ImVec2(0.0f, 0.0f), flags, &ResizeStringScratch);
    if (changed && !readOnly)
        value->assign(StringScratch().data());
    return changed;
}

const char* GetShortTypeName(const char* typeName)
{
    if (!typeName)
        return "<undefined>";
    const char* colon = std::strrchr(typeName, ':');
    const char* shortName = colon ? colon + 1 : typeName;
    return std::strncmp(shortName, "ASSET_TYPE_", 11) == 0 ? "Asset" : shortName;
}

void DrawPropertyLabel(const char* typeName, const char* name, const char* helpText)
{
    ImGui::BeginTooltip();
    ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.0f, 1.0f), "%s", GetShortTypeName(typeName));
    ImGui::SameLine();
    ImGui::TextUnformatted("-");
    ImGui::SameLine();
    ImGui::TextUnformatted(name ? name : "<untitled>");
    if (helpText)
    {
        ImGui::Separator();
        ImGui::NewLine();
        ImGui::TextUnformatted(helpText);
    }
    ImGui::EndTooltip();
}

void PushToggleButtonColors(bool on)
{
    const ImVec4 active(1.0f, 0.6f, 0.0f, 0.8f);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_Button, on ? active : style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, on ? active : style.Colors[ImGuiCol_ButtonActive]);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, on ? ImVec4(1.0f, 0.6f, 0.0f, 1.0f) : style.Colors[ImGuiCol_ButtonHovered]);
}

namespace Internal
{
bool EditBoolValue(APIBase*, NodeBase*, NodeProperty* record)
{
    ImGui::SetCursorPosX(ContentRegionRight() - 45.0f);
    return ImGui::Checkbox("", static_cast<bool*>(record->m_data));
}

bool EditUintValue(APIBase*, NodeBase*, NodeProperty* record)
{
    return EditUnsignedComponents(record, static_cast<UInt32*>(record->m_data), 1);
}

bool EditUvec3Value(APIBase*, NodeBase*, NodeProperty* record)
{
    return EditUnsignedComponents(record, &static_cast<glm::uvec3*>(record->m_data)->x, 3);
}

bool EditUvec4Value(APIBase*, NodeBase*, NodeProperty* record)
{
    return EditUnsignedComponents(record, &static_cast<glm::uvec4*>(record->m_data)->x, 4);
}

bool EditStringValue(APIBase*, NodeBase*, NodeProperty* record)
{
    return EditValue<std::string>(static_cast<std::string*>(record->m_data));
}

bool EditAssetRefValue(APIBase* runtime, NodeBase*, NodeProperty* record)
{
    return EditValue<AssetRefBase>(runtime, record);
}

const char* EditPropertyRow(APIBase* runtime, NodeBase* node, NodeProperty* record, DefaultPropertyEditor editor,
                            bool& reported)
{
    char rowId[40];
    std::snprintf(rowId, sizeof(rowId), "Property.%llu", static_cast<unsigned long long>(HashName(record->m_name)));
    ImGui::PushID(rowId);
    ImGui::PushID("Property.Name");
    const bool open = ImGui::TreeNodeEx(record->m_name, ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_FramePadding |
                                                            ImGuiTreeNodeFlags_AllowItemOverlap);
    const float right = ContentRegionRight();
    ImGui::SameLine(right - 15.0f);
    ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1.0f), "(?)");
    if (ImGui::IsItemHovered())
        DrawPropertyLabel(record->m_type ? record->m_type->m_name : nullptr, record->m_name, record->m_description);
    ImGui::PopID();

    const char* toggleLabel = nullptr;
    if (GetNumericComponentCount(record->m_type) > 0)
    {
        if (!record->m_editCallback || record->m_editCallback == &Internal::Bindings::EditBinding)
        {
            const bool on = (record->m_flags & NODE_PROPERTY_FLAG_KEYFRAMED) != 0;
            ImGui::SameLine(right - 65.0f);
            PushToggleButtonColors(on);
            if (ImGui::Button("K", ImVec2(19.0f, 0.0f)))
            {
                if (on)
                {
                    record->m_flags &= ~NODE_PROPERTY_FLAG_KEYFRAMED;
                    NodeProperty::clearKeyframes(record);
                    toggleLabel = "Disable property keyframe";
                }
                else
                {
                    record->m_flags |= NODE_PROPERTY_FLAG_KEYFRAMED;
                    toggleLabel = "Enable property keyframe";
                }
            }
            ImGui::PopStyleColor(3);
        }

        const bool on = (record->m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT) != 0;
        ImGui::SameLine(right - 42.0f);
        PushToggleButtonColors(on);
        if (ImGui::Button("M"))
        {
            if (on)
            {
                record->m_flags &= ~NODE_PROPERTY_FLAG_MODIFIER_INPUT;
                EraseModifierConnectorEntry(node, record);
                toggleLabel = "Disable property modifier";
            }
            else
            {
                record->m_flags |= NODE_PROPERTY_FLAG_MODIFIER_INPUT;
                SetModifierConnectorEntry(node, record, true);
                toggleLabel = "Enable property modifier";
            }
            NodeProperty::emptyModifierConnector(record);
        }
        ImGui::PopStyleColor(3);
    }

    // An edit callback may remove the property it edits (a binding row's "Remove"): what the row
    // returns is taken from the record before the callback runs.
    static char s_undoLabel[sizeof(record->m_undoLabel)];
    std::memcpy(s_undoLabel, record->m_undoLabel, sizeof(s_undoLabel));
    const bool noUndo = (record->m_flags & NODE_PROPERTY_FLAG_NO_UNDO) != 0;
    bool changed = false;
    if (open)
    {
        bool edited = false;
        if (record->m_editCallback)
            edited = record->m_editCallback(runtime, record->m_data, record->m_editUserData);
        else if (editor && record->m_data)
            edited = editor(runtime, node, record);
        else
            ReportMissingFunctionOnce(reported, "Edit function is not available for node property type `%s'!", record);
        changed = edited && !noUndo;
        ImGui::TreePop();
    }
    ImGui::PopID();

    if (toggleLabel)
        return toggleLabel;
    return changed ? s_undoLabel : nullptr;
}
} // namespace Internal
} // namespace Framework::Runtime
