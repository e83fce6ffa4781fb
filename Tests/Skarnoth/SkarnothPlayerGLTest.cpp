#include "SkarnothApplication.h"

#include "Framework/MediaPaths.h"
#include "Framework/OS.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <time.h>
#include <vector>

using namespace Framework;
namespace fs = std::filesystem;

// The player with a look at every frame: whether anything shows after render, Escape pressed
// (and released) at chosen frame indices, where the first playing frame stands, and the time step
// of the frame after it (the first that counts playing time) forced.
class ObservedPlayer : public SkarnothApplication
{
public:
    ObservedPlayer();

    ErrorCode update() override
    {
        if (m_frameIndex == kWarmUpFrameCount + 1 && m_firstStep >= 0.0)
            m_deltaTime = m_firstStep;
        if (m_frameIndex == m_escapeFrame || m_frameIndex == kWarmUpEscapeFrame)
            for (const UInt32 type : {SDL_KEYDOWN, SDL_KEYUP})
            {
                SDL_Event event = {};
                event.type = type;
                event.key.windowID = SDL_GetWindowID(m_window);
                event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                event.key.keysym.sym = SDLK_ESCAPE;
                SDL_PushEvent(&event);
            }
        m_previousTimeline = m_api.m_currentFrame;
        const ErrorCode code = SkarnothApplication::update();
        if (m_frameIndex == kWarmUpFrameCount)
            m_firstPlayingFrame = m_api.m_currentFrame;
        return code;
    }

    ErrorCode render() override
    {
        const ErrorCode code = SkarnothApplication::render();
        // The render size: the largest of the warm-up, the smallest of what is shown.
        const UInt32 width = Rendering::GeometryBuffer::GetBufferWidth();
        if (m_frameIndex < kWarmUpFrameCount)
            m_warmUpWidth = std::max(m_warmUpWidth, width);
        else
            m_shownWidth = std::min(m_shownWidth, width);
        // The whole window: a scene may well be black at any one pixel.
        std::vector<unsigned char> pixels(size_t(m_windowWidth) * m_windowHeight * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, GLsizei(m_windowWidth), GLsizei(m_windowHeight), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        bool black = true;
        for (size_t i = 0; i < pixels.size() && black; i += 4)
            black = pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0;
        if (m_frameIndex < kWarmUpFrameCount)
            m_blackWarmUpFrames += black;
        else if (!black && m_shownFrames++ == 0)
            m_firstPicture = SecondsSinceStart();
        return code;
    }

    static constexpr UInt32 kWarmUpEscapeFrame = 20; // ignored: the warm-up does not look at Escape
    UInt32 m_escapeFrame = 0xFFFFFFFFu;
    double m_firstStep = -1.0; // seconds; negative: the clock's
    UInt32 m_blackWarmUpFrames = 0;
    UInt32 m_shownFrames = 0;
    UInt32 m_warmUpWidth = 0;
    UInt32 m_shownWidth = 0xFFFFFFFFu;
    double m_previousTimeline = 0.0; // before the last update
    double m_firstPlayingFrame = -1.0;
    // When the first picture was rendered, in seconds since the program started: on the clock, of
    // processor time of all threads and of this (the main) thread. Printed for the start-up
    // benchmark, never asserted.
    struct Moment
    {
        double m_wall = 0.0;
        double m_processor = 0.0;
        double m_mainThread = 0.0;
    };
    Moment m_firstPicture;

    static Moment SecondsSinceStart()
    {
        const auto seconds = [](clockid_t clock) {
            timespec time{};
            clock_gettime(clock, &time);
            return double(time.tv_sec) + double(time.tv_nsec) / 1.0e9;
        };
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - s_start).count(),
                seconds(CLOCK_PROCESS_CPUTIME_ID), seconds(CLOCK_THREAD_CPUTIME_ID)};
    }
    static std::chrono::steady_clock::time_point s_start;
};
std::chrono::steady_clock::time_point ObservedPlayer::s_start = std::chrono::steady_clock::now();

namespace Framework
{
FW_NAMED_TYPE_RECORD(::ObservedPlayer, "ObservedPlayer");
} // namespace Framework

ObservedPlayer::ObservedPlayer() : SkarnothApplication(&GetTypeRecord<ObservedPlayer>()) {}

