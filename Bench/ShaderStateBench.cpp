// CPU cost of what runs before every dispatch (compiled-program lookup, shader-state
// installation, view constants) and GPU buffer clears against the driver's own clear.

#include "Framework/Application.h"
#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"

#include "GLBenchContext.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
Application g_application;

// The built-in "Buffer" program's files under a declaration of the benchmark's own.
struct BenchBufferProgram : ProgramDeclaration<BenchBufferProgram>
{
    static constexpr const char* kProgramName = "Buffer";
    // The buffer is the one parameter declared for writing. BM_InstallUnchangedComputeState sets
    // it as a resource and the other three as plain values.
    ShaderParameterIndex DestinationBuffer{this, "DestinationBuffer", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex DestinationStart{this, "DestinationStart"};
    ShaderParameterIndex DispatchIndex{this, "DispatchIndex"};
    ShaderParameterIndex Count{this, "Count"};
};
BenchBufferProgram s_program;
FW_DECLARE_KERNEL(ClearBuffer, 64, 1, 1)

StorageBuffer<UInt32> s_buffer;

void BM_CompiledProgramLookup(benchmark::State& state)
{
    // Requests the program once before timing, so the loop measures repeated lookups and not the
    // first build.
    s_program.getCompiledComputeProgram(GetKernelClearBuffer());
    for (auto _ : state)
        benchmark::DoNotOptimize(&s_program.getCompiledComputeProgram(GetKernelClearBuffer()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompiledProgramLookup);

// A dispatch's installation when nothing changed since the last one: map lookup, view-constant
// comparison, one storage binding and three uniforms compared with their last upload.
void BM_InstallUnchangedComputeState(benchmark::State& state)
{
    // Start 0, dispatch index 0 and a count of 16, each passed with its size of 4 bytes. They are
    // set once and stay the same through the loop.
    const UInt32 values[3] = {0, 0, 16};
    s_program.setResource(s_program.DestinationBuffer, ShaderResourceAccess{&s_buffer, nullptr, 0, 0, 0});
    s_program.setValue(s_program.DestinationStart, &values[0], 4);
    s_program.setValue(s_program.DispatchIndex, &values[1], 4);
    s_program.setValue(s_program.Count, &values[2], 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(s_program.installComputeShaderState(GetKernelClearBuffer()));
    // Runs after the timed loop, so its cost stays out of the figure per installation.
    Program::FlushMemoryBarrier();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstallUnchangedComputeState);

void BM_ViewConstantsUpdate(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
    float x = 0.0f;
    for (auto _ : state)
    {
        if (moving)
            s_currentCamera.m_eye.x = (x += 0.001f);
        view.update();
        // Reading one matrix element keeps the compiler from treating the result as unused.
        benchmark::DoNotOptimize(view.m_viewProjection[0][0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewConstantsUpdate)->Arg(0)->Arg(1)->ArgNames({"moving"});

// GPU clears of n words: the engine's kernel against glClearNamedBufferSubData.
void BM_ClearBuffer(benchmark::State& state)
{
    // The largest argument, 1 << 24 words, covers the whole buffer made in main, so a larger one
    // needs a larger buffer there.
    const UInt32 words = static_cast<UInt32>(state.range(0));
    for (auto _ : state)
    {
        RenderInterface::Clear(s_buffer, 0, words);
        // Waits for the GPU, so an iteration covers the clear itself and not just its submission.
        // The CPU may idle meanwhile, which is why the benchmark is registered with real time.
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * Int64(words) * 4);
}
BENCHMARK(BM_ClearBuffer)->Arg(1 << 10)->Arg(1 << 20)->Arg(1 << 24)->UseRealTime();

void BM_ClearBufferDriver(benchmark::State& state)
{
    const UInt32 words = static_cast<UInt32>(state.range(0));
    const UInt32 zero = 0;
    for (auto _ : state)
    {
        // GL takes the size in bytes: 1024 words become 4096. RenderInterface::Clear above is
        // given the word count itself.
        glClearNamedBufferSubData(s_buffer.m_buffer, GL_R32UI, 0, GLsizeiptr(words) * 4, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * Int64(words) * 4);
}
BENCHMARK(BM_ClearBufferDriver)->Arg(1 << 10)->Arg(1 << 20)->Arg(1 << 24)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // The buffer needs a current context, and the short circuit skips its creation when there is
    // none.
    if (!ZorvaBench::CreateGLContext("ShaderStateBench") || s_buffer.create(1 << 24) != 0)
    {
        std::fprintf(stderr, "ShaderStateBench: no OpenGL 4.5 context\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Released here, while the context still exists, and not left to static destruction.
    s_buffer.destroy();
    benchmark::Shutdown();
    return 0;
}
