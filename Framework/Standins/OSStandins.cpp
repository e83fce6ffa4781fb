// STAND-IN for the OS layer and media paths (see OSStandins.h).

#include "Framework/Standins/OSStandins.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Framework
{
MediaPaths& GetMediaPaths()
{
    static MediaPaths s_paths;
    static bool s_computed = false;
    if (s_computed)
        return s_paths;
    // Set before the search, so a failed search is not repeated; later calls return the first
    // result.
    s_computed = true;
    if (getcwd(s_paths.m_searchFolder, sizeof(s_paths.m_searchFolder)) == nullptr)
        s_paths.m_searchFolder[0] = 0;
    // On Linux this link names the running program. readlink adds no terminator, so one byte is
    // kept back for it; a failure leaves an empty string.
    const ssize_t n = readlink("/proc/self/exe", s_paths.m_executableFolder, sizeof(s_paths.m_executableFolder) - 1);
    s_paths.m_executableFolder[n > 0 ? n : 0] = 0;
    // Drops the program name: /opt/app/tool becomes /opt/app. Without a slash past the first
    // character, the working folder is used.
    if (char* slash = std::strrchr(s_paths.m_executableFolder, '/'); slash != nullptr && slash != s_paths.m_executableFolder)
        *slash = 0;
    else
        std::strcpy(s_paths.m_executableFolder, s_paths.m_searchFolder);
    char folder[4096];
    std::strcpy(folder, s_paths.m_executableFolder);
    // Tries the program's folder and then its parents, ten folders at most. If none matches,
    // m_mediaRoot stays empty from static initialization.
    for (int i = 0; i < 10; ++i)
    {
        char path[4096 + 16];
        std::snprintf(path, sizeof(path), "%s/Media/Root.txt", folder);
        struct stat info;
        if (stat(path, &info) == 0 && info.st_size == 234)
        {
            std::strcpy(s_paths.m_mediaRoot, folder);
            return s_paths;
        }
        char* slash = std::strrchr(folder, '/');
        if (slash == nullptr)
            break;
        *slash = 0;
    }
    return s_paths;
}

namespace OS
{
UInt64 GetFileWriteTime(const char* path)
{
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0)
        return 0;
    const UInt64 ms = static_cast<UInt64>(info.st_mtim.tv_sec) * 1000u + static_cast<UInt64>(info.st_mtim.tv_nsec) / 1000000u;
    // Moves the count from the 1970 epoch to the 1601 epoch of Windows file times, still in
    // milliseconds: 2.5 s after 1970 gives 11644473602500.
    return ms + 11644473600000ull;
}
} // namespace OS
} // namespace Framework
