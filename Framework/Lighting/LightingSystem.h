#pragma once
// STAND-IN: the lighting system (an engine system doing nothing) and its tear-down; replaced when lighting lands.

#include "Framework/SystemBase.h"

namespace Framework::Lighting
{
class LightingSystem : public System::SystemBase
{
public:
    LightingSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;

    static ErrorCode Clear();

    enum Requirement : UInt32
    {
        REQUIREMENT_ACCELERATION_STRUCTURE = 0x1,
        REQUIREMENT_DEPTH_HIERARCHY = 0x2,
        REQUIREMENT_SURFACE_CACHE = 0x4,
    };

    // Cleared by the runtime before each frame's nodes run, raised by what needs the resources.
    UInt32 m_requirements = 0;
    UInt32 m_maxPhotonCount = 0; // the frame's photon budget, summed by the photon-casting lights
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::LightingSystem);
} // namespace Framework
