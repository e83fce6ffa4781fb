// The sky on the driver: both kinds drawn as the background, and the light probes rendered from
// the sky into the lighting cubes only when it changes.

#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/SkyRenderer.h"
#include "Framework/Scene/TextureCacheUpload.h"

#include "Rendering/FrameFixture.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
using Switches = GeometryBufferSwitches;

class SkyRendering : public ZorvaTest::FrameFixture
{
protected:
    void TearDown() override
    {
        // The lighting of a later test starts at unit intensity.
        ProbeRenderer::GetInstance().m_cachedSky.m_rayleigh = std::nanf("");
        Scene scene;
        scene.createObject<Sky>();
        EXPECT_EQ(ProbeRenderer::GetInstance().prepare(scene), 0);
        Switches::USE_IBL.m_enabled = false;
        Framework::Internal::DestroyTextureCache();
        FrameFixture::TearDown();
    }

    // Depth 1 everywhere but, with `occluded`, the left quarter, which holds something drawn at
    // depth 0.5, and COLOR black; then the sky as the frame fill draws it.
    static void DrawBackground(const Sky& sky, bool occluded = false)
    {
        Texture2D& depth = GeometryBuffer::s_buffers[GBUFFER_DEPTH];
        std::vector<float> depths(size_t(kWidth) * kHeight, 1.0f);
        for (UInt32 y = 0; y < kHeight && occluded; ++y)
            for (UInt32 x = 0; x < kWidth / 4; ++x)
                depths[size_t(y) * kWidth + x] = 0.5f;
        glTextureSubImage2D(depth.m_handle, 0, 0, 0, GLsizei(kWidth), GLsizei(kHeight), GL_DEPTH_COMPONENT, GL_FLOAT,
                            depths.data());
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glClearTexImage(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, 0, GL_RGBA, GL_FLOAT, black);

        const RenderStateSnapshot snapshot;
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_skyPipelineState;
        const ScopedContextSwitch drawSkybox(Switches::DRAW_SKYBOX, true);
        EXPECT_EQ(SkyRenderer::Draw(sky), 0);
        snapshot.restore();
    }

    // An equirectangular map in texture-cache array 16 (RGBA16F, 512 x 512), slice 0: longitude
    // quarters green toward -Z, red toward +X, blue toward +Z, yellow toward -X, bright above the
    // horizon and dark below; returns its cache location.
    static UInt32 CacheEquirectangularMap()
    {
        constexpr UInt32 kArray = 16, kSize = 512;
        Texture2DArray& array = s_textureCache[kArray];
        EXPECT_EQ(array.create(kSize, kSize, 1, TEXEL_FORMAT_RGBA16F, 1), 0);
        std::vector<float> texels(size_t(kSize) * kSize * 4);
        // Centred on u = 0 (+Z), 1/4 (-X), 1/2 (-Z) and 3/4 (+X).
        const glm::vec3 quarters[4] = {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
        for (UInt32 y = 0; y < kSize; ++y)
            for (UInt32 x = 0; x < kSize; ++x)
            {
                const UInt32 quarter = UInt32(std::floor((float(x) + 0.5f) / kSize * 4.0f + 0.5f)) % 4;
                const float brightness = y < kSize / 2 ? 0.4f + 0.6f * float(y) / (kSize / 2) : 0.15f;
                const glm::vec3 color = quarters[quarter] * brightness;
                float* texel = &texels[(size_t(y) * kSize + x) * 4];
                texel[0] = color.r, texel[1] = color.g, texel[2] = color.b, texel[3] = 1.0f;
            }
        glTextureSubImage3D(array.m_handle, 0, 0, 0, 0, GLsizei(kSize), GLsizei(kSize), 1, GL_RGBA, GL_FLOAT,
                            texels.data());
        return kArray << 16;
    }

    static UInt32 DrawsOf(ErrorCode (*work)(Scene&), Scene& scene, ErrorCode& code)
    {
        const UInt32 before = RenderInterface::s_frameWork.m_draws;
        code = work(scene);
        return RenderInterface::s_frameWork.m_draws - before;
    }

    static ErrorCode Prepare(Scene& scene) { return ProbeRenderer::GetInstance().prepare(scene); }

    // Draws of one prepare; 6 sky faces, 6 irradiance faces and 5 x 6 environment faces when the
    // probes are rendered.
    static UInt32 PrepareDraws(Scene& scene)
    {
        ErrorCode code = 0;
        const UInt32 draws = DrawsOf(&Prepare, scene, code);
        EXPECT_EQ(code, 0);
        return draws;
    }

    static std::vector<float> ReadCubeFace(const TextureCube& cube, UInt32 face, UInt32 level)
    {
        const UInt32 size = std::max(cube.m_faceSize >> level, 1u);
        std::vector<float> texels(size_t(size) * size * 3);
        glFinish();
        glGetTextureSubImage(cube.m_handle, GLint(level), 0, 0, GLint(face), GLsizei(size), GLsizei(size), 1, GL_RGB,
                             GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
        return texels;
    }
};
} // namespace

// The default daylight sky toward its low sun: sun disc and glow above a bright horizon, blue
// overhead, ground below; nothing where the left quarter was drawn.
TEST_F(SkyRendering, TheProceduralSkyIsDrawnWhereNothingElseWas)
{
    const Sky sky;
    LookAt(glm::vec3(0.0f), glm::vec3(-0.6f, 0.3f, 1.0f), 1.3f);
    DrawBackground(sky, true);
    const std::vector<float> color =
        ReadTexels(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
    for (UInt32 y = 0; y < kHeight; ++y)
        for (UInt32 x = 0; x < kWidth; ++x)
        {
            const float* texel = &color[(size_t(y) * kWidth + x) * 4];
            if (x < kWidth / 4)
                ASSERT_EQ(texel[0] + texel[1] + texel[2], 0.0f) << x << ", " << y;
            else
                ASSERT_GT(texel[0] + texel[1] + texel[2], 0.01f) << x << ", " << y;
        }
    const ZorvaTest::Image image = ZorvaTest::ReadBackTexture(GeometryBuffer::s_buffers[GBUFFER_COLOR]);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "Rendering", "SkyProcedural", {4, 0.5}));
}

