// The shadow maps on the driver: a spot light's slice against a ray-cast reference of the scene,
// the cube-face order of a point light, a directional light's cascades and split depths, and the
// atlas texture following the light's map size and type.

#include "Framework/OS.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/ShadowMaps.h"

#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Scene/TextureCacheUpload.h"

#include "Rendering/LightsFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The depth texels of one slice, rows from the bottom.
std::vector<float> ReadSlice(const Texture2DArray& texture, UInt32 slice)
{
    const size_t texels = size_t(texture.m_width) * texture.m_height;
    std::vector<float> all(texels * texture.m_sliceCount);
    glGetTextureImage(texture.m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(all.size() * sizeof(float)), all.data());
    return std::vector<float>(all.begin() + ptrdiff_t(texels * slice), all.begin() + ptrdiff_t(texels * (slice + 1)));
}

glm::mat4 FaceViewProjection(const Camera& camera)
{
    const glm::mat4 projection =
        camera.m_type == Camera::CAMERA_TYPE_ORTHOGRAPHIC
            ? Rendering::Internal::MakeOrthographicProjection(1.0f, glm::distance(camera.m_eye, camera.m_target), camera.m_near,
                                                   camera.m_far)
            : Rendering::Internal::MakePerspectiveProjection(camera.m_fieldOfView, 1.0f, camera.m_near, camera.m_far);
    return projection * glm::lookAt(camera.m_eye, camera.m_target, camera.m_up);
}

void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, const char* what)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-4f * std::max(1.0f, std::fabs(expected[c][r])))
                << what << " [" << c << "][" << r << "]";
}

