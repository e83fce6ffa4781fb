/*
 * Brings up the window, the OpenGL context and the engine's facilities, runs the frame loop and
 * takes everything down again. One table in runLifecycle holds both directions: run walks it
 * downwards, enters runMainLoop until quit is requested, then walks it upwards. A pass of the loop
 * polls events, applies a changed view request through resizeWindow, and, unless minimised, goes
 * through newFrame, update, render, the GUI and the swap. FitView turns a view request into the
 * viewport and the render size, and from then on m_windowWidth and m_windowHeight hold that render
 * size. A failing frame step is logged and the loop goes on, whereas a failing lifecycle step ends
 * the walk.
 */
#include "Framework/Application.h"

#include "Framework/BlockPool.h"
#include "Framework/Compositing/TAA.h"
#include "Framework/Editing/Editing.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/MediaPaths.h"
#include "Framework/Memory.h"
#include "Framework/NodeFactory.h"
#include "Framework/OS.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/FrameProfile.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GraphicsStateCache.h"
#include "Framework/Rendering/GuiRenderer.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/TextureCacheUpload.h"
#include "Framework/Scripting/Scripting.h"
#include "Framework/SystemBase.h"
#include "Framework/ThreadPool.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Framework
{
// The application constructed last: the constructor overwrites it, and the destructor clears it
// only if it still points at the object being destroyed.
Application* Application::s_instance = nullptr;

namespace
{
// GUI key slots 0 to 21 and the key numbers that drive them; slot 15 (keypad Enter) stays up.
constexpr UInt32 kGuiKeySlots[] = {
    InputMapper::KEY_TAB,      InputMapper::KEY_LEFT,      InputMapper::KEY_RIGHT,     InputMapper::KEY_UP,
    InputMapper::KEY_DOWN,     InputMapper::KEY_PAGE_UP,   InputMapper::KEY_PAGE_DOWN, InputMapper::KEY_HOME,
    InputMapper::KEY_END,      InputMapper::KEY_INSERT,    InputMapper::KEY_DELETE,    InputMapper::KEY_BACKSPACE,
    InputMapper::KEY_SPACE,    InputMapper::KEY_ENTER,     InputMapper::KEY_ESCAPE,    InputMapper::KEY_NONE,
    InputMapper::KEY_A + 0,    InputMapper::KEY_A + 2,     InputMapper::KEY_A + 21,    InputMapper::KEY_A + 23,
    InputMapper::KEY_A + 24,   InputMapper::KEY_A + 25,
};
// Indices into kGuiKeySlots, so they have to move with KEY_ENTER and KEY_ESCAPE if that table is
// reordered; newFrame uses them to rewrite io.KeysDown.
constexpr int kGuiSlotEnter = 13;
constexpr int kGuiSlotEscape = 14;
// Letters a, c, v, x, y, z: the GUI's own Ctrl shortcuts.
constexpr UInt64 kGuiShortcutKeys = (1ull << 0) | (1ull << 2) | (1ull << 21) | (1ull << 23) | (1ull << 24) | (1ull << 25);
// Letters, digits and Space: what typing into the GUI must not hand to the application.
constexpr UInt64 kTypingKeys = ((1ull << 36) - 1) | (1ull << InputMapper::KEY_SPACE);

// Mouse state that newFrame keeps across frames.
UInt32 g_previousMouseFlags = 0;
// MOUSE_FLAG bits of the buttons and wheel whose press began over the GUI. A bit stays until its
// release, so a drag keeps its owner wherever the pointer goes.
UInt32 g_mouseOwnership = 0;

// Empties the scenes but leaves them linked: m_next is read after clear(), which therefore has to
// keep the link intact.
void ClearScenes()
{
    for (Scene* scene = g_sceneList.load(std::memory_order_acquire); scene; scene = scene->m_next)
        scene->clear();
}

void FreeResizeWindowCallbacks(Application& app)
{
    while (Application::ResizeWindowCallback* record = app.m_resizeWindowCallbacks)
    {
        // The head moves on before the record is deleted, because m_next lives inside the record.
        // The list is thus whole at each turn and ends up null.
        app.m_resizeWindowCallbacks = record->m_next;
        BlockPool<Application::ResizeWindowCallback>::Delete(record);
    }
}

void FreeMinimizeWindowCallbacks(Application& app)
{
    while (Application::MinimizeWindowCallback* record = app.m_minimizeWindowCallbacks)
    {
        app.m_minimizeWindowCallbacks = record->m_next;
        BlockPool<Application::MinimizeWindowCallback>::Delete(record);
    }
}
} // namespace

Application::Application() : Application(&GetTypeRecord<Application>()) {}

// A derived class passes its own type record here; logFrameFailure prints that record's name in
// front of the failed call.
Application::Application(const TypeRecord* typeRecord) : m_typeRecord(typeRecord)
{
    s_instance = this;
    // Seeds the frame pacing, which therefore measures the first paced frame from construction; a
    // start-up longer than the interval means no wait after that frame.
    m_lastFrameTime = GetTime();
    // Only a default: the value is read when the thread pool's row runs in runLifecycle, so one
    // stored before run() takes effect.
    m_threadCount = OS::GetLogicalProcessorCount();
}

Application::~Application()
{
    if (s_instance == this)
        s_instance = nullptr;
}

ErrorCode Application::bindResizeWindowCallback(ErrorCode (*callback)(UInt32, UInt32, void*), void* userData)
{
    // The new record points at the old head and becomes the head, so callbacks run in the reverse
    // order of binding. Binding the same pair twice gives two records and two calls. If the
    // allocation fails, the list is unchanged.
    ResizeWindowCallback* record =
        BlockPool<ResizeWindowCallback>::New(ResizeWindowCallback{callback, userData, m_resizeWindowCallbacks});
    if (record == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The resize window callback could not be bound");
    m_resizeWindowCallbacks = record;
    return ERROR_CODE_NONE;
}

ErrorCode Application::bindMinimizeWindowCallback(ErrorCode (*callback)(void*), void* userData)
{
    MinimizeWindowCallback* record =
        BlockPool<MinimizeWindowCallback>::New(MinimizeWindowCallback{callback, userData, m_minimizeWindowCallbacks});
    if (record == nullptr)
        return FW_FAIL(ERROR_CODE_OUT_OF_MEMORY, "The minimize window callback could not be bound");
    m_minimizeWindowCallbacks = record;
    return ERROR_CODE_NONE;
}

void Application::unbindMinimizeWindowCallback(ErrorCode (*callback)(void*), void* userData)
{
    // Walks the links rather than the records, so unlinking the head is no special case. Only the
    // first match goes, which is the one bound most recently; a pair that was not bound changes
    // nothing.
    for (MinimizeWindowCallback** link = &m_minimizeWindowCallbacks; *link; link = &(*link)->m_next)
    {
        MinimizeWindowCallback* record = *link;
        if (record->m_callback == callback && record->m_userData == userData)
        {
            *link = record->m_next;
            BlockPool<MinimizeWindowCallback>::Delete(record);
            return;
        }
    }
}

void Application::logFrameFailure(const char* call, ErrorCode code) const
{
    FW_WARN("%s::%s failed (0x%x: %s)", m_typeRecord->m_name, call, static_cast<unsigned>(code), GetErrorString(code));
}

// Logs a failed frame step with the call's own text; the loop goes on.
#define FW_FRAME_STEP(call)                                  \
    do                                                       \
    {                                                        \
        const ::Framework::ErrorCode frameCode_ = (call);     \
        if (frameCode_ != 0)                                 \
            logFrameFailure(#call, frameCode_);              \
    } while (0)

// A failed start-up returns its code without entering the loop or the regular shut-down; what has
// to be undone, runLifecycle has undone by then. After a normal run the result is that of
// shut-down.
int Application::run(int argc, char** argv)
{
    if (const ErrorCode code = runLifecycle(true, argc, argv))
        return code;
    runMainLoop();
    return runLifecycle(false, argc, argv);
}

namespace
{
// Half of a common machine's cores: start-up's own threads (GL driver, decoders) want the rest.
constexpr UInt32 kHeapWarmUpThreadCount = 4;

// One direction of a lifecycle step. An empty m_run means that there is nothing to do and counts
// as success.
struct LifecycleCall
{
    const char* m_text; // what a failure is reported as; null: the call cannot fail
    std::function<ErrorCode()> m_run;
};

// One facility: what start-up does for it and what shut-down does, either of them possibly nothing.
struct LifecycleStep
{
    const char* m_name;
    LifecycleCall m_start;
    LifecycleCall m_stop;
};

ErrorCode RunLifecycleCall(const LifecycleCall& call)
{
    if (!call.m_run)
        return ERROR_CODE_NONE;
    const ErrorCode code = call.m_run();
    // A failure without a text passes through with its code unchanged and no report added here.
    // The window's row relies on this, as openWindow has already reported the step that failed.
    return code != ERROR_CODE_NONE && call.m_text != nullptr ? FW_CALL_FAILED(code, call.m_text) : code;
}
} // namespace

// A call reported by its text as written here; one without a failure path; no call.
#define FW_CALL(call) {#call, [&]() -> ErrorCode { return call; }}
// The call sits in a lambda that captures by reference, so its arguments are read when the row
// runs, not when the table is built. That is how the geometry buffer gets the m_windowWidth that
// openWindow has changed some rows earlier.
#define FW_DO(call) {nullptr, [&]() -> ErrorCode { call; return ERROR_CODE_NONE; }}
// Leaves m_run empty. RunLifecycleCall skips it, and the test on a failed start-up tells by it
// whether a row has a start, a stop or both.
#define FW_NONE {nullptr, nullptr}

ErrorCode Application::runLifecycle(bool isStartUp, int argc, char** argv)
{
    // Start-up runs the starts from the first row down, shut-down the stops from the last row up;
    // the first failure ends either with its code. A new facility takes one row. One whose stop
    // does not mirror its start takes a row for each (the render interface outlives the shader
    // threads and caches, the node-factory map the scene's default meshes, ...); what shut-down
    // alone does has a row without a start. A start-up that fails where every row from the failing
    // one on stops just what it starts (the application's and the scene's own steps) runs the stops
    // of the rows before it, so that what the facilities made is released as at a run's end; one
    // that fails earlier undoes nothing, as a later row's stop may belong to a start before it.
    const LifecycleStep steps[] = {
        // First, before the GL driver takes any memory: every frame's driver memory is then reused
        // rather than given back and faulted in anew, whatever was allocated when.
        {"heap policy", FW_DO(KeepFreedHeap()), FW_NONE},
        // Next, so the warm-up runs beside everything else start-up does.
        {"heap warm-up", FW_DO(StartHeapWarmUp(m_heapWarmUpSize, kHeapWarmUpThreadCount)), FW_DO(WaitForHeapWarmUp())},
        // Each step of opening the window reports its own failure.
        {"window", {nullptr, [&] { return openWindow(); }}, FW_DO(closeWindow())},
        {"thread pool", FW_CALL(ThreadPool::Create(m_threadCount)), FW_CALL(ThreadPool::Destroy())},
        {"shader reload thread", FW_CALL(Rendering::Shader::StartReloadThread()), FW_NONE},
        {"shader cache", FW_CALL(Rendering::Program::InitializeShaderCache()), FW_NONE},
        {"GUI renderer", FW_CALL(Internal::GuiRenderer::Initialize(m_guiFont, m_guiFontSize)), FW_NONE},
        {"render interface",
         FW_CALL(Rendering::Initialize(m_maxDrawCount, m_maxDispatchCount, m_gpuScratchBufferSize)),
         FW_CALL(Rendering::Terminate())},
        {"temporal anti-aliasing", FW_NONE, FW_CALL(Compositing::TAA::Terminate())},
        {"vertex data store",
         FW_CALL(Rendering::VertexDataStore::Create(m_maxVertexCount, m_maxIndexCount, m_maxSkinCount, m_maxDrawCount)),
         FW_CALL(Rendering::VertexDataStore::Destroy())},
        {"shader reload thread", FW_NONE, FW_CALL(Rendering::Shader::JoinReloadThread())},
        {"shader cache", FW_NONE, FW_CALL(Rendering::Program::TerminateShaderCache())},
        {"graphics pipeline states", FW_NONE,
         FW_CALL(Rendering::GraphicsPipelineState::ClearCachedPipelineStateObjects())},
        {"compute pipeline states", FW_NONE,
         FW_CALL(Rendering::ComputePipelineState::ClearCachedPipelineStateObjects())},
        {"procedural scratch", FW_NONE, FW_CALL(Procedurals::ProceduralSystem::ReleaseScratchResources())},
        {"default sampler states", FW_NONE, FW_CALL(Rendering::SamplerState::DestroyDefaultSamplerStates())},
        {"frame scratch arrays", FW_NONE, FW_DO(Rendering::GeometryBuffer::FreeScratchArrays())},
        {"geometry buffer", FW_CALL(Rendering::GeometryBuffer::CreateBuffers(m_windowWidth, m_windowHeight)),
         FW_CALL(Rendering::GeometryBuffer::DestroyBuffers())},
        {"default sampler states", FW_CALL(Rendering::SamplerState::CreateDefaultSamplerStates()), FW_NONE},
        {"GPU timer queries", FW_DO(Rendering::GpuTimer::CreateQueries()), FW_DO(Rendering::GpuTimer::DestroyQueries())},
        {"minimise callbacks", FW_NONE, FW_DO(FreeMinimizeWindowCallbacks(*this))},
        {"GUI renderer", FW_NONE, FW_DO(Internal::GuiRenderer::Terminate())},
        {"texture cache", FW_CALL(Rendering::TextureCache::Create()), FW_DO(Rendering::TextureCache::Destroy())},
        {"lighting", FW_NONE, FW_CALL(Lighting::LightingSystem::Clear())},
        {"resize callbacks", FW_NONE, FW_DO(FreeResizeWindowCallbacks(*this))},
        {"node-factory map", FW_NONE, FW_DO(ClearNodeFactoryMap())},
        {"default meshes", FW_CALL(Scene::CreateDefaultMeshes()), FW_CALL(Scene::DestroyDefaultMeshes())},
        {"node-factory map", FW_DO(BuildNodeFactoryMap()), FW_NONE},
        {"scripting", FW_CALL(Scripting::Initialize()), FW_DO(Scripting::Terminate())},
        {"editing", FW_CALL(Editing::Initialize()), FW_DO(Editing::ClearEditorMap())},
        {"engine systems", FW_NONE, FW_DO(System::SystemBase::ReleaseAll())},
        {"scenes", FW_NONE, FW_DO(ClearScenes())},
        {"runtimes", FW_NONE, FW_DO(Runtime::Internal::ResetAllRuntimes())},
        {"application", FW_CALL(initializeApplication(argc, argv)), FW_CALL(terminateApplication())},
        {"scene", FW_CALL(initializeScene()), FW_CALL(terminateScene())},
    };
    const UInt32 count = sizeof(steps) / sizeof(steps[0]);
    for (UInt32 i = 0; i < count; ++i)
    {
        // With isStartUp false the index counts from the end: i = 0 takes the last row, the
        // scene's stop, and i = count - 1 the first.
        const LifecycleCall& call = isStartUp ? steps[i].m_start : steps[count - 1 - i].m_stop;
        const ErrorCode code = RunLifecycleCall(call);
        if (code == ERROR_CODE_NONE)
            continue;
        // True if, from the failing row to the last, a row has a start exactly when it has a stop.
        // The runtimes row has only a stop, so this holds just for a failure in the two rows after
        // it, the application's and the scene's.
        const bool ownStopsOnly = std::all_of(steps + i, steps + count, [](const LifecycleStep& step) {
            return bool(step.m_start.m_run) == bool(step.m_stop.m_run);
        });
        // The failing row's own stop is not run; the stops begin at the row before it. If the
        // scene's start fails, terminateApplication runs first and closeWindow near the end. Codes
        // from these stops are dropped, so the caller gets the one that ended start-up.
        if (isStartUp && ownStopsOnly)
            for (UInt32 j = i; j-- > 0;)
                RunLifecycleCall(steps[j].m_stop);
        return code;
    }
    return ERROR_CODE_NONE;
}

#undef FW_CALL
#undef FW_DO
#undef FW_NONE

ErrorCode Application::openWindow()
{
    if (!m_isFullscreen)
        OS::SetProcessDpiAware();
    FW_TRY(SDL_Init(0x00004000u | 0x00000020u));
    m_mainThreadId = OS::GetCurrentThreadId();
    if (GetMediaPaths().m_mediaRoot[0] == '\0')
        return FW_FAIL(ERROR_CODE_FATAL, "Unable to locate media path");

    // SDL uses these attributes when it creates the window and then the context, so they have to
    // be set before SDL_CreateWindow; a later change would not reach the window's pixel format.
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    // Even a fullscreen window starts as a plain one. It is first moved to the chosen display and
    // switched afterwards, since SDL goes fullscreen on the display the window is on. The hidden
    // and resizable settings count only in windowed mode.
    UInt32 windowFlags = SDL_WINDOW_OPENGL;
    if (!m_isFullscreen)
        windowFlags |= (m_isHidden ? UInt32{SDL_WINDOW_HIDDEN} : 0u) | (m_isResizable ? UInt32{SDL_WINDOW_RESIZABLE} : 0u);
    m_window = SDL_CreateWindow(m_windowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                static_cast<int>(m_windowWidth), static_cast<int>(m_windowHeight), windowFlags);
    if (m_window == nullptr)
        return FW_FAIL(ERROR_CODE_FATAL, "Failed to create window");
    m_windowHandle = OS::GetNativeWindowHandle(m_window);

    const int displayCount = std::max(SDL_GetNumVideoDisplays(), 1);
    // An index beyond the connected displays falls back to the last one: 3 with two displays
    // becomes 1. If SDL cannot count them, the count is taken as 1 and the index becomes 0.
    m_displayIndex = std::clamp(m_displayIndex, 0, displayCount - 1);
    SDL_Rect bounds = {};
    SDL_GetDisplayBounds(m_displayIndex, &bounds);
    const UInt32 boundsWidth = static_cast<UInt32>(std::max(bounds.w, 0));
    const UInt32 boundsHeight = static_cast<UInt32>(std::max(bounds.h, 0));
    // Centres the window on its display. Taking the larger of both sizes first keeps the unsigned
    // subtraction from wrapping: 1280 on a 1920 wide display gives an offset of 320, while 2560 on
    // the same display gives 0 and the window starts at the display's left edge.
    SDL_SetWindowPosition(m_window, bounds.x + static_cast<int>((std::max(boundsWidth, m_windowWidth) - m_windowWidth) / 2),
                          bounds.y + static_cast<int>((std::max(boundsHeight, m_windowHeight) - m_windowHeight) / 2));

    if (m_isFullscreen)
    {
        SDL_ShowCursor(SDL_DISABLE);
        SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN);
    }
    else if (m_isMaximized)
    {
        // The size SDL reports after maximising replaces the requested one, because the display
        // mode below and the buffers made by later rows are sized from these members.
        SDL_MaximizeWindow(m_window);
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(m_window, &width, &height);
        m_windowWidth = static_cast<UInt32>(width);
        m_windowHeight = static_cast<UInt32>(height);
    }
    m_isMinimized = false;

    // The splash needs a software surface of the window. SDL only gives an OpenGL window one
    // through a renderer with a GL context of its own, which would fight ours: no splash here,
    // the window stays black until the first frame.

    SDL_DisplayMode wanted = {SDL_PIXELFORMAT_UNKNOWN, static_cast<int>(m_windowWidth),
                              static_cast<int>(m_windowHeight), static_cast<int>(m_targetFrameRate), nullptr};
    SDL_DisplayMode closest = {};
    SDL_GetClosestDisplayMode(m_displayIndex, &wanted, &closest);
    FW_TRY(SDL_SetWindowDisplayMode(m_window, &closest));
    SDL_DisplayMode current = {};
    SDL_GetCurrentDisplayMode(m_displayIndex, &current);
    // Input to GetPacingInterval when the main loop starts. SDL reports 0 if the rate is
    // unspecified, which that method treats as unknown.
    m_refreshRate = current.refresh_rate;

    m_context = SDL_GL_CreateContext(m_window);
    if (m_context == nullptr)
    {
        int major = 0;
        int minor = 0;
        // The version is read back only for the message; a number that cannot be read is shown as
        // 0.
        if (SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major) != 0)
            major = 0;
        if (SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor) != 0)
            minor = 0;
        OS::ShowFatalMessage("Failed to create OpenGL %d.%d context (0x%x: %s)", major, minor, ERROR_CODE_FATAL,
                             GetErrorString(ERROR_CODE_FATAL));
        return FW_FAIL(ERROR_CODE_FATAL, "Failed to create OpenGL %d.%d context", major, minor);
    }
    // Refused by some drivers (and by Xvfb for every value): the swap then simply does not wait.
    SDL_GL_SetSwapInterval(1);

    // Has to be set before glewInit: without it GLEW may go by the old extension string, which a
    // core profile does not offer, and leave entry points null.
    glewExperimental = GL_TRUE;
    const GLenum glewStatus = glewInit();
    // Without a GLX display (the offscreen driver) GLEW reports 4 although it loaded every entry point.
    if (glewStatus != GLEW_OK && glewStatus != GLEW_ERROR_NO_GLX_DISPLAY)
        return FW_FAIL(ERROR_CODE_FATAL, "Failed to initialize GLEW: %s",
                       reinterpret_cast<const char*>(glewGetErrorString(glewStatus)));
    // glewInit can itself raise a GL error in a core profile. Draining the queue here keeps that
    // error from being blamed on the first call that checks for one.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    FW_WARN("OpenGL initialized with context %s\n> Selected device is %s\n> Supported shader model is %s",
            reinterpret_cast<const char*>(glGetString(GL_VERSION)), reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
            reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));

    // Rows of pixel data are tightly packed in both directions. With GL's default alignment of 4,
    // a row of five RGB pixels would be taken as 16 bytes instead of 15 and the image would shear.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Puts the context into a known state before code that tracks state takes over. Culling, the
    // blend factors, program point size and seamless cube maps differ from GL's defaults, so these
    // calls cannot be dropped as redundant.
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // The installed-state cache starts from these factors; GL's own defaults (one, zero) would
    // make the first blended draw with them skip setting its factors.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendColor(0.0f, 0.0f, 0.0f, 0.0f);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DEPTH_CLAMP);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glLineWidth(1.0f);

    // A view asked for before the window opened holds from the first frame: what start-up sizes
    // by the render size (the geometry buffer, the present images) is made at the view's size
    // rather than made for the whole window and made again at the first frame.
    if (m_viewRequest.m_width != 0 && m_viewRequest.m_height != 0)
    {
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(m_window, &width, &height);
        const ViewFit fit = width > 0 && height > 0 ? FitView(m_viewRequest, UInt32(width), UInt32(height)) : ViewFit{};
        if (fit.m_renderWidth != 0 && fit.m_renderHeight != 0)
        {
            // From here the two size members mean the render size, not the window's. With a 1920
            // by 1080 window and a 1280 by 720 view they become 1280 and 720, and code that needs
            // the real window has to ask SDL, as newFrame and resizeWindow do.
            m_viewport = fit.m_viewport;
            m_windowWidth = fit.m_renderWidth;
            m_windowHeight = fit.m_renderHeight;
        }
    }
    return ERROR_CODE_NONE;
}