// The map seen toward -Z: green ahead, red to the right (+X), yellow to the left, bright above
// the horizon; a location that names no cached image gives black.
TEST_F(SkyRendering, TheHDRISkyLooksUpItsMapByDirection)
{
    Scene scene;
    const ObjectRef<Texture> map = scene.createObject<Texture>();
    ASSERT_TRUE(map.isValid());
    ObjectRef<Sky> sky = scene.createObject<Sky>();
    sky->m_hdriMap = map;
    LookAt(glm::vec3(0.0f), glm::vec3(0.0f, 0.2f, -1.0f), 1.4f);

    // Not cached yet, an array past the last and a slice past the array's: nothing is read.
    const UInt32 location = CacheEquirectangularMap();
    for (const UInt32 index : {Texture::NO_CACHE_INDEX, 30u << 16, location | 5u})
    {
        map->m_cacheIndex = index;
        DrawBackground(*sky.get());
        const std::vector<float> black = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
        for (size_t i = 0; i < black.size(); i += 4)
            ASSERT_EQ(black[i] + black[i + 1] + black[i + 2], 0.0f) << std::hex << index << ", pixel " << std::dec << i / 4;
    }

    map->m_cacheIndex = location;
    DrawBackground(*sky.get());
    const ZorvaTest::Image image = ZorvaTest::ReadBackTexture(GeometryBuffer::s_buffers[GBUFFER_COLOR]);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "Rendering", "SkyHDRI", {4, 0.5}));
}

// An orthographic view has no sky to show.
TEST_F(SkyRendering, AnOrthographicCameraDrawsNoSky)
{
    LookAt(glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(0.0f));
    s_currentCamera.m_type = Camera::CAMERA_TYPE_ORTHOGRAPHIC;
    const UInt32 before = RenderInterface::s_frameWork.m_draws;
    EXPECT_EQ(SkyRenderer::Draw(Sky()), 0);
    EXPECT_EQ(RenderInterface::s_frameWork.m_draws, before);
}

