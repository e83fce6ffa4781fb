// Particle affector nodes: their property tables (the base's rows, each class's own, the rows
// some classes remove), the age curve and the force mode's combo. What the nodes write into their
// components runs the particle system for real: ParticleAffectorNodesGLTest.cpp.
#include "Framework/Runtime/NodePropertyEnumerations.h"
#include "Framework/Runtime/ParticleAffectorNodes.h"
#include "ParticleComponentNodeChecks.h"
#include "Support/NodeTestKit.h"
#include "TransformPropertyRows.h"

#include <gtest/gtest.h>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
const char* const kAffectorGroup = "Affector properties";

// The rows of the affector base: "m_emitters", the base's eleven, without the `removed` keys.
std::vector<PropertyRow> AffectorRows(std::vector<PropertyRow> own, std::initializer_list<const char*> removed = {})
{
    // The numbers are part of what is compared. They run from 0 to 8 here and go on in the
    // transform rows, so an added or moved base property shifts the numbers of the rows after it.
    std::vector<PropertyRow> rows = {
        {0, "m_emitters", "Runtime::NodeRef<Runtime::NODE_SYSTEM_PARTICLES>", "multiple"},
        {1, "m_isTrailWeighted", "bool", "false"},
        {2, "m_affectType", "Particles::ParticleAffectorBase::AffectType", "0"},
        {3, "m_blendMode", "Particles::ParticleAffectorBase::BlendMode", "0"},
        {4, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {5, "m_ageCoefficients", "glm::vec4", "(1, 1, 1, 1)", 0, kAffectorGroup},
        {6, "m_affectorRadius", "float", "10", 0, kAffectorGroup},
        {7, "m_affectorSpread", "float", "0", 0, kAffectorGroup, 0.0, 180.0},
        {8, "m_velocityScale", "float", "1", 0, kAffectorGroup},
    };
    // The three transform rows take 9 to 11, which is why the classes' own rows below start at 12.
    for (const PropertyRow& row : ZorvaTest::TransformPropertyRows(9))
        rows.push_back(row);
    // Erasing a row leaves the numbers of the others alone: without "m_affectType" (2) the table
    // goes from 1 straight to 3. The key is compared as text, since two equal literals need not
    // share an address.
    for (const char* key : removed)
        std::erase_if(rows, [key](const PropertyRow& row) { return std::string(row.m_key) == key; });
    // Appended after the erasing, so the `removed` keys act on the base and transform rows and
    // cannot take out a row of the class itself.
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// Shared by the curl noise and turbulence classes, whose tables differ in the class name alone. A
// row that one of them gains has to move out of here.
std::vector<PropertyRow> NoiseRows()
{
    return {{12, "m_noiseScale", "float", "1"}, {13, "m_noiseSpeed", "float", "1"}, {14, "m_noiseOffset", "float", "0"}};
}

// The default 2 is the index of "Directional" in the mode's combo, the same value that a stored
// mode outside the combo falls back to in the last test.
const PropertyTable kForceParticleAffector(
    "Runtime::ForceParticleAffector",
    AffectorRows({{12, "m_affectMode", "Particles::ForceParticleAffector::AffectMode", "2"}}));
const PropertyTable kCurlNoiseParticleAffector("Runtime::CurlNoiseParticleAffector", AffectorRows(NoiseRows()));
const PropertyTable kTurbulenceParticleAffector("Runtime::TurbulenceParticleAffector", AffectorRows(NoiseRows()));
// No rows of its own and one base row fewer, so the numbers are 0, 1 and then 3 to 11.
const PropertyTable kVelocityParticleAffector("Runtime::VelocityParticleAffector", AffectorRows({}, {"m_affectType"}));
const PropertyTable kVortexParticleAffector("Runtime::VortexParticleAffector",
                                            AffectorRows({{12, "m_normalizeMotion", "bool", "false"}}));
// Loses rows 2, 3 and 4. With no property to set them, its components keep their default affect
// type, blend mode and blend amount.
const PropertyTable kMeshParticleAffector("Runtime::MeshParticleAffector",
                                          AffectorRows(
                                              {
                                                  {12, "m_normalizeByArea", "bool", "true"},
                                                  {13, "m_useShadingLayerAsWeightMask", "bool", "false"},
                                                  {14, "m_seed", "float", "0"},
                                                  {15, "m_meshes", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GEOMETRY>", "multiple"},
                                              },
                                              {"m_affectType", "m_blendMode", "m_blendAmount"}));
// The text of "m_source" has to match the node's default character by character, tabs and the
// final line break included.
const PropertyTable kCodeParticleAffector(
    "Runtime::CodeParticleAffector",
    AffectorRows(
        {
            {12, "m_shader", "Runtime::AssetRef<Runtime::ASSET_TYPE_SHADER>", "none"},
            {13, "m_source", "std::string", "vec3 main(uint idx, Particle particle)\n{\n\tvec3 p = particle.m_position;\n\treturn p;\n}\n"},
            {14, "m_readSource", "std::string", "", NODE_PROPERTY_FLAG_HIDDEN},
            {15, "m_bindings", "Runtime::Internal::Bindings", "{m_bindings: {}, m_bindingIdDispenser: 0}", 0, "Code bindings"},
        },
        {"m_affectType"}));
// The two rows flagged against undo are the memory read-out, which the node itself writes when it
// updates, and the debug view.
const PropertyTable kSPHParticleAffector("Runtime::SPHParticleAffector",
                                         AffectorRows(
                                             {
                                                 {12, "m_maxParticleCount", "uint", "16"},
                                                 {13, "m_smoothingRadius", "float", "0.2"},
                                                 {14, "m_surfaceTension", "float", "0.5"},
                                                 {15, "m_pressureScale", "float", "50"},
                                                 {16, "m_restDensity", "float", "1500"},
                                                 {17, "m_viscosity", "float", "0.05"},
                                                 {18, "m_gravity", "glm::vec3", "(0, -9.8, 0)"},
                                                 {19, "m_forceClamp", "float", "100"},
                                                 {20, "m_dataSize", "Runtime::SPHParticleAffector::DataSize", "", NODE_PROPERTY_FLAG_NO_UNDO},
                                                 {21, "m_debugMode", "Particles::Internal::TiledSPH::DebugMode", "2", NODE_PROPERTY_FLAG_NO_UNDO},
                                             },
                                             {"m_affectType"}));
} // namespace

TEST(ParticleAffectorNodes, CategoriesAndTitles)
{
    // The checking template takes its length from this array, so covering another affector class
    // takes one more row and no other change.
    const std::pair<const char*, const char*> cases[] = {
        {"Runtime::ForceParticleAffector", "Force affector"},
        {"Runtime::CurlNoiseParticleAffector", "Curl noise affector"},
        {"Runtime::TurbulenceParticleAffector", "Turbulence affector"},
        {"Runtime::VelocityParticleAffector", "Velocity affector"},
        {"Runtime::VortexParticleAffector", "Vortex affector"},
        {"Runtime::MeshParticleAffector", "Mesh follower"},
        {"Runtime::CodeParticleAffector", "Code affector"},
        {"Runtime::SPHParticleAffector", "SPH affector"},
    };
    ZorvaTest::ExpectParticleComponentNodes(cases, ParticleComponentNodeBase::CATEGORY_AFFECTOR);
}

TEST(ParticleAffectorNodes, TheAgeCurveIsTheCubicOfItsCoefficients)
{
    float samples[ParticleAffectorNodeBase::kAgeCurveSampleCount];
    // With four equal coefficients the curve has the same value at each sample.
    ParticleAffectorNodeBase::SampleAgeCurve(glm::vec4(1.0f), samples);
    for (float s : samples)
        EXPECT_FLOAT_EQ(s, 1.0f) << "flat";
    // Coefficients of 0, 0, 1, 1 start the curve at 0 and end it at 1. The comparison in the loop
    // is strict, so a flat stretch, such as one left by clamping, fails the test.
    ParticleAffectorNodeBase::SampleAgeCurve(glm::vec4(0, 0, 1, 1), samples);
    EXPECT_FLOAT_EQ(samples[0], 0.0f);
    // Index 127 is the last sample, and it lies exactly on the end of the curve. The literals here
    // and in the loop rely on a sample count of 128.
    EXPECT_FLOAT_EQ(samples[127], 1.0f);
    for (UInt32 i = 1; i < 128; ++i)
        EXPECT_GT(samples[i], samples[i - 1]) << "rises at " << i;
    // Within [0, 1] whatever the coefficients.
    ParticleAffectorNodeBase::SampleAgeCurve(glm::vec4(-2, 5, 5, -2), samples);
    // The first coefficient of -2 is lifted to 0, and halfway, where the two fives dominate, the
    // curve is held at 1.
    EXPECT_FLOAT_EQ(samples[0], 0.0f);
    EXPECT_FLOAT_EQ(samples[64], 1.0f);
}

TEST(ParticleAffectorNodes, StoredModesOutsideTheCombosShowTheirResetValues)
{
    // The fallback belongs to each enumeration and need not be 0: a stored 7 gives 2 for the force
    // mode, while the combos checked below give 0.
    EXPECT_EQ(CheckEnumerationValue(7, Enumerations::ForceParticleAffectorAffectMode), 2);
    EXPECT_STREQ(Enumerations::ForceParticleAffectorAffectMode.m_items[2], "Directional");
    // The value 2 is already outside this combo, so the check covers the nearest bad value and not
    // just a far one.
    EXPECT_EQ(CheckEnumerationValue(2, Enumerations::ParticleAffectorBaseBlendMode), 0);
    EXPECT_EQ(CheckEnumerationValue(2, Enumerations::ParticleAffectorBaseAffectType), 0);
    EXPECT_EQ(CheckEnumerationValue(3, Enumerations::MeshParticleEmitterEmitMode), 0);
}
