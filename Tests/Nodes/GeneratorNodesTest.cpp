// Generator nodes on the CPU: their functions' texts, exactly, for every shape a project can ask
// for, and the values they pack into their uniforms.
#include "Framework/NodeFactory.h"
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/TexturingNodes.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "TestTextureNode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Framework
{
// The image test creates this node from its name string through the kit, so the type has to be
// known to the node factory before that test runs.
FW_REGISTER_NODE_FACTORY(ZorvaTest::TestTextureNode);
}

using namespace Framework;
using namespace Framework::Runtime;
using Procedurals::Internal::Binding;

namespace
{
const std::string kHead = "void main(in vec3 uvw, inout vec4 color)\r\n"
                          "{\r\n"
                          "    vec4 result = color;\r\n"
                          "    switch(floatBitsToUint(Mode))\r\n"
                          "    {\r\n"
                          "    case 0:     /* MODE_UVW */\r\n"
                          "        break;\r\n"
                          "    case 1:     /* MODE_COLOR */\r\n"
                          "        uvw = color.xyz;\r\n"
                          "        break;\r\n"
                          "    default:    /* MODE_COUNT */\r\n"
                          "        uvw = vec3(0.5f);\r\n"
                          "        break;\r\n"
                          "    }\r\n";
// Expected ending: the body's `result` is blended over the incoming colour. The blend mode and
// channel mask are integers carried in float uniforms and read back with floatBitsToUint, while
// BlendAmount is used as the float it is.
const std::string kTail = "    const uint blendMode = floatBitsToUint(BlendMode),\r\n"
                          "               blendChannels = floatBitsToUint(BlendChannels);\r\n"
                          "    color = Blend(color, result, blendMode, BlendAmount, blendChannels);\r\n"
                          "}\r\n";

// An empty body is valid input: head and tail then blend the colour with itself, which is the text
// expected of a ramp with no colours.
std::string Function(const std::string& body) { return kHead + body + kTail; }

// Building a std::string from a null pointer is undefined, so a node that has no function text yet
// reads as an empty string here.
std::string TextOf(const GeneratorNodeBase& node)
{
    return node.m_generatorShader.m_sourceText != nullptr ? node.m_generatorShader.m_sourceText : "";
}

// Integers travel through float uniforms as raw bit patterns, so they are checked as bits. A
// comparison as floats would break down on 0xFFFFFFFF, which is a NaN and not equal even to
// itself.
UInt32 BitsOf(float value) { return std::bit_cast<UInt32>(value); }

// Linear search that returns the first binding of that name, or null. The pointer leads into the
// node's own list, so use it before the next update of the node.
const Binding* FindBinding(const GeneratorNodeBase& node, const char* name)
{
    for (UInt32 i = 0; i < node.m_generatorBindings.m_count; ++i)
        if (std::strcmp(node.m_generatorBindings.m_data[i].m_name, name) == 0)
            return &node.m_generatorBindings.m_data[i];
    return nullptr;
}

// Joins the names in list order with single spaces, so one string comparison covers the number of
// uniforms, their names and their order together.
std::string BindingNames(const GeneratorNodeBase& node)
{
    std::string names;
    for (UInt32 i = 0; i < node.m_generatorBindings.m_count; ++i)
        names += (i ? " " : "") + std::string(node.m_generatorBindings.m_data[i].m_name);
    return names;
}

// A missing binding is recorded as a failure under its name and reads as zero, so the test goes on
// to its other checks. EXPECT is needed here because gtest's ASSERT macros return without a value
// and cannot be used in a function that returns one.
glm::vec4 VectorOf(const GeneratorNodeBase& node, const char* name)
{
    const Binding* binding = FindBinding(node, name);
    EXPECT_NE(binding, nullptr) << name;
    // The vector member is read whatever the binding's type says, so ask only for uniforms that
    // hold a vector; the number uniforms of the base are read through `m_number` in the tests
    // below.
    return binding ? glm::vec4(binding->m_value.m_vector[0], binding->m_value.m_vector[1], binding->m_value.m_vector[2],
                               binding->m_value.m_vector[3])
                   : glm::vec4(0.0f);
}

// `component` runs from 0 to 3 for x to w. It serves the vectors in which a node packs integers
// beside real floats, such as Params, Image and SpriteSheet.
UInt32 VectorBits(const GeneratorNodeBase& node, const char* name, int component)
{
    return BitsOf(VectorOf(node, name)[component]);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The noise test counts calls with it, where no overlap can occur.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// gtest builds a new fixture for each test, so nodes, links and the current frame set up in one
// test do not reach the next.
class GeneratorNodes : public ::testing::Test
{
protected:
    ZorvaTest::NodeTestRuntime m_kit;
};
} // namespace

// Covers the node types whose body does not depend on their settings. No update is run, so both
// the text and the list of uniforms must already be complete when creation returns.
TEST_F(GeneratorNodes, ConstantBodiesSitBetweenTheCommonHeadAndTail)
{
    // Pins the lengths of the expected literals themselves. The other tests build their
    // expectations from them too, so a space or \r\n lost in an edit stops this test before a node
    // is compared with a damaged text.
    ASSERT_EQ(kHead.size(), 321u);
    ASSERT_EQ(kTail.size(), 197u);
    // Params.x holds the gradient mode in its low 29 bits and transpose, invert and centre in bits
    // 29, 30 and 31. Centring folds the coordinate and flips the result: u = 0.5 gives p = 0 and
    // ends at 1, u = 0 gives p = 1 and ends at 0. The floor of 1e-6 under the range keeps the
    // division finite when the inner and outer range are equal or swapped. The falloff power is
    // applied before either inversion, so moving it would change the curve.
    const std::string gradient = "    uint mode = floatBitsToUint(Params.x);\r\n"
                                 "    bool transpose = (((mode >> 29) & 1) != 0);\r\n"
                                 "    bool invert = (((mode >> 30) & 1) != 0);\r\n"
                                 "    bool center = ((mode >> 31) != 0);\r\n"
                                 "    mode &= 0x1FFFFFFFu;\r\n"
                                 "    vec2 p = clamp(transpose ? uvw.yx : uvw.xy, 0.0f, 1.0f);\r\n"
                                 "    if(center)\r\n"
                                 "        p = abs(2.0f * p - 1.0f);\r\n"
                                 "    switch(mode)\r\n"
                                 "    {\r\n"
                                 "    case 0:     /* GRADIENT_MODE_LINEAR */\r\n"
                                 "        result = vec4(p.x);\r\n"
                                 "        break;\r\n"
                                 "    case 1:     /* GRADIENT_MODE_RADIAL */\r\n"
                                 "        result = vec4(length(p));\r\n"
                                 "        break;\r\n"
                                 "    default:    /* GRADIENT_MODE_COUNT */\r\n"
                                 "        result = vec4(0.0f);\r\n"
                                 "        break;\r\n"
                                 "    }\r\n"
                                 "    float range = max(Params.z - Params.y, 1e-6f);\r\n"
                                 "    result = max(result - Params.y, 0.0f);\r\n"
                                 "    result = min(result / range, 1.0f);\r\n"
                                 "    result = pow(result, vec4(Params.w));\r\n"
                                 "    if(center)\r\n"
                                 "        result = 1.0f - result;\r\n"
                                 "    if(invert)\r\n"
                                 "        result = 1.0f - result;\r\n";
    // Transform1 to Transform3 give the matrix's first three columns in xyz and its translation in
    // their w. Mirroring negates the fraction in odd cells and leaves the rest to repeat
    // addressing: uv.x = 1.25 lies in cell 1 and becomes -0.25, which a repeating sampler reads as
    // 0.75. A fractional sprite index mixes two neighbouring frames: 1.5 in a sheet of four
    // columns reads columns 1 and 2 of row 0, half of each.
    const std::string image =
        "    vec2 uv = vec2(0.0f);\r\n"
        "    vec3 p = (mat4(vec4(Transform1.xyz, 0.0f), vec4(Transform2.xyz, 0.0f), vec4(Transform3.xyz, 0.0f),\r\n"
        "                   vec4(Transform1.w, Transform2.w, Transform3.w, 1.0f)) * vec4(uvw, 1.0f)).xyz;\r\n"
        "    switch(floatBitsToUint(Image.w))\r\n"
        "    {\r\n"
        "    case 0:     /* MODE_XY */\r\n"
        "        uv = p.xy;\r\n"
        "        break;\r\n"
        "    case 1:     /* MODE_XZ */\r\n"
        "        uv = p.xz;\r\n"
        "        break;\r\n"
        "    case 2:     /* MODE_YZ */\r\n"
        "        uv = p.yz;\r\n"
        "        break;\r\n"
        "    }\r\n"
        "    switch(floatBitsToUint(Image.y))\r\n"
        "    {\r\n"
        "    case 0:     /* WRAP_MODE_CLAMP */\r\n"
        "        uv.x = clamp(uv.x, 0.0f, 1.0f);\r\n"
        "        break;\r\n"
        "    case 1:     /* WRAP_MODE_REPEAT */\r\n"
        "        break;\r\n"
        "    case 2:     /* WRAP_MODE_MIRROR */\r\n"
        "        {\r\n"
        "            const uint r = (uint(abs(floor(uv.x))) & 0x1u);\r\n"
        "            uv.x = fract(uv.x) * (r != 0 ? -1.0f : 1.0f);\r\n"
        "        }\r\n"
        "        break;\r\n"
        "    }\r\n"
        "    switch(floatBitsToUint(Image.z))\r\n"
        "    {\r\n"
        "    case 0:     /* WRAP_MODE_CLAMP */\r\n"
        "        uv.y = clamp(uv.y, 0.0f, 1.0f);\r\n"
        "        break;\r\n"
        "    case 1:     /* WRAP_MODE_REPEAT */\r\n"
        "        break;\r\n"
        "    case 2:     /* WRAP_MODE_MIRROR */\r\n"
        "        {\r\n"
        "            const uint r = (uint(abs(floor(uv.y))) & 0x1u);\r\n"
        "            uv.y = fract(uv.y) * (r != 0 ? -1.0f : 1.0f);\r\n"
        "        }\r\n"
        "        break;\r\n"
        "    }\r\n"
        "    const float spriteIndex = SpriteSheet.x;\r\n"
        "    const uvec2 spriteSheet = floatBitsToUint(SpriteSheet.yz);\r\n"
        "    const uint spriteIndexLo = uint(floor(spriteIndex));\r\n"
        "    const uint spriteIndexHi = uint(ceil(spriteIndex));\r\n"
        "    const uvec2 spriteLo = uvec2(spriteIndexLo % spriteSheet.x, spriteIndexLo / spriteSheet.x);\r\n"
        "    const uvec2 spriteHi = uvec2(spriteIndexHi % spriteSheet.x, spriteIndexHi / spriteSheet.x);\r\n"
        "    const vec2 uvLo = (uv + spriteLo) / spriteSheet;\r\n"
        "    const vec2 uvHi = (uv + spriteHi) / spriteSheet;\r\n"
        "    result = mix(Sample(floatBitsToUint(Image.x), uvLo), Sample(floatBitsToUint(Image.x), uvHi), "
        "fract(spriteIndex));\r\n";

    // `type` is the name the factory knows the node by, `body` the text between head and tail, and
    // `uniforms` the names in the form BindingNames returns.
    struct Case
    {
        const char* type;
        std::string body;
        const char* uniforms;
    };
    const Case cases[] = {
        {"Runtime::ColorGeneratorNode", "    result = Color;\r\n", "Mode BlendMode BlendAmount BlendChannels Color"},
        {"Runtime::ConstantGeneratorNode", "    result = Constant;\r\n",
         "Mode BlendMode BlendAmount BlendChannels Constant"},
        {"Runtime::GradientGeneratorNode", gradient, "Mode BlendMode BlendAmount BlendChannels Params"},
        {"Runtime::ImageBasedGeneratorNode", image,
         "Mode BlendMode BlendAmount BlendChannels Image SpriteSheet Transform1 Transform2 Transform3"},
    };
    for (const Case& c : cases)
    {
        // The cast is unchecked, so each type named in the table must derive from
        // GeneratorNodeBase.
        auto* node = static_cast<GeneratorNodeBase*>(m_kit.create(c.type));
        // The lines below dereference the node, so a type the factory cannot create ends the whole
        // test and not just its own case.
        ASSERT_NE(node, nullptr) << c.type;
        // Built by the constructor, before any update.
        EXPECT_EQ(TextOf(*node), Function(c.body)) << c.type;
        EXPECT_STREQ(node->m_generatorShader.m_entryPoint, "main") << c.type;
        EXPECT_EQ(BindingNames(*node), c.uniforms) << c.type;
        // `m_baseBindingCount` is the index of the first uniform a node adds after the shared
        // ones. For the image node, this looks at Image only and not at the four vectors behind
        // it.
        EXPECT_EQ(node->m_generatorBindings.m_data[node->m_baseBindingCount].m_type, Procedurals::Internal::BINDING_VECTOR);
    }
}

// One node is reused for all cases, so each update has to overwrite what the previous case left in
// the uniforms. The amount alone is limited; modes and mask must arrive bit for bit.
TEST_F(GeneratorNodes, BaseUniformsCarryTheBitsOfModesAndMaskAndTheClampedAmount)
{
    auto* node = m_kit.create<ColorGeneratorNode>();
    ASSERT_NE(node, nullptr);
    node->m_color = glm::vec4(0.25f, 0.5f, 0.75f, 1.0f);
    struct Case
    {
        // The amount is held to the range 0 to 1: 1.5 becomes 1, -0.2 becomes 0, 0.3 stays as it
        // is. A NaN, which fails every ordered comparison, is expected to come out as 1.
        UInt32 mode, blendMode, channels;
        float amount, expectedAmount;
    };
    // Values outside the enumerations pass through: the function's switch and Blend handle them.
    const Case cases[] = {
        {0, 4, 15, 1.5f, 1.0f},
        {1, 2, 7, -0.2f, 0.0f},
        {7, 20, 0xFFFFFFFF, std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {0, 0, 0, 0.3f, 0.3f},
    };
    for (const Case& c : cases)
    {
        // The casts deliberately produce values that may name no enumerator, such as mode 7,
        // because a project file can hold them.
        node->m_mode = static_cast<GeneratorNodeBase::Mode>(c.mode);
        node->m_blendMode = static_cast<Compositing::Internal::BlendMode>(c.blendMode);
        node->m_blendChannels = c.channels;
        node->m_blendAmount = c.amount;
        node->update(m_kit.m_runtime);
        // The base uniforms sit at fixed positions: mode, blend mode, amount, channels. They are
        // read by index here, so a change of their order fails this test as well as the checks on
        // names.
        const Binding* entries = node->m_generatorBindings.m_data;
        for (UInt32 i = 0; i < 4; ++i)
            EXPECT_EQ(entries[i].m_type, Procedurals::Internal::BINDING_NUMBER);
        // Mode 1 must be stored as the pattern 0x00000001. Converting it to the number 1.0f would
        // store 0x3F800000, and the shader's floatBitsToUint would then match none of its cases.
        EXPECT_EQ(BitsOf(entries[0].m_value.m_number), c.mode);
        EXPECT_EQ(BitsOf(entries[1].m_value.m_number), c.blendMode);
        EXPECT_EQ(entries[2].m_value.m_number, c.expectedAmount) << c.amount;
        // The full mask 0xFFFFFFFF is a NaN when seen as a float, so only the comparison of bits
        // can confirm it.
        EXPECT_EQ(BitsOf(entries[3].m_value.m_number), c.channels);
        EXPECT_EQ(VectorOf(*node, "Color"), node->m_color);
    }
}

TEST_F(GeneratorNodes, ColorRampBodiesFollowTheColourCount)
{
    // bodies[n - 1] belongs to n colours, which span n - 1 equal segments. With four colours, u =
    // 0.5 fails the test against 1/3 and passes the one against 2/3, giving mix(Color1, Color2, 3
    // * (0.5 - 1/3)), an even mix. The last segment has no test of its own and takes whatever is
    // left. The unreduced fractions, such as 0.0f / 2.0f, are part of the exact text.
    const std::string bodies[] = {
        "    result = Color0;\r\n",
        "    result = mix(Color0, Color1, uvw.x);\r\n",
        "    result = (uvw.x < 1.0f / 2.0f ? mix(Color0, Color1, 2.0f * (uvw.x - 0.0f / 2.0f)) : mix(Color1, Color2, 2.0f * "
        "(uvw.x - 1.0f / 2.0f)));\r\n",
        "    result = (uvw.x < 1.0f / 3.0f ? mix(Color0, Color1, 3.0f * (uvw.x - 0.0f / 3.0f)) : uvw.x < 2.0f / 3.0f ? "
        "mix(Color1, Color2, 3.0f * (uvw.x - 1.0f / 3.0f)) : mix(Color2, Color3, 3.0f * (uvw.x - 2.0f / 3.0f)));\r\n",
        "    result = (uvw.x < 1.0f / 4.0f ? mix(Color0, Color1, 4.0f * (uvw.x - 0.0f / 4.0f)) : uvw.x < 2.0f / 4.0f ? "
        "mix(Color1, Color2, 4.0f * (uvw.x - 1.0f / 4.0f)) : uvw.x < 3.0f / 4.0f ? mix(Color2, Color3, 4.0f * (uvw.x - "
        "2.0f / 4.0f)) : mix(Color3, Color4, 4.0f * (uvw.x - 3.0f / 4.0f)));\r\n",
        "    result = (uvw.x < 1.0f / 5.0f ? mix(Color0, Color1, 5.0f * (uvw.x - 0.0f / 5.0f)) : uvw.x < 2.0f / 5.0f ? "
        "mix(Color1, Color2, 5.0f * (uvw.x - 1.0f / 5.0f)) : uvw.x < 3.0f / 5.0f ? mix(Color2, Color3, 5.0f * (uvw.x - "
        "2.0f / 5.0f)) : uvw.x < 4.0f / 5.0f ? mix(Color3, Color4, 5.0f * (uvw.x - 3.0f / 5.0f)) : mix(Color4, Color5, "
        "5.0f * (uvw.x - 4.0f / 5.0f)));\r\n",
        "    result = (uvw.x < 1.0f / 6.0f ? mix(Color0, Color1, 6.0f * (uvw.x - 0.0f / 6.0f)) : uvw.x < 2.0f / 6.0f ? "
        "mix(Color1, Color2, 6.0f * (uvw.x - 1.0f / 6.0f)) : uvw.x < 3.0f / 6.0f ? mix(Color2, Color3, 6.0f * (uvw.x - "
        "2.0f / 6.0f)) : uvw.x < 4.0f / 6.0f ? mix(Color3, Color4, 6.0f * (uvw.x - 3.0f / 6.0f)) : uvw.x < 5.0f / 6.0f ? "
        "mix(Color4, Color5, 6.0f * (uvw.x - 4.0f / 6.0f)) : mix(Color5, Color6, 6.0f * (uvw.x - 5.0f / 6.0f)));\r\n",
        "    result = (uvw.x < 1.0f / 7.0f ? mix(Color0, Color1, 7.0f * (uvw.x - 0.0f / 7.0f)) : uvw.x < 2.0f / 7.0f ? "
        "mix(Color1, Color2, 7.0f * (uvw.x - 1.0f / 7.0f)) : uvw.x < 3.0f / 7.0f ? mix(Color2, Color3, 7.0f * (uvw.x - "
        "2.0f / 7.0f)) : uvw.x < 4.0f / 7.0f ? mix(Color3, Color4, 7.0f * (uvw.x - 3.0f / 7.0f)) : uvw.x < 5.0f / 7.0f ? "
        "mix(Color4, Color5, 7.0f * (uvw.x - 4.0f / 7.0f)) : uvw.x < 6.0f / 7.0f ? mix(Color5, Color6, 7.0f * (uvw.x - "
        "5.0f / 7.0f)) : mix(Color6, Color7, 7.0f * (uvw.x - 6.0f / 7.0f)));\r\n",
    };
    auto* ramp = m_kit.create<ColorRampGeneratorNode>();
    ASSERT_NE(ramp, nullptr);
    EXPECT_TRUE(ramp->m_generatorShader.isEmpty()) << "built on the first update";
    // All eight colours are set, and the red channel differs in each, so a uniform filled from the
    // wrong index is noticed whatever the count is.
    for (UInt32 i = 0; i < 8; ++i)
        ramp->m_colors[i] = glm::vec4(float(i) / 8.0f, 1.0f, 0.5f, 1.0f);

    // Up from the default two, down again, and back: the list grows and shrinks by the difference.
    for (const UInt32 count : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 1u, 3u, 2u})
    {
        ramp->m_colorCount = count;
        ramp->update(m_kit.m_runtime);
        EXPECT_EQ(TextOf(*ramp), Function(bodies[count - 1])) << count;
        // The node's own copy of the source and the text its shader refers to have to agree after
        // each rebuild, also when the new text is shorter than the last one.
        EXPECT_EQ(ramp->m_generatedSource, TextOf(*ramp));
        // The loop below indexes up to 4 + count - 1, so a list of another length must stop the
        // test here. The 4 stands for the shared base uniforms.
        ASSERT_EQ(ramp->m_generatorBindings.m_count, 4 + count);
        for (UInt32 j = 0; j < count; ++j)
        {
            const std::string name = "Color" + std::to_string(j);
            // `name` is a std::string, so this compares characters and not pointers.
            EXPECT_EQ(ramp->m_generatorBindings.m_data[4 + j].m_name, name) << count;
            EXPECT_EQ(ramp->m_generatorBindings.m_data[4 + j].m_type, Procedurals::Internal::BINDING_VECTOR);
            EXPECT_EQ(VectorOf(*ramp, name.c_str()), ramp->m_colors[j]) << count;
        }
    }
}

// Contrasts two ways to change the count: the setter, which limits the value to 1 to 8 and updates
// which colours are shown, and the bare field, which is only bounded when the node updates.
TEST_F(GeneratorNodes, ColorRampCountEditsShowTheColoursInUseAndFileCountsAreBounded)
{
    auto* ramp = m_kit.create<ColorRampGeneratorNode>();
    ASSERT_NE(ramp, nullptr);
    // Looks at bit 0 of the property's flags alone, so other flags set on the same property do not
    // disturb the answer.
    const auto hidden = [&](const char* key) { return (ramp->getProperty(HashName(key)).m_flags & 1u) != 0; };

    // Colours with an index below the count are shown and the rest are hidden: a count of 3 shows
    // 0 to 2 and hides from 3 on.
    ramp->setColorCount(3);
    EXPECT_FALSE(hidden("m_color2"));
    EXPECT_TRUE(hidden("m_color3"));
    // Hiding a colour drops its keyframes and its modifier input.
    ramp->setPropertyFlags("m_color1", NODE_PROPERTY_FLAG_KEYFRAMED | NODE_PROPERTY_FLAG_MODIFIER_INPUT);
    // The reference must exist at this point, otherwise its absence after the count drops would
    // prove nothing.
    ASSERT_NE(ramp->m_nodeRefs.find(HashName("m_color1")), ramp->m_nodeRefs.end());
    ramp->setColorCount(1);
    EXPECT_EQ(ramp->m_colorCount, 1u);
    // Equality, and not a test of one bit, shows that the keyframe and modifier flags were cleared
    // as well as the hidden flag set.
    EXPECT_EQ(ramp->getProperty(HashName("m_color1")).m_flags, NODE_PROPERTY_FLAG_HIDDEN);
    EXPECT_TRUE(hidden("m_color2"));
    EXPECT_EQ(ramp->m_nodeRefs.find(HashName("m_color1")), ramp->m_nodeRefs.end());
    // Requests beyond the limits are pulled to the nearest one: 0 gives 1 and 12 gives 8, which
    // brings the last colour back into view.
    ramp->setColorCount(0);
    EXPECT_EQ(ramp->m_colorCount, 1u);
    ramp->setColorCount(12);
    EXPECT_EQ(ramp->m_colorCount, 8u);
    EXPECT_FALSE(hidden("m_color7"));

    // A project file sets the count directly. Beyond eight the function and its uniforms are
    // those of eight colours (no uniform without a name); zero passes the colour through.
    ZorvaTest::LogCapture log;
    // Assigning the field skips the setter's limits, so it is the update that has to bound the
    // count before it writes a segment and a uniform per colour. Twelve uniforms are the base four
    // plus eight colours.
    ramp->m_colorCount = 4000000000u;
    ramp->update(m_kit.m_runtime);
    EXPECT_EQ(ramp->m_generatorBindings.m_count, 12u);
    EXPECT_NE(TextOf(*ramp).find("mix(Color6, Color7"), std::string::npos);
    // The bounds reported here begin at 0, unlike the setter's, since zero colours is a state the
    // update accepts.
    EXPECT_TRUE(log.contains("Count 4000000000 of `Runtime::ColorRampGeneratorNode::m_colorCount' is outside [0, 8]"));
    ramp->m_colorCount = 0;
    ramp->update(m_kit.m_runtime);
    // With an empty body `result` keeps the incoming colour, and the four base uniforms are all
    // that remain in the list.
    EXPECT_EQ(TextOf(*ramp), Function(""));
    EXPECT_EQ(ramp->m_generatorBindings.m_count, 4u);
}

// Two things are kept apart here: the number of octaves is written into the text and forces a
// rebuild, while frequency and time travel in NoiseParams and must not.
TEST_F(GeneratorNodes, NoiseUnrollsItsOctavesAndMovesAlongTimeAtHalfItsSpeed)
{
    // tmp.x gathers the weighted noise and tmp.y the weights, so the final division gives a
    // weighted mean that keeps its scale whatever the octave count. With three octaves and a gain
    // of 0.5 the weights sum to 1 + 0.5 + 0.25 = 1.75.
    const std::string setUp = "    vec2 tmp = vec2(0.0f);\r\n"
                              "    float amplitude = 1.0f;\r\n"
                              "    float frequency = NoiseParams.x;\r\n";
    // NoiseParams holds the frequency, the time, the amplitude gain and the frequency step, in
    // that order. Time is the fourth noise coordinate, so the pattern changes in place and does
    // not slide. The block is repeated in the text once per octave; there is no loop.
    const std::string octave = "    tmp += amplitude * vec2(Perlin4D(vec4(frequency * uvw, NoiseParams.y)), 1.0f);\r\n"
                               "    amplitude *= NoiseParams.z;\r\n"
                               "    frequency *= NoiseParams.w;\r\n";
    const std::string result = "    result = vec4(tmp.x / tmp.y);\r\n";
    auto* noise = m_kit.create<NoiseGeneratorNode>();
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(BindingNames(*noise), "Mode BlendMode BlendAmount BlendChannels NoiseParams");

    ASSERT_EQ(m_kit.runFrame(0.0), 0);
    EXPECT_EQ(TextOf(*noise), Function(setUp + octave + octave + octave + result)) << "three octaves by default";
    EXPECT_EQ(VectorOf(*noise, "NoiseParams"), glm::vec4(1.0f, 0.0f, 0.5f, 2.0f));
    // At 24 frames a second, frame 24 is one second, and half of it at speed 1 is 0.5. Further
    // down, frame 12 at speed 4 gives 0.5 * 4 * 0.5 = 1.
    ASSERT_EQ(m_kit.runFrame(24.0), 0);
    EXPECT_EQ(VectorOf(*noise, "NoiseParams").y, 0.5f);
    noise->m_noiseSpeed = 4.0f;
    noise->m_noiseFrequency = 3.0f;
    ASSERT_EQ(m_kit.runFrame(12.0), 0);
    EXPECT_EQ(VectorOf(*noise, "NoiseParams"), glm::vec4(3.0f, 1.0f, 0.5f, 2.0f));

    // The pointer itself is kept, not a copy of the text: a rebuild could produce an equal string,
    // and comparing contents would not show it.
    const char* const built = noise->m_generatorShader.m_sourceText;
    ASSERT_EQ(m_kit.runFrame(13.0), 0);
    EXPECT_EQ(noise->m_generatorShader.m_sourceText, built) << "no rebuild without a change of count or type";

    // Zero octaves need a body of their own, because the usual one would end in 0 / 0 with nothing
    // gathered in tmp.
    const std::string bodies[] = {"    result = vec4(0.0f);\r\n", setUp + octave + result, setUp + octave + octave + result};
    for (UInt32 count = 0; count < 3; ++count)
    {
        noise->m_numOctaves = count;
        ASSERT_EQ(m_kit.runFrame(13.0), 0);
        EXPECT_EQ(TextOf(*noise), Function(bodies[count])) << count;
        EXPECT_EQ(noise->m_generatedSource, TextOf(*noise));
    }
    // A file's count is bounded before it is unrolled.
    noise->m_numOctaves = 100000;
    // The text grows with the count, so 100000 must be cut to 8 before unrolling. Each octave
    // calls Perlin4D once, which makes the number of calls the number of octaves.
    ASSERT_EQ(m_kit.runFrame(13.0), 0);
    EXPECT_EQ(CountOf(TextOf(*noise), "Perlin4D"), 8u);
}

// Unlike the noise node, the octave count appears as the limit of a loop, so the text keeps its
// length but still has to be rebuilt when the count changes.
TEST_F(GeneratorNodes, OceanLoopsOverItsOctavesAfterItsHelpers)
{
    // The helpers are the same for whichever ocean node emits them, so one fixed include guard is
    // enough to let several such functions share a program without defining them twice.
    const std::string helpers =
        "#ifndef OCEAN_GENERATOR_H\r\n"
        "#define OCEAN_GENERATOR_H\r\n"
        "\r\n"
        "float sea_hash(vec2 p)\r\n"
        "{\r\n"
        "    return fract(sin(dot(p, vec2(127.1f, 311.7f))) * 43758.5453123f);\r\n"
        "}\r\n"
        "\r\n"
        "float sea_noise(vec2 p)\r\n"
        "{\r\n"
        "    vec2 i = floor(p);\r\n"
        "    vec2 f = fract(p);\r\n"
        "    vec2 u = f * f * (3.0f - 2.0f * f);\r\n"
        "    return -1.0f + 2.0f * mix(mix(sea_hash(i + vec2(0.0f, 0.0f)), sea_hash(i + vec2(1.0f, 0.0f)), u.x),\r\n"
        "                              mix(sea_hash(i + vec2(0.0f, 1.0f)), sea_hash(i + vec2(1.0f, 1.0f)), u.x), u.y);\r\n"
        "}\r\n"
        "\r\n"
        "float sea_octave(vec2 uv, float choppy)\r\n"
        "{\r\n"
        "    uv += sea_noise(uv);\r\n"
        "    vec2 wv = 1.0f - abs(sin(uv));\r\n"
        "    vec2 swv = abs(cos(uv));\r\n"
        "    wv = mix(wv, swv, wv);\r\n"
        "    return pow(1.0f - pow(wv.x * wv.y, 0.65f), choppy);\r\n"
        "}\r\n"
        "\r\n"
        "const mat2 sea_octave_m = mat2(1.6f, 1.2f, -1.2f, 1.6f);\r\n"
        "\r\n"
        "#endif /* OCEAN_GENERATOR_H */\r\n"
        "\r\n";
    // Gives the expected body for a count, which appears in it as a literal. OceanParams carries
    // frequency, choppiness, time and coordinate scale in x to w.
    const auto body = [](UInt32 octaves) {
        return "    vec2 uv = uvw.xy;\r\n"
               "    float d;\r\n"
               "    float h = 0.0f;\r\n"
               "    float amp = 1.0f;\r\n"
               "    float freq = OceanParams.x;\r\n"
               "    float choppy = OceanParams.y;\r\n"
               "    float time = OceanParams.z;\r\n"
               "    uv *= OceanParams.w;\r\n"
               "    uv.x *= 0.75f;\r\n"
               "    for(uint i = 0; i < " +
               std::to_string(octaves) +
               "; ++i)\r\n"
               "    {\r\n"
               "        d = sea_octave((uv + time) * freq, choppy);\r\n"
               "        d += sea_octave((uv - time) * freq, choppy);\r\n"
               "        h += d * amp;\r\n"
               "        uv *= sea_octave_m;\r\n"
               "        freq *= 1.9f;\r\n"
               "        amp *= 0.22f;\r\n"
               "        choppy = mix(choppy, 1.0f, 0.2f);\r\n"
               "    }\r\n"
               "    result = vec4(h);\r\n";
    };
    auto* ocean = m_kit.create<OceanGeneratorNode>();
    ASSERT_NE(ocean, nullptr);
    EXPECT_EQ(BindingNames(*ocean), "Mode BlendMode BlendAmount BlendChannels OceanParams");

    ASSERT_EQ(m_kit.runFrame(48.0), 0);
    EXPECT_EQ(TextOf(*ocean), helpers + Function(body(5)));
    // Frame 48 is two seconds, hence z = 2 at the default speed. The frequency is written as the
    // product 1.6f * 0.1f because the comparison is exact and a rounded literal might differ in
    // the last bit.
    EXPECT_EQ(VectorOf(*ocean, "OceanParams"), glm::vec4(1.6f * 0.1f, 4.0f, 2.0f, 10.0f));
    ocean->m_seaOffset = 0.5f;
    ocean->m_seaSpeed = 3.0f;
    ASSERT_EQ(m_kit.runFrame(12.0), 0);
    // The offset is added after the speed is applied: frame 12 is half a second, and 0.5 * 3 + 0.5
    // = 2.
    EXPECT_EQ(VectorOf(*ocean, "OceanParams").z, 2.0f);

    ocean->m_seaOctaves = 6;
    ASSERT_EQ(m_kit.runFrame(12.0), 0);
    EXPECT_EQ(TextOf(*ocean), helpers + Function(body(6)));
    ocean->m_seaOctaves = 0; // only a project file holds 0
    ASSERT_EQ(m_kit.runFrame(12.0), 0);
    // With no octaves the helpers go as well, since nothing in the remaining body calls them.
    EXPECT_EQ(TextOf(*ocean), Function("    result = vec4(0.0f);\r\n"));
    // Every texel runs the loop: a file's count is bounded first.
    ocean->m_seaOctaves = 0xFFFFFFFF;
    ASSERT_EQ(m_kit.runFrame(12.0), 0);
    EXPECT_EQ(TextOf(*ocean), helpers + Function(body(8)));
}

TEST_F(GeneratorNodes, CodeGeneratorWrapsTheUserFunctionUnderItsNodeId)
{
    // A node with its default source is already usable: one update yields a complete function
    // without any setting.
    auto* code = m_kit.create<CodeGeneratorNode>();
    ASSERT_NE(code, nullptr);
    code->update(m_kit.m_runtime);
    const std::string id = std::to_string(m_kit.idOf(*code));
    // The user's `main` takes a name made from the node id, because the wrapper needs `main` for
    // itself. The guard carries the same id, so a node listed twice in one program defines its
    // function once, while other nodes keep theirs. The user text keeps its own \n line ends
    // between the wrapper's \r\n.
    EXPECT_EQ(TextOf(*code), "#ifndef _CODEGEN_" + id + "\r\n#define _CODEGEN_" + id + "\r\n\r\n" +
                                 "vec4 _codegen_" + id +
                                 "(vec3 uvw)\n{\n\tvec3 col = vec3(1.0);\n\tcol *= distance(uvw, vec3(0.5));\n"
                                 "\tcol = clamp(1.0 - col * 1.5, 0.0, 1.0);\n\tcol *= 0.5 * sin(col * 15.0) + 0.5;\n"
                                 "\treturn vec4(col, 1.0);\n}\n" +
                                 "\r\n#endif\r\n\r\n" + Function("    result = _codegen_" + id + "(uvw);\r\n"));
    EXPECT_EQ(code->m_builtShaderHash, code->m_userShader.m_identifier);

    // The code bindings follow the base's, under their own names.
    Runtime::Internal::Binding* scale = code->m_code.m_bindings.addBinding();
    ASSERT_NE(scale, nullptr);
    std::strcpy(scale->m_name, "Scale");
    // Only x is set, and the binding arrives as a plain number at index 4, the first place after
    // the base uniforms. The amount of 2 set next to it checks that the base values are still
    // limited to 1.
    scale->m_value.x = 0.5f;
    code->m_blendAmount = 2.0f;
    code->update(m_kit.m_runtime);
    EXPECT_EQ(BindingNames(*code), "Mode BlendMode BlendAmount BlendChannels Scale");
    EXPECT_EQ(code->m_generatorBindings.m_data[4].m_value.m_number, 0.5f);
    EXPECT_EQ(code->m_generatorBindings.m_data[2].m_value.m_number, 1.0f);

    // Without a source there is no function, and consumers skip the generator.
    code->m_code.m_source.clear();
    // Clearing the source must also drop the text built earlier, or consumers would go on running
    // a function the user has removed. The source set afterwards shows that the node recovers from
    // the empty state.
    code->update(m_kit.m_runtime);
    EXPECT_TRUE(code->m_generatorShader.isEmpty());
    EXPECT_TRUE(code->m_userShader.isEmpty());
    code->m_code.m_source = "vec4 main(vec3 uvw) { return vec4(uvw, 1.0); }";
    code->update(m_kit.m_runtime);
    EXPECT_NE(TextOf(*code).find("vec4 _codegen_" + id + "(vec3 uvw) { return vec4(uvw, 1.0); }"), std::string::npos);
    ZorvaTest::LogCapture log;
    // This text has no `main`, so there is no function for the wrapper to call. The failure is
    // logged and the function left empty; the last good text is not kept in its place.
    code->m_code.m_source = "vec4 entry(vec3 uvw) { return vec4(1.0); }";
    code->update(m_kit.m_runtime);
    EXPECT_TRUE(code->m_generatorShader.isEmpty());
    EXPECT_TRUE(log.contains("Failed to create shader object"));
}

// What the user text declares at file scope is the node's own: two code generators with the same
// helpers merge into one program without clashing. Members, parameters' uses and names that only
// look alike are left as they are.
TEST_F(GeneratorNodes, CodeGeneratorRenamesWhatTheUserTextDeclaresAtFileScope)
{
    auto* code = m_kit.create<CodeGeneratorNode>();
    ASSERT_NE(code, nullptr);
    // `Tint` is used in the text but declared by this binding, not at file scope, so it must keep
    // its name to match the uniform.
    Runtime::Internal::Binding* tint = code->m_code.m_bindings.addBinding();
    ASSERT_NE(tint, nullptr);
    std::strcpy(tint->m_name, "Tint");
    // Each form of declaration appears once: macro, struct, two constants in one statement, array,
    // helper function, and a function after `main`. Against them stand look-alikes that must
    // survive: the member and parameter `scale`, the variable `wave`, and the word main inside a
    // comment.
    code->m_code.m_source = "#define SCALE 2.0\n"
                            "precision highp float;\n"
                            "struct Wave { float scale; vec2 offset; };\n"
                            "const float kBias = 0.25, kGain = SCALE; // a comment naming main\n"
                            "float weights[2] = float[2](0.5, 0.5);\n"
                            "/* helper */ float helper(Wave wave, float scale)\n"
                            "{\n"
                            "    return wave.scale * scale + kBias;\n"
                            "}\n"
                            "vec4 main(vec3 uvw)\n"
                            "{\n"
                            "    Wave wave = Wave(kGain, vec2(0.0));\n"
                            "    return vec4(helper(wave, uvw.x) * weights[0] * Tint, 0.0, 0.0, 1.0);\n"
                            "}\n"
                            "float after() { return helper(Wave(1.0, vec2(0.0)), 1.0); }\n";
    code->update(m_kit.m_runtime);
    // `main` becomes the bare prefix and other names are appended to it: for node id 7 they would
    // be _codegen_7 and _codegen_7helper. Uses are renamed together with declarations, including
    // the second constant's initialiser and the struct's constructor.
    const std::string p = "_codegen_" + std::to_string(m_kit.idOf(*code));
    const std::string expected = "#define " + p + "SCALE 2.0\n"
                                 "precision highp float;\n"
                                 "struct " + p + "Wave { float scale; vec2 offset; };\n"
                                 "const float " + p + "kBias = 0.25, " + p + "kGain = " + p + "SCALE; // a comment naming main\n"
                                 "float " + p + "weights[2] = float[2](0.5, 0.5);\n"
                                 "/* helper */ float " + p + "helper(" + p + "Wave wave, float scale)\n"
                                 "{\n"
                                 "    return wave.scale * scale + " + p + "kBias;\n"
                                 "}\n"
                                 "vec4 " + p + "(vec3 uvw)\n"
                                 "{\n"
                                 "    " + p + "Wave wave = " + p + "Wave(" + p + "kGain, vec2(0.0));\n"
                                 "    return vec4(" + p + "helper(wave, uvw.x) * " + p + "weights[0] * Tint, 0.0, 0.0, 1.0);\n"
                                 "}\n"
                                 "float " + p + "after() { return " + p + "helper(" + p + "Wave(1.0, vec2(0.0)), 1.0); }\n";
    const std::string text = TextOf(*code);
    // A search and not an equality, because the guard and the calling function surround the user
    // text. On failure the whole text is printed.
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(GeneratorNodes, GradientPacksItsSwitchesAboveTheModeAndClampsItsRange)
{
    auto* gradient = m_kit.create<GradientGeneratorNode>();
    ASSERT_NE(gradient, nullptr);
    struct Case
    {
        bool center, invert, transpose;
        UInt32 mode;
        float inner, outer, power;
        // The expected word is mode + transpose * 0x20000000 + invert * 0x40000000 + centre *
        // 0x80000000, so all three switches with mode 1 give 0xE0000001. This must match the
        // shifts in the gradient's body.
        UInt32 bits;
        glm::vec3 params;
    };
    // Inner and outer range are each held to 0 to 1, but not ordered: 0.5 and 0.25 stay swapped,
    // and the shader's minimum range copes with that. A negative power becomes 0, while one above
    // 1 is kept. Mode 5 passes through to the shader's default case.
    const Case cases[] = {
        {false, false, false, 0, 0.0f, 1.0f, 1.0f, 0x00000000u, {0.0f, 1.0f, 1.0f}},
        {true, false, false, 1, 0.3f, 0.3f, -2.0f, 0x80000001u, {0.3f, 0.3f, 0.0f}},
        {false, true, false, 0, -1.0f, 2.0f, 3.0f, 0x40000000u, {0.0f, 1.0f, 3.0f}},
        {false, false, true, 5, 0.5f, 0.25f, 0.5f, 0x20000005u, {0.5f, 0.25f, 0.5f}},
        {true, true, true, 1, 0.0f, 1.0f, 1.0f, 0xE0000001u, {0.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        gradient->m_center = c.center;
        gradient->m_invert = c.invert;
        gradient->m_transpose = c.transpose;
        gradient->m_gradientMode = static_cast<GradientGeneratorNode::GradientMode>(c.mode);
        gradient->m_innerRange = c.inner;
        gradient->m_outerRange = c.outer;
        gradient->m_falloffPower = c.power;
        gradient->update(m_kit.m_runtime);
        EXPECT_EQ(VectorBits(*gradient, "Params", 0), c.bits);
        const glm::vec4 params = VectorOf(*gradient, "Params");
        EXPECT_EQ(glm::vec3(params.y, params.z, params.w), c.params) << c.bits;
    }
}

TEST_F(GeneratorNodes, ImageGeneratorPacksTextureSlotWrapModesSpriteFrameAndInverseTransform)
{
    auto* image = m_kit.create<ImageBasedGeneratorNode>();
    // A generator that provides no texture, used below as the wrong kind of node at the other end
    // of the link.
    auto* other = m_kit.create<NoiseGeneratorNode>();
    auto* textureNode = static_cast<ZorvaTest::TestTextureNode*>(m_kit.create("ZorvaTest::TestTextureNode"));
    ASSERT_TRUE(image && other && textureNode);

    // No link, a link to a node that is no texture node, a texture node without a texture: no slot.
    image->update(m_kit.m_runtime);
    // All bits set stands for no texture. Slot 0 could not serve, as it is a valid cache index.
    EXPECT_EQ(VectorBits(*image, "Image", 0), 0xFFFFFFFFu);
    m_kit.connect(*image, "m_texture", *other);
    image->update(m_kit.m_runtime);
    EXPECT_EQ(VectorBits(*image, "Image", 0), 0xFFFFFFFFu);
    m_kit.connect(*image, "m_texture", *textureNode);
    image->update(m_kit.m_runtime);
    EXPECT_EQ(VectorBits(*image, "Image", 0), 0xFFFFFFFFu);
    const ObjectRef<Texture> texture = m_kit.scene().createObject<Texture>();
    // Both halves of the index are non-zero, giving 0x00020005, so losing or swapping either half
    // on the way into the uniform would show.
    texture->m_cacheIndex = (2u << 16) | 5u;
    textureNode->m_sourceTexture = texture;
    // The two wrap modes differ, so an exchange of x and y is caught. Image holds the slot, wrap
    // x, wrap y and projection in x to w, and the numbers expected below are the case labels in
    // the shader's switches.
    image->m_imageMode = ImageBasedGeneratorNode::IMAGE_MODE_YZ;
    image->m_wrapModeX = ImageBasedGeneratorNode::WRAP_MODE_MIRROR;
    image->m_wrapModeY = ImageBasedGeneratorNode::WRAP_MODE_REPEAT;
    image->update(m_kit.m_runtime);
    EXPECT_EQ(VectorBits(*image, "Image", 0), (2u << 16) | 5u);
    EXPECT_EQ(VectorBits(*image, "Image", 1), 2u);
    EXPECT_EQ(VectorBits(*image, "Image", 2), 1u);
    EXPECT_EQ(VectorBits(*image, "Image", 3), 2u);

    // The frame position within the sheet, from the index's fractional part.
    struct Case
    {
        float index;
        glm::vec2 dims;
        float frame;
        UInt32 columns, rows;
    };
    // The frame is the index's fraction times columns times rows, capped at the last frame: 1.25
    // in 4 x 2 gives 0.25 * 8 = 2, -0.25 gives 0.75 * 8 = 6, and 0.99 gives 7.92, cut to 7. The
    // cap keeps the shader's rounded-up frame inside the sheet. Dimensions lose their fraction and
    // are at least 1, also for a NaN; 1e30 saturates at the largest 32-bit value. A NaN index
    // lands on the last frame.
    const Case cases[] = {
        {1.25f, {4.0f, 2.0f}, 2.0f, 4, 2},
        {-0.25f, {4.0f, 2.0f}, 6.0f, 4, 2},
        {1.0f, {4.0f, 2.0f}, 0.0f, 4, 2},
        {0.99f, {4.7f, 2.2f}, 7.0f, 4, 2},
        {0.5f, {0.0f, 0.0f}, 0.0f, 1, 1},
        {0.5f, {-3.0f, 3.0f}, 1.5f, 1, 3},
        {std::numeric_limits<float>::quiet_NaN(), {4.0f, 2.0f}, 7.0f, 4, 2},
        {0.5f, {1e30f, std::numeric_limits<float>::quiet_NaN()}, 2147483648.0f, 0xFFFFFFFFu, 1},
    };
    for (const Case& c : cases)
    {
        image->m_spriteSheetIndex = c.index;
        image->m_spriteSheetDims = c.dims;
        image->update(m_kit.m_runtime);
        EXPECT_EQ(VectorOf(*image, "SpriteSheet").x, c.frame) << c.index << " " << c.dims.x << "x" << c.dims.y;
        // Columns and rows are stored as integer bits, unlike the frame in x, because the shader
        // reads them with floatBitsToUint and uses them in % and /.
        EXPECT_EQ(VectorBits(*image, "SpriteSheet", 1), c.columns);
        EXPECT_EQ(VectorBits(*image, "SpriteSheet", 2), c.rows);
    }

    // The matrix that takes coordinates against the node's placement: negated translation and
    // reciprocal scale, a zero scale giving about a million.
    image->m_translate = glm::vec3(1.0f, 2.0f, 3.0f);
    // Only the diagonal is divided by the scale; the translation is negated but not scaled. A
    // coordinate u = 4 therefore maps to 4 * 0.5 - 1 = 1.
    image->m_scale = glm::vec3(2.0f, -4.0f, 0.0f);
    image->update(m_kit.m_runtime);
    EXPECT_EQ(VectorOf(*image, "Transform1"), glm::vec4(0.5f, 0.0f, 0.0f, -1.0f));
    EXPECT_EQ(VectorOf(*image, "Transform2"), glm::vec4(0.0f, -0.25f, 0.0f, -2.0f));
    const glm::vec4 z = VectorOf(*image, "Transform3");
    EXPECT_EQ(glm::vec3(z.x, z.y, z.w), glm::vec3(0.0f, 0.0f, -3.0f));
    EXPECT_NEAR(z.z, 1e6f, 1.0f);
    // Translation and scale go back to neutral so that the rotation alone fills the matrix. The
    // vectors are its columns: x.y = -1 and y.x = 1 send the point (1, 0, 0) to (0, -1, 0). A
    // tolerance is needed because the sine and cosine of 90 degrees are not exact in floats.
    image->m_translate = glm::vec3(0.0f);
    image->m_scale = glm::vec3(1.0f);
    image->m_rotate = glm::vec3(0.0f, 0.0f, 90.0f);
    image->update(m_kit.m_runtime);
    const glm::vec4 x = VectorOf(*image, "Transform1"), y = VectorOf(*image, "Transform2");
    EXPECT_NEAR(x.y, -1.0f, 1e-6f) << "rotated by -90 degrees about z";
    EXPECT_NEAR(y.x, 1.0f, 1e-6f);
}
