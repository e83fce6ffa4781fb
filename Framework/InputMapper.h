#pragma once

#include "Framework/TypeRecord.h"

union SDL_Event;

namespace Framework
{
// The window's input folded into a per-frame state: which of 59 keys and 3 mouse buttons were
// down during the frame, the pointer, its relative motion and the wheel. Main thread only.
class InputMapper
{
public:
    // Key numbers: bit positions in m_keysDown and m_keysKept.
    enum : UInt32
    {
        KEY_A = 0,          // letters a to z are 0 to 25
        KEY_0 = 26,         // digits 0 to 9 are 26 to 35 (keypad digits too)
        KEY_F1 = 36,        // F1 to F5 are 36 to 40
        KEY_LEFT = 41,
        KEY_UP = 42,
        KEY_RIGHT = 43,
        KEY_DOWN = 44,
        KEY_ENTER = 45,
        KEY_ESCAPE = 46,
        KEY_PAGE_UP = 47,
        KEY_PAGE_DOWN = 48,
        KEY_HOME = 49,
        KEY_END = 50,
        KEY_INSERT = 51,
        KEY_BACKSPACE = 52,
        KEY_DELETE = 53,
        KEY_TAB = 54,
        KEY_SPACE = 55,
        KEY_CTRL = 56,
        KEY_SHIFT = 57,
        KEY_ALT = 58,
        KEY_MOUSE_LEFT = 59,
        KEY_MOUSE_MIDDLE = 60,
        KEY_MOUSE_RIGHT = 61,
        KEY_NONE = 62,
    };

    // The key number of a windowing-library key code; KEY_NONE for keys not in the table.
    static UInt32 MapKeycode(Int32 keyCode);

    // Applies one event that is not a window event; `windowId` is the application's window.
    void processEvent(UInt32 windowId, const SDL_Event& event);

    // False while the GUI holds the input (the bit stays); otherwise whether `key` is down,
    // clearing it so one press is taken once.
    bool consumeKey(UInt32 key);

    // Frame end: keys released during the frame go up, motion and wheel return to 0.
    void endFrame();

    bool isKeyDown(UInt32 key) const { return (m_keysDown >> key) & 1u; }

    UInt64 m_keysDown = 0;
    UInt64 m_keysKept = ~0ull;
    bool m_isCapturedByGui = false;
    Int32 m_mouseDeltaX = 0;
    Int32 m_mouseDeltaY = 0;
    Int32 m_mouseX = 0;
    Int32 m_mouseY = 0;
    Int32 m_wheelX = 0;
    Int32 m_wheelY = 0;
};

FW_TYPE_RECORD(InputMapper);
} // namespace Framework
