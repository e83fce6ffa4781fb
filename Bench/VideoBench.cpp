// What a video node pays per timeline frame while its clip plays forward: the decode of the next
// frame and its conversion to the RGBA8 texels of the texture's slice (the upload is the texture
// cache's). Each clip loops after 96 frames, so one seek back to its start is in every 96.
#include "Tests/Support/VideoWriter.h"

#include "Framework/Texturing/VideoDecoder.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace Framework;
using Framework::Texturing::VideoDecoder;

namespace
{
constexpr int kClipFrames = 96;

// The clips of this run, removed when it ends.
struct Clips
{
    ~Clips()
    {
        std::error_code ignored;
        for (const std::string& path : m_paths)
            std::filesystem::remove(path, ignored);
    }
    std::vector<std::string> m_paths;
};

// A clip of moving gradients at the size, written once per run.
std::string Clip(int width, int height)
{
    static Clips s_clips;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("zorva-video-bench-" + std::to_string(::getpid()) + "-" + std::to_string(width) + "x" +
                               std::to_string(height) + ".mp4"))
                                 .string();
    if (std::filesystem::exists(path))
        return path;
    s_clips.m_paths.push_back(path);
    ZorvaTest::VideoWriter writer;
    std::vector<std::uint8_t> rgba(size_t(width) * height * 4);
    if (!writer.open(path, width, height, 24, 24))
        return {};
    for (int frame = 0; frame < kClipFrames; ++frame)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                std::uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                p[0] = std::uint8_t((x + frame * 4) & 255);
                p[1] = std::uint8_t((y + frame * 2) & 255);
                p[2] = std::uint8_t(((x ^ y) + frame) & 255);
                p[3] = 255;
            }
        if (!writer.write(rgba.data()))
            return {};
    }
    return writer.close() ? path : std::string();
}

void BM_PlayForward(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const UInt32 slice = UInt32(state.range(2));
    const std::string path = Clip(width, height);
    VideoDecoder decoder;
    if (path.empty() || decoder.open(path.c_str()) != ERROR_CODE_NONE)
    {
        state.SkipWithError("the clip could not be written or opened");
        return;
    }
    std::vector<UInt8> texels(size_t(slice) * slice * 4);
    int frame = 0;
    for (auto _ : state)
    {
        if (decoder.decodeFrameAt(frame / 24.0) != ERROR_CODE_NONE ||
            decoder.convertFrame(texels.data(), slice, slice, false) != ERROR_CODE_NONE)
        {
            state.SkipWithError(decoder.getReason());
            break;
        }
        benchmark::DoNotOptimize(texels.data());
        frame = (frame + 1) % kClipFrames;
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// The demo's clip into a 512 slice, and a 720p clip into a 1024 slice.
BENCHMARK(BM_PlayForward)->Args({256, 256, 512})->Args({1280, 720, 1024})->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
