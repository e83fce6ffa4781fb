#pragma once

#include "Framework/Compositing/CompositingSystem.h"

namespace Framework::Compositing
{
// Distorts a camera's image with four animated digital faults (colour channels pulled apart,
// displaced bands of rows, interlaced lines and dropped-out blocks), each with its own strength,
// driven by a running time (program "Glitch", one full-screen draw from the input into the output).
class Glitch : public CameraComponentBase
{
public:
    Glitch(const ObjectRef<Camera>& camera, CompositingSystem* system);

    ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                        float elapsedTime) override;

    // Seconds of animation: advanced by every composite by its elapsed time, also when the draw
    // then fails, and by nothing else.
    float m_time = 0.0f;
    float m_rgbIntensity = 1.0f;
    float m_displaceIntensity = 1.0f;
    float m_interlaceIntensity = 1.0f;
    float m_dropoutIntensity = 1.0f;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::Glitch);
} // namespace Framework
