#pragma once

// STAND-IN: the program-binary cache and the shader-file watcher, which the compile path calls.
// Delete this file and its .cpp when they land, and include their real header instead.

#include "Framework/Types.h"

namespace Framework::Rendering
{
class Kernel;
class Program;

namespace Internal
{
struct ProgramBinaryLoad
{
    bool m_found;      // a stored binary exists for (program hash, source hash)
    UInt32 m_program;  // the linked GL program loaded from it; 0 when loading failed
};

// Looks for a stored binary of the variant; the real cache falls back to source when loading fails.
ProgramBinaryLoad LoadProgramBinary(const Program& program, const Kernel* kernel, UInt64 programHash, UInt64 sourceHash);
// Stores the binary of a program linked from source.
void StoreProgramBinary(const Program& program, const Kernel* kernel, UInt64 programHash, UInt64 sourceHash,
                        UInt32 glProgram);
// True while the watcher thread runs (hot reload on).
bool IsShaderFileWatcherRunning();
// Registers a new cache entry's program for watching (stage kind 1 compute, 0 graphics).
void WatchProgram(const Program& program, UInt32 stageKind);
} // namespace Internal
} // namespace Framework::Rendering
