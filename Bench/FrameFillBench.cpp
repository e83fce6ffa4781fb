// One frame fill of a cube under the procedural sky at 960 x 540 and 1920 x 1080, until the GPU is
// done: the whole frame, and the same frame with the GPU waited for at every timed stage's ends,
// which gives each stage's time (llvmpipe's timer queries cannot be trusted). Also a frame whose
// sky changes, so the light probes are rendered again, and one with the alpha resolve of a
// stochastically dissolving cube.

#include "Framework/Application.h"
#include "Framework/OS.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GpuTimer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/SkyRenderer.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/ThreadPool.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
Application g_application;

enum Variant : int64_t
{
    VARIANT_FRAME,          // the frame as the player renders it
    VARIANT_STAGES,         // with the GPU waited for around every timed stage
    VARIANT_SKY_CHANGES,    // the probes rendered again every frame
    VARIANT_ALPHA_RESOLVE,  // a stochastic cube and the alpha resolve
};

const char* const kStageNames[GeometryBuffer::FILL_STAGE_COUNT] = {"depth_ms",   "culling_ms", "predraw_ms",
                                                                   "main_ms",    "sky_ms",     "second_ms"};

struct StageTimes
{
    double m_seconds[GeometryBuffer::FILL_STAGE_COUNT] = {};
    std::chrono::steady_clock::time_point m_begin;
};

void ObserveStage(GeometryBuffer::FillStage stage, bool begins, void* userData)
{
    auto& times = *static_cast<StageTimes*>(userData);
    glFinish();
    const auto now = std::chrono::steady_clock::now();
    if (begins)
        times.m_begin = now;
    else
        times.m_seconds[stage] += std::chrono::duration<double>(now - times.m_begin).count();
}

bool StartUp(UInt32 width, UInt32 height)
{
    g_application.m_windowWidth = width;
    g_application.m_windowHeight = height;
    g_application.m_frameIndex = 0;
    // Destroying the geometry buffer keeps its flags: each run makes its lazy groups anew.
    GeometryBuffer::s_allocFlags = 0xF;
    if (Initialize(4096, 256, 1 << 22) != 0 || VertexDataStore::Create(1 << 16, 1 << 16, 16, 4096) != 0 ||
        GeometryBuffer::CreateBuffers(width, height) != 0 || SamplerState::CreateDefaultSamplerStates() != 0 ||
        Scene::CreateDefaultMeshes() != 0 || TextureCache::Create() != 0)
        return false;
    GpuTimer::CreateQueries();
    ThreadPool::Create(std::max(2u, std::thread::hardware_concurrency()));
    RenderInterface::BeginFrame();
    return true;
}

void ShutDown()
{
    ThreadPool::Destroy();
    // The cached states hold framebuffers of this run's images, as at a resize.
    GraphicsPipelineState::ClearCachedPipelineStateObjects();
    ComputePipelineState::ClearCachedPipelineStateObjects();
    GpuTimer::DestroyQueries();
    GeometryBuffer::FreeScratchArrays();
    TextureCache::Destroy();
    Scene::DestroyDefaultMeshes();
    SamplerState::DestroyDefaultSamplerStates();
    GeometryBuffer::DestroyBuffers();
    VertexDataStore::Destroy();
    Terminate();
}

// The cube of the fill's tests, seen the same way.
void BuildScene(Scene& scene, bool stochastic)
{
    const ObjectRef<Mesh> cube = scene.createCubeMesh();
    const ObjectRef<Transform> transform = scene.createObject<Transform>();
    transform->m_matrix = glm::scale(glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0.0f, 1.0f, 0.0f)), glm::vec3(0.6f));
    transform->m_previousMatrix = transform->m_matrix;
    const ObjectRef<Instance> instance = scene.createObject<Instance>();
    instance->m_mesh = cube;
    instance->m_transform = transform;
    if (stochastic)
    {
        const ObjectRef<Material> material = scene.createObject<Material>();
        material->m_opacity = 0.5f;
        cube->m_material = material;
        cube->m_flags |= Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE;
    }
    scene.createObject<Sky>();

    Camera& camera = s_currentCamera;
    camera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    camera.m_flags = 0;
    camera.m_eye = glm::vec3(0.0f, 0.9f, 3.2f);
    camera.m_target = glm::vec3(0.0f, 0.25f, 0.0f);
    camera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
    camera.m_aspectRatio = float(g_application.m_windowWidth) / float(g_application.m_windowHeight);
    camera.m_fieldOfView = 0.9f;
    camera.m_near = 0.1f;
    camera.m_far = 100.0f;
}

