// STAND-IN: the shading system, an engine system doing nothing; replaced when shading lands.
#include "Framework/Shading/Shading.h"

namespace Framework::Shading
{
ShadingSystem::ShadingSystem() : SystemBase(&GetTypeRecord<ShadingSystem>()) {}
ErrorCode ShadingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Shading
