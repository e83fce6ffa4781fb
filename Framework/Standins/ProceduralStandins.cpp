// STAND-IN: see ProceduralStandins.h.
#include "Framework/Standins/ProceduralStandins.h"

namespace Framework::Procedurals
{
ErrorCode ProceduralSystem::ReleaseScratchResources() { return ERROR_CODE_NONE; }
} // namespace Framework::Procedurals
