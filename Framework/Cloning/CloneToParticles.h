#pragma once

#include "Framework/Cloning/Cloning.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Rendering/Buffer.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Cloning
{
// Puts clones on live particles: the "CloneToParticles" program picks up to m_cloneCount
// particles of the listed emitters, keeping each pick until its particle dies, and writes their
// positions into a ring of five read-back buffers; each use reads the slot its passes filled five
// uses earlier and makes one clone per input on each picked particle, input by input. The first
// five uses after the buffers were (re)made have no slot to read, and keep what was drawn rather
// than blanking: the clones of the last count read, or, before any, the inputs themselves while
// the listed systems are known to hold live particles (the entity shows as it did without the
// affector until its picks come back); nothing while they are known to hold none. No emitter, or
// no clone asked for, counts as a count of none.
//
// Particles carry no size: every clone keeps its input's scale. The clones follow their particles'
// order (emitter by emitter as listed, then particle index), not the slots', which the GPU's
// atomics deal out in an order that differs from run to run.
class CloneToParticlesAffector : public ClonerComponentBase
{
public:
    static constexpr UInt32 kRingSize = 5;
    // The read-back slots stay within one storage block's 128 MiB.
    static constexpr UInt32 kMaxPicks = kMaxClonesPerEntity < (128u << 20) / 16u ? kMaxClonesPerEntity : (128u << 20) / 16u;

    CloneToParticlesAffector(const ObjectRef<Transform>& entity, CloningSystem* system);
    ~CloneToParticlesAffector() override;

    // 0, or the code of a failed buffer creation, clear or dispatch (the output then empty); 2
    // when the picks times the inputs exceed kMaxClonesPerEntity.
    ErrorCode apply(Scene& scene, const MatrixList& inMatrices, MatrixList& outMatrices, float elapsedTime) override;

    // One clone per input on each picked particle of `picks` (x, y, z, and the particle's remap bit
    // tagged 0x40000000 in w's bits; x with the bits 0xFFFFFFFF for a slot without particle):
    // input k's clones at k x C onwards, in the order of the particles' bits. The picks become the
    // last count read.
    ErrorCode placeClones(const glm::vec4* picks, UInt32 count, const MatrixList& inMatrices, MatrixList& outMatrices);

    UInt32 m_cloneCount = 100;
    Vector<Particles::ParticleEmitter> m_emitters; // replaced every frame by the node
    Rendering::StorageBuffer<glm::vec4> m_particleBuffers[kRingSize];
    Rendering::StorageBuffer<UInt32> m_particleCountBuffer;
    Rendering::StorageBuffer<UInt32> m_particleIndexBuffer;
    Rendering::StorageBuffer<UInt32> m_particleRemapBuffer;
    Rendering::StorageBuffer<UInt32> m_particleTotalBuffer;
    UInt32 m_useCounter = 0; // uses since the buffers were (re)made: 0, 1, ..., 9, then 5 to 9 again
    Vector<UInt64> m_order;  // the picked slots by their particles' bits: bits << 32 | slot
    Vector<glm::vec3> m_placed; // the last count read: its particles' positions in clone order
    bool m_hasCount = false;    // whether m_placed holds one yet

private:
    ErrorCode dispatch(UInt32 slot, UInt32 cloneCount);
    // The picked slots of `picks` into m_placed.
    ErrorCode readPicks(const glm::vec4* picks, UInt32 count);
    // One clone per input on each particle of m_placed.
    ErrorCode placeLastRead(const MatrixList& inMatrices, MatrixList& outMatrices) const;
    // Whether a listed system's own alive count, read back five frames late, is above 0.
    bool isAnyParticleKnownAlive() const;
    static ErrorCode passInputs(const MatrixList& inMatrices, MatrixList& outMatrices);
};
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::CloneToParticlesAffector);
}
