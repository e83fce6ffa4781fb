/*
 * Decodes the video stream of a file through FFmpeg and converts single frames to RGBA texels.
 * open has to succeed first, then decodeFrameAt moves to the frame shown at a given time, and
 * convertFrame scales that frame into the caller's buffer. Two decoded frames are held: m_frame is
 * the current one and m_next the one read ahead, which may start later than the time asked for.
 * Positions are compared as frame indices, with -1 for no frame. A failure returns a code and
 * leaves its text in m_reason.
 */
#include "Framework/Texturing/VideoDecoder.h"

#include "Framework/Texturing/Internal/FFmpegLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

namespace Framework::Texturing
{
namespace
{
// Frame indices and ticks stay well inside 64 bits whatever a header claims.
constexpr double kMaxIndex = 9.0e15;

Int64 ClampToIndex(double value)
{
    // Written as a negated comparison so that NaN also ends up here; converting NaN or an
    // out-of-range double to an integer is undefined.
    if (!(value > -kMaxIndex))
        return Int64(-kMaxIndex);
    return Int64(std::min(value, kMaxIndex));
}

// Both parts are checked, so av_q2d never divides by zero on a value that passed.
bool IsPositive(AVRational r) { return r.num > 0 && r.den > 0; }
} // namespace

VideoDecoder::~VideoDecoder() { close(); }

ErrorCode VideoDecoder::fail(ErrorCode code, int ffmpegError, const char* what)
{
    m_reason = what;
    // FFmpeg reports errors as negative numbers, so callers pass 0 when there is no FFmpeg error
    // to describe.
    if (ffmpegError < 0 && m_av != nullptr)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        m_av->av_strerror(ffmpegError, text, sizeof(text));
        m_reason += ": ";
        m_reason += text;
    }
    return code;
}

void VideoDecoder::close()
{
    if (m_av != nullptr) // else nothing was ever opened
    {
        // The free functions accept null pointers, so this also cleans up after an open that
        // stopped halfway, and it can run repeatedly. sws_freeContext takes the pointer by value,
        // hence the reset by hand; the others clear theirs.
        const Internal::FFmpegLibrary& av = *m_av;
        av.sws_freeContext(m_scaler);
        m_scaler = nullptr;
        av.av_frame_free(&m_frame);
        av.av_frame_free(&m_next);
        av.av_packet_free(&m_packet);
        av.avcodec_free_context(&m_codec);
        av.avformat_close_input(&m_format);
    }
    m_streamIndex = -1;
    m_width = m_height = 0;
    m_frameRate = 0.0;
    m_frameIndex = m_nextIndex = -1;
    m_hasNext = m_demuxerDrained = m_endOfStream = false;
    m_decodedFrames = 0;
}

