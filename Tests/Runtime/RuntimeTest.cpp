#include "Framework/Cloning/Cloning.h"
#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/MediaPaths.h"
#include "Framework/Particles/Particles.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Framework;
using namespace Framework::Runtime;

// The project loader only fails to open a file that the lookup just found when something
// changes in between; this stands in for that: every second open of a file named
// "Vanishing.zorva" fails. Everything else goes to the C library.
extern "C" FILE* fopen(const char* path, const char* mode)
{
    using Open = FILE* (*)(const char*, const char*);
    static const Open s_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
    static int s_vanishingOpens = 0;
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    if (slash && std::strcmp(slash + 1, "Vanishing.zorva") == 0 && ++s_vanishingOpens % 2 == 0)
        return nullptr;
    return s_open(path, mode);
}

namespace
{
void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Projects live in their own folder, which loading makes the search folder; the previous one
// comes back afterwards.
struct RuntimeLoading : ::testing::Test
{
    ZorvaTest::TempFolder m_temp{"RuntimeTest"};
    std::filesystem::path m_folder = m_temp.path() / "fixtures" / "p";
    std::string m_savedSearchFolder = GetMediaPaths().m_searchFolder;

    ~RuntimeLoading() override
    {
        std::strcpy(GetMediaPaths().m_searchFolder, m_savedSearchFolder.c_str());
        ReleasePendingImages();
    }

    std::string project(const char* name, const std::string& text)
    {
        WriteFile(m_folder / name, text);
        return (m_folder / name).string();
    }
};

int g_callbackCalls = 0;
void CountCall(void*) { ++g_callbackCalls; }
void OtherCall(void*) {}
} // namespace

TEST_F(RuntimeLoading, AProjectInAnotherFolderBecomesTheSearchFolder)
{
    const std::string path = project("Test.zorva", R"({ "PlaybackInfo": { "m_start": "12", "m_end": "40" } })");
    auto runtime = std::make_unique<API>();
    runtime->m_loadingCallbacks[{&CountCall, nullptr}] = 1;
    g_callbackCalls = 0;

    // Backslashes are separators too; the later of both kinds ends the folder.
    std::string mixed = path;
    mixed[mixed.rfind('/')] = '\\';
    ASSERT_EQ(runtime->loadFromFile(mixed.c_str()), 0);
    EXPECT_EQ(std::string(GetMediaPaths().m_searchFolder), m_folder.string());
    EXPECT_EQ(runtime->m_playbackState, 0u);
    EXPECT_EQ(runtime->m_currentFrame, 12.0);
    EXPECT_EQ(g_callbackCalls, 1);

    // A bare name is looked up in the search folder, which stays as it is.
    runtime->m_playbackState = 1;
    ASSERT_EQ(runtime->loadFromFile("Test.zorva"), 0);
    EXPECT_EQ(std::string(GetMediaPaths().m_searchFolder), m_folder.string());
    EXPECT_EQ(runtime->m_playbackState, 0u);
    EXPECT_EQ(g_callbackCalls, 2);

    // A leading separator alone is no folder: the whole path goes to the lookup, which joins
    // it to the search folder.
    EXPECT_EQ(runtime->loadFromFile("/Test.zorva"), 0);
    EXPECT_EQ(std::string(GetMediaPaths().m_searchFolder), m_folder.string());
    EXPECT_EQ(g_callbackCalls, 3);
    runtime->m_loadingCallbacks.clear();

    // An empty file is an empty project, playing from frame 1 of 250.
    const std::string empty = project("Empty.zorva", "");
    ASSERT_EQ(runtime->loadFromFile(empty.c_str()), 0);
    EXPECT_EQ(runtime->m_currentFrame, 1.0);
    EXPECT_EQ(runtime->m_project.m_end, 250);
    EXPECT_TRUE(runtime->m_project.m_assets.empty());
}

