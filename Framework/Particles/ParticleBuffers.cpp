#include "Framework/Particles/ParticleBuffers.h"

#include "Framework/Scene/SceneObjects.h"

namespace Framework::Particles
{
namespace
{
constexpr UInt32 kEndOfList = 0xFFFFFFFFu;
constexpr UInt32 kInUse = 0xFFFFFFFEu;
} // namespace

void EmitterIndexDispenser::reset()
{
    for (UInt32 i = 0; i + 1 < MAX_EMITTER_INDEX_COUNT; ++i)
        m_next[i] = i + 1;
    m_next[MAX_EMITTER_INDEX_COUNT - 1] = kEndOfList;
    m_head = 0;
}

Int32 EmitterIndexDispenser::allocate()
{
    if (m_head == kEndOfList)
        return -1;
    const UInt32 index = m_head;
    m_head = m_next[index];
    m_next[index] = kInUse;
    return Int32(index);
}

void EmitterIndexDispenser::release(UInt32 index)
{
    if (index < MAX_EMITTER_INDEX_COUNT && m_next[index] == kInUse)
    {
        m_next[index] = m_head;
        m_head = index;
    }
}

UInt32 EmitterIndexDispenser::getAllocatedMask() const
{
    UInt32 mask = 0;
    for (UInt32 i = 0; i < MAX_EMITTER_INDEX_COUNT; ++i)
        if (m_next[i] == kInUse)
            mask |= 1u << i;
    return mask;
}

ParticleEmitter::ParticleEmitter() : m_typeRecord(&GetTypeRecord<ParticleEmitter>()) {}
} // namespace Framework::Particles

// STAND-IN: the scene's table of particle buffers; replaced when particles land.
namespace Framework::Internal
{
namespace
{
Particles::ParticleBuffers s_particleBuffers[2048];
}

Particles::ParticleBuffers* GetParticleBuffers(const Emitter& emitter)
{
    return emitter.m_id < 2048 ? &s_particleBuffers[emitter.m_id] : nullptr;
}

void DestroyParticleBuffers(UInt32 emitterId)
{
    if (emitterId < 2048)
        s_particleBuffers[emitterId] = Particles::ParticleBuffers();
}
} // namespace Framework::Internal
