// The scene runner: plays a project at a chosen size through chosen timeline frames, one frame of
// 1/24 s per update, with the player's update and render calls, and writes the frames asked for as
// PNG files (and, when asked, every frame's CPU and GPU time). Render tests run it on small fixture
// projects and benchmarks on the demo's.

#include "Framework/Application.h"
#include "Framework/OS.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Runtime/Runtime.h"
#include "Support/ChildProcess.h" // runs are unattended: fatal failures print, never wait on a box
#include "Support/GLTestContext.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace Framework;
namespace fs = std::filesystem;

namespace
{
const char kUsage[] =
    "usage: SceneRunner <project file> [--size <width>x<height>] [--frames <frame>[,<frame>...]]\n"
    "                   [--output <folder>] [--timings <file>] [--stages <file>]\n"
    "Plays the project from its first timeline frame to the last frame asked for, one timeline frame\n"
    "(1/24 s) per update, and writes each frame asked for as <folder>/frame<NNNN>.png. Defaults: 320x180,\n"
    "the project's first frame, the current folder. --timings writes, per frame played, its timeline\n"
    "frame, the milliseconds of its update and render on the CPU and on the GPU (empty when the GL\n"
    "timer's reading cannot be right), and the dispatches, draws and memory barriers they issued.\n"
    "--stages writes, per frame played and timed stage of its frame fill, the milliseconds it took with\n"
    "the GPU drained before and after it, and the dispatches and draws it issued.\n";

constexpr UInt32 kMaxSize = 8192;

struct Options
{
    const char* m_project = nullptr;
    UInt32 m_width = 320;
    UInt32 m_height = 180;
    std::vector<Int32> m_frames; // ascending, no repeats; empty: the project's first frame
    fs::path m_output = ".";
    const char* m_timings = nullptr;
    const char* m_stages = nullptr;
};

bool ParseNumber(const char* begin, const char* end, long long& value)
{
    const auto [last, error] = std::from_chars(begin, end, value);
    return error == std::errc() && last == end && begin != end;
}

// False with a message for anything it does not understand.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argument, "--size") == 0 && hasValue)
        {
            const char* value = argv[++i];
            const char* x = std::strchr(value, 'x');
            long long width = 0;
            long long height = 0;
            if (!x || !ParseNumber(value, x, width) || !ParseNumber(x + 1, value + std::strlen(value), height) ||
                width < 1 || height < 1 || width > kMaxSize || height > kMaxSize)
            {
                std::fprintf(stderr, "SceneRunner: `%s' is not a size from 1x1 to %ux%u\n", value, kMaxSize, kMaxSize);
                return false;
            }
            options.m_width = UInt32(width);
            options.m_height = UInt32(height);
        }
        else if (std::strcmp(argument, "--frames") == 0 && hasValue)
        {
            const std::string value = argv[++i];
            for (size_t start = 0; start <= value.size();)
            {
                const size_t comma = std::min(value.find(',', start), value.size());
                long long frame = 0;
                if (!ParseNumber(value.data() + start, value.data() + comma, frame) || frame < 0 || frame > 0x7FFFFFFF)
                {
                    std::fprintf(stderr, "SceneRunner: `%s' is not a list of timeline frames\n", value.c_str());
                    return false;
                }
                options.m_frames.push_back(Int32(frame));
                start = comma + 1;
            }
        }
        else if (std::strcmp(argument, "--output") == 0 && hasValue)
            options.m_output = argv[++i];
        else if (std::strcmp(argument, "--timings") == 0 && hasValue)
            options.m_timings = argv[++i];
        else if (std::strcmp(argument, "--stages") == 0 && hasValue)
            options.m_stages = argv[++i];
        else if (argument[0] != '-' && options.m_project == nullptr)
            options.m_project = argument;
        else
        {
            std::fprintf(stderr, "SceneRunner: unexpected `%s'\n", argument);
            return false;
        }
    }
    if (options.m_project == nullptr)
    {
        std::fprintf(stderr, "SceneRunner: no project file given\n");
        return false;
    }
    std::sort(options.m_frames.begin(), options.m_frames.end());
    options.m_frames.erase(std::unique(options.m_frames.begin(), options.m_frames.end()), options.m_frames.end());
    return true;
}

// Failures go to the standard error; warnings (start-up's GL banner among them) do not.
void PrintFailure(const Internal::LogRecord& record, void*)
{
    if (record.m_isFailure)
        std::fprintf(stderr, "SceneRunner: %s (%s:%u)\n", record.m_message, record.m_file, record.m_line);
}

using Rendering::GeometryBuffer;

constexpr const char* kStageNames[GeometryBuffer::FILL_STAGE_COUNT] = {"depth", "culling", "predraw",
                                                                       "main",  "sky",     "second"};

