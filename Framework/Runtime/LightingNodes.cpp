/*
 * Turns the properties of a light or skylight node into a Light or Sky object in the runtime's
 * scene and rewrites that object on update. An update lets go of objects made in a different scene
 * or held by a disabled node, creates the object when the created flag is clear, and then writes
 * clamped values into it. The light node also keeps a shadow caster on its Light and lets go of
 * the caster before the Light. Both nodes share the handles, scene pointer and flags of their
 * base, whose release function resets them together.
 */
#include "Framework/Runtime/LightingNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/Lighting/LightingSystem.h"
#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace Framework::Runtime
{
namespace
{
// Items for the size combo; they do not limit what a node may hold. As 768 and 1536 show, a size
// need not be a power of two.
constexpr UInt32 kShadowMapSizes[] = {64, 128, 256, 512, 768, 1024, 1536, 2048};

bool HasConnection(const NodeBase& node)
{
    return node.m_nodeRef != nullptr && node.m_nodeRef->m_idCount > 0;
}

float DegreesToRadians(float degrees)
{
    return degrees * 3.1415927f / 180.0f;
}
} // namespace

namespace Internal
{
// A NaN inner radius becomes 0, because fmax returns its other argument for a NaN. The inner value
// must be settled first, since the outer one is derived from it.
void ComputeLightRadii(float innerRadius, float outerRadius, float& inner, float& outer)
{
    // An infinite inner radius (a project file may say "1e999") would leave no float above it;
    // below FLT_MAX the loop ends at the latest when the sum overflows.
    inner = std::fmin(std::fmax(innerRadius, 0.0f), FLT_MAX);
    // With inner 50 and outer 20 the sum 50.000001 rounds back to 50 as a float, so both radii are
    // equal here; the loop's first pass then adds 0.00001 and leaves the outer one just above 50.
    // With inner 0 the addition alone is enough.
    outer = std::fmax(outerRadius, inner + 0.000001f);
    // Far from zero the smallest step is lost to rounding: grow it tenfold until it counts.
    for (float k = 0.0f; outer == inner; k += 1.0f)
        outer += std::pow(10.0f, k - 5.0f);
}
} // namespace Internal

LightingEntityNodeBase::LightingEntityNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_ENTITY, NODE_SYSTEM_LIGHTING)
{
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this light.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) for this light.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this light.");
}

// If m_objectScene is set, that scene must still exist here, since the release calls into it.
LightingEntityNodeBase::~LightingEntityNodeBase() { releaseObjects(); }

void LightingEntityNodeBase::releaseObjects()
{
    // With no scene recorded there is nothing to destroy and the call just resets the members, so
    // it may be repeated.
    if (m_objectScene)
    {
        m_objectScene->destroyObject(m_skyObject);
        if (const Light* light = m_lightObject.get())
        {
            // The id is read from the live Light, so the shadow map has to go before the object
            // does.
            Scene::ReleaseShadowMap(light->m_id);
            m_objectScene->destroyObject(m_lightObject);
        }
    }
    m_lightObject = ObjectRef<Light>();
    m_skyObject = ObjectRef<Sky>();
    // Clearing the created flag is what makes a later update create the object again.
    m_objectFlags = 0;
    m_objectScene = nullptr;
}

LightNode::LightNode() : LightingEntityNodeBase(GetTypeRecord<LightNode>())
{
    m_title = "Light";
    m_description = "The light node represents the base node for all direct lights,\r\n"
                    "that is: point, spot, directional, and area lights.\r\n\r\n"
                    "All these light types can optionally cast shadows by choosing\r\n"
                    "either shadow mapping or raytracing.";
    FW_NODE_PROPERTY(m_lightType).help("The type to be used for this light.").combo(Enumerations::LightType);
    FW_NODE_PROPERTY(m_isTwoSided).help("Whether the light casts illumination on both sides.\r\n\r\nOnly applies to area lights.");
    FW_NODE_PROPERTY(m_lightColor).group("Light properties").editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_lightIntensity).group("Light properties");
    FW_NODE_PROPERTY(m_innerRadius).group("Light properties");
    FW_NODE_PROPERTY(m_outerRadius).group("Light properties");
    FW_NODE_PROPERTY(m_spotInnerAngle).group("Light properties");
    FW_NODE_PROPERTY(m_spotOuterAngle).group("Light properties");
    FW_NODE_PROPERTY(m_isShadowCaster).group("Shadow properties").help("Whether this light source should cast shadows.");
    FW_NODE_PROPERTY(m_shadowMode)
        .group("Shadow properties")
        .help("The mode to be used to evaluate the shadows.\r\n\r\n"
              " - PCF: Percentage-closer filtering (default).\r\n"
              " - MSM: Moment shadow mapping.\r\n"
              " - Raytraced: Raytraced soft shadows.\r\n")
        .combo(Enumerations::ShadowCasterShadowMode);
    FW_NODE_PROPERTY(m_shadowBias).group("Shadow properties").help("The amount of bias to apply when using PCF shadow mapping.");
    FW_NODE_PROPERTY(m_shadowSoftness)
        .group("Shadow properties")
        .help("The amount of softness to apply to the shadows.\r\n\r\nThis property only applies to raytraced shadows.");
    FW_NODE_PROPERTY(m_shadowMapSize)
        .group("Shadow properties")
        .help("The size of the shadow maps (in texels).\r\n\r\n"
              "The higher the shadow map resolution, the higher the quality of\r\n"
              "the shadows.\r\n"
              "However, memory usage will increase and performance will drop.\r\n\r\n"
              "This property is ignored for raytraced shadows.")
        .editor(&EditShadowMapSize);
    FW_NODE_PROPERTY(m_shadowMapSplit, 0.0f, 1.0f)
        .group("Shadow properties")
        .help("The split amount for cascaded shadow mapping.\r\n\r\nThis property only applies to directional lights.");
    FW_NODE_PROPERTY(m_shadowMapDepthOffset).group("Shadow properties");
    FW_NODE_PROPERTY(m_transform).help("The transform operation to be applied to this light.");
}

