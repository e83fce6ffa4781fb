#pragma once

// The renderer components: the point renderer draws one camera-facing quad per particle of its
// slots, as one indirect draw whose instance count a one-thread kernel writes on the GPU.

#include "Framework/Particles/ParticleComponents.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Framework::Compositing
{
class DepthOfField;
}

namespace Framework::Particles
{
class PointParticleRenderer : public ParticleRendererBase
{
public:
    // What the size snippet samples at: the particle's position, its birth position, or its index.
    enum InputMode : UInt32
    {
        INPUT_MODE_CURRENT_POSITION = 0,
        INPUT_MODE_INITIAL_POSITION = 1,
        INPUT_MODE_PARTICLE_INDEX = 2,
    };
    enum WrapMode : UInt32
    {
        WRAP_MODE_CLAMP = 0,
        WRAP_MODE_REPEAT = 1,
        WRAP_MODE_MIRROR = 2,
    };

    PointParticleRenderer(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode render(Scene& scene) override;

    // "Params" of the draw: x the bits of max(size, 0) with the sign bit set to align the quad to
    // the motion, y the size variance, z and w the sprite sheet's columns and rows (at least 1).
    glm::uvec4 makeParams() const;
    // "PointScaling": the two components swapped, each at least 0.
    glm::vec2 makePointScaling() const;

    bool m_alignToMotion = false;
    bool m_useDepthOfField = false;
    float m_blobSmoothness = 5.0f;
    // The quad's side in thousandths of the view's height at one unit of distance, so a point
    // keeps its share of the screen whatever the resolution and shrinks with distance.
    float m_particleSize = 2.0f;
    float m_particleSizeVariance = 0.0f;
    UInt32 m_inputMode = 0;
    float m_inputScale = 1.0f;
    UInt32 m_wrapModeX = 1;
    UInt32 m_wrapModeY = 1;
    UInt32 m_wrapModeZ = 1;
    glm::vec2 m_pointScaling{1.0f, 1.0f};
    glm::uvec2 m_spriteSheetDims{1, 1};
    ObjectRef<Texture> m_texture;
};

// "DoFParams" of both renderers: x 1 (2 for the field-blend debug view), y the focus distance,
// z the circle-of-confusion scale in pixels, w the largest blur radius in pixels, for an image
// `height` pixels high; all 0 without depth of field.
glm::vec4 MakeDoFParams(const Compositing::DepthOfField* depthOfField, bool useDepthOfField, UInt32 height);
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::PointParticleRenderer);
FW_ENUM_TYPE_RECORD(Particles::PointParticleRenderer::InputMode);
FW_ENUM_TYPE_RECORD(Particles::PointParticleRenderer::WrapMode);
FW_ENUM_TYPE_RECORD(Particles::ParticleRendererBase::BlendMode);
} // namespace Framework
