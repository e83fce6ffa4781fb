#pragma once
// The FFmpeg functions the video decoder calls, resolved from the runtime libraries when the first
// video opens. Linked in, FFmpeg's libraries and the hundred-odd they pull in would be loaded by
// every program at start-up, most of which never show a video.

#include "Framework/Logger.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace Framework::Texturing::Internal
{
enum FFmpegModule : UInt32
{
    FFMPEG_AVUTIL,
    FFMPEG_AVCODEC,
    FFMPEG_AVFORMAT,
    FFMPEG_SWSCALE,
    FFMPEG_MODULE_COUNT
};

// Every function of the table, with the library it comes from.
#define ZORVA_FFMPEG_FUNCTIONS(F)                                                                                      \
    F(FFMPEG_AVUTIL, av_log_set_level)                                                                                 \
    F(FFMPEG_AVUTIL, av_strerror)                                                                                      \
    F(FFMPEG_AVUTIL, av_frame_alloc)                                                                                   \
    F(FFMPEG_AVUTIL, av_frame_free)                                                                                    \
    F(FFMPEG_AVCODEC, avcodec_find_decoder)                                                                            \
    F(FFMPEG_AVCODEC, avcodec_get_name)                                                                                \
    F(FFMPEG_AVCODEC, avcodec_alloc_context3)                                                                          \
    F(FFMPEG_AVCODEC, avcodec_free_context)                                                                            \
    F(FFMPEG_AVCODEC, avcodec_parameters_to_context)                                                                   \
    F(FFMPEG_AVCODEC, avcodec_open2)                                                                                   \
    F(FFMPEG_AVCODEC, avcodec_send_packet)                                                                             \
    F(FFMPEG_AVCODEC, avcodec_receive_frame)                                                                           \
    F(FFMPEG_AVCODEC, avcodec_flush_buffers)                                                                           \
    F(FFMPEG_AVCODEC, av_packet_alloc)                                                                                 \
    F(FFMPEG_AVCODEC, av_packet_free)                                                                                  \
    F(FFMPEG_AVCODEC, av_packet_unref)                                                                                 \
    F(FFMPEG_AVFORMAT, avformat_open_input)                                                                            \
    F(FFMPEG_AVFORMAT, avformat_close_input)                                                                           \
    F(FFMPEG_AVFORMAT, avformat_find_stream_info)                                                                      \
    F(FFMPEG_AVFORMAT, av_find_best_stream)                                                                            \
    F(FFMPEG_AVFORMAT, av_read_frame)                                                                                  \
    F(FFMPEG_AVFORMAT, av_seek_frame)                                                                                  \
    F(FFMPEG_SWSCALE, sws_getCachedContext)                                                                            \
    F(FFMPEG_SWSCALE, sws_scale)                                                                                       \
    F(FFMPEG_SWSCALE, sws_freeContext)

// The libraries' file names, by FFmpegModule.
struct FFmpegLibraryNames
{
    const char* m_names[FFMPEG_MODULE_COUNT];
};

// The names of the libraries whose headers the engine is built with: the same major versions, so
// the structures the decoder reads have the same layout.
const FFmpegLibraryNames& GetFFmpegLibraryNames();

// Each member is the FFmpeg function of the same name.
struct FFmpegLibrary
{
#define ZORVA_FFMPEG_MEMBER(module, name) decltype(&::name) name = nullptr;
    ZORVA_FFMPEG_FUNCTIONS(ZORVA_FFMPEG_MEMBER)
#undef ZORVA_FFMPEG_MEMBER

    // Loads the libraries and resolves every function. On failure (12) the table stays empty, the
    // libraries it opened are let go, and `reason` names the library or function with the
    // loader's message. A loaded table stays loaded for the life of the process.
    ErrorCode load(const FFmpegLibraryNames& names, std::string& reason);
};

// The process's table, loaded by the first call from any thread; nullptr when loading failed,
// with the reason (the same on every call).
const FFmpegLibrary* GetFFmpegLibrary(std::string& reason);
} // namespace Framework::Texturing::Internal
