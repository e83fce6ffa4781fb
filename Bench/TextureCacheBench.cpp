// Image decoding for the texture cache: 32 generated 1024 x 1024 PNG files decoded, resampled and
// block-compressed, on the calling thread alone and on every worker of the pool (one image per
// group, as the commit runs it).

#include "Framework/Scene/TextureCacheUpload.h"
#include "Framework/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace Framework;

namespace
{
constexpr int kImageCount = 32;
constexpr int kImageSize = 1024;

using Bytes = std::vector<unsigned char>;

void AppendBytes(void* context, void* data, int size)
{
    auto* bytes = static_cast<Bytes*>(context);
    bytes->insert(bytes->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// Smooth gradients with a per-image twist and a transparent corner in every other image, so
// both the DXT1 and the DXT5 paths are taken.
const std::vector<Bytes>& Images()
{
    static std::vector<Bytes> s_images = [] {
        std::vector<Bytes> images(kImageCount);
        std::vector<unsigned char> pixels(size_t(kImageSize) * kImageSize * 4);
        for (int i = 0; i < kImageCount; ++i)
        {
            for (int y = 0; y < kImageSize; ++y)
                for (int x = 0; x < kImageSize; ++x)
                {
                    unsigned char* t = &pixels[(size_t(y) * kImageSize + x) * 4];
                    t[0] = static_cast<unsigned char>(x + i * 7);
                    t[1] = static_cast<unsigned char>(y ^ (x >> 2));
                    t[2] = static_cast<unsigned char>((x * y) >> 10);
                    t[3] = (i & 1) != 0 && x < 64 && y < 64 ? 0 : 255;
                }
            stbi_write_png_to_func(AppendBytes, &images[i], kImageSize, kImageSize, 4, pixels.data(), kImageSize * 4);
        }
        return images;
    }();
    return s_images;
}

struct DecodeJob
{
    const std::vector<Bytes>* m_images;
    Texture* m_textures;
};

void DecodeOne(DecodeJob* job, UInt32 i)
{
    const Bytes& file = (*job->m_images)[i];
    Texture& texture = job->m_textures[i];
    Internal::DecodeTextureImage(texture, file.data(), file.size(), true, false);
    std::free(texture.m_imageData);
    texture.m_imageData = nullptr;
}

// Argument: worker count; 1 decodes every image on the calling thread.
void BM_DecodeAndCompress(benchmark::State& state)
{
    const UInt32 workers = static_cast<UInt32>(state.range(0));
    const std::vector<Bytes>& images = Images();
    if (workers > 1 && ThreadPool::Create(workers) != 0)
    {
        state.SkipWithError("ThreadPool::Create failed");
        return;
    }
    std::vector<Texture> textures(kImageCount);
    DecodeJob job{&images, textures.data()};
    for (auto _ : state)
    {
        if (workers > 1)
            ThreadPool::ParallelFor(kImageCount, 1, &DecodeOne, &job);
        else
            for (UInt32 i = 0; i < kImageCount; ++i)
                DecodeOne(&job, i);
    }
    if (workers > 1)
        ThreadPool::Destroy();
    state.SetItemsProcessed(state.iterations() * kImageCount);
    state.counters["images/s"] = benchmark::Counter(double(state.iterations() * kImageCount), benchmark::Counter::kIsRate);
}

const int kAllWorkers = std::max(2, int(std::thread::hardware_concurrency()));
} // namespace

BENCHMARK(BM_DecodeAndCompress)->Arg(1)->Arg(kAllWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
