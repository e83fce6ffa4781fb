/*
 * Checks how modifier nodes compute their output and how that output is blended into the
 * properties of other nodes. The fixture's tests put nodes into layer 0 of a runtime and then take
 * one of two paths. One connects modifiers to a property and runs a whole evaluation pass, which
 * covers blending, priority order and cycles. The other calls a modifier's update directly at a
 * chosen frame and compares the raw output. Modifier state survives between direct updates, so the
 * order of calls inside a test matters. Two further subjects are the collection of generators in
 * priority order and the conversion between a camera and its transform.
 */
#include "Framework/Runtime/ModifierNodes.h"
#include "Framework/Runtime/NodeFamilyHelpers.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "RuntimeTestNodes.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>

namespace ZorvaTest
{
struct TestGeneratorNode : NodeBase
{
    // Defined further down, after the type record macro, because the definition asks for this
    // type's record.
    TestGeneratorNode();
};
} // namespace ZorvaTest

namespace Framework
{
// The string is the name that tests pass to add(), which hashes it to find the factory.
FW_NAMED_TYPE_RECORD(ZorvaTest::TestGeneratorNode, "Runtime::TestGeneratorNode");
}


// A component node of the generator system, which is what GatherGenerators is expected to select.
// TestComponentNode belongs to another system and serves as the counterexample.
ZorvaTest::TestGeneratorNode::TestGeneratorNode()
    : NodeBase(GetTypeRecord<TestGeneratorNode>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_GENERATORS)
{
}

namespace Framework
{
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestGeneratorNode);
} // namespace Framework

using namespace Framework;
using namespace Framework::Runtime;
using namespace ZorvaTest;

namespace
{
// Gives each test a runtime of its own, so node ids can be reused from one test to the next
// without meeting earlier nodes.
class Modifiers : public ::testing::Test
{
protected:
    // Must run before add(), whose createInstance looks a type up by the hash of its name.
    void SetUp() override { BuildTestNodeFactories(); }

    // Creates a node of the named type in layer 0 and returns its instance. The caller has to pass
    // a T that matches the type name, since the cast at the end is unchecked.
    template <typename T>
    T& add(UInt32 id, const char* type, float priority = 0.0f)
    {
        Node& node = *Runtime::Internal::Project::getOrCreateNode(m_runtime.m_project.m_nodes[0], id).first;
        node.m_id = id;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // can't be used in a function that returns a reference.
        EXPECT_TRUE(node.createInstance(HashName(type))) << type;
        node.m_instance->m_priority = priority;
        return *static_cast<T*>(node.m_instance);
    }

    // Lists `modifierId` in the modifier input of the node's property `name`.
    static void connect(NodeBase& node, const char* name, UInt32 modifierId)
    {
        // A property takes modifier input when it has both this flag and an id in its connector.
        // Setting one without the other leaves the property alone, as a test below shows.
        node.setPropertyFlags(name, NODE_PROPERTY_FLAG_MODIFIER_INPUT);
        node.getProperty(HashName(name)).m_modifierConnector->add(modifierId);
    }

    // Runs one full pass for the given node at the given frame. Blending writes into the
    // properties themselves, so a caller who wants the same starting values for a second pass has
    // to set them again.
    void evaluate(NodeBase& node, float frame = 0.0f)
    {
        // Modifiers in every layer are reset first, so that a second pass in one test computes
        // them afresh. The cycle test counts on this: its second pass needs A's output to be zero
        // again, not the 15 left by the first.
        for (auto& [layer, nodes] : m_runtime.m_project.m_nodes)
            for (auto& [id, record] : nodes)
                if (record.m_instance && record.m_instance->m_nodeSystem == NODE_SYSTEM_MODIFIERS)
                    ResetModifier(*static_cast<ModifierNodeBase*>(record.m_instance));
        // Set before the evaluation because time-driven modifiers read the current frame while
        // they update.
        m_runtime.m_currentFrame = frame;
        EvaluateModifiers(m_runtime, &node);
    }

    // Updates one modifier without EvaluateModifiers, so the result is the raw output before any
    // operation, amount or channel mask is applied. There is no reset here, so a modifier that
    // integrates over time continues from its previous call.
    template <typename T>
    glm::vec4 outputAt(T& modifier, float t)
    {
        m_runtime.m_currentFrame = t;
        modifier.update(m_runtime);
        return modifier.m_output;
    }

