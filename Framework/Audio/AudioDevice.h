#pragma once

#include "Framework/Logger.h"

#include <atomic>
#include <thread>
#include <vector>

namespace Framework::Audio
{
class AudioDevice;

// Called on the device thread to fill `output` with frameCount interleaved float frames.
// The output arrives zeroed (silence); frames the callback leaves alone stay silent.
using AudioDataCallback = void (*)(AudioDevice* device, float* output, const float* input, UInt32 frameCount);

// Playback on the default output device through SDL audio, in 32-bit float at the source's own
// rate and channel count. When no output device can be opened (machines without sound
// hardware), the device plays into a silent sink driven by the clock instead, so the callback
// still consumes the track at real time and callers see no difference.
//
// A block that the callback fills starts to play when the device asks for it and lasts its
// length: the sink asks for each block when it is due, and SDL reports no latency of its own.
class AudioDevice
{
public:
    // Devices created while this is set are silent sinks without a thread: their clock is the
    // stepped time, and they play the blocks due by it only when stepped. Tests drive playback
    // with them deterministically.
    static void UseSteppedDevices(bool stepped);
    static void SetSteppedTime(double seconds);

    AudioDevice() = default;
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    ErrorCode create(UInt32 sampleRate, UInt32 channelCount, AudioDataCallback callback, void* userData);
    ErrorCode destroy();
    bool isCreated() const { return m_isCreated; }

    // Start and stop only from the thread that created the device.
    ErrorCode start();
    ErrorCode stop();
    bool isStarted() const { return m_isStarted; }

    // Applied to everything the callback writes; exchanged atomically with the device thread.
    void setMasterVolume(float volume) { m_masterVolume.exchange(volume); }
    float getMasterVolume() const { return m_masterVolume.load(); }

    // The device's clock in seconds, on the scale of GetTime() (stepped devices: the stepped time).
    double getTime() const;
    // Inside the callback: when the block being filled starts to play, on the device's clock.
    double getBlockTime() const { return m_blockTime; }

    // Stepped devices, while started: plays every block due by the stepped time.
    ErrorCode step();
    // Silent sinks: the samples of the last block played, block size x channel count floats.
    const float* getSinkBlock() const { return m_sinkBlock.data(); }
    static constexpr UInt32 kBlockFrameCount = 1024;

    void* getUserData() const { return m_userData; }
    UInt32 getSampleRate() const { return m_sampleRate; }
    UInt32 getChannelCount() const { return m_channelCount; }
    bool isSilentSink() const { return m_isCreated && m_deviceId == 0; }
    bool isStepped() const { return m_isCreated && m_isStepped; }

private:
    static void DeviceCallback(void* userData, UInt8* stream, int length);
    void render(float* output, UInt32 frameCount, double blockTime);
    double playDueSinkBlocks(double time);
    void runSilentSink();

    AudioDataCallback m_callback = nullptr;
    void* m_userData = nullptr;
    UInt32 m_sampleRate = 0;
    UInt32 m_channelCount = 0;
    UInt32 m_deviceId = 0; // SDL device; 0 while playing into the silent sink
    bool m_hasAudioSubsystem = false;
    bool m_isCreated = false;
    bool m_isStarted = false;
    bool m_isStepped = false;
    double m_blockTime = 0.0; // device thread
    std::atomic<float> m_masterVolume = 1.0f;

    // Silent sink: a thread (none when stepped) that pulls blocks at the rate of the clock while
    // started, the first when it starts. Owned by that thread while it runs.
    std::thread m_sinkThread;
    std::atomic<bool> m_sinkRunning = false;
    std::vector<float> m_sinkBlock;
    double m_sinkStartTime = 0.0;
    UInt64 m_sinkFramesPlayed = 0;
};
} // namespace Framework::Audio
