// What decides the sky's look and when its lighting is rendered again, without a GPU.

#include "Framework/Rendering/SkyRenderer.h"
#include "Framework/Scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Framework;
using namespace Framework::Rendering;

// Azimuth in turns and elevation in half turns, both from -1/2: the default sky's sun stands
// low toward -X.
TEST(SkyRenderer, SunPositionFollowsAzimuthAndElevation)
{
    const struct
    {
        float azimuth, elevation;
        glm::vec3 expected;
    } cases[] = {
        {0.025f, 0.0f, {-0.98769f, 0.15643f, 0.0f}}, // the defaults
        {0.75f, 0.5f, {0.0f, 0.0f, 1.0f}},
        {0.5f, 0.25f, {1.0f, 0.0f, 0.0f}},
        {0.75f, 1.0f, {0.0f, 1.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        Sky sky;
        sky.m_sunAzimuth = c.azimuth;
        sky.m_sunElevation = c.elevation;
        const glm::vec3 sun = SkyRenderer::GetSunPosition(sky);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(sun[i], c.expected[i], 1e-5f) << c.azimuth << ", " << c.elevation << ": " << i;
    }
}

// Against a cached copy: another map always differs; with a cached map the procedural settings
// do not count; without one every setting but the intensity does, and a NaN never matches.
TEST(SkyRenderer, SkyDiffersTable)
{
    Scene scene;
    const ObjectRef<Texture> cached = scene.createObject<Texture>();
    const ObjectRef<Texture> loading = scene.createObject<Texture>();
    const ObjectRef<Texture> dead = scene.createObject<Texture>();
    const ObjectRef<Texture> deadToo = scene.createObject<Texture>();
    ASSERT_TRUE(cached.isValid() && loading.isValid());
    cached->m_cacheIndex = 3;
    scene.destroyObject(dead);
    scene.destroyObject(deadToo);

    const struct
    {
        const char* name;
        void (*change)(Sky& sky, Sky& other);
        ObjectRef<Texture> map, otherMap;
        bool expected;
    } cases[] = {
        {"equal", [](Sky&, Sky&) {}, {}, {}, false},
        {"intensity", [](Sky& s, Sky&) { s.m_intensity = 4.0f; }, {}, {}, false},
        {"rayleigh", [](Sky& s, Sky&) { s.m_rayleigh = 2.0f; }, {}, {}, true},
        {"mie coefficient", [](Sky& s, Sky&) { s.m_mieCoefficient = 0.01f; }, {}, {}, true},
        {"mie directional", [](Sky& s, Sky&) { s.m_mieDirectional = 0.7f; }, {}, {}, true},
        {"turbidity", [](Sky& s, Sky&) { s.m_turbidity = 3.0f; }, {}, {}, true},
        {"azimuth", [](Sky& s, Sky&) { s.m_sunAzimuth = 0.5f; }, {}, {}, true},
        {"elevation", [](Sky& s, Sky&) { s.m_sunElevation = 0.5f; }, {}, {}, true},
        {"cached NaN", [](Sky&, Sky& o) { o.m_rayleigh = std::nanf(""); }, {}, {}, true},
        {"both NaN", [](Sky& s, Sky& o) { s.m_turbidity = o.m_turbidity = std::nanf(""); }, {}, {}, true},
        {"map added", [](Sky&, Sky&) {}, cached, {}, true},
        {"map removed", [](Sky&, Sky&) {}, {}, cached, true},
        {"other map", [](Sky&, Sky&) {}, cached, loading, true},
        {"cached map, settings", [](Sky& s, Sky&) { s.m_turbidity = 9.0f; }, cached, cached, false},
        {"loading map, settings", [](Sky& s, Sky&) { s.m_turbidity = 9.0f; }, loading, loading, true},
        {"loading map, same", [](Sky&, Sky&) {}, loading, loading, false},
        {"two dead maps", [](Sky&, Sky&) {}, dead, deadToo, false},
    };
    for (const auto& c : cases)
    {
        Sky sky, other;
        sky.m_hdriMap = c.map;
        other.m_hdriMap = c.otherMap;
        c.change(sky, other);
        EXPECT_EQ(Sky::differs(sky, other), c.expected) << c.name;
    }
}
