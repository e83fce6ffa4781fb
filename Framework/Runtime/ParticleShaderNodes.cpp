/*
 * Implements the particle shader nodes: distance, image, position, property, procedural, density
 * and lighting. A constructor declares the rows that the editor shows, and update() carries the
 * node's members over to the particle components bound to it. Each update() follows one order:
 * synchronize() first, then links, generators, enumerations and transforms are resolved once, then
 * forEachComponent() writes the results into every component. Values are checked or limited on the
 * way into the component, so the node's own members keep what the user or the project gave them.
 * Density and lighting also share the volume rows and sum up the volume memory for display.
 */
#include "Framework/Runtime/ParticleShaderNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/MatrixComponents.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/LightingNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/NodePropertySerialization.h"
#include "Framework/Runtime/ParticleBinding.h"
#include "Framework/Runtime/Runtime.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Framework::Runtime
{
namespace
{
const char* const kTransformGroup = "Transform properties";

// Words from a project file that name no mode take the combos' reset values: the kernels
// branch on them.
template <typename E>
E Checked(E value, const Enumeration& enumeration)
{
    // Passing through Int32 lets one check serve every enum type used here. The caller has to name
    // the enumeration that belongs to the value's type, since the compiler cannot catch a
    // mismatch.
    return static_cast<E>(CheckEnumerationValue(static_cast<Int32>(value), enumeration));
}

// Builds the matrix from components as the user entered them, with the rotation in degrees. The
// distance and position shaders use it directly, while the image shader goes through
// ComposeImagePlaneTransform() instead.
glm::mat4 ComposeNodeTransform(const glm::vec3& translate, const glm::vec3& rotate, const glm::vec3& scale)
{
    glm::mat4 matrix(1.0f);
    RecomposeMatrixFromComponents(translate, rotate, scale, matrix);
    return matrix;
}

// A template because it needs nothing of the node but members called m_translate, m_rotate and
// m_scale. The distance, image and position shaders call it; the others have no transform rows.
template <typename Node>
void DeclareTransformRows(Node& node, const char* translateHelp, const char* scaleHelp)
{
    DeclareProperty(node, "m_translate", &node.m_translate).group(kTransformGroup).help(translateHelp);
    DeclareProperty(node, "m_rotate", &node.m_rotate)
        .group(kTransformGroup)
        .help("The amount of rotation (in degrees) to be applied.");
    DeclareProperty(node, "m_scale", &node.m_scale).group(kTransformGroup).help(scaleHelp);
}
} // namespace

// Turns the placement of an image plane into the opposite mapping by negating translation and
// rotation and taking the reciprocal of the scale: a scale of 2 becomes 0.5 and a translation of 3
// becomes -3. Each component is reversed by itself and then composed in the usual order, so in
// general this differs from the inverse of ComposeNodeTransform()'s matrix once several components
// are set. Replacing it by a matrix inverse would move images in existing projects.
glm::mat4 ComposeImagePlaneTransform(const glm::vec3& translate, const glm::vec3& rotateDegrees, const glm::vec3& scale)
{
    glm::vec3 reciprocal;
    for (int i = 0; i < 3; ++i)
    {
        // The sign is split off so that the lower limit applies to the magnitude and mirrored
        // scales stay mirrored: -2 gives -0.5. A scale of 0 counts as positive and gives 1000000
        // rather than a division by zero.
        const float sign = scale[i] < 0.0f ? -1.0f : 1.0f;
        reciprocal[i] = 1.0f / (std::fmax(std::fabs(scale[i]), 0.000001f) * sign);
    }
    return ComposeNodeTransform(-translate, -rotateDegrees, reciprocal);
}

// Runs before the body of the derived constructor, so the rows shared by all shaders come first
// and a derived class can still remove some of them, as lighting does. The type record has to be
// passed in because the derived object does not exist yet at this point.
ParticleShaderNodeBase::ParticleShaderNodeBase(const TypeRecord& typeRecord)
    : ParticleComponentNodeBase(typeRecord, CATEGORY_SHADER)
{
    FW_NODE_PROPERTY(m_useAlphaAsBlendMask).help("Whether to use the alpha channel as blend mask.");
    FW_NODE_PROPERTY(m_blendMode)
        .help("The selected blend mode for this particle shader.")
        .combo(Enumerations::ParticleShaderBlendMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f).help("The amount of blending for this particle shader.");
    FW_NODE_PROPERTY(m_blendChannels).help("The selected set of channels to blend into.").editor(&EditChannelsRGBA);
    FW_NODE_PROPERTY(m_intensity).help("The intensity for this particle shader.");
    // Images blend by their own alpha and lighting blends nothing: no mask row, the member stays
    // false.
    if (typeRecord.isSameType(GetTypeRecord<ImageParticleShader>()) || typeRecord.isSameType(GetTypeRecord<LightingParticleShader>()))
        removeProperty("m_useAlphaAsBlendMask");
}

// Called by every shader's update() for each component. The limits hold for any value in the
// members, wherever it came from: a blend amount of 1.5 becomes 1, one of -0.2 becomes 0, and a
// negative intensity becomes 0. Since fmin and fmax prefer the operand that is a number, a NaN
// amount ends as 1 and a NaN intensity as 0.
void ParticleShaderNodeBase::copyBlendSettings(Particles::ParticleShaderBase& shader) const
{
    shader.m_blendMode = Checked(m_blendMode, Enumerations::ParticleShaderBlendMode);
    shader.m_blendChannels = m_blendChannels;
    shader.m_intensity = std::fmax(m_intensity, 0.0f);
    shader.m_blendAmount = std::fmax(0.0f, std::fmin(m_blendAmount, 1.0f));
    shader.m_useAlphaAsBlendMask = m_useAlphaAsBlendMask;
}

// --- Distance -------------------------------------------------------------------------------

DistanceParticleShader::DistanceParticleShader() : ParticleComponentNode(GetTypeRecord<DistanceParticleShader>())
{
    m_title = "Distance shader";
    // The combo's enumeration has to be the one that update() passes to Checked(); otherwise a
    // choice offered here could be replaced by another enumeration's reset value.
    FW_NODE_PROPERTY(m_shadingType).combo(Enumerations::ParticleShaderBaseShadingType);
    FW_NODE_PROPERTY(m_distanceMode).combo(Enumerations::DistanceParticleShaderDistanceMode);
    FW_NODE_PROPERTY(m_distancePower);
    FW_NODE_PROPERTY(m_distanceScale);
    FW_NODE_PROPERTY(m_invertDistance);
    DeclareTransformRows(*this, "The amount of translation for the image plane.", "The amount of scaling for the image plane.");
    FW_NODE_PROPERTY(m_colorRamp).help("The generators to be used as color ramp.");
}

void DistanceParticleShader::update(APIBase& runtime)
{
    // Has to come before forEachComponent(): it brings the set of components in line with the
    // connected particle systems, so one made in this call gets its settings in the same frame.
    synchronize(runtime);
    // Gathered once per update into a member list, from which FillGeneratorSlots() then serves
    // every component below.
    GatherGenerators(runtime, m_colorRamp, m_colorRampNodes);
    const glm::mat4 transform = ComposeNodeTransform(m_translate, m_rotate, m_scale);
    const auto shadingType = Checked(m_shadingType, Enumerations::ParticleShaderBaseShadingType);
    const auto distanceMode = Checked(m_distanceMode, Enumerations::DistanceParticleShaderDistanceMode);
    forEachComponent([&](Particles::DistanceParticleShader& shader) {
        // Negative scale and power are raised to 0 for the component only; the node keeps showing
        // what was entered.
        shader.m_distanceScale = std::fmax(m_distanceScale, 0.0f);
        shader.m_distancePower = std::fmax(m_distancePower, 0.0f);
        shader.m_invertDistance = m_invertDistance;
        shader.m_distanceMode = distanceMode;
        shader.m_shadingType = shadingType;
        shader.m_transform = transform;
        copyBlendSettings(shader);
        FillGeneratorSlots(m_colorRampNodes, shader.m_generators);
    });
}

// --- Image ----------------------------------------------------------------------------------

ImageParticleShader::ImageParticleShader() : ParticleComponentNode(GetTypeRecord<ImageParticleShader>())
{
    m_title = "Image shader";
    FW_NODE_PROPERTY(m_texture).help("The texture to be used for particle shading.");
    FW_NODE_PROPERTY(m_shadingType).group("Image shader").combo(Enumerations::ParticleShaderBaseShadingType);
    FW_NODE_PROPERTY(m_wrapModeX).group("Image shader").combo(Enumerations::ImageParticleShaderWrapMode);
    FW_NODE_PROPERTY(m_wrapModeY).group("Image shader").combo(Enumerations::ImageParticleShaderWrapMode);
    DeclareTransformRows(*this, "The amount of translation for the image plane.", "The amount of scaling for the image plane.");
}

void ImageParticleShader::update(APIBase& runtime)
{
    synchronize(runtime);
    // Unlike the distance shader, which composes its transform directly, the image uses the
    // reversed one. Doubling m_scale therefore halves the factor in the matrix, which is what
    // makes the image larger instead of repeating it more often.
    const glm::mat4 transform = ComposeImagePlaneTransform(m_translate, m_rotate, m_scale);
    // Looked up anew at every update, so a texture linked to another node reaches the components
    // without any change notification.
    const ObjectRef<Texture> texture = GetLinkedTexture(runtime, m_texture);
    const auto shadingType = Checked(m_shadingType, Enumerations::ParticleShaderBaseShadingType);
    const auto wrapModeX = Checked(m_wrapModeX, Enumerations::ImageParticleShaderWrapMode);
    const auto wrapModeY = Checked(m_wrapModeY, Enumerations::ImageParticleShaderWrapMode);
    forEachComponent([&](Particles::ImageParticleShader& shader) {
        shader.m_shadingType = shadingType;
        shader.m_texture = texture;
        shader.m_wrapModeX = wrapModeX;
        shader.m_wrapModeY = wrapModeY;
        shader.m_transform = transform;
        copyBlendSettings(shader);
    });
}

// --- Position -------------------------------------------------------------------------------

PositionParticleShader::PositionParticleShader() : ParticleComponentNode(GetTypeRecord<PositionParticleShader>())
{
    m_title = "Position shader";
    FW_NODE_PROPERTY(m_shadingType).combo(Enumerations::ParticleShaderBaseShadingType);
    FW_NODE_PROPERTY(m_generators).help("The list of generators to be used.");
    DeclareTransformRows(*this, "The amount of translation for this node.", "The amount of scaling for this node.");
}

void PositionParticleShader::update(APIBase& runtime)
{
    synchronize(runtime);
    GatherGenerators(runtime, m_generators, m_generatorNodes);
    // Composed directly, without the reversal used for images: here a larger m_scale also means a
    // larger factor in the matrix.
    const glm::mat4 transform = ComposeNodeTransform(m_translate, m_rotate, m_scale);
    const auto shadingType = Checked(m_shadingType, Enumerations::ParticleShaderBaseShadingType);
    forEachComponent([&](Particles::PositionParticleShader& shader) {
        FillGeneratorSlots(m_generatorNodes, shader.m_generators);
        shader.m_shadingType = shadingType;
        shader.m_transform = transform;
        copyBlendSettings(shader);
    });
}

// --- Property -------------------------------------------------------------------------------

PropertyParticleShader::PropertyParticleShader() : ParticleComponentNode(GetTypeRecord<PropertyParticleShader>())
{
    m_title = "Property shader";
    FW_NODE_PROPERTY(m_propertyType)
        .group("Property shader")
        .help("The type of property to be used for shading.")
        .combo(Enumerations::PropertyParticleShaderPropertyType);
    FW_NODE_PROPERTY(m_invertProperty).group("Property shader").help("Whether to invert the particle property.");
    FW_NODE_PROPERTY(m_normalizeAgeProperty).group("Property shader").help("Whether to normalize the age property.");
    FW_NODE_PROPERTY(m_propertyScale).group("Property shader");
    FW_NODE_PROPERTY(m_colorRamp).help("The generators to be used as color ramp.");
}

void PropertyParticleShader::update(APIBase& runtime)
{
    synchronize(runtime);
    GatherGenerators(runtime, m_colorRamp, m_colorRampNodes);
    const auto propertyType = Checked(m_propertyType, Enumerations::PropertyParticleShaderPropertyType);
    forEachComponent([&](Particles::PropertyParticleShader& shader) {
        shader.m_normalizeAgeProperty = m_normalizeAgeProperty;
        shader.m_invertProperty = m_invertProperty;
        // Passed on as entered, negative values included, whereas the distance shader limits its
        // scale to 0 and above.
        shader.m_propertyScale = m_propertyScale;
        shader.m_propertyType = propertyType;
        copyBlendSettings(shader);
        FillGeneratorSlots(m_colorRampNodes, shader.m_generators);
    });
}

// --- Procedural -----------------------------------------------------------------------------

ProceduralParticleShader::ProceduralParticleShader()
    : ParticleComponentNode(GetTypeRecord<ProceduralParticleShader>())
{
    m_title = "Procedural shader";
    FW_NODE_PROPERTY(m_shadingType).group("Procedural shader").combo(Enumerations::ParticleShaderBaseShadingType);
    FW_NODE_PROPERTY(m_sdfOffset).group("Procedural shader");
    FW_NODE_PROPERTY(m_sdfPower).group("Procedural shader");
    FW_NODE_PROPERTY(m_sdfScale).group("Procedural shader");
    FW_NODE_PROPERTY(m_sdf).help("The signed distance field to be used for shading.");
    FW_NODE_PROPERTY(m_colorRamp).help("The generators to be used as color ramp.");
}

void ProceduralParticleShader::update(APIBase& runtime)
{
    synchronize(runtime);
    GatherGenerators(runtime, m_colorRamp, m_colorRampNodes);
    // Resolved once outside the loop, so all components of this node shade with the same distance
    // field during a frame.
    const ObjectRef<Procedural> sdf = GetLinkedProcedural(runtime, m_sdf);
    const auto shadingType = Checked(m_shadingType, Enumerations::ParticleShaderBaseShadingType);
    forEachComponent([&](Particles::ProceduralParticleShader& shader) {
        FillGeneratorSlots(m_colorRampNodes, shader.m_generators);
        shader.m_sdf = sdf;
        shader.m_shadingType = shadingType;
        // Offset, power and scale of the field reach the component without limits.
        shader.m_sdfOffset = m_sdfOffset;
        shader.m_sdfPower = m_sdfPower;
        shader.m_sdfScale = m_sdfScale;
        copyBlendSettings(shader);
    });
}
// --- Volume shaders -------------------------------------------------------------------------

template <typename Node>
void ParticleVolumeShaderRows::Declare(Node& node)
{
    const char* const group = "Volume properties";
    DeclareProperty(node, "m_cellSize", &node.m_cellSize).group(group).editor(&EditCellSize).fileForm(&SerializeCellSize, &DeserializeCellSize);
    DeclareProperty(node, "m_blurFalloff", &node.m_blurFalloff).group(group);
    DeclareProperty(node, "m_debugParticleVolume", &node.m_debugParticleVolume)
        .group(group)
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&EditVolumeDebug);
    // A readout rather than a setting: update() computes it anew each frame. Both file functions
    // are empty on purpose, so the size is neither written to a project nor read from one, and it
    // stays out of undo.
    DeclareProperty(node, "m_dataSize", &node.m_dataSize)
        .group(group)
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&EditDataSize)
        .fileForm([](const void*, Archive*, Archive::Value*, void*) {}, [](void*, const Archive::Value*, void*) {});
}

