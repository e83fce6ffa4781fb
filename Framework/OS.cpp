#include "Framework/OS.h"

#include "Framework/Hash.h"
#include "Framework/Map.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

// Hybrid-graphics drivers look these exports up to pick the discrete GPU. Meaningless on this
// platform, exported anyway so the program looks the same to such drivers everywhere.
extern "C" {
__attribute__((visibility("default"), used)) Framework::UInt32 NvOptimusEnablement = 1;
__attribute__((visibility("default"), used)) int AmdPowerXpressRequestHighPerformance = 1;
}

namespace Framework
{
namespace
{
UInt64 MonotonicMicroseconds() { return OS::GetMonotonicNanoseconds() / 1000u; }

void DefaultFatalMessage(const char* caption, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
}

constinit OS::FatalMessageHook g_fatalMessageHook = &DefaultFatalMessage;

// Seconds between 1601-01-01 and 1970-01-01.
constexpr UInt64 kFileTimeEpochOffset = 11644473600ull;

// 0, or the errno of the first write that failed.
int WriteAll(int descriptor, const void* bytes, size_t size)
{
    const char* next = static_cast<const char*>(bytes);
    while (size > 0)
    {
        const ssize_t written = write(descriptor, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        next += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

// The folder of a path and the name in it.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows links to the file they name, made or not: a link to a file not made yet names the file
// to make (realpath gives nothing there). Only the last part matters, as the system follows the
// folders' links itself. 0, or the errno of a link that cannot be read or loops.
int FollowLinks(std::string& path)
{
    for (int hop = 0; hop < 40; ++hop) // the system's own limit on links in a path
    {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return 0;
        char text[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), text, sizeof(text));
        if (length < 0)
            return errno;
        if (static_cast<size_t>(length) >= sizeof(text))
            return ENAMETOOLONG;
        const std::string named(text, static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        path = named.starts_with('/') || slash == std::string::npos ? named : path.substr(0, slash + 1) + named;
    }
    return ELOOP;
}

// The temporary's name is ".<part>.<process>.<count>.tmp": hidden, and ending in ".tmp" so that
// nothing takes it for the file it replaces. <part> is the file's name, or where that leaves the
// temporary's too long for the folder, its start and a hash of the whole, so that the pattern
// still belongs to this one file.
constexpr size_t kLongestTemporaryMarks = 1 + 1 + 10 + 1 + 10 + 4; // ".", ".<int>", ".<count>", ".tmp"

std::string TemporaryNamePart(const std::string& folder, const std::string& name)
{
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t longest = (limit > 0 ? static_cast<size_t>(limit) : NAME_MAX) - kLongestTemporaryMarks;
    if (name.size() <= longest)
        return name;
    char hash[24];
    std::snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(HashName(name.c_str())));
    const size_t kept = longest > std::strlen(hash) ? longest - std::strlen(hash) : 0;
    return name.substr(0, kept) + hash;
}

std::string TemporaryPath(const std::string& folder, const std::string& part, UInt32 count)
{
    char marks[32];
    std::snprintf(marks, sizeof(marks), ".%d.%u.tmp", static_cast<int>(getpid()), count);
    return folder + "/." + part + marks;
}

// Removes the temporaries of this file's earlier writes whose process is gone: a write killed
// part-way leaves its temporary behind, and the next one would otherwise never know it. A live
// process's (another player's, this one's other threads') stays, as does every other name.
void RemoveAbandonedTemporaries(const std::string& folder, const std::string& part)
{
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return;
    const int descriptor = dirfd(directory);
    while (const dirent* entry = readdir(directory))
    {
        size_t partLength = 0;
        Int32 process = 0;
        if (!OS::ParseTemporaryName(entry->d_name, partLength, process) || partLength != part.size() ||
            std::memcmp(entry->d_name + 1, part.data(), partLength) != 0 || process == getpid())
            continue;
        if (kill(process, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info;
        if (fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(descriptor, entry->d_name, 0);
    }
    closedir(directory);
}

// Writes over the file itself: a device or pipe (`oldSize` < 0), which a rename would replace, or
// a regular file in a folder where no new file can be made. A regular file is not cut first but
// written over and then cut to the new length, and the room it grows by is claimed before the
// first byte changes, so that a full disk fails with the file as it was.
int WriteInPlace(const std::string& path, const void* bytes, size_t size, bool syncToDisk, off_t oldSize)
{
    const bool regular = oldSize >= 0;
    const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC | (regular ? 0 : O_TRUNC));
    if (descriptor < 0)
        return errno;
    int error = 0;
    const off_t newSize = static_cast<off_t>(size);
    if (regular && newSize > oldSize && fallocate(descriptor, 0, oldSize, newSize - oldSize) != 0)
    {
        // A file system that cannot claim room ahead is written as it is.
        error = errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? errno : 0;
        if (error != 0)
            static_cast<void>(ftruncate(descriptor, oldSize));
    }
    if (error == 0)
        error = WriteAll(descriptor, bytes, size);
    if (error == 0 && regular && ftruncate(descriptor, newSize) != 0)
        error = errno;
    if (error == 0 && regular && syncToDisk && fsync(descriptor) != 0)
        error = errno;
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    return error;
}

// Whether this process has yet to tell that it saves `path` in place.
bool FirstSaveInPlace(const std::string& path)
{
    static std::mutex s_mutex;
    static Map<UInt64, bool> s_told;
    const std::lock_guard<std::mutex> lock(s_mutex);
    return s_told.emplace(HashName(path.c_str()), true).second;
}

// Flushes the folder's entry of a renamed file; best effort, as not every file system can.
void SyncFolder(const std::string& path)
{
    const int descriptor = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    fsync(descriptor);
    close(descriptor);
}
} // namespace

double GetTime()
{
    static const UInt64 s_origin = MonotonicMicroseconds();
    return static_cast<double>(MonotonicMicroseconds() - s_origin) / 1000000.0;
}

bool CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

char* FormatThousands(char* text, size_t capacity)
{
    constexpr size_t kMaxDigits = 16;
    const size_t n = strnlen(text, capacity);
    if (n == 0 || n > kMaxDigits || n + (n - 1) / 3 + 1 > capacity)
        return text;
    char digits[kMaxDigits];
    std::memcpy(digits, text, n);
    char* out = text;
    for (size_t k = 0; k < n; ++k)
    {
        if (k > 0 && (n - k) % 3 == 0)
            *out++ = '\'';
        *out++ = digits[k];
    }
    *out = '\0';
    return text;
}

namespace OS
{
UInt64 GetMonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<UInt64>(now.tv_sec) * 1000000000ull + static_cast<UInt64>(now.tv_nsec);
}

void Sleep(UInt32 milliseconds)
{
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

UInt64 GetFileWriteTime(const char* path)
{
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    if (info.st_mtim.tv_sec < 0)
        return 0;
    const UInt64 seconds = static_cast<UInt64>(info.st_mtim.tv_sec) + kFileTimeEpochOffset;
    return seconds * 1000u + static_cast<UInt64>(info.st_mtim.tv_nsec) / 1000000u;
}

bool ParseTemporaryName(const char* entry, size_t& partLength, Int32& process)
{
    // From the end: ".tmp", the count's digits, ".", the process's digits, ".".
    const size_t length = std::strlen(entry);
    if (length < 9 || entry[0] != '.' || std::strcmp(entry + length - 4, ".tmp") != 0)
        return false;
    size_t end = length - 4;
    Int64 numbers[2] = {};
    for (Int64& number : numbers)
    {
        size_t start = end;
        while (start > 1 && start + 10 > end && entry[start - 1] >= '0' && entry[start - 1] <= '9')
            --start;
        if (start == end || start <= 1 || entry[start - 1] != '.')
            return false;
        for (size_t i = start; i < end; ++i)
            number = number * 10 + (entry[i] - '0');
        end = start - 1;
    }
    if (end <= 1 || numbers[1] <= 0 || numbers[1] > INT32_MAX)
        return false;
    partLength = end - 1;
    process = static_cast<Int32>(numbers[1]);
    return true;
}

int ReplaceFile(const char* path, const void* bytes, size_t size, bool syncToDisk)
{
    if (path == nullptr || path[0] == '\0')
        return ENOENT;
    std::string target = path;
    if (const int error = FollowLinks(target))
        return error;
    struct stat info;
    const bool exists = stat(target.c_str(), &info) == 0;
    // No content of its own to lose, and a rename would replace the device or pipe itself.
    if (exists && !S_ISREG(info.st_mode))
        return WriteInPlace(target, bytes, size, false, -1);
    // Replaced by a rename, a file that may not be written would be overwritten all the same.
    if (exists && access(target.c_str(), W_OK) != 0)
        return errno;

    const std::string folder = FolderOf(target);
    const std::string part = TemporaryNamePart(folder, NameOf(target));
    RemoveAbandonedTemporaries(folder, part);
    // Each write makes a name of its own and never opens an existing file: writers sharing a
    // folder (players storing the same program binaries) may write the same file at once.
    static std::atomic<UInt32> s_writeCount{0};
    std::string temporary;
    int descriptor = -1;
    int error = 0;
    for (int attempt = 0; attempt < 4 && descriptor < 0; ++attempt)
    {
        temporary = TemporaryPath(folder, part, s_writeCount.fetch_add(1, std::memory_order_relaxed));
        descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = descriptor < 0 ? errno : 0;
        if (error != 0 && error != EEXIST)
            break;
    }
    if (descriptor < 0 && error == EACCES && exists)
    {
        // A file the user may write in a folder the user may not: still saved, as it was before
        // saves made a new file, but a crash part-way can now leave it cut. Told once a file.
        if (FirstSaveInPlace(target))
            FW_WARN("Unable to make a new file beside `%s' (%s); it is written in place, so a save cut short "
                    "leaves it cut",
                    target.c_str(), std::strerror(error));
        return WriteInPlace(target, bytes, size, syncToDisk, info.st_size);
    }
    if (descriptor < 0)
        return error;
    if (exists)
    {
        // Best effort: only root may give the new file to another owner; it stays the writer's.
        const bool ownerKept = fchown(descriptor, info.st_uid, info.st_gid) == 0;
        static_cast<void>(ownerKept);
        fchmod(descriptor, info.st_mode & 07777);
    }
    error = WriteAll(descriptor, bytes, size);
    if (error == 0 && syncToDisk && fsync(descriptor) != 0)
        error = errno;
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        unlink(temporary.c_str());
        return error;
    }
    if (syncToDisk)
        SyncFolder(target);
    return 0;
}

bool GetWorkingDirectory(char* buffer, size_t capacity)
{
    if (capacity == 0 || getcwd(buffer, capacity) == nullptr)
    {
        if (capacity)
            buffer[0] = '\0';
        return false;
    }
    return true;
}

bool GetExecutablePath(char* buffer, size_t capacity)
{
    if (capacity == 0)
        return false;
    const ssize_t length = readlink("/proc/self/exe", buffer, capacity);
    // readlink does not terminate and silently truncates: a full buffer means it may not fit.
    if (length <= 0 || static_cast<size_t>(length) >= capacity)
    {
        buffer[0] = '\0';
        return false;
    }
    buffer[length] = '\0';
    return true;
}

UInt32 GetCurrentThreadId() { return static_cast<UInt32>(gettid()); }

UInt32 GetLogicalProcessorCount()
{
    const int count = SDL_GetCPUCount();
    return count > 0 ? static_cast<UInt32>(count) : 1u;
}

void* GetNativeWindowHandle(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info))
        return nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
#endif
    return nullptr;
}

void SetProcessDpiAware() {}

void SetFatalMessageHook(FatalMessageHook hook) { g_fatalMessageHook = hook ? hook : &DefaultFatalMessage; }

FatalMessageHook GetFatalMessageHook() { return g_fatalMessageHook; }

void ShowFatalMessage(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_fatalMessageHook("ZorvaEngine", text);
}

Semaphore::Semaphore() { sem_init(&m_semaphore, 0, 0); }

Semaphore::~Semaphore() { sem_destroy(&m_semaphore); }

void Semaphore::release(UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        while (sem_post(&m_semaphore) != 0)
        {
        }
}

void Semaphore::wait()
{
    while (sem_wait(&m_semaphore) != 0)
    {
    }
}
} // namespace OS
} // namespace Framework
