// The scene runner: plays a project at a chosen size through chosen timeline frames, one frame of
// 1/24 s per update, with the player's update and render calls, and writes the frames asked for as
// PNG files (and, when asked, every frame's CPU and GPU time). Render tests run it on small fixture
// projects and benchmarks on the demo's.

#include "Framework/Application.h"
#include "Framework/ArchiveWriter.h"
#include "Framework/OS.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Runtime/Runtime.h"
#include "Support/ChildProcess.h" // runs are unattended: fatal failures print, never wait on a box
#include "Support/GLTestContext.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <time.h>
#include <vector>

using namespace Framework;
namespace fs = std::filesystem;

namespace
{
const char kUsage[] =
    "usage: SceneRunner <project file> [--size <width>x<height>] [--frames <frame>[,<frame>...]]\n"
    "                   [--output <folder>] [--timings <file>] [--stages <file>] [--save <file>]\n"
    "Plays the project from its first timeline frame to the last frame asked for, one timeline frame\n"
    "(1/24 s) per update, and writes each frame asked for as <folder>/frame<NNNN>.png. Defaults: 320x180,\n"
    "the project's first frame, the current folder. The player draws into the largest centred rectangle\n"
    "of the active camera's aspect ratio (16:9 without a camera) that fits the size, and that rectangle\n"
    "is what is written: 356x200 for --size 3000x200, 1023x575 for 1023x577.\n"
    "--timings writes, per frame played, its timeline frame, the milliseconds of its update and render\n"
    "on the CPU and on the GPU (empty when the GL timer's reading cannot be right), the dispatches,\n"
    "draws and memory barriers they issued, the page faults the process took meanwhile (each a\n"
    "page of memory taken afresh from the system) and the shader texts compiled.\n"
    "--stages writes, per frame played, every pass of the frame as a path of the spans it is nested in\n"
    "(\"render/fill/predraw/lighting/Lighting::SSAO\"): the milliseconds it took with the GPU drained\n"
    "before and after it, on the clock and in processor time of all the process's threads (which load\n"
    "from other programs hardly changes), and the dispatches, draws and memory barriers it issued;\n"
    "then the whole frame (\"frame\": from the start of one frame to the start of the next) and a bare\n"
    "full-screen pass at the run's size measured just before the frame (\"bare\": a compute pass that\n"
    "stores one texel per pixel). Reading back and writing a frame's PNG is the runner's own work, not\n"
    "the player's: it is timed in neither file's frame (nor in \"render\"), and --stages lists it apart\n"
    "as \"render/write frame\".\n"
    "--save writes the project, as loaded and before its first frame is played, to <file> with the\n"
    "engine's project writer; the run ends with the writer's code when that fails.\n"
    "Failures, and the engine's warnings from the project's load on, are printed on the standard error.\n";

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
    const char* m_save = nullptr;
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
        else if (std::strcmp(argument, "--save") == 0 && hasValue)
            options.m_save = argv[++i];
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

// Set once the project starts loading: the warnings before it are start-up's (its GL banner among
// them), about the machine rather than the project.
std::atomic<bool> s_printsWarnings{false};

// Failures, and warnings from the project's load on, go to the standard error.
void PrintReport(const Internal::LogRecord& record, void*)
{
    if (record.m_isFailure || s_printsWarnings.load(std::memory_order_relaxed))
        std::fprintf(stderr, "SceneRunner: %s%s (%s:%u)\n", record.m_isFailure ? "" : "warning: ", record.m_message,
                     record.m_file, record.m_line);
}

using WorkCounts = Rendering::RenderInterface::WorkCounts;

// Page faults of the whole process so far, of all its threads (the GL driver's among them).
UInt64 PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return UInt64(usage.ru_minflt) + UInt64(usage.ru_majflt);
}

// A moment on the clock and in the processor time of every thread of the process (the driver's
// too). Unlike the clock, processor time hardly changes when other programs load the machine: it
// counts the work a pass asked for rather than how long the machine took to find time for it.
struct Moment
{
    double m_wall = 0.0; // seconds
    double m_processor = 0.0; // seconds

