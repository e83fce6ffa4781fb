/*
 * Turns the settings stored on lighting nodes into the values the lighting components read, and
 * draws the custom editor widgets for some of those settings. Constructors describe the
 * properties, with ranges and editors that limit only what a user can pick; a loaded project may
 * hold anything, so update applies its own limits. In update, synchronisation comes first because
 * it decides which components exist, and the settings are copied into them afterwards. The widgets
 * write straight into a node's members through untyped pointers, and the next update carries the
 * change on. The ray-traced GI node also resolves its links to ignored lights into light
 * references on the way.
 */
#include "Framework/Runtime/LightingComponentNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"

#include <imgui.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Framework::Runtime
{
namespace
{
// Slider limits handed to EditUIntSlider through its untyped user data. The instances are
// namespace-scope constants, so the pointers given to the property descriptions in the
// constructors stay valid for the whole run.
struct SliderRange
{
    int m_min, m_max;
};
constexpr SliderRange kMipSlider{0, 5};
constexpr SliderRange kBounceSlider{1, 3};

// An integer slider over an unsigned property; a stored value beyond the range is shown as it is
// until the user moves the slider.
bool EditUIntSlider(APIBase*, void* value, void* userData)
{
    const SliderRange& range = *static_cast<const SliderRange*>(userData);
    UInt32& stored = *static_cast<UInt32*>(value);
    // ImGui edits a signed int, so a stored value above INT_MAX is capped for display instead of
    // turning negative: 4294967295 is shown as 2147483647. The cap touches the local copy alone;
    // the property keeps its value until the slider reports a change.
    int current = static_cast<int>(std::min<UInt32>(stored, INT_MAX));
    if (!ImGui::SliderInt("", &current, range.m_min, range.m_max, "%d"))
        return false;
    // A number typed into an ImGui slider can lie outside its range. A negative one becomes 0
    // here, because converting -1 directly would store 4294967295; one above the maximum is stored
    // as typed.
    const UInt32 picked = static_cast<UInt32>(std::max(current, 0));
    // Reporting a change only when the stored value differs keeps an edit that ends on the same
    // number from counting as one.
    if (picked == stored)
        return false;
    stored = picked;
    return true;
}

// The passes take these as signed integers; a project's value beyond them stays the largest.
Int32 SaturateToInt32(UInt32 value) { return static_cast<Int32>(std::min<UInt32>(value, INT_MAX)); }

// fmax and fmin return the other argument when one is NaN, so a NaN setting becomes 0 here and -1
// in ClampSigned. std::clamp would hand the NaN on to the pass.
float ClampUnit(float value) { return std::fmin(std::fmax(value, 0.0f), 1.0f); }
float ClampSigned(float value) { return std::fmin(std::fmax(value, -1.0f), 1.0f); }

const char* const kIgnoredLightsHelp = "The lights to be ignored when estimating the indirect lighting\r\ncontribution.";
} // namespace

namespace Internal
{
// Copies the digits from the left and puts an apostrophe wherever the number of digits still to
// come is a multiple of three. For 1234567 the length is 7, so marks fall before i = 1 (6 left)
// and i = 4 (3 left), giving 1'234'567.
void FormatGroupedCount(UInt32 count, char* text)
{
    // Ten digits for the largest value, 4294967295, and the terminator. Its three apostrophes
    // bring the output to the 14 characters the caller has to provide.
    char digits[11];
    const int length = std::snprintf(digits, sizeof(digits), "%u", count);
    int out = 0;
    for (int i = 0; i < length; ++i)
    {
        // Without the test on i, a count whose length is itself a multiple of three would start
        // with a mark: 100 would come out as '100.
        if (i > 0 && (length - i) % 3 == 0)
            text[out++] = '\'';
        text[out++] = digits[i];
    }
    text[out] = '\0';
}

// Pressing another mode's button switches directly, without passing through none: with 2 set,
// button 1 gives 1, and pressing it again gives 0.
Int32 ToggleDebugMode(Int32 current, Int32 button, Int32 none) { return current == button ? none : button; }

// Appends to the list without clearing it, so a caller that wants only the current links empties
// it first. A light linked twice is added twice.
void GatherLinkedLights(APIBase& runtime, const NodeRef<NODE_SYSTEM_LIGHTING>& links, Vector<ObjectRef<Light>>& lights)
{
    for (UInt32 i = 0; i < links.m_idCount; ++i)
    {
        // Links are ids, not pointers, and are looked up anew on each call. An id may have no
        // record, and a record may have no instance; both end up as a null node and are skipped.
        const Node* record = runtime.findNode(links.getId(i));
        const NodeBase* node = record ? record->m_instance : nullptr;
        // This test has to come before the cast below, which is unchecked: only an entity node of
        // the lighting system is read as a LightingEntityNodeBase.
        if (!node || node->m_nodeType != NODE_TYPE_ENTITY || node->m_nodeSystem != NODE_SYSTEM_LIGHTING)
            continue;
        const ObjectRef<Light>& reference = static_cast<const LightingEntityNodeBase*>(node)->m_lightObject;
        const Light* light = reference.get();
        if (light && (light->m_flags & OBJECT_FLAG_HIDDEN) == 0)
            lights.pushBack(reference);
    }
}
} // namespace Internal

LightingComponentNodeBase::LightingComponentNodeBase(const TypeRecord& typeRecord)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_LIGHTING)
{
}

