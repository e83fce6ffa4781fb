#pragma once
// Procedural nodes describe signed distance fields as trees. Every one of them owns a Procedural
// object in the runtime's scene: the SDF node is a tree's root, and each generator or displacer
// node keeps one procedural component of its kind on the Procedural of every procedural node it
// is linked to (see ProceduralBinding.h), naming its own Procedural as the component's child. So
// the tree of nodes becomes a tree of objects, which the procedural system compiles into one
// distance function per object.

#include "Framework/Procedurals/MeshProceduralComponent.h"
#include "Framework/Procedurals/ProceduralComponents.h"
#include "Framework/Runtime/ComponentBinding.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
// The Procedural object every procedural node owns while it is enabled: made in the runtime's
// scene with a field that has no surface, released when the node is disabled, destroyed or runs
// in another scene. Every node of NODE_SYSTEM_PROCEDURALS derives from this class.
class ProceduralNodeBase : public NodeBase
{
public:
    ProceduralNodeBase(const TypeRecord& typeRecord, NodeType nodeType);
    // The form whose own connector is the derived class's member.
    ProceduralNodeBase(const TypeRecord& typeRecord, NodeType nodeType, NodeConnector& connector);
    ~ProceduralNodeBase();

    // Every frame: the SDF node's whole update; for a component node, called by the runtime
    // before the node is queued for its update.
    void createObject(APIBase& runtime);
    void releaseObject();

    UInt32 m_objectFlags = 0; // OBJECT_FLAG_CREATED
    Scene* m_objectScene = nullptr;
    ObjectRef<Procedural> m_proceduralObject;
};

class ProceduralEntityNodeBase : public ProceduralNodeBase
{
public:
    explicit ProceduralEntityNodeBase(const TypeRecord& typeRecord);

    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
};

// The root of a distance field: its Procedural is what procedural meshes and particle shaders
// and colliders sample.
class SDFNode : public ProceduralEntityNodeBase
{
public:
    SDFNode();
    void update(APIBase& runtime) override { createObject(runtime); }
};

// A generator or displacer: how its field combines with its parent's, and where it sits.
class ProceduralComponentNodeBase : public ProceduralNodeBase
{
public:
    explicit ProceduralComponentNodeBase(const TypeRecord& typeRecord);

    // The procedural family's synchronisation (ProceduralBinding.h): one component per linked
    // procedural node, the shared settings applied to each.
    template <typename T>
    void synchronizeComponents(APIBase& runtime, ComponentMap<T>& map);
    template <typename T>
    void releaseComponents(ComponentMap<T>& map);
    // The shared settings, clamped where the components need it; the node's own Procedural
    // becomes the component's child.
    void applyProperties(Procedurals::ProceduralComponentBase& component) const;

    // The custom blend's text box: editable only while the blend is the custom one.
    static bool EditCustomCode(APIBase* runtime, void* value, void* userData);

    Procedurals::ProceduralSystem* m_system = nullptr;
    Procedurals::ProceduralComponentBase::CSG m_csg = Procedurals::ProceduralComponentBase::CSG_UNION;
    std::string m_csgCustomCode = "return min(d1, d2);";
    float m_smoothingAmount = 1.0f;
    float m_morphAmount = 0.5f; // [0, 1]
    bool m_invertSignedDistance = false;
    glm::vec3 m_translate{0.0f};
    glm::vec3 m_rotate{0.0f}; // degrees about X, Y and Z
    glm::vec3 m_scale{1.0f};
    // Set once a link that would close a cycle was reported, so it is reported once.
    bool m_reportedCycle = false;
};

template <typename T>
class ProceduralComponentNode : public ComponentNodeOf<ProceduralComponentNodeBase, T>
{
public:
    using ComponentNodeOf<ProceduralComponentNodeBase, T>::ComponentNodeOf;
};

// One analytic solid.
class ShapeSDFGenerator : public ProceduralComponentNode<Procedurals::ShapeProceduralComponent>
{
public:
    ShapeSDFGenerator();
    void update(APIBase& runtime) override;

    Procedurals::ShapeProceduralComponent::Shape m_shape = Procedurals::ShapeProceduralComponent::SHAPE_SPHERE;
    float m_boxSize = 1.0f;
    glm::vec4 m_plane{0.0f, 1.0f, 0.0f, 0.0f};
    float m_sphereSize = 1.0f;
    glm::vec2 m_cylinderSize{1.0f, 1.0f};
    float m_octahedronSize = 1.0f;
    glm::vec2 m_torusSize{0.25f, 1.0f};
};

