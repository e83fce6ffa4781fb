/*
 * Keeps the scene objects behind the geometry nodes and brings them up to date each frame. A
 * concrete node's update passes a creation step to updateObjects, which makes meshes and instances
 * when needed, then writes matrices, materials and flags, and last queues the mesh ids for the
 * geometry system. Meshes, instances, base matrices and source materials are parallel lists, so
 * one index serves them all. Settings are applied to the saved originals, not to the previous
 * frame's result.
 */
#include "Framework/Runtime/GeometryNodes.h"

#include "Framework/Geometry/Geometry.h"
#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/OS.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/ShadingNodes.h"
#include "Framework/Scene/Scene.h"

#include <imgui.h>

#include <cstdio>

namespace Framework::Runtime
{
namespace
{
// Drops the references of a list that no longer resolve, keeping the order of the rest.
template <typename T>
void RemoveDeadReferences(Vector<ObjectRef<T>>& references)
{
    // Compacts in place: kept never passes i, so no entry is overwritten before it is read. For
    // example, [A, dead, B] becomes [A, B] with kept = 2.
    UInt32 kept = 0;
    for (UInt32 i = 0; i < references.size(); ++i)
        if (references[i].isValid())
            references[kept++] = references[i];
    references.resize(kept);
}

UInt32 GetDefaultRenderPass()
{
    return Rendering::DefaultRenderPass::s_renderPass.m_index;
}
} // namespace

GeometryEntityNodeBase::GeometryEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_GEOMETRY)
{
    registerProperties();
}

GeometryEntityNodeBase::GeometryEntityNodeBase(const TypeRecord& typeRecord, NodeConnector& connector)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_GEOMETRY, connector)
{
    registerProperties();
}

GeometryEntityNodeBase::~GeometryEntityNodeBase() { releaseObjects(); }

void GeometryEntityNodeBase::registerProperties()
{
    FW_NODE_PROPERTY(m_isRaytraced).help("Whether this piece of geometry should be raytraced.");
    FW_NODE_PROPERTY(m_isShadowCaster).help("Whether this piece of geometry casts shadows.");
    FW_NODE_PROPERTY(m_isStochasticDissolve).help("Whether this piece of geometry uses stochastic alpha dissolve.");
    FW_NODE_PROPERTY(m_triangleCount)
        .help("The number of triangles making up the geometry.\r\n\r\nNote this doesn't account for procedural displacement.")
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&EditTriangleCount);
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this piece of geometry.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) to be applied.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this piece of geometry.");
    FW_NODE_PROPERTY(m_transform).help("The transform operation to be applied to this piece\r\nof geometry.");
    FW_NODE_PROPERTY(m_material).help("The material to be used for this piece of geometry.");
}

bool GeometryEntityNodeBase::EditTriangleCount(APIBase*, void* value, void*)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%u", *static_cast<const UInt32*>(value));
    ImGui::TextUnformatted(FormatThousands(text));
    return false;
}

// Destroys what the node made in the scene and returns it to the empty state. With no scene
// recorded only the lists are reset, so a second call in a row destroys nothing. A linked shading
// node's own material is not in m_materialObjects and is left alone.
void GeometryEntityNodeBase::releaseObjects()
{
    if (Scene* scene = m_objectScene)
    {
        for (const ObjectRef<Mesh>& mesh : m_meshObjects)
            scene->destroyObject(mesh);
        for (const ObjectRef<Instance>& instance : m_instanceObjects)
            scene->destroyObject(instance);
        for (const ObjectRef<Material>& copy : m_materialObjects)
            if (const Material* material = copy.get())
            {
                // A copy may carry the shader of an empty material node; it is detached while the
                // record still resolves and its id can be read.
                Scene::DetachMaterialShader(material->m_id);
                scene->destroyObject(copy);
            }
        scene->destroyObject(m_animation);
    }
    m_animation = ObjectRef<Animation>();
    m_sourceMaterials.clear();
    m_baseMatrices.clear();
    m_materialObjects.clear();
    m_instanceObjects.clear();
    m_meshObjects.clear();
    m_objectFlags = 0;
    m_objectScene = nullptr;
    m_triangleCount = 0;
}

