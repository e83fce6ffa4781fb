#pragma once

#include "Framework/Logger.h"
#include "Framework/Thread.h"
#include "Framework/TypeRecord.h"

#include <atomic>
#include <mutex>

namespace Framework::Rendering
{
// A user shader snippet: GLSL text with one entry function that the engine splices into its own
// programs in place of a `uniform shader Name` slot. The text is cut once, at creation, around
// the first occurrence of the entry point, so splicing under another name costs no search.
class Shader
{
public:
    Shader();
    ~Shader() { destroy(); }
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // `owner` names the snippet's program or node in reports ("code layer `Tint'"). A text that
    // failed is reported once: the same text again fails without a report (destroy keeps that).
    ErrorCode create(const char* source, const char* entryPoint = "main", const char* owner = nullptr);
    // The file is looked up next to the search folder, then in Media/Shaders.
    ErrorCode createFromFile(const char* filename, const char* entryPoint = "main");
    // The newest write time of the file in those two places; 0 when it is in neither.
    static UInt64 GetFileWriteTime(const char* filename);
    ErrorCode destroy();
    // Re-reads a file snippet when its file changed (or when forced); a failure keeps the snippet.
    ErrorCode reload(bool force);

    bool isEmpty() const { return m_identifier == 0; }

    // Splits `source` at the first identifier equal to `entryPoint`; both results null on failure
    // (reported, naming `owner` when given).
    static void preprocess(const char* source, const char* entryPoint, char** prefix, char** suffix,
                           const char* owner = nullptr);
    // HashName over the text, continued over the entry point.
    static UInt64 CalculateIdentifier(const char* source, const char* entryPoint);

    // The snippet reload thread: started only with hot reload on, joined at shut-down.
    static ErrorCode StartReloadThread();
    static ErrorCode JoinReloadThread();
    static int ScanShaderFiles(void* userData);

    const TypeRecord* m_typeRecord;
    UInt64 m_identifier = 0;
    UInt64 m_failedIdentifier = 0; // of the last text that failed to preprocess
    // Set by the reload thread, read and cleared by the main thread.
    std::atomic<bool> m_changed{false};
    char* m_entryPoint = nullptr;
    char* m_sourceText = nullptr;
    char* m_shaderFilename = nullptr;
    char* m_sourcePrefix = nullptr;
    char* m_sourceSuffix = nullptr;

private:
    // Splits `text` (a heap text owned from here on) at the entry point and takes it with copies
    // of the entry point and file name; on failure frees it and leaves the snippet unchanged.
    ErrorCode adopt(char* text, UInt64 identifier, const char* entryPoint, const char* filename,
                    const char* owner = nullptr);
};

// One watched file snippet.
struct ShaderReloadEntry
{
    Shader* m_watchedShader;
    UInt64 m_writeTime;
    ShaderReloadEntry* m_next;

    // Takes the newest write time of the snippet's file in both places; true when it moved.
    bool hasChanged();
};

// State shared with the reload thread; snippets only register with it while it runs.
struct ShaderReloadThread
{
    ~ShaderReloadThread();

    ErrorCode start();
    // 0 when no thread runs; otherwise stops it and returns its status.
    ErrorCode join();

    // One pass over the watched snippets: flags those whose file changed (reload thread).
    void scanOnce();

    // True while no reload thread runs (read by worker and reload threads).
    std::atomic<bool> m_stop{true};
    std::mutex m_mutex;
    ShaderReloadEntry* m_entries = nullptr;
    Thread m_thread;
};

extern ShaderReloadThread g_shaderReloadThread;
} // namespace Framework::Rendering

namespace Framework
{
FW_TYPE_RECORD(Rendering::Shader);
FW_TYPE_RECORD(Rendering::ShaderReloadEntry);
} // namespace Framework