// The shadow caster needs no release of its own: the lighting system frees it with its light.
LightNode::~LightNode() = default;

void LightNode::releaseShadowCaster()
{
    // The caster is not destroyed here: emptying its light reference leaves it to the lighting
    // system, which frees a caster whose light is gone. The system may have done so already, and
    // then the pointer must not be written through, hence the isAlive test.
    if (m_shadowCaster.isAlive())
        m_shadowCaster.m_component->m_object = ObjectRef<Light>();
    m_shadowCaster = {};
}

void LightNode::update(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    Lighting::LightingSystem& lightingSystem = runtime.m_lightingSystem;
    // Light and caster belong to the scene and system that made them, so a change of either one
    // drops both, the caster first while its Light still exists. On a first update just the
    // members are reset.
    if (m_objectScene != &scene || m_system != &lightingSystem)
    {
        if (m_system)
        {
            releaseShadowCaster();
            m_system = nullptr;
        }
        releaseObjects();
    }
    m_system = &lightingSystem;
    m_objectScene = &scene;

    // Leaves m_system and m_objectScene null, so the next update enters the branch above again,
    // finds nothing to destroy and records both anew.
    if (!m_isEnabled)
    {
        releaseShadowCaster();
        m_system = nullptr;
        releaseObjects();
        return;
    }
    // The flag decides, not the handle: a Light destroyed from elsewhere is not made again until
    // releaseObjects has cleared the flag. Until then the null test below ends the update early.
    if (!(m_objectFlags & OBJECT_FLAG_CREATED))
    {
        m_lightObject = scene.createObject<Light>();
        if (!m_lightObject.isValid())
            FW_NODE_CREATION_FAILED(*this, "light object");
        m_objectFlags |= OBJECT_FLAG_CREATED;
    }
    Light* light = m_lightObject.get();
    if (!light)
    {
        releaseShadowCaster();
        return;
    }
    writeLight(runtime, *light);
    updateShadowCaster();
}

void LightNode::writeLight(APIBase& runtime, Light& light) const
{
    light.m_type = m_lightType; // a type from a project file is passed on as it is
    // Starts from the Light's present flags and changes bits 3, 2 and 0 in turn, so that the
    // remaining bits are carried along.
    UInt32 flags = WithFlagBit(light.m_flags, 3, m_isTwoSided);
    flags = WithFlagBit(flags, 2, m_isShadowCaster);
    // A light outside the graph keeps lighting but runs no per-light components.
    light.m_flags = WithFlagBit(flags, 0, !HasConnection(*this));

    Internal::ComputeLightRadii(m_innerRadius, m_outerRadius, light.m_innerRadius, light.m_outerRadius);
    // A cone opens at most to the half space: beyond it the cosines the shaders compare fold back.
    // Below 0 (and NaN) an angle is 0, as before.
    const float inner = CheckRange(std::fmax(m_spotInnerAngle, 0.0f), 0.0f, 180.0f, "Runtime::LightNode::m_spotInnerAngle");
    const float outer = CheckRange(std::fmax(m_spotOuterAngle, 0.0f), 0.0f, 180.0f, "Runtime::LightNode::m_spotOuterAngle");
    light.m_spotInnerAngle = DegreesToRadians(inner);
    // The outer angle is raised to the inner one if it is smaller: inner 120 and outer 90 degrees
    // both come out as about 2.094 radians. The defaults, 0 and 90, give 0 and about 1.571.
    light.m_spotOuterAngle = std::fmax(DegreesToRadians(outer), light.m_spotInnerAngle);

    // The colour is clamped; the intensity only from below.
    const float intensity = std::fmax(m_lightIntensity, 0.0f);
    // Clamping comes before the multiplication, so a channel can exceed 1 only through the
    // intensity: a channel of 1.5 at intensity 5 gives 5, not 7.5.
    for (int i = 0; i < 3; ++i)
        light.m_color[i] = std::fmin(std::fmax(m_lightColor[i], 0.0f), 1.0f) * intensity;

    RecomposeMatrixFromComponents(m_translate, m_rotate, m_scale, light.m_matrix);
    light.m_transform = GetLinkedTransform(runtime, m_transform);

    light.m_shadowMapDepthOffset = std::fmax(m_shadowMapDepthOffset, 0.0f);
    // Short of 1: a split of 1 would leave the far cascade nothing.
    light.m_shadowMapSplit = std::fmin(std::fmax(m_shadowMapSplit, 0.0f), 0.999f);
    light.m_shadowMapSize = m_shadowMapSize;
}

