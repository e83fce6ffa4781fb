/*
 * Pins down how archive text becomes a tree of values, which texts are refused and with what log
 * messages. Most tests write a text to one scratch file, load it through the fixture and look
 * values up by key, while the last two fill an archive directly in memory. Where log output
 * matters, the capture is created before the load, since it has to be listening when the parser
 * reports. The grammar pinned here is looser than JSON in some places and stricter in others, so
 * the expected results must not be derived from the JSON standard.
 */
#include "Framework/Archive.h"
#include "Framework/MediaPaths.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Framework;

namespace
{
// Archive files live in a private search folder, found by name the way the project loader finds them.
class ArchiveTest : public ::testing::Test
{
protected:
    // Every call replaces the same file, so one test can load several texts in a row into the same
    // archive.
    ErrorCode parse(Archive& archive, const std::string& text)
    {
        m_folder.write("test.zorva", text);
        return archive.createFromJSONFile("test.zorva");
    }

    // Gives null for an absent key, which is how a test tells a missing member from one whose text
    // reads "null".
    static const Archive::Value* find(const Archive::Value& value, const char* key)
    {
        return value.findValueForKey(Archive::Key(key));
    }

    ZorvaTest::TempSearchFolder m_folder{"ArchiveTest"};
};

// Nested(2) gives {"a":[[]]}, three containers deep with the object counted. Nested(kMaxDepth) is
// therefore one container too deep, and Nested(kMaxDepth - 1) just fits.
std::string Nested(UInt32 arrays)
{
    return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}
} // namespace

TEST_F(ArchiveTest, RefusesMalformedTextWithTheExactMessage)
{
    const struct
    {
        // Owns its text because Nested() returns a temporary string; a plain pointer to it would
        // dangle once the table is built.
        std::string text;
        const char* message;
    } cases[] = {
        {" \r\n\t ", "Syntax error: the archive file doesn't have a valid root object"},
        {"\xEF\xBB\xBF{}", "Syntax error: the archive file doesn't have a valid root object"},
        {"[1]", "Syntax error: the archive file doesn't have a valid root object"},
        {"{} x", "Syntax error: expected end of file in archive file"},
        {"{}{}", "Syntax error: expected end of file in archive file"},
        {"{\"a\": [,1]}", "Syntax error: unexpected token `,' in archive file"},
        {"{\"a\": [1,,2]}", "Syntax error: unexpected token `,' in archive file"},
        {"{\"a\": [1 2]}", "Syntax error: unexpected literal in archive file"},
        {"{\"a\": 1.5}", "Syntax error: unexpected literal in archive file"},
        {"{a: 1}", "Syntax error: unexpected literal in archive file"},
        {"{\"a\" \"b\"}", "Syntax error: unexpected literal in archive file"},
        {"{\"a\": \"b\": 1}", "Syntax error: unexpected token `\"' in archive file"},
        {"{\"a\":: 1}", "Syntax error: unexpected token `:' in archive file"},
        {"{\"a\":, 1}", "Syntax error: unexpected token `,' in archive file"},
        {"{ {} }", "Syntax error: unexpected token `{' in archive file"},
        {"{ [1] }", "Syntax error: unexpected token `[' in archive file"},
        {"{ ] }", "Syntax error: unexpected token `]' in archive file"},
        {"{\"a\": [1 {}]}", "Syntax error: unexpected token `{' in archive file"},
        {"{\"a\": [[] []]}", "Syntax error: unexpected token `[' in archive file"},
        {"{\"a\": [ } ]}", "Syntax error: unexpected token `}' in archive file"},
        {"{\"a\": [\"k\": 1]}", "Syntax error: unexpected token `:' in archive file"},
        {"{\"a\": [1 :]}", "Syntax error: unexpected token `:' in archive file"},
        {"{\"a\": \"open", "Syntax error: unexpected end-of-file in archive file"},
        {"{\"a\": [1", "Syntax error: unexpected end-of-file in archive file"},
        {Nested(Archive::kMaxDepth), "Syntax error: nesting deeper than 256 levels in archive file"},
    };
    for (const auto& c : cases)
    {
        // A fresh capture per case makes reports[0] the first report of this text, not a leftover
        // from the previous one.
        ZorvaTest::LogCapture capture;
        Archive archive;
        EXPECT_EQ(parse(archive, c.text), ERROR_CODE_INVALID_DATA) << c.text;
        const auto reports = capture.reports();
        // Must stop the test here, as the next line indexes the first report.
        ASSERT_FALSE(reports.empty()) << c.text;
        EXPECT_EQ(reports[0].message, c.message) << c.text;
        // Enclosing levels may add reports of their own after the syntax error, so these are held
        // just to the same code and source file.
        for (const auto& report : reports)
        {
            EXPECT_EQ(report.code, ERROR_CODE_INVALID_DATA);
            EXPECT_EQ(report.file, "Framework/Archive");
        }
    }
}

