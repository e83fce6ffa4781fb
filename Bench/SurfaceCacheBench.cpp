// The surface cache on this machine's GL device: one resolve of a global-illumination batch (the
// probe rays of the ray-traced GI's sampling mode 2, the path tracer's rays at half resolution)
// at 960 x 540 and 1920 x 1080, inside a closed room of 12 triangles (a box) and of 100k (a bumpy
// sphere) with a point light; the trace of the same batch alone beside it; and the ageing pass
// over 1,048,576 entries. Each resolve reports its dispatches, the trace's share of its time and
// the caller's rays per second.

#include "BenchMeshes.h"
#include "FrameBenchSupport.h"
#include "GLBenchContext.h"

#include "Framework/Lighting/Internal/SurfaceCache.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Raytracing/Ray.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace ZorvaBench;
using Framework::Lighting::LightingSystem;
using Framework::Lighting::Internal::RayRadiance;
using Framework::Lighting::Internal::SurfaceCache;
using Framework::Raytracing::Ray;
using Framework::Raytracing::RayHit;

namespace
{
struct Resolution
{
    UInt32 width, height;
    UInt32 probeRays, pathRays;
};
const Resolution kResolutions[2] = {{960, 540, 130560, 129600}, {1920, 1080, 522240, 518400}};

// The room: the benchmarks' cube or sphere, made 4 wide, as one render instance.
bool UploadRoom(UInt32 triangleCount, RenderInstance& instance)
{
    std::vector<glm::vec3> positions;
    std::vector<UInt32> indices;
    MakeMesh(triangleCount, positions, indices);
    if (!Upload(positions, indices, instance))
        return false;
    instance.m_worldMatrix = glm::scale(glm::mat4(1.0f), glm::vec3(triangleCount == 12 ? 4.0f : 2.0f));
    instance.m_previousWorldMatrix = instance.m_worldMatrix;
    return true;
}

// A caller's batch: rays from points near the room's middle in every direction, with room for
// as many again behind them.
struct Batch
{
    StorageBuffer<Ray> rays;
    StorageBuffer<UInt32> count;
    StorageBuffer<RayRadiance> radiance;
    StorageBuffer<RayHit> hits; // for the trace alone
    UInt32 size = 0;

    bool create(UInt32 rayCount)
    {
        std::mt19937 random(rayCount);
        std::normal_distribution<float> normal;
        std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
        std::vector<Ray> values(2 * size_t(rayCount), Ray{});
        for (UInt32 i = 0; i < rayCount; ++i)
            values[i] = {{unit(random), unit(random), unit(random)}, 0.0f,
                         glm::normalize(glm::vec3(normal(random), normal(random), normal(random)) + 1e-6f), 100.0f};
        size = rayCount;
        return rays.create(2 * rayCount, CPU_ACCESS_MODE_NONE, values.data()) == 0 &&
               count.create(1, CPU_ACCESS_MODE_NONE, &size) == 0 && radiance.create(2 * rayCount) == 0 &&
               hits.create(2 * rayCount) == 0;
    }
    SurfaceCache::Descriptor descriptor()
    {
        return {rays, count, SurfaceCache::s_emptyBuffer, radiance};
    }
};

// The lighting system over one room, its stream built once (the rooms do not move).
struct Room
{
    std::unique_ptr<LightingSystem> system = std::make_unique<LightingSystem>();
    std::unique_ptr<Scene> scene = std::make_unique<Scene>();
    RenderInstance instance{};

    bool build()
    {
        Raytracing::TriangleStream& stream = system->m_triangleStream;
        if (!stream.m_triangleCountBuffer.isCreated() && stream.create() != 0)
            return false;
        return stream.clear() == 0 && stream.capture(&instance, 1) == 0 && system->m_accelerationStructure.build(stream) == 0;
    }
};

// Made on first use, freed before the engine stops.
std::map<UInt32, std::unique_ptr<Room>> g_rooms;
std::map<UInt32, std::unique_ptr<Batch>> g_batches;

Room* GetRoom(UInt32 triangleCount)
{
    std::unique_ptr<Room>& room = g_rooms[triangleCount];
    if (room)
        return room.get();
    room = std::make_unique<Room>();
    if (!UploadRoom(triangleCount, room->instance))
        return nullptr;
    // The stream grows to the room's triangles five frames after its first capture.
    for (UInt32 frame = 0; frame < 7; ++frame)
    {
        NewFrame();
        if (!room->build())
            return nullptr;
    }
    ObjectRef<Light> light = room->scene->createObject<Light>();
    light->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 1.0f, 0.2f));
    room->system->m_surfaceCache.m_lightSampling.m_lights.pushBack(light);
    return room.get();
}

Batch* GetBatch(UInt32 rayCount)
{
    std::unique_ptr<Batch>& batch = g_batches[rayCount];
    if (!batch)
    {
        batch = std::make_unique<Batch>();
        if (!batch->create(rayCount))
            return nullptr;
    }
    return batch.get();
}