// Takes both states from SDL's flags rather than from the event's kind, because a window restored
// from minimised may come back maximised.
void Application::readWindowState()
{
    const UInt32 flags = SDL_GetWindowFlags(m_window);
    m_isMaximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    m_isMinimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
}

void Application::runMainLoop()
{
    const UInt32 windowId = SDL_GetWindowID(m_window);
    // Worked out once for the whole run: a refresh rate or target frame rate that changes during
    // the loop has no effect on the pacing.
    const double pacingInterval = GetPacingInterval(m_refreshRate, m_targetFrameRate);
    const bool isPaced = pacingInterval > 0.0;
    double previousEnd = GetTime();
    m_frameEndTime = previousEnd;
    for (;;)
    {
        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
            if (event.type == SDL_QUIT)
            {
                m_isQuitRequested = true;
                // Quitting does not cut the pass short. The remaining events are handled and the
                // pass is completed before the flag is tested at the loop's end, so shut-down
                // starts between frames.
                continue;
            }
            if (event.type != SDL_WINDOWEVENT)
            {
                m_inputMapper.processEvent(windowId, event);
                continue;
            }
            switch (event.window.event)
            {
            case SDL_WINDOWEVENT_MOVED:
                // A negative result means that SDL could not tell the display; the last known
                // index is then kept.
                if (const int display = SDL_GetWindowDisplayIndex(m_window); display >= 0)
                    m_displayIndex = display;
                break;
            case SDL_WINDOWEVENT_RESIZED:
                FW_FRAME_STEP(resizeWindow());
                readWindowState();
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                // A failing callback is logged and the next one still runs. The window flags are
                // read after them, so m_isMinimized still has its earlier value while they run.
                for (MinimizeWindowCallback* minimizeWindow = m_minimizeWindowCallbacks; minimizeWindow;
                     minimizeWindow = minimizeWindow->m_next)
                    FW_FRAME_STEP(minimizeWindow->m_callback(minimizeWindow->m_userData));
                readWindowState();
                break;
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_RESTORED:
                readWindowState();
                break;
            default:
                break;
            }
        }

        // An aspect ratio that compares unordered (NaN) counts as a change.
        const Viewport& pending = m_pendingViewRequest;
        if (pending.m_x != m_viewRequest.m_x || pending.m_y != m_viewRequest.m_y ||
            pending.m_width != m_viewRequest.m_width || pending.m_height != m_viewRequest.m_height ||
            !(pending.m_aspectRatio == m_viewRequest.m_aspectRatio))
        {
            // Stored before the resize, so a resize that fails is logged once and not repeated
            // with each pass. A NaN ratio never compares equal and does come here each time, but
            // resizeWindow rebuilds its resources only if the render size differs.
            m_viewRequest = pending;
            FW_FRAME_STEP(resizeWindow());
        }

        // While minimised the loop only polls events about ten times a second: nothing is updated,
        // drawn or swapped, and m_frameIndex stands still.
        if (m_isMinimized)
            OS::Sleep(100);
        else
        {
            {
                const Rendering::ProfileSpan span("new frame");
                FW_FRAME_STEP(newFrame());
            }
            // The CPU and GPU timers cover update, render and the GUI's build. Event handling,
            // newFrame, the swap and the pacing wait lie outside them.
            m_cpuTimer.begin();
            m_gpuTimer.begin();
            {
                const Rendering::ProfileSpan span("update");
                FW_FRAME_STEP(update());
            }
            {
                const Rendering::ProfileSpan span("render");
                FW_FRAME_STEP(render());
            }
            if (m_isGuiVisible)
            {
                const Rendering::ProfileSpan span("gui");
                FW_FRAME_STEP(renderGui());
            }
            m_gpuTimer.end();
            m_cpuTimer.end();

            {
                // Previous transforms and images, the GUI's draw, the swap and the wait for the ring slot.
                const Rendering::ProfileSpan span("end of frame");
                for (Scene* scene = g_sceneList.load(std::memory_order_acquire); scene; scene = scene->m_next)
                {
                    // One index serves both arrays, so the range is the longer of the two. With
                    // 100 meshes and 40 transforms there are 100 calls, and those from 40 up
                    // handle a mesh only. This comes after rendering, so the frame is drawn with
                    // the matrices of the frame before.
                    const UInt32 count = std::max(scene->m_meshes.m_count, scene->m_transforms.m_count);
                    if (count > 0)
                        ThreadPool::ParallelFor(count, 64u, &Application::StorePreviousTransform, scene);
                }
                FW_FRAME_STEP(Rendering::GeometryBuffer::UpdatePreviousBuffers());
                if (ImGui::GetCurrentContext() != nullptr)
                {
                    // Closes the frame that newFrame opened with ImGui::NewFrame. It does not
                    // depend on m_isGuiVisible, because newFrame opens a GUI frame even when
                    // renderGui is skipped.
                    ImGui::Render();
                    Internal::GuiRenderer::RenderDrawLists(ImGui::GetDrawData());
                }
                Rendering::RenderInterface::EndFrame();
                SDL_GL_SwapWindow(m_window);
                m_frameIndex += 1;
                Rendering::RenderInterface::BeginFrame();
                // Comes last, after newFrame, update, render and the GUI have read this frame's
                // input and before the next pass polls new events.
                m_inputMapper.endFrame();
            }
        }

        if (isPaced)
        {
            double now = GetTime();
            while (now - m_lastFrameTime < pacingInterval)
            {
                OS::Sleep(1);
                now = GetTime();
            }
            // Set to the present time rather than advanced by one interval, so a slow frame is not
            // followed by a burst of short ones to catch up.
            m_lastFrameTime = now;
        }

        const double end = GetTime();
        // Spans the whole pass, including the swap and the pacing wait, and is what the next pass
        // sees as its time step.
        m_deltaTime = end - previousEnd;
        m_frameEndTime = end;
        previousEnd = end;
        if (m_isQuitRequested)
            return;
    }
}

