#pragma once

#include "Framework/Scene/SlotMap.h"
#include "Framework/TypeRecord.h"

namespace Framework
{
struct Emitter;
}

namespace Framework::Particles
{
// The free list of the 32 emitter slots of one particle system. Slots are handed out 0, 1, 2, ...
// from a fresh dispenser, a released slot first again; a slot not in use is never released twice.
struct EmitterIndexDispenser
{
    static constexpr UInt32 MAX_EMITTER_INDEX_COUNT = 32;

    UInt32 m_next[MAX_EMITTER_INDEX_COUNT];
    UInt32 m_head;

    EmitterIndexDispenser() { reset(); }
    void reset();
    // -1 when every slot is in use.
    Int32 allocate();
    void release(UInt32 index);
    // Bit i set while slot i is in use.
    UInt32 getAllocatedMask() const;
};

// The record by which other subsystems designate one particle system and a subset of its
// emitter slots (bit i: slot i, 0xFFFFFFFF: all).
struct ParticleEmitter
{
    const TypeRecord* m_typeRecord;
    ObjectRef<Emitter> m_emitterRef;
    UInt32 m_emitterMask = 0;

    ParticleEmitter();
};

// STAND-IN: particle buffers (emitter slots, whether stored) and the scene's table; replaced when particles land.
struct ParticleBuffers
{
    EmitterIndexDispenser m_emitterIndexDispenser;
    // Stands in for the position buffer having been created.
    bool m_hasStorage = false;
};
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ParticleEmitter);

namespace Internal
{
// Stands in for Emitter::getParticleBuffers(): entry m_id of the scene's table of 2048
// particle buffers, null for an emitter without an id.
Particles::ParticleBuffers* GetParticleBuffers(const Emitter& emitter);
// g_particleBuffers[emitterId].destroy(): the entry loses its storage and frees every slot.
void DestroyParticleBuffers(UInt32 emitterId);
} // namespace Internal
} // namespace Framework
