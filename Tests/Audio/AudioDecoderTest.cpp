/*
 * Runs AudioDecoder on short tracks that EncodeTestTrack synthesizes in memory, so the true length
 * and rate are known without sound files on disk. Three of the tests go through kFormats, and in
 * them DecodeAll drains a decoder from wherever its cursor stands. Good input must give the exact
 * frame count and seek to the exact frame; bad input must be refused with an expected error code
 * or decode to a bounded amount.
 */
#include "AudioFixtures.h"

#include "Framework/Audio/AudioDecoder.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Audio;
using ZorvaTest::AudioFormat;
using ZorvaTest::EncodeTestTrack;

namespace
{
struct FormatCase
{
    const char* name;
    AudioFormat format;
    UInt32 sampleRate;
    UInt32 channelCount;
};

// One case is mono at another rate, so mixing up frames with samples, or assuming a fixed rate,
// fails in at least one of them.
const FormatCase kFormats[] = {
    {"wav", AudioFormat::Wav, 44100, 2},
    {"flac", AudioFormat::Flac, 48000, 1},
    {"mp3", AudioFormat::Mp3, 44100, 2},
};

std::vector<float> DecodeAll(AudioDecoder& decoder)
{
    std::vector<float> samples;
    // Samples are interleaved, so 4096 frames need 8192 floats in stereo. A short last read is why
    // only read * channels of them are appended.
    std::vector<float> block(4096 * decoder.getChannelCount());
    UInt64 read;
    while ((read = decoder.readFrames(block.data(), 4096)) > 0)
        samples.insert(samples.end(), block.begin(), block.begin() + read * decoder.getChannelCount());
    return samples;
}
} // namespace

TEST(AudioDecoder, TellsFormatAndLengthAndDecodesEveryFrame)
{
    const UInt32 frameCount = 30000;
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Byte> bytes = EncodeTestTrack(c.format, frameCount, c.sampleRate, c.channelCount);
        // EncodeTestTrack gives no bytes when libsndfile cannot write the format.
        ASSERT_FALSE(bytes.empty());
        AudioDecoder decoder;
        ASSERT_EQ(decoder.create(bytes.data(), bytes.size()), 0);
        EXPECT_EQ(decoder.getSampleRate(), c.sampleRate);
        EXPECT_EQ(decoder.getChannelCount(), c.channelCount);
        EXPECT_TRUE(decoder.canSeek());
        UInt64 length = 0;
        ASSERT_TRUE(decoder.getLength(length));
        // An MP3 at this rate stores whole blocks of 1152 frames and 30000 is no multiple of that,
        // so the lengths agree only if the padding is left out.
        EXPECT_EQ(length, frameCount);
        EXPECT_EQ(DecodeAll(decoder).size(), size_t(frameCount) * c.channelCount);
        EXPECT_EQ(decoder.getCursor(), frameCount);
    }
}

TEST(AudioDecoder, SeeksToTheExactFrame)
{
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Byte> bytes = EncodeTestTrack(c.format, 20000, c.sampleRate, c.channelCount);
        // The reference comes from a second decoder that never seeks, so an error in seeking
        // cannot affect both sides of the comparison.
        AudioDecoder whole, sought;
        ASSERT_EQ(whole.create(bytes.data(), bytes.size()), 0);
        ASSERT_EQ(sought.create(bytes.data(), bytes.size()), 0);
        const std::vector<float> reference = DecodeAll(whole);

        ASSERT_EQ(sought.seekToFrame(12345), 0);
        EXPECT_EQ(sought.getCursor(), 12345u);
        std::vector<float> block(64 * c.channelCount);
        ASSERT_EQ(sought.readFrames(block.data(), 64), 64u);
        // The index counts samples, not frames: in stereo block[0] is compared with
        // reference[24690].
        for (size_t i = 0; i < block.size(); ++i)
            ASSERT_FLOAT_EQ(block[i], reference[12345 * c.channelCount + i]) << i;

        // The end itself is a valid position; beyond it is refused and the cursor stays.
        EXPECT_EQ(sought.seekToFrame(20000), 0);
        EXPECT_EQ(sought.readFrames(block.data(), 64), 0u);
        EXPECT_EQ(sought.seekToFrame(20001), ERROR_CODE_INVALID_ARGUMENT);
        EXPECT_EQ(sought.getCursor(), 20000u);
    }
}

