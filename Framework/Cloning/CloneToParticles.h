#pragma once

#include "Framework/Cloning/Cloning.h"
#include "Framework/Particles/ParticleBuffers.h"
#include "Framework/Rendering/Buffer.h"

#include <glm/vec4.hpp>

namespace Framework::Cloning
{
// Puts clones on live particles: the "CloneToParticles" program picks up to m_cloneCount
// particles of the listed emitters, keeping each pick until its particle dies, and writes their
// positions into a ring of five read-back buffers; each use reads the slot its passes filled five
// uses earlier and makes one clone per input on each picked particle, input by input. The output
// is empty for the first five uses after the buffers were (re)made.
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
    // input k's clones at k x C onwards, in the order of the particles' bits.
    ErrorCode placeClones(const glm::vec4* picks, UInt32 count, const MatrixList& inMatrices, MatrixList& outMatrices);

    UInt32 m_cloneCount = 100;
    Vector<Particles::ParticleEmitter> m_emitters; // replaced every frame by the node
    Rendering::StorageBuffer<glm::vec4> m_particleBuffers[kRingSize];
    Rendering::StorageBuffer<UInt32> m_particleCountBuffer;
    Rendering::StorageBuffer<UInt32> m_particleIndexBuffer;
    Rendering::StorageBuffer<UInt32> m_particleRemapBuffer;
    Rendering::StorageBuffer<UInt32> m_particleTotalBuffer;
    UInt32 m_useCounter = 0; // uses since the buffers were (re)made: 0, 1, ..., 9, then 5 to 9 again
    Vector<Int32> m_remap;   // per picked slot: its clone index, or -1
    Vector<UInt64> m_order;  // the picked slots by their particles' bits: bits << 32 | slot

private:
    ErrorCode dispatch(UInt32 slot, UInt32 cloneCount);
};
} // namespace Framework::Cloning

namespace Framework
{
FW_TYPE_RECORD(Cloning::CloneToParticlesAffector);
}
