/*
 * Follows assets from a file name to scene objects and back, using real files in a temporary
 * search folder. Loading picks the importer by the file's extension, records the ids of the
 * created objects in the asset and remembers which name it loaded, so later passes do nothing
 * until the name changes or the asset is released. Release finds what to destroy through that
 * remembered name. Pending images, sound data and the texture cache flag are global and outlive a
 * runtime.
 */
#include "Framework/Audio/SoundImport.h"
#include "Framework/Runtime/Asset.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// The destructor body runs before the members go, so the runtime is dropped while its folder still
// exists. Pending images and the dirty flag are globals and would otherwise leak into the next
// test, where their counts are checked.
struct AssetLoading : ::testing::Test
{
    ZorvaTest::TempSearchFolder m_folder{"AssetTest"};
    std::unique_ptr<API> m_runtime = std::make_unique<API>();

    ~AssetLoading() override
    {
        m_runtime.reset();
        ReleasePendingImages();
        g_textureCacheDirty = 0;
    }

    // Creates the folders in the name first, since opening a stream does not, and writes in binary
    // so that the bytes arrive unchanged.
    void write(const char* name, const std::string& bytes)
    {
        const std::filesystem::path path = m_folder.path(name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Only registers the name; nothing is read until a load. Tests keep the returned reference
    // while adding more assets, so the project must store them where they do not move.
    Asset& addAsset(UInt32 id, const char* filename)
    {
        Asset& asset = m_runtime->m_project.getOrCreateAsset(id);
        asset.m_id = id;
        asset.m_filename = filename;
        return asset;
    }
};
} // namespace

TEST(AssetType, FollowsTheLastDotOfTheWholeNameIgnoringCase)
{
    // In "data.old/readme" the last dot belongs to the folder, so what follows it is no known
    // extension. "clip.mp" and "x.glsl2" show that neither a shortened nor a lengthened extension
    // matches.
    const std::pair<const char*, AssetType> cases[] = {
        {"Music.MP3", ASSET_TYPE_AUDIO},       {"a/b.flac", ASSET_TYPE_AUDIO},   {"model.objm", ASSET_TYPE_3D_MODEL},
        {"scene.GLB", ASSET_TYPE_3D_MODEL},    {"model.obj.bak", ASSET_TYPE_COUNT}, {"data.old/readme", ASSET_TYPE_COUNT},
        {"README", ASSET_TYPE_COUNT},          {"", ASSET_TYPE_COUNT},            {"grade.Cube", ASSET_TYPE_LUT},
        {"logic.js", ASSET_TYPE_SCRIPT},       {"fx.glsl", ASSET_TYPE_SHADER},    {"photo.JPEG", ASSET_TYPE_TEXTURE},
        {"table.dds", ASSET_TYPE_TEXTURE},     {"clip.mp4", ASSET_TYPE_VIDEO},    {"clip.mp", ASSET_TYPE_COUNT},
        {"x.glsl2", ASSET_TYPE_COUNT},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(GetAssetType(name), type) << name;
}

TEST_F(AssetLoading, OnePassImportsEveryKindOnce)
{
    // The length must be given: built from the bare literal, the string would end at the first
    // zero byte, after "RIFF".
    const std::string wav("RIFF\0\0\0\0WAVEdata", 16);
    write("Textures/wood.PNG", "png bytes");
    write("Music/track.wav", wav);
    write("Clips/intro.mp4", "video");
    write("Scripts/logic.js", "var a;");
    write("grade.cube", "LUT_3D_SIZE 2");
    Asset& texture = addAsset(1, "Textures/wood.PNG");
    Asset& sound = addAsset(2, "Music/track.wav");
    Asset& video = addAsset(3, "Clips/intro.mp4");
    Asset& script = addAsset(4, "Scripts/logic.js");
    Asset& missing = addAsset(5, "Textures/missing.png");
    // This file exists and has a known extension, but its content cannot be imported, unlike the
    // missing one above.
    Asset& failing = addAsset(6, "grade.cube");
    Asset& empty = addAsset(7, "");

    ZorvaTest::LogCapture log;
    m_runtime->loadAssets();
    Scene& scene = m_runtime->m_scene;

    const ObjectRef<Texture> wood = GetComponentData<Texture>(texture, 0);
    ASSERT_TRUE(wood.isValid());
    EXPECT_STREQ(scene.getObjectMetadata(wood, METADATA_KEY_ASSET_FILENAME), "Textures/wood.PNG");
    EXPECT_EQ(g_textureCacheDirty, 1);
    // The texture object exists at once while its image waits in the global list, so the invalid
    // PNG bytes do no harm to this test.
    ASSERT_EQ(g_pendingImages.size(), 1u);
    EXPECT_EQ(g_pendingImages[0].m_texture, wood);

    const ObjectRef<Sound> track = GetComponentData<Sound>(sound, 0);
    ASSERT_TRUE(track.isValid());
    // The sound data is found by the object's id and holds the file's bytes as they were, zeros
    // included.
    const Vector<Byte>& bytes = Framework::Internal::g_soundData[track->m_id];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), wav);
    // An asset of another kind gives nothing for the wrong object kind.
    EXPECT_FALSE(GetComponentData<Texture>(sound, 0).isValid());

