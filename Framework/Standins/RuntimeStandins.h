#pragma once
// STAND-IN for what the application's start-up and shut-down call of the runtime and editing
// layers. Delete when the real ones land; see README.md.

#include "Framework/Logger.h"


namespace Framework::Editing
{
ErrorCode Initialize();
// Shut-down: empties the global editor map, its nodes back to their pool.
void ClearEditorMap();
} // namespace Framework::Editing