// Builds the objects in three stages: meshes from the creation step, one instance for each
// surviving mesh, then the records of each mesh's original matrix and material. In the first two
// stages a failed mesh is dropped alone, and a failure is reported only when none is left.
void GeometryEntityNodeBase::makeObjects(Scene& scene, CreationStep createMeshes)
{
    createMeshes(*this, scene);
    // Taken before the dead references go, to tell a step that added nothing, which is no failure,
    // from one whose references all fail to resolve.
    const bool madeMeshes = !m_meshObjects.isEmpty();
    RemoveDeadReferences(m_meshObjects);
    if (madeMeshes && m_meshObjects.isEmpty())
        FW_NODE_CREATION_FAILED(*this, "mesh object(s)");

    const bool hadMeshes = !m_meshObjects.isEmpty();
    UInt32 kept = 0;
    for (UInt32 i = 0; i < m_meshObjects.size(); ++i)
    {
        const ObjectRef<Mesh> mesh = m_meshObjects[i];
        Instance record; // ray traced and casting shadows, without a transform
        record.m_mesh = mesh;
        const ObjectRef<Instance> instance = scene.createObject<Instance>(&record);
        if (!instance.isValid())
        {
            // Nothing would ever draw or free a mesh without an instance.
            scene.destroyObject(mesh);
            continue;
        }
        // Packs the kept meshes so that they stay paired with their instances. With three meshes
        // and a failed second instance, meshes 0 and 2 end up in slots 0 and 1, beside instances 0
        // and 1.
        m_meshObjects[kept++] = mesh;
        m_instanceObjects.pushBack(instance);
    }
    m_meshObjects.resize(kept);
    if (hadMeshes && m_meshObjects.isEmpty())
        FW_NODE_CREATION_FAILED(*this, "instance object(s)");

    // Every later step indexes these by mesh: without them no mesh can stay.
    if (!m_baseMatrices.resize(m_meshObjects.size()) || !m_sourceMaterials.resize(m_meshObjects.size()))
    {
        FW_NODE_CREATION_FAILED(*this, "mesh record(s)");
        releaseObjects();
        return;
    }
    for (UInt32 i = 0; i < m_meshObjects.size(); ++i)
    {
        const Mesh& mesh = *m_meshObjects[i].get();
        // Saved before updateObjects and applyMaterials overwrite both fields on the mesh; they
        // start from these copies on later frames.
        m_baseMatrices[i] = mesh.m_matrix;
        m_sourceMaterials[i] = mesh.m_material;
    }
}

