// STAND-IN: see ShaderCacheStandins.h. No binary is stored or found, and no watcher runs.
#include "Framework/Standins/ShaderCacheStandins.h"

namespace Framework::Rendering::Internal
{
ProgramBinaryLoad LoadProgramBinary(const Program&, const Kernel*, UInt64, UInt64) { return {false, 0}; }
void StoreProgramBinary(const Program&, const Kernel*, UInt64, UInt64, UInt32) {}
bool IsShaderFileWatcherRunning() { return false; }
void WatchProgram(const Program&, UInt32) {}
} // namespace Framework::Rendering::Internal
