/*
 * Turns a program, a kernel, the bound snippets and the enabled context switches into a linked GL
 * program, cached under a key of those four. On a miss or a dirty entry the stage texts are
 * assembled and hashed; a stored binary for that hash is used, or else the texts are compiled and
 * linked, and the result is reflected and stored. The check functions share this path but hand
 * compile and link logs to the caller. GL work stays on the main thread, while markDirty only sets
 * flags under the cache mutex.
 */
#include "Framework/Rendering/CompiledProgram.h"

#include "Framework/Hash.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/ShaderCache.h"
#include "Framework/Rendering/SnippetConstants.h"
#include "Framework/Vector.h"

#include <GL/glew.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace Framework::Rendering
{
// Two caches, because the key does not say which stage kind it is for: one program and kernel
// asked for as compute and as graphics would otherwise share an entry.
CompiledProgramCache g_compiledComputePrograms;
CompiledProgramCache g_compiledGraphicsPrograms;

namespace
{
// Indexed by stage slot, as are kStageLines and the text arrays; slot n is also bit 1 << n in
// kLinkSets, so their orders must change together.
constexpr GLenum kStageKinds[SHADER_STAGE_COUNT] = {GL_COMPUTE_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER,
                                                     GL_VERTEX_SHADER};
constexpr const char* kStageLines[SHADER_STAGE_COUNT] = {
    "#define FW_COMPUTE_STAGE  1\r\n", "#define FW_FRAGMENT_STAGE 1\r\n", "#define FW_GEOMETRY_STAGE 1\r\n",
    "#define FW_VERTEX_STAGE   1\r\n"};
// The text of a macro's value (two steps, so the macro is expanded before it is quoted).
#define FW_HEADER_TEXT(value) #value
#define FW_HEADER_VALUE(macro) FW_HEADER_TEXT(macro)
// GLSL wants #version ahead of all other code, so these lines go in front of the stage line and
// the text. With `enable`, a driver that lacks an extension warns, where `require` would fail the
// compile.
constexpr const char* kHeader[9] = {
    "#version 450 core\r\n",
    "#extension GL_NV_gpu_shader5 : enable\r\n",
    "#extension GL_ARB_gpu_shader_int64 : enable\r\n",
    "#extension GL_NV_shader_atomic_int64 : enable\r\n",
    "#extension GL_EXT_shader_atomic_int64 : enable\r\n",
    "#extension GL_EXT_nonuniform_qualifier : enable\r\n",
    "#extension GL_ARB_shader_ballot : enable\r\n",
    "#define _kernel\r\n",
    "#define FW_SNIPPET_CONSTANT_CAPACITY " FW_HEADER_VALUE(FW_SNIPPET_CONSTANT_CAPACITY) "\r\n",
};
#undef FW_HEADER_VALUE
#undef FW_HEADER_TEXT
// Stage sets tried in turn when linking (bits 1 compute, 2 fragment, 4 geometry, 8 vertex).
constexpr UInt32 kLinkSets[5] = {1, 2 | 4 | 8, 4 | 8, 2 | 8, 8};

enum : UInt32
{
    STAGE_KIND_GRAPHICS = 0,
    STAGE_KIND_COMPUTE = 1,
};

// The identifiers of the snippets bound to the program's shader parameters, folded into `hash`;
// with `reloadChangedFiles`, a snippet whose file changed is read again first.
UInt64 HashBoundSnippets(const Program& program, UInt64 hash, bool reloadChangedFiles)
{
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
    {
        const ShaderParameter& parameter = program.m_parameters[i];
        if (parameter.m_type != SHADER_PARAMETER_TYPE_SHADER)
            continue;
        Shader* shader = nullptr;
        std::memcpy(&shader, parameter.m_value, sizeof(shader));
        if (shader == nullptr)
            continue;
        // The exchange clears the flag before the file is read, so a change that arrives during
        // the reload sets it again and is seen by the next key. A failed reload only warns;
        // whatever identifier the snippet then has goes into the hash.
        if (reloadChangedFiles && shader->m_changed.exchange(false, std::memory_order_acq_rel) &&
            shader->m_shaderFilename != nullptr && shader->m_entryPoint != nullptr)
        {
            const ErrorCode code = shader->reload(true);
            if (code != 0)
                FW_WARN("Unable to reload shader `%s' bound at `%s' (0x%x: %s)", shader->m_shaderFilename,
                        parameter.m_name, code, GetErrorString(code));
        }
        hash = HashCombine(shader->m_identifier, hash);
    }
    return hash;
}

// Has to run before the stage texts are assembled: it reloads changed snippets, so the identifiers
// in the key match the snippets the texts are then built from.
CompiledProgramKey BuildKey(const Program& program, const Kernel* kernel)
{
    UInt64 highSwitches = 0;
    CompiledProgramKey key{kernel->m_id, HashBoundSnippets(program, 0, true), program.m_hash,
                           ContextSwitch::GetEnabledMask(&highSwitches)};
    // Switches from id 64 on share mask bits with lower ones: their ids' hash keeps two such
    // variants from sharing one compiled program.
    if (highSwitches != 0)
        key.m_shaderHash = HashCombine(highSwitches, key.m_shaderHash);
    return key;
}

// Whether `text` holds `word` as a whole identifier.
bool NamesIdentifier(const char* text, const char* word)
{
    const auto isIdentifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const size_t length = std::strlen(word);
    // Both neighbours of a hit are tested: for the word FOG, `FOG_ON` fails on the '_' behind it,
    // while `#if FOG` passes. at[length] is at worst the terminator, which is no identifier
    // character.
    for (const char* at = std::strstr(text, word); at != nullptr; at = std::strstr(at + 1, word))
        if ((at == text || !isIdentifier(at[-1])) && !isIdentifier(at[length]))
            return true;
    return false;
}

// The switches that a program's stage texts name (they hold their includes): the only ones whose
// state changes what it compiles. Found once, and again when the texts are read anew. Main thread
// only.
const Vector<const ContextSwitch*>& TestedSwitches(const Program& program)
{
    struct Tested
    {
        const char* m_texts[SHADER_STAGE_COUNT] = {};
        Vector<const ContextSwitch*> m_switches;
    };
    static Map<const Program*, Tested> s_tested;
    Tested& tested = s_tested[&program];
    const Program::SourceEntry* const entries[SHADER_STAGE_COUNT] = {program.m_computeSource, program.m_fragmentSource,
                                                                     program.m_geometrySource, program.m_vertexSource};
    // Every address is noted even after a difference is found; stopping early would leave old ones
    // behind and force another scan at the next call. A new entry without any text counts as
    // current with an empty list, which fits, since nothing names a switch.
    bool current = true;
    for (UInt32 stage = 0; stage < SHADER_STAGE_COUNT; ++stage)
    {
        const char* text = entries[stage] != nullptr ? entries[stage]->m_text : nullptr;
        current = current && tested.m_texts[stage] == text;
        tested.m_texts[stage] = text;
    }
    if (current)
        return tested.m_switches;
    tested.m_switches.clear();
    for (const ContextSwitch* contextSwitch = ContextSwitch::GetFirst(); contextSwitch != nullptr;
         contextSwitch = contextSwitch->m_next)
        for (const char* text : tested.m_texts)
            if (text != nullptr && NamesIdentifier(text, contextSwitch->m_name))
            {
                tested.m_switches.pushBack(contextSwitch);
                // Ends the walk over the texts, so a switch that several stages name is listed
                // once.
                break;
            }
    return tested.m_switches;
}

// A null log means that no stage set could be tried; an empty one means that a link failed and
// left no text.
void ReportLinkFailure(const Program& program, const Kernel* kernel, const char* log)
{
    if (log != nullptr)
        FW_FAIL(ERROR_CODE_INVALID_DATA, "Failed to link shader program object for program `%s' and kernel `%s' with logs:\n> %s",
                program.m_name, kernel->m_name, Internal::ErrorsFirst(log).c_str());
    else
        FW_FAIL(ERROR_CODE_INVALID_DATA, "Failed to link shader program object for program `%s' and kernel `%s'",
                program.m_name, kernel->m_name);
}

// The extra zeroed byte makes the result a valid empty string when GL has no log. The caller frees
// it; it is null only when the allocation fails.
char* ReadInfoLog(GLuint object, bool isProgram)
{
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    auto* log = static_cast<char*>(std::calloc(static_cast<size_t>(length > 0 ? length : 0) + 1, 1));
    if (log != nullptr && length > 0)
    {
        if (isProgram)
            glGetProgramInfoLog(object, length, nullptr, log);
        else
            glGetShaderInfoLog(object, length, nullptr, log);
    }
    return log;
}

UInt64 s_compiledTextCount = 0; // main thread only, as GL is

// A shader object of the stage compiled from an assembled text behind the engine's header; 0 when
// GL could not make one. The caller reads the status and deletes it.
GLuint CompileShaderObject(UInt32 stage, const char* text)
{
    const GLuint shader = glCreateShader(kStageKinds[stage]);
    if (shader == 0)
        return 0;
    // Nine header lines, the stage line, the vendor define and the text make 12 strings, each read
    // up to its terminator because no lengths are passed. Another header line means changing this
    // list, both 12s and the size of kHeader.
    const char* strings[12] = {kHeader[0], kHeader[1], kHeader[2], kHeader[3],         kHeader[4],        kHeader[5],
                               kHeader[6], kHeader[7], kHeader[8], kStageLines[stage], GetVendorDefine(), text};
    glShaderSource(shader, 12, strings, nullptr);
    glCompileShader(shader);
    ++s_compiledTextCount;
    return shader;
}

// Compiles the assembled stage texts (heap texts, freed here) and links the first stage set
// that works. A failure is reported, or, with `failureLog`, only described there.
CompiledProgram CompileStages(const Program& program, const Kernel* kernel, char* (&texts)[SHADER_STAGE_COUNT],
                              std::string* failureLog = nullptr)
{
    CompiledProgram result;
    // Taken while the texts still exist: it decides whether a stored binary can replace the whole
    // compile, and after a successful link it files the new binary, when the texts are already
    // freed.
    const UInt64 sourceHash = Internal::ComputeSourceHash(texts);
    const Internal::ProgramBinaryLoad load = Internal::LoadProgramBinary(program, kernel, program.m_hash, sourceHash);
    if (load.m_found)
    {
        for (char*& text : texts)
        {
            std::free(text);
            text = nullptr;
        }
        result.m_program = load.m_program;
        return result;
    }

    GLuint shaders[SHADER_STAGE_COUNT] = {};
    for (UInt32 slot = 0; slot < SHADER_STAGE_COUNT; ++slot)
    {
        if (texts[slot] == nullptr)
            continue;
        const GLuint shader = CompileShaderObject(slot, texts[slot]);
        // A stage without a shader object keeps slot 0 and so is missing from `available`, which
        // rules out the link sets that need it. A compile error further down ends the whole
        // attempt instead.
        if (shader == 0)
        {
            FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create shader program object for program `%s' and kernel `%s'",
                    program.m_name, kernel->m_name);
            continue;
        }
        shaders[slot] = shader;
        GLint status = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status == GL_FALSE)
        {
            char* log = ReadInfoLog(shader, false);
            if (failureLog != nullptr)
                failureLog->assign(log != nullptr ? log : "");
            else
                FW_FAIL(ERROR_CODE_INVALID_DATA, "Failed to compile shader program object for program `%s' and kernel `%s' with logs:\n> %s",
                        program.m_name, kernel->m_name, Internal::ErrorsFirst(log).c_str());
            std::free(log);
            for (GLuint& created : shaders)
                if (created != 0)
                    glDeleteShader(created);
            for (char*& text : texts)
            {
                std::free(text);
                text = nullptr;
            }
            return result;
        }
    }
    for (char*& text : texts)
    {
        std::free(text);
        text = nullptr;
    }

    const GLuint glProgram = glCreateProgram();
    if (glProgram == 0)
    {
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to create shader program object for program `%s' and kernel `%s'",
                program.m_name, kernel->m_name);
        for (GLuint shader : shaders)
            if (shader != 0)
                glDeleteShader(shader);
        return result;
    }

    UInt32 available = 0;
    for (UInt32 slot = 0; slot < SHADER_STAGE_COUNT; ++slot)
        if (shaders[slot] != 0)
            available |= 1u << slot;
    UInt32 attached = 0;
    bool linked = false;
    bool tried = false;
    char* firstLog = nullptr;
    // With vertex, geometry and fragment shaders `available` is 14, and the sets 14, 12, 10 and 8
    // are tried until one links; going from 14 to 12 detaches only the fragment shader, and from
    // 12 to 10 swaps geometry for fragment. With vertex and fragment it is 10, so 1, 14 and 12 are
    // skipped for missing stages and 10 is tried first.
    for (const UInt32 set : kLinkSets)
    {
        if ((set & available) != set)
            continue;
        tried = true;
        for (UInt32 slot = 0; slot < SHADER_STAGE_COUNT; ++slot)
        {
            const UInt32 bit = 1u << slot;
            if ((set & bit) != 0 && (attached & bit) == 0)
                glAttachShader(glProgram, shaders[slot]);
            else if ((set & bit) == 0 && (attached & bit) != 0)
                glDetachShader(glProgram, shaders[slot]);
        }
        attached = set;
        glLinkProgram(glProgram);
        GLint status = GL_FALSE;
        glGetProgramiv(glProgram, GL_LINK_STATUS, &status);
        if (status != GL_FALSE)
        {
            linked = true;
            break;
        }
        // Only the log of the first failed set is kept, as the later sets are fallbacks from it;
        // it is dropped if one of them links.
        if (firstLog == nullptr)
            firstLog = ReadInfoLog(glProgram, true);
    }
    // GL merely marks a shader that is still attached and frees it with its program, so the linked
    // program is not affected.
    for (GLuint shader : shaders)
        if (shader != 0)
            glDeleteShader(shader);

    if (linked)
    {
        std::free(firstLog);
        Internal::StoreProgramBinary(program, kernel, program.m_hash, sourceHash, glProgram);
        result.m_program = glProgram;
        return result;
    }
    if (failureLog != nullptr)
        failureLog->assign(tried && firstLog != nullptr ? firstLog : "the stages could not be linked");
    else
        ReportLinkFailure(program, kernel, tried ? (firstLog != nullptr ? firstLog : "") : nullptr);
    std::free(firstLog);
    glDeleteProgram(glProgram);
    return result;
}

