/*
 * Makes the scene Materials behind the material, water and empty nodes and writes the nodes'
 * values into them. An update first runs createObject, which makes, keeps or drops the Material,
 * and then fills in whatever Material is there. Texture maps are assigned before the surface
 * constants, because writeSurfaceConstants looks at the maps on the Material to choose between a
 * constant and 1. The destructor and the upkeep in createObject share releaseObject as their one
 * way to let the Material go.
 */
#include "Framework/Runtime/ShadingNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/NodeFactory.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

#include <cmath>

namespace Framework::Runtime
{
namespace
{
// Clamps to 0..1: 1.5 gives 1 and -0.2 gives 0. fmax returns its other argument when one is NaN,
// so a NaN becomes 0 instead of reaching the Material.
float Saturate(float value)
{
    return std::fmin(std::fmax(value, 0.0f), 1.0f);
}

// Clamps each component on its own, so a colour above the range changes its proportions: (2, 0.5,
// 0) becomes (1, 0.5, 0).
glm::vec3 Saturate(const glm::vec3& value)
{
    return {Saturate(value.x), Saturate(value.y), Saturate(value.z)};
}
} // namespace

// Bases are constructed before members, so NodeBase is handed m_connector before that member's
// initialiser has run. Its constructor may keep the address but must not read the connector yet.
ShadingEntityNodeBase::ShadingEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_SHADING, m_connector)
{
    FW_NODE_PROPERTY(m_isDoubleSided).help("Whether the material is double-sided.");
}

// A node that never made a Material has a null scene, and then just its fields are reset.
// Otherwise the scene must still exist here, as the node holds a plain pointer to it.
ShadingEntityNodeBase::~ShadingEntityNodeBase() { releaseObject(); }

void ShadingEntityNodeBase::createObject(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    // True means a new Material is due. Nothing in this class sets m_objectFlags or m_objectScene
    // to a live value, so the upkeep has to do it through these arguments; releaseObject can
    // destroy the Material only if the scene was recorded.
    if (BeginObjectUpkeep(*this, scene, m_objectFlags, m_objectScene, [this] { releaseObject(); }))
    {
        m_materialObject = scene.createObject<Material>();
        if (!m_materialObject.isValid())
            FW_NODE_CREATION_FAILED(*this, "material object");
    }
    // Runs on each call and not just after creation, so a changed property reaches an existing
    // Material. The reference is empty when the upkeep has released the object.
    if (Material* material = m_materialObject.get())
        material->setFlag(0, m_isDoubleSided);
}

void ShadingEntityNodeBase::releaseObject()
{
    // The scene also detaches a material shader left on the Material's id.
    if (m_objectScene)
        m_objectScene->destroyObject(m_materialObject);
    // Clearing all three fields makes a repeated call harmless, since it finds no scene, and lets
    // createObject start afresh.
    m_materialObject = ObjectRef<Material>();
    m_objectFlags = 0;
    m_objectScene = nullptr;
}

// The parameter is a reference to an array of exactly six, so an array of another size does not
// compile. The order of the texts must match the indices used below.
SurfaceMaterialNodeBase::SurfaceMaterialNodeBase(const TypeRecord& typeRecord, const char* const (&help)[6])
    : ShadingEntityNodeBase(typeRecord)
{
    FW_NODE_PROPERTY(m_albedo).help(help[0]).editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_emissivityColor).group("Emissivity properties").help(help[1]).editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_emissivityIntensity).group("Emissivity properties").help(help[2]);
    // writeSurfaceConstants clamps again, so the Material does not depend on this range being
    // kept.
    FW_NODE_PROPERTY(m_metallicity, 0.0f, 1.0f).group("Reflectance properties").help(help[3]);
    FW_NODE_PROPERTY(m_roughness, 0.0f, 1.0f).group("Reflectance properties").help(help[4]);
    FW_NODE_PROPERTY(m_opacity, 0.0f, 1.0f).help(help[5]);
}

