/*
 * Keeps one Transform for each of two kinds of entity node and rewrites its matrix on every
 * update. One kind composes the matrix straight from its translate, rotate and scale; the other
 * first collects the boxes of the instances behind its linked geometry nodes and fits the matrix
 * to them. Both call createObject before they touch the matrix, and write nothing when it leaves
 * no Transform. The remembered scene pointer tells releaseObject where to destroy the object.
 */
#include "Framework/Runtime/SceneNodes.h"

#include "Framework/Cloning/Cloning.h"
#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"

#include <glm/common.hpp>

#include <cmath>

namespace Framework::Runtime
{
SceneEntityNodeBase::SceneEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_SCENE, m_connector)
{
    FW_NODE_PROPERTY(m_translate).group("Transform properties");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties");
    FW_NODE_PROPERTY(m_scale).group("Transform properties");
}

// Releases through m_objectScene, so a scene that still holds the Transform must outlive this
// node.
SceneEntityNodeBase::~SceneEntityNodeBase() { releaseObject(); }

void SceneEntityNodeBase::createObject(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    // Ends here when there is nothing to make: the Transform already exists or the node is
    // disabled. The callback lets a Transform from another scene go before a new one is made.
    if (!BeginObjectUpkeep(*this, scene, m_objectFlags, m_objectScene, [this] { releaseObject(); }))
        return;
    m_transformObject = scene.createObject<Transform>();
    if (!m_transformObject.isValid())
        FW_NODE_CREATION_FAILED(*this, "transform object");
}

// Can be called repeatedly: the first call clears m_objectScene, so a second one skips the destroy
// and resets fields that are already empty.
ErrorCode SceneEntityNodeBase::releaseObject()
{
    if (m_objectScene)
        m_objectScene->destroyObject(m_transformObject);
    m_transformObject = ObjectRef<Transform>();
    m_objectFlags = 0;
    m_objectScene = nullptr;
    return ERROR_CODE_NONE;
}

void SceneEntityNodeBase::getBounds(glm::vec4& boundsMin, glm::vec4& boundsMax) const
{
    glm::vec3 low(-1.0f);
    glm::vec3 high(1.0f);
    // Without a Transform the two corners keep their starting values. With a matrix that only
    // moves by (2, 0, 0) the result is (1, -1, -1) to (3, 1, 1).
    if (const Transform* transform = m_transformObject.get())
        TransformBounds(glm::vec3(-1.0f), glm::vec3(1.0f), transform->m_matrix, low, high);
    boundsMin = glm::vec4(low, 1.0f);
    boundsMax = glm::vec4(high, 1.0f);
}

TransformNode::TransformNode() : SceneEntityNodeBase(GetTypeRecord<TransformNode>())
{
    m_title = "Transform";
    m_description = "The transform node represents a 4x4 transformation matrix that can\r\n"
                    "be used to apply all kinds of affine transformation to an object (scale,\r\n"
                    "rotate, translate, etc.).";
    DeclaredProperty(*this, "m_translate").help("The amount of translation by this transform.");
    DeclaredProperty(*this, "m_rotate").help("The amount of rotation (in degrees) to be applied.");
    DeclaredProperty(*this, "m_scale").help("The amount of scaling by this transform.");
}

void TransformNode::update(APIBase& runtime)
{
    createObject(runtime);
    if (Transform* transform = m_transformObject.get())
        RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, transform->m_matrix);
}

BoundingBoxNode::BoundingBoxNode() : SceneEntityNodeBase(GetTypeRecord<BoundingBoxNode>())
{
    m_title = "Bounding box";
    m_description = "The bounding box node describes an arbitrary volume that can be used\r\n"
                    "to set the boundaries of a simulation amongst other things.";
    FW_NODE_PROPERTY(m_boxSize);
    FW_NODE_PROPERTY(m_meshes);
    DeclaredProperty(*this, "m_translate").help("The amount of translation of the bounding box.");
    DeclaredProperty(*this, "m_rotate").help("The amount of rotation (in degrees) to be applied.");
    DeclaredProperty(*this, "m_scale").help("The amount of scaling for this bounding box.");
    DeclaredProperty(*this, "m_boxSize").help("The size of the bounding box.");
    DeclaredProperty(*this, "m_meshes").help("The list of meshes to be used for generating\r\nthe bounding box.");
}

