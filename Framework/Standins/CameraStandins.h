#pragma once

// STAND-IN: the current camera of the view constants (not built yet). Delete this file and its
// .cpp when the view constants land, and include their header instead.

#include "Framework/Scene/SceneObjects.h"

namespace Framework::Rendering
{
extern Camera s_currentCamera;
} // namespace Framework::Rendering
