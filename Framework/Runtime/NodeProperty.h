#pragma once

#include "Framework/Archive.h"
#include "Framework/Runtime/Node.h"
#include "Framework/ValueTypeRecords.h"

namespace Framework::Runtime
{
enum : UInt32
{
    NODE_PROPERTY_FLAG_HIDDEN = 0x1,
    NODE_PROPERTY_FLAG_NO_UNDO = 0x2,
    NODE_PROPERTY_FLAG_KEYFRAMED = 0x4,
    NODE_PROPERTY_FLAG_MODIFIER_INPUT = 0x8,
};

constexpr UInt32 NODE_PROPERTY_TRACK_COUNT = 4;
// A track longer than this is refused, so a hand-edited project cannot make loading quadratic
// in an unbounded count (11 minutes of timeline keyed on every frame still fit).
constexpr UInt32 NODE_PROPERTY_MAX_KEYFRAMES = 16384;

// The record of one node member exposed as a property, kept in the node's property map under
// the hash of the member name.
struct NodeProperty
{
    // Row of the property panel; returns the undo label of what the user did, or null.
    using EditFunction = const char* (*)(APIBase* runtime, NodeBase* node, NodeProperty* record);
    using SerializeFunction = void (*)(NodeProperty* record, Archive* archive, Archive::Value* propertyObject);
    using DeserializeFunction = void (*)(NodeBase* node, NodeProperty* record, const Archive::Value* propertyObject);

    // Custom callbacks a node class may install in place of the value type's defaults.
    using EditCallback = bool (*)(APIBase* runtime, void* value, void* userData);
    using SerializeCallback = void (*)(const void* value, Archive* archive, Archive::Value* data, void* userData);
    using DeserializeCallback = void (*)(void* value, const Archive::Value* data, void* userData);

    NodeProperty();
    ~NodeProperty();
    NodeProperty(const NodeProperty&) = delete;
    NodeProperty& operator=(const NodeProperty&) = delete;

    UInt32 m_flags = 0;
    Keyframe m_firstKeyframe[NODE_PROPERTY_TRACK_COUNT];
    Keyframe* m_moreKeyframes[NODE_PROPERTY_TRACK_COUNT] = {};
    UInt32 m_keyframeCount[NODE_PROPERTY_TRACK_COUNT] = {};
    void* m_data = nullptr;
    UInt64 m_nameHash = 0;
    NodeConnector* m_modifierConnector = nullptr;
    UInt32 m_index = 0;
    const TypeRecord* m_type = nullptr;
    char m_name[64];
    const char* m_displayName = nullptr;
    char m_undoLabel[64];
    const char* m_description = nullptr;
    const char* m_category = nullptr;
    UInt32 m_uintMin = 0;
    UInt32 m_uintMax = 0;
    float m_floatMin = 0.0f;
    float m_floatMax = 0.0f;
    EditCallback m_editCallback = nullptr;
    void* m_editUserData = nullptr;
    SerializeCallback m_serializeCallback = nullptr;
    void* m_serializeUserData = nullptr;
    DeserializeCallback m_deserializeCallback = nullptr;
    void* m_deserializeUserData = nullptr;
    EditFunction m_editFunction = nullptr;
    SerializeFunction m_serializeFunction = nullptr;
    DeserializeFunction m_deserializeFunction = nullptr;
    // The last finite value of each float component (the value a new node holds until one
    // enters), and whether the non-finite values refused since then were told.
    float m_finiteValue[4] = {};
    bool m_toldNonFinite = false;

    // Keyframe i of a track (0 <= i < m_keyframeCount[track]).
    Keyframe& keyframe(UInt32 track, UInt32 i) { return i == 0 ? m_firstKeyframe[track] : m_moreKeyframes[track][i - 1]; }
    const Keyframe& keyframe(UInt32 track, UInt32 i) const
    {
        return i == 0 ? m_firstKeyframe[track] : m_moreKeyframes[track][i - 1];
    }

    // Inserts {frame, 0, 0} before the first key whose frame is not below `frame` and reports its
    // position. False (track unchanged) when the track is full or memory cannot be had.
    static bool insertKeyframe(NodeProperty* record, UInt32 track, Int32 frame, UInt32* position);
    // Held before the first and after the last key, linear in between; 0 for an empty track.
    static float evaluateKeyframes(const NodeProperty* record, UInt32 track, float frame);
    static void clearKeyframes(NodeProperty* record);
    // Index of the first key of a track whose frame is not below `frame` (the count when none).
    static UInt32 lowerBound(const NodeProperty* record, UInt32 track, float frame);
    static UInt32 lowerBoundFrame(const NodeProperty* record, UInt32 track, Int32 frame);

    // Drops the modifier connector's node ids (first id none, array freed, count 0).
    static void emptyModifierConnector(NodeProperty* record);

    // Called where a value enters the first `count` float components (a project file, a keyframe,
    // a modifier): a component that is not finite takes the last finite value back, told once
    // until a finite value enters again (not by the property when `tell` is false: what gave the
    // value told it); a finite one becomes the value kept.
    static void keepFinite(NodeProperty* record, UInt32 count, const NodeBase& node, bool tell = true);
    // Makes the float components the property holds now its kept value: on registration, and
    // once the node's constructor set what it sets after its base classes registered.
    static void keepCurrentValue(NodeProperty* record);
};

// Number of float components the numeric editor and the keyframe update drive for a type:
// 1 to 4 for "float", "glm::vec2", "glm::vec3" and "glm::vec4", 0 for every other type.
UInt32 GetNumericComponentCount(const TypeRecord* type);
} // namespace Framework::Runtime
