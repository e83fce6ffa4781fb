/*
 * Turns node properties into affectors of the cloning system, attached to the transforms of the
 * connected scene entities. An update first synchronises a node's component map with its
 * connections through CloningFamily, then calls the node's copyTo on each live component, so
 * property edits arrive with the next update. Nodes that link to splines, meshes or emitters
 * resolve those links into members before that base update, because copyTo reads them from there.
 * Script text and animation poses are handled after it. The animation source node also owns a
 * camera and an animation in the runtime's scene, and releases them itself.
 */
#include "Framework/Runtime/CloningNodes.h"

#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Framework/Runtime/SplineNodes.h"
#include "Framework/Scene/Scene.h"

#include <glm/ext/matrix_double4x4.hpp>

#include <cmath>

namespace Framework::Runtime
{
namespace
{
// The cloning family of the component binding: one affector on the Transform of every connected
// scene entity node, carrying the node's affector transform.
struct CloningFamily : ComponentFamilyDefaults<CloningFamily>
{
    using ComponentNode = SceneComponentNodeBase;
    // Restricts the binding to scene entity nodes, which the static_cast in ForEachObject relies
    // on.
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_SCENE;

    // The address of a member of the runtime, so the system lives exactly as long as the runtime
    // and is not owned by the node.
    static Cloning::CloningSystem* GetSystem(APIBase& runtime) { return &runtime.m_cloningSystem; }
    // Returned by reference so that the binding can replace the pointer kept in the node as well
    // as read it.
    static Cloning::CloningSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        // A scene entity has a single Transform, so the visitor runs once per connected node and a
        // node gets one affector for each connection target.
        visit(static_cast<SceneEntityNodeBase&>(entity).m_transformObject);
    }

    // The entity and the index are ignored: the components of one node share the same matrix,
    // wherever they are attached.
    template <typename T>
    static void WriteSharedSettings(ComponentNode& node, APIBase&, T& component, const NodeBase&, UInt32)
    {
        component.m_matrix = node.getAffectorMatrix();
    }
};
} // namespace

// Converts by cutting off the fraction, so 5.9 gives 5 and 0.5 gives 0. The range checks come
// before the cast because casting an out-of-range float to an unsigned integer is undefined in
// C++.
UInt32 ToCloneCount(float value)
{
    // Written as a negated comparison because comparisons with NaN are false; value <= 0.0f would
    // let NaN through to the cast.
    if (!(value > 0.0f)) // negative, zero and NaN
        return 0;
    // The limit is 2^32, which a float holds exactly. The next smaller float is 4294967040, so
    // whatever passes this test fits into 32 bits.
    if (value >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<UInt32>(value);
}

// Goes through a signed 64-bit integer, since a direct cast of a negative float to UInt32 is
// undefined. For example, -1.5 is floored to -2 and becomes 0xFFFFFFFE, while 3.7 becomes 3.
UInt32 ToSeed(float value)
{
    const double floored = std::floor(static_cast<double>(value));
    // NaN has to leave here: both range comparisons below would be false for it and it would reach
    // the integer cast.
    if (std::isnan(floored))
        return 0;
    // Beyond the 64-bit range the value saturates; within it, the low 32 bits are the seed.
    const double limit = 9.2233720368547758e18;
    // The limit is 2^63, one more than INT64_MAX, hence >= on the upper side. Infinities saturate
    // too: the positive one ends as seed 0xFFFFFFFF, the low half of INT64_MAX, and the negative
    // one as 0, the low half of INT64_MIN.
    const Int64 whole = floored >= limit ? INT64_MAX : floored <= -limit ? INT64_MIN : static_cast<Int64>(floored);
    return static_cast<UInt32>(static_cast<UInt64>(whole));
}

SceneComponentNodeBase::SceneComponentNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_SCENE)
{
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this affector.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) to be applied.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this affector.");
}

// Composed anew on each call from the current properties, with nothing cached, so there is no
// dirty state to maintain when a property changes.
glm::mat4 SceneComponentNodeBase::getAffectorMatrix() const
{
    glm::mat4 matrix(1.0f);
    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, matrix);
    return matrix;
}

// The components are released here and not in the base class because m_components belongs to this
// template and is gone by the time the base destructor runs. The derived node is already destroyed
// at this point, so nothing on this path may call copyTo, which is pure virtual at this level.
template <typename T>
SceneAffectorNode<T>::~SceneAffectorNode()
{
    ReleaseComponents<CloningFamily>(*this, m_components);
}

