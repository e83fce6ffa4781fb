#pragma once

// STAND-IN: the parts of the application (window size, frame counter, resize callbacks) that
// the render interface reads, and the input state the property editors read. Delete this file and its .cpp when Framework/Application.h lands,
// and include that instead.

#include "Framework/Logger.h"

namespace Framework
{
// The input state the property editors read: keys down this frame (bit k = key k; 45 Return,
// 46 Escape) and whether the GUI holds the input.
class InputMapper
{
public:
    bool consumeKey(UInt32 key)
    {
        const bool down = isKeyDown(key);
        m_keysDown &= ~(UInt64(1) << key);
        return down;
    }
    bool isKeyDown(UInt32 key) const { return (m_keysDown >> key) & 1u; }

    UInt64 m_keysDown = 0;
    bool m_isCapturedByGui = false;
};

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
    InputMapper m_inputMapper;
};
} // namespace Framework
