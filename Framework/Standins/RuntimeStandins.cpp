// STAND-IN: see RuntimeStandins.h.
#include "Framework/Standins/RuntimeStandins.h"

namespace Framework::Runtime::Internal
{
void ResetAllRuntimes() {}
} // namespace Framework::Runtime::Internal

namespace Framework::Scripting
{
ErrorCode Initialize() { return ERROR_CODE_NONE; }
void TerminateMainThread() {}
} // namespace Framework::Scripting

namespace Framework::Editing
{
ErrorCode Initialize() { return ERROR_CODE_NONE; }
void ClearEditorMap() {}
} // namespace Framework::Editing
