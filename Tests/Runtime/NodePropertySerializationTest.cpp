/*
 * Checks how single properties are written to archive values and read back, without going through
 * a file. Write() and Read() call the record's own serialize and deserialize functions, and the
 * remaining helpers build literals by hand or fetch text for comparison. A property object has two
 * members, "m_data" for the value and "m_flags" for the flags, and each is handled separately, so
 * one can be missing without disturbing the other. Reading is lenient: malformed text gives a
 * defined value instead of an error.
 */
#include "NodePropertyTestNode.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace Framework;
using namespace Framework::Runtime;
using PropertyTest::TestNode;

namespace
{
const Archive::Key kData("m_data");
const Archive::Key kFlags("m_flags");

// Writes a property of one node into a fresh property object.
Archive::Value& Write(Archive& archive, TestNode& node, const char* name)
{
    // The object is created under the property's own name, so one archive can hold several
    // properties. The returned reference points into the archive and must not outlive it.
    NodeProperty& record = Property(node, name);
    Archive::Value& object = archive.m_root.createValueForKey(Archive::Key(name));
    record.m_serializeFunction(&record, &archive, &object);
    return object;
}

// The object need not come from Write(): the tests also pass hand-made ones, with members missing
// or of the wrong kind.
void Read(TestNode& node, const char* name, const Archive::Value& object)
{
    NodeProperty& record = Property(node, name);
    record.m_deserializeFunction(&node, &record, &object);
}

const char* Text(const Archive::Value& value, const char* key)
{
    const Archive::Value* member = value.findValueForKey(Archive::Key(key));
    // A missing member gives a marker text rather than null, so a failed string comparison shows
    // what was absent.
    return member ? member->asString() : "<missing>";
}

// A property object whose "m_data" is the literal `text`.
Archive::Value& ObjectWithData(Archive& archive, const char* text)
{
    Archive::Value& object = archive.m_root.createValueForKey(Archive::Key("object"));
    Archive::Value& data = object.createValueForKey(kData);
    WriteLiteral(&archive, &data, text);
    return object;
}
} // namespace

TEST(NodePropertySerialization, EveryValueTypeRoundTrips)
{
    // The cases sit at the edges: 7e-39 is below the smallest normal float, and 4000000000 does
    // not fit a signed 32-bit integer. The string has only plain newlines, because carriage
    // returns do not survive a round trip.
    const struct
    {
        const char* name;
        std::function<void(TestNode&)> set;
        std::function<bool(const TestNode&, const TestNode&)> same;
    } cases[] = {
        {"m_blendAmount", [](TestNode& n) { n.m_blendAmount = 1e-8f; },
         [](const TestNode& a, const TestNode& b) { return a.m_blendAmount == b.m_blendAmount; }},
        {"m_blendAmount", [](TestNode& n) { n.m_blendAmount = -FLT_MAX; },
         [](const TestNode& a, const TestNode& b) { return a.m_blendAmount == b.m_blendAmount; }},
        {"m_blendAmount", [](TestNode& n) { n.m_blendAmount = 0.1f; },
         [](const TestNode& a, const TestNode& b) { return a.m_blendAmount == b.m_blendAmount; }},
        {"m_size", [](TestNode& n) { n.m_size = {FLT_MIN, 3.0e38f}; },
         [](const TestNode& a, const TestNode& b) { return a.m_size == b.m_size; }},
        {"m_position", [](TestNode& n) { n.m_position = {-1.5f, 1.0f / 3.0f, 123456.789f}; },
         [](const TestNode& a, const TestNode& b) { return a.m_position == b.m_position; }},
        {"m_color", [](TestNode& n) { n.m_color = {0.0f, -0.0f, 7e-39f, 1.0f}; },
         [](const TestNode& a, const TestNode& b) { return a.m_color == b.m_color; }},
        {"m_iterations", [](TestNode& n) { n.m_iterations = 0xFFFFFFFFu; },
         [](const TestNode& a, const TestNode& b) { return a.m_iterations == b.m_iterations; }},
        {"m_resolution", [](TestNode& n) { n.m_resolution = {0u, 7u, 4000000000u}; },
         [](const TestNode& a, const TestNode& b) { return a.m_resolution == b.m_resolution; }},
        {"m_channels", [](TestNode& n) { n.m_channels = {3u, 2u, 1u, 0u}; },
         [](const TestNode& a, const TestNode& b) { return a.m_channels == b.m_channels; }},
        {"m_isVisible", [](TestNode& n) { n.m_isVisible = false; },
         [](const TestNode& a, const TestNode& b) { return a.m_isVisible == b.m_isVisible; }},
        {"m_source", [](TestNode& n) { n.m_source = "line one\nline two\n\ttabbed \"quoted\" \\"; },
         [](const TestNode& a, const TestNode& b) { return a.m_source == b.m_source; }},
        {"m_mode", [](TestNode& n) { n.m_mode = PropertyTest::TEST_MODE_C; },
         [](const TestNode& a, const TestNode& b) { return a.m_mode == b.m_mode; }},
    };
    for (const auto& c : cases)
    {
        Archive archive;
        TestNode source;
        // A separate target starts from the defaults, so a match has to come from the archive and
        // not from the node that was written.
        TestNode target;
        c.set(source);
        // 0x5 leaves out bit 8, which would also involve the connector map.
        Property(source, c.name).m_flags = 0x5;
        const Archive::Value& object = Write(archive, source, c.name);
        Read(target, c.name, object);
        EXPECT_TRUE(c.same(source, target)) << c.name << " written as " << Text(object, "m_data");
        EXPECT_EQ(Property(target, c.name).m_flags, 0x5u) << c.name;
    }
}

