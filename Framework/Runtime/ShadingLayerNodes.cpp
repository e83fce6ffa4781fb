/*
 * Defines the nodes that put layers on the materials they are connected to, along with the editor
 * for their output channel mask. The shared base constructor declares the common layer properties,
 * and each node's constructor then removes those it has no use for and adds its own. Every update
 * brings the node's set of layers and their common settings up to date first, and then copies the
 * node's own values into each layer. Linked generators, textures, curves and materials are
 * resolved once per update and handed to all layers of the node.
 */
#include "Framework/Runtime/ShadingLayerNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Resources.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Runtime/SplineNodes.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace Framework::Runtime
{
namespace
{
using Shading::MaterialComponentBase;

// One set bit per channel: with six channels, 1 << 6 is 64, and subtracting one gives 63, bits 0
// to 5.
constexpr UInt32 kAllOutputChannels = (1u << MaterialComponentBase::OUTPUT_CHANNEL_COUNT) - 1u;

// fmin/fmax order: a NaN from a project gives the lower bound.
float Clamp(float value, float low, float high) { return std::fmin(std::fmax(value, low), high); }

// A toggle button that is dimmed, and does nothing, when pressing it would not change the mask.
bool MaskButton(const char* label, UInt32& mask, UInt32 value)
{
    const bool enabled = mask != value;
    // Has to push exactly two colours and one style variable, because the pops below take that
    // many off the ImGui stacks.
    PushToggleStyle(enabled);
    // The button call stands first in the condition so that the button is drawn even when it is
    // disabled; with the operands swapped it would vanish whenever the mask already has this
    // value.
    const bool pressed = ImGui::SmallButton(label) && enabled;
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    if (pressed)
        mask = value;
    return pressed;
}

// Works for any layer type that has m_generators. The gathered list must be filled before this
// call, and every layer of the node gets its slots from that same list.
template <typename T>
void FillGeneratorLists(const Vector<NodeBase*>& generators, ShadingLayerNode<T>& node)
{
    node.forEachComponent([&](T& layer) { FillGeneratorSlots(generators, layer.m_generators); });
}

// The Material of the material node a single link names; a Material that no longer resolves
// keeps its pool with handle 0 (the reference's copy does that).
ObjectRef<Material> GetLinkedMaterial(const APIBase& runtime, const NodeRefBase& link)
{
    const NodeBase* node = FindLinkedEntity(runtime, link, NODE_SYSTEM_SHADING);
    // A link that yields no shading entity gives an empty reference, so callers can store the
    // result without a check of their own. The cast relies on the lookup having been limited to
    // the shading system.
    return node ? static_cast<const ShadingEntityNodeBase*>(node)->m_materialObject : ObjectRef<Material>();
}

constexpr const char kColorRampHelp[] = "The generators to be used as color ramp.";

constexpr const char kCodeShadingDefaultSource[] = "void main(Surface surface, inout Material material)\r\n"
                                                   "{\r\n"
                                                   "\tvec3 p = surface.m_objectPosition;\r\n"
                                                   "\tfloat t = (p.x + p.y + p.z);\r\n"
                                                   "\tt = mod(1.5 * t + 0.25, 1.0);\r\n"
                                                   "\tt = step(0.5, t);\r\n"
                                                   "\tmaterial.m_albedo *= t;\r\n"
                                                   "}\r\n";
} // namespace

// The value must point to the UInt32 mask itself, which is edited in place. The result is true
// when a button or a checkbox changed it in this call.
bool EditOutputChannels(APIBase*, void* value, void*)
{
    static const char* const kLabels[MaterialComponentBase::OUTPUT_CHANNEL_COUNT] = {
        " Albedo", " Emissivity", " Metallicity", " Roughness", " AO", " Shading layer"};
    UInt32& mask = *static_cast<UInt32*>(value);
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine(right - 90.0f);
    bool changed = MaskButton("All", mask, kAllOutputChannels);
    ImGui::SameLine(right - 62.0f);
    // The |= evaluates its right side in any case, so this button is drawn even when the first one
    // was just pressed. A short-circuiting || would drop it for that frame.
    changed |= MaskButton("None", mask, 0);

    // Two columns of three: albedo, emissivity, metallicity; roughness, AO, shading layer.
    if (ImGui::BeginTable("##outputChannels", 2))
    {
        // Table cells fill from left to right and then downwards, so rows form the outer loop
        // while the bits run down the columns. Row 0 shows bits 0 and 3, row 2 shows bits 2 and 5.
        // The labels are indexed by bit, so their order must match the channel order.
        for (UInt32 row = 0; row < 3; ++row)
            for (UInt32 column = 0; column < 2; ++column)
            {
                const UInt32 bit = column * 3 + row;
                ImGui::TableNextColumn();
                bool on = (mask >> bit & 1u) != 0;
                if (ImGui::Checkbox(kLabels[bit], &on))
                {
                    // The checkbox reports true when it has been toggled, and flipping the bit
                    // then brings the mask in line with the new state without disturbing the other
                    // channels.
                    mask ^= 1u << bit;
                    changed = true;
                }
            }
        // ImGui wants EndTable only after a BeginTable that returned true, hence its place inside
        // the block.
        ImGui::EndTable();
    }
    return changed;
}

// Runs before the constructor of the concrete node, which is why those constructors can remove any
// of these properties by key. A key renamed here must be renamed in their removal lists too.
ShadingComponentNodeBase::ShadingComponentNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_SHADING)
{
    FW_NODE_PROPERTY(m_useShadingLayerAsBlendMask).help("Whether to use the shading layer as a blend mask.");
    FW_NODE_PROPERTY(m_mode).combo(Enumerations::MaterialComponentBaseMode);
    FW_NODE_PROPERTY(m_blendMode).combo(Enumerations::TexturingBlendMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_blendChannels).editor(&EditChannelsRGB);
    FW_NODE_PROPERTY(m_outputChannels)
        .help("The set of channels to be writing to.\r\n\r\n"
              "The shading layer can be used to output shading values\r\n"
              "that can be re-used by subsequent nodes to form more\r\n"
              "sophisticated shading networks.")
        .editor(&EditOutputChannels);
    FW_NODE_PROPERTY(m_translate).group("Transform properties").help("The amount of translation for this shading node.");
    FW_NODE_PROPERTY(m_rotate).group("Transform properties").help("The amount of rotation (in degrees) to be applied.");
    FW_NODE_PROPERTY(m_scale).group("Transform properties").help("The amount of scaling for this shading node.");
}

