// STAND-IN: photon mapping's per-pixel limit, its resolve (nothing) and tear-down; replaced when photon mapping lands.
#include "Framework/Lighting/PhotonMapping.h"

namespace Framework::Lighting
{
UInt32 PhotonMapping::s_maxPhotonCountPerPixel = 256;

ErrorCode PhotonMapping::Resolve(Rendering::BufferBase&, Rendering::BufferBase&) { return ERROR_CODE_NONE; }
ErrorCode PhotonMapping::Clear() { return ERROR_CODE_NONE; }
} // namespace Framework::Lighting
