// The surface cache's light sampling on its own: shadow rays on a floor lit by raster lights of
// every kind and by traced directional lights, held against a CPU reference; raster lights
// shadowed by their shadow maps; and which passes run for which lights.

#include "SurfaceCacheFixture.h"

#include "Framework/Lighting/Internal/SurfaceCachePrograms.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/ShadowMaps.h"
#include "Framework/Scene/ShadowSlots.h"
#include "Support/LogCapture.h"

using namespace Framework;
using namespace Framework::Lighting::Internal;
using namespace Framework::Rendering;
using namespace ZorvaTest;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace LightSamplingGLTest
{
namespace
{
constexpr double kPi = 3.14159265358979;
const RayRadiance kSentinel = {0x12345678u, 0x9ABCDEF0u};


class LightSamplingGL : public SurfaceCacheFixture
{
protected:
    void SetUp() override
    {
        SurfaceCacheFixture::SetUp();
        addBox({0.0f, -0.05f, 0.0f}, {4.0f, 0.05f, 4.0f}, glm::vec3(0.5f));
        addBox(kOccluderCentre, kOccluderHalfSize, glm::vec3(0.5f));
    }
    void TearDown() override
    {
        for (BufferBase* buffer : std::initializer_list<BufferBase*>{&m_rays, &m_count, &m_normals, &m_materials, &m_shadowRays,
                                                                    &m_shadowRayCount, &m_radiance})
            buffer->destroy();
        SurfaceCacheFixture::TearDown();
    }

    // Shadow rays at an n x n grid of floor points (normal +y), spread by `step`; `count` of them
    // counted; with `noneEvery`, every noneEvery-th from the first lights nothing.
    void makeShadowRays(int n, float step, UInt32 count, UInt32 noneEvery = 0)
    {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                m_points.emplace_back(step * (i - 0.5f * (n - 1)), 0.0f, step * (j - 0.5f * (n - 1)));
        const UInt32 size = UInt32(m_points.size());
        std::vector<ShadowRayRecord> shadowRays;
        for (UInt32 i = 0; i < size; ++i)
            shadowRays.push_back({{m_points[i].x, 1e-3f, m_points[i].z},
                                  noneEvery != 0 && i % noneEvery == 0 ? 0xFFFFFFFFu : i});
        const std::vector<UInt32> normals(size, PackRayNormal({0.0f, 1.0f, 0.0f}));
        const std::vector<RayRadiance> radiance(size, kSentinel);
        const std::vector<Raytracing::Ray> rays(size, Raytracing::Ray{});
        ASSERT_EQ(m_rays.create(size, CPU_ACCESS_MODE_NONE, rays.data()), 0);
        ASSERT_EQ(m_count.create(1, CPU_ACCESS_MODE_NONE, &size), 0);
        ASSERT_EQ(m_normals.create(size, CPU_ACCESS_MODE_NONE, normals.data()), 0);
        ASSERT_EQ(m_materials.create(size), 0);
        ASSERT_EQ(m_shadowRays.create(size, CPU_ACCESS_MODE_NONE, shadowRays.data()), 0);
        ASSERT_EQ(m_shadowRayCount.create(1, CPU_ACCESS_MODE_NONE, &count), 0);
        ASSERT_EQ(m_radiance.create(size, CPU_ACCESS_MODE_NONE, radiance.data()), 0);
    }

    ErrorCode sample()
    {
        const LightSampling::Descriptor descriptor = {m_rays,       m_count,          m_normals, m_materials,
                                                      m_shadowRays, m_shadowRayCount, m_radiance};
        return cache().m_lightSampling.sampleLights(*m_scene, descriptor);
    }

    // The frame up to the light sampling: lights gathered (and their shadow maps asked for) by
    // the cache's update, the frame's light tables and records, shadow maps, the build.
    void prepareFrame()
    {
        nextFrame();
        ASSERT_EQ(update(), 0);
        ASSERT_EQ(GeometryBuffer::GatherLights(*m_scene), 0);
        ASSERT_EQ(GeometryBuffer::WriteLightRecords(), 0); // the area lights' corners among them
        Scene::AssignShadowMaps();
        ASSERT_EQ(GeometryBuffer::RenderShadowMaps(*m_scene, m_scene->allocateRenderInstances()), 0);
        build();
    }

    std::vector<glm::vec3> radiance() const
    {
        std::vector<glm::vec3> values;
        for (const RayRadiance& r : ReadBackBuffer<RayRadiance>(m_radiance))
            values.emplace_back(UnpackRadiance(r));
        return values;
    }

    // Whether the occluder hides `lightPosition` (or the light along -direction, far away) from p.
    static bool Occluded(const glm::dvec3& p, const glm::dvec3& toLight)
    {
        const glm::dvec3 low = glm::dvec3(kOccluderCentre) - glm::dvec3(kOccluderHalfSize);
        const glm::dvec3 high = glm::dvec3(kOccluderCentre) + glm::dvec3(kOccluderHalfSize);
        return EnterBox(p, p + toLight, low, high) >= 0.0;
    }

    static constexpr glm::vec3 kOccluderCentre{0.0f, 1.5f, 0.0f};
    static constexpr glm::vec3 kOccluderHalfSize{0.5f, 0.05f, 0.5f};

    std::vector<glm::vec3> m_points;
    StorageBuffer<Raytracing::Ray> m_rays;
    StorageBuffer<UInt32> m_count;
    StorageBuffer<UInt32> m_normals;
    StorageBuffer<UInt32> m_materials;
    StorageBuffer<ShadowRayRecord> m_shadowRays;
    StorageBuffer<UInt32> m_shadowRayCount;
    StorageBuffer<RayRadiance> m_radiance;
};
} // namespace

// Every kind of raster light unshadowed, and traced directional lights: one shadowed by a box
// over the floor and one below the horizon, which is never chosen: each point's irradiance over
// pi as the engine's light model gives it, within 2%.
TEST_F(LightSamplingGL, DirectLightMatchesTheLightModelAndTracedShadows)
{
    addLight(Light::LIGHT_TYPE_POINT, {1.0f, 2.0f, 0.0f}, 8.0f).m_color = glm::vec3(4.0f);
    Light& spot = addLight(Light::LIGHT_TYPE_SPOT, {-2.0f, 3.0f, 0.0f}, 10.0f, {0.0f, -1.0f, 0.0f});
    spot.m_color = glm::vec3(6.0f);
    spot.m_spotOuterAngle = 1.2f;
    spot.m_spotInnerAngle = 0.6f;
    const glm::vec3 skyDirection = glm::normalize(glm::vec3(-0.3f, -1.0f, 0.2f));
    addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 100.0f, skyDirection).m_color = glm::vec3(0.5f);
    const glm::vec3 sunDirections[2] = {{0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    const float sunColors[2] = {1.0f, 2.0f};
    for (int i = 0; i < 2; ++i)
    {
        Light& sun = addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 100.0f, sunDirections[i]);
        sun.m_color = glm::vec3(sunColors[i]);
        sun.m_flags |= Light::LIGHT_FLAG_SHADOW_CASTER;
    }
    ASSERT_NO_FATAL_FAILURE(makeShadowRays(16, 0.3f, 256));
    ASSERT_NO_FATAL_FAILURE(prepareFrame());
    ASSERT_EQ(sample(), 0);
    // The radiance is recorded as written, so the cache's kernel that reads it next has its barrier.
    EXPECT_TRUE(Rendering::Internal::IsWrittenResource(m_radiance.m_handle));
    EXPECT_EQ(cache().m_lightSampling.m_rasterLightCount, 3u);
    EXPECT_EQ(cache().m_lightSampling.m_raytracedLightCount, 2u);

    const std::vector<glm::vec3> radiance = this->radiance();
    UInt32 shadowed = 0;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const glm::dvec3 p(m_points[i]);
        const glm::dvec3 up(0.0, 1.0, 0.0);
        double expected = 0.0;
        // Point: windowed falloff, cosine.
        {
            const glm::dvec3 toLight = glm::dvec3(1.0, 2.0, 0.0) - p;
            const double d = glm::length(toLight);
            expected += 4.0 * WindowFalloff(d, 8.0) * std::max(toLight.y / d, 0.0) / kPi;
        }
        // Spot: the cone between the cosines of the half angles.
        {
            const glm::dvec3 toLight = glm::dvec3(-2.0, 3.0, 0.0) - p;
            const double d = glm::length(toLight);
            const double cosine = toLight.y / d, inner = std::cos(0.3), outer = std::cos(0.6);
            const double t = std::clamp((cosine - outer) / (inner - outer), 0.0, 1.0);
            expected += 6.0 * WindowFalloff(d, 10.0) * t * t * (3.0 - 2.0 * t) * std::max(cosine, 0.0) / kPi;
        }
        expected += 0.5 * std::max(-double(skyDirection.y), 0.0) / kPi;
        for (int s = 0; s < 2; ++s)
        {
            const glm::dvec3 toLight = -glm::dvec3(sunDirections[s]);
            if (glm::dot(toLight, up) <= 0.0)
                continue;
            const bool occluded = Occluded(p + up * 1e-3, toLight * 100.0);
            shadowed += occluded ? 1 : 0;
            if (!occluded)
                expected += sunColors[s] * glm::dot(toLight, up) / kPi;
        }
        EXPECT_NEAR(radiance[i].r, expected, 0.02 * expected + 1e-3) << "point " << m_points[i].x << ", " << m_points[i].z;
    }
    EXPECT_GT(shadowed, 4u);
}