// The synchronisation must come first: it brings the map in line with the connections, so a
// component made in this update also gets its values in this update. An entry can outlive its
// component, so isAlive is checked before the pointer is dereferenced.
template <typename T>
void SceneAffectorNode<T>::update(APIBase& runtime)
{
    SynchronizeComponents<CloningFamily>(*this, runtime, m_components);
    for (auto& [handle, bound] : m_components)
        if (bound.isAlive())
            copyTo(*bound.m_component);
}

// --- Clone affector ------------------------------------------------------------------------------

CloneAffector::CloneAffector() : SceneAffectorNode(GetTypeRecord<CloneAffector>())
{
    m_title = "Clone affector";
    m_description = "The clone affector node allows to multiply the parent\r\n"
                    "transform into a series of clones according to a given\r\n"
                    "pattern.";
    FW_NODE_PROPERTY(m_cloningPattern)
        .help("The cloning pattern to be used.")
        .combo(Enumerations::CloneAffectorCloningPattern);
    // Counts are float properties, as are the grid counts below; they become integers only in
    // copyTo, through ToCloneCount.
    FW_NODE_PROPERTY(m_cloneCount).help("The number of clones to be generated.");
    FW_NODE_PROPERTY(m_gridType)
        .group("Grid cloner")
        .help("The global shape if cloning on a grid.")
        .combo(Enumerations::CloneAffectorGridType);
    FW_NODE_PROPERTY(m_gridCount).group("Grid cloner").help("The number of clones on the grid.");
    FW_NODE_PROPERTY(m_gridSize).group("Grid cloner").help("The size of the cloning grid.");
    FW_NODE_PROPERTY(m_affectOrientation).group("Radial cloner").help("Whether to affect only the position.");
    FW_NODE_PROPERTY(m_cloningPlane)
        .group("Radial cloner")
        .help("The plane orientation if cloning radially.")
        .combo(Enumerations::CloneAffectorCloningPlane);
    FW_NODE_PROPERTY(m_radius).group("Radial cloner").help("The radius to be used for radial cloning.");
}

void CloneAffector::copyTo(Cloning::CloneAffector& component) const
{
    // Enumerations pass as stored: the affector makes nothing of a value it does not know.
    component.m_affectOrientation = m_affectOrientation;
    component.m_cloningPattern = m_cloningPattern;
    component.m_cloneCount = ToCloneCount(m_cloneCount);
    component.m_gridType = m_gridType;
    // Each axis is converted on its own, so a grid count of (3, 2.5, -1) arrives as 3, 2 and 0.
    for (int axis = 0; axis < 3; ++axis)
        component.m_gridCount[axis] = ToCloneCount(m_gridCount[axis]);
    component.m_gridSize = m_gridSize;
    component.m_cloningPlane = m_cloningPlane;
    component.m_radius = m_radius;
}

// --- Transform affector --------------------------------------------------------------------------

TransformNodeAffector::TransformNodeAffector() : SceneAffectorNode(GetTypeRecord<TransformNodeAffector>())
{
    m_title = "Transform affector";
    m_description = "The transform affector node allows to stack an additional\r\n"
                    "transform onto the transform hierarchy.";
    FW_NODE_PROPERTY(m_mode).help("The transform mode to be used.").combo(Enumerations::TransformAffectorMode);
}

void TransformNodeAffector::copyTo(Cloning::TransformAffector& component) const
{
    component.m_mode = m_mode;
}

// --- Decimate affector ---------------------------------------------------------------------------

DecimateAffector::DecimateAffector() : SceneAffectorNode(GetTypeRecord<DecimateAffector>())
{
    m_title = "Decimate affector";
    FW_NODE_PROPERTY(m_seed).help("The seed to be used for random number generation.");
    FW_NODE_PROPERTY(m_decimateAmount, 0.0f, 1.0f).help("The amount of decimation to be applied.");
}

void DecimateAffector::copyTo(Cloning::DecimateAffector& component) const
{
    // The seed is floored, so dragging the property from 4.0 to 4.9 leaves the seed at 4 and the
    // random pattern unchanged.
    component.m_seed = ToSeed(m_seed);
    component.m_decimateAmount = ClampBlendAmount(m_decimateAmount);
}

// --- Randomize affector --------------------------------------------------------------------------