TEST(AudioDecoder, RefusesWhatItCannotPlay)
{
    const std::vector<Byte> wav = EncodeTestTrack(AudioFormat::Wav, 1000, 44100, 2);
    std::vector<Byte> wrongMagic = wav;
    // Only the fourth byte changes, so the rest is still a valid WAV and the magic alone must
    // cause the refusal.
    std::memcpy(wrongMagic.data(), "RIFQ", 4);
    std::vector<Byte> noise(4096);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = Byte(i * 2654435761u >> 13);
    // Ten bytes hold RIFF, the size field and just the first two letters of WAVE.
    const std::vector<Byte> headerOnly(wav.begin(), wav.begin() + 10);

    struct Case
    {
        const char* name;
        const std::vector<Byte>* bytes;
        ErrorCode expected;
    };
    const std::vector<Byte> empty;
    const Case cases[] = {
        {"empty", &empty, ERROR_CODE_INVALID_ARGUMENT},
        {"wrong magic", &wrongMagic, ERROR_CODE_FORMAT_UNSUPPORTED},
        {"noise", &noise, ERROR_CODE_FORMAT_UNSUPPORTED},
        {"cut inside the header", &headerOnly, ERROR_CODE_FORMAT_UNSUPPORTED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioDecoder decoder;
        EXPECT_EQ(decoder.create(c.bytes->empty() ? nullptr : c.bytes->data(), c.bytes->size()), c.expected);
        EXPECT_FALSE(decoder.isCreated());
    }
}

// Files cut anywhere or with damaged bytes either fail with a code or decode no more than they
// hold; never crash or read outside the bytes (the sanitizer build checks the latter).
TEST(AudioDecoder, SurvivesTruncatedAndDamagedFiles)
{
    auto decodeOrRefuse = [](const std::vector<Byte>& bytes, size_t where) {
        AudioDecoder decoder;
        const ErrorCode code = decoder.create(bytes.data(), bytes.size());
        if (code != 0)
        {
            EXPECT_TRUE(code == ERROR_CODE_FORMAT_UNSUPPORTED || code == ERROR_CODE_INVALID_DATA) << where;
            return;
        }
        // Damage may change the channel count a header claims; what was decoded must still fit.
        EXPECT_LE(DecodeAll(decoder).size(), size_t(16000) * decoder.getChannelCount() + 4096) << where;
        // The result is ignored because a shortened track may refuse this frame; the decode that
        // follows then goes on from the cursor as it is.
        decoder.seekToFrame(4000);
        DecodeAll(decoder);
    };
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Byte> bytes = EncodeTestTrack(c.format, 8000, c.sampleRate, c.channelCount);
        // The step grows with the position (1, 2, 3, 5, 7, 10, 14), which tries the header densely
        // and the audio data sparsely. Each prefix gets its own vector, so the sanitizer sees a
        // read past the cut.
        for (size_t cut = 1; cut < bytes.size(); cut += 1 + cut / 3)
            decodeOrRefuse(std::vector<Byte>(bytes.begin(), bytes.begin() + cut), cut);
        for (size_t at = 0; at < bytes.size(); at += 1 + at / 2)
        {
            // A new copy for each position keeps the damage from adding up.
            std::vector<Byte> damaged = bytes;
            for (size_t i = at; i < std::min(damaged.size(), at + 4); ++i)
                damaged[i] ^= Byte(0xA5 + i);
            decodeOrRefuse(damaged, at);
        }
    }
}