TEST_F(RuntimeLoading, EveryLoadFailureIsReportedAtEachLevel)
{
    project("Broken.zorva", R"({ "Assets": { "1": { "m_filename": )");
    project("Vanishing.zorva", "{}");
    // Ids 5 and 65541 share the index 5.
    project("Colliding.zorva", R"({ "Assets": { "5": {}, "65541": {} }, "Layers": { "0": {} } })");
    const std::string folder = m_folder.string();
    const std::string longPath(API::PATH_CAPACITY, 'a');

    struct Case
    {
        std::string path;
        ErrorCode code;
        const char* message; // the innermost report
        const char* levels[3];
    };
    const Case cases[] = {
        {folder + "/Missing.zorva", ERROR_CODE_FILE_NOT_FOUND, nullptr,
         {"`archive.createFromJSONFile(file + (bufferSize ? 1 : 0))' failed", "`APIBase::loadFromFile(buffer)' failed"}},
        {folder + "/Vanishing.zorva", ERROR_CODE_CANNOT_ACQUIRE, "Unable to open file stream for `",
         {"`archive.createFromJSONFile(file + (bufferSize ? 1 : 0))' failed", "`APIBase::loadFromFile(buffer)' failed"}},
        {folder + "/Broken.zorva", ERROR_CODE_INVALID_DATA, nullptr,
         {"`archive.createFromJSONFile(file + (bufferSize ? 1 : 0))' failed", "`APIBase::loadFromFile(buffer)' failed"}},
        {folder + "/Colliding.zorva", ERROR_CODE_INVALID_DATA, "Unable to remap resource ids; project file seems corrupted",
         {"`loadFromArchive(archive)' failed", "`APIBase::loadFromFile(buffer)' failed"}},
        {longPath, ERROR_CODE_INVALID_ARGUMENT, "Project path is longer than 4095 characters", {}},
    };
    auto runtime = std::make_unique<API>();
    runtime->m_loadingCallbacks[{&CountCall, nullptr}] = 1;
    g_callbackCalls = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.substr(0, 200));
        runtime->m_playbackState = 1;
        ZorvaTest::LogCapture log;
        EXPECT_EQ(runtime->loadFromFile(c.path.c_str()), c.code);
        if (c.message)
        {
            EXPECT_TRUE(log.contains(c.message));
        }
        for (const char* level : c.levels)
        {
            if (level)
            {
                EXPECT_TRUE(log.contains(level)) << level;
            }
        }
        EXPECT_EQ(runtime->m_playbackState, 1u);
        EXPECT_TRUE(runtime->m_project.m_assets.empty());
    }
    EXPECT_EQ(g_callbackCalls, 0);
    runtime->m_loadingCallbacks.clear();

    // The failed remap gave every id back: the same ids load cleanly afterwards.
    const std::string clean = project("Clean.zorva", R"({ "Assets": { "5": {} }, "Layers": { "0": {} } })");
    EXPECT_EQ(runtime->loadFromFile(clean.c_str()), 0);
    EXPECT_EQ(runtime->m_project.m_assets.size(), 1u);

    // Remaps still pending when the reader starts (here left by a reset of a derived runtime)
    // refuse the load with 3, reported at every level.
    struct StaleRemaps : API
    {
        void reset() override
        {
            API::reset();
            m_pendingNodeRemaps[7] = REMAP_STATE_CLAIM;
        }
    };
    auto stale = std::make_unique<StaleRemaps>();
    ZorvaTest::LogCapture log;
    EXPECT_EQ(stale->loadFromFile(clean.c_str()), ERROR_CODE_INVALID_OPERATION);
    for (const char* level :
         {"`APIBase::loadFromArchive(archive)' failed", "`loadFromArchive(archive)' failed", "`APIBase::loadFromFile(buffer)' failed"})
        EXPECT_TRUE(log.contains(level)) << level;
    EXPECT_EQ(stale->m_playbackState, 1u);
}