class ShadowMaps : public ZorvaTest::LightsFixture
{
protected:
    void SetUp() override
    {
        startEngine(64, 64);
        setCamera({0.0f, 3.0f, 8.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
        m_cube = m_scene->createCubeMesh();
    }

    // One frame's steps up to the shadow maps, with slots requested for `requests`.
    ErrorCode frame(std::initializer_list<const Light*> requests, bool emptyTables = true)
    {
        if (emptyTables)
            newFrame();
        GeometryBuffer::RewindScratchArrays();
        for (const Light* light : requests)
            Scene::RequestShadowMap(light->m_id);
        EXPECT_EQ(GeometryBuffer::GatherLights(*m_scene), 0);
        Scene::AssignShadowMaps();
        const ErrorCode code = GeometryBuffer::RenderShadowMaps(*m_scene, m_scene->allocateRenderInstances());
        glFinish();
        return code;
    }

    Light& addCaster(Light::Type type, const glm::vec3& position, const glm::vec3& direction, UInt32 size)
    {
        Light& light = addLight(type, position, 20.0f, direction);
        light.m_flags = Light::LIGHT_FLAG_SHADOW_CASTER;
        light.m_spotOuterAngle = 1.2f;
        light.m_shadowMapSize = size;
        light.m_shadowMapDepthOffset = 0.0f;
        return light;
    }

    void addBox(const glm::vec3& centre, float halfSize)
    {
        addInstance(m_cube, glm::scale(glm::translate(glm::mat4(1.0f), centre), glm::vec3(halfSize)));
    }

    static Texture2DArray& atlasOf(const Light& light)
    {
        return GeometryBuffer::s_shadowAtlas[*g_shadowMapEntries.find(light.m_id) & SHADOW_SLOT_MASK];
    }

    static glm::mat4 shadowMatrix(UInt32 element)
    {
        return ZorvaTest::ReadBackBuffer<glm::mat4>(GeometryBuffer::s_shadowMatrixBuffer)[element];
    }

    // The depth a 64 x 64 spot light's slice (the frame's first caster) holds where a point projects.
    static float spotDepthAt(const Light& spot, const glm::vec3& point)
    {
        const glm::vec4 clip = shadowMatrix(0) * glm::vec4(point, 1.0f);
        const glm::ivec2 texel = glm::ivec2((glm::vec2(clip) / clip.w * 0.5f + 0.5f) * 64.0f);
        return ReadSlice(atlasOf(spot), 0)[size_t(texel.y) * 64 + size_t(texel.x)];
    }

    ObjectRef<Mesh> m_cube;
};
} // namespace

// A spot light above a floor with a box between them: its one slice holds the box's footprint at
// the box's depth and the floor around it, as a ray cast through each texel finds them.
TEST_F(ShadowMaps, SpotLightSliceHoldsTheOccludersFootprint)
{
    addInstance(m_scene->createPlaneMesh(1), glm::scale(glm::mat4(1.0f), glm::vec3(6.0f, 1.0f, 6.0f)));
    const glm::vec3 boxCentre(0.8f, 1.5f, 0.0f);
    addBox(boxCentre, 0.5f);
    const Light& spot = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    // A farther caster that asked for no slot keeps the dummy map.
    addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 5.0f, -30.0f}, {0.0f, -1.0f, 0.0f}, 64);
    const float zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearTexImage(GeometryBuffer::s_shadowBuffer.m_handle, 0, GL_RGBA, GL_FLOAT, zeros);

    ASSERT_EQ(frame({&spot}), 0);
    ASSERT_EQ(GeometryBuffer::s_shadowCasterCount, 2u);
    ASSERT_EQ(GeometryBuffer::s_shadowCasters[0], &spot);
    const Texture2DArray& atlas = atlasOf(spot);
    EXPECT_EQ(GeometryBuffer::s_shadowMaps[0], &atlas);
    EXPECT_EQ(GeometryBuffer::s_shadowMaps[1], &GeometryBuffer::s_shadowMapDummy);
    ASSERT_EQ(glm::uvec3(atlas.m_width, atlas.m_height, atlas.m_sliceCount), glm::uvec3(64, 64, 1));

    const Camera face = BuildShadowFaces(spot, s_currentCamera).m_cameras[0];
    const glm::mat4 viewProjection = FaceViewProjection(face);
    ExpectMatrixNear(shadowMatrix(0), viewProjection, "face 0");
    EXPECT_EQ(shadowMatrix(6), glm::mat4(0.0f)); // the second caster drew nothing

    const glm::dmat4 inverse = glm::inverse(glm::dmat4(viewProjection));
    const glm::dvec3 boxLow = glm::dvec3(boxCentre) - 0.5, boxHigh = glm::dvec3(boxCentre) + 0.5;
    const std::vector<float> depth = ReadSlice(atlas, 0);
    UInt32 boxTexels = 0, boxMatches = 0, mismatches = 0;
    for (UInt32 y = 0; y < 64; ++y)
        for (UInt32 x = 0; x < 64; ++x)
        {
            const double nx = (x + 0.5) / 32.0 - 1.0, ny = (y + 0.5) / 32.0 - 1.0;
            const glm::dvec4 a = inverse * glm::dvec4(nx, ny, -1.0, 1.0), b = inverse * glm::dvec4(nx, ny, 1.0, 1.0);
            const glm::dvec3 from = glm::dvec3(a) / a.w, to = glm::dvec3(b) / b.w;
            double t = ZorvaTest::EnterBox(from, to, boxLow, boxHigh);
            const bool onBox = t >= 0.0;
            if (!onBox)
                t = ZorvaTest::EnterBox(from, to, {-6.0, -1e-6, -6.0}, {6.0, 1e-6, 6.0});
            double expected = 1.0;
            if (t >= 0.0)
            {
                const glm::dvec4 clip = glm::dmat4(viewProjection) * glm::dvec4(from + (to - from) * t, 1.0);
                expected = clip.z / clip.w * 0.5 + 0.5;
            }
            const bool match = std::fabs(depth[y * 64 + x] - expected) < 2e-4;
            boxTexels += onBox;
            boxMatches += onBox && match;
            mismatches += !match;
        }
    // The box covers a square of some 14 texels a side; only texels on a silhouette may differ.
    EXPECT_GT(boxTexels, 150u);
    EXPECT_GE(boxMatches, boxTexels * 9 / 10);
    EXPECT_LE(mismatches, 64u * 64u / 25u);

    // The frame's one caster starts with its screen channel unshadowed; the other layers are
    // nobody's this frame and are left alone.
    std::vector<UInt8> channels(size_t(64) * 64 * 4 * 4);
    glGetTextureImage(GeometryBuffer::s_shadowBuffer.m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(channels.size()),
                      channels.data());
    EXPECT_EQ(channels[0], 255u);
    EXPECT_EQ(channels[size_t(64) * 64 * 4 - 1], 255u);
    EXPECT_EQ(channels[size_t(64) * 64 * 4], 0u);
}

