#pragma once
// The cloning affector nodes: each keeps one affector of the cloning system on the Transform of
// every scene entity node (transform or bounding box node) it is connected to, with the node's
// priority and the affector transform composed from its translate, rotate and scale.

#include "Framework/Cloning/Affectors.h"
#include "Framework/Cloning/CloneToParticles.h"
#include "Framework/Cloning/CodeAffector.h"
#include "Framework/Cloning/RaytracedScatter.h"
#include "Framework/Cloning/SceneAffectors.h"
#include "Framework/Runtime/Asset.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/CompositingNodes.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/Node.h"

#include <glm/vec3.hpp>

namespace Framework::Runtime
{
class SceneComponentNodeBase : public NodeBase
{
public:
    explicit SceneComponentNodeBase(const TypeRecord& typeRecord);

    // The affector transform the node's properties describe.
    glm::mat4 getAffectorMatrix() const;

    Cloning::CloningSystem* m_system = nullptr; // the system that made the node's components
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
};

// A node over one affector class T whose update is the synchronisation and then its own copies.
template <typename T>
class SceneAffectorNode : public SceneComponentNodeBase
{
public:
    explicit SceneAffectorNode(const TypeRecord& typeRecord) : SceneComponentNodeBase(typeRecord) {}
    ~SceneAffectorNode();

    void update(APIBase& runtime) override;
    // Writes the node's own values into one of its components.
    virtual void copyTo(T& component) const = 0;

    ComponentMap<T> m_components;
};

class CloneAffector : public SceneAffectorNode<Cloning::CloneAffector>
{
public:
    CloneAffector();
    void copyTo(Cloning::CloneAffector& component) const override;

    bool m_affectOrientation = true;
    Cloning::CloneAffector::CloningPattern m_cloningPattern = Cloning::CloneAffector::CLONING_PATTERN_GRID;
    float m_cloneCount = 6.0f;
    Cloning::CloneAffector::GridType m_gridType = Cloning::CloneAffector::GRID_TYPE_BOX;
    glm::vec3 m_gridCount{3.0f};
    glm::vec3 m_gridSize{10.0f};
    Cloning::CloneAffector::CloningPlane m_cloningPlane = Cloning::CloneAffector::CLONING_PLANE_XY;
    float m_radius = 2.0f;
};

class TransformNodeAffector : public SceneAffectorNode<Cloning::TransformAffector>
{
public:
    TransformNodeAffector();
    void copyTo(Cloning::TransformAffector& component) const override;

    Cloning::TransformAffector::Mode m_mode = Cloning::TransformAffector::MODE_REPEAT;
};

class DecimateAffector : public SceneAffectorNode<Cloning::DecimateAffector>
{
public:
    DecimateAffector();
    void copyTo(Cloning::DecimateAffector& component) const override;

    float m_seed = 0.0f;
    float m_decimateAmount = 0.5f;
};

class RandomizeAffector : public SceneAffectorNode<Cloning::RandomizeAffector>
{
public:
    RandomizeAffector();
    void copyTo(Cloning::RandomizeAffector& component) const override;

    float m_seed = 0.0f;
    glm::vec3 m_positionVariance{0.0f};
    glm::vec3 m_positionQuantize{0.0f};
    glm::vec3 m_orientationVariance{0.0f};
    glm::vec3 m_orientationQuantize{0.0f};
    glm::vec3 m_sizeVariance{0.0f};
    glm::vec3 m_sizeQuantize{0.0f};
};

// Drops the clones onto the scene by ray tracing; asks the lighting system for its acceleration
// structure in every frame in which it has an affector.
class RaytracedScatterAffector : public SceneAffectorNode<Cloning::RaytracedScatterAffector>
{
public:
    RaytracedScatterAffector();
    void update(APIBase& runtime) override;
    void copyTo(Cloning::RaytracedScatterAffector& component) const override;

    float m_temporalBlend = 0.9f;
    glm::vec4 m_scatterDirection{0.0f, 1.0f, 0.0f, 0.1f};
};

// Places the clones on the curve of one spline node.
class SplineNodeAffector : public SceneAffectorNode<Cloning::SplineAffector>
{
public:
    SplineNodeAffector();
    void update(APIBase& runtime) override;
    void copyTo(Cloning::SplineAffector& component) const override;

