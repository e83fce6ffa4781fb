/*
 * Keeps a scene Curve for each spline node and a spline point for each connection from a point
 * node to a spline. A spline's update manages its Curve and length. A point's update hands
 * SplineFamily to the generic component binding, which calls back into the family to find the
 * system, reach the connected curves, create points and write their settings. Positions and
 * tangents are computed through the matrix of the connected spline, so one point node yields a
 * different point on each differently placed spline.
 */
#include "Framework/Runtime/SplineNodes.h"

#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

#include <glm/ext/matrix_double4x4.hpp>

#include <cmath>

namespace Framework::Runtime
{
namespace
{
// Serves computeSplinePoint twice: as the least tangent length before the spline's matrix is
// applied, and as the least magnitude of the tangent's x afterwards.
constexpr float kMinimumTangent = 0.0001f;

float DegreesToRadians(float degrees)
{
    return degrees * 3.1415927f / 180.0f;
}

// Built afresh on each call, since the spline node stores just the components; a moved spline
// therefore shifts its points at their next synchronisation.
glm::mat4 GetCurveMatrix(const SplineEntityNodeBase& spline)
{
    glm::mat4 matrix(1.0f);
    RecomposeMatrixFromComponents(spline.m_translate, spline.m_rotate, spline.m_scale, matrix);
    return matrix;
}

// The spline family of the component binding: a point on the Curve of every connected spline
// node, in the runtime's spline system, placed by that spline's matrix.
struct SplineFamily : ComponentFamilyDefaults<SplineFamily>
{
    using ComponentNode = SplinePointNode;
    // The casts to SplineEntityNodeBase below are unchecked and rely on the binding passing
    // entities of this system alone.
    static constexpr NodeSystem kEntitySystem = NODE_SYSTEM_SPLINE;

    static Splines::SplineSystem* GetSystem(APIBase& runtime) { return &runtime.m_splineSystem; }
    // Returns a reference to the pointer so that the binding can store the system as well as read
    // it. The release path gets no runtime and depends on this cached value.
    static Splines::SplineSystem*& CachedSystem(ComponentNode& node) { return node.m_system; }

    template <typename Visit>
    static void ForEachObject(ComponentNode&, APIBase&, NodeBase& entity, Visit&& visit)
    {
        // The reference is passed on even when the spline holds no Curve; Create tests for that.
        visit(static_cast<SplineEntityNodeBase&>(entity).m_curveObject);
    }

    // The system files points by curve id.
    template <typename T, typename SystemType>
    static T* Create(SystemType& system, const ObjectRef<Curve>& curve)
    {
        const Curve* record = curve.get();
        // Without a Curve, or with one that has no valid id yet, there is nothing to file the
        // point under, so none is made.
        if (!record || record->m_id == ObjectBase::INVALID_ID)
        {
            // There is one flag per component type T, shared by all nodes.
            System::s_reportedInvalidEntity<T> = true;
            return nullptr;
        }
        return system.template createComponent<T>(record->m_id, curve);
    }

    static void WriteSharedSettings(ComponentNode& node, APIBase& runtime, Splines::SplinePoint& point,
                                    const NodeBase& entity, UInt32)
    {
        const glm::mat4 curveMatrix = GetCurveMatrix(static_cast<const SplineEntityNodeBase&>(entity));
        // With w = 1 the spline's translation moves the point. The tangent is a direction and is
        // transformed with w = 0, so the translation leaves it alone.
        point.m_point = glm::vec3(curveMatrix * glm::vec4(node.m_translate, 1.0f));
        point.m_tangent = node.computeSplinePoint(curveMatrix);
        point.m_projectOrder = ProjectOrder(runtime, node);
    }

    // The order in which the runtime runs the nodes, layers by id and each layer's nodes by id:
    // the order in which points that are on from the start are attached.
    static UInt64 ProjectOrder(APIBase& runtime, const ComponentNode& node)
    {
        const Node* record = node.m_ownerNode;
        const Layer* layer = runtime.findNodeLayer(record);
        // Without a record or a layer there are no ids to order by, so the point gets the value
        // reserved for that.
        if (record == nullptr || layer == nullptr)
            return Splines::CurveComponentBase::kNoProjectOrder;
        // The layer id fills the upper 32 bits, so it outweighs any 32-bit node id: layer 2, node
        // 5 gives 8589934597, above everything in layer 1. The cast must come before the shift, as
        // shifting a 32-bit value by 32 is undefined.
        return UInt64(layer->m_id) << 32 | record->m_id;
    }
};
} // namespace

SplineEntityNodeBase::SplineEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_SPLINE, m_connector)
{
}

SplineEntityNodeBase::~SplineEntityNodeBase() { releaseObject(); }