// Camera and render size of the resolution: the cache's cells follow both.
void UseResolution(const Resolution& resolution)
{
    if (GeometryBuffer::GetBufferWidth() != resolution.width)
        GeometryBuffer::CreateBuffers(resolution.width, resolution.height);
    s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    s_currentCamera.m_eye = glm::vec3(0.0f, 0.0f, 1.0f);
    s_currentCamera.m_target = glm::vec3(0.0f);
    s_currentCamera.m_fieldOfView = 1.0471976f;
    s_currentCamera.m_aspectRatio = float(resolution.width) / float(resolution.height);
}

// Args: resolution (0: 960 x 540, 1: 1920 x 1080), batch (0: GI probe rays, 1: path rays),
// triangles.
void BM_ResolveRadiance(benchmark::State& state)
{
    const Resolution& resolution = kResolutions[state.range(0)];
    const UInt32 rayCount = state.range(1) == 0 ? resolution.probeRays : resolution.pathRays;
    UseResolution(resolution);
    Room* room = GetRoom(UInt32(state.range(2)));
    Batch* batch = GetBatch(rayCount);
    if (room == nullptr || batch == nullptr)
        return state.SkipWithError("set-up failed");
    SurfaceCache& cache = room->system->m_surfaceCache;
    // A few frames first: the table is made and cleared, the programs compiled, the cache filled.
    UInt32 dispatches = 0;
    for (int frame = 0; frame < 4; ++frame)
    {
        NewFrame();
        if (!room->build() || cache.update(*room->scene) != 0)
            return state.SkipWithError("frame failed");
        const UInt32 before = RenderInterface::s_frameWork.m_dispatches;
        if (cache.resolveRadiance(*room->scene, batch->descriptor()) != 0)
            return state.SkipWithError("resolve failed");
        dispatches = RenderInterface::s_frameWork.m_dispatches - before;
    }
    glFinish();
    for (auto _ : state)
    {
        state.PauseTiming();
        NewFrame();
        if (!room->build() || cache.update(*room->scene) != 0)
            state.SkipWithError("frame failed");
        glFinish();
        state.ResumeTiming();
        if (cache.resolveRadiance(*room->scene, batch->descriptor()) != 0)
            state.SkipWithError("resolve failed");
        glFinish();
    }
    state.counters["dispatches"] = dispatches;
    state.counters["rays"] = rayCount;
    state.SetItemsProcessed(state.iterations() * rayCount);
    // The next argument set may change the capacity or the cell size: start from nothing.
    cache.clear();
}

// The closest-hit trace of the same batch alone: what the resolve's first trace costs.
void BM_TraceBatch(benchmark::State& state)
{
    const Resolution& resolution = kResolutions[state.range(0)];
    const UInt32 rayCount = state.range(1) == 0 ? resolution.probeRays : resolution.pathRays;
    Room* room = GetRoom(UInt32(state.range(2)));
    Batch* batch = GetBatch(rayCount);
    if (room == nullptr || batch == nullptr)
        return state.SkipWithError("set-up failed");
    NewFrame();
    if (!room->build())
        return state.SkipWithError("build failed");
    Raytracing::AccelerationStructure& structure = room->system->m_accelerationStructure;
    for (auto _ : state)
    {
        if (structure.intersectClosest(batch->rays, batch->hits, &batch->count, nullptr) != 0)
            state.SkipWithError("trace failed");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * rayCount);
}

// The ageing pass over the table of 65536 cells of 16 entries.
void BM_UpdateRadiance(benchmark::State& state)
{
    UseResolution(kResolutions[0]);
    Room* room = GetRoom(12);
    Batch* batch = GetBatch(kResolutions[0].probeRays);
    if (room == nullptr || batch == nullptr)
        return state.SkipWithError("set-up failed");
    SurfaceCache& cache = room->system->m_surfaceCache;
    NewFrame();
    if (!room->build() || cache.update(*room->scene) != 0 || cache.resolveRadiance(*room->scene, batch->descriptor()) != 0)
        return state.SkipWithError("resolve failed");
    glFinish();
    for (auto _ : state)
    {
        state.PauseTiming();
        NewFrame();
        state.ResumeTiming();
        if (cache.update(*room->scene) != 0)
            state.SkipWithError("update failed");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * UInt64(cache.m_cellCount) * cache.m_entriesPerCell);
    cache.clear();
}

void ResolveArguments(benchmark::internal::Benchmark* benchmark)
{
    for (int resolution = 0; resolution < 2; ++resolution)
        for (int batch = 0; batch < 2; ++batch)
            for (int triangles : {12, 100000})
                benchmark->Args({resolution, batch, triangles});
}

BENCHMARK(BM_ResolveRadiance)->Apply(ResolveArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TraceBatch)->Apply(ResolveArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateRadiance)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    if (!CreateGLContext("SurfaceCacheBench") || !StartEngine(kResolutions[0].width, kResolutions[0].height))
    {
        std::fprintf(stderr, "no OpenGL 4.5 core context\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rooms.clear();
    g_batches.clear();
    StopEngine();
    return 0;
}
