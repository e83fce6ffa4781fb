/*
 * Drives the camera post-effects and the scene background from nodes: constructors declare the
 * editable properties, and updates push their values into engine components. An effect's update
 * first synchronises its component map, which makes, keeps or lets go of components, and only then
 * writes settings, so each entry it touches was bound in that same pass. Limits are applied to the
 * copies, and the node's own fields stay as stored. The depth of field node also draws editor
 * previews from the same bounded settings its passes get. The background node keeps one scene-wide
 * pass instead of a map.
 */
#include "Framework/Runtime/CompositingEffectNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/NodeFactory.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/GeometryNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"

#include <imgui.h>

#include <cstdio>

namespace Framework::Runtime
{
namespace
{
// fmin/fmax order: a NaN from a project gives the lower bound.
float Clamp(float value, float low, float high) { return std::fmin(std::fmax(value, low), high); }
// There is no upper limit: positive infinity passes through, where Clamp would return its high
// bound.
float AtLeast(float value, float low) { return std::fmax(value, low); }
// Kept strictly above a floor: a NaN gives the floor.
float Above(float value, float floor) { return value > floor ? value : floor; }

// Writes to the components without testing isAlive(), so it must run straight after
// synchronizeComponents in the same update. That pass drops the entries it did not reach, among
// them those whose object stopped resolving and whose memory may already hold another component.
// For a disabled node the map is empty and write is not called.
template <typename Node, typename Write>
void ForEachComponent(Node& node, Write&& write)
{
    for (auto& [handle, bound] : node.m_components)
        write(*bound.m_component);
}

// The kernel and curve previews draw from the node but store nothing: "m_data" stays empty, and
// a project that holds one changes only the flags.
void WriteNothing(const void*, Archive*, Archive::Value*, void*) {}
void ReadNothing(void*, const Archive::Value*, void*) {}
} // namespace

// --- Base --------------------------------------------------------------------------------------

CompositingComponentNodeBase::CompositingComponentNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_COMPOSITING)
{
    // All three properties are declared for every effect and then taken away where they do not
    // apply, here and in derived constructors. The kind of node has to come from the type record
    // argument, because the derived part of the object does not exist yet while this body runs.
    FW_NODE_PROPERTY(m_blendMode).help("The blending mode for this post-effect.").combo(Enumerations::CompositingBlendMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f).help("The amount of blending for this post-effect.");
    FW_NODE_PROPERTY(m_blendChannels).help("The selected set of channels to blend into.").editor(&EditChannelsRGB);
    // Only the overlay chooses how it blends; the other effects add.
    if (typeRecord.m_hash != GetTypeRecord<OverlayNode>().m_hash)
        removeProperty("m_blendMode");
}

// --- Glare, glitch, colour table ----------------------------------------------------------------

GlareNode::GlareNode() : CompositingEffectNode(GetTypeRecord<GlareNode>())
{
    m_title = "Glare";
    constexpr const char* kGroup = "Glare settings";
    FW_NODE_PROPERTY(m_intensity).group(kGroup);
    FW_NODE_PROPERTY(m_thresholdValue).group(kGroup);
    FW_NODE_PROPERTY(m_thresholdCurve, 0.0f, 1.0f).group(kGroup);
}

// Synchronising comes first so that a component made in this frame gets its settings before the
// update ends. The limits act on the copies: a stored intensity of -0.2 reaches the effect as 0,
// and a threshold curve of 1.5 as 1.
void GlareNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    ForEachComponent(*this, [&](Compositing::Glare& glare) {
        glare.m_intensity = AtLeast(m_intensity, 0.0f);
        glare.m_thresholdValue = AtLeast(m_thresholdValue, 0.0f);
        glare.m_thresholdCurve = Clamp(m_thresholdCurve, 0.0f, 1.0f);
    });
}

GlitchNode::GlitchNode() : CompositingEffectNode(GetTypeRecord<GlitchNode>())
{
    m_title = "Glitch";
    constexpr const char* kGroup = "Glitch properties";
    FW_NODE_PROPERTY(m_rgbIntensity).group(kGroup);
    FW_NODE_PROPERTY(m_displaceIntensity).group(kGroup);
    FW_NODE_PROPERTY(m_interlaceIntensity).group(kGroup);
    FW_NODE_PROPERTY(m_dropoutIntensity).group(kGroup);
}

