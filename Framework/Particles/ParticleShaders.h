#pragma once

// The colour shaders: each shade records one indirect pass of a "ParticleShade" kernel of its own
// over the alive particles of its slots, inside a ParticleShadeState
// (Framework/Particles/ParticleStates.h), and blends its colour into the particles' colours.
// Kernels: Media/Shaders/ParticleShade.comp. The lighting shader lights the particles instead,
// with the "ParticleShadow" kernels (Media/Shaders/ParticleShadow.comp).

#include "Framework/Particles/ParticleComponents.h"
#include "Framework/Particles/ParticleVolume.h"
#include "Framework/Scene/SlotMap.h"
#include "Framework/Vector.h"

#include <glm/vec3.hpp>

namespace Framework
{
struct Light;
struct Texture;
struct Procedural;
} // namespace Framework

namespace Framework::Particles
{
// The particles' colour from the density of the particle volume around them.
class DensityParticleShader : public ParticleShaderBase
{
public:
    DensityParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode shade(Scene& scene) override;
    ErrorCode postProcess(Scene& scene) override; // the volume's debug view

    bool m_invertDensity = false;
    float m_densityScale = 1.0f;
    float m_cellSize = 0.1f;
    float m_blurFalloff = 9.0f;
    bool m_debugParticleVolume = false;
    ParticleVolume m_particleVolume;
};

// The particles lit by scene lights through their own density volume: every light's radiance,
// attenuated by the particle density between a particle and the light, added to the ambient
// light; and each shadow-casting light's screen-space shadow channel darkened where the volume
// lies between the drawn surface and the light.
class LightingParticleShader : public ParticleShaderBase
{
public:
    LightingParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    // Expands light groups into their lights and asks for the lights' shadow maps.
    ErrorCode update(Scene& scene, float elapsedTime) override;
    ErrorCode shade(Scene& scene) override;
    ErrorCode postProcess(Scene& scene) override;

    Vector<ObjectRef<Light>> m_lights;
    glm::vec3 m_ambient{0.0f};
    float m_absorbance = 0.5f;
    float m_absorbanceScaleForGeometry = 1.0f;  // for the shadows cast onto the scene
    float m_absorbanceScaleForParticles = 1.0f; // for the particles' shadows on each other
    float m_cellSize = 0.1f;
    float m_blurFalloff = 9.0f;
    bool m_debugParticleVolume = false;
    ParticleVolume m_particleVolume;
};

// The distance to a point or to a plane (the transform's xz plane).
class DistanceParticleShader : public ParticleShaderBase
{
public:
    enum DistanceMode : UInt32
    {
        DISTANCE_MODE_POINT = 0,
        DISTANCE_MODE_PLANE = 1,
    };

    DistanceParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode shade(Scene& scene) override;
    // The "Params" words of a pass.
    void writeParams(UInt32 (&params)[4]) const;

    ShadingType m_shadingType = SHADING_TYPE_INITIAL_POSITION;
    DistanceMode m_distanceMode = DISTANCE_MODE_POINT;
    bool m_invertDistance = false;
    float m_distancePower = 1.0f;
    float m_distanceScale = 1.0f;
};

// An image projected through the inverse of its plane's placement.
class ImageParticleShader : public ParticleShaderBase
{
public:
    enum WrapMode : UInt32
    {
        WRAP_MODE_CLAMP = 0,
        WRAP_MODE_REPEAT = 1,
        WRAP_MODE_MIRROR = 2,
    };

    ImageParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode shade(Scene& scene) override;
    // The "Params" words of a pass: x is the texture's cache slot, 0xFFFFFFFF when the reference
    // does not resolve.
    void writeParams(UInt32 (&params)[4]) const;

    ObjectRef<Texture> m_texture;
    ShadingType m_shadingType = SHADING_TYPE_INITIAL_POSITION;
    WrapMode m_wrapModeX = WRAP_MODE_REPEAT;
    WrapMode m_wrapModeY = WRAP_MODE_REPEAT;
};

// The position snippet's colour at the particle's position.
class PositionParticleShader : public ParticleShaderBase
{
public:
    PositionParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode shade(Scene& scene) override;

    ShadingType m_shadingType = SHADING_TYPE_INITIAL_POSITION;
};

// Age, speed or index through the colour ramp.
class PropertyParticleShader : public ParticleShaderBase
{
public:
    enum PropertyType : UInt32
    {
        PROPERTY_TYPE_AGE = 0,
        PROPERTY_TYPE_VELOCITY_LENGTH = 1,
        PROPERTY_TYPE_PARTICLE_INDEX = 2,
    };

    PropertyParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode shade(Scene& scene) override;
    void writeParams(UInt32 (&params)[4]) const;

    PropertyType m_propertyType = PROPERTY_TYPE_AGE;
    bool m_invertProperty = false;
    bool m_normalizeAgeProperty = true;
    float m_propertyScale = 1.0f;
};

// The distance to a procedural object's surface; without an object, 1e9 everywhere.
class ProceduralParticleShader : public ParticleShaderBase
{
public:
    ProceduralParticleShader(const ObjectRef<Emitter>& entity, ParticleSystem* owner);

    ErrorCode shade(Scene& scene) override;

    float m_sdfScale = 1.0f;
    float m_sdfPower = 1.0f;
    float m_sdfOffset = 0.0f;
    ShadingType m_shadingType = SHADING_TYPE_INITIAL_POSITION;
    ObjectRef<Procedural> m_sdf;
};
} // namespace Framework::Particles

namespace Framework
{
FW_ENUM_TYPE_RECORD(Particles::ParticleShaderBase::ShadingType);
FW_TYPE_RECORD(Particles::DensityParticleShader);
FW_TYPE_RECORD(Particles::DistanceParticleShader);
FW_ENUM_TYPE_RECORD(Particles::DistanceParticleShader::DistanceMode);
FW_TYPE_RECORD(Particles::ImageParticleShader);
FW_TYPE_RECORD(Particles::LightingParticleShader);
FW_ENUM_TYPE_RECORD(Particles::ImageParticleShader::WrapMode);
FW_TYPE_RECORD(Particles::PositionParticleShader);
FW_TYPE_RECORD(Particles::PropertyParticleShader);
FW_ENUM_TYPE_RECORD(Particles::PropertyParticleShader::PropertyType);
FW_TYPE_RECORD(Particles::ProceduralParticleShader);
} // namespace Framework
