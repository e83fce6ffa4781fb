#pragma once
// STAND-IN: the particle system, an engine system doing nothing; replaced when particles land.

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