// The name is forgotten before it is deleted, because GL may give the same name to a later
// program. Resetting the fields makes a second release harmless and leaves no freed pointer in an
// entry that waits to be replaced.
void ReleaseCompiled(CompiledProgram& compiledProgram)
{
    if (compiledProgram.m_program != 0)
    {
        Internal::ForgetProgram(compiledProgram.m_program);
        glDeleteProgram(compiledProgram.m_program);
    }
    std::free(compiledProgram.m_parameters);
    compiledProgram.m_program = 0;
    compiledProgram.m_parameters = nullptr;
    compiledProgram.m_parameterCount = 0;
}

CompiledProgram& StoreCompiled(Program& program, CompiledProgramCache& cache, const CompiledProgramKey& key,
                               CompiledProgram& compiled, UInt32 stageKind, bool isReload)
{
    // Comes before the insertion because the cache stores a copy: anything reflection set in
    // `compiled` later would not reach the entry. The GL program belongs to the cache from then
    // on, so callers must not release it.
    program.reflectCompiledProgram(compiled);
    CompiledProgram* stored = nullptr;
    {
        // Uncontended unless the watcher runs; then it keeps the watcher's marking apart.
        const std::lock_guard<std::mutex> lock(cache.m_mutex);
        // Under the key of the texts it was compiled from: a snippet whose file changed
        // meanwhile keeps its flag and is reloaded, under a key of its own, at its next use.
        stored = &cache.m_entries.insert_or_assign(key, compiled).first->second;
    }
    if (!isReload && Internal::IsShaderFileWatcherRunning())
        Internal::WatchProgram(program, stageKind);
    return *stored;
}

