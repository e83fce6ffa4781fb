#pragma once

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/Shader.h"

#include <glm/vec3.hpp>

#include <string>

namespace Framework::Compositing
{
// Paints the pixels of the main colour image where nothing was drawn (depth still at its cleared
// 1) with a texture, flat or spherically projected, or a colour, passed through a pixel shader
// merged from the background node's generators (program "BackgroundPass"). Runs in the
// compositing system's drawDeferred, after the sky's place in the frame fill and before the
// lighting system; the background node keeps one while it is enabled and linked.
class BackgroundPass : public CompositeComponentBase
{
public:
    enum ProjectionMode : UInt32
    {
        PROJECTION_MODE_FLAT = 0,      // the texture covers the image's height and repeats across it at its aspect
        PROJECTION_MODE_SPHERICAL = 1, // latitude and longitude of the view direction
    };

    explicit BackgroundPass(CompositingSystem* system);

    ErrorCode composite(Scene& scene) override;

    ObjectRef<Texture> m_texture;
    ProjectionMode m_projectionMode = PROJECTION_MODE_FLAT;
    glm::vec3 m_backgroundColor{0.0f};
    float m_backgroundAspect = 1.0f;
    float m_backgroundIntensity = 1.0f;
    // Created again only when the assembled text changes.
    Rendering::Shader m_shader;
    std::string m_shaderSource;
};
} // namespace Framework::Compositing

namespace Framework
{
FW_TYPE_RECORD(Compositing::BackgroundPass);
FW_ENUM_TYPE_RECORD(Compositing::BackgroundPass::ProjectionMode);
} // namespace Framework
