#include "Framework/Scene/Import/CubeLoader.h"

#include <SDL2/SDL_rwops.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Framework::Internal
{
namespace
{
constexpr UInt32 kTokenCapacity = 256; // a token's text is cut to 255 characters

// Splits ".cube" text into tokens at blanks, tabs and line breaks; "#" starts a comment that runs
// to the end of its line. The end of the text ends the last token.
class CubeTokenizer
{
public:
    CubeTokenizer(const char* text, UInt64 length) : m_text(text), m_length(length) {}

    bool next(char (&token)[kTokenCapacity])
    {
        for (;;)
        {
            while (m_position < m_length && isSeparator(m_text[m_position]))
                ++m_position;
            if (m_position == m_length)
                return false;
            if (m_text[m_position] == '#')
            {
                skipLine();
                continue;
            }
            UInt32 length = 0;
            for (; m_position < m_length && !isSeparator(m_text[m_position]); ++m_position)
                if (length < kTokenCapacity - 1)
                    token[length++] = m_text[m_position];
            token[length] = '\0';
            return true;
        }
    }

    void skipLine()
    {
        while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n')
            ++m_position;
    }

private:
    static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    const char* m_text;
    UInt64 m_length;
    UInt64 m_position = 0;
};

// Keyword lines (TITLE, DOMAIN_MIN, DOMAIN_MAX, LUT_1D_SIZE, ...) start with a letter; numbers
// never do.
bool IsKeyword(const char* token) { return std::isalpha(static_cast<unsigned char>(token[0])) != 0; }

ErrorCode Corrupted() { return FW_FAIL(ERROR_CODE_INVALID_DATA, "`.CUBE' file seems corrupted"); }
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

    CubeTokenizer tokenizer(text, length);
    char token[kTokenCapacity];
    bool found = false;
    while (!found && tokenizer.next(token))
        found = std::strcmp(token, "LUT_3D_SIZE") == 0;
    if (!found || !tokenizer.next(token))
        return Corrupted();
    char* end = nullptr;
    const long n = std::strtol(token, &end, 10);
    if (n < 1 || n > long(kMaxSize))
        return Corrupted();

    const UInt32 count = UInt32(n) * UInt32(n) * UInt32(n);
    if (!m_table.resize(count))
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "Failed to allocate memory for parsing `.CUBE' file");
    for (UInt32 k = 0; k < count * 3;)
    {
        if (!tokenizer.next(token))
        {
            m_table.release();
            return Corrupted();
        }
        if (IsKeyword(token))
        {
            tokenizer.skipLine();
            continue;
        }
        m_table[k / 3][k % 3] = std::strtof(token, nullptr);
        m_table[k / 3].w = 1.0f;
        ++k;
    }
    m_size = UInt32(n);
    return ERROR_CODE_NONE;
}
} // namespace Framework::Internal
