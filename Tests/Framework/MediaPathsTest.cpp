/*
 * Builds small folder trees to check how the media root is found and how a media file is then
 * looked up. LocateMediaPaths climbs from the executable's folder until a folder holds
 * Media/Root.txt with exactly the marker's bytes, and fills a MediaPaths. FindMediaFile then tries
 * the search folder before the media root of the object that GetMediaPaths shares across the
 * process. The tree tests pass their own MediaPaths, except the last, which changes the shared one
 * and puts it back.
 */
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Framework;
namespace fs = std::filesystem;

namespace
{
// Each test gets a new temporary folder. m_root is initialised from m_folder, so m_folder must
// stay declared before it.
class MediaTree : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_root.empty()); }

    static void WriteFile(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The length is given explicitly, so the comparison does not depend on a terminator or on zero
    // bytes in the marker.
    static std::string Marker() { return std::string(Internal::g_mediaRootMarker, Internal::kMediaRootMarkerSize); }

    // An executable `depth` folders below `base`.
    static std::string ExecutableBelow(const fs::path& base, int depth)
    {
        fs::path folder = base;
        for (int i = 0; i < depth; ++i)
            folder /= "l" + std::to_string(i);
        // The executable and its folders are never created: the search works from the text of the
        // path alone.
        return (folder / "Player").string();
    }

    ZorvaTest::TempFolder m_folder{"zorva-media"};
    const fs::path m_root = m_folder.path();
};
} // namespace

