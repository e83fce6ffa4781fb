#pragma once

// STAND-IN for the foundation's name hash, until it lands; delete and switch the includes then.

#include "Framework/Types.h"

namespace Framework
{
inline constexpr UInt64 HashName(const char* text)
{
    UInt64 h = 0;
    if (text != nullptr)
        for (; *text != 0; ++text)
            h = h * 65599u + static_cast<UInt64>(static_cast<Int64>(static_cast<Int8>(*text)));
    return h;
}
} // namespace Framework
