// STAND-IN for the node property machinery; see PropertyStandins.h.
#include "Framework/Standins/PropertyStandins.h"

#include "Framework/ValueTypeRecords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace Framework::Runtime
{
NodeProperty::NodeProperty()
{
    // The inline keyframes carry a valid type record even while their track is empty.
    for (Keyframe& keyframe : m_firstKeyframe)
        keyframe = {&GetTypeRecord<Keyframe>(), 0, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}};
    // The property owns this connector until its destructor; a node's m_nodeRefs may also point to
    // it, but only borrows it.
    m_modifierConnector = NodeConnector::Create(NODE_SYSTEM_MODIFIERS, CONNECTOR_MODE_MULTIPLE);
    std::strcpy(m_name, "<untitled>");
    std::strcpy(m_undoLabel, "Edit property");
}

NodeProperty::~NodeProperty()
{
    clearKeyframes(this);
    NodeConnector::Destroy(m_modifierConnector);
}

// Empties all four tracks and puts the inline keyframes back to their constructed state. The
// pointers are nulled after the free, so a second call does no harm.
void NodeProperty::clearKeyframes(NodeProperty* record)
{
    for (UInt32 track = 0; track < 4; ++track)
    {
        record->m_firstKeyframe[track] = {&GetTypeRecord<Keyframe>(), 0, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}};
        std::free(record->m_moreKeyframes[track]);
        record->m_moreKeyframes[track] = nullptr;
        record->m_keyframeCount[track] = 0;
    }
}

// Inserts a zeroed keyframe in frame order and reports its index through position. The track must
// be 0 to 3. When memory runs out it returns false, with the track unchanged and position not
// written.
bool NodeProperty::insertKeyframe(NodeProperty* record, UInt32 track, Int32 frame, UInt32* position)
{
    NodeProperty& property = *record;
    const UInt32 count = property.m_keyframeCount[track];
    // Hides the split storage: index 0 is the inline keyframe, and index i is entry i - 1 of the
    // allocated array.
    auto at = [&](UInt32 i) -> Keyframe& {
        return i == 0 ? property.m_firstKeyframe[track] : property.m_moreKeyframes[track][i - 1];
    };
    // Binary search for the first keyframe at or after the frame. With keyframes at 0, 10 and 20,
    // inserting 10 gives index 1, ahead of the existing 10; equal frames are not merged, so a
    // caller that wants one keyframe per frame must check first.
    UInt32 low = 0, high = count;
    while (low < high)
    {
        const UInt32 middle = (low + high) / 2;
        if (at(middle).m_frameIndex < frame)
            low = middle + 1;
        else
            high = middle;
    }
    // The old count is also the array size needed afterwards, since one keyframe is inline. The
    // very first keyframe needs no allocation.
    if (count > 0)
    {
        auto* more = static_cast<Keyframe*>(std::realloc(property.m_moreKeyframes[track], sizeof(Keyframe) * count));
        if (!more)
            return false;
        property.m_moreKeyframes[track] = more;
        // Moves from the end down so that no keyframe is overwritten before it is copied: with
        // three keyframes and index 1, 2 goes to 3 and then 1 to 2.
        for (UInt32 i = count; i > low; --i)
            at(i) = at(i - 1);
    }
    at(low) = {&GetTypeRecord<Keyframe>(), frame, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}};
    property.m_keyframeCount[track] = count + 1;
    *position = low;
    return true;
}

NodeProperty& NodeBase::getProperty(UInt64 hash)
{
    // Creates a default record the first time a hash is seen and returns the existing one after
    // that.
    return m_nodeProperties.try_emplace(hash).first->second;
}