// SceneLightingNode passes its own member here. Members are constructed after the base class, so
// at this point the reference can be bound but the connector behind it does not exist yet.
LightingComponentNodeBase::LightingComponentNodeBase(const TypeRecord& typeRecord, NodeConnector& connector)
    : NodeBase(typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_LIGHTING, connector)
{
}

// --- Ambient occlusion -----------------------------------------------------------------------

SSAONode::SSAONode() : SceneLightingNode(GetTypeRecord<SSAONode>())
{
    m_title = "SSAO";
    m_description = "The SSAO node allows to run a pass of screen-space ambient occlusion\r\n"
                    "(i.e., SSAO) on the current render to approximate ambient/GI occlusion.";
    FW_NODE_PROPERTY(m_aoRadius);
    FW_NODE_PROPERTY(m_aoRadiusClamp);
}

void SSAONode::update(APIBase& runtime)
{
    if (Lighting::SSAO* ssao = synchronizeComponent(runtime))
    {
        // Negative and NaN radii become 0; there is no upper limit.
        ssao->m_aoRadius = std::fmax(m_aoRadius, 0.0f);
        ssao->m_aoRadiusClamp = std::fmax(m_aoRadiusClamp, 0.0f);
    }
}

// --- Reflections -----------------------------------------------------------------------------

SSRNode::SSRNode() : SceneLightingNode(GetTypeRecord<SSRNode>())
{
    m_title = "SSR";
    m_description = "The SSR node allows to run a pass of screen-space reflections\r\n"
                    "(i.e., SSR) on the current render in order to approximate glossy\r\n"
                    "reflections.";
    m_isExclusive = true;
    FW_NODE_PROPERTY(m_useVGVRT)
        .help("Whether to use variance-guided variable-rate tracing.\r\n\r\n"
              "Enabling this property typically shoots more screen-space rays\r\n"
              "and is therefore more expensive but yields higher quality and\r\n"
              "more temporally stable results.\r\n\r\n"
              "Note this is only applied if using less than 4 samples per quad.");
    FW_NODE_PROPERTY(m_samplesPerQuad).help("The number of samples to use per quad.").editor(&EditSamplesPerQuad);
    // The editor's user data is a non-const pointer, hence the cast. EditUIntSlider only reads the
    // range, which must stay so because the object is constant.
    FW_NODE_PROPERTY(m_mostDetailedMip)
        .help("The most detailed mip level to be traced.")
        .editor(&EditUIntSlider, const_cast<SliderRange*>(&kMipSlider));
    FW_NODE_PROPERTY(m_maxIterationCount, 1, 1024).help("The maximum number of traversal iterations.");
    FW_NODE_PROPERTY(m_roughnessThreshold, 0.0f, 1.0f).help("The roughness threshold for shooting rays.");
    FW_NODE_PROPERTY(m_depthBufferThickness).help("The thickness to be used for depth values.");
    FW_NODE_PROPERTY(m_environmentColor)
        .group("Environment fallback")
        .help("The color to be used as an environment fallback.")
        .editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_environmentIntensity, 0.0f, 1.0f)
        .group("Environment fallback")
        .help("The intensity for the environment fallback.");
}

