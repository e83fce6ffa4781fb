#pragma once
// STAND-IN for the shader reload thread and the program-binary cache (shader pipeline).
// Delete each entry when the real one lands; see README.md beside this file.

#include "Framework/Logger.h"

namespace Framework::Rendering
{
class Shader
{
public:
    static ErrorCode StartReloadThread();
    static ErrorCode JoinReloadThread();
};

class Program
{
public:
    static ErrorCode InitializeShaderCache();
    static ErrorCode TerminateShaderCache();
};
} // namespace Framework::Rendering