void SurfaceMaterialNodeBase::writeSurfaceConstants(Material& material) const
{
    // Negative intensity becomes 0, but there is no upper limit, so emissivity may exceed 1.
    const float intensity = std::fmax(m_emissivityIntensity, 0.0f);
    material.m_albedo = material.m_albedoMap.isValid() ? glm::vec3(1.0f) : Saturate(m_albedo);
    // The intensity counts in both cases. With intensity 3, a valid map gives (3, 3, 3), while the
    // colour (0.5, 2, 0) without a map is first clamped to (0.5, 1, 0) and gives (1.5, 3, 0).
    material.m_emissivity = material.m_emissivityMap.isValid() ? glm::vec3(intensity) : Saturate(m_emissivityColor) * intensity;
    material.m_metallicity = material.m_metallicityMap.isValid() ? 1.0f : Saturate(m_metallicity);
    material.m_roughness = material.m_roughnessMap.isValid() ? 1.0f : Saturate(m_roughness);
    material.m_opacity = Saturate(m_opacity);
}

namespace
{
// Indexed by SurfaceMaterialNodeBase in this order. A text left out at the end would still compile
// and leave a null pointer.
const char* const kMaterialHelp[6] = {
    "The albedo color for this material.\r\n\r\nThis is ignored if an albedo map is supplied.",
    "The emissivity color for this material.\r\n\r\nThis is ignored if an emissivity map is supplied.",
    "The emissivity intensity for this material.",
    "The metallicity value for this material.\r\n\r\nThis is ignored if a metallicity map is supplied.",
    "The roughness value for this material.\r\n\r\nThis is ignored if a roughness map is supplied.",
    "The opacity value for this material.",
};
const char* const kWaterHelp[6] = {
    "The albedo color for this material.",        "The emissivity color for this material.",
    "The emissivity intensity for this material.", "The metallicity value for this material.",
    "The roughness value for this material.",     "The opacity value for this material.",
};
} // namespace

MaterialNode::MaterialNode() : SurfaceMaterialNodeBase(GetTypeRecord<MaterialNode>(), kMaterialHelp)
{
    m_title = "Material";
    m_description = "The material node represents the base node for tweaking\r\n"
                    "the surface shading properties of rendered objects.";
    FW_NODE_PROPERTY(m_albedoMap).help("The albedo map for this material.");
    FW_NODE_PROPERTY(m_emissivityMap).help("The emissivity map for this material.");
    FW_NODE_PROPERTY(m_metallicityMap).help("The metallicity map for this material.");
    FW_NODE_PROPERTY(m_roughnessMap).help("The roughness map for this material.");
    FW_NODE_PROPERTY(m_normalMap).help("The normal map for this material.");
    FW_NODE_PROPERTY(m_aoMap).help("The ambient occlusion map for this material.");
}

void MaterialNode::update(APIBase& runtime)
{
    createObject(runtime);
    Material* material = m_materialObject.get();
    if (!material)
        return;
    // The links are resolved again on each update, so a texture that was relinked or replaced is
    // picked up by the next one.
    material->m_albedoMap = GetLinkedTexture(runtime, m_albedoMap);
    material->m_emissivityMap = GetLinkedTexture(runtime, m_emissivityMap);
    material->m_metallicityMap = GetLinkedTexture(runtime, m_metallicityMap);
    material->m_roughnessMap = GetLinkedTexture(runtime, m_roughnessMap);
    material->m_normalMap = GetLinkedTexture(runtime, m_normalMap);
    material->m_aoMap = GetLinkedTexture(runtime, m_aoMap);
    writeSurfaceConstants(*material);
}

WaterMaterialNode::WaterMaterialNode() : SurfaceMaterialNodeBase(GetTypeRecord<WaterMaterialNode>(), kWaterHelp)
{
    m_title = "Water shader";
    // Read once, when the node is made, so the water pass must have its index by then. The field
    // is signed because -1 stands for the default pass.
    m_renderPassIndex = static_cast<Int32>(Rendering::WaterShaderRenderPass::s_renderPass.m_index);
}

void WaterMaterialNode::update(APIBase& runtime)
{
    createObject(runtime);
    // The maps stay as the Material was made: empty.
    if (Material* material = m_materialObject.get())
        writeSurfaceConstants(*material);
}

EmptyMaterialNode::EmptyMaterialNode() : ShadingEntityNodeBase(GetTypeRecord<EmptyMaterialNode>())
{
    m_title = "Empty";
    // The base constructor has already registered this property, so it is taken out by name. The
    // compiler does not check the string: it must follow the member if that is renamed.
    removeProperty("m_isDoubleSided");
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::MaterialNode);
FW_REGISTER_NODE_FACTORY(Runtime::WaterMaterialNode);
FW_REGISTER_NODE_FACTORY(Runtime::EmptyMaterialNode);
} // namespace Framework
