#pragma once
// STAND-IN: the spline system, an engine system doing nothing; replaced when splines land.

#include "Framework/SystemBase.h"

namespace Framework::Splines
{
class SplineSystem : public System::SystemBase
{
public:
    SplineSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Splines

namespace Framework
{
FW_TYPE_RECORD(Splines::SplineSystem);
} // namespace Framework
