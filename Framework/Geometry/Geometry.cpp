// STAND-IN: the geometry system and its SDF cache flush, doing nothing; replaced when geometry lands.
#include "Framework/Geometry/Geometry.h"

namespace Framework::Geometry
{
GeometrySystem::GeometrySystem() : SystemBase(&GetTypeRecord<GeometrySystem>()) {}
ErrorCode GeometrySystem::update(Scene&, float)
{
    m_meshIds.clear(); // the nodes list their meshes again next frame
    return ERROR_CODE_NONE;
}
ErrorCode GeometrySystem::FlushSDFCache() { return ERROR_CODE_NONE; }
} // namespace Framework::Geometry