ErrorCode Fill(Scene& scene)
{
    RenderInterface::EndFrame();
    ++g_application.m_frameIndex;
    RenderInterface::BeginFrame();
    GeometryBuffer::RewindScratchArrays();
    static const GeometryBuffer::DrawCallbacks kNoCallbacks = {nullptr, nullptr, nullptr, nullptr};
    const ErrorCode code = GeometryBuffer::FillBuffers(scene, kNoCallbacks);
    glFinish();
    return code;
}

void BM_FillBuffers(benchmark::State& state)
{
    const UInt32 width = UInt32(state.range(0));
    const UInt32 height = UInt32(state.range(1));
    const Variant variant = Variant(state.range(2));
    if (!StartUp(width, height))
    {
        state.SkipWithError("start-up failed");
        return;
    }
    auto scene = std::make_unique<Scene>();
    BuildScene(*scene, variant == VARIANT_ALPHA_RESOLVE);
    GeometryBuffer::s_useAlphaResolve = variant == VARIANT_ALPHA_RESOLVE ? 1 : 0;
    // The first frames compile every variant and render the probes.
    for (int i = 0; i < 3; ++i)
        if (Fill(*scene) != 0)
            state.SkipWithError("the fill failed");

    StageTimes times;
    if (variant == VARIANT_STAGES)
    {
        GeometryBuffer::s_stageObserver = &ObserveStage;
        GeometryBuffer::s_stageObserverData = &times;
    }
    RenderInterface::WorkCounts work;
    Sky& sky = scene->getPool<Sky>().m_objects[0];
    for (auto _ : state)
    {
        if (variant == VARIANT_SKY_CHANGES)
            sky.m_sunAzimuth = std::fmod(sky.m_sunAzimuth + 0.01f, 1.0f);
        if (Fill(*scene) != 0)
        {
            state.SkipWithError("the fill failed");
            break;
        }
        work = RenderInterface::s_frameWork;
    }
    GeometryBuffer::s_stageObserver = nullptr;
    GeometryBuffer::s_stageObserverData = nullptr;
    GeometryBuffer::s_useAlphaResolve = 0;

    state.SetItemsProcessed(state.iterations() * UInt64(width) * height);
    state.counters["dispatches"] = work.m_dispatches;
    state.counters["draws"] = work.m_draws;
    if (variant == VARIANT_STAGES && state.iterations() != 0)
        for (UInt32 i = 0; i < GeometryBuffer::FILL_STAGE_COUNT; ++i)
            state.counters[kStageNames[i]] = times.m_seconds[i] * 1000.0 / double(state.iterations());
    scene.reset();
    ShutDown();
}
BENCHMARK(BM_FillBuffers)
    ->ArgNames({"width", "height", "variant"})
    ->Args({960, 540, VARIANT_FRAME})
    ->Args({960, 540, VARIANT_STAGES})
    ->Args({960, 540, VARIANT_SKY_CHANGES})
    ->Args({960, 540, VARIANT_ALPHA_RESOLVE})
    ->Args({1920, 1080, VARIANT_FRAME})
    ->Args({1920, 1080, VARIANT_STAGES})
    ->Args({1920, 1080, VARIANT_ALPHA_RESOLVE})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    if (!ZorvaBench::CreateGLContext("FrameFillBench"))
    {
        std::fprintf(stderr, "no OpenGL 4.5 core context\n");
        return 1;
    }
    // A failing fill says why.
    Framework::Internal::Logger::SetSink(
        [](const Framework::Internal::LogRecord& record, void*) {
            std::fprintf(stderr, "%s:%u: %s\n", record.m_file, record.m_line, record.m_message);
        },
        nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