// The figures of the timed fill stages of one frame.
struct StageFigures
{
    double m_begin = 0.0;
    Rendering::RenderInterface::WorkCounts m_beginWork;
    double m_milliseconds[GeometryBuffer::FILL_STAGE_COUNT] = {};
    UInt32 m_dispatches[GeometryBuffer::FILL_STAGE_COUNT] = {};
    UInt32 m_draws[GeometryBuffer::FILL_STAGE_COUNT] = {};
};

void ObserveStage(GeometryBuffer::FillStage stage, bool begins, void* userData)
{
    auto& figures = *static_cast<StageFigures*>(userData);
    // Drained, so that the stage's time is its own work's and no earlier stage's.
    glFinish();
    const double now = GetTime();
    const Rendering::RenderInterface::WorkCounts& work = Rendering::RenderInterface::s_frameWork;
    if (begins)
    {
        figures.m_begin = now;
        figures.m_beginWork = work;
        return;
    }
    figures.m_milliseconds[stage] += (now - figures.m_begin) * 1000.0;
    figures.m_dispatches[stage] += work.m_dispatches - figures.m_beginWork.m_dispatches;
    figures.m_draws[stage] += work.m_draws - figures.m_beginWork.m_draws;
}

class SceneRunner : public Application
{
public:
    explicit SceneRunner(const Options& options);
    ~SceneRunner() override;

    ErrorCode initializeScene() override;
    ErrorCode terminateScene() override;
    ErrorCode update() override;
    ErrorCode render() override;

    // The first failure of a frame or of writing what it produced; the run ends with it.
    ErrorCode m_failure = ERROR_CODE_NONE;

private:
    ErrorCode fail(ErrorCode code);
    ErrorCode writeFrame(Int32 frame);

    Options m_options;
    Runtime::API m_api;
    Int32 m_frame = 0; // the timeline frame of the current update
    size_t m_nextWrite = 0; // into m_options.m_frames
    double m_frameStart = 0.0;
    UInt32 m_query = 0;
    std::FILE* m_timings = nullptr;
    std::FILE* m_stages = nullptr;
    StageFigures m_stageFigures;
};
} // namespace

namespace Framework
{
FW_NAMED_TYPE_RECORD(::SceneRunner, "SceneRunner");
} // namespace Framework