// The value changes while the user drags, but true is returned only once the edit has ended, so a
// whole drag counts as one change. Equal limits of 0 mean no limits to ImGui; zero or negative
// sizes can be entered and are raised in update().
bool ParticleVolumeShaderRows::EditCellSize(APIBase*, void* value, void*)
{
    ImGui::DragFloat("", &static_cast<ParticleVolumeCellSize*>(value)->m_value, 0.001f, 0.0f, 0.0f, "%.3f");
    return ImGui::IsItemDeactivatedAfterEdit();
}

// The size is stored as text with six decimals, so 0.1 is written as 0.100000. Anything below half
// a millionth becomes 0.000000, reads back as 0 and then gets the smallest cell size.
void ParticleVolumeShaderRows::SerializeCellSize(const void* value, Archive* archive, Archive::Value* data, void*)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%f", double(static_cast<const ParticleVolumeCellSize*>(value)->m_value));
    WriteLiteral(archive, data, text);
}

// strtod reads the leading number and ignores what follows: "12 m" gives 12.
void ParticleVolumeShaderRows::DeserializeCellSize(void* value, const Archive::Value* data, void*)
{
    // A text that is no number gives 0, which the update raises to the smallest cell.
    static_cast<ParticleVolumeCellSize*>(value)->m_value = float(std::strtod(data->asString(), nullptr));
}