// A one-sided area light over the floor lights it from one face only: turned the other way it
// brings nothing, where a light taken for a point would light the floor either way. The lights'
// variant is put back after each call.
TEST_F(LightSamplingGL, AnAreaLightLightsOnlyFromItsFrontFace)
{
    Light& area = addLight(Light::LIGHT_TYPE_AREA, {0.0f, 1.0f, 0.0f}, 6.0f);
    area.m_color = glm::vec3(3.0f);
    ASSERT_NO_FATAL_FAILURE(makeShadowRays(8, 0.4f, 64));
    float brightest[2] = {};
    for (int face = 0; face < 2; ++face)
    {
        const glm::vec3 position(0.0f, 1.0f, 0.0f), direction(0.0f, face == 0 ? -1.0f : 1.0f, 0.0f);
        area.m_matrix = glm::inverse(glm::lookAt(position, position + direction, glm::vec3(1.0f, 0.0f, 0.0f)));
        ASSERT_NO_FATAL_FAILURE(prepareFrame());
        ASSERT_EQ(sample(), 0);
        EXPECT_FALSE(g_hasAreaLightsSwitch.m_enabled);
        for (const glm::vec3& value : radiance())
            brightest[face] = std::max(brightest[face], value.r);
    }
    EXPECT_GT(std::max(brightest[0], brightest[1]), 0.05f);
    EXPECT_LT(std::min(brightest[0], brightest[1]), 1e-3f);
}