// Runs after writeLight, when update has made sure that m_system is set and the Light exists;
// creating a caster needs both.
void LightNode::updateShadowCaster()
{
    if (!m_isShadowCaster)
    {
        releaseShadowCaster();
        return;
    }
    if (!m_shadowCaster.isAlive())
    {
        // Null when the pool is exhausted: tried again next frame.
        Lighting::ShadowCaster* caster = m_system->createComponent<Lighting::ShadowCaster>(m_lightObject);
        // Without a caster the light reference stays empty too, so the binding does not pair a
        // live light with a null component.
        m_shadowCaster = {caster, caster ? m_lightObject : ObjectRef<Light>()};
    }
    if (Lighting::ShadowCaster* caster = m_shadowCaster.isAlive() ? m_shadowCaster.m_component : nullptr)
    {
        caster->m_shadowSoftness = std::fmax(m_shadowSoftness, 0.0f);
        caster->m_shadowBias = std::fmax(m_shadowBias, 0.0f);
        caster->m_shadowMode = m_shadowMode;
        caster->m_priority = m_priority;
    }
}

bool LightNode::EditShadowMapSize(APIBase*, void* value, void*)
{
    UInt32& stored = *static_cast<UInt32*>(value);
    // A 32-bit value has at most 10 digits, so 16 characters hold it and the terminator.
    char preview[16];
    std::snprintf(preview, sizeof(preview), "%u", stored);
    return EditUIntItems(stored, preview, kShadowMapSizes, UInt32(std::size(kShadowMapSizes)));
}

SkylightNode::SkylightNode() : LightingEntityNodeBase(GetTypeRecord<SkylightNode>())
{
    m_title = "Skylight";
    m_description = "The skylight node allows to simulate skydome illumination using\r\n"
                    "image-based lighting (i.e., IBL).\r\n\r\n"
                    "An HDRI map can be supplied as input that will be used as image\r\n"
                    "data for the lighting.\r\n"
                    "If no HDRI map is supplied, a procedural sky will be used instead,\r\n"
                    "which properties can be tweaked.\r\n\r\n"
                    "Finally, the HDRI map is expected to be using an equirectangular\r\n"
                    "projection.";
    m_isExclusive = true;
    // The base constructor has registered these three, which the sky's update does not read. They
    // are removed by name, so a renamed member needs its string changed here as well.
    removeProperty("m_translate");
    removeProperty("m_rotate");
    removeProperty("m_scale");
    FW_NODE_PROPERTY(m_hdriMap).help("The HDRI map to be used for this IBL.\r\n\r\n"
                                     "Note that it is expected to be using an equirectangular\r\n"
                                     "projection.");
    FW_NODE_PROPERTY(m_intensity).help("The intensity of the image-based lighting.");
}

void SkylightNode::update(APIBase& runtime)
{
    Scene& scene = runtime.m_scene;
    if (m_objectScene != &scene)
        releaseObjects();
    // The sky exists only while the node is in the graph.
    if (!m_isEnabled || !HasConnection(*this))
    {
        releaseObjects();
        return;
    }
    if (!(m_objectFlags & OBJECT_FLAG_CREATED))
    {
        m_skyObject = scene.createObject<Sky>();
        if (!m_skyObject.isValid())
            FW_NODE_CREATION_FAILED(*this, "sky object");
        m_objectFlags |= OBJECT_FLAG_CREATED;
    }
    if (Sky* sky = m_skyObject.get())
    {
        // No image: the procedural sky.
        sky->m_hdriMap = GetLinkedTexture(runtime, m_hdriMap);
        sky->m_intensity = std::fmax(m_intensity, 0.0f);
    }
    // From here on releaseObjects can destroy the sky in the scene that made it.
    m_objectScene = &scene;
}
} // namespace Framework::Runtime

namespace Framework
{
FW_REGISTER_NODE_FACTORY(Runtime::LightNode);
FW_REGISTER_NODE_FACTORY(Runtime::SkylightNode);
} // namespace Framework
