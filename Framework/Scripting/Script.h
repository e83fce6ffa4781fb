#pragma once

#include "Framework/Scripting/Scripting.h"

#include <atomic>
#include <shared_mutex>

namespace Framework::Scripting
{
// One JavaScript program: its source as loaded, the text that runs (with "global" declarations
// blanked out), the declared global names and the parameters its owner binds on every run.
class Script
{
public:
    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    ErrorCode create(const char* source);
    ErrorCode createFromFile(const char* filename);
    ErrorCode destroy();
    // Runs in the calling thread's context; results come back in `variables`. Errors inside the
    // script are logged, never returned. With a deadline (monotonic nanoseconds) the run is
    // stopped there instead of one budget after it starts, and that stop returns code 10 unlogged.
    // `refused` tells of results that came back of the wrong type or not finite (see
    // Internal::ExecuteInContext).
    ErrorCode execute(Value& variables, UInt64 deadline = 0, bool* refused = nullptr);
    ErrorCode reload();

    struct Preprocessed
    {
        char** m_names = nullptr;
        UInt32 m_count = 0;
        char* m_text = nullptr;
        void release();
    };
    static Preprocessed preprocess(const char* source);
    // The write time of the file createFromFile would load for `filename`; 0 when there is none.
    static UInt64 GetFileWriteTime(const char* filename);

    static ErrorCode StartReloadThread();
    static void StopReloadThread();
    static int ScanScriptFiles(void* watcher);
    struct Registration;
    static bool checkModified(Registration& registration);

    const TypeRecord* m_typeRecord;
    UInt64 m_id = 0; // HashName of the source as loaded; 0: no program
    std::atomic<UInt8> m_reloadPending{0}; // set by the watcher thread
    char** m_globalNames = nullptr;
    UInt32 m_globalNameCount = 0;
    Value m_parameters;
    char* m_source = nullptr;
    char* m_scriptFilename = nullptr;
    char* m_preprocessedSource = nullptr;

private:
    void install(Preprocessed& preprocessed, char* source, char* filename, UInt64 id);
    void releaseProgram();

    // Runs share it; a reload takes it alone, so it never swaps the text under a running thread.
    std::shared_mutex m_runMutex;
};
} // namespace Framework::Scripting

namespace Framework
{
FW_NAMED_TYPE_RECORD(Scripting::Script, "Scripting::Script");
}