// The environment colour is limited after it is scaled, so a component above 1 still has an effect
// at low intensity: 2.0 at intensity 0.3 gives 0.6, while 4.0 gives 1.2 and is cut to 1.
void SSRNode::update(APIBase& runtime)
{
    Lighting::SSR* ssr = synchronizeComponent(runtime);
    if (!ssr)
        return;
    ssr->m_useVGVRT = m_useVGVRT;
    ssr->m_samplesPerQuad = m_samplesPerQuad; // the pass takes any count; the combo shows the lowest bit
    // The slider's upper limit of 5 is not applied here: a project that stores 9 sends 9 to the
    // pass.
    ssr->m_mostDetailedMip = SaturateToInt32(m_mostDetailedMip);
    ssr->m_maxIterationCount = SaturateToInt32(m_maxIterationCount); // the range binds the editor only
    ssr->m_roughnessThreshold = ClampUnit(m_roughnessThreshold);
    ssr->m_depthBufferThickness = std::fmax(m_depthBufferThickness, 0.0f);
    // The product is clamped: the fallback never exceeds 1.
    for (int i = 0; i < 3; ++i)
        ssr->m_environmentColor[i] = ClampUnit(m_environmentIntensity * m_environmentColor[i]);
}

// --- Fog scattering --------------------------------------------------------------------------

FogScatteringNode::FogScatteringNode() : SceneLightingNode(GetTypeRecord<FogScatteringNode>())
{
    m_title = "Fog scattering";
    FW_NODE_PROPERTY(m_skipSkyPixels);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_fogColor).group("Fog properties").editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_fogIntensity).group("Fog properties");
    FW_NODE_PROPERTY(m_fogDensity).group("Fog properties");
    FW_NODE_PROPERTY(m_fogDistanceStart).group("Fog properties");
    FW_NODE_PROPERTY(m_fogHeightStart).group("Fog properties");
    FW_NODE_PROPERTY(m_fogHeightEnd).group("Fog properties");
    FW_NODE_PROPERTY(m_sunColor).group("Sun properties").editor(&EditColorRGB);
    FW_NODE_PROPERTY(m_sunIntensity).group("Sun properties");
    FW_NODE_PROPERTY(m_sunAzimuth, -1.0f, 1.0f).group("Sun properties");
    FW_NODE_PROPERTY(m_sunElevation, -1.0f, 1.0f).group("Sun properties");
}

void FogScatteringNode::update(APIBase& runtime)
{
    Lighting::FogScattering* fog = synchronizeComponent(runtime);
    if (!fog)
        return;
    const float fogIntensity = std::fmax(m_fogIntensity, 0.0f);
    // Fog intensity scales the sun as well, so 0 blacks out both colours. With the default sun
    // intensity of 20, a fog intensity of 0.5 leaves 10 for the sun.
    const float sunIntensity = std::fmax(m_sunIntensity, 0.0f) * fogIntensity;
    fog->m_skipSkyPixels = m_skipSkyPixels;
    fog->m_blendAmount = ClampUnit(m_blendAmount);
    // Here the colour is limited before it is scaled, so the result may exceed 1, unlike the
    // reflections fallback. The sun colour below works the same way: the default red of 0.75 at
    // intensity 20 gives 15.
    for (int i = 0; i < 3; ++i)
        fog->m_fogColor[i] = ClampUnit(m_fogColor[i]) * fogIntensity;
    fog->m_fogDensity = std::fmax(m_fogDensity, 0.0f);
    fog->m_fogDistanceStart = std::fmax(m_fogDistanceStart, 0.0f);
    fog->m_fogHeightStart = m_fogHeightStart; // may lie below the ground
    // Keeps the end from falling below the start: a start of 5 with an end of 2 gives 5 for both.
    // It compares against the unmodified start because that is what the line above passes on.
    fog->m_fogHeightEnd = std::fmax(m_fogHeightEnd, m_fogHeightStart);
    for (int i = 0; i < 3; ++i)
        fog->m_sunColor[i] = ClampUnit(m_sunColor[i]) * sunIntensity;
    fog->m_sunElevation = ClampSigned(m_sunElevation);
    fog->m_sunAzimuth = ClampSigned(m_sunAzimuth);
}

// --- Per-light nodes -------------------------------------------------------------------------

LightShaftNode::LightShaftNode() : PerLightNode(GetTypeRecord<LightShaftNode>()) { m_title = "Light shaft"; }

// The node has no settings of its own, so matching its components to the connected lights is the
// whole update.
void LightShaftNode::update(APIBase& runtime) { synchronizeComponents(runtime); }

