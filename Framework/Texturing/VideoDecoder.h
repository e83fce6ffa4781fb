#pragma once

#include "Framework/Logger.h"
#include "Framework/Types.h"

#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace Framework::Texturing
{
namespace Internal
{
struct FFmpegLibrary;
}

// Plays one video file on the CPU: the frame shown at a time, decoded in presentation order and
// converted to RGBA8. Moving forward decodes only the frames up to the wanted one; a step back,
// or one far ahead, seeks to the key frame before the wanted frame first. Past the last frame
// the last one stays.
//
// Failures return a code and leave their reason in getReason(); nothing is reported from here,
// so the caller decides how often a broken file is told about.
class VideoDecoder
{
public:
    // Frames larger than this on either side are refused: the texture cache holds at most 4096,
    // and nothing larger is worth decoding only to be scaled down.
    static constexpr UInt32 kMaxDimension = 8192;
    // A jump ahead by more frames than this seeks instead of decoding every frame in between.
    static constexpr Int64 kSeekDistance = 48;

    VideoDecoder() = default;
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // 11 when the file cannot be opened, 4 when it holds no video stream or its dimensions or
    // headers are out of range, 12 when no decoder for its codec is built in or FFmpeg's libraries
    // cannot be loaded, 7 when out of memory. A failed open leaves the decoder closed.
    ErrorCode open(const char* path);
    void close();
    bool isOpen() const { return m_codec != nullptr; }

    // Makes the frame shown at `seconds` from the stream's start the current one. 4 when the
    // stream yields no frame at all up to there; 3 when closed.
    ErrorCode decodeFrameAt(double seconds);
    // The current frame scaled to width x height RGBA8 texels, rows tightly packed, bottom row
    // first when `flip`. 3 when there is no current frame, 12 when its pixel format cannot be
    // converted, 4 when its size is out of range.
    ErrorCode convertFrame(UInt8* rgba, UInt32 width, UInt32 height, bool flip);

    UInt32 getWidth() const { return m_width; }
    UInt32 getHeight() const { return m_height; }
    double getFrameRate() const { return m_frameRate; }
    // The index of the current frame at the frame rate, -1 before the first decode.
    Int64 getFrameIndex() const { return m_frameIndex; }
    // Frames the decoder has put out since open: what a step of the player costs.
    UInt64 getDecodedFrameCount() const { return m_decodedFrames; }
    const char* getReason() const { return m_reason.c_str(); }

private:
    ErrorCode fail(ErrorCode code, int ffmpegError, const char* what);
    ErrorCode seekTo(Int64 frameIndex);
    // Decodes the next frame into m_next; false at the end of the stream (m_endOfStream set) or
    // on a read error.
    bool receiveNext();
    Int64 frameIndexOf(const AVFrame& frame) const;

    const Internal::FFmpegLibrary* m_av = nullptr; // set by the first open that loads it
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr; // the current frame
    AVFrame* m_next = nullptr;  // decoded beyond the wanted frame: shown by a later call
    SwsContext* m_scaler = nullptr;
    int m_streamIndex = -1;
    double m_timeBase = 0.0;  // seconds per stream tick
    Int64 m_startTime = 0;    // the stream's first tick
    double m_frameRate = 0.0; // frames per second
    UInt32 m_width = 0;
    UInt32 m_height = 0;
    Int64 m_frameIndex = -1;
    Int64 m_nextIndex = -1;
    bool m_hasNext = false;
    bool m_demuxerDrained = false; // the flush packet was sent
    bool m_endOfStream = false;    // the decoder has put out its last frame
    UInt64 m_decodedFrames = 0;
    std::string m_reason;
};
} // namespace Framework::Texturing
