/*
 * Keeps linked GL programs as binary files on disk so that later runs can skip compiling, and
 * watches stage files so that edited programs get marked dirty. InitializeShaderCache comes first:
 * it picks the folder, drops binaries left by another driver and, with hot reload on, starts the
 * watcher. While the folder string is empty, loads and stores do nothing. WatchProgram pushes
 * entries onto an atomic list that the watcher thread walks; TerminateShaderCache joins that
 * thread before it frees the list and clears the compiled-program caches.
 */
#include "Framework/Rendering/ShaderCache.h"

#include "Framework/Application.h"
#include "Framework/BlockPool.h"
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"

#include <GL/glew.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace Framework::Rendering
{
ShaderFileThread g_shaderFileThread;

namespace
{
constexpr size_t kDriverTextCapacity = 2048;
// Far above any real program binary; a larger file is damaged, not a program.
constexpr long kMaxBinaryFileSize = 256l << 20;

constexpr const char* kBanner =
    "##\r\n"
    "#  ShaderCache.txt\r\n"
    "#  Program binaries in this folder belong to the driver named below; when it changes,\r\n"
    "#  every file here is deleted and programs are compiled from source again.\r\n"
    "##\r\n"
    "\r\n";

char s_cacheFolder[MediaPaths::kCapacity] = "";
// Entries are only added while the watcher runs, which is why it can walk the list without a lock.
// A push is a separate load and store, so pushes must come from one thread at a time.
std::atomic<ProgramReloadEntry*> s_programReloadEntries{nullptr};

const char* KernelName(const Kernel* kernel) { return kernel != nullptr ? kernel->m_name : ""; }

// Hashes 12 and 34 with ".shader" give "<folder>/12_34.shader". IsShaderCacheFileName recognises
// this form, so the two must change together or stale binaries would survive a driver change.
bool BuildBinaryPath(char* path, size_t capacity, UInt64 programHash, UInt64 sourceHash, const char* suffix)
{
    if (s_cacheFolder[0] == '\0')
        return false;
    const int length = std::snprintf(path, capacity, "%s/%llu_%llu%s", s_cacheFolder,
                                     static_cast<unsigned long long>(programHash),
                                     static_cast<unsigned long long>(sourceHash), suffix);
    // snprintf returns the length it wanted, so a result equal to capacity already means a cut
    // path.
    return length > 0 && static_cast<size_t>(length) < capacity;
}

// Deletes the cache's own files; anything else in the folder (and anything behind a link) stays.
void DeleteCacheFiles(const char* folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::filesystem::directory_entry& entry = *it;
        // A separate error code: trouble with one entry must not end the walk, whose loop
        // condition tests `error`.
        std::error_code statusError;
        // is_regular_file follows links, so a link to a regular file passes it and needs the
        // second test.
        if (!entry.is_regular_file(statusError) || entry.is_symlink(statusError))
            continue;
        const std::string name = entry.path().filename().string();
        if (Internal::IsShaderCacheFileName(name.c_str()))
            std::filesystem::remove(entry.path(), statusError);
    }
}

// Reads the first `capacity` bytes at most; -1 when the file cannot be read.
long ReadSmallFile(const char* path, char* bytes, size_t capacity)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return -1;
    const size_t length = std::fread(bytes, 1, capacity, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? -1 : static_cast<long>(length);
}

int ScanShaderFiles(void* userData)
{
    auto* thread = static_cast<ShaderFileThread*>(userData);
    const ErrorCode code = thread->scanShaderFiles();
    if (code != 0)
        FW_CALL_FAILED(code, "shaderFileThread.scanShaderFiles()");
    return static_cast<int>(code);
}
} // namespace

