// The cloning update in steady state: one entity with an instance and a light, a grid clone
// affector followed by a randomize affector, the clones already made. With and without the
// thread pool's workers; and the code affector's default script per clone.
#include "Framework/Cloning/Affectors.h"
#include "Framework/Cloning/CodeAffector.h"
#include "Framework/Scene/Scene.h"

#include "PoolScope.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Framework;
using namespace Framework::Cloning;

// Arguments: grid cells per axis, worker threads (0: the main thread alone).
static void BM_CloningUpdateGridRandomized(benchmark::State& state)
{
    const UInt32 cells = static_cast<UInt32>(state.range(0));
    const PoolScope pool(static_cast<UInt32>(state.range(1)));
    auto scene = std::make_unique<Scene>();
    auto system = std::make_unique<CloningSystem>();
    const ObjectRef<Transform> entity = scene->createObject<Transform>();
    Instance instance;
    instance.m_transform = entity;
    scene->createObject<Instance>(&instance);
    scene->createObject<Light>()->m_transform = entity;

    CloneAffector* cloner = system->createComponent<CloneAffector>(entity);
    cloner->m_gridCount[0] = cloner->m_gridCount[1] = cloner->m_gridCount[2] = cells;
    RandomizeAffector* randomize = system->createComponent<RandomizeAffector>(entity);
    randomize->m_positionVariance = glm::vec3(0.5f);
    randomize->m_orientationVariance = glm::vec3(45.0f);
    randomize->m_sizeVariance = glm::vec3(0.25f);
    system->update(*scene, 0.0f); // makes the clones
    for (auto _ : state)
    {
        entity->m_matrix[3].x += 0.001f;
        system->update(*scene, 1.0f / 60.0f);
    }
    state.SetItemsProcessed(state.iterations() * cells * cells * cells);
    system.reset();
}
BENCHMARK(BM_CloningUpdateGridRandomized)
    ->ArgsProduct({{8, 16, 24}, {0, 4}})
    ->ArgNames({"cells", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The default script of the code affector node over 1024 clones.
static void BM_CodeAffectorDefaultScript(benchmark::State& state)
{
    const PoolScope pool(static_cast<UInt32>(state.range(0)));
    auto scene = std::make_unique<Scene>();
    CloningSystem system;
    const ObjectRef<Transform> entity = scene->createObject<Transform>();
    CodeAffector* code = system.createComponent<CodeAffector>(entity);
    code->m_script.create("function mulberry32(seed)\n{\n\treturn function()\n\t{\n\t\tvar t = seed += 0x6D2B79F5;\n"
                          "\t\tt = Math.imul(t ^ t >>> 15, t | 1);\n\t\tt ^= t + Math.imul(t ^ t >>> 7, t | 61);\n"
                          "\t\treturn ((t ^ t >>> 14) >>> 0) / 4294967296;\n\t}\n}\n\nvar seed = 4;\n"
                          "var amount = 1.0;\nvar rnd = mulberry32(seed * CNT + ID);\n\n"
                          "var V = $V([rnd(), rnd(), rnd()]);\nV = V.subtract($V([0.5, 0.5, 0.5]));\n"
                          "V = V.multiply(2.0 * amount);\n\nT = T.add(V);\n");
    MatrixList in;
    for (UInt32 i = 0; i < 1024; ++i)
        in.pushBack(glm::mat4(1.0f));
    MatrixList out;
    for (auto _ : state)
    {
        out.clear();
        code->apply(*scene, in, out, 0.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * in.size());
}
BENCHMARK(BM_CodeAffectorDefaultScript)->Arg(0)->Arg(4)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