// Casters draw in runs by dissolve shader: a box whose shader takes all its opacity away (through
// its constants) leaves no footprint, while the plain box beside it does.
TEST_F(ShadowMaps, DissolveShadersCutCastersOut)
{
    const ObjectRef<Mesh> dissolving = m_scene->createCubeMesh();
    ASSERT_TRUE(Scene::AttachDissolveShader(dissolving->m_id));
    ASSERT_EQ(Scene::GetDissolveShader(dissolving->m_id)
                  ->create("void main(in Surface surface, inout float opacity) { opacity *= dissolveConstantBuffer[0].x; }\r\n"),
              0);
    Framework::Internal::g_dissolveShaders.resolve(dissolving->m_id)->m_constants.pushBack(glm::vec4(0.0f));
    addBox({-1.0f, 1.0f, 0.0f}, 0.5f);
    addInstance(dissolving, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 0.0f)), glm::vec3(0.5f)));
    addBox({-1.0f, 1.0f, 1.5f}, 0.3f); // a second plain box shares the first run
    const Light& spot = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    ASSERT_EQ(frame({&spot}), 0);

    EXPECT_LT(spotDepthAt(spot, {-1.0f, 1.5f, 0.0f}), 1.0f);
    EXPECT_LT(spotDepthAt(spot, {-1.0f, 1.3f, 1.5f}), 1.0f);
    EXPECT_EQ(spotDepthAt(spot, {1.0f, 1.5f, 0.0f}), 1.0f);
}

// A dissolve shader that samples the scene's textures (as an image generator's does) draws in the
// shadow maps: the box whose texture is black leaves no footprint, the one whose texture is white
// keeps its own.
TEST_F(ShadowMaps, DissolveShadersSampleTheTextureCache)
{
    Texture2DArray& textures = Framework::s_textureCache[0];
    ASSERT_EQ(textures.create(4, 4, 2, TEXEL_FORMAT_RGBA8, 1), 0);
    textures.m_samplerState = &SamplerState::s_nearestSamplerState;
    const UInt8 white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    glClearTexSubImage(textures.m_handle, 0, 0, 0, 0, 4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glClearTexSubImage(textures.m_handle, 0, 0, 0, 1, 4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE, black);
    // Each box's dissolve reads slice `slice` of array 0 through the texture cache.
    const auto addSampledBox = [&](const glm::vec3& centre, UInt32 slice) {
        const ObjectRef<Mesh> mesh = m_scene->createCubeMesh();
        ASSERT_TRUE(Scene::AttachDissolveShader(mesh->m_id));
        ASSERT_EQ(Scene::GetDissolveShader(mesh->m_id)
                      ->create("void main(in Surface surface, inout float opacity)\r\n"
                               "{ opacity *= Sample(floatBitsToUint(dissolveConstantBuffer[0].x), vec2(0.5)).r; }\r\n"),
                  0);
        Framework::Internal::g_dissolveShaders.resolve(mesh->m_id)->m_constants.pushBack(
            glm::vec4(std::bit_cast<float>(slice), 0.0f, 0.0f, 0.0f));
        addInstance(mesh, glm::scale(glm::translate(glm::mat4(1.0f), centre), glm::vec3(0.5f)));
    };
    addSampledBox({-1.0f, 1.0f, 0.0f}, 0);
    addSampledBox({1.0f, 1.0f, 0.0f}, 1);
    const Light& spot = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    ZorvaTest::LogCapture log;
    ASSERT_EQ(frame({&spot}), 0);
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());

    EXPECT_LT(spotDepthAt(spot, {-1.0f, 1.5f, 0.0f}), 1.0f);
    EXPECT_EQ(spotDepthAt(spot, {1.0f, 1.5f, 0.0f}), 1.0f);
    textures.destroy();
}

