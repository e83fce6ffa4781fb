// Start-up to the first presented frame with every program of Media/Shaders compiled: cold
// (empty cache folder, everything from source) against warm (program binaries present).

#include "Framework/MediaPaths.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/ShaderCache.h"

#include "GLBenchContext.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The media programs under their own names, so their stage files are read from Media/Shaders.
struct BufferProgram : ProgramDeclaration<BufferProgram>
{
    static constexpr const char* kProgramName = "Buffer";
};
struct PresentProgram : ProgramDeclaration<PresentProgram>
{
    static constexpr const char* kProgramName = "Present";
};
struct GuiProgram : ProgramDeclaration<GuiProgram>
{
    static constexpr const char* kProgramName = "ImGui";
};
BufferProgram s_bufferProgram;
PresentProgram s_presentProgram;
GuiProgram s_guiProgram;

FW_DECLARE_KERNEL(ClearBuffer, 64, 1, 1)
FW_DECLARE_KERNEL(PrepareGui, 64, 1, 1)
FW_DECLARE_KERNEL(Resolve, 1, 1, 1)
FW_DECLARE_KERNEL(Reproject, 1, 1, 1)
FW_DECLARE_KERNEL(Present, 1, 1, 1)
FW_DECLARE_KERNEL(RenderGui, 1, 1, 1)

SDL_Window* s_window = nullptr;
std::filesystem::path s_root;

// Start-up of the cache and every program, then one presented frame; true when all linked.
bool StartAndPresent()
{
    bool linked = Program::InitializeShaderCache() == 0;
    linked = s_bufferProgram.getCompiledComputeProgram(GetKernelClearBuffer()).m_program != 0;
    linked &= s_guiProgram.getCompiledComputeProgram(GetKernelPrepareGui()).m_program != 0;
    for (Kernel* kernel : {GetKernelResolve(), GetKernelReproject(), GetKernelPresent()})
        linked &= s_presentProgram.getCompiledGraphicsProgram(kernel).m_program != 0;
    linked &= s_guiProgram.getCompiledGraphicsProgram(GetKernelRenderGui()).m_program != 0;
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(s_window);
    glFinish();
    return linked;
}

void MeasureStart(benchmark::State& state)
{
    if (!StartAndPresent())
        state.SkipWithError("a program failed to build");
    state.PauseTiming();
    Program::TerminateShaderCache();
    state.ResumeTiming();
}

void BM_StartToFirstFrameCold(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::remove_all(s_root / "ShaderCache");
        state.ResumeTiming();
        MeasureStart(state);
    }
}
BENCHMARK(BM_StartToFirstFrameCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartToFirstFrameWarm(benchmark::State& state)
{
    StartAndPresent(); // fills the cache
    Program::TerminateShaderCache();
    for (auto _ : state)
        MeasureStart(state);
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    state.counters["binary_formats"] = formats;
}
BENCHMARK(BM_StartToFirstFrameWarm)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

int main(int argc, char** argv)
{
    if (!ZorvaBench::CreateGLContext("ShaderCacheBench"))
        return 1;
    s_window = SDL_GL_GetCurrentWindow();
    // The cache folder goes under a private media root; the stage texts were read before main.
    char folder[] = "/tmp/zorva-shadercache-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    s_root = folder;
    MediaPaths& paths = GetMediaPaths();
    std::snprintf(paths.m_mediaRoot, sizeof(paths.m_mediaRoot), "%s", folder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(s_root);
    return 0;
}
