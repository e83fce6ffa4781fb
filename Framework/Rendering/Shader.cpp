/*
 * Holds shader snippets as text cut in two around the entry point's name, and reloads those that
 * came from files. Text given directly and text read from a file both end in adopt, which splits
 * it, copies the names and replaces the old snippet only when all of that has worked. While the
 * reload thread runs, each snippet loaded from a file has an entry in a linked list guarded by a
 * mutex. The thread only compares file times and raises the snippet's atomic changed flag; the
 * reading and replacing happen in reload, on the thread that calls it.
 */
#include "Framework/Rendering/Shader.h"

#include "Framework/Procedurals/Internal/ShaderTokenizer.h"
#include "Framework/Rendering/ShaderSource.h"
#include "Framework/BlockPool.h"
#include "Framework/Hash.h"
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Application.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace Framework::Rendering
{
ShaderReloadThread g_shaderReloadThread;

namespace
{
// The source needs no terminator at `length`, which lets preprocess copy a slice from the middle
// of a text. The copy is terminated, belongs to the caller and goes back through std::free; null
// means the allocation failed.
char* CopyText(const char* text, size_t length)
{
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr)
    {
        std::memcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

char* CopyText(const char* text) { return CopyText(text, std::strlen(text)); }

// The newest write time of a snippet file in its two places (0 when in neither).
UInt64 GetSnippetWriteTime(const char* filename)
{
    const MediaPaths& paths = GetMediaPaths();
    char path[kShaderPathSize];
    UInt64 time = 0;
    if (Internal::FormatShaderPath(path, sizeof(path), "%s/%s", paths.m_searchFolder, filename))
        time = OS::GetFileWriteTime(path);
    if (Internal::FormatShaderPath(path, sizeof(path), "%s/Media/Shaders/%s", paths.m_mediaRoot, filename))
    {
        const UInt64 media = OS::GetFileWriteTime(path);
        time = media > time ? media : time;
    }
    return time;
}
} // namespace

Shader::Shader() : m_typeRecord(&GetTypeRecord<Shader>()) {}

// A running hash over the source and then the entry point, modulo 2^64. For source "a" and entry
// point "b" it is 97 x 65599 + 98 = 6363201. Bytes are sign-extended, so 0xFF adds -1. Two empty
// strings give 0, the value that stands for no snippet, which is why callers reject it.
UInt64 Shader::CalculateIdentifier(const char* source, const char* entryPoint)
{
    UInt64 h = 0;
    for (const char* text : {source, entryPoint})
        for (; *text != 0; ++text)
            h = h * 65599u + static_cast<UInt64>(static_cast<Int64>(static_cast<Int8>(*text)));
    return h;
}

// Splits at the first identifier token equal to the entry point and drops the name itself: "float
// f(float x)" with "f" gives "float " and "(float x)". Going by tokens keeps "f" from matching
// inside "float". On return either both outputs are set and owned by the caller, or both are null.
void Shader::preprocess(const char* source, const char* entryPoint, char** prefix, char** suffix, const char* owner)
{
    *prefix = nullptr;
    *suffix = nullptr;
    const auto reportMissingEntryPoint = [&] {
        if (owner != nullptr)
            FW_WARN("Unable to find entry point `%s' while preprocessing shader source of %s", entryPoint, owner);
        else
            FW_WARN("Unable to find entry point `%s' while preprocessing shader source", entryPoint);
    };
    const size_t length = std::strlen(source);
    if (length >= kShaderSourceMaxLength)
        return reportMissingEntryPoint();
    Procedurals::Internal::ShaderTokenizer tokenizer(source, static_cast<UInt32>(length));
    for (; tokenizer.m_tokenKind == Procedurals::Internal::SHADER_TOKEN_IDENTIFIER; tokenizer.next())
    {
        if (tokenizer.m_tokenLength > Procedurals::Internal::ShaderTokenizer::kMaxTokenLength ||
            std::strcmp(tokenizer.m_token, entryPoint) != 0)
            continue;
        const UInt32 start = tokenizer.m_tokenStart;
        const UInt32 end = start + tokenizer.m_tokenLength;
        *prefix = CopyText(source, start);
        *suffix = CopyText(source + end, length - end);
        // One half without the other is of no use, so a partial success is undone; std::free
        // accepts the null one.
        if (*prefix == nullptr || *suffix == nullptr)
        {
            std::free(*prefix);
            std::free(*suffix);
            *prefix = nullptr;
            *suffix = nullptr;
        }
        return;
    }
    reportMissingEntryPoint();
}

ErrorCode Shader::create(const char* source, const char* entryPoint, const char* owner)
{
    if (source == nullptr || entryPoint == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Shader source cannot be NULL");
    const UInt64 identifier = CalculateIdentifier(source, entryPoint);
    if (identifier == 0)
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Shader identifier cannot be NULL");
    // Same text and entry point as now, so nothing to do. A snippet that came from a file goes on
    // even when the text matches, because adopt has to drop its file name and with it the file
    // watch.
    if (m_shaderFilename == nullptr && identifier == m_identifier)
        return 0;
    // Callers retry their text every frame: a text that failed was said once already.
    if (identifier == m_failedIdentifier)
        return ERROR_CODE_INVALID_OPERATION;
    char* text = CopyText(source);
    if (text == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy shader source");
    return adopt(text, identifier, entryPoint, nullptr, owner);
}

UInt64 Shader::GetFileWriteTime(const char* filename)
{
    return filename != nullptr && Internal::IsSafeShaderFileName(filename) ? GetSnippetWriteTime(filename) : 0;
}

// The search folder wins over the media folder when both hold a readable file of this name.
// Loading again always goes through adopt, even for unchanged text.
ErrorCode Shader::createFromFile(const char* filename, const char* entryPoint)
{
    if (filename == nullptr || entryPoint == nullptr)
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Shader filename cannot be NULL");
    // Snippet files are named by projects: keep their lookups inside the two shader folders.
    if (!Internal::IsSafeShaderFileName(filename))
        return FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Shader filename `%s' is not a relative name inside the shader folders", filename);
    const MediaPaths& paths = GetMediaPaths();
    char path[kShaderPathSize];
    bool found = Internal::FormatShaderPath(path, sizeof(path), "%s/%s", paths.m_searchFolder, filename) &&
                 Internal::IsShaderFileReadable(path);
    if (!found)
        found = Internal::FormatShaderPath(path, sizeof(path), "%s/Media/Shaders/%s", paths.m_mediaRoot, filename) &&
                Internal::IsShaderFileReadable(path);
    if (!found)
        return FW_FAIL(ERROR_CODE_FILE_NOT_FOUND, "Unable to load shader file `%s'", filename);
    char* text = nullptr;
    UInt32 length = 0;
    if (!Internal::ReadShaderFile(path, &text, &length))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy shader source from file `%s'", filename);
    const UInt64 identifier = CalculateIdentifier(text, entryPoint);
    if (identifier == 0)
    {
        std::free(text);
        return FW_FAIL(ERROR_CODE_INVALID_DATA, "Shader identifier cannot be NULL");
    }
    // adopt reports its own failures.
    if (const ErrorCode code = adopt(text, identifier, entryPoint, filename); code != 0)
        return code;

    if (!g_shaderReloadThread.m_stop.load(std::memory_order_acquire))
    {
        // The pool is only touched under the list's lock. An exhausted pool watches nothing.
        const std::lock_guard<std::mutex> lock(g_shaderReloadThread.m_mutex);
        if (ShaderReloadEntry* entry = BlockPool<ShaderReloadEntry>::New(ShaderReloadEntry{this, 0, nullptr}))
        {
            // Called for its side effect: it records the file's present write time in place of the
            // initial 0. Without it the first scan would report a freshly loaded file as changed.
            entry->hasChanged();
            entry->m_next = g_shaderReloadThread.m_entries;
            g_shaderReloadThread.m_entries = entry;
        }
    }
    return 0;
}

// Takes ownership of `text` on every path: it is freed on failure and becomes m_sourceText on
// success. The other strings are copied. A null `filename` marks text that was given directly.
ErrorCode Shader::adopt(char* text, UInt64 identifier, const char* entryPoint, const char* filename, const char* owner)
{
    char* prefix;
    char* suffix;
    std::string fileOwner;
    if (filename != nullptr)
        fileOwner = std::string("file `") + filename + "'";
    preprocess(text, entryPoint, &prefix, &suffix, filename != nullptr ? fileOwner.c_str() : owner);
    if (prefix == nullptr || suffix == nullptr)
    {
        std::free(text);
        // Remembered for direct text only, since create is the one that checks it; a file is read
        // again at each attempt.
        if (filename == nullptr)
            m_failedIdentifier = identifier;
        return filename != nullptr ? FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Unable to preprocess shader source for file `%s'", filename)
               : owner != nullptr  ? FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Unable to preprocess shader source of %s", owner)
                                   : FW_FAIL(ERROR_CODE_INVALID_OPERATION, "Unable to preprocess shader source");
    }
    char* entryPointCopy = CopyText(entryPoint);
    char* filenameCopy = filename != nullptr && entryPointCopy != nullptr ? CopyText(filename) : nullptr;
    if (entryPointCopy == nullptr || (filename != nullptr && filenameCopy == nullptr))
    {
        for (char* copy : {text, prefix, suffix, entryPointCopy, filenameCopy})
            std::free(copy);
        return filename != nullptr ? FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy shader source from file `%s'", filename)
                                   : FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy shader source");
    }
    // The old texts go only once the new ones exist, so a failure leaves the snippet as it was.
    if (m_identifier != 0)
        destroy();
    m_identifier = identifier;
    m_failedIdentifier = 0;
    m_entryPoint = entryPointCopy;
    m_sourceText = text;
    m_shaderFilename = filenameCopy;
    m_sourcePrefix = prefix;
    m_sourceSuffix = suffix;
    m_changed.store(false, std::memory_order_release);
    return 0;
}

ErrorCode Shader::destroy()
{
    // The entry has to go before the texts are freed, because a scan reads m_shaderFilename
    // through it. The list's lock keeps a scan from being halfway through at that moment.
    if (m_shaderFilename != nullptr && !g_shaderReloadThread.m_stop.load(std::memory_order_acquire))
    {
        const std::lock_guard<std::mutex> lock(g_shaderReloadThread.m_mutex);
        // `link` addresses the pointer that leads to the entry, so the head and later entries are
        // unlinked in the same way.
        for (ShaderReloadEntry** link = &g_shaderReloadThread.m_entries; *link != nullptr; link = &(*link)->m_next)
        {
            if ((*link)->m_watchedShader != this)
                continue;
            ShaderReloadEntry* entry = *link;
            *link = entry->m_next;
            BlockPool<ShaderReloadEntry>::Delete(entry);
            break;
        }
    }
    for (char** text : {&m_entryPoint, &m_sourceText, &m_shaderFilename, &m_sourcePrefix, &m_sourceSuffix})
    {
        std::free(*text);
        *text = nullptr;
    }
    m_identifier = 0;
    m_changed.store(false, std::memory_order_release);
    return 0;
}

// Without `force` this does nothing until a scan has raised the flag. The flag is lowered before
// loading, so a file that fails to load is not retried on every call; the old snippet and its
// watch stay, and the next save raises the flag again.
ErrorCode Shader::reload(bool force)
{
    if (!force && !m_changed.load(std::memory_order_acquire))
        return 0;
    m_changed.store(false, std::memory_order_release);
    if (m_shaderFilename == nullptr || m_entryPoint == nullptr)
        return 0;
    // createFromFile replaces both texts, so work from copies of them.
    char* filename = CopyText(m_shaderFilename);
    char* entryPoint = filename != nullptr ? CopyText(m_entryPoint) : nullptr;
    if (entryPoint == nullptr)
    {
        std::free(filename);
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Unable to copy shader source from file `%s'", m_shaderFilename);
    }
    const ErrorCode code = createFromFile(filename, entryPoint);
    std::free(filename);
    std::free(entryPoint);
    if (code != 0)
        return FW_CALL_FAILED(code, "createFromFile(m_shaderFilename, m_entryPoint)");
    return 0;
}

// Only a later time counts as a change. With 100 recorded, a file that has disappeared reads as 0
// and changes nothing, while 250 is recorded and reported once.
bool ShaderReloadEntry::hasChanged()
{
    const UInt64 old = m_writeTime;
    const UInt64 time = GetSnippetWriteTime(m_watchedShader->m_shaderFilename);
    if (time > m_writeTime)
        m_writeTime = time;
    return m_writeTime != old;
}

// The lock is held for the whole walk, file queries included, so creating or destroying a watched
// snippet can wait for a scan to finish.
void ShaderReloadThread::scanOnce()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (ShaderReloadEntry* entry = m_entries; entry != nullptr; entry = entry->m_next)
        if (entry->hasChanged())
            entry->m_watchedShader->m_changed.store(true, std::memory_order_release);
}

ErrorCode ShaderReloadThread::start()
{
    if (!m_stop.load(std::memory_order_acquire))
        return ERROR_CODE_ALREADY_INITIALIZED;
    // Cleared before the thread starts, since ScanShaderFiles would otherwise leave its loop at
    // the first test. A failed start sets it again, which allows another attempt.
    m_stop.store(false, std::memory_order_release);
    if (const ErrorCode code = m_thread.start("ShaderReloadThread", &Shader::ScanShaderFiles, this); code != 0)
    {
        m_stop.store(true, std::memory_order_release);
        return FW_CALL_FAILED(code, "m_thread.start(\"ShaderReloadThread\", ScanShaderFiles, this)");
    }
    return 0;
}

ErrorCode ShaderReloadThread::join()
{
    // The exchange lets just one caller go on to join the thread; later calls, such as the
    // destructor's after JoinReloadThread, return at once.
    if (m_stop.exchange(true, std::memory_order_acq_rel))
        return 0;
    if (const ErrorCode code = m_thread.join(); code != 0)
        return FW_CALL_FAILED(code, "m_thread.join()");
    return 0;
}

int Shader::ScanShaderFiles(void* userData)
{
    auto* thread = static_cast<ShaderReloadThread*>(userData);
    // The flag is tested once per round, so a join may have to wait out one sleep and one scan.
    while (!thread->m_stop.load(std::memory_order_acquire))
    {
        OS::Sleep(100);
        thread->scanOnce();
    }
    return 0;
}

// With hot reload off the stop flag is left alone and no thread starts. Files are watched only if
// loaded while the thread runs, so this has to come before the loads that should be followed.
ErrorCode Shader::StartReloadThread()
{
    const Application* application = Application::GetInstancePointer();
    if (application == nullptr || !application->m_isHotReloadEnabled)
        return 0;
    FW_TRY(g_shaderReloadThread.start());
    return 0;
}

ErrorCode Shader::JoinReloadThread()
{
    FW_TRY(g_shaderReloadThread.join());
    return 0;
}

ShaderReloadThread::~ShaderReloadThread()
{
    // The thread has to be finished before the entries are released, as its scan walks this same
    // list.
    join();
    while (ShaderReloadEntry* entry = m_entries)
    {
        m_entries = entry->m_next;
        BlockPool<ShaderReloadEntry>::Delete(entry);
    }
}
} // namespace Framework::Rendering
