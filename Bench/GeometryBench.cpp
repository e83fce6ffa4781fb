// The geometry system's frame on the CPU for many meshes; on the GPU the normals pass for meshes of
// growing size, the terrain by patch count, the group by instance count and the noise displacer.

#include "Framework/Application.h"
#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/GroupMeshGenerator.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Geometry/ProceduralMeshGenerator.h"
#include "Framework/Geometry/TerrainMeshGenerator.h"
#include "Framework/Procedurals/ProceduralComponents.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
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

// The renderer, vertex store and default meshes for one GPU benchmark, with a scene and a
// geometry system; each frame ends when the GPU is done with it.
class GpuScope
{
public:
    GpuScope()
    {
        m_ready = Initialize(256, 256, 1 << 22) == 0 && VertexDataStore::Create(1 << 19, 1 << 21, 16, 256) == 0 &&
                  Scene::CreateDefaultMeshes() == 0;
        if (m_ready)
            RenderInterface::BeginFrame();
        m_scene = std::make_unique<Scene>();
        m_system = std::make_unique<GeometrySystem>();
    }
    ~GpuScope()
    {
        m_scene->clear();
        for (DynamicMesh& record : g_dynamicMeshes)
            record.release();
        g_dynamicMeshes.clear();
        g_generatedMeshes.clear();
        m_system->release();
        m_system.reset();
        m_scene.reset();
        Scene::DestroyDefaultMeshes();
        VertexDataStore::Destroy();
        Terminate();
    }

    // Ends the frame once the GPU finished it: counts the frame's dispatches, starts the next.
    void endFrame()
    {
        glFinish();
        m_dispatches += RenderInterface::s_frameWork.m_dispatches;
        RenderInterface::s_frameWork = {};
        g_generatedMeshes.clear();
        RenderInterface::EndFrame();
        RenderInterface::BeginFrame();
    }

    // False, with the benchmark skipped, when the renderer could not start.
    bool isReady(benchmark::State& state) const
    {
        if (!m_ready)
            state.SkipWithError("start-up failed");
        return m_ready;
    }

    // The benchmark's frames: one update of the geometry system over `mesh` each; the dispatches
    // a frame issued as a counter. A first frame outside the timing compiles the programs and grows
    // the stores, which a steady frame does not.
    void runFrames(benchmark::State& state, const ObjectRef<Mesh>& mesh)
    {
        const auto frame = [&] {
            m_system->m_meshIds.pushBack(mesh->m_id);
            const bool done = m_system->update(*m_scene, 0.0f) == 0;
            endFrame();
            return done;
        };
        if (!frame())
        {
            state.SkipWithError("the first update failed");
            return;
        }
        m_dispatches = 0;
        for (auto _ : state)
            if (!frame())
            {
                state.SkipWithError("the update failed");
                break;
            }
        state.counters["dispatches"] = benchmark::Counter(double(m_dispatches), benchmark::Counter::kAvgIterations);
    }

    bool m_ready = false;
    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<GeometrySystem> m_system;
    UInt64 m_dispatches = 0;
};

// Four octaves of 3D noise: what the demo's hills run per height.
constexpr const char kHillsSource[] = "void main(in vec3 uvw, inout vec4 color)\r\n{\r\n"
                                      "    vec2 sum = vec2(0.0f);\r\n    float amplitude = 1.0f, frequency = 9.0f;\r\n"
                                      "    for (int i = 0; i < 4; ++i)\r\n    {\r\n"
                                      "        sum += amplitude * vec2(Perlin4D(vec4(frequency * uvw, 0.0f)), 1.0f);\r\n"
                                      "        amplitude *= 0.5f;\r\n        frequency *= 2.0f;\r\n    }\r\n"
                                      "    color.rgb = vec3(sum.x / sum.y);\r\n}\r\n";

