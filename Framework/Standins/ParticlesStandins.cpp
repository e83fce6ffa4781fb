// STAND-IN: see ParticlesStandins.h.
#include "Framework/Standins/ParticlesStandins.h"

namespace Framework::Particles
{
ParticleSystem::ParticleSystem() : SystemBase(&GetTypeRecord<ParticleSystem>()) {}
ErrorCode ParticleSystem::update(Scene&, float) { return ERROR_CODE_NONE; }
} // namespace Framework::Particles