TEST_F(ArchiveTest, NestedFailuresAreReportedAtEveryLevel)
{
    ZorvaTest::LogCapture capture;
    Archive archive;
    // The colon after "c" is missing, so the literal 1 is unexpected. The error then unwinds from
    // the innermost object through the array "b" and the object "a" to the root, one report per
    // level. The texts quote the failing calls, so rewording those calls in the parser changes
    // this list.
    EXPECT_EQ(parse(archive, "{\"a\": {\"b\": [{\"c\" 1}]}}"), ERROR_CODE_INVALID_DATA);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "Syntax error: unexpected literal in archive file",
                                      "`ParseObject(array.createValueForKey(index++), lexer)' failed",
                                      "`ParseArray(object.createValueForKey(*pendingKey), lexer)' failed",
                                      "`ParseObject(object.createValueForKey(*pendingKey), lexer)' failed",
                                      "`ParseObject(m_root, lexer)' failed",
                                  }));
    // The tree keeps what was built up to the error.
    EXPECT_NE(find(*find(archive.m_root, "a"), "b"), nullptr);

    // One level below the limit still parses.
    capture.clear();
    EXPECT_EQ(parse(archive, Nested(Archive::kMaxDepth - 1)), ERROR_CODE_NONE);
    EXPECT_EQ(capture.failureCount(), 0u);
}

TEST_F(ArchiveTest, EmptyFileAndMissingFile)
{
    ZorvaTest::LogCapture capture;
    Archive archive;
    // Leaves a member behind, so that the next load proves the old tree is dropped.
    ASSERT_EQ(parse(archive, "{\"a\": 1}"), ERROR_CODE_NONE);
    // A file of zero bytes loads as an empty root, whereas one holding just whitespace is refused
    // as having no root object.
    EXPECT_EQ(parse(archive, ""), ERROR_CODE_NONE);
    EXPECT_TRUE(archive.m_root.members().empty());
    EXPECT_EQ(parse(archive, "{}"), ERROR_CODE_NONE);
    EXPECT_TRUE(archive.m_root.members().empty());
    // A missing file is told through the return code alone; the check below finds no failure
    // logged.
    EXPECT_EQ(archive.createFromJSONFile("no-such-file.zorva"), ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_EQ(capture.failureCount(), 0u);
}

TEST_F(ArchiveTest, ObjectAndArrayGrammar)
{
    Archive archive;
    // Between object members commas may be missing, doubled or leading. Arrays are stricter: they
    // need one comma between elements and accept one after the last.
    ASSERT_EQ(parse(archive, "{ ,\"a\": 1 \"a\": 2,, \"b\": 'x', \"d\": [1, 2,], \"e\": [], "
                             "\"f\": null, \"g\": -1, \"h\": \"1.5\", \"c\": }"),
              ERROR_CODE_NONE);
    const Archive::Value& root = archive.m_root;
    // The seven are a, b, d, e, f, g and h; the repeated "a" counts once and keeps its later
    // value.
    EXPECT_EQ(root.members().size(), 7u); // "c" has no value and adds no member
    EXPECT_STREQ(find(root, "a")->asString(), "2");
    EXPECT_EQ(find(root, "c"), nullptr);

    const Archive::Value* d = find(root, "d");
    ASSERT_EQ(d->members().size(), 2u);
    // Kind 0 is a value with members, kind 1 a literal with text.
    EXPECT_EQ(d->m_kind, 0u);
    // Array elements are members keyed by their index, reachable through the text "0" or a number.
    EXPECT_STREQ(find(*d, "0")->asString(), "1");
    EXPECT_STREQ(d->findValueForKey(Archive::Key(1u))->asString(), "2");
    EXPECT_TRUE(find(root, "e")->members().empty());
    // An array has no text and so reads as "null", just like the literal null below; m_kind is
    // what separates them.
    EXPECT_STREQ(find(root, "e")->asString(), "null");

    const Archive::Value* f = find(root, "f");
    EXPECT_EQ(f->m_kind, 1u);
    EXPECT_STREQ(f->asString(), "null");
    EXPECT_STREQ(find(root, "g")->asString(), "-1");
    EXPECT_EQ(find(root, "g")->asUint(), 0u);
    EXPECT_STREQ(find(root, "h")->asString(), "1.5");
}

TEST_F(ArchiveTest, QuotesEscapesAndLongKeys)
{
    const std::string longKey(70, 'k');
    Archive archive;
    ASSERT_EQ(parse(archive, "{'single': 'say \"hi\"', \"double\": \"it's\", \"a\\\"b\\\\c\": \"q\\\"\\n\", \"" + longKey +
                                 "\": 7, \"bare\": 0x1F+7}"),
              ERROR_CODE_INVALID_DATA); // "+7" after "0x1F" is a second literal
    ASSERT_EQ(parse(archive, "{'single': 'say \"hi\"', \"double\": \"it's\", \"a\\\"b\\\\c\": \"q\\\"\\n\", \"" + longKey +
                                 "\": 7, \"bare\": 0x1F}"),
              ERROR_CODE_NONE);
    const Archive::Value& root = archive.m_root;
    EXPECT_STREQ(find(root, "single")->asString(), "say \"hi\"");
    EXPECT_STREQ(find(root, "double")->asString(), "it's");
    // Escapes are not translated: a backslash keeps the next byte as it is.
    const Archive::Value* escaped = find(root, "a\"b\\c");
    ASSERT_NE(escaped, nullptr);
    EXPECT_STREQ(escaped->asString(), "q\"n");
    // The lookup key goes through Key as well, so all 70 characters find a member whose kept name
    // has 63.
    EXPECT_STREQ(find(root, longKey.c_str())->asString(), "7");
    EXPECT_STREQ(find(root, "bare")->asString(), "0x1F");

    // Member names are kept in escaped form, cut at 63 bytes.
    std::vector<std::string> names;
    for (const auto& [hash, member] : root.members())
        names.push_back(member.m_name);
    // The five characters a"b\c become seven, since the quote and the backslash each get a
    // backslash in front.
    EXPECT_NE(std::find(names.begin(), names.end(), "a\\\"b\\\\c"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), std::string(63, 'k')), names.end());
}

