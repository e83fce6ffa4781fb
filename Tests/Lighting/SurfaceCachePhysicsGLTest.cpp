// The surface cache's answers held against physics after 30 frames: the direct light a wall
// reflects, the shadow of a traced directional light, light that reaches a patch only by
// bouncing in a closed room, an emissive panel over a floor, and misses.

#include "SurfaceCacheFixture.h"

#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/SkyRenderer.h"

#include <GL/glew.h>

#include <cmath>
#include <iterator>
#include <numeric>
#include <cstdio>
#include <random>
#include <utility>

using namespace Framework;
using namespace ZorvaTest;

namespace
{
constexpr int kFrames = 30;
constexpr double kPi = 3.14159265358979;

class SurfaceCachePhysicsGL : public SurfaceCacheFixture
{
protected:
    void run(RayBatch& batch)
    {
        for (int frame = 0; frame < kFrames; ++frame)
            ASSERT_NO_FATAL_FAILURE(this->frame({&batch}));
    }

    // A closed box 4.2 metres wide whose walls glow (emission 0.2) and give back 0.8 of the light
    // they get: inside, the radiance is 0.2 / (1 - 0.8) = 1 everywhere once light has bounced
    // without end.
    void addGlowingBox()
    {
        for (int axis = 0; axis < 3; ++axis)
            for (const float side : {-1.0f, 1.0f})
            {
                glm::vec3 centre(0.0f), halfSize(2.1f);
                centre[axis] = side * 2.05f;
                halfSize[axis] = 0.05f;
                addBox(centre, halfSize, glm::vec3(0.8f), glm::vec3(0.2f));
            }
    }

    // A frame of `batch` with its rays from new random points inside the glowing box, in random
    // directions, as the components' rays come from new points every frame.
    void glowingBoxFrame(RayBatch& batch, std::mt19937& random)
    {
        std::normal_distribution<float> normal;
        std::uniform_real_distribution<float> inside(-1.5f, 1.5f);
        std::vector<Raytracing::Ray> rays(batch.m_rays.getCapacity());
        for (UInt32 i = 0; i < batch.m_size; ++i)
            rays[i] = MakeRay({inside(random), inside(random), inside(random)}, {normal(random), normal(random), normal(random)});
        glNamedBufferSubData(batch.m_rays.m_buffer, 0, GLsizeiptr(rays.size() * sizeof(Raytracing::Ray)), rays.data());
        ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    }
};

// Rays straight along `direction` from a grid of n x n points spread by `step` about `centre`
// along the two axes `u` and `v`.
std::vector<Raytracing::Ray> GridRays(const glm::vec3& centre, const glm::vec3& u, const glm::vec3& v, float step, int n,
                                      const glm::vec3& direction)
{
    std::vector<Raytracing::Ray> rays;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            rays.push_back(MakeRay(centre + u * (step * (i - 0.5f * (n - 1))) + v * (step * (j - 0.5f * (n - 1))), direction));
    return rays;
}

float MeanRadiance(const std::vector<glm::vec4>& radiance, size_t first, size_t count)
{
    float sum = 0.0f;
    for (size_t i = first; i < first + count; ++i)
        sum += (radiance[i].r + radiance[i].g + radiance[i].b) / 3.0f;
    return sum / float(count);
}
} // namespace

