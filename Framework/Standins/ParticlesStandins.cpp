// STAND-IN: see ParticlesStandins.h.
#include "Framework/Standins/ParticlesStandins.h"

namespace Framework::Particles
{
ParticleSystem::ParticleSystem() : SystemBase(&GetTypeRecord<ParticleSystem>()) {}
ErrorCode ParticleSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Particles

#include "Framework/Scene/SceneObjects.h"

namespace Framework::Particles
{
// Links all slots into a free list, 0 to 1 and on to 31, where 0xFFFFFFFF ends it.
void EmitterIndexDispenser::reset()
{
    for (UInt32 i = 0; i + 1 < MAX_EMITTER_INDEX_COUNT; ++i)
        m_next[i] = i + 1;
    m_next[MAX_EMITTER_INDEX_COUNT - 1] = 0xFFFFFFFF;
    m_head = 0;
}

// Takes the head of the free list, or returns -1 when all 32 slots are in use. 0xFFFFFFFE marks a
// taken slot.
Int32 EmitterIndexDispenser::allocate()
{
    if (m_head == 0xFFFFFFFF)
        return -1;
    const UInt32 index = m_head;
    m_head = m_next[index];
    m_next[index] = 0xFFFFFFFE;
    return Int32(index);
}

void EmitterIndexDispenser::release(UInt32 index)
{
    // Only a taken slot goes back; linking a free one again would corrupt the list. The slot
    // released last is the next one allocated.
    if (index < MAX_EMITTER_INDEX_COUNT && m_next[index] == 0xFFFFFFFE)
    {
        m_next[index] = m_head;
        m_head = index;
    }
}

// Bit i stands for slot i, so slots 0 and 2 in use give 5.
UInt32 EmitterIndexDispenser::getAllocatedMask() const
{
    UInt32 mask = 0;
    for (UInt32 i = 0; i < MAX_EMITTER_INDEX_COUNT; ++i)
        if (m_next[i] == 0xFFFFFFFE)
            mask |= 1u << i;
    return mask;
}

ParticleEmitter::ParticleEmitter() : m_typeRecord(&GetTypeRecord<ParticleEmitter>()) {}
} // namespace Framework::Particles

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
    // The fresh value's dispenser resets itself, so every slot is free again.
    if (emitterId < 2048)
        s_particleBuffers[emitterId] = Particles::ParticleBuffers();
}
} // namespace Framework::Internal
