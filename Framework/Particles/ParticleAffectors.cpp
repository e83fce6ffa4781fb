#include "Framework/Particles/ParticleAffectors.h"

namespace Framework::Particles
{
DummyParticleAffector::DummyParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner)
    : ParticleAffectorBase(entity, owner, &GetTypeRecord<DummyParticleAffector>(), 0)
{
    m_emitterMask = 0;
}
} // namespace Framework::Particles
