#pragma once

// The particle components: what the emitters, affectors, colliders, shaders and renderers of a
// particle system share, kind by kind. A component observes its particle system's Emitter object
// (m_object); the system drops it once that reference stops resolving.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Procedurals/Internal/GeneratorSlot.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Rendering/SnippetCheck.h"
#include "Framework/Scene/SceneQueries.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <string>

namespace Framework
{
class Scene;
}

namespace Framework::Procedurals::Internal
{
class MergedGenerators;
}

namespace Framework::Particles
{
class ParticleBuffers;
class ParticleSystem;

enum ParticleComponentType : UInt32
{
    PARTICLE_COMPONENT_TYPE_EMITTER = 0,
    PARTICLE_COMPONENT_TYPE_AFFECTOR = 1,
    PARTICLE_COMPONENT_TYPE_COLLIDER = 2,
    PARTICLE_COMPONENT_TYPE_SHADER = 3,
    PARTICLE_COMPONENT_TYPE_RENDERER = 4,
};

// A generator snippet and its parameters, owned by the generator node that supplies them; it
// takes part while its snippet exists.
using GeneratorSnippet = Procedurals::Internal::GeneratorSlot;

class ParticleComponentBase : public System::ObserverComponent<Emitter>
{
public:
    ParticleComponentBase(ParticleComponentType componentType, const ObjectRef<Emitter>& entity, ParticleSystem* owner,
                          const TypeRecord* typeRecord);

    virtual ErrorCode reset() { return ERROR_CODE_NONE; }

    // The particle buffers of the entity; null when the entity does not resolve or has none.
    ParticleBuffers* getParticleBuffers() const;
    // The mask the component's passes bind: its own mask within the slots in use, or 0xFFFFFFFF
    // when that covers every slot in use (or none is in use); 0 without particle buffers.
    UInt32 resolveEmitterMask() const;

    ParticleComponentType m_componentType;
    UInt32 m_emitterMask = 0xFFFFFFFF;   // bit i: the particles of slot i; 0: the component is skipped
    glm::mat4 m_systemTransform{1.0f};   // the particle system node's transform
    bool m_firstPass = true;             // until the system ran the component's main pass once
    // Whether its latest pass dispatched its kernel (DispatchParticlePass): an affect or shade that
    // recorded nothing produced none of its output flags, so the system claims them only then.
    bool m_recordedPass = false;
    ParticleSystem* m_system;
    Scene* m_scene;                      // the scene whose emitter pool holds the entity; null when none
    // The node's name, for reports about the component.
    std::string m_nodeName;
    // The user's snippets (code, code generators, distance fields) its passes did not compile with.
    Rendering::SnippetCheck m_snippetCheck;
};

class ParticleEmitterBase : public ParticleComponentBase
{
public:
    ParticleEmitterBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner, const TypeRecord* typeRecord);
    ~ParticleEmitterBase() override;

    ErrorCode reset() override;
    virtual ErrorCode emit(Scene& scene, float elapsedTime) = 0;

    // The particles to emit in this pass: the rate's new whole particles since the last reset,
    // cut to the capacity (and, without respawn, to what remains of m_maxParticleCount). Particles
    // cut are counted as emitted and never come later. Advances the count even without buffers.
    UInt32 computeEmittedParticleCount(float elapsedTime);
    // Gives the emitter slot back to the entity's dispenser (once; the binding calls it when it
    // lets the component go, the destructor again finds nothing to give back).
    void releaseEmitterIndex();

    // The emission count on its own: rate in units of 10 000 particles a second, the accumulator
    // and total as the emitter keeps them. A rate that is not a positive number emits nothing; an
    // infinite one saturates: the accumulator stops below 2^63 and the count at 0xFFFFFFFF.
    static UInt32 AdvanceEmission(double& accumulator, UInt64& total, float emissionRate, float elapsedTime,
                                  UInt32 capacity, bool allowRespawn, UInt32 maxParticleCount);

    Int32 m_emitterIndex = -1;
    bool m_allowRespawn = true;
    float m_emissionRate = 1.0f;
    UInt32 m_maxParticleCount = 0; // 0: no bound
    float m_life = 2.0f;
    float m_lifeVariance = 1.0f;
    glm::vec4 m_color{1.0f};
    glm::vec4 m_colorVariance{0.0f};
    float m_velocity = 0.0f;
    float m_velocitySpread = 0.0f; // radians
    glm::mat4 m_transform{1.0f};
    double m_emissionAccumulator = 0.0;
    UInt64 m_emittedParticleTotal = 0;
};

class ParticleAffectorBase : public ParticleComponentBase
{
public:
    enum AffectType : UInt32
    {
        AFFECT_TYPE_CURRENT_POSITION = 0,
        AFFECT_TYPE_INITIAL_POSITION = 1,
    };
    enum BlendMode : UInt32
    {
        BLEND_MODE_ADD = 0,
        BLEND_MODE_REPLACE = 1,
    };

    ParticleAffectorBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner, const TypeRecord* typeRecord,
                         UInt32 outputFlags);

    virtual ErrorCode affect(Scene& scene, float elapsedTime) = 0;
    virtual ErrorCode postProcess(Scene& scene) { return ERROR_CODE_NONE; }

    UInt32 m_outputFlags; // PARTICLE_FLAG_ACCELERATION or PARTICLE_FLAG_MOTION; 0 for the dummy
    bool m_isTrailWeighted = false;
    AffectType m_affectType = AFFECT_TYPE_CURRENT_POSITION;
    BlendMode m_blendMode = BLEND_MODE_ADD;
    float m_blendAmount = 1.0f;
    glm::vec4 m_ageCoefficients{1.0f};
    float m_affectorRadius = 10.0f;
    float m_affectorSpread = 0.0f; // radians
    float m_velocityScale = 1.0f;
    glm::mat4 m_transform{1.0f};
};

class ParticleColliderBase : public ParticleComponentBase
{
public:
    virtual ErrorCode collide(Scene& scene, float elapsedTime) = 0;

    float m_dampeningFactor = 0.1f;
    float m_colliderSpread = 0.0f; // radians
    glm::mat4 m_transform{1.0f};

protected:
    ParticleColliderBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner, const TypeRecord* typeRecord);
};

class ParticleShaderBase : public ParticleComponentBase
{
public:
    enum ShadingType : UInt32
    {
        SHADING_TYPE_CURRENT_POSITION = 0,
        SHADING_TYPE_INITIAL_POSITION = 1,
    };

    ParticleShaderBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner, const TypeRecord* typeRecord,
                       UInt32 outputFlags);

    virtual ErrorCode update(Scene& scene, float elapsedTime) { return ERROR_CODE_NONE; }
    virtual ErrorCode shade(Scene& scene) = 0;
    virtual ErrorCode postProcess(Scene& scene) { return ERROR_CODE_NONE; }

    // The generated snippets of "ParticleShade": "PositionShader" with its constants in
    // "ConstantBuffer", and "ColorShader" with them in "ColorConstantBuffer". Without live
    // generators each binds its default snippet once a pass created it.
    ErrorCode bindPositionShader();
    ErrorCode bindColorShader();

    UInt32 m_outputFlags; // PARTICLE_FLAG_LIGHTING for the lighting shader, PARTICLE_FLAG_COLOR otherwise
    bool m_useAlphaAsBlendMask = false;
    float m_intensity = 1.0f;
    Compositing::Internal::BlendMode m_blendMode = Compositing::Internal::BLEND_MODE_MULTIPLY;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 15; // bit 0 red ... bit 3 alpha
    glm::mat4 m_transform{1.0f};
    Vector<GeneratorSnippet> m_generators; // refilled every frame by the shader's node
    Rendering::Shader m_shader;            // the generated snippet
    std::string m_shaderSource;
};

class ParticleRendererBase : public ParticleComponentBase
{
public:
    enum BlendMode : UInt32
    {
        BLEND_MODE_BLEND = 0,
        BLEND_MODE_ADD = 1,
    };

    ParticleRendererBase(const ObjectRef<Emitter>& entity, ParticleSystem* owner, const TypeRecord* typeRecord);

    virtual ErrorCode update(Scene& scene, float elapsedTime) { return ERROR_CODE_NONE; }
    virtual ErrorCode render(Scene& scene) = 0;

    // The generated "SizeShader" of "ParticleRender", its constants in "ConstantBuffer".
    ErrorCode bindSizeShader();
    // Leaves the sorted particles of the slots in `emitterMask`, in sorted order, in the entity's
    // m_nextAliveListBuffer; once per mask and frame.
    ErrorCode gatherSortedParticles(UInt32 emitterMask);

    BlendMode m_blendMode = BLEND_MODE_BLEND;
    Vector<GeneratorSnippet> m_generators; // refilled every frame by the renderer's node
    Rendering::Shader m_shader;            // the generated size snippet
    std::string m_shaderSource;
};

namespace Internal
{
// The texts of the generated snippets: the merged generators under "_gen_0", "_gen_1", ..., then
// `mainText`, one call of each in order, and `closingText`.
void WriteGeneratedSnippet(const Procedurals::Internal::MergedGenerators& generators, const char* mainText,
                           const char* closingText, std::string& source);

extern const char* const kPositionShaderMain;
extern const char* const kColorShaderMain;
extern const char* const kSizeShaderMain;
extern const char* const kShaderClosing;
extern const char* const kSizeShaderClosing;
} // namespace Internal
} // namespace Framework::Particles

namespace Framework
{
FW_TYPE_RECORD(Particles::ParticleComponentBase);
FW_TYPE_RECORD(Particles::ParticleEmitterBase);
FW_TYPE_RECORD(Particles::ParticleAffectorBase);
FW_ENUM_TYPE_RECORD(Particles::ParticleAffectorBase::AffectType);
FW_ENUM_TYPE_RECORD(Particles::ParticleAffectorBase::BlendMode);
FW_TYPE_RECORD(Particles::ParticleShaderBase);
FW_TYPE_RECORD(Particles::ParticleRendererBase);
} // namespace Framework