// The four intensities are copied exactly as stored, so negative and large values reach the effect
// unchanged.
void GlitchNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    ForEachComponent(*this, [&](Compositing::Glitch& glitch) {
        glitch.m_rgbIntensity = m_rgbIntensity;
        glitch.m_displaceIntensity = m_displaceIntensity;
        glitch.m_interlaceIntensity = m_interlaceIntensity;
        glitch.m_dropoutIntensity = m_dropoutIntensity;
    });
}

ColorLUTNode::ColorLUTNode() : CompositingEffectNode(GetTypeRecord<ColorLUTNode>())
{
    m_title = "Color LUT";
    FW_NODE_PROPERTY(m_lut).help("The color LUT to be used.");
}

// Resolves the chosen asset id to its colour table. An id that is not among the project's assets
// gives an empty reference, the same result a caller sees for an asset without a table, so callers
// need only one case.
ObjectRef<LUT> ColorLUTNode::getLUT(const APIBase& runtime) const
{
    const auto asset = runtime.m_project.m_assets.find(m_lut.m_assetId);
    if (asset == runtime.m_project.m_assets.end())
        return {};
    // Null unless the asset is a ".cube" file that has loaded its table.
    return GetComponentData<LUT>(asset->second, 0);
}

void ColorLUTNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    // Looked up on every update and once for all components. A table that finishes loading later
    // is therefore picked up without an event, and an asset removed from the project resets the
    // effects to an empty reference.
    const ObjectRef<LUT> lut = getLUT(runtime);
    ForEachComponent(*this, [&](Compositing::ColorLUT& effect) { effect.m_lut = lut; });
}

// --- Grading -----------------------------------------------------------------------------------

ColorGradingNode::ColorGradingNode() : CompositingEffectNode(GetTypeRecord<ColorGradingNode>())
{
    m_title = "Color grading";
    constexpr const char* kExposure = "Exposure - saturation - contrast";
    constexpr const char* kTones = "Shadow - midtone - highlight";
    constexpr const char* kVignette = "Vignette properties";
    FW_NODE_PROPERTY(m_tint).editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_exposure).group(kExposure);
    FW_NODE_PROPERTY(m_saturation, 0.0f, 2.0f).group(kExposure);
    FW_NODE_PROPERTY(m_contrast).group(kExposure);
    FW_NODE_PROPERTY(m_shadowColor).group(kTones).editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_shadowOffset).group(kTones);
    FW_NODE_PROPERTY(m_midtoneColor).group(kTones).editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_midtoneOffset).group(kTones);
    FW_NODE_PROPERTY(m_highlightColor).group(kTones).editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_highlightOffset).group(kTones);
    FW_NODE_PROPERTY(m_vignetteBlend, 0.0f, 1.0f).group(kVignette);
    FW_NODE_PROPERTY(m_vignetteIntensity).group(kVignette);
    FW_NODE_PROPERTY(m_vignetteExtent).group(kVignette);
}

// Only saturation, vignette blend and vignette extent are bounded; the colours, offsets, exposure,
// contrast and vignette intensity pass as stored. A saturation of 2.5 arrives as 2, and a vignette
// extent of -1 as 0.
void ColorGradingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    ForEachComponent(*this, [&](Compositing::ColorGrading& grading) {
        grading.m_tint = m_tint;
        grading.m_exposure = m_exposure;
        grading.m_saturation = Clamp(m_saturation, 0.0f, 2.0f);
        grading.m_contrast = m_contrast;
        grading.m_shadowColor = m_shadowColor;
        grading.m_shadowOffset = m_shadowOffset;
        grading.m_midtoneColor = m_midtoneColor;
        grading.m_midtoneOffset = m_midtoneOffset;
        grading.m_highlightColor = m_highlightColor;
        grading.m_highlightOffset = m_highlightOffset;
        grading.m_vignetteBlend = Clamp(m_vignetteBlend, 0.0f, 1.0f);
        grading.m_vignetteIntensity = m_vignetteIntensity;
        grading.m_vignetteExtent = AtLeast(m_vignetteExtent, 0.0f);
    });
}