namespace Standins
{
namespace
{
// Numbers and booleans are stored as text too, which is why the readers below parse strings.
void SetText(Archive& archive, Archive::Value& value, const char* text)
{
    value.m_literal = archive.addString(text);
    value.m_kind = 1;
}

void WriteFlags(const NodeProperty& property, Archive& archive, Archive::Value& object)
{
    // Room enough for the largest 32-bit value, ten digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%u", property.m_flags);
    SetText(archive, object.createValueForKey(Archive::Key("m_flags")), text);
}

// Restores the flags and keeps the node's connector table in step with them. A missing key leaves
// both as they are.
void ReadFlags(NodeBase& node, NodeProperty& property, const Archive::Value& object)
{
    const Archive::Value* flags = object.findValueForKey(Archive::Key("m_flags"));
    if (!flags)
        return;
    const UInt32 previous = property.m_flags;
    property.m_flags = flags->asUint();
    if (previous == property.m_flags)
        return;
    // Bit 0x8 decides whether the modifier connector is listed in the node under the property's
    // hash: going from 0 to 8 adds it, and from 8 to 0 removes it. Removal drops only the pointer,
    // as the property still owns the connector.
    if (property.m_flags & 0x8u)
        node.m_nodeRefs[property.m_nameHash] = property.m_modifierConnector;
    else
        node.m_nodeRefs.erase(property.m_nameHash);
}

// Null when the object has no value; the readers then keep the member's current value but still
// read the flags.
const Archive::Value* Data(const Archive::Value& object)
{
    return object.findValueForKey(Archive::Key("m_data"));
}

void WriteFloat(Archive& archive, Archive::Value& value, float number)
{
    char text[64];
    // Writes six decimals, so 0.1234567 is stored as 0.123457. The largest float needs 39 digits
    // before the point, which fits the buffer.
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(number));
    SetText(archive, value, text);
}
} // namespace

// The type behind m_data is not checked here or in the other converters, so each one must be
// paired with a property of its own type.
void SerializeFloat(NodeProperty* record, Archive* archivePointer, Archive::Value* objectPointer)
{
    const NodeProperty& property = *record;
    Archive& archive = *archivePointer;
    Archive::Value& object = *objectPointer;
    WriteFloat(archive, object.createValueForKey(Archive::Key("m_data")), *static_cast<const float*>(property.m_data));
    WriteFlags(property, archive, object);
}

void DeserializeFloat(NodeBase* nodePointer, NodeProperty* record, const Archive::Value* objectPointer)
{
    NodeBase& node = *nodePointer;
    NodeProperty& property = *record;
    const Archive::Value& object = *objectPointer;
    // atof gives 0 for text that does not start with a number.
    if (const Archive::Value* data = Data(object))
        *static_cast<float*>(property.m_data) = static_cast<float>(std::atof(data->asString()));
    ReadFlags(node, property, object);
}

void SerializeBool(NodeProperty* record, Archive* archivePointer, Archive::Value* objectPointer)
{
    const NodeProperty& property = *record;
    Archive& archive = *archivePointer;
    Archive::Value& object = *objectPointer;
    SetText(archive, object.createValueForKey(Archive::Key("m_data")),
            *static_cast<const bool*>(property.m_data) ? "true" : "false");
    WriteFlags(property, archive, object);
}

void DeserializeBool(NodeBase* nodePointer, NodeProperty* record, const Archive::Value* objectPointer)
{
    NodeBase& node = *nodePointer;
    NodeProperty& property = *record;
    const Archive::Value& object = *objectPointer;
    // Anything other than exactly "false" counts as true, even "0".
    if (const Archive::Value* data = Data(object))
        *static_cast<bool*>(property.m_data) = std::strcmp(data->asString(), "false") != 0;
    ReadFlags(node, property, object);
}

void SerializeUint(NodeProperty* record, Archive* archivePointer, Archive::Value* objectPointer)
{
    const NodeProperty& property = *record;
    Archive& archive = *archivePointer;
    Archive::Value& object = *objectPointer;
    char text[16];
    std::snprintf(text, sizeof(text), "%u", *static_cast<const UInt32*>(property.m_data));
    SetText(archive, object.createValueForKey(Archive::Key("m_data")), text);
    WriteFlags(property, archive, object);
}

void DeserializeUint(NodeBase* nodePointer, NodeProperty* record, const Archive::Value* objectPointer)
{
    NodeBase& node = *nodePointer;
    NodeProperty& property = *record;
    const Archive::Value& object = *objectPointer;
    if (const Archive::Value* data = Data(object))
        *static_cast<UInt32*>(property.m_data) = data->asUint();
    ReadFlags(node, property, object);
}

