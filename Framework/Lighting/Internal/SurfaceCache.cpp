// STAND-IN: the surface cache of the path tracer and ray-traced GI (no buffers); replaced when global illumination lands.
#include "Framework/Lighting/Internal/SurfaceCache.h"

namespace Framework::Lighting::Internal
{
SurfaceCache::SurfaceCache(LightingSystem* lightingSystem)
    : m_typeRecord(&GetTypeRecord<SurfaceCache>()), m_lightingSystem(lightingSystem)
{
}

ErrorCode SurfaceCache::clear() { return ERROR_CODE_NONE; }
} // namespace Framework::Lighting::Internal
