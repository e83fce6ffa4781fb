#pragma once

// The renderer components: the point renderer draws one camera-facing quad per particle of its
// slots, the line renderer one line per live connection between neighbouring particles; each as
// one indirect draw whose instance count a one-thread kernel writes on the GPU.

#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Rendering/Buffer.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>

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
    // The quad's side in hundredths of the view's height at one unit of distance, so a point
    // keeps its share of the screen whatever the resolution and shrinks with distance: the
    // default is about 2 pixels across at 10 units in 1080 lines.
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

// Lines between neighbouring particles. Each frame `update` sorts the masked live particles into
// a hashed grid of cells (counting sort on the GPU), ages the persistent connections and drops
// the dead ones within each particle's slots, then gives every particle at most one new
// connection to a near neighbour found through the grid; `render` draws one instanced line per
// live connection. Every connection has an opacity and a life of its own and fades in and out.
class LineParticleRenderer : public ParticleRendererBase
{
public:
    // Capacities past this leave the renderer idle, with a warning.
    static constexpr UInt32 kMaxParticleCount = 0x7FFFFFF;
    // Connection records one storage block binds (128 MiB of 16 bytes).
    static constexpr UInt64 kMaxLineConnectionCount = 8388608;

    struct Sizes
    {
        UInt32 linesPerParticle;       // what the passes use: the setting, cut to fit the records
        UInt32 maxLineConnectionCount; // maxParticleCount x linesPerParticle
        UInt32 cellCount;              // one hash cell per three particles
        UInt32 entryCount;             // 8 entries per cell
    };
    // The buffer sizes for a capacity of `maxParticleCount` (at most kMaxParticleCount), with the
    // connections counted in 64 bits and cut to kMaxLineConnectionCount.
    static Sizes GetSizes(UInt32 maxParticleCount, UInt32 linesPerParticle);
    // False, with a warning (code 3), for a capacity past kMaxParticleCount.
    static bool CheckCapacity(UInt32 maxParticleCount);
    // The chunks of a direct pass over `count` items in groups of `groupSize`: each is
    // {first item, groups}, at most 65535 groups.
    template <typename F>
    static ErrorCode ForEachChunk(UInt64 count, UInt32 groupSize, F&& dispatch)
    {
        const UInt64 chunk = UInt64(groupSize) * 65535u;
        for (UInt64 offset = 0; offset < count; offset += chunk)
            if (const ErrorCode code = dispatch(UInt32(offset), UInt32((std::min(count - offset, chunk) + groupSize - 1) / groupSize));
                code != 0)
                return code;
        return 0;
    }

    LineParticleRenderer(const ObjectRef<Emitter>& entity, ParticleSystem* owner);
    ~LineParticleRenderer() override;

    ErrorCode reset() override;
    ErrorCode update(Scene& scene, float elapsedTime) override;
    ErrorCode render(Scene& scene) override;
    ErrorCode destroyBuffers();

    float m_cellSize = 0.1f;
    bool m_useDepthOfField = false;
    UInt32 m_linesPerParticle = 8;
    float m_lineConnectionAlpha = 0.05f;
    float m_lineConnectionAlphaVariance = 0.0f;
    float m_lineConnectionLife = 1.0f; // seconds of the particle system's time
    float m_lineConnectionLifeVariance = 0.0f;

    // {partner, opacity, age, life} per slot; particle p owns the slots from p x linesPerParticle.
    Rendering::StorageBuffer<glm::uvec4> m_lineConnectionBuffer;
    // The draw's list, {owner particle, slot} per live connection.
    Rendering::StorageBuffer<glm::uvec2> m_lineConnectionIndexBuffer;
    Rendering::StorageBuffer<UInt32> m_lineConnectionCountBuffer;   // live connections per particle
    Rendering::StorageBuffer<UInt32> m_lineConnectionCounterBuffer; // live connections in all
    Rendering::StorageBuffer<UInt32> m_particleGridHashBuffer;      // per entry: its cell's key, or ~0 when shared
    Rendering::StorageBuffer<UInt32> m_particleGridCountBuffer;     // particles per entry
    Rendering::StorageBuffer<UInt32> m_particleGridIndexBuffer;     // exclusive prefix sum of the counts

private:
    UInt32 m_warnedLinesPerParticle = 0; // the setting last warned about as cut
};

// "DoFParams" of both renderers: x 1 (2 for the field-blend debug view), y the focus distance,
// z the circle-of-confusion scale in pixels, w the largest blur radius in pixels, for an image
// `height` pixels high; all 0 without depth of field.
glm::vec4 MakeDoFParams(const Compositing::DepthOfField* depthOfField, bool useDepthOfField, UInt32 height);
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::PointParticleRenderer);
FW_TYPE_RECORD(Particles::LineParticleRenderer);
FW_ENUM_TYPE_RECORD(Particles::PointParticleRenderer::InputMode);
FW_ENUM_TYPE_RECORD(Particles::PointParticleRenderer::WrapMode);
FW_ENUM_TYPE_RECORD(Particles::ParticleRendererBase::BlendMode);
} // namespace Framework
