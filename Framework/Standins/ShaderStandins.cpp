// STAND-IN: see ShaderStandins.h.
#include "Framework/Standins/ShaderStandins.h"

namespace Framework::Rendering
{
ErrorCode Shader::StartReloadThread() { return ERROR_CODE_NONE; }
ErrorCode Shader::JoinReloadThread() { return ERROR_CODE_NONE; }
ErrorCode Program::InitializeShaderCache() { return ERROR_CODE_NONE; }
ErrorCode Program::TerminateShaderCache() { return ERROR_CODE_NONE; }
} // namespace Framework::Rendering