FilmGradingNode::FilmGradingNode() : CompositingEffectNode(GetTypeRecord<FilmGradingNode>())
{
    m_title = "Film grading";
    constexpr const char* kGroup = "Grading properties";
    FW_NODE_PROPERTY(m_noiseSpeed).group(kGroup);
    FW_NODE_PROPERTY(m_noiseIntensity).group(kGroup);
    FW_NODE_PROPERTY(m_noiseMean).group(kGroup);
    FW_NODE_PROPERTY(m_noiseVariance).group(kGroup);
}

// The noise settings have no limits here, so the effect receives whatever the node holds.
void FilmGradingNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    ForEachComponent(*this, [&](Compositing::FilmGrading& grading) {
        grading.m_noiseSpeed = m_noiseSpeed;
        grading.m_noiseIntensity = m_noiseIntensity;
        grading.m_noiseMean = m_noiseMean;
        grading.m_noiseVariance = m_noiseVariance;
    });
}

FilmGrading2Node::FilmGrading2Node() : CompositingEffectNode(GetTypeRecord<FilmGrading2Node>())
{
    m_title = "Film grading 2";
    FW_NODE_PROPERTY(m_distortMode).combo(Enumerations::FilmGrading2DistortMode);
    FW_NODE_PROPERTY(m_distortAmount);
}

void FilmGrading2Node::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    ForEachComponent(*this, [&](Compositing::FilmGrading2& grading) {
        // The effect checks the mode; a value from a project passes as it was stored.
        grading.m_distortMode = m_distortMode;
        // Unlike the mode, the amount is bounded here: -0.5 becomes 0, while large values pass.
        grading.m_distortAmount = AtLeast(m_distortAmount, 0.0f);
    });
}

// --- Depth of field ----------------------------------------------------------------------------

DepthOfFieldNode::DepthOfFieldNode() : CompositingEffectNode(GetTypeRecord<DepthOfFieldNode>())
{
    m_title = "Depth of field";
    m_description = "The depth of field node allows to schedule a post-processing effect\r\n"
                    "that convolves the current frame at half resolution using a circular\r\n"
                    "flat kernel to approximate a defocus blur.";
    // The pass always runs while it exists: it blends with amount 1 on every channel.
    removeProperty("m_blendAmount");
    // Removing a property hides the setting but leaves the member in place. The family's shared
    // settings still copy m_blendAmount and m_blendChannels to the pass on every synchronisation,
    // so the members' values keep their effect.
    removeProperty("m_blendChannels");
    // The editor callbacks receive only a pointer to the property's value. These back pointers let
    // the two previews reach the node, whose other settings they draw from; a preview without one
    // draws nothing.
    m_kernelShape.m_node = this;
    m_fieldBlendCurve.m_node = this;

    constexpr const char* kKernel = "Kernel properties";
    constexpr const char* kBlend = "Blend properties";
    FW_NODE_PROPERTY(m_useTAA).help("Whether to use TAA on the blurred fields.\r\n\r\n"
                                    "Turning TAA off can help with reprojection\r\n"
                                    "artefacts on the out of focus regions under\r\n"
                                    "motion.\r\n"
                                    "Note this may however be to the detriment\r\n"
                                    "of the overall image stability.\r\n\r\n"
                                    "This is ignored if TAA isn't used.");
    FW_NODE_PROPERTY(m_aperture);
    FW_NODE_PROPERTY(m_focalLength);
    FW_NODE_PROPERTY(m_focusDistance)
        .help("The distance to the focus plane.\r\n\r\nThis property is ignored if a target mesh is supplied.");
    FW_NODE_PROPERTY(m_maxBlurSize).group(kKernel);
    FW_NODE_PROPERTY(m_radiusScale).group(kKernel);
    // The preview state takes part in the property list only to get a place in the editor: the
    // file callbacks above keep it out of projects, and computeSettings does not read it.
    FW_NODE_PROPERTY(m_kernelShape)
        .group(kKernel)
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&EditKernelShape)
        .fileForm(&WriteNothing, &ReadNothing);
    FW_NODE_PROPERTY(m_fieldBlendOffset, 0.0f, 1.0f).group(kBlend);
    // The editor range goes up to 1, but computeSettings caps the value at 0.995, so the last part
    // of the range has no further effect.
    FW_NODE_PROPERTY(m_fieldBlendMultiply, 0.0f, 1.0f).group(kBlend);
    FW_NODE_PROPERTY(m_fieldBlendPower).group(kBlend);
    FW_NODE_PROPERTY(m_fieldBlendCurve)
        .group(kBlend)
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&EditFieldBlendCurve)
        .fileForm(&WriteNothing, &ReadNothing);
    FW_NODE_PROPERTY(m_fieldBlendDebug)
        .group(kBlend)
        .flags(NODE_PROPERTY_FLAG_NO_UNDO)
        .editor(&EditFieldBlendDebug);
    FW_NODE_PROPERTY(m_meshes).help("The meshes to be looked at.");
}

