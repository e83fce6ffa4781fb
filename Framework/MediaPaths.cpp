/*
 * Finds the media root by climbing from the executable's folder, or from the working directory
 * when the path names no folder, until a folder holds a marker file with exactly the expected
 * bytes. The result lives in one static record, filled on first use. The lookups test a relative
 * name by opening it under the record's folders and hand back the folder, not the joined path, so
 * the caller joins the two again.
 */
#include "Framework/MediaPaths.h"

#include "Framework/Logger.h"
#include "Framework/OS.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace Framework
{
namespace Internal
{
// The carriage returns count: the file is compared byte for byte, so a Root.txt saved with bare
// line feeds is not recognised.
const char g_mediaRootMarker[] = "##\r\n"
                                 "#  This file is in the public domain: use, copy and change it freely.\r\n"
                                 "#  It comes with no warranty of any kind, stated or implied.\r\n"
                                 "#  ZorvaEngine locates its media folder by it\r\n"
                                 "#\r\n"
                                 "#  Root.txt\r\n"
                                 "#\r\n"
                                 "#  Author: Ilva Marrowick\r\n"
                                 "##\r\n";
// The array also holds the terminating zero, which the file does not, hence the extra one.
static_assert(sizeof(g_mediaRootMarker) == kMediaRootMarkerSize + 1);
} // namespace Internal

namespace
{
constexpr int kMaxSearchDepth = 10;

void CopyText(char* destination, const char* source)
{
    const size_t length = strnlen(source, MediaPaths::kCapacity - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

void ToForwardSlashes(char* text)
{
    for (; *text; ++text)
        if (*text == '\\')
            *text = '/';
}

// Shader sources, scripts and driver binaries are loaded from the media root, and the binary
// cache deletes files in it: a folder that another user can write to must not become the root.
bool IsTrustedFolder(const char* folder)
{
    struct stat info;
    // Climbing up from "/opt" leaves an empty text, which stands for the file system's root; stat
    // would fail on it.
    if (stat(folder[0] ? folder : "/", &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const bool ownedByUs = info.st_uid == geteuid() || info.st_uid == 0;
    return ownedByUs && (info.st_mode & S_IWOTH) == 0;
}

bool HoldsMarker(const char* folder)
{
    char path[MediaPaths::kCapacity];
    const int length = std::snprintf(path, sizeof(path), "%s/Media/Root.txt", folder);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path))
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    bool matches = false;
    // The exact length is checked first, since the read below takes 234 bytes and would not notice
    // extra ones.
    if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == static_cast<long>(Internal::kMediaRootMarkerSize))
    {
        char contents[Internal::kMediaRootMarkerSize];
        std::rewind(file);
        matches = std::fread(contents, 1, sizeof(contents), file) == sizeof(contents) &&
                  std::memcmp(contents, Internal::g_mediaRootMarker, sizeof(contents)) == 0;
    }
    std::fclose(file);
    return matches && IsTrustedFolder(folder);
}

bool FileOpens(const char* folder, const char* name)
{
    char path[2048];
    // A path too long for the buffer counts as not found.
    if (!JoinPath(path, sizeof(path), folder, name))
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}
} // namespace

bool JoinPath(char* buffer, size_t capacity, const char* folder, const char* name)
{
    const int length = std::snprintf(buffer, capacity, "%s/%s", folder, name);
    // snprintf returns the length the whole text needs without its terminator, so "ab" and "cdefg"
    // (8 characters once joined) do not fit a capacity of 8.
    if (length < 0 || static_cast<size_t>(length) >= capacity)
    {
        if (capacity)
            buffer[0] = '\0';
        return false;
    }
    return true;
}

namespace Internal
{
bool LocateMediaPaths(MediaPaths& paths, const char* executablePath, const char* workingDirectory)
{
    std::memset(&paths, 0, sizeof(paths));
    char scratch[MediaPaths::kCapacity];
    CopyText(scratch, workingDirectory ? workingDirectory : "");
    ToForwardSlashes(scratch);
    CopyText(paths.m_searchFolder, scratch);

    CopyText(paths.m_executableFolder, executablePath ? executablePath : "");
    ToForwardSlashes(paths.m_executableFolder);
    char* lastSlash = std::strrchr(paths.m_executableFolder, '/');
    // "/opt/game/bin/app" gives "/opt/game/bin". A path without a slash, or with its only one in
    // front as in "/app", falls back to the working directory still held in scratch.
    if (lastSlash == nullptr || lastSlash == paths.m_executableFolder)
        CopyText(paths.m_executableFolder, scratch);
    else
    {
        *lastSlash = '\0';
        CopyText(scratch, paths.m_executableFolder);
    }

    // From "/opt/game/bin" this tries that folder, "/opt/game", "/opt" and then "", where no slash
    // is left and the loop stops; at most ten folders are tried.
    for (int attempt = 0; attempt < kMaxSearchDepth; ++attempt)
    {
        if (HoldsMarker(scratch))
        {
            CopyText(paths.m_mediaRoot, scratch);
            return true;
        }
        char* parent = std::strrchr(scratch, '/');
        if (parent == nullptr)
            break;
        *parent = '\0';
    }
    return false;
}
} // namespace Internal

MediaPaths& GetMediaPaths()
{
    static MediaPaths s_paths;
    // The initialiser runs once, so a failure is remembered too: later calls return the record
    // with an empty root and show no second message.
    static const bool s_located = [] {
        char workingDirectory[MediaPaths::kCapacity];
        char executablePath[MediaPaths::kCapacity];
        OS::GetWorkingDirectory(workingDirectory, sizeof(workingDirectory));
        OS::GetExecutablePath(executablePath, sizeof(executablePath));
        const bool found = Internal::LocateMediaPaths(s_paths, executablePath, workingDirectory);
        if (!found)
            OS::ShowFatalMessage("Unable to locate media path (0x%x: %s)", ERROR_CODE_FATAL,
                                 GetErrorString(ERROR_CODE_FATAL));
        return found;
    }();
    (void)s_located;
    return s_paths;
}

const char* FindMediaFile(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const MediaPaths& paths = GetMediaPaths();
    if (FileOpens(paths.m_searchFolder, name))
        return paths.m_searchFolder;
    // Without the test for an empty root the lookup would become "/name", at the file system's
    // root.
    if (paths.m_mediaRoot[0] && FileOpens(paths.m_mediaRoot, name))
        return paths.m_mediaRoot;
    return nullptr;
}

const char* FindEngineMediaFile(const char* name)
{
    const MediaPaths& paths = GetMediaPaths();
    if (name == nullptr || paths.m_mediaRoot[0] == '\0' || !FileOpens(paths.m_mediaRoot, name))
        return nullptr;
    return paths.m_mediaRoot;
}
} // namespace Framework
