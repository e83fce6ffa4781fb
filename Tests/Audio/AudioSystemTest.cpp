#include "AudioFixtures.h"

#include "Framework/Audio/AudioSystem.h"
#include "Framework/Scene/Scene.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace Framework;
using namespace Framework::Audio;
using ZorvaTest::AudioFormat;
using ZorvaTest::EncodeTestTrack;
using ZorvaTest::UseAudioDriver;
using ZorvaTest::WaitFor;

namespace
{
// The audio system ignores the scene it is updated with.
Scene& AnyScene()
{
    static Scene scene;
    return scene;
}

const UInt32 kRate = 44100;

UInt64 Cursor(const AudioSystem& system)
{
    return system.m_cursorFrame.load();
}
} // namespace

TEST(AudioSystem, IsARegisteredEngineSystem)
{
    AudioSystem system;
    EXPECT_STREQ(system.m_typeRecord->m_name, "Audio::AudioSystem");
    EXPECT_EQ(System::g_systemList.load(), &system);
    EXPECT_EQ(system.m_result, AudioSystem::RESULT_NOTHING_LOADED);
    EXPECT_EQ(system.m_volume, 1.0f);
    EXPECT_EQ(system.update(AnyScene(), 0.0f), 0);
    EXPECT_EQ(system.postProcess(AnyScene()), 0);
}

TEST(AudioSystem, LoadTellsTheDurationOfEachFormat)
{
    UseAudioDriver("dummy");
    const AudioFormat formats[] = {AudioFormat::Wav, AudioFormat::Flac, AudioFormat::Mp3};
    for (AudioFormat format : formats)
    {
        SCOPED_TRACE(int(format));
        const std::vector<Byte> bytes = EncodeTestTrack(format, 3 * kRate / 2, kRate, 2);
        AudioSystem system;
        ASSERT_TRUE(system.load(bytes.data(), UInt32(bytes.size())));
        EXPECT_EQ(system.m_result, 0);
        EXPECT_DOUBLE_EQ(system.m_duration, 1.5);
        EXPECT_EQ(system.getSampleRate(), kRate);
        EXPECT_FALSE(system.m_isPlaying);
    }
}

TEST(AudioSystem, FailedLoadsLeaveNothingLoaded)
{
    UseAudioDriver("dummy");
    AudioSystem system;
    const std::vector<Byte> garbage(1000, Byte(0x5A));
    EXPECT_FALSE(system.load(nullptr, 10));
    EXPECT_FALSE(system.load(garbage.data(), 0));
    EXPECT_EQ(system.m_result, AudioSystem::RESULT_NOTHING_LOADED);
    EXPECT_FALSE(system.load(garbage.data(), UInt32(garbage.size())));
    EXPECT_EQ(system.m_result, ERROR_CODE_FORMAT_UNSUPPORTED);
    EXPECT_FALSE(system.isLoaded());
    EXPECT_FALSE(system.m_device.isCreated());
    EXPECT_EQ(system.startDevice(), ERROR_CODE_INVALID_OPERATION);
    EXPECT_EQ(system.update(AnyScene(), 0.0f), 0);
}

TEST(AudioSystem, SameBytesDecodeOnceOtherBytesReplaceTheTrack)
{
    UseAudioDriver("dummy");
    const std::vector<Byte> first = EncodeTestTrack(AudioFormat::Flac, 4 * kRate, kRate, 2);
    const std::vector<Byte> second = EncodeTestTrack(AudioFormat::Wav, 2 * kRate, kRate, 2);
    AudioSystem system;
    ASSERT_TRUE(system.load(first.data(), UInt32(first.size())));
    ASSERT_EQ(system.startDevice(), 0);
    system.m_isPlaying = true;
    ASSERT_TRUE(WaitFor([&] { return Cursor(system) > 0; }));

    // A copy of the same bytes elsewhere: still the same track, still playing, not rewound.
    const std::vector<Byte> copy = first;
    const Byte* trackData = system.m_trackData;
    ASSERT_TRUE(system.load(copy.data(), UInt32(copy.size())));
    EXPECT_EQ(system.m_trackData, trackData);
    EXPECT_TRUE(system.m_isPlaying);
    EXPECT_TRUE(system.m_device.isStarted());
    const UInt64 before = Cursor(system);
    ASSERT_TRUE(WaitFor([&] { return Cursor(system) > before; }));

    ASSERT_TRUE(system.load(second.data(), UInt32(second.size())));
    EXPECT_FALSE(system.m_isPlaying);
    EXPECT_FALSE(system.m_device.isStarted());
    EXPECT_DOUBLE_EQ(system.m_duration, 2.0);
    EXPECT_EQ(Cursor(system), 0u);
    EXPECT_EQ(system.m_pendingSeekFrame.load(), 0);
}

