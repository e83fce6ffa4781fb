#pragma once
// STAND-IN: the surface cache of the path tracer and ray-traced GI (no buffers); replaced when global illumination lands.

#include "Framework/Logger.h"
#include "Framework/TypeRecord.h"

namespace Framework::Lighting
{
class LightingSystem;
}

namespace Framework::Lighting::Internal
{
class SurfaceCache
{
public:
    explicit SurfaceCache(LightingSystem* lightingSystem);

    // Releases every buffer of the cache and of its light sampling.
    ErrorCode clear();

    const TypeRecord* m_typeRecord;
    LightingSystem* m_lightingSystem;
};
} // namespace Framework::Lighting::Internal

namespace Framework
{
FW_TYPE_RECORD(Lighting::Internal::SurfaceCache);
} // namespace Framework
