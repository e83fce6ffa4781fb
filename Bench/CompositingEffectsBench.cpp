// The compositing effects at the player's sizes: the background pass in the deferred-draw point
// (a third of the image empty), and glare, glitch and overlay each as the one link of a camera's
// chain (their pass and the copy back into the colour image).

#include "Framework/Application.h"
#include "Framework/Compositing/BackgroundPass.h"
#include "Framework/Compositing/Glare.h"
#include "Framework/Compositing/Glitch.h"
#include "Framework/Compositing/Overlay.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
Application g_application;

// A colour-generator-like snippet with one vector parameter, as the generator nodes make them.
struct Generator
{
    Generator()
    {
        m_shader.create("void main(in vec3 uvw, inout vec4 color)\r\n{\r\n"
                        "    color = mix(color, Color, uvw.x);\r\n}\r\n");
        m_bindings.grow(1);
        m_bindings.m_data[0].m_type = Procedurals::Internal::BINDING_VECTOR;
        std::snprintf(m_bindings.m_data[0].m_name, sizeof(m_bindings.m_data[0].m_name), "Color");
        for (float& c : m_bindings.m_data[0].m_value.m_vector)
            c = 0.5f;
    }
    Procedurals::Internal::GeneratorSlot slot() { return {&m_shader, &m_bindings}; }

    Rendering::Shader m_shader;
    Procedurals::Internal::Bindings m_bindings;
};

// Start-up at the size, a grey colour image with a bright square (for the glare) and a depth
// image with geometry over two thirds of it; `run` is timed per frame, with the GPU finished.
template <typename Run>
void BenchmarkFrames(benchmark::State& state, Run&& run)
{
    const UInt32 width = UInt32(state.range(0)), height = UInt32(state.range(1));
    if (Initialize(16, 8, 1 << 16) != 0 || VertexDataStore::Create(64, 64, 16, 16) != 0 ||
        SamplerState::CreateDefaultSamplerStates() != 0 || Scene::CreateDefaultMeshes() != 0 ||
        TextureCache::Create() != 0 || GeometryBuffer::CreateBuffers(width, height) != 0)
    {
        state.SkipWithError("start-up failed");
        return;
    }
    RenderInterface::BeginFrame();
    const float grey[4] = {0.3f, 0.3f, 0.3f, 1.0f}, bright[4] = {20.0f, 20.0f, 20.0f, 1.0f};
    const GLuint color = GeometryBuffer::Get(GBUFFER_COLOR).m_handle;
    glClearTexImage(color, 0, GL_RGBA, GL_FLOAT, grey);
    glClearTexSubImage(color, 0, GLint(width / 2), GLint(height / 2), 0, 16, 16, 1, GL_RGBA, GL_FLOAT, bright);
    std::vector<float> depth(size_t(width) * height, 1.0f);
    std::fill(depth.begin() + depth.size() / 3, depth.end(), 0.5f);
    glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                        GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    {
        auto scene = std::make_unique<Scene>();
        const ObjectRef<Camera> camera = scene->createObject<Camera>();
        Compositing::CompositingSystem system;
        Generator generator;
        run(system, *scene, camera, generator); // compiles the programs
        glFinish();
        for (auto _ : state)
        {
            run(system, *scene, camera, generator);
            glFinish();
        }
        state.SetItemsProcessed(state.iterations() * Int64(width) * height);
    }
    GraphicsPipelineState::ClearCachedPipelineStateObjects();
    GeometryBuffer::DestroyBuffers();
    TextureCache::Destroy();
    Scene::DestroyDefaultMeshes();
    SamplerState::DestroyDefaultSamplerStates();
    VertexDataStore::Destroy();
    Terminate();
}

// One per-camera effect T on the camera, made on the first frame; every frame runs the chain.
template <typename T>
void BenchmarkEffect(benchmark::State& state, bool withGenerator = false)
{
    BenchmarkFrames(state, [withGenerator](Compositing::CompositingSystem& system, Scene& scene,
                                           const ObjectRef<Camera>& camera, Generator& generator) {
        if (system.m_cameraComponents.size() == 0)
        {
            T* effect = system.createComponent<T>(camera);
            if (effect != nullptr && withGenerator)
                effect->m_generators.pushBack(generator.slot());
        }
        system.postProcess(scene);
        system.update(scene, 1.0f / 60.0f);
    });
}

void BM_BackgroundPass(benchmark::State& state)
{
    BenchmarkFrames(state, [](Compositing::CompositingSystem& system, Scene& scene, const ObjectRef<Camera>&,
                              Generator& generator) {
        if (system.m_compositeComponents.isEmpty())
            if (auto* pass = system.createComponent<Compositing::BackgroundPass>())
                pass->m_generators.pushBack(generator.slot());
        system.drawDeferred(scene);
    });
}

void BM_Glare(benchmark::State& state) { BenchmarkEffect<Compositing::Glare>(state); }
void BM_Glitch(benchmark::State& state) { BenchmarkEffect<Compositing::Glitch>(state); }
void BM_Overlay(benchmark::State& state) { BenchmarkEffect<Compositing::Overlay>(state, true); }

BENCHMARK(BM_BackgroundPass)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glare)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glitch)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overlay)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "CompositingEffectsBench"); }
