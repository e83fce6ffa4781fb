#pragma once

#include "Framework/Runtime/Node.h"
#include "Framework/Runtime/Internal/CodeNodeCommon.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Scripting/Script.h"

#include <glm/vec4.hpp>

namespace Framework::Runtime
{
// A node that computes one vec4 per frame and blends it into properties of other nodes whose
// modifier input lists it. Its update slot runs only from EvaluateModifiers, at most once a frame.
class ModifierNodeBase : public NodeBase
{
public:
    enum Operation : UInt32
    {
        OPERATION_ADD = 0,
        OPERATION_SUBTRACT = 1,
        OPERATION_MULTIPLY = 2,
        OPERATION_REPLACE = 3,
    };

    explicit ModifierNodeBase(const TypeRecord* typeRecord);

    // Blends m_output into `count` float components of a property value.
    void blendInto(float* value, UInt32 count) const;

    UInt32 m_cycleFlags = 0;     // bit 0: reached again while being evaluated; never cleared
    Int32 m_evaluationState = 0; // 0 not evaluated in this frame, 1 being evaluated, 2 evaluated
    UInt32 m_readyFrame = 0;     // the ModifierFrame stamp it was last made ready in
    bool m_isLeftOut = false;    // no output this frame: it blends into nothing
    // Its output this frame is not finite and it told why: a property it drives keeps its last
    // finite value in the components it blends, and says nothing of its own.
    bool m_isOutputRefused = false;
    NodeConnector m_ownConnector{NODE_SYSTEM_COUNT, CONNECTOR_MODE_ROOT};
    UInt32 m_channels = 15;
    float m_blendAmount = 1.0f;
    Operation m_operation = OPERATION_ADD;
    glm::vec4 m_output{0.0f};
};

// One frame of the frame update as the walk sees it. A modifier reached for the first time in the
// frame, whichever layer holds it and whether or not that layer runs, is handed to `m_ready`,
// which resets it and readies its properties in the layer pass that reached it (or leaves it out
// of the frame, in state 2), and is then evaluated there at that pass's time: it never hands on
// what it gave in another frame, and later passes of the frame take the output it gave.
struct ModifierFrame
{
    UInt32 m_stamp = 0; // never 0 for a frame
    void (*m_ready)(APIBase& runtime, Node& modifier) = nullptr;
};

// Blends the modifiers listed by the node's modifier inputs into those properties, evaluating
// each modifier (and, first, the modifiers feeding it) at most once per frame. Without a frame the
// modifiers' states are the caller's to reset.
void EvaluateModifiers(APIBase& runtime, NodeBase* node, const ModifierFrame& frame = {});
// The reset of one modifier node before a frame evaluates it: state 0, output zero.
void ResetModifier(ModifierNodeBase& modifier);

class CombinerNode : public ModifierNodeBase
{
public:
    enum CombineMode : UInt32
    {
        COMBINE_MODE_ADD = 0,
        COMBINE_MODE_ADD_SATURATE = 1,
        COMBINE_MODE_SUBTRACT = 2,
        COMBINE_MODE_SUBTRACT_SATURATE = 3,
        COMBINE_MODE_MULTIPLY = 4,
        COMBINE_MODE_DIVIDE = 5,
        COMBINE_MODE_MIN = 6,
        COMBINE_MODE_MAX = 7,
        COMBINE_MODE_MIX = 8,
    };

    CombinerNode();
    void update(APIBase& runtime) override;

    CombineMode m_combineMode = COMBINE_MODE_MIX;
    glm::vec4 m_value1{0.0f};
    glm::vec4 m_value2{0.0f};
    float m_mixAmount = 0.5f;
};

class BeatModifierNode : public ModifierNodeBase
{
public:
    struct Function // shows the pulse curve in the panel; holds no value
    {
    };

    BeatModifierNode();
    void update(APIBase& runtime) override;
    float evaluate(float t) const;

    float m_bpm = 80.0f;
    float m_attack = 0.1f;
    float m_decay = 1.0f;
    float m_offset = 0.0f;
    float m_sharpness = 0.0f;
    float m_amplitude = 1.0f;
    Function m_function;
};

class CodeModifierNode : public ModifierNodeBase
{
public:
    CodeModifierNode();
    ~CodeModifierNode();
    // Runs the evaluation script with T and V and outputs V. A script that ran out of its time is
    // left out until its text changes; a V that is not a vector of finite numbers is refused, the
    // output not finite (what it drives keeps its last finite value). Each is told once per text.
    void update(APIBase& runtime) override;

    AssetRef<ASSET_TYPE_SCRIPT> m_script;
    Scripting::Script m_evaluationScript;
    Internal::CodeNodeCommon m_code;
    UInt32 m_timeBudgetMilliseconds = Scripting::Internal::kScriptTimeBudgetMilliseconds; // for one run
    UInt64 m_timedOutScript = 0; // the id of the text that ran out of its time; 0 none
    UInt64 m_refusalToldScript = 0; // the id of the text whose refused V was told; 0 none
};

class MathModifierNode : public ModifierNodeBase
{
public:
    enum Function : UInt32
    {
        FUNCTION_SINE = 0,
        FUNCTION_COSINE = 1,
        FUNCTION_PERLIN_NOISE = 2,
    };

