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
