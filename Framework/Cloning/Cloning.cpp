// STAND-IN: the cloning system, an engine system with empty clone groups; replaced when cloning lands.
#include "Framework/Cloning/Cloning.h"

namespace Framework::Cloning
{
CloningSystem::CloningSystem() : SystemBase(&GetTypeRecord<CloningSystem>()) {}
ErrorCode CloningSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Cloning