RandomizeAffector::RandomizeAffector() : SceneAffectorNode(GetTypeRecord<RandomizeAffector>())
{
    m_title = "Randomize affector";
    m_description = "The randomize affector node applies a random amount of variation\r\n"
                    "to the position and/or orientation of all affected instances.";
    constexpr const char* kRandomization = "Randomization properties";
    constexpr const char* kQuantization = "Quantization properties";
    FW_NODE_PROPERTY(m_seed).help("The seed to be used for random number generation.");
    FW_NODE_PROPERTY(m_positionVariance)
        .group(kRandomization)
        .help("The amount of variance to be used to randomize the position.");
    FW_NODE_PROPERTY(m_orientationVariance)
        .group(kRandomization)
        .help("The amount of variance to be used to randomize the orientation.");
    FW_NODE_PROPERTY(m_sizeVariance).group(kRandomization).help("The amount of variance to be used to randomize the size.");
    FW_NODE_PROPERTY(m_positionQuantize)
        .group(kQuantization)
        .help("The amount of quantization to be used after randomizing the position.");
    FW_NODE_PROPERTY(m_orientationQuantize)
        .group(kQuantization)
        .help("The amount of quantization to be used after randomizing the orientation.");
    FW_NODE_PROPERTY(m_sizeQuantize)
        .group(kQuantization)
        .help("The amount of quantization to be used after randomizing the size.");
}

void RandomizeAffector::copyTo(Cloning::RandomizeAffector& component) const
{
    // Only the seed is converted; the variances and quantization steps go over as stored, negative
    // values included.
    component.m_seed = ToSeed(m_seed);
    component.m_positionVariance = m_positionVariance;
    component.m_positionQuantize = m_positionQuantize;
    component.m_orientationVariance = m_orientationVariance;
    component.m_orientationQuantize = m_orientationQuantize;
    component.m_sizeVariance = m_sizeVariance;
    component.m_sizeQuantize = m_sizeQuantize;
}

// --- Raytraced scatter ---------------------------------------------------------------------------

RaytracedScatterAffector::RaytracedScatterAffector() : SceneAffectorNode(GetTypeRecord<RaytracedScatterAffector>())
{
    m_title = "Raytraced scatter";
    FW_NODE_PROPERTY(m_temporalBlend, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_scatterDirection);
}

// Extends the base update with a request to the lighting system. The loop has to follow the
// synchronisation, so that it judges the components as they stand in this frame.
void RaytracedScatterAffector::update(APIBase& runtime)
{
    SceneAffectorNode::update(runtime);
    for (const auto& [handle, bound] : m_components)
        if (bound.isAlive())
        {
            // Or-ed in, to keep requirements set by others. One live component is enough to need
            // the structure, so the search stops at the first.
            runtime.m_lightingSystem.m_requirements |= Lighting::LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE;
            break;
        }
}

void RaytracedScatterAffector::copyTo(Cloning::RaytracedScatterAffector& component) const
{
    component.m_temporalBlend = ClampBlendAmount(m_temporalBlend);
    component.m_scatterDirection = m_scatterDirection;
}

// --- Spline follower -----------------------------------------------------------------------------

SplineNodeAffector::SplineNodeAffector() : SceneAffectorNode(GetTypeRecord<SplineNodeAffector>())
{
    m_title = "Spline follower";
    m_description = "The spline follower node allows to project a series of\r\n"
                    "transforms onto a spline for animation purposes.";
    FW_NODE_PROPERTY(m_loopAround).help("Whether to loop around if falling out of the spline.");
    FW_NODE_PROPERTY(m_affectOrientation).help("Whether to affect the orientation based on the spline velocity.");
    FW_NODE_PROPERTY(m_spline).help("The spline to be used.");
    FW_NODE_PROPERTY(m_offset).help("The offset to be applied along the spline.");
    FW_NODE_PROPERTY(m_cloneToSpline).group("Spline cloner").help("Toggles whether to clone onto the spline primitive.");
    FW_NODE_PROPERTY(m_cloneCount).group("Spline cloner").help("The number of clones to generate on the spline.");
    FW_NODE_PROPERTY(m_cloneExtents).group("Spline cloner").help("The extents of the spline to be covered by the clones.");
}

