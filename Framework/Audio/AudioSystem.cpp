#include "Framework/Audio/AudioSystem.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Framework::Audio
{
AudioSystem::AudioSystem() : SystemBase(&GetTypeRecord<AudioSystem>())
{
}

AudioSystem::~AudioSystem()
{
    release();
}

bool AudioSystem::load(const void* data, UInt32 size)
{
    if (!data || size == 0)
        return false;
    if (isLoaded())
    {
        if (size == m_trackSize && std::memcmp(m_trackBytes.get(), data, size) == 0)
            return true;
        if (m_isPlaying && stopDevice() == ERROR_CODE_NONE)
            m_isPlaying = false;
        release();
    }

    // The scene may free or replace its sound bytes while the device thread decodes them.
    m_trackBytes.reset(new (std::nothrow) Byte[size]);
    if (!m_trackBytes)
    {
        m_result = ERROR_CODE_OUT_OF_MEMORY;
        return false;
    }
    std::memcpy(m_trackBytes.get(), data, size);
    m_trackSize = size;

    m_result = m_decoder.create(m_trackBytes.get(), size);
    if (m_result == ERROR_CODE_NONE)
    {
        m_pendingSeekFrame.store(0);
        m_cursorFrame.store(0);
        m_result = m_device.create(m_decoder.getSampleRate(), m_decoder.getChannelCount(), &AudioSystem::onAudioData, this);
        if (m_result != ERROR_CODE_NONE)
            m_decoder.destroy();
    }
    if (m_result != ERROR_CODE_NONE)
    {
        m_trackBytes.reset();
        m_trackSize = 0;
        return false;
    }

    if (m_volume >= 0.0f)
        m_device.setMasterVolume(m_volume);
    UInt64 length = 0;
    if (m_decoder.getLength(length))
        m_duration = double(length) / m_decoder.getSampleRate();
    m_trackData = m_trackBytes.get();
    return true;
}

ErrorCode AudioSystem::update(Scene&, float)
{
    if (!isLoaded())
        return ERROR_CODE_NONE;
    if (m_volumeChanged)
    {
        if (m_volume >= 0.0f)
            m_device.setMasterVolume(m_volume);
        m_volumeChanged = false;
    }
    m_position = double(m_cursorFrame.load()) / m_decoder.getSampleRate();
    return ERROR_CODE_NONE;
}

void AudioSystem::release()
{
    if (!isLoaded())
        return;
    m_result = RESULT_NOTHING_LOADED;
    m_device.destroy(); // joins the device thread before the decoder goes
    m_decoder.destroy();
    m_trackBytes.reset();
    m_trackSize = 0;
    m_trackData = nullptr;
    m_position = 0.0;
    m_duration = 0.0;
    m_isPlaying = false;
    m_pendingSeekFrame.store(0);
    m_cursorFrame.store(0);
}

ErrorCode AudioSystem::startDevice()
{
    return isLoaded() ? m_device.start() : ERROR_CODE_INVALID_OPERATION;
}

ErrorCode AudioSystem::stopDevice()
{
    return isLoaded() ? m_device.stop() : ERROR_CODE_INVALID_OPERATION;
}

Int64 AudioSystem::GetTimelineSeekFrame(double timelineFrame, double trackDuration, UInt32 sampleRate)
{
    const double seconds = (timelineFrame - 1.0) / TIMELINE_FRAMES_PER_SECOND;
    if (!std::isfinite(seconds) || !(trackDuration > 0.0) || !std::isfinite(trackDuration))
        return 0;
    // One fmod instead of stepping a negative time up by whole durations, which never ends
    // for a very short track and a time far before the start.
    double position = std::fmod(seconds, trackDuration);
    if (position < 0.0)
        position += trackDuration;
    if (position >= trackDuration)
        position = 0.0;
    return static_cast<Int64>(double(sampleRate) * position);
}

void AudioSystem::seekToTimelineFrame(double timelineFrame, double trackDuration)
{
    if (isLoaded())
        m_pendingSeekFrame.store(GetTimelineSeekFrame(timelineFrame, trackDuration, getSampleRate()));
}

// Device thread: the only code that touches the decoder while the device runs.
void AudioSystem::onAudioData(AudioDevice* device, float* output, const float*, UInt32 frameCount)
{
    AudioSystem* system = static_cast<AudioSystem*>(device->getUserData());
    if (!system)
        return;
    AudioDecoder& decoder = system->m_decoder;
    // Exchange, not load-then-store, so a seek written in between is not lost.
    const Int64 seekFrame = system->m_pendingSeekFrame.exchange(-1);
    if (seekFrame >= 0 && decoder.canSeek())
    {
        UInt64 length = 0;
        if (!decoder.getLength(length) || UInt64(seekFrame) <= length)
            decoder.seekToFrame(UInt64(seekFrame));
    }
    // Past the end nothing is read: the runtime seeks the track when the timeline wraps.
    decoder.readFrames(output, frameCount);
    system->m_cursorFrame.store(decoder.getCursor());
}
} // namespace Framework::Audio
