// The fluid solver's kernel coefficients and the clamps of its settings.

#include "Framework/Particles/Internal/TiledSPHSettings.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Framework;
using Framework::Particles::Internal::TiledSPHSettings;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace TiledSPHSettingsTest
{
namespace
{
TEST(TiledSPHSettings, CoefficientsForARadiusOfPoint2)
{
    const auto c = TiledSPHSettings::Coefficients(0.2f);
    EXPECT_EQ(c.poly6, 3059924.25f);
    EXPECT_EQ(c.spikyGradient, -223811.609375f);
    EXPECT_EQ(c.spikyLaplacian, 223811.609375f);
}

TEST(TiledSPHSettings, OutOfRangeSettingsAreClamped)
{
    for (const float h : {0.0f, -1.0f, 0.001f, std::nanf("")})
        EXPECT_EQ(TiledSPHSettings::SmoothingRadius(h), 0.005f) << h;
    EXPECT_EQ(TiledSPHSettings::SmoothingRadius(0.3f), 0.3f);
    EXPECT_EQ(TiledSPHSettings::RestDensity(0.0f), 0.001f);
    EXPECT_EQ(TiledSPHSettings::RestDensity(1500.0f), 1500.0f);
    struct { UInt32 perCell, capacity, expected; } cases[] = {{0, 100, 1}, {16, 100, 16}, {500, 100, 100}, {16, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TiledSPHSettings::CellParticleCount(c.perCell, c.capacity), c.expected) << c.perCell << " of " << c.capacity;
}
} // namespace
} // namespace TiledSPHSettingsTest
