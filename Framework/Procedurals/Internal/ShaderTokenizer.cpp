/*
 * Steps through a shader text and stops at each run of letters, digits and underscores that lies
 * outside comments. The constructor already calls next, so callers look at the current token first
 * and call next at the end of their loop, until m_tokenKind is no longer SHADER_TOKEN_IDENTIFIER.
 * The text is not copied and must outlive the tokenizer.
 */
#include "Framework/Procedurals/Internal/ShaderTokenizer.h"

#include <cstring>

namespace Framework::Procedurals::Internal
{
ShaderTokenizer::ShaderTokenizer(const char* text)
    : ShaderTokenizer(text, text != nullptr ? static_cast<UInt32>(std::strlen(text)) : 0)
{
}

ShaderTokenizer::ShaderTokenizer(const char* text, UInt32 length)
    : m_text(text), m_position(0), m_length(length), m_tokenKind(SHADER_TOKEN_NONE), m_tokenStart(0),
      m_tokenLength(0), m_tokenHash(0), m_token{}
{
    next();
}

void ShaderTokenizer::next()
{
    m_token[0] = 0;
    m_tokenLength = 0;
    m_tokenHash = 0;
    const char* text = m_text;
    const UInt32 length = m_length;
    UInt32 i = m_position;
    while (i < length)
    {
        const char c = text[i];
        if (c == '/')
        {
            if (i + 1 >= length)
            {
                i = length;
                break;
            }
            const char n = text[i + 1];
            if (n == '*')
            {
                // Block comment; a backslash hides the character after it, even a closing "*/".
                i += 2;
                char previous = 0;
                while (i < length)
                {
                    const char d = text[i++];
                    if (d == '\\')
                    {
                        ++i;
                        // Forgets a '*' before the backslash, so that it cannot pair with a '/'
                        // after the hidden character.
                        previous = 0;
                        continue;
                    }
                    if (previous == '*' && d == '/')
                        break;
                    previous = d;
                }
                // A backslash as the last character moves the position one past the end.
                if (i > length)
                    i = length;
                continue;
            }
            if (n == '/')
            {
                i += 2;
                while (i < length)
                {
                    const char d = text[i++];
                    // A backslash directly before a newline thus carries the comment on to the
                    // next line.
                    if (d == '\\')
                        ++i;
                    else if (d == '\n' || d == '\r')
                        break;
                }
                if (i > length)
                    i = length;
                continue;
            }
            // A slash that opens no comment, such as a division.
            ++i;
            continue;
        }
        if (IsShaderIdentifierCharacter(c))
        {
            m_tokenStart = i;
            UInt64 hash = 0;
            UInt32 kept = 0;
            while (i < length && IsShaderIdentifierCharacter(text[i]))
            {
                // Characters past the limit are consumed but neither kept nor hashed, so the hash
                // still belongs to m_token.
                if (kept < kMaxTokenLength)
                {
                    m_token[kept++] = text[i];
                    // Must stay the same formula as HashName: NameTable compares this value with
                    // the HashName of a parameter.
                    hash = hash * 65599u + static_cast<UInt64>(static_cast<Int64>(static_cast<Int8>(text[i])));
                }
                ++i;
            }
            m_token[kept] = 0;
            m_tokenLength = i - m_tokenStart;
            m_tokenHash = hash;
            m_tokenKind = SHADER_TOKEN_IDENTIFIER;
            m_position = i;
            return;
        }
        ++i;
    }
    // The position stays at the end, so further calls report the end again.
    m_position = length;
    m_tokenKind = SHADER_TOKEN_END;
    m_tokenStart = length;
}
} // namespace Framework::Procedurals::Internal