// The curve is looked up again in each update and kept in m_curve, which copyTo reads during the
// base update at the end. Doing the lookup after that call would hand the components the previous
// frame's curve.
void SplineNodeAffector::update(APIBase& runtime)
{
    // Reset before the lookup, so an unlinked spline, a deleted node or one of another kind leaves
    // an empty reference instead of the last curve.
    m_curve = ObjectRef<Curve>();
    if (m_spline.m_idCount > 0)
    {
        const NodeBase* spline = FindNodeInstance(runtime, m_spline.getId(0));
        // Both the type and the system are checked because the static_cast that follows has no
        // check of its own.
        if (spline != nullptr && spline->m_nodeType == NODE_TYPE_ENTITY && spline->m_nodeSystem == NODE_SYSTEM_SPLINE)
            m_curve = static_cast<const SplineEntityNodeBase*>(spline)->m_curveObject; // handle 0 once it is gone
    }
    SceneAffectorNode::update(runtime);
}

// The curve is written even when it is empty, which is how a component lets go of a spline that
// was disconnected.
void SplineNodeAffector::copyTo(Cloning::SplineAffector& component) const
{
    component.m_curve = m_curve;
    component.m_offset = m_offset;
    component.m_loopAround = m_loopAround;
    component.m_affectOrientation = m_affectOrientation;
    component.m_cloneToSpline = m_cloneToSpline;
    component.m_cloneCount = ToCloneCount(m_cloneCount);
    component.m_cloneExtents = m_cloneExtents;
}

// --- Look-at affector ----------------------------------------------------------------------------

ViewLookAtAffector::ViewLookAtAffector() : SceneAffectorNode(GetTypeRecord<ViewLookAtAffector>())
{
    m_title = "Look-at affector";
    m_description = "The look-at affector node allows to update the orientation\r\n"
                    "of a series of transforms to look at a given set of meshes.";
    FW_NODE_PROPERTY(m_meshes).help("The meshes to be looked at.");
}

// Flattens the linked geometry nodes into one list: two nodes with 3 and 1 instances give 4
// targets, in link order. Ids that resolve to no node, or to one of another kind, are skipped. The
// list must be complete before the base update, which copies it into the components.
void ViewLookAtAffector::update(APIBase& runtime)
{
    m_targets.clear();
    for (UInt32 i = 0; i < m_meshes.m_idCount; ++i)
    {
        const NodeBase* node = FindNodeInstance(runtime, m_meshes.getId(i));
        if (node == nullptr || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_GEOMETRY)
            continue;
        for (const ObjectRef<Instance>& instance : static_cast<const GeometryEntityNodeBase*>(node)->m_instanceObjects)
            m_targets.pushBack(instance);
    }
    SceneAffectorNode::update(runtime);
}

void ViewLookAtAffector::copyTo(Cloning::LookAtAffector& component) const
{
    // Cleared first because the components persist between frames; without this, 4 targets would
    // grow to 8 on the second update.
    component.m_targets.clear();
    for (const ObjectRef<Instance>& target : m_targets)
        component.m_targets.pushBack(target);
}

// --- Clone to particles --------------------------------------------------------------------------

CloneToParticlesAffector::CloneToParticlesAffector() : SceneAffectorNode(GetTypeRecord<CloneToParticlesAffector>())
{
    m_title = "Clone to particles";
    FW_NODE_PROPERTY(m_emitters);
    FW_NODE_PROPERTY(m_cloneCount);
}

void CloneToParticlesAffector::update(APIBase& runtime)
{
    // Gathered once per update and then copied to each component, so the components of one node
    // work from the same emitter list.
    GatherEmitters(runtime, m_emitters, m_gatheredEmitters);
    SceneAffectorNode::update(runtime);
}

void CloneToParticlesAffector::copyTo(Cloning::CloneToParticlesAffector& component) const
{
    component.m_cloneCount = ToCloneCount(m_cloneCount);
    // Replaces the list of the previous update; appending alone would repeat the emitters each
    // frame.
    component.m_emitters.clear();
    for (const Particles::ParticleEmitter& entry : m_gatheredEmitters)
        component.m_emitters.pushBack(entry);
}

// --- Code affector -------------------------------------------------------------------------------

