#pragma once

#include "Framework/Logger.h"

#include <semaphore.h>

#include <cstddef>

struct SDL_Window;

namespace Framework
{
// Seconds on the monotonic clock since the first call, at microsecond resolution. The first call
// fixes the origin; the application's constructor makes it before main.
double GetTime();

// Byte-wise comparison after the C library's tolower on every byte of both texts.
bool CompareNoCase(const char* a, const char* b);

// Rewrites a decimal text in place with "'" between groups of three digits: 1234567 becomes
// 1'234'567. Texts longer than 16 characters, and buffers too small for the grouped text
// (n + (n - 1) / 3 + 1 bytes), are left unchanged. Returns `text`.
char* FormatThousands(char* text, size_t capacity);

template <size_t N>
char* FormatThousands(char (&text)[N])
{
    return FormatThousands(text, N);
}

namespace OS
{
// Nanoseconds of the monotonic clock (arbitrary origin). GetTime and the frame timers read it.
UInt64 GetMonotonicNanoseconds();

void Sleep(UInt32 milliseconds);

// Last modification of a file in milliseconds since 1601-01-01 (the unit file watchers compare),
// or 0 when the file is missing or cannot be read.
UInt64 GetFileWriteTime(const char* path);

// Makes `size` bytes the whole content of the file at `path`, never leaving it partly written: they
// go to a new file beside it, ".<name>.<process>.<count>.tmp" (the name's start and a hash of it
// where the whole name would not fit the folder's limit), which is renamed over it once complete;
// with `syncToDisk` they reach the disk before the rename, so that not even a crash leaves a cut
// file. Such files left by earlier writes of the same file whose process is gone (killed part-way)
// are removed first. Links are followed to the file they name, which is made when missing; an
// existing file keeps its permissions, one that may not be written is refused, and what is not a
// regular file (a device, a pipe) is written directly. On failure the new file is removed and the
// one at `path` is as it was. Where no new file can be made (a folder that may not be written) a
// file that may be written is written in place, told once per file: it is not emptied first, and
// where the file system can claim the room it grows by first a full disk still leaves it as it
// was, but a crash part-way can leave it cut. Returns 0, or the errno of the failure.
int ReplaceFile(const char* path, const void* bytes, size_t size, bool syncToDisk);
// Whether a folder entry is named as ReplaceFile names its new files; if so, the length of its
// <name> part (which starts at entry + 1) and the process that made it.
bool ParseTemporaryName(const char* entry, size_t& partLength, Int32& process);

// The working directory and the executable's full path, '/' separated. False when the text
// does not fit into `capacity` bytes or the system cannot tell.
bool GetWorkingDirectory(char* buffer, size_t capacity);
bool GetExecutablePath(char* buffer, size_t capacity);

UInt32 GetCurrentThreadId();
UInt32 GetLogicalProcessorCount();

// The window system's handle of a window (the X11 window id), or null; the audio layer reads it.
void* GetNativeWindowHandle(SDL_Window* window);

// High-DPI handling is the display server's business here; kept for the start-up order.
void SetProcessDpiAware();

// The two fatal start-up errors are the only messages the user sees. They go through a
// replaceable hook: the default shows a modal box (and writes the text to stderr); tests and
// headless runs install a hook that records the text, since the box blocks without a window
// manager. The hook is constant-initialised, so it is usable during static initialisation.
using FatalMessageHook = void (*)(const char* caption, const char* text);
void SetFatalMessageHook(FatalMessageHook hook);
FatalMessageHook GetFatalMessageHook();
void ShowFatalMessage(const char* format, ...) FW_PRINTF_FORMAT(1, 2);

// Counting semaphore, initial count 0. Usable from static initialisers onwards.
class Semaphore
{
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds `count` to the semaphore, waking as many waiters; each post is repeated until the
    // system accepts it.
    void release(UInt32 count = 1);
    // Waits without time limit.
    void wait();

private:
    sem_t m_semaphore;
};
} // namespace OS
} // namespace Framework
