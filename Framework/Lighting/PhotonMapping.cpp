// STAND-IN: the photon limit per pixel that the root node writes; replaced when photon mapping lands.
#include "Framework/Lighting/PhotonMapping.h"

namespace Framework::Lighting
{
UInt32 PhotonMapping::s_maxPhotonCountPerPixel = 256;
} // namespace Framework::Lighting
