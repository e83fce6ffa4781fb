// Golden property tables of the generator nodes; NodeRegistry checks each registered class
// against its table.
#include "Framework/Runtime/NodeProperty.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

// Its own namespace: this file shares a translation unit with others of its folder.
namespace GeneratorNodePropertiesTest
{
namespace
{
using Framework::UInt32;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

// Goes in the fifth place of a row, the flags. Rows that leave it out, or give 0 to reach the
// group name behind it, are expected to be visible.
constexpr UInt32 kHidden = Framework::Runtime::NODE_PROPERTY_FLAG_HIDDEN;

// The base's four properties (the channel mask's default differs by class), then the class's own.
std::vector<PropertyRow> GeneratorRows(const char* channels, std::vector<PropertyRow> own)
{
    // The base takes numbers 0 to 3, so each class's own rows start at 4. The mask is given as
    // decimal text: 15 sets the four lowest bits (1 + 2 + 4 + 8), 7 only the three lowest (1 + 2 +
    // 4). A change to a base row here alters the expectation for every generator in this file.
    std::vector<PropertyRow> rows = {
        {0, "m_mode", "Runtime::GeneratorNodeBase::Mode", "0"},
        {1, "m_blendMode", "Compositing::Internal::BlendMode", "4"},
        {2, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {3, "m_blendChannels", "uint", channels},
    };
    // Appended after the base rows, so the table keeps the order base first, then class.
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// Defaults are compared as text, so a vector has to be spelled in this exact form, with
// parentheses and a space after each comma.
const PropertyTable kColorGeneratorNode("Runtime::ColorGeneratorNode",
                                        GeneratorRows("15", {{4, "m_color", "glm::vec4", "(1, 1, 1, 1)"}}));

// Has the same shape as the colour generator's table, but the property is named m_constant. The
// two tables must be kept apart, as they belong to different classes.
const PropertyTable kConstantGeneratorNode("Runtime::ConstantGeneratorNode",
                                           GeneratorRows("15", {{4, "m_constant", "glm::vec4", "(1, 1, 1, 1)"}}));

// All eight colours are listed, yet the default count of 2 leaves only m_color0 and m_color1
// visible; m_color2 to m_color7 carry the hidden flag. If the default count changes, the flags
// have to change with it.
const PropertyTable kColorRampGeneratorNode("Runtime::ColorRampGeneratorNode",
                                            GeneratorRows("15", {
                                                                    {4, "m_colorCount", "uint", "2"},
                                                                    {5, "m_color0", "glm::vec4", "(1, 1, 1, 1)"},
                                                                    {6, "m_color1", "glm::vec4", "(1, 1, 1, 1)"},
                                                                    {7, "m_color2", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                                    {8, "m_color3", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                                    {9, "m_color4", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                                    {10, "m_color5", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                                    {11, "m_color6", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                                    {12, "m_color7", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                                }));

// The default source is part of the expectation, down to its tabs and line breaks; the adjacent
// literals join into one string. Its pattern fades with the distance from the centre (0.5, 0.5,
// 0.5): at distance 0 the clamp gives 1, and from 2/3 outwards 1 - 2/3 * 1.5 = 0, so the result is
// black. The bindings' default is the text of a whole structure, with an empty list and a counter
// at 0.
const PropertyTable kCodeGeneratorNode(
    "Runtime::CodeGeneratorNode",
    GeneratorRows("15", {
                            {4, "m_shader", "Runtime::AssetRef<Runtime::ASSET_TYPE_SHADER>", "none"},
                            {5, "m_source", "std::string",
                             "vec4 main(vec3 uvw)\n{\n\tvec3 col = vec3(1.0);\n\tcol *= distance(uvw, vec3(0.5));\n"
                             "\tcol = clamp(1.0 - col * 1.5, 0.0, 1.0);\n\tcol *= 0.5 * sin(col * 15.0) + 0.5;\n"
                             "\treturn vec4(col, 1.0);\n}\n"},
                            {6, "m_readSource", "std::string", "", kHidden},
                            {7, "m_bindings", "Runtime::Internal::Bindings", "{m_bindings: {}, m_bindingIdDispenser: 0}",
                             0, "Code bindings"},
                        }));

// Group name shared by all of the class's own rows, kept in one constant so that they cannot drift
// apart in spelling. The base rows carry no group.
constexpr const char* kGradient = "Gradient properties";
// Uses mask 7, unlike the colour tables. Both range ends are limited to 0 to 1, and their defaults
// 0 and 1 are the limits themselves; the falloff power has no range.
const PropertyTable kGradientGeneratorNode(
    "Runtime::GradientGeneratorNode",
    GeneratorRows("7", {
                           {4, "m_gradientMode", "Runtime::GradientGeneratorNode::GradientMode", "0", 0, kGradient},
                           {5, "m_transpose", "bool", "false", 0, kGradient},
                           {6, "m_invert", "bool", "false", 0, kGradient},
                           {7, "m_center", "bool", "false", 0, kGradient},
                           {8, "m_innerRange", "float", "0", 0, kGradient, 0.0, 1.0},
                           {9, "m_outerRange", "float", "1", 0, kGradient, 0.0, 1.0},
                           {10, "m_falloffPower", "float", "1", 0, kGradient},
                       }));

constexpr const char* kImage = "Image generator";
// A second group within the same class: the three transform rows are shown apart from the image
// rows.
constexpr const char* kTransform = "Transform properties";
// The texture link has no group name, while every row after it belongs to one of the two. The
// defaults describe an unchanged image: sheet index 0 in a 1 by 1 sheet, no translation or
// rotation, and scale 1.
const PropertyTable kImageBasedGeneratorNode(
    "Runtime::ImageBasedGeneratorNode",
    GeneratorRows("15", {
                            {4, "m_texture", "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"},
                            {5, "m_imageMode", "Runtime::ImageBasedGeneratorNode::ImageMode", "0", 0, kImage},
                            {6, "m_wrapModeX", "Runtime::ImageBasedGeneratorNode::WrapMode", "0", 0, kImage},
                            {7, "m_wrapModeY", "Runtime::ImageBasedGeneratorNode::WrapMode", "0", 0, kImage},
                            {8, "m_spriteSheetIndex", "float", "0", 0, kImage},
                            {9, "m_spriteSheetDims", "glm::vec2", "(1, 1)", 0, kImage},
                            {10, "m_translate", "glm::vec3", "(0, 0, 0)", 0, kTransform},
                            {11, "m_rotate", "glm::vec3", "(0, 0, 0)", 0, kTransform},
                            {12, "m_scale", "glm::vec3", "(1, 1, 1)", 0, kTransform},
                        }));

// Group name for the six noise rows, again one constant for one spelling.
constexpr const char* kNoise = "Noise properties";
// None of these rows gives a range, so the table expects no limits on frequency, gain or octave
// count. The octave count is a uint and its default is written without a decimal point.
const PropertyTable kNoiseGeneratorNode("Runtime::NoiseGeneratorNode",
                                        GeneratorRows("7", {
                                                               {4, "m_noiseType", "Runtime::NoiseGeneratorNode::NoiseType", "0", 0, kNoise},
                                                               {5, "m_noiseFrequency", "float", "1", 0, kNoise},
                                                               {6, "m_noiseGain", "float", "0.5", 0, kNoise},
                                                               {7, "m_noiseLacunarity", "float", "2", 0, kNoise},
                                                               {8, "m_noiseSpeed", "float", "1", 0, kNoise},
                                                               {9, "m_numOctaves", "uint", "3", 0, kNoise},
                                                           }));

constexpr const char* kOcean = "Ocean properties";
// Like noise and gradient, the ocean starts with mask 7. Its six own rows take numbers 4 to 9, all
// in one group and without ranges. A float default such as 1.6 is written in its short decimal
// form, while whole values like 4 have no trailing ".0".
const PropertyTable kOceanGeneratorNode("Runtime::OceanGeneratorNode",
                                        GeneratorRows("7", {
                                                               {4, "m_seaFrequency", "float", "1.6", 0, kOcean},
                                                               {5, "m_seaChoppiness", "float", "4", 0, kOcean},
                                                               {6, "m_seaOffset", "float", "0", 0, kOcean},
                                                               {7, "m_seaScale", "float", "1", 0, kOcean},
                                                               {8, "m_seaSpeed", "float", "1", 0, kOcean},
                                                               {9, "m_seaOctaves", "uint", "5", 0, kOcean},
                                                           }));
} // namespace
} // namespace GeneratorNodePropertiesTest