namespace
{
SceneRunner::SceneRunner(const Options& options) : Application(&GetTypeRecord<SceneRunner>()), m_options(options)
{
    m_windowWidth = options.m_width;
    m_windowHeight = options.m_height;
    m_windowTitle = "SceneRunner";
    m_isHidden = true;
    m_isResizable = false;
    m_isGuiVisible = false;
}

SceneRunner::~SceneRunner()
{
    if (m_timings)
        std::fclose(m_timings);
    if (m_stages)
        std::fclose(m_stages);
}

ErrorCode SceneRunner::fail(ErrorCode code)
{
    if (m_failure == ERROR_CODE_NONE)
        m_failure = code;
    m_isQuitRequested = true;
    return code;
}

ErrorCode SceneRunner::initializeScene()
{
    if (const ErrorCode code = m_api.loadFromFile(m_options.m_project))
    {
        std::fprintf(stderr, "SceneRunner: cannot load the project `%s' (0x%x: %s)\n", m_options.m_project,
                     unsigned(code), GetErrorString(code));
        return code;
    }
    const Int32 start = m_api.m_project.m_start;
    const Int32 end = m_api.m_project.m_end;
    if (m_options.m_frames.empty())
        m_options.m_frames.push_back(start);
    for (const Int32 frame : m_options.m_frames)
        if (frame < start || frame > end)
        {
            std::fprintf(stderr, "SceneRunner: frame %d is outside the timeline of `%s' (%d to %d)\n", frame,
                         m_options.m_project, start, end);
            return ERROR_CODE_INVALID_ARGUMENT;
        }
    std::error_code error;
    fs::create_directories(m_options.m_output, error);
    if (error)
    {
        std::fprintf(stderr, "SceneRunner: cannot make the folder `%s': %s\n", m_options.m_output.c_str(),
                     error.message().c_str());
        return ERROR_CODE_CANNOT_ACQUIRE;
    }
    if (m_options.m_timings)
    {
        m_timings = std::fopen(m_options.m_timings, "w");
        if (!m_timings)
        {
            std::fprintf(stderr, "SceneRunner: cannot write `%s'\n", m_options.m_timings);
            return ERROR_CODE_CANNOT_ACQUIRE;
        }
        std::fprintf(m_timings, "frame,cpu_ms,gpu_ms,dispatches,draws,barriers\n");
        glGenQueries(1, &m_query);
    }
    if (m_options.m_stages)
    {
        m_stages = std::fopen(m_options.m_stages, "w");
        if (!m_stages)
        {
            std::fprintf(stderr, "SceneRunner: cannot write `%s'\n", m_options.m_stages);
            return ERROR_CODE_CANNOT_ACQUIRE;
        }
        std::fprintf(m_stages, "frame,stage,ms,dispatches,draws\n");
        GeometryBuffer::s_stageObserver = &ObserveStage;
        GeometryBuffer::s_stageObserverData = &m_stageFigures;
    }
    if (ImGui::GetCurrentContext() != nullptr)
        ImGui::GetIO().IniFilename = nullptr;
    // The runner sets the time itself, so the timeline stands still between updates and no music plays.
    m_api.m_playbackState = 1;
    m_frame = start;
    // Every update, the first one too, is one timeline frame after the one before.
    m_api.m_previousFrame = start - 1;
    return ERROR_CODE_NONE;
}

ErrorCode SceneRunner::terminateScene()
{
    if (m_query)
        glDeleteQueries(1, &m_query);
    m_query = 0;
    if (GeometryBuffer::s_stageObserverData == &m_stageFigures)
    {
        GeometryBuffer::s_stageObserver = nullptr;
        GeometryBuffer::s_stageObserverData = nullptr;
    }
    m_api.reset();
    return ERROR_CODE_NONE;
}

ErrorCode SceneRunner::update()
{
    m_frameStart = GetTime();
    m_stageFigures = StageFigures();
    if (m_query)
        glBeginQuery(GL_TIME_ELAPSED, m_query);
    m_api.m_currentFrame = m_frame;
    if (const ErrorCode code = m_api.update())
        return fail(code);
    return ERROR_CODE_NONE;
}

ErrorCode SceneRunner::render()
{
    ErrorCode code = m_api.renderGBuffers();
    if (code == ERROR_CODE_NONE)
        code = m_api.renderCompositing();
    if (code == ERROR_CODE_NONE)
        code = m_api.renderPresent();
    const double cpuMilliseconds = (GetTime() - m_frameStart) * 1000.0;
    if (m_query)
    {
        glEndQuery(GL_TIME_ELAPSED);
        GLuint64 nanoseconds = 0;
        glGetQueryObjectui64v(m_query, GL_QUERY_RESULT, &nanoseconds);
        // The software driver's first reading is garbage: the GPU cannot have been busy for longer
        // than the frame took until its result was there.
        const double gpuMilliseconds = double(nanoseconds) / 1.0e6;
        if (gpuMilliseconds <= (GetTime() - m_frameStart) * 1000.0)
            std::fprintf(m_timings, "%d,%.3f,%.3f", m_frame, cpuMilliseconds, gpuMilliseconds);
        else
            std::fprintf(m_timings, "%d,%.3f,", m_frame, cpuMilliseconds);
        const Rendering::RenderInterface::WorkCounts& work = Rendering::RenderInterface::s_frameWork;
        std::fprintf(m_timings, ",%u,%u,%u\n", work.m_dispatches, work.m_draws, work.m_barriers);
    }
    if (m_stages)
        for (UInt32 stage = 0; stage < GeometryBuffer::FILL_STAGE_COUNT; ++stage)
            std::fprintf(m_stages, "%d,%s,%.3f,%u,%u\n", m_frame, kStageNames[stage], m_stageFigures.m_milliseconds[stage],
                         m_stageFigures.m_dispatches[stage], m_stageFigures.m_draws[stage]);
    if (code != ERROR_CODE_NONE)
        return fail(code);
    if (m_nextWrite < m_options.m_frames.size() && m_options.m_frames[m_nextWrite] == m_frame)
    {
        if (const ErrorCode written = writeFrame(m_frame))
            return fail(written);
        ++m_nextWrite;
    }
    if (m_nextWrite == m_options.m_frames.size())
        m_isQuitRequested = true;
    ++m_frame;
    return ERROR_CODE_NONE;
}

ErrorCode SceneRunner::writeFrame(Int32 frame)
{
    // The presented frame, read back before the swap.
    const ZorvaTest::Image image = ZorvaTest::ReadBackWindowImage(int(m_windowWidth), int(m_windowHeight));
    char name[32];
    std::snprintf(name, sizeof(name), "frame%04d.png", frame);
    const fs::path path = m_options.m_output / name;
    if (!ZorvaTest::SavePNG(path.string(), image.m_width, image.m_height, 4, image.m_pixels.data(), false))
    {
        std::fprintf(stderr, "SceneRunner: cannot write `%s'\n", path.c_str());
        return ERROR_CODE_CANNOT_ACQUIRE;
    }
    return ERROR_CODE_NONE;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fputs(kUsage, stderr);
        return ERROR_CODE_INVALID_ARGUMENT;
    }
    Internal::Logger::SetSink(&PrintFailure, nullptr);
    SceneRunner runner(options);
    const int code = runner.run(argc, argv);
    return code != 0 ? code : runner.m_failure;
}
