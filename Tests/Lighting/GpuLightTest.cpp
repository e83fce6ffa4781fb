/*
 * Checks on the CPU how a scene light is packed into the record that shaders read. A table of
 * cases sets up a light, enters its indices in the global per-frame tables and compares each
 * member of the packed record with expected values, the direction with a separately computed
 * reference. Further tests pin one parented light to literal numbers, feed matrices that leave no
 * usable direction, and compare the cofactor transform with the inverse transpose. The frame
 * tables are shared global state looked up by light id, so they have to be filled before packing
 * and emptied between cases.
 */
#include "Framework/Lighting/GpuLight.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShadowSlots.h"

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

using namespace Framework;
using Lighting::Internal::GpuLight;
using Lighting::Internal::PackLight;

namespace
{
// The value that marks a missing index in the record itself, reused in the table below to mean
// that no entry is made.
constexpr UInt32 kNone = GpuLight::kNoIndex;
constexpr UInt32 kLightId = 41;

float Cos(float degrees) { return std::cos(glm::radians(degrees)); }

// The light record's shaders expect the inverse transpose's direction, flipped by a mirroring
// matrix: the reference computes it the long way.
glm::vec3 ReferenceDirection(const glm::mat4& world)
{
    // The inverse transpose is the cofactor matrix divided by the determinant. Negating the result
    // for a negative determinant therefore gives the direction of the cofactor product. The matrix
    // must be invertible, which is why kFlat is not used with this reference.
    const glm::mat3 upper(world);
    const glm::vec3 direction = glm::normalize(glm::inverseTranspose(upper) * glm::vec3(0.0f, 0.0f, -1.0f));
    return glm::determinant(upper) < 0.0f ? -direction : direction;
}

// One row of the table: the light's settings and frame indices first, then the members expected in
// the record. The outer radius is not listed, as the test sets it to 50 for every row.
struct PackCase
{
    const char* name;
    Light::Type type;
    float innerAngle, outerAngle; // degrees
    float innerRadius;
    glm::mat4 local;
    bool parented; // under a transform that turns 90 degrees about y and moves by (1, 2, 3)
    UInt32 directionalIndex, areaIndex; // kNone: no entry this frame
    Int32 shadowIndex;                  // -1: no entry
    // Expected:
    UInt32 type_;
    UInt32 typeData; // compared as the float cosine for spot lights
    float spotCosOuter;
    // The squared ratio of inner to outer radius, capped at 1: 10 / 50 gives 0.2 * 0.2 = 0.04, and
    // 80 / 50 gives 1.
    float radiusRatio;
};

const glm::mat4 kIdentity(1.0f);
// The scale factors multiply to a determinant of -2, which takes the reference through its sign
// flip.
const glm::mat4 kMirrorX = glm::scale(glm::rotate(kIdentity, 0.7f, glm::vec3(1.0f, 1.0f, 0.0f)), glm::vec3(-1.0f, 2.0f, 1.0f));
const glm::mat4 kFlat = glm::scale(kIdentity, glm::vec3(0.0f, 1.0f, 1.0f)); // maps -z's cofactors to zero
const glm::mat4 kMoved = glm::translate(kIdentity, glm::vec3(4.0f, 0.0f, 0.0f));

// Spot angles are full cone angles, so 60 degrees is packed as cos 30. An inner angle above the
// outer one is cut to it: 80/60 packs like 60/60. When the two cosines meet, the outer one is
// lowered by 0.001 so that they stay apart. An area light without an index becomes type 0 but
// keeps its shadow index, here 5.
const PackCase kCases[] = {
    {"point at the origin", Light::LIGHT_TYPE_POINT, 0, 90, 10, kIdentity, false, kNone, kNone, -1, 0, 0, 0, 0.04f},
    {"point, inner radius 0", Light::LIGHT_TYPE_POINT, 0, 90, 0, kIdentity, false, kNone, kNone, -1, 0, 0, 0, 0.0f},
    {"point, inner beyond outer", Light::LIGHT_TYPE_POINT, 0, 90, 80, kIdentity, false, kNone, kNone, -1, 0, 0, 0, 1.0f},
    {"spot 60/60", Light::LIGHT_TYPE_SPOT, 60, 60, 10, kIdentity, false, kNone, kNone, -1, 1,
     std::bit_cast<UInt32>(Cos(30)), Cos(30) - 0.001f, 0.04f},
    {"spot 20/60", Light::LIGHT_TYPE_SPOT, 20, 60, 10, kIdentity, false, kNone, kNone, -1, 1,
     std::bit_cast<UInt32>(Cos(10)), Cos(30), 0.04f},
    {"spot, inner above outer", Light::LIGHT_TYPE_SPOT, 80, 60, 10, kIdentity, false, kNone, kNone, -1, 1,
     std::bit_cast<UInt32>(Cos(30)), Cos(30) - 0.001f, 0.04f},
    {"directional without index", Light::LIGHT_TYPE_DIRECTIONAL, 0, 90, 10, kIdentity, false, kNone, kNone, -1, 2,
     0xFFFFFFFFu, 0, 0.04f},
    {"directional with index 3", Light::LIGHT_TYPE_DIRECTIONAL, 0, 90, 10, kIdentity, false, 3, kNone, -1, 2, 3, 0,
     0.04f},
    {"area without index reads as a point", Light::LIGHT_TYPE_AREA, 0, 90, 10, kIdentity, false, kNone, kNone, 5, 0,
     0, 0, 0.04f},
    {"area with index 0", Light::LIGHT_TYPE_AREA, 0, 90, 10, kIdentity, false, kNone, 0, -1, 3, 0, 0, 0.04f},
    {"shadow index 7, parented", Light::LIGHT_TYPE_POINT, 0, 90, 10, kMoved, true, kNone, kNone, 7, 0, 0, 0, 0.04f},
    {"mirroring matrix", Light::LIGHT_TYPE_SPOT, 20, 60, 10, kMirrorX, false, kNone, kNone, -1, 1,
     std::bit_cast<UInt32>(Cos(10)), Cos(30), 0.04f},
};

// The tables are globals that outlive a test, so they are emptied on both sides: before, against
// entries left by other tests, and after, so that none are left to them.
class PackLightTest : public ::testing::Test
{
protected:
    void SetUp() override { EmptyTables(); }
    void TearDown() override { EmptyTables(); }
    static void EmptyTables()
    {
        g_frameShadowLights.clear();
        g_frameDirectionalLights.clear();
        g_frameAreaLights.clear();
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
};
} // namespace

TEST_F(PackLightTest, WritesTheRecordOfEachCase)
{
    // One parent serves all parented rows. It is created in the fixture's scene, which lives until
    // the test object is destroyed.
    const ObjectRef<Transform> parent = m_scene->createObject<Transform>();
    parent->m_matrix = glm::rotate(glm::translate(kIdentity, glm::vec3(1.0f, 2.0f, 3.0f)), glm::radians(90.0f),
                                   glm::vec3(0.0f, 1.0f, 0.0f));
    for (const PackCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Every row uses the same light id, so an entry left by the previous row would be found
        // again: the directional index 3 would still be there for the rows after it.
        EmptyTables();
        Light light;
        light.m_id = kLightId;
        light.m_type = c.type;
        light.m_spotInnerAngle = glm::radians(c.innerAngle);
        light.m_spotOuterAngle = glm::radians(c.outerAngle);
        light.m_innerRadius = c.innerRadius;
        light.m_outerRadius = 50.0f;
        light.m_color = glm::vec3(1.0f, 2.0f, 3.0f);
        light.m_matrix = c.local;
        if (c.parented)
            light.m_transform = parent;
        if (c.directionalIndex != kNone)
            *g_frameDirectionalLights.emplace(kLightId) = c.directionalIndex;
        if (c.areaIndex != kNone)
            *g_frameAreaLights.emplace(kLightId) = c.areaIndex;
        // Index 0 is a valid entry, so absence is marked by a negative number here and by kNone
        // above.
        if (c.shadowIndex >= 0)
            *g_frameShadowLights.emplace(kLightId) = c.shadowIndex;

        const GpuLight record = PackLight(light);
        // The parent's matrix stands on the left: the light's own matrix applies first, then the
        // parent's turn and move.
        const glm::mat4 world = c.parented ? parent->m_matrix * c.local : c.local;
        EXPECT_EQ(record.m_type, c.type_);
        // A spot light's m_typeData holds the bits of a float cosine. Rounding may change the last
        // bits, so it is compared as a float with a tolerance, while an index has to match
        // exactly.
        if (c.type_ == GpuLight::TYPE_SPOT)
            EXPECT_NEAR(std::bit_cast<float>(record.m_typeData), std::bit_cast<float>(c.typeData), 1e-6f);
        else
            EXPECT_EQ(record.m_typeData, c.typeData);
        EXPECT_NEAR(record.m_spotCosOuter, c.spotCosOuter, 1e-6f);
        EXPECT_FLOAT_EQ(record.m_radiusRatio, c.radiusRatio);
        EXPECT_EQ(record.m_shadowIndex, c.shadowIndex);
        EXPECT_EQ(record.m_radius, 50.0f);
        EXPECT_EQ(record.m_innerRadius, c.innerRadius);
        EXPECT_EQ(record.m_color, glm::vec3(1.0f, 2.0f, 3.0f));
        EXPECT_EQ(record.m_position, glm::vec3(world[3]));
        const glm::vec3 expected = ReferenceDirection(world);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(record.m_direction[k], expected[k], 1e-5f) << k;
    }
}

TEST_F(PackLightTest, TheParentedCaseTurnsAndMovesTheLight)
{
    // Pinned values, so the table's reference cannot share a mistake with the record.
    const ObjectRef<Transform> parent = m_scene->createObject<Transform>();
    parent->m_matrix = glm::rotate(glm::translate(kIdentity, glm::vec3(1.0f, 2.0f, 3.0f)), glm::radians(90.0f),
                                   glm::vec3(0.0f, 1.0f, 0.0f));
    Light light;
    // The parent turns the local offset (4, 0, 0) into (0, 0, -4) and adds (1, 2, 3), which gives
    // (1, 2, -1). The same turn takes the light's -z to -x.
    light.m_matrix = kMoved;
    light.m_transform = parent;
    const GpuLight record = PackLight(light);
    EXPECT_NEAR(record.m_position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(record.m_position.y, 2.0f, 1e-5f);
    EXPECT_NEAR(record.m_position.z, -1.0f, 1e-5f);
    EXPECT_NEAR(record.m_direction.x, -1.0f, 1e-6f);
    EXPECT_NEAR(record.m_direction.y, 0.0f, 1e-6f);
    EXPECT_NEAR(record.m_direction.z, 0.0f, 1e-6f);
    EXPECT_EQ(record.m_shadowIndex, -1) << "a light without an id finds no table entry";
    EXPECT_EQ(record.m_typeData, 0u);
}

TEST_F(PackLightTest, ADirectionWithoutLengthFallsBackToMinusZ)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = std::numeric_limits<float>::max();
    // Each matrix spoils the length of the transformed -z in its own way: zero for the first two,
    // NaN for the third, infinity for the last. Normalizing any of them would give NaN.
    const glm::mat4 matrices[] = {
        kFlat,
        glm::mat4(0.0f),
        glm::mat4(nan),
        glm::scale(kIdentity, glm::vec3(huge, huge, 1.0f)), // cofactors overflow to infinity
    };
    for (const glm::mat4& matrix : matrices)
    {
        Light light;
        light.m_type = Light::LIGHT_TYPE_SPOT;
        light.m_matrix = matrix;
        const GpuLight record = PackLight(light);
        // Exact equality also catches a NaN that slips through, since NaN compares unequal to
        // everything.
        EXPECT_EQ(record.m_direction, glm::vec3(0.0f, 0.0f, -1.0f));
    }
}

TEST(CofactorTransform, IsTheInverseTransposeScaledByTheDeterminant)
{
    // The scale has a determinant of 2 * -0.5 * 3 = -3, so a result that lost the sign or the
    // factor would not match. The translation must have no influence on a direction.
    const glm::mat4 m = glm::scale(glm::rotate(glm::translate(kIdentity, glm::vec3(3.0f, -1.0f, 2.0f)), 1.1f,
                                               glm::vec3(0.3f, 1.0f, -0.2f)),
                                   glm::vec3(2.0f, -0.5f, 3.0f));
    const glm::vec3 v(0.4f, -1.2f, 0.9f);
    // With w = 0 the translation part of the inverse transpose only reaches the w component, which
    // the conversion to vec3 drops.
    const glm::vec3 expected = glm::determinant(m) * glm::vec3(glm::inverseTranspose(m) * glm::vec4(v, 0.0f));
    const glm::vec3 result = Lighting::Internal::CofactorTransform(m, v);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(result[k], expected[k], 1e-4f) << k;
    // A zero matrix has no inverse, but its cofactors are plain products and give an exact zero
    // instead of NaN.
    EXPECT_EQ(Lighting::Internal::CofactorTransform(glm::mat4(0.0f), v), glm::vec3(0.0f)) << "no division";
}
