/*
 * Tests named value bindings on a code node, from adding and removing them to copying them into a
 * procedural list and storing them in an archive. The node registers itself with its Bindings
 * object, after which binding number n is reachable as the node property "m_binding" followed by
 * n. Tests therefore check both sides: the binding map itself and the property looked up by hashed
 * name. The archive tests first write or hand-build a tree, then read it into a node and inspect
 * what survived.
 */
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Runtime/Internal/Bindings.h"
#include "Framework/Runtime/NodePropertyRegistration.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Framework;
using namespace Framework::Runtime;
using Framework::Runtime::Internal::Binding;
using Framework::Runtime::Internal::Bindings;

namespace Framework::BindingsTest
{
struct CodeNode : NodeBase
{
    CodeNode();
    Bindings m_bindings;
};
} // namespace Framework::BindingsTest

namespace Framework
{
FW_TYPE_RECORD(BindingsTest::CodeNode);
}

Framework::BindingsTest::CodeNode::CodeNode()
    : NodeBase(GetTypeRecord<CodeNode>(), NODE_TYPE_LOGIC, NODE_SYSTEM_COUNT)
{
    // Has to run before a test adds bindings and looks them up, since this call is what tells
    // m_bindings which node the properties belong to.
    m_bindings.registerProperties(*this);
}

namespace
{
using BindingsTest::CodeNode;

// Gives null for an absent property, so tests can check removal as well as presence. The result
// points into the node's map and must not be used once that entry is erased.
NodeProperty* Property(CodeNode& node, const char* name)
{
    const auto found = node.m_nodeProperties.find(HashName(name));
    return found != node.m_nodeProperties.end() ? &found->second : nullptr;
}

// Fills the four components with consecutive numbers, so a mixed-up component shows: 2 gives 2, 3,
// 4, 5. The name is copied without a length check and must fit m_name with its terminator.
Binding& Add(CodeNode& node, const char* name, float value, UInt32 type = Binding::TYPE_NUMBER)
{
    Binding& binding = *node.m_bindings.addBinding();
    std::strcpy(binding.m_name, name);
    binding.m_value = glm::vec4(value, value + 1, value + 2, value + 3);
    node.m_bindings.setType(binding, type);
    return binding;
}

void Literal(Archive& archive, Archive::Value& parent, const char* key, const char* text)
{
    WriteLiteral(&archive, &parent.createValueForKey(Archive::Key(key)), text);
}
} // namespace

TEST(Bindings, ApplyKeepsEntriesBeforeTheStartAndEndsWithOnePerBinding)
{
    CodeNode node;
    Add(node, "a", 1.0f);
    Add(node, "b", 2.0f, Binding::TYPE_VECTOR);
    Add(node, "c", 3.0f);
    // The target list starts once longer and once shorter than the result. Two kept entries plus
    // three bindings make 5, so 7 has to shrink and 1 has to grow.
    for (const UInt32 start : {7u, 1u})
    {
        Procedurals::Internal::Bindings list;
        ASSERT_TRUE(list.grow(start));
        std::strcpy(list.m_data[0].m_name, "kept");
        node.m_bindings.apply(list, 2);
        ASSERT_EQ(list.m_count, 5u) << start;
        EXPECT_STREQ(list.m_data[0].m_name, "kept");
        EXPECT_STREQ(list.m_data[2].m_name, "a");
        EXPECT_EQ(list.m_data[2].m_type, Procedurals::Internal::BINDING_NUMBER);
        EXPECT_EQ(list.m_data[2].m_value.m_number, 1.0f);
        EXPECT_EQ(list.m_data[3].m_type, Procedurals::Internal::BINDING_VECTOR);
        // "b" was added with 2, so its last component is 2 + 3 = 5.
        EXPECT_EQ(list.m_data[3].m_value.m_vector[3], 5.0f);
        EXPECT_STREQ(list.m_data[4].m_name, "c");
    }
}

TEST(Bindings, AddSkipsIdsThatAreTakenAndVectorsAreFourComponentProperties)
{
    CodeNode node;
    Add(node, "a", 0.0f);
    Add(node, "b", 0.0f);
    // Winds the dispenser back onto an id in use. Ids 0 and 1 are taken, so the next binding must
    // pass over 1, get 2 and leave the dispenser at 3.
    node.m_bindings.m_bindingIdDispenser = 1;
    Binding& third = Add(node, "c", 0.0f, Binding::TYPE_VECTOR);
    EXPECT_EQ(third.m_id, 2u);
    EXPECT_EQ(node.m_bindings.m_bindingIdDispenser, 3u);
    NodeProperty* record = Property(node, "m_binding2");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_type, &GetTypeRecord<glm::vec4>());
    EXPECT_EQ(GetNumericComponentCount(record->m_type), 4u);
    // The property refers to the binding's own storage, not to a copy, so a binding must keep its
    // address while its property exists.
    EXPECT_EQ(record->m_data, &third.m_value);
    EXPECT_STREQ(record->m_displayName, "c");
    EXPECT_STREQ(record->m_category, "Code bindings");
    EXPECT_EQ(GetNumericComponentCount(Property(node, "m_binding0")->m_type), 1u);

    EXPECT_TRUE(node.m_bindings.removeBinding(1));
    EXPECT_EQ(Property(node, "m_binding1"), nullptr);
    EXPECT_EQ(node.m_bindings.m_bindings.count(1), 0u);
    EXPECT_FALSE(node.m_bindings.removeBinding(1));
}

