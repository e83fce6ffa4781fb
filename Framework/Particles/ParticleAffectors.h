#pragma once

// The affector components.

#include "Framework/Particles/ParticleComponents.h"

namespace Framework::Particles
{
// Keeps a particle system in the frame's work while no other component is attached to it (the
// particle-system node holds one): it affects nothing, records no flags and is skipped by every
// pass (emitter mask 0).
class DummyParticleAffector : public ParticleAffectorBase
{
public:
    DummyParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode affect(Scene&, float) override { return ERROR_CODE_NONE; }
};
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::DummyParticleAffector);
} // namespace Framework
