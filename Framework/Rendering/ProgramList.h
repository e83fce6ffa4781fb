#pragma once

// Every program object alive: the declarations of every module, built before main, and any made
// since. For checks over all programs; main thread only.

#include "Framework/Types.h"

namespace Framework::Rendering
{
class Program;

UInt32 GetProgramCount();
// Null past the count. Indices change when a program goes away.
Program* GetProgram(UInt32 index);
} // namespace Framework::Rendering
