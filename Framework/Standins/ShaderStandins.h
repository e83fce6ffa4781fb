#pragma once
// STAND-IN for the shader reload thread and the program-binary cache (shader pipeline). The
// classes exist, their members below do not yet: each free function stands in for the member
// it names. Delete each entry when the member lands and call it from Framework/Application.cpp.

#include "Framework/Logger.h"

namespace Framework::Rendering::Internal
{
ErrorCode StartShaderReloadThread(); // Rendering::Shader::StartReloadThread()
ErrorCode JoinShaderReloadThread();  // Rendering::Shader::JoinReloadThread()
ErrorCode InitializeShaderCache();   // Rendering::Program::InitializeShaderCache()
ErrorCode TerminateShaderCache();    // Rendering::Program::TerminateShaderCache()
} // namespace Framework::Rendering::Internal
