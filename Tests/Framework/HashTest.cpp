/*
 * Fixes the numeric results of name hashing and hash combining, then checks the type records that
 * build on them. A record carries a name, a hash and a size, and two records are the same type
 * when their hashes agree, so a changed hash function would change type identity too.
 */
#include "Framework/Hash.h"
#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"
#include "Framework/ValueTypeRecords.h"

#include <gtest/gtest.h>

using namespace Framework;

TEST(HashName, MatchesTheFixedValues)
{
    // Each step multiplies the hash so far by 65599 and adds the next byte. For "abc": 97 * 65599
    // + 98 = 6363201, then 6363201 * 65599 + 99 = 417419622498.
    const struct
    {
        const char* text;
        UInt64 hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"abc", 417419622498ull},
        {"\xE9", 0xFFFFFFFFFFFFFFE9ull}, // bytes of 0x80 and above count as negative
        {"\x80" "a", 0xFFFFFFFFFFFFFF80ull * 65599u + 97},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(HashName(c.text), c.hash) << c.text;
        // The overload taking a length must agree with the one that looks for the terminator.
        EXPECT_EQ(HashName(c.text, std::char_traits<char>::length(c.text)), c.hash) << c.text;
    }
    static_assert(HashName("abc") == 0x613025F862ull, "usable at compile time");
}

TEST(HashName, CombineUsesLogicalShiftsAndWraps)
{
    EXPECT_EQ(HashCombine(0, 0), 0x9e3779b9ull);
    const UInt64 a = 0x8000000000000001ull; // top bit set: an arithmetic shift would differ
    EXPECT_EQ(HashCombine(a, 5), a ^ (5 + 0x9e3779b9ull + (a << 6) + (a >> 2)));
    // XOR with a removes the outer term and leaves the sum. Shifting a left by 6 drops the top bit
    // and leaves 0x40; shifting right by 2 gives 0x2000000000000000, where an arithmetic shift
    // would give 0xE000000000000000.
    EXPECT_EQ(HashCombine(a, 5) ^ a, 0x9e3779b9ull + 5 + 0x40ull + 0x2000000000000000ull);
}

namespace Framework
{
namespace TestTypes
{
struct Widget
{
    UInt64 m_a;
    UInt32 m_b;
};
enum class Mode : UInt32
{
    MODE_A,
};
} // namespace TestTypes
// Used inside Framework, so the recorded name starts at TestTypes, without the outer namespace.
FW_TYPE_RECORD(TestTypes::Widget);
FW_ENUM_TYPE_RECORD(TestTypes::Mode);
} // namespace Framework

TEST(TypeRecord, NamesHashesAndSizes)
{
    const TypeRecord& widget = GetTypeRecord<TestTypes::Widget>();
    EXPECT_STREQ(widget.m_name, "TestTypes::Widget");
    EXPECT_EQ(widget.m_hash, HashName("TestTypes::Widget"));
    // 8 + 4 bytes of members, padded to 16 for the alignment of the 64-bit one.
    EXPECT_EQ(widget.m_size, 16u);

    const TypeRecord& mode = GetTypeRecord<TestTypes::Mode>();
    // Enums share this display name, so the hash of the real type name is what tells them apart.
    EXPECT_STREQ(mode.m_name, "enum");
    EXPECT_EQ(mode.m_hash, HashName("TestTypes::Mode"));
    EXPECT_EQ(mode.m_size, 4u);

    const TypeRecord& logger = GetTypeRecord<Internal::Logger>();
    EXPECT_STREQ(logger.m_name, "Internal::Logger");
    EXPECT_EQ(logger.m_size, 1u);

    const struct
    {
        const TypeRecord& record;
        const char* name;
        UInt32 size;
    } values[] = {
        {GetTypeRecord<bool>(), "bool", 1},         {GetTypeRecord<char>(), "char", 1},
        {GetTypeRecord<Int8>(), "int8", 1},         {GetTypeRecord<UInt16>(), "uint16", 2},
        {GetTypeRecord<Int32>(), "int", 4},         {GetTypeRecord<UInt32>(), "uint", 4},
        {GetTypeRecord<Int64>(), "int64", 8},       {GetTypeRecord<double>(), "double", 8},
        {GetTypeRecord<glm::vec3>(), "glm::vec3", 12}, {GetTypeRecord<glm::uvec4>(), "glm::uvec4", 16},
    };
    for (const auto& v : values)
    {
        EXPECT_STREQ(v.record.m_name, v.name);
        EXPECT_EQ(v.record.m_hash, HashName(v.name)) << v.name;
        EXPECT_EQ(v.record.m_size, v.size) << v.name;
    }
}

TEST(TypeRecord, IdentityIsTheHashNotTheAddress)
{
    // Same name and hash at another address, as a second definition of the record would have.
    const TypeRecord copy{"TestTypes::Widget", HashName("TestTypes::Widget"), 16};
    EXPECT_TRUE(copy.isSameType(GetTypeRecord<TestTypes::Widget>()));
    EXPECT_FALSE(copy.isSameType(GetTypeRecord<TestTypes::Mode>()));
}
