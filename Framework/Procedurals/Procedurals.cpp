// STAND-IN: the procedural system, an engine system doing nothing; replaced when procedural content lands.
#include "Framework/Procedurals/Procedurals.h"

namespace Framework::Procedurals
{
ProceduralSystem::ProceduralSystem() : SystemBase(&GetTypeRecord<ProceduralSystem>()) {}
ErrorCode ProceduralSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
ErrorCode ProceduralSystem::ReleaseScratchResources() { return ERROR_CODE_NONE; }
} // namespace Framework::Procedurals