PhotonCasterNode::PhotonCasterNode() : PerLightNode(GetTypeRecord<PhotonCasterNode>())
{
    m_title = "Photon caster";
    m_description = "The photon caster node allows to cast photons from any light\r\n"
                    "in the scene in order to produce dynamic global illumination.\r\n\r\n"
                    "Note that directional lights aren't supported.";
    // The slider offers 1 to 3 bounces, while update accepts stored values up to kMaxBounceCount.
    FW_NODE_PROPERTY(m_bounceCount).editor(&EditUIntSlider, const_cast<SliderRange*>(&kBounceSlider));
    FW_NODE_PROPERTY(m_photonCount)
        .help("The number of photons to be shot from this light.\r\n\r\n"
              "Shooting more photons results in a higher ray-tracing workload\r\n"
              "but a generally more detailed global illumination.\r\n"
              "Make sure to reduce/increase the photon size accordingly when\r\n"
              "increasing/reducing the number of traced photons respectively.")
        .editor(&EditPhotonCount);
    FW_NODE_PROPERTY(m_photonSize)
        .help("The radius of an individual photon for casting illumination.\r\n\r\n"
              "Higher photon sizes reduce the amount of noise in the image\r\n"
              "but at the expense of losing details in the global illumination.\r\n"
              "A good balance can be struck by setting the photon size just\r\n"
              "at the limit where the denoiser can still clean up the image.\r\n\r\n"
              "A lower photon size also typically yields better performance.");
    FW_NODE_PROPERTY(m_photonIntensity)
        .help("The intensity of an individual photon's illumination.\r\n\r\n"
              "Use this to strengthen or reduce the global illumination\r\n"
              "component in a scene.");
    FW_NODE_PROPERTY(m_bounceMultiplier);
}

void PhotonCasterNode::update(APIBase& runtime)
{
    // Has to run before the loop below, which dereferences the component of every map entry
    // without a null check and should reach the lights connected this frame.
    synchronizeComponents(runtime);
    // Only the top is limited: 20 becomes 16, and a stored 0 stays 0. The photon count on the next
    // line has a floor too, so 0 becomes 1.
    const UInt32 bounceCount = std::min(m_bounceCount, kMaxBounceCount);
    const UInt32 photonCount = std::clamp<UInt32>(m_photonCount, 1, kMaxPhotonCount);
    for (auto& [handle, bound] : m_components)
    {
        // Every light receives the full settings; the photon count is not divided among them.
        // Three connected lights at 100000 photons ask for 300000 in total.
        Lighting::PhotonMapping& photons = *bound.m_component;
        photons.m_bounceCount = bounceCount;
        photons.m_photonCount = photonCount;
        // The radius gets a small positive floor, so zero, negative and NaN sizes never reach the
        // component as 0. The intensity and multiplier below may be 0.
        photons.m_photonSize = std::fmax(m_photonSize, 0.000001f);
        photons.m_photonIntensity = std::fmax(m_photonIntensity, 0.0f);
        photons.m_bounceMultiplier = std::fmax(m_bounceMultiplier, 0.0f);
    }
}

// --- Ray-traced GI ---------------------------------------------------------------------------

RaytracedGINode::RaytracedGINode() : SceneLightingNode(GetTypeRecord<RaytracedGINode>())
{
    m_title = "Raytraced GI";
    m_isExclusive = true;
    FW_NODE_PROPERTY(m_mode).combo(Enumerations::RaytracedGIMode);
    FW_NODE_PROPERTY(m_samplingMode)
        .help("The raytracing sampling mode.\r\n\r\n"
              "Increasing the sampling mode increases the quality but\r\n"
              "also the number of rays being traced, which can have a\r\n"
              "severe impact on performance.")
        .combo(Enumerations::RaytracedGISamplingMode);
    FW_NODE_PROPERTY(m_debugMode).flags(NODE_PROPERTY_FLAG_NO_UNDO).editor(&EditDebugMode);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_rayPushoff);
    FW_NODE_PROPERTY(m_stabilizeLighting, 0.0f, 1.0f)
        .help("The amount of lighting stabilization.\r\n\r\n"
              "Higher values will yield more stable indirect lighting at\r\n"
              "the cost of an increased latency to lighting changes.\r\n"
              "Lower values will make the lighting more responsive to\r\n"
              "changes at the expense of overall image stability.");
    FW_NODE_PROPERTY(m_ignoredLights).help(kIgnoredLightsHelp);
}