void GeometryEntityNodeBase::updateObjects(APIBase& runtime, CreationStep createMeshes)
{
    Scene& scene = runtime.m_scene;
    if (BeginObjectUpkeep(*this, scene, m_objectFlags, m_objectScene, [this] { releaseObjects(); }))
        makeObjects(scene, createMeshes);
    // A disabled node stops here: its matrices, materials and instance flags are not written and
    // no mesh id is queued.
    if (!m_isEnabled)
        return;

    // The mesh's own matrix applies first, the node's after it.
    glm::mat4 nodeMatrix(1.0f);
    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, nodeMatrix);
    const Animation* animation = m_animation.get();
    // The matrices still hold the last result with the node matrix multiplied in, so they are
    // reset before the evaluation; a mesh the animation does not move keeps its base matrix.
    if (animation)
    {
        // The animation writes the matrices of the meshes it moves, from their rest pose.
        for (UInt32 i = 0; i < m_meshObjects.size(); ++i)
            if (Mesh* mesh = m_meshObjects[i].get())
                mesh->m_matrix = m_baseMatrices[i];
        Scene::EvaluateAnimation(animation->m_id, m_animationTime);
    }
    for (UInt32 i = 0; i < m_meshObjects.size(); ++i)
        if (Mesh* mesh = m_meshObjects[i].get())
        {
            // Starts from the base or freshly animated matrix; building on the last product would
            // turn a translation of 1 into 2 on the second frame. With a base scale of 2 and a
            // node translation of 1 in x, a point at x = 1 goes to 2, then to 3.
            mesh->m_matrix = nodeMatrix * (animation ? mesh->m_matrix : m_baseMatrices[i]);
            mesh->m_flags = WithFlagBit(mesh->m_flags, 0, m_isStochasticDissolve);
        }

    applyMaterials(runtime);

    const ObjectRef<Transform> transform = GetLinkedTransform(runtime, m_transform);
    // Outside the graph the instances stay but are not drawn.
    const bool isLinked = m_nodeRef != nullptr && m_nodeRef->m_idCount > 0;
    // Counted again from zero through the instances, so a mesh whose instance is gone does not
    // count. A mesh with 36 indices adds 12 triangles.
    m_triangleCount = 0;
    for (const ObjectRef<Instance>& reference : m_instanceObjects)
    {
        Instance* instance = reference.get();
        if (!instance)
            continue;
        instance->m_transform = transform;
        // Bit 0 hides the instance, bit 2 marks it as ray traced and bit 3 as a shadow caster.
        // With both options on, these bits give 4 + 8 = 12 for a linked node and 13 for an
        // unlinked one.
        UInt32 flags = WithFlagBit(instance->m_flags, 0, !isLinked);
        flags = WithFlagBit(flags, 3, m_isShadowCaster);
        instance->m_flags = WithFlagBit(flags, 2, m_isRaytraced);
        if (const Mesh* mesh = instance->m_mesh.get())
            m_triangleCount += mesh->m_indexCount / 3;
    }

    // Queued last, once this update has written the matrices and materials. Meshes of an enabled
    // node outside the graph are queued too, as isLinked only affects the instance flags.
    Vector<UInt32>& pending = runtime.m_geometrySystem.m_meshIds;
    for (const ObjectRef<Mesh>& reference : m_meshObjects)
        if (const Mesh* mesh = reference.get())
            pending.pushBack(mesh->m_id);
}

// Chooses material and render pass from the linked shading node. Without an enabled one, the
// meshes get their own materials back; an empty material node lends only its shader; another
// node's material replaces theirs whole. Since updateObjects calls this each time for an enabled
// node, unlinking takes effect on the next update.
void GeometryEntityNodeBase::applyMaterials(APIBase& runtime)
{
    const UInt32 defaultPass = GetDefaultRenderPass();
    const NodeBase* node = FindLinkedEntity(runtime, m_material, NODE_SYSTEM_SHADING);
    if (!node || !node->m_isEnabled)
    {
        for (UInt32 i = 0; i < m_meshObjects.size(); ++i)
            if (Mesh* mesh = m_meshObjects[i].get())
            {
                mesh->m_material = m_sourceMaterials[i];
                mesh->m_renderPass = defaultPass;
            }
        return;
    }

    const auto& materialNode = *static_cast<const ShadingEntityNodeBase*>(node);
    if (node->m_typeRecord == &GetTypeRecord<EmptyMaterialNode>())
    {
        // Copies of the meshes' own materials, drawn with the empty node's shader: the meshes keep
        // their colours and textures.
        Scene& scene = runtime.m_scene;
        // Made once, on the first update that needs them, and kept until releaseObjects. An entry
        // is pushed for each source material even if creation fails, so m_materialObjects[i] below
        // belongs to mesh i.
        if (m_materialObjects.isEmpty())
            for (const ObjectRef<Material>& source : m_sourceMaterials)
                m_materialObjects.pushBack(scene.createObject<Material>(source.get()));
        const Material* shaderSource = materialNode.m_materialObject.get();
        for (UInt32 i = 0; i < m_meshObjects.size(); ++i)
        {
            Mesh* mesh = m_meshObjects[i].get();
            if (!mesh)
                continue;
            const ObjectRef<Material>& copy = m_materialObjects[i];
            if (const Material* material = copy.get())
            {
                // Assigned again on each update, so the copies follow the node's material when it
                // is replaced or goes away.
                if (shaderSource)
                    Scene::AssignMaterialShader(material->m_id, shaderSource->m_id);
                else
                    Scene::DetachMaterialShader(material->m_id);
            }
            mesh->m_material = copy;
            mesh->m_renderPass = defaultPass;
        }
        return;
    }

    // An index of -1 means the node names no pass of its own and gives the default one; an index
    // of 2 selects pass 2.
    const UInt32 pass = materialNode.m_renderPassIndex != -1 ? static_cast<UInt32>(materialNode.m_renderPassIndex) : defaultPass;
    for (const ObjectRef<Mesh>& reference : m_meshObjects)
        if (Mesh* mesh = reference.get())
        {
            mesh->m_material = materialNode.m_materialObject;
            mesh->m_renderPass = pass;
        }
}

