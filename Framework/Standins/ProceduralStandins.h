#pragma once
// STAND-IN for the procedural system's static scratch buffers. Delete when it lands; see README.md.

#include "Framework/Logger.h"

namespace Framework::Procedurals
{
class ProceduralSystem
{
public:
    static ErrorCode ReleaseScratchResources();
};
} // namespace Framework::Procedurals
