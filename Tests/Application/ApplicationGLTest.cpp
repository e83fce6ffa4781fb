/*
 * Runs the whole application loop in a small hidden window and checks what it leaves behind: exit
 * codes, frame counts, key bits, render sizes and log text. TestApplication records from its
 * overrides, and its update calls a per-test hook that pushes SDL events, changes the view request
 * or samples state; the checks come after run returns. Tests that move the executable or make
 * start-up fail copy this binary into a temporary tree and start it as a child with
 * --run-application, which main handles before GoogleTest. The parent sees only the child's exit
 * code and stdout.
 */
#include "Framework/Application.h"
#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/ThreadPool.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Framework;
namespace fs = std::filesystem;

// A small hidden window that quits by itself; every overridable step leaves a trace.
class TestApplication : public Application
{
public:
    explicit TestApplication(UInt32 frameCount);

    ErrorCode initializeApplication(int, char**) override
    {
        m_trace += "initializeApplication ";
        // `this` is the user pointer that OnResize gets back as self. Nothing here unbinds it: the
        // first test expects shut-down to leave both callback lists null.
        FW_TRY(bindResizeWindowCallback(&OnResize, this));
        FW_TRY(bindMinimizeWindowCallback(&OnMinimize, this));
        return ERROR_CODE_NONE;
    }
    ErrorCode initializeScene() override
    {
        m_trace += "initializeScene ";
        return m_failScene ? ERROR_CODE_INVALID_DATA : ERROR_CODE_NONE;
    }
    ErrorCode terminateScene() override
    {
        m_trace += "terminateScene ";
        return ERROR_CODE_NONE;
    }
    ErrorCode terminateApplication() override
    {
        // No trailing space, since this is the last step and the first test compares the whole
        // trace as one string, order and repeats included.
        m_trace += "terminateApplication";
        return ERROR_CODE_NONE;
    }
    ErrorCode update() override
    {
        // Recorded before the hook runs, so entry n holds the keys of frame n, and events the hook
        // pushes in frame n can show up in entry n + 1 at the earliest.
        m_keysSeen.push_back(m_inputMapper.m_keysDown);
        m_threadsDuringFrames = ThreadPool::GetThreadCount();
        if (m_onUpdate)
            m_onUpdate(*this);
        // m_frameIndex counts from 0: with m_frameCount 6 the quit is requested at index 5, and
        // that frame is still rendered, which gives 6 renders.
        if (m_frameIndex + 1 >= m_frameCount)
            m_isQuitRequested = true;
        // In runs of two frames or more, frame 1 reports an error. It must be logged without
        // ending the run or changing the exit code 0.
        return m_frameIndex == 1 ? ERROR_CODE_INVALID_DATA : ERROR_CODE_NONE;
    }
    ErrorCode render() override
    {
        ++m_renderCount;
        return ERROR_CODE_NONE;
    }
    ErrorCode renderGui() override
    {
        ++m_guiCount;
        // ImGui holds this request for the next frame only, so it has to be repeated in each GUI
        // pass.
        if (m_guiWantsKeyboard)
            ImGui::CaptureKeyboardFromApp(true);
        return ERROR_CODE_NONE;
    }

    static ErrorCode OnResize(UInt32 width, UInt32 height, void* self)
    {
        static_cast<TestApplication*>(self)->m_resizes.push_back({width, height});
        return ERROR_CODE_NONE;
    }
    static ErrorCode OnMinimize(void*) { return ERROR_CODE_NONE; }

    UInt32 m_frameCount;
    bool m_failScene = false;
    std::string m_trace;
    std::vector<UInt64> m_keysSeen;
    std::vector<std::array<UInt32, 2>> m_resizes;
    std::vector<std::array<UInt32, 2>> m_bufferSizes;
    UInt32 m_renderCount = 0;
    UInt32 m_guiCount = 0;
    UInt32 m_threadsDuringFrames = 0;
    // A plain function pointer, so the tests' lambdas cannot capture; they reach their state
    // through the argument.
    void (*m_onUpdate)(TestApplication&) = nullptr;
    bool m_guiWantsKeyboard = false;
    std::vector<bool> m_guiEnterSeen;
};


namespace Framework
{
FW_NAMED_TYPE_RECORD(::TestApplication, "TestApplication");
} // namespace Framework