CodeAffector::CodeAffector()
    : SceneAffectorNode(GetTypeRecord<CodeAffector>()),
      m_code("function mulberry32(seed)\r\n{\r\n\treturn function()\r\n\t{\r\n\t\tvar t = seed += 0x6D2B79F5;\r\n"
             "\t\tt = Math.imul(t ^ t >>> 15, t | 1);\r\n\t\tt ^= t + Math.imul(t ^ t >>> 7, t | 61);\r\n"
             "\t\treturn ((t ^ t >>> 14) >>> 0) / 4294967296;\r\n\t}\r\n}\r\n\r\nvar seed = 4;\r\n"
             "var amount = 1.0;\r\nvar rnd = mulberry32(seed * CNT + ID);\r\n\r\nvar V = $V([rnd(), rnd(), rnd()]);\r\n"
             "V = V.subtract($V([0.5, 0.5, 0.5]));\r\nV = V.multiply(2.0 * amount);\r\n\r\nT = T.add(V);\r\n")
{
    // The default script shifts each clone by a random vector. Its generator yields values from 0
    // up to but not including 1; subtracting 0.5 and multiplying by 2 * amount spreads them from
    // -1 to 1 for amount 1. It is seeded with seed * CNT + ID, so with seed 4, CNT 10 and ID 3 it
    // starts from 43: clones start from different seeds, and a rerun with the same values repeats
    // the result.
    m_title = "Code affector";
    m_description = "The code affector node allows to modify the cloned\r\n"
                    "transforms by executing some JavaScript over each\r\n"
                    "of them.";
    m_usageNotes = "The script for a code affector is executed over every clone affected by the parent transform.\r\n\r\n"
                   "These are the built-in variables:\r\n\r\n"
                   "CNT - The number of affected clones (Number).\r\n"
                   "ID\t - The index of the current clone (Number).\r\n"
                   "M\t - The 3x3 transformation matrix (Object).\r\n"
                   "T\t   - The 3-wide translation vector (Object).\r\n\r\n"
                   "ZorvaEngine uses the Sylvester library for vector and matrix math.\r\n"
                   "See: https://github.com/jcoglan/sylvester\r\n";
    FW_NODE_PROPERTY(m_script).help("The script to be used for this node.");
    m_code.registerProperties(*this);
}

// The class's copyTo is empty, so the script reaches the components through the loop below. That
// loop runs after the synchronisation, so that components made in this update get their script at
// once, and after updateScript, so that they get the current one.
void CodeAffector::update(APIBase& runtime)
{
    m_code.updateScript(runtime, m_script);
    SceneAffectorNode::update(runtime);
    // Each component runs its own program of the node's current text and bindings.
    for (auto& [handle, bound] : m_components)
        if (bound.isAlive())
            m_code.updateScriptSource(bound.m_component->m_script);
}

// --- Animation source ----------------------------------------------------------------------------

AnimationSourceAffector::AnimationSourceAffector() : SceneAffectorNode(GetTypeRecord<AnimationSourceAffector>())
{
    m_title = "Animation source";
    FW_NODE_PROPERTY(m_affectOrientation).help("Whether to affect only the position.");
    FW_NODE_PROPERTY(m_playAnimationSource).help("Whether to play back the animation source.");
    FW_NODE_PROPERTY(m_loopAnimationSource).help("Whether to loop the animation source.");
    // The source is a structure, not a plain value, so it brings its own editor and file
    // functions. They are shared with the compositing nodes, whose source type
    // AffectorAnimationSource derives from.
    FW_NODE_PROPERTY(m_animationSource)
        .help("The animation source to be used.")
        .editor(&CompositingEntityNodeBase::EditAnimationSource)
        .fileForm(&CompositingEntityNodeBase::SerializeAnimationSource, &CompositingEntityNodeBase::DeserializeAnimationSource);
    FW_NODE_PROPERTY(m_animationTimeOffset).help("The offset to apply to the animation timeline.");
}

AnimationSourceAffector::~AnimationSourceAffector() { releaseObject(); }

// Can be called repeatedly: the scene pointer is cleared, so a second call destroys nothing. The
// scene in m_objectScene must still exist when this runs, since the objects are destroyed through
// it. Clearing the flags lets createObject make a camera again.
ErrorCode AnimationSourceAffector::releaseObject()
{
    if (m_objectScene != nullptr)
    {
        m_objectScene->destroyObject(m_camera);
        m_objectScene->destroyObject(m_animation);
    }
    m_camera = ObjectRef<Camera>();
    m_animation = ObjectRef<Animation>();
    m_objectFlags = 0;
    m_objectScene = nullptr;
    // The animation went with the scene: the next one resolves the source again.
    m_animationSource.m_sourceKey = 0;
    return ERROR_CODE_NONE;
}