// The user's GLSL distance function or deformation of space, inline or from a shader asset, with
// the code part's bindings as its parameters.
class CodeSDFGenerator : public ProceduralComponentNode<Procedurals::CodeProceduralComponent>
{
public:
    CodeSDFGenerator();
    void update(APIBase& runtime) override;

    AssetRef<ASSET_TYPE_SHADER> m_shader;
    Internal::CodeNodeCommon m_code;
};

// No field of its own: a grouping point for the nodes linked to it.
class EmptySDFGenerator : public ProceduralComponentNode<Procedurals::EmptyProceduralComponent>
{
public:
    EmptySDFGenerator();
    void update(APIBase& runtime) override { synchronizeComponents(runtime, m_components); }
};

// A tube along a spline node's curve.
class SplineSDFGenerator : public ProceduralComponentNode<Procedurals::SplineProceduralComponent>
{
public:
    SplineSDFGenerator();
    void update(APIBase& runtime) override;

    UInt32 m_maxIterations = 8; // [1, 16]
    float m_curveThickness = 0.1f;
    NodeRef<NODE_SYSTEM_SPLINE> m_spline{CONNECTOR_MODE_SINGLE};
};

// Metaballs around the live particles of the linked particle nodes' emitters.
class ParticlesSDFGenerator : public ProceduralComponentNode<Procedurals::ParticlesProceduralComponent>
{
public:
    ParticlesSDFGenerator();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_PARTICLES> m_emitters{CONNECTOR_MODE_MULTIPLE};
    float m_metaballRadius = 0.1f;
    float m_metaballSmoothness = 1.0f;
    Vector<Particles::ParticleEmitter> m_gatheredEmitters;
};

// The signed distance to the instances of geometry nodes, built on the GPU into a grid over a
// scene node's box or over the instances' own.
class MeshSDFGenerator : public ProceduralComponentNode<Procedurals::MeshProceduralComponent>
{
public:
    MeshSDFGenerator();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_GEOMETRY> m_meshes{CONNECTOR_MODE_MULTIPLE};
    NodeRef<NODE_SYSTEM_SCENE> m_boundingBox{CONNECTOR_MODE_SINGLE};
    bool m_cacheSignedDistance = false;
    bool m_filterSDFLeaks = false;
    float m_boundingBoxExpand = 5.0f; // percent, [0, 100]
    glm::uvec3 m_gridResolution{128u};
    UInt32 m_jfaPassCount = 0; // [0, 5]
    float m_meshSmoothing = 0.0f;
    // The linked nodes' instances, rebuilt every frame.
    Vector<ObjectRef<Instance>> m_instances;
};

// Moves the point along curl noise for the nodes linked to it.
class CurlSDFDisplacer : public ProceduralComponentNode<Procedurals::CurlProceduralComponent>
{
public:
    CurlSDFDisplacer();
    void update(APIBase& runtime) override;

    float m_curlAmount = 1.0f;
    glm::vec3 m_curlMotion{0.0f};
    glm::vec3 m_curlScale{1.0f};
    glm::vec3 m_curlSize{1.0f};
};

// Twists space about y for the nodes linked to it.
class TwistSDFDisplacer : public ProceduralComponentNode<Procedurals::TwistProceduralComponent>
{
public:
    TwistSDFDisplacer();
    void update(APIBase& runtime) override;

    float m_twistAmount = 10.0f;
};

// The grid-resolution combo of the nodes that sample fields on a grid: 16 to 512 a side, one
// choice setting all three sides; it shows the largest side as it is stored.
bool EditGridResolution(APIBase* runtime, void* value, void* userData);
} // namespace Framework::Runtime

#include "Framework/Runtime/ProceduralBinding.h"

namespace Framework
{
FW_TYPE_RECORD(Runtime::ProceduralNodeBase);
FW_TYPE_RECORD(Runtime::ProceduralEntityNodeBase);
FW_TYPE_RECORD(Runtime::SDFNode);
FW_TYPE_RECORD(Runtime::ProceduralComponentNodeBase);
FW_TYPE_RECORD(Runtime::ShapeSDFGenerator);
FW_TYPE_RECORD(Runtime::CodeSDFGenerator);
FW_TYPE_RECORD(Runtime::EmptySDFGenerator);
FW_TYPE_RECORD(Runtime::SplineSDFGenerator);
FW_TYPE_RECORD(Runtime::ParticlesSDFGenerator);
FW_TYPE_RECORD(Runtime::MeshSDFGenerator);
FW_TYPE_RECORD(Runtime::CurlSDFDisplacer);
FW_TYPE_RECORD(Runtime::TwistSDFDisplacer);
} // namespace Framework
