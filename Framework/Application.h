#pragma once

#include "Framework/InputMapper.h"
#include "Framework/Logger.h"
#include "Framework/Rendering/GpuTimer.h"
#include "Framework/TypeRecord.h"

struct SDL_Window;

namespace Framework
{
// The program's frame: window, OpenGL context, the settings that size every engine facility,
// input, window callbacks and the frame counter. Exactly one exists, a global object of a
// subclass constructed before main; run() is its whole life: start-up, main loop, shut-down.
class Application
{
public:
    struct Viewport
    {
        Int32 m_x;
        Int32 m_y;
        UInt32 m_width; // 0: the whole window
        UInt32 m_height;
        float m_aspectRatio; // width over height; 0: no constraint

        bool operator==(const Viewport&) const = default;
    };

    struct ResizeWindowCallback
    {
        ErrorCode (*m_callback)(UInt32 width, UInt32 height, void* userData);
        void* m_userData;
        ResizeWindowCallback* m_next;
    };

    struct MinimizeWindowCallback
    {
        ErrorCode (*m_callback)(void* userData);
        void* m_userData;
        MinimizeWindowCallback* m_next;
    };

    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual ErrorCode initializeApplication(int argc, char** argv) { return ERROR_CODE_NONE; }
    virtual ErrorCode terminateApplication() { return ERROR_CODE_NONE; }
    virtual ErrorCode initializeScene() { return ERROR_CODE_NONE; }
    virtual ErrorCode terminateScene() { return ERROR_CODE_NONE; }
    virtual ErrorCode update() { return ERROR_CODE_NONE; }
    virtual ErrorCode render() { return ERROR_CODE_NONE; }
    virtual ErrorCode renderGui() { return ERROR_CODE_NONE; }

    static Application& GetInstance() { return *s_instance; }
    static Application* GetInstancePointer() { return s_instance; }
    // The running application's m_frameIndex; 0 without one (tools, tests).
    static UInt32 GetFrameIndex() { return s_instance != nullptr ? s_instance->m_frameIndex : 0; }

    // 0 after a complete shut-down; otherwise the code of the first step that failed, with
    // nothing undone.
    int run(int argc, char** argv);

    UInt32 getWindowWidth() const { return m_windowWidth; }
    UInt32 getWindowHeight() const { return m_windowHeight; }
    UInt32 getMaxAnisotropy() const { return m_maxAnisotropy; }

    // Callbacks are called newest first.
    ErrorCode bindResizeWindowCallback(ErrorCode (*callback)(UInt32 width, UInt32 height, void* userData),
                                       void* userData = nullptr);
    ErrorCode bindMinimizeWindowCallback(ErrorCode (*callback)(void* userData), void* userData = nullptr);
    void unbindMinimizeWindowCallback(ErrorCode (*callback)(void* userData), void* userData);

    // Fits the viewport to the view request and rebuilds size-dependent resources when the
    // render size changes.
    ErrorCode resizeWindow();
    // Hands the input to the GUI and starts the frame.
    ErrorCode newFrame();

    // Parallel-for body of the previous-matrix copy; the context is the scene.
    static void StorePreviousTransform(void* context, UInt32 index);

    // Letterbox fit of a view request into a window of windowWidth x windowHeight: the viewport
    // (bottom edge in GL window coordinates) and the render size.
    struct ViewFit
    {
        Viewport m_viewport;
        UInt32 m_renderWidth;
        UInt32 m_renderHeight;
    };
    static ViewFit FitView(const Viewport& request, UInt32 windowWidth, UInt32 windowHeight);

    // Mouse flags: 1 left, 2 middle, 4 right, 8 wheel. A flag that comes up while the GUI wants
    // the mouse is owned by the GUI until it goes down again; one that came up elsewhere never is.
    enum : UInt32
    {
        MOUSE_FLAG_LEFT = 1,
        MOUSE_FLAG_MIDDLE = 2,
        MOUSE_FLAG_RIGHT = 4,
        MOUSE_FLAG_WHEEL = 8,
    };
    static UInt32 UpdateMouseOwnership(UInt32 flags, UInt32 previousFlags, UInt32 ownership, bool guiWantsMouse);

    // Seconds the main loop waits for between paced frames; 0 when the buffer swap paces it
    // (a display no faster than the target). A display that reports no refresh rate has no
    // swap to wait for either: it is paced as a 60 Hz display would be.
    static double GetPacingInterval(Int32 refreshRate, UInt32 targetFrameRate);

    const TypeRecord* m_typeRecord;

    bool m_isHotReloadEnabled = false;
    bool m_isGuiVisible = true;
    bool m_isQuitRequested = false;
    InputMapper m_inputMapper;
    void* m_context = nullptr;
    UInt32 m_mainThreadId = 0;
    Viewport m_viewRequest = {};
    Viewport m_pendingViewRequest = {};
    Viewport m_viewport = {};
    double m_deltaTime = 0.0;
    // GetTime() when m_deltaTime was measured, 0 until the main loop runs: a step by the delta
    // brings the timeline to where it stands at this moment.
    double m_frameEndTime = 0.0;
    double m_lastFrameTime = 0.0;
    UInt32 m_frameIndex = 0;
    UInt32 m_threadCount = 0;
    UInt32 m_targetFrameRate = 60;
    UInt32 m_maxAnisotropy = 8;
    UInt32 m_maxDrawCount = 0x8000;
    UInt32 m_maxDispatchCount = 256;
    UInt32 m_maxSkinCount = 0x10000;
    UInt32 m_maxIndexCount = 0x80000;
    UInt32 m_maxVertexCount = 0x20000;
    UInt32 m_gpuScratchBufferSize = 0x4000000;
    // Bytes of heap touched on threads of their own from start-up on (0: none); see StartHeapWarmUp.
    UInt64 m_heapWarmUpSize = 0;
    const char* m_guiFont = "OpenSans-Semibold.ttf";
    float m_guiFontSize = 16.0f;
    float m_clearColor[4] = {0.1f, 0.1f, 0.8f, 1.0f};
    Rendering::CpuTimer m_cpuTimer;
    Rendering::GpuTimer m_gpuTimer;
    void* m_windowHandle = nullptr;
    SDL_Window* m_window = nullptr;
    const char* m_windowTitle = "Application";
    UInt32 m_windowWidth = 1280;
    UInt32 m_windowHeight = 720;
    bool m_isHidden = false;
    bool m_isMaximized = false;
    bool m_isMinimized = false;
    bool m_isResizable = true;
    bool m_isFullscreen = false;
    Int32 m_displayIndex = 0;
    ResizeWindowCallback* m_resizeWindowCallbacks = nullptr;
    MinimizeWindowCallback* m_minimizeWindowCallbacks = nullptr;

protected:
    // Subclasses pass their own record, so loop reports name the concrete class.
    explicit Application(const TypeRecord* typeRecord);

private:
    // Start-up (argc and argv are the program's) or shut-down, by the table of what the
    // application starts and stops.
    ErrorCode runLifecycle(bool isStartUp, int argc, char** argv);
    void runMainLoop();
    // The window, the OpenGL context and its default state; then their release.
    ErrorCode openWindow();
    void closeWindow();
    void readWindowState();
    void logFrameFailure(const char* call, ErrorCode code) const;

    static Application* s_instance;
    Int32 m_refreshRate = 0; // of the display mode in force, read at start-up
};

FW_TYPE_RECORD(Application);
} // namespace Framework