    bool m_loopAround = true;
    bool m_affectOrientation = true;
    NodeRef<NODE_SYSTEM_SPLINE> m_spline{CONNECTOR_MODE_SINGLE};
    float m_offset = 0.0f;
    bool m_cloneToSpline = false;
    float m_cloneCount = 5.0f;
    float m_cloneExtents = 0.5f;
    ObjectRef<Curve> m_curve; // the linked spline's Curve this frame, handle 0 when it has none
};

// Turns the clones towards the instances of a set of geometry nodes.
class ViewLookAtAffector : public SceneAffectorNode<Cloning::LookAtAffector>
{
public:
    ViewLookAtAffector();
    void update(APIBase& runtime) override;
    void copyTo(Cloning::LookAtAffector& component) const override;

    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes{CONNECTOR_MODE_MULTIPLE};
    Vector<ObjectRef<Instance>> m_targets; // gathered every frame; dead entries keep their place
};

// Puts the clones on live particles of the emitters its particle nodes name.
class CloneToParticlesAffector : public SceneAffectorNode<Cloning::CloneToParticlesAffector>
{
public:
    CloneToParticlesAffector();
    void update(APIBase& runtime) override;
    void copyTo(Cloning::CloneToParticlesAffector& component) const override;

    NodeRef<NODE_SYSTEM_PARTICLES> m_emitters{CONNECTOR_MODE_MULTIPLE};
    float m_cloneCount = 100.0f;
    Vector<Particles::ParticleEmitter> m_gatheredEmitters; // gathered every frame
};

// Runs the node's script (its source or a script asset) over every clone.
class CodeAffector : public SceneAffectorNode<Cloning::CodeAffector>
{
public:
    CodeAffector();
    void update(APIBase& runtime) override;
    void copyTo(Cloning::CodeAffector& component) const override {}

    AssetRef<ASSET_TYPE_SCRIPT> m_script;
    Internal::CodeNodeCommon m_code;
};

// Moves the clones with a camera of its own, posed every frame by an animation imported from a
// model file. The camera is hidden, so it never becomes the scene's active camera.
class AnimationSourceAffector : public SceneAffectorNode<Cloning::AnimationSourceAffector>
{
public:
    struct AffectorAnimationSource : CompositingEntityNodeBase::CameraAnimationSource
    {
    };

    AnimationSourceAffector();
    ~AnimationSourceAffector();
    void update(APIBase& runtime) override;
    void copyTo(Cloning::AnimationSourceAffector& component) const override;

    // Keeps the camera and the re-targeted animation in the runtime's scene.
    void createObject(APIBase& runtime);
    ErrorCode releaseObject();

    UInt32 m_objectFlags = 0; // bit 0: the camera was made, or its making tried
    Scene* m_objectScene = nullptr;
    ObjectRef<Camera> m_camera;
    ObjectRef<Animation> m_animation;
    AffectorAnimationSource m_animationSource;
    bool m_playAnimationSource = true;
    bool m_loopAnimationSource = true;
    float m_animationTimeOffset = 0.0f; // seconds
    bool m_affectOrientation = true;
};

// A count property as the affectors take it: negative and NaN give 0, fractions are dropped,
// and values past the 32-bit range saturate instead of being undefined.
UInt32 ToCloneCount(float value);
// A seed property: floor(value), wrapped into 32 bits as the two's complement of a negative one.
UInt32 ToSeed(float value);
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::SceneComponentNodeBase);
FW_TYPE_RECORD(Runtime::CloneAffector);
FW_TYPE_RECORD(Runtime::TransformNodeAffector);
FW_TYPE_RECORD(Runtime::DecimateAffector);
FW_TYPE_RECORD(Runtime::RandomizeAffector);
FW_TYPE_RECORD(Runtime::RaytracedScatterAffector);
FW_TYPE_RECORD(Runtime::SplineNodeAffector);
FW_TYPE_RECORD(Runtime::ViewLookAtAffector);
FW_TYPE_RECORD(Runtime::CodeAffector);
FW_TYPE_RECORD(Runtime::CloneToParticlesAffector);
FW_TYPE_RECORD(Runtime::AnimationSourceAffector);
FW_TYPE_RECORD(Runtime::AnimationSourceAffector::AffectorAnimationSource);
} // namespace Framework
