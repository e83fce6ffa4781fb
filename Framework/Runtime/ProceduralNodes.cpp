// STAND-IN: procedural object creation for the runtime's update (nothing); replaced when the procedural nodes land.
#include "Framework/Runtime/ProceduralNodes.h"

namespace Framework::Runtime::Internal
{
void CreateProceduralObject(NodeBase&, APIBase&) {}
} // namespace Framework::Runtime::Internal
