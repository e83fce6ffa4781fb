#pragma once
// STAND-IN: the temporal anti-aliasing component, holding its settings only; replaced when compositing lands.

#include "Framework/Compositing/CompositingSystem.h"

namespace Framework::Compositing
{
class TAA : public CompositeComponentBase
{
public:
    explicit TAA(CompositingSystem* system);

    static ErrorCode Terminate();

    float m_sharpenAmount = 0.2f;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::TAA);
} // namespace Framework
