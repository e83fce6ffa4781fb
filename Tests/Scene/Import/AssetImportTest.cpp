/*
 * Checks how a scene takes in asset files by name: the extension picks a parser, the name is
 * resolved against a search folder, and an object with its names as metadata appears in the scene.
 * Images also queue their raw bytes in the global g_pendingImages, sounds keep theirs in the
 * global g_soundData, and videos keep only names. Each test writes its own small files into a
 * temporary search folder and works on a fresh scene. The fixture releases the pending images
 * afterwards, because that queue outlives a scene. The last test goes through the failures and
 * checks that no half-made object stays.
 */
#include "Framework/Audio/SoundImport.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Framework;

namespace
{
// Makes the missing parent folders first, then replaces the file. Binary mode and the string's own
// length keep zeros and line breaks as given; an empty string makes an empty file.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The folder is declared before the scene, so it exists first and is destroyed last.
struct AssetImportTest : ::testing::Test
{
    ZorvaTest::TempSearchFolder m_folder{"AssetImportTest"};
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();

    // A destructor's body runs before the members go, so the queue, whose entries refer to
    // textures of the scene, is released while the scene still exists.
    ~AssetImportTest() override { ReleasePendingImages(); }
};
} // namespace

// The extension starts at the last dot of the whole name, folders included. That makes
// "Data.old/readme" a file of type ".old/readme", while "README" has none.
TEST_F(AssetImportTest, DispatchesByTheLastDotOfTheWholeNameIgnoringCase)
{
    // The content is no real image, sound or video, so an import that succeeds here has not
    // decoded it. table.DDS exists as well, which shows that it is refused for its type and not
    // for being absent.
    for (const char* name : {"Logo.PNG", "logo.png", "Textures/grain.JPEG", "clip.MP4", "Music.Wav", "sky.hdr", "table.DDS"})
        WriteFile(m_folder.path(name), "data");

    struct Case
    {
        const char* name;
        // The exact code expected, or -1 for any code but 0, where the answer is up to the model
        // or table importer.
        ErrorCode code;
        const char* report; // a fragment of a report, or null
    };
    // The model and table files are never written, so their importers fail; the report names the
    // parser that was reached. ".ob" is only the beginning of ".OBJM" and must not match it.
    const Case cases[] = {
        {"Logo.PNG", 0, nullptr},
        {"logo.png", 0, nullptr},
        {"Textures/grain.JPEG", 0, nullptr},
        {"sky.hdr", 0, nullptr},
        {"clip.MP4", 0, nullptr},
        {"Music.Wav", 0, nullptr},
        // Reaches the model importer (whatever that answers), not the refusal.
        {"mesh.OBJM", -1, "`parseObjStream(filename)' failed"},
        {"grade.CUBE", -1, "`parseCubeStream(filename)' failed"},
        {"scene.glb", -1, "`parseGltfStream(filename)' failed"},
        // Refused by name: no reader of ours turns a DDS file into a scene texture.
        {"table.DDS", 4, "Unsupported image format of asset file `table.DDS': DDS textures are not imported"},
        {"model.gltf.bak", 4, "Unsupported file extension `.bak' for asset file `model.gltf.bak'"},
        {"Data.old/readme", 4, "Unsupported file extension `.old/readme' for asset file `Data.old/readme'"},
        {"model.ob", 4, "Unsupported file extension `.ob'"},
        {"script.js", 4, "Unsupported file extension `.js'"},
        {"shader.glsl", 4, "Unsupported file extension `.glsl'"},
        {"README", 4, "Unrecognized file with no extension `README'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the reports of one refusal out of the next check.
        ZorvaTest::LogCapture log;
        const ErrorCode code = m_scene->parseAssetStream(c.name);
        if (c.code >= 0)
            EXPECT_EQ(code, c.code);
        else
            EXPECT_NE(code, 0);
        if (c.report)
            EXPECT_TRUE(log.contains(c.report));
        else
            EXPECT_EQ(log.failureCount(), 0u);
    }
    // Logo.PNG and logo.png are two files; the JPEG, HDR and both PNGs are textures.
    EXPECT_EQ(m_scene->m_textures.m_count, 4u);
    // One queue entry for each of the four textures; refused files add none.
    EXPECT_EQ(g_pendingImages.size(), 4u);
    EXPECT_EQ(m_scene->m_videos.m_count, 1u);
    EXPECT_EQ(m_scene->m_sounds.m_count, 1u);
}

TEST_F(AssetImportTest, ResolveAssetPathSplitsTheName)
{
    WriteFile(m_folder.path("Textures/wood.final.png"), "x");
    WriteFile(m_folder.path(".hidden.png"), "x");
    WriteFile(m_folder.path("plain"), "x");
    const std::string folder = GetMediaPaths().m_searchFolder;

    struct Case
    {
        const char* name;
        // Filled by position, in the order of the metadata keys: name without extension, file
        // part, folder with its closing slash, name as given, resolved path.
        const char* key[METADATA_KEY_COUNT];
    };
    // The cases hold bare pointers, so these strings need names of their own to outlive the table.
    const std::string woodPath = folder + "/Textures/wood.final.png";
    const std::string hiddenPath = folder + "/.hidden.png";
    const std::string plainPath = folder + "/plain";
    // Both kinds of slash end a folder, whichever comes last: "a\b/c\d.e.png" splits into "a\b/c\"
    // and "d.e.png", and the last dot leaves "d.e" as the name.
    const Case cases[] = {
        {"Textures/wood.final.png", {"wood.final", "wood.final.png", "Textures/", "Textures/wood.final.png", woodPath.c_str()}},
        // Only the last dot ends the name: empty when it is the file part's first character.
        {".hidden.png", {".hidden", ".hidden.png", "./", ".hidden.png", hiddenPath.c_str()}},
        {"Textures/.png", {"", ".png", "Textures/", "Textures/.png", "Textures/.png"}},
        {"plain", {"plain", "plain", "./", "plain", plainPath.c_str()}},
        // Not found: the name itself is the path, with "./" in front when it has no folder.
        {"missing.wav", {"missing", "missing.wav", "./", "missing.wav", "./missing.wav"}},
        {"a\\b/c\\d.e.png", {"d.e", "d.e.png", "a\\b/c\\", "a\\b/c\\d.e.png", "a\\b/c\\d.e.png"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ObjectMetadata metadata = ResolveAssetPath(c.name);
        for (Int32 key = 0; key < METADATA_KEY_COUNT; ++key)
            EXPECT_STREQ(metadata.get(key), c.key[key]) << "key " << key;
    }
    // A name that cannot be resolved is reported, yet its metadata is still filled in, as the
    // "missing.wav" case above shows. A null name gives empty metadata.
    ZorvaTest::LogCapture log;
    ResolveAssetPath("missing.wav");
    EXPECT_TRUE(log.contains("Could not resolve asset path for filename `missing.wav'"));
    EXPECT_TRUE(ResolveAssetPath(nullptr).isEmpty());
}

TEST_F(AssetImportTest, ImageQueuesItsBytesOnceAndKeepsItsNames)
{
    // The length is needed because the bytes contain zeros: without it the string would end after
    // 8 bytes. The 18 include the literal's closing zero.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0 pixels", 18);
    WriteFile(m_folder.path("Textures/wood.png"), bytes);

    ASSERT_EQ(m_scene->parseAssetStream("Textures/wood.png"), 0);
    ASSERT_EQ(g_pendingImages.size(), 1u);
    // A reference into the queue, used down to the end of the test. It relies on the second import
    // adding no entry.
    const PendingImage& image = g_pendingImages[0];
    ASSERT_TRUE(image.m_texture.isValid());
    EXPECT_EQ(image.m_flipVertically, 1);
    // Has to hold before the next line, which reads m_size bytes from the queued data.
    ASSERT_EQ(image.m_size, bytes.size());
    EXPECT_EQ(std::string(static_cast<const char*>(image.m_data), image.m_size), bytes);
    EXPECT_STREQ(m_scene->getObjectMetadata(image.m_texture, METADATA_KEY_ASSET_FILENAME), "Textures/wood.png");
    EXPECT_EQ(m_scene->findObjectByName<Texture>(METADATA_KEY_PATH, m_folder.path("Textures/wood.png").c_str()),
              image.m_texture);

    // The same file again opens, finds its texture by the resolved path and queues nothing.
    ASSERT_EQ(m_scene->parseImageStream("Textures/wood.png"), 0);
    EXPECT_EQ(m_scene->m_textures.m_count, 1u);
    EXPECT_EQ(g_pendingImages.size(), 1u);

    // Decoded pixels go with the texture.
    image.m_texture->m_imageData = std::malloc(64);
    m_scene->destroyObject(image.m_texture);
    EXPECT_EQ(m_scene->m_textures.m_count, 0u);
}

TEST_F(AssetImportTest, SoundKeepsTheFileBytesUndecoded)
{
    // The 24 bytes again include zeros and the literal's closing one, so a copy that stopped at a
    // zero would come out too short.
    const std::string bytes("RIFF\0\0\0\0WAVE not really", 24);
    WriteFile(m_folder.path("Music/track.wav"), bytes);
    WriteFile(m_folder.path("silence.flac"), "");

    ASSERT_EQ(m_scene->parseAssetStream("Music/track.wav"), 0);
    const ObjectRef<Sound> sound = m_scene->findObjectByName<Sound>(METADATA_KEY_ASSET_FILENAME, "Music/track.wav");
    ASSERT_TRUE(sound.isValid());
    // The bytes are not in the Sound object but in a global table, indexed by the sound's id.
    const Vector<Byte>& stored = Internal::g_soundData[sound->m_id];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data()), stored.size()), bytes);

    // The second import goes straight to the parser that the dispatcher chose before. It succeeds
    // but finds the existing sound.
    ASSERT_EQ(m_scene->parseAudioStream("Music/track.wav"), 0);
    EXPECT_EQ(m_scene->m_sounds.m_count, 1u);

    // An empty file is no error for a sound: the object is made and holds 0 bytes.
    ASSERT_EQ(m_scene->parseAssetStream("silence.flac"), 0);
    const ObjectRef<Sound> empty = m_scene->findObjectByName<Sound>(METADATA_KEY_NAME, "silence");
    ASSERT_TRUE(empty.isValid());
    EXPECT_EQ(Internal::g_soundData[empty->m_id].size(), 0u);
}

