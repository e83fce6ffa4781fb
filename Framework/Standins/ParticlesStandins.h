#pragma once
// STAND-IN for the particle system that the runtime owns: its real name, base and slot order,
// doing nothing. Delete when it lands; see README.md.

#include "Framework/SystemBase.h"

namespace Framework::Particles
{
class ParticleSystem : public System::SystemBase
{
public:
    ParticleSystem();
    ErrorCode update(Scene& scene, float elapsedTime) override;
};
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ParticleSystem);
} // namespace Framework

// STAND-IN for the particle buffers' slot dispenser and the scene's table of particle buffers,
// with only what the node families read: the slots in use, and whether an emitter's buffers
// have GPU storage. Delete when the particle buffers land.
#include "Framework/Scene/SlotMap.h"
#include "Framework/TypeRecord.h"

namespace Framework
{
struct Emitter;
}

namespace Framework::Particles
{
struct EmitterIndexDispenser
{
    static constexpr UInt32 MAX_EMITTER_INDEX_COUNT = 32;

    UInt32 m_next[MAX_EMITTER_INDEX_COUNT];
    UInt32 m_head;

    EmitterIndexDispenser() { reset(); }
    void reset();
    Int32 allocate();
    void release(UInt32 index);
    UInt32 getAllocatedMask() const;
};

struct ParticleBuffers
{
    EmitterIndexDispenser m_emitterIndexDispenser;
    // Stands in for the position buffer having been created.
    bool m_hasStorage = false;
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