// Each pass holds its own copy of the target references, so emptying the node's list does not
// change what a pass focuses on.
DepthOfFieldNode::~DepthOfFieldNode() { m_targetInstances.clear(); }

// The one place where the depth of field limits are applied. The update and both previews call it,
// so the editor shows the values the passes get; a limit changed here changes all three.
DepthOfFieldNode::Settings DepthOfFieldNode::computeSettings() const
{
    Settings settings;
    settings.m_aperture = AtLeast(m_aperture, 0.0f);
    settings.m_focalLength = AtLeast(m_focalLength, 0.0f);
    settings.m_focusDistance = AtLeast(m_focusDistance, 0.0f);
    // Rounding down comes before the lower bound, so the result is whole and at least 10: 15.7
    // gives 15, 4.2 gives 10. A NaN survives the floor and then becomes 10. The kernel preview
    // divides by this value and relies on it not being zero.
    settings.m_maxBlurSize = AtLeast(std::floor(m_maxBlurSize), 10.0f);
    settings.m_radiusScale = Above(m_radiusScale, 0.1f);
    settings.m_bokehBlend = Clamp(m_bokehBlend, 0.0f, 3.0f);
    // Degrees to radians, without wrapping: 90 becomes about 1.571, and 450 about 7.854.
    settings.m_bokehAngle = m_bokehAngle * 3.1415927f / 180.0f;
    settings.m_bokehShape = AtLeast(std::floor(m_bokehShape), 3.0f);
    settings.m_fieldBlendOffset = Clamp(m_fieldBlendOffset, 0.0f, 1.0f);
    // Stopping short of 1 keeps 1 - multiply at about 0.005 or more. The curve divides by that
    // factor times the offset, so the divisor can reach zero only through the offset.
    settings.m_fieldBlendMultiply = Clamp(m_fieldBlendMultiply, 0.0f, 0.995f);
    // The power must stay positive: pow(0, 0) is 1, which would turn the fully blended end of the
    // curve from 1 into 0.
    settings.m_fieldBlendPower = Above(m_fieldBlendPower, 0.005f);
    return settings;
}

