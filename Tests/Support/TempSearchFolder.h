#pragma once

#include "Framework/MediaPaths.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace ZorvaTest
{
// A private folder under the build folder that is the media search folder while alive, so files
// written there are found by name the way the project loader finds them.
class TempSearchFolder
{
public:
    explicit TempSearchFolder(const char* name)
        : m_folder(std::filesystem::path(ZORVA_BINARY_DIR) / (std::string(name) + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_folder);
        std::strcpy(m_saved, Framework::GetMediaPaths().m_searchFolder);
        std::strcpy(Framework::GetMediaPaths().m_searchFolder, m_folder.c_str());
    }
    ~TempSearchFolder()
    {
        std::strcpy(Framework::GetMediaPaths().m_searchFolder, m_saved);
        std::filesystem::remove_all(m_folder);
    }
    TempSearchFolder(const TempSearchFolder&) = delete;
    TempSearchFolder& operator=(const TempSearchFolder&) = delete;

    std::string path(const char* file) const { return (m_folder / file).string(); }
    void write(const char* file, const std::string& bytes) const
    {
        std::ofstream(m_folder / file, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path m_folder;
    char m_saved[Framework::MediaPaths::kCapacity];
};
} // namespace ZorvaTest
