// STAND-IN: the per-frame acceleration-structure build, from an empty stream (no instance capture yet); replaced when the build lands.
#include "Framework/Lighting/LightingSystem.h"

namespace Framework::Lighting
{
ErrorCode LightingSystem::buildAccelerationStructure(Scene&)
{
    if (m_triangleStream.getCapacity() == 0)
        FW_TRY(m_triangleStream.create());
    FW_TRY(m_triangleStream.clear());
    FW_TRY(m_accelerationStructure.build(m_triangleStream));
    return ERROR_CODE_NONE;
}
} // namespace Framework::Lighting
