#pragma once

#include "Framework/Types.h"

namespace Framework
{
// The engine's 64-bit name hash: h = h * 65599 + c over the bytes, each byte taken as signed,
// wrapping modulo 2^64. Type identities, node types in project files, archive and property keys
// and program identities all use it, so it must never change. constexpr so that type records
// are hashed at compile time.
// One step of HashName, for code that hashes a name while it builds it.
constexpr UInt64 HashNameStep(UInt64 hash, char c)
{
    return hash * 65599u + static_cast<UInt64>(static_cast<Int64>(static_cast<signed char>(c)));
}

constexpr UInt64 HashName(const char* text)
{
    UInt64 hash = 0;
    for (; *text != '\0'; ++text)
        hash = HashNameStep(hash, *text);
    return hash;
}

// Same hash over a byte range that need not end in NUL.
constexpr UInt64 HashName(const char* text, UInt64 length)
{
    UInt64 hash = 0;
    for (UInt64 i = 0; i < length; ++i)
        hash = HashNameStep(hash, text[i]);
    return hash;
}

// Folds b into a; used by program identities, compiled-program keys and texture-cache keys.
constexpr UInt64 HashCombine(UInt64 a, UInt64 b)
{
    return a ^ (b + 0x9e3779b9u + (a << 6) + (a >> 2));
}
} // namespace Framework
