// Mesh distance field builds on this machine's GL device: a cube (12 triangles) and spheres of 10k
// and 100k triangles into grids of 64^3 and 128^3, with the dispatches and draws each build makes;
// and a cached field in steady state. Run with LP_NUM_THREADS=2 for a two-core machine's figures.

#include "Framework/Application.h"
#include "Framework/Procedurals/MeshProceduralComponent.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"

#include "BenchMeshes.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace Framework;
using namespace Framework::Procedurals;
using namespace Framework::Rendering;

namespace
{
// GetField builds one scene, mesh instance and field component per triangle count, and the
// benchmarks share them. Each benchmark sets the component's resolution and caching, runs warm-up
// frames, then times installComponentState with one new frame per iteration. Dispatch and draw
// figures are differences of the render interface's running counts around that call. The GL
// context, renderer, vertex store and texture cache must exist first, which main sees to.
Application g_application;

void NextFrame() { ZorvaBench::NextFrame(g_application); }

// One mesh instance in a scene and a mesh field component over it.
struct Field
{
    // Members are destroyed in reverse order, so the system goes before the scene its component
    // works on.
    std::unique_ptr<Framework::Scene> scene = std::make_unique<Framework::Scene>();
    ProceduralSystem system;
    MeshProceduralComponent* component = nullptr;
};

// Fields live in a static map for the whole process, so a mesh is generated and uploaded once and
// then reused at every resolution.
Field* GetField(UInt32 triangleCount)
{
    static std::map<UInt32, std::unique_ptr<Field>> s_fields;
    // The lookup inserts an empty pointer for a new count; holding it by reference lets the
    // assignment below fill the map's own slot.
    std::unique_ptr<Field>& field = s_fields[triangleCount];
    if (field)
        return field.get();
    field = std::make_unique<Field>();
    std::vector<glm::vec3> positions;
    std::vector<UInt32> indices;
    ZorvaBench::MakeMesh(triangleCount, positions, indices);
    RenderInstance record{};
    if (!ZorvaBench::Upload(positions, indices, record))
        return nullptr;
    ObjectRef<Mesh> mesh = field->scene->createObject<Mesh>();
    // The mesh takes over the index range and base vertex that the upload wrote into the record,
    // so it draws straight from the shared store.
    mesh->m_firstIndex = record.m_firstIndex;
    mesh->m_baseVertex = record.m_baseVertex;
    mesh->m_indexCount = record.m_indexCount;
    // The bounds are set by hand rather than computed from the positions, so generated meshes have
    // to fit between -1 and 1 on each axis.
    mesh->m_boundsMin = glm::vec3(-1.0f);
    mesh->m_boundsMax = glm::vec3(1.0f);
    ObjectRef<Instance> instance = field->scene->createObject<Instance>();
    instance->m_mesh = mesh;
    instance->m_flags = 0;
    field->component = field->system.createComponent<MeshProceduralComponent>(field->scene->createObject<Procedural>());
    if (field->component == nullptr)
        return nullptr;
    field->component->m_instances.pushBack(instance);
    return field.get();
}

// Builds until the shared buffers fit (the read-back is five frames late), then times builds.
void BM_MeshFieldBuild(benchmark::State& state)
{
    const UInt32 resolution = UInt32(state.range(0)), triangles = UInt32(state.range(1));
    Field* field = GetField(triangles);
    if (field == nullptr)
        return state.SkipWithError("set-up failed");
    MeshProceduralComponent& component = *field->component;
    // The component is shared between runs, so each run must write its own resolution and caching
    // mode instead of relying on what the last one left.
    component.m_gridResolution = glm::uvec3(resolution);
    component.m_cacheSignedDistance = false;
    // Twelve frames cover the five-frame read-back delay more than twice, which leaves time for a
    // second round of growth.
    for (int frame = 0; frame < 12; ++frame)
    {
        NextFrame();
        if (component.installComponentState(*field->scene) != 0)
            return state.SkipWithError("build failed");
    }
    // Drains the warm-up work so the first timed iteration doesn't wait for it.
    glFinish();
    UInt32 dispatches = 0, draws = 0;
    for (auto _ : state)
    {
        // The frame change is not paused out, so it counts towards the time.
        NextFrame();
        // Taken after the frame change, so the differences below hold this build's work alone. The
        // counters report the last iteration's figures, not a sum or an average.
        const RenderInterface::WorkCounts before = RenderInterface::s_frameWork;
        if (component.installComponentState(*field->scene) != 0)
            state.SkipWithError("build failed");
        Program::FlushMemoryBarrier();
        glFinish();
        dispatches = RenderInterface::s_frameWork.m_dispatches - before.m_dispatches;
        draws = RenderInterface::s_frameWork.m_draws - before.m_draws;
    }
    state.counters["dispatches"] = dispatches;
    state.counters["draws"] = draws;
    // The first factor is widened to 64 bits before multiplying. Items are grid cells: 64^3 is
    // 262,144 and 128^3 is 2,097,152 per build.
    state.SetItemsProcessed(state.iterations() * UInt64(resolution) * resolution * resolution);
}

// A cached field once complete: nothing but the smoothing offset is written.
void BM_MeshFieldCached(benchmark::State& state)
{
    // This is the same 12-triangle field the build benchmark uses, perhaps left at another
    // resolution with caching off.
    Field* field = GetField(12);
    if (field == nullptr)
        return state.SkipWithError("set-up failed");
    MeshProceduralComponent& component = *field->component;
    component.m_gridResolution = glm::uvec3(64);
    component.m_cacheSignedDistance = true;
    // Starts the build over, so the cache is filled for the settings just written; the warm-up
    // frames then complete it before timing begins.
    component.m_buildCycle.restart();
    for (int frame = 0; frame < 12; ++frame)
    {
        NextFrame();
        component.installComponentState(*field->scene);
    }
    glFinish();
    UInt32 dispatches = 0;
    for (auto _ : state)
    {
        NextFrame();
        const UInt32 before = RenderInterface::s_frameWork.m_dispatches;
        component.installComponentState(*field->scene);
        dispatches = RenderInterface::s_frameWork.m_dispatches - before;
    }
    state.counters["dispatches"] = dispatches;
}

// The product gives six runs. The first argument is the resolution, the second the triangle count,
// matching range(0) and range(1).
BENCHMARK(BM_MeshFieldBuild)
    ->ArgsProduct({{64, 128}, {12, 10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MeshFieldCached)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The checks stop at the first failure, so each step runs only when the ones before it
    // succeeded.
    if (!ZorvaBench::CreateGLContext("MeshFieldBench") || Initialize(256, 256, 1 << 24) != 0 ||
        VertexDataStore::Create(1u << 20, 1u << 22, 16, 256) != 0 || TextureCache::Create() != 0)
    {
        std::fprintf(stderr, "no OpenGL 4.5 core context\n");
        return 1;
    }
    // A frame must be open already, because GetField uploads its mesh before the benchmarks reach
    // their first NextFrame.
    RenderInterface::BeginFrame();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