void SplineEntityNodeBase::createObject(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    if (BeginObjectUpkeep(*this, scene, m_objectFlags, m_objectScene, [this] { releaseObject(); }))
    {
        m_curveObject = scene.createObject<Curve>();
        if (!m_curveObject.isValid())
            FW_NODE_CREATION_FAILED(*this, "curve object");
    }
    // A negative or NaN length is stored as 0. It is written on each call, so an edited length
    // reaches the existing Curve.
    if (Curve* curve = m_curveObject.get())
        curve->m_splineLength = std::fmax(m_splineLength, 0.0f);
}

// May be called repeatedly: after the first call the scene is null and nothing is destroyed. The
// single path returns ERROR_CODE_NONE.
ErrorCode SplineEntityNodeBase::releaseObject()
{
    if (m_objectScene)
        m_objectScene->destroyObject(m_curveObject);
    m_curveObject = ObjectRef<Curve>();
    m_objectFlags = 0;
    m_objectScene = nullptr;
    return ERROR_CODE_NONE;
}

SplineNode::SplineNode() : SplineEntityNodeBase(GetTypeRecord<SplineNode>())
{
    m_title = "Spline";
    m_description = "The spline node allows to interpolate between points in 3D space\r\n"
                    "to create paths for animation purposes.";
    FW_NODE_PROPERTY(m_splineLength).help("The total length of the spline curve.");
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this spline.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) to be applied.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this spline.");
}

SplineComponentNodeBase::SplineComponentNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_SPLINE)
{
}

SplinePointNode::SplinePointNode() : SplineComponentNodeBase(GetTypeRecord<SplinePointNode>())
{
    m_title = "Spline point";
    m_description = "The spline point node allows to add a 3D point to the parent spline.";
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this point.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) to be applied.");
    // computeSplinePoint reads z alone, as the tangent's length.
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this point.");
}

// The body runs before m_components and m_system are destroyed, so the release can still use both.
SplinePointNode::~SplinePointNode() { ReleaseComponents<SplineFamily>(*this, m_components); }

void SplinePointNode::update(APIBase& runtime)
{
    SynchronizeComponents<SplineFamily>(*this, runtime, m_components);
}

// Turns a vector along +X by the Y and Z rotations, then by the spline's matrix. For example,
// length 2, a z rotation of 90 degrees and an identity matrix give about (0, 2, 0), and the last
// step then sets x to 0.0001 because y is positive.
glm::vec4 SplinePointNode::computeSplinePoint(const glm::mat4& curveMatrix) const
{
    // A zero-length tangent would make the segment's control points coincide with its ends.
    float length = m_scale.z;
    // The sign survives, so a reversed tangent stays reversed: -0.00005 becomes -0.0001, while 0
    // becomes 0.0001.
    if (std::fabs(length) < kMinimumTangent)
        length = m_scale.z < 0.0f ? -kMinimumTangent : kMinimumTangent;

    // The x rotation is left out here because turning a vector that lies on the X axis about that
    // axis does not change it; it travels separately as the roll in w.
    const double z = DegreesToRadians(m_rotate.z);
    const double y = DegreesToRadians(m_rotate.y);
    glm::dmat4 rotateZ(1.0);
    // glm matrices are indexed by column, so entry 0 is where the X axis ends up.
    rotateZ[0] = glm::dvec4(std::cos(z), std::sin(z), 0.0, 0.0);
    rotateZ[1] = glm::dvec4(-std::sin(z), std::cos(z), 0.0, 0.0);
    glm::dmat4 rotateY(1.0);
    // A positive y angle turns +X towards -Z: 90 degrees gives (0, 0, -1).
    rotateY[0] = glm::dvec4(std::cos(y), 0.0, -std::sin(y), 0.0);
    rotateY[2] = glm::dvec4(std::sin(y), 0.0, std::cos(y), 0.0);
    // Applied from right to left: Y rotation, Z rotation, then the spline. A scale in the spline's
    // matrix also stretches the tangent, so length 1 under a uniform scale of 2 comes out as 2.
    const glm::dvec4 direction = glm::dmat4(curveMatrix) * rotateZ * rotateY * glm::dvec4(length, 0.0, 0.0, 0.0);

    glm::vec4 tangent(glm::vec3(direction), DegreesToRadians(m_rotate.x));
    // Keeps x away from zero, on the side of the tangent's y.
    if (std::fabs(tangent.x) < kMinimumTangent)
        tangent.x = tangent.y < 0.0f ? -kMinimumTangent : kMinimumTangent;
    return tangent;
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::SplineNode);
FW_REGISTER_NODE_FACTORY(Runtime::SplinePointNode);
} // namespace Framework