// Returns the seconds a frame should last, or 0 if the loop need not wait. At 144 Hz with a target
// of 60 it is 1/60 s less 1 ms, about 15.7 ms; at 60 Hz with a target of 60 it is 0, as the swap
// already holds that rate. The loop waits in sleeps of 1 ms, so the last one can overrun the
// interval by about the millisecond taken off.
double Application::GetPacingInterval(Int32 refreshRate, UInt32 targetFrameRate)
{
    // Stands in for an unknown refresh rate and caps the target: 120 is paced as 60, while 30
    // stays 30.
    constexpr UInt32 kUnknownRefreshRate = 60;
    if (targetFrameRate == 0)
        return 0.0;
    if (refreshRate <= 0)
        return 1.0 / std::min(targetFrameRate, kUnknownRefreshRate) - 0.001;
    return refreshRate > static_cast<Int32>(targetFrameRate) ? 1.0 / targetFrameRate - 0.001 : 0.0;
}

// Runs on the pool's threads. An index touches only the mesh and the transform at that place, so
// calls for different indices share no data; the bounds checks are needed because the range
// follows the longer array.
void Application::StorePreviousTransform(void* context, UInt32 index)
{
    Scene* scene = static_cast<Scene*>(context);
    if (index < scene->m_meshes.m_count)
    {
        Mesh& mesh = scene->m_meshes.m_objects[index];
        mesh.m_previousMatrix = mesh.m_matrix;
    }
    if (index < scene->m_transforms.m_count)
    {
        Transform& transform = scene->m_transforms.m_objects[index];
        transform.m_previousMatrix = transform.m_matrix;
    }
}