// A failed compile is stored too, with m_program 0, and returned by later calls: a broken shader
// is compiled and reported once, not at every use, until its entry is marked dirty or the key
// changes. The lookup needs no lock, since markDirty touches only the atomic flags and leaves the
// map's structure alone.
CompiledProgram& GetCompiledProgram(Program& program, const Kernel* kernel, CompiledProgramCache& cache,
                                    UInt32 stageKind)
{
    const CompiledProgramKey key = BuildKey(program, kernel);
    auto found = cache.m_entries.find(key);
    if (found != cache.m_entries.end() && !found->second.m_dirty.load(std::memory_order_acquire))
        return found->second;

    const bool isReload = found != cache.m_entries.end();
    // The flag does not tell which file changed, so a graphics program reads all three stages
    // again. The old GL program is released before the new compile, so after a failed one the
    // entry has no program.
    if (isReload)
    {
        if (stageKind == STAGE_KIND_COMPUTE)
        {
            ProgramSourceCacheBase::LoadComputeSource(program.m_name, program.m_directory, program.m_computeSource);
        }
        else
        {
            ProgramSourceCacheBase::LoadFragmentSource(program.m_name, program.m_directory, program.m_fragmentSource);
            ProgramSourceCacheBase::LoadGeometrySource(program.m_name, program.m_directory, program.m_geometrySource);
            ProgramSourceCacheBase::LoadVertexSource(program.m_name, program.m_directory, program.m_vertexSource);
        }
        ReleaseCompiled(found->second);
    }

    CompiledProgram compiled = stageKind == STAGE_KIND_COMPUTE ? program.compileComputeProgram(kernel)
                                                               : program.compileGraphicsProgram(kernel);
    return StoreCompiled(program, cache, key, compiled, stageKind, isReload);
}