// Stochastic dissolve: a caster at full opacity is drawn whole (in the run without a fragment
// stage), one at a quarter keeps only some of its texels, and a plain box beside them all of its.
TEST_F(ShadowMaps, StochasticCastersBelowFullOpacityStayCutOut)
{
    const auto addStochasticBox = [&](const glm::vec3& centre, float opacity) {
        const ObjectRef<Mesh> mesh = m_scene->createCubeMesh();
        const ObjectRef<Material> material = m_scene->createObject<Material>();
        material->m_opacity = opacity;
        mesh->m_material = material;
        mesh->m_flags |= Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE;
        addInstance(mesh, glm::scale(glm::translate(glm::mat4(1.0f), centre), glm::vec3(0.5f)));
    };
    addStochasticBox({-1.5f, 1.0f, 0.0f}, 0.25f);
    addBox({0.0f, 1.0f, 0.0f}, 0.5f);
    addStochasticBox({1.5f, 1.0f, 0.0f}, 1.0f);
    const Light& spot = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    ASSERT_EQ(frame({&spot}), 0);

    const glm::mat4 viewProjection = shadowMatrix(0);
    const std::vector<float> depth = ReadSlice(atlasOf(spot), 0);
    // Texels of the 6 x 6 block around a box's top centre that hold something.
    const auto covered = [&](const glm::vec3& top) {
        const glm::vec4 clip = viewProjection * glm::vec4(top, 1.0f);
        const glm::ivec2 centre = glm::ivec2((glm::vec2(clip) / clip.w * 0.5f + 0.5f) * 64.0f);
        UInt32 count = 0;
        for (int y = centre.y - 3; y < centre.y + 3; ++y)
            for (int x = centre.x - 3; x < centre.x + 3; ++x)
                count += depth[size_t(y) * 64 + size_t(x)] < 1.0f;
        return count;
    };
    EXPECT_EQ(covered({0.0f, 1.5f, 0.0f}), 36u);
    EXPECT_EQ(covered({1.5f, 1.5f, 0.0f}), 36u);
    const UInt32 quarter = covered({-1.5f, 1.5f, 0.0f});
    EXPECT_GT(quarter, 0u);
    EXPECT_LT(quarter, 24u);
}

// A dissolve shader that leaves the opacity alone cuts a stochastic caster as the draw without
// one does: both read the same per-pixel seeds (through a storage block where the dissolve's
// texture reads rule out buffer textures).
TEST_F(ShadowMaps, StochasticCastersReadTheSameSeedsWithADissolveShader)
{
    const ObjectRef<Mesh> mesh = m_scene->createCubeMesh();
    const ObjectRef<Material> material = m_scene->createObject<Material>();
    material->m_opacity = 0.5f;
    mesh->m_material = material;
    mesh->m_flags |= Mesh::MESH_FLAG_STOCHASTIC_DISSOLVE;
    addInstance(mesh, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f)), glm::vec3(1.5f)));
    const Light& spot = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    ASSERT_EQ(frame({&spot}), 0);
    const std::vector<float> plain = ReadSlice(atlasOf(spot), 0);

    ASSERT_TRUE(Scene::AttachDissolveShader(mesh->m_id));
    ASSERT_EQ(Scene::GetDissolveShader(mesh->m_id)->create("void main(in Surface surface, inout float opacity) {}\r\n"), 0);
    ASSERT_EQ(frame({&spot}), 0);
    const std::vector<float> dissolved = ReadSlice(atlasOf(spot), 0);
    const size_t covered = size_t(std::count_if(plain.begin(), plain.end(), [](float d) { return d < 1.0f; }));
    EXPECT_GT(covered, 100u);
    EXPECT_LT(covered, plain.size() * 3 / 4);
    EXPECT_EQ(plain, dissolved);
}

// Slices in the order +X, -X, +Y, -Y, -Z, +Z: boxes on the +X, +Y and -Z sides of a point light
// show in slices 0, 2 and 4 only, and each face's matrix is its camera's.
TEST_F(ShadowMaps, PointLightFacesFollowTheCubeOrder)
{
    const glm::vec3 light(0.0f, 1.0f, 0.0f);
    addBox(light + glm::vec3(2.5f, 0.0f, 0.0f), 0.3f);
    addBox(light + glm::vec3(0.0f, 2.5f, 0.0f), 0.3f);
    addBox(light + glm::vec3(0.0f, 0.0f, -3.0f), 0.3f);
    const Light& point = addCaster(Light::LIGHT_TYPE_POINT, light, {0.0f, 0.0f, -1.0f}, 32);
    ASSERT_EQ(frame({&point}), 0);

    const Texture2DArray& atlas = atlasOf(point);
    ASSERT_EQ(atlas.m_sliceCount, 6u);
    const ShadowFaces faces = BuildShadowFaces(point, s_currentCamera);
    for (UInt32 f = 0; f < 6; ++f)
    {
        const std::vector<float> depth = ReadSlice(atlas, f);
        const bool covered = *std::min_element(depth.begin(), depth.end()) < 1.0f;
        EXPECT_EQ(covered, f == 0 || f == 2 || f == 4) << "slice " << f;
        if (covered)
        {
            EXPECT_LT(depth[16 * 32 + 16], 1.0f) << "slice " << f << " has its box off centre";
        }
        ExpectMatrixNear(shadowMatrix(f), FaceViewProjection(faces.m_cameras[f]), "face");
    }
}

