/*
 * Times small resource operations one at a time: taking records from the constant buffer ring,
 * taking ranges from the scratch buffer, finding a cached pipeline state, and creating and
 * destroying a storage buffer. The two allocation benchmarks bring rendering up with Initialize
 * and end with Terminate, so neither leaves its state to the next one. Both would run out of room
 * over many iterations, so their loops also start over: the ring by changing frames with the timer
 * stopped, the scratch buffer by resetting its write offset within the timed loop.
 */
#include "Framework/Application.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The render interface reads the frame index and window size from the running application.
Application g_application;

// Per-instance constants as the draw encoding takes them: one 64-byte record per call.
void BM_RingAllocateConstants(benchmark::State& state)
{
    if (Initialize(0x8000, 256, 0x100000) != 0)
    {
        state.SkipWithError("Rendering::Initialize failed");
        return;
    }
    RenderInterface::BeginFrame();
    const BufferBase& ring = RenderInterface::s_constantBufferPool[RenderInterface::GetSlot()];
    for (auto _ : state)
    {
        // A record that ends exactly at the capacity still fits, hence the strict comparison.
        if (ring.m_writeOffset + 64 > ring.getCapacity())
        {
            state.PauseTiming();
            RenderInterface::EndFrame();
            RenderInterface::BeginFrame();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(RenderInterface::AllocateConstantBuffer<Stride64>(1));
    }
    state.SetItemsProcessed(state.iterations());
    Terminate();
}
BENCHMARK(BM_RingAllocateConstants);

void BM_ScratchAllocate(benchmark::State& state)
{
    if (Initialize(16, 16, 0x1000000) != 0)
    {
        state.SkipWithError("Rendering::Initialize failed");
        return;
    }
    for (auto _ : state)
    {
        BufferRange range;
        // The allocation comes first, so a failed one also resets the offset and the next
        // iteration starts at 0. Older ranges are then handed out again, which does no harm as
        // nothing reads them.
        if (GpuScratch::Allocate<Stride4>(range, 256) != 0 ||
            GpuScratch::s_scratchBuffer.m_writeOffset + 256 > GpuScratch::s_scratchBuffer.getCapacity())
            GpuScratch::s_scratchBuffer.m_writeOffset = 0;
        benchmark::DoNotOptimize(range);
    }
    state.SetItemsProcessed(state.iterations());
    Terminate();
}
BENCHMARK(BM_ScratchAllocate);

// A pass looking its state up every frame among `range(0)` cached states.
void BM_PipelineStateCacheHit(benchmark::State& state)
{
    Texture2D color, depth;
    color.create(64, 64, TEXEL_FORMAT_RGBA8);
    depth.create(64, 64, TEXEL_FORMAT_DEPTH32F);
    GraphicsPipelineStateDesc desc;
    desc.m_colorTargets[0] = RenderTarget(&color);
    desc.m_depthTarget = RenderTarget(&depth);
    for (Int64 i = 0; i < state.range(0); ++i)
    {
        // The viewport width alone tells the descriptions apart, so the loop caches one state for
        // each width from 0 to range(0) - 1.
        desc.m_viewport.m_width = UInt32(i);
        GraphicsPipelineState::GetCached(desc);
    }
    // A width from the middle of those cached, 128 for 256 states, so the timed lookups find an
    // existing entry.
    desc.m_viewport.m_width = UInt32(state.range(0) / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(GraphicsPipelineState::GetCached(desc));
    state.SetItemsProcessed(state.iterations());
    // The cached descriptions refer to the two local textures, so the cache is emptied before
    // these go out of scope. It also keeps the 16 states of one run out of the next.
    GraphicsPipelineState::ClearCachedPipelineStateObjects();
}
BENCHMARK(BM_PipelineStateCacheHit)->Arg(16)->Arg(256);

void BM_BufferCreateDestroy(benchmark::State& state)
{
    StorageBuffer<UInt32> buffer;
    for (auto _ : state)
    {
        buffer.create(UInt32(state.range(0)), CPU_ACCESS_MODE_WRITE);
        buffer.destroy();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferCreateDestroy)->Arg(1024)->Arg(1 << 20);
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "RenderingBench"); }
