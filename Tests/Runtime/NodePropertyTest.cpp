/*
 * Checks how a node registers properties, switches their flags, and stores and evaluates
 * keyframes. Tests build a fresh node, either FovNode, which starts with nothing registered, or
 * the shared TestNode, whose constructor registers its members, and then read the record's fields
 * directly. Records and the node's two reference maps use the same key, the hash of the property
 * name, so a record and its map entry can be checked side by side. Keyframe tests mostly go
 * through AddKeyframe, which inserts first and then writes the value at the position it got back.
 */
#include "NodePropertyTestNode.h"

#include <gtest/gtest.h>

#include <string>

using namespace Framework;
using namespace Framework::Runtime;
using PropertyTest::TestNode;

namespace
{
// Borrows TestNode's type record, so it needs none of its own. Its constructor registers nothing,
// which lets a test decide the order: the first name it registers gets index 0.
struct FovNode : NodeBase
{
    FovNode() : NodeBase(GetTypeRecord<PropertyTest::TestNode>(), NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE) {}
    float m_fovY = 45.0f;
    float m_other = 0.0f;
};

// Insertion sorts by frame and creates the key with value 0, so the value has to be written
// afterwards, at the returned position. A failed ASSERT_TRUE returns from this helper but does not
// stop the test that called it.
void AddKeyframe(NodeProperty& record, UInt32 track, Int32 frame, float value)
{
    UInt32 position = 0;
    ASSERT_TRUE(NodeProperty::insertKeyframe(&record, track, frame, &position));
    record.keyframe(track, position).m_value = value;
}
} // namespace

TEST(NodePropertyRegistration, NamesHashesAndLabelsComeFromTheTextBeforeTheFirstComma)
{
    FovNode node;
    const char* name = node.registerProperty("m_fovY, 1e1f, 1e2f", &node.m_fovY);
    EXPECT_STREQ(name, "m_fovY");

    // The lookup uses the hash of the bare name: the bounds after the comma take no part in it.
    NodeProperty& record = node.getProperty(HashName("m_fovY"));
    EXPECT_EQ(record.m_nameHash, HashName("m_fovY"));
    EXPECT_STREQ(record.m_name, "m_fovY");
    EXPECT_STREQ(record.m_undoLabel, "Edit m_fovY");
    EXPECT_EQ(record.m_data, &node.m_fovY);
    EXPECT_EQ(record.m_type->m_hash, GetTypeRecord<float>().m_hash);
    EXPECT_EQ(record.m_index, 0u);
    // The three functions follow from the type of the pointer passed in, here float, without the
    // caller naming them.
    EXPECT_EQ(record.m_editFunction, &EditNodeProperty<float>);
    EXPECT_EQ(record.m_serializeFunction, &SerializeNodeProperty<float>);
    EXPECT_EQ(record.m_deserializeFunction, &DeserializeNodeProperty<float>);
    // The bounds in the text are the node class's to set.
    EXPECT_EQ(record.m_floatMin, 0.0f);
    EXPECT_EQ(record.m_floatMax, 0.0f);
    // The connector exists, empty, as soon as the property is registered, before any flag asks for
    // modifier input.
    EXPECT_EQ(record.m_modifierConnector->m_system, NODE_SYSTEM_MODIFIERS);
    EXPECT_EQ(record.m_modifierConnector->m_connectorMode, CONNECTOR_MODE_MULTIPLE);
    EXPECT_EQ(record.m_modifierConnector->m_idCount, 0u);

    // A name keeps 63 characters and the hash is taken from the cut name, so looking up the full
    // 70 characters would not find this record. The undo label has the same limit: "Edit " takes
    // 5, which leaves 58 for the name.
    const std::string longName(70, 'n');
    node.registerProperty(longName.c_str(), &node.m_other);
    NodeProperty& longRecord = node.getProperty(HashName(longName.substr(0, 63).c_str()));
    EXPECT_EQ(std::string(longRecord.m_name), longName.substr(0, 63));
    EXPECT_EQ(std::string(longRecord.m_undoLabel), "Edit " + longName.substr(0, 58));
}