// Does not accept a cached failure as GetCompiledProgram does: an entry with m_program 0 is
// compiled again, so that the caller gets its log. A failure found here is not cached either, so a
// later draw or dispatch compiles and reports it itself.
bool CheckProgram(Program& program, const Kernel* kernel, CompiledProgramCache& cache, UInt32 stageKind,
                  std::string& failureLog)
{
    const CompiledProgramKey key = BuildKey(program, kernel);
    const auto found = cache.m_entries.find(key);
    if (found != cache.m_entries.end() && !found->second.m_dirty.load(std::memory_order_acquire) &&
        found->second.m_program != 0)
        return true;
    PreprocessedSources sources;
    Internal::AssembleStageTexts(program, kernel, stageKind == STAGE_KIND_COMPUTE, sources);
    CompiledProgram compiled = CompileStages(program, kernel, sources.m_sources, &failureLog);
    if (compiled.m_program == 0)
        return false;
    // Kept for the draws and dispatches that ask for the same variant; a cached entry is theirs
    // to renew.
    if (found == cache.m_entries.end())
        StoreCompiled(program, cache, key, compiled, stageKind, false);
    else
        ReleaseCompiled(compiled);
    return true;
}
} // namespace

namespace Internal
{
// Lines holding `warning:` are moved behind all others: `warning: a` then `error: b` gives `error:
// b`, followed by `warning: a` if withWarnings is set. A log of warnings alone is returned
// whatever the flag, and a null log gives an empty string.
std::string ErrorsFirst(const char* log, bool withWarnings)
{
    std::string errors;
    std::string warnings;
    for (const char* line = log; line != nullptr && *line != '\0';)
    {
        const char* end = std::strchr(line, '\n');
        end = end != nullptr ? end + 1 : line + std::strlen(line);
        const std::string_view text(line, static_cast<size_t>(end - line));
        (text.find("warning:") != std::string_view::npos ? warnings : errors).append(text);
        line = end;
    }
    if (errors.empty())
        return warnings;
    if (withWarnings && !warnings.empty())
    {
        if (errors.back() != '\n')
            errors += '\n';
        errors += warnings;
    }
    return errors;
}

// Counts texts handed to the GL compiler, failed ones included. A program loaded from a stored
// binary adds nothing.
UInt64 CompiledTextCount() { return s_compiledTextCount; }

// Counts only enabled switches that a stage text names, whereas the cache key takes in the mask of
// all enabled ones; toggling a switch the texts never mention changes the key but not this value.
// Snippets are hashed as they stand, without a reload.
UInt64 VariantIdentity(const Program& program, const Kernel* kernel, bool withSnippets)
{
    UInt64 identity = HashCombine(program.m_hash, kernel->m_id);
    if (withSnippets)
        identity = HashBoundSnippets(program, identity, false);
    for (const ContextSwitch* contextSwitch : TestedSwitches(program))
        if (contextSwitch->m_enabled)
            identity = HashCombine(contextSwitch->m_id, identity);
    return identity;
}

UInt64 ComputeSourceHash(const char* const* texts)
{
    // The header counts as source: a stored binary built behind another header (another block
    // capacity) is not the program this text makes now.
    UInt64 hash = 0;
    // From 0, `ab` gives 97, then 97 x 65599 + 98 = 6363201; larger values wrap. The signed char
    // cast gives bytes from 128 up the same negative value whether or not the platform's plain
    // char is signed. A null text adds nothing.
    const auto add = [&hash](const char* text) {
        for (const char* c = text; c != nullptr && *c != '\0'; ++c)
            hash = hash * 65599u + static_cast<UInt64>(static_cast<Int64>(static_cast<signed char>(*c)));
    };
    for (const char* line : kHeader)
        add(line);
    for (UInt32 slot = 0; slot < SHADER_STAGE_COUNT; ++slot)
        add(texts[slot]);
    return hash;
}

CurrentComputeProgram& CurrentComputeProgram::GetInstance()
{
    static CurrentComputeProgram s_currentComputeProgram;
    return s_currentComputeProgram;
}
} // namespace Internal