TEST(AudioSystem, DeviceThreadTakesThePendingSeek)
{
    UseAudioDriver("dummy");
    const std::vector<Byte> bytes = EncodeTestTrack(AudioFormat::Mp3, 10 * kRate, kRate, 2);
    AudioSystem system;
    ASSERT_TRUE(system.load(bytes.data(), UInt32(bytes.size())));
    ASSERT_EQ(system.startDevice(), 0);
    ASSERT_TRUE(WaitFor([&] { return system.m_pendingSeekFrame.load() == -1; }));

    system.m_pendingSeekFrame.store(7 * kRate);
    ASSERT_TRUE(WaitFor([&] { return system.m_pendingSeekFrame.load() == -1; }));
    ASSERT_TRUE(WaitFor([&] { return Cursor(system) >= 7 * kRate; }));
    system.update(AnyScene(), 0.0f);
    EXPECT_GE(system.m_position, 7.0);
    EXPECT_LT(system.m_position, 9.0);

    // Beyond the end: dropped without seeking, but still taken.
    system.m_pendingSeekFrame.store(10 * kRate + 1);
    ASSERT_TRUE(WaitFor([&] { return system.m_pendingSeekFrame.load() == -1; }));
    EXPECT_LT(Cursor(system), 10 * kRate);
    EXPECT_GE(Cursor(system), 7 * kRate);
}

TEST(AudioSystem, ReleasedTrackLetsTheNextStartAtFrameZero)
{
    UseAudioDriver("dummy");
    const std::vector<Byte> first = EncodeTestTrack(AudioFormat::Wav, 5 * kRate, kRate, 2);
    const std::vector<Byte> second = EncodeTestTrack(AudioFormat::Flac, 5 * kRate, kRate, 1);
    AudioSystem system;
    ASSERT_TRUE(system.load(first.data(), UInt32(first.size())));
    system.m_volume = 0.25f;
    system.m_pendingSeekFrame.store(3 * kRate);
    ASSERT_EQ(system.startDevice(), 0);
    system.m_isPlaying = true;
    ASSERT_TRUE(WaitFor([&] { return Cursor(system) > 3 * kRate; }));

    system.release();
    EXPECT_FALSE(system.isLoaded());
    EXPECT_EQ(system.m_result, AudioSystem::RESULT_NOTHING_LOADED);
    EXPECT_EQ(system.m_position, 0.0);
    EXPECT_EQ(system.m_duration, 0.0);
    EXPECT_FALSE(system.m_isPlaying);
    EXPECT_EQ(system.m_trackData, nullptr);
    EXPECT_EQ(system.m_volume, 0.25f);
    system.release(); // nothing loaded: nothing to do

    ASSERT_TRUE(system.load(second.data(), UInt32(second.size())));
    EXPECT_EQ(system.m_pendingSeekFrame.load(), 0);
    ASSERT_EQ(system.startDevice(), 0);
    ASSERT_TRUE(WaitFor([&] { return system.m_pendingSeekFrame.load() == -1 && Cursor(system) > 0; }));
    EXPECT_LT(Cursor(system), 2 * kRate);
}

