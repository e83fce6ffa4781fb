// Golden property tables of the root, logic and modifier nodes; NodeRegistry checks each
// registered class against its table.
#include "Framework/Runtime/NodeProperty.h"
#include "Support/NodeTestKit.h"

#include <gtest/gtest.h>

// Its own namespace: this file shares a translation unit with others of its folder.
namespace CoreNodePropertiesTest
{
namespace
{
using Framework::UInt32;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

// Short names for the flag bits that go in the fifth place of a row. A row that omits that place,
// or writes 0 there, states that no flag is expected.
constexpr UInt32 kHidden = Framework::Runtime::NODE_PROPERTY_FLAG_HIDDEN;
// Carried here by the m_function rows of the beat and ramp modifiers alone; the math modifier's
// m_function has no flag, so the three rows are not interchangeable.
constexpr UInt32 kNoUndo = Framework::Runtime::NODE_PROPERTY_FLAG_NO_UNDO;
// Both bits joined with OR, so a row using it expects a property that is hidden and a modifier
// input at once; kHidden alone would leave the second bit out.
constexpr UInt32 kModifierInput = kHidden | Framework::Runtime::NODE_PROPERTY_FLAG_MODIFIER_INPUT;

// Rows are positional: index, name, type, default as text, then optionally flags, group, minimum
// and maximum. A row that needs a later place must fill the earlier ones, which is why the grouped
// rows here pass 0 for the flags. Both count limits default to 256, but their ranges differ: the
// light count may go down to 0, the photon count only to 1.
const PropertyTable kRootNode("Runtime::RootNode",
                              {
                                  {0, "m_useTAA", "bool", "true"},
                                  {1, "m_useFXAA", "bool", "false"},
                                  {2, "m_useColorDither", "bool", "true"},
                                  {3, "m_useAlphaResolve", "bool", "false"},
                                  {4, "m_hasZBins", "bool", "true", 0, "Light culling"},
                                  {5, "m_hasDepthBounds", "bool", "true", 0, "Light culling"},
                                  {6, "m_maxLightCountPerTile", "uint", "256", 0, "Light culling", 0, 512},
                                  {7, "m_maxPhotonCountPerPixel", "uint", "256", 0, "Photon mapping", 1, 1024},
                              });

// The code part's properties after the script reference, at `first` on.
std::vector<PropertyRow> CodeRows(UInt32 first, const char* source)
{
    // Indices are relative to `first`, so the same four rows fit at the start of a class or behind
    // inherited properties: 0 gives 0 to 3, and 3 gives 3 to 6. Only the default source differs
    // between callers. Both pass string literals, which live as long as the program, so the text
    // stays valid however a row holds it.
    return {
        {first, "m_script", "Runtime::AssetRef<Runtime::ASSET_TYPE_SCRIPT>", "none"},
        {first + 1, "m_source", "std::string", source},
        {first + 2, "m_readSource", "std::string", "", kHidden},
        {first + 3, "m_bindings", "Runtime::Internal::Bindings", "{m_bindings: {}, m_bindingIdDispenser: 0}", 0,
         "Code bindings"},
    };
}

// These four rows are the whole table: numbering starts at 0 because the modifier base's rows are
// not part of this class.
const PropertyTable kLogicNode("Runtime::LogicNode", CodeRows(0, ""));

// The modifier base's three properties, then the class's own.
std::vector<PropertyRow> ModifierRows(const char* channels, const char* operation, std::vector<PropertyRow> own)
{
    // The base takes indices 0 to 2, so the rows in `own` must start at 3; nothing here renumbers
    // them. Channels and operation are parameters because their defaults vary by class, while the
    // blend amount is expected to be 1, within 0 to 1, for every modifier.
    std::vector<PropertyRow> rows = {
        {0, "m_channels", "uint", channels},
        {1, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {2, "m_operation", "Runtime::ModifierNodeBase::Operation", operation},
    };
    // Appending keeps the rows in index order, base first. An empty `own` would leave just the
    // three base rows.
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// Enum defaults are written as numbers in text, here 8 for the combine mode. The nullptr in the
// m_mixAmount row stands for no group and is needed only to reach the range places.
const PropertyTable kCombinerNode("Runtime::CombinerNode",
                                  ModifierRows("15", "0",
                                               {
                                                   {3, "m_combineMode", "Runtime::CombinerNode::CombineMode", "8"},
                                                   {4, "m_value1", "glm::vec4", "(0, 0, 0, 0)", kModifierInput},
                                                   {5, "m_value2", "glm::vec4", "(0, 0, 0, 0)", kModifierInput},
                                                   {6, "m_mixAmount", "float", "0.5", 0, nullptr, 0.0, 1.0},
                                               }));

// Only attack and decay carry a range of their own; decay's default of 1 sits on its upper bound.
const PropertyTable kBeatModifierNode("Runtime::BeatModifierNode",
                                      ModifierRows("15", "0",
                                                   {
                                                       {3, "m_bpm", "float", "80"},
                                                       {4, "m_attack", "float", "0.1", 0, nullptr, 0.0, 1.0},
                                                       {5, "m_decay", "float", "1", 0, nullptr, 0.0, 1.0},
                                                       {6, "m_offset", "float", "0"},
                                                       {7, "m_sharpness", "float", "0"},
                                                       {8, "m_amplitude", "float", "1"},
                                                       {9, "m_function", "Runtime::BeatModifierNode::Function", "", kNoUndo},
                                                   }));

// The code rows start at 3, behind the base, giving seven rows with indices 0 to 6. Channels
// default to 7 here, not the 15 of the other modifiers. The line breaks in the script, including
// the blank line and the last one, are part of the expected default.
const PropertyTable kCodeModifierNode("Runtime::CodeModifierNode",
                                      ModifierRows("7", "0", CodeRows(3, "var speed = 0.2;\nvar v = Math.sin(T * speed);\n\nV = $V([v, v, v]);\n")));

const PropertyTable kMathModifierNode("Runtime::MathModifierNode",
                                      ModifierRows("15", "0",
                                                   {
                                                       {3, "m_amplitude", "float", "1"},
                                                       {4, "m_phaseShift", "float", "0"},
                                                       {5, "m_verticalShift", "float", "0"},
                                                       {6, "m_powerRemap", "float", "1"},
                                                       {7, "m_wavelength", "float", "50"},
                                                       {8, "m_function", "Runtime::MathModifierNode::Function", "0"},
                                                       {9, "m_absolute", "bool", "false"},
                                                   }));

// The frame defaults span 0 to 100, and neither row states a range.
const PropertyTable kRampModifierNode("Runtime::RampModifierNode",
                                      ModifierRows("15", "0",
                                                   {
                                                       {3, "m_amplitude", "float", "1"},
                                                       {4, "m_gain", "float", "2"},
                                                       {5, "m_startFrame", "float", "0"},
                                                       {6, "m_endFrame", "float", "100"},
                                                       {7, "m_function", "Runtime::RampModifierNode::Function", "", kNoUndo},
                                                   }));

const PropertyTable kTimeModifierNode("Runtime::TimeModifierNode",
                                      ModifierRows("15", "0",
                                                   {
                                                       {3, "m_updateMode", "Runtime::TimeModifierNode::UpdateMode", "0"},
                                                       {4, "m_scale", "float", "1"},
                                                       {5, "m_offset", "float", "0"},
                                                   }));

// The 0 and 1 are defaults of two editable properties, not the range places of a row, so no limits
// are expected on either.
const PropertyTable kClampModifierNode("Runtime::ClampModifierNode",
                                       ModifierRows("15", "0",
                                                    {
                                                        {3, "m_value", "glm::vec4", "(0, 0, 0, 0)", kModifierInput},
                                                        {4, "m_clampMin", "float", "0"},
                                                        {5, "m_clampMax", "float", "1"},
                                                    }));

// The one modifier here whose operation defaults to 2. Colour n sits at index 5 + n, so m_color7
// is at 12. With a default count of 1, only m_color0 is expected to be visible and the other seven
// carry kHidden; keep the two in step.
const PropertyTable kColorModifierNode("Runtime::ColorModifierNode",
                                       ModifierRows("15", "2",
                                                    {
                                                        {3, "m_colorIndex", "float", "0", 0, nullptr, 0.0, 1.0},
                                                        {4, "m_colorCount", "uint", "1"},
                                                        {5, "m_color0", "glm::vec4", "(1, 1, 1, 1)"},
                                                        {6, "m_color1", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                        {7, "m_color2", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                        {8, "m_color3", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                        {9, "m_color4", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                        {10, "m_color5", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                        {11, "m_color6", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                        {12, "m_color7", "glm::vec4", "(1, 1, 1, 1)", kHidden},
                                                    }));

// The default (0, 1, 2, 3) maps each channel to itself. The single range 0 to 3 covers the valid
// component indices of a four-part vector.
const PropertyTable kSwizzleModifierNode("Runtime::SwizzleModifierNode",
                                         ModifierRows("15", "0",
                                                      {
                                                          {3, "m_value", "glm::vec4", "(0, 0, 0, 0)", kModifierInput},
                                                          {4, "m_channelIndices", "glm::uvec4", "(0, 1, 2, 3)", 0, nullptr, 0, 3},
                                                      }));

// Unlike the m_value of the clamp, swizzle and quantize modifiers, this one expects no flags. The
// outer braces make the list, the inner ones its single row.
const PropertyTable kConstantModifierNode("Runtime::ConstantModifierNode",
                                          ModifierRows("15", "0", {{3, "m_value", "glm::vec4", "(0, 0, 0, 0)"}}));

const PropertyTable kQuantizeModifierNode("Runtime::QuantizeModifierNode",
                                          ModifierRows("15", "0",
                                                       {
                                                           {3, "m_value", "glm::vec4", "(0, 0, 0, 0)", kModifierInput},
                                                           {4, "m_quantizeScale", "float", "1"},
                                                       }));
} // namespace
} // namespace CoreNodePropertiesTest
