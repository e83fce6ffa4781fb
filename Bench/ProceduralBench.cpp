// The procedural system's frame: every component's upkeep, then each object's tree compiled into
// its distance function (walk, merge, text, registry entry). Objects of eight components: the six
// solids under the six blending operations, a code snippet and a twist. With and without the
// thread pool's workers; "per_object" is the frame's time divided by the objects.
//
// Steady state moves the solids every frame: the values are packed again, the text is not made
// (the snippets and their parameters are as they were). "New text" flips one component's sign
// every frame, so every object's snippets are merged and its distance function made again.
#include "Framework/Procedurals/ProceduralComponents.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "PoolScope.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals;

namespace
{
struct ProceduralScene
{
    explicit ProceduralScene(UInt32 objectCount)
    {
        Framework::Internal::CreateShaderRegistries();
        m_scene = std::make_unique<Scene>();
        m_system = std::make_unique<ProceduralSystem>();
        for (UInt32 i = 0; i < objectCount; ++i)
        {
            const ObjectRef<Procedural> object = m_scene->createObject<Procedural>();
            for (Int32 shape = 0; shape < ShapeProceduralComponent::SHAPE_COUNT; ++shape)
            {
                auto* component = m_system->createComponent<ShapeProceduralComponent>(object);
                component->m_shape = shape;
                component->m_csg = shape; // union, subtraction, ..., smooth intersection
                component->m_translate = glm::vec3(0.1f * float(shape), 0.0f, 0.0f);
                m_moved.push_back(component);
            }
            auto* code = m_system->createComponent<CodeProceduralComponent>(object);
            code->m_shaderSource = "float main(vec3 p)\r\n{\r\n\treturn length(p) - 0.7;\r\n}\r\n";
            code->m_csg = ProceduralComponentBase::CSG_MORPH;
            m_flipped.push_back(m_system->createComponent<TwistProceduralComponent>(object));
        }
        m_system->update(*m_scene, 0.0f); // builds every snippet
    }

    ~ProceduralScene()
    {
        m_system.reset();
        m_scene.reset();
        Framework::Internal::DestroyShaderRegistries();
    }

    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<ProceduralSystem> m_system;
    std::vector<ProceduralComponentBase*> m_moved;
    std::vector<ProceduralComponentBase*> m_flipped;
};

void SetPerObject(benchmark::State& state, UInt32 objectCount)
{
    state.SetItemsProcessed(state.iterations() * objectCount);
    // Seconds per object, shown with an SI prefix ("2.6u" is 2.6 microseconds).
    state.counters["per_object"] = benchmark::Counter(
        objectCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

// Arguments: objects, worker threads (0: the main thread alone).
static void BM_ProceduralUpdateSteady(benchmark::State& state)
{
    const UInt32 objectCount = static_cast<UInt32>(state.range(0));
    const PoolScope pool(static_cast<UInt32>(state.range(1)));
    ProceduralScene scene(objectCount);
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 0.001f;
        for (ProceduralComponentBase* component : scene.m_moved)
            component->m_translate.y = x;
        scene.m_system->update(*scene.m_scene, 1.0f / 60.0f);
    }
    SetPerObject(state, objectCount);
}
BENCHMARK(BM_ProceduralUpdateSteady)
    ->ArgsProduct({{1, 10, 100}, {0, 4}})
    ->ArgNames({"objects", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

static void BM_ProceduralUpdateNewText(benchmark::State& state)
{
    const UInt32 objectCount = static_cast<UInt32>(state.range(0));
    const PoolScope pool(static_cast<UInt32>(state.range(1)));
    ProceduralScene scene(objectCount);
    for (auto _ : state)
    {
        for (ProceduralComponentBase* component : scene.m_flipped)
            component->m_invertSignedDistance = !component->m_invertSignedDistance;
        scene.m_system->update(*scene.m_scene, 1.0f / 60.0f);
    }
    SetPerObject(state, objectCount);
}
BENCHMARK(BM_ProceduralUpdateNewText)
    ->ArgsProduct({{1, 10, 100}, {0, 4}})
    ->ArgNames({"objects", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
