// STAND-IN: the spline system, an engine system doing nothing; replaced when splines land.
#include "Framework/Splines/Splines.h"

namespace Framework::Splines
{
SplineSystem::SplineSystem() : SystemBase(&GetTypeRecord<SplineSystem>()) {}
ErrorCode SplineSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Splines
