#pragma once

// Writes MPEG-4 part 2 video into an .mp4 file, one RGBA8 image a frame: the encoder every build
// of the codec library has. Tests make their clips with it, and the demo's build its clip. It
// needs nothing of the engine.

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace ZorvaTest
{
class VideoWriter
{
public:
    VideoWriter() = default;
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Even width and height; a key frame every `keyFrameInterval` frames. False with the reason
    // in error() when the file cannot be started.
    bool open(const std::string& path, int width, int height, int framesPerSecond, int keyFrameInterval = 12);
    // width x height RGBA8 texels, rows top first, tightly packed.
    bool write(const std::uint8_t* rgba);
    // Flushes the encoder and finishes the file; the destructor does it too.
    bool close();
    const std::string& error() const { return m_error; }

private:
    bool fail(const char* what, int ffmpegError);
    bool drain(bool flush);

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    std::int64_t m_frameCount = 0;
    bool m_headerWritten = false;
    std::string m_error;
};

// The tests' clip: `frames` frames at 24 per second, a key frame every 4, each frame's top half
// one solid colour and its bottom half another, both changing every frame (ClipColour).
bool WriteColourClip(const std::string& path, int width, int height, int frames);
// Frame `frame`'s top or bottom colour, RGB.
struct ClipRgb
{
    int r, g, b;
};
ClipRgb ClipColour(int frame, bool top);
} // namespace ZorvaTest
