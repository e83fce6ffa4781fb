// STAND-IN: no switch exists yet, so no define is written.

#include "Framework/Standins/ContextSwitchStandins.h"

namespace Framework::Rendering
{
UInt32 ContextSwitch::WriteDefines(char*) { return 0; }
} // namespace Framework::Rendering
