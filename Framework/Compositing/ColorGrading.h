#pragma once

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/ContextSwitch.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Compositing
{
// Grades a camera's image in one full-screen draw (program "ColorGrading"): tint and exposure,
// contrast, lift, gamma and gain (each a colour whose hue steers it and an offset in percent that
// moves it; a grey colour and 0 leave the image alone), saturation, and a vignette compiled in
// only while its blend and extent are both above 0.
class ColorGrading : public CameraComponentBase
{
public:
    // The program's value parameters as the draw writes them.
    struct Parameters
    {
        glm::vec4 m_tintExposure;
        float m_saturation;
        float m_contrast; // max(m_contrast, 0)
        glm::vec4 m_lift; // colour, offset x 0.01
        glm::vec4 m_gamma;
        glm::vec4 m_gain;
        glm::vec3 m_vignette; // blend, intensity, extent
    };

    ColorGrading(const ObjectRef<Camera>& camera, CompositingSystem* system);

    ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                        float elapsedTime) override;

    Parameters getParameters() const;
    bool usesVignette() const { return m_vignetteBlend > 0.0f && m_vignetteExtent > 0.0f; }

    glm::vec3 m_tint{1.0f, 1.0f, 1.0f};
    float m_exposure = 0.0f;   // stops
    float m_saturation = 1.0f; // 0 to 2
    float m_contrast = 1.0f;
    glm::vec3 m_shadowColor{0.7f, 0.7f, 0.7f};
    float m_shadowOffset = 0.0f; // percent
    glm::vec3 m_midtoneColor{0.7f, 0.7f, 0.7f};
    float m_midtoneOffset = 0.0f;
    glm::vec3 m_highlightColor{0.7f, 0.7f, 0.7f};
    float m_highlightOffset = 0.0f;
    float m_vignetteBlend = 0.0f; // 0 to 1
    float m_vignetteIntensity = 15.0f;
    float m_vignetteExtent = 0.25f;

    // "USE_VIGNETTE": set for this effect's draw only.
    static Rendering::ContextSwitch s_useVignette;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::ColorGrading);
} // namespace Framework