TEST_F(AssetImportTest, VideoRecordsOnlyItsNames)
{
    WriteFile(m_folder.path("Clips/intro.mp4"), "not read");
    // Imported twice, through the dispatcher and directly, and still one video. The text in the
    // file is no video, and neither call objects.
    ASSERT_EQ(m_scene->parseAssetStream("Clips/intro.mp4"), 0);
    ASSERT_EQ(m_scene->parseVideoStream("Clips/intro.mp4"), 0);
    ASSERT_EQ(m_scene->m_videos.m_count, 1u);
    // Takes the handle from the pool's dense list, where the only video is at position 0, so the
    // check needs no search by name.
    const ObjectRef<Video> video(m_scene->m_videos.m_denseToHandle[0], &m_scene->m_videos);
    EXPECT_STREQ(m_scene->getObjectMetadata(video, METADATA_KEY_PATH), m_folder.path("Clips/intro.mp4").c_str());
    EXPECT_STREQ(m_scene->getObjectMetadata(video, METADATA_KEY_NAME), "intro");
}

TEST_F(AssetImportTest, FailuresLeaveNothingBehind)
{
    using Parser = ErrorCode (Scene::*)(const char*);
    // The three parsers share one signature and one contract, so a member pointer runs the same
    // checks on each. None of them looks at the extension here: "missing.wav" fails on opening,
    // even for images and videos.
    for (const Parser parser : {&Scene::parseAudioStream, &Scene::parseImageStream, &Scene::parseVideoStream})
    {
        ZorvaTest::LogCapture log;
        // Null is refused without a report; a missing file is reported twice, once for resolving
        // and once for opening.
        EXPECT_EQ((m_scene.get()->*parser)(nullptr), ERROR_CODE_INVALID_ARGUMENT);
        EXPECT_EQ(log.failureCount(), 0u);
        EXPECT_EQ((m_scene.get()->*parser)("missing.wav"), ERROR_CODE_CANNOT_ACQUIRE);
        EXPECT_TRUE(log.contains("Could not resolve asset path for filename `missing.wav'"));
        EXPECT_TRUE(log.contains("Unable to open file stream for `missing.wav'"));
    }
    {
        ZorvaTest::LogCapture log;
        // The dispatcher hands on the parser's own code and adds a report that names the parser.
        EXPECT_EQ(m_scene->parseAssetStream("missing.png"), ERROR_CODE_CANNOT_ACQUIRE);
        EXPECT_TRUE(log.contains("`parseImageStream(filename)' failed"));
    }

    // A full video pool: the creation is refused with code 7 and no object appears.
    WriteFile(m_folder.path("clip.mp4"), "");
    // Fills the pool with unnamed videos. clip.mp4 exists, so opening it works and creating the
    // object is the step that fails.
    while (!m_scene->m_videos.isFull())
        ASSERT_TRUE(m_scene->createObject<Video>().isValid());
    {
        ZorvaTest::LogCapture log;
        EXPECT_EQ(m_scene->parseVideoStream("clip.mp4"), ERROR_CODE_OUT_OF_MEMORY);
        EXPECT_TRUE(log.contains("Failed to create video object"));
        EXPECT_TRUE(log.contains("Unable to create object of type `Video'"));
    }
    // A folder opens as a stream on Linux but reads nothing: the image is refused, not queued
    // with undefined bytes, and its texture goes again.
    std::filesystem::create_directories(m_folder.path("folder.png"));
    {
        ZorvaTest::LogCapture log;
        EXPECT_NE(m_scene->parseImageStream("folder.png"), 0);
    }
    // Covers both image failures above, the missing file and the folder: neither may leave a
    // texture or a queue entry.
    EXPECT_EQ(m_scene->m_textures.m_count, 0u);
    EXPECT_TRUE(g_pendingImages.isEmpty());
    EXPECT_EQ(m_scene->m_sounds.m_count, 0u);
}
