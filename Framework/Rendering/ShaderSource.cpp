/*
 * Turns shader files into the GLSL text handed to the compiler, in two steps. ReadShaderSource
 * inlines includes and leaves #line markers; preprocessSource then renames one kernel to main and
 * splices user snippets into shader slots. Both steps rest on ShaderSourceScanner, which pulls
 * characters through a ShaderSourceReader and stops at includes, kernels and slots. Each step
 * scans twice, first to measure and then to fill a buffer of that size, so both passes must meet
 * the same directives and count the same bytes.
 */
#include "Framework/Rendering/ShaderSource.h"

#include "Framework/Internal/AssetPath.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/MediaPaths.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Framework::Rendering
{
namespace
{
// Opens with a line break because it may land in the middle of a line, where # would not start a
// directive. It is 11 bytes long without the terminator.
constexpr char kFirstLineMarker[] = "\r\n#line 1\r\n";
constexpr UInt32 kFirstLineMarkerLength = sizeof(kFirstLineMarker) - 1;
// A whole read (every file and marker) stays below this, so its offsets fit in 32 bits.
constexpr UInt64 kMaxExpandedLength = 1u << 30;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The largest line number gives 20 characters, so the buffer always holds the whole marker and the
// returned length is exact.
UInt32 FormatLineMarker(char (&buffer)[32], UInt32 line)
{
    return static_cast<UInt32>(std::snprintf(buffer, sizeof(buffer), "\r\n#line %u\r\n", line));
}
} // namespace

// Output offsets are m_outputBase plus the input position. With base 11 and position 40, an
// 11-byte text fills output 51 to 61 and the base becomes 22, so the next input character belongs
// at 62. The base grows even without a buffer or past its end, which is how the measuring pass
// counts.
void ShaderSourceReader::insert(const char* text, UInt32 length)
{
    if (m_output != nullptr)
    {
        const UInt32 at = m_outputBase + m_position;
        for (UInt32 i = 0; i < length && at + i < m_outputSize; ++i)
            m_output[at + i] = text[i];
    }
    m_outputBase += length;
}

// `from` and `to` are input offsets, mapped with the current base, so this must run before any
// insert for the same directive. With base 11, blanking 10 to 30 puts spaces at output 21 to 38
// and a line break at 39 and 40. The length stays the same, so the measuring pass has nothing to
// do.
void ShaderSourceReader::blank(UInt32 from, UInt32 to)
{
    if (m_output == nullptr || to <= from)
        return;
    for (UInt32 i = from; i < to; ++i)
        if (m_outputBase + i < m_outputSize)
            m_output[m_outputBase + i] = ' ';
    if (to - from >= 2 && m_outputBase + to <= m_outputSize)
    {
        m_output[m_outputBase + to - 2] = '\r';
        m_output[m_outputBase + to - 1] = '\n';
    }
}

// ---------------------------------------------------------------------------------------------
// Directive scanner

// Skips the rest of a comment whose opening was read: a block comment up to "*/", a line comment
// up to a line break. A backslash hides the character after it in both.
bool ShaderSourceScanner::skipComment(bool block)
{
    ShaderSourceReader& reader = *m_reader;
    char previous = 0;
    for (;;)
    {
        if (!reader.read())
            return false;
        const char c = reader.m_current;
        if (c == '\\')
        {
            if (!reader.read())
                return false;
            previous = 0;
            continue;
        }
        if (block ? previous == '*' && c == '/' : c == '\n' || c == '\r')
            return true;
        previous = c;
    }
}

// Starts at the reader's current character; stops on the first one that is neither blank nor
// part of a comment (true), or fails on the end or on a "/" that starts no comment.
bool ShaderSourceScanner::skipBlanksAndComments(bool allowLineComments)
{
    ShaderSourceReader& reader = *m_reader;
    for (;;)
    {
        // Needed because readIdentifier succeeds even when the text ends right after the name.
        if (reader.m_ended)
            return false;
        const char c = reader.m_current;
        if (IsBlank(c))
        {
            if (!reader.read())
                return false;
            continue;
        }
        if (c != '/')
            return true;
        if (!reader.read())
            return false;
        const bool block = reader.m_current == '*';
        if (!(block || (reader.m_current == '/' && allowLineComments)) || !skipComment(block))
            return false;
        // Steps off the comment's last character, so the loop goes on with the one after it.
        if (!reader.read())
            return false;
    }
}

// Reads the identifier that starts with the current character `first`; the character that ends
// it is read too (consumed). Fails when it is longer than capacity - 1.
bool ShaderSourceScanner::readIdentifier(char first, char* buffer, UInt32 capacity, UInt32& length)
{
    ShaderSourceReader& reader = *m_reader;
    length = 0;
    buffer[length++] = first;
    for (;;)
    {
        if (!reader.read())
            break;
        if (!IsIdentifierCharacter(reader.m_current))
            break;
        // Leaves room for the terminator: a capacity of 8 takes "uniform" with its 7 letters,
        // while "uniforms" fails at the eighth.
        if (length + 1 >= capacity)
            return false;
        buffer[length++] = reader.m_current;
    }
    // For a 4-letter name at offset 10 the character at 14 has been read and the position is 15,
    // so m_end becomes 14. At the end of the text no extra character was read and the position
    // itself is the end.
    buffer[length] = 0;
    // The consumed character that ended the name is not part of the directive.
    m_end = reader.m_ended ? reader.m_position : reader.m_position - 1;
    return true;
}

// The character that breaks the match is already consumed and stays current, so that next can look
// at it again.
bool ShaderSourceScanner::matchWord(const char* word)
{
    for (; *word != 0; ++word)
        if (!m_reader->read() || m_reader->m_current != *word)
            return false;
    return true;
}

// Runs after "#" was read, so "include" must follow it directly. Blanks and block comments may
// stand before the opening quote or bracket, but line comments may not.
bool ShaderSourceScanner::matchInclude()
{
    ShaderSourceReader& reader = *m_reader;
    if (!matchWord("include") || !reader.read() || !skipBlanksAndComments(false))
        return false;
    const char open = reader.m_current;
    if (open != '"' && open != '<')
        return false;
    const char close = open == '"' ? '"' : '>';
    UInt32 length = 0;
    for (;;)
    {
        if (!reader.read())
            return false;
        char c = reader.m_current;
        if (c == close)
            break;
        if (c == '\n' || c == '\r' || c == '"' || c == '>')
            return false;
        // A backslash has to be doubled in the file and is stored once; a single one makes the
        // directive fail.
        if (c == '\\')
        {
            if (!reader.read() || reader.m_current != '\\')
                return false;
        }
        if (length >= kShaderSourceMaxName)
            return false;
        m_name[length++] = c;
    }
    m_name[length] = 0;
    // The closing quote or bracket belongs to the directive, so unlike in readIdentifier nothing
    // is taken off.
    m_end = reader.m_position;
    return true;
}

bool ShaderSourceScanner::matchKernel()
{
    ShaderSourceReader& reader = *m_reader;
    if (!matchWord("kernel") || !reader.read() || !skipBlanksAndComments(true) || reader.m_current != 'v')
        return false;
    if (!matchWord("oid") || !reader.read() || !skipBlanksAndComments(true) || !IsIdentifierCharacter(reader.m_current))
        return false;
    UInt32 length;
    return readIdentifier(reader.m_current, m_name, sizeof(m_name), length);
}

// Starts on the "u" that next has read. readIdentifier also consumes the character after each
// word, so skipBlanksAndComments goes on from the current one without another read; an extra read
// here would lose a character.
bool ShaderSourceScanner::matchShaderSlot()
{
    ShaderSourceReader& reader = *m_reader;
    char word[8];
    UInt32 length;
    if (!readIdentifier('u', word, sizeof(word), length) || std::strcmp(word, "uniform") != 0)
        return false;
    if (!skipBlanksAndComments(true) || reader.m_current != 's')
        return false;
    if (!readIdentifier('s', word, sizeof(word), length) || std::strcmp(word, "shader") != 0)
        return false;
    if (!skipBlanksAndComments(true) || !IsIdentifierCharacter(reader.m_current))
        return false;
    return readIdentifier(reader.m_current, m_name, sizeof(m_name), length);
}

// Returns the next directive outside comments, with its input range in m_start and m_end and its
// name in m_name. A failed attempt is not rewound; the scan goes on from the character that broke
// it. A comment that never closes ends the scan.
UInt32 ShaderSourceScanner::next()
{
    ShaderSourceReader& reader = *m_reader;
    m_name[0] = 0;
    for (;;)
    {
        if (!m_pending && !reader.read())
            break;
        m_pending = false;
        const char c = reader.m_current;
        // The reader already stands one past the current character, so this is that character's
        // own offset.
        const UInt32 at = reader.m_position - 1;
        if (c == '/')
        {
            if (!reader.read())
                break;
            if (reader.m_current == '*' || reader.m_current == '/')
            {
                if (!skipComment(reader.m_current == '*'))
                    break;
            }
            else
                m_pending = true;
            continue;
        }
        UInt32 kind;
        bool matched;
        if (c == '#')
        {
            kind = SHADER_DIRECTIVE_INCLUDE;
            matched = matchInclude();
        }
        else if (c == '_')
        {
            kind = SHADER_DIRECTIVE_KERNEL;
            matched = matchKernel();
        }
        else if (c == 'u')
        {
            kind = SHADER_DIRECTIVE_SHADER_SLOT;
            matched = matchShaderSlot();
        }
        else
            continue;
        if (matched)
        {
            m_kind = kind;
            m_start = at;
            return kind;
        }
        // Look again at the character that ended the failed attempt: it may open a comment.
        m_name[0] = 0;
        m_pending = !reader.m_ended;
    }
    m_kind = SHADER_DIRECTIVE_END;
    m_start = reader.m_length;
    m_end = reader.m_length;
    return m_kind;
}

// ---------------------------------------------------------------------------------------------
// Files

namespace Internal
{
// Null and empty names are refused before the path test sees them.
bool IsSafeShaderFileName(const char* name)
{
    return name != nullptr && name[0] != 0 && Framework::Internal::IsContainedRelativePath(name);
}

// On success the caller owns a malloc'ed, zero-terminated text, and an empty file still gives a
// valid one-byte buffer. On failure the data is null and the length 0.
bool ReadShaderFile(const char* path, char** data, UInt32* length)
{
    *data = nullptr;
    *length = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // Checks the opened descriptor rather than the path, so type and size belong to the very file
    // that is read below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<UInt64>(info.st_size) > kShaderSourceMaxLength)
    {
        close(fd);
        return false;
    }
    const auto size = static_cast<UInt32>(info.st_size);
    auto* text = static_cast<char*>(std::malloc(size + 1u));
    if (text == nullptr)
    {
        close(fd);
        return false;
    }
    // The size is taken once: a file that grows meanwhile is cut there, one that shrinks is
    // taken as far as it goes.
    UInt32 done = 0;
    while (done < size)
    {
        const ssize_t n = ::read(fd, text + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<UInt32>(n);
    }
    close(fd);
    text[done] = 0;
    *data = text;
    *length = done;
    return true;
}

bool IsShaderFileReadable(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, R_OK) == 0;
}

bool FormatShaderPath(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= size)
    {
        // Emptied so that a caller ignoring the result cannot open a shortened path that names
        // another file.
        buffer[0] = 0;
        return false;
    }
    return true;
}
} // namespace Internal

