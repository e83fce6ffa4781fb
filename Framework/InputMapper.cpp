/*
 * Turns SDL events into a key mask, pointer position, motion and wheel for one frame. processEvent
 * maps a key or mouse button to a bit number and hands it to Press, which records presses in
 * m_keysDown and releases in m_keysKept. consumeKey takes bits out of m_keysDown during the frame.
 * endFrame then merges the two masks, so it must run after the frame's readers.
 */
#include "Framework/InputMapper.h"

#include <SDL2/SDL_events.h>
#include <imgui/imgui.h>

namespace Framework
{
namespace
{
// A release clears only the kept bit, so a key pressed and released between two endFrame calls
// still reads as down in that frame. Clearing the down bit here would lose such quick taps.
void Press(InputMapper& mapper, UInt32 key, bool pressed)
{
    if (pressed)
        mapper.m_keysDown |= 1ull << key;
    else
        mapper.m_keysKept &= ~(1ull << key);
}
} // namespace

UInt32 InputMapper::MapKeycode(Int32 keyCode)
{
    if (keyCode >= 'a' && keyCode <= 'z')
        return KEY_A + static_cast<UInt32>(keyCode - 'a');
    if (keyCode >= '0' && keyCode <= '9')
        return KEY_0 + static_cast<UInt32>(keyCode - '0');
    // SDL numbers keypad 0 after keypad 9, so 0 has its own case below. Keypad 3 gives 26 + 1 + 2
    // = 29, the same as digit 3.
    if (keyCode >= SDLK_KP_1 && keyCode <= SDLK_KP_9)
        return KEY_0 + 1 + static_cast<UInt32>(keyCode - SDLK_KP_1);
    if (keyCode >= SDLK_F1 && keyCode <= SDLK_F5)
        return KEY_F1 + static_cast<UInt32>(keyCode - SDLK_F1);
    switch (keyCode)
    {
    case SDLK_KP_0: return KEY_0;
    case SDLK_LEFT: return KEY_LEFT;
    case SDLK_UP: return KEY_UP;
    case SDLK_RIGHT: return KEY_RIGHT;
    case SDLK_DOWN: return KEY_DOWN;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return KEY_ENTER;
    case SDLK_ESCAPE: return KEY_ESCAPE;
    case SDLK_PAGEUP: return KEY_PAGE_UP;
    case SDLK_PAGEDOWN: return KEY_PAGE_DOWN;
    case SDLK_HOME: return KEY_HOME;
    case SDLK_END: return KEY_END;
    case SDLK_INSERT: return KEY_INSERT;
    case SDLK_BACKSPACE: return KEY_BACKSPACE;
    case SDLK_DELETE: return KEY_DELETE;
    case SDLK_TAB: return KEY_TAB;
    case SDLK_SPACE: return KEY_SPACE;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return KEY_CTRL;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return KEY_SHIFT;
    case SDLK_LALT:
    case SDLK_RALT: return KEY_ALT;
    default: return KEY_NONE;
    }
}

void InputMapper::processEvent(UInt32 windowId, const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        if (event.key.windowID != windowId)
            return;
        const UInt32 key = MapKeycode(event.key.keysym.sym);
        // KEY_NONE is 62, a real bit position, so without this test unmapped keys would set it.
        if (key != KEY_NONE)
            Press(*this, key, event.key.state == SDL_PRESSED);
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event.button.windowID != windowId || event.button.button < SDL_BUTTON_LEFT ||
            event.button.button > SDL_BUTTON_RIGHT)
            return;
        // SDL counts the buttons from 1, so middle (2) gives 59 + 2 - 1 = 60.
        Press(*this, KEY_MOUSE_LEFT + event.button.button - SDL_BUTTON_LEFT, event.button.state == SDL_PRESSED);
        return;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID != windowId)
            return;
        m_mouseDeltaX = event.motion.xrel;
        m_mouseDeltaY = event.motion.yrel;
        m_mouseX = event.motion.x;
        m_mouseY = event.motion.y;
        return;
    case SDL_MOUSEWHEEL:
        m_wheelX = event.wheel.x;
        m_wheelY = event.wheel.y;
        return;
    case SDL_TEXTINPUT:
        // Text reaches only a GUI that is asking for it; multi-byte characters are decoded whole.
        if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureKeyboard)
            ImGui::GetIO().AddInputCharactersUTF8(event.text.text);
        return;
    default:
        return;
    }
}

bool InputMapper::consumeKey(UInt32 key)
{
    // Shifting a 64-bit value by 64 or more is undefined.
    if (m_isCapturedByGui || key >= 64)
        return false;
    const UInt64 bit = 1ull << key;
    const bool isDown = (m_keysDown & bit) != 0;
    m_keysDown &= ~bit;
    return isDown;
}

void InputMapper::endFrame()
{
    // Must precede the refill of m_keysKept, or the frame's releases would be lost.
    m_keysDown &= m_keysKept;
    m_keysKept = ~0ull;
    m_mouseDeltaX = 0;
    m_mouseDeltaY = 0;
    m_wheelX = 0;
    m_wheelY = 0;
}
} // namespace Framework
