// The cost of one empty parallel-for (4 groups of 64 items per worker) on the pool, beside an
// OpenMP parallel for of the same shape and beside the floor of the pool's design: waking the
// workers through the start semaphore and collecting their done signals, with no job at all.
#include "Framework/OS.h"
#include "Framework/Thread.h"
#include "Framework/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <atomic>
#include <vector>

using namespace Framework;

namespace
{
constexpr UInt32 kGroupSize = 64;

UInt32 ItemCount(UInt32 workers) { return 4 * workers * kGroupSize; }

void EmptyBody(void*, UInt32 index) { benchmark::DoNotOptimize(index); }

void BM_ThreadPoolParallelFor(benchmark::State& state)
{
    const UInt32 workers = static_cast<UInt32>(state.range(0));
    if (ThreadPool::Create(workers) != 0)
    {
        state.SkipWithError("ThreadPool::Create failed");
        return;
    }
    const UInt32 items = ItemCount(workers);
    for (auto _ : state)
        ThreadPool::ParallelFor(items, kGroupSize, &EmptyBody, static_cast<void*>(nullptr));
    ThreadPool::Destroy();
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_OpenMPParallelFor(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    const int items = static_cast<int>(ItemCount(static_cast<UInt32>(workers)));
    for (auto _ : state)
    {
#pragma omp parallel for num_threads(workers) schedule(dynamic, kGroupSize)
        for (int i = 0; i < items; ++i)
            EmptyBody(nullptr, static_cast<UInt32>(i));
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// The floor: the same workers and semaphores, each woken worker only answering.
struct WakeFloor
{
    OS::Semaphore m_start;
    OS::Semaphore m_done;
    std::atomic<bool> m_stop{false};

    static int Worker(void* userData)
    {
        WakeFloor& self = *static_cast<WakeFloor*>(userData);
        for (;;)
        {
            self.m_start.wait();
            if (self.m_stop.load(std::memory_order_acquire))
                return 0;
            self.m_done.release();
        }
    }
};

void BM_SemaphoreWakeAndCollect(benchmark::State& state)
{
    const UInt32 workers = static_cast<UInt32>(state.range(0));
    WakeFloor floor;
    std::vector<Thread> threads(workers);
    for (Thread& thread : threads)
        thread.start("WakeFloor", &WakeFloor::Worker, &floor);
    for (auto _ : state)
    {
        floor.m_start.release(workers);
        for (UInt32 i = 0; i < workers; ++i)
            floor.m_done.wait();
    }
    floor.m_stop.store(true, std::memory_order_release);
    floor.m_start.release(workers);
    for (Thread& thread : threads)
        thread.join();
}
} // namespace

BENCHMARK(BM_SemaphoreWakeAndCollect)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreadPoolParallelFor)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Fixed iterations: OpenMP's spinning workers make a loaded machine crawl, and the run must end.
BENCHMARK(BM_OpenMPParallelFor)->Arg(2)->Arg(4)->Arg(8)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