namespace
{
using ZorvaTest::ChildResult;
using ZorvaTest::RunCommand;

// This program again, playing the project of `folder` with Escape pressed at `escapeFrame` and,
// when `firstStep` is not negative, a first step of playing time of that many seconds.
ChildResult RunObservedPlayer(const std::string& folder, UInt32 escapeFrame, double firstStep = -1.0)
{
    char step[32]; // all its digits: a step that lands exactly on a frame must stay exact
    std::snprintf(step, sizeof(step), "%.17g", firstStep);
    return RunCommand("timeout 300 /proc/" + std::to_string(getpid()) + "/exe --run-player '" + folder + "' " +
               std::to_string(escapeFrame) + " " + step + " 2>/dev/null");
}

// The demo's own project with its playback range moved, and the title card and the clip it shows
// beside it. The tests end their ranges far past frame 5350: the timeline follows the clock and
// loops in its range, so on a loaded machine a short range could wrap within one slow frame and
// never reach it.
fs::path WriteProject(const fs::path& folder, const char* start, const char* end)
{
    for (const char* asset : {"SkarnothTitle.png", "SkarnothClip.mp4"})
        fs::create_symlink(fs::path(SKARNOTH_PLAYER_DIR) / asset, folder / asset);
    std::ifstream input(fs::path(SKARNOTH_PLAYER_DIR) / "Skarnoth.zorva");
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex(R"("PlaybackInfo": \{ "m_start": "\d+", "m_end": "\d+")"),
                              std::string("\"PlaybackInfo\": { \"m_start\": \"") + start + "\", \"m_end\": \"" + end + "\"");
    std::ofstream(folder / "Skarnoth.zorva") << text;
    return folder / "Skarnoth.zorva";
}

unsigned ReadField(const std::string& output, const char* name)
{
    const std::smatch match = [&] {
        std::smatch m;
        std::regex_search(output, m, std::regex(std::string(name) + " (\\d+)"));
        return m;
    }();
    return match.empty() ? 0xFFFFFFFFu : unsigned(std::stoul(match[1]));
}
} // namespace

TEST(SkarnothPlayer, EscapeQuitsWithExitCodeZeroAfterTheBlackWarmUp)
{
    const auto begin = std::chrono::steady_clock::now();
    const ChildResult result = RunObservedPlayer(SKARNOTH_PLAYER_DIR, 45);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Pushed during frame 45, seen by frame 46, which is the last.
    EXPECT_EQ(ReadField(result.output, "frames"), 47u) << result.output;
    EXPECT_EQ(ReadField(result.output, "black"), SkarnothApplication::kWarmUpFrameCount) << result.output;
    EXPECT_EQ(ReadField(result.output, "shown"), 47u - SkarnothApplication::kWarmUpFrameCount) << result.output;
    // The warm-up renders small, what is shown at the window's size.
    EXPECT_EQ(ReadField(result.output, "warm-up width"), SkarnothApplication::kWarmUpWidth) << result.output;
    EXPECT_EQ(ReadField(result.output, "shown width"), 1920u) << result.output;
    // The first shown frame is the project's start: the last warm-up frame's time was not played.
    EXPECT_NE(result.output.find("first playing at the start"), std::string::npos) << result.output;
    // The timeline follows the wall clock from the project's start (frame 0), however slowly the
    // frames come: it cannot be further on than the run lasted.
    EXPECT_LE(ReadField(result.output, "timeline"), unsigned(seconds * 24.0) + 1u) << "played from the start for a moment";
}

TEST(SkarnothPlayer, PlayingQuitsAtTimelineFrame5350)
{
    ZorvaTest::TempFolder folder("skarnoth-end");
    WriteProject(folder.path(), "5330", "6000");
    const ChildResult result = RunObservedPlayer(folder.path().string(), 0xFFFFFFFFu);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_GE(ReadField(result.output, "timeline"), 5350u);
    EXPECT_LT(ReadField(result.output, "previous"), 5350u) << "the first frame that reaches it ends the demo";
    EXPECT_GT(ReadField(result.output, "shown"), 0u);
}