TEST(Bindings, SerializedBindingsComeBackWithFlagsAndKeyframes)
{
    CodeNode source;
    Add(source, "speed", 0.5f);
    Add(source, "tint", 0.25f, Binding::TYPE_VECTOR);
    NodeProperty* speed = Property(source, "m_binding0");
    speed->m_flags = NODE_PROPERTY_FLAG_KEYFRAMED | NODE_PROPERTY_FLAG_MODIFIER_INPUT;
    UInt32 position = 0;
    ASSERT_TRUE(NodeProperty::insertKeyframe(speed, 0, 24, &position));
    // Differs from the binding's plain value 0.5, so the read-back can tell the keyframe's value
    // from it.
    speed->keyframe(0, position).m_value = 2.0f;

    Archive archive;
    Archive::Value& data = archive.m_root;
    Bindings::serialize(&source.m_bindings, &archive, &data, nullptr);

    CodeNode target;
    // These take ids 0, 1 and 2, while the archive holds only 0 and 1. Reading must overwrite the
    // first two and remove the third.
    Add(target, "stale", 9.0f);
    Add(target, "stale too", 9.0f);
    Add(target, "and another", 9.0f);
    Bindings::deserialize(&target.m_bindings, &data, nullptr);

    ASSERT_EQ(target.m_bindings.m_bindings.size(), 2u);
    EXPECT_EQ(Property(target, "m_binding2"), nullptr); // bindings the file lacks lose their property
    const Binding& tint = target.m_bindings.m_bindings.at(1);
    EXPECT_STREQ(tint.m_name, "tint");
    EXPECT_EQ(tint.m_type, Binding::TYPE_VECTOR);
    EXPECT_EQ(tint.m_value, glm::vec4(0.25f, 1.25f, 2.25f, 3.25f));
    NodeProperty* readSpeed = Property(target, "m_binding0");
    ASSERT_NE(readSpeed, nullptr);
    EXPECT_EQ(readSpeed->m_flags, NODE_PROPERTY_FLAG_KEYFRAMED | NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    // Nothing in this test adds a node reference to the target, so the entry must come from
    // reading the property back.
    EXPECT_EQ(target.m_nodeRefs.count(HashName("m_binding0")), 1u);
    ASSERT_EQ(readSpeed->m_keyframeCount[0], 1u);
    EXPECT_EQ(readSpeed->keyframe(0, 0).m_frameIndex, 24);
    EXPECT_EQ(readSpeed->keyframe(0, 0).m_value, 2.0f);
    EXPECT_EQ(Property(target, "m_binding1")->m_type, &GetTypeRecord<glm::vec4>());
    EXPECT_EQ(target.m_bindings.m_bindingIdDispenser, 2u);
}

TEST(Bindings, CorruptEntriesAreSkippedAndAMissingDispenserDropsEverything)
{
    Archive archive;
    Archive::Value& data = archive.m_root;
    Literal(archive, data, "m_bindingIdDispenser", "10");
    Archive::Value& list = data.createValueForKey(Archive::Key("m_bindings"));
    // An entry without m_id cannot be filed and is dropped, without stopping the entries after it.
    Archive::Value& noId = list.createValueForKey(0u);
    Literal(archive, noId, "m_name", "lost");
    Archive::Value& first = list.createValueForKey(1u);
    Literal(archive, first, "m_id", "4");
    // 56 bytes: the name is cut before the character that would not fit whole.
    const std::string longName = std::string(53, 'b') + "\u65E5";
    Literal(archive, first, "m_name", longName.c_str());
    Archive::Value& duplicate = list.createValueForKey(2u);
    Literal(archive, duplicate, "m_id", "4");
    Literal(archive, duplicate, "m_name", "second");

    CodeNode node;
    ZorvaTest::LogCapture capture;
    Bindings::deserialize(&node.m_bindings, &data, nullptr);
    ASSERT_EQ(node.m_bindings.m_bindings.size(), 1u);
    const Binding& kept = node.m_bindings.m_bindings.at(4);
    // The last character takes bytes 54 to 56 and the limit is 55, so it goes entirely and 53
    // bytes stay. The name also shows that the first entry with id 4 wins over the duplicate.
    EXPECT_EQ(std::string(kept.m_name), std::string(53, 'b'));
    EXPECT_EQ(capture.reports().size(), 3u);
    EXPECT_EQ(capture.count("Name of binding 4 is longer than 55 bytes; cut to `" + std::string(53, 'b') + "'"), 1u);
    EXPECT_TRUE(capture.contains("Unable to deserialize binding; project file seems corrupted (0x4: Invalid data)"));

    // Reads an archive without a dispenser into a node that still holds binding 4, so the failure
    // has something to drop.
    Archive empty;
    Bindings::deserialize(&node.m_bindings, &empty.m_root, nullptr);
    EXPECT_TRUE(capture.contains("Unable to deserialize bindings; project file seems corrupted"));
    EXPECT_TRUE(node.m_bindings.m_bindings.empty());
    EXPECT_EQ(Property(node, "m_binding4"), nullptr); // no property is left pointing into a dropped binding
}