TEST_F(RuntimeLoading, ResetReleasesAssetsAndReturnsIds)
{
    WriteFile(m_folder / "Textures" / "wood.png", "not decoded here");
    WriteFile(m_folder / "Music" / "track.wav", "RIFF");
    const std::string path = project("Test.zorva", R"({
        "Assets": {
            "1": { "m_filename": "Textures/wood.png" },
            "2": { "m_filename": "Music/track.wav" }
        },
        "Layers": { "0": { "m_name": "Main" } },
        "PlaybackInfo": { "m_track": "2" }
    })");
    auto runtime = std::make_unique<API>();
    ASSERT_EQ(runtime->loadFromFile(path.c_str()), 0);
    runtime->loadAssets();
    ASSERT_EQ(runtime->m_scene.m_textures.m_count, 1u);
    ASSERT_EQ(runtime->m_scene.m_sounds.m_count, 1u);
    const UInt32 textureIndex = runtime->m_project.m_assets.at(1).m_objectIds[0];
    ASSERT_NE(g_assetTextures.find(textureIndex), nullptr);
    runtime->m_loadedTrackId = 2;
    runtime->m_activeLayers[0] = 0;
    runtime->m_currentFrame = 30.0;

    runtime->reset();
    EXPECT_TRUE(runtime->m_project.m_assets.empty());
    EXPECT_TRUE(runtime->m_project.m_layers.empty());
    EXPECT_EQ(runtime->m_project.m_track, 0xFFFFFFFFu);
    EXPECT_EQ(runtime->m_scene.m_textures.m_count, 0u);
    EXPECT_EQ(runtime->m_scene.m_sounds.m_count, 0u);
    EXPECT_EQ(g_assetTextures.find(textureIndex), nullptr);
    EXPECT_EQ(runtime->m_loadedTrackId, 0xFFFFFFFFu);
    EXPECT_TRUE(runtime->m_activeLayers.empty());
    EXPECT_EQ(runtime->m_currentFrame, 30.0); // the timeline stays
    // Every id is free again: each index can be claimed with any generation.
    for (const UInt32 id : {0x10001u, 0x10002u})
        EXPECT_TRUE(runtime->m_assetIds.claim(id));
    EXPECT_TRUE(runtime->m_layerIds.claim(0x10000u));

    // Loading a second project resets first: the objects of the first one go.
    auto second = std::make_unique<API>();
    ASSERT_EQ(second->loadFromFile(path.c_str()), 0);
    second->loadAssets();
    ASSERT_EQ(second->m_scene.m_textures.m_count, 1u);
    const std::string other = project("Other.zorva", "{}");
    ASSERT_EQ(second->loadFromFile(other.c_str()), 0);
    EXPECT_EQ(second->m_scene.m_textures.m_count, 0u);
    EXPECT_EQ(second->m_scene.m_sounds.m_count, 0u);
}

TEST(Runtime, CallbackRegistrationsAreCountedAndLeftoversReported)
{
    struct Case
    {
        UInt32 loading;
        UInt32 storing;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {0, 0, {}},
        {1, 0, {"1 loading callback was not unregistered properly"}},
        {2, 1, {"2 loading callbacks were not unregistered properly", "1 storing callback was not unregistered properly"}},
    };
    int userData[2];
    for (const Case& c : cases)
    {
        ZorvaTest::LogCapture log;
        {
            auto runtime = std::make_unique<API>();
            for (UInt32 i = 0; i < c.loading; ++i)
                runtime->m_loadingCallbacks[{&CountCall, &userData[i]}] = 1;
            for (UInt32 i = 0; i < c.storing; ++i)
            {
                // Twice bound, once unbound: one registration stays. An unknown pair is ignored.
                runtime->bindStoringCallback(&CountCall, &userData[i]);
                runtime->bindStoringCallback(&CountCall, &userData[i]);
                runtime->unbindStoringCallback(&CountCall, &userData[i]);
                runtime->unbindStoringCallback(&OtherCall, &userData[i]);
                ASSERT_EQ(runtime->m_storingCallbacks.size(), 1u);
                EXPECT_EQ(runtime->m_storingCallbacks.begin()->second, 1u);
            }
        }
        EXPECT_EQ(log.messages(), c.warnings);
    }

    API runtime;
    runtime.bindStoringCallback(&OtherCall, nullptr);
    runtime.unbindStoringCallback(&OtherCall, nullptr);
    EXPECT_TRUE(runtime.m_storingCallbacks.empty());
}

TEST(Runtime, SystemsAreWiredToTheirSiblings)
{
    auto second = std::make_unique<API>();
    // Sibling systems find each other through the runtime's own instances.
    EXPECT_EQ(second->m_particleSystem.m_linkedCloningSystem, &second->m_cloningSystem);
    EXPECT_EQ(second->m_particleSystem.m_linkedLightingSystem, &second->m_lightingSystem);
    EXPECT_EQ(second->m_particleSystem.m_linkedCompositingSystem, &second->m_compositingSystem);
    EXPECT_EQ(second->m_cloningSystem.m_linkedLightingSystem, &second->m_lightingSystem);
    for (const System::SystemBase* system : {static_cast<System::SystemBase*>(&second->m_geometrySystem),
                                             static_cast<System::SystemBase*>(&second->m_lightingSystem),
                                             static_cast<System::SystemBase*>(&second->m_proceduralSystem),
                                             static_cast<System::SystemBase*>(&second->m_compositingSystem)})
        EXPECT_EQ(system->m_linkedCloningSystem, &second->m_cloningSystem);
    second.reset();

    // The minimise callback makes the next playing update load the track again.
    API runtime;
    runtime.m_loadedTrackId = 7;
    EXPECT_EQ(API::MinimizeCallback(&runtime), 0);
    EXPECT_EQ(runtime.m_loadedTrackId, 0xFFFFFFFFu);
}
