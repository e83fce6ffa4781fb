// STAND-IN: the particle system, an engine system doing nothing; replaced when particles land.
#include "Framework/Particles/Particles.h"

namespace Framework::Particles
{
ParticleSystem::ParticleSystem() : SystemBase(&GetTypeRecord<ParticleSystem>()) {}
ErrorCode ParticleSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Particles