    static Moment Now()
    {
        timespec time{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return {GetTime(), double(time.tv_sec) + double(time.tv_nsec) / 1.0e9};
    }
};

struct Span
{
    double m_milliseconds = 0.0;
    double m_processorMilliseconds = 0.0;

    static Span Between(const Moment& begin, const Moment& end)
    {
        return {(end.m_wall - begin.m_wall) * 1000.0, (end.m_processor - begin.m_processor) * 1000.0};
    }

    Span& operator+=(const Span& other)
    {
        m_milliseconds += other.m_milliseconds;
        m_processorMilliseconds += other.m_processorMilliseconds;
        return *this;
    }

    Span operator-(const Span& other) const
    {
        return {m_milliseconds - other.m_milliseconds, m_processorMilliseconds - other.m_processorMilliseconds};
    }
};

// A compute pass over every pixel of the run's size that stores one texel each: the unit in which
// a frame's passes are compared, measured in the same run (and so under the same load) as they are.
class BarePass
{
public:
    void destroy()
    {
        if (m_program)
            glDeleteProgram(m_program);
        if (m_image)
            glDeleteTextures(1, &m_image);
        m_program = m_image = 0;
    }

    bool create(UInt32 width, UInt32 height)
    {
        static const char* const kSource = "#version 450\n"
                                           "layout(local_size_x = 8, local_size_y = 8) in;\n"
                                           "layout(rgba16f, binding = 0) uniform writeonly image2D Target;\n"
                                           "void main() { imageStore(Target, ivec2(gl_GlobalInvocationID.xy), vec4(0.5)); }\n";
        const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
        glShaderSource(shader, 1, &kSource, nullptr);
        glCompileShader(shader);
        m_program = glCreateProgram();
        glAttachShader(m_program, shader);
        glLinkProgram(m_program);
        glDeleteShader(shader);
        GLint linked = 0;
        glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
        glCreateTextures(GL_TEXTURE_2D, 1, &m_image);
        glTextureStorage2D(m_image, 1, GL_RGBA16F, GLsizei(width), GLsizei(height));
        m_width = width;
        m_height = height;
        return linked != 0;
    }

    // One pass with the GPU drained before and after it. The engine's program and image unit 0
    // are put back as they were, so its view of the bound state stays true.
    Span measure() const
    {
        GLint program = 0, name = 0, level = 0, layered = 0, layer = 0, access = 0, format = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &name);
        glGetIntegeri_v(GL_IMAGE_BINDING_LEVEL, 0, &level);
        glGetIntegeri_v(GL_IMAGE_BINDING_LAYERED, 0, &layered);
        glGetIntegeri_v(GL_IMAGE_BINDING_LAYER, 0, &layer);
        glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, 0, &access);
        glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, 0, &format);
        glFinish();
        const Moment begin = Moment::Now();
        glUseProgram(m_program);
        glBindImageTexture(0, m_image, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
        glDispatchCompute((m_width + 7) / 8, (m_height + 7) / 8, 1);
        glFinish();
        const Span span = Span::Between(begin, Moment::Now());
        glBindImageTexture(0, GLuint(name), level, GLboolean(layered), layer, GLenum(access), GLenum(format));
        glUseProgram(GLuint(program));
        return span;
    }

private:
    GLuint m_program = 0;
    GLuint m_image = 0;
    UInt32 m_width = 0;
    UInt32 m_height = 0;
};

// Every pass of every frame, from the frame profile's spans. A frame's rows are written, in the
// order their spans began, when the next frame begins (or the run ends).
class PassProfile
{
public:
    void open(std::FILE* file, UInt32 width, UInt32 height)
    {
        m_file = file;
        std::fprintf(m_file, "frame,pass,ms,cpu_ms,dispatches,draws,barriers\n");
        if (!m_barePass.create(width, height))
            std::fprintf(stderr, "SceneRunner: the bare pass's program does not link\n");
    }

