#include "Framework/OS.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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