// The disk driver writes what the device plays to a file: float frames at the track's format.
TEST(AudioSystem, VolumeScalesWhatTheDevicePlays)
{
    const std::string path = std::string(ZORVA_BINARY_DIR) + "/AudioSystemVolume.raw";
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    UseAudioDriver("disk");
    const std::vector<Byte> bytes = EncodeTestTrack(AudioFormat::Wav, kRate, kRate, 2);

    auto play = [&](float volume, bool changeAfterLoad) {
        std::remove(path.c_str());
        AudioSystem system;
        system.m_volume = changeAfterLoad ? 1.0f : volume;
        EXPECT_TRUE(system.load(bytes.data(), UInt32(bytes.size())));
        if (changeAfterLoad)
        {
            system.m_volume = volume;
            system.m_volumeChanged = true;
            system.update(AnyScene(), 0.0f);
            EXPECT_FALSE(system.m_volumeChanged);
        }
        EXPECT_EQ(system.startDevice(), 0);
        EXPECT_TRUE(WaitFor([&] { return Cursor(system) >= kRate / 4; }));
        system.release();
        std::ifstream file(path, std::ios::binary);
        std::vector<float> samples;
        float sample;
        while (file.read(reinterpret_cast<char*>(&sample), sizeof sample))
            samples.push_back(sample);
        float peak = 0.0f;
        for (float s : samples)
            peak = std::max(peak, std::fabs(s));
        EXPECT_GT(samples.size(), size_t(kRate / 8));
        return peak;
    };
    EXPECT_NEAR(play(1.0f, false), 0.25f, 0.01f);
    EXPECT_EQ(play(0.0f, false), 0.0f);
    EXPECT_EQ(play(0.0f, true), 0.0f);
    EXPECT_NEAR(play(0.5f, true), 0.125f, 0.01f);
    unsetenv("SDL_DISKAUDIOFILE");
}

TEST(AudioSystem, VolumeAskedForBeforeLoadingWaitsForTheTrack)
{
    UseAudioDriver("dummy");
    AudioSystem system;
    system.m_volume = 0.5f;
    system.m_volumeChanged = true;
    EXPECT_EQ(system.update(AnyScene(), 0.0f), 0);
    EXPECT_TRUE(system.m_volumeChanged);

    const std::vector<Byte> bytes = EncodeTestTrack(AudioFormat::Wav, kRate, kRate, 2);
    ASSERT_TRUE(system.load(bytes.data(), UInt32(bytes.size())));
    system.update(AnyScene(), 0.0f);
    EXPECT_FALSE(system.m_volumeChanged);
    EXPECT_EQ(system.m_device.getMasterVolume(), 0.5f);

    system.m_volume = -1.0f; // never handed to the device
    system.m_volumeChanged = true;
    system.update(AnyScene(), 0.0f);
    EXPECT_EQ(system.m_device.getMasterVolume(), 0.5f);
}

// No output device at all: the track still loads and is consumed at real time, silently, and
// nothing is reported as a failure.
TEST(AudioSystem, PlaysSilentlyWithoutAnOutputDevice)
{
    UseAudioDriver("no-such-driver");
    ZorvaTest::LogCapture log;
    const std::vector<Byte> bytes = EncodeTestTrack(AudioFormat::Wav, 2 * kRate, kRate, 2);
    AudioSystem system;
    ASSERT_TRUE(system.load(bytes.data(), UInt32(bytes.size())));
    EXPECT_TRUE(system.m_device.isSilentSink());
    system.m_pendingSeekFrame.store(kRate);
    ASSERT_EQ(system.startDevice(), 0);
    ASSERT_TRUE(WaitFor([&] { return Cursor(system) > kRate; }));
    ASSERT_EQ(system.stopDevice(), 0);
    const UInt64 stopped = Cursor(system);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Cursor(system), stopped);
    EXPECT_EQ(log.failureCount(), 0u);
}