    void observe(const char* name)
    {
        // Drained, so that a pass's time is its own work's and no earlier pass's.
        glFinish();
        Moment now = Moment::Now();
        const WorkCounts& work = Rendering::RenderInterface::s_frameWork;
        if (name == nullptr)
        {
            if (m_open.empty())
                return;
            Row& row = m_rows[m_open.back()];
            m_open.pop_back();
            row.m_span = Span::Between(row.m_begin, now) - row.m_leftOut;
            m_lastEnded = size_t(&row - m_rows.data());
            // The frame's counts start again from zero at the end of a frame.
            const bool restarted = work.m_dispatches < row.m_beginWork.m_dispatches ||
                                   work.m_draws < row.m_beginWork.m_draws || work.m_barriers < row.m_beginWork.m_barriers;
            const WorkCounts base = restarted ? WorkCounts() : row.m_beginWork;
            row.m_work = {work.m_dispatches - base.m_dispatches, work.m_draws - base.m_draws,
                          work.m_barriers - base.m_barriers};
            return;
        }
        if (m_open.empty() && std::strcmp(name, "new frame") == 0)
        {
            // A frame of the main loop begins: the one before it is complete.
            flush();
            m_bare = m_barePass.measure();
            now = m_frameBegin = Moment::Now();
            m_frameIsOpen = true;
        }
        std::string path = m_open.empty() ? std::string() : m_rows[m_open.back()].m_path + "/";
        path += name;
        m_open.push_back(m_rows.size());
        m_rows.push_back(Row{std::move(path), now, work, Span(), WorkCounts(), Span()});
    }

    // The span that ended last is the runner's own work: the spans it was nested in and the frame
    // are timed without it (its own row stays).
    void leaveOutLastSpan()
    {
        if (!m_frameIsOpen || m_lastEnded >= m_rows.size())
            return;
        const Span& span = m_rows[m_lastEnded].m_span;
        for (const size_t open : m_open)
            m_rows[open].m_leftOut += span;
        m_frameLeftOut += span;
    }

    // The frame of the timeline that the current frame of the loop plays.
    void setTimelineFrame(Int32 frame) { m_timelineFrame = frame; }

    // The last frame's rows written, and the bare pass's objects released while the context lives.
    void close()
    {
        flush();
        m_barePass.destroy();
    }

    void flush()
    {
        if (!m_frameIsOpen)
            return;
        for (const Row& row : m_rows)
            write(row.m_path.c_str(), row.m_span, row.m_work);
        // The loop's own totals for the frame are those its end kept.
        write("frame", Span::Between(m_frameBegin, Moment::Now()) - m_frameLeftOut,
              Rendering::RenderInterface::s_lastFrameWork);
        write("bare", m_bare, WorkCounts{1, 0, 0});
        m_rows.clear();
        m_open.clear();
        m_lastEnded = 0;
        m_frameLeftOut = Span();
        m_frameIsOpen = false;
    }

private:
    struct Row
    {
        std::string m_path;
        Moment m_begin;
        WorkCounts m_beginWork;
        Span m_span;
        WorkCounts m_work;
        Span m_leftOut; // the runner's own work within it
    };

    void write(const char* path, const Span& span, const WorkCounts& work) const
    {
        std::fprintf(m_file, "%d,%s,%.3f,%.3f,%u,%u,%u\n", m_timelineFrame, path, span.m_milliseconds,
                     span.m_processorMilliseconds, work.m_dispatches, work.m_draws, work.m_barriers);
    }

    std::FILE* m_file = nullptr;
    BarePass m_barePass;
    std::vector<Row> m_rows; // this frame's, in the order they began
    std::vector<size_t> m_open; // into m_rows: the spans begun and not yet ended, innermost last
    Int32 m_timelineFrame = 0;
    Moment m_frameBegin;
    Span m_frameLeftOut;
    size_t m_lastEnded = 0; // into m_rows
    Span m_bare;
    bool m_frameIsOpen = false;
};

