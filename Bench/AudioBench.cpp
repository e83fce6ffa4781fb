// Audio costs: decoding from memory at the device thread's block size (per second of music, the
// device thread has one second to spare), MP3 through our direct decoder next to libsndfile's,
// and opening a track (the main thread pays it once when the track loads).
#include "Tests/Audio/AudioFixtures.h"

#include "Framework/Audio/AudioDecoder.h"

#include <benchmark/benchmark.h>

using namespace Framework;
using namespace Framework::Audio;
using ZorvaTest::AudioFormat;

namespace
{
constexpr UInt32 kRate = 44100;
constexpr UInt32 kBlockFrames = 1024;

const std::vector<Byte>& Track(AudioFormat format)
{
    static std::vector<Byte> tracks[3];
    std::vector<Byte>& track = tracks[int(format)];
    if (track.empty())
        track = ZorvaTest::EncodeTestTrack(format, 30 * kRate, kRate, 2);
    return track;
}

void BM_DecodeBlocks(benchmark::State& state)
{
    const std::vector<Byte>& track = Track(AudioFormat(state.range(0)));
    std::vector<float> block(kBlockFrames * 2);
    UInt64 frames = 0;
    for (auto _ : state)
    {
        AudioDecoder decoder;
        decoder.create(track.data(), track.size());
        UInt64 read;
        while ((read = decoder.readFrames(block.data(), kBlockFrames)) > 0)
            frames += read;
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(Int64(frames)); // frames per second; 44100 of them are one second of music
    state.SetBytesProcessed(Int64(track.size() * state.iterations()));
}
BENCHMARK(BM_DecodeBlocks)->ArgName("wav0_flac1_mp3_2")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same MP3 through libsndfile's own MP3 support, which we do not use for its inexact seeks.
struct MemoryReader
{
    const std::vector<Byte>* bytes;
    sf_count_t offset = 0;
};

void BM_DecodeBlocksMp3Libsndfile(benchmark::State& state)
{
    const std::vector<Byte>& track = Track(AudioFormat::Mp3);
    SF_VIRTUAL_IO io = {
        [](void* user) { return sf_count_t(static_cast<MemoryReader*>(user)->bytes->size()); },
        [](sf_count_t offset, int whence, void* user) {
            MemoryReader& r = *static_cast<MemoryReader*>(user);
            r.offset = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r.offset : sf_count_t(r.bytes->size())) + offset;
            return r.offset;
        },
        [](void* output, sf_count_t count, void* user) {
            MemoryReader& r = *static_cast<MemoryReader*>(user);
            count = std::max<sf_count_t>(0, std::min(count, sf_count_t(r.bytes->size()) - r.offset));
            std::memcpy(output, r.bytes->data() + r.offset, size_t(count));
            r.offset += count;
            return count;
        },
        [](const void*, sf_count_t, void*) { return sf_count_t(0); },
        [](void* user) { return static_cast<MemoryReader*>(user)->offset; }};
    std::vector<float> block(kBlockFrames * 2);
    UInt64 frames = 0;
    for (auto _ : state)
    {
        MemoryReader reader{&track};
        SF_INFO info = {};
        SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
        sf_count_t read;
        while ((read = sf_readf_float(file, block.data(), kBlockFrames)) > 0)
            frames += UInt64(read);
        sf_close(file);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(Int64(frames));
    state.SetBytesProcessed(Int64(track.size() * state.iterations()));
}
BENCHMARK(BM_DecodeBlocksMp3Libsndfile)->Unit(benchmark::kMillisecond);

// Opening scans an MP3 whole for its exact length and seek index.
void BM_OpenTrack(benchmark::State& state)
{
    const std::vector<Byte>& track = Track(AudioFormat(state.range(0)));
    for (auto _ : state)
    {
        AudioDecoder decoder;
        benchmark::DoNotOptimize(decoder.create(track.data(), track.size()));
    }
    state.SetBytesProcessed(Int64(track.size() * state.iterations()));
}
BENCHMARK(BM_OpenTrack)->ArgName("wav0_flac1_mp3_2")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A seek as the device thread makes it after the timeline jumps.
void BM_SeekMp3(benchmark::State& state)
{
    const std::vector<Byte>& track = Track(AudioFormat::Mp3);
    AudioDecoder decoder;
    decoder.create(track.data(), track.size());
    std::vector<float> block(kBlockFrames * 2);
    UInt64 frame = 0;
    for (auto _ : state)
    {
        frame = (frame + 7919 * 97) % (29 * kRate);
        decoder.seekToFrame(frame);
        decoder.readFrames(block.data(), kBlockFrames);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeekMp3)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
