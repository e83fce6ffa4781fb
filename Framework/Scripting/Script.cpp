/*
 * Loads script text from a string or a file, strips its global declarations and runs the result
 * through ExecuteInContext(). Both create paths build every buffer first and hand them to
 * install() last, so a load that fails leaves the previous program in place. A background thread
 * polls the files of registered scripts and only raises m_reloadPending; the reload itself happens
 * in the next execute() that finds no other run under way. Runs share m_runMutex and a reload
 * holds it exclusively, while the list of registrations has its own mutex. Only scripts loaded
 * from a file while the reload thread is running are watched, so StartReloadThread() has to come
 * before createFromFile().
 */
#include "Framework/Scripting/Script.h"

#include "Framework/BlockPool.h"
#include "Framework/Hash.h"
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Procedurals/Internal/ShaderTokenizer.h"
#include "Framework/Thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Framework::Scripting
{
// Links a file-backed script to the reload thread. destroy() must unlink it before the script's
// filename is freed, because the thread reads that name through m_script.
struct Script::Registration
{
    Script* m_script;
    UInt64 m_writeTime; // newest write time seen, milliseconds
    Registration* m_next;
};

namespace
{
struct ScriptReloadThread
{
    // Starts out true so that no script registers before StartReloadThread() clears it.
    std::atomic<bool> m_stop{true};
    std::mutex m_mutex;
    Thread m_thread;
    // Head of a singly linked list, guarded by m_mutex while the thread runs.
    Script::Registration* m_registrations = nullptr;
};

ScriptReloadThread* g_scriptReloadThread = nullptr;

// Returns a malloc'd, terminated copy that the caller must free, or null when memory runs out.
char* CopyText(const char* text, size_t length)
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr)
    {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

char* CopyText(const char* text) { return CopyText(text, std::strlen(text)); }

// Accepts a null array with a non-zero count and null entries, the two states a preprocess() that
// ran out of memory can leave behind.
void FreeNames(char** names, UInt32 count)
{
    for (UInt32 i = 0; names != nullptr && i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

// preprocess() returns no error code, so failure is read from the shape of its result: no text, a
// count without an array, or an entry that could not be copied.
bool IsPreprocessingComplete(const Script::Preprocessed& result)
{
    if (result.m_text == nullptr || (result.m_count != 0 && result.m_names == nullptr))
        return false;
    for (UInt32 i = 0; i < result.m_count; ++i)
        if (result.m_names[i] == nullptr)
            return false;
    return true;
}
} // namespace

void Script::Preprocessed::release()
{
    FreeNames(m_names, m_count);
    std::free(m_text);
    *this = Preprocessed();
}

// Works in two passes, one to count the declarations and one to collect and blank them. Both stop
// at the first token that is not an identifier. The caller owns the result and must check it with
// IsPreprocessingComplete().
Script::Preprocessed Script::preprocess(const char* source)
{
    using Procedurals::Internal::ShaderTokenizer;
    using Procedurals::Internal::SHADER_TOKEN_IDENTIFIER;
    Preprocessed result;
    result.m_text = CopyText(source);
    if (result.m_text == nullptr)
    {
        FW_WARN("Unable to copy script source for preprocessing (0x%x: %s)", ERROR_CODE_OUT_OF_MEMORY,
                GetErrorString(ERROR_CODE_OUT_OF_MEMORY));
        return result;
    }

    // "global NAME" declares a script global: the pair is blanked out and NAME remembered.
    UInt32 count = 0;
    for (ShaderTokenizer tokens(result.m_text); tokens.m_tokenKind == SHADER_TOKEN_IDENTIFIER; tokens.next())
    {
        if (std::strcmp(tokens.m_token, "global") != 0)
            continue;
        tokens.next();
        // m_count is still 0 here, so even pairs counted earlier are neither blanked nor recorded,
        // and the result passes as complete.
        if (tokens.m_tokenKind != SHADER_TOKEN_IDENTIFIER)
            return result; // a trailing "global" leaves the text as it is
        ++count;
    }
    if (count == 0)
        return result;

    // Zeroed memory lets a name that fails to copy show up as null. The count is stored before the
    // null check so that a failed allocation is recognised as incomplete.
    result.m_names = static_cast<char**>(std::calloc(count, sizeof(char*)));
    result.m_count = count;
    if (result.m_names == nullptr)
        return result;
    UInt32 index = 0;
    // Reads the untouched source because the copy is being overwritten. It meets the same tokens
    // as the first pass, which keeps index below count.
    for (ShaderTokenizer tokens(source); tokens.m_tokenKind == SHADER_TOKEN_IDENTIFIER; tokens.next())
    {
        if (std::strcmp(tokens.m_token, "global") != 0)
            continue;
        const UInt32 start = tokens.m_tokenStart;
        tokens.next();
        result.m_names[index++] = CopyText(tokens.m_token);
        // Spaces keep the text length unchanged, so offsets found in the source stay valid in the
        // copy. For "global speed" at offset 0, the name starts at 7 and is 5 long, so 7 + 5 - 0 =
        // 12 characters are blanked.
        std::memset(result.m_text + start, ' ', tokens.m_tokenStart + tokens.m_tokenLength - start);
    }
    return result;
}

Script::Script() : m_typeRecord(&GetTypeRecord<Script>()) {}

Script::~Script() { destroy(); }

void Script::releaseProgram()
{
    FreeNames(m_globalNames, m_globalNameCount);
    std::free(m_source);
    std::free(m_scriptFilename);
    std::free(m_preprocessedSource);
    m_globalNames = nullptr;
    m_globalNameCount = 0;
    m_source = m_scriptFilename = m_preprocessedSource = nullptr;
}

// Takes ownership of the buffers and cannot fail. Replacing a loaded program goes through
// destroy(), which also drops the registration and the parameters.
void Script::install(Preprocessed& preprocessed, char* source, char* filename, UInt64 id)
{
    if (m_id != 0)
        destroy();
    releaseProgram();
    m_globalNames = preprocessed.m_names;
    m_globalNameCount = preprocessed.m_count;
    m_preprocessedSource = preprocessed.m_text;
    m_source = source;
    m_scriptFilename = filename;
    m_id = id;
    m_reloadPending.store(0, std::memory_order_release);
    // Emptied so that the caller's struct no longer refers to buffers the script now owns.
    preprocessed = Preprocessed();
}

ErrorCode Script::create(const char* source)
{
    if (source == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Script source cannot be NULL");
    const UInt64 id = HashName(source);
    // An m_id of 0 means that nothing is loaded, so a source hashing to 0 cannot be accepted.
    if (id == 0)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Script identifier cannot be NULL");
    // The same text again is a no-op that keeps the parameters. A script that came from a file is
    // reinstalled even when the text matches, which detaches it from that file.
    if (m_scriptFilename == nullptr && id == m_id)
        return ERROR_CODE_NONE;
    char* copy = CopyText(source);
    if (copy == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy script source");
    Preprocessed preprocessed = preprocess(copy);
    if (!IsPreprocessingComplete(preprocessed))
    {
        preprocessed.release();
        std::free(copy);
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Unable to preprocess script source");
    }
    install(preprocessed, copy, nullptr, id);
    return ERROR_CODE_NONE;
}

UInt64 Script::GetFileWriteTime(const char* filename)
{
    char path[MediaPaths::kCapacity + 64];
    return filename != nullptr && Internal::ResolveScriptPath(filename, path, sizeof(path)) ? OS::GetFileWriteTime(path) : 0;
}

ErrorCode Script::createFromFile(const char* filename)
{
    if (filename == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Script filename cannot be NULL");
    char path[MediaPaths::kCapacity + 64];
    if (!Internal::ResolveScriptPath(filename, path, sizeof(path)))
        return FW_FAIL(ERROR_CODE_FILE_NOT_FOUND, "Unable to load script file `%s'", filename);
    bool outOfMemory = false;
    char* text = Internal::ReadTextFile(path, &outOfMemory);
    if (text == nullptr)
    {
        if (outOfMemory)
            return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy script source from file `%s'", filename);
        return FW_FAIL(ERROR_CODE_FILE_NOT_FOUND, "Unable to load script file `%s'", filename);
    }
    const UInt64 id = HashName(text);
    if (id == 0)
    {
        std::free(text);
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Script identifier cannot be NULL");
    }
    Preprocessed preprocessed = preprocess(text);
    if (!IsPreprocessingComplete(preprocessed))
    {
        preprocessed.release();
        std::free(text);
        return FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Unable to preprocess script source for file `%s'", filename);
    }
    char* name = CopyText(filename);
    if (name == nullptr)
    {
        preprocessed.release();
        std::free(text);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy script source from file `%s'", filename);
    }
    install(preprocessed, text, name, id);

    ScriptReloadThread* watcher = g_scriptReloadThread;
    if (watcher != nullptr && !watcher->m_stop.load(std::memory_order_acquire))
    {
        const std::lock_guard<std::mutex> lock(watcher->m_mutex);
        // If no registration can be allocated, loading still succeeds and the script is simply not
        // watched.
        if (Registration* registration = BlockPool<Registration>::New())
        {
            *registration = {this, 0, watcher->m_registrations};
            // Called for its side effect: it replaces the 0 with the current write time, so the
            // first scan does not take the file for a changed one.
            checkModified(*registration);
            watcher->m_registrations = registration;
        }
    }
    return ERROR_CODE_NONE;
}

// Unlinks the registration first. Once that is done under the mutex, the scan can neither read the
// filename freed below nor raise m_reloadPending again after it is cleared.
ErrorCode Script::destroy()
{
    ScriptReloadThread* watcher = g_scriptReloadThread;
    if (watcher != nullptr && !watcher->m_stop.load(std::memory_order_acquire) && m_scriptFilename != nullptr)
    {
        const std::lock_guard<std::mutex> lock(watcher->m_mutex);
        for (Registration** link = &watcher->m_registrations; *link != nullptr; link = &(*link)->m_next)
            if ((*link)->m_script == this)
            {
                Registration* registration = *link;
                *link = registration->m_next;
                BlockPool<Registration>::Delete(registration);
                break;
            }
    }
    m_id = 0;
    m_reloadPending.store(0, std::memory_order_release);
    m_parameters.reset();
    releaseProgram();
    return ERROR_CODE_NONE;
}

ErrorCode Script::execute(Value& variables, UInt64 deadline, bool* refused)
{
    if (refused != nullptr)
        *refused = false; // also when there is nothing to run
    if (m_preprocessedSource == nullptr)
        return ERROR_CODE_NONE;
    if (m_reloadPending.load(std::memory_order_acquire) != 0)
    {
        // One thread reloads while no run is under way; the others run the program they find.
        std::unique_lock<std::shared_mutex> exclusive(m_runMutex, std::try_to_lock);
        // The flag is tested again because another thread may have finished the reload between the
        // first test and taking the lock. If the lock is busy, the flag stays set and a later run
        // tries again. After a failed reload the old program runs.
        if (exclusive.owns_lock() && m_reloadPending.load(std::memory_order_acquire) != 0)
            if (const ErrorCode code = reload())
            {
                if (m_scriptFilename != nullptr)
                    FW_WARN("Unable to reload script `%s' (0x%x: %s)", m_scriptFilename, code, GetErrorString(code));
                else
                    FW_WARN("Unable to reload script (0x%x: %s)", code, GetErrorString(code));
            }
    }
    // The exclusive lock ended with the block above; taking the shared one while still holding it
    // would deadlock this thread.
    const std::shared_lock<std::shared_mutex> running(m_runMutex);
    return Internal::ExecuteInContext(m_preprocessedSource, variables, m_parameters, deadline, refused);
}

ErrorCode Script::reload()
{
    // Cleared before trying, so a broken file is reported once per detected change and not on
    // every run.
    m_reloadPending.store(0, std::memory_order_release);
    if (m_scriptFilename == nullptr)
        return ERROR_CODE_NONE;
    // Kept aside because install() calls destroy(), which resets m_parameters.
    const Value parameters = m_parameters;
    // A separate copy is passed because install() frees m_scriptFilename while createFromFile() is
    // still running.
    char* filename = CopyText(m_scriptFilename);
    if (filename == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy script source from file `%s'", m_scriptFilename);
    const ErrorCode code = createFromFile(filename);
    std::free(filename);
    if (code != ERROR_CODE_NONE)
        return FW_CALL_FAILED(code, "createFromFile(m_scriptFilename)");
    m_parameters = parameters;
    return ERROR_CODE_NONE;
}

// Takes the newest write time of the two places the script may live in, so a file appearing in
// either can count as a change. The stored time never goes down: with 1000 stored and files at 900
// and 1500, it becomes 1500 and reports a change, and the next call reports none. The caller must
// hold the watcher's mutex once the registration is in the list.
bool Script::checkModified(Registration& registration)
{
    const MediaPaths& paths = GetMediaPaths();
    const char* name = registration.m_script->m_scriptFilename;
    char path[MediaPaths::kCapacity + 64];
    UInt64 newest = registration.m_writeTime;
    if (JoinPath(path, sizeof(path), paths.m_searchFolder, name))
        newest = std::max(newest, OS::GetFileWriteTime(path));
    if (std::snprintf(path, sizeof(path), "%s/Media/Scripts/%s", paths.m_mediaRoot, name) < int(sizeof(path)))
        newest = std::max(newest, OS::GetFileWriteTime(path));
    const bool changed = newest != registration.m_writeTime;
    registration.m_writeTime = newest;
    return changed;
}

int Script::ScanScriptFiles(void* data)
{
    auto* watcher = static_cast<ScriptReloadThread*>(data);
    while (!watcher->m_stop.load(std::memory_order_acquire))
    {
        // Sleeps without the mutex, so loading and destroying scripts wait at most for one scan.
        OS::Sleep(100);
        const std::lock_guard<std::mutex> lock(watcher->m_mutex);
        for (Registration* registration = watcher->m_registrations; registration != nullptr;
             registration = registration->m_next)
            if (checkModified(*registration))
                registration->m_script->m_reloadPending.store(1, std::memory_order_release);
    }
    return 0;
}

ErrorCode Script::StartReloadThread()
{
    StopReloadThread();
    ScriptReloadThread* watcher = BlockPool<ScriptReloadThread>::New();
    if (watcher == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to create the script reload thread");
    g_scriptReloadThread = watcher;
    // Must precede the thread's start, since ScanScriptFiles() returns at once when it sees the
    // stop flag.
    watcher->m_stop.store(false, std::memory_order_release);
    FW_TRY(watcher->m_thread.start("ScriptReloadThread", &ScanScriptFiles, watcher));
    return ERROR_CODE_NONE;
}

// Does nothing when no watcher exists. Scripts stay loaded but lose their registrations, so after
// a restart only those loaded again are watched.
void Script::StopReloadThread()
{
    ScriptReloadThread* watcher = g_scriptReloadThread;
    if (watcher == nullptr)
        return;
    watcher->m_stop.store(true, std::memory_order_release);
    // The scan walks the list, so the thread has to end before the registrations and the watcher
    // are freed.
    watcher->m_thread.join();
    for (Registration* registration = watcher->m_registrations; registration != nullptr;)
    {
        Registration* next = registration->m_next;
        BlockPool<Registration>::Delete(registration);
        registration = next;
    }
    g_scriptReloadThread = nullptr;
    BlockPool<ScriptReloadThread>::Delete(watcher);
}
} // namespace Framework::Scripting
