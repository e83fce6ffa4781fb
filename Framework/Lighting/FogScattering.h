#pragma once

#include "Framework/Lighting/LightingSystem.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Lighting
{
// Distance and height fog lit by a sun direction, blended over the colour image in the lighting
// system's post-process phase (program "FogScattering", one full-screen draw of DrawFog). The fog
// node keeps one and writes its members every frame, already clamped.
class FogScattering : public LightingComponentBase
{
public:
    explicit FogScattering(LightingSystem* system);

    ErrorCode postProcess(Scene& scene) override;

    // The values the draw binds, for a camera whose near plane is `nearPlane`.
    struct Parameters
    {
        glm::vec4 m_fogColor;  // rgb, and 1 when sky pixels are skipped
        glm::vec4 m_fogParams; // density x 0.1, distance start (at least the near plane), height start and end
        glm::vec3 m_sunColor;
        glm::vec4 m_sunParams; // sun direction, blend amount in [0, 1]
    };
    Parameters getParameters(float nearPlane) const;

    // The unit vector toward the sun: elevation a quarter turn and azimuth a half turn per unit,
    // the direction +z turned as a node transform of those angles turns it.
    static glm::vec3 GetSunDirection(float azimuth, float elevation);

    bool m_skipSkyPixels = true;
    float m_blendAmount = 1.0f;
    glm::vec3 m_fogColor{0.7f, 0.7f, 0.7f};
    float m_fogDensity = 1.0f;
    float m_fogDistanceStart = 10.0f;
    float m_fogHeightStart = 0.0f;
    float m_fogHeightEnd = 10.0f;
    glm::vec3 m_sunColor{0.0f, 0.0f, 0.0f};
    float m_sunAzimuth = 0.0f;
    float m_sunElevation = 0.0f;
};
} // namespace Framework::Lighting

namespace Framework
{
FW_TYPE_RECORD(Lighting::FogScattering);
} // namespace Framework
