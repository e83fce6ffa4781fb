// The triangle stream's capture, the brickmap's build and closest-hit tracing on this machine's GL
// device, for scenes of 12, 100k and 1M triangles (a cube; tessellated, slightly bumpy spheres). The
// traces report the processor time of the whole process (the driver's threads included) beside the
// wall time, which other work on the machine makes swing.

#include "Framework/Application.h"
#include "Framework/Raytracing/Brickmap.h"
#include "Framework/Raytracing/Ray.h"
#include "Framework/Raytracing/TriangleStream.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/RenderInstance.h"

#include "BenchMeshes.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <glm/glm.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace Framework;
using namespace Framework::Raytracing;
using namespace Framework::Rendering;
using ZorvaBench::MakeMesh;
using ZorvaBench::Upload;

namespace
{
// The render interface reads the frame index and window size from the running application.
Application g_application;

void NextFrame() { ZorvaBench::NextFrame(g_application); }

// One scene: its mesh in the vertex data store, one instance, a stream grown to fit it.
struct Scene
{
    RenderInstance instance{};
    TriangleStream stream;
    Brickmap brickmap;
    StorageBuffer<Ray> rays;
    StorageBuffer<RayHit> hits;
    StorageBuffer<Ray> roomRays;
    StorageBuffer<UInt32> occlusion;
};

// A random point of the unit ball, not too near its centre: normalised, a uniform direction.
glm::vec3 RandomInBall(std::mt19937& random, std::uniform_real_distribution<float>& unit)
{
    glm::vec3 d;
    do
        d = glm::vec3(unit(random), unit(random), unit(random));
    while (glm::dot(d, d) < 0.01f || glm::dot(d, d) > 1.0f);
    return d;
}

// Rays from a sphere of radius 3 at random points of the box [-1.2, 1.2]^3: most hit.
std::vector<Ray> MakeRays(UInt32 count)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Ray> rays(count);
    for (Ray& ray : rays)
    {
        const glm::vec3 origin = 3.0f * glm::normalize(RandomInBall(random, unit));
        const glm::vec3 target = 1.2f * glm::vec3(unit(random), unit(random), unit(random));
        ray = {origin, 0.0f, glm::normalize(target - origin), 100.0f};
    }
    return rays;
}

// Rays from points inside the box [-0.9, 0.9]^3 in random directions, as the lighting's secondary
// rays leave a room's walls: every ray ends on the inside of the cube.
std::vector<Ray> MakeRoomRays(UInt32 count)
{
    std::mt19937 random(12);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Ray> rays(count);
    for (Ray& ray : rays)
    {
        const glm::vec3 direction = glm::normalize(RandomInBall(random, unit));
        const glm::vec3 origin = 0.9f * glm::vec3(unit(random), unit(random), unit(random));
        ray = {origin, 0.0f, direction, 100.0f};
    }
    return rays;
}

constexpr UInt32 kRayCount = 1u << 16;

// A new frame's clear and capture, as the lighting system makes them.
bool Capture(Scene& scene)
{
    NextFrame();
    return scene.stream.clear() == 0 && scene.stream.capture(&scene.instance, 1) == 0;
}

// Built once per triangle count; the stream is captured over enough frames to have grown to fit.
Scene* GetScene(UInt32 triangleCount)
{
    static std::map<UInt32, std::unique_ptr<Scene>> s_scenes;
    std::unique_ptr<Scene>& scene = s_scenes[triangleCount];
    if (scene)
        return scene.get();
    scene = std::make_unique<Scene>();
    std::vector<glm::vec3> positions;
    std::vector<UInt32> indices;
    MakeMesh(triangleCount, positions, indices);
    if (!Upload(positions, indices, scene->instance) || scene->stream.create() != 0)
        return nullptr;
    for (UInt32 frame = 0; frame < 7 && scene->stream.getCapacity() < triangleCount; ++frame)
        if (!Capture(*scene))
            return nullptr;
    const std::vector<Ray> rays = MakeRays(kRayCount);
    const std::vector<Ray> roomRays = MakeRoomRays(kRayCount);
    if (scene->rays.create(kRayCount, CPU_ACCESS_MODE_NONE, rays.data()) != 0 || scene->hits.create(kRayCount) != 0 ||
        scene->roomRays.create(kRayCount, CPU_ACCESS_MODE_NONE, roomRays.data()) != 0 ||
        scene->occlusion.create(kRayCount) != 0)
        return nullptr;
    return scene.get();
}

void BM_TriangleStreamCapture(benchmark::State& state)
{
    Scene* scene = GetScene(UInt32(state.range(0)));
    if (scene == nullptr)
        return state.SkipWithError("scene set-up failed");
    for (auto _ : state)
    {
        if (!Capture(*scene))
            state.SkipWithError("capture failed");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BrickmapBuild(benchmark::State& state)
{
    Scene* scene = GetScene(UInt32(state.range(0)));
    if (scene == nullptr)
        return state.SkipWithError("scene set-up failed");
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!Capture(*scene))
            state.SkipWithError("capture failed");
        glFinish();
        state.ResumeTiming();
        if (scene->brickmap.build(scene->stream) != 0)
            state.SkipWithError("build failed");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BrickmapTraceClosest(benchmark::State& state)
{
    Scene* scene = GetScene(UInt32(state.range(0)));
    if (scene == nullptr)
        return state.SkipWithError("scene set-up failed");
    if (!Capture(*scene) || scene->brickmap.build(scene->stream) != 0)
        return state.SkipWithError("build failed");
    glFinish();
    for (auto _ : state)
    {
        if (scene->brickmap.intersectClosest(scene->rays, scene->hits, nullptr, nullptr) != 0)
            state.SkipWithError("trace failed");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kRayCount);
}

// The cube seen from inside, as a room: closest hits and any-hit queries (the surface cache's and
// light sampling's traces of the lighting's rooms).
void BM_BrickmapTraceRoom(benchmark::State& state)
{
    Scene* scene = GetScene(12);
    if (scene == nullptr)
        return state.SkipWithError("scene set-up failed");
    if (!Capture(*scene) || scene->brickmap.build(scene->stream) != 0)
        return state.SkipWithError("build failed");
    glFinish();
    const bool any = state.range(0) != 0;
    for (auto _ : state)
    {
        const ErrorCode code = any ? scene->brickmap.intersectAny(scene->roomRays, scene->occlusion, nullptr, nullptr)
                                   : scene->brickmap.intersectClosest(scene->roomRays, scene->hits, nullptr, nullptr);
        if (code != 0)
            state.SkipWithError("trace failed");
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kRayCount);
}

BENCHMARK(BM_TriangleStreamCapture)->Arg(12)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrickmapBuild)->Arg(12)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BrickmapBuild)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrickmapTraceRoom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BrickmapTraceClosest)->Arg(12)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
} // namespace

int main(int argc, char** argv)
{
    if (!ZorvaBench::CreateGLContext("RaytracingBench") || Initialize(256, 256, 1 << 22) != 0 ||
        VertexDataStore::Create(1u << 20, 1u << 22, 16, 256) != 0)
    {
        std::fprintf(stderr, "no OpenGL 4.5 core context\n");
        return 1;
    }
    RenderInterface::BeginFrame();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    VertexDataStore::Destroy();
    Terminate();
    return 0;
}