// Rebuilds the focus targets from the connected meshes, then hands every pass the same settings
// and its own copy of the targets. The list is emptied first, so a mesh disconnected since the
// last update drops out.
void DepthOfFieldNode::update(APIBase& runtime)
{
    m_targetInstances.clear();
    synchronizeComponents(runtime, m_components);
    const Settings settings = computeSettings();
    // Ids without an instance and nodes that are not geometry entities are skipped. Nothing
    // removes duplicates: a mesh node listed twice adds its instances twice, in connector order.
    for (UInt32 i = 0; i < m_meshes.m_idCount; ++i)
    {
        const NodeBase* node = FindNodeInstance(runtime, m_meshes.getId(i));
        if (!node || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_GEOMETRY)
            continue;
        // A copy of a handle that stopped resolving is an empty reference of its pool.
        for (const ObjectRef<Instance>& instance : static_cast<const GeometryEntityNodeBase*>(node)->m_instanceObjects)
            m_targetInstances.pushBack(instance);
    }
    ForEachComponent(*this, [&](Compositing::DepthOfField& pass) {
        pass.m_aperture = settings.m_aperture;
        pass.m_focalLength = settings.m_focalLength;
        pass.m_focusDistance = settings.m_focusDistance;
        pass.m_maxBlurSize = settings.m_maxBlurSize;
        pass.m_radiusScale = settings.m_radiusScale;
        pass.m_bokehBlend = settings.m_bokehBlend;
        pass.m_bokehAngle = settings.m_bokehAngle;
        pass.m_bokehShape = settings.m_bokehShape;
        pass.m_fieldBlendOffset = settings.m_fieldBlendOffset;
        pass.m_fieldBlendMultiply = settings.m_fieldBlendMultiply;
        pass.m_fieldBlendPower = settings.m_fieldBlendPower;
        pass.m_useTAA = m_useTAA ? 1 : 0;
        pass.m_fieldBlendDebug = m_fieldBlendDebug ? 1 : 0;
        // Emptied before the reservation, so if the storage cannot grow the pass has no targets in
        // this frame, neither a partial list nor the previous one. The next update tries again.
        pass.m_focusInstances.clear();
        if (pass.m_focusInstances.reserve(m_targetInstances.size()))
            for (const ObjectRef<Instance>& instance : m_targetInstances)
                pass.m_focusInstances.pushBack(instance);
    });
}

// Plots the blend over a distance x from the middle of the graph. Up to x = k the value is 0, and
// from x = k + c, which equals the offset, it is 1; the power shapes the rise between. With offset
// 0.5, multiply 0.5 and power 1, both c and k are 0.25: x = 0.25 gives 0, x = 0.375 gives 0.5 and
// x = 0.5 gives 1.
void DepthOfFieldNode::ComputeFieldBlendCurve(const Settings& settings, float (&values)[kCurvePointCount])
{
    const float offset = settings.m_fieldBlendOffset;
    const float multiply = settings.m_fieldBlendMultiply;
    const float c = (1.0f - multiply) * offset;
    const float k = offset * multiply;
    for (UInt32 i = 0; i < kCurvePointCount; ++i)
    {
        // The factor is 1/128, so x falls from 1 at i = 0 to 0 at i = 64 and then rises again,
        // which mirrors the curve: i = 40 and i = 88 both give 0.375.
        const float x = std::fabs(2.0f * static_cast<float>(i) * 0.0078125f - 1.0f);
        // With no offset c is 0 and the ratio NaN or infinite; the clamp makes it 0.
        const float t = Clamp((c - std::fmax(x - k, 0.0f)) / c, 0.0f, 1.0f);
        // A ratio of 0 gives exactly 1 because the power is positive, so with a zero offset the
        // whole curve is flat at 1.
        values[i] = 1.0f - std::pow(t, settings.m_fieldBlendPower);
    }
}

