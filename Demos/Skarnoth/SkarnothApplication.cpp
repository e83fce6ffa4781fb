#include "SkarnothApplication.h"

#include "Framework/Audio/AudioSystem.h"
#include "Framework/InputMapper.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"

#include <imgui.h>

using namespace Framework;

namespace
{
// One timeline frame from each section, visited once behind a black screen so that every
// program variant and resource of the demo is made before playback starts. They are rendered at a
// small size: a program variant does not depend on the size it runs at, and on a software
// rasteriser the full size would cost seconds of black screen per frame. The first shown frame
// makes the resources of the full size (its temporal effects start without a history, which the
// demo's dark first frames do not show).
constexpr double kWarmUpFrames[] = {80,   81,   186,  387,  783,  818,  946,  1135, 1155, 1251, 1252, 2078,
                                    2079, 2088, 2461, 2466, 2489, 2603, 2746, 2833, 3215, 3224, 3595, 3680,
                                    3915, 3950, 4351, 4400, 4475, 4690, 4723, 4725, 4727, 5126, 5200, 5319};
static_assert(sizeof(kWarmUpFrames) / sizeof(kWarmUpFrames[0]) == SkarnothApplication::kWarmUpFrameCount - 2);

// The view's size only: the aspect ratio is the project's to set.
void SetViewSize(Application::Viewport& view, UInt32 width, UInt32 height)
{
    view.m_x = 0;
    view.m_y = 0;
    view.m_width = width;
    view.m_height = height;
}

// The volume changes only when it differs, so an unchanged one asks the device for nothing.
void SetVolume(Audio::AudioSystem& audio, float volume)
{
    if (audio.m_volume != volume)
    {
        audio.m_volume = volume;
        audio.m_volumeChanged = true;
    }
}
} // namespace

SkarnothApplication::SkarnothApplication() : SkarnothApplication(&GetTypeRecord<SkarnothApplication>()) {}

SkarnothApplication::SkarnothApplication(const TypeRecord* typeRecord) : Application(typeRecord)
{
    m_windowWidth = 1920;
    m_windowHeight = 1080;
    m_windowTitle = "Skarnoth";
    m_isFullscreen = true;
    m_isGuiVisible = false;
    // About what the demo's buffers and textures take by its first picture (1.6 GB): made
    // warm beside start-up instead of first-touched on the GL thread during the warm-up.
    m_heapWarmUpSize = UInt64(1536) << 20;
    // The warm-up size from start-up on: nothing is made at the full size before the first shown
    // frame needs it.
    SetViewSize(m_viewRequest, kWarmUpWidth, kWarmUpHeight);
    SetViewSize(m_pendingViewRequest, kWarmUpWidth, kWarmUpHeight);
}

SkarnothApplication::~SkarnothApplication() = default;

ErrorCode SkarnothApplication::initializeScene()
{
    FW_TRY(m_api.loadFromFile("Skarnoth.zorva"));
    m_api.m_playbackState = 1; // the warm-up sets the time itself
    if (ImGui::GetCurrentContext() != nullptr)
        ImGui::GetIO().IniFilename = nullptr;
    return ERROR_CODE_NONE;
}

ErrorCode SkarnothApplication::terminateScene()
{
    m_api.reset();
    return ERROR_CODE_NONE;
}

ErrorCode SkarnothApplication::update()
{
    const Int32 start = m_api.m_project.m_start;
    if (m_frameIndex == 0)
    {
        m_api.m_currentFrame = start;
        SetVolume(m_api.m_audioSystem, 0.0f);
    }
    else if (m_frameIndex < kWarmUpFrameCount - 1)
        m_api.m_currentFrame = kWarmUpFrames[m_frameIndex - 1];
    else if (m_frameIndex == kWarmUpFrameCount - 1)
    {
        m_api.m_currentFrame = start;
        // The whole window from the next frame on (the loop applies the request before it).
        SetViewSize(m_pendingViewRequest, 0, 0);
    }
    else if (m_frameIndex == kWarmUpFrameCount)
    {
        SetVolume(m_api.m_audioSystem, 1.0f);
        m_api.m_playbackState = 0;
        // Playing starts at the project's start, as of the end of the last warm-up frame: that
        // frame's time was spent paused, and stepping by it would skip as much of the opening.
        m_api.m_currentFrame = start;
        m_deltaTime = 0.0;
    }
    else if (m_inputMapper.consumeKey(InputMapper::KEY_ESCAPE)) // not while the GUI holds the input
        m_isQuitRequested = true;
    // A step that reaches the last frame stands on it exactly: one that lands even a rounding past
    // it passes a project's end of 5350 (or one between 5350 and where the step ends), and the
    // timeline would wrap to the start and play on. The music has played through the step already,
    // so it is not sought back. A project that ends before the last frame wraps before it and plays
    // until Escape.
    if (m_api.m_playbackState == 0 && m_api.m_project.m_end >= kLastFrame && m_api.m_currentFrame <= kLastFrame &&
        m_deltaTime * Runtime::API::FRAMES_PER_SECOND >= kLastFrame - m_api.m_currentFrame)
    {
        m_deltaTime = 0.0;
        m_api.m_currentFrame = kLastFrame;
        m_api.m_audioSyncFrame = kLastFrame;
    }
    FW_TRY(m_api.update());
    return ERROR_CODE_NONE;
}

ErrorCode SkarnothApplication::render()
{
    FW_TRY(m_api.renderGBuffers());
    FW_TRY(m_api.renderCompositing());
    FW_TRY(m_api.renderPresent());
    // The warm-up frames are rendered in full but never shown.
    if (m_frameIndex < kWarmUpFrameCount)
    {
        const Rendering::RenderStateSnapshot snapshot;
        Rendering::RenderInterface::s_graphicsPipelineState =
            Rendering::GraphicsPipelineState::GetCached(Rendering::GraphicsPipelineStateDesc());
        const ErrorCode code = Rendering::RenderInterface::Clear(Rendering::RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT);
        snapshot.restore();
        if (code != ERROR_CODE_NONE)
            return FW_CALL_FAILED(code, "Rendering::RenderInterface::Clear(Rendering::RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT)");
    }
    // Not in the warm-up: it visits the project's start, which may be the last frame itself.
    if (m_frameIndex >= kWarmUpFrameCount && m_api.m_currentFrame >= kLastFrame)
        m_isQuitRequested = true;
    return ERROR_CODE_NONE;
}