// Called at the start of each update and does its work in steps that are skipped once done: follow
// a change of scene, make the camera, resolve the animation.
void AnimationSourceAffector::createObject(APIBase& runtime)
{
    // Runs whatever the enabled state: a disabled node's camera goes on playing.
    Scene& scene = runtime.m_scene;
    // Objects belong to the scene that made them, so a change of scene releases them there before
    // m_objectScene is overwritten.
    if (m_objectScene != nullptr && m_objectScene != &scene)
        releaseObject();
    m_objectScene = &scene;
    // A node without a source name makes no camera. If an animation is still held, the function
    // goes on despite the empty name, so that ResolveAnimationSource gets to see the change.
    if (m_animationSource.m_animationName.empty() && !m_animation.isValid())
        return;
    if ((m_objectFlags & 1u) == 0)
    {
        // Set before the attempt, so a failed creation is reported once and not retried on each
        // update; releaseObject clears the bit and so allows another try.
        m_objectFlags |= 1u;
        m_camera = scene.createObject<Camera>();
        if (Camera* camera = m_camera.get())
            camera->m_flags |= OBJECT_FLAG_HIDDEN;
        else
            FW_NODE_CREATION_FAILED(*this, "object");
    }
    if (m_camera.isValid())
        Internal::ResolveAnimationSource(runtime, m_animationSource, m_animation, m_camera);
}

// The components receive a reference to the camera, not its pose, so the camera can be posed after
// the base update. The animation pointer is fetched only after createObject, which may have
// replaced the animation.
void AnimationSourceAffector::update(APIBase& runtime)
{
    createObject(runtime);
    SceneAffectorNode::update(runtime);
    const Animation* animation = m_animation.get();
    if (animation == nullptr)
        return;
    if (Camera* camera = m_camera.get())
        GetCameraLookAt(glm::dmat4(1.0), *camera); // the animation poses the camera from the rest pose
    // Time in seconds at 24 frames per second: offset 0.5 at frame 48 gives 0.5 + 2.0 = 2.5. With
    // playback off, the offset alone selects the pose, so it can be used to scrub by hand.
    float t = m_animationTimeOffset;
    if (m_playAnimationSource)
        t += static_cast<float>(runtime.m_currentFrame) / 24.0f;
    // Without looping, the time goes to the evaluation as it is, even when it lies outside the
    // animation's start and end.
    if (m_loopAnimationSource)
        t = Internal::LoopAnimationTime(t, animation->getStartTime(), animation->getEndTime());
    Scene::EvaluateAnimation(animation->m_id, t);
}

void AnimationSourceAffector::copyTo(Cloning::AnimationSourceAffector& component) const
{
    // The time offset and the play and loop switches are not copied: they act only through the
    // camera pose that update sets.
    component.m_affectOrientation = m_affectOrientation;
    component.m_sourceCamera = m_camera; // handle 0 when it does not resolve
}

// The template's destructor and update are defined in this source file and not in the header, so
// they must be instantiated here for each affector class a node uses. A new affector class without
// a line in this list leads to unresolved symbols at link time.
template class SceneAffectorNode<Cloning::CloneAffector>;
template class SceneAffectorNode<Cloning::TransformAffector>;
template class SceneAffectorNode<Cloning::DecimateAffector>;
template class SceneAffectorNode<Cloning::RandomizeAffector>;
template class SceneAffectorNode<Cloning::RaytracedScatterAffector>;
template class SceneAffectorNode<Cloning::SplineAffector>;
template class SceneAffectorNode<Cloning::LookAtAffector>;
template class SceneAffectorNode<Cloning::CodeAffector>;
template class SceneAffectorNode<Cloning::CloneToParticlesAffector>;
template class SceneAffectorNode<Cloning::AnimationSourceAffector>;
} // namespace Framework::Runtime

namespace Framework
{
// One registration per concrete node class; the shared bases are left out because they are
// abstract and cannot be created.
FW_REGISTER_NODE_FACTORY(Runtime::CloneAffector);
FW_REGISTER_NODE_FACTORY(Runtime::TransformNodeAffector);
FW_REGISTER_NODE_FACTORY(Runtime::DecimateAffector);
FW_REGISTER_NODE_FACTORY(Runtime::RandomizeAffector);
FW_REGISTER_NODE_FACTORY(Runtime::RaytracedScatterAffector);
FW_REGISTER_NODE_FACTORY(Runtime::SplineNodeAffector);
FW_REGISTER_NODE_FACTORY(Runtime::ViewLookAtAffector);
FW_REGISTER_NODE_FACTORY(Runtime::CodeAffector);
FW_REGISTER_NODE_FACTORY(Runtime::CloneToParticlesAffector);
FW_REGISTER_NODE_FACTORY(Runtime::AnimationSourceAffector);
} // namespace Framework
