#pragma once

#include "Framework/Audio/AudioDecoder.h"
#include "Framework/Audio/AudioDevice.h"
#include "Framework/SystemBase.h"
#include "Framework/TypeRecord.h"

#include <atomic>
#include <memory>

namespace Framework::Audio
{
// The one music track of a project, played on the default output device and kept in step with
// the timeline by the runtime: it loads the track's encoded bytes, starts and stops the device,
// sets the volume and asks for seeks through m_pendingSeekFrame.
class AudioSystem : public System::SystemBase
{
public:
    // m_result while nothing is loaded.
    static constexpr Int32 RESULT_NOTHING_LOADED = -22;
    static constexpr double TIMELINE_FRAMES_PER_SECOND = 24.0;

    AudioSystem();
    ~AudioSystem() override;

    // Decodes from a private copy of the bytes, so the caller's buffer may go at any time.
    // The same bytes again return true at once without decoding anew.
    bool load(const void* data, UInt32 size);
    ErrorCode update(Scene& scene, float elapsedTime) override;
    void release() override;

    ErrorCode startDevice();
    ErrorCode stopDevice();
    bool isLoaded() const { return m_result == 0; }
    UInt32 getSampleRate() const { return m_decoder.getSampleRate(); }

    // The first sample plays at timeline frame 1; a time outside the track wraps around it.
    static Int64 GetTimelineSeekFrame(double timelineFrame, double trackDuration, UInt32 sampleRate);
    // Asks the device thread to continue at the track position of the timeline frame, when loaded.
    void seekToTimelineFrame(double timelineFrame, double trackDuration);

    // Device thread.
    static void onAudioData(AudioDevice* device, float* output, const float* input, UInt32 frameCount);

    double m_position = 0.0; // seconds
    double m_duration = 0.0; // seconds
    bool m_isPlaying = false;
    float m_volume = 1.0f;
    bool m_volumeChanged = false;
    const Byte* m_trackData = nullptr;
    Int32 m_result = RESULT_NOTHING_LOADED;
    AudioDevice m_device;
    AudioDecoder m_decoder;
    // Shared with the device thread: the frame to continue at (-1 for none), taken at the start
    // of a callback; and the decoder's cursor as of the last callback, for update() to read.
    std::atomic<Int64> m_pendingSeekFrame = 0;
    std::atomic<UInt64> m_cursorFrame = 0;

private:
    std::unique_ptr<Byte[]> m_trackBytes;
    UInt32 m_trackSize = 0;
};
} // namespace Framework::Audio

namespace Framework
{
FW_TYPE_RECORD(Audio::AudioSystem);
} // namespace Framework
