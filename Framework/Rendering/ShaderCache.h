#pragma once
// Program binaries stored per driver under "<media root>/ShaderCache", and the watcher thread
// that marks compiled programs dirty when their stage files change (hot reload).

#include "Framework/Logger.h"
#include "Framework/Thread.h"
#include "Framework/TypeRecord.h"
#include "Framework/Types.h"

#include <atomic>

namespace Framework::Rendering
{
class Kernel;
class Program;

// One per watched compiled-program cache entry; all entries of a program watch the same files.
struct ProgramReloadEntry
{
    const char* m_programName;
    const char* m_directory;
    UInt32 m_stageKind;      // 0 graphics ("frag", "geom", "vert"), 1 compute ("comp")
    UInt64 m_lastWriteTime;  // latest modification time seen, ms; written only by whoever calls update
    ProgramReloadEntry* m_next;

    // Takes the newest time of the stage files; true when it moved.
    bool update();
};

struct ShaderFileThread
{
    ErrorCode start();
    ErrorCode scanShaderFiles();

    // Set while no watcher runs: before start-up, with hot reload off and after termination.
    std::atomic<bool> m_stopRequested{true};
    Thread m_thread;
};

extern ShaderFileThread g_shaderFileThread;

namespace Internal
{
struct ProgramBinaryLoad
{
    bool m_found;      // a usable binary was loaded; false means "compile from source"
    UInt32 m_program;  // the linked GL program when found
};

// Loads the stored binary of the variant. A missing, short, oversized, unreadable or rejected
// file gives "not found"; a bad file is deleted so the next store replaces it.
ProgramBinaryLoad LoadProgramBinary(const Program& program, const Kernel* kernel, UInt64 programHash, UInt64 sourceHash);
// Stores the binary of a program linked from source (nothing when the driver offers no format).
void StoreProgramBinary(const Program& program, const Kernel* kernel, UInt64 programHash, UInt64 sourceHash,
                        UInt32 glProgram);
// True while the watcher thread runs (hot reload on).
bool IsShaderFileWatcherRunning();
// Registers a new cache entry's program for watching (stage kind 1 compute, 0 graphics).
void WatchProgram(const Program& program, UInt32 stageKind);

// The cache folder in use ("" before InitializeShaderCache, after TerminateShaderCache, or
// without a media root: then nothing is loaded or stored).
const char* GetShaderCacheFolder();
// The driver text kept in "ShaderCache.txt" for the given GL strings.
void BuildDriverText(const char* vendor, const char* renderer, const char* version, char* text, size_t capacity);
// Whether a folder entry is one the cache may delete: "ShaderCache.txt", "<digits>_<digits>[.tmp].shader",
// or the new file of a write of one of them (OS::ReplaceFile's name for it, or an earlier build's).
bool IsShaderCacheFileName(const char* name);
} // namespace Internal
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::ProgramReloadEntry);
} // namespace Framework
