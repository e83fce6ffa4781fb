#include "Framework/Audio/AudioSystem.h"

#include <algorithm>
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
        m_pendingSeekTime.store(std::numeric_limits<double>::quiet_NaN());
        m_cursorFrame.store(0);
        clearPlayedBlock();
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
    // What is heard now, not what was last handed to the device: that runs up to a block ahead.
    m_position = getPlayedFrame(m_device.getTime()) / m_decoder.getSampleRate();
    return ERROR_CODE_NONE;
}

double AudioSystem::getPlayedFrame(double time) const
{
    UInt64 firstFrame = 0, frameCount = 0;
    double blockTime = 0.0;
    for (;;)
    {
        const UInt32 sequence = m_blockSequence.load(std::memory_order_acquire);
        firstFrame = m_blockFirstFrame.load(std::memory_order_relaxed);
        frameCount = m_blockFrameCount.load(std::memory_order_relaxed);
        blockTime = m_blockTime.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((sequence & 1u) == 0 && m_blockSequence.load(std::memory_order_relaxed) == sequence)
            break;
    }
    const double played = (time - blockTime) * m_decoder.getSampleRate();
    // NaN (no clock) counts as nothing played.
    return double(firstFrame) + std::clamp(played > 0.0 ? played : 0.0, 0.0, double(frameCount));
}

// Device thread.
void AudioSystem::publishPlayedBlock(UInt64 firstFrame, UInt64 frameCount, double time)
{
    const UInt32 sequence = m_blockSequence.load(std::memory_order_relaxed);
    m_blockSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_blockFirstFrame.store(firstFrame, std::memory_order_relaxed);
    m_blockFrameCount.store(frameCount, std::memory_order_relaxed);
    m_blockTime.store(time, std::memory_order_relaxed);
    m_blockSequence.store(sequence + 2, std::memory_order_release);
}

// With no device thread running.
void AudioSystem::clearPlayedBlock()
{
    publishPlayedBlock(0, 0, 0.0);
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
    m_pendingSeekTime.store(std::numeric_limits<double>::quiet_NaN());
    m_cursorFrame.store(0);
    clearPlayedBlock();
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

void AudioSystem::seekToTimelineFrame(double timelineFrame, double trackDuration, double time)
{
    if (!isLoaded())
        return;
    // The time first: the device thread reads it once it has taken the frame.
    m_pendingSeekTime.store(time);
    m_pendingSeekFrame.store(GetTimelineSeekFrame(timelineFrame, trackDuration, getSampleRate()));
}

// Device thread: the only code that touches the decoder while the device runs.
void AudioSystem::onAudioData(AudioDevice* device, float* output, const float*, UInt32 frameCount)
{
    AudioSystem* system = static_cast<AudioSystem*>(device->getUserData());
    if (!system)
        return;
    AudioDecoder& decoder = system->m_decoder;
    const double blockTime = device->getBlockTime();
    // Exchange, not load-then-store, so a seek written in between is not lost.
    const Int64 seekFrame = system->m_pendingSeekFrame.exchange(-1);
    if (seekFrame >= 0 && decoder.canSeek())
    {
        UInt64 length = 0;
        const bool hasLength = decoder.getLength(length);
        if (!hasLength || UInt64(seekFrame) <= length)
        {
            // The timeline went on with the clock while the seek waited for this block (the rest of
            // the frame, opening the device, the device's own period): the music starts as far in.
            // A block a late sink plays was due before that: it starts as far short.
            double late = (blockTime - system->m_pendingSeekTime.load()) * decoder.getSampleRate();
            if (!std::isfinite(late))
                late = 0.0;
            const double limit = hasLength ? double(length) : 0x1p53;
            const double frame = std::clamp(double(seekFrame) + std::round(late), 0.0, limit);
            decoder.seekToFrame(UInt64(frame));
        }
    }
    // Past the end nothing is read: the runtime seeks the track when the timeline wraps.
    const UInt64 firstFrame = decoder.getCursor();
    const UInt64 frameCountRead = decoder.readFrames(output, frameCount);
    system->publishPlayedBlock(firstFrame, frameCountRead, blockTime);
    system->m_cursorFrame.store(decoder.getCursor());
}
} // namespace Framework::Audio