void CompiledProgramCache::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_entries)
        ReleaseCompiled(entry.second);
    m_entries.clear();
    // Done for the graphics cache as well, so the shared state starts afresh once programs have
    // been deleted.
    Internal::CurrentComputeProgram::GetInstance() = Internal::CurrentComputeProgram();
}

// Marks every variant of the program, whatever its kernel, snippets or switches, and compiles
// nothing, so it needs no GL context. The next request for a marked variant does the work; its
// acquire load pairs with the release store here.
void CompiledProgramCache::markDirty(UInt64 programHash)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_entries)
        if (entry.first.m_programHash == programHash)
            entry.second.m_dirty.store(true, std::memory_order_release);
}

CompiledProgram& Program::getCompiledComputeProgram(const Kernel* kernel)
{
    return GetCompiledProgram(*this, kernel, g_compiledComputePrograms, STAGE_KIND_COMPUTE);
}

CompiledProgram& Program::getCompiledGraphicsProgram(const Kernel* kernel)
{
    return GetCompiledProgram(*this, kernel, g_compiledGraphicsPrograms, STAGE_KIND_GRAPHICS);
}

bool Program::checkGraphicsProgram(const Kernel* kernel, std::string& failureLog)
{
    return CheckProgram(*this, kernel, g_compiledGraphicsPrograms, STAGE_KIND_GRAPHICS, failureLog);
}

