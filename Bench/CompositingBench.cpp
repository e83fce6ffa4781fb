// Temporal anti-aliasing's two passes over the colour image at the player's sizes.

#include "Framework/Application.h"
#include "Framework/Compositing/TAA.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Scene/Scene.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
Application g_application;

void BM_TemporalAntiAliasing(benchmark::State& state)
{
    const UInt32 width = UInt32(state.range(0)), height = UInt32(state.range(1));
    // The chain stops at the first step that returns non-zero. The buffers are made at the size
    // under test, so each size repeats the whole start-up.
    if (Initialize(16, 8, 1024) != 0 || SamplerState::CreateDefaultSamplerStates() != 0 ||
        TextureCache::Create() != 0 || GeometryBuffer::CreateBuffers(width, height) != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    RenderInterface::BeginFrame();
    // Each array is one texel that glClearTexImage repeats over the image: depth at the far plane,
    // no motion, uniform grey. The passes thus read defined inputs that are the same in every run.
    const float far = 1.0f, zero[4] = {0.0f, 0.0f, 0.0f, 0.0f}, grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glClearTexImage(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
    glClearTexImage(GeometryBuffer::Get(GBUFFER_VELOCITY).m_handle, 0, GL_RGBA, GL_FLOAT, zero);
    glClearTexImage(GeometryBuffer::Get(GBUFFER_COLOR).m_handle, 0, GL_RGBA, GL_FLOAT, grey);
    {
        // The inner scope destroys the system and the scene before the shared resources below are
        // torn down.
        auto scene = std::make_unique<Scene>();
        Compositing::CompositingSystem system;
        system.createComponent<Compositing::TAA>();
        system.postProcess(*scene); // compiles the kernels and makes the history
        // Lets the GPU finish the warm-up, so its work does not count towards the first timed
        // iteration.
        glFinish();
        for (auto _ : state)
        {
            system.postProcess(*scene);
            glFinish();
        }
        // An item is one pixel: 518400 per iteration at 960 x 540 and 2073600 at 1920 x 1080.
        state.SetItemsProcessed(state.iterations() * Int64(width) * height);
    }
    Compositing::TAA::Terminate();
    // From here on the teardown mirrors the start-up chain in reverse.
    GeometryBuffer::DestroyBuffers();
    TextureCache::Destroy();
    SamplerState::DestroyDefaultSamplerStates();
    Terminate();
}
BENCHMARK(BM_TemporalAntiAliasing)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "CompositingBench"); }
