/*
 * Encodes RGBA images into a video file through FFmpeg, and makes the tests' colour clip with it.
 * Opening builds the muxer, encoder and scaler and writes the header; each image is then converted
 * to YUV, stamped with its frame number and encoded, and the finished packets go straight to the
 * file. Closing flushes the encoder, writes the trailer and frees everything. The header flag
 * gates writing and the trailer, so a half-finished open can still be closed.
 */
#include "VideoWriter.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <vector>

namespace ZorvaTest
{
VideoWriter::~VideoWriter() { close(); }

// Returns false in every case, so a caller can record the reason and leave in one statement.
// FFmpeg's error codes are negative; 0 means there is no library text to append.
bool VideoWriter::fail(const char* what, int ffmpegError)
{
    m_error = what;
    if (ffmpegError < 0)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ffmpegError, text, sizeof(text));
        m_error = m_error + ": " + text;
    }
    return false;
}

bool VideoWriter::open(const std::string& path, int width, int height, int framesPerSecond, int keyFrameInterval)
{
    close();
    // The low bit of width | height is set when either is odd: 64 | 63 is 127. YUV 4:2:0 keeps one
    // chroma sample for 2x2 pixels, hence the even sizes.
    if (width <= 0 || height <= 0 || (width | height) & 1 || framesPerSecond <= 0)
        return fail("the size must be even and the rate positive", 0);
    if (const int r = avformat_alloc_output_context2(&m_format, nullptr, "mp4", path.c_str()); r < 0)
        return fail("no mp4 muxer", r);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (encoder == nullptr)
        return fail("no MPEG-4 encoder", 0);
    m_codec = avcodec_alloc_context3(encoder);
    m_stream = avformat_new_stream(m_format, nullptr);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_codec == nullptr || m_stream == nullptr || m_frame == nullptr || m_packet == nullptr)
        return fail("out of memory", 0);

    m_codec->width = width;
    m_codec->height = height;
    // One tick is one frame, so the frame count serves directly as the timestamp.
    m_codec->time_base = AVRational{1, framesPerSecond};
    m_codec->framerate = AVRational{framesPerSecond, 1};
    m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
    m_codec->gop_size = keyFrameInterval;
    m_codec->max_b_frames = 0;
    // A fixed fine quantiser: solid colours come back within a few levels.
    m_codec->flags |= AV_CODEC_FLAG_QSCALE;
    m_codec->global_quality = FF_QP2LAMBDA * 2;
    // Must be set before the encoder opens: the codec header then goes into the extradata, which
    // the parameter copy after opening hands to the stream.
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int r = avcodec_open2(m_codec, encoder, nullptr); r < 0)
        return fail("cannot open the encoder", r);
    if (const int r = avcodec_parameters_from_context(m_stream->codecpar, m_codec); r < 0)
        return fail("cannot describe the stream", r);
    m_stream->time_base = m_codec->time_base;
    m_stream->avg_frame_rate = m_codec->framerate;

    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = width;
    m_frame->height = height;
    if (const int r = av_frame_get_buffer(m_frame, 0); r < 0)
        return fail("out of memory", r);
    m_scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                              nullptr, nullptr);
    if (m_scaler == nullptr)
        return fail("no RGBA to YUV conversion", 0);
    if (const int r = avio_open(&m_format->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
        return fail("cannot create the file", r);
    if (const int r = avformat_write_header(m_format, nullptr); r < 0)
        return fail("cannot write the header", r);
    // Set last, because a trailer may only follow a header that was written.
    m_headerWritten = true;
    return true;
}

bool VideoWriter::drain(bool flush)
{
    if (const int r = avcodec_send_frame(m_codec, flush ? nullptr : m_frame); r < 0)
        return fail("the encoder refused a frame", r);
    for (;;)
    {
        const int r = avcodec_receive_packet(m_codec, m_packet);
        // Both codes are success: the encoder wants more input, or a flush has given out its last
        // packet.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return fail("the encoder failed", r);
        // Writing the header may have changed the stream's time base. With 1/12288, for example,
        // tick 1 of 1/24 becomes 512.
        av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        if (const int w = av_interleaved_write_frame(m_format, m_packet); w < 0)
            return fail("cannot write a packet", w);
    }
}

bool VideoWriter::write(const std::uint8_t* rgba)
{
    if (!m_headerWritten)
        return fail("not open", 0);
    // The encoder may still hold a reference to the last frame's buffer, which the conversion
    // below would overwrite.
    if (const int r = av_frame_make_writable(m_frame); r < 0)
        return fail("out of memory", r);
    const std::uint8_t* rows[4] = {rgba, nullptr, nullptr, nullptr};
    const int strides[4] = {m_codec->width * 4, 0, 0, 0};
    sws_scale(m_scaler, rows, strides, 0, m_codec->height, m_frame->data, m_frame->linesize);
    m_frame->pts = m_frameCount++;
    return drain(false);
}

bool VideoWriter::close()
{
    bool ok = true;
    if (m_headerWritten)
    {
        ok = drain(true);
        // The trailer call stands before `&& ok` so that it runs even when the flush failed.
        ok = av_write_trailer(m_format) == 0 && ok;
        m_headerWritten = false;
    }
    if (m_format != nullptr && m_format->pb != nullptr)
        avio_closep(&m_format->pb);
    // These calls accept null, so closing twice or after a failed open works. The stream is freed
    // with its format context.
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_free_context(m_format);
    m_format = nullptr;
    m_stream = nullptr;
    m_frameCount = 0;
    return ok;
}

ClipRgb ClipColour(int frame, bool top)
{
    static const ClipRgb kPalette[6] = {{230, 30, 30}, {30, 230, 30}, {30, 30, 230},
                                        {230, 230, 30}, {30, 230, 230}, {230, 30, 230}};
    // The bottom half runs three colours ahead: frame 2 is blue over magenta, entries 2 and 5.
    // Frames must not be negative; the sequence repeats after 6.
    return kPalette[(frame + (top ? 0 : 3)) % 6];
}

bool WriteColourClip(const std::string& path, int width, int height, int frames)
{
    VideoWriter writer;
    if (!writer.open(path, width, height, 24, 4))
        return false;
    std::vector<std::uint8_t> rgba(size_t(width) * height * 4);
    for (int frame = 0; frame < frames; ++frame)
    {
        for (int y = 0; y < height; ++y)
        {
            const ClipRgb c = ClipColour(frame, y < height / 2);
            for (int x = 0; x < width; ++x)
            {
                std::uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                p[0] = std::uint8_t(c.r);
                p[1] = std::uint8_t(c.g);
                p[2] = std::uint8_t(c.b);
                p[3] = 255;
            }
        }
        if (!writer.write(rgba.data()))
            return false;
    }
    // Closed here rather than by the destructor, so that a failed flush or trailer reaches the
    // caller.
    return writer.close();
}
} // namespace ZorvaTest