bool Program::checkComputeProgram(const Kernel* kernel, std::string& failureLog)
{
    return CheckProgram(*this, kernel, g_compiledComputePrograms, STAGE_KIND_COMPUTE, failureLog);
}

CompiledProgram Program::compileComputeProgram(const Kernel* kernel) const
{
    PreprocessedSources sources;
    Internal::AssembleStageTexts(*this, kernel, true, sources);
    // A source that exists but gave no text means the allocation failed, which is already
    // reported; going on would add a misleading link error. A program with no compute source does
    // go on, and there no stage set can be tried.
    if (m_computeSource != nullptr && m_computeSource->m_text != nullptr && sources.m_sources[SHADER_STAGE_COMPUTE] == nullptr)
        return CompiledProgram();
    return CompileStages(*this, kernel, sources.m_sources);
}

CompiledProgram Program::compileGraphicsProgram(const Kernel* kernel) const
{
    PreprocessedSources sources;
    Internal::AssembleStageTexts(*this, kernel, false, sources);
    return CompileStages(*this, kernel, sources.m_sources);
}

namespace Internal
{
// A compute text is the layout line, the defines and the preprocessed source, in that order, as a
// define must precede its uses. The engine's header is left out, because CompileShaderObject puts
// it in front.
void AssembleStageTexts(const Program& program, const Kernel* kernel, bool compute, PreprocessedSources& sources)
{
    if (!compute)
    {
        program.preprocessGraphicsSources(kernel, &sources);
        return;
    }
    for (char*& source : sources.m_sources)
        source = nullptr;
    if (program.m_computeSource == nullptr || program.m_computeSource->m_text == nullptr)
        return;
    char layout[1024];
    const int layoutLength =
        std::snprintf(layout, sizeof(layout), "layout(local_size_x = %u, local_size_y = %u, local_size_z = %u) in;\r\n",
                      kernel->m_localWorkSize[0], kernel->m_localWorkSize[1], kernel->m_localWorkSize[2]);
    // The kernel's define follows directly on the switches' defines. Its own capacity is added to
    // theirs, so it fits even when they fill kDefinesCapacity.
    char defines[ContextSwitch::kDefinesCapacity + Program::kKernelDefineCapacity];
    UInt32 definesLength = ContextSwitch::WriteDefines(defines);
    definesLength += Program::WriteKernelDefine(kernel, defines + definesLength, Program::kKernelDefineCapacity);
    const UInt32 sourceLength = program.getPreprocessedSourceLength(program.m_computeSource->m_text);
    const UInt64 size = UInt64(layoutLength) + definesLength + sourceLength;
    auto* text = static_cast<char*>(std::calloc(size, 1));
    if (text == nullptr)
    {
        FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate memory block of %llu bytes (%llukB)",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>((size + 1023) / 1024));
        return;
    }
    // For a work size of 8, 8, 1 the layout line has 66 characters, so the defines start at byte
    // 66 and the source at 66 + definesLength. The copies leave out the terminators, which would
    // cut the text short for GL.
    std::memcpy(text, layout, static_cast<size_t>(layoutLength));
    std::memcpy(text + layoutLength, defines, definesLength);
    program.preprocessSource(program.m_computeSource->m_text, kernel, text + layoutLength + definesLength, sourceLength);
    sources.m_sources[SHADER_STAGE_COMPUTE] = text;
}

// Tests one stage alone: nothing is linked or cached, and the shader object is gone on return. The
// log stays empty on success, and also when the stage is out of range or the text is null, so the
// result has to be read from the return value.
bool CompileStageText(UInt32 stage, const char* text, std::string& log)
{
    log.clear();
    if (stage >= SHADER_STAGE_COUNT || text == nullptr)
        return false;
    const GLuint shader = CompileShaderObject(stage, text);
    if (shader == 0)
    {
        log = "no shader object";
        return false;
    }
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE)
    {
        char* info = ReadInfoLog(shader, false);
        log.assign(info != nullptr ? info : "");
        std::free(info);
    }
    glDeleteShader(shader);
    return status != GL_FALSE;
}
} // namespace Internal
} // namespace Framework::Rendering