// On a stepped sink, which asks for each block when it is due to play, the first when it starts:
// the position is what plays at the clock's time, not what was last handed to the device.
TEST(AudioSystem, ThePositionIsWhatPlaysNowAndASeekStartsAsLateAsItsBlock)
{
    const ZorvaTest::SteppedAudioDevices stepped;
    const double kBlock = double(AudioDevice::kBlockFrameCount) / kRate;
    const std::vector<Byte> bytes = EncodeTestTrack(AudioFormat::Wav, 2 * kRate, kRate, 1);
    AudioSystem system;
    ASSERT_TRUE(system.load(bytes.data(), UInt32(bytes.size())));
    AudioDevice::SetSteppedTime(10.0);
    ASSERT_EQ(system.startDevice(), 0);
    auto positionAt = [&](double time) {
        AudioDevice::SetSteppedTime(time);
        system.update(AnyScene(), 0.0f);
        return system.m_position * kRate;
    };
    EXPECT_EQ(positionAt(10.0), 0.0) << "nothing played yet";

    ASSERT_EQ(system.m_device.step(), 0); // the first block, at once
    EXPECT_EQ(Cursor(system), AudioDevice::kBlockFrameCount);
    EXPECT_NEAR(positionAt(10.01), 441.0, 1e-6);
    AudioDevice::SetSteppedTime(10.0 + 2.5 * kBlock);
    ASSERT_EQ(system.m_device.step(), 0); // two more blocks, due at one and two block lengths
    EXPECT_EQ(Cursor(system), 3 * AudioDevice::kBlockFrameCount);
    EXPECT_NEAR(positionAt(10.0 + 2.5 * kBlock), 2.5 * AudioDevice::kBlockFrameCount, 1e-6);
    // A device that has not asked for more has played no further than what it took.
    EXPECT_NEAR(positionAt(11.0), 3 * AudioDevice::kBlockFrameCount, 1e-6);

    // The timeline stood at 1 s (frame 25) at 10.06: the block due at 10.0697 starts 0.0097 s on.
    AudioDevice::SetSteppedTime(10.06);
    system.seekToTimelineFrame(25.0, system.m_duration, 10.06);
    AudioDevice::SetSteppedTime(10.0 + 3 * kBlock);
    ASSERT_EQ(system.m_device.step(), 0);
    EXPECT_NEAR(positionAt(10.0 + 3 * kBlock), (1.0 + 3 * kBlock - 0.06) * kRate, 0.5);
    // The timeline stood at 1.5 s (frame 37) at 10.1, after the next block was due (at 10.0929): a
    // sink that plays it late starts it 0.0071 s short of 1.5 s.
    AudioDevice::SetSteppedTime(10.1);
    system.seekToTimelineFrame(37.0, system.m_duration, 10.1);
    ASSERT_EQ(system.m_device.step(), 0);
    EXPECT_NEAR(positionAt(10.1), 1.5 * kRate, 0.5);
    // A seek asked for without a time starts where it is asked.
    system.m_pendingSeekTime.store(std::numeric_limits<double>::quiet_NaN());
    system.m_pendingSeekFrame.store(kRate / 2);
    AudioDevice::SetSteppedTime(10.0 + 5 * kBlock);
    ASSERT_EQ(system.m_device.step(), 0);
    EXPECT_NEAR(positionAt(10.0 + 5 * kBlock), kRate / 2, 1e-6);
}

TEST(AudioSystem, TimelineSeekFrameWrapsIntoTheTrack)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double frame, duration;
        Int64 expected;
    };
    const Case cases[] = {
        {1.0, 10.0, 0},                      // the first sample plays at frame 1
        {25.0, 10.0, 44100},                 // one second in
        {1.0 + 24.0 * 10.0, 10.0, 0},        // the end wraps to the start
        {1.0 + 24.0 * 32.5, 10.0, 110250},   // several laps in
        {0.0, 10.0, 439162},                 // before frame 1: the end part of the track
        {100.0, 0.0, 0},                     // no duration
        {nan, 10.0, 0},                      // a NaN time
        {100.0, nan, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(AudioSystem::GetTimelineSeekFrame(c.frame, c.duration, kRate), c.expected);
    }
    // Far before the start of a tiny track: wrapped in one step (not by adding the duration until
    // the time turns positive, which would take years), and inside the track.
    const Int64 wrapped = AudioSystem::GetTimelineSeekFrame(-1e15, 0.001, kRate);
    EXPECT_GE(wrapped, 0);
    EXPECT_LT(wrapped, 45);
}