TEST(NodePropertySerialization, WrittenTextForms)
{
    Archive archive;
    TestNode node;
    node.m_blendAmount = 0.5f;
    node.m_position = {1.0f, 2.0f, 3.0f};
    node.m_channels = {4, 5, 6, 7};
    node.m_source = "a\r\nb\nc\r";
    node.m_isVisible = false;
    node.m_mode = static_cast<PropertyTest::TestMode>(-3);
    Property(node, "m_blendAmount").m_flags = 12;

    const Archive::Value& blend = Write(archive, node, "m_blendAmount");
    // Shortest form that reads back exactly, not a fixed six decimals.
    EXPECT_STREQ(Text(blend, "m_data"), "0.5");
    EXPECT_STREQ(Text(blend, "m_flags"), "12");

    const Archive::Value* position = Write(archive, node, "m_position").findValueForKey(kData);
    ASSERT_NE(position, nullptr);
    // A vector becomes an object with one member per component, so a vec3 has no "w" while a uvec4
    // does.
    EXPECT_EQ(position->m_kind, 0u);
    EXPECT_STREQ(Text(*position, "x"), "1");
    EXPECT_STREQ(Text(*position, "y"), "2");
    EXPECT_STREQ(Text(*position, "z"), "3");
    EXPECT_STREQ(Text(*position, "w"), "<missing>");

    const Archive::Value* channels = Write(archive, node, "m_channels").findValueForKey(kData);
    EXPECT_STREQ(Text(*channels, "w"), "7");
    // Line ends are unified to "\r\n" on writing: the existing pair stays, the lone "\n" gains a
    // "\r", and the lone "\r" at the end is dropped.
    EXPECT_STREQ(Text(Write(archive, node, "m_source"), "m_data"), "a\r\nb\r\nc");
    EXPECT_STREQ(Text(Write(archive, node, "m_isVisible"), "m_data"), "false");
    // Negative enumeration values are written as they are; only reading raises them to 0.
    EXPECT_STREQ(Text(Write(archive, node, "m_mode"), "m_data"), "-3");

    // Asset references keep their "m_data" empty: the project stores them elsewhere.
    const Archive::Value& texture = Write(archive, node, "m_texture");
    const Archive::Value* data = texture.findValueForKey(kData);
    ASSERT_NE(data, nullptr);
    // A value without a literal answers "null" as its text, so the empty member list is what shows
    // that nothing was stored.
    EXPECT_STREQ(data->asString(), "null");
    EXPECT_TRUE(data->members().empty());
    EXPECT_STREQ(Text(texture, "m_flags"), "0");
}

