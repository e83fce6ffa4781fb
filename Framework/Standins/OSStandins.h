#pragma once

// STAND-IN for the OS layer and media paths, until the real Framework/MediaPaths and
// Framework/OS land. Same names and signatures; delete this file and switch the includes then.

#include "Framework/Types.h"

namespace Framework
{
struct MediaPaths
{
    char m_executableFolder[4096];
    char m_searchFolder[4096];
    char m_mediaRoot[4096];
};

MediaPaths& GetMediaPaths();

namespace OS
{
UInt64 GetFileWriteTime(const char* path);
} // namespace OS
} // namespace Framework