// Defined after the type record, which it hands to the base class. The viewport numbers in the
// tests follow from the 320 x 180 window set here.
TestApplication::TestApplication(UInt32 frameCount)
    : Application(&GetTypeRecord<TestApplication>()), m_frameCount(frameCount)
{
    m_windowWidth = 320;
    m_windowHeight = 180;
    m_windowTitle = "ApplicationTest";
    m_isHidden = true;
    m_threadCount = 3;
}

namespace
{
// Builds an event as SDL would queue it for the given window. The modifier field stays 0, even for
// a letter typed with Ctrl, so a held Ctrl shows only through its own key events.
SDL_Event KeyEvent(UInt32 type, SDL_Keycode key, UInt32 windowId)
{
    SDL_Event event = {};
    event.type = type;
    event.key.windowID = windowId;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    return event;
}
} // namespace

TEST(Application, RunsStartUpFramesAndShutDownWithExitCodeZero)
{
    ZorvaTest::LogCapture capture;
    TestApplication application(6);
    application.m_onUpdate = [](TestApplication& app) {
        const UInt32 windowId = SDL_GetWindowID(app.m_window);
        if (app.m_frameIndex == 1)
        {
            // Pressed and released within one frame: down for the next frame only.
            SDL_Event down = KeyEvent(SDL_KEYDOWN, SDLK_q, windowId);
            SDL_Event up = KeyEvent(SDL_KEYUP, SDLK_q, windowId);
            SDL_PushEvent(&down);
            SDL_PushEvent(&up);
            // A square view in a 16:9 window: render size 180 x 180, resize callbacks told.
            app.m_pendingViewRequest.m_aspectRatio = 1.0f;
        }
        if (app.m_frameIndex == 3)
        {
            // A ratio so thin that nothing is left to render into: ignored, the square view stays.
            app.m_pendingViewRequest.m_aspectRatio = 1e-6f;
        }
    };
    // The instance is reachable from construction on, before run.
    EXPECT_EQ(&Application::GetInstance(), &application);
    EXPECT_EQ(application.run(0, nullptr), 0);

    EXPECT_EQ(application.m_trace, "initializeApplication initializeScene terminateScene terminateApplication");
    EXPECT_EQ(application.m_frameIndex, 6u);
    EXPECT_EQ(application.m_renderCount, 6u);
    EXPECT_EQ(application.m_guiCount, 6u);
    EXPECT_GT(application.m_deltaTime, 0.0);
    // One more than the m_threadCount of 3 set in the constructor.
    EXPECT_EQ(application.m_threadsDuringFrames, 4u);
    EXPECT_EQ(ThreadPool::GetThreadCount(), 0u) << "the pool is gone after shut-down";
    EXPECT_EQ(application.m_resizeWindowCallbacks, nullptr);
    EXPECT_EQ(application.m_minimizeWindowCallbacks, nullptr);
    EXPECT_EQ(application.m_window, nullptr);

    // Letters take the bits from 0 for a, so q is bit 'q' - 'a' = 16 and s, in the keyboard test,
    // is bit 18.
    const UInt64 q = 1ull << 16;
    ASSERT_GE(application.m_keysSeen.size(), 4u);
    // Still clear: the hook pushed the events in this same update, after the keys were recorded.
    EXPECT_EQ(application.m_keysSeen[1] & q, 0u);
    EXPECT_EQ(application.m_keysSeen[2] & q, q);
    EXPECT_EQ(application.m_keysSeen[3] & q, 0u);

    // Only the square view is reported. The request of frame 3 would be 180 * 1e-6 = 0.00018
    // pixels wide, so it must not add a second entry.
    ASSERT_EQ(application.m_resizes.size(), 1u);
    EXPECT_EQ(application.m_resizes[0], (std::array<UInt32, 2>{180, 180}));
    EXPECT_EQ(application.getWindowWidth(), 180u);
    // The square is centred: (320 - 180) / 2 = 70 pixels remain on each side.
    EXPECT_EQ(application.m_viewport, (Application::Viewport{70, 0, 180, 180, 1.0f}));

    EXPECT_TRUE(capture.contains("OpenGL initialized with context 4.5 (Core Profile)"));
    EXPECT_TRUE(capture.contains("TestApplication::update() failed (0x4: Invalid data)"));
}