// The probes follow the sky: rendered the first time, again only when a setting that shapes the
// sky or its map changes; the intensity is made current every time; without a sky the lighting
// is off and the intensity stays.
TEST_F(SkyRendering, ProbesAreRenderedAgainOnlyWhenTheSkyChanges)
{
    constexpr UInt32 kProbeDraws = 6 + 6 + 5 * 6;
    Scene scene;
    ObjectRef<Sky> sky = scene.createObject<Sky>();
    ProbeRenderer::GetInstance().m_cachedSky.m_rayleigh = std::nanf("");

    EXPECT_EQ(PrepareDraws(scene), kProbeDraws);
    EXPECT_TRUE(Switches::USE_IBL.m_enabled);
    EXPECT_EQ(ProbeRenderer::GetSkylightIntensity(), 1.0f);
    EXPECT_EQ(PrepareDraws(scene), 0u);

    sky->m_intensity = 2.5f;
    EXPECT_EQ(PrepareDraws(scene), 0u);
    EXPECT_EQ(ProbeRenderer::GetSkylightIntensity(), 2.5f);

    sky->m_turbidity = 3.0f;
    EXPECT_EQ(PrepareDraws(scene), kProbeDraws);
    EXPECT_EQ(PrepareDraws(scene), 0u);

    // A map on its way renders black lighting, its arrival in the cache the real one; with the
    // map cached the procedural settings no longer count.
    const ObjectRef<Texture> map = scene.createObject<Texture>();
    sky->m_hdriMap = map;
    EXPECT_EQ(PrepareDraws(scene), kProbeDraws);
    EXPECT_EQ(PrepareDraws(scene), 0u);
    map->m_cacheIndex = CacheEquirectangularMap();
    EXPECT_EQ(PrepareDraws(scene), kProbeDraws);
    sky->m_sunAzimuth = 0.3f;
    EXPECT_EQ(PrepareDraws(scene), 0u);

    scene.destroyObject(sky);
    EXPECT_EQ(PrepareDraws(scene), 0u);
    EXPECT_FALSE(Switches::USE_IBL.m_enabled);
    EXPECT_EQ(ProbeRenderer::GetSkylightIntensity(), 2.5f);
}

// A render that fails is not taken for done: the next prepare of the same sky renders it.
TEST_F(SkyRendering, AFailedProbeRenderIsTriedAgain)
{
    Scene scene;
    scene.createObject<Sky>();
    ProbeRenderer::GetInstance().m_cachedSky.m_rayleigh = std::nanf("");
    ASSERT_EQ(GeometryBuffer::s_environmentBuffer.destroy(), 0);
    {
        ZorvaTest::LogCapture log;
        EXPECT_EQ(ProbeRenderer::GetInstance().prepare(scene), ERROR_CODE_NOT_INITIALIZED);
        EXPECT_TRUE(log.contains("RenderProbes(sky)")) << ::testing::PrintToString(log.messages());
    }
    GeometryBuffer::s_allocFlags |= GeometryBuffer::ALLOC_FLAG_IBL_TABLES;
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    EXPECT_EQ(PrepareDraws(scene), 6u + 6u + 5u * 6u);
}

// The cubes are read by world direction through CubeMapDirection: the default sky's sun
// (-0.988, 0.156, 0) is face 1 (-X) at s = 0.5, t = (1 - 0.156 / 0.988) / 2 of the mirror-like
// level, and the irradiance facing up exceeds that facing down.
TEST_F(SkyRendering, TheProbesPutTheSunWhereLightingLooksUpItsDirection)
{
    Scene scene;
    scene.createObject<Sky>();
    ProbeRenderer::GetInstance().m_cachedSky.m_rayleigh = std::nanf("");
    ASSERT_EQ(ProbeRenderer::GetInstance().prepare(scene), 0);

    const TextureCube& environment = GeometryBuffer::s_environmentBuffer;
    const UInt32 size = environment.m_faceSize;
    float brightest = -1.0f;
    UInt32 brightestFace = 0, brightestX = 0, brightestY = 0;
    for (UInt32 face = 0; face < 6; ++face)
    {
        const std::vector<float> texels = ReadCubeFace(environment, face, 0);
        for (UInt32 i = 0; i < size * size; ++i)
        {
            const float luminance = texels[i * 3] + texels[i * 3 + 1] + texels[i * 3 + 2];
            ASSERT_TRUE(std::isfinite(luminance)) << face << ", " << i;
            if (luminance > brightest)
                brightest = luminance, brightestFace = face, brightestX = i % size, brightestY = i / size;
        }
    }
    EXPECT_EQ(brightestFace, 1u);
    EXPECT_NEAR((brightestX + 0.5f) / size, 0.5f, 2.0f / size);
    EXPECT_NEAR((brightestY + 0.5f) / size, (1.0f - 0.15643f / 0.98769f) / 2.0f, 2.0f / size);

    // Face 2 is +Y and face 3 is -Y (the y axis is not mirrored).
    const std::vector<float> up = ReadCubeFace(GeometryBuffer::s_irradianceBuffer, 2, 0);
    const std::vector<float> down = ReadCubeFace(GeometryBuffer::s_irradianceBuffer, 3, 0);
    const size_t centre = (size_t(GeometryBuffer::kIrradianceSize / 2) * GeometryBuffer::kIrradianceSize +
                           GeometryBuffer::kIrradianceSize / 2) * 3;
    EXPECT_GT(up[centre + 2], down[centre + 2]);
    EXPECT_GT(down[centre + 1], 0.0f);
}
