#include "Framework/Audio/AudioDevice.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace Framework::Audio
{
namespace
{
constexpr UInt16 kDeviceBufferFrames = 1024;
constexpr auto kSinkPeriod = std::chrono::milliseconds(10);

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

    SilenceSoundLibrary();
    // The audio subsystem is reference-counted by SDL, so every device holds one reference.
    m_hasAudioSubsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (m_hasAudioSubsystem)
    {
        SDL_AudioSpec desired = {};
        desired.freq = static_cast<int>(sampleRate);
        desired.format = AUDIO_F32SYS;
        desired.channels = static_cast<UInt8>(channelCount);
        desired.samples = kDeviceBufferFrames;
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
        FW_WARN("No audio output device (%s); playing into a silent sink", SDL_GetError());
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
    {
        SDL_PauseAudioDevice(m_deviceId, 0);
    }
    else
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
    else
    {
        m_sinkRunning.store(false);
        m_sinkThread.join();
    }
    m_isStarted = false;
    return ERROR_CODE_NONE;
}

// Device thread.
void AudioDevice::DeviceCallback(void* userData, UInt8* stream, int length)
{
    AudioDevice& device = *static_cast<AudioDevice*>(userData);
    const UInt32 frameBytes = device.m_channelCount * sizeof(float);
    device.render(reinterpret_cast<float*>(stream), static_cast<UInt32>(length) / frameBytes);
}

// Device or sink thread.
void AudioDevice::render(float* output, UInt32 frameCount)
{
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

// Sink thread: consumes frames at the pace of the monotonic clock, in device-sized blocks.
void AudioDevice::runSilentSink()
{
    std::vector<float> buffer(size_t(kDeviceBufferFrames) * m_channelCount);
    const auto begin = std::chrono::steady_clock::now();
    UInt64 framesDelivered = 0;
    while (m_sinkRunning.load())
    {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const UInt64 framesDue = static_cast<UInt64>(elapsed * m_sampleRate);
        while (framesDelivered + kDeviceBufferFrames <= framesDue && m_sinkRunning.load())
        {
            render(buffer.data(), kDeviceBufferFrames);
            framesDelivered += kDeviceBufferFrames;
        }
        std::this_thread::sleep_for(kSinkPeriod);
    }
}
} // namespace Framework::Audio