void SerializeVec3(NodeProperty* record, Archive* archivePointer, Archive::Value* objectPointer)
{
    const NodeProperty& property = *record;
    Archive& archive = *archivePointer;
    Archive::Value& object = *objectPointer;
    const auto& value = *static_cast<const glm::vec3*>(property.m_data);
    // The components are nested under m_data, while the flags sit beside it in the outer object,
    // as they do for scalars.
    Archive::Value& data = object.createValueForKey(Archive::Key("m_data"));
    WriteFloat(archive, data.createValueForKey(Archive::Key("x")), value.x);
    WriteFloat(archive, data.createValueForKey(Archive::Key("y")), value.y);
    WriteFloat(archive, data.createValueForKey(Archive::Key("z")), value.z);
    WriteFlags(property, archive, object);
}

void DeserializeVec3(NodeBase* nodePointer, NodeProperty* record, const Archive::Value* objectPointer)
{
    NodeBase& node = *nodePointer;
    NodeProperty& property = *record;
    const Archive::Value& object = *objectPointer;
    if (const Archive::Value* data = Data(object))
    {
        auto& value = *static_cast<glm::vec3*>(property.m_data);
        const char* const keys[3] = {"x", "y", "z"};
        // Each component is looked up by itself, so a missing one keeps its current value while
        // the others are replaced.
        for (int c = 0; c < 3; ++c)
            if (const Archive::Value* component = data->findValueForKey(Archive::Key(keys[c])))
                value[c] = static_cast<float>(std::atof(component->asString()));
    }
    ReadFlags(node, property, object);
}

void SerializeString(NodeProperty* record, Archive* archivePointer, Archive::Value* objectPointer)
{
    const NodeProperty& property = *record;
    Archive& archive = *archivePointer;
    Archive::Value& object = *objectPointer;
    SetText(archive, object.createValueForKey(Archive::Key("m_data")),
            static_cast<const std::string*>(property.m_data)->c_str());
    WriteFlags(property, archive, object);
}

void DeserializeString(NodeBase* nodePointer, NodeProperty* record, const Archive::Value* objectPointer)
{
    NodeBase& node = *nodePointer;
    NodeProperty& property = *record;
    const Archive::Value& object = *objectPointer;
    // The assignment copies the characters, so the member does not depend on the archive
    // afterwards.
    if (const Archive::Value* data = Data(object))
        *static_cast<std::string*>(property.m_data) = data->asString();
    ReadFlags(node, property, object);
}

void SerializeFlagsOnly(NodeProperty* record, Archive* archivePointer, Archive::Value* objectPointer)
{
    const NodeProperty& property = *record;
    Archive& archive = *archivePointer;
    Archive::Value& object = *objectPointer;
    // Creates the key without a value, so the object has the same two keys as other properties.
    object.createValueForKey(Archive::Key("m_data"));
    WriteFlags(property, archive, object);
}

// Ignores any m_data and leaves the member alone; only the flags and the connector entry can
// change.
void DeserializeFlagsOnly(NodeBase* nodePointer, NodeProperty* record, const Archive::Value* objectPointer)
{
    NodeBase& node = *nodePointer;
    NodeProperty& property = *record;
    const Archive::Value& object = *objectPointer;
    ReadFlags(node, property, object);
}

// Fills in a property's identity but not its m_data, which has to be set before a value converter
// uses it.
NodeProperty& RegisterRecord(NodeBase& node, const char* text, const TypeRecord& type)
{
    char name[64];
    size_t length = 0;
    // The name ends at the first comma or after 63 characters, so "m_size, Size" gives "m_size".
    // The hash is taken from this shortened name, and lookups must use the same form.
    while (length < 63 && text[length] != '\0' && text[length] != ',')
        ++length;
    std::memcpy(name, text, length);
    name[length] = '\0';
    const UInt64 hash = HashName(name);
    NodeProperty& property = node.getProperty(hash);
    property.m_nameHash = hash;
    property.m_type = &type;
    // The size already includes the record that getProperty has just added, so the first property
    // gets index 0.
    property.m_index = static_cast<UInt32>(node.m_nodeProperties.size() - 1);
    std::memcpy(property.m_name, name, length + 1);
    // Copies the five characters without a terminator, since the name follows directly. Capping
    // the name at 58 keeps the label within 64 bytes: 5 + 58 + 1.
    std::memcpy(property.m_undoLabel, "Edit ", 5);
    std::memcpy(property.m_undoLabel + 5, name, std::min<size_t>(length, 58));
    property.m_undoLabel[5 + std::min<size_t>(length, 58)] = '\0';
    return property;
}
} // namespace Standins
} // namespace Framework::Runtime