    API m_runtime;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs one source into one destination for each combination. The amount interpolates between the
// old value and the full result of the operation: ADD at 0.5 turns x = 2 into 2 + (3 - 2) x 0.5 =
// 2.5, and REPLACE at 0.5 gives 2 + (1 - 2) x 0.5 = 1.5.
TEST_F(Modifiers, BlendsByOperationAmountAndChannelMask)
{
    struct Case
    {
        // A plain integer, so that the table can hold 7, which is no valid operation.
        UInt32 operation;
        float amount;
        // One bit per channel: 1 is x, 2 is y, 4 is z and 8 is w. The mask 5 is therefore 1 + 4, x
        // and z.
        UInt32 channels;
        glm::vec4 expected; // destination (2, 4, 6, 8), modifier output (1, 2, 3, 4)
    };
    const Case cases[] = {
        {ModifierNodeBase::OPERATION_ADD, 1.0f, 15, {3, 6, 9, 12}},
        {ModifierNodeBase::OPERATION_SUBTRACT, 1.0f, 15, {1, 2, 3, 4}},
        {ModifierNodeBase::OPERATION_MULTIPLY, 1.0f, 15, {2, 8, 18, 32}},
        {ModifierNodeBase::OPERATION_REPLACE, 1.0f, 15, {1, 2, 3, 4}},
        {ModifierNodeBase::OPERATION_REPLACE, 0.5f, 15, {1.5f, 3, 4.5f, 6}},
        {ModifierNodeBase::OPERATION_ADD, 0.5f, 15, {2.5f, 5, 7.5f, 10}},
        {ModifierNodeBase::OPERATION_MULTIPLY, 0.0f, 15, {2, 4, 6, 8}},
        {ModifierNodeBase::OPERATION_REPLACE, 2.0f, 15, {1, 2, 3, 4}},   // above 1 acts as 1
        {ModifierNodeBase::OPERATION_REPLACE, -1.0f, 15, {2, 4, 6, 8}},  // below 0 acts as 0
        {ModifierNodeBase::OPERATION_REPLACE, kNaN, 15, {1, 2, 3, 4}},   // NaN acts as 1
        {7, 1.0f, 15, {2, 4, 6, 8}},                                     // unknown operation
        {ModifierNodeBase::OPERATION_ADD, 1.0f, 0, {2, 4, 6, 8}},
        {ModifierNodeBase::OPERATION_ADD, 1.0f, 5, {3, 4, 9, 8}},        // x and z
        {ModifierNodeBase::OPERATION_REPLACE, 1.0f, 8, {2, 4, 6, 4}},    // w only
    };
    auto& destination = add<ConstantModifierNode>(1, "Runtime::ConstantModifierNode");
    auto& source = add<ConstantModifierNode>(2, "Runtime::ConstantModifierNode");
    connect(destination, "m_value", 2);
    source.m_value = {1, 2, 3, 4};
    for (const Case& c : cases)
    {
        // The previous case has changed this value in place. Without the restore, the second case
        // would start from (3, 6, 9, 12).
        destination.m_value = {2, 4, 6, 8};
        source.m_operation = static_cast<ModifierNodeBase::Operation>(c.operation);
        source.m_blendAmount = c.amount;
        source.m_channels = c.channels;
        evaluate(destination);
        EXPECT_EQ(destination.m_value, c.expected) << "operation " << c.operation << " amount " << c.amount
                                                    << " channels " << c.channels;
    }
}

// A mask bit counts only where the property has that component. The unsigned property is connected
// as well, to show that a full mask still leaves it at 3.
TEST_F(Modifiers, BlendTouchesOnlyTheComponentsOfNumericTypes)
{
    auto& entity = add<TestEntityNode>(1, "Runtime::TestEntityNode");
    auto& source = add<ConstantModifierNode>(2, "Runtime::ConstantModifierNode");
    source.m_value = {1, 2, 3, 4};
    connect(entity, "m_intensity", 2); // float: x only
    connect(entity, "m_color", 2);     // vec3: x, y, z
    connect(entity, "m_count", 2);     // unsigned: never changed
    entity.m_intensity = 1.0f;
    entity.m_color = {0, 0, 0};

    source.m_channels = 2; // y: a float has none
    evaluate(entity);
    EXPECT_EQ(entity.m_intensity, 1.0f);
    EXPECT_EQ(entity.m_color, glm::vec3(0, 2, 0));

    // The second pass adds on top of the first: the intensity becomes 1 + 1 = 2 and the colour (0
    // + 1, 2 + 2, 0 + 3) = (1, 4, 3).
    source.m_channels = 15;
    evaluate(entity);
    EXPECT_EQ(entity.m_intensity, 2.0f);
    EXPECT_EQ(entity.m_color, glm::vec3(1, 4, 3));
    EXPECT_EQ(entity.m_count, 3u);
}

TEST_F(Modifiers, PropertyTakesPartOnlyWithFlagAndConnectedModifier)
{
    auto& entity = add<TestEntityNode>(1, "Runtime::TestEntityNode");
    auto& source = add<ConstantModifierNode>(2, "Runtime::ConstantModifierNode");
    source.m_value = glm::vec4(5.0f);
    entity.setPropertyFlags("m_intensity", NODE_PROPERTY_FLAG_MODIFIER_INPUT); // flag, empty connector
    entity.getProperty(HashName("m_color")).m_modifierConnector->add(2);      // connector, no flag
    evaluate(entity);
    EXPECT_EQ(entity.m_intensity, 1.0f);
    EXPECT_EQ(entity.m_color, glm::vec3(0.5f));
    // State 0 means the modifier was not even evaluated; it isn't enough that the two properties
    // kept their values.
    EXPECT_EQ(source.m_evaluationState, 0);
}

TEST_F(Modifiers, AppliesByPriorityAndSkipsDeadOrDisabledOrForeignNodes)
{
    auto& entity = add<TestEntityNode>(1, "Runtime::TestEntityNode");
    auto& late = add<ConstantModifierNode>(2, "Runtime::ConstantModifierNode", 2.0f);
    auto& early = add<ConstantModifierNode>(3, "Runtime::ConstantModifierNode", 1.0f);
    auto& disabled = add<ConstantModifierNode>(4, "Runtime::ConstantModifierNode", 0.0f);
    // A component and no modifier, so it must be passed over although its id is connected. Id 99
    // below has no node at all.
    add<TestComponentNode>(5, "Runtime::TestComponentNode");
    late.m_value = glm::vec4(10.0f);
    late.m_operation = ModifierNodeBase::OPERATION_MULTIPLY;
    early.m_value = glm::vec4(2.0f);
    disabled.m_value = glm::vec4(100.0f);
    disabled.m_isEnabled = false;
    // The later modifier is connected first. Applied in connection order, the result would be 1 x
    // 10 + 2 = 12, so the expected 30 proves that the list was sorted.
    for (UInt32 id : {2u, 3u, 4u, 5u, 99u})
        connect(entity, "m_intensity", id);

    evaluate(entity);
    EXPECT_EQ(entity.m_intensity, 30.0f); // (1 + 2) x 10, not 1 x 10 + 2
    // The pass sorts the connector's own id list, so the new order can be read from it afterwards.
    const NodeConnector& connector = *entity.getProperty(HashName("m_intensity")).m_modifierConnector;
    EXPECT_EQ(connector.getId(connector.m_idCount - 1), 2u); // highest priority last
    EXPECT_EQ(disabled.m_evaluationState, 0);
}

TEST_F(Modifiers, CycleBlendsTheCurrentOutputAndSetsAStickyFlag)
{
    // A feeds B and B feeds A; the entity reaches A first.
    auto& entity = add<TestEntityNode>(1, "Runtime::TestEntityNode");
    auto& a = add<ConstantModifierNode>(2, "Runtime::ConstantModifierNode");
    auto& b = add<ConstantModifierNode>(3, "Runtime::ConstantModifierNode");
    auto& time = add<TimeModifierNode>(4, "Runtime::TimeModifierNode");
    connect(entity, "m_intensity", 2);
    connect(a, "m_value", 3);
    connect(b, "m_value", 2);
    connect(b, "m_value", 4); // evaluated once although two walks reach B
    connect(a, "m_value", 4);
    a.m_value = glm::vec4(1.0f);
    b.m_value = glm::vec4(10.0f);
    entity.m_intensity = 0.0f;

    // At 24 frames per second, frame 48 makes the time modifier put out 2.
    evaluate(entity, 48.0f);
    // B blends A's zero output, adds the time (2), outputs 12; A gets 1 + 12 + 2 = 15.
    EXPECT_EQ(b.m_output, glm::vec4(12.0f));
    EXPECT_EQ(a.m_output, glm::vec4(15.0f));
    EXPECT_EQ(entity.m_intensity, 15.0f);
    // The flag lands on A, the node the walk comes back to while A is still being evaluated. B
    // merely reads A's unfinished output and stays unmarked.
    EXPECT_EQ(a.m_cycleFlags, 1u);
    EXPECT_EQ(b.m_cycleFlags, 0u);
    // State 2 marks a modifier whose evaluation is complete.
    EXPECT_EQ(a.m_evaluationState, 2);
    EXPECT_EQ(time.m_evaluationState, 2);

    // The first pass left 15 in A's value and 12 in B's, so all the inputs are put back before the
    // pass is repeated.
    a.m_value = glm::vec4(1.0f);
    b.m_value = glm::vec4(10.0f);
    entity.m_intensity = 0.0f;
    evaluate(entity, 48.0f);
    EXPECT_EQ(a.m_cycleFlags, 1u); // never cleared
    EXPECT_EQ(entity.m_intensity, 15.0f);
}

TEST_F(Modifiers, CombinerQuantizeClampAndSwizzle)
{
    auto& combiner = add<CombinerNode>(1, "Runtime::CombinerNode");
    EXPECT_EQ(outputAt(combiner, 0), glm::vec4(0.0f));
    combiner.m_combineMode = CombinerNode::COMBINE_MODE_DIVIDE;
    combiner.m_value1 = {1, 0, -1, 0};
    combiner.m_value2 = {0, 0, 0, 2};
    // Zero divided by zero gives 0 here instead of NaN, while a nonzero value over zero keeps its
    // signed infinity.
    EXPECT_EQ(outputAt(combiner, 0), glm::vec4(kInf, 0, -kInf, 0));
    combiner.m_combineMode = CombinerNode::COMBINE_MODE_SUBTRACT_SATURATE;
    combiner.m_value1 = {2, 0.5f, -1, 1};
    combiner.m_value2 = {0, 0.25f, 0, 0};
    // The difference is held between 0 and 1: 2 - 0 becomes 1, 0.5 - 0.25 stays 0.25, and -1 - 0
    // becomes 0.
    EXPECT_EQ(outputAt(combiner, 0), glm::vec4(1, 0.25f, 0, 1));
    combiner.m_combineMode = CombinerNode::COMBINE_MODE_MIX;
    combiner.m_mixAmount = 2.0f; // not clamped
    // Mixing extrapolates past the second value: x is 2 + (0 - 2) x 2 = -2 and y is 0.5 + (0.25 -
    // 0.5) x 2 = 0.
    EXPECT_EQ(outputAt(combiner, 0), glm::vec4(-2, 0, 1, -1));
    // No such mode exists, and the output falls back to zero instead of keeping the last result.
    combiner.m_combineMode = static_cast<CombinerNode::CombineMode>(9);
    EXPECT_EQ(outputAt(combiner, 0), glm::vec4(0.0f));
    // The combiner sets this flag itself; the test has not connected anything to it.
    EXPECT_TRUE(combiner.getProperty(HashName("m_value1")).m_flags & NODE_PROPERTY_FLAG_MODIFIER_INPUT);

    auto& quantize = add<QuantizeModifierNode>(2, "Runtime::QuantizeModifierNode");
    quantize.m_quantizeScale = 0.5f;
    quantize.m_value = {1.26f, -0.1f, 0.5f, -0.5f};
    // Rounds down to a multiple of the step, also below zero: 1.26 / 0.5 = 2.52 goes to 2 and
    // gives 1.0, while -0.1 / 0.5 = -0.2 goes to -1 and gives -0.5. Exact multiples are unchanged.
    EXPECT_EQ(outputAt(quantize, 0), glm::vec4(1.0f, -0.5f, 0.5f, -0.5f));
    // A step of zero or less can't form a grid, so the output is zero.
    for (float step : {0.0f, -1.0f})
    {
        quantize.m_quantizeScale = step;
        EXPECT_EQ(outputAt(quantize, 0), glm::vec4(0.0f)) << step;
    }

    auto& clamp = add<ClampModifierNode>(3, "Runtime::ClampModifierNode");
    clamp.m_value = {-1, 0.5f, 2, 0};
    EXPECT_EQ(outputAt(clamp, 0), glm::vec4(0, 0.5f, 1, 0));
    // The minimum now lies above the maximum of 1, and the maximum wins.
    clamp.m_clampMin = 2.0f;
    EXPECT_EQ(outputAt(clamp, 0), glm::vec4(1.0f));

    auto& swizzle = add<SwizzleModifierNode>(4, "Runtime::SwizzleModifierNode");
    swizzle.m_value = {1, 2, 3, 4};
    EXPECT_EQ(outputAt(swizzle, 0), glm::vec4(1, 2, 3, 4));
    swizzle.m_channelIndices = {3, 3, 3, 3};
    EXPECT_EQ(outputAt(swizzle, 0), glm::vec4(4.0f));
    // Index 7 is outside the four channels and selects w, as 3 does, so the output is (4, 3, 2,
    // 1).
    swizzle.m_channelIndices = {7, 2, 1, 0};
    EXPECT_EQ(outputAt(swizzle, 0), glm::vec4(4, 3, 2, 1));
}

// The default beat lasts 18 frames and is not symmetric. The value needs 9 frames to fall from 1
// to 0, yet at 17.55, less than half a frame before the next peak, it is already back at 0.5. The
// negative frames check that the phase wraps below zero too.
TEST_F(Modifiers, BeatPulse)
{
    auto& beat = add<BeatModifierNode>(1, "Runtime::BeatModifierNode");
    const struct
    {
        float t, expected;
    } cases[] = {{0, 1}, {9, 0}, {18, 1}, {36, 1}, {4.5f, 0.5f}, {-18, 1}, {-9, 0}, {17.55f, 0.5f}};
    for (const auto& c : cases)
        EXPECT_NEAR(outputAt(beat, c.t).x, c.expected, 1e-4f) << "t " << c.t;
    EXPECT_EQ(outputAt(beat, 3.0f).w, outputAt(beat, 3.0f).x);

    beat.m_sharpness = 2.0f; // steeper: below a quarter of the way down the value is nearer 1
    EXPECT_GT(outputAt(beat, 2.0f).x, 0.8f);
    // Without a tempo the phase never leaves the beat, so the output stays at its peak.
    beat.m_bpm = 0.0f;
    for (float t : {0.0f, 7.0f, 1000.0f})
        EXPECT_EQ(outputAt(beat, t).x, 1.0f) << t;
    beat.m_bpm = 100000.0f; // rate capped at one: two frames per beat
    // With two frames to a beat, frame 2 is the next peak.
    EXPECT_NEAR(outputAt(beat, 2.0f).x, 1.0f, 1e-5f);
}

// The default wave repeats every 50 frames, so a sine peaks at 12.5 and reaches its lowest point
// at 37.5. The steps applied to it are, in order: the power with the sign kept, the absolute
// value, the amplitude and the shift.
TEST_F(Modifiers, MathWaveRemapAndShift)
{
    auto& math = add<MathModifierNode>(1, "Runtime::MathModifierNode");
    EXPECT_NEAR(outputAt(math, 12.5f).x, 1.0f, 1e-6f);
    EXPECT_NEAR(outputAt(math, 37.5f).y, -1.0f, 1e-6f);
    math.m_function = MathModifierNode::FUNCTION_COSINE;
    EXPECT_NEAR(outputAt(math, 0.0f).z, 1.0f, 1e-6f);

    math.m_function = MathModifierNode::FUNCTION_SINE;
    math.m_powerRemap = 0.0f; // square wave
    // These frames avoid the zero crossings at 0, 25 and 50. Elsewhere any magnitude to the power
    // 0 is 1, whatever its sign.
    for (float t : {1.0f, 10.0f, 24.0f, 26.0f, 40.0f, 49.0f})
        EXPECT_EQ(std::fabs(outputAt(math, t).x), 1.0f) << t;
    math.m_powerRemap = 2.0f;
    math.m_absolute = true;
    math.m_amplitude = 3.0f;
    math.m_verticalShift = 1.0f;
    // The sine is -1 here; squared with its sign kept it is still -1, the absolute value makes it
    // 1, and 1 x 3 + 1 = 4.
    EXPECT_NEAR(outputAt(math, 37.5f).x, 4.0f, 1e-5f);
    // An unknown function counts as a base value of zero.
    math.m_function = static_cast<MathModifierNode::Function>(5);
    math.m_absolute = false;
    EXPECT_EQ(outputAt(math, 12.5f).x, 1.0f); // b = 0: -0 x 3 + 1
    math.m_powerRemap = 0.0f;
    // The signed -1 then runs through amplitude and shift: -1 x 3 + 1 = -2.
    EXPECT_EQ(outputAt(math, 12.5f).x, -2.0f); // 0 to the power 0 is 1, signed -1
}

TEST_F(Modifiers, NoiseIsDeterministicPerNodeId)
{
    UInt8 reference[256];
    InitializePerlinPermutation(reference);
    // 256 distinct bytes in 256 places mean that every value from 0 to 255 occurs exactly once,
    // which is what makes the table a permutation.
    EXPECT_EQ(std::set<UInt8>(reference, reference + 256).size(), 256u);

    auto& a = add<MathModifierNode>(7, "Runtime::MathModifierNode");
    auto& b = add<MathModifierNode>(8, "Runtime::MathModifierNode");
    auto& c = add<MathModifierNode>(0x10007, "Runtime::MathModifierNode");
    for (MathModifierNode* node : {&a, &b, &c})
        node->m_function = MathModifierNode::FUNCTION_PERLIN_NOISE;
    // One differing frame is enough: two curves from different seeds may still meet at single
    // points.
    bool differs = false;
    for (float t = 0.5f; t < 200.0f; t += 3.7f)
    {
        const float va = outputAt(a, t).x;
        EXPECT_LE(std::fabs(va), 1.5f);
        differs |= va != outputAt(b, t).x;
    }
    EXPECT_TRUE(differs);
    // Updating the node has seeded its table from its id.
    EXPECT_EQ(a.m_permutationSeed, 7);
    EXPECT_EQ(std::set<UInt8>(a.m_permutation, a.m_permutation + 256).size(), 256u);

    // A node rebuilt with the same id follows the same curve; noise vanishes on lattice points.
    MathModifierNode copy;
    // This node has no record and so no id to seed from; the seed is passed by hand.
    copy.seedNoise(7);
    EXPECT_EQ(std::memcmp(copy.m_permutation, a.m_permutation, 256), 0);
    EXPECT_EQ(copy.noise(3.0, 5.0, 250.0), 0.0);
    // A negative coordinate and one above 255 must both wrap into the table of 256 entries.
    EXPECT_EQ(copy.noise(-3.0, 300.0, 1.0), 0.0);
    EXPECT_NE(copy.noise(3.5, 5.25, 250.75), 0.0);
    EXPECT_EQ(copy.noise(300.5, 1.25, 2.75), copy.noise(44.5, 1.25, 2.75)); // period 256
}

// The ramp runs from frame 0 to 100 by default, easing in and out with a quadratic curve: at a
// quarter it is 2 x 0.25 x 0.25 = 0.125, and at three quarters 1 - 2 x 0.25 x 0.25 = 0.875.
TEST_F(Modifiers, RampAndTime)
{
    auto& ramp = add<RampModifierNode>(1, "Runtime::RampModifierNode");
    const struct
    {
        float t, expected;
    } cases[] = {{-5, 0}, {0, 0}, {25, 0.125f}, {50, 0.5f}, {75, 0.875f}, {100, 1}, {500, 1}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(outputAt(ramp, c.t).x, c.expected) << "t " << c.t;
    // A ramp without length turns into a step. The start frame itself still gives 0, and any
    // division by the zero length has to be avoided.
    ramp.m_startFrame = ramp.m_endFrame = 10.0f;
    ramp.m_amplitude = -2.0f;
    EXPECT_EQ(outputAt(ramp, 10.0f).x, 0.0f);
    EXPECT_EQ(outputAt(ramp, 11.0f).x, -2.0f);

    auto& time = add<TimeModifierNode>(2, "Runtime::TimeModifierNode");
    time.m_offset = 1.0f;
    // 24 / 24 = 1 second plus the offset of 1.
    EXPECT_EQ(outputAt(time, 24.0f).x, 2.0f); // first run starts from t
    // A new scale affects only the time that passes from now on; the second already counted keeps
    // its old rate. The offset is added after the integration, so the next result is 3 + 1 = 4.
    time.m_scale = 2.0f;
    EXPECT_EQ(outputAt(time, 48.0f).x, 4.0f); // integrated: 1 + 24 x 2 / 24
    EXPECT_EQ(outputAt(time, 12.0f).x, 2.0f); // time went back: restart at 12 x 2 / 24
    // Frame mode works from the current frame alone: 36 x 2 / 24 + 1 = 4.
    time.m_updateMode = TimeModifierNode::UPDATE_MODE_FRAME;
    EXPECT_EQ(outputAt(time, 36.0f).x, 4.0f);
    // An unknown mode contributes no time and leaves just the offset.
    time.m_updateMode = static_cast<TimeModifierNode::UpdateMode>(3);
    EXPECT_EQ(outputAt(time, 40.0f).x, 1.0f);
}

TEST_F(Modifiers, ColorRampAndCount)
{
    auto& color = add<ColorModifierNode>(1, "Runtime::ColorModifierNode");
    EXPECT_EQ(color.m_operation, ModifierNodeBase::OPERATION_MULTIPLY);
    color.m_colors[0] = {0.2f, 0.3f, 0.4f, 0.5f};
    EXPECT_EQ(outputAt(color, 0), color.m_colors[0]);

    color.setColorCount(3);
    color.m_colors[1] = {0, 0, 0, 0};
    color.m_colors[2] = {1, 2, 3, 4};
    color.m_colorIndex = 0.75f;
    // Three colours form two segments, so 0.75 x 2 = 1.5 lies halfway between the second colour,
    // which is zero, and the third.
    EXPECT_EQ(outputAt(color, 0), glm::vec4(0.5f, 1, 1.5f, 2));
    color.m_colorIndex = 1.0f;
    // The end of the range has no segment after it and must give the last colour exactly, without
    // reading past it.
    EXPECT_EQ(outputAt(color, 0), color.m_colors[2]);
    color.m_colorIndex = 0.25f;
    EXPECT_EQ(outputAt(color, 0), glm::vec4(0.1f, 0.15f, 0.2f, 0.25f));

    color.setColorCount(8);
    // Colour i holds the value i, so the output shows directly where on the ramp the index fell.
    for (int i = 0; i < 8; ++i)
        color.m_colors[i] = glm::vec4(static_cast<float>(i));
    color.m_colorIndex = 0.2857143f; // exactly the second boundary: the third segment starts
    EXPECT_NEAR(outputAt(color, 0).x, 2.0f, 1e-5f);

    // Hidden colours lose keyframes and modifier input; the count is clamped.
    color.setPropertyFlags("m_color2", NODE_PROPERTY_FLAG_MODIFIER_INPUT | NODE_PROPERTY_FLAG_KEYFRAMED);
    color.setColorCount(0);
    EXPECT_EQ(color.m_colorCount, 1u);
    // An exact comparison: both flags set above are gone and the hidden flag has taken their
    // place.
    EXPECT_EQ(color.getProperty(HashName("m_color2")).m_flags, NODE_PROPERTY_FLAG_HIDDEN);
    EXPECT_EQ(color.getProperty(HashName("m_color0")).m_flags, 0u);
    color.setColorCount(20);
    EXPECT_EQ(color.m_colorCount, 8u);
    // Raising the count shows the colour again but does not bring back flags it had lost.
    EXPECT_EQ(color.getProperty(HashName("m_color7")).m_flags, 0u);

    // Assigned directly, this passes by the clamp in setColorCount, so update has to check the
    // count itself. The output of -1 is a marker that must survive.
    color.m_colorCount = 9; // from a file: writes nothing
    color.m_output = glm::vec4(-1.0f);
    EXPECT_EQ(outputAt(color, 0), glm::vec4(-1.0f));
}

TEST_F(Modifiers, CodeModifierDefaults)
{
    auto& code = add<CodeModifierNode>(1, "Runtime::CodeModifierNode");
    // The mask covers x, y and z and leaves w out.
    EXPECT_EQ(code.m_channels, 7u);
    EXPECT_EQ(code.m_script.m_assetType, ASSET_TYPE_SCRIPT);
    EXPECT_STREQ(code.m_title, "Code modifier");
    EXPECT_EQ(code.m_nodeRef, &code.m_ownConnector);
    EXPECT_EQ(code.m_ownConnector.m_system, NODE_SYSTEM_COUNT);
}

// The list holds two enabled generators, a disabled one, a node of another system and an id
// without a node. Just the first two may come out.
TEST_F(Modifiers, GatherGeneratorsKeepsEnabledGeneratorsInPriorityOrder)
{
    add<TestGeneratorNode>(1, "Runtime::TestGeneratorNode", 3.0f);
    add<TestGeneratorNode>(2, "Runtime::TestGeneratorNode", 1.0f);
    add<TestGeneratorNode>(3, "Runtime::TestGeneratorNode", 2.0f).m_isEnabled = false;
    add<TestComponentNode>(4, "Runtime::TestComponentNode");
    NodeRef<NODE_SYSTEM_GENERATORS> list;
    for (UInt32 id : {1u, 2u, 3u, 4u, 50u})
        list.add(id);
    Vector<NodeBase*> out;
    // A leftover entry: the call must empty the output first, or the size would be 3.
    out.pushBack(nullptr);
    GatherGenerators(m_runtime, list, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->m_ownerNode->m_id, 2u);
    EXPECT_EQ(out[1]->m_ownerNode->m_id, 1u);
    // Sorting covers the whole list, including ids that are not gathered. The priorities 1, 2 and
    // 3 put the ids 2, 3 and 1 last, so the disabled node is second from the end.
    EXPECT_EQ(list.getId(list.m_idCount - 2), 3u); // the disabled one keeps its sorted place
}

// The transform keeps the eye and the orientation but not the distance to the target. The way back
// therefore places the target one unit ahead of the eye, not at the original 5.
TEST(NodeFamilyHelpers, CameraLookAtRoundTrip)
{
    Camera camera;
    camera.m_eye = {1, 2, 3};
    camera.m_target = {4, 2, -1}; // distance 5
    camera.m_up = {0.3f, 1, 0};   // not orthogonal to the view direction
    glm::dmat4 transform;
    GetCameraTransform(camera, transform);
    // The fourth column of the matrix holds the eye position.
    EXPECT_NEAR(transform[3].x, 1.0, 1e-5);
    EXPECT_NEAR(transform[3].z, 3.0, 1e-5);

    Camera back;
    GetCameraLookAt(transform, back);
    const glm::vec3 forward = glm::normalize(camera.m_target - camera.m_eye);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(back.m_eye[i], camera.m_eye[i], 1e-5f);
        EXPECT_NEAR(back.m_target[i], camera.m_eye[i] + forward[i], 1e-5f);
    }
    // The up vector returns normalised and at right angles to the view. The last check makes sure
    // it was not flipped to the opposite side.
    EXPECT_NEAR(glm::length(back.m_up), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(back.m_up, forward), 0.0f, 1e-5f);
    EXPECT_GT(glm::dot(back.m_up, camera.m_up), 0.0f);
}
} // namespace

// The default script puts sin(0.2 x T) into x and z, where T is the current frame, and w stays 0.
// The test then swaps the source between updates, so a changed text has to take effect on the next
// update.
TEST_F(Modifiers, CodeModifierRunsItsDefaultSourceAndSeesBindingsAsGlobals)
{
    auto& code = add<CodeModifierNode>(40, "Runtime::CodeModifierNode");
    for (const float t : {0.0f, 5.0f, 12.5f})
    {
        const glm::vec4 v = outputAt(code, t);
        EXPECT_NEAR(v.x, std::sin(0.2f * t), 1e-5f) << t;
        EXPECT_NEAR(v.z, std::sin(0.2f * t), 1e-5f) << t;
        EXPECT_EQ(v.w, 0.0f);
    }
    EXPECT_EQ(code.m_channels, 7u);

    // A number binding named speed is the script's global speed; as a vector it is $V of its value.
    code.m_code.m_source = "V = typeof speed == 'number' ? $V([speed, T, 0]) : speed;";
    Runtime::Internal::Binding& speed = *code.m_code.m_bindings.addBinding();
    std::strcpy(speed.m_name, "speed");
    // A number binding uses x alone, so 7, 8 and 9 are carried along unseen until the type
    // changes.
    speed.m_value = glm::vec4(0.5f, 7.0f, 8.0f, 9.0f);
    EXPECT_EQ(outputAt(code, 3.0f), glm::vec4(0.5f, 3.0f, 0.0f, 0.0f));
    // The stored value stays as it was; now x, y and z reach the script, and w still comes out as
    // 0.
    code.m_code.m_bindings.setType(speed, Runtime::Internal::Binding::TYPE_VECTOR);
    EXPECT_EQ(outputAt(code, 3.0f), glm::vec4(0.5f, 7.0f, 8.0f, 0.0f));

    // No program: nothing is read back.
    code.m_code.m_source.clear();
    EXPECT_EQ(outputAt(code, 3.0f), glm::vec4(0.0f));
}

// A V of the wrong type or not finite is refused: the output is not finite, so that what it drives
// keeps its last finite value, and each text is told once however often it is refused.
TEST_F(Modifiers, CodeModifierOutputsOfTheWrongTypeOrNotFiniteAreRefusedAndToldOncePerText)
{
    ZorvaTest::LogCapture capture;
    const char* kReport = "Code modifier `Pulse': its script's V is not a vector of finite numbers";
    auto& code = add<CodeModifierNode>(40, "Runtime::CodeModifierNode");
    // The id exists already, so this returns the record made by add(). Its name is needed because
    // the report quotes it.
    Node& record = *Runtime::Internal::Project::getOrCreateNode(m_runtime.m_project.m_nodes[0], 40).first;
    std::strcpy(record.m_name, "Pulse");
    code.m_ownerNode = &record;
    // In turn: a string, a bare number, a vector of strings, NaN, both infinities, a number that
    // is finite as a double but too large for a float, and a vector with too few elements.
    const char* const kRefused[] = {"V = 'T' + T;",
                                    "V = T;",
                                    "V = $V(['5', '6', '7']);",
                                    "V = $V([NaN, 0, 0]);",
                                    "V = $V([0, Infinity, 0]);",
                                    "V = $V([0, 0, -Infinity]);",
                                    "V = $V([1e39, 0, 0]);",
                                    "V = $V([1, 2]);"};
    for (const char* source : kRefused)
    {
        code.m_code.m_source = source;
        // Two frames for each text, so that a report repeated on every refusal would double the
        // count.
        for (const float t : {3.0f, 4.0f})
        {
            const glm::vec4 v = outputAt(code, t);
            EXPECT_TRUE(code.m_isOutputRefused && !code.m_isLeftOut) << source;
            EXPECT_TRUE(std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z)) << source;
        }
    }
    // Eight texts over two frames are sixteen refusals but eight reports.
    EXPECT_EQ(capture.count(kReport), std::size(kRefused));

    // 3e38 still fits below the largest float, about 3.4e38, so the vector is accepted and the
    // refusal flag is cleared.
    code.m_code.m_source = "V = $V([3e38, -T, 0]);";
    EXPECT_EQ(outputAt(code, 3.0f), glm::vec4(3e38f, -3.0f, 0.0f, 0.0f));
    EXPECT_FALSE(code.m_isOutputRefused);
    code.m_code.m_source = kRefused[0];
    outputAt(code, 3.0f);
    EXPECT_TRUE(code.m_isOutputRefused);
    EXPECT_EQ(capture.count(kReport), std::size(kRefused) + 1) << "a text that comes back is told again";
}