    const ObjectRef<Video> clip = GetComponentData<Video>(video, 0);
    ASSERT_TRUE(clip.isValid());
    // For a video the full path is kept on the object, not the project-relative name.
    EXPECT_STREQ(scene.getObjectMetadata(clip, METADATA_KEY_PATH), m_folder.path("Clips/intro.mp4").c_str());

    // Scripts stay with the nodes that read them; a missing file is only flagged; a failed
    // import is reported once.
    EXPECT_EQ(script.m_objectIdCount, 0u);
    EXPECT_EQ(script.m_loadFlags, 0u);
    EXPECT_EQ(missing.m_loadFlags, Asset::LOAD_FLAG_FILE_NOT_FOUND);
    EXPECT_EQ(failing.m_objectIdCount, 0u);
    EXPECT_TRUE(log.contains("Failed to load asset `grade.cube' (0x4:")); // a table with no numbers
    EXPECT_EQ(empty.m_objectIdCount, 0u);
    // The state becomes 1 for failed, missing and empty assets too. It records that the name was
    // dealt with, not that something was loaded.
    for (const Asset* asset : {&texture, &sound, &video, &script, &missing, &failing, &empty})
        EXPECT_EQ(asset->m_loadState, 1u);

    // The next pass finds everything up to date: nothing is imported or reported again.
    log.clear();
    m_runtime->loadAssets();
    EXPECT_TRUE(log.messages().empty());
    for (const Asset* asset : {&texture, &sound, &video, &script, &missing, &failing, &empty})
        EXPECT_EQ(asset->m_loadState, 2u);
    // The counts show that the second pass made no duplicates, which the unchanged state alone
    // would not prove.
    EXPECT_EQ(scene.m_textures.m_count, 1u);
    EXPECT_EQ(scene.m_sounds.m_count, 1u);
    EXPECT_EQ(scene.m_videos.m_count, 1u);
    EXPECT_EQ(g_pendingImages.size(), 1u);
}

TEST_F(AssetLoading, NamesThatLeaveTheProjectFoldersAreRefused)
{
    // A file that does exist outside the search folder must still not be read.
    const std::filesystem::path outside = std::filesystem::path(m_folder.path("")).parent_path().parent_path() /
                                          ("AssetTestOutside" + std::to_string(::getpid()) + ".png");
    // The folder path ends in a separator, so the first parent_path only strips that and the
    // second one climbs: "/tmp/a/" becomes "/tmp/a", then "/tmp". The process id keeps test runs
    // side by side from sharing the file.
    std::ofstream(outside, std::ios::binary) << "secret";
    const std::string climbing = "../" + outside.filename().string();
    // Four ways out: climbing from the start, an absolute path, climbing after a folder inside the
    // project, and a network path with backslashes.
    const char* names[] = {climbing.c_str(), outside.c_str(), "Textures/../../x.png", "\\\\server\\share\\x.png"};
    UInt32 id = 1;
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        Asset& asset = addAsset(id++, name);
        ZorvaTest::LogCapture log;
        asset.load(*m_runtime);
        // The second load sees the same name again and must stay quiet, or a refused asset would
        // fill the log on each update.
        asset.load(*m_runtime);
        EXPECT_EQ(log.failureCount(), 1u); // once, not every update
        EXPECT_TRUE(log.contains("Refused asset file `"));
        EXPECT_EQ(asset.m_loadFlags, Asset::LOAD_FLAG_FILE_NOT_FOUND);
        EXPECT_EQ(asset.m_objectIdCount, 0u);
    }
    EXPECT_EQ(m_runtime->m_scene.m_textures.m_count, 0u);
    EXPECT_TRUE(g_pendingImages.isEmpty());
    // The file lies outside the temporary folder, so it has to be removed by hand.
    std::filesystem::remove(outside);
}