// Two traced directional lights that both face the floor share its points: each point traces
// one of them, chosen by what it brings and weighted by that choice, so the light over the
// whole floor is right on average, shadows included, while the compacted rays are no more
// than the points.
TEST_F(LightSamplingGL, TracedLightsShareThePointsWithoutBias)
{
    const glm::vec3 sunDirections[2] = {{0.0f, -1.0f, 0.0f}, glm::normalize(glm::vec3(1.0f, -1.0f, 0.0f))};
    const float sunColors[2] = {1.0f, 0.7f};
    for (int i = 0; i < 2; ++i)
    {
        Light& sun = addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 100.0f, sunDirections[i]);
        sun.m_color = glm::vec3(sunColors[i]);
        sun.m_flags |= Light::LIGHT_FLAG_SHADOW_CASTER;
    }
    ASSERT_NO_FATAL_FAILURE(makeShadowRays(32, 0.15f, 1024));
    ASSERT_NO_FATAL_FAILURE(prepareFrame());
    ASSERT_EQ(sample(), 0);
    // The count, and SampleLights' groups done left at 0 for the next batch.
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_lightSampling.m_compactedShadowRayCountBuffer),
              (std::vector<UInt32>{1024u, 0u}));

    const std::vector<glm::vec3> radiance = this->radiance();
    double sum = 0.0, expectedSum = 0.0;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const glm::dvec3 p(m_points[i]), up(0.0, 1.0, 0.0);
        for (int s = 0; s < 2; ++s)
        {
            const glm::dvec3 toLight = -glm::dvec3(sunDirections[s]);
            if (!Occluded(p + up * 1e-3, toLight * 100.0))
                expectedSum += sunColors[s] * glm::dot(toLight, up) / kPi;
        }
        sum += radiance[i].r;
    }
    EXPECT_NEAR(sum, expectedSum, 0.05 * expectedSum);
}

// A shadow-casting spot light is a raster light: the cache's update asks for its shadow map and
// the sampling looks it up, so points under the box are dark and the others lit as unshadowed.
// Its map is the first of the atlas or, behind a nearer caster's (a spot under the floor, which
// lights none of it), the second; the points that light nothing (every eighth, the first of each
// run of threads among them) leave the others' lookups alone.
class LightSamplingShadowMapsGL : public LightSamplingGL, public testing::WithParamInterface<bool>
{
};

