// The geometry system's frame on the CPU for many meshes, and the normals pass on the GPU for
// meshes of growing size.

#include "Framework/Application.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Geometry;
using namespace Framework::Rendering;

namespace
{
Application g_application;

class IdleGenerator : public MeshGeneratorBase
{
public:
    IdleGenerator(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
        : MeshGeneratorBase(mesh, system, &GetTypeRecord<MeshGeneratorBase>())
    {
    }
    ErrorCode generate(Scene&) override { return 0; }
};

// Counts as a displacer that moves vertices but gets no storage, so the normals pass is asked
// for and finds nothing to do: the frame's bookkeeping without GPU work.
class IdleDisplacer : public MeshDisplacerBase
{
public:
    IdleDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
        : MeshDisplacerBase(mesh, system, &GetTypeRecord<MeshDisplacerBase>())
    {
    }
    ErrorCode displace(Scene&) override { return 0; }
};

// `range(0)` meshes with two generators and two displacers each, every mesh listed by two
// nodes: the purge, the once-per-frame filter, the priority sorts and the calls.
void BM_GeometryUpdate(benchmark::State& state)
{
    const UInt32 count = UInt32(state.range(0));
    auto scene = std::make_unique<Scene>();
    auto system = std::make_unique<GeometrySystem>();
    std::vector<UInt32> ids;
    for (UInt32 i = 0; i < count; ++i)
    {
        const ObjectRef<Mesh> mesh = scene->createObject<Mesh>();
        if (!mesh.isValid())
        {
            state.SkipWithError("mesh pool exhausted");
            return;
        }
        for (float priority : {1.0f, 0.0f})
        {
            system->createComponent<IdleGenerator>(mesh)->m_priority = priority;
            system->createComponent<IdleDisplacer>(mesh)->m_priority = priority;
        }
        ids.push_back(mesh->m_id);
    }
    for (auto _ : state)
    {
        for (int node = 0; node < 2; ++node)
            for (UInt32 id : ids)
                system->m_meshIds.pushBack(id);
        benchmark::DoNotOptimize(system->update(*scene, 0.0f));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_GeometryUpdate)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);

// A displaced sphere of `range(0)` rings and twice as many segments: its normals rebuilt from
// its triangles, until the GPU is done. The stream is written once; every frame rewrites it.
void BM_RegenerateNormals(benchmark::State& state)
{
    const UInt32 rings = UInt32(state.range(0));
    if (Initialize(256, 256, 1 << 22) != 0 || VertexDataStore::Create(1 << 19, 1 << 21, 16, 256) != 0 ||
        Scene::CreateDefaultMeshes() != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    RenderInterface::BeginFrame();
    {
        auto scene = std::make_unique<Scene>();
        GeometrySystem system;
        const ObjectRef<Mesh> sphere = scene->createSphereMesh(rings, 2 * rings);
        VertexDataStore& store = *VertexDataStore::s_instance;
        const DynamicMeshRange stream =
            sphere.isValid() ? Scene::AllocateDynamicMesh(sphere->m_id, sphere->m_indexCount, sphere->m_vertexCount)
                             : DynamicMeshRange{};
        if (!stream.isValid() ||
            RenderInterface::Copy(*store.m_indexBuffer, stream.m_indexStart, *store.m_indexBuffer, sphere->m_firstIndex,
                                  sphere->m_indexCount) != 0 ||
            RenderInterface::Copy(*store.m_vertexBuffer, stream.m_vertexStart, *store.m_vertexBuffer,
                                  sphere->m_baseVertex, sphere->m_vertexCount) != 0)
            state.SkipWithError("the sphere's stream could not be made");
        else
        {
            for (auto _ : state)
            {
                if (system.regenerateNormals(*sphere.get()) != 0)
                {
                    state.SkipWithError("the pass failed");
                    break;
                }
                glFinish();
                RenderInterface::EndFrame();
                RenderInterface::BeginFrame();
            }
            state.counters["vertices"] = double(sphere->m_vertexCount);
            state.counters["triangles"] = double(sphere->m_indexCount / 3);
            state.SetItemsProcessed(state.iterations() * (sphere->m_indexCount / 3));
        }
        scene->clear();
        for (DynamicMesh& record : g_dynamicMeshes)
            record.release();
        g_dynamicMeshes.clear();
        system.release();
    }
    Scene::DestroyDefaultMeshes();
    VertexDataStore::Destroy();
    Terminate();
}
BENCHMARK(BM_RegenerateNormals)->Arg(32)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    if (!ZorvaBench::CreateGLContext("GeometryBench"))
    {
        std::fprintf(stderr, "no OpenGL 4.5 context\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
