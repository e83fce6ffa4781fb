/*
 * Times object churn, reference lookup and the lifetime of an empty Scene. The two churn
 * benchmarks fill a vector of 1024 references, then destroy the objects through them, with the
 * second adding a callback and metadata to each mesh. The lookup benchmark thins out a set of
 * instances before its timed loop and then resolves every reference it kept. Each benchmark makes
 * its own Scene on the heap.
 */
#include "Framework/Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Framework;

// Create and destroy in waves of 1024, destroying in creation order so records move.
static void BM_SceneCreateDestroyTransform(benchmark::State& state)
{
    auto scene = std::make_unique<Scene>();
    std::vector<ObjectRef<Transform>> refs(1024);
    for (auto _ : state)
    {
        for (auto& ref : refs)
            ref = scene->createObject<Transform>();
        for (auto& ref : refs)
            scene->destroyObject(ref);
    }
    // One item is a create and destroy pair, so 1024 pairs count per iteration.
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SceneCreateDestroyTransform);

// The same churn with a destroy callback and a name per object (the map work).
static void BM_SceneCreateDestroyNamedMesh(benchmark::State& state)
{
    auto scene = std::make_unique<Scene>();
    std::vector<ObjectRef<Mesh>> refs(1024);
    ObjectMetadata metadata;
    metadata.set(METADATA_KEY_NAME, "Mesh");
    const DestroyCallbackFunction callback = [](void*, ObjectMetadata*, void*) {};
    for (auto _ : state)
    {
        for (auto& ref : refs)
        {
            ref = scene->createObject<Mesh>(nullptr, callback);
            scene->setObjectMetadata(ref, metadata);
        }
        for (auto& ref : refs)
            scene->destroyObject(ref);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SceneCreateDestroyNamedMesh);

// Resolving references to live objects scattered over a full pool.
static void BM_ObjectRefResolve(benchmark::State& state)
{
    auto scene = std::make_unique<Scene>();
    std::vector<ObjectRef<Instance>> refs;
    for (UInt32 i = 0; i < 8192; ++i)
        refs.push_back(scene->createObject<Instance>());
    // Destroys indices 0, 3, up to 8190, which is 2731 objects, and leaves 5461 alive. The stale
    // references stay in the vector, so the null test in the timed loop is needed.
    for (UInt32 i = 0; i < 8192; i += 3)
        scene->destroyObject(refs[i]); // shuffles dense positions
    for (auto _ : state)
    {
        UInt32 flags = 0;
        for (const auto& ref : refs)
            if (const Instance* instance = ref.get())
                flags += instance->m_flags;
        benchmark::DoNotOptimize(flags);
    }
    state.SetItemsProcessed(state.iterations() * refs.size());
}
BENCHMARK(BM_ObjectRefResolve);

static void BM_SceneConstructDestruct(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The scene dies at the end of the loop body, so its destructor is timed too.
        auto scene = std::make_unique<Scene>();
        benchmark::DoNotOptimize(scene.get());
    }
}
BENCHMARK(BM_SceneConstructDestruct);

BENCHMARK_MAIN();