// Divides by 1024 * 1024, so 1572864 bytes read "1.5 MiB". Even the largest UInt64 takes only 20
// characters, and passing the array by reference keeps sizeof at the full 32.
void ParticleVolumeShaderRows::FormatDataSize(UInt64 bytes, char (&text)[32])
{
    std::snprintf(text, sizeof(text), "%.1f MiB", double(bytes) / 1048576.0);
}

// Only displays the value, hence never reports an edit.
bool ParticleVolumeShaderRows::EditDataSize(APIBase*, void* value, void*)
{
    char text[32];
    FormatDataSize(static_cast<const ParticleVolumeDataSize*>(value)->m_bytes, text);
    ImGui::TextUnformatted(text);
    return false;
}

// Flips the flag in place and reports an edit only in the frame of the click.
bool ParticleVolumeShaderRows::EditVolumeDebug(APIBase*, void* value, void*)
{
    if (!ImGui::Button("Toggle volume debug"))
        return false;
    bool& debug = *static_cast<bool*>(value);
    debug = !debug;
    return true;
}

DensityParticleShader::DensityParticleShader() : ParticleComponentNode(GetTypeRecord<DensityParticleShader>())
{
    m_title = "Density shader";
    FW_NODE_PROPERTY(m_densityScale);
    FW_NODE_PROPERTY(m_invertDensity);
    ParticleVolumeShaderRows::Declare(*this);
    FW_NODE_PROPERTY(m_colorRamp).help("The generators to be used as color ramp.");
}

