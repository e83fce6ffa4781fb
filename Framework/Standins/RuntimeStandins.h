#pragma once
// STAND-IN for what the application's start-up and shut-down call of the runtime, scripting and
// editing layers. Delete when the real ones land; see README.md.

#include "Framework/Logger.h"

namespace Framework::Runtime::Internal
{
// Shut-down: the virtual reset() of every runtime on the global runtime list (the list does not
// exist yet; Runtime::API does).
void ResetAllRuntimes();
} // namespace Framework::Runtime::Internal

namespace Framework::Scripting
{
ErrorCode Initialize();
// Shut-down: stops and frees the script reload thread when one exists, clears the main
// thread's script-context slot and destroys the main thread's context when one exists.
void TerminateMainThread();
} // namespace Framework::Scripting

namespace Framework::Editing
{
ErrorCode Initialize();
// Shut-down: empties the global editor map, its nodes back to their pool.
void ClearEditorMap();
} // namespace Framework::Editing
