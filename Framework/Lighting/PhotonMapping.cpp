// STAND-IN: photon mapping (the per-light component with the settings the photon caster node writes, its per-pixel limit, resolve and tear-down); replaced when photon mapping lands.
#include "Framework/Lighting/PhotonMapping.h"

namespace Framework::Lighting
{
UInt32 PhotonMapping::s_maxPhotonCountPerPixel = 256;

PhotonMapping::PhotonMapping(const ObjectRef<Light>& light, LightingSystem* system)
    : LightComponentBase(&GetTypeRecord<PhotonMapping>(), light, system)
{
}

ErrorCode PhotonMapping::Resolve(Rendering::BufferBase&, Rendering::BufferBase&) { return ERROR_CODE_NONE; }
ErrorCode PhotonMapping::Clear() { return ERROR_CODE_NONE; }
} // namespace Framework::Lighting
