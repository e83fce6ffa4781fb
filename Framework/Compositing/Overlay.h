#pragma once

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/Shader.h"

#include <string>

namespace Framework::Compositing
{
// Lays a texture and a pixel shader merged from the overlay node's generators over a camera's
// image, blended by the effect's mode, amount and channels (program "Overlay", one full-screen
// draw from the input into the output).
class Overlay : public CameraComponentBase
{
public:
    Overlay(const ObjectRef<Camera>& camera, CompositingSystem* system);

    ErrorCode composite(Scene& scene, Rendering::Texture2D& inputBuffer, Rendering::Texture2D& outputBuffer,
                        float elapsedTime) override;

    // Created again only when the assembled text changes.
    Rendering::Shader m_shader;
    float m_aspect = 1.0f;    // of the texture; used as at least 0.0001
    float m_intensity = 1.0f; // used as at least 0
    ObjectRef<Texture> m_texture;
    std::string m_shaderSource;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::Overlay);
} // namespace Framework