namespace
{
bool IsFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The running box of the instances met so far.
struct BoxAccumulator
{
    glm::vec3 m_min{0.0f};
    glm::vec3 m_max{0.0f};
    // False until the first box is taken; m_min and m_max mean nothing before that.
    bool m_hasBox = false;

    // The instance's box as drawn, except that a mesh deformed on the GPU counts with its rest
    // bounds: the draw record gives such a mesh the whole float range, whose extent is infinite.
    // A box that is not finite (a broken matrix) is left out, so the result stays finite.
    void add(const Instance& instance)
    {
        glm::vec3 low(0.0f);
        glm::vec3 high(0.0f);
        if (const Mesh* mesh = instance.m_mesh.get())
            TransformBounds(mesh->m_boundsMin, mesh->m_boundsMax, instance.getWorldMatrix(), low, high);
        // The third test catches finite corners whose distance overflows: -3e38 and 3e38 are valid
        // floats, but their difference of 6e38 is beyond the float range and becomes infinite.
        if (!IsFinite(low) || !IsFinite(high) || !IsFinite(high - low))
            return;
        // The first box replaces the zeros instead of being merged with them; otherwise a box from
        // 5 to 6 would be stretched to run from 0 to 6.
        m_min = m_hasBox ? glm::min(m_min, low) : low;
        m_max = m_hasBox ? glm::max(m_max, high) : high;
        m_hasBox = true;
    }
};
} // namespace

void BoundingBoxNode::update(APIBase& runtime)
{
    createObject(runtime);
    Transform* transform = m_transformObject.get();
    if (!transform)
        return;

    BoxAccumulator box;
    for (UInt32 i = 0; i < m_meshes.m_idCount; ++i)
    {
        const NodeBase* node = FindNodeInstance(runtime, m_meshes.getId(i));
        // These checks must come before the cast below, which is unchecked and needs a geometry
        // entity. A link that resolves to nothing or to another kind of node is passed over.
        if (!node || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_GEOMETRY)
            continue;
        for (const ObjectRef<Instance>& reference : static_cast<const GeometryEntityNodeBase*>(node)->m_instanceObjects)
        {
            const Instance* instance = reference.get();
            if (!instance)
                continue;
            if (!(instance->m_flags & OBJECT_FLAG_CLONED))
            {
                box.add(*instance);
                continue;
            }
            // Its clones are drawn in its place.
            if (const auto* group = runtime.m_cloningSystem.m_instanceClones.find(instance->m_id))
                for (const ObjectRef<Instance>& clone : group->m_clones)
                    if (const Instance* cloneInstance = clone.get())
                        box.add(*cloneInstance);
        }
    }

    glm::vec3 centre = m_translate;
    glm::vec3 halfExtent = m_scale;
    if (box.m_hasBox)
    {
        // The cube is 2 wide, so half the extent serves as the scale. A box from 0 to 4 on X, with
        // m_translate 0, m_scale 1, m_boxSize 1 and no rotation, gives centre 2 and half extent 2,
        // so -1 and 1 map to 0 and 4.
        centre = (box.m_min + box.m_max) * 0.5f + m_translate;
        halfExtent = (box.m_max - box.m_min) * 0.5f * m_scale;
    }
    RecomposeMatrixFromComponents(centre, m_rotate, halfExtent * m_boxSize, transform->m_matrix);
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::TransformNode);
FW_REGISTER_NODE_FACTORY(Runtime::BoundingBoxNode);
} // namespace Framework
