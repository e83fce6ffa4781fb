#pragma once

#include "Framework/Logger.h"

#include <atomic>
#include <thread>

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
class AudioDevice
{
public:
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

    void* getUserData() const { return m_userData; }
    UInt32 getSampleRate() const { return m_sampleRate; }
    UInt32 getChannelCount() const { return m_channelCount; }
    bool isSilentSink() const { return m_isCreated && m_deviceId == 0; }

private:
    static void DeviceCallback(void* userData, UInt8* stream, int length);
    void render(float* output, UInt32 frameCount);
    void runSilentSink();

    AudioDataCallback m_callback = nullptr;
    void* m_userData = nullptr;
    UInt32 m_sampleRate = 0;
    UInt32 m_channelCount = 0;
    UInt32 m_deviceId = 0; // SDL device; 0 while playing into the silent sink
    bool m_hasAudioSubsystem = false;
    bool m_isCreated = false;
    bool m_isStarted = false;
    std::atomic<float> m_masterVolume = 1.0f;

    // Silent sink: a thread that pulls frames at the rate of the clock while started.
    std::thread m_sinkThread;
    std::atomic<bool> m_sinkRunning = false;
};
} // namespace Framework::Audio
