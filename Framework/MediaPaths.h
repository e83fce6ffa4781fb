#pragma once

#include "Framework/Types.h"

#include <cstddef>

namespace Framework
{
// The folders every data file is looked up in, '/' separated, without trailing separator.
struct MediaPaths
{
    static constexpr size_t kCapacity = 4096;

    char m_executableFolder[kCapacity]; // the executable's folder (the working directory when it has none)
    char m_searchFolder[kCapacity];     // searched first; project loading points it at the project's folder
    char m_mediaRoot[kCapacity];        // holds "Media/Root.txt" with the marker; empty when not found
};

// Computed on the first call (during static initialisation in the program), the same record after.
// A missing media root shows the fatal message "Unable to locate media path (0x%x: %s)".
MediaPaths& GetMediaPaths();

// The folder (search folder first, then media root) in which the relative file `name` exists,
// or null. Callers join the two with "%s/%s".
const char* FindMediaFile(const char* name);
// The media root when the relative file `name` exists there, else null: engine data that a
// project's folder must not replace.
const char* FindEngineMediaFile(const char* name);

// Joins folder and name as "%s/%s" into `buffer`; false (and an empty buffer) when it does not fit,
// so a cut path is never opened in place of the real one.
bool JoinPath(char* buffer, size_t capacity, const char* folder, const char* name);

namespace Internal
{
// The 234 bytes of "Media/Root.txt" by which the media root is recognised.
extern const char g_mediaRootMarker[];
constexpr size_t kMediaRootMarkerSize = 234;

// The search behind GetMediaPaths, from an explicit executable path and working directory.
// Fills `paths` and returns whether a media root was found; reports nothing.
bool LocateMediaPaths(MediaPaths& paths, const char* executablePath, const char* workingDirectory);
} // namespace Internal
} // namespace Framework
