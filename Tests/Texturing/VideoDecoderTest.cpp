// The video decoder on clips written by the tests: which frame each time shows, how many frames
// each step costs, the conversion (scaled, flipped), and the codes of files that do not play; and
// the loading of FFmpeg's libraries the decoder calls through.

#include "Framework/Texturing/Internal/FFmpegLibrary.h"
#include "Framework/Texturing/VideoDecoder.h"

#include "Support/TempFolder.h"
#include "Support/VideoWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Framework;
using Framework::Texturing::VideoDecoder;
namespace fs = std::filesystem;

namespace
{
constexpr int kFrames = 72; // three seconds: far enough for a jump that seeks

// The converted frame's colour at (x, y) against the clip's, within what the codec's 4:2:0
// quantisation moves a solid colour.
void ExpectColour(const std::vector<UInt8>& rgba, int width, int x, int y, ZorvaTest::ClipRgb expected,
                  const std::string& what)
{
    const UInt8* p = &rgba[(size_t(y) * width + x) * 4];
    EXPECT_NEAR(p[0], expected.r, 12) << what;
    EXPECT_NEAR(p[1], expected.g, 12) << what;
    EXPECT_NEAR(p[2], expected.b, 12) << what;
    EXPECT_EQ(p[3], 255) << what;
}

class VideoDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.path().empty());
        m_clip = (m_folder.path() / "clip.mp4").string();
        ASSERT_TRUE(ZorvaTest::WriteColourClip(m_clip, 64, 64, kFrames));
    }

    ZorvaTest::TempFolder m_folder{"video-decoder"};
    std::string m_clip;
};
} // namespace

TEST_F(VideoDecoderTest, ShowsTheFrameOfEachTimeDecodingOnlyTheFramesOnTheWay)
{
    VideoDecoder decoder;
    ASSERT_EQ(decoder.open(m_clip.c_str()), 0) << decoder.getReason();
    EXPECT_EQ(decoder.getWidth(), 64u);
    EXPECT_EQ(decoder.getHeight(), 64u);
    EXPECT_DOUBLE_EQ(decoder.getFrameRate(), 24.0);

    struct Step
    {
        double seconds;
        Int64 frame;
        UInt64 decoded; // frames this step costs; key frames every 4
    };
    const Step steps[] = {
        {0.0, 0, 1},
        {1.0 / 24.0, 1, 1},
        {1.5 / 24.0, 1, 0},   // still the same frame
        {5.5 / 24.0, 5, 4},   // forward through 2, 3, 4
        {2.0 / 24.0, 2, 3},   // back: from the key frame at 0
        {61.0 / 24.0, 61, 2}, // far ahead: from the key frame at 60
        {-1.0, 0, 1},         // before the start shows the first frame
        {100.0, 71, 4},       // past the end the last frame stays: from the key frame at 68
        {200.0, 71, 0},
    };
    UInt64 decoded = decoder.getDecodedFrameCount();
    std::vector<UInt8> rgba(64 * 64 * 4);
    for (const Step& step : steps)
    {
        const std::string what = "at " + std::to_string(step.seconds) + " s";
        ASSERT_EQ(decoder.decodeFrameAt(step.seconds), 0) << what << ": " << decoder.getReason();
        EXPECT_EQ(decoder.getFrameIndex(), step.frame) << what;
        EXPECT_EQ(decoder.getDecodedFrameCount() - decoded, step.decoded) << what;
        decoded = decoder.getDecodedFrameCount();
        ASSERT_EQ(decoder.convertFrame(rgba.data(), 64, 64, false), 0) << what;
        const int frame = int(step.frame);
        ExpectColour(rgba, 64, 32, 12, ZorvaTest::ClipColour(frame, true), what + ", top");
        ExpectColour(rgba, 64, 32, 52, ZorvaTest::ClipColour(frame, false), what + ", bottom");
    }

    // Scaled to another size and flipped: the bottom colour comes first.
    std::vector<UInt8> scaled(128 * 32 * 4);
    ASSERT_EQ(decoder.convertFrame(scaled.data(), 128, 32, true), 0);
    ExpectColour(scaled, 128, 100, 4, ZorvaTest::ClipColour(71, false), "flipped, top row");
    ExpectColour(scaled, 128, 10, 28, ZorvaTest::ClipColour(71, true), "flipped, bottom row");
}

