#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ZorvaTest
{
// A fresh private folder under the system's temporary folder, removed with everything in it
// when the object goes away. path() is empty when the folder could not be made.
class TempFolder
{
public:
    explicit TempFolder(const char* prefix = "zorva")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
} // namespace ZorvaTest
