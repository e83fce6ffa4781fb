/*
 * Helpers for the audio tests: they make a known track in memory and control the device that plays
 * it. EncodeTestTrack fills a buffer from TestTrackSample and hands it to libsndfile, which calls
 * back into the Fixture functions to store the encoded bytes in a MemoryFile. The stepped-device
 * switch is undone when its object dies, while the SDL driver choice stays in the process
 * environment until it is set again.
 */
#pragma once

#include "Framework/Audio/AudioDevice.h"
#include "Framework/Types.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ZorvaTest
{
enum class AudioFormat
{
    Wav,
    Flac,
    Mp3,
};

// libsndfile writes fixtures into memory through these.
namespace Fixture
{
struct MemoryFile
{
    std::vector<Framework::Byte> bytes;
    // One position serves both reading and writing. It may lie past the end after a Seek: Read
    // then returns 0 and Write grows the vector.
    sf_count_t offset = 0;
};

inline sf_count_t Length(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size()); }
inline sf_count_t Tell(void* user) { return static_cast<MemoryFile*>(user)->offset; }
inline sf_count_t Seek(sf_count_t offset, int whence, void* user)
{
    MemoryFile& file = *static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.offset : sf_count_t(file.bytes.size());
    file.offset = base + offset;
    return file.offset;
}
inline sf_count_t Read(void* output, sf_count_t count, void* user)
{
    MemoryFile& file = *static_cast<MemoryFile*>(user);
    // With 100 bytes and offset 120 this gives 0 instead of -20, which would become a huge size in
    // memcpy.
    const sf_count_t available = std::max<sf_count_t>(0, sf_count_t(file.bytes.size()) - file.offset);
    count = std::min(count, available);
    std::memcpy(output, file.bytes.data() + file.offset, size_t(count));
    file.offset += count;
    return count;
}
inline sf_count_t Write(const void* input, sf_count_t count, void* user)
{
    MemoryFile& file = *static_cast<MemoryFile*>(user);
    // Grows only when the write passes the end: 20 bytes at offset 90 of 100 make 110, while
    // rewriting a header field in place leaves the size alone.
    if (size_t(file.offset + count) > file.bytes.size())
        file.bytes.resize(size_t(file.offset + count));
    std::memcpy(file.bytes.data() + file.offset, input, size_t(count));
    file.offset += count;
    return count;
}
} // namespace Fixture

// Sample `frame` of channel `channel` of the test track: quiet rising tones, one per channel (never
// periodic, so a frame offset shows).
inline float TestTrackSample(Framework::UInt64 frame, Framework::UInt32 channel, Framework::UInt32 sampleRate)
{
    const double t = double(frame) / sampleRate;
    // The pitch is the derivative of the phase, 220 + 110 * channel + 80 * t Hz, so channel 0
    // rises from 220 Hz to 300 Hz in the first second. The peak of 0.25 is what the volume test
    // measures against.
    return float(0.25 * std::sin(2.0 * M_PI * (220.0 + 110.0 * channel + 40.0 * t) * t));
}

// frameCount frames of the test track, encoded.
inline std::vector<Framework::Byte> EncodeTestTrack(AudioFormat format, Framework::UInt32 frameCount,
                                             Framework::UInt32 sampleRate, Framework::UInt32 channelCount)
{
    SF_INFO info = {};
    info.samplerate = int(sampleRate);
    info.channels = int(channelCount);
    switch (format)
    {
    case AudioFormat::Wav: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case AudioFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case AudioFormat::Mp3: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
    }
    Fixture::MemoryFile file;
    SF_VIRTUAL_IO io = {&Fixture::Length, &Fixture::Seek, &Fixture::Read, &Fixture::Write, &Fixture::Tell};
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    // An empty result tells the caller that libsndfile could not open this format for writing.
    if (!sound)
        return {};
    std::vector<float> samples(size_t(frameCount) * channelCount);
    for (Framework::UInt32 i = 0; i < frameCount; ++i)
        for (Framework::UInt32 c = 0; c < channelCount; ++c)
            samples[size_t(i) * channelCount + c] = TestTrackSample(i, c, sampleRate);
    // The count is in frames, not in samples.
    sf_writef_float(sound, samples.data(), frameCount);
    // Closing writes out what the encoder still holds and completes the header, so the bytes may
    // be taken only afterwards.
    sf_close(sound);
    return file.bytes;
}

// While one lives, devices created are stepped: they play on the stepped clock when stepped.
struct SteppedAudioDevices
{
    SteppedAudioDevices() { Framework::Audio::AudioDevice::UseSteppedDevices(true); }
    ~SteppedAudioDevices() { Framework::Audio::AudioDevice::UseSteppedDevices(false); }
    // The destructor of a copy would switch stepping off while the original still lives.
    SteppedAudioDevices(const SteppedAudioDevices&) = delete;
    SteppedAudioDevices& operator=(const SteppedAudioDevices&) = delete;
};

// The SDL audio driver of the devices opened afterwards.
inline void UseAudioDriver(const char* driver)
{
    setenv("SDL_AUDIODRIVER", driver, 1);
}

// Polls `condition` until it holds or `timeout` passes; returns its last value.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        // The condition is tested once more after the deadline, so one that came true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
} // namespace ZorvaTest
