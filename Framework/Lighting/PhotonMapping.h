#pragma once
// STAND-IN: photon mapping's per-pixel limit, its resolve (nothing) and tear-down; replaced when photon mapping lands.

#include "Framework/Logger.h"

namespace Framework::Rendering
{
class BufferBase;
}

namespace Framework::Lighting
{
class PhotonMapping
{
public:
    // Turns the frame's photons into diffuse light in the geometry buffer.
    static ErrorCode Resolve(Rendering::BufferBase& photonBuffer, Rendering::BufferBase& photonCountBuffer);
    // Releases the statics shared by every photon-casting light, at shut-down.
    static ErrorCode Clear();

    // Photons evaluated per pixel by the resolve; the layer's root node writes it every frame.
    static UInt32 s_maxPhotonCountPerPixel;
};
} // namespace Framework::Lighting
