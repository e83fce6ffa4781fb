#pragma once
// STAND-IN: the geometry system and its SDF cache flush, doing nothing; replaced when geometry lands.

#include "Framework/SystemBase.h"
#include "Framework/Vector.h"

namespace Framework::Geometry
{
class GeometrySystem : public System::SystemBase
{
public:
    GeometrySystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;

    // Frees the signed-distance-field textures not used since the previous call; the scene's
    // frame reset calls it once per frame.
    static ErrorCode FlushSDFCache();

    // Mesh ids to process in the next update, appended by the geometry entity nodes as they run.
    Vector<UInt32> m_meshIds;
};
} // namespace Framework::Geometry

namespace Framework
{
FW_TYPE_RECORD(Geometry::GeometrySystem);
} // namespace Framework