// A wall of albedo 0.5 two metres before a point light: each hit gives back albedo / pi times
// the irradiance the engine's light model gives there; rays that miss get nothing (no sky), and
// the caller's normal buffer gets the wall's normal.
TEST_F(SurfaceCachePhysicsGL, WallBeforeAPointLightReflectsAlbedoOverPiOfItsIrradiance)
{
    addBox({0.0f, 0.0f, -0.05f}, {3.0f, 3.0f, 0.05f}, glm::vec3(0.5f));
    const glm::vec3 lightPosition(0.0f, 0.0f, 2.0f);
    addLight(Light::LIGHT_TYPE_POINT, lightPosition, 10.0f).m_color = glm::vec3(8.0f);
    std::vector<Raytracing::Ray> rays = GridRays({0.0f, 0.0f, 1.0f}, {1, 0, 0}, {0, 1, 0}, 0.2f, 16, {0, 0, -1});
    const size_t wallRays = rays.size();
    for (int i = 0; i < 16; ++i)
        rays.push_back(MakeRay({0.1f * i, 0.0f, 1.0f}, {0.0f, 0.1f, 1.0f}));
    RayBatch& batch = addBatch(rays, 0, true);
    run(batch);

    const std::vector<glm::vec4> radiance = batch.radiance();
    const std::vector<UInt32> normals = ReadBackBuffer<UInt32>(batch.m_normals);
    ASSERT_EQ(radiance.size(), rays.size());
    for (size_t i = 0; i < wallRays; ++i)
    {
        const glm::dvec3 p(rays[i].m_origin.x, rays[i].m_origin.y, 0.0);
        const double d = glm::length(glm::dvec3(lightPosition) - p);
        const double irradiance = 8.0 * WindowFalloff(d, 10.0) * (2.0 / d);
        const double expected = 0.5 * irradiance / kPi;
        EXPECT_NEAR(radiance[i].r, expected, 0.1 * expected) << "ray " << i;
        EXPECT_NEAR(radiance[i].w, 1.0f, 1e-2f) << "hit distance of ray " << i;
        EXPECT_GT(UnpackRayNormal(normals[i]).z, 0.999f) << "normal of ray " << i;
    }
    for (size_t i = wallRays; i < rays.size(); ++i)
    {
        EXPECT_EQ(glm::vec3(radiance[i]), glm::vec3(0.0f)) << "ray " << i;
        EXPECT_LT(radiance[i].w, 0.0f) << "ray " << i;
        EXPECT_EQ(normals[i], 0u) << "ray " << i;
    }
}