void DensityParticleShader::update(APIBase& runtime)
{
    synchronize(runtime);
    GatherGenerators(runtime, m_colorRamp, m_colorRampNodes);
    // Reset before the loop, which adds up the volumes of all components: a node on two particle
    // systems with 1 MiB each shows 2.0 MiB. Without the reset the figure would grow every frame;
    // with no components it is 0.
    m_dataSize.m_bytes = 0;
    forEachComponent([&](Particles::DensityParticleShader& shader) {
        // The volumes as the previous frames' shading left them.
        m_dataSize.m_bytes += shader.m_particleVolume.getByteSize();
        // Catches every way to a cell size of zero or less: dragging, a file text without a
        // number, or a value rounded to 0 when saved. The member itself is left alone.
        shader.m_cellSize = std::fmax(m_cellSize.m_value, ParticleVolumeShaderRows::kMinCellSize);
        shader.m_densityScale = std::fmax(m_densityScale, 0.0f);
        shader.m_debugParticleVolume = m_debugParticleVolume;
        shader.m_invertDensity = m_invertDensity;
        shader.m_blurFalloff = m_blurFalloff;
        copyBlendSettings(shader);
        FillGeneratorSlots(m_colorRampNodes, shader.m_generators);
    });
}

// --- Lighting -------------------------------------------------------------------------------

