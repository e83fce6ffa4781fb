#pragma once
// STAND-IN: procedural object creation for the runtime's update (nothing); replaced when the procedural nodes land.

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
