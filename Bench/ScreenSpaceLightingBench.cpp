// The screen-space lighting passes at the player's sizes over a glossy floor filling the image:
// the depth hierarchy, the reflections (every pixel traces), the ambient occlusion and the fog.

#include "Framework/Application.h"
#include "Framework/Lighting/FogScattering.h"
#include "Framework/Lighting/SSAO.h"
#include "Framework/Lighting/SSR.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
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

// The values travel as the first benchmark argument and are cast back to Pass in
// BM_ScreenSpaceLighting.
enum Pass
{
    PASS_DEPTH_HIERARCHY,
    PASS_REFLECTIONS,
    PASS_OCCLUSION,
    PASS_FOG,
};

// A floor seen from above at a slant: depth rising from the bottom row to the top, glossy.
bool StartUp(UInt32 width, UInt32 height)
{
    g_application.m_windowWidth = width;
    g_application.m_windowHeight = height;
    // The chain stops at the first step that reports a nonzero code, so later steps run only when
    // the earlier ones succeeded.
    if (Initialize(256, 64, 1 << 20) != 0 || VertexDataStore::Create(4096, 4096, 16, 64) != 0 ||
        SamplerState::CreateDefaultSamplerStates() != 0 || Scene::CreateDefaultMeshes() != 0 ||
        TextureCache::Create() != 0 || GeometryBuffer::CreateBuffers(width, height) != 0)
        return false;
    // This frame stays open until ShutDown ends it, so all iterations of one run fall inside a
    // single engine frame.
    RenderInterface::BeginFrame();
    s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    s_currentCamera.m_eye = glm::vec3(0.0f, 2.0f, 4.0f);
    s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, -4.0f);
    s_currentCamera.m_aspectRatio = float(width) / float(height);
    std::vector<float> depth(size_t(width) * height);
    // At height 540, row 0 gets 0.9 and row 539 gets 0.9 + 0.0999 * 539 / 540, about 0.9997. The
    // depth stays below 1, so no row sits on the far plane.
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
            depth[size_t(y) * width + x] = 0.9f + 0.0999f * float(y) / float(height);
    glTextureSubImage2D(GeometryBuffer::Get(GBUFFER_DEPTH).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                        GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    // The value in up is the vector (0, 1, 0) after v * 0.5 + 0.5, giving 0.5, 1, 0.5.
    const float details[4] = {0.04f, 0.04f, 0.04f, 0.1f}, zero[4] = {}, grey[4] = {0.5f, 0.5f, 0.5f, 1.0f},
                up[4] = {0.5f, 1.0f, 0.5f, 1.0f};
    glClearTexImage(GeometryBuffer::Get(GBUFFER_NORMAL).m_handle, 0, GL_RGBA, GL_FLOAT, up);
    // Current and previous details get the same values, which matches the zero velocity cleared
    // below: nothing moved between frames.
    for (UInt32 image : {GBUFFER_DETAILS, GBUFFER_PREVIOUS_DETAILS})
        glClearTexImage(GeometryBuffer::Get(image).m_handle, 0, GL_RGBA, GL_FLOAT, details);
    glClearTexImage(GeometryBuffer::Get(GBUFFER_VELOCITY).m_handle, 0, GL_RGBA, GL_FLOAT, zero);
    glClearTexImage(GeometryBuffer::Get(GBUFFER_COLOR).m_handle, 0, GL_RGBA, GL_FLOAT, grey);
    return true;
}

// Closes the frame StartUp opened, then releases what it created. The default meshes go before the
// vertex data store, and Terminate comes last.
void ShutDown()
{
    RenderInterface::EndFrame();
    TextureCache::Destroy();
    Scene::DestroyDefaultMeshes();
    GeometryBuffer::DestroyBuffers();
    SamplerState::DestroyDefaultSamplerStates();
    VertexDataStore::Destroy();
    Terminate();
}

void BM_ScreenSpaceLighting(benchmark::State& state)
{
    const Pass pass = Pass(state.range(0));
    const UInt32 width = UInt32(state.range(1)), height = UInt32(state.range(2));
    if (!StartUp(width, height))
    {
        state.SkipWithError("start-up failed");
        return;
    }
    {
        // The inner block makes the scene, the system and the passes go out of scope before
        // ShutDown takes the engine down.
        auto scene = std::make_unique<Scene>();
        Lighting::LightingSystem system;
        Lighting::FogScattering fog(&system);
        Lighting::SSAO occlusion(&system);
        // Reflections run as a component of the system, through its update and draw calls. The
        // other passes are called directly, so the component is left out of their runs.
        if (pass == PASS_REFLECTIONS)
            system.createComponent<Lighting::SSR>();
        auto frame = [&] {
            if (pass == PASS_DEPTH_HIERARCHY)
                return system.m_hzb.create(GeometryBuffer::Get(GBUFFER_DEPTH));
            if (pass == PASS_FOG)
                return fog.postProcess(*scene);
            if (pass == PASS_OCCLUSION)
                return occlusion.preDraw(*scene);
            // Reset before each update, so nothing set in the previous frame carries over.
            system.m_requirements = 0;
            ErrorCode code = system.update(*scene, 0.0f);
            // Each stage runs only if the one before returned 0, and the first error code is what
            // the frame returns.
            if (code == 0)
                code = system.preDraw(*scene);
            return code != 0 ? code : system.drawDeferred(*scene);
        };
        // After SkipWithError the timed loop runs no iterations, but control still reaches the
        // release and ShutDown below.
        if (frame() != 0) // compiles the kernels and makes the resources
            state.SkipWithError("the pass failed");
        // Drains the GPU work of the warm-up frame, which would otherwise be charged to the first
        // iteration.
        glFinish();
        for (auto _ : state)
        {
            frame();
            // GL calls only queue work, so the wait makes the time cover the GPU's part.
            glFinish();
        }
        // Items are pixels: 1920 x 1080 counts 2,073,600 per iteration.
        state.SetItemsProcessed(state.iterations() * Int64(width) * height);
        system.release();
    }
    // A static outlives this run, so it is put back to 1 for the next argument set.
    GeometryBuffer::s_useSpecularIBL = 1;
    ShutDown();
}
BENCHMARK(BM_ScreenSpaceLighting)
    ->ArgNames({"pass", "width", "height"})
    ->Args({PASS_DEPTH_HIERARCHY, 960, 540})
    ->Args({PASS_DEPTH_HIERARCHY, 1920, 1080})
    ->Args({PASS_REFLECTIONS, 960, 540})
    ->Args({PASS_REFLECTIONS, 1920, 1080})
    ->Args({PASS_OCCLUSION, 960, 540})
    ->Args({PASS_OCCLUSION, 1920, 1080})
    ->Args({PASS_FOG, 960, 540})
    ->Args({PASS_FOG, 1920, 1080})
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "ScreenSpaceLightingBench"); }