TEST(NodePropertyRegistration, ReRegisteringKeepsStateAndMovesTheRecordLast)
{
    FovNode node;
    node.registerProperty("m_fovY", &node.m_fovY);
    node.registerProperty("m_other", &node.m_other);
    // This reference is used again after the second registration, so the record must stay at its
    // address and be updated in place.
    NodeProperty& record = node.getProperty(HashName("m_fovY"));
    record.m_floatMin = 10.0f;
    record.m_description = "Vertical field of view";
    node.setPropertyFlags("m_fovY", NODE_PROPERTY_FLAG_KEYFRAMED);
    AddKeyframe(record, 0, 5, 1.0f);

    // Same name, other member: the data pointer follows the new argument while bounds,
    // description, flags and keyframes stay. The index goes from 0 to 1, the last of two.
    node.registerProperty("m_fovY", &node.m_other);
    EXPECT_EQ(node.m_nodeProperties.size(), 2u);
    EXPECT_EQ(record.m_index, 1u);
    EXPECT_EQ(record.m_data, &node.m_other);
    EXPECT_EQ(record.m_floatMin, 10.0f);
    EXPECT_STREQ(record.m_description, "Vertical field of view");
    EXPECT_EQ(record.m_flags, NODE_PROPERTY_FLAG_KEYFRAMED);
    EXPECT_EQ(record.m_keyframeCount[0], 1u);
}

TEST(NodePropertyRegistration, ReferencesEnterTheirMaps)
{
    TestNode node;
    // An asset reference has a data pointer and a map entry, both leading to the member.
    NodeProperty& texture = Property(node, "m_texture");
    EXPECT_EQ(texture.m_data, &node.m_texture);
    EXPECT_EQ(node.m_assetRefs.at(HashName("m_texture")), &node.m_texture);
    EXPECT_STREQ(texture.m_type->m_name, "Runtime::AssetRef<Runtime::ASSET_TYPE_TEXTURE>");

    // A node reference list is reached through m_nodeRefs alone. Its record has no data pointer
    // and no functions, so code walking the records must expect null here.
    NodeProperty& targets = Property(node, "m_targets");
    EXPECT_EQ(targets.m_data, nullptr);
    EXPECT_EQ(targets.m_editFunction, nullptr);
    EXPECT_EQ(targets.m_serializeFunction, nullptr);
    EXPECT_EQ(node.m_nodeRefs.at(HashName("m_targets")), &node.m_targets);

    // Enumerations share one pair of functions instead of a template instance per type, yet the
    // record still carries the hash of the enumeration's own type.
    NodeProperty& mode = Property(node, "m_mode");
    EXPECT_EQ(mode.m_serializeFunction, &SerializeEnumerationProperty);
    EXPECT_EQ(mode.m_deserializeFunction, &DeserializeEnumerationProperty);
    EXPECT_EQ(mode.m_type->m_hash, HashName("PropertyTest::TestMode"));
}

