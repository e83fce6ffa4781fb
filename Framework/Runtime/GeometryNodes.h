#pragma once

#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Vector.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
// A geometry entity: meshes it made, one instance per mesh in the same order, placed by its own
// translation, rotation and scale under an optional transform node, drawn with the materials of
// an optional material node, and queued every frame for the geometry system's generators and
// displacers. The node classes differ only in the creation step that makes their meshes.
class GeometryEntityNodeBase : public NodeBase
{
public:
    // Appends the node's new meshes to m_meshObjects; references that do not resolve are dropped.
    using CreationStep = void (*)(GeometryEntityNodeBase& node, Scene& scene);

    explicit GeometryEntityNodeBase(const TypeRecord& typeRecord);
    // The form whose own connector is the derived class's member.
    GeometryEntityNodeBase(const TypeRecord& typeRecord, NodeConnector& connector);
    ~GeometryEntityNodeBase();

    // The per-frame upkeep every class's update starts with: makes the objects once (through
    // `createMeshes`), then places, shades, flags, counts and queues them.
    void updateObjects(APIBase& runtime, CreationStep createMeshes);
    // Destroys every object the node made and empties its lists.
    void releaseObjects();

    // The property panel's row of the triangle count: the number with its thousands grouped.
    static bool EditTriangleCount(APIBase* runtime, void* value, void* userData);

    UInt32 m_objectFlags = 0;
    Scene* m_objectScene = nullptr;
    Vector<ObjectRef<Mesh>> m_meshObjects;
    Vector<ObjectRef<Instance>> m_instanceObjects;
    // Copies of the meshes' own materials, one per mesh, made when an empty material node is
    // first linked and kept across relinks until the objects are released.
    Vector<ObjectRef<Material>> m_materialObjects;
    ObjectRef<Animation> m_animation;
    float m_animationTime = 0.0f; // seconds
    // Each mesh's local matrix and material as the creation step left them.
    Vector<glm::mat4> m_baseMatrices;
    Vector<ObjectRef<Material>> m_sourceMaterials;
    bool m_isRaytraced = true;
    bool m_isShadowCaster = true;
    bool m_isStochasticDissolve = true;
    UInt32 m_triangleCount = 0; // written every frame; shown, never edited
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
    NodeRef<NODE_SYSTEM_SCENE> m_transform{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_SHADING> m_material{CONNECTOR_MODE_SINGLE};

private:
    void registerProperties();
    void makeObjects(Scene& scene, CreationStep createMeshes);
    void applyMaterials(APIBase& runtime);
};

// A box, a UV sphere or a subdivided plane; the mesh is made again whenever a shape parameter
// changes, whichever shape it belongs to.
class ShapeNode : public GeometryEntityNodeBase
{
public:
    enum Shape : UInt32
    {
        SHAPE_BOX = 0,
        SHAPE_SPHERE = 1,
        SHAPE_PLANE = 2,
    };

    // The sphere's counts reach the builder within these: at both caps its 524,288 vertices
    // (24 MiB) leave most of the vertex data store, one 128 MiB block that every mesh shares, to
    // the rest of the scene, and a sphere as tall as a 1080-line screen has facets of three pixels.
    static constexpr UInt32 kMaxSphereRingCount = 512;
    static constexpr UInt32 kMaxSphereSegmentCount = 1024;

    ShapeNode();
    void update(APIBase& runtime) override;

    Shape m_shape = SHAPE_SPHERE;
    UInt32 m_shapeInUse = 3; // no shape: the first update makes the mesh
    UInt32 m_sphereRingCount = 32;
    UInt32 m_sphereSegmentCount = 64;
    UInt32 m_planeTessellationFactor = 48;
    UInt32 m_sphereRingCountInUse = 0;
    UInt32 m_sphereSegmentCountInUse = 0;
    UInt32 m_planeTessellationFactorInUse = 0;
};

// A mesh without triangles whose instance marks a place (bounds [-1, 1]^3) that other nodes aim
// at or gather.
class EmptyGeometryNode : public GeometryEntityNodeBase
{
public:
    EmptyGeometryNode();
    void update(APIBase& runtime) override;

    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::GeometryEntityNodeBase);
FW_TYPE_RECORD(Runtime::ShapeNode);
FW_ENUM_TYPE_RECORD(Runtime::ShapeNode::Shape);
FW_TYPE_RECORD(Runtime::EmptyGeometryNode);
} // namespace Framework
