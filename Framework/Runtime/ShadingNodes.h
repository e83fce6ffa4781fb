#pragma once

#include "Framework/Runtime/Node.h"
#include "Framework/Scene/SceneObjects.h"

#include <glm/vec3.hpp>

namespace Framework
{
class Scene;
}

namespace Framework::Runtime
{
// A material entity: owns one Material in the runtime's scene. Geometry nodes draw their meshes
// with it (in the render pass it names), shading layer nodes attach their components to it.
class ShadingEntityNodeBase : public NodeBase
{
public:
    explicit ShadingEntityNodeBase(const TypeRecord& typeRecord);
    ~ShadingEntityNodeBase();

    // Keeps the Material (made once in the runtime's scene, released when the node is disabled
    // or runs in another scene) and its double-sided flag.
    void createObject(APIBase& runtime);
    void releaseObject();

    UInt32 m_objectFlags = 0;
    Scene* m_objectScene = nullptr;
    NodeConnector m_connector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    ObjectRef<Material> m_materialObject;
    Int32 m_renderPassIndex = -1; // -1: the default render pass
    bool m_isDoubleSided = false;
};

// The surface constants of the material and water classes, registered after the base's
// property in the same order, and how they reach the Material: clamped, and with a map that
// resolves standing in for the constant it multiplies (then written as 1).
class SurfaceMaterialNodeBase : public ShadingEntityNodeBase
{
public:
    // `help`: the help texts of albedo, emissivity colour and intensity, metallicity, roughness
    // and opacity.
    SurfaceMaterialNodeBase(const TypeRecord& typeRecord, const char* const (&help)[6]);
    void writeSurfaceConstants(Material& material) const;

    glm::vec3 m_albedo{0.7f};
    glm::vec3 m_emissivityColor{1.0f};
    float m_emissivityIntensity = 0.0f;
    float m_metallicity = 0.0f;
    float m_roughness = 0.3f;
    float m_opacity = 1.0f;
};

// Surface constants and six texture maps.
class MaterialNode : public SurfaceMaterialNodeBase
{
public:
    MaterialNode();
    void update(APIBase& runtime) override;

    NodeRef<NODE_SYSTEM_TEXTURING> m_albedoMap{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_TEXTURING> m_emissivityMap{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_TEXTURING> m_metallicityMap{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_TEXTURING> m_roughnessMap{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_TEXTURING> m_normalMap{CONNECTOR_MODE_SINGLE};
    NodeRef<NODE_SYSTEM_TEXTURING> m_aoMap{CONNECTOR_MODE_SINGLE};
};

// The same constants without maps; its meshes are drawn by the water render pass.
class WaterMaterialNode : public SurfaceMaterialNodeBase
{
public:
    WaterMaterialNode();
    void update(APIBase& runtime) override;
};

// A Material of default values and no properties: geometry linked to it keeps its own
// materials' values and draws them with this node's shader.
class EmptyMaterialNode : public ShadingEntityNodeBase
{
public:
    EmptyMaterialNode();
    void update(APIBase& runtime) override { createObject(runtime); }
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ShadingEntityNodeBase);
FW_TYPE_RECORD(Runtime::MaterialNode);
FW_TYPE_RECORD(Runtime::WaterMaterialNode);
FW_TYPE_RECORD(Runtime::EmptyMaterialNode);
} // namespace Framework