ShapeNode::ShapeNode() : GeometryEntityNodeBase(GetTypeRecord<ShapeNode>())
{
    m_title = "3D shape";
    m_description = "The 3D shape node represents a simple mesh primitive with UV\r\ncoordinates and normals.";
    FW_NODE_PROPERTY(m_shape).help("The shape to be used for the mesh primitive.").combo(Enumerations::ShapeNodeShape);
    FW_NODE_PROPERTY(m_sphereRingCount).group("Shape properties").help("The number of rings for the sphere.");
    FW_NODE_PROPERTY(m_sphereSegmentCount).group("Shape properties").help("The number of segments for the sphere.");
    FW_NODE_PROPERTY(m_planeTessellationFactor).group("Shape properties").help("The tessellation factor for the plane.");
}

void ShapeNode::update(APIBase& runtime)
{
    // Any parameter change makes the mesh again, also one the current shape does not use.
    if (m_shape != m_shapeInUse || m_sphereRingCount != m_sphereRingCountInUse ||
        m_sphereSegmentCount != m_sphereSegmentCountInUse || m_planeTessellationFactor != m_planeTessellationFactorInUse)
        releaseObjects();
    // Recorded before the mesh is made, so a shape that cannot be made does not cause another
    // release on the next update.
    m_shapeInUse = m_shape;
    m_sphereRingCountInUse = m_sphereRingCount;
    m_sphereSegmentCountInUse = m_sphereSegmentCount;
    m_planeTessellationFactorInUse = m_planeTessellationFactor;

    updateObjects(runtime, [](GeometryEntityNodeBase& base, Scene& scene) {
        const auto& node = static_cast<const ShapeNode&>(base);
        switch (node.m_shape)
        {
        case SHAPE_BOX: base.m_meshObjects.pushBack(scene.createCubeMesh()); break;
        case SHAPE_SPHERE:
            base.m_meshObjects.pushBack(scene.createSphereMesh(
                CheckCount(node.m_sphereRingCount, 0, kMaxSphereRingCount, "Runtime::ShapeNode::m_sphereRingCount"),
                CheckCount(node.m_sphereSegmentCount, 0, kMaxSphereSegmentCount, "Runtime::ShapeNode::m_sphereSegmentCount")));
            break;
        case SHAPE_PLANE: base.m_meshObjects.pushBack(scene.createPlaneMesh(node.m_planeTessellationFactor)); break;
        // A shape from a project file that names none: reported as a mesh that could not be made.
        default: base.m_meshObjects.pushBack(ObjectRef<Mesh>()); break;
        }
    });
}

EmptyGeometryNode::EmptyGeometryNode() : GeometryEntityNodeBase(GetTypeRecord<EmptyGeometryNode>(), m_connector)
{
    m_title = "Empty";
    m_description = "The empty node represents an empty scene entry that can\r\nbe used as a target location.";
    removeProperty("m_material");
    removeProperty("m_isRaytraced");
    removeProperty("m_isShadowCaster");
    removeProperty("m_isStochasticDissolve");
    removeProperty("m_triangleCount");
}

// Makes one mesh and sets only its bounds, a box of side 2 around the origin, so the node gets a
// matrix and an instance like other geometry. The reference is pushed even when it does not
// resolve, which lets makeObjects report the failure.
void EmptyGeometryNode::update(APIBase& runtime)
{
    updateObjects(runtime, [](GeometryEntityNodeBase& base, Scene& scene) {
        const ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
        if (Mesh* record = mesh.get())
        {
            record->m_boundsMin = glm::vec3(-1.0f);
            record->m_boundsMax = glm::vec3(1.0f);
        }
        base.m_meshObjects.pushBack(mesh);
    });
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::ShapeNode);
FW_REGISTER_NODE_FACTORY(Runtime::EmptyGeometryNode);
} // namespace Framework
