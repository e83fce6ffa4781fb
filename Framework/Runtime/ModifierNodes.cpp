/*
 * Modifiers compute a four-component output and blend it into the numeric properties of the nodes
 * they are connected to. EvaluateModifiers drives this: for each connected modifier it first
 * evaluates the modifiers feeding that modifier's own inputs, then runs its update, then lets
 * blendInto mix the output into the property. The evaluation state lets a modifier shared by
 * several properties run once and stops endless recursion, until ResetModifier clears it. Beat,
 * math and ramp modifiers keep their curve in a const evaluate, which both update and the editor
 * plots call, so the plot uses the same formula as the output.
 */
#include "Framework/Runtime/ModifierNodes.h"

#include "Framework/Editing/Editing.h"
#include "Framework/Hash.h"
#include "Framework/NodeFactory.h"
#include "Framework/OS.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/SystemBase.h"

#include <glm/common.hpp>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace Framework::Runtime
{
namespace
{
// The inputs of combining modifiers: kept out of the panel, driven by other modifiers.
constexpr UInt32 kModifierInput = NODE_PROPERTY_FLAG_HIDDEN | NODE_PROPERTY_FLAG_MODIFIER_INPUT;

float Time(const APIBase& runtime)
{
    // The unit is frames, not seconds, which is why the rates below divide by 24 or 1440.
    return static_cast<float>(runtime.m_currentFrame);
}

// Symmetric S-curve through (0.5, 0.5): 0.5 (2x)^g below the midpoint, mirrored above it.
float SCurve(float x, float exponent)
{
    // Only the distance to the nearer end is raised to the power: with exponent 2, x = 0.25 gives
    // 0.5 * 0.5^2 = 0.125 and x = 0.75 gives 0.875. Exponent 1 returns x itself. x must lie in
    // 0..1, since outside it the base turns negative and pow gives NaN for fractional exponents.
    const float k = 0.5f * std::pow(2.0f * std::min(x, 1.0f - x), exponent);
    return x < 0.5f ? k : 1.0f - k;
}

// Gradient of Perlin's improved-noise reference on the low four bits of a corner hash.
double Gradient(int hash, double x, double y, double z)
{
    const int h = hash & 15;
    const double u = h < 8 ? x : y;
    const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    // Bits 0 and 1 flip the signs of the two chosen coordinates. Hash 14 picks u = y and v = x,
    // keeps u and negates v, giving y - x.
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

// The quintic has zero first and second derivatives at 0 and 1, so the noise stays smooth where
// one lattice cell meets the next. Fade(0.5) is 0.125 * 4 = 0.5.
double Fade(double t)
{
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// The weight comes first here, unlike in Mix, which takes it last.
double Lerp(double t, double a, double b)
{
    return a + t * (b - a);
}

// The math modifier's noise follows its node id, so two nodes of one project differ.
void SeedNoiseFromOwner(MathModifierNode& node)
{
    // Only the noise reads the permutation table, so other functions skip the seeding. Calling
    // this on every update is cheap because seedNoise returns at once for an unchanged seed.
    if (node.m_function == MathModifierNode::FUNCTION_PERLIN_NOISE)
        node.seedNoise(static_cast<Int32>(node.m_ownerNode ? node.m_ownerNode->m_id : INVALID_ID));
}

// Float to int for display: truncated, saturated, NaN as 0.
Int32 ToDisplayInt(double value)
{
    // NaN is the one value unequal to itself. It would pass through the clamp below, and
    // converting it to an integer is undefined.
    if (!(value == value))
        return 0;
    // Both limits are exact in a double, so the cast stays in range: -2.7 gives -2 and 1e12 gives
    // 2147483647.
    return static_cast<Int32>(std::clamp(std::trunc(value), double(INT32_MIN), double(INT32_MAX)));
}

// Looks at the layer's first range only. A node without a layer, or whose layer has no range, gets
// 0.
Int32 GetLayerStart(const APIBase& runtime, const NodeBase& node)
{
    const Layer* layer = runtime.findNodeLayer(node.m_ownerNode);
    return layer != nullptr && layer->m_rangeCount > 0 ? layer->getRange(0).m_start : 0;
}

// Vertical range of a plot that goes from 0 to the amplitude, at least 1 tall.
void GetAmplitudeRange(float amplitude, float& low, float& high)
{
    // An amplitude of 0.3 gives 0..1 and one of -3 gives -3..0, so small curves look small instead
    // of filling the plot.
    low = amplitude < 0.0f ? std::min(amplitude, -1.0f) : 0.0f;
    high = amplitude < 0.0f ? 0.0f : std::max(amplitude, 1.0f);
}

// 128 samples of a modifier's curve around the timeline's current frame, which is sample 31
// and marked by a vertical line at a quarter of the width. The plot changes nothing.
template <class N>
void PlotCurve(const APIBase& runtime, const N& node, float low, float high)
{
    constexpr int kSampleCount = 128;
    float samples[kSampleCount];
    // At frame 100 in a layer that starts at 40, the samples cover the layer-relative frames 29 to
    // 156, and sample 31 is frame 60.
    const double first = std::trunc(runtime.m_currentFrame) - GetLayerStart(runtime, node) - 31.0;
    for (int i = 0; i < kSampleCount; ++i)
        samples[i] = node.evaluate(static_cast<float>(first + i));
    ImGui::PlotLines("", samples, kSampleCount, 0, nullptr, low, high, ImVec2(ImGui::GetContentRegionAvail().x, 80.0f));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float x = min.x + (max.x - min.x) * 0.25f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), IM_COL32(255, 186, 0, 255), 1.0f);
}

// Draws only, so it reports no change. userData is the node itself, passed when the property is
// registered.
bool EditBeatFunction(APIBase* runtime, void*, void* userData)
{
    const auto& node = *static_cast<const BeatModifierNode*>(userData);
    float low = 0.0f, high = 0.0f;
    GetAmplitudeRange(node.m_amplitude, low, high);
    PlotCurve(*runtime, node, low, high);
    return false;
}

bool EditRampFunction(APIBase* runtime, void*, void* userData)
{
    const auto& node = *static_cast<const RampModifierNode*>(userData);
    float low = 0.0f, high = 0.0f;
    GetAmplitudeRange(node.m_amplitude, low, high);
    PlotCurve(*runtime, node, low, high);
    const double layerStart = GetLayerStart(*runtime, node);
    // Each end is truncated first and then added to the layer start as a double, so the sum can't
    // overflow before the outer call saturates it. A layer start of 40 and a start frame of 10.7
    // show 50.
    ImGui::Text("[%d, %d]", ToDisplayInt(layerStart + ToDisplayInt(node.m_startFrame)),
                ToDisplayInt(layerStart + ToDisplayInt(node.m_endFrame)));
    return false;
}

// The function is edited first and the noise seeded after it, so switching to noise plots this
// node's own table straight away. The plot spans at least one unit on either side of the vertical
// shift: amplitude 3 and shift 2 give -1..5.
bool EditMathFunction(APIBase* runtime, void* value, void* userData)
{
    auto& node = *static_cast<MathModifierNode*>(userData);
    const bool changed = EditEnumeration(runtime, value, const_cast<Enumeration*>(&Enumerations::MathModifierNodeFunction));
    SeedNoiseFromOwner(node);
    const float extent = std::max(std::fabs(node.m_amplitude), 1.0f);
    PlotCurve(*runtime, node, node.m_verticalShift - extent, node.m_verticalShift + extent);
    return changed;
}

bool EditColorCount(APIBase*, void*, void* userData)
{
    auto& node = *static_cast<ColorModifierNode*>(userData);
    return EditRampColorCount(node, node.m_colorCount, node.m_colors);
}

bool EditChannelIndices(APIBase*, void* value, void*)
{
    static const UInt32 kFirst = 0;
    static const UInt32 kLast = 3;
    return ImGui::SliderScalarN("", ImGuiDataType_U32, value, 4, &kFirst, &kLast);
}
} // namespace

ModifierNodeBase::ModifierNodeBase(const TypeRecord* typeRecord)
    : NodeBase(*typeRecord, NODE_TYPE_COMPONENT, NODE_SYSTEM_MODIFIERS, m_ownConnector)
{
    // m_ownConnector is constructed after the base, which only stored its address.
    FW_NODE_PROPERTY(m_channels).help("The channels this modifier should be applied to.").editor(&EditChannelsRGBA);
    FW_NODE_PROPERTY(m_blendAmount, 0.0f, 1.0f).help("The amount of blending into the destination value.");
    FW_NODE_PROPERTY(m_operation)
        .help("The operation to be used to blend the output value.")
        .combo(Enumerations::ModifierNodeBaseOperation);
}

// Bit c of m_channels gates component c; a cleared bit leaves that component as it was. count may
// be at most 4, the width of m_output. With v = 2, m = 3 and an amount of 0.5, add gives 3.5,
// subtract 0.5, multiply 4 and replace 2.5.
void ModifierNodeBase::blendInto(float* value, UInt32 count) const
{
    const float a = std::fmax(0.0f, std::fmin(m_blendAmount, 1.0f)); // NaN gives 1
    for (UInt32 c = 0; c < count; ++c)
    {
        if (!(m_channels & (1u << c)))
            continue;
        const float v = value[c];
        const float m = m_output[c];
        switch (m_operation)
        {
        case OPERATION_ADD:
            value[c] = (v + m) * a + (1.0f - a) * v;
            break;
        case OPERATION_SUBTRACT:
            value[c] = (v - m) * a + (1.0f - a) * v;
            break;
        case OPERATION_MULTIPLY:
            value[c] = (v * m) * a + (1.0f - a) * v;
            break;
        case OPERATION_REPLACE:
            value[c] = (1.0f - a) * v + m * a;
            break;
        // An unknown operation leaves the value untouched.
        default:
            return;
        }
    }
}

// Makes the next EvaluateModifiers run the modifier's update again. State that must outlive a
// pass, such as the time modifier's accumulated value or the code modifier's timed-out script, is
// not touched here. With the output zeroed, a modifier met again in a cycle before its update has
// run blends zeros.
void ResetModifier(ModifierNodeBase& modifier)
{
    modifier.m_evaluationState = 0;
    modifier.m_output = glm::vec4(0.0f);
    modifier.m_isLeftOut = false;
    modifier.m_isOutputRefused = false;
}

// Applies the connected modifiers to every property of the node that accepts them, in place. It
// calls itself on each modifier, because a modifier is a node whose own inputs may be driven in
// the same way.
void EvaluateModifiers(APIBase& runtime, NodeBase* node, const ModifierFrame& frame)
{
    for (auto& [hash, record] : node->m_nodeProperties)
    {
        NodeConnector* connector = record.m_modifierConnector;
        if (!record.m_data || !(record.m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT) || !connector ||
            connector->m_idCount == 0)
            continue;
        // Other types take no modifiers, whatever their flags.
        const UInt32 componentCount = GetNumericComponentCount(record.m_type);
        // The order changes the result: from 1, adding 2 and then multiplying by 3 gives 9, while
        // the reverse gives 5.
        connector->sortByPriority(runtime);
        bool isToldByModifier = false;
        // The count is re-read at every step: nothing below may change it, but a modifier's own
        // walk touches other connectors only.
        for (UInt32 i = 0; i < connector->m_idCount; ++i)
        {
            Node* modifierRecord = runtime.findNode(connector->getId(i));
            NodeBase* instance = modifierRecord ? modifierRecord->m_instance : nullptr;
            // The system check is also what makes the static_cast below valid.
            if (!instance || !instance->m_isEnabled || instance->m_nodeSystem != NODE_SYSTEM_MODIFIERS)
                continue;
            auto* modifier = static_cast<ModifierNodeBase*>(instance);
            // A stamp of 0 turns the callback off. Otherwise it runs once per stamp for each
            // modifier, however many properties share it. The stamp is stored before the call, so
            // a callback that reaches this modifier again does not repeat it.
            if (frame.m_stamp != 0 && modifier->m_readyFrame != frame.m_stamp)
            {
                modifier->m_readyFrame = frame.m_stamp;
                frame.m_ready(runtime, *modifierRecord);
            }
            // State 1 means this modifier's evaluation is still running further up the call stack,
            // for example when A drives an input of B and B drives an input of A. Going down again
            // would never end.
            if (modifier->m_evaluationState == 1)
                modifier->m_cycleFlags |= 1u; // a cycle: blend what it holds now
            else if (modifier->m_evaluationState != 2)
            {
                // The state must be set before the recursion, or a cycle would not be noticed.
                // update comes after it, so it reads inputs that are already blended.
                modifier->m_evaluationState = 1;
                EvaluateModifiers(runtime, modifier, frame);
                modifier->update(runtime);
                modifier->m_evaluationState = 2;
            }
            // Tested only after the evaluation, because update is what decides it. A modifier left
            // out skips the blend, but the rest of the chain still applies.
            if (modifier->m_isLeftOut)
                continue;
            modifier->blendInto(static_cast<float*>(record.m_data), componentCount);
            isToldByModifier |= modifier->m_isOutputRefused;
        }
        // Checked once after the whole chain, not after each blend. The last argument is false
        // when a modifier has already dealt with reporting its refused output, so the property
        // does not report it again.
        NodeProperty::keepFinite(&record, componentCount, *node, !isToldByModifier);
    }
}

CombinerNode::CombinerNode() : ModifierNodeBase(&GetTypeRecord<CombinerNode>())
{
    m_title = "Combiner";
    m_description = "The combiner node allows to mix two input values or modifiers\r\ninto a single output.";
    FW_NODE_PROPERTY(m_combineMode)
        .help("The operation to be used to combine the input values.")
        .combo(Enumerations::CombinerNodeCombineMode);
    // The modifier-input flag makes EvaluateModifiers fill both values before update reads them.
    FW_NODE_PROPERTY(m_value1).help("The first value to be combined.").flags(kModifierInput);
    FW_NODE_PROPERTY(m_value2).help("The second value to be combined.").flags(kModifierInput);
    FW_NODE_PROPERTY(m_mixAmount, 0.0f, 1.0f)
        .help("The amount of interpolation in case mix() is used.\r\n\r\nA value of 0 will preserve m_value1 and "
              "discard m_value2.\r\nA value of 1 will preserve m_value2 and discard m_value1.");
}

void CombinerNode::update(APIBase&)
{
    const glm::vec4 a = m_value1;
    const glm::vec4 b = m_value2;
    switch (m_combineMode)
    {
    case COMBINE_MODE_ADD:
        m_output = a + b;
        break;
    case COMBINE_MODE_ADD_SATURATE:
        // Limits each component to 0..1: 0.7 + 0.6 gives 1, and in the subtracting variant 0.2 -
        // 0.5 gives 0.
        m_output = glm::min(glm::vec4(1.0f), glm::max(glm::vec4(0.0f), a + b));
        break;
    case COMBINE_MODE_SUBTRACT:
        m_output = a - b;
        break;
    case COMBINE_MODE_SUBTRACT_SATURATE:
        m_output = glm::min(glm::vec4(1.0f), glm::max(glm::vec4(0.0f), a - b));
        break;
    case COMBINE_MODE_MULTIPLY:
        m_output = a * b;
        break;
    case COMBINE_MODE_DIVIDE:
        m_output = a / b;
        // Replaces NaN, as from 0 / 0, with 0. A nonzero value over 0 stays infinite and is left
        // to the finite check on the driven property.
        for (int c = 0; c < 4; ++c)
            if (std::isnan(m_output[c]))
                m_output[c] = 0.0f;
        break;
    case COMBINE_MODE_MIN:
        m_output = glm::min(a, b);
        break;
    case COMBINE_MODE_MAX:
        m_output = glm::max(a, b);
        break;
    case COMBINE_MODE_MIX:
        m_output = Mix(a, b, m_mixAmount);
        break;
    default:
        m_output = glm::vec4(0.0f);
        break;
    }
}

BeatModifierNode::BeatModifierNode() : ModifierNodeBase(&GetTypeRecord<BeatModifierNode>())
{
    m_title = "Beat modifier";
    FW_NODE_PROPERTY(m_bpm);
    FW_NODE_PROPERTY(m_attack, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_decay, 0.0f, 1.0f);
    FW_NODE_PROPERTY(m_offset);
    FW_NODE_PROPERTY(m_sharpness);
    FW_NODE_PROPERTY(m_amplitude);
    FW_NODE_PROPERTY(m_function).editor(&EditBeatFunction, this).flags(NODE_PROPERTY_FLAG_NO_UNDO);
}

// The curve peaks at the start of each beat, falls over the decay part of the first half and rises
// again over the attack part at the end of the second half. At 120 bpm the rate is 240 / 1440 =
// 1/6, so a beat takes 12 frames. The clamp holds the rate at one unit per frame from 720 bpm on,
// and at 0 for a negative bpm.
float BeatModifierNode::evaluate(float t) const
{
    // 1440 frames per minute: a beat lasts 1440 / bpm frames and the phase runs 2 units per beat.
    const float rate = std::clamp(2.0f * m_bpm / 1440.0f, 0.0f, 1.0f);
    float phase = rate * (t + m_offset);
    // fmod keeps the sign of its argument, so negative phases are first moved up by whole beats:
    // -2.5 gains 2 * ceil(1.25) = 4 and becomes 1.5.
    if (phase < 0.0f)
        phase += 2.0f * std::ceil(-phase * 0.5f);
    const float c = std::fmod(phase, 2.0f);
    // u is the distance from the peak: with a decay of 0.5, c = 0.25 gives 0.5, and from c = 0.5
    // on the curve is at 0. The floor of 0.001 keeps a zero decay or attack from dividing by zero.
    const float u = c < 1.0f ? c / std::max(std::min(m_decay, 1.0f), 0.001f)
                             : (2.0f - c) / std::max(std::min(m_attack, 1.0f), 0.001f);
    const float w = std::clamp(1.0f - u, 0.0f, 1.0f);
    // exp2 is positive, so the exponent never drops below 1; a sharpness of 0 gives 2.
    return SCurve(w, std::exp2(m_sharpness) + 1.0f) * m_amplitude;
}

void BeatModifierNode::update(APIBase& runtime)
{
    m_output = glm::vec4(evaluate(Time(runtime)));
}

CodeModifierNode::CodeModifierNode()
    : ModifierNodeBase(&GetTypeRecord<CodeModifierNode>()),
      m_code("var speed = 0.2;\r\nvar v = Math.sin(T * speed);\r\n\r\nV = $V([v, v, v]);\r\n")
{
    m_title = "Code modifier";
    m_description = "The code modifier node allows to animate some\r\npropery by evaluating some JavaScript code.";
    m_usageNotes = "The script for a code modifier is executed over every property that is being modified.\r\n\r\n"
                   "These are the built-in variables:\r\n\r\n"
                   "T  - The currently evaluated frame (Number).\r\n"
                   "V  - The 3-wide output vector value (Object).\r\n\r\n"
                   "ZorvaEngine uses the Sylvester library for vector and matrix math.\r\n"
                   "See: https://github.com/jcoglan/sylvester\r\n";
    FW_NODE_PROPERTY(m_script).help("The script to be used for this node.");
    m_code.registerProperties(*this);
    // Bits 0 to 2 only: the script's V has three components and update sets the fourth to 0, which
    // would otherwise be blended into alpha.
    m_channels = 7;
}

CodeModifierNode::~CodeModifierNode()
{
    if (m_evaluationScript.m_id != 0)
        m_evaluationScript.destroy();
}

void CodeModifierNode::update(APIBase& runtime)
{
    // Cleared first, since each early return below sets only the flag it needs.
    m_isLeftOut = m_isOutputRefused = false;
    m_code.updateScriptSource(m_evaluationScript);
    // A script that ran out of its time once would cost as much on every frame: it stays out
    // until its text changes.
    const UInt64 id = m_evaluationScript.m_id;
    // Id 0 stands for no script, and a stored 0 for no timed-out script, so the two must not be
    // taken for a match.
    if (id != 0 && id == m_timedOutScript)
    {
        m_isLeftOut = true;
        return;
    }
    m_timedOutScript = 0;
    // A script whose V turns non-finite now and then, as one of T may, is told once per text.
    if (id != m_refusalToldScript)
        m_refusalToldScript = 0;
    const char* name = m_ownerNode != nullptr ? m_ownerNode->m_name : "";

    m_evaluationScript.m_parameters["T"].setNumber(static_cast<float>(runtime.m_currentFrame));
    // V starts at zero and exists before the run, so the lookup after the script has an entry to
    // find.
    Scripting::Value variables;
    variables["V"].setVector3(glm::vec4(0.0f));
    // The deadline is a point in time, not a duration. The budget is widened before the
    // multiplication because 5000 ms is already 5e9 ns, more than 32 bits hold.
    const UInt64 deadline = OS::GetMonotonicNanoseconds() + UInt64(m_timeBudgetMilliseconds) * 1000000u;
    bool refused = false;
    if (m_evaluationScript.execute(variables, deadline, &refused) == ERROR_CODE_TIMED_OUT)
    {
        m_timedOutScript = id;
        FW_WARN("Code modifier `%s': its script ran out of its %u ms and was stopped; the modifier is left out until "
                "its script changes",
                name, m_timeBudgetMilliseconds);
        m_isLeftOut = true;
        return;
    }
    if (refused)
    {
        if (m_refusalToldScript == 0)
            FW_WARN("Code modifier `%s': its script's V is not a vector of finite numbers; what it drives keeps its "
                    "last finite value on such frames (told once until its script changes)",
                    name);
        m_refusalToldScript = id;
        // Not finite, so the value it is blended into keeps its last finite value, like keyframes and
        // other modifiers that give such values; the property itself stays quiet.
        m_isOutputRefused = true;
        // NaN reaches every enabled channel whatever the blend amount, since 0 * NaN is still NaN.
        m_output = glm::vec4(std::numeric_limits<float>::quiet_NaN());
        return;
    }
    const float* v = variables.find("V")->m_payload;
    m_output = glm::vec4(v[0], v[1], v[2], 0.0f);
}

MathModifierNode::MathModifierNode() : ModifierNodeBase(&GetTypeRecord<MathModifierNode>())
{
    m_title = "Math modifier";
    // Gives the table contents before the first seeding; evaluate is const and can't fill it
    // itself.
    InitializePerlinPermutation(m_permutation);
    FW_NODE_PROPERTY(m_amplitude);
    FW_NODE_PROPERTY(m_phaseShift);
    FW_NODE_PROPERTY(m_verticalShift);
    FW_NODE_PROPERTY(m_powerRemap);
    FW_NODE_PROPERTY(m_wavelength);
    FW_NODE_PROPERTY(m_function).editor(&EditMathFunction, this);
    FW_NODE_PROPERTY(m_absolute);
}

void MathModifierNode::seedNoise(Int32 seed)
{
    if (seed == m_permutationSeed)
        return;
    // The raw generator output reduced by modulo, so every platform shuffles alike.
    std::mt19937 generator(static_cast<UInt32>(seed));
    // Restarting from the identity makes the table depend on the seed alone, not on the table it
    // replaces.
    for (UInt32 i = 0; i < 256; ++i)
        m_permutation[i] = static_cast<UInt8>(i);
    // A Fisher-Yates shuffle: entry i swaps with one of the entries 0 to i, so the table still
    // holds each value from 0 to 255 exactly once.
    for (UInt32 i = 1; i < 256; ++i)
        std::swap(m_permutation[i], m_permutation[generator() % (i + 1)]);
    m_permutationSeed = seed;
}

double MathModifierNode::noise(double x, double y, double z) const
{
    // The 256-entry table stands for the reference's doubled one: every index wraps.
    const auto p = [this](int i) { return static_cast<int>(m_permutation[i & 255]); };
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    // The mask wraps negative cells too: x = -0.25 has floor -1, hence cell 255, and a fraction of
    // 0.75.
    const int X = static_cast<int>(static_cast<long long>(fx) & 255);
    const int Y = static_cast<int>(static_cast<long long>(fy) & 255);
    const int Z = static_cast<int>(static_cast<long long>(fz) & 255);
    x -= fx;
    y -= fy;
    z -= fz;
    const double u = Fade(x), v = Fade(y), w = Fade(z);
    // A and B hash the two x sides of the cell, and AA, AB, BA and BB add y and z to them. The + 1
    // used with these below selects the far z side.
    const int A = (p(X) + Y) & 255, AA = (p(A) + Z) & 255, AB = (p(A + 1) + Z) & 255;
    const int B = (p(X + 1) + Y) & 255, BA = (p(B) + Z) & 255, BB = (p(B + 1) + Z) & 255;
    // Blends the eight corners along x, then y, then z. Each gradient takes the offset from its
    // own corner, hence the - 1 on the far sides. At whole coordinates the result is 0.
    return Lerp(w,
                Lerp(v, Lerp(u, Gradient(p(AA), x, y, z), Gradient(p(BA), x - 1, y, z)),
                     Lerp(u, Gradient(p(AB), x, y - 1, z), Gradient(p(BB), x - 1, y - 1, z))),
                Lerp(v, Lerp(u, Gradient(p(AA + 1), x, y, z - 1), Gradient(p(BA + 1), x - 1, y, z - 1)),
                     Lerp(u, Gradient(p(AB + 1), x, y - 1, z - 1), Gradient(p(BB + 1), x - 1, y - 1, z - 1))));
}

float MathModifierNode::evaluate(float t) const
{
    // Sine and cosine repeat every m_wavelength frames: with a wavelength of 24 and no phase
    // shift, frame 6 gives pi / 2, the peak of the sine.
    const float x = (6.2831855f / m_wavelength) * (t + m_phaseShift);
    float b = 0.0f;
    switch (m_function)
    {
    case FUNCTION_SINE:
        b = std::sin(x);
        break;
    case FUNCTION_COSINE:
        b = std::cos(x);
        break;
    case FUNCTION_PERLIN_NOISE:
        // The fractional y and z keep this line through the noise away from the lattice points,
        // where it is 0.
        b = static_cast<float>(noise(x, 0.12345, 0.34567));
        break;
    }
    // The power is applied to the magnitude and the sign put back, as pow of a negative base with
    // a fractional exponent is NaN: b = -0.25 with a remap of 0.5 gives -0.5. A remap of 0 gives a
    // square wave of 1 and -1, with b = 0 counted as negative.
    float r = std::pow(std::fabs(b), std::max(m_powerRemap, 0.0f)) * (b > 0.0f ? 1.0f : -1.0f);
    // Taken before amplitude and shift, so a negative amplitude still turns the curve downwards.
    if (m_absolute)
        r = std::fabs(r);
    return r * m_amplitude + m_verticalShift;
}

void MathModifierNode::update(APIBase& runtime)
{
    // Must precede evaluate, which reads the permutation table.
    SeedNoiseFromOwner(*this);
    m_output = glm::vec4(evaluate(Time(runtime)));
}

RampModifierNode::RampModifierNode() : ModifierNodeBase(&GetTypeRecord<RampModifierNode>())
{
    m_title = "Ramp modifier";
    m_description = "The ramp modifier node allows to have a value\r\ngoing from 0 to 1 according to a ramp function.";
    FW_NODE_PROPERTY(m_amplitude).help("The amplitude of the ramp function.");
    FW_NODE_PROPERTY(m_gain).help("The gain factor for the ramp function.");
    FW_NODE_PROPERTY(m_startFrame)
        .help("The frame to start the ramp function.\r\n\r\nNote this frame is relative to the start of the "
              "layer\r\n(0 being the first frame in the layer).");
    FW_NODE_PROPERTY(m_endFrame)
        .help("The frame to end the ramp function.\r\n\r\nNote this frame is relative to the start of the "
              "layer\r\n(0 being the first frame in the layer).");
    FW_NODE_PROPERTY(m_function).editor(&EditRampFunction, this).flags(NODE_PROPERTY_FLAG_NO_UNDO);
}

float RampModifierNode::evaluate(float t) const
{
    // From frame 10 to 30, t = 15 gives x = 0.25, and a gain of 2 turns that into 0.125. The
    // minimum length of 1 makes equal or reversed frames a one-frame ramp from the start frame
    // instead of a division by zero.
    const float x = std::clamp((t - m_startFrame) / std::max(m_endFrame - m_startFrame, 1.0f), 0.0f, 1.0f);
    return SCurve(x, std::max(m_gain, 0.0f)) * m_amplitude;
}

void RampModifierNode::update(APIBase& runtime)
{
    m_output = glm::vec4(evaluate(Time(runtime)));
}

TimeModifierNode::TimeModifierNode() : ModifierNodeBase(&GetTypeRecord<TimeModifierNode>())
{
    m_title = "Time modifier";
    m_description = "The time modifier node allows to continuously increment\r\nthe modified value by a given amount "
                    "each frame.";
    FW_NODE_PROPERTY(m_updateMode).combo(Enumerations::TimeModifierNodeUpdateMode);
    FW_NODE_PROPERTY(m_scale);
    FW_NODE_PROPERTY(m_offset);
}

void TimeModifierNode::update(APIBase& runtime)
{
    const float t = Time(runtime);
    // With no usable previous frame, or after a jump backwards, delta mode starts again from the
    // value frame mode would give.
    const bool restart = m_previousMode == 2 || System::TimeGoesBack(t - m_previousTime);
    switch (m_updateMode)
    {
    case UPDATE_MODE_FRAME:
        m_accumulated = t * m_scale / 24.0f;
        break;
    // With scale 1 up to frame 48 the value is 2; at scale 2 from there, frame 72 gives 2 + 24 * 2
    // / 24 = 4, where frame mode would jump to 6.
    case UPDATE_MODE_DELTA:
        // Integrated, so a changing scale changes the rate from this frame on.
        m_accumulated = restart ? t * m_scale / 24.0f : m_accumulated + (t - m_previousTime) * m_scale / 24.0f;
        break;
    default:
        m_accumulated = 0.0f;
        break;
    }
    // Stored in every mode, so a switch from frame to delta mode carries on from the current
    // value. The offset is added to the output only and never accumulates.
    m_previousTime = t;
    m_previousMode = m_updateMode;
    m_output = glm::vec4(m_accumulated + m_offset);
}

ClampModifierNode::ClampModifierNode() : ModifierNodeBase(&GetTypeRecord<ClampModifierNode>())
{
    m_title = "Clamp modifier";
    m_description = "The clamp modifier node allows to limit the input value\r\nto the specified min/max range.";
    FW_NODE_PROPERTY(m_value).help("The value to be clamped.").flags(kModifierInput);
    FW_NODE_PROPERTY(m_clampMin).help("The minimum value for clamping.");
    FW_NODE_PROPERTY(m_clampMax).help("The maximum value for clamping.");
}

void ClampModifierNode::update(APIBase&)
{
    // The maximum is applied last, so it wins when the limits are crossed: a minimum of 5 and a
    // maximum of 2 give 2.
    m_output = glm::min(glm::vec4(m_clampMax), glm::max(glm::vec4(m_clampMin), m_value));
}

ColorModifierNode::ColorModifierNode() : ModifierNodeBase(&GetTypeRecord<ColorModifierNode>())
{
    m_title = "Color modifier";
    m_description = "The color modifier node allows to pick an RGBA color\r\nto modify a given set of properties.";
    m_operation = OPERATION_MULTIPLY;
    FW_NODE_PROPERTY(m_colorIndex, 0.0f, 1.0f).help("The amount of color interpolation.");
    FW_NODE_PROPERTY(m_colorCount).help("The number of colors making up the ramp.").editor(&EditColorCount, this);
    DeclareRampColors(*this, m_colors, m_colorCount);
}

void ColorModifierNode::setColorCount(UInt32 count) { SetRampColorCount(*this, m_colorCount, count); }

void ColorModifierNode::update(APIBase&)
{
    const float s = std::clamp(m_colorIndex, 0.0f, 1.0f);
    const UInt32 n = m_colorCount;
    if (n == 1)
        m_output = m_colors[0];
    // A single color has been copied above and needs no blend. Counts of 0 or beyond the array
    // leave the output as it was.
    if (n < 2 || n > MAX_COLORS)
        return;
    const float segments = static_cast<float>(n - 1);
    UInt32 k = 0;
    // Finds the segment that holds s. With 4 colors and s = 0.5, k stops at 1, as 0.5 lies between
    // 1/3 and 2/3, and u becomes 0.5. The bound k + 2 < n keeps k + 1 a valid color at s = 1,
    // where u is 1.
    while (k + 2 < n && !(s < static_cast<float>(k + 1) / segments))
        ++k;
    const float u = (s - static_cast<float>(k) / segments) * segments;
    m_output = Mix(m_colors[k], m_colors[k + 1], u);
}

SwizzleModifierNode::SwizzleModifierNode() : ModifierNodeBase(&GetTypeRecord<SwizzleModifierNode>())
{
    m_title = "Swizzle modifier";
    FW_NODE_PROPERTY(m_value).help("The value to be swizzled.").flags(kModifierInput);
    FW_NODE_PROPERTY(m_channelIndices, 0, 3).help("The swizzling pattern to be used.").editor(&EditChannelIndices);
}

void SwizzleModifierNode::update(APIBase&)
{
    // The indices 2, 1, 0, 3 swap the first and third components. Those above 3 read the last one,
    // so a stray index can't leave the vector.
    for (int i = 0; i < 4; ++i)
        m_output[i] = m_value[static_cast<int>(std::min(m_channelIndices[i], 3u))];
}

ConstantModifierNode::ConstantModifierNode() : ModifierNodeBase(&GetTypeRecord<ConstantModifierNode>())
{
    m_title = "Constant modifier";
    m_description = "The constant modifier node allows to modify\r\nsome properties based on some constant value.";
    FW_NODE_PROPERTY(m_value).help("The value to be used as a constant.");
}

void ConstantModifierNode::update(APIBase&)
{
    m_output = m_value;
}

QuantizeModifierNode::QuantizeModifierNode() : ModifierNodeBase(&GetTypeRecord<QuantizeModifierNode>())
{
    m_title = "Quantize modifier";
    FW_NODE_PROPERTY(m_value).help("The value to be quantized.").flags(kModifierInput);
    FW_NODE_PROPERTY(m_quantizeScale);
}

void QuantizeModifierNode::update(APIBase&)
{
    const float s = m_quantizeScale;
    // Rounds down, also below zero: with a scale of 0.25, 0.6 becomes 0.5 and -0.6 becomes -0.75.
    // A zero, negative or NaN scale fails the test and gives 0.
    m_output = s > 0.0f ? glm::floor(m_value / s) * s : glm::vec4(0.0f);
}
} // namespace Framework::Runtime

namespace Framework
{
// One entry for each modifier type defined above; the shared base has none.
FW_REGISTER_NODE_FACTORY(Runtime::CombinerNode);
FW_REGISTER_NODE_FACTORY(Runtime::BeatModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::CodeModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::MathModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::RampModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::TimeModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::ClampModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::ColorModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::SwizzleModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::ConstantModifierNode);
FW_REGISTER_NODE_FACTORY(Runtime::QuantizeModifierNode);
} // namespace Framework
