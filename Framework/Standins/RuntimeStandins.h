#pragma once
// STAND-IN for the procedural node family's object creation that the runtime's update calls.
// Delete when the real one lands; see README.md.

#include "Framework/Logger.h"

namespace Framework::Runtime
{
class APIBase;
class NodeBase;

namespace Internal
{
// Stands in for Runtime::ProceduralEntityNodeBase::createObject(node, runtime) of the procedural
// node family: creates or releases a procedural component node's object before its update.
void CreateProceduralObject(NodeBase& node, APIBase& runtime);
} // namespace Internal
} // namespace Framework::Runtime
