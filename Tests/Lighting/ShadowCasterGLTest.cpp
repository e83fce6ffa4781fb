// The shadow caster on the driver: a box over a floor lit by a spot light, the frame's steps up to
// the pre-draw run as the fill runs them, and the light's channel of the screen shadow buffer read
// back. Each mode is held against a ray cast from every pixel's surface to the light on the CPU;
// the channels of other lights keep what they held.

#include "Framework/Lighting/ShadowCaster.h"
#include "Framework/Raytracing/TriangleStream.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/TextureCache.h"

#include "Rendering/LightsFixture.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>

#include <array>
#include <cmath>
#include <vector>

using namespace Framework;
using namespace Framework::Lighting;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 kSize = 64;
constexpr UInt8 kMarker = 77; // what every channel holds before the casters run

// Every layer of the shadow buffer, RGBA8, rows from the bottom.
std::vector<UInt8> ReadShadowBuffer()
{
    const Texture2DArray& buffer = GeometryBuffer::s_shadowBuffer;
    Program::FlushMemoryBarrier();
    glFinish();
    std::vector<UInt8> texels(size_t(buffer.m_width) * buffer.m_height * buffer.m_sliceCount * 4);
    glGetTextureImage(buffer.m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
    return texels;
}

UInt8 Channel(const std::vector<UInt8>& texels, UInt32 channel, UInt32 x, UInt32 y)
{
    const size_t layer = channel / 4;
    return texels[((layer * kSize + y) * kSize + x) * 4 + channel % 4];
}

// The two filters a caster's tests run in turn.
constexpr ShadowCaster::ShadowMode kFilterModes[] = {ShadowCaster::SHADOW_MODE_PCF, ShadowCaster::SHADOW_MODE_MSM};

const char* FilterName(ShadowCaster::ShadowMode mode)
{
    return mode == ShadowCaster::SHADOW_MODE_PCF ? "PCF" : "MSM";
}

class ShadowCasterGL : public ZorvaTest::LightsFixture
{
protected:
    void SetUp() override
    {
        startEngine(kSize, kSize);
        ASSERT_EQ(TextureCache::Create(), 0);
        setCamera({0.0f, 6.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
        const ObjectRef<Mesh> cube = m_scene->createCubeMesh();
        // A floor slab with its top at y = 0 and a box standing over it.
        addInstance(cube, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.5f, 0.0f)), glm::vec3(8.0f, 0.5f, 8.0f)));
        addInstance(cube, glm::scale(glm::translate(glm::mat4(1.0f), kBoxCentre), glm::vec3(kBoxHalfSize)));
    }
    void TearDown() override
    {
        m_system.release();
        TextureCache::Destroy();
        LightsFixture::TearDown();
    }

    // A shadow-casting light that only holds a shadow index (no component): nearer the camera
    // than the spot light, so the spot light's index is past the first layer.
    void addBystanders(UInt32 count)
    {
        for (UInt32 i = 0; i < count; ++i)
        {
            Light& light = addLight(Light::LIGHT_TYPE_POINT, {-3.0f + float(i), 1.0f, 4.0f}, 40.0f);
            light.m_flags = Light::LIGHT_FLAG_SHADOW_CASTER;
        }
    }

    ObjectRef<Light> addSpotLight(Light::Type type = Light::LIGHT_TYPE_SPOT)
    {
        ObjectRef<Light> light = m_scene->createObject<Light>();
        light->m_type = type;
        light->m_matrix = glm::inverse(glm::lookAt(m_lightPosition, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
        light->m_outerRadius = 30.0f;
        light->m_color = glm::vec3(1.0f);
        light->m_flags = Light::LIGHT_FLAG_SHADOW_CASTER;
        light->m_spotOuterAngle = kSpotOuterAngle;
        light->m_shadowMapSize = 256;
        return light;
    }

    // One frame as the fill and the runtime run it, up to the lighting system's pre-draw, with
    // every channel set to the marker just before it (when `marked`; else before the shadow maps).
    // `requirements` are added to the components' own, as other components would add them.
    // Runs `check` after a frame under each filter of the caster in turn.
    template <class Check>
    void forEachFilter(ShadowCaster* caster, Check check)
    {
        for (const ShadowCaster::ShadowMode mode : kFilterModes)
        {
            SCOPED_TRACE(FilterName(mode));
            caster->m_shadowMode = mode;
            ASSERT_EQ(frame(), 0);
            check();
        }
    }

    ErrorCode frame(bool marked = true, UInt32 requirements = 0)
    {
        const float marker[4] = {kMarker / 255.0f, kMarker / 255.0f, kMarker / 255.0f, kMarker / 255.0f};
        if (!marked)
            glClearTexImage(GeometryBuffer::s_shadowBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, marker);
        newFrame();
        GeometryBuffer::RewindScratchArrays();
        m_system.m_requirements = 0;
        EXPECT_EQ(m_system.update(*m_scene, 0.0f), 0);
        m_system.m_requirements |= requirements;
        EXPECT_EQ(GeometryBuffer::GatherLights(*m_scene), 0);
        Scene::AssignShadowMaps();
        EXPECT_EQ(GeometryBuffer::RenderShadowMaps(*m_scene, m_scene->allocateRenderInstances()), 0);
        drawDepth();
        if (marked)
            glClearTexImage(GeometryBuffer::s_shadowBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, marker);
        const ErrorCode code = m_system.preDraw(*m_scene);
        m_texels = ReadShadowBuffer();
        return code;
    }

    static Int32 shadowIndexOf(const ObjectRef<Light>& light) { return *g_frameShadowLights.find(light->m_id); }

    // Per pixel: 1 lit, 0 shadowed, from the depth image and a CPU ray cast; kSky for the sky,
    // kBeyondReach outside the spot light's cone (its visibility is never read there) and kEdge on
    // a thin band along the cone, either way.
    static constexpr int kSky = -1, kBeyondReach = -2, kEdge = -3;
    std::vector<int> reference(double range = 1e30, Light::Type type = Light::LIGHT_TYPE_SPOT)
    {
        const std::vector<float> depth = ZorvaTest::ReadBackTextureTexels(GeometryBuffer::Get(GBUFFER_DEPTH), GL_DEPTH_COMPONENT, 1);
        const glm::dmat4 inverse = glm::inverse(glm::dmat4(Rendering::Internal::ViewConstants::GetInstance().m_viewProjection));
        std::vector<int> visible(kSize * kSize, -1);
        for (UInt32 y = 0; y < kSize; ++y)
            for (UInt32 x = 0; x < kSize; ++x)
            {
                const double d = depth[y * kSize + x];
                if (d >= 1.0)
                    continue;
                const glm::dvec4 ndc((x + 0.5) / kSize * 2.0 - 1.0, (y + 0.5) / kSize * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
                const glm::dvec4 world = inverse * ndc;
                const glm::dvec3 p = glm::dvec3(world) / world.w;
                const glm::dvec3 low = glm::dvec3(kBoxCentre) - double(kBoxHalfSize) + 1e-3;
                const glm::dvec3 high = glm::dvec3(kBoxCentre) + double(kBoxHalfSize) - 1e-3;
                // Off the surface a little, so the box's own faces do not shadow themselves. A sun
                // shines along its direction (at the origin from the light's position) from
                // beyond the scene; only a spot light has a cone, and a sun no range.
                const bool sun = type == Light::LIGHT_TYPE_DIRECTIONAL;
                const glm::dvec3 lightPosition = sun ? p + glm::normalize(glm::dvec3(m_lightPosition)) * 100.0
                                                     : glm::dvec3(m_lightPosition);
                const glm::dvec3 from = p + glm::normalize(lightPosition - p) * 0.02;
                const double cosine = type != Light::LIGHT_TYPE_SPOT ? 1.0
                                      : glm::dot(glm::normalize(p - lightPosition), glm::normalize(-lightPosition));
                const double cosOuter = std::cos(kSpotOuterAngle * 0.5);
                const double distance = sun ? 0.0 : glm::distance(p, lightPosition);
                if (std::abs(cosine - cosOuter) < 0.02 || std::abs(distance - range) < 0.03 * range)
                    visible[y * kSize + x] = kEdge;
                else if (cosine < cosOuter || distance > range)
                    visible[y * kSize + x] = kBeyondReach;
                else
                    visible[y * kSize + x] = ZorvaTest::EnterBox(from, lightPosition, low, high) >= 0.0 ? 0 : 1;
            }
        return visible;
    }

    struct Agreement
    {
        UInt32 shadowed = 0;  // reference pixels in shadow
        UInt32 lit = 0;
        UInt32 wrong = 0;     // on the other side of one half from the reference
    };
    Agreement compare(UInt32 channel, const std::vector<int>& expected) const
    {
        Agreement agreement;
        for (UInt32 y = 0; y < kSize; ++y)
            for (UInt32 x = 0; x < kSize; ++x)
            {
                const int e = expected[y * kSize + x];
                if (e < 0)
                    continue;
                (e == 0 ? agreement.shadowed : agreement.lit)++;
                const bool litHere = Channel(m_texels, channel, x, y) > 127;
                agreement.wrong += litHere != (e == 1) ? 1 : 0;
            }
        return agreement;
    }

    void expectOthersUntouched(UInt32 channel) const
    {
        UInt32 touched = 0;
        for (UInt32 other = 0; other < 16; ++other)
            for (UInt32 i = 0; i < kSize * kSize && other != channel; ++i)
                touched += Channel(m_texels, other, i % kSize, i / kSize) != kMarker ? 1 : 0;
        EXPECT_EQ(touched, 0u) << "texels of other channels changed";
    }

    static constexpr glm::vec3 kBoxCentre{0.0f, 0.75f, 0.0f};
    static constexpr float kBoxHalfSize = 0.75f;
    static constexpr glm::vec3 kLightPosition{2.5f, 4.5f, -2.5f};
    glm::vec3 m_lightPosition = kLightPosition; // the spot light's; it aims at the origin
    static constexpr float kSpotOuterAngle = 1.4f; // the whole cone, in radians

    LightingSystem m_system;
    std::vector<UInt8> m_texels;
};
} // namespace

// Each mode shadows the floor where the box blocks the light, in the light's channel only: the
// spot light's shadow index is past the first layer, so its layer and component both count. The
// filtering modes leave the channel as it was (the frame starts it lit) beyond the light's cone,
// where shading never reads it.
TEST_F(ShadowCasterGL, EveryModeShadowsTheLightsChannelOnly)
{
    addBystanders(5);
    const ObjectRef<Light> light = addSpotLight();
    ShadowCaster* caster = m_system.createComponent<ShadowCaster>(light);
    ASSERT_NE(caster, nullptr);

    const struct
    {
        ShadowCaster::ShadowMode mode;
        UInt32 samplingMode;
        const char* name;
        double maxWrongShare; // of the surface pixels; filters soften the shadow's rim
    } modes[] = {
        {ShadowCaster::SHADOW_MODE_PCF, 0, "PCF", 0.02},
        {ShadowCaster::SHADOW_MODE_MSM, 0, "MSM", 0.02},
        {ShadowCaster::SHADOW_MODE_RAYTRACED, 0, "Raytraced", 0.005},
        {ShadowCaster::SHADOW_MODE_RAYTRACED, 2, "Raytraced, a ray per 2 x 2 pixels", 0.03},
    };
    std::vector<UInt8> pcf;
    for (const auto& m : modes)
    {
        SCOPED_TRACE(m.name);
        caster->m_shadowMode = m.mode;
        caster->m_samplingMode = m.samplingMode;
        ASSERT_EQ(frame(), 0);
        const Int32 index = shadowIndexOf(light);
        ASSERT_GE(index, 4) << "the spot light's channel should lie past the first layer";
        const std::vector<int> expected = reference();
        const Agreement agreement = compare(UInt32(index), expected);
        EXPECT_GT(agreement.shadowed, 300u) << "the fixture's shadow should cover a fair share of the floor";
        EXPECT_GT(agreement.lit, 2000u);
        EXPECT_LE(agreement.wrong, UInt32(m.maxWrongShare * (agreement.shadowed + agreement.lit)))
            << agreement.wrong << " pixels disagree with the ray cast";
        expectOthersUntouched(UInt32(index));
        if (m.mode != ShadowCaster::SHADOW_MODE_RAYTRACED)
        {
            UInt32 beyond = 0, drawn = 0;
            for (UInt32 i = 0; i < kSize * kSize; ++i)
                if (expected[i] == kBeyondReach || expected[i] == kSky)
                {
                    ++beyond;
                    drawn += Channel(m_texels, UInt32(index), i % kSize, i / kSize) != kMarker ? 1 : 0;
                }
            EXPECT_GT(beyond, 500u);
            EXPECT_EQ(drawn, 0u) << "pixels beyond the light's reach are not filtered";
        }

        // The traced shadow against the filtered map's.
        std::vector<UInt8> channel(kSize * kSize);
        for (UInt32 i = 0; i < kSize * kSize; ++i)
            channel[i] = Channel(m_texels, UInt32(index), i % kSize, i / kSize);
        if (m.mode == ShadowCaster::SHADOW_MODE_PCF)
            pcf = channel;
        UInt32 apart = 0;
        for (UInt32 i = 0; i < kSize * kSize && !pcf.empty(); ++i)
            apart += expected[i] >= 0 && std::abs(int(channel[i]) - int(pcf[i])) > 127 ? 1 : 0;
        EXPECT_LE(apart, UInt32(0.03 * kSize * kSize)) << apart << " pixels apart from the PCF shadow";
    }
    EXPECT_EQ(RenderInterface::s_program, nullptr) << "the render state is restored";
}

// A narrow spot light is drawn as its bounding pyramid (its far side, depth clamped) instead of
// the full-screen triangle, also where the pyramid reaches behind the camera: the same shadow
// where it reaches, nothing drawn beyond.
TEST_F(ShadowCasterGL, ASpotLightsPyramidShadesEveryPixelItReaches)
{
    const struct
    {
        glm::vec3 position;
        float range;
        UInt32 minShadowed, minBeyond;
        UInt32 maxMissed; // a shadow rim's filtered value may equal the marker by chance
    } cases[] = {
        {kLightPosition, 7.0f, 300, 500, 0},      // all in view
        {kLightPosition, 30.0f, 300, 500, 2},     // reaching behind the camera
        {{0.5f, 7.0f, 6.5f}, 30.0f, 10, 20, 2}, // behind the camera, which stands in the cone
    };
    const ObjectRef<Light> light = addSpotLight();
    ShadowCaster* caster = m_system.createComponent<ShadowCaster>(light);
    ASSERT_NE(caster, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.range);
        m_lightPosition = c.position;
        light->m_matrix = glm::inverse(glm::lookAt(m_lightPosition, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
        light->m_outerRadius = c.range;
        forEachFilter(caster, [&] {
            glm::vec4 corners[18];
            ASSERT_EQ(GetSpotHullTriangles(Framework::Lighting::Internal::PackLight(*light.get()), corners), 6u);
            const UInt32 index = UInt32(shadowIndexOf(light));
            const std::vector<int> expected = reference(c.range);
            const Agreement agreement = compare(index, expected);
            EXPECT_GT(agreement.shadowed, c.minShadowed);
            EXPECT_GT(agreement.lit, 500u);
            EXPECT_LE(agreement.wrong, UInt32(0.05 * (agreement.shadowed + agreement.lit))) << agreement.wrong << " pixels disagree";
            UInt32 beyond = 0, drawn = 0, missed = 0;
            for (UInt32 i = 0; i < kSize * kSize; ++i)
            {
                const bool marked = Channel(m_texels, index, i % kSize, i / kSize) == kMarker;
                if (expected[i] == kBeyondReach || expected[i] == kSky)
                {
                    ++beyond;
                    drawn += marked ? 0 : 1;
                }
                missed += expected[i] >= 0 && marked ? 1 : 0;
            }
            EXPECT_GT(beyond, c.minBeyond);
            EXPECT_EQ(drawn, 0u) << "pixels beyond the light's reach are not filtered";
            EXPECT_LE(missed, c.maxMissed) << "pixels the light reaches are all filtered";
        });
    }
}

// The PCF channel of a frame as an image (tolerance: 24 of 255 on 2% of the pixels): the light
// stands behind the box and to its right, so the box's front face (turned from the light) and its
// shadow on the floor, towards the camera and to the left, are black with a soft rim as far as
// the light's cone reaches; the box's top, the rest of the floor and the sky are white.
TEST_F(ShadowCasterGL, PCFShadowImage)
{
    const ObjectRef<Light> light = addSpotLight();
    ASSERT_NE(m_system.createComponent<ShadowCaster>(light), nullptr);
    ASSERT_EQ(frame(false), 0);
    const UInt32 channel = UInt32(shadowIndexOf(light));
    ZorvaTest::Image image(kSize, kSize);
    for (UInt32 y = 0; y < kSize; ++y)
        for (UInt32 x = 0; x < kSize; ++x)
        {
            UInt8* pixel = image.at(int(x), int(kSize - 1 - y));
            pixel[0] = pixel[1] = pixel[2] = Channel(m_texels, channel, x, y);
            pixel[3] = 255;
        }
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "Lighting", "ShadowCasterPCF", {24, 2.0}));
}

// A point light and a sun where the spot light stood (the sun shining the same way) shadow the
// floor behind the box under both filters, each through its type's variant of the filter: the
// point light from each pixel's cube face, the sun from the cascade of each pixel's depth (its
// cascades split evenly, so that they reach the box under the fixture's near far plane). The point
// light's caster keeps running beside the sun's, in its own channel.
TEST_F(ShadowCasterGL, PointAndDirectionalLightsShadowWhereTheBoxBlocksThem)
{
    for (const Light::Type type : {Light::LIGHT_TYPE_POINT, Light::LIGHT_TYPE_DIRECTIONAL})
    {
        SCOPED_TRACE(type == Light::LIGHT_TYPE_POINT ? "point" : "directional");
        const ObjectRef<Light> light = addSpotLight(type);
        light->m_shadowMapSplit = 0.0f;
        ShadowCaster* caster = m_system.createComponent<ShadowCaster>(light);
        ASSERT_NE(caster, nullptr);
        forEachFilter(caster, [&] {
            const Agreement agreement = compare(UInt32(shadowIndexOf(light)), reference(1e30, type));
            // The sun's parallel rays cast a smaller shadow than the lights near the box.
            EXPECT_GT(agreement.shadowed, 200u) << "the fixture's shadow should cover a fair share of the floor";
            EXPECT_GT(agreement.lit, 2000u);
            EXPECT_LE(agreement.wrong, UInt32(0.02 * (agreement.shadowed + agreement.lit)))
                << agreement.wrong << " pixels disagree with the ray cast";
        });
    }
}

// Where the frame builds the depth hierarchy (for screen-space reflections), the filters read the
// depths from its first level instead of the depth buffer: the same values, so the same channel.
TEST_F(ShadowCasterGL, FiltersReadTheSameDepthsFromTheDepthHierarchy)
{
    const ObjectRef<Light> light = addSpotLight();
    ShadowCaster* caster = m_system.createComponent<ShadowCaster>(light);
    ASSERT_NE(caster, nullptr);
    forEachFilter(caster, [&] {
        ASSERT_EQ(m_system.m_hzb.m_depthBuffer.m_handle, 0u);
        const std::vector<UInt8> fromDepthBuffer = m_texels;
        ASSERT_EQ(frame(true, LightingSystem::REQUIREMENT_DEPTH_HIERARCHY), 0);
        ASSERT_NE(m_system.m_hzb.m_depthBuffer.m_handle, 0u) << "the frame should have built the hierarchy";
        UInt32 shadowed = 0;
        const UInt32 channel = UInt32(shadowIndexOf(light));
        for (UInt32 i = 0; i < kSize * kSize; ++i)
            shadowed += Channel(m_texels, channel, i % kSize, i / kSize) < 128 ? 1 : 0;
        EXPECT_GT(shadowed, 300u) << "the fixture's shadow should be there";
        EXPECT_TRUE(m_texels == fromDepthBuffer) << "the channel differs with the hierarchy's depths";
    });
}

// A light that holds a shadow index but lost its slot (or asks in another mode than it was given
// one for) gets its channel cleared to lit; a light without the shadow flag is left alone.
TEST_F(ShadowCasterGL, ALightWithoutAUsableSlotGetsAClearedChannel)
{
    const ObjectRef<Light> light = addSpotLight();
    ShadowCaster* caster = m_system.createComponent<ShadowCaster>(light);
    ASSERT_NE(caster, nullptr);
    ASSERT_EQ(frame(), 0);
    const UInt32 channel = UInt32(shadowIndexOf(light));

    // The slot goes (lost to other lights in the assignment) while the index stays.
    Scene::ReleaseShadowMap(light->m_id);
    GeometryBuffer::s_shadowAtlas[0].destroy();
    const ErrorCode code = [&] {
        newFrame();
        GeometryBuffer::RewindScratchArrays();
        EXPECT_EQ(m_system.update(*m_scene, 0.0f), 0);
        EXPECT_EQ(GeometryBuffer::GatherLights(*m_scene), 0);
        const float marker[4] = {kMarker / 255.0f, kMarker / 255.0f, kMarker / 255.0f, kMarker / 255.0f};
        glClearTexImage(GeometryBuffer::s_shadowBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, marker);
        const ErrorCode result = m_system.preDraw(*m_scene);
        m_texels = ReadShadowBuffer();
        return result;
    }();
    ASSERT_EQ(code, 0);
    for (UInt32 i = 0; i < kSize * kSize; ++i)
        ASSERT_EQ(Channel(m_texels, channel, i % kSize, i / kSize), 255) << "texel " << i;
    expectOthersUntouched(channel);

    light->m_flags = 0;
    ASSERT_EQ(frame(), 0);
    EXPECT_EQ(g_frameShadowLights.find(light->m_id), nullptr);
    expectOthersUntouched(16);
}

// Every channel a light of the frame may read starts the pre-draw lit: a shadow-casting light with
// no running component (its pool ran dry, or the pre-draw stopped before it) never reads another
// light's shadow or an old frame's.
TEST_F(ShadowCasterGL, ChannelsOfLightsWithoutARunningCasterReadLit)
{
    addBystanders(5);
    const ObjectRef<Light> light = addSpotLight();
    ASSERT_NE(m_system.createComponent<ShadowCaster>(light), nullptr);
    ASSERT_EQ(frame(false), 0);
    const UInt32 channel = UInt32(shadowIndexOf(light));
    for (UInt32 other = 0; other < 8; ++other)
        for (UInt32 i = 0; i < kSize * kSize && other != channel; ++i)
            ASSERT_EQ(Channel(m_texels, other, i % kSize, i / kSize), 255) << "channel " << other << ", texel " << i;
}

TEST(ShadowCaster, BiasMomentAndSpawnTileTables)
{
    EXPECT_FLOAT_EQ(ShadowCaster::GetShadowBias(1.0f), 1e-5f);
    EXPECT_FLOAT_EQ(ShadowCaster::GetShadowBias(0.0f), 1e-9f);

    // Moment textures of at most 128 MiB each (RGBA32F): a 2048 cube map's six faces would need
    // 384 MiB at full size.
    const struct
    {
        UInt32 width, height, layers;
        glm::uvec3 size;
    } maps[] = {
        {256, 256, 6, {256, 256, 6}},      {2048, 2048, 1, {2048, 2048, 1}},
        {2048, 2048, 6, {1024, 1024, 6}},  {2048, 2048, 4, {1024, 1024, 4}},
        {16384, 16384, 6, {1024, 1024, 6}}, {0, 0, 0, {1, 1, 1}},
    };
    for (const auto& m : maps)
        EXPECT_EQ(ComputeMomentTextureSize(m.width, m.height, m.layers), m.size) << m.width << " x " << m.layers;

    const struct
    {
        UInt32 mode, width, height;
        UInt32 tile[2], rays[2], mask[2], spawn[2], test[2];
    } cases[] = {
        {1, 1920, 1080, {2, 1}, {960, 1080}, {120, 270}, {120, 135}, {240, 135}},
        {1, 1080, 1920, {1, 2}, {1080, 960}, {135, 240}, {135, 120}, {135, 240}},
        {0, 1920, 1080, {1, 1}, {1920, 1080}, {240, 270}, {240, 135}, {240, 135}},
        {3, 1921, 1081, {4, 2}, {481, 541}, {61, 136}, {61, 68}, {241, 136}},
        {4, 64, 64, {4, 4}, {16, 16}, {2, 4}, {2, 2}, {8, 8}},
        {9, 100, 50, {1, 1}, {100, 50}, {13, 13}, {13, 7}, {13, 7}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " at " << c.width << "x" << c.height);
        const RaytracedShadowGrid grid = ComputeRaytracedShadowGrid(c.mode, c.width, c.height);
        EXPECT_EQ(grid.m_tile[0], c.tile[0]);
        EXPECT_EQ(grid.m_tile[1], c.tile[1]);
        EXPECT_EQ(grid.m_rays[0], c.rays[0]);
        EXPECT_EQ(grid.m_rays[1], c.rays[1]);
        EXPECT_EQ(grid.m_maxRayCount, c.rays[0] * c.rays[1]);
        EXPECT_EQ(grid.m_mask[0], c.mask[0]);
        EXPECT_EQ(grid.m_mask[1], c.mask[1]);
        EXPECT_EQ(grid.m_spawnGroups[0], c.spawn[0]);
        EXPECT_EQ(grid.m_spawnGroups[1], c.spawn[1]);
        EXPECT_EQ(grid.m_testGroups[0], c.test[0]);
        EXPECT_EQ(grid.m_testGroups[1], c.test[1]);
    }
}

// The filters draw only the light's pixel rectangle: every visible point that passes the filter's
// reach test (single precision, as the shader runs it) falls in a pixel of the rectangle, which
// stays well within the view for a light that covers little of it. A light around the camera
// takes the whole view; one behind the camera or beside the view none.
TEST(ShadowCaster, LightPixelRectHoldsEveryPixelTheLightReaches)
{
    constexpr UInt32 kWidth = 960, kHeight = 540;
    const glm::mat4 viewProjection = glm::perspective(1.0f, float(kWidth) / float(kHeight), 0.1f, 100.0f) *
                                     glm::lookAt(glm::vec3(0.0f, 2.0f, 8.0f), glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    using Record = Framework::Lighting::Internal::GpuLight;
    const auto light = [](UInt32 type, glm::vec3 position, float radius, glm::vec3 direction, float cosOuter) {
        Record record{};
        record.m_type = type;
        record.m_position = position;
        record.m_radius = radius;
        record.m_direction = glm::normalize(direction);
        record.m_spotCosOuter = cosOuter;
        return record;
    };
    enum Expect { SMALL, WHOLE, NONE };
    const struct
    {
        const char* name;
        Record light;
        Expect expect;
    } cases[] = {
        {"narrow spot", light(Record::TYPE_SPOT, {2.0f, 4.0f, 0.0f}, 6.0f, {-0.3f, -1.0f, 0.2f}, std::cos(0.3f)), SMALL},
        {"spot seen along its axis", light(Record::TYPE_SPOT, {0.0f, 1.5f, 2.0f}, 12.0f, {0.0f, 0.0f, -1.0f}, std::cos(0.2f)), SMALL},
        {"wide spot", light(Record::TYPE_SPOT, {-1.0f, 3.0f, 0.0f}, 2.0f, {0.0f, -1.0f, 0.0f}, 0.02f), SMALL},
        {"point", light(Record::TYPE_POINT, {-3.0f, 1.0f, -2.0f}, 2.0f, {0.0f, 0.0f, -1.0f}, 0.0f), SMALL},
        {"area", light(Record::TYPE_AREA, {3.0f, 0.5f, 1.0f}, 1.5f, {0.0f, 0.0f, -1.0f}, 0.0f), SMALL},
        {"point around the camera", light(Record::TYPE_POINT, {0.5f, 2.0f, 7.0f}, 3.0f, {0.0f, 0.0f, -1.0f}, 0.0f), WHOLE},
        {"directional", light(Record::TYPE_DIRECTIONAL, {0.0f, 0.0f, 0.0f}, 0.0f, {0.0f, -1.0f, 0.0f}, 0.0f), WHOLE},
        {"point behind the camera", light(Record::TYPE_POINT, {0.0f, 2.0f, 20.0f}, 3.0f, {0.0f, 0.0f, -1.0f}, 0.0f), NONE},
        {"point beside the view", light(Record::TYPE_POINT, {40.0f, 1.0f, 0.0f}, 3.0f, {0.0f, 0.0f, -1.0f}, 0.0f), NONE},
        {"spot beside the view", light(Record::TYPE_SPOT, {30.0f, 1.0f, 0.0f}, 10.0f, {-1.0f, 0.0f, 0.0f}, std::cos(0.3f)), NONE},
        {"spot facing out of the view", light(Record::TYPE_SPOT, {6.0f, 1.0f, 0.0f}, 6.0f, {1.0f, 0.0f, 1.0f}, std::cos(0.3f)), SMALL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const PixelRect rect = ComputeLightPixelRect(c.light, viewProjection, kWidth, kHeight);
        const Int64 area = Int64(rect.m_width) * rect.m_height;
        if (c.expect == WHOLE)
            EXPECT_TRUE(rect.m_x == 0 && rect.m_y == 0 && rect.m_width == Int32(kWidth) && rect.m_height == Int32(kHeight));
        else if (c.expect == NONE)
            EXPECT_EQ(area, 0);
        else
            EXPECT_TRUE(area > 0 && area < Int64(kWidth * kHeight) / 2) << rect.m_width << " x " << rect.m_height;
        if (c.light.m_type == Record::TYPE_DIRECTIONAL)
            continue;
        // Points over the light's bounding box, kept where the filter's test passes.
        UInt32 reached = 0, outside = 0;
        UInt32 seed = 1;
        const auto next = [&seed] { return float((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f * 2.0f - 1.0f; };
        for (UInt32 i = 0; i < 200000; ++i)
        {
            const glm::vec3 p = c.light.m_position + c.light.m_radius * 1.02f * glm::vec3(next(), next(), next());
            const glm::vec3 fromLight = p - c.light.m_position;
            const float distanceSquared = glm::dot(fromLight, fromLight), reach = c.light.m_radius * 1.01f;
            if (!(distanceSquared < reach * reach) ||
                (c.light.m_type == Record::TYPE_SPOT &&
                 !(glm::dot(fromLight, c.light.m_direction) > (c.light.m_spotCosOuter - 0.01f) * std::sqrt(distanceSquared))))
                continue;
            const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
            if (!(clip.w > 0.0f) || std::abs(clip.x) > clip.w || std::abs(clip.y) > clip.w || std::abs(clip.z) > clip.w)
                continue;
            ++reached;
            const Int32 x = std::min(Int32((clip.x / clip.w * 0.5f + 0.5f) * kWidth), Int32(kWidth) - 1);
            const Int32 y = std::min(Int32((clip.y / clip.w * 0.5f + 0.5f) * kHeight), Int32(kHeight) - 1);
            outside += x < rect.m_x || y < rect.m_y || x >= rect.m_x + rect.m_width || y >= rect.m_y + rect.m_height ? 1 : 0;
        }
        EXPECT_EQ(outside, 0u) << "of " << reached << " reached points, outside " << rect.m_x << ", " << rect.m_y << ", "
                               << rect.m_width << " x " << rect.m_height;
        if (c.expect == SMALL)
        {
            EXPECT_GT(reached, 20u) << "the light should reach into the view";
        }
    }
}