// A view asked for before the application runs is its render size from the first frame: the
// geometry buffer is made at that size and no resize follows.
TEST(Application, AViewAskedForBeforeStartUpIsTheRenderSizeFromTheFirstFrame)
{
    TestApplication application(3);
    application.m_viewRequest = application.m_pendingViewRequest = {0, 0, 160, 90, 0.0f};
    application.m_onUpdate = [](TestApplication& app) {
        app.m_bufferSizes.push_back({Rendering::GeometryBuffer::GetBufferWidth(), Rendering::GeometryBuffer::GetBufferHeight()});
    };
    EXPECT_EQ(application.run(0, nullptr), 0);
    EXPECT_TRUE(application.m_resizes.empty());
    const std::vector<std::array<UInt32, 2>> kEveryFrame(3, std::array<UInt32, 2>{160, 90});
    EXPECT_EQ(application.m_bufferSizes, kEveryFrame);
    EXPECT_EQ(application.getWindowWidth(), 160u);
    // The viewport's y counts from the bottom as in OpenGL, so a 90 high view at the top of a 180
    // high window starts at 180 - 90 = 90.
    EXPECT_EQ(application.m_viewport, (Application::Viewport{0, 90, 160, 90, 0.0f})) << "the window's top left corner";
}

// The hook pushes q in frame 1, then Ctrl+S and Escape in frame 2, so their effects are checked in
// entries 2 and 3. Each key is released in the same batch and must still count as down for one
// frame.
TEST(Application, TypingIntoTheGuiKeepsLettersFromTheApplicationButNotCtrlShortcuts)
{
    TestApplication application(5);
    application.m_guiWantsKeyboard = true;
    application.m_onUpdate = [](TestApplication& app) {
        // Slot 13 is the code of SDLK_RETURN. Sampled before the events below are pushed, so
        // Escape from frame 2 appears in entry 3 and not in entry 2.
        app.m_guiEnterSeen.push_back(ImGui::GetIO().KeysDown[13]);
        const UInt32 windowId = SDL_GetWindowID(app.m_window);
        std::vector<SDL_Event> events;
        if (app.m_frameIndex == 1)
            events = {KeyEvent(SDL_KEYDOWN, SDLK_q, windowId), KeyEvent(SDL_KEYUP, SDLK_q, windowId)};
        else if (app.m_frameIndex == 2)
            events = {KeyEvent(SDL_KEYDOWN, SDLK_LCTRL, windowId), KeyEvent(SDL_KEYDOWN, SDLK_s, windowId),
                      KeyEvent(SDL_KEYUP, SDLK_s, windowId), KeyEvent(SDL_KEYUP, SDLK_LCTRL, windowId),
                      KeyEvent(SDL_KEYDOWN, SDLK_ESCAPE, windowId), KeyEvent(SDL_KEYUP, SDLK_ESCAPE, windowId)};
        for (SDL_Event& event : events)
            SDL_PushEvent(&event);
    };
    ASSERT_EQ(application.run(0, nullptr), 0);
    ASSERT_EQ(application.m_keysSeen.size(), 5u);
    EXPECT_EQ(application.m_keysSeen[2] & (1ull << 16), 0u) << "q typed into the GUI";
    EXPECT_NE(application.m_keysSeen[3] & (1ull << 18), 0u) << "Ctrl+S reaches the application";
    EXPECT_NE(application.m_keysSeen[3] & (1ull << InputMapper::KEY_ESCAPE), 0u);
    EXPECT_TRUE(application.m_guiEnterSeen[3]) << "the GUI sees Escape as Enter";
    EXPECT_FALSE(application.m_guiEnterSeen[2]);
}

// Whole runs in a child process: a start-up that fails early undoes nothing, so it must not share a
// process.
namespace
{
using ZorvaTest::ChildResult;

// Drops stderr, so the output searched by the tests is the child's stdout. A child that hangs is
// stopped after 120 seconds, and timeout's own exit code 124 then fails the checks.
ChildResult RunChild(const std::string& executable, const std::string& mode)
{
    return ZorvaTest::RunCommand("timeout 120 '" + executable + "' --run-application " + mode + " 2>/dev/null");
}

class RelocatedApplication : public ::testing::Test
{
protected:
    // With an empty root the paths below would be relative to the working folder; a failed
    // assertion here keeps the test body from running.
    void SetUp() override { ASSERT_FALSE(m_root.empty()); }

