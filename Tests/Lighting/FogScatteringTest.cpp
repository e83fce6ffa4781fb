// The values the fog pass binds: the node's settings as the program receives them, and the sun
// direction from the node-transform composition.

#include "Framework/Lighting/FogScattering.h"

#include <gtest/gtest.h>

using namespace Framework;
using Lighting::FogScattering;

namespace
{
void ExpectNear(const glm::vec4& actual, const glm::vec4& expected)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "component " << i;
}
} // namespace

TEST(FogScatteringParameters, DefaultsAndTheDistanceStartClampedToTheNearPlane)
{
    // All defaults are read back through getParameters(0.1). Since 0.1 lies below the default
    // start of 10, m_fogParams.y stays 10 here; the call with 20 further down returns 20, the
    // larger of the two.
    FogScattering fog(nullptr);
    FogScattering::Parameters p = fog.getParameters(0.1f);
    ExpectNear(p.m_fogColor, {0.7f, 0.7f, 0.7f, 1.0f});
    ExpectNear(p.m_fogParams, {0.1f, 10.0f, 0.0f, 10.0f});
    ExpectNear(glm::vec4(p.m_sunColor, 0.0f), {0.0f, 0.0f, 0.0f, 0.0f});
    ExpectNear(p.m_sunParams, {0.0f, 0.0f, 1.0f, 1.0f});

    EXPECT_EQ(fog.getParameters(20.0f).m_fogParams.y, 20.0f) << "the near plane lies beyond the start";

    // The skip flag travels as 1 or 0 in m_fogColor.w and the blend amount in m_sunParams.w. The
    // blend amount is held to at most 1, so 3 is bound as 1.
    fog.m_skipSkyPixels = false;
    fog.m_blendAmount = 0.0f;
    p = fog.getParameters(0.1f);
    EXPECT_EQ(p.m_fogColor.w, 0.0f);
    EXPECT_EQ(p.m_sunParams.w, 0.0f);
    fog.m_blendAmount = 3.0f;
    EXPECT_EQ(fog.getParameters(0.1f).m_sunParams.w, 1.0f);
}

TEST(FogScatteringParameters, SunDirections)
{
    struct Case
    {
        float azimuth, elevation;
        glm::vec3 direction;
    };
    // Azimuth counts in half turns from +z toward -x, elevation in quarter turns up from the
    // horizon. For (0.25, 0.5) both are 45 degrees: x = -sin 45 * cos 45 = -0.5, y = sin 45 =
    // 0.7071, z = cos 45 * cos 45 = 0.5.
    const Case cases[] = {
        {0.0f, 1.0f, {0.0f, 1.0f, 0.0f}},   {0.0f, -1.0f, {0.0f, -1.0f, 0.0f}},
        {0.5f, 0.0f, {-1.0f, 0.0f, 0.0f}},  {-0.5f, 0.0f, {1.0f, 0.0f, 0.0f}},
        {1.0f, 0.0f, {0.0f, 0.0f, -1.0f}},  {0.25f, 0.5f, {-0.5f, 0.70710678f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "azimuth " << c.azimuth << " elevation " << c.elevation);
        ExpectNear(glm::vec4(FogScattering::GetSunDirection(c.azimuth, c.elevation), 0.0f), glm::vec4(c.direction, 0.0f));
    }
}