// Four cascades of a directional light: their matrices, and their far depths at the light's
// directional index. Without an index left the cascades are drawn but no split is written,
// neither into the split buffer nor before the frame's split range.
TEST_F(ShadowMaps, DirectionalCascadesWriteMatricesAndSplitDepths)
{
    // Low over the floor, so that even the nearest cascade holds some of it.
    setCamera({0.0f, 1.0f, 6.0f}, {0.0f, 0.5f, 0.0f}, 1.0f);
    addInstance(m_scene->createPlaneMesh(1), glm::scale(glm::mat4(1.0f), glm::vec3(20.0f, 1.0f, 20.0f)));
    addBox({0.0f, 1.0f, 0.0f}, 0.5f);
    Light& sun = addCaster(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f},
                           glm::normalize(glm::vec3(0.3f, -1.0f, 0.2f)), 32);
    sun.m_shadowMapSplit = 0.5f;
    ASSERT_EQ(frame({&sun}), 0);

    ASSERT_EQ(atlasOf(sun).m_sliceCount, 4u);
    const ShadowFaces faces = BuildShadowFaces(sun, s_currentCamera);
    for (UInt32 k = 0; k < 4; ++k)
    {
        ExpectMatrixNear(shadowMatrix(k), FaceViewProjection(faces.m_cameras[k]), "cascade");
        const std::vector<float> depth = ReadSlice(atlasOf(sun), k);
        EXPECT_LT(*std::min_element(depth.begin(), depth.end()), 1.0f) << "cascade " << k << " is empty";
    }
    ASSERT_NE(g_frameDirectionalLights.find(sun.m_id), nullptr);
    const UInt32 directional = *g_frameDirectionalLights.find(sun.m_id);
    const std::vector<glm::vec4> splits = ZorvaTest::ReadBackBuffer<glm::vec4>(GeometryBuffer::s_shadowSplitBuffer);
    EXPECT_EQ(splits[directional], faces.m_splitDepths);
    for (int k = 1; k < 4; ++k)
        EXPECT_GT(faces.m_splitDepths[k], faces.m_splitDepths[k - 1]);

    // Every directional index already given away this frame.
    newFrame();
    for (UInt32 i = 0; i < 16; ++i)
        *g_frameDirectionalLights.emplace(5000 + i) = i;
    const std::vector<glm::vec4> previous(16, glm::vec4(-3.0f));
    glNamedBufferSubData(GeometryBuffer::s_shadowSplitBuffer.m_buffer, 0, GLsizeiptr(16 * sizeof(glm::vec4)), previous.data());
    // A sentinel whose end is the start of the next constant range, whatever the alignment.
    const BufferRange sentinel = RenderInterface::AllocateConstantBuffer<Stride4>(64);
    UInt32* words = static_cast<UInt32*>(sentinel.getMappedData());
    ASSERT_NE(words, nullptr);
    std::fill(words, words + 64, 0x5A5A5A5Au);
    ASSERT_EQ(frame({&sun}, false), 0);
    EXPECT_EQ(std::count(words, words + 64, 0x5A5A5A5Au), 64);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<glm::vec4>(GeometryBuffer::s_shadowSplitBuffer), previous);
    EXPECT_EQ(g_frameDirectionalLights.find(sun.m_id), nullptr);
}

