// The shadow casters of one frame at 960 x 540: the lighting system's pre-draw with 1, 4 and 16
// spot-light casters over a floor with 64 boxes, in each mode (PCF and MSM from 512 maps; the
// raytraced mode with a ray per pixel, its acceleration build included), until the GPU is done.
// The frame's shadow maps and depth pre-pass run untimed before it.

#include "Framework/Lighting/ShadowCaster.h"
#include "Framework/Rendering/TextureCache.h"

#include "FrameBenchSupport.h"
#include "GLBenchContext.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
using namespace ZorvaBench;

void BM_ShadowCasters(benchmark::State& state)
{
    const UInt32 casters = UInt32(state.range(0));
    const auto mode = Lighting::ShadowCaster::ShadowMode(state.range(1));
    if (!StartEngine(960, 540) || TextureCache::Create() != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    {
        auto scene = std::make_unique<Scene>();
        auto system = std::make_unique<Lighting::LightingSystem>();
        AddGeometry(*scene, 64);
        for (UInt32 i = 0; i < casters; ++i)
        {
            ObjectRef<Light> light = scene->createObject<Light>();
            light->m_type = Light::LIGHT_TYPE_SPOT;
            const glm::vec3 position(float(i % 4) * 8.0f - 12.0f, 6.0f, float(i / 4) * 8.0f - 12.0f);
            light->m_matrix = glm::inverse(glm::lookAt(position, position - glm::vec3(0.0f, 6.0f, 1.0f), glm::vec3(0, 1, 0)));
            light->m_outerRadius = 20.0f;
            light->m_spotOuterAngle = 1.6f;
            light->m_color = glm::vec3(1.0f);
            light->m_flags = Light::LIGHT_FLAG_SHADOW_CASTER;
            light->m_shadowMapSize = 512;
            Lighting::ShadowCaster* caster = system->createComponent<Lighting::ShadowCaster>(light);
            if (caster == nullptr)
            {
                state.SkipWithError("no shadow caster");
                break;
            }
            caster->m_shadowMode = mode;
        }
        LookAtTheFloor(960.0f / 540.0f);
        // One frame; the pre-draw's seconds, or a negative value when a step failed.
        const auto frame = [&]() -> double {
            NewFrame();
            system->m_requirements = 0;
            if (system->update(*scene, 0.0f) != 0 || GeometryBuffer::GatherLights(*scene) != 0)
                return -1.0;
            Scene::AssignShadowMaps();
            if (GeometryBuffer::RenderShadowMaps(*scene, scene->allocateRenderInstances()) != 0)
                return -1.0;
            DrawDepth(*scene);
            const auto start = std::chrono::steady_clock::now();
            if (system->preDraw(*scene) != 0)
                return -1.0;
            glFinish();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // Programs compile in the first frames; the structures settle in the next.
        for (int i = 0; i < 3; ++i)
            frame();
        for (auto _ : state)
        {
            const double seconds = frame();
            if (seconds < 0.0)
            {
                state.SkipWithError("a frame failed");
                break;
            }
            state.SetIterationTime(seconds);
        }
        state.counters["casters"] = GeometryBuffer::s_shadowCasterCount;
        for (UInt32 i = 0; i < scene->m_lights.m_count; ++i)
            Scene::ReleaseShadowMap(scene->m_lights.m_objects[i].m_id);
        system->release();
    }
    TextureCache::Destroy();
    StopEngine();
}
BENCHMARK(BM_ShadowCasters)
    ->ArgNames({"casters", "mode"})
    ->ArgsProduct({{1, 4, 16}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
} // namespace

void PrintReport(const Framework::Internal::LogRecord& record, void*)
{
    std::fprintf(stderr, "%s:%u: %s\n", record.m_file, record.m_line, record.m_message);
}

int main(int argc, char** argv)
{
    Framework::Internal::Logger::SetSink(&PrintReport, nullptr);
    return ZorvaBench::RunGLBenchmarks(argc, argv, "ShadowCasterBench");
}
