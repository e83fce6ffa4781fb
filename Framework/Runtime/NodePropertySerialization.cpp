/*
 * Converts property values to archive text and back, as the objects "m_data" and "m_flags" of each
 * property. A node class's own callback takes precedence over the default form of the value type;
 * the default writers all end in WriteLiteral, with numbers formatted by WriteFormatted on the
 * way. Reading mirrors this and then brings the node's connector map in line with the flags it
 * read. Enumerations bypass the per-type templates and share one pair of functions that treats the
 * member as an Int32.
 */
#include "Framework/Runtime/NodePropertySerialization.h"

#include "Framework/Runtime/NodePropertyRegistration.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace Framework::Runtime
{
namespace
{
// Writers and readers share these keys. A key that is not found is skipped without a message, so a
// changed text would silently leave values from existing files unread.
const Archive::Key kDataKey("m_data");
const Archive::Key kFlagsKey("m_flags");
const Archive::Key kComponentKeys[4] = {Archive::Key("x"), Archive::Key("y"), Archive::Key("z"), Archive::Key("w")};

// Literals are formatted into 32 bytes: every form written here fits.
void WriteFormatted(Archive* archive, Archive::Value* value, const char* format, auto number)
{
    // The longest forms are 15 characters for "%.9g" (-1.17549435e-38), 11 for "%d" and 10 for
    // "%u", each plus the terminator.
    char text[32];
    std::snprintf(text, sizeof(text), format, number);
    WriteLiteral(archive, value, text);
}

// For example, 0.1f is written as 0.100000001 and 1.0f as 1.
void WriteFloat(Archive* archive, Archive::Value* value, float number)
{
    // Nine significant digits give back the same float; a fixed six-decimal form loses
    // everything below 5e-7 and is cut for large magnitudes.
    WriteFormatted(archive, value, "%.9g", static_cast<double>(number));
}

// Text that does not start with a number gives 0, and so does the "null" of a value without text.
float ReadFloat(const Archive::Value* value)
{
    return static_cast<float>(std::atof(value->asString()));
}

template <int N, class V>
void WriteFloatVector(const V& vector, Archive* archive, Archive::Value* data)
{
    for (int i = 0; i < N; ++i)
        WriteFloat(archive, &data->createValueForKey(kComponentKeys[i]), vector[i]);
}

// A component missing from the object keeps what the member already holds: with only "x" and "y"
// stored, z stays as it was. N may be at most 4, the number of component keys.
template <int N, class V>
void ReadFloatVector(V& vector, const Archive::Value* data)
{
    for (int i = 0; i < N; ++i)
        if (const Archive::Value* component = data->findValueForKey(kComponentKeys[i]))
            vector[i] = ReadFloat(component);
}

template <int N, class V>
void WriteUintVector(const V& vector, Archive* archive, Archive::Value* data)
{
    for (int i = 0; i < N; ++i)
        WriteFormatted(archive, &data->createValueForKey(kComponentKeys[i]), "%u", vector[i]);
}

template <int N, class V>
void ReadUintVector(V& vector, const Archive::Value* data)
{
    for (int i = 0; i < N; ++i)
        if (const Archive::Value* component = data->findValueForKey(kComponentKeys[i]))
            vector[i] = component->asUint();
}
} // namespace

Int32 ParseInt32Text(const char* text)
{
    // atoi with the overflow defined: out-of-range numbers saturate.
    const long long number = std::strtoll(text, nullptr, 10);
    // strtoll stops at the 64-bit limits itself, so longer numbers saturate too: 3000000000 gives
    // 2147483647. Text without a leading number gives 0, and characters after the number are
    // ignored.
    return static_cast<Int32>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
}

void WriteLiteral(Archive* archive, Archive::Value* value, const char* text)
{
    value->m_literal = archive->addString(text);
    value->m_kind = 1;
}

bool ParseBoolText(const char* text)
{
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    // strtod leaves `end` at the start when it finds no number, and only then is the text compared
    // as a word. So "0.0" is false and "2" is true, while "FALSE" is false and any other word is
    // true, including an empty text and "null".
    if (end != text)
        return !(number == 0.0); // a NaN is true
    return strcasecmp(text, "false") != 0;
}

// Each type specialised from here on must also be listed in HasDefaultValueForm; otherwise
// DefaultWriterOf and DefaultReaderOf give no function for it and its values are not stored.
template <>
void SerializeValue<float>(const float& value, Archive* archive, Archive::Value* data)
{
    WriteFloat(archive, data, value);
}
template <>
void DeserializeValue<float>(float& value, const Archive::Value* data)
{
    value = ReadFloat(data);
}

template <>
void SerializeValue<glm::vec2>(const glm::vec2& value, Archive* archive, Archive::Value* data)
{
    WriteFloatVector<2>(value, archive, data);
}
template <>
void DeserializeValue<glm::vec2>(glm::vec2& value, const Archive::Value* data)
{
    ReadFloatVector<2>(value, data);
}

template <>
void SerializeValue<glm::vec3>(const glm::vec3& value, Archive* archive, Archive::Value* data)
{
    WriteFloatVector<3>(value, archive, data);
}
template <>
void DeserializeValue<glm::vec3>(glm::vec3& value, const Archive::Value* data)
{
    ReadFloatVector<3>(value, data);
}

template <>
void SerializeValue<glm::vec4>(const glm::vec4& value, Archive* archive, Archive::Value* data)
{
    WriteFloatVector<4>(value, archive, data);
}
template <>
void DeserializeValue<glm::vec4>(glm::vec4& value, const Archive::Value* data)
{
    ReadFloatVector<4>(value, data);
}

template <>
void SerializeValue<UInt32>(const UInt32& value, Archive* archive, Archive::Value* data)
{
    WriteFormatted(archive, data, "%u", value);
}
template <>
void DeserializeValue<UInt32>(UInt32& value, const Archive::Value* data)
{
    value = data->asUint();
}

template <>
void SerializeValue<glm::uvec3>(const glm::uvec3& value, Archive* archive, Archive::Value* data)
{
    WriteUintVector<3>(value, archive, data);
}
template <>
void DeserializeValue<glm::uvec3>(glm::uvec3& value, const Archive::Value* data)
{
    ReadUintVector<3>(value, data);
}

template <>
void SerializeValue<glm::uvec4>(const glm::uvec4& value, Archive* archive, Archive::Value* data)
{
    WriteUintVector<4>(value, archive, data);
}
template <>
void DeserializeValue<glm::uvec4>(glm::uvec4& value, const Archive::Value* data)
{
    ReadUintVector<4>(value, data);
}

template <>
void SerializeValue<bool>(const bool& value, Archive* archive, Archive::Value* data)
{
    WriteLiteral(archive, data, value ? "true" : "false");
}
template <>
void DeserializeValue<bool>(bool& value, const Archive::Value* data)
{
    value = ParseBoolText(data->asString());
}

template <>
void SerializeValue<std::string>(const std::string& value, Archive* archive, Archive::Value* data)
{
    // Line ends are stored as CR LF whatever the text held; kept between calls so that saving
    // many strings does not allocate for each.
    static std::string s_scratch;
    // clear() keeps the capacity, which is what saves the allocations. The buffer is shared by all
    // calls, so strings have to be saved from one thread at a time.
    s_scratch.clear();
    for (const char c : value)
    {
        // Existing carriage returns are dropped before new ones are added, so "a\r\nb" is not
        // stored with a doubled one and "a\nb" gives the same text. Reading removes them all, and
        // both come back as "a\nb".
        if (c == '\r')
            continue;
        if (c == '\n')
            s_scratch.push_back('\r');
        s_scratch.push_back(c);
    }
    WriteLiteral(archive, data, s_scratch.c_str());
}
template <>
void DeserializeValue<std::string>(std::string& value, const Archive::Value* data)
{
    value.clear();
    for (const char* c = data->asString(); *c; ++c)
        if (*c != '\r')
            value.push_back(*c);
}

namespace Internal
{
// `reported` belongs to the caller. The templates in the header hold one static per value type and
// direction, so a type without a form warns once on writing and once on reading, not for every
// property.
void ReportMissingFunctionOnce(bool& reported, const char* format, const NodeProperty* record)
{
    if (reported)
        return;
    reported = true;
    LogWarning(FW_SOURCE_FILE, __LINE__, format, record->m_type ? record->m_type->m_name : "<undefined>");
}

void SerializeProperty(NodeProperty* record, Archive* archive, Archive::Value* propertyObject, DefaultWriter writer,
                       bool& reported)
{
    // The "m_data" object is created before a writer is chosen, so it exists even when nothing
    // fills it. A callback runs even if the record has no member pointer; the default writer needs
    // one, and its absence leads to the same warning as a missing writer.
    Archive::Value* data = &propertyObject->createValueForKey(kDataKey);
    if (record->m_serializeCallback)
        record->m_serializeCallback(record->m_data, archive, data, record->m_serializeUserData);
    else if (writer && record->m_data)
        writer(record->m_data, archive, data);
    else
        ReportMissingFunctionOnce(reported, "Serialize function is not available for node property type `%s'!",
                                  record);
    // Written in every case, so the flags survive for a type that has no writer.
    WriteFormatted(archive, &propertyObject->createValueForKey(kFlagsKey), "%u", record->m_flags);
}

void DeserializeProperty(NodeBase* node, NodeProperty* record, const Archive::Value* propertyObject,
                         DefaultReader reader, bool& reported, bool clampNegative)
{
    // Without "m_data" the member keeps its current value, and the flags are still read below.
    if (const Archive::Value* data = propertyObject->findValueForKey(kDataKey))
    {
        if (record->m_deserializeCallback)
            record->m_deserializeCallback(record->m_data, data, record->m_deserializeUserData);
        else if (reader && record->m_data)
            reader(record->m_data, data);
        else
            ReportMissingFunctionOnce(reported, "Deserialize function is not available for node property type `%s'!",
                                      record);
        // The member is accessed as an Int32 here, so `clampNegative` may be set only for 32-bit
        // enumerations. Only the lower end is corrected: -1 becomes 0, while a value beyond the
        // combo's items stays.
        if (clampNegative && record->m_data && *static_cast<Int32*>(record->m_data) < 0)
            *static_cast<Int32*>(record->m_data) = 0;
    }

    // Remembered before the read, so that the connector map is touched only if the file changes
    // the flags.
    const UInt32 previousFlags = record->m_flags;
    if (const Archive::Value* flags = propertyObject->findValueForKey(kFlagsKey))
        record->m_flags = flags->asUint();
    // Only the connector map follows the flags here: the modifier ids and the keyframes stay.
    if (record->m_flags != previousFlags)
    {
        // Unlike setPropertyFlags, loading replaces an entry that is already there.
        if (record->m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT)
            SetModifierConnectorEntry(node, record, true);
        else
            EraseModifierConnectorEntry(node, record);
    }
}
} // namespace Internal

void SerializeEnumerationProperty(NodeProperty* record, Archive* archive, Archive::Value* propertyObject)
{
    // A record without callback and member pointer leaves "m_data" empty without a warning, unlike
    // SerializeProperty.
    Archive::Value* data = &propertyObject->createValueForKey(kDataKey);
    if (record->m_serializeCallback)
        record->m_serializeCallback(record->m_data, archive, data, record->m_serializeUserData);
    else if (record->m_data)
        WriteFormatted(archive, data, "%d", *static_cast<const Int32*>(record->m_data));
    WriteFormatted(archive, &propertyObject->createValueForKey(kFlagsKey), "%u", record->m_flags);
}

void DeserializeEnumerationProperty(NodeBase* node, NodeProperty* record, const Archive::Value* propertyObject)
{
    static bool s_reported = false; // every enumeration has a reader: never reported
    // The text "-3" is first stored as -3 and then raised to 0 by the final `true`, whereas "7"
    // stays 7 however many items the enumeration has. CheckEnumerationValue handles the upper end
    // where the value is used.
    Internal::DeserializeProperty(
        node, record, propertyObject,
        [](void* value, const Archive::Value* data) { *static_cast<Int32*>(value) = ParseInt32Text(data->asString()); },
        s_reported, true);
}
} // namespace Framework::Runtime
