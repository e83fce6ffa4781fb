#pragma once

// The affector components: each affect records at most one indirect pass of "ParticleAffect"
// with a kernel of its own, over the alive particles of its slots, inside a ParticleAffectState
// (Framework/Particles/ParticleStates.h). The fields themselves are in
// Media/Shaders/ParticleAffect.comp.

#include "Framework/Particles/Internal/ParticleMesh.h"
#include "Framework/Particles/Internal/TiledSPH.h"
#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Procedurals/Internal/Bindings.h"
#include "Framework/Rendering/Shader.h"

#include <string>

namespace Framework::Particles
{
// Moves particles by the velocity the user's snippet `vec3 main(uint idx, Particle particle)`
// returns; its named parameters reach it through "constantBuffer".
class CodeParticleAffector : public ParticleAffectorBase
{
public:
    CodeParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    // A snippet that cannot be made skips this frame's pass (warned once per text) and is tried
    // again next frame; one that the kernel does not compile with is left out while its text
    // stays (reported once, naming the node). The update does not fail for either, and the
    // skipped pass claims no motion.
    ErrorCode affect(Scene& scene, float elapsedTime) override;

    std::string m_shaderSource;
    Procedurals::Internal::Bindings m_bindings;
    Rendering::Shader m_shader;
    Rendering::Shader m_mergedShader;
    UInt64 m_warnedIdentifier = 0; // the last failing text warned about
};

// A divergence-free motion: the curl of a noise potential, drifting with time.
class CurlNoiseParticleAffector : public ParticleAffectorBase
{
public:
    CurlNoiseParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode affect(Scene& scene, float elapsedTime) override;

    float m_noiseScale = 1.0f;
    float m_noiseSpeed = 1.0f;
    float m_noiseOffset = 0.0f;
    float m_noiseTime = 0.0f; // the steps affected so far: how far the field drifted
};

// An acceleration toward the affector, away from it, or along its transform's Y axis.
class ForceParticleAffector : public ParticleAffectorBase
{
public:
    enum AffectMode : UInt32
    {
        AFFECT_MODE_ATTRACT = 0,
        AFFECT_MODE_REPEL = 1,
        AFFECT_MODE_DIRECTIONAL = 2,
    };

    ForceParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode affect(Scene& scene, float elapsedTime) override;

    AffectMode m_affectMode = AFFECT_MODE_DIRECTIONAL;
};

// A motion toward points on target mesh instances, each particle its own point (chosen by its
// seed and m_seed): the way there per second. The instances are taken in their meshes' own space;
// the affector's transform places them.
class MeshParticleAffector : public ParticleAffectorBase
{
public:
    MeshParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    // Dispatches even without a live target (with no instance: nothing moves).
    ErrorCode affect(Scene& scene, float elapsedTime) override;
    // One item of the collection (ParticleMesh::CollectInstance), as the mesh emitter's.
    void collectInstance(UInt32 index);

    // m_seed rounded to the nearest integer, halves away from zero, within 32 bits (not a number: 0).
    static Int32 RoundSeed(float seed);

    bool m_normalizeByArea = true;
    float m_seed = 0.0f;
    Vector<ObjectRef<Instance>> m_meshes; // instances or groups; rewritten in place on every affect
    Internal::ParticleMesh m_particleMesh;
};

// A fluid: the tiled SPH solver's accelerations (pressure, viscosity, surface tension, gravity)
// for the particles of the affector's slots. The settings are copied into the solver at every
// affect; the solver's debug view draws in the post-process phase.
class SPHParticleAffector : public ParticleAffectorBase
{
public:
    SPHParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode affect(Scene& scene, float elapsedTime) override;
    ErrorCode postProcess(Scene& scene) override;

    UInt32 m_maxParticleCount = 16; // the most particles evaluated per neighbour cell
    float m_smoothingRadius = 0.2f;
    float m_surfaceTension = 0.5f;
    float m_pressureScale = 50.0f;
    float m_restDensity = 1500.0f;
    float m_forceClamp = 100.0f;
    float m_viscosity = 0.05f;
    glm::vec3 m_gravity{0.0f, -9.8f, 0.0f};
    Internal::TiledSPH m_tiledSPH;
};

// A motion of fractal vector noise: gusts that also compress and spread the particles.
class TurbulenceParticleAffector : public ParticleAffectorBase
{
public:
    TurbulenceParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode affect(Scene& scene, float elapsedTime) override;

    float m_noiseScale = 1.0f;
    float m_noiseSpeed = 1.0f;
    float m_noiseOffset = 0.0f;
    float m_noiseTime = 0.0f;
};

// A motion along the affector's transform's Y axis.
class VelocityParticleAffector : public ParticleAffectorBase
{
public:
    VelocityParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode affect(Scene& scene, float elapsedTime) override;
};

// A motion around the affector's Y axis: a rigid rotation, or one speed at every distance when
// the motion is normalised.
class VortexParticleAffector : public ParticleAffectorBase
{
public:
    VortexParticleAffector(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode affect(Scene& scene, float elapsedTime) override;

    bool m_normalizeMotion = false;
};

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
FW_TYPE_RECORD(Particles::CodeParticleAffector);
FW_TYPE_RECORD(Particles::CurlNoiseParticleAffector);
FW_TYPE_RECORD(Particles::ForceParticleAffector);
FW_ENUM_TYPE_RECORD(Particles::ForceParticleAffector::AffectMode);
FW_TYPE_RECORD(Particles::MeshParticleAffector);
FW_TYPE_RECORD(Particles::SPHParticleAffector);
FW_TYPE_RECORD(Particles::TurbulenceParticleAffector);
FW_TYPE_RECORD(Particles::VelocityParticleAffector);
FW_TYPE_RECORD(Particles::VortexParticleAffector);
FW_TYPE_RECORD(Particles::DummyParticleAffector);
} // namespace Framework
