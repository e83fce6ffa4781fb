#pragma once
// STAND-IN for what the application's start-up and shut-down call of the runtime
// layer. Delete when the real ones land; see README.md.

#include "Framework/Logger.h"

namespace Framework::Runtime::Internal
{
// Stands in for the runtime's present step: with no scene yet, the geometry buffer's colour
// image holds `color`, and goes to the window with flags 10 (dithering and tone mapping).
ErrorCode RenderPresent(const float color[4]);
} // namespace Framework::Runtime::Internal
