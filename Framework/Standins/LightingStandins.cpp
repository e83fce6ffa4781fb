// STAND-IN: see LightingStandins.h.
#include "Framework/Standins/LightingStandins.h"

namespace Framework::Lighting
{
ErrorCode LightingSystem::Clear() { return ERROR_CODE_NONE; }
} // namespace Framework::Lighting
