#include "Framework/Audio/AudioDecoder.h"

#include <mpg123.h>
#include <sndfile.h>

#include <cstring>

namespace Framework::Audio
{
namespace
{
// Beyond these a file is not music we can hand to the device (SDL plays up to 8 channels).
constexpr UInt32 kMaxChannelCount = 8;
constexpr UInt32 kMinSampleRate = 1000;
constexpr UInt32 kMaxSampleRate = 768000;
constexpr long kMp3SeekPrimingFrames = 16;
} // namespace

AudioDecoder::~AudioDecoder()
{
    destroy();
}

ErrorCode AudioDecoder::create(const void* data, UInt64 size)
{
    if (isCreated())
        return ERROR_CODE_ALREADY_INITIALIZED;
    if (!data || size == 0)
        return ERROR_CODE_INVALID_ARGUMENT;

    m_data = static_cast<const Byte*>(data);
    m_size = size;
    m_offset = 0;
    m_cursor = 0;

    SF_VIRTUAL_IO io = {&AudioDecoder::GetLength, &AudioDecoder::Seek, &AudioDecoder::Read, &AudioDecoder::Write,
                        &AudioDecoder::Tell};
    SF_INFO info = {};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, this);
    if (!file)
    {
        const int error = sf_error(nullptr);
        m_data = nullptr;
        m_size = 0;
        return error == SF_ERR_UNRECOGNISED_FORMAT ? ERROR_CODE_FORMAT_UNSUPPORTED : ERROR_CODE_INVALID_DATA;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
    {
        sf_close(file);
        const ErrorCode code = createMp3();
        if (code != ERROR_CODE_NONE)
            destroy();
        return code;
    }
    m_file = file;
    if (const ErrorCode code = validateFormat(info.samplerate, info.channels); code != ERROR_CODE_NONE)
    {
        destroy();
        return code;
    }
    m_canSeek = info.seekable != 0;
    // Containers that do not know their length report the largest count.
    m_hasLength = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    m_length = m_hasLength ? static_cast<UInt64>(info.frames) : 0;
    return ERROR_CODE_NONE;
}

ErrorCode AudioDecoder::createMp3()
{
    int error = MPG123_OK;
    m_mp3 = mpg123_new(nullptr, &error);
    if (!m_mp3)
        return ERROR_CODE_OUT_OF_MEMORY;
    m_offset = 0;
    mpg123_param(m_mp3, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // A seek decodes this many frames before the target first: low-rate streams draw on a bit
    // reservoir that spans several frames back, and the default primes too few of them.
    mpg123_param(m_mp3, MPG123_PREFRAMES, kMp3SeekPrimingFrames, 0.0);
    if (mpg123_replace_reader_handle(m_mp3, &AudioDecoder::ReadMp3, &AudioDecoder::SeekMp3, nullptr) != MPG123_OK ||
        mpg123_open_handle(m_mp3, this) != MPG123_OK)
        return ERROR_CODE_INVALID_DATA;
    // A full scan gives the exact length and an exact seek index; it only parses frame headers.
    if (mpg123_scan(m_mp3) != MPG123_OK)
        return ERROR_CODE_INVALID_DATA;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(m_mp3, &rate, &channels, &encoding) != MPG123_OK)
        return ERROR_CODE_INVALID_DATA;
    if (const ErrorCode code = validateFormat(rate, channels); code != ERROR_CODE_NONE)
        return code;
    // Keep that format for the whole stream, so a later frame cannot change the frame size.
    mpg123_format_none(m_mp3);
    if (mpg123_format(m_mp3, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return ERROR_CODE_FORMAT_UNSUPPORTED;
    const off_t length = mpg123_length(m_mp3);
    m_hasLength = length >= 0;
    m_length = m_hasLength ? static_cast<UInt64>(length) : 0;
    m_canSeek = true;
    return ERROR_CODE_NONE;
}

ErrorCode AudioDecoder::validateFormat(Int64 sampleRate, Int64 channelCount)
{
    if (channelCount <= 0 || channelCount > kMaxChannelCount || sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate)
        return ERROR_CODE_INVALID_DATA;
    m_sampleRate = static_cast<UInt32>(sampleRate);
    m_channelCount = static_cast<UInt32>(channelCount);
    return ERROR_CODE_NONE;
}

ErrorCode AudioDecoder::destroy()
{
    if (m_file)
        sf_close(m_file);
    if (m_mp3)
        mpg123_delete(m_mp3); // closes the stream too
    m_file = nullptr;
    m_mp3 = nullptr;
    m_data = nullptr;
    m_size = 0;
    m_offset = 0;
    m_cursor = 0;
    m_length = 0;
    m_hasLength = false;
    m_canSeek = false;
    m_sampleRate = 0;
    m_channelCount = 0;
    return ERROR_CODE_NONE;
}

bool AudioDecoder::getLength(UInt64& frameCount) const
{
    frameCount = m_length;
    return isCreated() && m_hasLength;
}

UInt64 AudioDecoder::readFrames(float* output, UInt64 frameCount)
{
    if (!isCreated() || !output || frameCount == 0)
        return 0;
    if (m_mp3)
    {
        const size_t frameBytes = size_t(m_channelCount) * sizeof(float);
        Byte* target = reinterpret_cast<Byte*>(output);
        size_t remaining = size_t(frameCount) * frameBytes;
        size_t total = 0;
        while (remaining > 0)
        {
            size_t done = 0;
            const int result = mpg123_read(m_mp3, target + total, remaining, &done);
            total += done;
            remaining -= done;
            if (result == MPG123_NEW_FORMAT)
                continue;
            if (result != MPG123_OK || done == 0)
                break; // the end, or a frame the decoder cannot read: stop there
        }
        const UInt64 frames = total / frameBytes;
        m_cursor += frames;
        return frames;
    }
    const sf_count_t read = sf_readf_float(m_file, output, static_cast<sf_count_t>(frameCount));
    if (read <= 0)
        return 0;
    m_cursor += static_cast<UInt64>(read);
    return static_cast<UInt64>(read);
}

ErrorCode AudioDecoder::seekToFrame(UInt64 frame)
{
    if (!isCreated())
        return ERROR_CODE_NOT_INITIALIZED;
    if (!m_canSeek || (m_hasLength && frame > m_length))
        return ERROR_CODE_INVALID_ARGUMENT;
    if (m_mp3)
    {
        const off_t position = mpg123_seek(m_mp3, static_cast<off_t>(frame), SEEK_SET);
        if (position < 0)
            return ERROR_CODE_INVALID_DATA;
        m_cursor = static_cast<UInt64>(position);
        return ERROR_CODE_NONE;
    }
    const sf_count_t position = sf_seek(m_file, static_cast<sf_count_t>(frame), SEEK_SET);
    if (position < 0)
        return ERROR_CODE_INVALID_DATA;
    m_cursor = static_cast<UInt64>(position);
    return ERROR_CODE_NONE;
}

// Virtual I/O over the borrowed bytes: every position is clamped to [0, size], so a file whose
// tables point outside itself reads short instead of out of bounds.
Int64 AudioDecoder::GetLength(void* userData)
{
    return static_cast<Int64>(static_cast<AudioDecoder*>(userData)->m_size);
}

Int64 AudioDecoder::Seek(Int64 offset, int whence, void* userData)
{
    AudioDecoder& decoder = *static_cast<AudioDecoder*>(userData);
    Int64 base = 0;
    switch (whence)
    {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<Int64>(decoder.m_offset); break;
    case SEEK_END: base = static_cast<Int64>(decoder.m_size); break;
    default: return -1;
    }
    const Int64 size = static_cast<Int64>(decoder.m_size);
    // Saturating add: offsets come from the file and may be anything.
    Int64 target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return -1;
    decoder.m_offset = static_cast<UInt64>(target > size ? size : target);
    return static_cast<Int64>(decoder.m_offset);
}

Int64 AudioDecoder::Read(void* output, Int64 count, void* userData)
{
    AudioDecoder& decoder = *static_cast<AudioDecoder*>(userData);
    if (count <= 0 || decoder.m_offset >= decoder.m_size)
        return 0;
    const UInt64 available = decoder.m_size - decoder.m_offset;
    const UInt64 length = static_cast<UInt64>(count) < available ? static_cast<UInt64>(count) : available;
    std::memcpy(output, decoder.m_data + decoder.m_offset, length);
    decoder.m_offset += length;
    return static_cast<Int64>(length);
}

Int64 AudioDecoder::ReadMp3(void* userData, void* output, size_t count)
{
    return Read(output, count > size_t(INT64_MAX) ? INT64_MAX : Int64(count), userData);
}

Int64 AudioDecoder::SeekMp3(void* userData, Int64 offset, int whence)
{
    return Seek(offset, whence, userData);
}

Int64 AudioDecoder::Write(const void*, Int64, void*)
{
    return 0; // read-only
}

Int64 AudioDecoder::Tell(void* userData)
{
    return static_cast<Int64>(static_cast<AudioDecoder*>(userData)->m_offset);
}
} // namespace Framework::Audio