TEST_P(LightSamplingShadowMapsGL, RasterLightsAreShadowedByTheirShadowMaps)
{
    Light& spot = addLight(Light::LIGHT_TYPE_SPOT, {0.0f, 4.0f, 0.0f}, 10.0f, {0.0f, -1.0f, 0.0f});
    spot.m_color = glm::vec3(6.0f);
    spot.m_spotOuterAngle = 2.0f;
    spot.m_spotInnerAngle = 1.8f;
    spot.m_flags |= Light::LIGHT_FLAG_SHADOW_CASTER;
    spot.m_shadowMapSize = 512;
    const UInt32 spotId = spot.m_id;
    if (GetParam())
    {
        // Nearer the eye than the spot: the nearer caster takes the first map.
        Light& under = addLight(Light::LIGHT_TYPE_SPOT, {0.0f, -1.0f, 5.0f}, 10.0f, {0.0f, -1.0f, 0.0f});
        under.m_flags |= Light::LIGHT_FLAG_SHADOW_CASTER;
        under.m_shadowMapSize = 256;
    }
    ASSERT_NO_FATAL_FAILURE(makeShadowRays(16, 0.2f, 256, 8));
    ASSERT_NO_FATAL_FAILURE(prepareFrame());
    const Int32* shadowIndex = g_frameShadowLights.find(spotId);
    ASSERT_NE(shadowIndex, nullptr) << "the update asks for the light's shadow map";
    EXPECT_EQ(*shadowIndex, GetParam() ? 1 : 0);
    ASSERT_EQ(sample(), 0);

    const std::vector<glm::vec3> radiance = this->radiance();
    UInt32 shadowed = 0, lit = 0;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const glm::dvec3 p(m_points[i]);
        const glm::dvec3 toLight = glm::dvec3(0.0, 4.0, 0.0) - p;
        const double d = glm::length(toLight);
        const double unshadowed = 6.0 * WindowFalloff(d, 10.0) * (toLight.y / d) / kPi;
        // Points near the shadow's edge may fall either way with the map's texels.
        const glm::dvec3 edge = glm::abs(p) - 0.5 * 4.0 / 2.5;
        if (i % 8 == 0 || std::abs(edge.x) < 0.1 || std::abs(edge.z) < 0.1)
            continue;
        if (Occluded(p, toLight))
        {
            ++shadowed;
            EXPECT_LT(radiance[i].r, 0.05 * unshadowed) << "point " << p.x << ", " << p.z;
        }
        else
        {
            ++lit;
            EXPECT_NEAR(radiance[i].r, unshadowed, 0.05 * unshadowed) << "point " << p.x << ", " << p.z;
        }
    }
    EXPECT_GT(shadowed, 16u);
    EXPECT_GT(lit, 16u);
}
INSTANTIATE_TEST_SUITE_P(FirstOrSecondMap, LightSamplingShadowMapsGL, testing::Bool());

// Lights that each reach a few points: 36 small point lights over the floor, then (past the first
// 32) two shadow-casting spots, each reaching one side and part of the other, whose shadows of the
// box fall apart. The points of a SIMD group or work group are reached by different lights, yet
// every point sums exactly those that reach it, each spot shadowed by its own map.
TEST_F(LightSamplingGL, LightsReachingFewPointsEachAddWhereTheyReach)
{
    struct Reference
    {
        glm::dvec3 position;
        double radius, color;
        bool spot;
    };
    std::vector<Reference> lights;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
        {
            const glm::vec3 position(0.6f * i - 1.5f, 0.25f, 0.6f * j - 1.5f);
            const float color = 0.5f + 0.25f * float((i + 2 * j) % 5);
            addLight(Light::LIGHT_TYPE_POINT, position, 0.4f).m_color = glm::vec3(color);
            lights.push_back({position, 0.4, color, false});
        }
    for (const float x : {-0.8f, 0.8f})
    {
        const glm::vec3 position(x, 4.0f, 0.0f);
        Light& spot = addLight(Light::LIGHT_TYPE_SPOT, position, 4.3f, {0.0f, -1.0f, 0.0f});
        spot.m_color = glm::vec3(6.0f);
        spot.m_spotOuterAngle = 2.0f;
        spot.m_spotInnerAngle = 1.8f;
        spot.m_flags |= Light::LIGHT_FLAG_SHADOW_CASTER;
        spot.m_shadowMapSize = 512;
        lights.push_back({position, 4.3, 6.0, true});
    }
    ASSERT_NO_FATAL_FAILURE(makeShadowRays(12, 0.3f, 144));
    ASSERT_NO_FATAL_FAILURE(prepareFrame());
    ASSERT_EQ(sample(), 0);
    EXPECT_EQ(cache().m_lightSampling.m_rasterLightCount, 38u);

    const std::vector<glm::vec3> radiance = this->radiance();
    UInt32 checked = 0, shadowed = 0;
    for (size_t i = 0; i < m_points.size(); ++i)
    {
        const glm::dvec3 p(m_points[i]);
        double expected = 0.0;
        bool nearEdge = false;
        for (const Reference& light : lights)
        {
            const glm::dvec3 toLight = light.position - p;
            const double d = glm::length(toLight);
            double value = light.color * WindowFalloff(d, light.radius) * std::max(toLight.y / d, 0.0) / kPi;
            if (light.spot && value > 0.0)
            {
                // Well inside the cone; points near a shadow's edge may fall either way with the map's texels.
                const bool occluded = Occluded(p, toLight);
                for (const glm::dvec3& offset : {glm::dvec3(0.1, 0, 0), glm::dvec3(-0.1, 0, 0), glm::dvec3(0, 0, 0.1),
                                                glm::dvec3(0, 0, -0.1)})
                    nearEdge = nearEdge || Occluded(p + offset, light.position - p - offset) != occluded;
                shadowed += occluded ? 1 : 0;
                value = occluded ? 0.0 : value;
            }
            expected += value;
        }
        if (nearEdge)
            continue;
        ++checked;
        EXPECT_NEAR(radiance[i].r, expected, 0.02 * expected + 1e-3) << "point " << p.x << ", " << p.z;
    }
    EXPECT_GT(checked, 80u);
    EXPECT_GT(shadowed, 16u);
}

