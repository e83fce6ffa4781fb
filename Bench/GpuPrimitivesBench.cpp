// The GPU radix sort and scan on this machine's GL device, against sorting the same key-value
// pairs on the CPU with std::sort and std::stable_sort, in one run.

#include "Framework/Application.h"
#include "Framework/Rendering/Rendering.h"

#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The render interface reads the frame index and window size from the running application.
Application g_application;

// The fixed seed makes the sequence repeatable: the GPU and CPU sorts both use seed 1 and so get
// identical keys for the same n.
std::vector<UInt32> RandomWords(UInt32 n, UInt32 seed)
{
    std::mt19937 random(seed);
    std::vector<UInt32> words(n);
    for (UInt32& word : words)
        word = random();
    return words;
}

// A new frame between iterations, so GPU scratch starts over instead of growing.
void NextFrame() { ZorvaBench::NextFrame(g_application); }

// Times SortRadix on n keys with a value each, from submission until the GPU is idle.
void BM_GpuSortRadixPairs(benchmark::State& state)
{
    const UInt32 n = UInt32(state.range(0));
    const std::vector<UInt32> input = RandomWords(n, 1);
    std::vector<UInt32> values(n);
    // Each value is its key's starting index, the same pairing the CPU benchmark builds.
    for (UInt32 i = 0; i < n; ++i)
        values[i] = i;
    // The original buffer holds the unsorted keys for refilling; keys is the buffer handed to the
    // sort.
    StorageBuffer<UInt32> original, keys, destination, source;
    if (original.create(n, CPU_ACCESS_MODE_NONE, input.data()) != 0 || keys.create(n) != 0 ||
        destination.create(n) != 0 || source.create(n, CPU_ACCESS_MODE_NONE, values.data()) != 0)
    {
        state.SkipWithError("buffer creation failed");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        NextFrame();
        // Refills the keys on the GPU, 4 bytes each, so 4 MiB for 1 << 20 keys. Without this,
        // later iterations would sort keys that are already in order.
        glCopyNamedBufferSubData(original.m_buffer, keys.m_buffer, 0, 0, GLsizeiptr(n) * 4);
        // Waits for the copy, so that its cost doesn't run into the timed part.
        glFinish();
        state.ResumeTiming();
        if (RenderInterface::SortRadix(keys, &destination, &source) != 0)
            state.SkipWithError("SortRadix failed");
        // GL commands run asynchronously; without this wait the clock would stop once they were
        // submitted.
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GpuSortRadixPairs)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();

// One body serves both standard sorts. The comparison looks at the key alone, so pairs with equal
// keys keep their index order under std::stable_sort but may swap under std::sort.
template <bool Stable>
void BM_CpuSortPairs(benchmark::State& state)
{
    const UInt32 n = UInt32(state.range(0));
    const std::vector<UInt32> keys = RandomWords(n, 1);
    std::vector<std::pair<UInt32, UInt32>> input(n), pairs;
    for (UInt32 i = 0; i < n; ++i)
        input[i] = {keys[i], i};
    const auto byKey = [](const std::pair<UInt32, UInt32>& a, const std::pair<UInt32, UInt32>& b) { return a.first < b.first; };
    for (auto _ : state)
    {
        state.PauseTiming();
        // Restores the unsorted pairs off the clock. After the first iteration the vector already
        // has the capacity, so nothing is allocated.
        pairs = input;
        state.ResumeTiming();
        if constexpr (Stable)
            std::stable_sort(pairs.begin(), pairs.end(), byKey);
        else
            std::sort(pairs.begin(), pairs.end(), byKey);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// The explicit names replace the template spelling in the report.
BENCHMARK(BM_CpuSortPairs<false>)->Name("BM_StdSortPairs")->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuSortPairs<true>)->Name("BM_StdStableSortPairs")->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

// Times an exclusive sum, where each element receives the total of those before it: 3, 1, 4
// becomes 0, 3, 4. The result goes to a separate buffer, so the input needs no refill between
// iterations.
void BM_GpuScanExclusive(benchmark::State& state)
{
    const UInt32 n = UInt32(state.range(0));
    const std::vector<UInt32> input = RandomWords(n, 2);
    StorageBuffer<UInt32> source, destination;
    if (source.create(n, CPU_ACCESS_MODE_NONE, input.data()) != 0 || destination.create(n) != 0)
    {
        state.SkipWithError("buffer creation failed");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        NextFrame();
        state.ResumeTiming();
        if (RenderInterface::ScanExclusiveSum(destination, source) != 0)
            state.SkipWithError("ScanExclusiveSum failed");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * n);
    // Eight bytes per element: four read from the source and four written to the destination.
    state.SetBytesProcessed(state.iterations() * n * 8);
}
BENCHMARK(BM_GpuScanExclusive)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunRenderingBenchmarks(argc, argv, "GpuPrimitivesBench", 1 << 20); }