TEST_F(ArchiveTest, ArrayMembersComeOutInIndexOrder)
{
    std::string text = "{\"list\": [";
    for (UInt32 i = 0; i < 3000; ++i)
        text += std::to_string(i) + ",";
    text += "]}";
    // Declared before the archive that borrows it, so it outlives it. The digits of 0 to 2999
    // alone take 10 + 180 + 2700 + 8000 = 10890 bytes, well over 4096, which forces the move to
    // owned storage.
    Byte storage[4096];
    Archive archive(storage, sizeof(storage)); // the texts outgrow the borrowed storage
    ASSERT_EQ(parse(archive, text), ERROR_CODE_NONE);
    EXPECT_FALSE(archive.m_storageBlock.isBorrowed());
    UInt32 expected = 0;
    // Order by index is numeric: by text, "10" would come before "2".
    for (const auto& [hash, member] : find(archive.m_root, "list")->members())
    {
        EXPECT_EQ(std::to_string(expected), member.m_name);
        EXPECT_EQ(member.m_value.asUint(), expected);
        ++expected;
    }
    // The loop checks just what it visits, so this catches a list that ends early.
    EXPECT_EQ(expected, 3000u);
}

TEST(Archive, AsUintReadsLeadingDigits)
{
    // Characters before the first digit are skipped and reading ends at the next non-digit, so
    // "x7" gives 7 and "12.9" gives 12. A minus right before the digits gives 0, as does
    // 4294967296, one past the largest 32-bit value.
    const struct
    {
        const char* text;
        UInt32 value;
    } cases[] = {{"42", 42},  {" 42", 42}, {"x7", 7},    {"12ab", 12},         {"12.9", 12},
                 {"-3", 0},   {"", 0},     {"null", 0},  {"4294967296", 0},    {"4294967295", 4294967295u},
                 {"a-1", 0}, {"+5", 5}};
    Archive archive;
    Archive::Value value;
    EXPECT_EQ(value.asUint(), 0u); // no text reads as "null"
    for (const auto& c : cases)
    {
        value.m_literal = archive.addString(c.text);
        value.m_kind = 1;
        EXPECT_EQ(value.asUint(), c.value) << c.text;
    }
}

TEST(Archive, BuildsTreesInMemory)
{
    Archive archive;
    Archive::Value& node = archive.m_root.createValueForKey(Archive::Key("node"));
    Archive::Value& data = node.createValueForKey(Archive::Key("m_data"));
    data.m_literal = archive.addString("0.25");
    data.m_kind = 1;
    node.createValueForKey(Archive::Key("m_flags")).createValueForKey(0u);
    EXPECT_STREQ(archive.m_root.findValueForKey(Archive::Key("node"))->findValueForKey(Archive::Key("m_data"))->asString(),
                 "0.25");

    // Creating an existing key again resets it to an empty value.
    Archive::Value& again = archive.m_root.createValueForKey(Archive::Key("node"));
    // The member is reset in place, so the reference taken earlier stays usable and is used again
    // below.
    EXPECT_EQ(&again, &node);
    EXPECT_TRUE(again.members().empty());
    EXPECT_STREQ(again.asString(), "null");

    Archive::Value moved;
    node.createValueForKey(Archive::Key("x"));
    node.m_kind = 1; // a literal lists no members, whatever a writer left in it
    EXPECT_TRUE(node.members().empty());
    // Back to kind 0, the member "x" shows again: it was hidden, not removed, and the move carries
    // it along.
    node.m_kind = 0;
    moved = std::move(node);
    EXPECT_EQ(moved.members().size(), 1u);
    EXPECT_TRUE(node.members().empty());

    archive.reset();
    EXPECT_TRUE(archive.m_root.members().empty());
    // Resetting also rewinds the text storage, so literals added before must not be read
    // afterwards.
    EXPECT_EQ(archive.m_storage.m_used, 0u);
}
