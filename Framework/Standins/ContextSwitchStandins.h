#pragma once

// STAND-IN for the context switches of the compile path, until Framework/Rendering/ContextSwitch
// lands; delete and switch the includes then.

#include "Framework/Types.h"

namespace Framework::Rendering
{
class ContextSwitch
{
public:
    // Writes "#define NAME\r\n" for every enabled switch into a 2048-byte buffer; returns the bytes written.
    static UInt32 WriteDefines(char* buffer);
};
} // namespace Framework::Rendering
