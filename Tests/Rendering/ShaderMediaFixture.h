/*
 * Points the process-wide media paths at a fresh temporary tree for each test, and offers helpers
 * that write shader files there and build expected texts. SetUp() makes the tree, saves the
 * current paths and then overwrites them; TearDown() puts them back and deletes the tree. A
 * fixture that overrides these must call the base SetUp() first and the base TearDown() last.
 */
#pragma once

#include "Framework/MediaPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace ZorvaTest
{
// A temporary search folder and media root (with Media/Shaders) in place of the real ones for
// the duration of a test.
class ShaderMediaFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp() writes the folder's final
        // name over the X's.
        char folder[] = "/tmp/zorva-shaders-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_root = folder;
        std::filesystem::create_directories(m_root / "search");
        std::filesystem::create_directories(m_root / "media" / "Media" / "Shaders");
        Framework::MediaPaths& paths = Framework::GetMediaPaths();
        std::memcpy(&m_saved, &paths, sizeof(m_saved));
        std::snprintf(paths.m_searchFolder, sizeof(paths.m_searchFolder), "%s", searchFolder().c_str());
        std::snprintf(paths.m_mediaRoot, sizeof(paths.m_mediaRoot), "%s", (m_root / "media").c_str());
    }

    void TearDown() override
    {
        std::memcpy(&Framework::GetMediaPaths(), &m_saved, sizeof(m_saved));
        std::filesystem::remove_all(m_root);
    }

    std::string searchFolder() const { return (m_root / "search").string(); }
    std::string shaderFolder() const { return (m_root / "media" / "Media" / "Shaders").string(); }

    static std::string Write(const std::string& path, const std::string& text)
    {
        // Makes the parent folders, so a name may contain subfolders that don't exist yet.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string writeSearch(const std::string& name, const std::string& text) const { return Write(searchFolder() + "/" + name, text); }
    std::string writeMedia(const std::string& name, const std::string& text) const { return Write(shaderFolder() + "/" + name, text); }

    // Takes a heap text and frees it.
    static std::string Take(char*& text)
    {
        // Keeps a null text distinguishable from an empty one in a comparison.
        std::string result = text != nullptr ? text : "<null>";
        std::free(text);
        text = nullptr;
        return result;
    }

    std::filesystem::path m_root;
    Framework::MediaPaths m_saved;
};

inline std::string Marker(unsigned line) { return "\r\n#line " + std::to_string(line) + "\r\n"; }

// A directive of `length` characters blanked: spaces ending in "\r\n".
inline std::string Blanked(size_t length) { return std::string(length - 2, ' ') + "\r\n"; }
} // namespace ZorvaTest