TEST_F(AssetLoading, ANewFileNameReleasesWhatTheOldOneLoaded)
{
    write("wood.png", "png");
    write("track.wav", "RIFF");
    Asset& asset = addAsset(1, "wood.png");
    asset.load(*m_runtime);
    const ObjectRef<Texture> wood = GetComponentData<Texture>(asset, 0);
    ASSERT_TRUE(wood.isValid());

    // The old objects go by the kind of the old file, though the asset now names a sound.
    asset.m_filename = "track.wav";
    asset.load(*m_runtime);
    // The reference is still held here but no longer resolves, because its texture was destroyed
    // with the old name.
    EXPECT_FALSE(wood.isValid());
    EXPECT_EQ(m_runtime->m_scene.m_textures.m_count, 0u);
    EXPECT_TRUE(GetComponentData<Sound>(asset, 0).isValid());
    EXPECT_EQ(asset.m_loadState, 1u);

    // A file that turns up later is found once the name changes, not before.
    asset.m_filename = "late.png";
    asset.load(*m_runtime);
    EXPECT_EQ(asset.m_loadFlags, Asset::LOAD_FLAG_FILE_NOT_FOUND);
    // The sound goes although the new name leads to no file: release comes before the lookup.
    EXPECT_EQ(m_runtime->m_scene.m_sounds.m_count, 0u);
    write("late.png", "png");
    // The name is the same as in the failed attempt, so the file that now exists is not looked
    // for. Only release makes the asset forget that attempt, and the load after it succeeds.
    asset.load(*m_runtime);
    EXPECT_EQ(asset.m_objectIdCount, 0u);
    asset.release();
    asset.load(*m_runtime);
    EXPECT_TRUE(GetComponentData<Texture>(asset, 0).isValid());
}

TEST_F(AssetLoading, ReleasingAModelDestroysEverythingItsFileImported)
{
    // Stands in for a model import: three meshes and their companions carry the file's name,
    // one of each kind comes from another file.
    Scene& scene = m_runtime->m_scene;
    ObjectMetadata ours;
    ours.set(METADATA_KEY_ASSET_FILENAME, "Models/ship.gltf");
    ObjectMetadata theirs;
    theirs.set(METADATA_KEY_ASSET_FILENAME, "Models/other.gltf");
    // The object type cannot be deduced from the argument, so the calls below name it through
    // operator().
    const auto make = [&]<typename T>(const ObjectMetadata& metadata) {
        const ObjectRef<T> ref = scene.createObject<T>();
        scene.setObjectMetadata(ref, metadata);
        return ref;
    };
    ObjectRef<Mesh> meshes[3];
    for (ObjectRef<Mesh>& mesh : meshes)
        mesh = make.operator()<Mesh>(ours);
    const ObjectRef<Mesh> otherMesh = make.operator()<Mesh>(theirs);
    make.operator()<Camera>(ours);
    make.operator()<Texture>(ours);
    make.operator()<Material>(ours);
    make.operator()<Animation>(ours);
    make.operator()<Camera>(theirs);
    make.operator()<Texture>(theirs);
    make.operator()<Material>(theirs);

    Asset& asset = addAsset(1, "Models/ship.gltf");
    // These fields are filled in by hand to match what a load would have left. Release depends on
    // the remembered scene and name, not on m_filename alone.
    asset.m_loadedScene = &scene;
    asset.m_loadedFilename = asset.m_filename;
    // The array passes to the asset, which gives it up and clears the pointer on release.
    asset.m_objectIds = static_cast<UInt32*>(std::malloc(3 * sizeof(UInt32)));
    for (const ObjectRef<Mesh>& mesh : meshes)
    {
        // The low 16 bits of a handle are the object's id. The same id is the key in the global
        // mesh table, so both have to be filled for GetComponentData to find the mesh.
        asset.m_objectIds[asset.m_objectIdCount++] = mesh.m_handle & 0xFFFF;
        *g_assetMeshes.emplace(mesh.m_handle & 0xFFFF) = mesh;
    }
    EXPECT_EQ(GetComponentData<Mesh>(asset, 2), meshes[2]);

    // Only the meshes are in the id list. Camera, texture, material and animation have to be found
    // by the file name in their metadata, and the objects of the other file must survive that
    // search.
    asset.release();
    EXPECT_EQ(scene.m_meshes.m_count, 1u);
    EXPECT_TRUE(otherMesh.isValid());
    EXPECT_EQ(scene.m_cameras.m_count, 1u);
    EXPECT_EQ(scene.m_textures.m_count, 1u);
    EXPECT_EQ(scene.m_materials.m_count, 1u);
    // Animations drop to 0 because none was made for the other file.
    EXPECT_EQ(scene.m_animations.m_count, 0u);
    for (const ObjectRef<Mesh>& mesh : meshes)
        EXPECT_EQ(g_assetMeshes.find(mesh.m_handle & 0xFFFF), nullptr);
    EXPECT_EQ(asset.m_objectIds, nullptr);
    EXPECT_EQ(asset.m_loadedScene, nullptr);
    EXPECT_EQ(asset.m_loadState, 2u);
}

