#pragma once

#include "Framework/Audio/AudioDecoder.h"
#include "Framework/Audio/AudioDevice.h"
#include "Framework/SystemBase.h"
#include "Framework/TypeRecord.h"

#include <atomic>
#include <limits>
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
    // The timeline stood at that frame at `time` on the device's clock (getClockTime()) and goes on
    // with the clock: the device starts the music as far past that position as it is late.
    void seekToTimelineFrame(double timelineFrame, double trackDuration, double time);
    double getClockTime() const { return m_device.getTime(); }
    // The track frame that plays at `time` on the device's clock: within the last block the device
    // took, as far in as the time since it started playing; 0 before the first.
    double getPlayedFrame(double time) const;

    // Device thread.
    static void onAudioData(AudioDevice* device, float* output, const float* input, UInt32 frameCount);

    double m_position = 0.0; // seconds into the track of what plays, as of the last update
    double m_duration = 0.0; // seconds
    bool m_isPlaying = false;
    float m_volume = 1.0f;
    bool m_volumeChanged = false;
    const Byte* m_trackData = nullptr;
    Int32 m_result = RESULT_NOTHING_LOADED;
    AudioDevice m_device;
    AudioDecoder m_decoder;
    // Shared with the device thread: the frame to continue at (-1 for none), taken at the start
    // of a callback, and the clock time at which it was due, stored before it (NaN, as after a
    // load: not late, the frame as it is); and the decoder's cursor as of the last callback.
    std::atomic<Int64> m_pendingSeekFrame = 0;
    std::atomic<double> m_pendingSeekTime = std::numeric_limits<double>::quiet_NaN();
    std::atomic<UInt64> m_cursorFrame = 0;

private:
    void publishPlayedBlock(UInt64 firstFrame, UInt64 frameCount, double time);
    void clearPlayedBlock();

    std::unique_ptr<Byte[]> m_trackBytes;
    UInt32 m_trackSize = 0;
    // The block the device plays, written by the device thread: its first track frame, its length
    // and when it started playing. The sequence count is odd while a write is under way, so a
    // reader that sees it change reads again.
    std::atomic<UInt32> m_blockSequence = 0;
    std::atomic<UInt64> m_blockFirstFrame = 0;
    std::atomic<UInt64> m_blockFrameCount = 0;
    std::atomic<double> m_blockTime = 0.0;
};
} // namespace Framework::Audio

namespace Framework
{
FW_TYPE_RECORD(Audio::AudioSystem);
} // namespace Framework
