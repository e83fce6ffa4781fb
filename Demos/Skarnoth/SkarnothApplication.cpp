#include "SkarnothApplication.h"

#include "Framework/InputMapper.h"
#include "Framework/Standins/RuntimeStandins.h"

using namespace Framework;

namespace
{
// One timeline frame from each section, visited once behind a black screen so that every
// program variant and resource of the demo is made before playback starts.
constexpr double kWarmUpFrames[] = {80,   81,   186,  387,  783,  818,  946,  1135, 1155, 1251, 1252, 2078,
                                    2079, 2088, 2461, 2466, 2489, 2603, 2746, 2833, 3215, 3224, 3595, 3680,
                                    3915, 3950, 4351, 4400, 4475, 4690, 4723, 4725, 4727, 5126, 5200, 5319};
static_assert(sizeof(kWarmUpFrames) / sizeof(kWarmUpFrames[0]) == SkarnothApplication::kWarmUpFrameCount - 2);
} // namespace

SkarnothApplication::SkarnothApplication() : Application(&GetTypeRecord<SkarnothApplication>())
{
    m_windowWidth = 1920;
    m_windowHeight = 1080;
    m_windowTitle = "Skarnoth";
    m_isFullscreen = true;
    m_isGuiVisible = false;
}

ErrorCode SkarnothApplication::initializeScene()
{
    // The project is loaded here once the runtime exists; playback starts paused for the warm-up.
    m_timeline.m_isPaused = true;
    return ERROR_CODE_NONE;
}

ErrorCode SkarnothApplication::terminateScene() { return ERROR_CODE_NONE; }

ErrorCode SkarnothApplication::update()
{
    if (m_frameIndex == 0)
    {
        m_timeline.setTime(m_timeline.m_startFrame);
        m_timeline.m_volume = 0.0f;
    }
    else if (m_frameIndex < kWarmUpFrameCount - 1)
        m_timeline.setTime(kWarmUpFrames[m_frameIndex - 1]);
    else if (m_frameIndex == kWarmUpFrameCount - 1)
        m_timeline.setTime(m_timeline.m_startFrame);
    else if (m_frameIndex == kWarmUpFrameCount)
    {
        m_timeline.m_volume = 1.0f;
        m_timeline.m_isPaused = false;
        m_timeline.setTime(m_timeline.m_startFrame);
    }
    else if (m_inputMapper.consumeKey(InputMapper::KEY_ESCAPE))
        m_isQuitRequested = true;
    m_timeline.advance(m_deltaTime);
    return ERROR_CODE_NONE;
}

ErrorCode SkarnothApplication::render()
{
    // Every frame is presented; the warm-up frames behind a black screen.
    static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    FW_TRY(Runtime::Internal::RenderPresent(m_frameIndex < kWarmUpFrameCount ? kBlack : m_clearColor));
    if (m_timeline.m_time >= kLastFrame)
        m_isQuitRequested = true;
    return ERROR_CODE_NONE;
}
