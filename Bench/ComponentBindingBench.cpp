// Synchronising component nodes every frame: 100 nodes bound to 100 entities each, so 10k
// components, then the system's pass; in steady state and with a tenth of the objects recreated
// (new handles) every frame. "allocs/frame" counts heap allocations inside the timed frames.
#include "Tests/Runtime/ComponentBindingFixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

namespace
{
std::atomic<Framework::UInt64> g_allocationCount{0};
} // namespace

// Every heap allocation of the process passes here (glibc resolves the program's definitions
// first); the counting is this benchmark's only change to the allocator.
extern "C"
{
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size) noexcept
{
    g_allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept
{
    g_allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept
{
    g_allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
}

namespace
{
using namespace ComponentBindingTest;

constexpr UInt32 kEntityCount = 10000;
constexpr UInt32 kNodeCount = 100;
constexpr UInt32 kFirstNodeId = 20000;

struct Project
{
    Project()
    {
        for (UInt32 e = 0; e < kEntityCount; ++e)
        {
            entities.push_back(std::make_unique<TestEntityNode>(NODE_SYSTEM_SCENE));
            entities.back()->m_objects.pushBack(runtime.m_scene.createObject<Transform>());
            runtime.addNode(e + 1, *entities.back());
        }
        const UInt32 perNode = kEntityCount / kNodeCount;
        std::vector<UInt32> ids(perNode);
        for (UInt32 n = 0; n < kNodeCount; ++n)
        {
            nodes.push_back(std::make_unique<TestComponentNode>());
            for (UInt32 i = 0; i < perNode; ++i)
                ids[i] = n * perNode + i + 1;
            nodes.back()->m_nodeRef->assignDistinct(ids.data(), perNode);
            runtime.addNode(kFirstNodeId + n, *nodes.back());
        }
    }

    void frame()
    {
        for (const auto& node : nodes)
            node->update(runtime);
        runtime.m_testSystem.update(runtime.m_scene, 0.0f);
    }

    // Destroys and recreates `count` objects from `first` on: their components are released and
    // new ones made in the next frame.
    void recreate(UInt32 first, UInt32 count)
    {
        for (UInt32 e = first; e < first + count; ++e)
        {
            ObjectRef<Transform>& object = entities[e % kEntityCount]->m_objects[0];
            runtime.m_scene.destroyObject(object);
            object = runtime.m_scene.createObject<Transform>();
        }
    }

    TestRuntime runtime;
    std::vector<std::unique_ptr<TestEntityNode>> entities;
    std::vector<std::unique_ptr<TestComponentNode>> nodes;
};

void RunFrames(benchmark::State& state, UInt32 churn)
{
    Project project;
    // Warm-up: the first frames fill the pools and size the lists.
    for (UInt32 i = 0; i < 20; ++i)
    {
        project.recreate(i * churn, churn);
        project.frame();
    }
    UInt64 allocations = 0;
    UInt32 next = 0;
    for (auto _ : state)
    {
        if (churn)
        {
            state.PauseTiming();
            project.recreate(next, churn);
            next += churn;
            state.ResumeTiming();
        }
        const UInt64 before = g_allocationCount.load(std::memory_order_relaxed);
        project.frame();
        allocations += g_allocationCount.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * kEntityCount);
    state.counters["allocs/frame"] = double(allocations) / double(state.iterations());
    state.counters["components"] = double(ListedCount(project.runtime.m_testSystem));
}

void BM_SynchronizeSteady(benchmark::State& state)
{
    RunFrames(state, 0);
}
void BM_SynchronizeChurn10Percent(benchmark::State& state)
{
    RunFrames(state, kEntityCount / 10);
}
} // namespace

BENCHMARK(BM_SynchronizeSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SynchronizeChurn10Percent)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
