// The frame's light work on the GPU: gathering, records and tiled culling of 16 to 1024 point
// lights over a floor at 960 x 540 and 1920 x 1080, and one frame of shadow maps for 16 casters
// (96 cube faces) over a scene of 256 boxes.

#include "FrameBenchSupport.h"
#include "GLBenchContext.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
using namespace ZorvaBench;

// Point lights of radius 1.5 to 4.5 spread over the floor, from a fixed sequence.
void AddLights(Scene& scene, UInt32 count)
{
    UInt32 state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return float((state >> 8) & 0xFFFF) / 65535.0f;
    };
    for (UInt32 i = 0; i < count; ++i)
    {
        ObjectRef<Light> light = scene.createObject<Light>();
        light->m_type = Light::LIGHT_TYPE_POINT;
        light->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(next() * 36.0f - 18.0f, 0.3f + next() * 2.0f,
                                                                    next() * 36.0f - 18.0f));
        light->m_innerRadius = 0.0f;
        light->m_outerRadius = 1.5f + next() * 3.0f;
        light->m_color = glm::vec3(1.0f);
    }
}

// Gathering, the records and the nine culling kernels of one frame, until the GPU is done.
void BM_LightCulling(benchmark::State& state)
{
    const UInt32 lights = UInt32(state.range(0)), width = UInt32(state.range(1)), height = UInt32(state.range(2));
    if (!StartEngine(width, height))
    {
        state.SkipWithError("start-up failed");
        return;
    }
    {
        auto scene = std::make_unique<Scene>();
        AddGeometry(*scene, 64);
        AddLights(*scene, lights);
        LookAtTheFloor(float(width) / float(height));
        DrawDepth(*scene);
        UInt32 listed = 0;
        for (auto _ : state)
        {
            NewFrame();
            if (GeometryBuffer::GatherLights(*scene) != 0 || GeometryBuffer::WriteLightRecords() != 0 ||
                GeometryBuffer::CullLights() != 0)
            {
                state.SkipWithError("culling failed");
                break;
            }
            glFinish();
            listed = GeometryBuffer::s_lightCount;
        }
        state.counters["visible lights"] = listed;
        state.SetItemsProcessed(state.iterations() * lights);
    }
    StopEngine();
}
BENCHMARK(BM_LightCulling)
    ->ArgNames({"lights", "width", "height"})
    ->Args({16, 960, 540})
    ->Args({256, 960, 540})
    ->Args({1024, 960, 540})
    ->Args({16, 1920, 1080})
    ->Args({256, 1920, 1080})
    ->Args({1024, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One frame of shadow maps: 16 point-light casters (96 faces of the given size), each face
// capturing and culling the 257 instances again, until the GPU is done.
void BM_ShadowFrame(benchmark::State& state)
{
    const UInt32 mapSize = UInt32(state.range(0));
    if (!StartEngine(960, 540))
    {
        state.SkipWithError("start-up failed");
        return;
    }
    {
        auto scene = std::make_unique<Scene>();
        AddGeometry(*scene, 256);
        for (UInt32 i = 0; i < 16; ++i)
        {
            ObjectRef<Light> light = scene->createObject<Light>();
            light->m_type = Light::LIGHT_TYPE_POINT;
            light->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 4) * 8.0f - 12.0f, 3.0f,
                                                                        float(i / 4) * 8.0f - 12.0f));
            light->m_outerRadius = 12.0f;
            light->m_flags = Light::LIGHT_FLAG_SHADOW_CASTER;
            light->m_shadowMapSize = mapSize;
        }
        LookAtTheFloor(960.0f / 540.0f);
        for (auto _ : state)
        {
            NewFrame();
            for (UInt32 i = 0; i < scene->m_lights.m_count; ++i)
                Scene::RequestShadowMap(scene->m_lights.m_objects[i].m_id);
            GeometryBuffer::GatherLights(*scene);
            Scene::AssignShadowMaps();
            if (GeometryBuffer::RenderShadowMaps(*scene, scene->allocateRenderInstances()) != 0)
            {
                state.SkipWithError("shadow maps failed");
                break;
            }
            glFinish();
        }
        state.counters["casters"] = GeometryBuffer::s_shadowCasterCount;
        state.SetItemsProcessed(state.iterations() * GeometryBuffer::s_shadowCasterCount * 6);
        for (UInt32 i = 0; i < scene->m_lights.m_count; ++i)
            Scene::ReleaseShadowMap(scene->m_lights.m_objects[i].m_id);
    }
    StopEngine();
}
BENCHMARK(BM_ShadowFrame)->ArgName("size")->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

// Reports reach stderr, so a benchmark that stops says why.
void PrintReport(const Framework::Internal::LogRecord& record, void*)
{
    std::fprintf(stderr, "%s:%u: %s\n", record.m_file, record.m_line, record.m_message);
}

int main(int argc, char** argv)
{
    Framework::Internal::Logger::SetSink(&PrintReport, nullptr);
    return ZorvaBench::RunGLBenchmarks(argc, argv, "LightCullingBench");
}