// The slot's texture follows the light: a new size or type recreates it at the next frame, an
// unchanged light keeps it, and a size no texture can have is brought into range with a warning.
// The old texture's face states go with it, so only the current faces keep framebuffers.
TEST_F(ShadowMaps, AtlasIsRecreatedWhenTheMapChanges)
{
    addBox({0.0f, 0.0f, 0.0f}, 0.5f);
    Light& light = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    struct Step
    {
        const char* name;
        Light::Type type;
        UInt32 size;
        glm::uvec3 expected; // width, height, slices
        bool recreated;
    };
    const Step steps[] = {
        {"first frame", Light::LIGHT_TYPE_SPOT, 64, {64, 64, 1}, true},
        {"same light", Light::LIGHT_TYPE_SPOT, 64, {64, 64, 1}, false},
        {"smaller map", Light::LIGHT_TYPE_SPOT, 32, {32, 32, 1}, true},
        {"now a point light", Light::LIGHT_TYPE_POINT, 32, {32, 32, 6}, true},
        {"now directional", Light::LIGHT_TYPE_DIRECTIONAL, 32, {32, 32, 4}, true},
        {"size 0", Light::LIGHT_TYPE_DIRECTIONAL, 0, {1, 1, 4}, true},
    };
    // A new texture is made before the old one goes, so its GL name always differs.
    UInt32 previousHandle = 0;
    for (const Step& step : steps)
    {
        light.m_type = step.type;
        light.m_shadowMapSize = step.size;
        ZorvaTest::LogCapture log;
        ASSERT_EQ(frame({&light}), 0) << step.name;
        const Texture2DArray& atlas = atlasOf(light);
        EXPECT_EQ(glm::uvec3(atlas.m_width, atlas.m_height, atlas.m_sliceCount), step.expected) << step.name;
        EXPECT_EQ(atlas.m_handle != previousHandle, step.recreated) << step.name;
        EXPECT_EQ(log.contains("Light::m_shadowMapSize"), step.size == 0) << step.name;
        EXPECT_EQ(Rendering::Internal::CountFramebuffersAttaching(atlas.m_handle), step.expected.z) << step.name;
        if (step.recreated && previousHandle != 0)
        {
            EXPECT_EQ(Rendering::Internal::CountFramebuffersAttaching(previousHandle), 0u) << step.name;
        }
        previousHandle = atlas.m_handle;
    }
}

// A map the driver has no memory for (GL_OUT_OF_MEMORY: a directional light's four cascades of
// 16384 x 16384 texels, 4 GiB) is made at the largest size the driver can make, with one warning,
// and the frame goes on; asking for that size, or for one texel more, then makes it again without
// a word. (Each gigabyte-sized map takes seconds to make here: the test makes one.)
TEST_F(ShadowMaps, AMapTooLargeForMemoryFallsBackToTheLargestThatFits)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    addBox({0.0f, 0.0f, 0.0f}, 0.5f);
    Light& light = addCaster(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, UInt32(maxSize));
    UInt32 largest = 0;
    {
        ZorvaTest::LogCapture log;
        ASSERT_EQ(frame({&light}), 0);
        EXPECT_EQ(log.failureCount(), 0u);
        EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages());
        EXPECT_TRUE(log.contains("does not fit in memory"));
        const Texture2DArray& atlas = atlasOf(light);
        EXPECT_EQ(GeometryBuffer::s_shadowMaps[0], &atlas) << "the light is drawn from its map";
        largest = atlas.m_width;
        ASSERT_LT(largest, UInt32(maxSize));
        EXPECT_EQ(glm::uvec2(atlas.m_height, atlas.m_sliceCount), glm::uvec2(largest, 4));
        // Nothing larger fits: the driver refuses one texel more.
        Texture2DArray larger;
        EXPECT_EQ(larger.createIfRoom(largest + 1, largest + 1, 4, TEXEL_FORMAT_DEPTH32F), ERROR_CODE_OUT_OF_MEMORY);
        EXPECT_EQ(larger.m_handle, 0u);
    }
    const UInt32 handle = atlasOf(light).m_handle;
    for (const UInt32 size : {largest + 1, largest})
    {
        light.m_shadowMapSize = size;
        ZorvaTest::LogCapture log;
        ASSERT_EQ(frame({&light}), 0) << size;
        EXPECT_EQ(log.messages().size(), 0u) << size;
        EXPECT_EQ(atlasOf(light).m_width, largest) << size;
        EXPECT_EQ(atlasOf(light).m_handle, handle) << size << ": made once";
    }
}

