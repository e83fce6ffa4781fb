// STAND-IN: see ProceduralStandins.h.
#include "Framework/Standins/ProceduralStandins.h"

namespace Framework::Splines
{
// Each system in this group passes its own type record to the base, which keeps the systems
// distinguishable through a base pointer.
SplineSystem::SplineSystem() : SystemBase(&GetTypeRecord<SplineSystem>()) {}
ErrorCode SplineSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Splines

namespace Framework::Cloning
{
CloningSystem::CloningSystem() : SystemBase(&GetTypeRecord<CloningSystem>()) {}
// Leaves m_lightClones and m_instanceClones untouched, so groups filled in by a test survive any
// number of updates.
ErrorCode CloningSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Cloning

namespace Framework::Shading
{
ShadingSystem::ShadingSystem() : SystemBase(&GetTypeRecord<ShadingSystem>()) {}
ErrorCode ShadingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Shading

namespace Framework::Texturing
{
TexturingSystem::TexturingSystem() : SystemBase(&GetTypeRecord<TexturingSystem>()) {}
ErrorCode TexturingSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Texturing

namespace Framework::Geometry
{
GeometrySystem::GeometrySystem() : SystemBase(&GetTypeRecord<GeometrySystem>()) {}
// Reads neither the scene nor the elapsed time, so calling it in any order has no effect on the
// other systems.
ErrorCode GeometrySystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Geometry

namespace Framework::Procedurals
{
ProceduralSystem::ProceduralSystem() : SystemBase(&GetTypeRecord<ProceduralSystem>()) {}
ErrorCode ProceduralSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
// Static, so it can be called without a ProceduralSystem instance; there is nothing to release and
// it reports success.
ErrorCode ProceduralSystem::ReleaseScratchResources() { return ERROR_CODE_NONE; }
} // namespace Framework::Procedurals