ErrorCode VideoDecoder::open(const char* path)
{
    close();
    m_reason.clear();
    if (path == nullptr || *path == '\0')
        return fail(ERROR_CODE_FILE_NOT_FOUND, 0, "no file name");
    if (m_av == nullptr)
    {
        // The loader gets m_reason to fill in itself, so no call to fail follows.
        m_av = Internal::GetFFmpegLibrary(m_reason);
        if (m_av == nullptr)
            return ERROR_CODE_FORMAT_UNSUPPORTED;
    }
    const Internal::FFmpegLibrary& av = *m_av;
    // Failures come back as codes with their reason; FFmpeg's own console lines would only
    // repeat them, once per damaged packet.
    av.av_log_set_level(AV_LOG_QUIET);

    // On failure avformat_open_input frees the context and nulls m_format, so nothing has to be
    // closed here.
    if (const int r = av.avformat_open_input(&m_format, path, nullptr, nullptr); r < 0)
        return fail(r == AVERROR(ENOENT) ? ERROR_CODE_FILE_NOT_FOUND : ERROR_CODE_INVALID_DATA, r, "cannot open the file");
    // From here on there are resources to release; the lambda brings every failure to the single
    // check below it, which closes the decoder.
    const ErrorCode code = [&]() -> ErrorCode {
        if (const int r = av.avformat_find_stream_info(m_format, nullptr); r < 0)
            return fail(ERROR_CODE_INVALID_DATA, r, "cannot read the stream headers");
        const int index = av.av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0)
            return fail(ERROR_CODE_INVALID_DATA, index, "no video stream");
        const AVStream& stream = *m_format->streams[index];
        const AVCodecParameters& parameters = *stream.codecpar;
        const AVCodec* decoder = av.avcodec_find_decoder(parameters.codec_id);
        if (decoder == nullptr)
        {
            fail(ERROR_CODE_FORMAT_UNSUPPORTED, 0, "no decoder for the codec ");
            m_reason += av.avcodec_get_name(parameters.codec_id);
            return ERROR_CODE_FORMAT_UNSUPPORTED;
        }
        if (parameters.width <= 0 || parameters.height <= 0 || UInt32(parameters.width) > kMaxDimension ||
            UInt32(parameters.height) > kMaxDimension)
            return fail(ERROR_CODE_INVALID_DATA, 0, "frame size out of range");
        if (!IsPositive(stream.time_base))
            return fail(ERROR_CODE_INVALID_DATA, 0, "no time base");

        m_codec = av.avcodec_alloc_context3(decoder);
        m_packet = av.av_packet_alloc();
        m_frame = av.av_frame_alloc();
        m_next = av.av_frame_alloc();
        if (m_codec == nullptr || m_packet == nullptr || m_frame == nullptr || m_next == nullptr)
            return fail(ERROR_CODE_OUT_OF_MEMORY, 0, "out of memory");
        if (const int r = av.avcodec_parameters_to_context(m_codec, &parameters); r < 0)
            return fail(ERROR_CODE_INVALID_DATA, r, "bad codec parameters");
        // Slice threads put no frames in flight, so a step forward costs exactly its frames.
        m_codec->thread_type = FF_THREAD_SLICE;
        if (const int r = av.avcodec_open2(m_codec, decoder, nullptr); r < 0)
            return fail(ERROR_CODE_FORMAT_UNSUPPORTED, r, "cannot open the decoder");

        // The average rate is preferred, then r_frame_rate, then 24. The clamp keeps the rate at 1
        // or more, so seekTo can divide by it.
        AVRational rate = stream.avg_frame_rate;
        if (!IsPositive(rate))
            rate = stream.r_frame_rate;
        m_frameRate = IsPositive(rate) ? std::clamp(av_q2d(rate), 1.0, 1000.0) : 24.0;
        m_timeBase = av_q2d(stream.time_base);
        // Streams need not start at tick 0; the offset is subtracted in frameIndexOf and added
        // back in seekTo.
        m_startTime = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        m_streamIndex = index;
        m_width = UInt32(parameters.width);
        m_height = UInt32(parameters.height);
        return ERROR_CODE_NONE;
    }();
    if (code != ERROR_CODE_NONE)
    {
        const std::string reason = std::move(m_reason);
        close();
        m_reason = reason;
    }
    return code;
}

Int64 VideoDecoder::frameIndexOf(const AVFrame& frame) const
{
    const Int64 ticks = frame.best_effort_timestamp;
    // Without a timestamp the frame counts as the one right after the last decoded frame.
    if (ticks == AV_NOPTS_VALUE)
        return m_nextIndex + 1;
    // Rounding absorbs coarse time bases: at 30 frames per second with millisecond ticks, frame 1
    // starts at tick 33, which gives 0.99 and must become 1, not 0.
    return ClampToIndex(std::round(double(ticks - m_startTime) * m_timeBase * m_frameRate));
}

// Overwrites m_next, so it may be called only while m_hasNext is false. Packets are fed to the
// decoder until it gives out a frame or the stream ends.
bool VideoDecoder::receiveNext()
{
    const Internal::FFmpegLibrary& av = *m_av;
    for (;;)
    {
        const int r = av.avcodec_receive_frame(m_codec, m_next);
        if (r == 0)
        {
            ++m_decodedFrames;
            m_nextIndex = frameIndexOf(*m_next);
            m_hasNext = true;
            return true;
        }
        // The end, or a decoder that cannot go on: either way no later frame comes.
        if (r != AVERROR(EAGAIN) || m_demuxerDrained)
        {
            m_endOfStream = true;
            return false;
        }
        if (av.av_read_frame(m_format, m_packet) < 0)
        {
            // A null packet puts the decoder into draining mode, in which it gives out the frames
            // it still holds before it reports the end.
            av.avcodec_send_packet(m_codec, nullptr);
            m_demuxerDrained = true;
            continue;
        }
        // A damaged packet is skipped: the frames after the next key frame still decode.
        if (m_packet->stream_index == m_streamIndex)
            av.avcodec_send_packet(m_codec, m_packet);
        // Needed for every packet read, including those of other streams, or their buffers would
        // leak.
        av.av_packet_unref(m_packet);
    }
}

