#pragma once

// Particle affector nodes: each keeps one affector component of its kind on every particle system
// node it is connected to (ParticleBinding.h) and copies the settings every affector shares, and
// its own, into it every frame.

#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/ParticleNodes.h"
#include "Framework/Runtime/ParticleShaderNodes.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework::Runtime
{
class ParticleAffectorNodeBase : public ParticleComponentNodeBase
{
public:
    static constexpr UInt32 kAgeCurveSampleCount = 128;

    explicit ParticleAffectorNodeBase(const TypeRecord& typeRecord);

    // The settings every affector shares: the blend amount within [0, 1], the radius not below 0,
    // the spread within [0, 180] degrees as radians, the transform from its three parts.
    void copyAffectorSettings(Particles::ParticleAffectorBase& affector) const;

    // The age curve: the cubic Bernstein polynomial of the four coefficients at i / 127, each
    // sample within [0, 1].
    static void SampleAgeCurve(const glm::vec4& coefficients, float (&samples)[kAgeCurveSampleCount]);
    // The coefficients' drag and the plot of their curve; reports a change once the drag is let go.
    static bool EditAgeCoefficients(APIBase* runtime, void* value, void* userData);

    bool m_isTrailWeighted = false;
    Particles::ParticleAffectorBase::AffectType m_affectType = Particles::ParticleAffectorBase::AFFECT_TYPE_CURRENT_POSITION;
    Particles::ParticleAffectorBase::BlendMode m_blendMode = Particles::ParticleAffectorBase::BLEND_MODE_ADD;
    float m_blendAmount = 1.0f;
    glm::vec4 m_ageCoefficients{1.0f};
    float m_affectorRadius = 10.0f;
    float m_affectorSpread = 0.0f; // degrees
    float m_velocityScale = 1.0f;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
};

class ForceParticleAffector : public ParticleComponentNode<ParticleAffectorNodeBase, Particles::ForceParticleAffector>
{
public:
    ForceParticleAffector();
    void update(APIBase& runtime) override;

    Particles::ForceParticleAffector::AffectMode m_affectMode = Particles::ForceParticleAffector::AFFECT_MODE_DIRECTIONAL;
};

// The curl-noise and turbulence nodes: the noise's scale, speed and offset, unclamped.
template <typename T>
class NoiseParticleAffectorNode : public ParticleComponentNode<ParticleAffectorNodeBase, T>
{
public:
    NoiseParticleAffectorNode(const TypeRecord& typeRecord, const char* title);
    void update(APIBase& runtime) override;

    float m_noiseScale = 1.0f;
    float m_noiseSpeed = 1.0f;
    float m_noiseOffset = 0.0f;
};

class CurlNoiseParticleAffector : public NoiseParticleAffectorNode<Particles::CurlNoiseParticleAffector>
{
public:
    CurlNoiseParticleAffector();
};

class TurbulenceParticleAffector : public NoiseParticleAffectorNode<Particles::TurbulenceParticleAffector>
{
public:
    TurbulenceParticleAffector();
};

class VelocityParticleAffector
    : public ParticleComponentNode<ParticleAffectorNodeBase, Particles::VelocityParticleAffector>
{
public:
    VelocityParticleAffector();
    void update(APIBase& runtime) override;
};

class VortexParticleAffector : public ParticleComponentNode<ParticleAffectorNodeBase, Particles::VortexParticleAffector>
{
public:
    VortexParticleAffector();
    void update(APIBase& runtime) override;

    bool m_normalizeMotion = false;
};

// "Mesh follower": moves the particles toward the instances of the geometry nodes it names.
class MeshParticleAffector : public ParticleComponentNode<ParticleAffectorNodeBase, Particles::MeshParticleAffector>
{
public:
    MeshParticleAffector();
    void update(APIBase& runtime) override;

    bool m_normalizeByArea = true;
    bool m_useShadingLayerAsWeightMask = false; // kept in the project; nothing takes it yet
    float m_seed = 0.0f;
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes;
    Vector<ObjectRef<Instance>> m_instanceRefs; // rebuilt every update
};

// A fluid: the settings of the SPH affector's solver, its two debug views, and the GPU memory
// its solver and hash grid hold.
class SPHParticleAffector : public ParticleComponentNode<ParticleAffectorNodeBase, Particles::SPHParticleAffector>
{
public:
    struct DataSize : ParticleVolumeDataSize
    {
    };

    SPHParticleAffector();
    void update(APIBase& runtime) override;

    // "Hash cells" and "Density field": each switches its own view on and off, and the other off.
    static bool EditDebugMode(APIBase* runtime, void* value, void* userData);

    UInt32 m_maxParticleCount = 16;
    float m_smoothingRadius = 0.2f;
    float m_surfaceTension = 0.5f;
    float m_pressureScale = 50.0f;
    float m_restDensity = 1500.0f;
    float m_forceClamp = 100.0f;
    float m_viscosity = 0.05f;
    glm::vec3 m_gravity{0.0f, -9.8f, 0.0f};
    DataSize m_dataSize;
    Particles::Internal::TiledSPH::DebugMode m_debugMode = Particles::Internal::TiledSPH::DEBUG_MODE_NONE;
};

// Moves the particles by the velocity its GLSL returns: `vec3 main(uint idx, Particle particle)`,
// given inline or as a shader asset, with its parameters.
class CodeParticleAffector : public ParticleComponentNode<ParticleAffectorNodeBase, Particles::CodeParticleAffector>
{
public:
    CodeParticleAffector();
    void update(APIBase& runtime) override;

    AssetRef<ASSET_TYPE_SHADER> m_shader;
    Internal::CodeNodeCommon m_code;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ParticleAffectorNodeBase);
FW_TYPE_RECORD(Runtime::ForceParticleAffector);
FW_TYPE_RECORD(Runtime::CurlNoiseParticleAffector);
FW_TYPE_RECORD(Runtime::TurbulenceParticleAffector);
FW_TYPE_RECORD(Runtime::VelocityParticleAffector);
FW_TYPE_RECORD(Runtime::VortexParticleAffector);
FW_TYPE_RECORD(Runtime::MeshParticleAffector);
FW_TYPE_RECORD(Runtime::CodeParticleAffector);
FW_TYPE_RECORD(Runtime::SPHParticleAffector);
FW_TYPE_RECORD(Runtime::SPHParticleAffector::DataSize);
} // namespace Framework