// A floor under a plate in the light of a shadow-casting directional light, which is traced:
// the floor in the plate's shadow gives back at most 5% of what the lit floor does.
TEST_F(SurfaceCachePhysicsGL, TracedDirectionalLightLeavesTheShadowDark)
{
    addBox({0.0f, -0.05f, 0.0f}, {4.0f, 0.05f, 4.0f}, glm::vec3(0.5f));
    addBox({0.0f, 2.0f, 0.0f}, {1.0f, 0.05f, 1.0f}, glm::vec3(0.5f));
    Light& sun = addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 100.0f, {0.0f, -1.0f, 0.0f});
    sun.m_flags |= Light::LIGHT_FLAG_SHADOW_CASTER;
    sun.m_color = glm::vec3(3.0f);
    std::vector<Raytracing::Ray> rays = GridRays({0.0f, 1.0f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.125f, 8, {0, -1, 0});
    const std::vector<Raytracing::Ray> lit = GridRays({3.0f, 1.0f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.125f, 8, {0, -1, 0});
    rays.insert(rays.end(), lit.begin(), lit.end());
    RayBatch& batch = addBatch(rays);
    run(batch);

    const std::vector<glm::vec4> radiance = batch.radiance();
    const float shadowed = MeanRadiance(radiance, 0, 64), litMean = MeanRadiance(radiance, 64, 64);
    EXPECT_NEAR(litMean, 0.5 * 3.0 / kPi, 0.1 * 0.5 * 3.0 / kPi);
    EXPECT_LE(shadowed, 0.05f * litMean) << "shadowed " << shadowed << ", lit " << litMean;
}

// A closed room lit by a spot light that points down: its ceiling gets no direct light, only
// what bounces. That is more than nothing, and it follows the albedo at least squared: walls of
// 0.8 give back at least three times what walls of 0.4 do (a constant ambient term would give
// two).
TEST_F(SurfaceCachePhysicsGL, LightReachesWhatTheLightCannotSeeByBouncing)
{
    setCamera({0.0f, 0.0f, 1.5f}, {0.0f, 0.0f, 0.0f}, 1.0f);
    std::vector<ObjectRef<Material>> walls;
    for (int axis = 0; axis < 3; ++axis)
        for (const float side : {-1.0f, 1.0f})
        {
            glm::vec3 centre(0.0f), halfSize(2.1f);
            centre[axis] = side * 2.05f;
            halfSize[axis] = 0.05f;
            walls.push_back(addBox(centre, halfSize, glm::vec3(0.4f)));
        }
    Light& spot = addLight(Light::LIGHT_TYPE_SPOT, {0.0f, 1.5f, 0.0f}, 10.0f, {0.0f, -1.0f, 0.0f});
    spot.m_color = glm::vec3(10.0f);
    spot.m_spotOuterAngle = 2.0f;
    spot.m_spotInnerAngle = 1.5f;

    // The ceiling's rays, and rays in every direction from the middle that keep the rest of the
    // room in the cache.
    std::vector<Raytracing::Ray> rays = GridRays({0.0f, 1.0f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.4f, 8, {0, 1, 0});
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 1024; ++i)
        rays.push_back(MakeRay({0.0f, -0.5f, 0.0f}, {normal(random), normal(random), normal(random)}));
    RayBatch& batch = addBatch(rays);

    float ceiling[2] = {};
    for (int run = 0; run < 2; ++run)
    {
        for (const ObjectRef<Material>& wall : walls)
            wall->m_albedo = glm::vec3(run == 0 ? 0.4f : 0.8f);
        ASSERT_EQ(cache().clear(), 0);
        this->run(batch);
        ceiling[run] = MeanRadiance(batch.radiance(), 0, 64);
    }
    EXPECT_GT(ceiling[0], 0.0f);
    EXPECT_GE(ceiling[1], 3.0f * ceiling[0]) << "albedo 0.4: " << ceiling[0] << ", albedo 0.8: " << ceiling[1];
}

// With no light at all, an emissive panel over a floor lights the floor below it: as much as
// the panel's form factor gives, within 20%, and the far floor, which sees it at a grazing
// angle, much less.
TEST_F(SurfaceCachePhysicsGL, EmissivePanelLightsTheFloorBelow)
{
    addBox({0.0f, -0.05f, 0.0f}, {4.0f, 0.05f, 4.0f}, glm::vec3(0.5f));
    const float emission = 4.0f, panelHeight = 1.0f, panelHalf = 0.5f;
    addBox({0.0f, panelHeight + 0.005f, 0.0f}, {panelHalf, 0.005f, panelHalf}, glm::vec3(0.0f), glm::vec3(emission));
    std::vector<Raytracing::Ray> rays = GridRays({0.0f, 0.5f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.08f, 8, {0, -1, 0});
    const std::vector<Raytracing::Ray> far = GridRays({3.0f, 0.5f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.08f, 8, {0, -1, 0});
    rays.insert(rays.end(), far.begin(), far.end());
    RayBatch& batch = addBatch(rays);
    run(batch);

    // The floor's albedo times the panel's radiance times its form factor, summed over the
    // panel's underside.
    const auto reference = [&](const glm::dvec3& p) {
        constexpr int n = 64;
        double sum = 0.0;
        const double cell = 2.0 * panelHalf / n;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const glm::dvec3 q(-panelHalf + (i + 0.5) * cell, panelHeight, -panelHalf + (j + 0.5) * cell);
                const glm::dvec3 d = q - p;
                const double r2 = glm::dot(d, d);
                sum += (d.y / std::sqrt(r2)) * (d.y / std::sqrt(r2)) / r2 * cell * cell;
            }
        return 0.5 * emission * sum / kPi;
    };
    double below = 0.0;
    for (size_t i = 0; i < 64; ++i)
        below += reference({rays[i].m_origin.x, 0.0, rays[i].m_origin.z}) / 64.0;
    const std::vector<glm::vec4> radiance = batch.radiance();
    const float belowMean = MeanRadiance(radiance, 0, 64), farMean = MeanRadiance(radiance, 64, 64);
    EXPECT_NEAR(belowMean, below, 0.2 * below);
    EXPECT_GT(farMean, 0.0f);
    EXPECT_LT(farMean, 0.1f * belowMean);
}

// Our choice where the scene has a sky: a ray that leaves the scene sees the sky's radiance as
// the surface shading scales it, and an open floor under it is lit by it, albedo times the
// (here uniform) sky, rather than going dark.
TEST_F(SurfaceCachePhysicsGL, UnderASkyMissesSeeItAndOpenFloorsAreLitByIt)
{
    const Rendering::ScopedContextSwitch useIBL(Rendering::GeometryBufferSwitches::USE_IBL, false);
    addBox({0.0f, -0.05f, 0.0f}, {4.0f, 0.05f, 4.0f}, glm::vec3(0.5f));
    m_scene->createObject<Sky>()->m_intensity = 2.0f;
    ASSERT_EQ(Rendering::ProbeRenderer::GetInstance().prepare(*m_scene), 0);
    // A uniform sky in place of the one rendered.
    const glm::vec3 sky(0.25f, 0.5f, 0.75f);
    const GLuint environment = Rendering::GeometryBuffer::s_environmentBuffer.m_handle;
    for (GLint level = 0; level < GLint(Rendering::GeometryBuffer::kEnvironmentMipCount); ++level)
        glClearTexImage(environment, level, GL_RGB, GL_FLOAT, &sky);
    std::vector<Raytracing::Ray> rays = GridRays({0.0f, 1.0f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.25f, 8, {0, -1, 0});
    const std::vector<Raytracing::Ray> up = GridRays({0.0f, 1.0f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.25f, 4, {0.3f, 1.0f, 0.1f});
    rays.insert(rays.end(), up.begin(), up.end());
    RayBatch& batch = addBatch(rays);
    run(batch);

    const std::vector<glm::vec4> radiance = batch.radiance();
    for (size_t i = 64; i < rays.size(); ++i)
    {
        EXPECT_NEAR(radiance[i].r, 2.0f * sky.r, 1e-2f) << "ray " << i;
        EXPECT_NEAR(radiance[i].b, 2.0f * sky.b, 1e-2f) << "ray " << i;
    }
    for (int channel = 0; channel < 3; ++channel)
    {
        float sum = 0.0f;
        for (size_t i = 0; i < 64; ++i)
            sum += radiance[i][channel];
        EXPECT_NEAR(sum / 64.0f, 0.5f * 2.0f * sky[channel], 0.15f * 0.5f * 2.0f * sky[channel]) << "channel " << channel;
    }
}


// The glowing closed box: the cache gains a bounce a frame, and after 30 frames (0.8^30, a
// thousandth, still missing) its answers are within 3% of 1.
TEST_F(SurfaceCachePhysicsGL, AGlowingClosedBoxFillsWithItsLightBouncedWithoutEnd)
{
    setCamera({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
    cache().m_cellSize = 32.0f; // cells of about a metre: each frame's rays touch them all
    addGlowingBox();
    std::mt19937 random(5);
    constexpr UInt32 kRays = 1024;
    RayBatch& batch = addBatch(std::vector<Raytracing::Ray>(kRays, MakeRay({0, 0, 0}, {0, 0, 1})));
    for (int frame = 0; frame < 30; ++frame)
        ASSERT_NO_FATAL_FAILURE(glowingBoxFrame(batch, random));
    EXPECT_NEAR(MeanRadiance(batch.radiance(), 0, kRays), 1.0f, 0.03f);
}

// A cell's size follows its distance from the eye: when the eye cuts to another place, much of
// the box is keyed a level or more finer or coarser, by cells the table does not hold yet. Their
// entries start from the light the table holds for the same spots at the levels around, so the
// box stays lit in the cut's first frame and after, within 5%, where entries that started from
// nothing would give back the walls' glow and a bounce or two of it (a half or less, the first
// frames) and take tens of frames to fill.
TEST_F(SurfaceCachePhysicsGL, AfterACutTheBoxKeepsItsLight)
{
    cache().m_cellSize = 32.0f;
    addGlowingBox();
    std::mt19937 random(5);
    constexpr UInt32 kRays = 1024;
    RayBatch& batch = addBatch(std::vector<Raytracing::Ray>(kRays, MakeRay({0, 0, 0}, {0, 0, 1})));
    // Eyes whose distances from the box's inside differ by factors of two to eight: cuts to
    // finer cells and to coarser ones.
    const glm::vec3 eyes[] = {{0.0f, 0.0f, 8.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 16.0f}};
    setCamera(eyes[0], {0.0f, 0.0f, 0.0f}, 1.0f);
    for (int frame = 0; frame < 40; ++frame)
        ASSERT_NO_FATAL_FAILURE(glowingBoxFrame(batch, random));
    ASSERT_NEAR(MeanRadiance(batch.radiance(), 0, kRays), 1.0f, 0.03f);
    for (size_t cut = 1; cut < std::size(eyes); ++cut)
    {
        SCOPED_TRACE(cut);
        setCamera(eyes[cut], {0.0f, 0.0f, 0.0f}, 1.0f);
        for (int frame = 0; frame < 4; ++frame)
        {
            ASSERT_NO_FATAL_FAILURE(glowingBoxFrame(batch, random));
            EXPECT_NEAR(MeanRadiance(batch.radiance(), 0, kRays), 1.0f, 0.05f) << "frame " << frame << " of the cut";
        }
    }
}

namespace
{
// The light in one word of the table (Library/SurfaceCache.glsl): 9-bit mantissas and a shared
// exponent.
glm::vec3 UnpackRGB9E5(UInt32 word)
{
    const float scale = std::ldexp(1.0f, int(word >> 27) - 24);
    return glm::vec3(float(word & 511u), float((word >> 9) & 511u), float((word >> 18) & 511u)) * scale;
}
} // namespace

// A patch of floor under a ceiling that covers half of its sky: each frame the patch's cache ray
// either hits the ceiling, which glows (0.5) and gives back half of the light of the emissive
// floor under it (1), or it leaves the scene. So the light it brings from surfaces the lights
// reach (the glow) and the light it brings bounced (0.5 x 1) are one sample apiece of the same
// coin, 0.5 or 0. The first is averaged from the first frame on; the bounced part follows the
// last sample while the table fills and is averaged as the first after, so long after the fill
// the two agree and the bounced part barely moves from frame to frame, where a bounced part that
// followed its last sample would jump between 0 and 0.5.
TEST_F(SurfaceCachePhysicsGL, ANoisyBouncedPartSettlesToItsMeanAfterTheFill)
{
    setCamera({6.0f, 4.0f, 6.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
    cache().m_cellSize = 32.0f;
    addBox({0.0f, -0.5f, 0.0f}, {20.0f, 0.5f, 20.0f}, glm::vec3(0.0f), glm::vec3(1.0f));  // the emissive floor
    addBox({0.0f, 0.4f, 0.0f}, {0.25f, 0.35f, 0.25f}, glm::vec3(0.5f));                    // the patch, its top at 0.75
    addBox({-10.0f, 2.05f, 0.0f}, {10.0f, 0.05f, 20.0f}, glm::vec3(0.5f), glm::vec3(0.5f)); // the ceiling, over x < 0
    std::vector<Raytracing::Ray> rays = GridRays({0.0f, 1.5f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.05f, 8, {0, -1, 0});
    const std::vector<Raytracing::Ray> ceiling = GridRays({-7.5f, 1.0f, 0.0f}, {1, 0, 0}, {0, 0, 1}, 0.5f, 30, {0, 1, 0});
    rays.insert(rays.end(), ceiling.begin(), ceiling.end());
    RayBatch& batch = addBatch(rays);

    // The patch's entries are those whose light from lit surfaces lies between nothing and the
    // ceiling's (the emissive floor's 1): of each, that light and the bounced part.
    const auto patchEntries = [&] {
        const std::vector<UInt32> words = ReadBackBuffer<UInt32>(cache().m_hashBuffer);
        const UInt64 entries = UInt64(cache().m_cellCount) * cache().m_entriesPerCell;
        std::vector<std::pair<float, float>> found;
        for (UInt64 e = 0; e < entries; ++e)
        {
            const UInt64 base = Lighting::Internal::SurfaceCache::kHeaderWords + e * Lighting::Internal::SurfaceCache::kEntryWords;
            if (words[base] == 0)
                continue;
            const float lit = glm::unpackHalf2x16(words[base + 2]).x, bounced = UnpackRGB9E5(words[base + 4]).x;
            if (lit > 0.02f && lit < 0.45f)
                found.emplace_back(lit, bounced);
        }
        return found;
    };
    constexpr int kFrames = 100;
    for (int frame = 0; frame < kFrames; ++frame)
        ASSERT_NO_FATAL_FAILURE(this->frame({&batch}));
    std::vector<std::pair<float, float>> last = patchEntries();
    ASSERT_FALSE(last.empty());
    for (int frame = kFrames; frame < kFrames + 8; ++frame)
    {
        ASSERT_NO_FATAL_FAILURE(this->frame({&batch}));
        const std::vector<std::pair<float, float>> entries = patchEntries();
        ASSERT_EQ(entries.size(), last.size()) << "frame " << frame;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto [lit, bounced] = entries[i];
            EXPECT_NEAR(bounced, lit, 0.08f) << "entry " << i << " at frame " << frame;
            EXPECT_NEAR(bounced, last[i].second, 0.04f) << "entry " << i << " from frame " << frame - 1 << " to " << frame;
        }
        last = entries;
    }
}

// A white wall over a floor that a spot lights just before it: the wall's foot gets far more
// bounced light than its top. With cells metres wide the wall is a few entries, and an entry's
// light is that of the points its rays start from: the same rays numbered from the wall's foot
// up or from its top down must give the wall the same light.
TEST_F(SurfaceCachePhysicsGL, ACellsLightIsThatOfAllItsHitsInWhateverOrder)
{
    setCamera({0.0f, 1.0f, 2.0f}, {0.0f, 1.0f, -2.0f}, 1.0f);
    cache().m_cellSize = 48.0f;
    addBox({0.0f, -0.05f, 0.0f}, {4.0f, 0.05f, 4.0f}, glm::vec3(0.8f));
    addBox({0.0f, 2.0f, -2.05f}, {4.0f, 2.0f, 0.05f}, glm::vec3(0.8f));
    Light& spot = addLight(Light::LIGHT_TYPE_SPOT, {0.0f, 2.0f, -1.2f}, 10.0f, {0.0f, -1.0f, 0.0f});
    spot.m_color = glm::vec3(20.0f);
    spot.m_spotOuterAngle = 0.8f;
    spot.m_spotInnerAngle = 0.6f;
    std::vector<Raytracing::Ray> up;
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i)
            up.push_back(MakeRay({-1.5f + 3.0f * (i + 0.5f) / 32.0f, 0.05f + 3.0f * (j + 0.5f) / 32.0f, 0.0f}, {0, 0, -1}));
    const std::vector<Raytracing::Ray> down(up.rbegin(), up.rend());
    constexpr int kFirst = 40, kApart = 32, kLooks = 8, kFrames = kFirst + kApart * (kLooks - 1);
    float wall[2] = {};
    for (int order = 0; order < 2; ++order)
    {
        RayBatch& batch = addBatch(order == 0 ? up : down);
        ASSERT_EQ(cache().clear(), 0);
        for (int frame = 1; frame <= kFrames; ++frame)
        {
            ASSERT_NO_FATAL_FAILURE(this->frame({&batch}));
            if (frame >= kFirst && (frame - kFirst) % kApart == 0)
                wall[order] += MeanRadiance(batch.radiance(), 0, up.size()) / float(kLooks);
        }
    }
    EXPECT_GT(wall[0], 0.0f);
    // Each frame's entry rays start from one hit of the thousand, and an entry averages no more
    // than 32 frames' samples: one look at a wall whose foot is several times as bright as its top
    // stood up to half from the other run's (0.49 to 1.28 over random sequences of the cache's
    // rays). Eight looks 32 frames apart, at the same frames in both runs: 0.82 to 1.21.
    EXPECT_NEAR(wall[1] / wall[0], 1.0f, 0.25f) << "numbered from the foot up " << wall[0] << ", from the top down " << wall[1];
    std::printf("the wall numbered from the top down over from the foot up: %.3f\n", wall[1] / wall[0]);
}

// A closed box of walls that give back 0.8 of their light, lit by a point light inside: when the
// light's output changes, what the cache gives back follows at once (the frame's relight scales
// every entry's light by how the light at the entries' references changed), and a light switched
// off leaves nothing bouncing round. The box's light is linear in the light's output, so each step
// is held against the box just before it times the step's factor.
TEST_F(SurfaceCachePhysicsGL, ALightWhoseOutputChangesIsFollowedAtOnce)
{
    setCamera({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
    cache().m_cellSize = 32.0f;
    for (int axis = 0; axis < 3; ++axis)
        for (const float side : {-1.0f, 1.0f})
        {
            glm::vec3 centre(0.0f), halfSize(2.1f);
            centre[axis] = side * 2.05f;
            halfSize[axis] = 0.05f;
            addBox(centre, halfSize, glm::vec3(0.8f));
        }
    Light& light = addLight(Light::LIGHT_TYPE_POINT, {0.3f, 0.5f, -0.2f}, 20.0f);
    std::mt19937 random(7);
    constexpr UInt32 kRays = 1024;
    RayBatch& batch = addBatch(std::vector<Raytracing::Ray>(kRays, MakeRay({0, 0, 0}, {0, 0, 1})));
    for (int frame = 0; frame < 60; ++frame)
        ASSERT_NO_FATAL_FAILURE(glowingBoxFrame(batch, random));
    const float first = MeanRadiance(batch.radiance(), 0, kRays);
    ASSERT_GT(first, 0.05f);
    float output = 1.0f;
    for (const float next : {2.0f, 1.0f, 0.25f, 1.0f, 0.0f})
    {
        // The box before the step, over a few frames (one frame's rays are noisy).
        float before = 0.0f;
        for (int frame = 0; frame < 4; ++frame)
        {
            ASSERT_NO_FATAL_FAILURE(glowingBoxFrame(batch, random));
            before += MeanRadiance(batch.radiance(), 0, kRays) / 4.0f;
        }
        light.m_color = glm::vec3(next);
        ASSERT_NO_FATAL_FAILURE(glowingBoxFrame(batch, random));
        const float now = MeanRadiance(batch.radiance(), 0, kRays), target = before * next / output;
        EXPECT_NEAR(now, target, next > 0.0f ? 0.08f * target : 0.01f * first) << "from " << output << " to " << next;
        std::printf("output %.2f to %.2f: %.4f the frame after, %.4f before times the step\n", output, next, now, target);
        output = next;
        for (int frame = 0; frame < 8; ++frame)
            ASSERT_NO_FATAL_FAILURE(glowingBoxFrame(batch, random));
    }
}