// ---------------------------------------------------------------------------------------------
// Include expansion

namespace
{
// State of one ReadShaderSource call, zeroed by calloc. Each file met gets the next slot in
// m_files; the filling pass resets m_count and meets the slots in the same order. A null m_output
// marks the measuring pass.
struct ShaderSourceRead
{
    ShaderSourceFile m_files[kShaderSourceMaxFiles];
    UInt32 m_count;
    char* m_output;
    UInt32 m_outputSize;
    // The chain of files being expanded, to refuse a file that includes itself.
    const char* m_stack[kShaderSourceMaxFiles];
    UInt32 m_depth;
};

// Emits a marker: written in the filling pass, counted in the measuring pass.
void Emit(ShaderSourceReader& reader, ShaderSourceFile& file, const char* text, UInt32 length)
{
    // Markers are added to the file's record once, while measuring; ReadShaderSource adds these
    // extras to the file lengths to size the buffer.
    if (reader.m_output == nullptr)
        file.m_extra += length;
    reader.insert(text, length);
}

// Where an include lives: next to the including file, else in Media/Shaders (whether it exists
// there or not). False when the path does not fit.
bool ResolveInclude(const char* includingPath, const char* name, char (&path)[kShaderPathSize])
{
    const MediaPaths& paths = GetMediaPaths();
    const char* slash = std::strrchr(includingPath, '/');
    const char* backslash = std::strrchr(includingPath, '\\');
    // Takes whichever separator comes last. For "a/b/c.frag" and the name "x.glsl" the first try
    // is "a/b/x.glsl"; a path without a separator uses the search folder.
    if (slash == nullptr || (backslash != nullptr && backslash > slash))
        slash = backslash;
    bool formatted;
    if (slash != nullptr)
        formatted = Internal::FormatShaderPath(path, sizeof(path), "%.*s/%s", static_cast<int>(slash - includingPath), includingPath, name);
    else
        formatted = Internal::FormatShaderPath(path, sizeof(path), "%s/%s", paths.m_searchFolder, name);
    if (formatted && Internal::IsShaderFileReadable(path))
        return true;
    return Internal::FormatShaderPath(path, sizeof(path), "%s/Media/Shaders/%s", paths.m_mediaRoot, name);
}

// Expands one file at output offset `outputOffset`; returns the bytes its expansion takes.
// The measuring pass opens and reads the files and decides every include; the filling pass
// only replays the slots in the same order, so it never looks at the file system.
UInt32 IncludeShaderSource(ShaderSourceRead& read, const char* path, UInt32 outputOffset)
{
    const bool filling = read.m_output != nullptr;
    const bool included = read.m_count != 0;
    // The slot is taken before anything can fail, so a file that could not be opened holds its
    // place in both passes.
    ShaderSourceFile& file = read.m_files[read.m_count++];
    if (!filling && path != nullptr)
    {
        file.m_opened = Internal::ReadShaderFile(path, &file.m_data, &file.m_length);
        // Only a failed include is reported here; a missing first file leaves the text of
        // ReadShaderSource null.
        if (!file.m_opened && included)
            FW_FAIL(ERROR_CODE_FILE_NOT_FOUND, "Failed to include shader source file `%s'", path);
    }
    if (!file.m_opened)
        return 0;
    // The stack keeps the pointer, not a copy. It points into the includePath buffer of the
    // calling level, which lives as long as this call.
    if (!filling)
        read.m_stack[read.m_depth++] = path;

    ShaderSourceReader reader(file.m_data, file.m_length, read.m_output, outputOffset, read.m_outputSize);
    ShaderSourceScanner scanner(&reader);
    char marker[32];
    Emit(reader, file, kFirstLineMarker, kFirstLineMarkerLength);
    while (scanner.next() != SHADER_DIRECTIVE_END)
    {
        if (scanner.m_kind == SHADER_DIRECTIVE_INCLUDE)
        {
            reader.blank(scanner.m_start, reader.m_position);
            const char* name = scanner.m_name;
            // This refusal and the one for too many files take no slot. They depend only on the
            // name and m_count, which are the same in both passes, so the passes still agree; only
            // the measuring pass reports them.
            if (!Internal::IsSafeShaderFileName(name))
            {
                if (!filling)
                    FW_FAIL(ERROR_CODE_INVALID_ARGUMENT, "Refused to include shader source file `%s' from `%s': not a relative name inside the shader folders", name, path);
            }
            else if (read.m_count >= kShaderSourceMaxFiles)
            {
                if (!filling)
                    FW_FAIL(ERROR_CODE_INVALID_DATA, "Refused to include shader source file `%s' from `%s': more than %u files", name, path, kShaderSourceMaxFiles);
            }
            else if (filling)
                reader.m_outputBase += IncludeShaderSource(read, nullptr, reader.m_outputBase + reader.m_position);
            else
            {
                char includePath[kShaderPathSize];
                const bool resolved = ResolveInclude(path, name, includePath);
                bool cycle = false;
                // Only files still being expanded are compared, so including one file twice side
                // by side is allowed.
                for (UInt32 i = 0; resolved && i < read.m_depth && !cycle; ++i)
                    cycle = std::strcmp(read.m_stack[i], includePath) == 0;
                if (!resolved)
                    FW_FAIL(ERROR_CODE_FILE_NOT_FOUND, "Failed to include shader source file `%s'", name);
                else if (cycle)
                    FW_FAIL(ERROR_CODE_INVALID_DATA, "Refused to include shader source file `%s' within itself", includePath);
                // A refused file still takes its slot, empty, so that both passes agree.
                reader.m_outputBase += IncludeShaderSource(read, resolved && !cycle ? includePath : nullptr,
                                                           reader.m_outputBase + reader.m_position);
            }
            // Numbering starts over inside the included text, so this sets it back to the
            // including file's current line.
            Emit(reader, file, marker, FormatLineMarker(marker, reader.m_line));
        }
        else if (scanner.m_kind == SHADER_DIRECTIVE_SHADER_SLOT)
            Emit(reader, file, marker, FormatLineMarker(marker, reader.m_line));
    }
    if (!filling)
        --read.m_depth;
    // The base began at outputOffset, so this is the file's own length plus its markers and nested
    // files.
    return reader.m_outputBase + reader.m_position - outputOffset;
}
} // namespace