// --- Colour, constant ---------------------------------------------------------------------------

ColorShadingNode::ColorShadingNode() : ShadingLayerNode(GetTypeRecord<ColorShadingNode>())
{
    m_title = "Color";
    // Only the properties go away. The fields remain in the node and are still written to every
    // layer with the common settings, so they act there with the values they were constructed
    // with.
    for (const char* key : {"m_mode", "m_translate", "m_rotate", "m_scale"})
        removeProperty(key);
    FW_NODE_PROPERTY(m_color).editor(&EditColorRGB);
}

void ColorShadingNode::update(APIBase& runtime)
{
    // Must come before the loop over the layers: a layer made in this call then gets its colour in
    // the same frame, before the shading update compiles it.
    synchronizeComponents(runtime, m_components);
    // Limits each channel on its own, so (1.5, -0.2, NaN) becomes (1, 0, 0). The fourth component
    // is fixed at 0 and has no property.
    const glm::vec4 color(Clamp(m_color.x, 0.0f, 1.0f), Clamp(m_color.y, 0.0f, 1.0f), Clamp(m_color.z, 0.0f, 1.0f), 0.0f);
    forEachComponent([&](Shading::ColorMaterialComponent& layer) { layer.m_color = color; });
}

ConstantShadingNode::ConstantShadingNode() : ShadingLayerNode(GetTypeRecord<ConstantShadingNode>())
{
    m_title = "Constant";
    for (const char* key : {"m_mode", "m_translate", "m_rotate", "m_scale"})
        removeProperty(key);
    FW_NODE_PROPERTY(m_constant);
}

void ConstantShadingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    // Unlike the colour above, the constant is passed on without limits, so values outside 0 to 1
    // reach the layer.
    forEachComponent([&](Shading::ConstantMaterialComponent& layer) { layer.m_constant = m_constant; });
}

// --- Fractal noise, gradient --------------------------------------------------------------------

FractalNoiseShadingNode::FractalNoiseShadingNode() : ShadingLayerNode(GetTypeRecord<FractalNoiseShadingNode>())
{
    m_title = "Fractal noise";
    FW_NODE_PROPERTY(m_colorRamp).help(kColorRampHelp);
    FW_NODE_PROPERTY(m_numOctaves, 1u, 6u).group("Noise properties");
}

void FractalNoiseShadingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    // Gathers into a member list that is then shared out to all layers, so the links are followed
    // once per update however many materials the node is connected to.
    GatherGenerators(runtime, m_colorRamp, m_gatheredGenerators);
    FillGeneratorLists(m_gatheredGenerators, *this);
    forEachComponent([&](Shading::FractalNoiseMaterialComponent& layer) { layer.m_numOctaves = m_numOctaves; });
}

GradientShadingNode::GradientShadingNode() : ShadingLayerNode(GetTypeRecord<GradientShadingNode>())
{
    m_title = "Gradient";
    constexpr const char* kGroup = "Gradient properties";
    FW_NODE_PROPERTY(m_grayscaleGradient).group(kGroup);
    FW_NODE_PROPERTY(m_invertGradient).group(kGroup);
    FW_NODE_PROPERTY(m_gradientMode).group(kGroup).combo(Enumerations::GradientMaterialComponentGradientMode);
    FW_NODE_PROPERTY(m_power).group(kGroup);
    FW_NODE_PROPERTY(m_multiply).group(kGroup);
    FW_NODE_PROPERTY(m_offset).group(kGroup);
    FW_NODE_PROPERTY(m_colorRamp).help(kColorRampHelp);
}

void GradientShadingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    GatherGenerators(runtime, m_colorRamp, m_gatheredGenerators);
    FillGeneratorLists(m_gatheredGenerators, *this);
    // The values go to the layers as entered, and they are written on every update, so an edit
    // needs no change tracking to take effect.
    forEachComponent([&](Shading::GradientMaterialComponent& layer) {
        layer.m_grayscaleGradient = m_grayscaleGradient;
        layer.m_invertGradient = m_invertGradient;
        layer.m_gradientMode = m_gradientMode;
        layer.m_power = m_power;
        layer.m_multiply = m_multiply;
        layer.m_offset = m_offset;
    });
}

// --- Code ---------------------------------------------------------------------------------------

CodeShadingNode::CodeShadingNode()
    : ShadingLayerNode(GetTypeRecord<CodeShadingNode>()), m_code(kCodeShadingDefaultSource)
{
    m_title = "Code";
    m_description = "The shading code node allows to script the material properties of\r\n"
                    "a surface via the use of some GLSL code that is invoked per-pixel.";
    // This text repeats the kernel signature that the default source uses; when the signature or
    // one of the structures changes, both have to follow.
    m_usageNotes = "The shader for a code shading node must have the following kernel signature:\r\n\r\n"
                   "void main(Surface surface, inout Material material);\r\n\r\n"
                   "Where `surface' describes the properties of the surface at the hit point and `material' the "
                   "shading properties populated from the originating material.\r\n\r\n"
                   "The input values are structured as such:\r\n\r\n"
                   "struct Surface\r\n{\r\n"
                   "  vec3 m_normal;\t\t\t\t // World-space normal.\r\n"
                   "  vec2 m_texcoords;\t\t\t// UV coordinates.\r\n"
                   "  vec3 m_objectPosition;\t// Local-space position.\r\n"
                   "  vec3 m_worldPosition;\t // World-space position.\r\n"
                   "  vec3 m_shadingLayer;\t  // Shading layer value.\r\n"
                   "};\r\n\r\n"
                   "and input/output properties as such:\r\n\r\n"
                   "struct Material\r\n{\r\n"
                   "  vec3 m_albedo;\r\n"
                   "  vec3 m_emissivity;\r\n"
                   "  float m_metallicity;\r\n"
                   "  float m_roughness;\r\n"
                   "  float m_ao;\r\n"
                   "};";
    // The kernel receives the material as inout and changes it directly, so the blend, channel and
    // transform settings are not offered. The shading layer mask option stays.
    for (const char* key : {"m_mode", "m_blendAmount", "m_blendMode", "m_blendChannels", "m_outputChannels",
                            "m_translate", "m_rotate", "m_scale"})
        removeProperty(key);
    FW_NODE_PROPERTY(m_shader).help("The shader to be used for this shading node.");
    m_code.registerProperties(*this);
}

void CodeShadingNode::update(APIBase& runtime)
{
    // Has to run before the source is read below, so that the layers get the text and bindings of
    // this frame rather than those of the last one.
    m_code.updateShader(runtime, m_shader);
    synchronizeComponents(runtime, m_components);
    const std::string& source = m_code.getShaderSource();
    forEachComponent([&](Shading::CodeMaterialComponent& layer) {
        // A layer may have no parameters yet; its bindings are then left out for this update and
        // tried again on the next.
        if (layer.m_parameters != nullptr)
            m_code.m_bindings.apply(*layer.m_parameters, 0);
        // Comparing first avoids copying the whole text into every layer on each frame when
        // nothing was edited.
        if (layer.m_shaderSource != source)
            layer.m_shaderSource = source;
    });
}

