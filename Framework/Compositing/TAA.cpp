// STAND-IN: the temporal anti-aliasing component, holding its settings only; replaced when compositing lands.
#include "Framework/Compositing/TAA.h"

namespace Framework::Compositing
{
TAA::TAA(CompositingSystem* system) : CompositeComponentBase(&GetTypeRecord<TAA>(), system) {}

ErrorCode TAA::Terminate() { return ERROR_CODE_NONE; }
} // namespace Framework::Compositing
