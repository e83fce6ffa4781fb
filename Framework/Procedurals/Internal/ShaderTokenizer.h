#pragma once

#include "Framework/Types.h"

namespace Framework::Procedurals::Internal
{
enum : UInt32
{
    SHADER_TOKEN_IDENTIFIER = 0,
    SHADER_TOKEN_END = 1,
    SHADER_TOKEN_NONE = 2,
};

// Walks the identifiers (and numbers) of a GLSL text outside comments. Everything else is
// skipped: we only ever need names and where they stand.
class ShaderTokenizer
{
public:
    static constexpr UInt32 kMaxTokenLength = 2047;

    // Sets up on `text` (may be null: then it is at its end at once) and reads the first token.
    explicit ShaderTokenizer(const char* text);
    ShaderTokenizer(const char* text, UInt32 length);

    void next();

    const char* m_text;
    UInt32 m_position;
    UInt32 m_length;
    UInt32 m_tokenKind;
    UInt32 m_tokenStart;
    // The whole run of identifier characters; m_token keeps its first kMaxTokenLength of them.
    UInt32 m_tokenLength;
    // HashName of m_token, computed while reading it, so name lookups cost no second pass.
    UInt64 m_tokenHash;
    char m_token[kMaxTokenLength + 1];
};

inline bool IsShaderIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace Framework::Procedurals::Internal
