/*
 * Checks the operating system helpers: digit grouping, case-blind comparison, file times, the
 * clock, fatal messages and, at most length, ReplaceFile. The save tests arrange a folder, save
 * into it and compare the returned errno value, the file's contents and the folder's entries, so a
 * stray temporary file counts as a failure. Full disks are imitated by a limit on file size, and
 * cases that depend on permissions run in a forked child without root's rights. A child also plays
 * the process that is killed during a save.
 */
#include "Framework/OS.h"
#include "Support/FileSizeLimit.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include "Support/LogCapture.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace Framework;

TEST(OS, FormatThousandsGroupsDigitsAndRefusesWhatDoesNotFit)
{
    const struct
    {
        const char* input;
        size_t capacity;
        // Seven digits need two separators and a terminator, 7 + 2 + 1 = 10 bytes, so a capacity
        // of 9 leaves the text as it was. Nothing is ever cut or half grouped.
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
    // With no capacity passed, a 16-byte buffer has to do. It is enough for a 32-bit number:
    // 4'294'967'295 takes 13 characters and a terminator.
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
    // 11644473600 is the number of seconds from 1601 to 1970, where Unix time starts. The
    // 250000000 nanoseconds become the last 250 milliseconds.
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
    // One millisecond less than was asked for, to allow for rounding and for differences between
    // the clocks.
    EXPECT_GE(after - before, 0.019);
    EXPECT_GE(before, 0.0);
}

namespace
{
// The hook receives only the caption and the text, so it leaves them in globals for the test to
// read.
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
    // Put back before the checks, so the recorder does not stay installed for later tests.
    OS::SetFatalMessageHook(previous);
    EXPECT_EQ(g_caption, "ZorvaEngine");
    EXPECT_EQ(g_text, "Failed to create OpenGL 4.5 context (0x1: Fatal error)");
}

namespace
{
// A file that cannot be opened gives an empty string, the same as an empty file. Where the
// difference matters, the tests also check that the file exists or list the folder.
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

// Counts names directly in the folder, hidden ones included. A link counts as one entry, whatever
// it points to.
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
    // Set to a mode that a newly created file is unlikely to get, so that finding it later shows
    // it was carried over.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string text(4096, 'x');
    {
        // The disk fills up part way through: the old file stays whole, a new one is not made,
        // and no half-written file is left beside them.
        const ZorvaTest::FileSizeLimit full(1000);
        // The 4096 bytes pass the limit of 1000. Getting EFBIG back, rather than being ended by
        // SIGXFSZ, relies on that signal not having its default action while the limit is in
        // place.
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
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Through a link the file it names is replaced; the link stays.
    const std::string link = (temp.path() / "link.zorva").string();
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(OS::ReplaceFile(link.c_str(), "linked", 6, true), 0);
    EXPECT_EQ(ReadFile(path), "linked");
    // lstat describes the link itself; stat would follow it and could not tell whether the link
    // had been replaced by a file.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(EntryCount(temp.path()), 2u);

    // A pipe is written to, not replaced.
    const std::string pipe = (temp.path() / "pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The reading end is opened first and without blocking, since opening a pipe for writing
    // normally waits for a reader. It stays open during the save, so the five bytes wait in the
    // pipe.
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

namespace
{
namespace fs = std::filesystem;

// What two saves of the same text gave, and how many warnings they made together.
struct SavesResult
{
    // -1 is neither an errno value nor a count, so a result that never arrived cannot pass for a
    // real one. Plain ints also let the struct cross a pipe as raw bytes.
    int first = -1;
    int second = -1;
    int warnings = -1;
};

// The second save shows whether the first left something that gets in its way, and whether a
// warning is repeated: one warning for the pair means the second save was silent.
SavesResult SaveTwice(const std::string& path, const std::string& text, size_t sizeLimit)
{
    const ZorvaTest::LogCapture log;
    SavesResult result;
    {
        // The limit exists only inside this block and only for a nonzero size, so it is lifted
        // before the reports are read.
        std::optional<ZorvaTest::FileSizeLimit> full;
        if (sizeLimit != 0)
            full.emplace(sizeLimit);
        result.first = OS::ReplaceFile(path.c_str(), text.data(), text.size(), true);
        result.second = OS::ReplaceFile(path.c_str(), text.data(), text.size(), true);
    }
    result.warnings = int(log.reports().size());
    return result;
}

constexpr int kCannotDropRights = 2;

// SaveTwice as an ordinary user (root passes every permission check): in a child that drops
// root's rights first. The child's exit code: 0, or kCannotDropRights.
int SaveTwiceAsUser(const std::string& path, const std::string& text, size_t sizeLimit, SavesResult& result)
{
    constexpr uid_t kNobody = 65534;
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    // The child works on its own copy of memory, so its result has to come back through the pipe.
    // It leaves by _exit, which skips the exit handlers and buffered output inherited from the
    // test program.
    const pid_t child = fork();
    if (child == 0)
    {
        close(channel[0]);
        // The user id goes last: once it is given up, the process may no longer change its groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(kCannotDropRights);
        const SavesResult saved = SaveTwice(path, text, sizeLimit);
        _exit(write(channel[1], &saved, sizeof(saved)) == ssize_t(sizeof(saved)) ? 0 : 1);
    }
    // Closed before reading. While the parent held a writing end, its read would wait forever on a
    // child that ended without sending anything.
    close(channel[1]);
    if (child > 0 && read(channel[0], &result, sizeof(result)) != ssize_t(sizeof(result)))
        result = SavesResult();
    close(channel[0]);
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    // If fork failed, status is still -1, whose low seven bits are not 0, so it does not count as
    // a normal exit and the answer is -1. A child ended by a signal gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder's entries by name, in byte order, a link's with '@' after it.
std::string Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string() + (entry.is_symlink() ? "@" : ""));
    // The directory iterator promises no order, so the names are sorted to compare with a fixed
    // text.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names)
        listing += (listing.empty() ? "" : " ") + name;
    return listing;
}

void OldFile(const fs::path& folder, const std::string& name)
{
    std::ofstream(folder / name) << "old text";
    // Set by chmod, past the umask, so that the user the child becomes may write a file that root
    // created.
    chmod((folder / name).c_str(), 0666);
}

void InAFolderNobodyWrites(const fs::path& folder, const std::string& name)
{
    OldFile(folder, name);
    // The folder is closed last, because the old file could not be created in it afterwards. Now
    // no new file can be made or renamed here, while the old one can still be written in place.
    chmod(folder.c_str(), 0555);
}

void AFileNobodyWritesInSuchAFolder(const fs::path& folder, const std::string& name)
{
    InAFolderNobodyWrites(folder, name);
    chmod((folder / name).c_str(), 0444);
}

void ALinkToAFileNotMadeYet(const fs::path& folder, const std::string& name)
{
    // The target is relative, so it is resolved from the link's own folder.
    fs::create_symlink("made.zorva", folder / name);
}

void AChainOfLinksToAFileNotMadeYet(const fs::path& folder, const std::string& name)
{
    // The first link is absolute and the second relative, so following the chain has to handle
    // both kinds.
    fs::create_symlink(folder / "second.zorva", folder / name);
    fs::create_symlink("made.zorva", folder / "second.zorva");
}

// A save of the file that a crash ends part-way: past 1000 bytes, writing raises the signal
// that ends a process. What it leaves must not pass for a project.
void ASaveKilledPartWay(const fs::path& folder, const std::string& name)
{
    OldFile(folder, name);
    const pid_t child = fork();
    if (child == 0)
    {
        // With the signal ignored, the write would return EFBIG and the save could tidy up after
        // itself. The default action ends the process in the middle of the write.
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{0, 0};
        // A limit of 0 keeps the killed child from leaving a core file, which could otherwise be
        // counted among the folder's entries.
        setrlimit(RLIMIT_CORE, &limit);
        limit = {1000, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string text(4096, 'k');
        OS::ReplaceFile((folder / name).c_str(), text.data(), text.size(), true);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    size_t leftOver = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        const std::string left = entry.path().filename().string();
        if (left == name)
            continue;
        ++leftOver;
        // The leftover is a hidden .tmp name that carries the process id of the save, here the
        // child's. The saved file's own name is not looked for, since one of 255 bytes leaves no
        // room for additions.
        EXPECT_TRUE(left.starts_with(".") && left.ends_with(".tmp") &&
                    left.find("." + std::to_string(child) + ".") != std::string::npos)
            << left;
    }
    EXPECT_EQ(leftOver, 1u);
}

// Beside the killed save's file: another live process's (pid 1's), and names of other patterns.
void ASaveKilledPartWayAmongOthers(const fs::path& folder, const std::string& name)
{
    ASaveKilledPartWay(folder, name);
    // The first name fits the pattern but belongs to pid 1, which is running. The other three
    // carry an id beyond Linux's highest and differ in the ending, the leading dot or the saved
    // file's name. The next save must leave all four and remove only the killed save's file.
    for (const std::string& other : {"." + name + ".1.5.tmp", "." + name + ".2147483646.1.tmp.zorva",
                                     name + ".2147483646.1.tmp", std::string(".other.zorva.2147483646.1.tmp")})
        std::ofstream(folder / other) << "not ours to remove";
}
} // namespace

// Saves at the edges of making a new file and renaming it over the old one, each in a folder of
// its own; both saves of a case give its code, the file then holds the new text or, on failure,
// what it held before.
TEST(OS, ReplaceFileSavesWhereANewFileCannotBeMadeAsBeforeAndLeavesNothingBehind)
{
    const std::string name250 = std::string(244, 'n') + ".zorva";
    // 255 bytes is the usual limit for a name on Linux. Adding a dot, a process id and .tmp to
    // either name goes beyond it, so the temporary file's name cannot simply extend the original.
    const std::string name255 = std::string(249, 'n') + ".zorva";
    struct SaveCase
    {
        const char* what;
        std::string name; // of the file saved
        void (*arrange)(const fs::path& folder, const std::string& name);
        bool asUser;
        size_t sizeLimit; // bytes a file may have, as on a full disk; 0 for no limit
        int error;
        int warnings;
        std::string listing; // of the folder afterwards
    };
    // Where the folder is closed to the user, a save succeeds with one warning for the pair if the
    // file itself is writable. With 16 bytes allowed it must return EFBIG and leave "old text"
    // whole, and a file closed as well gives EACCES without a warning.
    const SaveCase cases[] = {
        {"a file the user may write, in a folder the user may not", "project.zorva", &InAFolderNobodyWrites, true, 0,
         0, 1, "project.zorva"},
        {"the same on a full disk", "project.zorva", &InAFolderNobodyWrites, true, 16, EFBIG, 1, "project.zorva"},
        {"a file the user may not write, in such a folder", "project.zorva", &AFileNobodyWritesInSuchAFolder, true, 0,
         EACCES, 0, "project.zorva"},
        {"a name of 250 bytes", name250, &OldFile, false, 0, 0, 0, name250},
        {"a name of 255 bytes", name255, &OldFile, false, 0, 0, 0, name255},
        {"a link to a file not made yet", "link.zorva", &ALinkToAFileNotMadeYet, false, 0, 0, 0,
         "link.zorva@ made.zorva"},
        {"a chain of links to one", "link.zorva", &AChainOfLinksToAFileNotMadeYet, false, 0, 0, 0,
         "link.zorva@ made.zorva second.zorva@"},
        {"a save killed part-way before", "project.zorva", &ASaveKilledPartWayAmongOthers, false, 0, 0, 0,
         ".other.zorva.2147483646.1.tmp .project.zorva.1.5.tmp .project.zorva.2147483646.1.tmp.zorva project.zorva "
         "project.zorva.2147483646.1.tmp"},
        {"the same with a name of 255 bytes", name255, &ASaveKilledPartWay, false, 0, 0, 0, name255},
    };
    const ZorvaTest::TempFolder temp("zorva-save");
    ASSERT_FALSE(temp.path().empty());
    // The user the child becomes must be able to pass through this folder to reach the one of its
    // case.
    ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);
    const std::string text = "new text, longer than a full disk's 16 bytes";
    bool asUserSkipped = false;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const SaveCase& c = cases[i];
        const fs::path folder = temp.path() / std::to_string(i);
        fs::create_directory(folder);
        c.arrange(folder, c.name);
        // Read after arranging, so a case that fails is compared with what it started from. For a
        // link to a file not made yet this is empty.
        const std::string before = ReadFile((folder / c.name).string());
        SavesResult result;
        if (c.asUser)
        {
            const int child = SaveTwiceAsUser((folder / c.name).string(), text, c.sizeLimit, result);
            // Noted and passed over instead of failing, so the remaining cases still run.
            asUserSkipped |= child == kCannotDropRights;
            if (child == kCannotDropRights)
                continue;
            ASSERT_EQ(child, 0) << c.what;
        }
        else
            result = SaveTwice((folder / c.name).string(), text, c.sizeLimit);
        // Gives the owner back the right to write to the folder, without which an ordinary user
        // could not remove its entries.
        chmod(folder.c_str(), 0755);
        EXPECT_EQ(result.first, c.error) << c.what << ": " << std::strerror(result.first);
        EXPECT_EQ(result.second, c.error) << c.what << ": " << std::strerror(result.second);
        EXPECT_EQ(result.warnings, c.warnings) << c.what;
        EXPECT_EQ(ReadFile((folder / c.name).string()), c.error == 0 ? text : before) << c.what;
        // The listing catches what the contents cannot show: a leftover temporary file, a link
        // turned into a file, or a neighbour's file that was removed.
        EXPECT_EQ(Listing(folder), c.listing) << c.what;
    }
    // Raised after the loop, so the cases that need no other user have been checked by then.
    if (asUserSkipped)
        GTEST_SKIP() << "the cases as an ordinary user were skipped: this process cannot drop root's rights";
}
