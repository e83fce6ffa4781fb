#pragma once

// Particle nodes. A particle system is one entity node, the ParticleSystemNode, which owns an
// Emitter object with its particle buffers in the runtime's scene. Component nodes (emitters,
// affectors, colliders, shaders, renderers) keep one particle component of their kind on the
// Emitter of every particle system node they are connected to (ParticleBinding.h) and copy their
// settings into it every frame.

#include "Framework/Map.h"
#include "Framework/Particles/ParticleAffectors.h"
#include "Framework/Particles/ParticleEmitters.h"
#include "Framework/Particles/ParticleRenderers.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Framework
{
class Scene;
}

namespace Framework::Particles
{
class ParticleSystem;
}

namespace Framework::Runtime
{
// A particle system entity: its Emitter, the Emitter's buffers sized by m_maxParticleCount, and
// a dummy affector that keeps the system in the frame's work while nothing else is attached.
class ParticleEntityNodeBase : public NodeBase
{
public:
    explicit ParticleEntityNodeBase(const TypeRecord& typeRecord);
    ~ParticleEntityNodeBase();

    // Every frame: keeps the Emitter, its buffers and the dummy affector, and copies the settings.
    void createObject(APIBase& runtime);
    // Lets all three go and forgets the scene and system they were made in.
    void releaseObject();

    // The combos of the two counts: the 19 buffer sizes the editor offers.
    static bool EditMaxParticleCount(APIBase* runtime, void* value, void* userData);
    static bool EditParticleCount(APIBase* runtime, void* value, void* userData);
    static bool EditResetSystem(APIBase* runtime, void* value, void* userData);

    UInt32 m_objectFlags = 0; // OBJECT_FLAG_CREATED
    bool m_resetSystem = false;
    bool m_sortParticles = true;
    float m_temporalBlend = 0.9f;
    Scene* m_scene = nullptr;
    Particles::ParticleSystem* m_particleSystem = nullptr;
    ObjectRef<Emitter> m_emitter;
    // Touched only while alive: the particle system frees it once the Emitter is gone.
    BoundComponent<Particles::DummyParticleAffector> m_dummyAffector;
    Emitter::Timestep m_timeStep = Emitter::TIMESTEP_DELTA;
    float m_timeScale = 1.0f;
    UInt32 m_particleCount = 0; // the live count, as the particle system last read it back
    UInt32 m_maxParticleCount = 100000;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};

private:
    void releaseDummyAffector();
};

class ParticleSystemNode : public ParticleEntityNodeBase
{
public:
    ParticleSystemNode();
    void update(APIBase& runtime) override { createObject(runtime); }
};

// A particle component node; its connector holds the particle system nodes it is attached to.
class ParticleComponentNodeBase : public NodeBase
{
public:
    // The instances of the geometry entity nodes among `meshes`, in order; a dead one as a
    // reference that no longer resolves (the mesh emitter's and the mesh follower's sources).
    static void GatherInstanceRefs(const APIBase& runtime, const NodeRef<NODE_SYSTEM_GEOMETRY>& meshes,
                                   Vector<ObjectRef<Instance>>& instanceRefs);

    enum Category : Int32
    {
        CATEGORY_EMITTER = 0,
        CATEGORY_AFFECTOR = 1,
        CATEGORY_COLLIDER = 2,
        CATEGORY_SHADER = 3,
        CATEGORY_RENDERER = 4,
    };

    ParticleComponentNodeBase(const TypeRecord& typeRecord, Int32 category);

    // The slots of the emitters that m_emitters names on the particle system of that Emitter
    // handle, as those emitter nodes last published them: 0xFFFFFFFF when m_emitters names no
    // emitter node, 0 when none of them holds a slot there.
    UInt32 computeEmitterMask(const APIBase& runtime, UInt32 emitterHandle) const;

    // The particle family's binding (ParticleBinding.h).
    template <typename T>
    void synchronizeComponents(APIBase& runtime, ComponentMap<T>& map);
    template <typename T>
    void releaseComponents(ComponentMap<T>& map);

    Int32 m_category;
    NodeRef<NODE_SYSTEM_PARTICLES> m_emitters;
    // Emitter handle of a particle system -> the slot this node's emitter holds there (0xFFFFFFFF
    // when it got none); filled by emitter nodes only, anew at every synchronisation.
    Map<UInt32, UInt32> m_emitterIndices;
    Particles::ParticleSystem* m_particleSystem = nullptr; // the system that made the components
};

// A component node class of one particle component type T over a category base.
template <typename Base, typename T>
class ParticleComponentNode : public ComponentNodeOf<Base, T>
{
public:
    using ComponentNodeOf<Base, T>::ComponentNodeOf;

    void synchronize(APIBase& runtime) { this->synchronizeComponents(runtime, this->m_components); }
};

// --- Emitters -------------------------------------------------------------------------------

class ParticleEmitterNodeBase : public ParticleComponentNodeBase
{
public:
    explicit ParticleEmitterNodeBase(const TypeRecord& typeRecord);

    // The settings every emitter shares; a maximum count changed after the component's first
    // pass asks its particle system to reset.
    void copyEmitterSettings(Particles::ParticleEmitterBase& emitter) const;

    // The per-emitter limit's combo: "<unlimited>" (0) and 19 counts.
    static bool EditMaxParticleCount(APIBase* runtime, void* value, void* userData);