// The same passes run whatever the raster lights (summed in the sampling pass); the trace, its
// argument pass and the resolve run only for a list with a traced light, since without one the
// sampling lists no ray for them. A light that no longer exists is skipped without a word.
TEST_F(LightSamplingGL, EveryLightListRunsTheSamePasses)
{
    ASSERT_NO_FATAL_FAILURE(makeShadowRays(4, 0.5f, 16));
    struct Case
    {
        const char* name;
        bool raster;
        bool traced;
        bool stale;
        UInt32 rasterCount;
        UInt32 tracedCount;
    };
    const Case cases[] = {
        {"no light", false, false, false, 0, 0},
        {"only traced lights", false, true, false, 0, 1},
        {"a raster light", true, false, false, 1, 0},
        {"a stale light and a traced one", false, true, true, 0, 1},
    };
    UInt32 baseline = 0;
    for (const Case& c : cases)
    {
        ASSERT_NO_FATAL_FAILURE(prepareFrame());
        Vector<ObjectRef<Light>>& lights = cache().m_lightSampling.m_lights;
        lights.clear();
        if (c.raster)
            lights.pushBack(m_scene->createObject<Light>());
        if (c.traced)
        {
            ObjectRef<Light> sun = m_scene->createObject<Light>();
            sun->m_type = Light::LIGHT_TYPE_DIRECTIONAL;
            sun->m_flags |= Light::LIGHT_FLAG_SHADOW_CASTER;
            lights.pushBack(sun);
        }
        if (c.stale)
        {
            ObjectRef<Light> gone = m_scene->createObject<Light>();
            lights.pushBack(gone);
            m_scene->destroyObject(gone);
        }
        LogCapture log;
        const UInt32 dispatches = RenderInterface::s_frameWork.m_dispatches;
        ASSERT_EQ(sample(), 0) << c.name;
        const UInt32 used = RenderInterface::s_frameWork.m_dispatches - dispatches;
        if (baseline == 0)
            baseline = used;
        EXPECT_EQ(used, baseline + (c.tracedCount != 0 ? 3u : 0u)) << c.name;
        EXPECT_EQ(cache().m_lightSampling.m_rasterLightCount, c.rasterCount) << c.name;
        EXPECT_EQ(cache().m_lightSampling.m_raytracedLightCount, c.tracedCount) << c.name;
        EXPECT_EQ(log.reports().size(), 0u) << c.name;
        for (const ObjectRef<Light>& light : lights)
            if (light.isValid())
                m_scene->destroyObject(light);
    }
}

// With no shadow ray counted the radiance stays as it was.
TEST_F(LightSamplingGL, NoShadowRayLeavesTheRadianceAlone)
{
    addLight(Light::LIGHT_TYPE_POINT, {0.0f, 2.0f, 0.0f}, 8.0f);
    ASSERT_NO_FATAL_FAILURE(makeShadowRays(4, 0.5f, 0));
    ASSERT_NO_FATAL_FAILURE(prepareFrame());
    ASSERT_EQ(sample(), 0);
    for (const RayRadiance& r : ReadBackBuffer<RayRadiance>(m_radiance))
    {
        EXPECT_EQ(r.m_redGreen, kSentinel.m_redGreen);
        EXPECT_EQ(r.m_blueW, kSentinel.m_blueW);
    }
}
} // namespace LightSamplingGLTest
