// The colour table, film grain, lens distortion and colour grading as the one link of a camera's
// chain (their pass and, for the three with an output of their own, the copy back), and the depth
// of field in the post-process point, at the player's sizes. The depth of field sees the top third
// of the image far behind the focus and the rest close in front of it, so both fields gather at
// the default largest blur.

#include "Framework/Application.h"
#include "Framework/Compositing/ColorGrading.h"
#include "Framework/Compositing/ColorLUT.h"
#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Compositing/FilmGrading.h"
#include "Framework/Compositing/FilmGrading2.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/ColorLUT.h"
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

// A 33-point table that darkens towards blue, in the scene's table of LUT textures.
ObjectRef<LUT> MakeTable(Scene& scene)
{
    constexpr UInt32 kSize = 33;
    const ObjectRef<LUT> lut = scene.createObject<LUT>();
    Texture3D& texture = Framework::Internal::g_lutTextures[lut->m_id];
    std::vector<UInt8> texels(kSize * kSize * kSize * 4);
    for (UInt32 i = 0; i < kSize * kSize * kSize; ++i)
    {
        const UInt32 r = i % kSize, g = i / kSize % kSize, b = i / (kSize * kSize);
        const UInt8 texel[4] = {UInt8(r * 255 / 40), UInt8(g * 255 / 36), UInt8(b * 255 / 32), 255};
        std::copy(texel, texel + 4, &texels[size_t(i) * 4]);
    }
    if (texture.create(kSize, kSize, kSize, TEXEL_FORMAT_RGBA8, 1) == 0)
        glTextureSubImage3D(texture.m_handle, 0, 0, 0, 0, kSize, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE,
                            texels.data());
    return lut;
}

// Start-up at the size with a ramp in the colour image; every frame makes the effect T on the
// camera if it has none, sets it up once, and runs the post-process point and the chain, timed
// with the GPU finished.
template <typename T, typename SetUp>
void BenchmarkEffect(benchmark::State& state, SetUp&& setUp)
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
    std::vector<float> pixels(size_t(width) * height * 4, 1.0f), depth(size_t(width) * height, 0.999f);
    for (size_t i = 0; i < size_t(width) * height; ++i)
    {
        pixels[i * 4 + 0] = float(i % width) / float(width);
        pixels[i * 4 + 1] = float(i / width) / float(height);
        pixels[i * 4 + 2] = float((i * 7) % 13) / 13.0f; // texture for the blur to work on
    }
    std::fill(depth.begin(), depth.begin() + depth.size() * 2 / 3, 0.95f); // 2 units away; the rest 100
    glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_COLOR).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                        GL_RGBA, GL_FLOAT, pixels.data());
    glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                        GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    const float still[4] = {};
    glClearTexImage(GeometryBuffer::Get(GBUFFER_VELOCITY).m_handle, 0, GL_RGBA, GL_FLOAT, still);
    {
        auto scene = std::make_unique<Scene>();
        const ObjectRef<Camera> camera = scene->createObject<Camera>();
        Compositing::CompositingSystem system;
        T* effect = system.createComponent<T>(camera);
        if (effect == nullptr)
        {
            state.SkipWithError("no component");
            return;
        }
        setUp(*effect, *scene);
        const auto frame = [&] {
            system.postProcess(*scene);
            system.update(*scene, 1.0f / 60.0f);
            glFinish();
        };
        frame(); // compiles the programs
        for (auto _ : state)
            frame();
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

void BM_ColorLUT(benchmark::State& state)
{
    BenchmarkEffect<Compositing::ColorLUT>(state, [](Compositing::ColorLUT& lut, Scene& scene) {
        lut.m_lut = MakeTable(scene);
    });
}

void BM_FilmGrading(benchmark::State& state)
{
    BenchmarkEffect<Compositing::FilmGrading>(state, [](Compositing::FilmGrading&, Scene&) {});
}

void BM_FilmGrading2(benchmark::State& state)
{
    BenchmarkEffect<Compositing::FilmGrading2>(state, [](Compositing::FilmGrading2&, Scene&) {});
}

void BM_ColorGrading(benchmark::State& state)
{
    BenchmarkEffect<Compositing::ColorGrading>(state, [](Compositing::ColorGrading& grading, Scene&) {
        grading.m_saturation = 1.2f;
        grading.m_vignetteBlend = 0.5f;
    });
}

// The node's defaults: 13.5 pixels of blur at infinity and at most 22 at 1920 x 1080.
void BM_DepthOfField(benchmark::State& state)
{
    BenchmarkEffect<Compositing::DepthOfField>(state, [](Compositing::DepthOfField&, Scene&) {});
}

BENCHMARK(BM_ColorLUT)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilmGrading)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilmGrading2)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorGrading)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthOfField)->Args({960, 540})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "CompositingGradingBench"); }
