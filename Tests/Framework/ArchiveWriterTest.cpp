/*
 * Checks the archive writer against the reader: a tree built in memory is written, loaded again
 * and compared level by level. The other tests cover a tree nested too deep, a path that cannot be
 * opened and a write that fails partway, where the previous file has to survive.
 */
#include "Framework/ArchiveWriter.h"
#include "Support/FileSizeLimit.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <string>

using namespace Framework;

namespace
{
// Text and kind must be set together, as a value counts as a literal through its kind. Callers
// pass temporaries, so the archive has to keep its own copy of the text.
void SetLiteral(Archive& archive, Archive::Value& value, const char* text)
{
    value.m_literal = archive.addString(text);
    value.m_kind = 1;
}

// Same members (by hash and key text), kinds and texts at every level.
void ExpectSameTree(const Archive::Value& a, const Archive::Value& b, const std::string& where)
{
    EXPECT_EQ(a.m_kind, b.m_kind) << where;
    EXPECT_STREQ(a.asString(), b.asString()) << where;
    // Has to stop on a mismatch, because the loop advances both iterators but tests just the first
    // for its end.
    ASSERT_EQ(a.members().size(), b.members().size()) << where;
    for (auto i = a.members().begin(), j = b.members().begin(); i != a.members().end(); ++i, ++j)
    {
        EXPECT_EQ(i->first, j->first) << where;
        EXPECT_STREQ(i->second.m_name, j->second.m_name) << where;
        // The path grows on the way down, so a failure names its place, such as
        // "/nested/deeper/x".
        ExpectSameTree(i->second.m_value, j->second.m_value, where + "/" + i->second.m_name);
    }
}
} // namespace

TEST(ArchiveWriter, TextReadsBackIntoTheSameTree)
{
    ZorvaTest::TempSearchFolder folder("ArchiveWriterTest");
    Archive archive;
    Archive::Value& root = archive.m_root;
    // The reader refuses a bare 1.5, so this value survives only if it is written in quotes.
    SetLiteral(archive, root.createValueForKey(Archive::Key("fraction")), "1.5");
    SetLiteral(archive, root.createValueForKey(Archive::Key("negative")), "-3");
    SetLiteral(archive, root.createValueForKey(Archive::Key("quotes")), "say \"hi\" 'there' \\ back");
    // The reader turns a backslash followed by n into a plain n, so line breaks and tabs have to
    // reach the file as raw bytes.
    SetLiteral(archive, root.createValueForKey(Archive::Key("lines")), "one\r\ntwo\r\n\tthree");
    // Must come back as a literal with empty text, not as a value that reads "null".
    SetLiteral(archive, root.createValueForKey(Archive::Key("empty text")), "");
    SetLiteral(archive, root.createValueForKey(Archive::Key("key with \"quote\" and \\")), "v");
    // Cut at 63 bytes right after the backslash put before the quote: the key ends in a lone one.
    SetLiteral(archive, root.createValueForKey(Archive::Key((std::string(62, 'k') + "\"tail").c_str())), "cut");
    root.createValueForKey(Archive::Key("empty object"));
    Archive::Value& list = root.createValueForKey(Archive::Key("list"));
    for (UInt32 i = 0; i < 3; ++i)
        SetLiteral(archive, list.createValueForKey(i), std::to_string(i * 10).c_str());
    Archive::Value& nested = root.createValueForKey(Archive::Key("nested")).createValueForKey(Archive::Key("deeper"));
    SetLiteral(archive, nested.createValueForKey(Archive::Key("x")), "0.100000001");

    // Writing takes the full path, while reading finds the bare name through the search folder.
    ASSERT_EQ(WriteArchiveFile(archive, folder.path("tree.zorva").c_str()), 0);
    Archive read;
    ASSERT_EQ(read.createFromJSONFile("tree.zorva"), 0);
    ExpectSameTree(archive.m_root, read.m_root, "");

    Archive empty;
    std::string text;
    ASSERT_EQ(WriteArchiveText(empty, text), 0);
    EXPECT_EQ(text, "{}\n");
}

TEST(ArchiveWriter, RefusesWhatTheReaderCouldNotRead)
{
    ZorvaTest::LogCapture log;
    Archive archive;
    Archive::Value* value = &archive.m_root;
    // Hangs kMaxDepth + 1 values below the root, each the sole member of the one above.
    for (UInt32 i = 0; i < Archive::kMaxDepth + 1; ++i)
        value = &value->createValueForKey(Archive::Key("a"));
    std::string text;
    EXPECT_EQ(WriteArchiveText(archive, text), ERROR_CODE_INVALID_DATA);

    Archive small;
    EXPECT_EQ(WriteArchiveFile(small, "/nonexistent-folder/tree.zorva"), ERROR_CODE_CANNOT_ACQUIRE);
    EXPECT_TRUE(log.contains("Unable to write file `/nonexistent-folder/tree.zorva' (No such file or directory)"));
}

TEST(ArchiveWriter, AFileThatCannotBeWrittenWholeStaysAsItWas)
{
    ZorvaTest::TempSearchFolder folder("ArchiveWriterFull");
    Archive archive;
    // 4096 characters cannot fit under the limit of 1000 bytes set below, so the write fails after
    // it has begun.
    SetLiteral(archive, archive.m_root.createValueForKey(Archive::Key("text")), std::string(4096, 'x').c_str());
    folder.write("tree.zorva", "{ \"old\": \"tree\" }");
    ZorvaTest::LogCapture log;
    {
        // Held in its own scope so that the limit ends before the file is read back.
        const ZorvaTest::FileSizeLimit full(1000);
        EXPECT_EQ(WriteArchiveFile(archive, folder.path("tree.zorva").c_str()), ERROR_CODE_CANNOT_ACQUIRE);
    }
    EXPECT_TRUE(log.contains("Unable to write file `" + folder.path("tree.zorva") + "' (File too large)"));
    Archive read;
    // The old tree still parses whole, so the failed write neither cut nor replaced the target.
    ASSERT_EQ(read.createFromJSONFile("tree.zorva"), 0);
    EXPECT_STREQ(read.m_root.findValueForKey(Archive::Key("old"))->asString(), "tree");
}
