#include "Framework/OS.h"
#include "Support/FileSizeLimit.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

using namespace Framework;

TEST(OS, FormatThousandsGroupsDigitsAndRefusesWhatDoesNotFit)
{
    const struct
    {
        const char* input;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"100000", 16, "100'000"},
        {"7", 16, "7"},
        {"", 16, ""},
        {"1000", 16, "1'000"},
        {"1234567", 16, "1'234'567"},
        {"4294967295", 16, "4'294'967'295"},                 // the longest "%u" text
        {"1234567890123456", 32, "1'234'567'890'123'456"}, // 16 characters is the limit
        {"12345678901234567", 32, "12345678901234567"},      // 17: left alone
        {"1234567", 9, "1234567"},                           // needs 10 bytes: left alone
        {"1234567", 10, "1'234'567"},
    };
    for (const auto& c : cases)
    {
        char buffer[32] = {};
        std::strcpy(buffer, c.input);
        EXPECT_STREQ(FormatThousands(buffer, c.capacity), c.expected) << c.input << " in " << c.capacity;
    }
    char sixteen[16];
    std::snprintf(sixteen, sizeof(sixteen), "%u", 100000u);
    EXPECT_STREQ(FormatThousands(sixteen), "100'000");
}

TEST(OS, CompareNoCaseLowersEveryByte)
{
    const struct
    {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {{".PNG", ".png", true}, {".png", ".pngx", false}, {".pngx", ".png", false},
                 {"", "", true},         {"GlTf", "gLtF", true},   {"a", "b", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(OS, FileWriteTimeIsMillisecondsSince1601)
{
    const ZorvaTest::TempFolder temp("zorva-os");
    ASSERT_FALSE(temp.path().empty());
    const std::string folder = temp.path().string();
    const std::string path = folder + "/file.txt";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    // 2020-01-01 00:00:00.250 UTC.
    const timespec times[2] = {{1577836800, 250000000}, {1577836800, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(OS::GetFileWriteTime(path.c_str()), (1577836800ull + 11644473600ull) * 1000ull + 250ull);

    EXPECT_EQ(OS::GetFileWriteTime((folder + "/missing.txt").c_str()), 0u);
    EXPECT_EQ(OS::GetFileWriteTime(folder.c_str()), 0u) << "a folder is not a file";
    EXPECT_EQ(OS::GetFileWriteTime(nullptr), 0u);
}

TEST(OS, TimeAdvancesWithSleep)
{
    const double before = GetTime();
    OS::Sleep(20);
    const double after = GetTime();
    EXPECT_GE(after - before, 0.019);
    EXPECT_GE(before, 0.0);
}

namespace
{
std::string g_caption;
std::string g_text;
void RecordFatalMessage(const char* caption, const char* text)
{
    g_caption = caption;
    g_text = text;
}
} // namespace

TEST(OS, FatalMessagesGoThroughTheHook)
{
    const OS::FatalMessageHook previous = OS::GetFatalMessageHook();
    OS::SetFatalMessageHook(&RecordFatalMessage);
    OS::ShowFatalMessage("Failed to create OpenGL %d.%d context (0x%x: %s)", 4, 5, 1, "Fatal error");
    OS::SetFatalMessageHook(previous);
    EXPECT_EQ(g_caption, "ZorvaEngine");
    EXPECT_EQ(g_text, "Failed to create OpenGL 4.5 context (0x1: Fatal error)");
}

namespace
{
std::string ReadFile(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

size_t EntryCount(const std::filesystem::path& folder)
{
    return size_t(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}
} // namespace

TEST(OS, ReplaceFileChangesAFileOnlyOnceAllOfItIsWritten)
{
    const ZorvaTest::TempFolder temp("zorva-os");
    ASSERT_FALSE(temp.path().empty());
    const std::string path = (temp.path() / "project.zorva").string();
    const std::string fresh = (temp.path() / "fresh.zorva").string();
    ASSERT_EQ(OS::ReplaceFile(path.c_str(), "old text", 8, true), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string text(4096, 'x');
    {
        // The disk fills up part way through: the old file stays whole, a new one is not made,
        // and no half-written file is left beside them.
        const ZorvaTest::FileSizeLimit full(1000);
        EXPECT_EQ(OS::ReplaceFile(path.c_str(), text.data(), text.size(), true), EFBIG);
        EXPECT_EQ(OS::ReplaceFile(fresh.c_str(), text.data(), text.size(), false), EFBIG);
    }
    EXPECT_EQ(ReadFile(path), "old text");
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(EntryCount(temp.path()), 1u);

    // Replaced whole, with the old file's permissions.
    ASSERT_EQ(OS::ReplaceFile(path.c_str(), text.data(), text.size(), true), 0);
    EXPECT_EQ(ReadFile(path), text);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Through a link the file it names is replaced; the link stays.
    const std::string link = (temp.path() / "link.zorva").string();
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(OS::ReplaceFile(link.c_str(), "linked", 6, true), 0);
    EXPECT_EQ(ReadFile(path), "linked");
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(EntryCount(temp.path()), 2u);

    // A pipe is written to, not replaced.
    const std::string pipe = (temp.path() / "pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(OS::ReplaceFile(pipe.c_str(), "piped", 5, true), 0);
    char piped[8] = {};
    EXPECT_EQ(read(reader, piped, sizeof(piped)), 5);
    close(reader);
    EXPECT_STREQ(piped, "piped");
    ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    EXPECT_EQ(OS::ReplaceFile((temp.path() / "missing/file.zorva").c_str(), "x", 1, true), ENOENT);
}
