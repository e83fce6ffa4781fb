// The rendering core's shared stores: vertex-store block allocation, scratch-texture dispensing
// and the present step.
#include "Framework/Application.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Present.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"

#include "GLBenchContext.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The render interface reads the frame index and window size from the running application.
struct BenchApplication : Application
{
    BenchApplication()
    {
        m_windowWidth = 320;
        m_windowHeight = 180;
    }
} g_application;

// Mesh churn: `range(0)` live blocks of 16 to 4096 elements; each step frees a random one and
// allocates a new one, merging when nothing fits (as the store does before it would grow).
void BM_BlockListChurn(benchmark::State& state)
{
    const UInt32 liveCount = UInt32(state.range(0));
    VertexDataStore::BlockList list;
    list.reset(liveCount * 4096u);
    std::mt19937 random(7);
    std::uniform_int_distribution<UInt32> size(16, 4096);
    std::vector<UInt32> starts;
    for (UInt32 i = 0; i < liveCount; ++i)
    {
        UInt32 start = 0;
        if (list.allocate(size(random), start))
            starts.push_back(start);
    }
    UInt64 failures = 0;
    for (auto _ : state)
    {
        const size_t victim = random() % starts.size();
        list.free(starts[victim]);
        const UInt32 count = size(random);
        UInt32 start = 0;
        if (!list.allocate(count, start))
        {
            list.merge();
            if (!list.allocate(count, start))
            {
                ++failures;
                start = starts.back();
                starts.pop_back();
                list.free(start);
                continue;
            }
        }
        starts[victim] = start;
    }
    state.counters["failed"] = double(failures);
    state.SetItemsProcessed(state.iterations());
    list.release();
}
BENCHMARK(BM_BlockListChurn)->Arg(64)->Arg(1024);

// A pass's steady state: dispense a render-size target and drop it again (no GL call).
void BM_DispenseScratchTexture(benchmark::State& state)
{
    TextureCache::Create();
    for (auto _ : state)
    {
        ScratchTexture<Texture2D> target = DispenseScratchTexture<Texture2D>(320, 180, TEXEL_FORMAT_RGBA16F);
        benchmark::DoNotOptimize(target.m_object);
    }
    TextureCache::Destroy();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispenseScratchTexture);

// One present of a 320x180 image with the given flags, finished on the GPU.
void BM_Present(benchmark::State& state)
{
    if (Initialize(64, 8, 1024) != 0 || VertexDataStore::Create(64, 64, 16, 64) != 0 ||
        GeometryBuffer::CreateBuffers(320, 180) != 0 || SamplerState::CreateDefaultSamplerStates() != 0 ||
        Scene::CreateDefaultMeshes() != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    Texture2D& image = GeometryBuffer::Get(GBUFFER_COLOR);
    const UInt32 flags = UInt32(state.range(0));
    for (auto _ : state)
    {
        RenderInterface::BeginFrame();
        RenderInterface::Present(image, flags);
        RenderInterface::EndFrame();
        g_application.m_frameIndex += 1;
        glFinish();
    }
    state.SetItemsProcessed(state.iterations());
    Scene::DestroyDefaultMeshes();
    SamplerState::DestroyDefaultSamplerStates();
    GeometryBuffer::DestroyBuffers();
    VertexDataStore::Destroy();
    Terminate();
}
BENCHMARK(BM_Present)->Arg(0)->Arg(10)->Arg(PRESENT_FLAG_TEMPORAL_REPROJECTION | PRESENT_FLAG_ANTI_ALIASING | 10);
} // namespace

int main(int argc, char** argv)
{
    if (!ZorvaBench::CreateGLContext("VertexDataStoreBench"))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
