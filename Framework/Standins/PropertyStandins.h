/*
 * Defines the record kept for one node property and the template that connects a node's member to
 * it. The record holds flags, up to four keyframe tracks, a pointer to the member, and a function
 * pair that writes the property to and reads it from an archive object. registerProperty chooses
 * that pair from the member's type at compile time, obtains the record from RegisterRecord and
 * then fills it in. Node references leave the member pointer and the pair alone and are stored in
 * a connector slot found by the record's name hash.
 */
#pragma once
// STAND-IN for the node property machinery (record, registration, serialisation, keyframe
// storage) until it lands in Framework/Runtime. Only what the node model, the project file
// and their tests use: float, bool, UInt32, glm::vec3, std::string, asset and node
// references. Delete this file (and PropertyStandins.cpp) when the real machinery arrives,
// and switch the includes in Runtime/Node.cpp, Runtime/Internal/Project.cpp and the tests.

#include "Framework/Runtime/Node.h"
#include "Framework/Archive.h"

#include "Framework/ValueTypeRecords.h"

#include <glm/vec3.hpp>

#include <string>
#include <type_traits>

namespace Framework::Runtime
{
struct NodeProperty
{
    using SerializeFunction = void (*)(NodeProperty* record, Archive* archive, Archive::Value* propertyObject);
    using DeserializeFunction = void (*)(NodeBase* node, NodeProperty* record, const Archive::Value* propertyObject);

    NodeProperty();
    ~NodeProperty();
    // The record holds raw keyframe pointers, so a member-wise copy would leave two records
    // sharing the same arrays.
    NodeProperty(const NodeProperty&) = delete;
    NodeProperty& operator=(const NodeProperty&) = delete;

    // Keyframe 0 of a track is stored in the record itself and the later ones in a separate array,
    // shifted by one: i = 3 reads m_moreKeyframes[track][2]. Nothing is checked here, so the
    // caller must keep track below 4 and i within the keyframes that exist.
    Keyframe& keyframe(UInt32 track, UInt32 i) { return i == 0 ? m_firstKeyframe[track] : m_moreKeyframes[track][i - 1]; }
    const Keyframe& keyframe(UInt32 track, UInt32 i) const
    {
        return i == 0 ? m_firstKeyframe[track] : m_moreKeyframes[track][i - 1];
    }
    static void clearKeyframes(NodeProperty* record);
    // Inserts {frame, 0, 0} before the first keyframe whose frame is not lower.
    static bool insertKeyframe(NodeProperty* record, UInt32 track, Int32 frame, UInt32* position);

    UInt32 m_flags = 0;
    Keyframe m_firstKeyframe[4];
    Keyframe* m_moreKeyframes[4] = {};
    UInt32 m_keyframeCount[4] = {};
    void* m_data = nullptr;
    UInt64 m_nameHash = 0;
    NodeConnector* m_modifierConnector;
    UInt32 m_index = 0;
    const TypeRecord* m_type = nullptr;
    char m_name[64];
    char m_undoLabel[64];
    SerializeFunction m_serializeFunction = nullptr;
    DeserializeFunction m_deserializeFunction = nullptr;
};

namespace Standins
{
void SerializeFloat(NodeProperty*, Archive*, Archive::Value*);
void DeserializeFloat(NodeBase*, NodeProperty*, const Archive::Value*);
void SerializeBool(NodeProperty*, Archive*, Archive::Value*);
void DeserializeBool(NodeBase*, NodeProperty*, const Archive::Value*);
void SerializeUint(NodeProperty*, Archive*, Archive::Value*);
void DeserializeUint(NodeBase*, NodeProperty*, const Archive::Value*);
void SerializeVec3(NodeProperty*, Archive*, Archive::Value*);
void DeserializeVec3(NodeBase*, NodeProperty*, const Archive::Value*);
void SerializeString(NodeProperty*, Archive*, Archive::Value*);
void DeserializeString(NodeBase*, NodeProperty*, const Archive::Value*);
void SerializeFlagsOnly(NodeProperty*, Archive*, Archive::Value*);
void DeserializeFlagsOnly(NodeBase*, NodeProperty*, const Archive::Value*);

NodeProperty& RegisterRecord(NodeBase& node, const char* text, const TypeRecord& type);
} // namespace Standins

template <typename T>
auto NodeBase::registerProperty(const char* text, T* member)
{
    using namespace Standins;
    if constexpr (std::is_base_of_v<NodeRefBase, T>)
    {
        NodeProperty& property = RegisterRecord(*this, text, GetTypeRecord<T>());
        // The slot is looked up by the hash in the record, so RegisterRecord has to run first.
        NodeRefBase*& slot = getConnector(property.m_nameHash);
        slot = member;
        // slot is a reference, so this is the address of the connector entry itself, not of a
        // local. The return type therefore differs from the other branch, which returns the
        // property's name.
        return &slot;
    }
    else
    {
        const TypeRecord* type = nullptr;
        NodeProperty::SerializeFunction serialize = nullptr;
        NodeProperty::DeserializeFunction deserialize = nullptr;
        // Value types must match exactly, so an Int32 or double member stops at the static_assert,
        // while any class derived from AssetRefBase is accepted.
        if constexpr (std::is_same_v<T, float>)
            type = &GetTypeRecord<T>(), serialize = SerializeFloat, deserialize = DeserializeFloat;
        else if constexpr (std::is_same_v<T, bool>)
            type = &GetTypeRecord<T>(), serialize = SerializeBool, deserialize = DeserializeBool;
        else if constexpr (std::is_same_v<T, UInt32>)
            type = &GetTypeRecord<T>(), serialize = SerializeUint, deserialize = DeserializeUint;
        else if constexpr (std::is_same_v<T, glm::vec3>)
            type = &GetTypeRecord<T>(), serialize = SerializeVec3, deserialize = DeserializeVec3;
        else if constexpr (std::is_same_v<T, std::string>)
            type = &GetTypeRecord<T>(), serialize = SerializeString, deserialize = DeserializeString;
        else if constexpr (std::is_base_of_v<AssetRefBase, T>)
            type = &GetTypeRecord<T>(), serialize = SerializeFlagsOnly, deserialize = DeserializeFlagsOnly;
        else
            static_assert(sizeof(T) == 0, "property type not covered by the stand-in");

        NodeProperty& property = RegisterRecord(*this, text, *type);
        // The record keeps the member's address, not its value, so the member must stay in place
        // while the record is in use.
        property.m_data = member;
        property.m_serializeFunction = serialize;
        property.m_deserializeFunction = deserialize;
        if constexpr (std::is_base_of_v<AssetRefBase, T>)
            getAssetRef(property.m_nameHash) = member;
        // Points into the record's own array, so the name is valid only as long as the record.
        return property.m_name;
    }
}
} // namespace Framework::Runtime
