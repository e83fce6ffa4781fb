#include "Framework/Runtime/CloningNodes.h"

#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/SceneNodes.h"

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
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_SCENE;

    static Cloning::CloningSystem* GetSystem(APIBase& runtime) { return &runtime.m_cloningSystem; }
    static Cloning::CloningSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        visit(static_cast<SceneEntityNodeBase&>(entity).m_transformObject);
    }

    template <typename T>
    static void WriteSharedSettings(ComponentNode& node, APIBase&, T& component, const NodeBase&, UInt32)
    {
        component.m_matrix = node.getAffectorMatrix();
    }
};
} // namespace

UInt32 ToCloneCount(float value)
{
    if (!(value > 0.0f)) // negative, zero and NaN
        return 0;
    if (value >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<UInt32>(value);
}

UInt32 ToSeed(float value)
{
    const double floored = std::floor(static_cast<double>(value));
    if (std::isnan(floored))
        return 0;
    // Beyond the 64-bit range the value saturates; within it, the low 32 bits are the seed.
    const double limit = 9.2233720368547758e18;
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

glm::mat4 SceneComponentNodeBase::getAffectorMatrix() const
{
    glm::mat4 matrix(1.0f);
    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, matrix);
    return matrix;
}

template <typename T>
SceneAffectorNode<T>::~SceneAffectorNode()
{
    ReleaseComponents<CloningFamily>(*this, m_components);
}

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
    component.m_seed = ToSeed(m_seed);
    component.m_positionVariance = m_positionVariance;
    component.m_positionQuantize = m_positionQuantize;
    component.m_orientationVariance = m_orientationVariance;
    component.m_orientationQuantize = m_orientationQuantize;
    component.m_sizeVariance = m_sizeVariance;
    component.m_sizeQuantize = m_sizeQuantize;
}

template class SceneAffectorNode<Cloning::CloneAffector>;
template class SceneAffectorNode<Cloning::TransformAffector>;
template class SceneAffectorNode<Cloning::DecimateAffector>;
template class SceneAffectorNode<Cloning::RandomizeAffector>;
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::CloneAffector);
FW_REGISTER_NODE_FACTORY(Runtime::TransformNodeAffector);
FW_REGISTER_NODE_FACTORY(Runtime::DecimateAffector);
FW_REGISTER_NODE_FACTORY(Runtime::RandomizeAffector);
} // namespace Framework
