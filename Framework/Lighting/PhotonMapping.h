#pragma once
// STAND-IN: photon mapping (the per-light component with the settings the photon caster node writes, its per-pixel limit, resolve and tear-down); replaced when photon mapping lands.

#include "Framework/Lighting/LightingSystem.h"

namespace Framework::Rendering
{
class BufferBase;
}

namespace Framework::Lighting
{
// Casts photons from one light for dynamic global illumination.
class PhotonMapping : public LightComponentBase
{
public:
    PhotonMapping(const ObjectRef<Light>& light, LightingSystem* system);

    // Turns the frame's photons into diffuse light in the geometry buffer.
    static ErrorCode Resolve(Rendering::BufferBase& photonBuffer, Rendering::BufferBase& photonCountBuffer);
    // Releases the statics shared by every photon-casting light, at shut-down.
    static ErrorCode Clear();

    // Photons evaluated per pixel by the resolve; the layer's root node writes it every frame.
    static UInt32 s_maxPhotonCountPerPixel;

    UInt32 m_debugMode = 2; // none
    float m_photonSize = 0.5f;
    UInt32 m_photonCount = 100000;
    UInt32 m_bounceCount = 1;
    float m_photonIntensity = 1.0f;
    float m_bounceMultiplier = 1.0f;
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::PhotonMapping);
} // namespace Framework