LightingParticleShader::LightingParticleShader() : ParticleComponentNode(GetTypeRecord<LightingParticleShader>())
{
    m_title = "Lighting";
    FW_NODE_PROPERTY(m_lights).help("The list of lights to be used for lighting.");
    FW_NODE_PROPERTY(m_ambientColor).editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_ambientIntensity);
    const char* const scattering = "Scattering properties";
    FW_NODE_PROPERTY(m_absorbance).group(scattering);
    FW_NODE_PROPERTY(m_absorbanceScaleForParticles).group(scattering);
    FW_NODE_PROPERTY(m_absorbanceScaleForGeometry).group(scattering);
    // Adds the same volume rows as the density shader, so a change in Declare() affects both
    // nodes.
    ParticleVolumeShaderRows::Declare(*this);
    // Together with the mask row removed by the base class, this takes away all five shared blend
    // rows. The names have to match the members declared there. The members themselves remain, and
    // update() still copies them to the components.
    removeProperty("m_intensity");
    removeProperty("m_blendMode");
    removeProperty("m_blendAmount");
    removeProperty("m_blendChannels");
}

// Limits each color channel to 0..1 and scales it by intensity * 0.1 / pi. Intensity 1 gives a
// factor of about 0.0318, so the color (1, 0.5, 2) becomes about (0.0318, 0.0159, 0.0318). A
// negative intensity gives black rather than negative light.
glm::vec3 LightingParticleShader::ComputeAmbient(const glm::vec3& color, float intensity)
{
    const float k = std::fmax(intensity * 0.1f / 3.14159265f, 0.0f);
    return glm::clamp(color, glm::vec3(0.0f), glm::vec3(1.0f)) * k;
}

