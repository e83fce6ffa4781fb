#pragma once

// Set-up shared by the fuzz targets that read project files from disk.
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ZorvaFuzz
{
inline void PrintFatal(const char* caption, const char* text) { std::fprintf(stderr, "%s: %s\n", caption, text); }

// Makes a private folder (in memory when /dev/shm is writable) the media search folder, removes it
// at exit, keeps fatal messages on stderr, and returns the path of the one file the target writes.
inline const std::string& PrepareFuzzFile(const char* targetName)
{
    static std::string s_path;
    Framework::OS::SetFatalMessageHook(&PrintFatal);
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string folder = std::string(base) + "/zorva-" + targetName + "-fuzz-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    std::strcpy(Framework::GetMediaPaths().m_searchFolder, folder.c_str());
    s_path = folder + "/fuzz.zorva";
    std::atexit([] {
        std::remove(s_path.c_str());
        rmdir(Framework::GetMediaPaths().m_searchFolder);
    });
    return s_path;
}

// Writes one input as the file the target reads; a file that cannot be written ends the run, as
// every later input would then test nothing.
inline void WriteFuzzFile(const std::string& path, const void* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
}
} // namespace ZorvaFuzz