TEST_F(AssetLoading, ReloadingAnObjModelLeavesNoMaterialsBehind)
{
    // One triangle uses Wood; Plain is used by no face but is imported as well, which makes the
    // two materials expected below.
    write("Models/crate.obj", "mtllib crate.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Wood\nf 1 2 3\n");
    write("Models/crate.mtl", "newmtl Wood\nKd 0.2 0.3 0.4\nnewmtl Plain\n");
    Asset& model = addAsset(1, "Models/crate.obj");
    Scene& scene = m_runtime->m_scene;
    ZorvaTest::LogCapture log; // without a vertex store the mesh is left out, with a warning
    for (int load = 0; load < 3; ++load)
    {
        // In the first round nothing has been loaded yet, so release must also cope with an
        // untouched asset. Materials left behind would make the count 4 and then 6.
        model.release();
        model.load(*m_runtime);
        EXPECT_EQ(scene.m_materials.m_count, 2u) << "load " << load;
    }
    // The materials carry the name of the model file, not of crate.mtl. Release searches by that
    // name, so with the other one they would stay behind.
    EXPECT_STREQ(scene.getObjectMetadata(scene.findObjectByName<Material>(METADATA_KEY_NAME, "Wood"),
                                         METADATA_KEY_ASSET_FILENAME),
                 "Models/crate.obj");
    model.release();
    EXPECT_EQ(scene.m_materials.m_count, 0u);
}

TEST_F(AssetLoading, DuplicateFileNamesLoadOnlyTheFirst)
{
    write("Textures/wood.png", "png");
    ZorvaTest::TempSearchFolder* folder = &m_folder;
    const std::string path = folder->path("Test.zorva");
    // Two ids name the same file. The duplicate can only come from a project file here, so it is
    // written out and read through loadFromFile.
    std::ofstream(path, std::ios::binary) << R"({ "Assets": {
        "1": { "m_filename": "Textures/wood.png" },
        "2": { "m_filename": "Textures/wood.png" } } })";
    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_runtime->loadFromFile("Test.zorva"), 0);
    m_runtime->loadAssets();
    const auto& assets = m_runtime->m_project.m_assets;
    UInt32 owners = 0;
    // Summing over the assets shows that one of them owns the single texture, without relying on
    // the order in which the container is walked.
    for (const auto& [id, asset] : assets)
        owners += asset.m_objectIdCount;
    EXPECT_EQ(owners, 1u);
    EXPECT_EQ(m_runtime->m_scene.m_textures.m_count, 1u);
}
