// GPU-side scene data: the per-frame material flush, steady-state dynamic streams and shape
// meshes streamed through the vertex uploader.
#include "Framework/Application.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/MaterialDataStore.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"

#include "GLBenchContext.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
Application g_application; // the render interface reads the frame index from it

// Render interface, vertex data store and the scene's default resources, per benchmark.
struct SceneData
{
    bool m_ready;
    SceneData()
    {
        m_ready = Initialize(64, 8, 1024) == 0 && VertexDataStore::Create(1 << 16, 1 << 16, 16, 64) == 0 &&
                  Scene::CreateDefaultMeshes() == 0;
        RenderInterface::BeginFrame();
    }
    ~SceneData()
    {
        Scene::DestroyDefaultMeshes();
        VertexDataStore::Destroy();
        Terminate();
    }
};

void MakeMaterials(Scene& scene, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        if (ObjectRef<Material> material = scene.createObject<Material>(); material.isValid())
            material->m_albedo = glm::vec3(float(i) / float(count), 0.5f, 0.25f);
}

// A frame in which no material changed: one pack and one 64-byte comparison per material.
void BM_MaterialFlushUnchanged(benchmark::State& state)
{
    SceneData data;
    Scene scene;
    MakeMaterials(scene, UInt32(state.range(0)));
    if (!data.m_ready || Scene::FlushDataUpdates() != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Scene::FlushDataUpdates());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    scene.clear();
}
BENCHMARK(BM_MaterialFlushUnchanged)->Arg(1024)->Arg(8192);

// Every material changed: packing, the ring upload and one scatter dispatch, finished on the GPU.
void BM_MaterialFlushAllChanged(benchmark::State& state)
{
    SceneData data;
    Scene scene;
    MakeMaterials(scene, UInt32(state.range(0)));
    if (!data.m_ready)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    SlotMap<Material>& pool = scene.getPool<Material>();
    float roughness = 0.0f;
    for (auto _ : state)
    {
        roughness = roughness == 0.0f ? 0.5f : 0.0f;
        for (UInt32 i = 0; i < pool.m_count; ++i)
            pool.m_objects[i].m_roughness = roughness;
        RenderInterface::BeginFrame();
        benchmark::DoNotOptimize(Scene::FlushDataUpdates());
        RenderInterface::EndFrame();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    scene.clear();
}
BENCHMARK(BM_MaterialFlushAllChanged)->Arg(1024)->Arg(8192);

// Skinned meshes in steady state: every mesh asks for its stream each frame, then the frame ends.
void BM_DynamicMeshFrame(benchmark::State& state)
{
    SceneData data;
    const UInt32 meshCount = UInt32(state.range(0));
    if (!data.m_ready)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    UInt32 failures = 0;
    const auto frame = [&] {
        for (UInt32 id = 0; id < meshCount; ++id)
            failures += Scene::AllocateDynamicMesh(id, 3000, 1000).isValid() ? 0 : 1;
        Scene::FlushDynamicMeshes();
    };
    // The first two frames allocate both block pairs (and grow the store); timed is what follows.
    frame();
    frame();
    for (auto _ : state)
        frame();
    if (failures != 0)
        state.SkipWithError("allocation failed");
    state.SetItemsProcessed(state.iterations() * meshCount);
}
BENCHMARK(BM_DynamicMeshFrame)->Arg(16)->Arg(256);

// A 64 x 64 sphere (4096 vertices, 23814 indices) staged through the 1024-element streams.
void BM_CreateSphereMesh(benchmark::State& state)
{
    SceneData data;
    Scene scene;
    if (!data.m_ready)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    for (auto _ : state)
    {
        const ObjectRef<Mesh> sphere = scene.createSphereMesh(64, 64);
        scene.destroyObject(sphere);
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_CreateSphereMesh);
} // namespace

int main(int argc, char** argv)
{
    if (!ZorvaBench::CreateGLContext("SceneDataBench") || ThreadPool::Create(2) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ThreadPool::Destroy();
    return 0;
}
