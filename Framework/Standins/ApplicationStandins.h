#pragma once

// STAND-IN: the parts of the application (window size, frame counter, resize callbacks) that
// the render interface reads. Delete this file and its .cpp when Framework/Application.h lands,
// and include that instead.

#include "Framework/Logger.h"

namespace Framework
{
class Application
{
public:
    using ResizeWindowCallbackFunction = ErrorCode (*)(UInt32 width, UInt32 height, void* userData);

    static Application* GetInstance();

    UInt32 getWindowWidth() const { return m_windowWidth; }
    UInt32 getWindowHeight() const { return m_windowHeight; }
    ErrorCode bindResizeWindowCallback(ResizeWindowCallbackFunction callback, void* userData = nullptr);

    UInt32 m_windowWidth = 320;
    UInt32 m_windowHeight = 180;
    UInt32 m_frameIndex = 0; // number of completed frames
};
} // namespace Framework
