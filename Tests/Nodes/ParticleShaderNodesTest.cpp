// Particle shader nodes: their property tables (the base's blend rows, each class's own, the mask
// row the image shader drops), titles and categories, and the image plane's transform. What the
// nodes write into their components runs the particle system for real: ParticleNodesGLTest.cpp.
#include "Framework/MatrixComponents.h"
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/NodePropertySerialization.h"
#include "Framework/Runtime/ParticleShaderNodes.h"
#include "ParticleComponentNodeChecks.h"
#include "Support/NodeTestKit.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace ParticleShaderNodesTest
{
namespace
{
// Four tables below carry a shading row and five a row linking generators. Their long type names
// are spelled once here, so a renamed type is followed in one place.
const char* const kShadingType = "Particles::ParticleShaderBase::ShadingType";
const char* const kGenerators = "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>";

// "m_emitters", the base's five blend rows (without the mask row when `withMask` is false), then
// the class's own rows numbered on from there.
std::vector<PropertyRow> ShaderRows(std::vector<PropertyRow> own, bool withMask = true)
{
    // After number, name, type and default text a row can go on with flags, a group title and a
    // range. That is why m_blendAmount spells out 0 and nullptr before its range of 0 to 1.
    std::vector<PropertyRow> rows = {
        {0, "m_emitters", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "multiple"},
        {1, "m_useAlphaAsBlendMask", "bool", "false"},
        {2, "m_blendMode", "Compositing::Internal::BlendMode", "0"},
        {3, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {4, "m_blendChannels", "uint", "15"},
        {5, "m_intensity", "float", "1"},
    };
    // Only the mask row goes; the rows that stay keep their numbers, leaving 0, 2, 3, 4, 5. The
    // position begin() + 1 relies on the mask row staying second in the list above.
    if (!withMask)
        rows.erase(rows.begin() + 1);
    const UInt32 first = withMask ? 6 : 5;
    // The numbers the caller gave are overwritten, so the tables below write 0 everywhere and the
    // order of their rows is what counts. A row put in the wrong place shifts the number of each
    // one after it.
    for (UInt32 i = 0; i < own.size(); ++i)
        own[i].m_index = first + i;
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// Appends the transform rows to the class's leading rows, then those the class has behind its
// transform. The start number 0 passed here does not matter, because ShaderRows renumbers the
// whole list afterwards.
std::vector<PropertyRow> WithTransform(std::vector<PropertyRow> rows, std::vector<PropertyRow> after = {})
{
    for (const PropertyRow& row : ZorvaTest::TransformPropertyRows(0))
        rows.push_back(row);
    rows.insert(rows.end(), after.begin(), after.end());
    return rows;
}

// The five leading rows become 6 to 10, the three transform rows 11 to 13, and m_colorRamp, which
// stands behind the transform, 14.
const PropertyTable kDistanceParticleShader(
    "Runtime::DistanceParticleShader",
    ShaderRows(WithTransform(
        {
            {0, "m_shadingType", kShadingType, "1"},
            {0, "m_distanceMode", "Particles::DistanceParticleShader::DistanceMode", "0"},
            {0, "m_distancePower", "float", "1"},
            {0, "m_distanceScale", "float", "1"},
            {0, "m_invertDistance", "bool", "false"},
        },
        {{0, "m_colorRamp", kGenerators, "multiple"}})));
// Without the mask row the numbering starts at 5: m_texture is 5, m_wrapModeY 8, and the transform
// rows follow from 9.
const PropertyTable kImageParticleShader(
    "Runtime::ImageParticleShader",
    ShaderRows(WithTransform({
                   {0, "m_texture", "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>", "single"},
                   {0, "m_shadingType", kShadingType, "1", 0, "Image shader"},
                   {0, "m_wrapModeX", "Particles::ImageParticleShader::WrapMode", "1", 0, "Image shader"},
                   {0, "m_wrapModeY", "Particles::ImageParticleShader::WrapMode", "1", 0, "Image shader"},
               }),
               false));
// Both own rows precede the transform here, m_generators included, so they are 6 and 7 and the
// transform takes 8 to 10.
const PropertyTable kPositionParticleShader("Runtime::PositionParticleShader",
                                            ShaderRows(WithTransform({
                                                {0, "m_shadingType", kShadingType, "1"},
                                                {0, "m_generators", kGenerators, "multiple"},
                                            })));
// This shader has no transform rows, so ShaderRows gets the list directly and numbers it 6 to 10.
const PropertyTable kPropertyParticleShader(
    "Runtime::PropertyParticleShader",
    ShaderRows({
        {0, "m_propertyType", "Particles::PropertyParticleShader::PropertyType", "0", 0, "Property shader"},
        {0, "m_invertProperty", "bool", "false", 0, "Property shader"},
        {0, "m_normalizeAgeProperty", "bool", "true", 0, "Property shader"},
        {0, "m_propertyScale", "float", "1", 0, "Property shader"},
        {0, "m_colorRamp", kGenerators, "multiple"},
    }));
// Also without a transform: the own rows run from 6 to 11. The two links at the end stand outside
// the "Procedural shader" group.
const PropertyTable kProceduralParticleShader(
    "Runtime::ProceduralParticleShader",
    ShaderRows({
        {0, "m_shadingType", kShadingType, "1", 0, "Procedural shader"},
        {0, "m_sdfOffset", "float", "0", 0, "Procedural shader"},
        {0, "m_sdfPower", "float", "1", 0, "Procedural shader"},
        {0, "m_sdfScale", "float", "1", 0, "Procedural shader"},
        {0, "m_sdf", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PROCEDURALS>", "single"},
        {0, "m_colorRamp", kGenerators, "multiple"},
    }));
const char* const kVolumeGroup = "Volume properties";
// The colour ramp takes a single link here, where the other shaders with such a row take several.
// The cell size default has six decimals because that type has its own serializer, tested further
// down, while plain floats are written in short form.
const PropertyTable kDensityParticleShader(
    "Runtime::DensityParticleShader",
    ShaderRows({
        {0, "m_densityScale", "float", "1"},
        {0, "m_invertDensity", "bool", "false"},
        {0, "m_cellSize", "Runtime::DensityParticleShader::CellSize", "0.100000", 0, kVolumeGroup},
        {0, "m_blurFalloff", "float", "9", 0, kVolumeGroup},
        {0, "m_debugParticleVolume", "bool", "false", NODE_PROPERTY_FLAG_NO_UNDO, kVolumeGroup},
        {0, "m_dataSize", "Runtime::DensityParticleShader::DataSize", "", NODE_PROPERTY_FLAG_NO_UNDO, kVolumeGroup},
        {0, "m_colorRamp", kGenerators, "single"},
    }));
// No blend rows at all: "m_emitters" and the lighting shader's own, numbered after the four blend
// rows it removes.
const PropertyTable kLightingParticleShader(
    "Runtime::LightingParticleShader",
    {
        {0, "m_emitters", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "multiple"},
        {5, "m_lights", "Runtime::NodeRef<Runtime::NODE_SYSTEM_LIGHTING>", "multiple"},
        {6, "m_ambientColor", "glm::vec3", "(1, 1, 1)"},
        {7, "m_ambientIntensity", "float", "0"},
        {8, "m_absorbance", "float", "0.5", 0, "Scattering properties"},
        {9, "m_absorbanceScaleForParticles", "float", "1", 0, "Scattering properties"},
        {10, "m_absorbanceScaleForGeometry", "float", "1", 0, "Scattering properties"},
        {11, "m_cellSize", "Runtime::LightingParticleShader::CellSize", "0.100000", 0, kVolumeGroup},
        {12, "m_blurFalloff", "float", "9", 0, kVolumeGroup},
        {13, "m_debugParticleVolume", "bool", "false", NODE_PROPERTY_FLAG_NO_UNDO, kVolumeGroup},
        {14, "m_dataSize", "Runtime::LightingParticleShader::DataSize", "", NODE_PROPERTY_FLAG_NO_UNDO, kVolumeGroup},
    });
} // namespace

TEST(ParticleShaderNodes, CategoriesAndTitles)
{
    // The lighting node is the exception in this list: its title is "Lighting", without the word
    // "shader" that ends the other six.
    const std::pair<const char*, const char*> cases[] = {
        {"Runtime::DistanceParticleShader", "Distance shader"},
        {"Runtime::ImageParticleShader", "Image shader"},
        {"Runtime::PositionParticleShader", "Position shader"},
        {"Runtime::PropertyParticleShader", "Property shader"},
        {"Runtime::ProceduralParticleShader", "Procedural shader"},
        {"Runtime::DensityParticleShader", "Density shader"},
        {"Runtime::LightingParticleShader", "Lighting"},
    };
    ZorvaTest::ExpectParticleComponentNodes(cases, ParticleComponentNodeBase::CATEGORY_SHADER);
}

// Checks the plane's matrix against one recomposed from hand-made parts, then shows that this
// matrix does not undo the placement it was made from.
TEST(ParticleShaderNodes, TheImagePlaneRecomposesNegatedAndReciprocalParts)
{
    // A zero scale takes the magnitude floor, not a division by zero; signs are kept.
    const glm::vec3 translate(1.0f, -2.0f, 3.0f), rotate(10.0f, 20.0f, -30.0f);
    glm::mat4 expected;
    // The scale (2, -4, 0) turns into its reciprocals: 1/2 = 0.5, 1/-4 = -0.25, and for 0 the
    // floor of 1e-6 gives 1e6. Translation and rotation just change sign.
    RecomposeMatrixFromComponents(-translate, -rotate, glm::vec3(0.5f, -0.25f, 1.0e6f), expected);
    const glm::mat4 plane = ComposeImagePlaneTransform(translate, rotate, glm::vec3(2.0f, -4.0f, 0.0f));
    // glm indexes the column first, so a failure message names column, then row. The comparison
    // allows for rounding in the last digits, which the recomposition may leave.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_FLOAT_EQ(plane[c][r], expected[c][r]) << c << "," << r;
    // Not the inverse of the placement: the recomposition keeps its own order.
    glm::mat4 placement;
    RecomposeMatrixFromComponents(translate, rotate, glm::vec3(2.0f, 4.0f, 1.0f), placement);
    const glm::mat4 identityScale = ComposeImagePlaneTransform(translate, rotate, glm::vec3(2.0f, 4.0f, 1.0f)) * placement;
    // With a true inverse the product would be the identity and its translation column zero. The
    // sum of the three absolute offsets has to be clearly above zero, which catches a change that
    // swaps the recomposition for a matrix inverse.
    EXPECT_GT(std::abs(identityScale[3][0]) + std::abs(identityScale[3][1]) + std::abs(identityScale[3][2]), 0.01f);
}

TEST(ParticleShaderNodes, StoredModesOutsideTheCombosShowTheirResetValues)
{
    // An out-of-range value is replaced by the reset value of its enumeration, not by the nearest
    // item: a stored 3 gives 1 here. The expected results in this test are the same numbers as the
    // defaults in the property tables above.
    EXPECT_EQ(CheckEnumerationValue(3, Enumerations::ParticleShaderBaseShadingType), 1);
    EXPECT_STREQ(Enumerations::ParticleShaderBaseShadingType.m_items[1], "Initial position");
    EXPECT_EQ(CheckEnumerationValue(15, Enumerations::ParticleShaderBlendMode), 0);
    EXPECT_EQ(CheckEnumerationValue(2, Enumerations::DistanceParticleShaderDistanceMode), 0);
    EXPECT_EQ(CheckEnumerationValue(3, Enumerations::ImageParticleShaderWrapMode), 1);
    EXPECT_EQ(CheckEnumerationValue(3, Enumerations::PropertyParticleShaderPropertyType), 0);
}
TEST(ParticleShaderNodes, TheCellSizeIsWrittenWithSixDecimalsAndReadAsANumberOrZero)
{
    Archive archive;
    Archive::Value data;
    const ParticleVolumeCellSize written{0.25f};
    ParticleVolumeShaderRows::SerializeCellSize(&written, &archive, &data, nullptr);
    EXPECT_STREQ(data.asString(), "0.250000");
    // The target starts at 7, a value that appears nowhere else, so a read that left it alone
    // would be noticed.
    ParticleVolumeCellSize read{7.0f};
    ParticleVolumeShaderRows::DeserializeCellSize(&read, &data, nullptr);
    // 0.25 is exact both in binary and in six decimals, so the round trip can be compared without
    // a tolerance.
    EXPECT_EQ(read.m_value, 0.25f);
    // The order matters for "coarse": it is read while the target still holds 0.0125, so the 0
    // proves that text which is no number overwrites the old value.
    const std::pair<const char*, float> texts[] = {{"0.0125", 0.0125f}, {"coarse", 0.0f}, {"", 0.0f}};
    for (const auto& [text, value] : texts)
    {
        Archive::Value literal;
        WriteLiteral(&archive, &literal, text);
        ParticleVolumeShaderRows::DeserializeCellSize(&read, &literal, nullptr);
        EXPECT_EQ(read.m_value, value) << text;
    }
    const Archive::Value none; // "null"
    ParticleVolumeShaderRows::DeserializeCellSize(&read, &none, nullptr);
    EXPECT_EQ(read.m_value, 0.0f);
}

TEST(ParticleShaderNodes, TheAmbientLightIsTheClampedColourTimesATenthOfTheIntensityOverPi)
{
    // The colour is clamped to (1, 0.5, 0) first. An intensity of 10 gives a factor of 1, so the
    // result is 1/pi = 0.3183, 0.5/pi = 0.1592 and 0.
    const glm::vec3 ambient = LightingParticleShader::ComputeAmbient(glm::vec3(2.0f, 0.5f, -1.0f), 10.0f);
    EXPECT_NEAR(ambient.x, 0.3183f, 1e-4f);
    EXPECT_NEAR(ambient.y, 0.1592f, 1e-4f);
    EXPECT_EQ(ambient.z, 0.0f);
    // A negative intensity gives black, not negative light, even with a full white colour.
    EXPECT_EQ(LightingParticleShader::ComputeAmbient(glm::vec3(1.0f), -3.0f), glm::vec3(0.0f));
}

TEST(ParticleShaderNodes, TheMemoryReadOutIsInMebibytes)
{
    // One MiB is 1048576 bytes, so 1572864 bytes are 1.5, the sum 4718592 is 4.5 and 402653184 is
    // 384. The text has one decimal even for whole numbers.
    const std::pair<UInt64, const char*> cases[] = {
        {0, "0.0 MiB"}, {1572864, "1.5 MiB"}, {3145728 + 1572864, "4.5 MiB"}, {UInt64(201326592) * 2, "384.0 MiB"}};
    for (const auto& [bytes, text] : cases)
    {
        char formatted[32];
        ParticleVolumeShaderRows::FormatDataSize(bytes, formatted);
        EXPECT_STREQ(formatted, text) << bytes;
    }
}
} // namespace ParticleShaderNodesTest
