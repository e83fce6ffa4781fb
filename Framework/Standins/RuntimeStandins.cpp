// STAND-IN: see RuntimeStandins.h.
#include "Framework/Standins/RuntimeStandins.h"


namespace Framework::Editing
{
ErrorCode Initialize() { return ERROR_CODE_NONE; }
void ClearEditorMap() {}
} // namespace Framework::Editing