// A displaced sphere of `range(0)` rings and twice as many segments: its normals rebuilt from
// its triangles, until the GPU is done. The stream is written once; every frame rewrites it.
void BM_RegenerateNormals(benchmark::State& state)
{
    const UInt32 rings = UInt32(state.range(0));
    GpuScope gpu;
    if (!gpu.isReady(state))
        return;
    const ObjectRef<Mesh> sphere = gpu.m_scene->createSphereMesh(rings, 2 * rings);
    VertexDataStore& store = *VertexDataStore::s_instance;
    const DynamicMeshRange stream =
        sphere.isValid() ? Scene::AllocateDynamicMesh(sphere->m_id, sphere->m_indexCount, sphere->m_vertexCount)
                         : DynamicMeshRange{};
    if (!stream.isValid() ||
        RenderInterface::Copy(*store.m_indexBuffer, stream.m_indexStart, *store.m_indexBuffer, sphere->m_firstIndex,
                              sphere->m_indexCount) != 0 ||
        RenderInterface::Copy(*store.m_vertexBuffer, stream.m_vertexStart, *store.m_vertexBuffer, sphere->m_baseVertex,
                              sphere->m_vertexCount) != 0)
    {
        state.SkipWithError("the sphere's stream could not be made");
        return;
    }
    for (auto _ : state)
    {
        if (gpu.m_system->regenerateNormals(*sphere.get()) != 0)
        {
            state.SkipWithError("the pass failed");
            break;
        }
        gpu.endFrame();
    }
    state.counters["vertices"] = double(sphere->m_vertexCount);
    state.counters["triangles"] = double(sphere->m_indexCount / 3);
    state.SetItemsProcessed(state.iterations() * (sphere->m_indexCount / 3));
}
BENCHMARK(BM_RegenerateNormals)->Arg(32)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A terrain refined everywhere to depth `range(0)` (4^depth patches) under the hills' noise, its
// normals from the slope at its vertices (`range(1)` 0) or left to the shading pass (1): the
// quadtree, the height function and the two patch kernels, until the GPU is done.
void BM_TerrainGenerate(benchmark::State& state)
{
    GpuScope gpu;
    if (!gpu.isReady(state))
        return;
    const ObjectRef<Mesh> mesh = gpu.m_scene->createObject<Mesh>();
    auto* terrain = gpu.m_system->createComponent<TerrainMeshGenerator>(mesh);
    Shader hills;
    Procedurals::Internal::Bindings bindings;
    if (terrain == nullptr || hills.create(kHillsSource) != 0)
    {
        state.SkipWithError("the terrain could not be made");
        return;
    }
    terrain->m_maxLodCount = UInt32(state.range(0));
    terrain->m_lodThreshold = -1.0f;
    terrain->m_heightScale = 20.0f;
    terrain->m_useDetailedNormals = state.range(1) != 0;
    terrain->m_generators.pushBack({&hills, &bindings});
    gpu.runFrames(state, mesh);
    state.counters["patches"] = double(terrain->m_patches.size());
    state.SetItemsProcessed(state.iterations() * terrain->m_patches.size() * TerrainMeshGenerator::kPatchVertexCount);
}
BENCHMARK(BM_TerrainGenerate)
    ->ArgsProduct({{0, 2, 3, 4, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `range(0)` instances of one 24-vertex cube merged into one mesh, until the GPU is done: the
// same few dispatches whatever the instance count.
void BM_GroupGenerate(benchmark::State& state)
{
    GpuScope gpu;
    if (!gpu.isReady(state))
        return;
    const ObjectRef<Mesh> cube = gpu.m_scene->createCubeMesh();
    const ObjectRef<Mesh> mesh = gpu.m_scene->createObject<Mesh>();
    auto* group = gpu.m_system->createComponent<GroupMeshGenerator>(mesh);
    if (!cube.isValid() || group == nullptr)
    {
        state.SkipWithError("the group could not be made");
        return;
    }
    for (Int64 i = 0; i < state.range(0); ++i)
    {
        Instance record;
        record.m_mesh = cube;
        group->m_instances.pushBack(gpu.m_scene->createObject<Instance>(&record));
    }
    gpu.runFrames(state, mesh);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupGenerate)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sphere of `range(0)` rings displaced by the hills' noise: the index copy, the displacement and
// the normals rebuilt after it, until the GPU is done.
void BM_NoiseDisplace(benchmark::State& state)
{
    const UInt32 rings = UInt32(state.range(0));
    GpuScope gpu;
    if (!gpu.isReady(state))
        return;
    const ObjectRef<Mesh> sphere = gpu.m_scene->createSphereMesh(rings, 2 * rings);
    auto* displacer = sphere.isValid() ? gpu.m_system->createComponent<NoiseMeshDisplacer>(sphere) : nullptr;
    Shader hills;
    Procedurals::Internal::Bindings bindings;
    if (displacer == nullptr || hills.create(kHillsSource) != 0)
    {
        state.SkipWithError("the displacer could not be made");
        return;
    }
    displacer->m_displaceAmount = 0.2f;
    displacer->m_generators.pushBack({&hills, &bindings});
    gpu.runFrames(state, sphere);
    state.counters["vertices"] = double(sphere->m_vertexCount);
    state.SetItemsProcessed(state.iterations() * sphere->m_vertexCount);
}
BENCHMARK(BM_NoiseDisplace)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
// Compute dispatches run on the calling thread on llvmpipe: the time of each, by kernel.
std::map<std::string, double> g_kernelSeconds;
PFNGLDISPATCHCOMPUTEPROC s_dispatchCompute = nullptr;
PFNGLDISPATCHCOMPUTEINDIRECTPROC s_dispatchComputeIndirect = nullptr;

template <typename Dispatch>
void TimeKernel(Dispatch dispatch)
{
    const auto start = std::chrono::steady_clock::now();
    dispatch();
    glFinish();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    g_kernelSeconds[RenderInterface::s_computePipelineState->getKernel()->m_name] += elapsed.count();
}
void GLAPIENTRY TimedDispatch(GLuint x, GLuint y, GLuint z)
{
    TimeKernel([&] { s_dispatchCompute(x, y, z); });
}
void GLAPIENTRY TimedDispatchIndirect(GLintptr offset)
{
    TimeKernel([&] { s_dispatchComputeIndirect(offset); });
}

// The demo's casting over [-1, 1]^3 (a sphere smooth-unioned with a twisted torus, its base cut
// off) meshed at `range(0)`^3, every frame or (`range(1)`) from the cache, until the GPU is done;
// the counters give each kernel's share of a frame.
void BM_ProceduralMesh(benchmark::State& state)
{
    const UInt32 grid = UInt32(state.range(0));
    const bool cached = state.range(1) != 0;
    if (Initialize(256, 256, 1 << 22) != 0 || VertexDataStore::Create(1 << 19, 1 << 21, 16, 256) != 0 ||
        Scene::CreateDefaultMeshes() != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    RenderInterface::BeginFrame();
    {
        using namespace Framework::Procedurals;
        auto scene = std::make_unique<Scene>();
        ProceduralSystem procedurals;
        GeometrySystem system;
        const ObjectRef<Procedural> field = scene->createObject<Procedural>(), twisted = scene->createObject<Procedural>();
        procedurals.createComponent<ShapeProceduralComponent>(field)->m_sphereSize = 0.42f;
        auto* twist = procedurals.createComponent<TwistProceduralComponent>(field);
        twist->m_child = twisted;
        twist->m_twistAmount = 3.0f;
        twist->m_csg = ProceduralComponentBase::CSG_SMOOTH_UNION;
        twist->m_smoothingAmount = 0.3f;
        auto* ring = procedurals.createComponent<ShapeProceduralComponent>(twisted);
        ring->m_shape = ShapeProceduralComponent::SHAPE_TORUS;
        ring->m_torusSize = glm::vec2(0.11f, 0.62f);
        ring->m_rotate = glm::vec3(90.0f, 0.0f, 0.0f);
        auto* cut = procedurals.createComponent<ShapeProceduralComponent>(field);
        cut->m_shape = ShapeProceduralComponent::SHAPE_BOX;
        cut->m_csg = ProceduralComponentBase::CSG_SUBTRACTION;
        cut->m_translate = glm::vec3(0.0f, -1.32f, 0.0f);
        procedurals.update(*scene, 0.0f);

        const ObjectRef<Mesh> mesh = scene->createObject<Mesh>();
        mesh->m_boundsMin = glm::vec3(-1.0f);
        mesh->m_boundsMax = glm::vec3(1.0f);
        auto* generator = system.createComponent<ProceduralMeshGenerator>(mesh);
        generator->m_sdf = field;
        generator->m_gridResolution = glm::uvec3(grid);
        generator->m_cacheTriangles = cached;
        const auto frame = [&] {
            system.m_meshIds.pushBack(mesh->m_id);
            const ErrorCode code = system.update(*scene, 0.0f);
            glFinish();
            RenderInterface::EndFrame();
            ++Application::GetInstance().m_frameIndex;
            RenderInterface::BeginFrame();
            Scene::NewFrame();
            return code;
        };
        for (int warm = 0; warm < 6; ++warm) // compiles the kernels and reads the count back
            frame();
        s_dispatchCompute = __glewDispatchCompute;
        s_dispatchComputeIndirect = __glewDispatchComputeIndirect;
        __glewDispatchCompute = TimedDispatch;
        __glewDispatchComputeIndirect = TimedDispatchIndirect;
        g_kernelSeconds.clear();
        for (auto _ : state)
            if (frame() != 0)
            {
                state.SkipWithError("the generation failed");
                break;
            }
        __glewDispatchCompute = s_dispatchCompute;
        __glewDispatchComputeIndirect = s_dispatchComputeIndirect;
        for (const auto& [kernel, seconds] : g_kernelSeconds)
            state.counters[kernel + "_ms"] = 1000.0 * seconds / double(state.iterations());
        state.counters["triangles"] = double(generator->m_triangleCount);
        state.SetItemsProcessed(state.iterations() * UInt64(grid) * grid * grid);

        scene->clear();
        for (DynamicMesh& record : g_dynamicMeshes)
            record.release();
        g_dynamicMeshes.clear();
        g_generatedMeshes.clear();
        system.release();
        procedurals.release();
    }
    Scene::DestroyDefaultMeshes();
    VertexDataStore::Destroy();
    Terminate();
}
BENCHMARK(BM_ProceduralMesh)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
