// The denoisers at the player's sizes over a still plane filling the image: the diffuse and
// specular filters and the GI denoiser with every tile blurred (noise everywhere) or half of them
// only copied (the right half noise-free), beside a bare pass (one full-screen kernel writing
// every pixel) in the same run. Each reports its dispatches per call.

#include "Framework/Application.h"
#include "Framework/Denoising/DenoisingPrograms.h"
#include "Framework/Denoising/DiffuseDenoiser.h"
#include "Framework/Denoising/GIDenoiser.h"
#include "Framework/Denoising/SpecularDenoiser.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "GLBenchContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The benchmark moves this one object's window size and frame index itself: StartUp sets the size,
// and the timed loop advances the index once per call.
Application g_application;

// The values travel as the first benchmark argument and are cast back in BM_Denoising. The two GI
// passes run the same code and differ only in the input that FillInput makes for them.
enum Pass
{
    PASS_BARE,
    PASS_DIFFUSE,
    PASS_SPECULAR,
    PASS_GI_ALL_BLURRED,
    PASS_GI_HALF_COPIED,
};

// A plane facing the camera at depth 0.98, normals toward it, nothing moving; the previous frame
// the same.
bool StartUp(UInt32 width, UInt32 height)
{
    // The render size is stored before Initialize and CreateBuffers run, so the application and
    // the images agree on it.
    g_application.m_windowWidth = width;
    g_application.m_windowHeight = height;
    if (Initialize(256, 64, 1 << 20) != 0 || VertexDataStore::Create(4096, 4096, 16, 64) != 0 ||
        SamplerState::CreateDefaultSamplerStates() != 0 || TextureCache::Create() != 0 ||
        GeometryBuffer::CreateBuffers(width, height) != 0)
        return false;
    RenderInterface::BeginFrame();
    // The camera fields are filled before the view constants are updated, so that the constants
    // describe this camera and not the one of an earlier run.
    s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
    s_currentCamera.m_eye = glm::vec3(0.0f);
    s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, -1.0f);
    s_currentCamera.m_aspectRatio = float(width) / float(height);
    Rendering::Internal::ViewConstants::GetInstance().update();
    // Mapped from 0..1 to -1..1, {0.5, 0.5, 1} is the direction (0, 0, 1), which points back at an
    // eye in the origin looking down -Z.
    const float depth = 0.98f, zero[4] = {}, toward[4] = {0.5f, 0.5f, 1.0f, 1.0f}, details[4] = {0.04f, 0.04f, 0.04f, 0.5f};
    // Current and previous images get equal values here and in the next two loops, and the
    // velocity is zero. A filter that compares a pixel with its history therefore finds the same
    // surface at the same place.
    for (UInt32 image : {GBUFFER_DEPTH, GBUFFER_PREVIOUS_DEPTH})
        glClearTexImage(GeometryBuffer::Get(image).m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    for (UInt32 image : {GBUFFER_NORMAL, GBUFFER_PREVIOUS_NORMAL})
        glClearTexImage(GeometryBuffer::Get(image).m_handle, 0, GL_RGBA, GL_FLOAT, toward);
    for (UInt32 image : {GBUFFER_DETAILS, GBUFFER_PREVIOUS_DETAILS})
        glClearTexImage(GeometryBuffer::Get(image).m_handle, 0, GL_RGBA, GL_FLOAT, details);
    glClearTexImage(GeometryBuffer::Get(GBUFFER_VELOCITY).m_handle, 0, GL_RGBA, GL_FLOAT, zero);
    return true;
}

// Closes the frame that is still open, either the one StartUp began or the one the last timed
// iteration began, and then takes the engine down. It runs after the denoisers' block in
// BM_Denoising has ended.
void ShutDown()
{
    RenderInterface::EndFrame();
    TextureCache::Destroy();
    GeometryBuffer::DestroyBuffers();
    SamplerState::DestroyDefaultSamplerStates();
    VertexDataStore::Destroy();
    Terminate();
}