TEST(NodePropertySerialization, ReadingLiterals)
{
    const struct
    {
        const char* text;
        // Parsing takes the longest numeric start: "3xyz" gives 3, and "abc", which has none,
        // gives 0.
        float expected;
    } floats[] = {{"1e3", 1000.0f}, {"0.500000", 0.5f}, {"-2.25", -2.25f}, {"abc", 0.0f}, {"3xyz", 3.0f}};
    for (const auto& c : floats)
    {
        Archive archive;
        TestNode node;
        Read(node, "m_blendAmount", ObjectWithData(archive, c.text));
        EXPECT_EQ(node.m_blendAmount, c.expected) << c.text;
    }

    const struct
    {
        const char* text;
        // Only a spelling of "false" in any of the tested cases or a number equal to zero reads as
        // false. Other words count as true, even "no" and "null".
        bool expected;
    } bools[] = {{"FALSE", false}, {"False", false}, {"0", false}, {"0.0", false}, {"2", true},
                 {"true", true},   {"null", true},   {"", true},    {"no", true},   {"nan", true}};
    for (const auto& c : bools)
    {
        Archive archive;
        TestNode node;
        // Starting from the opposite value makes sure that the read really assigns the member.
        node.m_isVisible = !c.expected;
        Read(node, "m_isVisible", ObjectWithData(archive, c.text));
        EXPECT_EQ(node.m_isVisible, c.expected) << "'" << c.text << "'";
    }

    const struct
    {
        const char* text;
        // Out-of-range numbers saturate before negatives are raised to 0: 99999999999 becomes
        // INT32_MAX, and -99999999999 ends at 0. A value such as 7 is kept, as reading does not
        // consult the item count.
        Int32 expected;
    } enums[] = {{"-3", 0}, {"7", 7}, {"2", 2}, {"x", 0}, {"99999999999", INT32_MAX}, {"-99999999999", 0}};
    for (const auto& c : enums)
    {
        Archive archive;
        TestNode node;
        Read(node, "m_mode", ObjectWithData(archive, c.text));
        EXPECT_EQ(static_cast<Int32>(node.m_mode), c.expected) << c.text;
    }

    Archive archive;
    TestNode node;
    Read(node, "m_source", ObjectWithData(archive, "\ra\r\nb\r"));
    // Reading removes every "\r" and keeps "\n", so text written with "\r\n" returns to plain
    // newlines.
    EXPECT_EQ(node.m_source, "a\nb");
    Read(node, "m_iterations", ObjectWithData(archive, "-5"));
    // A negative literal gives 0 instead of wrapping around to 4294967291.
    EXPECT_EQ(node.m_iterations, 0u);
}

TEST(NodePropertySerialization, ObjectsAndMissingMembers)
{
    Archive archive;
    TestNode node;

    // "m_data" objects read as "null" where a literal is expected.
    Archive::Value& object = archive.m_root.createValueForKey(Archive::Key("object"));
    Archive::Value& data = object.createValueForKey(kData);
    // Giving "m_data" a child turns it into an object, the form a vector expects and a scalar does
    // not.
    WriteLiteral(&archive, &data.createValueForKey(Archive::Key("y")), "9");
    node.m_blendAmount = 4.0f;
    node.m_isVisible = false;
    Read(node, "m_blendAmount", object);
    Read(node, "m_isVisible", object);
    Read(node, "m_source", object);
    Read(node, "m_position", object);
    EXPECT_EQ(node.m_blendAmount, 0.0f);
    // The flag was set to false first, and "null" is not one of the forms that read as false, so
    // it ends up true.
    EXPECT_TRUE(node.m_isVisible);
    EXPECT_EQ(node.m_source, "null");
    // Components that are missing keep their current values instead of being zeroed.
    EXPECT_EQ(node.m_position, glm::vec3(1.0f, 9.0f, 3.0f)); // only y present

    // Neither member: nothing changes.
    Archive::Value& empty = archive.m_root.createValueForKey(Archive::Key("empty"));
    // A value other than the default 0 shows that a missing "m_flags" leaves the flags alone
    // rather than clearing them.
    Property(node, "m_iterations").m_flags = 3;
    Read(node, "m_iterations", empty);
    EXPECT_EQ(node.m_iterations, 16u);
    EXPECT_EQ(Property(node, "m_iterations").m_flags, 3u);
}

