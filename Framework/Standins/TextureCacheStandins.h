#pragma once
// STAND-IN for the transient texture cache. Delete when the real one lands; see README.md.

#include "Framework/Logger.h"

namespace Framework::Rendering
{
class TextureCache
{
public:
    static ErrorCode Create();
    static void Destroy();
    static ErrorCode Clear();
};
} // namespace Framework::Rendering
