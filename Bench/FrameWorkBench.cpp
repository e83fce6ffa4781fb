// One frame of the demo project as the player makes it (the runtime's update and its three
// render phases between the render interface's frame boundaries), with the dispatches, draws and
// memory barriers the render interface counted in it. On llvmpipe every dispatch costs a fixed
// tenth of a millisecond or more whatever its size, so a frame of many small passes is bound by
// these counts rather than by its pixels.
//
// Runs inside a real application start-up (window, context, every engine facility), so it needs
// a display: scripts/with-display.sh build/Bench/FrameWorkBench [project file]. Without a project
// argument it plays the demo's copy beside the player in the build folder.

#include "Framework/Application.h"
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Runtime/Runtime.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Framework;

namespace
{
class FrameWorkApplication : public Application
{
public:
    FrameWorkApplication();

    ErrorCode initializeApplication(int argc, char** argv) override
    {
        m_projectPath = argc > 1 ? std::string(argv[1])
                                 : std::string(GetMediaPaths().m_executableFolder) + "/../Demos/Skarnoth/Skarnoth.zorva";
        return ERROR_CODE_NONE;
    }
    ErrorCode initializeScene() override
    {
        FW_TRY(m_api.loadFromFile(m_projectPath.c_str()));
        m_api.m_playbackState = 1; // each frame sets its own time
        return ERROR_CODE_NONE;
    }
    ErrorCode terminateScene() override
    {
        m_api.reset();
        return ERROR_CODE_NONE;
    }
    // The benchmarks run inside the first frame of the main loop, once start-up is complete.
    ErrorCode update() override
    {
        benchmark::RunSpecifiedBenchmarks();
        m_isQuitRequested = true;
        return ERROR_CODE_NONE;
    }

    // The player's frame at a timeline frame, ended as the main loop ends one.
    ErrorCode frame(double timelineFrame)
    {
        m_api.m_currentFrame = timelineFrame;
        FW_TRY(m_api.update());
        FW_TRY(m_api.renderGBuffers());
        FW_TRY(m_api.renderCompositing());
        FW_TRY(m_api.renderPresent());
        glFinish(); // draws are asynchronous on llvmpipe
        Rendering::RenderInterface::EndFrame();
        m_frameIndex += 1;
        Rendering::RenderInterface::BeginFrame();
        return ERROR_CODE_NONE;
    }

    Runtime::API m_api;
    std::string m_projectPath;
};
} // namespace

namespace Framework
{
FW_NAMED_TYPE_RECORD(::FrameWorkApplication, "FrameWorkApplication");
} // namespace Framework

namespace
{
FrameWorkApplication::FrameWorkApplication() : Application(&GetTypeRecord<FrameWorkApplication>())
{
    m_windowWidth = 1920; // the player's size, so the time is the player's too
    m_windowHeight = 1080;
    m_windowTitle = "FrameWorkBench";
    m_isHidden = true;
    m_isGuiVisible = false;
}

FrameWorkApplication g_application;

// Timeline frames from three sections of the demo.
void BM_DemoFrame(benchmark::State& state)
{
    const double timelineFrame = double(state.range(0));
    // The first frames compile the programs they use.
    for (int warmUp = 0; warmUp < 2; ++warmUp)
        if (g_application.frame(timelineFrame) != ERROR_CODE_NONE)
        {
            state.SkipWithError("the frame failed");
            return;
        }
    for (auto _ : state)
        if (g_application.frame(timelineFrame) != ERROR_CODE_NONE)
        {
            state.SkipWithError("the frame failed");
            return;
        }
    const Rendering::RenderInterface::WorkCounts& work = Rendering::RenderInterface::s_lastFrameWork;
    state.counters["dispatches"] = work.m_dispatches;
    state.counters["draws"] = work.m_draws;
    state.counters["barriers"] = work.m_barriers;
}
BENCHMARK(BM_DemoFrame)->Arg(80)->Arg(2078)->Arg(4400)->Unit(benchmark::kMillisecond);

void PrintReport(const Internal::LogRecord& record, void*)
{
    std::fprintf(stderr, "%s:%u: %s\n", record.m_file, record.m_line, record.m_message);
}

void PrintFatalMessage(const char* caption, const char* text) { std::fprintf(stderr, "%s: %s\n", caption, text); }
} // namespace

int main(int argc, char** argv)
{
    // Nothing may wait on a message box without a window manager; failures go to stderr.
    OS::SetFatalMessageHook(&PrintFatalMessage);
    Internal::Logger::SetSink(&PrintReport, nullptr);
    benchmark::Initialize(&argc, argv);
    return Application::GetInstance().run(argc, argv);
}
