#include "Framework/OS.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The name of a write's own new file beside `path`: the extension stays last, so that whoever
// cleans a folder by file type still recognises it.
std::string TemporaryPath(const std::string& path, UInt32 count)
{
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        dot = path.size();
    char marker[48];
    std::snprintf(marker, sizeof(marker), ".%dp%u.tmp", static_cast<int>(getpid()), count);
    return path.substr(0, dot) + marker + path.substr(dot);
}

// Flushes the folder's entry of a renamed file; best effort, as not every file system can.
void SyncFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int ReplaceFile(const char* path, const void* bytes, size_t size, bool syncToDisk)
{
    if (path == nullptr || path[0] == '\0')
        return ENOENT;
    std::string target = path;
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode))
    {
        if (char* resolved = realpath(path, nullptr))
        {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode))
    {
        // No content of its own to lose, and a rename would replace the device or pipe itself.
        const int descriptor = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (descriptor < 0)
            return errno;
        int error = WriteAll(descriptor, bytes, size);
        if (close(descriptor) != 0 && error == 0)
            error = errno;
        return error;
    }
    // Replaced by a rename, a file that may not be written would be overwritten all the same.
    if (exists && access(target.c_str(), W_OK) != 0)
        return errno;

    // Each write makes a name of its own and never opens an existing file: writers sharing a
    // folder (players storing the same program binaries) may write the same file at once.
    static std::atomic<UInt32> s_writeCount{0};
    std::string temporary;
    int descriptor = -1;
    int error = 0;
    for (int attempt = 0; attempt < 4 && descriptor < 0; ++attempt)
    {
        temporary = TemporaryPath(target, s_writeCount.fetch_add(1, std::memory_order_relaxed));
        descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = descriptor < 0 ? errno : 0;
        if (error != 0 && error != EEXIST)
            break;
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