void LightingParticleShader::update(APIBase& runtime)
{
    synchronize(runtime);
    // Lights of any live light node, whether the node is enabled or not.
    m_lightObjects.clear();
    // Walks the connector's ids in order, so the components receive the lights in the order of the
    // links.
    for (UInt32 i = 0; i < m_lights.m_idCount; ++i)
    {
        const Node* record = runtime.findNode(m_lights.getId(i));
        const NodeBase* node = record != nullptr ? record->m_instance : nullptr;
        // Ids without a live node are skipped, and so is anything but a lighting entity. These
        // checks have to precede the static_cast below, which verifies nothing itself.
        if (node == nullptr || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_LIGHTING)
            continue;
        const ObjectRef<Light>& light = static_cast<const LightingEntityNodeBase*>(node)->m_lightObject;
        // A light node can be present while its Light object is not; such a node adds nothing to
        // the list.
        if (light.get() != nullptr)
            m_lightObjects.pushBack(light);
    }
    const glm::vec3 ambient = ComputeAmbient(m_ambientColor, m_ambientIntensity);
    // Starts the sum again for this frame, as in the density shader.
    m_dataSize.m_bytes = 0;
    forEachComponent([&](Particles::LightingParticleShader& shader) {
        m_dataSize.m_bytes += shader.m_particleVolume.getByteSize();
        shader.m_ambient = ambient;
        shader.m_absorbanceScaleForParticles = m_absorbanceScaleForParticles;
        shader.m_absorbanceScaleForGeometry = m_absorbanceScaleForGeometry;
        shader.m_cellSize = std::fmax(m_cellSize.m_value, ParticleVolumeShaderRows::kMinCellSize);
        shader.m_debugParticleVolume = m_debugParticleVolume;
        // The component keeps its list between frames, so it has to be emptied before refilling:
        // three lights would otherwise become six at the second update.
        shader.m_lights.clear();
        for (const ObjectRef<Light>& light : m_lightObjects)
            shader.m_lights.pushBack(light);
        shader.m_blurFalloff = m_blurFalloff;
        shader.m_absorbance = m_absorbance;
        copyBlendSettings(shader);
    });
}
} // namespace Framework::Runtime

namespace Framework
{
// Each concrete shader node has its line here; the common base is left out because it is only ever
// constructed through a derived class. The macros stand in namespace Framework, so the class names
// need the Runtime:: prefix.
FW_REGISTER_NODE_FACTORY(Runtime::LightingParticleShader);
FW_REGISTER_NODE_FACTORY(Runtime::DensityParticleShader);
FW_REGISTER_NODE_FACTORY(Runtime::DistanceParticleShader);
FW_REGISTER_NODE_FACTORY(Runtime::ImageParticleShader);
FW_REGISTER_NODE_FACTORY(Runtime::PositionParticleShader);
FW_REGISTER_NODE_FACTORY(Runtime::PropertyParticleShader);
FW_REGISTER_NODE_FACTORY(Runtime::ProceduralParticleShader);
} // namespace Framework
