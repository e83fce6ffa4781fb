/*
 * Feeds hand-built SDL events to an InputMapper and checks the state it keeps for a frame. Events
 * go in through processEvent, the tests read the key bits and mouse fields, and endFrame closes
 * the frame: it drops released keys and zeroes motion and wheel, while held keys and the mouse
 * position stay. The three helpers build zeroed events addressed to window 7, so a test names
 * another window only where the window filter is what it checks.
 */
#include "Framework/InputMapper.h"

#include <SDL2/SDL_events.h>
#include <gtest/gtest.h>

using namespace Framework;

namespace
{
constexpr UInt32 kWindow = 7;

// SDL_Event is a union, so the type must match the member that is filled in. Zeroing it first
// leaves the fields not set here, such as the repeat count and the modifiers, at 0.
SDL_Event Key(bool pressed, SDL_Keycode key, UInt32 window = kWindow)
{
    SDL_Event event = {};
    event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = window;
    event.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    return event;
}

SDL_Event Button(bool pressed, Uint8 button, UInt32 window = kWindow)
{
    SDL_Event event = {};
    event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = window;
    event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.button.button = button;
    return event;
}

// x and y are the position in the window, dx and dy the step since the previous motion. They are
// set independently, so a test may pass steps that do not add up to the positions.
SDL_Event Motion(Int32 x, Int32 y, Int32 dx, Int32 dy)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = kWindow;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return event;
}
} // namespace

TEST(InputMapper, MapsKeyCodesToKeyNumbers)
{
    // Letters take 0 to 25 and digits 26 to 35, so '7' is 26 + 7 = 33 from either the main row or
    // the keypad. Left and right modifiers share one number. SDLK_a - 1 probes just below the
    // letters, and 'A' is unknown because SDL's letter keycodes are lower case.
    const struct
    {
        SDL_Keycode code;
        UInt32 key;
    } cases[] = {
        {SDLK_a, 0},          {SDLK_q, 16},         {SDLK_z, 25},        {SDLK_0, 26},        {SDLK_KP_0, 26},
        {SDLK_7, 33},         {SDLK_KP_7, 33},      {SDLK_9, 35},        {SDLK_KP_9, 35},     {SDLK_KP_1, 27},
        {SDLK_F1, 36},        {SDLK_F5, 40},        {SDLK_LEFT, 41},     {SDLK_UP, 42},       {SDLK_RIGHT, 43},
        {SDLK_DOWN, 44},      {SDLK_RETURN, 45},    {SDLK_KP_ENTER, 45}, {SDLK_ESCAPE, 46},   {SDLK_PAGEUP, 47},
        {SDLK_PAGEDOWN, 48},  {SDLK_HOME, 49},      {SDLK_END, 50},      {SDLK_INSERT, 51},   {SDLK_BACKSPACE, 52},
        {SDLK_DELETE, 53},    {SDLK_TAB, 54},       {SDLK_SPACE, 55},    {SDLK_LCTRL, 56},    {SDLK_RCTRL, 56},
        {SDLK_LSHIFT, 57},    {SDLK_RSHIFT, 57},    {SDLK_LALT, 58},     {SDLK_RALT, 58},
        // Not in the table.
        {SDLK_F6, 62},        {SDLK_PRINTSCREEN, 62}, {SDLK_LGUI, 62},   {SDLK_a - 1, 62},    {SDLK_KP_PERIOD, 62},
        {'A', 62},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputMapper::MapKeycode(c.code), c.key) << std::hex << c.code;
}

TEST(InputMapper, APressAndReleaseInOneFrameShowsForThatFrameOnly)
{
    InputMapper input;
    input.processEvent(kWindow, Key(true, SDLK_q));
    // The release must not clear the bit at once, or a tap shorter than a frame would never be
    // seen.
    input.processEvent(kWindow, Key(false, SDLK_q));
    EXPECT_TRUE(input.isKeyDown(16));
    input.endFrame();
    EXPECT_FALSE(input.isKeyDown(16));

    // Held across frames until the frame in which it is released.
    input.processEvent(kWindow, Key(true, SDLK_LSHIFT));
    input.endFrame();
    EXPECT_TRUE(input.isKeyDown(57));
    input.endFrame();
    EXPECT_TRUE(input.isKeyDown(57));
    input.processEvent(kWindow, Key(false, SDLK_LSHIFT));
    EXPECT_TRUE(input.isKeyDown(57)) << "still down in the frame of its release";
    input.endFrame();
    EXPECT_FALSE(input.isKeyDown(57));
}

