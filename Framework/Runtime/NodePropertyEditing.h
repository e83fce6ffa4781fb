#pragma once

#include "Framework/Runtime/NodeProperty.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>
#include <type_traits>

namespace Framework::Runtime
{
// Default editor of a value type inside its row: draws the widgets and returns whether the
// value changed.
using DefaultPropertyEditor = bool (*)(APIBase* runtime, NodeBase* node, NodeProperty* record);

// Numeric editor of float and float-vector properties: shows keyframed values and writes
// keyframes when they are edited.
bool EditNumericValue(APIBase* runtime, NodeBase* node, NodeProperty* record);

template <class T>
bool EditValue(T* value);
template <>
bool EditValue<std::string>(std::string* value);
// The multi-line text box of string properties (tab input, grows with the text); a read-only box
// shows the text and never changes it.
bool EditMultilineText(std::string* value, bool readOnly);

// Tooltip body of a row's "(?)" marker.
void DrawPropertyLabel(const char* typeName, const char* name, const char* helpText);
// The type name a tooltip shows: the part after the last ':', "Asset" for asset references,
// "<undefined>" for no type.
const char* GetShortTypeName(const char* typeName);

// Pushes three button colours; the caller pops them together.
void PushToggleButtonColors(bool on);

// Frame at which the numeric drag that is currently active began.
extern float s_numericEditFrame;

namespace Internal
{
bool EditBoolValue(APIBase* runtime, NodeBase* node, NodeProperty* record);
bool EditUintValue(APIBase* runtime, NodeBase* node, NodeProperty* record);
bool EditUvec3Value(APIBase* runtime, NodeBase* node, NodeProperty* record);
bool EditUvec4Value(APIBase* runtime, NodeBase* node, NodeProperty* record);
bool EditStringValue(APIBase* runtime, NodeBase* node, NodeProperty* record);
bool EditAssetRefValue(APIBase* runtime, NodeBase* node, NodeProperty* record);

template <class T>
constexpr DefaultPropertyEditor DefaultEditorOf()
{
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, glm::vec2> || std::is_same_v<T, glm::vec3> ||
                  std::is_same_v<T, glm::vec4>)
        return &EditNumericValue;
    else if constexpr (std::is_same_v<T, bool>)
        return &EditBoolValue;
    else if constexpr (std::is_same_v<T, UInt32>)
        return &EditUintValue;
    else if constexpr (std::is_same_v<T, glm::uvec3>)
        return &EditUvec3Value;
    else if constexpr (std::is_same_v<T, glm::uvec4>)
        return &EditUvec4Value;
    else if constexpr (std::is_same_v<T, std::string>)
        return &EditStringValue;
    else if constexpr (std::is_base_of_v<AssetRefBase, T>)
        return &EditAssetRefValue;
    else
        return nullptr;
}

const char* EditPropertyRow(APIBase* runtime, NodeBase* node, NodeProperty* record, DefaultPropertyEditor editor,
                            bool& reported);
} // namespace Internal

// One row of the property panel; returns the undo label of what the user did this frame, or null.
template <class T>
const char* EditNodeProperty(APIBase* runtime, NodeBase* node, NodeProperty* record)
{
    static bool s_reported = false;
    return Internal::EditPropertyRow(runtime, node, record, Internal::DefaultEditorOf<T>(), s_reported);
}
} // namespace Framework::Runtime
