#pragma once
// STAND-IN for the lighting system's static tear-down. Delete when it lands; see README.md.

#include "Framework/Logger.h"

namespace Framework::Lighting
{
class LightingSystem
{
public:
    static ErrorCode Clear();
};
} // namespace Framework::Lighting
