#pragma once
// STAND-IN for the GUI renderer. It only makes a GUI context with a built font atlas, so the
// application's frames can start and end GUI frames; nothing is drawn. See README.md.

#include "Framework/Logger.h"

namespace Framework::Internal
{
class GuiRenderer
{
public:
    static ErrorCode Initialize(const char* font, float fontSize);
    static void Terminate();
    static ErrorCode CreateRenderDrawListsPSO();
};
} // namespace Framework::Internal
