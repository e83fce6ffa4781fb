#pragma once

#include "Framework/Compositing/CompositingSystem.h"

#include <glm/vec4.hpp>

namespace Framework::Compositing
{
// Film grain over a camera's image (program "FilmGrading", one full-screen draw from the input
// into the output): monochrome noise of a mean and variance, scaled by the intensity, in a new
// pattern m_noiseSpeed x 48 times a second of the running time.
class FilmGrading : public CameraComponentBase
{
public:
    FilmGrading(const ObjectRef<Camera>& camera, CompositingSystem* system);

    ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                        float elapsedTime) override;

    // "Params": speed, intensity as a fraction (max(m_noiseIntensity x 0.01, 0)), mean, variance.
    glm::vec4 getParams() const;

    float m_noiseSpeed = 0.5f;
    float m_noiseIntensity = 2.5f; // percent
    float m_noiseMean = 0.0f;
    float m_noiseVariance = 0.5f;
    // Seconds of grain: advanced by every composite by its elapsed time, so the grain moves from
    // frame to frame and stands still while the timeline is paused.
    float m_time = 0.0f;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::FilmGrading);
} // namespace Framework