ErrorCode VideoDecoder::seekTo(Int64 frameIndex)
{
    const Internal::FFmpegLibrary& av = *m_av;
    const double seconds = double(frameIndex) / m_frameRate;
    // Frame 90 at 30 frames per second is 3 seconds in, which is 270000 ticks past the start for a
    // time base of 1/90000. The backward flag picks a key frame at or before that point.
    const Int64 ticks = m_startTime + ClampToIndex(seconds / m_timeBase);
    int r = av.av_seek_frame(m_format, m_streamIndex, ticks, AVSEEK_FLAG_BACKWARD);
    if (r < 0) // before the first key frame, or no index: from the start
        r = av.av_seek_frame(m_format, m_streamIndex, m_startTime, AVSEEK_FLAG_BACKWARD);
    if (r < 0)
        return fail(ERROR_CODE_INVALID_DATA, r, "cannot seek");
    // Drops what the decoder holds from the old position and ends draining, so it accepts packets
    // again.
    av.avcodec_flush_buffers(m_codec);
    m_frameIndex = -1;
    // If the first frame after the seek has no timestamp, frameIndexOf then gives it the wanted
    // index.
    m_nextIndex = frameIndex - 1;
    m_hasNext = m_demuxerDrained = m_endOfStream = false;
    return ERROR_CODE_NONE;
}

ErrorCode VideoDecoder::decodeFrameAt(double seconds)
{
    if (!isOpen())
        return fail(ERROR_CODE_INVALID_OPERATION, 0, "no video is open");
    // The small addend keeps a time computed as index / rate from landing just below its frame:
    // 2.9999999 becomes 3. Negative times give frame 0.
    const Int64 wanted = std::max<Int64>(ClampToIndex(std::floor(seconds * m_frameRate + 1e-6)), 0);
    if (wanted == m_frameIndex)
        return ERROR_CODE_NONE;
    const bool ahead = wanted > m_frameIndex;
    if (ahead && m_frameIndex >= 0 && m_endOfStream && !m_hasNext)
        return ERROR_CODE_NONE; // the last frame stays
    // Decoding only runs forward, so any step back needs a seek; a long step ahead seeks too
    // rather than decoding everything between.
    if (!ahead || wanted - m_frameIndex > kSeekDistance)
        if (const ErrorCode code = seekTo(wanted); code != ERROR_CODE_NONE)
            return code;

    // The frame shown at `wanted` is the last one that starts at or before it; a decoded frame
    // that starts later is kept for a later call.
    for (;;)
    {
        if (!m_hasNext && !receiveNext())
            break;
        // With frames starting at 4 and 7 and 5 wanted, 4 is shown and 7 stays in m_next. Without
        // a current frame, a later one is taken rather than none.
        if (m_nextIndex > wanted && m_frameIndex >= 0)
            break;
        // Only the pointers change places; the old current frame becomes the buffer for the next
        // decode.
        std::swap(m_frame, m_next);
        m_frameIndex = m_nextIndex;
        m_hasNext = false;
        if (m_frameIndex >= wanted)
            break;
    }
    if (m_frameIndex < 0)
        return fail(ERROR_CODE_INVALID_DATA, 0, "no frame decodes");
    return ERROR_CODE_NONE;
}

// The caller's buffer must hold width * height * 4 bytes, with no padding between rows.
ErrorCode VideoDecoder::convertFrame(UInt8* rgba, UInt32 width, UInt32 height, bool flip)
{
    if (m_frameIndex < 0 || m_frame == nullptr)
        return fail(ERROR_CODE_INVALID_OPERATION, 0, "no frame decoded");
    const AVFrame& frame = *m_frame;
    // Frames may change size mid-stream; each is checked before it is scaled.
    if (frame.width <= 0 || frame.height <= 0 || UInt32(frame.width) > kMaxDimension ||
        UInt32(frame.height) > kMaxDimension || width == 0 || height == 0 || width > kMaxDimension ||
        height > kMaxDimension)
        return fail(ERROR_CODE_INVALID_DATA, 0, "frame size out of range");
    const Internal::FFmpegLibrary& av = *m_av;
    // Reuses the scaler while sizes and format stay the same, and otherwise frees it and returns a
    // new one.
    m_scaler = av.sws_getCachedContext(m_scaler, frame.width, frame.height, AVPixelFormat(frame.format),
                                       int(width), int(height), AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr);
    if (m_scaler == nullptr)
        return fail(ERROR_CODE_FORMAT_UNSUPPORTED, 0, "cannot convert the frame's pixel format");
    const int stride = int(width) * 4;
    // A flip starts at the last row and steps backwards: for 2x4 texels the stride is 8, so rows
    // go to offsets 24, 16, 8 and 0.
    UInt8* rows[4] = {flip ? rgba + size_t(height - 1) * size_t(stride) : rgba, nullptr, nullptr, nullptr};
    const int strides[4] = {flip ? -stride : stride, 0, 0, 0};
    const int written = av.sws_scale(m_scaler, frame.data, frame.linesize, 0, frame.height, rows, strides);
    // sws_scale returns the number of rows written, so anything but the full height is a failure.
    if (written != int(height))
        return fail(ERROR_CODE_INVALID_DATA, written, "frame conversion failed");
    return ERROR_CODE_NONE;
}
} // namespace Framework::Texturing
