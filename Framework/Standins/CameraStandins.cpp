// STAND-IN: see CameraStandins.h.
#include "Framework/Standins/CameraStandins.h"

namespace Framework::Rendering
{
Camera s_currentCamera;
} // namespace Framework::Rendering
