#pragma once

#include "Framework/Runtime/NodeProperty.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>
#include <type_traits>

namespace Framework::Runtime
{
struct AssetRefBase;

// Default text forms of "m_data", one writer and one reader per value type that has a form.
// Floats are written with nine significant digits so that reading them back gives the same value.
template <class T>
void SerializeValue(const T& value, Archive* archive, Archive::Value* data);
template <class T>
void DeserializeValue(T& value, const Archive::Value* data);

template <class T>
inline constexpr bool HasDefaultValueForm =
    std::is_same_v<T, float> || std::is_same_v<T, UInt32> || std::is_same_v<T, bool> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, glm::vec2> || std::is_same_v<T, glm::vec3> ||
    std::is_same_v<T, glm::vec4> || std::is_same_v<T, glm::uvec3> || std::is_same_v<T, glm::uvec4>;

// The bool rule of the project file: a number is true unless it is 0; a word is false only when
// it is "false" in any case.
bool ParseBoolText(const char* text);

// atoi of a literal, saturating instead of overflowing.
Int32 ParseInt32Text(const char* text);

// Stores a literal as the value's text; a literal that cannot be stored leaves the value
// without text, so that it reads as "null".
void WriteLiteral(Archive* archive, Archive::Value* value, const char* text);

namespace Internal
{
using DefaultWriter = void (*)(const void* value, Archive* archive, Archive::Value* data);
using DefaultReader = void (*)(void* value, const Archive::Value* data);

// Reports `format` with the record's type name the first time `reported` is clear.
void ReportMissingFunctionOnce(bool& reported, const char* format, const NodeProperty* record);

void SerializeProperty(NodeProperty* record, Archive* archive, Archive::Value* propertyObject, DefaultWriter writer,
                       bool& reported);
void DeserializeProperty(NodeBase* node, NodeProperty* record, const Archive::Value* propertyObject,
                         DefaultReader reader, bool& reported, bool clampNegative);

template <class T>
void WriteDefault(const void* value, Archive* archive, Archive::Value* data)
{
    SerializeValue<T>(*static_cast<const T*>(value), archive, data);
}

template <class T>
void ReadDefault(void* value, const Archive::Value* data)
{
    DeserializeValue<T>(*static_cast<T*>(value), data);
}

// Asset references are stored by the project writer under "m_assetRefs"; their "m_data" stays empty.
inline void WriteNothing(const void*, Archive*, Archive::Value*) {}
inline void ReadNothing(void*, const Archive::Value*) {}

template <class T>
constexpr DefaultWriter DefaultWriterOf()
{
    if constexpr (HasDefaultValueForm<T>)
        return &WriteDefault<T>;
    else if constexpr (std::is_base_of_v<AssetRefBase, T>)
        return &WriteNothing;
    else
        return nullptr;
}

template <class T>
constexpr DefaultReader DefaultReaderOf()
{
    if constexpr (HasDefaultValueForm<T>)
        return &ReadDefault<T>;
    else if constexpr (std::is_base_of_v<AssetRefBase, T>)
        return &ReadNothing;
    else
        return nullptr;
}
} // namespace Internal

// Fills "m_data" and "m_flags" of a property object.
template <class T>
void SerializeNodeProperty(NodeProperty* record, Archive* archive, Archive::Value* propertyObject)
{
    static bool s_reported = false;
    Internal::SerializeProperty(record, archive, propertyObject, Internal::DefaultWriterOf<T>(), s_reported);
}

// Reads "m_data" and "m_flags" back and keeps the node's connector map in step with the
// modifier-input flag.
template <class T>
void DeserializeNodeProperty(NodeBase* node, NodeProperty* record, const Archive::Value* propertyObject)
{
    static bool s_reported = false;
    Internal::DeserializeProperty(node, record, propertyObject, Internal::DefaultReaderOf<T>(), s_reported, false);
}

// One shared pair for every enumeration: "%d" on writing; on reading, values below 0 become 0,
// also after a node class's own reader.
void SerializeEnumerationProperty(NodeProperty* record, Archive* archive, Archive::Value* propertyObject);
void DeserializeEnumerationProperty(NodeBase* node, NodeProperty* record, const Archive::Value* propertyObject);
} // namespace Framework::Runtime