// Draws one dot per kernel sample for the previewed CoC and prints how many samples the walk made.
// When the child region is not visible the walk is skipped and the text shows 0.
void DepthOfFieldNode::DrawKernelPreview(DepthOfFieldNode& node, KernelShape& shape)
{
    const Settings settings = node.computeSettings();
    UInt32 count = 0;
    if (ImGui::BeginChild("DofKernelShape", ImVec2(0.0f, 120.0f)))
    {
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetWindowPos();
        const float width = ImGui::GetWindowWidth();
        const float maxBlur = settings.m_maxBlurSize;
        // A filled circle adds a few dozen vertices; indices of the draw list are 16 bits wide.
        constexpr int kVertexLimit = 65535 - 64;
        // The early return in the callback only leaves out the dot. The walk is not told about it,
        // so the printed count still covers samples that were not drawn.
        count = WalkKernelSamples(settings, shape.m_previewCoC, [&](float angle, float radius) {
            if (drawList->VtxBuffer.Size >= kVertexLimit)
                return;
            // Positions are in screen coordinates, hence the window origin. The centre lies
            // halfway down the 120 pixel region and 30 pixels left of its middle, and a radius
            // equal to the maximum blur lands 60 pixels out: with a maximum of 20, a radius of 10
            // is drawn 30 pixels from the centre.
            const ImVec2 at(origin.x + width * 0.5f - 30.0f - 60.0f * std::cos(angle) * radius / maxBlur,
                            origin.y + 60.0f + 60.0f * std::sin(angle) * radius / maxBlur);
            drawList->AddCircleFilled(at, 2.0f, IM_COL32_WHITE);
        });
    }
    // ImGui requires EndChild after every BeginChild, even one that returned false, so this call
    // stays outside the if.
    ImGui::EndChild();
    ImGui::Text("Sample count: %u", count);
    // Comes after the walk, so a moved slider shows in the dots on the next drawn frame.
    ImGui::SliderFloat("##PreviewCoC", &shape.m_previewCoC, 0.0f, 1.0f, "CoC: %.3f");
}

// Returns false even when the slider moved, since the CoC only steers the preview and no effect
// setting has changed.
bool DepthOfFieldNode::EditKernelShape(APIBase*, void* value, void*)
{
    auto& shape = *static_cast<KernelShape*>(value);
    if (shape.m_node)
        DrawKernelPreview(*shape.m_node, shape);
    return false;
}

bool DepthOfFieldNode::EditFieldBlendCurve(APIBase*, void* value, void*)
{
    const auto& curve = *static_cast<FieldBlendCurve*>(value);
    if (!curve.m_node)
        return false;
    // A local array is enough because PlotLines reads the values during the call. They lie within
    // [0, 1], so the plot's upper limit of 1.5 leaves free space above the curve.
    float values[kCurvePointCount];
    ComputeFieldBlendCurve(curve.m_node->computeSettings(), values);
    ImGui::PushID("Curve");
    ImGui::PlotLines("", values, static_cast<int>(kCurvePointCount), 0, nullptr, 0.0f, 1.5f, ImVec2(-1.0f, 80.0f));
    ImGui::PopID();
    return false;
}

// Returns true only in the frame of the click, after the stored flag has been flipped; the passes
// receive the new value at the node's next update.
bool DepthOfFieldNode::EditFieldBlendDebug(APIBase*, void* value, void*)
{
    if (!ImGui::Button("Toggle focus peaking"))
        return false;
    bool& debug = *static_cast<bool*>(value);
    debug = !debug;
    return true;
}

// --- Overlay and background --------------------------------------------------------------------

OverlayNode::OverlayNode() : CompositingEffectNode(GetTypeRecord<OverlayNode>())
{
    m_title = "Overlay";
    FW_NODE_PROPERTY(m_aspect).help("The aspect of the overlay.");
    FW_NODE_PROPERTY(m_intensity).help("The intensity of the overlay.");
    FW_NODE_PROPERTY(m_texture).help("The texture to be applied as an overlay.");
    FW_NODE_PROPERTY(m_generators).help("The list of generators to be used.");
}

// The generators and the texture are resolved once, before the loop, so all overlays of the node
// show the same inputs. This happens even when the map is empty.
void OverlayNode::update(APIBase& runtime)
{
    synchronizeComponents(runtime, m_components);
    GatherGenerators(runtime, m_generators, m_generatorNodes);
    const ObjectRef<Texture> texture = GetLinkedTexture(runtime, m_texture);
    ForEachComponent(*this, [&](Compositing::Overlay& overlay) {
        FillGeneratorSlots(m_generatorNodes, overlay.m_generators);
        CopyNodeName(*this, overlay.m_nodeName);
        overlay.m_texture = texture;
        overlay.m_intensity = m_intensity;
        overlay.m_aspect = m_aspect;
    });
}

