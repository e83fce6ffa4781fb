// STAND-IN: see ShaderStandins.h. Hot reload is not built yet, so there is no thread to start
// or join and no binary cache to prepare.
#include "Framework/Standins/ShaderStandins.h"

namespace Framework::Rendering::Internal
{
ErrorCode StartShaderReloadThread() { return ERROR_CODE_NONE; }
ErrorCode JoinShaderReloadThread() { return ERROR_CODE_NONE; }
ErrorCode InitializeShaderCache() { return ERROR_CODE_NONE; }
ErrorCode TerminateShaderCache() { return ERROR_CODE_NONE; }
} // namespace Framework::Rendering::Internal