    MathModifierNode();
    void update(APIBase& runtime) override;
    float evaluate(float t) const;
    // Reshuffles the permutation table from `seed` when it was last shuffled from another one.
    void seedNoise(Int32 seed);
    double noise(double x, double y, double z) const;

    UInt8 m_permutation[256];
    Int32 m_permutationSeed = -1;
    float m_amplitude = 1.0f;
    float m_phaseShift = 0.0f;
    float m_verticalShift = 0.0f;
    float m_powerRemap = 1.0f;
    float m_wavelength = 50.0f;
    Function m_function = FUNCTION_SINE;
    bool m_absolute = false;
};

class RampModifierNode : public ModifierNodeBase
{
public:
    struct Function // shows the ramp curve in the panel; holds no value
    {
    };

    RampModifierNode();
    void update(APIBase& runtime) override;
    float evaluate(float t) const;

    float m_amplitude = 1.0f;
    float m_gain = 2.0f;
    float m_startFrame = 0.0f;
    float m_endFrame = 100.0f;
    Function m_function;
};

class TimeModifierNode : public ModifierNodeBase
{
public:
    enum UpdateMode : UInt32
    {
        UPDATE_MODE_DELTA = 0,
        UPDATE_MODE_FRAME = 1,
    };

    TimeModifierNode();
    void update(APIBase& runtime) override;

    UpdateMode m_updateMode = UPDATE_MODE_DELTA;
    float m_scale = 1.0f;
    float m_offset = 0.0f;
    float m_previousTime = 0.0f;
    float m_accumulated = 0.0f;
    UInt32 m_previousMode = 2; // 2: has not run yet
};

class ClampModifierNode : public ModifierNodeBase
{
public:
    ClampModifierNode();
    void update(APIBase& runtime) override;

    glm::vec4 m_value{0.0f};
    float m_clampMin = 0.0f;
    float m_clampMax = 1.0f;
};

class ColorModifierNode : public ModifierNodeBase
{
public:
    static constexpr UInt32 MAX_COLORS = kMaxRampColors;

    ColorModifierNode();
    void update(APIBase& runtime) override;
    // Clamps to 1..8, shows the colours in use and hides the others (dropping their keyframes
    // and modifier inputs).
    void setColorCount(UInt32 count);

    float m_colorIndex = 0.0f;
    UInt32 m_colorCount = 1;
    glm::vec4 m_colors[MAX_COLORS];
};

class SwizzleModifierNode : public ModifierNodeBase
{
public:
    SwizzleModifierNode();
    void update(APIBase& runtime) override;

    glm::vec4 m_value{0.0f};
    glm::uvec4 m_channelIndices{0, 1, 2, 3};
};

class ConstantModifierNode : public ModifierNodeBase
{
public:
    ConstantModifierNode();
    void update(APIBase& runtime) override;

    glm::vec4 m_value{0.0f};
};

class QuantizeModifierNode : public ModifierNodeBase
{
public:
    QuantizeModifierNode();
    void update(APIBase& runtime) override;

    glm::vec4 m_value{0.0f};
    float m_quantizeScale = 1.0f;
};
} // namespace Framework::Runtime

namespace Framework
{
FW_TYPE_RECORD(Runtime::ModifierNodeBase);
FW_TYPE_RECORD(Runtime::CombinerNode);
FW_TYPE_RECORD(Runtime::BeatModifierNode);
FW_TYPE_RECORD(Runtime::CodeModifierNode);
FW_TYPE_RECORD(Runtime::MathModifierNode);
FW_TYPE_RECORD(Runtime::RampModifierNode);
FW_TYPE_RECORD(Runtime::TimeModifierNode);
FW_TYPE_RECORD(Runtime::ClampModifierNode);
FW_TYPE_RECORD(Runtime::ColorModifierNode);
FW_TYPE_RECORD(Runtime::SwizzleModifierNode);
FW_TYPE_RECORD(Runtime::ConstantModifierNode);
FW_TYPE_RECORD(Runtime::QuantizeModifierNode);
FW_ENUM_TYPE_RECORD(Runtime::ModifierNodeBase::Operation);
FW_ENUM_TYPE_RECORD(Runtime::CombinerNode::CombineMode);
FW_ENUM_TYPE_RECORD(Runtime::MathModifierNode::Function);
FW_ENUM_TYPE_RECORD(Runtime::TimeModifierNode::UpdateMode);
FW_TYPE_RECORD(Runtime::BeatModifierNode::Function);
FW_TYPE_RECORD(Runtime::RampModifierNode::Function);
} // namespace Framework
