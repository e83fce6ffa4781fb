// STAND-IN: the lighting system (an engine system doing nothing) and its tear-down; replaced when lighting lands.
#include "Framework/Lighting/LightingSystem.h"

namespace Framework::Lighting
{
LightingSystem::LightingSystem() : SystemBase(&GetTypeRecord<LightingSystem>()) {}
ErrorCode LightingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
ErrorCode LightingSystem::Clear() { return ERROR_CODE_NONE; }
} // namespace Framework::Lighting
