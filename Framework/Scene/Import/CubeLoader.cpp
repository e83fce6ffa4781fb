#include "Framework/Scene/Import/CubeLoader.h"

#include <SDL2/SDL_rwops.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Framework::Internal
{
namespace
{
constexpr UInt32 kTokenCapacity = 64;
constexpr UInt32 kMaxLineTokens = 4; // one more than any line may hold
constexpr long kMaxShaperSize = 65536;

// The blank-separated words of one line, up to a "#" comment.
struct CubeLine
{
    char m_tokens[kMaxLineTokens][kTokenCapacity];
    UInt32 m_count = 0;    // tokens kept, at most kMaxLineTokens
    bool m_cut = false;    // more tokens than kept, or a token longer than its room

    bool is(const char* keyword) const { return m_count > 0 && std::strcmp(m_tokens[0], keyword) == 0; }
};

// Splits ".cube" text into lines at CR, LF or both; the end of the text ends the last line.
class CubeReader
{
public:
    CubeReader(const char* text, UInt64 length) : m_text(text), m_length(length) {}

    bool next(CubeLine& line)
    {
        if (m_position >= m_length)
            return false;
        ++m_lineNumber;
        line.m_count = 0;
        line.m_cut = false;
        bool comment = false;
        while (m_position < m_length && !isBreak(m_text[m_position]))
        {
            const char c = m_text[m_position];
            if (c == '#')
                comment = true;
            if (comment || isBlank(c))
            {
                ++m_position;
                continue;
            }
            UInt32 length = 0;
            char* token = line.m_count < kMaxLineTokens ? line.m_tokens[line.m_count] : nullptr;
            for (; m_position < m_length && !isBreak(m_text[m_position]) && !isBlank(m_text[m_position]); ++m_position)
            {
                if (token != nullptr && length < kTokenCapacity - 1)
                    token[length++] = m_text[m_position];
                else
                    line.m_cut = true;
            }
            if (token != nullptr)
            {
                token[length] = '\0';
                ++line.m_count;
            }
        }
        // CR LF is one break.
        if (m_position < m_length && m_text[m_position] == '\r')
            ++m_position;
        if (m_position < m_length && m_text[m_position] == '\n')
            ++m_position;
        return true;
    }

    UInt32 m_lineNumber = 0;

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t'; }
    static bool isBreak(char c) { return c == '\r' || c == '\n'; }

    const char* m_text;
    UInt64 m_length;
    UInt64 m_position = 0;
};

// The numbers of a line after its keyword (`first` = 1) or of a data line (`first` = 0), when
// there are exactly `count` of them and each is finite.
bool ReadNumbers(const CubeLine& line, UInt32 first, UInt32 count, float* values)
{
    if (line.m_cut || line.m_count != first + count)
        return false;
    for (UInt32 i = 0; i < count; ++i)
    {
        const char* token = line.m_tokens[first + i];
        char* end = nullptr;
        values[i] = std::strtof(token, &end);
        if (end == token || *end != '\0' || !std::isfinite(values[i]))
            return false;
    }
    return true;
}

// A size keyword's value within [1, limit]; 0 when there is none.
UInt32 ReadSize(const CubeLine& line, long limit)
{
    if (line.m_cut || line.m_count != 2)
        return 0;
    char* end = nullptr;
    const long n = std::strtol(line.m_tokens[1], &end, 10);
    return *end == '\0' && n >= 1 && n <= limit ? UInt32(n) : 0;
}

ErrorCode Corrupted() { return FW_FAIL(ERROR_CODE_INVALID_DATA, "`.CUBE' file seems corrupted"); }

ErrorCode CorruptedLine(UInt32 lineNumber)
{
    return FW_FAIL(ERROR_CODE_INVALID_DATA, "`.CUBE' file seems corrupted: line %u does not hold three finite numbers",
                   lineNumber);
}
} // namespace

CubeLoader::CubeLoader() : m_typeRecord(&GetTypeRecord<CubeLoader>()) {}

ErrorCode CubeLoader::loadCubeStream(SDL_RWops* stream)
{
    if (stream == nullptr)
        return ERROR_CODE_INVALID_ARGUMENT;
    const Sint64 size = SDL_RWseek(stream, 0, RW_SEEK_END);
    SDL_RWseek(stream, 0, RW_SEEK_SET);
    Vector<char> text;
    // A text that cannot be held, or that arrives short, counts as empty.
    if (size <= 0 || UInt64(size) >= 0xFFFFFFFFu || !text.resize(static_cast<UInt32>(size)) ||
        SDL_RWread(stream, text.data(), text.size(), 1) != 1)
        text.clear();
    return loadCubeText(text.data(), text.size());
}

ErrorCode CubeLoader::loadCubeText(const char* text, UInt64 length)
{
    m_size = 0;
    m_table.release();

    // Keywords come first; the rows of a 1D shaper, when the file has one, come before the 3D
    // table's. Only the 3D table is kept: what would change how it is read (the shaper, a domain
    // other than 0 to 1) is reported as not applied.
    CubeReader reader(text, length);
    CubeLine line;
    UInt32 size = 0;
    UInt32 count = 0;
    UInt32 read = 0;
    UInt32 shaperRows = 0;
    while (read < count || size == 0)
    {
        if (!reader.next(line))
        {
            m_table.release();
            return Corrupted();
        }
        if (line.m_count == 0 || line.is("TITLE") || line.is("LUT_1D_INPUT_RANGE"))
            continue;
        if (line.is("LUT_3D_SIZE"))
        {
            if (size != 0 || (size = ReadSize(line, long(kMaxSize))) == 0)
            {
                m_table.release();
                return Corrupted();
            }
            count = size * size * size;
            if (!m_table.resize(count))
                return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate memory for parsing `.CUBE' file");
            continue;
        }
        if (line.is("LUT_1D_SIZE"))
        {
            shaperRows = ReadSize(line, kMaxShaperSize);
            if (shaperRows == 0)
            {
                m_table.release();
                return Corrupted();
            }
            FW_WARN("`.CUBE' file has a 1D shaper of %u entries; it is skipped, not applied", shaperRows);
            continue;
        }
        if (line.is("DOMAIN_MIN") || line.is("DOMAIN_MAX") || line.is("LUT_3D_INPUT_RANGE"))
        {
            const bool isMin = line.is("DOMAIN_MIN");
            const UInt32 valueCount = line.is("LUT_3D_INPUT_RANGE") ? 2 : 3;
            float values[3] = {};
            if (!ReadNumbers(line, 1, valueCount, values))
            {
                m_table.release();
                return Corrupted();
            }
            bool unit = true;
            for (UInt32 i = 0; i < valueCount; ++i)
                unit = unit && values[i] == (valueCount == 2 ? float(i) : isMin ? 0.0f : 1.0f);
            if (!unit)
                FW_WARN("`.CUBE' file's %s on line %u is not applied: the table is read over 0 to 1", line.m_tokens[0],
                        reader.m_lineNumber);
            continue;
        }
        if (line.is("LUT_IN_VIDEO_RANGE") || line.is("LUT_OUT_VIDEO_RANGE"))
        {
            FW_WARN("`.CUBE' file's %s is not applied", line.m_tokens[0]);
            continue;
        }

        float values[3];
        if (!ReadNumbers(line, 0, 3, values))
        {
            m_table.release();
            return CorruptedLine(reader.m_lineNumber);
        }
        if (size == 0 && shaperRows == 0)
            return FW_FAIL(ERROR_CODE_INVALID_DATA, "`.CUBE' file seems corrupted: line %u holds table data before its size",
                           reader.m_lineNumber);
        if (shaperRows != 0)
        {
            --shaperRows;
            continue;
        }
        m_table[read++] = glm::vec4(values[0], values[1], values[2], 1.0f);
    }
    m_size = size;
    return ERROR_CODE_NONE;
}
} // namespace Framework::Internal