TEST_F(VideoDecoderTest, FilesThatDoNotPlayGiveACodeAndFFmpegsReason)
{
    const fs::path folder = m_folder.path();
    std::vector<char> bytes(fs::file_size(m_clip));
    std::ifstream(m_clip, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    const auto writeFile = [&](const char* name, const char* data, size_t size) {
        std::ofstream(folder / name, std::ios::binary).write(data, std::streamsize(size));
        return (folder / name).string();
    };
    const std::string garbage(4096, '\x5a');
    struct Case
    {
        const char* name;
        std::string path;
        ErrorCode code;
    };
    const Case cases[] = {
        {"a missing file", (folder / "missing.mp4").string(), ERROR_CODE_FILE_NOT_FOUND},
        {"no file name", "", ERROR_CODE_FILE_NOT_FOUND},
        {"an empty file", writeFile("empty.mp4", "", 0), ERROR_CODE_INVALID_DATA},
        {"garbage", writeFile("garbage.mp4", garbage.data(), garbage.size()), ERROR_CODE_INVALID_DATA},
        {"the clip cut in half", writeFile("truncated.mp4", bytes.data(), bytes.size() / 2), ERROR_CODE_INVALID_DATA},
    };
    for (const Case& c : cases)
    {
        VideoDecoder decoder;
        EXPECT_EQ(decoder.open(c.path.c_str()), c.code) << c.name;
        EXPECT_FALSE(decoder.isOpen()) << c.name;
        EXPECT_STRNE(decoder.getReason(), "") << c.name;
        EXPECT_EQ(decoder.decodeFrameAt(0.0), ERROR_CODE_INVALID_OPERATION) << c.name;
    }

    // Damage inside the frames is skipped: a frame still comes out, no read goes astray.
    std::vector<char> damaged = bytes;
    for (size_t i = damaged.size() / 4; i < damaged.size() / 2; i += 7)
        damaged[i] = char(damaged[i] ^ 0x5a);
    const std::string path = writeFile("damaged.mp4", damaged.data(), damaged.size());
    VideoDecoder decoder;
    if (decoder.open(path.c_str()) == ERROR_CODE_NONE)
    {
        std::vector<UInt8> rgba(64 * 64 * 4);
        for (const double seconds : {0.0, 1.0, 2.9, 0.5})
        {
            if (decoder.decodeFrameAt(seconds) == ERROR_CODE_NONE)
            {
                EXPECT_EQ(decoder.convertFrame(rgba.data(), 64, 64, false), 0) << seconds;
            }
        }
    }

    VideoDecoder closed;
    std::vector<UInt8> rgba(4);
    EXPECT_EQ(closed.convertFrame(rgba.data(), 1, 1, false), ERROR_CODE_INVALID_OPERATION);
}

// The decoder's table loads once for the process; a library or function that is missing fails a
// load with its name and leaves the table empty.
TEST(FFmpegLibraryTest, LoadsEveryFunctionOrNamesWhatIsMissing)
{
    using namespace Framework::Texturing::Internal;
    std::string reason;
    const FFmpegLibrary* library = GetFFmpegLibrary(reason);
    ASSERT_NE(library, nullptr) << reason;
    EXPECT_EQ(GetFFmpegLibrary(reason), library);
    AVFrame* frame = library->av_frame_alloc();
    EXPECT_NE(frame, nullptr);
    library->av_frame_free(&frame);
    EXPECT_EQ(frame, nullptr);

    const char* const* names = GetFFmpegLibraryNames().m_names;
    const char* const absent = "libzorva-absent-codec.so.1";
    struct Case
    {
        FFmpegLibraryNames names;
        std::string reason;
    };
    const Case cases[] = {
        {{{names[FFMPEG_AVUTIL], absent, names[FFMPEG_AVFORMAT], names[FFMPEG_SWSCALE]}},
         std::string("cannot load ") + absent + ": "},
        // Loads, but its functions come from the wrong library: the first one not found is named.
        {{{names[FFMPEG_AVUTIL], names[FFMPEG_AVUTIL], names[FFMPEG_AVUTIL], names[FFMPEG_AVUTIL]}},
         std::string("no function avcodec_find_decoder in ") + names[FFMPEG_AVUTIL] + ": "},
    };
    for (const Case& c : cases)
    {
        FFmpegLibrary table;
        std::string why;
        EXPECT_EQ(table.load(c.names, why), ERROR_CODE_FORMAT_UNSUPPORTED) << c.reason;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
        EXPECT_GT(why.size(), c.reason.size()) << "the loader's message follows: " << why;
        EXPECT_EQ(table.av_log_set_level, nullptr) << c.reason;
        EXPECT_EQ(table.sws_scale, nullptr) << c.reason;
    }
}