// The shadow-map clock the tests set; the engine's is restored when the test ends.
class ShadowMapClock
{
public:
    ShadowMapClock() { g_shadowMapClock = [] { return s_now; }; }
    ~ShadowMapClock() { g_shadowMapClock = &GetTime; }
    static double s_now;
};
double ShadowMapClock::s_now = 0.0;

// A slot's map that no caster draws into is kept for kShadowMapKeepSeconds after its last use and
// given back then, however many frames that takes: a light away for many quick frames, or for one
// step less than the span, finds its map as it left it (the same GL object, no new memory); away
// for the whole span, or through one long frame, it finds none, and the memory is back. A clock
// that steps back restarts the span.
TEST_F(ShadowMaps, AMapNoLightDrawsIntoIsGivenBackAfterItsSpanOfTime)
{
    ASSERT_EQ(kShadowMapKeepSeconds, 2.0) << "the steps below are spread over two seconds";
    const ShadowMapClock clock;
    addBox({0.0f, 0.0f, 0.0f}, 0.5f);
    const Light& light = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 512);
    const UInt64 before = Texture2DArray::s_statistics.m_byteSize;
    const UInt64 mapBytes = UInt64(512) * 512 * 4;
    struct Case
    {
        const char* name;
        std::vector<double> away; // the clock of each frame without the light, from its last frame
        bool kept;
    };
    const Case cases[] = {
        {"a blink", {0.02}, true},
        {"ten quick frames", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0}, true},
        {"one frame less than the span", {0.5, 1.0, 1.5}, true},
        {"frames up to the span", {0.5, 1.0, 1.5, 2.0}, false},
        {"one long frame", {10.0}, false},
        {"a clock that steps back", {0.5, 1.5, -100.0, -99.0, -98.5}, true},
        {"back, then the span", {0.5, -100.0, -99.0, -98.0}, false},
    };
    double lastDrawn = 1000.0;
    for (const Case& c : cases)
    {
        ShadowMapClock::s_now = lastDrawn;
        ASSERT_EQ(frame({&light}), 0) << c.name;
        const UInt32 handle = atlasOf(light).m_handle;
        const UInt32 slot = *g_shadowMapEntries.find(light.m_id) & SHADOW_SLOT_MASK;
        EXPECT_EQ(Texture2DArray::s_statistics.m_byteSize, before + mapBytes) << c.name;
        for (const double away : c.away)
        {
            ShadowMapClock::s_now = lastDrawn + away;
            ASSERT_EQ(frame({}), 0) << c.name; // the light asks for no map
        }
        EXPECT_EQ(GeometryBuffer::s_shadowAtlas[slot].m_handle == handle, c.kept) << c.name;
        EXPECT_EQ(Texture2DArray::s_statistics.m_byteSize, before + (c.kept ? mapBytes : 0)) << c.name;
        ShadowMapClock::s_now += 0.01;
        ASSERT_EQ(frame({&light}), 0) << c.name;
        if (c.kept)
        {
            EXPECT_EQ(atlasOf(light).m_handle, handle) << c.name << ": back, the light draws into its old map";
        }
        EXPECT_EQ(Texture2DArray::s_statistics.m_byteSize, before + mapBytes) << c.name;
        lastDrawn = ShadowMapClock::s_now + 100.0;
    }
}

