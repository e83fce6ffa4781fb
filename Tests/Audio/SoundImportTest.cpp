/*
 * Checks that sound files are taken in as raw bytes, without decoding, so the test data need not
 * be valid audio. ReadSoundStream gathers an SDL stream into a buffer, and ImportSoundStream keeps
 * such bytes in g_soundData under the id of a new Sound. FakeStream stands for files that misstate
 * their size, come in pieces or end early. The tests close each stream themselves, so the
 * functions under test must leave it open.
 */
#include "Framework/Audio/SoundImport.h"
#include "Framework/Scene/Scene.h"
#include "Support/LogCapture.h"

#include <SDL2/SDL_rwops.h>

#include <gtest/gtest.h>

#include <string>

using namespace Framework;
using namespace Framework::Audio;

namespace
{
// A stream that claims `size` bytes, hands out at most `chunk` per read and ends after `available`.
struct FakeStream
{
    Sint64 size;
    size_t available;
    size_t chunk;
    size_t position = 0;
};

// The stream keeps a pointer to `fake`, which must outlive it, and reading advances fake.position.
// Only size, read and close are set, so the code under test must not seek or write.
SDL_RWops* OpenFake(FakeStream& fake)
{
    SDL_RWops* stream = SDL_AllocRW();
    stream->hidden.unknown.data1 = &fake;
    stream->size = [](SDL_RWops* rw) { return static_cast<FakeStream*>(rw->hidden.unknown.data1)->size; };
    stream->read = [](SDL_RWops* rw, void* output, size_t size, size_t count) -> size_t {
        FakeStream& f = *static_cast<FakeStream*>(rw->hidden.unknown.data1);
        // For 5000 bytes in chunks of 7, read as single bytes, this gives 714 full pieces, one of
        // 2 and then 0, which marks the end.
        const size_t n = std::min({size * count, f.available - f.position, f.chunk});
        std::memset(output, 0xAB, n);
        f.position += n;
        return n / size;
    };
    stream->close = [](SDL_RWops* rw) {
        // Frees only the SDL structure; the FakeStream belongs to the test.
        SDL_FreeRW(rw);
        return 0;
    };
    return stream;
}
} // namespace

TEST(SoundImport, ReadsTheWholeStreamUndecoded)
{
    const std::string bytes = "RIFF\x10\0\0\0WAVEfmt and more";
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    Vector<Byte> read;
    ASSERT_EQ(ReadSoundStream(stream, "Music/track.wav", read), 0);
    SDL_RWclose(stream);
    ASSERT_EQ(read.size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data()), read.size()), bytes);

    // Reads in pieces are gathered; an empty file gives an empty buffer.
    FakeStream pieces{5000, 5000, 7};
    SDL_RWops* fake = OpenFake(pieces);
    ASSERT_EQ(ReadSoundStream(fake, "pieces.mp3", read), 0);
    EXPECT_EQ(read.size(), 5000u);
    FakeStream empty{0, 0, 1};
    SDL_RWclose(fake);
    fake = OpenFake(empty);
    // `read` still holds the 5000 bytes from before, so a size of 0 shows that old content is
    // replaced, not appended to.
    ASSERT_EQ(ReadSoundStream(fake, "empty.wav", read), 0);
    EXPECT_EQ(read.size(), 0u);
    SDL_RWclose(fake);
}

TEST(SoundImport, RefusesStreamsItCannotReadWhole)
{
    struct Case
    {
        FakeStream stream;
        ErrorCode code;
        const char* message;
    };
    // The first stream has no known size, the second ends 40 bytes short of its claim, and the
    // third claims 8589934592 bytes, more than 32 bits can count.
    const Case cases[] = {
        {{-1, 0, 1}, ERROR_CODE_INVALID_DATA, "Unable to gather file size for `bad.flac'"},
        {{100, 60, 100}, ERROR_CODE_INVALID_DATA, "Failed to read the whole file `bad.flac'"},
        {{Sint64(1) << 33, 0, 1}, ERROR_CODE_INVALID_DATA, "Sound file `bad.flac' is too large"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ZorvaTest::LogCapture log;
        // The case is const and reading moves the position, so the stream works on a copy.
        FakeStream fake = c.stream;
        SDL_RWops* stream = OpenFake(fake);
        Vector<Byte> bytes;
        // With a byte already inside, an untouched buffer can be told from an emptied one.
        bytes.pushBack(7);
        EXPECT_EQ(ReadSoundStream(stream, "bad.flac", bytes), c.code);
        SDL_RWclose(stream);
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_EQ(bytes.size(), 1u); // a failed read leaves the buffer as it was
    }
}

TEST(SoundImport, StoresTheBytesUnderTheNewSoundsIdUntilItIsDestroyed)
{
    auto scene = std::make_unique<Scene>();
    const std::string bytes = "fLaC and the rest of a track";
    ObjectMetadata metadata;
    metadata.set(METADATA_KEY_ASSET_FILENAME, "Music/track.flac");
    metadata.set(METADATA_KEY_PATH, "./Music/track.flac");

    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    ASSERT_EQ(Audio::ImportSoundStream(*scene, stream, "Music/track.flac", metadata), 0);
    SDL_RWclose(stream);
    const ObjectRef<Sound> sound = scene->findObjectByName<Sound>(METADATA_KEY_PATH, "./Music/track.flac");
    ASSERT_TRUE(sound.isValid());
    const Vector<Byte>& stored = Internal::g_soundData[sound->m_id];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data()), stored.size()), bytes);
    EXPECT_STREQ(scene->getObjectMetadata(sound, METADATA_KEY_ASSET_FILENAME), "Music/track.flac");

    // The id is saved first because the reference no longer leads to a sound once it is destroyed.
    const UInt32 id = sound->m_id;
    scene->destroyObject(sound);
    EXPECT_TRUE(Internal::g_soundData[id].isEmpty());
}

TEST(SoundImport, FailuresLeaveNoSoundBehind)
{
    auto scene = std::make_unique<Scene>();
    ZorvaTest::LogCapture log;
    FakeStream shortRead{100, 60, 100};
    SDL_RWops* stream = OpenFake(shortRead);
    EXPECT_EQ(Audio::ImportSoundStream(*scene, stream, "short.wav", ObjectMetadata()), ERROR_CODE_INVALID_DATA);
    SDL_RWclose(stream);
    EXPECT_EQ(scene->getPool<Sound>().m_count, 0u);

    // A full pool makes the import fail after its read has succeeded. The assert also ends the
    // loop should a creation fail before the pool reports being full.
    while (!scene->getPool<Sound>().isFull())
        ASSERT_TRUE(scene->createObject<Sound>().isValid());
    const std::string bytes = "RIFF";
    stream = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    EXPECT_EQ(Audio::ImportSoundStream(*scene, stream, "one.wav", ObjectMetadata()), ERROR_CODE_OUT_OF_MEMORY);
    SDL_RWclose(stream);
    EXPECT_TRUE(log.contains("Failed to create sound object"));
}
