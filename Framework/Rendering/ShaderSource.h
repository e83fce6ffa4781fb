#pragma once

// Reading the GLSL stage files of programs: include expansion with #line markers, and the
// scanner of the engine's shader dialect (#include, `_kernel void Name`, `uniform shader Name`).

#include "Framework/Types.h"

#include <cstddef>

namespace Framework::Rendering
{
enum : UInt32
{
    SHADER_DIRECTIVE_INCLUDE = 0,
    SHADER_DIRECTIVE_KERNEL = 1,
    SHADER_DIRECTIVE_SHADER_SLOT = 2,
    SHADER_DIRECTIVE_END = 3,
    SHADER_DIRECTIVE_NONE = 4,
};

enum : UInt32
{
    SHADER_STAGE_COMPUTE = 0,
    SHADER_STAGE_FRAGMENT = 1,
    SHADER_STAGE_GEOMETRY = 2,
    SHADER_STAGE_VERTEX = 3,
    SHADER_STAGE_COUNT = 4,
};

constexpr UInt32 kShaderSourceMaxFiles = 128;
constexpr UInt32 kShaderSourceMaxName = 2047;
constexpr UInt32 kShaderPathSize = 2048;
// Larger stage files are refused: keeps every size and offset of a read in 32 bits.
constexpr UInt32 kShaderSourceMaxLength = 64u << 20;

// One file of a read. The file is read whole when the measuring pass opens it, so the filling
// pass sees exactly the bytes that were measured even if the file changes in between.
struct ShaderSourceFile
{
    char* m_data;
    UInt32 m_length;
    UInt32 m_extra;
    bool m_opened;
};

// Reads a text character by character, copying each one to the output (when there is one) at
// the same index, shifted by the bytes inserted so far (m_outputBase).
class ShaderSourceReader
{
public:
    ShaderSourceReader(const char* text, UInt32 length, char* output, UInt32 outputBase, UInt32 outputSize)
        : m_text(text), m_length(length), m_output(output), m_outputBase(outputBase), m_outputSize(outputSize)
    {
    }

    bool read()
    {
        if (m_position >= m_length)
        {
            m_current = 0;
            m_ended = true;
            return false;
        }
        const char c = m_text[m_position];
        m_current = c;
        if (m_output != nullptr && m_outputBase + m_position < m_outputSize)
            m_output[m_outputBase + m_position] = c;
        if (c == '\n')
            ++m_line;
        ++m_position;
        return true;
    }

    // Writes `text` at the current output position and moves the rest of the output behind it.
    void insert(const char* text, UInt32 length);
    // Overwrites output[from, to) (indices into the text) with spaces ending in "\r\n".
    void blank(UInt32 from, UInt32 to);

    const char* m_text;
    UInt32 m_length;
    char* m_output;
    UInt32 m_outputBase;
    UInt32 m_outputSize;
    UInt32 m_position = 0;
    UInt32 m_line = 1;
    char m_current = 0;
    bool m_ended = false;
};

class ShaderSourceScanner
{
public:
    explicit ShaderSourceScanner(ShaderSourceReader* reader) : m_reader(reader) { m_name[0] = 0; }

    // Finds the next directive outside comments; returns m_kind.
    UInt32 next();

    ShaderSourceReader* m_reader;
    UInt32 m_kind = SHADER_DIRECTIVE_NONE;
    // Index of the directive's first character; the text's length for the end.
    UInt32 m_start = 0;
    // Index just after the directive's last character (closing quote, or last name character).
    UInt32 m_end = 0;
    char m_name[kShaderPathSize];

private:
    bool skipComment(bool block);
    bool skipBlanksAndComments(bool allowLineComments);
    bool readIdentifier(char first, char* buffer, UInt32 capacity, UInt32& length);
    bool matchWord(const char* word);
    bool matchInclude();
    bool matchKernel();
    bool matchShaderSlot();

    // The reader's current character was read but not looked at yet.
    bool m_pending = false;
};

// Reads the file at `path` with its includes expanded into a new heap text (NUL-terminated).
// Frees *text first; leaves it null when the file does not exist or cannot be read.
void ReadShaderSource(const char* path, char** text);

namespace Internal
{
// Names of include and snippet files come from shader texts and projects: only relative names
// without ".." are looked up, so every lookup stays inside the search folder and Media/Shaders.
bool IsSafeShaderFileName(const char* name);
// Reads a whole regular file of at most kShaderSourceMaxLength bytes into a NUL-terminated heap
// text. False when it cannot be opened or read.
bool ReadShaderFile(const char* path, char** data, UInt32* length);
bool IsShaderFileReadable(const char* path);
// snprintf into a path buffer; false when the result does not fit.
bool FormatShaderPath(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
} // namespace Internal
} // namespace Framework::Rendering