// Any old *text is freed first, so it must be null or from malloc. Afterwards *text is null on
// failure; otherwise the caller owns it and frees it.
void ReadShaderSource(const char* path, char** text)
{
    std::free(*text);
    *text = nullptr;
    if (path == nullptr)
        return;
    auto* read = static_cast<ShaderSourceRead*>(std::calloc(1, sizeof(ShaderSourceRead)));
    if (read == nullptr)
        return;
    IncludeShaderSource(*read, path, 0);
    UInt64 total = 0;
    for (UInt32 i = 0; i < read->m_count; ++i)
        total += static_cast<UInt64>(read->m_files[i].m_length) + read->m_files[i].m_extra;
    // Every opened file counts at least its 11-byte marker, even an empty one, so 0 means that the
    // first file did not open.
    if (total != 0)
    {
        char* buffer = total < kMaxExpandedLength ? static_cast<char*>(std::calloc(total + 1, 1)) : nullptr;
        if (buffer == nullptr)
        {
            FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate buffer for reading shader source `%s': %u bytes (%ukB)",
                    path, static_cast<UInt32>(total + 1), static_cast<UInt32>((total + 1 + 1023) / 1024));
        }
        else
        {
            // Back to the first slot, so the filling pass finds the data loaded by the measuring
            // pass.
            read->m_count = 0;
            read->m_output = buffer;
            read->m_outputSize = static_cast<UInt32>(total);
            IncludeShaderSource(*read, path, 0);
            *text = buffer;
        }
    }
    // Goes over all slots, not just the used ones; the others are null from calloc and free
    // ignores them.
    for (UInt32 i = 0; i < kShaderSourceMaxFiles; ++i)
        std::free(read->m_files[i].m_data);
    std::free(read);
}

// ---------------------------------------------------------------------------------------------
// Preprocessing for one kernel

const Shader* Program::findSlotShader(const char* name) const
{
    for (UInt32 i = 0; i < m_parameterCount; ++i)
    {
        const ShaderParameter& parameter = m_parameters[i];
        if (parameter.m_name == nullptr || std::strcmp(parameter.m_name, name) != 0)
            continue;
        // The name decides: a parameter of another type ends the search, even if a later one has
        // the same name.
        if (parameter.m_type != SHADER_PARAMETER_TYPE_SHADER)
            return nullptr;
        const Shader* shader;
        std::memcpy(&shader, parameter.m_value, sizeof(shader));
        // A snippet lacking its text or either half counts as absent. Measuring and filling both
        // ask here, so they treat such a slot alike.
        return shader != nullptr && shader->m_sourceText != nullptr && shader->m_sourcePrefix != nullptr &&
                       shader->m_sourceSuffix != nullptr
                   ? shader
                   : nullptr;
    }
    return nullptr;
}

// The result includes the terminator, so a null text needs 1 byte. Each filled slot adds what
// preprocessSource inserts: 100 characters with a slot `Tint', a prefix of 30 and a suffix of 20
// need 101 + 11 + 30 + 20 + 4 = 166 bytes. Kernel names add nothing, as their rewrite keeps the
// length.
UInt32 Program::getPreprocessedSourceLength(const char* text) const
{
    if (text == nullptr)
        return 1;
    const size_t length = std::strlen(text);
    if (length >= kMaxExpandedLength)
        return 0;
    UInt64 total = length + 1;
    ShaderSourceReader reader(text, static_cast<UInt32>(length), nullptr, 0, 0);
    ShaderSourceScanner scanner(&reader);
    while (scanner.next() != SHADER_DIRECTIVE_END)
        if (scanner.m_kind == SHADER_DIRECTIVE_SHADER_SLOT)
            if (const Shader* shader = findSlotShader(scanner.m_name))
                total += kFirstLineMarkerLength + std::strlen(shader->m_sourcePrefix) + std::strlen(shader->m_sourceSuffix) +
                         std::strlen(scanner.m_name);
    // A length that does not fit makes the caller's allocation fail rather than come out short.
    return total <= 0xFFFFFFFFu ? static_cast<UInt32>(total) : 0xFFFFFFFFu;
}

// The output must come zeroed and be sized by getPreprocessedSourceLength, as no terminator is
// written here. Entries of other kernels are copied as they stand.
void Program::preprocessSource(const char* text, const Kernel* kernel, char* output, UInt32 outputSize) const
{
    if (text == nullptr || output == nullptr || outputSize == 0)
        return;
    const size_t length = std::strlen(text);
    if (length >= kMaxExpandedLength)
        return;
    // The last byte stays zero: it terminates the text.
    ShaderSourceReader reader(text, static_cast<UInt32>(length), output, 0, outputSize - 1);
    ShaderSourceScanner scanner(&reader);
    const UInt32 limit = outputSize - 1;
    while (scanner.next() != SHADER_DIRECTIVE_END)
    {
        if (scanner.m_kind == SHADER_DIRECTIVE_KERNEL)
        {
            if (kernel == nullptr || kernel->m_name == nullptr || std::strcmp(scanner.m_name, kernel->m_name) != 0)
                continue;
            // "_kernel void Name" becomes "void main" and spaces, keeping its length and its
            // line breaks, so the compiler's line numbers stay those of the file.
            static constexpr char kMain[] = "void main";
            UInt32 pendingBreaks = 0;
            bool carriageReturnWritten = false;
            for (UInt32 i = scanner.m_start; i < scanner.m_end; ++i)
            {
                // Slots filled earlier have shifted the output, so the input offset needs the
                // current base.
                const UInt32 at = reader.m_outputBase + i;
                if (at >= limit)
                    break;
                char& c = output[at];
                // Counted before the character is overwritten. In "_kernel\nvoid X" the break sits
                // at offset 7, under the "i" of "main"; it is written again as "\r\n" at offsets 9
                // and 10, and spaces fill the rest.
                if (c == '\n')
                    ++pendingBreaks;
                const UInt32 k = i - scanner.m_start;
                if (k < sizeof(kMain) - 1)
                    c = kMain[k];
                else if (pendingBreaks == 0)
                    c = ' ';
                else if (!carriageReturnWritten && i + 1 < scanner.m_end)
                {
                    c = '\r';
                    carriageReturnWritten = true;
                }
                else
                {
                    c = '\n';
                    carriageReturnWritten = false;
                    --pendingBreaks;
                }
            }
        }
        else if (scanner.m_kind == SHADER_DIRECTIVE_SHADER_SLOT)
        {
            // Blanks up to m_position rather than m_end, so a ";" right after the name goes too.
            // It happens before the lookup, so a slot without a snippet leaves no `uniform shader'
            // for the compiler.
            reader.blank(scanner.m_start, reader.m_position);
            const Shader* shader = findSlotShader(scanner.m_name);
            if (shader == nullptr)
                continue;
            // The snippet's entry function takes the slot's name; its lines count from 1 and the
            // marker the reader left after the slot resumes the file's numbering.
            reader.insert(kFirstLineMarker, kFirstLineMarkerLength);
            // Prefix "vec4 ", slot name "Tint" and suffix "(vec2 p) {...}" join into "vec4
            // Tint(vec2 p) {...}".
            reader.insert(shader->m_sourcePrefix, static_cast<UInt32>(std::strlen(shader->m_sourcePrefix)));
            reader.insert(scanner.m_name, static_cast<UInt32>(std::strlen(scanner.m_name)));
            reader.insert(shader->m_sourceSuffix, static_cast<UInt32>(std::strlen(shader->m_sourceSuffix)));
        }
    }
}

// Returns the bytes written without the terminator: a kernel named Blur gives "#define
// FW_KERNEL_Blur\r\n" and 24. On 0 the buffer may hold a cut line, so callers must go by the
// length.
UInt32 Program::WriteKernelDefine(const Kernel* kernel, char* buffer, UInt32 capacity)
{
    if (kernel == nullptr || kernel->m_name == nullptr || capacity == 0)
        return 0;
    const int length = std::snprintf(buffer, capacity, "#define FW_KERNEL_%s\r\n", kernel->m_name);
    // A name too long for the buffer defines nothing rather than half a name.
    return length > 0 && UInt32(length) < capacity ? UInt32(length) : 0;
}

// Old pointers in `sources` are overwritten, not freed, so call destroy on a used one first. A
// stage without source, or whose buffer cannot be allocated, stays null.
void Program::preprocessGraphicsSources(const Kernel* kernel, PreprocessedSources* sources) const
{
    for (char*& source : sources->m_sources)
        source = nullptr;
    char defines[ContextSwitch::kDefinesCapacity + kKernelDefineCapacity];
    UInt32 definesLength = ContextSwitch::WriteDefines(defines);
    definesLength += WriteKernelDefine(kernel, defines + definesLength, kKernelDefineCapacity);
    // Indexed by stage; the loop starts at the fragment stage, so the null at index 0 is never
    // read.
    const SourceEntry* const entries[SHADER_STAGE_COUNT] = {nullptr, m_fragmentSource, m_geometrySource, m_vertexSource};
    for (UInt32 stage = SHADER_STAGE_FRAGMENT; stage < SHADER_STAGE_COUNT; ++stage)
    {
        const SourceEntry* entry = entries[stage];
        if (entry == nullptr || entry->m_text == nullptr)
            continue;
        // Added in 64 bits, so a huge source cannot wrap round to a small buffer. The terminator
        // is already part of the source length.
        const UInt64 size = static_cast<UInt64>(definesLength) + getPreprocessedSourceLength(entry->m_text);
        auto* text = size <= 0xFFFFFFFFu ? static_cast<char*>(std::calloc(size, 1)) : nullptr;
        if (text == nullptr)
            continue;
        std::memcpy(text, defines, definesLength);
        preprocessSource(entry->m_text, kernel, text + definesLength, static_cast<UInt32>(size - definesLength));
        // Ownership passes to `sources`, whose destroy frees it.
        sources->m_sources[stage] = text;
    }
}

// Nulls each pointer after freeing it, so calling it twice does no harm.
void PreprocessedSources::destroy()
{
    for (char*& source : m_sources)
    {
        std::free(source);
        source = nullptr;
    }
}
} // namespace Framework::Rendering