void ObservePass(const char* name, void* userData) { static_cast<PassProfile*>(userData)->observe(name); }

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
    UInt64 m_frameStartFaults = 0;
    UInt64 m_frameStartCompiles = 0; // Rendering::Internal::CompiledTextCount()
    UInt32 m_query = 0;
    std::FILE* m_timings = nullptr;
    std::FILE* m_stages = nullptr;
    PassProfile m_passProfile;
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
    s_printsWarnings = true;
    if (const ErrorCode code = m_api.loadFromFile(m_options.m_project))
    {
        std::fprintf(stderr, "SceneRunner: cannot load the project `%s' (0x%x: %s)\n", m_options.m_project,
                     unsigned(code), GetErrorString(code));
        return code;
    }
    if (m_options.m_save)
    {
        Archive archive;
        ErrorCode code = m_api.saveToArchive(archive);
        if (code == ERROR_CODE_NONE)
            code = WriteArchiveFile(archive, m_options.m_save);
        if (code != ERROR_CODE_NONE)
        {
            std::fprintf(stderr, "SceneRunner: cannot save the project to `%s' (0x%x: %s)\n", m_options.m_save,
                         unsigned(code), GetErrorString(code));
            return code;
        }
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
        std::fprintf(m_timings, "frame,cpu_ms,gpu_ms,dispatches,draws,barriers,page_faults,compiles\n");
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
        m_passProfile.open(m_stages, m_options.m_width, m_options.m_height);
        Rendering::FrameProfile::s_observer = &ObservePass;
        Rendering::FrameProfile::s_observerData = &m_passProfile;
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
    if (Rendering::FrameProfile::s_observerData == &m_passProfile)
    {
        m_passProfile.close();
        Rendering::FrameProfile::s_observer = nullptr;
        Rendering::FrameProfile::s_observerData = nullptr;
    }
    m_api.reset();
    return ERROR_CODE_NONE;
}

ErrorCode SceneRunner::update()
{
    m_frameStart = GetTime();
    m_frameStartFaults = PageFaults();
    m_frameStartCompiles = Rendering::Internal::CompiledTextCount();
    m_passProfile.setTimelineFrame(m_frame);
    if (m_query)
        glBeginQuery(GL_TIME_ELAPSED, m_query);
    m_api.m_currentFrame = m_frame;
    if (const ErrorCode code = m_api.update())
        return fail(code);
    // The update hands the active camera's aspect to the view request, and the loop fits the view
    // to it before the next frame: the first frame would be drawn at the whole size. It is fitted
    // here instead, like every later frame, and its projection follows the fitted size as the
    // update's would have. Later changes of aspect take effect a frame late, as in the player.
    if (m_frame == m_api.m_project.m_start && !(m_pendingViewRequest == m_viewRequest))
    {
        m_viewRequest = m_pendingViewRequest;
        if (const ErrorCode code = resizeWindow())
            return fail(code);
        Rendering::s_currentCamera.m_aspectRatio = float(m_windowWidth) / float(m_windowHeight);
    }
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
        // Read once the timer's result is in, so the frame's GPU work is counted with it.
        const Rendering::RenderInterface::WorkCounts& work = Rendering::RenderInterface::s_frameWork;
        std::fprintf(m_timings, ",%u,%u,%u,%llu,%u\n", work.m_dispatches, work.m_draws, work.m_barriers,
                     (unsigned long long)(PageFaults() - m_frameStartFaults),
                     unsigned(Rendering::Internal::CompiledTextCount() - m_frameStartCompiles));
    }
    if (code != ERROR_CODE_NONE)
        return fail(code);
    if (m_nextWrite < m_options.m_frames.size() && m_options.m_frames[m_nextWrite] == m_frame)
    {
        ErrorCode written = ERROR_CODE_NONE;
        {
            const Rendering::ProfileSpan span("write frame");
            written = writeFrame(m_frame);
        }
        m_passProfile.leaveOutLastSpan();
        if (written != ERROR_CODE_NONE)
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
    // The presented frame, read back before the swap from where it was drawn: a size of another
    // aspect ratio than the view's leaves bars around the render area.
    const ZorvaTest::Image image =
        ZorvaTest::ReadBackWindowImage(int(m_windowWidth), int(m_windowHeight), m_viewport.m_x, m_viewport.m_y);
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
    Internal::Logger::SetSink(&PrintReport, nullptr);
    SceneRunner runner(options);
    const int code = runner.run(argc, argv);
    return code != 0 ? code : runner.m_failure;
}
