#pragma once

#include "Framework/Application.h"
#include "Framework/Runtime/Runtime.h"

// The demo player: 1920x1080 full screen, no GUI. It warms up over every section of the timeline
// behind a black screen (at a small size), then plays from the start and quits at timeline frame
// 5350 or on Escape.
class SkarnothApplication : public Framework::Application
{
public:
    SkarnothApplication();
    ~SkarnothApplication() override;

    Framework::ErrorCode initializeScene() override;
    Framework::ErrorCode terminateScene() override;
    Framework::ErrorCode update() override;
    Framework::ErrorCode render() override;

    // Frame indices 0 to 37 are rendered at the warm-up size and cleared to black; playing starts
    // at 38, at the window's size.
    static constexpr Framework::UInt32 kWarmUpFrameCount = 38;
    static constexpr Framework::UInt32 kWarmUpWidth = 240;
    static constexpr Framework::UInt32 kWarmUpHeight = 135;
    static constexpr double kLastFrame = 5350.0;

    Framework::Runtime::API m_api;

protected:
    explicit SkarnothApplication(const Framework::TypeRecord* typeRecord);
};

namespace Framework
{
FW_NAMED_TYPE_RECORD(::SkarnothApplication, "SkarnothApplication");
} // namespace Framework