TEST(InputMapper, IgnoresOtherWindowsUnknownKeysAndOtherButtons)
{
    InputMapper input;
    input.processEvent(kWindow, Key(true, SDLK_a, kWindow + 1));
    // F6 maps to 62, the number for unknown keys. The mask must still be 0 afterwards, so that
    // number may not be stored as bit 62.
    input.processEvent(kWindow, Key(true, SDLK_F6));
    input.processEvent(kWindow, Key(true, SDLK_LGUI));
    input.processEvent(kWindow, Button(true, SDL_BUTTON_X1));
    input.processEvent(kWindow, Button(true, SDL_BUTTON_LEFT, kWindow + 1));
    EXPECT_EQ(input.m_keysDown, 0u);

    input.processEvent(kWindow, Button(true, SDL_BUTTON_LEFT));
    input.processEvent(kWindow, Button(true, SDL_BUTTON_MIDDLE));
    input.processEvent(kWindow, Button(true, SDL_BUTTON_RIGHT));
    // The mouse buttons share the 64-bit mask with the keys, on bits 59 to 61, just above Alt at
    // 58.
    EXPECT_EQ(input.m_keysDown, (1ull << 59) | (1ull << 60) | (1ull << 61));
}

TEST(InputMapper, KeepsTheLastMotionAndWheelOfTheFrame)
{
    InputMapper input;
    input.processEvent(kWindow, Motion(10, 20, 3, 4));
    // The second step replaces the first: the delta is 5, not 3 + 5 = 8.
    input.processEvent(kWindow, Motion(15, 25, 5, 5));
    EXPECT_EQ(input.m_mouseDeltaX, 5);
    EXPECT_EQ(input.m_mouseDeltaY, 5);
    EXPECT_EQ(input.m_mouseX, 15);
    EXPECT_EQ(input.m_mouseY, 25);

    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = kWindow + 1; // the wheel is taken from any window
    wheel.wheel.x = 1;
    wheel.wheel.y = -2;
    input.processEvent(kWindow, wheel);
    EXPECT_EQ(input.m_wheelY, -2);

    input.endFrame();
    EXPECT_EQ(input.m_mouseDeltaX, 0);
    EXPECT_EQ(input.m_wheelX, 0);
    EXPECT_EQ(input.m_wheelY, 0);
    EXPECT_EQ(input.m_mouseX, 15) << "the position stays";
}

TEST(InputMapper, ConsumeKeyTakesAPressOnceAndNeverFromTheGui)
{
    InputMapper input;
    input.processEvent(kWindow, Key(true, SDLK_ESCAPE));
    EXPECT_TRUE(input.consumeKey(InputMapper::KEY_ESCAPE));
    EXPECT_FALSE(input.consumeKey(InputMapper::KEY_ESCAPE));
    input.endFrame();
    EXPECT_FALSE(input.consumeKey(InputMapper::KEY_ESCAPE)) << "held, but no new press";

    // A second press without a release in between makes the held key consumable again. The refused
    // call under capture must not use that press up, since the same press is taken once the
    // capture ends.
    input.processEvent(kWindow, Key(true, SDLK_ESCAPE)); // key repeat
    input.m_isCapturedByGui = true;
    EXPECT_FALSE(input.consumeKey(InputMapper::KEY_ESCAPE));
    EXPECT_TRUE(input.isKeyDown(InputMapper::KEY_ESCAPE)) << "the GUI's capture leaves the bit";
    input.m_isCapturedByGui = false;
    EXPECT_TRUE(input.consumeKey(InputMapper::KEY_ESCAPE));
    // 64 is one past the last bit of the mask, so it must be refused rather than shifted by.
    EXPECT_FALSE(input.consumeKey(64));
}