void RaytracedGINode::update(APIBase& runtime)
{
    // GatherLinkedLights appends, so last frame's references must go first or the list would grow
    // with every update.
    m_ignoredLightObjects.clear();
    Lighting::RaytracedGI* gi = synchronizeComponent(runtime);
    // Runs before the null check so that the node's own list follows its links even in a frame
    // when it has no component.
    Internal::GatherLinkedLights(runtime, m_ignoredLights, m_ignoredLightObjects);
    if (!gi)
        return;
    // Modes pass unchanged: the component checks them before it sizes anything.
    gi->m_mode = m_mode;
    gi->m_rayPushoff = m_rayPushoff;
    gi->m_samplingMode = m_samplingMode;
    // The component lives on between frames and still holds the previous list; clearing it drops
    // lights that are no longer linked and prevents duplicates.
    gi->m_ignoredLights.clear();
    for (const ObjectRef<Light>& light : m_ignoredLightObjects)
        gi->m_ignoredLights.pushBack(light);
    gi->m_blendAmount = ClampUnit(m_blendAmount);
    // One stored mode is split into two flags, so at most one debug view is on, and a value that
    // matches neither mode turns both off.
    gi->m_debugHashCells = m_debugMode == DEBUG_MODE_HASH_CELLS;
    gi->m_debugScreenProbes = m_debugMode == DEBUG_MODE_SCREEN_PROBES;
    gi->m_stabilizeLighting = ClampUnit(m_stabilizeLighting);
}

bool RaytracedGINode::EditDebugMode(APIBase*, void* value, void*)
{
    Int32& mode = *static_cast<Int32*>(value);
    // Both buttons are submitted on every call, even after the first was pressed; returning early
    // would make the second vanish for that frame.
    bool pressed = false;
    if (ImGui::Button("Screen probes"))
    {
        mode = Internal::ToggleDebugMode(mode, DEBUG_MODE_SCREEN_PROBES, DEBUG_MODE_NONE);
        pressed = true;
    }
    // A fixed offset from the window's left edge, so the second button's position does not depend
    // on the width of the first.
    ImGui::SameLine(114.0f);
    if (ImGui::Button("Hash cells"))
    {
        mode = Internal::ToggleDebugMode(mode, DEBUG_MODE_HASH_CELLS, DEBUG_MODE_NONE);
        pressed = true;
    }
    // A press always means a change, since the toggle never returns the mode it was given.
    return pressed;
}

// The binary search relies on kPhotonCounts being ascending. A stored 3000 finds 5000 at index 5;
// 6000000 finds nothing and falls back to the last index, 14.
UInt32 PhotonCasterNode::GetPhotonCountItem(UInt32 stored)
{
    const UInt32* first = std::lower_bound(std::begin(kPhotonCounts), std::end(kPhotonCounts), stored);
    return first == std::end(kPhotonCounts) ? UInt32(std::size(kPhotonCounts) - 1)
                                            : UInt32(first - std::begin(kPhotonCounts));
}

bool PhotonCasterNode::EditPhotonCount(APIBase*, void* value, void*)
{
    UInt32& stored = *static_cast<UInt32*>(value);
    char preview[16];
    // The preview is the nearest item upwards, not the stored number: 3000 reads 5'000. Drawing it
    // leaves the property unchanged.
    Internal::FormatGroupedCount(kPhotonCounts[GetPhotonCountItem(stored)], preview);
    // ImGui requires EndCombo only when BeginCombo returned true, so a closed combo leaves here
    // without it.
    if (!ImGui::BeginCombo("", preview))
        return false;
    bool changed = false;
    for (UInt32 count : kPhotonCounts)
    {
        char item[16];
        Internal::FormatGroupedCount(count, item);
        // An item is highlighted only on an exact match. With 3000 stored none is, and picking
        // 5'000 still counts as a change although the preview already showed it; picking the
        // stored count again does not.
        if (ImGui::Selectable(item, count == stored) && count != stored)
        {
            stored = count;
            changed = true;
        }
    }
    ImGui::EndCombo();
    return changed;
}
} // namespace Framework::Runtime

namespace Framework
{
// Registers the concrete node classes. LightingComponentNodeBase has a type record in the header
// but no factory here.
FW_REGISTER_NODE_FACTORY(Runtime::SSAONode);
FW_REGISTER_NODE_FACTORY(Runtime::SSRNode);
FW_REGISTER_NODE_FACTORY(Runtime::FogScatteringNode);
FW_REGISTER_NODE_FACTORY(Runtime::LightShaftNode);
FW_REGISTER_NODE_FACTORY(Runtime::PhotonCasterNode);
FW_REGISTER_NODE_FACTORY(Runtime::RaytracedGINode);
} // namespace Framework
