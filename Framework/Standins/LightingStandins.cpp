// STAND-IN: see LightingStandins.h.
#include "Framework/Standins/LightingStandins.h"

namespace Framework::Lighting
{
// Hands the system's type record to the base class; update and Clear only report success and
// change no state.
LightingSystem::LightingSystem() : SystemBase(&GetTypeRecord<LightingSystem>()) {}
ErrorCode LightingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
ErrorCode LightingSystem::Clear() { return ERROR_CODE_NONE; }
UInt32 PhotonMapping::s_maxPhotonCountPerPixel = 256;
} // namespace Framework::Lighting
