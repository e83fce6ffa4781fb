#pragma once

// The particle records that C++ and the particle programs both read, mirrored from
// Media/Shaders/Library/Particles.glsl (std430 layouts), with the per-emitter flag bits.

#include "Framework/Types.h"

#include <glm/packing.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstddef>

namespace Framework::Particles
{
// What the frame's passes produced for an emitter slot (its word in the per-emitter flags). An
// affector records 1 or 2, a shader 4 or 8 (their output flags).
enum ParticleFlag : UInt32
{
    PARTICLE_FLAG_ACCELERATION = 1, // the accelerations were written: advection adds them to the velocities
    PARTICLE_FLAG_MOTION = 2,       // the motions were written: advection moves by them this frame
    PARTICLE_FLAG_COLOR = 4,        // the colours were shaded: renderers draw them, else the initial colours
    PARTICLE_FLAG_LIGHTING = 8,     // the lighting was written: renderers light by it, else draw unlit
};

// m_positionBuffer: position and the particle's random seed, set at emission from its ordinal.
struct ParticlePosition
{
    glm::vec3 m_position;
    UInt32 m_seed;
};
static_assert(sizeof(ParticlePosition) == 16 && offsetof(ParticlePosition, m_seed) == 12);

// m_initialPositionBuffer: position at emission and, for a trail particle, the index of the
// particle it trails (kNone otherwise).
struct ParticleInitialPosition
{
    static constexpr UInt32 kNone = 0xFFFFFFFFu;
    glm::vec3 m_position;
    UInt32 m_trailSource;
};
static_assert(sizeof(ParticleInitialPosition) == 16 && offsetof(ParticleInitialPosition, m_trailSource) == 12);

// m_velocityBuffer: velocity and, for a trail particle, its offset along the trail.
struct ParticleVelocity
{
    glm::vec3 m_velocity;
    float m_trailOffset;
};
static_assert(sizeof(ParticleVelocity) == 16 && offsetof(ParticleVelocity, m_trailOffset) == 12);

// m_colorBuffer and m_initialColorBuffer: RGBA as four halves.
struct ParticleColor
{
    UInt32 m_redGreen;
    UInt32 m_blueAlpha;

    static ParticleColor Pack(const glm::vec4& color)
    {
        return {glm::packHalf2x16({color.r, color.g}), glm::packHalf2x16({color.b, color.a})};
    }
    glm::vec4 unpack() const
    {
        const glm::vec2 rg = glm::unpackHalf2x16(m_redGreen), ba = glm::unpackHalf2x16(m_blueAlpha);
        return {rg.x, rg.y, ba.x, ba.y};
    }
};
static_assert(sizeof(ParticleColor) == 8 && offsetof(ParticleColor, m_blueAlpha) == 4);

// m_lightingBuffers: RGB light as three halves and a history weight (1 for lighting a shade pass
// wrote; 0 for a particle's first frame, which the reprojection leaves unblended).
struct ParticleLighting
{
    UInt32 m_redGreen;
    UInt32 m_blueHistory;

    static ParticleLighting Pack(const glm::vec3& light, float history)
    {
        return {glm::packHalf2x16({light.r, light.g}), glm::packHalf2x16({light.b, history})};
    }
    // rgb: light, a: history weight.
    glm::vec4 unpack() const
    {
        const glm::vec2 rg = glm::unpackHalf2x16(m_redGreen), bh = glm::unpackHalf2x16(m_blueHistory);
        return {rg.x, rg.y, bh.x, bh.y};
    }
};
static_assert(sizeof(ParticleLighting) == 8 && offsetof(ParticleLighting, m_blueHistory) == 4);

// m_aabbBuffer: the box of the particles of a mask; min > max when it holds none. The bits of
// m_min.w are the number of particles bounded.
struct ParticleBounds
{
    glm::vec4 m_min;
    glm::vec4 m_max;
};
static_assert(sizeof(ParticleBounds) == 32 && offsetof(ParticleBounds, m_max) == 16);

// What the code affector's snippet is handed for each particle, in the snippet's field order
// (a function argument on the GPU; CPU references build the same record).
struct Particle
{
    glm::vec3 m_position;
    glm::vec3 m_initialPosition;
    glm::vec3 m_velocity;
    float m_age;
    float m_life;
    float m_trailAge;
    float m_trailLife;
    float m_trailOffset;
};
static_assert(offsetof(Particle, m_initialPosition) == 12 && offsetof(Particle, m_velocity) == 24 &&
              offsetof(Particle, m_age) == 36 && offsetof(Particle, m_trailOffset) == 52);
} // namespace Framework::Particles