TEST(NodePropertySerialization, ReadFlagsKeepTheConnectorMapInStep)
{
    Archive archive;
    TestNode node;
    NodeProperty& record = Property(node, "m_blendAmount");
    const UInt64 hash = HashName("m_blendAmount");
    record.m_modifierConnector->add(42);
    // The object carries no "m_data", so these reads change the flags and nothing else.
    const auto readFlags = [&](const char* flags) {
        Archive::Value& object = archive.m_root.createValueForKey(Archive::Key("flags"));
        WriteLiteral(&archive, &object.createValueForKey(kFlags), flags);
        Read(node, "m_blendAmount", object);
    };

    // Bit 8 marks a modifier input. Setting it must also enter the record's connector in the
    // node's map, because the flag and the entry have to agree.
    readFlags("8");
    EXPECT_EQ(record.m_flags, 8u);
    ASSERT_EQ(node.m_nodeRefs.count(hash), 1u);
    EXPECT_EQ(node.m_nodeRefs.at(hash), record.m_modifierConnector);

    // 12 is 8 + 4: the modifier bit stays set, so the entry has to remain and still point to the
    // same connector.
    readFlags("12");
    EXPECT_EQ(record.m_flags, 12u);
    EXPECT_EQ(node.m_nodeRefs.at(hash), record.m_modifierConnector);
    EXPECT_EQ(record.m_keyframeCount[0], 0u);

    // Clearing the bit removes the map entry.
    readFlags("0");
    EXPECT_EQ(record.m_flags, 0u);
    EXPECT_EQ(node.m_nodeRefs.count(hash), 0u);
    // The modifier ids are left for the project reader.
    EXPECT_EQ(record.m_modifierConnector->m_idCount, 1u);
}

TEST(NodePropertySerialization, CustomCallbacksReplaceTheDefaults)
{
    Archive archive;
    TestNode node;
    NodeProperty& curve = Property(node, "m_curve");
    curve.m_serializeCallback = [](const void* value, Archive* a, Archive::Value* data, void* userData) {
        const auto* c = static_cast<const PropertyTest::TestCurve*>(value);
        char text[32];
        // The second point, 2.5, and the user data make "2.5/tag", which proves that both
        // arguments reach the callback.
        std::snprintf(text, sizeof(text), "%g/%s", c->m_points[1], static_cast<const char*>(userData));
        WriteLiteral(a, data, text);
    };
    curve.m_serializeUserData = const_cast<char*>("tag");
    curve.m_deserializeCallback = [](void* value, const Archive::Value* data, void* userData) {
        // atof stops at the slash, so the tag written after the number does no harm.
        static_cast<PropertyTest::TestCurve*>(value)->m_points[1] = static_cast<float>(std::atof(data->asString()));
        *static_cast<int*>(userData) += 1;
    };
    int reads = 0;
    curve.m_deserializeUserData = &reads;
    node.m_curve.m_points[1] = 2.5f;

    const Archive::Value& object = Write(archive, node, "m_curve");
    EXPECT_STREQ(Text(object, "m_data"), "2.5/tag");
    TestNode other;
    NodeProperty& otherCurve = Property(other, "m_curve");
    // Callbacks belong to a record, not to the property type, so the second node needs its own
    // before it can read.
    otherCurve.m_deserializeCallback = curve.m_deserializeCallback;
    otherCurve.m_deserializeUserData = &reads;
    Read(other, "m_curve", object);
    EXPECT_EQ(other.m_curve.m_points[1], 2.5f);
    // The counter is shared by both records, yet only one read took place, and writing must not
    // touch it.
    EXPECT_EQ(reads, 1);

    // An enumeration read by a node class's own reader is still raised to 0.
    NodeProperty& mode = Property(node, "m_mode");
    // This reader ignores the literal and stores -9, so the rise to 0 has to happen after the
    // callback and not while the text is parsed.
    mode.m_deserializeCallback = [](void* value, const Archive::Value*, void*) { *static_cast<Int32*>(value) = -9; };
    Read(node, "m_mode", ObjectWithData(archive, "1"));
    EXPECT_EQ(node.m_mode, PropertyTest::TEST_MODE_A);
}

TEST(NodePropertySerialization, TypesWithoutAFormReportOncePerDirection)
{
    ZorvaTest::LogCapture log;
    Archive archive;
    TestNode node;
    node.m_curve.m_points[0] = 1.0f;
    // Two rounds make two writes and two reads, but each direction reports the type only once.
    for (int i = 0; i < 2; ++i)
    {
        const Archive::Value& object = Write(archive, node, "m_curve");
        // Even without a value form, the object receives both members, so its structure stays the
        // same for every type.
        EXPECT_STREQ(Text(object, "m_data"), "null");
        EXPECT_STREQ(Text(object, "m_flags"), "0");
        Read(node, "m_curve", ObjectWithData(archive, "5"));
    }
    // The literal "5" was offered twice and the member kept its value: an unsupported type is
    // skipped, not zeroed.
    EXPECT_EQ(node.m_curve.m_points[0], 1.0f);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    // The write comes first in each round, so its message leads.
    EXPECT_EQ(messages[0], "Serialize function is not available for node property type `PropertyTest::TestCurve'!");
    EXPECT_EQ(messages[1], "Deserialize function is not available for node property type `PropertyTest::TestCurve'!");
}
