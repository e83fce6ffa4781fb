#pragma once

#include "Framework/Logger.h"

struct sf_private_tag;
struct mpg123_handle_struct;

namespace Framework::Audio
{
// Decodes an encoded MP3, WAV or FLAC file held in memory into interleaved 32-bit float frames,
// at the file's own sample rate and channel count. WAV and FLAC go through libsndfile; MP3 goes
// through libmpg123 directly, which scans the stream once for its exact length and seeks to the
// exact frame (libsndfile's MP3 seeking lands thousands of frames off). The bytes are borrowed: they must outlive
// the decoder. Not made for concurrent use: one thread decodes at a time.
class AudioDecoder
{
public:
    AudioDecoder() = default;
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // 12 for data no decoder recognises, 4 for a recognised but malformed or unplayable file.
    ErrorCode create(const void* data, UInt64 size);
    ErrorCode destroy();

    bool isCreated() const { return m_file || m_mp3; }
    UInt32 getSampleRate() const { return m_sampleRate; }
    UInt32 getChannelCount() const { return m_channelCount; }
    bool canSeek() const { return m_canSeek; }
    // Length in frames; false when the container does not tell it.
    bool getLength(UInt64& frameCount) const;
    UInt64 getCursor() const { return m_cursor; }

    // Reads up to frameCount frames into output (frameCount x channel count floats); returns the
    // number of frames read, fewer only at the end of the track or on a decoding error.
    UInt64 readFrames(float* output, UInt64 frameCount);
    ErrorCode seekToFrame(UInt64 frame);

private:
    ErrorCode createMp3();
    ErrorCode validateFormat(Int64 sampleRate, Int64 channelCount);

    static Int64 GetLength(void* userData);
    static Int64 Seek(Int64 offset, int whence, void* userData);
    static Int64 Read(void* output, Int64 count, void* userData);
    static Int64 Write(const void* input, Int64 count, void* userData);
    static Int64 Tell(void* userData);
    static Int64 ReadMp3(void* userData, void* output, size_t count);
    static Int64 SeekMp3(void* userData, Int64 offset, int whence);

    sf_private_tag* m_file = nullptr;
    mpg123_handle_struct* m_mp3 = nullptr;
    const Byte* m_data = nullptr;
    UInt64 m_size = 0;
    UInt64 m_offset = 0; // read position of the decoding library in m_data
    UInt64 m_cursor = 0; // next frame to be decoded
    UInt64 m_length = 0;
    bool m_hasLength = false;
    bool m_canSeek = false;
    UInt32 m_sampleRate = 0;
    UInt32 m_channelCount = 0;
};
} // namespace Framework::Audio