// Lights that come back in other slots, having left together or after another light took theirs,
// take their maps along rather than make them again: each returning light draws into the GL object
// it drew into before, and a map is made only for a size the slots do not hold.
TEST_F(ShadowMaps, LightsBackInOtherSlotsTakeTheirMapsAlong)
{
    const ShadowMapClock clock;
    ShadowMapClock::s_now = 0.0;
    addBox({0.0f, 0.0f, 0.0f}, 0.5f);
    const Light& a = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    const Light& b = addCaster(Light::LIGHT_TYPE_POINT, {1.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 32);
    const Light& c = addCaster(Light::LIGHT_TYPE_SPOT, {-1.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 128);
    const auto slotOf = [](const Light& light) { return *g_shadowMapEntries.find(light.m_id) & SHADOW_SLOT_MASK; };
    ASSERT_EQ(frame({&a, &b}), 0);
    const UInt32 handleA = atlasOf(a).m_handle, handleB = atlasOf(b).m_handle;
    const UInt32 slotA = slotOf(a), slotB = slotOf(b);
    const UInt64 bytes = Texture2DArray::s_statistics.m_byteSize;

    // Both leave for a frame and come back in the order they first asked: the freed slots are
    // handed out last-freed first, so they swap slots.
    ShadowMapClock::s_now = 0.5;
    ASSERT_EQ(frame({}), 0);
    ShadowMapClock::s_now = 1.0;
    ASSERT_EQ(frame({&a, &b}), 0);
    ASSERT_EQ(slotOf(a), slotB);
    ASSERT_EQ(slotOf(b), slotA);
    EXPECT_EQ(atlasOf(a).m_handle, handleA);
    EXPECT_EQ(atlasOf(b).m_handle, handleB);
    EXPECT_EQ(glm::uvec3(atlasOf(b).m_width, atlasOf(b).m_height, atlasOf(b).m_sliceCount), glm::uvec3(32, 32, 6));
    EXPECT_EQ(Texture2DArray::s_statistics.m_byteSize, bytes);
    EXPECT_EQ(GeometryBuffer::s_shadowMaps[*g_frameShadowLights.find(a.m_id)], &atlasOf(a)) << "a draws from it";
    EXPECT_EQ(Rendering::Internal::CountFramebuffersAttaching(handleA), 1u) << "the spot's one face, in its new slot";

    // a leaves and c takes its slot with a map of its own size; a comes back to another slot and
    // finds its map there, kept aside while it was away.
    ShadowMapClock::s_now = 1.5;
    ASSERT_EQ(frame({&b}), 0);
    ASSERT_EQ(frame({&b, &c}), 0);
    ASSERT_EQ(slotOf(c), slotB);
    const UInt32 handleC = atlasOf(c).m_handle;
    ASSERT_EQ(frame({&b, &c, &a}), 0);
    EXPECT_EQ(atlasOf(a).m_handle, handleA);
    EXPECT_EQ(atlasOf(b).m_handle, handleB);
    EXPECT_EQ(atlasOf(c).m_handle, handleC);
    EXPECT_EQ(Texture2DArray::s_statistics.m_byteSize, bytes + UInt64(128) * 128 * 4);
}

// The process's address space limited so that a new 4000 x 4000 map (61 MiB) fits only once the
// idle 4096 x 4096 one (64 MiB, of a light that has left) is given back: the new map is made at
// its full size, without a word, and the idle ones are gone before their span is out. (A frame
// between draws into another map, as the frame's later passes would: the driver holds the texture
// it last drew into, and frees it only when it draws elsewhere.)
TEST_F(ShadowMaps, AMapWithoutRoomTakesTheRoomOfIdleOnes)
{
    const auto addressSpace = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                return UInt64(std::stoull(line.substr(7))) * 1024;
        return UInt64(0);
    };
    const ShadowMapClock clock;
    ShadowMapClock::s_now = 0.0;
    addBox({0.0f, 0.0f, 0.0f}, 0.5f);
    const Light& gone = addCaster(Light::LIGHT_TYPE_SPOT, {0.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 4096);
    const Light& between = addCaster(Light::LIGHT_TYPE_SPOT, {-1.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 64);
    const Light& next = addCaster(Light::LIGHT_TYPE_SPOT, {1.0f, 4.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 4000);
    const UInt64 before = Texture2DArray::s_statistics.m_byteSize;
    ASSERT_EQ(frame({&gone}), 0);
    ASSERT_EQ(frame({&between}), 0);
    const UInt64 goneBytes = UInt64(4096) * 4096 * 4, nextBytes = UInt64(4000) * 4000 * 4;
    ASSERT_EQ(Texture2DArray::s_statistics.m_byteSize, before + goneBytes + 64 * 64 * 4);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    const UInt64 used = addressSpace();
    ASSERT_NE(used, 0u);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(used + (32u << 20));
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    ZorvaTest::LogCapture log;
    ShadowMapClock::s_now = 0.5;
    const ErrorCode code = frame({&next});
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
    EXPECT_EQ(atlasOf(next).m_width, 4000u);
    EXPECT_EQ(Texture2DArray::s_statistics.m_byteSize, before + nextBytes) << "the idle map went";
}
