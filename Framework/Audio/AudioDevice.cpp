#include "Framework/Audio/AudioDevice.h"

#include "Framework/OS.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>

namespace Framework::Audio
{
namespace
{
std::atomic<bool> s_useSteppedDevices = false;
double s_steppedTime = 0.0; // the thread that steps

extern "C" void IgnoreSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

// The system's sound library writes to stderr when it finds no device (a machine without a sound
// card, where the silent sink takes over); the engine reports through its own sink only. SDL
// loads the same library by name, so its error printer is replaced before SDL opens it.
void SilenceSoundLibrary()
{
    static const bool s_silenced = [] {
        void* library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetErrorHandler = int (*)(ErrorHandler);
        auto* setErrorHandler = reinterpret_cast<SetErrorHandler>(dlsym(library, "snd_lib_error_set_handler"));
        if (setErrorHandler != nullptr)
            setErrorHandler(&IgnoreSoundLibraryError);
        return true; // the library stays loaded, and the handler with it
    }();
    (void)s_silenced;
}
} // namespace

AudioDevice::~AudioDevice()
{
    destroy();
}

void AudioDevice::UseSteppedDevices(bool stepped)
{
    s_useSteppedDevices.store(stepped);
}

void AudioDevice::SetSteppedTime(double seconds)
{
    s_steppedTime = seconds;
}

ErrorCode AudioDevice::create(UInt32 sampleRate, UInt32 channelCount, AudioDataCallback callback, void* userData)
{
    if (m_isCreated)
        return ERROR_CODE_ALREADY_INITIALIZED;
    if (!callback || sampleRate == 0 || channelCount == 0 || channelCount > 8)
        return ERROR_CODE_INVALID_ARGUMENT;

    m_callback = callback;
    m_userData = userData;
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    m_isStarted = false;
    m_isStepped = s_useSteppedDevices.load();
    if (!m_isStepped)
    {
        SilenceSoundLibrary();
        // The audio subsystem is reference-counted by SDL, so every device holds one reference.
        m_hasAudioSubsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    if (m_hasAudioSubsystem)
    {
        SDL_AudioSpec desired = {};
        desired.freq = static_cast<int>(sampleRate);
        desired.format = AUDIO_F32SYS;
        desired.channels = static_cast<UInt8>(channelCount);
        desired.samples = kBlockFrameCount;
        desired.callback = &AudioDevice::DeviceCallback;
        desired.userdata = this;
        SDL_AudioSpec obtained = {};
        // No changes allowed: SDL converts to whatever the hardware wants behind the callback.
        m_deviceId = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    }
    if (m_deviceId == 0)
    {
        if (m_hasAudioSubsystem)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_hasAudioSubsystem = false;
        if (!m_isStepped)
            FW_WARN("No audio output device (%s); playing into a silent sink", SDL_GetError());
        m_sinkBlock.assign(size_t(kBlockFrameCount) * channelCount, 0.0f);
    }
    m_isCreated = true;
    return ERROR_CODE_NONE;
}

ErrorCode AudioDevice::destroy()
{
    if (!m_isCreated)
        return ERROR_CODE_NONE;
    stop();
    if (m_deviceId != 0)
        SDL_CloseAudioDevice(m_deviceId); // joins the device thread
    if (m_hasAudioSubsystem)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_deviceId = 0;
    m_hasAudioSubsystem = false;
    m_isCreated = false;
    m_isStepped = false;
    m_sinkBlock = {};
    m_callback = nullptr;
    m_userData = nullptr;
    m_sampleRate = 0;
    m_channelCount = 0;
    return ERROR_CODE_NONE;
}

ErrorCode AudioDevice::start()
{
    if (!m_isCreated)
        return ERROR_CODE_NOT_INITIALIZED;
    if (m_isStarted)
        return ERROR_CODE_NONE;
    if (m_deviceId != 0)
        SDL_PauseAudioDevice(m_deviceId, 0);
    else
    {
        // The sink plays its first block at once.
        m_sinkStartTime = getTime();
        m_sinkFramesPlayed = 0;
        if (!m_isStepped)
        {
            m_sinkRunning.store(true);
            try
            {
                m_sinkThread = std::thread(&AudioDevice::runSilentSink, this);
            }
            catch (const std::system_error&)
            {
                m_sinkRunning.store(false);
                return ERROR_CODE_OUT_OF_MEMORY;
            }
        }
    }
    m_isStarted = true;
    return ERROR_CODE_NONE;
}

ErrorCode AudioDevice::stop()
{
    if (!m_isCreated)
        return ERROR_CODE_NOT_INITIALIZED;
    if (!m_isStarted)
        return ERROR_CODE_NONE;
    if (m_deviceId != 0)
    {
        // Takes the device lock, so no callback is running when this returns.
        SDL_PauseAudioDevice(m_deviceId, 1);
    }
    else if (!m_isStepped)
    {
        m_sinkRunning.store(false);
        m_sinkThread.join();
    }
    m_isStarted = false;
    return ERROR_CODE_NONE;
}

double AudioDevice::getTime() const
{
    return m_isStepped ? s_steppedTime : GetTime();
}

ErrorCode AudioDevice::step()
{
    if (!m_isCreated || !m_isStepped)
        return ERROR_CODE_INVALID_OPERATION;
    if (m_isStarted)
        playDueSinkBlocks(s_steppedTime);
    return ERROR_CODE_NONE;
}

// Device thread.
void AudioDevice::DeviceCallback(void* userData, UInt8* stream, int length)
{
    AudioDevice& device = *static_cast<AudioDevice*>(userData);
    const UInt32 frameBytes = device.m_channelCount * sizeof(float);
    device.render(reinterpret_cast<float*>(stream), static_cast<UInt32>(length) / frameBytes, GetTime());
}

// Device or sink thread, or the one that steps.
void AudioDevice::render(float* output, UInt32 frameCount, double blockTime)
{
    m_blockTime = blockTime;
    const size_t sampleCount = size_t(frameCount) * m_channelCount;
    std::memset(output, 0, sampleCount * sizeof(float));
    m_callback(this, output, nullptr, frameCount);
    const float volume = m_masterVolume.load(std::memory_order_relaxed);
    if (volume != 1.0f)
    {
        for (size_t i = 0; i < sampleCount; ++i)
            output[i] *= volume;
    }
}

// Sink: plays every block due by `time`, each when it is due to start, as a device asks for the
// next block when the last has played (asking once a whole block is due would play everything a
// block late). A block played late, by a sink thread that woke late, is still stamped with the
// time it was due, so the sink keeps to its schedule. Returns when the next block is due.
double AudioDevice::playDueSinkBlocks(double time)
{
    for (;;)
    {
        const double due = m_sinkStartTime + double(m_sinkFramesPlayed) / m_sampleRate;
        if (due > time)
            return due;
        render(m_sinkBlock.data(), kBlockFrameCount, due);
        m_sinkFramesPlayed += kBlockFrameCount;
    }
}

// Sink thread.
void AudioDevice::runSilentSink()
{
    while (m_sinkRunning.load())
    {
        const double wait = playDueSinkBlocks(GetTime()) - GetTime();
        // A stop is seen within a block's length.
        if (wait > 0.0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}
} // namespace Framework::Audio