namespace Internal
{
const char* GetShaderCacheFolder() { return s_cacheFolder; }

// Null strings count as empty. "Profile/Debug" has 13 characters: the first 7 stay and the text
// after the 13th moves down over "/Debug", terminator included, so "Core Profile/Debug Context"
// becomes "Core Profile Context". Switching between debug and normal contexts therefore keeps the
// cache.
void BuildDriverText(const char* vendor, const char* renderer, const char* version, char* text, size_t capacity)
{
    std::snprintf(text, capacity, "%s%s\r\n%s\r\n%s\r\n", kBanner, vendor != nullptr ? vendor : "",
                  renderer != nullptr ? renderer : "", version != nullptr ? version : "");
    // A debug context names itself in the version; its binaries are the same.
    if (char* debug = std::strstr(text, "Profile/Debug"))
        std::memmove(debug + 7, debug + 13, std::strlen(debug + 13) + 1);
}

bool IsShaderCacheFileName(const char* name)
{
    if (std::strcmp(name, "ShaderCache.txt") == 0)
        return true;
    // A write's own new file, named after the file it replaces.
    size_t partLength = 0;
    Int32 process = 0;
    // The temporary name carries its target's name from the second character on; it counts only if
    // that target is itself a cache file.
    if (OS::ParseTemporaryName(name, partLength, process))
        return IsShaderCacheFileName(std::string(name + 1, partLength).c_str());
    const char* c = name;
    auto digits = [&c]() {
        const char* start = c;
        while (*c >= '0' && *c <= '9')
            ++c;
        return c != start;
    };
    // Each digit run must be non-empty, so "_34.shader" fails. For "12_34.shader" `c` now stands
    // on ".shader".
    if (!digits() || *c++ != '_' || !digits())
        return false;
    if (std::strcmp(c, ".shader") == 0 || std::strcmp(c, ".tmp.shader") == 0)
        return true;
    // An earlier build's name of a write's own new file: ".", letters and digits, ".tmp.shader".
    if (*c++ != '.')
        return false;
    const char* unique = c;
    while (std::isalnum(static_cast<unsigned char>(*c)))
        ++c;
    return c != unique && std::strcmp(c, ".tmp.shader") == 0;
}

// The file holds the binary format in its first 4 bytes and the driver's own bytes after them, as
// StoreProgramBinary writes them. On success the caller owns the returned GL program.
ProgramBinaryLoad LoadProgramBinary(const Program& program, const Kernel* kernel, UInt64 programHash, UInt64 sourceHash)
{
    char path[MediaPaths::kCapacity];
    if (!BuildBinaryPath(path, sizeof(path), programHash, sourceHash, ".shader"))
        return {false, 0};
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return {false, 0};
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return {false, 0};

    // Any damage below (short or huge file, failed read, driver refusal) deletes the file and
    // compiles from source, which stores a fresh binary.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // Five bytes are the least that can hold the format and one byte of program. A failed seek or
    // tell leaves -1 and lands here too.
    if (size < 5 || size > kMaxBinaryFileSize || std::fseek(file, 0, SEEK_SET) != 0)
    {
        std::fclose(file);
        FW_WARN("Shader binary `%s' is damaged (%ld bytes); compiling program `%s' and kernel `%s' from source", path,
                size, program.m_name, KernelName(kernel));
        std::remove(path);
        return {false, 0};
    }
    Byte* bytes = static_cast<Byte*>(std::malloc(static_cast<size_t>(size)));
    // Lack of memory says nothing about the file, so it stays for the next run; the same holds
    // when no program object can be created.
    if (bytes == nullptr)
    {
        std::fclose(file);
        FW_WARN("Could not allocate %u bytes (%ukB) for reading shader binary for program `%s' and kernel `%s'",
                static_cast<unsigned>(size), static_cast<unsigned>((size + 1023) / 1024), program.m_name,
                KernelName(kernel));
        return {false, 0};
    }
    const bool read = std::fread(bytes, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    std::fclose(file);
    if (!read)
    {
        std::free(bytes);
        std::remove(path);
        return {false, 0};
    }

    const GLuint glProgram = glCreateProgram();
    if (glProgram == 0)
    {
        std::free(bytes);
        FW_WARN("Failed to create shader program object for program `%s' and kernel `%s'", program.m_name,
                KernelName(kernel));
        return {false, 0};
    }
    UInt32 format = 0;
    std::memcpy(&format, bytes, sizeof(format)); // little-endian on every target we run on
    glProgramBinary(glProgram, format, bytes + 4, static_cast<GLsizei>(size - 4));
    std::free(bytes);
    GLint status = GL_FALSE;
    // glProgramBinary reports a refusal through the link status, so this is the test for whether
    // the driver took the binary.
    glGetProgramiv(glProgram, GL_LINK_STATUS, &status);
    if (status != GL_FALSE)
        return {true, glProgram};

    // A driver may refuse a binary it wrote itself whenever it likes (llvmpipe does under another
    // thread count): a cache miss like any other, told to nobody, as the source compile stores a
    // fresh binary in its place.
    glDeleteProgram(glProgram);
    // Drains the errors the refusal may have raised, so that a later glGetError elsewhere does not
    // blame an unrelated call.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    std::remove(path);
    return {false, 0};
}

void StoreProgramBinary(const Program&, const Kernel*, UInt64 programHash, UInt64 sourceHash, UInt32 glProgram)
{
    char path[MediaPaths::kCapacity];
    if (!BuildBinaryPath(path, sizeof(path), programHash, sourceHash, ".shader"))
        return;
    GLint length = 0;
    glGetProgramiv(glProgram, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) // the driver offers no binary format
        return;
    // The 4 extra bytes hold the format in front of the binary.
    Byte* bytes = static_cast<Byte*>(std::malloc(static_cast<size_t>(length) + 4));
    if (bytes == nullptr)
        return;
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(glProgram, length, &written, &format, bytes + 4);
    const UInt32 format32 = format;
    std::memcpy(bytes, &format32, sizeof(format32));
    // Never a truncated binary under the real name, even with players sharing the folder; no
    // flush to the disk: a binary a crash damages is deleted and compiled again.
    if (written > 0)
        OS::ReplaceFile(path, bytes, static_cast<size_t>(written) + 4, false);
    std::free(bytes);
}

bool IsShaderFileWatcherRunning() { return !g_shaderFileThread.m_stopRequested.load(std::memory_order_acquire); }

// The entry keeps the program's name and directory pointers, so those strings must live until
// TerminateShaderCache frees it. If the allocation fails, the program is simply not watched.
void WatchProgram(const Program& program, UInt32 stageKind)
{
    ProgramReloadEntry* entry =
        BlockPool<ProgramReloadEntry>::New(ProgramReloadEntry{program.m_name, program.m_directory, stageKind, 0, nullptr});
    if (entry == nullptr)
        return;
    // Records the current file times before the watcher can see the entry. Otherwise its first
    // pass would find them moved from 0 and mark a freshly built program dirty.
    entry->update();
    // Fully written before it becomes the head the watcher reads.
    entry->m_next = s_programReloadEntries.load(std::memory_order_relaxed);
    s_programReloadEntries.store(entry, std::memory_order_release);
}
} // namespace Internal

// For each extension the search folder is tried first and Media/Shaders only if that gives no
// time. The stored time only moves forward: with 500 stored and files at 480 and 620 it becomes
// 620 and the result is true; the next call returns false. A deleted file, or one with an older
// time, is no change.
bool ProgramReloadEntry::update()
{
    static constexpr const char* kGraphicsExtensions[] = {"frag", "geom", "vert"};
    static constexpr const char* kComputeExtensions[] = {"comp"};
    const char* const* extensions;
    size_t count;
    if (m_stageKind == 0)
    {
        extensions = kGraphicsExtensions;
        count = 3;
    }
    else if (m_stageKind == 1)
    {
        extensions = kComputeExtensions;
        count = 1;
    }
    else
    {
        return false;
    }
    const MediaPaths& paths = GetMediaPaths();
    UInt64 latest = m_lastWriteTime;
    char path[MediaPaths::kCapacity];
    for (size_t index = 0; index < count; ++index)
    {
        UInt64 time = 0;
        if (std::snprintf(path, sizeof(path), "%s/%s/%s.%s", paths.m_searchFolder, m_directory != nullptr ? m_directory : "",
                          m_programName, extensions[index]) < static_cast<int>(sizeof(path)))
            time = OS::GetFileWriteTime(path);
        // A time of 0 means not found or a path that did not fit. The fallback path leaves out
        // m_directory.
        if (time == 0 && paths.m_mediaRoot[0] != '\0' &&
            std::snprintf(path, sizeof(path), "%s/Media/Shaders/%s.%s", paths.m_mediaRoot, m_programName,
                          extensions[index]) < static_cast<int>(sizeof(path)))
            time = OS::GetFileWriteTime(path);
        if (time > latest)
            latest = time;
    }
    const bool changed = latest != m_lastWriteTime;
    m_lastWriteTime = latest;
    return changed;
}

ErrorCode ShaderFileThread::start()
{
    if (!m_stopRequested.load(std::memory_order_acquire))
        return ERROR_CODE_ALREADY_INITIALIZED;
    // Cleared before the thread starts, because scanShaderFiles tests the flag first and would
    // return at once.
    m_stopRequested.store(false, std::memory_order_release);
    if (const ErrorCode code = m_thread.start("ShaderFileThread", &ScanShaderFiles, this); code != 0)
    {
        // Puts the flag back so that IsShaderFileWatcherRunning stays false and start can be
        // called again.
        m_stopRequested.store(true, std::memory_order_release);
        return FW_CALL_FAILED(code, "m_thread.start(\"ShaderFileThread\", ScanShaderFiles, this)");
    }
    return 0;
}

ErrorCode ShaderFileThread::scanShaderFiles()
{
    while (!m_stopRequested.load(std::memory_order_acquire))
    {
        OS::Sleep(100);
        for (ProgramReloadEntry* entry = s_programReloadEntries.load(std::memory_order_acquire); entry != nullptr;
             entry = entry->m_next)
        {
            // An update may look up six file times for a graphics program, so the flag is tested
            // between entries to keep the join at shut-down short.
            if (m_stopRequested.load(std::memory_order_acquire))
                break;
            if (!entry->update())
                continue;
            CompiledProgramCache& cache = entry->m_stageKind != 0 ? g_compiledComputePrograms : g_compiledGraphicsPrograms;
            // The hash is rebuilt from name and directory, as the entry holds no pointer to the
            // program.
            cache.markDirty(Program::CalculateHash(entry->m_programName, entry->m_directory));
        }
    }
    return 0;
}

ErrorCode Program::InitializeShaderCache()
{
    const MediaPaths& paths = GetMediaPaths();
    s_cacheFolder[0] = '\0';
    // Without a media root there is no cache folder of ours to use (nor to clean).
    if (paths.m_mediaRoot[0] != '\0' &&
        std::snprintf(s_cacheFolder, sizeof(s_cacheFolder), "%s/%s", paths.m_mediaRoot, "ShaderCache") >=
            static_cast<int>(sizeof(s_cacheFolder)))
        s_cacheFolder[0] = '\0';

    if (s_cacheFolder[0] != '\0')
    {
        std::error_code error;
        // The error is ignored: if the folder cannot be made, the file calls below fail and
        // programs compile from source.
        std::filesystem::create_directory(s_cacheFolder, error);

        char driverText[kDriverTextCapacity];
        Internal::BuildDriverText(reinterpret_cast<const char*>(glGetString(GL_VENDOR)),
                                  reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                                  reinterpret_cast<const char*>(glGetString(GL_VERSION)), driverText, sizeof(driverText));
        const size_t driverLength = std::strlen(driverText);
        char path[MediaPaths::kCapacity + 32];
        std::snprintf(path, sizeof(path), "%s/ShaderCache.txt", s_cacheFolder);
        char stored[kDriverTextCapacity];
        const long storedLength = ReadSmallFile(path, stored, sizeof(stored));
        // The stored text has no terminator, hence the length test and memcmp. Lengths above 2046
        // never match, so a driver text that fills its buffer to 2047 characters, possibly cut,
        // clears the cache at each start.
        const bool matches = storedLength >= 0 && storedLength <= static_cast<long>(kDriverTextCapacity) - 2 &&
                             static_cast<size_t>(storedLength) == driverLength &&
                             std::memcmp(stored, driverText, driverLength) == 0;
        if (!matches)
        {
            // Deleting comes before writing the new text. If the run stops in between, the text
            // file is missing and the next start cleans again, instead of trusting old binaries
            // under the new driver's name.
            DeleteCacheFiles(s_cacheFolder);
            if (FILE* file = std::fopen(path, "wb"))
            {
                std::fwrite(driverText, 1, driverLength, file);
                std::fclose(file);
            }
        }
    }

    const Application* application = Application::GetInstancePointer();
    if (application == nullptr || !application->m_isHotReloadEnabled)
        return 0;
    FW_TRY(g_shaderFileThread.start());
    return 0;
}

ErrorCode Program::TerminateShaderCache()
{
    if (!g_shaderFileThread.m_stopRequested.load(std::memory_order_acquire))
    {
        g_shaderFileThread.m_stopRequested.store(true, std::memory_order_release);
        // A failed join returns before anything is freed, since the thread may still be walking
        // the entries.
        if (const ErrorCode code = g_shaderFileThread.m_thread.join(); code != 0)
        {
            FW_CALL_FAILED(code, "m_thread.join()");
            return FW_CALL_FAILED(code, "g_shaderFileThread.join()");
        }
        while (ProgramReloadEntry* entry = s_programReloadEntries.load(std::memory_order_acquire))
        {
            s_programReloadEntries.store(entry->m_next, std::memory_order_release);
            BlockPool<ProgramReloadEntry>::Delete(entry);
        }
    }
    // Must follow the join, because the watcher calls markDirty on these caches.
    g_compiledComputePrograms.clear();
    g_compiledGraphicsPrograms.clear();
    s_cacheFolder[0] = '\0';
    return 0;
}
} // namespace Framework::Rendering