// A slow frame whose step passes the last frame and the project's end at once: the step ends at the
// last frame, which is drawn and ends the demo, rather than wrapping to the start and playing on; so
// does a step that lands on it exactly, where the project ends there too. A project that starts on
// it plays its one frame after the warm-up, which visits it. A project that ends before the last
// frame wraps before it reaches it and plays on until Escape. The first playing frame stands on the
// start, so the step forced is the next frame's. The project is an empty one, so the runs cost the
// start-up and a few frames.
TEST(SkarnothPlayer, AStepPastTheLastFrameQuitsEvenWhereTheTimelineWraps)
{
    struct Case
    {
        const char* start;
        const char* end;
        double step; // seconds
        UInt32 frames;   // when the player ended
        UInt32 timeline; // the last frame drawn; 0: not checked
    };
    constexpr UInt32 kEscape = SkarnothApplication::kWarmUpFrameCount + 3;
    constexpr UInt32 kFirst = SkarnothApplication::kWarmUpFrameCount + 1; // quits on the first playing frame
    constexpr UInt32 kSecond = kFirst + 1;                                 // on the one after it
    const Case kCases[] = {
        {"5340", "5400", 3.0, kSecond, 5350},          // to 5412
        {"5349", "5400", 100.0 / 24.0, kSecond, 5350}, // to 5449
        {"5300", "5350", 3.0, kSecond, 5350},          // past an end on the last frame
        {"5340", "5350", 10.0 / 24.0, kSecond, 5350},  // exactly onto it, the end
        {"5340", "5351", 3.0, kSecond, 5350},          // past an end just after it
        {"5350", "5400", 3.0, kFirst, 5350},           // starts on it
        {"5340", "5349", 3.0, kEscape + 2, 0},         // never reaches 5350
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(std::string(c.start) + " to " + c.end);
        ZorvaTest::TempFolder folder("skarnoth-step");
        std::ofstream(folder.path() / "Skarnoth.zorva")
            << R"({ "Layers": { "0": { "m_name": "Empty", "m_isEnabled": "true" } }, "Nodes": {},
                    "PlaybackInfo": { "m_start": ")"
            << c.start << R"(", "m_end": ")" << c.end << R"(" } })";
        const ChildResult result = RunObservedPlayer(folder.path().string(), kEscape, c.step);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ReadField(result.output, "frames"), c.frames) << result.output;
        if (c.timeline != 0)
        {
            EXPECT_EQ(ReadField(result.output, "timeline"), c.timeline) << result.output;
        }
    }
}

TEST(SkarnothPlayer, ThePlayerPrintsNothingAndExitsZeroAtTheEnd)
{
    ZorvaTest::TempFolder folder("skarnoth-player");
    WriteProject(folder.path(), "5340", "6000");
    // With its music, so opening the sound device (or finding none) is part of the run.
    fs::create_symlink(fs::path(SKARNOTH_PLAYER_DIR) / "SkarnothMusic.mp3", folder.path() / "SkarnothMusic.mp3");
    const ChildResult result =
        RunCommand("cd '" + folder.path().string() + "' && timeout 300 '" SKARNOTH_PLAYER "' 2>&1");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
}

TEST(SkarnothPlayer, AMissingProjectEndsThePlayerWithCode11)
{
    ZorvaTest::TempFolder folder("skarnoth-none");
    const ChildResult result =
        RunCommand("cd '" + folder.path().string() + "' && timeout 300 '" SKARNOTH_PLAYER "' 2>&1");
    EXPECT_EQ(result.exitCode, ERROR_CODE_FILE_NOT_FOUND);
    EXPECT_EQ(result.output, "");
}

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--run-player") == 0)
    {
        // The project is found in the search folder, as the player finds it in its working folder.
        std::snprintf(GetMediaPaths().m_searchFolder, MediaPaths::kCapacity, "%s", argv[2]);
        ObservedPlayer player;
        player.m_escapeFrame = static_cast<UInt32>(std::strtoul(argv[3], nullptr, 10));
        if (argc >= 5)
            player.m_firstStep = std::strtod(argv[4], nullptr);
        const int code = player.run(argc, argv);
        std::printf("frames %u black %u shown %u timeline %u previous %u first playing %s warm-up width %u shown width "
                    "%u first picture %.1f s (processor %.1f s, main thread %.1f s)\n",
                    player.m_frameIndex, player.m_blackWarmUpFrames, player.m_shownFrames,
                    unsigned(player.m_api.m_currentFrame), unsigned(player.m_previousTimeline),
                    player.m_firstPlayingFrame == player.m_api.m_project.m_start ? "at the start" : "past the start",
                    player.m_warmUpWidth,
                    player.m_shownWidth,
                    player.m_firstPicture.m_wall, player.m_firstPicture.m_processor, player.m_firstPicture.m_mainThread);
        std::fflush(stdout);
        return code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ZorvaTest::InstallDefaultTestSink();
    return RUN_ALL_TESTS();
}