// --- Domain warping, image, slice combiner ------------------------------------------------------

DomainWarpingNode::DomainWarpingNode() : ShadingLayerNode(GetTypeRecord<DomainWarpingNode>())
{
    m_title = "Domain warping";
}

// The layer has no settings of its own here, so bringing the common ones up to date is all there
// is to do.
void DomainWarpingNode::update(APIBase& runtime) { synchronizeComponents(runtime, m_components); }

ImageShadingNode::ImageShadingNode() : ShadingLayerNode(GetTypeRecord<ImageShadingNode>())
{
    m_title = "Image";
    m_description = "The image node allows to input a given texture as an image into the shading network.";
    // Replaces the starting mode set by the base class. The mode property remains, so it can still
    // be changed on the node.
    m_mode = MaterialComponentBase::MODE_TEXCOORDS;
    constexpr const char* kGroup = "Image properties";
    FW_NODE_PROPERTY(m_texture).help("The texture to be used as image.");
    FW_NODE_PROPERTY(m_generators).help("The list of generators to be used.");
    FW_NODE_PROPERTY(m_power).group(kGroup);
    FW_NODE_PROPERTY(m_multiply).group(kGroup);
    FW_NODE_PROPERTY(m_offset).group(kGroup);
}

void ImageShadingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    GatherGenerators(runtime, m_generators, m_gatheredGenerators);
    // Fetched once and assigned to every layer on each update, so a changed link reaches all
    // connected materials together.
    const ObjectRef<Texture> texture = GetLinkedTexture(runtime, m_texture);
    FillGeneratorLists(m_gatheredGenerators, *this);
    forEachComponent([&](Shading::ImageMaterialComponent& layer) {
        layer.m_texture = texture;
        layer.m_power = m_power;
        layer.m_multiply = m_multiply;
        layer.m_offset = m_offset;
    });
}

SliceCombinerShadingNode::SliceCombinerShadingNode() : ShadingLayerNode(GetTypeRecord<SliceCombinerShadingNode>())
{
    m_title = "Slice combiner";
    m_description = "The slice combiner node allows to combine slices of two distinct\r\n"
                    "source materials.\r\n\r\n"
                    "Note that any shader attached to the dependent material will be\r\n"
                    "ignored.";
    m_blendAmount = 0.5f;
    // The sum 1 + 2 + 4 + 8 + 16 covers bits 0 to 4. Bit 5, the shading layer, stays off until it
    // is ticked on the node.
    m_outputChannels = 31; // albedo, emissivity, metallicity, roughness, AO
    FW_NODE_PROPERTY(m_material).help("The material to be combined.");
}

void SliceCombinerShadingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    // Without a linked material this is an empty reference, and it is assigned all the same, so
    // removing the link also clears the material in the layers instead of leaving the last one in
    // place.
    const ObjectRef<Material> material = GetLinkedMaterial(runtime, m_material);
    forEachComponent([&](Shading::SliceCombinerMaterialComponent& layer) { layer.m_material = material; });
}

// --- Spline shader, stochastic tiling, triplanar mapping, Voronoi cells -------------------------

SplineShaderShadingNode::SplineShaderShadingNode() : ShadingLayerNode(GetTypeRecord<SplineShaderShadingNode>())
{
    m_title = "Spline shader";
    m_mode = MaterialComponentBase::MODE_WORLD;
    FW_NODE_PROPERTY(m_spline);
    FW_NODE_PROPERTY(m_splineOffset);
    FW_NODE_PROPERTY(m_maxIterations, 1u, 16u);
    FW_NODE_PROPERTY(m_strength);
    FW_NODE_PROPERTY(m_falloff);
    FW_NODE_PROPERTY(m_offset);
    FW_NODE_PROPERTY(m_colorRamp).help(kColorRampHelp);
}

void SplineShaderShadingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    GatherGenerators(runtime, m_colorRamp, m_gatheredGenerators);
    const ObjectRef<Curve> curve = GetLinkedCurve(runtime, m_spline);
    FillGeneratorLists(m_gatheredGenerators, *this);
    // Repeats the range of the property, so a stored value outside it is still brought within
    // bounds: 0 becomes 1 and 40 becomes 16. The node's own field is left as it is.
    const UInt32 iterations = std::clamp<UInt32>(m_maxIterations, 1, 16);
    forEachComponent([&](Shading::SplineShaderMaterialComponent& layer) {
        layer.m_maxIterations = iterations;
        // Here and for the falloff, fmax turns negative values into 0 and also NaN, since it
        // returns the operand that is a number. There is no upper limit.
        layer.m_strength = std::fmax(m_strength, 0.0f);
        layer.m_falloff = std::fmax(m_falloff, 0.0f);
        layer.m_splineOffset = m_splineOffset;
        layer.m_curve = curve;
        layer.m_offset = m_offset;
    });
}

StochasticTileNode::StochasticTileNode() : ShadingLayerNode(GetTypeRecord<StochasticTileNode>())
{
    m_title = "Stochastic tiling";
    m_description = "The stochastic tiling node allows to tile a texture without\r\n"
                    "repeating using stochastic tiling and blending.";
    m_mode = MaterialComponentBase::MODE_TEXCOORDS;
    FW_NODE_PROPERTY(m_texture).help("The texture to be tiled.");
}

void StochasticTileNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    // Resolved outside the loop because the link belongs to the node; all its layers tile the same
    // texture.
    const ObjectRef<Texture> texture = GetLinkedTexture(runtime, m_texture);
    forEachComponent([&](Shading::StochasticTilingMaterialComponent& layer) { layer.m_texture = texture; });
}

TriplanarMappingNode::TriplanarMappingNode() : ShadingLayerNode(GetTypeRecord<TriplanarMappingNode>())
{
    m_title = "Triplanar mapping";
    m_description = "The triplanar mapping node allows to project a texture onto\r\n"
                    "an arbitrary surface using triplanar mapping.";
    FW_NODE_PROPERTY(m_texture).help("The texture to be projected.");
    FW_NODE_PROPERTY(m_sharpness).group("Triplanar mapping").help("The sharpness of the projection.");
}

void TriplanarMappingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    const ObjectRef<Texture> texture = GetLinkedTexture(runtime, m_texture);
    // The sharpness is passed through unchanged, so any limit on it has to be applied by the
    // layer.
    forEachComponent([&](Shading::TriplanarMappingMaterialComponent& layer) {
        layer.m_texture = texture;
        layer.m_sharpness = m_sharpness;
    });
}

VoronoiCellsNode::VoronoiCellsNode() : ShadingLayerNode(GetTypeRecord<VoronoiCellsNode>())
{
    m_title = "Voronoi cells";
    constexpr const char* kGroup = "Noise properties";
    FW_NODE_PROPERTY(m_noiseMode).group(kGroup).combo(Enumerations::VoronoiCellsMaterialComponentNoiseMode);
    FW_NODE_PROPERTY(m_noisePower).group(kGroup);
    FW_NODE_PROPERTY(m_noiseOffset).group(kGroup);
    FW_NODE_PROPERTY(m_noiseThreshold, 0.0f, 1.0f).group(kGroup);
    FW_NODE_PROPERTY(m_colorRamp).help(kColorRampHelp);
}

void VoronoiCellsNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    GatherGenerators(runtime, m_colorRamp, m_gatheredGenerators);
    // Needs the list gathered on the line before; swapping the two would hand the layers the
    // generators of the previous update.
    FillGeneratorLists(m_gatheredGenerators, *this);
    forEachComponent([&](Shading::VoronoiCellsMaterialComponent& layer) {
        layer.m_noiseMode = m_noiseMode;
        layer.m_noisePower = m_noisePower;
        layer.m_noiseOffset = m_noiseOffset;
        layer.m_noiseThreshold = m_noiseThreshold;
    });
}
} // namespace Framework::Runtime

namespace Framework
{
// Each concrete node class has its own entry here, with its name qualified because the entries
// stand outside the Runtime namespace. The shared base class has none, as it is not a node to be
// created by itself.
FW_REGISTER_NODE_FACTORY(Runtime::ColorShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::ConstantShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::FractalNoiseShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::GradientShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::CodeShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::DomainWarpingNode);
FW_REGISTER_NODE_FACTORY(Runtime::ImageShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::SliceCombinerShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::SplineShaderShadingNode);
FW_REGISTER_NODE_FACTORY(Runtime::StochasticTileNode);
FW_REGISTER_NODE_FACTORY(Runtime::TriplanarMappingNode);
FW_REGISTER_NODE_FACTORY(Runtime::VoronoiCellsNode);
} // namespace Framework