// CPU time of every thread of the process (llvmpipe's workers included), in milliseconds: the
// work a call costs, whatever else the machine runs.
double ProcessCpuMilliseconds()
{
    // User and system time are added, with seconds scaled by 1e3 and microseconds by 1e-3. For
    // example 3 s and 750000 us together give 3000 + 750 = 3750 ms.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

// Noise of deviation 0.2 about 0.5 (uniform, from a fixed sequence), constant 0.5 right of
// `noisyWidth`.
void FillInput(Texture2D& input, UInt32 width, UInt32 height, UInt32 noisyWidth)
{
    std::vector<float> texels(size_t(width) * height * 4, 1.0f);
    // The fixed seed gives each run the same noise. The sequence also advances for the constant
    // texels, so the noisy left half of the half-copied input equals the left half of the fully
    // noisy one.
    UInt32 state = 1;
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
            {
                state = state * 1664525u + 1013904223u;
                // The low bits of such a generator repeat quickly, so the top 24 are used. A float
                // holds 24 bits exactly, and dividing by 2^24 gives a value from 0 to just below
                // 1.
                const float uniform = float(state >> 8) / 16777216.0f;
                // A uniform value on 0..1 has deviation 1 / sqrt(12), so the factor sqrt(12)
                // brings it to 1 and 0.2 sets the wanted size. The results lie between about 0.154
                // and 0.846, and alpha keeps the 1 it was filled with.
                texels[(size_t(y) * width + x) * 4 + c] = x < noisyWidth ? 0.5f + 0.2f * std::sqrt(12.0f) * (uniform - 0.5f) : 0.5f;
            }
    glTextureSubImage2D(input.m_handle, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, texels.data());
}

void BM_Denoising(benchmark::State& state)
{
    const Pass pass = Pass(state.range(0));
    const UInt32 width = UInt32(state.range(1)), height = UInt32(state.range(2));
    if (!StartUp(width, height))
    {
        state.SkipWithError("start-up failed");
        return;
    }
    {
        // The block around these objects ends before ShutDown, so the denoisers' destructors run
        // while the engine still exists.
        Texture2D input, roughness, hitDistance;
        Denoising::DiffuseDenoiser diffuse;
        Denoising::SpecularDenoiser specular;
        Denoising::GIDenoiser gi;
        const float rough = 0.5f, far = 10.0f;
        if (input.create(width, height, TEXEL_FORMAT_RGBA16F) != 0 || roughness.create(width, height, TEXEL_FORMAT_R16F) != 0 ||
            hitDistance.create(width, height, TEXEL_FORMAT_R16F) != 0 || gi.create() != 0)
        {
            state.SkipWithError("no resources");
            return;
        }
        // At a width of 960 the half-copied pass gets noise in columns 0 to 479 and a constant
        // from 480 on; the other passes get noise in every column.
        FillInput(input, width, height, pass == PASS_GI_HALF_COPIED ? width / 2 : width);
        glClearTexImage(roughness.m_handle, 0, GL_RED, GL_FLOAT, &rough);
        glClearTexImage(hitDistance.m_handle, 0, GL_RED, GL_FLOAT, &far);
        Texture2D& target = GeometryBuffer::Get(GBUFFER_DIFFUSE);
        // One call of the chosen pass. All passes write the same target, so their times differ by
        // the work and not by the output image.
        auto frame = [&]() -> ErrorCode {
            switch (pass)
            {
            case PASS_BARE:
            {
                const Rendering::Internal::ScopedRenderState renderState;
                // The bare pass borrows the diffuse denoiser's program but dispatches its clear
                // kernel, which needs just the size and the output. Its time is the floor to
                // compare the filters with.
                Denoising::Internal::DenoiseDiffuseProgram& program = Denoising::Internal::g_denoiseDiffuseProgram;
                RenderInterface::s_program = &program;
                Denoising::Internal::SetValue(program, program.BufferDimensions, glm::uvec2(width, height));
                program.setResource(program.OutputBuffer, Denoising::Internal::View(target));
                return Denoising::Internal::DispatchOver(Denoising::Internal::GetKernelDiffuseClear(), width, height, "clear");
            }
            case PASS_DIFFUSE: return diffuse.filter({input}, target);
            case PASS_SPECULAR: return specular.filter({input, roughness, hitDistance}, target);
            default: return gi.apply(input, target);
            }
        };
        // The first calls compile the kernels, make the histories and fill them.
        for (int warmUp = 0; warmUp < 3; ++warmUp)
            if (frame() != 0)
                state.SkipWithError("the pass failed");
        // Waits for the warm-up work, so that neither the timing nor the CPU time read below
        // includes it.
        glFinish();
        UInt32 dispatches = 0;
        const double cpuBefore = ProcessCpuMilliseconds();
        for (auto _ : state)
        {
            const UInt32 before = RenderInterface::s_frameWork.m_dispatches;
            frame();
            glFinish();
            // Taken before the frame boundary, so the difference covers this call alone. The
            // counter reported at the end is that of the last iteration, not an average.
            dispatches = RenderInterface::s_frameWork.m_dispatches - before;
            // A frame boundary every call, as in the player (the dispatch commands are per frame).
            RenderInterface::EndFrame();
            ++g_application.m_frameIndex;
            RenderInterface::BeginFrame();
        }
        state.counters["dispatches"] = dispatches;
        // The GPU has been waited for in each iteration, so the software renderer's work for these
        // calls has been done by the time this is read. The figure is per iteration and includes
        // the frame boundaries.
        state.counters["cpu_ms"] = (ProcessCpuMilliseconds() - cpuBefore) / double(state.iterations());
        state.SetItemsProcessed(state.iterations() * Int64(width) * height);
        Denoising::Internal::g_denoiseDiffuseProgram.reflect();
        Denoising::Internal::g_denoiseSpecularProgram.reflect();
        gi.destroy();
        for (Texture2D* texture : {&input, &roughness, &hitDistance})
            texture->destroy();
    }
    ShutDown();
}
// The argument order must match range(0) to range(2) in BM_Denoising. Without UseRealTime the
// library picks the iteration count and the item rate from the main thread's CPU time, which
// leaves out worker threads; cpu_ms includes them.
BENCHMARK(BM_Denoising)
    ->ArgNames({"pass", "width", "height"})
    ->Args({PASS_BARE, 960, 540})
    ->Args({PASS_DIFFUSE, 960, 540})
    ->Args({PASS_SPECULAR, 960, 540})
    ->Args({PASS_GI_ALL_BLURRED, 960, 540})
    ->Args({PASS_GI_HALF_COPIED, 960, 540})
    ->Args({PASS_BARE, 1920, 1080})
    ->Args({PASS_DIFFUSE, 1920, 1080})
    ->Args({PASS_SPECULAR, 1920, 1080})
    ->Args({PASS_GI_ALL_BLURRED, 1920, 1080})
    ->Args({PASS_GI_HALF_COPIED, 1920, 1080})
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) { return ZorvaBench::RunGLBenchmarks(argc, argv, "DenoisingBench"); }
