#pragma once
// STAND-IN: the photon limit per pixel that the root node writes; replaced when photon mapping lands.

#include "Framework/Types.h"

namespace Framework::Lighting
{
class PhotonMapping
{
public:
    // Photons evaluated per pixel by the resolve; the layer's root node writes it every frame.
    static UInt32 s_maxPhotonCountPerPixel;
};
} // namespace Framework::Lighting