BackgroundNode::BackgroundNode()
    : NodeBase(GetTypeRecord<BackgroundNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_COMPOSITING, m_connector)
{
    // m_connector is constructed after the base, which only stored its address.
    m_title = "Background";
    m_description = "The background node allows to override the background of the\r\n"
                    "scene with a given texture and/or a series of generator nodes.";
    m_isExclusive = true;
    constexpr const char* kGroup = "Background properties";
    FW_NODE_PROPERTY(m_texture).help("The texture to be used as the background.");
    FW_NODE_PROPERTY(m_generators).help("The list of generators to be used.");
    FW_NODE_PROPERTY(m_projectionMode)
        .help("The mode to be used to project the texture.\r\n\r\nThis is ignored if no texture node is supplied.")
        .combo(Enumerations::BackgroundPassProjectionMode);
    FW_NODE_PROPERTY(m_backgroundColor)
        .group(kGroup)
        .help("The color to be used for the background.\r\n\r\nThis is ignored if a texture node is supplied.")
        .editor(&EditColorPickerRGB);
    FW_NODE_PROPERTY(m_backgroundAspect)
        .group(kGroup)
        .help("The aspect of the background.\r\n\r\nThis is ignored if spherical projection is used.");
    FW_NODE_PROPERTY(m_backgroundIntensity).group(kGroup).help("The intensity of the background.");
}

BackgroundNode::~BackgroundNode()
{
    // m_system is set by the first synchronisation, before a pass can be made, so a null system
    // means there is no pass to let go. The pass is only marked as expired here; its system frees
    // it later.
    if (m_system)
        ExpireComponent(m_pass);
}

void BackgroundNode::update(APIBase& runtime)
{
    // The family's shared settings are not written in the scene-wide form. As an unused member of
    // a class template they are not even compiled for this node, which therefore needs no blend
    // fields. Afterwards m_pass is null if the node is disabled, has no connection or the creation
    // failed.
    SynchronizeComponent<CompositingFamily<BackgroundNode>>(*this, runtime, m_pass);
    // The pass paints what the sky would have: no sky in the frames that have one.
    if (m_pass)
        Rendering::GeometryBuffer::s_drawSky = 0;
    // Stands before the early return, so the generators are gathered in frames without a pass too.
    GatherGenerators(runtime, m_generators, m_generatorNodes);
    if (!m_pass)
        return;
    Compositing::BackgroundPass& pass = *m_pass;
    pass.m_texture = GetLinkedTexture(runtime, m_texture);
    pass.m_projectionMode = m_projectionMode;
    // Each channel is bounded on its own: (1.4, 0.5, -0.1) becomes (1, 0.5, 0).
    pass.m_backgroundColor = glm::vec3(Clamp(m_backgroundColor.x, 0.0f, 1.0f), Clamp(m_backgroundColor.y, 0.0f, 1.0f),
                                       Clamp(m_backgroundColor.z, 0.0f, 1.0f));
    // Keeps the aspect positive: zero, negative and NaN values all become 0.0001.
    pass.m_backgroundAspect = Above(m_backgroundAspect, 0.0001f);
    pass.m_backgroundIntensity = AtLeast(m_backgroundIntensity, 0.0f);
    FillGeneratorSlots(m_generatorNodes, pass.m_generators);
    CopyNodeName(*this, pass.m_nodeName);
}
} // namespace Framework::Runtime

namespace Framework
{
// Each concrete node class defined above has a line here, and a new one needs its own.
// CompositingComponentNodeBase has none because it only serves as a base.
FW_REGISTER_NODE_FACTORY(Runtime::GlareNode);
FW_REGISTER_NODE_FACTORY(Runtime::GlitchNode);
FW_REGISTER_NODE_FACTORY(Runtime::OverlayNode);
FW_REGISTER_NODE_FACTORY(Runtime::ColorLUTNode);
FW_REGISTER_NODE_FACTORY(Runtime::BackgroundNode);
FW_REGISTER_NODE_FACTORY(Runtime::FilmGradingNode);
FW_REGISTER_NODE_FACTORY(Runtime::FilmGrading2Node);
FW_REGISTER_NODE_FACTORY(Runtime::ColorGradingNode);
FW_REGISTER_NODE_FACTORY(Runtime::DepthOfFieldNode);
} // namespace Framework