TEST(MediaMarker, EqualsTheShippedRootFile)
{
    std::ifstream file(std::string(ZORVA_SOURCE_DIR) + "/Media/Root.txt", std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(shipped.size(), Internal::kMediaRootMarkerSize);
    EXPECT_EQ(shipped, std::string(Internal::g_mediaRootMarker, Internal::kMediaRootMarkerSize));
}

TEST(MediaMarker, TheTestProgramFindsTheRepositoryMedia)
{
    const MediaPaths& paths = GetMediaPaths();
    EXPECT_EQ(fs::canonical(paths.m_mediaRoot), fs::canonical(ZORVA_SOURCE_DIR));
    // The same address both times: the paths are kept in one object, not worked out into a new one
    // per call.
    EXPECT_EQ(&paths, &GetMediaPaths());
    EXPECT_EQ(fs::canonical(paths.m_executableFolder), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(MediaTree, SearchesTheExecutableFolderAndItsNineNearestAncestors)
{
    WriteFile(m_root / "Media/Root.txt", Marker());
    const struct
    {
        int depth;
        // At depth 9 the root is the ninth ancestor of the executable's folder, the tenth folder
        // tried, and is still found. At depth 10 it is one too far up.
        bool found;
    } cases[] = {{0, true}, {1, true}, {9, true}, {10, false}, {11, false}};
    for (const auto& c : cases)
    {
        MediaPaths paths;
        const std::string executable = ExecutableBelow(m_root, c.depth);
        EXPECT_EQ(Internal::LocateMediaPaths(paths, executable.c_str(), "/nowhere"), c.found) << c.depth;
        EXPECT_STREQ(paths.m_mediaRoot, c.found ? m_root.c_str() : "") << c.depth;
        // The executable and search folders are filled in even when the search fails; only the
        // media root is left empty.
        EXPECT_EQ(std::string(paths.m_executableFolder), fs::path(executable).parent_path().string());
        EXPECT_STREQ(paths.m_searchFolder, "/nowhere");
    }
}

TEST_F(MediaTree, SkipsMarkersOfTheWrongSizeOrBytesAndGoesOnUpwards)
{
    WriteFile(m_root / "Media/Root.txt", Marker());
    std::string changed = Marker();
    // Flipping one bit keeps the size at 234 bytes, so only a comparison of the contents can
    // reject this file.
    changed[100] ^= 1;
    WriteFile(m_root / "a/Media/Root.txt", Marker() + "x");        // 235 bytes
    WriteFile(m_root / "a/b/Media/Root.txt", changed);            // 234 bytes, one changed
    WriteFile(m_root / "a/b/c/Media/Root.txt", Marker().substr(1)); // 233 bytes
    MediaPaths paths;
    EXPECT_TRUE(Internal::LocateMediaPaths(paths, (m_root / "a/b/c/d/Player").c_str(), "/"));
    EXPECT_EQ(std::string(paths.m_mediaRoot), m_root.string());
}

TEST_F(MediaTree, AnExecutableWithoutFolderStartsInTheWorkingDirectory)
{
    WriteFile(m_root / "Media/Root.txt", Marker());
    const std::string working = (m_root / "work").string();
    // None of these names a folder to start from, not even "/Player" in the file system's root.
    // The working folder takes its place, and the marker is found one level above it.
    for (const char* executable : {"Player", "/Player", ""})
    {
        MediaPaths paths;
        EXPECT_TRUE(Internal::LocateMediaPaths(paths, executable, working.c_str())) << executable;
        EXPECT_EQ(std::string(paths.m_executableFolder), working) << executable;
        EXPECT_EQ(std::string(paths.m_mediaRoot), m_root.string()) << executable;
    }
}

TEST_F(MediaTree, BackslashesBecomeSlashes)
{
    WriteFile(m_root / "Media/Root.txt", Marker());
    std::string executable = (m_root / "bin/Player").string();
    std::replace(executable.begin(), executable.end(), '/', '\\');
    // The leading slash is kept, so the path is absolute before any conversion.
    executable[0] = '/';
    std::string working = m_root.string();
    std::replace(working.begin() + 1, working.end(), '/', '\\');
    MediaPaths paths;
    EXPECT_TRUE(Internal::LocateMediaPaths(paths, executable.c_str(), working.c_str()));
    EXPECT_EQ(std::string(paths.m_executableFolder), (m_root / "bin").string());
    EXPECT_EQ(std::string(paths.m_searchFolder), m_root.string());
}

TEST_F(MediaTree, AWorldWritableFolderIsNeverTheMediaRoot)
{
    WriteFile(m_root / "shared/Media/Root.txt", Marker());
    // Set by chmod because the umask may take write permission away from a folder as it is
    // created. The marker is valid, so only the permissions can cause the refusal.
    ASSERT_EQ(chmod((m_root / "shared").c_str(), 0777), 0);
    MediaPaths paths;
    EXPECT_FALSE(Internal::LocateMediaPaths(paths, (m_root / "shared/bin/Player").c_str(), "/"));
    EXPECT_STREQ(paths.m_mediaRoot, "");
}

TEST_F(MediaTree, FindMediaFilePrefersTheSearchFolder)
{
    WriteFile(m_root / "search/both.txt", "s");
    WriteFile(m_root / "media/both.txt", "m");
    WriteFile(m_root / "media/only.txt", "m");
    MediaPaths& paths = GetMediaPaths();
    // Later tests in the same process read this object, so its contents are copied here and
    // restored at the end.
    const MediaPaths saved = paths;
    std::strcpy(paths.m_searchFolder, (m_root / "search").c_str());
    std::strcpy(paths.m_mediaRoot, (m_root / "media").c_str());

    // The result is the folder, not the file's full path. These checks compare pointers: it must
    // point at the member itself.
    EXPECT_EQ(FindMediaFile("both.txt"), paths.m_searchFolder);
    EXPECT_EQ(FindMediaFile("only.txt"), paths.m_mediaRoot);
    EXPECT_EQ(FindMediaFile("missing.txt"), nullptr);
    EXPECT_EQ(FindMediaFile(nullptr), nullptr);
    // A path that would be cut by the 2048-byte buffer is not found, never opened cut.
    const std::string longName = "only.txt" + std::string(2100, '/');
    EXPECT_EQ(FindMediaFile(longName.c_str()), nullptr);
    paths = saved;
}