TEST(NodePropertyFlags, ModifierInputKeepsOneConnectorEntryAndClearingEmptiesIt)
{
    TestNode node;
    NodeProperty& record = Property(node, "m_blendAmount");
    const UInt64 hash = HashName("m_blendAmount");

    node.setPropertyFlags("m_blendAmount", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    // Setting the flag a second time must change nothing: the map still holds the property's own
    // connector.
    node.setPropertyFlags("m_blendAmount", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    EXPECT_EQ(record.m_flags, NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    EXPECT_EQ(node.m_nodeRefs.count(hash), 1u);
    EXPECT_EQ(node.m_nodeRefs.at(hash), record.m_modifierConnector);

    // Two ids, so that clearing has to reset the first id as well as the separately held others.
    record.m_modifierConnector->add(7);
    record.m_modifierConnector->add(9);
    node.clearPropertyFlags("m_blendAmount", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    EXPECT_EQ(record.m_flags, 0u);
    EXPECT_EQ(node.m_nodeRefs.count(hash), 0u);
    EXPECT_EQ(record.m_modifierConnector->m_idCount, 0u);
    EXPECT_EQ(record.m_modifierConnector->m_firstId, INVALID_ID);
    EXPECT_EQ(record.m_modifierConnector->m_otherIds, nullptr);

    // An entry that is already there is left alone.
    NodeRefBase other;
    // Plants a foreign list under the property's hash to show that setting the flag does not
    // replace it with the connector.
    node.m_nodeRefs[hash] = &other;
    node.setPropertyFlags("m_blendAmount", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    EXPECT_EQ(node.m_nodeRefs.at(hash), &other);
    // The list is declared after the node and so is destroyed before it; without this the map
    // would still point at it while the node's destructor runs.
    node.m_nodeRefs.erase(hash);

    // Unknown names change nothing.
    node.setPropertyFlags("m_unknown", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    node.clearPropertyFlags(nullptr, NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    EXPECT_EQ(node.m_nodeRefs.count(HashName("m_unknown")), 0u);
}

TEST(NodePropertyFlags, ClearingKeyframedEmptiesAllTracks)
{
    TestNode node;
    NodeProperty& record = Property(node, "m_color");
    // The second flag is there to show that clearing takes away just the flag it names.
    node.setPropertyFlags("m_color", NODE_PROPERTY_FLAG_KEYFRAMED | NODE_PROPERTY_FLAG_HIDDEN);
    // Two keys per track fill both the key held in the record and the extra storage, which
    // clearing has to reset separately.
    for (UInt32 track = 0; track < 4; ++track)
    {
        AddKeyframe(record, track, 10, 1.0f);
        AddKeyframe(record, track, 20, 2.0f);
    }
    node.clearPropertyFlags("m_color", NODE_PROPERTY_FLAG_KEYFRAMED);
    EXPECT_EQ(record.m_flags, NODE_PROPERTY_FLAG_HIDDEN);
    for (UInt32 track = 0; track < 4; ++track)
    {
        EXPECT_EQ(record.m_keyframeCount[track], 0u);
        EXPECT_EQ(record.m_moreKeyframes[track], nullptr);
        EXPECT_EQ(record.m_firstKeyframe[track].m_frameIndex, 0);
        EXPECT_EQ(record.m_firstKeyframe[track].m_value, 0.0f);
    }
    // Setting the flag again must not bring the old keys back.
    node.setPropertyFlags("m_color", NODE_PROPERTY_FLAG_KEYFRAMED);
    EXPECT_EQ(record.m_keyframeCount[0], 0u);
}

TEST(NodePropertyRegistration, RemovePropertyDropsTheRecordAndItsMapEntries)
{
    TestNode node;
    // This property has an m_nodeRefs entry only because of the flag, so removing it has to clean
    // up after the flag too.
    node.setPropertyFlags("m_blendAmount", NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    const size_t count = node.m_nodeProperties.size();

    EXPECT_TRUE(node.removeProperty("m_blendAmount"));
    EXPECT_EQ(node.m_nodeRefs.count(HashName("m_blendAmount")), 0u);
    EXPECT_TRUE(node.removeProperty("m_texture"));
    EXPECT_EQ(node.m_assetRefs.count(HashName("m_texture")), 0u);
    EXPECT_TRUE(node.removeProperty("m_targets"));
    EXPECT_EQ(node.m_nodeRefs.count(HashName("m_targets")), 0u);
    EXPECT_EQ(node.m_nodeProperties.size(), count - 3);

    EXPECT_FALSE(node.removeProperty("m_blendAmount"));
    EXPECT_FALSE(node.removeProperty(nullptr));
    // The other records keep their registration index.
    EXPECT_EQ(Property(node, "m_channels").m_index, 6u);
}

TEST(NodePropertyKeyframes, EvaluationHoldsOutsideAndInterpolatesBetweenKeys)
{
    TestNode node;
    NodeProperty& record = Property(node, "m_blendAmount");
    // An empty track gives 0, not the property's current value of 0.5.
    EXPECT_EQ(NodeProperty::evaluateKeyframes(&record, 0, 3.0f), 0.0f);

    AddKeyframe(record, 0, 10, 1.0f);
    for (const float x : {-1e9f, 0.0f, 10.0f, 1e9f})
        EXPECT_EQ(NodeProperty::evaluateKeyframes(&record, 0, x), 1.0f) << x;

    AddKeyframe(record, 0, 20, 3.0f);
    // Between keys the value runs linearly: at 12.5, a quarter of the way from frame 10 to 20, it
    // is 1 + 0.25 * (3 - 1) = 1.5.
    const struct
    {
        float x, expected;
    } cases[] = {{5.0f, 1.0f}, {10.0f, 1.0f}, {12.5f, 1.5f}, {15.0f, 2.0f}, {20.0f, 3.0f}, {25.0f, 3.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(NodeProperty::evaluateKeyframes(&record, 0, c.x), c.expected) << c.x;

    // Extreme frames from a file interpolate without overflowing.
    NodeProperty& wide = Property(node, "m_size");
    // These frames lie 4294967295 apart, more than an Int32 holds, so the distance cannot be taken
    // in that type. Frame 0 is halfway, which gives 1.
    AddKeyframe(wide, 1, INT32_MIN, 0.0f);
    AddKeyframe(wide, 1, INT32_MAX, 2.0f);
    EXPECT_NEAR(NodeProperty::evaluateKeyframes(&wide, 1, 0.0f), 1.0f, 1e-6f);
    EXPECT_EQ(NodeProperty::evaluateKeyframes(&wide, 0, 0.0f), 0.0f); // other tracks stay empty
}

TEST(NodePropertyKeyframes, InsertionKeepsOrderAndGoesBeforeEqualFrames)
{
    TestNode node;
    NodeProperty& record = Property(node, "m_position");
    AddKeyframe(record, 2, 10, 1.0f);
    AddKeyframe(record, 2, 20, 3.0f);

    // Starts at a value no insertion here can return, so a position left unwritten would show.
    UInt32 position = 99;
    ASSERT_TRUE(NodeProperty::insertKeyframe(&record, 2, 15, &position));
    EXPECT_EQ(position, 1u);
    const Keyframe& inserted = record.keyframe(2, 1);
    EXPECT_EQ(inserted.m_frameIndex, 15);
    EXPECT_EQ(inserted.m_value, 0.0f);
    EXPECT_EQ(inserted.m_typeRecord, &GetTypeRecord<Keyframe>());
    for (const float tangent : inserted.m_tangent)
        EXPECT_EQ(tangent, 0.0f);

    // A key at an occupied frame goes before the one there: the new key, value 0, takes position 0
    // and the old one, value 1, moves to 1.
    ASSERT_TRUE(NodeProperty::insertKeyframe(&record, 2, 10, &position));
    EXPECT_EQ(position, 0u);
    const float expected[][2] = {{10, 0.0f}, {10, 1.0f}, {15, 0.0f}, {20, 3.0f}};
    ASSERT_EQ(record.m_keyframeCount[2], 4u);
    for (UInt32 i = 0; i < 4; ++i)
    {
        EXPECT_EQ(record.keyframe(2, i).m_frameIndex, static_cast<Int32>(expected[i][0])) << i;
        EXPECT_EQ(record.keyframe(2, i).m_value, expected[i][1]) << i;
    }
    // Tracks run from 0 to 3, so 4 is refused.
    EXPECT_FALSE(NodeProperty::insertKeyframe(&record, 4, 0, &position));
}

TEST(NodePropertyKeyframes, TracksHaveACap)
{
    TestNode node;
    NodeProperty& record = Property(node, "m_blendAmount");
    // Frames start at 1 so that the refused key, frame 0, would have gone to the front and shifted
    // the whole track. A null position is accepted.
    for (UInt32 i = 0; i < NODE_PROPERTY_MAX_KEYFRAMES; ++i)
        ASSERT_TRUE(NodeProperty::insertKeyframe(&record, 0, static_cast<Int32>(i + 1), nullptr));
    UInt32 position = 7;
    EXPECT_FALSE(NodeProperty::insertKeyframe(&record, 0, 0, &position));
    // A refused insertion leaves the caller's position as it was.
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(record.m_keyframeCount[0], NODE_PROPERTY_MAX_KEYFRAMES);
    EXPECT_EQ(record.keyframe(0, 0).m_frameIndex, 1);
    EXPECT_EQ(record.keyframe(0, NODE_PROPERTY_MAX_KEYFRAMES - 1).m_frameIndex,
              static_cast<Int32>(NODE_PROPERTY_MAX_KEYFRAMES));
}