// Decides who owns a press at the moment it begins. With flags 011, previous flags 001, ownership
// 001 and the pointer off the GUI, the new press is 010: it goes to the application, while the
// held 001 stays with the GUI. A press begun in the scene likewise stays there when dragged over a
// GUI window.
UInt32 Application::UpdateMouseOwnership(UInt32 flags, UInt32 previousFlags, UInt32 ownership, bool guiWantsMouse)
{
    const UInt32 pressed = flags & ~previousFlags;
    ownership &= flags; // released flags are let go
    if (guiWantsMouse)
        ownership |= pressed;
    else
        ownership &= ~pressed;
    return ownership;
}

ErrorCode Application::newFrame()
{
    g_textureCacheRebuilt = false;
    InputMapper& input = m_inputMapper;
    // Cleared before the GUI is looked at, so that without a GUI context the input never counts as
    // captured.
    input.m_isCapturedByGui = false;
    const UInt32 flags = (input.isKeyDown(InputMapper::KEY_MOUSE_LEFT) ? MOUSE_FLAG_LEFT : 0u) |
                         (input.isKeyDown(InputMapper::KEY_MOUSE_MIDDLE) ? MOUSE_FLAG_MIDDLE : 0u) |
                         (input.isKeyDown(InputMapper::KEY_MOUSE_RIGHT) ? MOUSE_FLAG_RIGHT : 0u) |
                         (input.m_wheelX != 0 || input.m_wheelY != 0 ? MOUSE_FLAG_WHEEL : 0u);

    const bool hasGui = ImGui::GetCurrentContext() != nullptr;
    bool heldLeftForGui = false;
    if (hasGui)
    {
        ImGuiContext& gui = *ImGui::GetCurrentContext();
        ImGuiIO& io = ImGui::GetIO();
        // No transform gizmo library on this platform, so only the GUI's own windows count.
        const bool guiWantsMouse = gui.HoveredId != 0 || gui.HoveredIdPreviousFrame != 0 ||
                                   ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow);
        g_mouseOwnership = UpdateMouseOwnership(flags, g_previousMouseFlags, g_mouseOwnership, guiWantsMouse);
        g_previousMouseFlags = flags;

        // ImGui numbers its buttons left, right, middle, so the middle button goes to slot 2 and
        // the right one to slot 1.
        io.MouseDown[0] = (g_mouseOwnership & MOUSE_FLAG_LEFT) != 0;
        io.MouseDown[1] = (g_mouseOwnership & MOUSE_FLAG_RIGHT) != 0;
        io.MouseDown[2] = (g_mouseOwnership & MOUSE_FLAG_MIDDLE) != 0;
        io.MouseWheel = (g_mouseOwnership & MOUSE_FLAG_WHEEL) ? static_cast<float>(input.m_wheelY) * 0.5f : 0.0f;
        // While the application owns a press, the GUI gets a position outside the screen, so that
        // dragging in the scene does not light up or trigger the widgets under the pointer.
        io.MousePos = flags == 0 || g_mouseOwnership != 0
                          ? ImVec2(static_cast<float>(input.m_mouseX), static_cast<float>(input.m_mouseY))
                          : ImVec2(-1.0f, -1.0f);
        input.m_isCapturedByGui = g_mouseOwnership != 0;
        // The application holds the press, yet ImGui::NewFrame is shown the left button as down at
        // (-1, -1). It takes this for a click outside its windows, which drops focus from a text
        // field. The flag has the button cleared again at the end, so widget code later in the
        // frame does not see it.
        if (flags != 0 && g_mouseOwnership == 0)
        {
            io.MouseDown[0] = input.isKeyDown(InputMapper::KEY_MOUSE_LEFT);
            heldLeftForGui = true;
        }

        // While the GUI owns a mouse button or the wheel, it gets no keyboard: modifiers and key
        // slots are reported as up.
        const bool captured = input.m_isCapturedByGui;
        io.KeyCtrl = !captured && input.isKeyDown(InputMapper::KEY_CTRL);
        io.KeyShift = !captured && input.isKeyDown(InputMapper::KEY_SHIFT);
        io.KeyAlt = !captured && input.isKeyDown(InputMapper::KEY_ALT);
        for (int slot = 0; slot < static_cast<int>(sizeof(kGuiKeySlots) / sizeof(kGuiKeySlots[0])); ++slot)
            io.KeysDown[slot] = !captured && kGuiKeySlots[slot] != InputMapper::KEY_NONE && input.isKeyDown(kGuiKeySlots[slot]);

        // Has to follow the copy into io.KeysDown, since it removes letters, digits and Space from
        // the application's keys and the GUI would lose them too. The flag itself was set by ImGui
        // in its previous frame.
        if (io.WantCaptureKeyboard)
        {
            // With Ctrl held, letters other than the GUI's own shortcuts still reach the
            // application: Ctrl+S passes, whereas Ctrl+C is kept from it.
            const bool isShortcutPass = input.isKeyDown(InputMapper::KEY_CTRL) && (input.m_keysDown & kGuiShortcutKeys) == 0;
            if (!isShortcutPass && !captured)
                input.m_keysDown &= ~kTypingKeys;
            // ImGui's text fields drop an edit on Escape and accept it on Enter, so Escape here
            // ends the typing and keeps the text.
            if (io.KeysDown[kGuiSlotEscape])
            {
                io.KeysDown[kGuiSlotEnter] = true;
                io.KeysDown[kGuiSlotEscape] = false;
            }
        }

        // A delta that is zero or negative, as two equal clock readings would give, is replaced by
        // a sixtieth of a second so that the GUI's time moves forward.
        io.DeltaTime = m_deltaTime > 0.0 ? static_cast<float>(m_deltaTime) : 1.0f / 60.0f;
        ImGui::NewFrame();

        // The full-viewport, input-less window that transform gizmos draw into.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, 0);
        ImGui::PushStyleColor(ImGuiCol_Border, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        // Opened and closed empty each frame. ImGui appends to a window when Begin is called again
        // with the same name, so later code can draw into it; the pops below must match the two
        // colours and one style variable pushed above.
        ImGui::Begin("gizmo", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
    }

    Rendering::GeometryBuffer::RewindScratchArrays();

    // The bars of a letterboxed view. Its failure is reported and returned, but the scene's frame
    // reset below runs whatever happened here: skipping it would leave per-frame sets and caches
    // unflushed for every letterboxed frame.
    ErrorCode result = ERROR_CODE_NONE;
    // FitView leaves a ratio here only when the fitted image does not fill its area, so a view
    // without bars skips this clear.
    if (m_viewport.m_aspectRatio != 0.0f)
    {
        int windowWidth = static_cast<int>(m_windowWidth);
        int windowHeight = static_cast<int>(m_windowHeight);
        // The bars are placed in the real window, whose size the members need not hold, as they
        // follow the render size.
        if (m_window != nullptr)
            SDL_GetWindowSize(m_window, &windowWidth, &windowHeight);
        const bool isWhole = m_viewRequest.m_width == 0 || m_viewRequest.m_height == 0;
        const Int32 x = isWhole ? 0 : m_viewRequest.m_x;
        const Int32 top = isWhole ? 0 : m_viewRequest.m_y;
        const UInt32 width = isWhole ? static_cast<UInt32>(windowWidth) : m_viewRequest.m_width;
        const UInt32 height = isWhole ? static_cast<UInt32>(windowHeight) : m_viewRequest.m_height;
        // The request counts y from the top, GL from the bottom. In a window 1080 high, a view 600
        // high starting at 100 gets a bottom of 380. The area cleared is the whole requested view,
        // image and bars together.
        const Int64 bottom = std::max<Int64>(Int64{windowHeight} - top - Int64{height}, 0);
        // A state of its own for the window's framebuffer: the pass states are not touched.
        Rendering::GraphicsPipelineStateDesc desc;
        desc.m_viewport = {x, static_cast<Int32>(bottom), width, height};
        // Put back before the code is looked at, so a failed clear does not leave the window's
        // state installed for the passes that follow.
        Rendering::GraphicsPipelineState* const current = Rendering::RenderInterface::s_graphicsPipelineState;
        Rendering::RenderInterface::s_graphicsPipelineState = Rendering::GraphicsPipelineState::GetCached(desc);
        const ErrorCode code = Rendering::RenderInterface::Clear(Rendering::RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT);
        Rendering::RenderInterface::s_graphicsPipelineState = current;
        if (code != ERROR_CODE_NONE)
            result = FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(Rendering::RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT)");
    }
    if (heldLeftForGui)
        ImGui::GetIO().MouseDown[0] = false;
    // If this fails as well, its code is the one returned; the failed clear of the bars is only
    // returned when the scene's reset succeeds.
    FW_TRY(Scene::NewFrame());
    return result;
}

// Works from its arguments alone. With no view and a 1920 by 1080 window, a ratio of 2 gives a
// 1920 by 960 image raised by 60, with bars above and below; a ratio of 4:3 gives 1440 by 1080
// moved right by 240, with bars at the sides.
Application::ViewFit Application::FitView(const Viewport& request, UInt32 windowWidth, UInt32 windowHeight)
{
    ViewFit fit = {};
    Viewport area = {0, 0, windowWidth, windowHeight, 0.0f};
    fit.m_renderWidth = windowWidth;
    fit.m_renderHeight = windowHeight;
    if (request.m_width != 0 && request.m_height != 0)
    {
        area = {request.m_x, request.m_y, request.m_width, request.m_height, 0.0f};
        // Only the render size is limited to the window; the viewport keeps the requested size. A
        // 1280 by 720 view in a 1000 by 800 window renders at 1000 by 720.
        fit.m_renderWidth = std::min(request.m_width, windowWidth);
        fit.m_renderHeight = std::min(request.m_height, windowHeight);
    }
    // A ratio that is not a positive finite number would make the rounding below undefined.
    const float aspect = std::isfinite(request.m_aspectRatio) && request.m_aspectRatio > 0.0f ? request.m_aspectRatio : 0.0f;
    Viewport& viewport = fit.m_viewport;
    // The viewport begins as the requested area, but its y is then turned into a distance from the
    // window's bottom, as GL wants it, and not below 0. The area itself keeps counting from the
    // top.
    viewport = area;
    viewport.m_aspectRatio = aspect;
    if (area.m_width != 0 && area.m_height != 0)
        viewport.m_y = static_cast<Int32>(std::max(static_cast<float>(windowHeight) - static_cast<float>(area.m_y) -
                                                       static_cast<float>(area.m_height),
                                                   0.0f));
    if (aspect != 0.0f)
    {
        const UInt32 w = area.m_width;
        const UInt32 h = area.m_height;
        const UInt32 fittedWidth = static_cast<UInt32>(std::lround(static_cast<double>(h) * aspect));
        const UInt32 fittedHeight = static_cast<UInt32>(std::lround(static_cast<double>(w) / aspect));
        // At full width the image would be taller than the area, so the height is kept and the
        // width reduced. Otherwise the full width fits and the height is what shrinks or stays.
        if (fittedHeight > h)
        {
            viewport.m_width = fittedWidth;
            // The inner minimum keeps the unsigned difference from wrapping if rounding makes the
            // fitted side longer than the area; the offset is then 0.
            viewport.m_x += static_cast<Int32>((w - std::min(fittedWidth, w)) / 2);
            fit.m_renderWidth = std::min(fittedWidth, fit.m_renderWidth);
        }
        else
        {
            viewport.m_height = fittedHeight;
            viewport.m_y += static_cast<Int32>((h - std::min(fittedHeight, h)) / 2);
            fit.m_renderHeight = std::min(fittedHeight, fit.m_renderHeight);
        }
        // Nothing was moved or shrunk, so there are no bars and the ratio is reset to 0, which is
        // what newFrame tests. This is the case for 16:9 in a whole window of 1920 by 1080.
        if (viewport.m_x == area.m_x && viewport.m_y == area.m_y && viewport.m_width == area.m_width &&
            viewport.m_height == area.m_height)
            viewport.m_aspectRatio = 0.0f;
    }
    return fit;
}

// Runs when the window changes size and when a new view request is taken over, between frames in
// both cases, because it replaces buffers and pipeline states that a frame in progress would be
// using.
ErrorCode Application::resizeWindow()
{
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(m_window, &width, &height);
    // Some window managers report an empty area while minimised: nothing can be rendered into
    // it, so the view and the size-dependent resources stay as they are.
    if (width <= 0 || height <= 0)
        return ERROR_CODE_NONE;
    // The GUI is laid out over the whole window, so it gets the window's size and not the render
    // size worked out below.
    if (ImGui::GetCurrentContext() != nullptr)
        ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));

    const ViewFit fit = FitView(m_viewRequest, static_cast<UInt32>(width), static_cast<UInt32>(height));
    if (fit.m_renderWidth == 0 || fit.m_renderHeight == 0)
        return ERROR_CODE_NONE;
    // Done before the sizes are compared, so a view that only moves gets its new viewport without
    // its buffers being rebuilt.
    m_viewport = fit.m_viewport;
    Rendering::Internal::ResetInstalledState();

    const UInt32 windowWidth = fit.m_renderWidth;
    const UInt32 windowHeight = fit.m_renderHeight;
    if (windowWidth == m_windowWidth && windowHeight == m_windowHeight)
        return ERROR_CODE_NONE;
    // The size members are updated only after these steps have succeeded. If one fails they still
    // hold the old size, so the next call sees a difference and tries again.
    FW_TRY(Rendering::GeometryBuffer::CreateBuffers(windowWidth, windowHeight));
    FW_TRY(Rendering::TextureCache::Clear());
    FW_TRY(Internal::GuiRenderer::CreateRenderDrawListsPSO());
    FW_TRY(Rendering::ComputePipelineState::ClearCachedPipelineStateObjects());
    FW_TRY(Rendering::GraphicsPipelineState::ClearCachedPipelineStateObjects());
    // The callbacks run once the buffers exist at the new size, but m_windowWidth and
    // m_windowHeight still hold the old one, so they have to use the size passed to them. A
    // failing callback is logged and does not stop the resize.
    for (ResizeWindowCallback* resizeWindow = m_resizeWindowCallbacks; resizeWindow; resizeWindow = resizeWindow->m_next)
        FW_FRAME_STEP(resizeWindow->m_callback(static_cast<UInt32>(windowWidth), static_cast<UInt32>(windowHeight),
                                               resizeWindow->m_userData));
    m_windowWidth = windowWidth;
    m_windowHeight = windowHeight;
    return ERROR_CODE_NONE;
}

void Application::closeWindow()
{
    // The context goes before the window it was made for, and SDL itself last. The rows that
    // release GL objects stand below the window's in the lifecycle table, so at shut-down they
    // have run while the context still existed.
    SDL_GL_DeleteContext(m_context);
    m_context = nullptr;
    SDL_DestroyWindow(m_window);
    m_window = nullptr;
    SDL_Quit();
}

#undef FW_FRAME_STEP
} // namespace Framework