    bool m_allowRespawn = true;
    float m_emissionRate = 1.0f;
    UInt32 m_maxParticleCount = 0; // 0: no limit of this emitter
    float m_life = 2.0f;
    float m_lifeVariance = 1.0f;
    glm::vec4 m_color{1.0f};
    glm::vec4 m_colorVariance{0.0f};
    float m_velocity = 0.0f;
    float m_velocitySpread = 0.0f; // degrees
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
};

// Emits where the particles of the emitters it names die.
class DeathParticleEmitter : public ParticleComponentNode<ParticleEmitterNodeBase, Particles::DeathParticleEmitter>
{
public:
    DeathParticleEmitter();
    void update(APIBase& runtime) override;
};

class ShapeParticleEmitter : public ParticleComponentNode<ParticleEmitterNodeBase, Particles::ShapeParticleEmitter>
{
public:
    ShapeParticleEmitter();
    void update(APIBase& runtime) override;

    bool m_emitOnSurface = false;
    Particles::ShapeParticleEmitter::Shape m_shape = Particles::ShapeParticleEmitter::SHAPE_SPHERE;
};

class ScreenParticleEmitter : public ParticleComponentNode<ParticleEmitterNodeBase, Particles::ScreenParticleEmitter>
{
public:
    ScreenParticleEmitter();
    void update(APIBase& runtime) override;
};

// Emits on the instances of the geometry nodes that m_meshes names.
class MeshParticleEmitter : public ParticleComponentNode<ParticleEmitterNodeBase, Particles::MeshParticleEmitter>
{
public:
    MeshParticleEmitter();
    void update(APIBase& runtime) override;

    bool m_normalizeByArea = true;
    bool m_useShadingLayerAsWeightMask = false; // kept in the project; nothing takes it yet
    Particles::MeshParticleEmitter::EmitMode m_emitMode = Particles::MeshParticleEmitter::EMIT_MODE_TRIANGLES;
    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes;
    Vector<ObjectRef<Instance>> m_instanceRefs; // rebuilt every update
};

// Emits on the particles of the emitters it names, which the new ones follow.
class TrailParticleEmitter : public ParticleComponentNode<ParticleEmitterNodeBase, Particles::TrailParticleEmitter>
{
public:
    TrailParticleEmitter();
    void update(APIBase& runtime) override;

    bool m_inheritInitialPosition = true;
};

// --- Renderers ------------------------------------------------------------------------------

class ParticleRendererNodeBase : public ParticleComponentNodeBase
{
public:
    explicit ParticleRendererNodeBase(const TypeRecord& typeRecord);

    Particles::ParticleRendererBase::BlendMode m_blendMode = Particles::ParticleRendererBase::BLEND_MODE_BLEND;
};

class LineParticleRenderer : public ParticleComponentNode<ParticleRendererNodeBase, Particles::LineParticleRenderer>
{
public:
    LineParticleRenderer();
    void update(APIBase& runtime) override;

    float m_cellSize = 0.1f;
    bool m_useDepthOfField = false;
    UInt32 m_linesPerParticle = 8;
    float m_lineConnectionAlpha = 0.05f;
    float m_lineConnectionAlphaVariance = 0.0f;
    float m_lineConnectionLife = 1.0f;
    float m_lineConnectionLifeVariance = 0.0f;
};

class PointParticleRenderer : public ParticleComponentNode<ParticleRendererNodeBase, Particles::PointParticleRenderer>
{
public:
    PointParticleRenderer();
    void update(APIBase& runtime) override;

    bool m_alignToMotion = false;
    bool m_useDepthOfField = false;
    float m_blobSmoothness = 5.0f;
    float m_particleSize = 2.0f; // the component's unit: hundredths of the view's height at one unit of distance
    float m_particleSizeVariance = 0.0f;
    Particles::PointParticleRenderer::InputMode m_inputMode = Particles::PointParticleRenderer::INPUT_MODE_CURRENT_POSITION;
    float m_inputScale = 1.0f;
    Particles::PointParticleRenderer::WrapMode m_wrapModeX = Particles::PointParticleRenderer::WRAP_MODE_REPEAT;
    Particles::PointParticleRenderer::WrapMode m_wrapModeY = Particles::PointParticleRenderer::WRAP_MODE_REPEAT;
    Particles::PointParticleRenderer::WrapMode m_wrapModeZ = Particles::PointParticleRenderer::WRAP_MODE_REPEAT;
    glm::vec2 m_pointScaling{1.0f};
    glm::vec2 m_spriteSheetDims{1.0f};
    NodeRef<NODE_SYSTEM_TEXTURING> m_texture{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_GENERATORS> m_sizeShader;
    Vector<NodeBase*> m_sizeShaderNodes; // the enabled generators of m_sizeShader, by priority
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ParticleEntityNodeBase);
FW_TYPE_RECORD(Runtime::ParticleSystemNode);
FW_TYPE_RECORD(Runtime::ParticleComponentNodeBase);
FW_TYPE_RECORD(Runtime::ParticleEmitterNodeBase);
FW_TYPE_RECORD(Runtime::DeathParticleEmitter);
FW_TYPE_RECORD(Runtime::ShapeParticleEmitter);
FW_TYPE_RECORD(Runtime::MeshParticleEmitter);
FW_TYPE_RECORD(Runtime::ScreenParticleEmitter);
FW_TYPE_RECORD(Runtime::TrailParticleEmitter);
FW_TYPE_RECORD(Runtime::LineParticleRenderer);
FW_TYPE_RECORD(Runtime::PointParticleRenderer);
} // namespace Framework
