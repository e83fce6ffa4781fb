// STAND-IN: see RuntimeStandins.h.
#include "Framework/Standins/RuntimeStandins.h"

namespace Framework::Runtime::Internal
{
void CreateProceduralObject(NodeBase&, APIBase&) {}
} // namespace Framework::Runtime::Internal