    // Replaces an earlier marker. The temporary stream is closed at the end of the statement, so a
    // child started afterwards reads the complete file.
    void WriteMarker(const std::string& bytes)
    {
        fs::create_directories(m_root / "Media");
        std::ofstream(m_root / "Media/Root.txt", std::ios::binary) << bytes;
    }
    // Copies the running binary `depth` folders below the root: depth 2 gives
    // l0/l1/ApplicationGLTests. copy_file throws if the target exists, so a depth can be used
    // again only after its copy is removed.
    std::string CopyExecutable(int depth)
    {
        fs::path folder = m_root;
        for (int i = 0; i < depth; ++i)
            folder /= "l" + std::to_string(i);
        fs::create_directories(folder);
        const fs::path copy = folder / "ApplicationGLTests";
        fs::copy_file("/proc/self/exe", copy);
        return copy.string();
    }
    // Built with an explicit size, so zero bytes in the marker would not cut it short.
    static std::string Marker() { return std::string(Internal::g_mediaRootMarker, Internal::kMediaRootMarkerSize); }

    ZorvaTest::TempFolder m_folder{"zorva-app"};
    // Must stay declared after m_folder, because members are initialised in declaration order.
    const fs::path m_root = m_folder.path();
};
} // namespace

// Nine steps up from l0/.../l8 reach the root that holds Media; from l0/.../l9 it takes ten, one
// more than the search goes.
TEST_F(RelocatedApplication, FindsTheMediaNineLevelsUpButNotTen)
{
    WriteMarker(Marker());
    const ChildResult nine = RunChild(CopyExecutable(9), "3");
    EXPECT_EQ(nine.exitCode, 0) << nine.output;
    EXPECT_EQ(nine.output.find("FATAL"), std::string::npos) << nine.output;

    const ChildResult ten = RunChild(CopyExecutable(10), "3");
    EXPECT_EQ(ten.exitCode, 1);
    EXPECT_NE(ten.output.find("FATAL ZorvaEngine: Unable to locate media path (0x1: Fatal error)"), std::string::npos)
        << ten.output;
}

TEST_F(RelocatedApplication, AWrongMarkerEndsTheRunWithCodeOne)
{
    std::string changed = Marker();
    // Flips one bit and keeps the length, while the other case only appends a byte, so both
    // content and size must be checked. The marker has to be longer than 42 bytes.
    changed[42] ^= 0x20;
    for (const std::string& marker : {Marker() + "\n", changed})
    {
        WriteMarker(marker);
        const std::string executable = CopyExecutable(1);
        const ChildResult result = RunChild(executable, "3");
        EXPECT_EQ(result.exitCode, 1) << marker.size();
        EXPECT_NE(result.output.find("Unable to locate media path"), std::string::npos) << result.output;
        fs::remove(executable);
    }
}

// The error from initializeScene becomes the process exit code, 4, unlike the missing media
// folder, which gives 1 and a FATAL line.
TEST_F(RelocatedApplication, AFailingSceneEndsTheRunWithItsCodeAndNoMessage)
{
    WriteMarker(Marker());
    const ChildResult result = RunChild(CopyExecutable(1), "fail-scene");
    EXPECT_EQ(result.exitCode, ERROR_CODE_INVALID_DATA);
    EXPECT_EQ(result.output.find("FATAL"), std::string::npos) << result.output;
}

int main(int argc, char** argv)
{
    // A child run: install the recording hook before anything can look for the media folder.
    if (argc >= 3 && std::strcmp(argv[1], "--run-application") == 0)
    {
        // Any other mode is read as the number of frames, so "3" runs three.
        const bool failScene = std::strcmp(argv[2], "fail-scene") == 0;
        TestApplication application(failScene ? 1 : static_cast<UInt32>(std::atoi(argv[2])));
        application.m_failScene = failScene;
        const int code = application.run(argc, argv);
        std::fflush(stdout);
        return code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Reached only by the test run; the child has returned above and keeps the application's own
    // log output.
    ZorvaTest::InstallDefaultTestSink();
    return RUN_ALL_TESTS();
}
