// Photon mapping on llvmpipe: every kernel compiles, the reflective shadow map's life cycle, and
// the whole pipeline inside the frame fill over a floor and a wall the light cannot see.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/MeshDisplacers.h"
#include "Framework/Lighting/Internal/DeinterleavedGeometryBuffer.h"
#include "Framework/Lighting/PhotonMapping.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Shader.h"
#include "Framework/Shading/MaterialComponents.h"
#include "Framework/Shading/Shading.h"

#include "Geometry/TestGenerator.h"
#include "Rendering/FrameFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::LightingSystem;
using Lighting::PhotonMapping;
using Lighting::Internal::RSMRenderer;
using namespace Framework::Rendering::GeometryBufferKernels;

namespace
{
class PhotonMappingGL : public ZorvaTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_scene = std::make_unique<Scene>();
        // A floor, and a thin wall to the left that the spot light above the floor does not see.
        m_floor = addInstance(m_scene->createPlaneMesh(1), glm::scale(glm::mat4(1.0f), glm::vec3(6.0f, 1.0f, 6.0f)));
        addInstance(m_scene->createCubeMesh(),
                    glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(-1.5f, 1.5f, 0.0f)), glm::vec3(0.05f, 1.5f, 3.0f)));
        m_light = m_scene->createObject<Light>();
        m_light->m_type = Light::LIGHT_TYPE_SPOT;
        m_light->m_spotOuterAngle = 0.7f;
        m_light->m_spotInnerAngle = 0.5f;
        m_light->m_color = glm::vec3(20.0f);
        m_light->m_outerRadius = 30.0f;
        m_light->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 3.0f, 0.0f)) *
                            glm::rotate(glm::mat4(1.0f), -1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f));
        LookAt(glm::vec3(2.5f, 1.8f, 4.0f), glm::vec3(-1.4f, 1.0f, 0.0f), 1.0f);
    }

    void TearDown() override
    {
        m_shading.release();
        m_geometry.release();
        m_system.release();
        m_scene.reset();
        EXPECT_EQ(PhotonMapping::Clear(), 0);
        FrameFixture::TearDown();
    }

    ObjectRef<Instance> addInstance(const ObjectRef<Mesh>& mesh, const glm::mat4& matrix)
    {
        EXPECT_TRUE(mesh.isValid());
        const ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = transform->m_previousMatrix = matrix;
        const ObjectRef<Instance> instance = m_scene->createObject<Instance>();
        instance->m_mesh = mesh;
        instance->m_transform = transform;
        return instance;
    }

    // The window and the geometry buffer at a new size, as a resize leaves them.
    static void resize(UInt32 width, UInt32 height)
    {
        ZorvaTest::GetTestApplication().m_windowWidth = width;
        ZorvaTest::GetTestApplication().m_windowHeight = height;
        ASSERT_EQ(GeometryBuffer::CreateBuffers(width, height), 0);
        ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    }

    // The light's caster, with few photons to keep the frames quick.
    PhotonMapping* caster()
    {
        PhotonMapping* photons = m_system.createComponent<PhotonMapping>(m_light);
        if (photons)
        {
            photons->m_photonCount = 4000;
            photons->m_photonSize = 0.6f;
            photons->m_bounceCount = 1;
        }
        return photons;
    }

    // Frames of the main loop with the lighting system in them; the last one's gathered photon
    // light before the (temporal) denoiser, or after it into the diffuse image.
    std::vector<float> frames(int count, bool denoised = false)
    {
        ZorvaTest::LogCapture log;
        for (int i = 0; i < count; ++i)
        {
            m_system.m_requirements = 0;
            EXPECT_EQ(m_system.update(*m_scene, 0.0f), 0);
            NextFrame();
            const GeometryBuffer::DrawCallbacks callbacks = {&PreDraw, &Nothing, &Nothing, &m_system};
            EXPECT_EQ(GeometryBuffer::FillBuffers(*m_scene, callbacks), 0) << testing::PrintToString(log.messages());
        }
        EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
        return ReadTexels(denoised ? GeometryBuffer::s_buffers[GBUFFER_DIFFUSE] : PhotonMapping::s_diffuseBuffer, GL_RGBA, 4);
    }

    // How many of the captured messages have `fragment` in them.
    static size_t CountMessages(const ZorvaTest::LogCapture& log, const char* fragment)
    {
        size_t count = 0;
        for (const std::string& message : log.messages())
            count += message.find(fragment) != std::string::npos;
        return count;
    }

    static ErrorCode PreDraw(Scene& scene, void* system) { return static_cast<LightingSystem*>(system)->preDraw(scene); }
    static ErrorCode Nothing(Scene&, void*) { return 0; }

    // Mean of the red channel over pixels of a world-space patch seen by the camera.
    static float Mean(const std::vector<float>& image, const std::vector<glm::vec3>& points)
    {
        Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
        view.update();
        float sum = 0.0f;
        for (const glm::vec3& point : points)
        {
            const glm::vec4 clip = view.m_viewProjection * glm::vec4(point, 1.0f);
            const glm::vec2 uv = glm::vec2(clip) / clip.w * 0.5f + 0.5f;
            const glm::uvec2 pixel = glm::clamp(glm::uvec2(uv * glm::vec2(kWidth, kHeight)), glm::uvec2(0),
                                                glm::uvec2(kWidth - 1, kHeight - 1));
            sum += image[(size_t(pixel.y) * kWidth + pixel.x) * 4];
        }
        return sum / float(points.size());
    }

    // Points on the wall's lit-side face, low down near the floor the light hits.
    static std::vector<glm::vec3> WallPoints()
    {
        std::vector<glm::vec3> points;
        for (float y = 0.2f; y <= 1.0f; y += 0.2f)
            for (float z = -0.6f; z <= 0.6f; z += 0.3f)
                points.emplace_back(-1.44f, y, z);
        return points;
    }

    // The floor's dissolve shader as the geometry system builds it, from one dissolve displacer
    // driven by `generators`; null when none was made.
    const Shader* dissolveFloor(std::initializer_list<ZorvaTest::TestGenerator*> generators)
    {
        const ObjectRef<Mesh> mesh = m_floor->m_mesh;
        auto* displacer = m_geometry.createComponent<Geometry::DissolveMeshDisplacer>(mesh);
        EXPECT_NE(displacer, nullptr);
        if (displacer == nullptr)
            return nullptr;
        displacer->m_nodeId = 1;
        for (ZorvaTest::TestGenerator* generator : generators)
            displacer->m_generators.pushBack(generator->slot());
        updateFloorGeometry();
        return Scene::GetDissolveShader(mesh->m_id);
    }

    // A material of its own for the floor, of the given albedo.
    ObjectRef<Material> paintFloor(const glm::vec3& albedo)
    {
        const ObjectRef<Material> material = m_scene->createObject<Material>();
        EXPECT_TRUE(material.isValid());
        if (material.isValid())
            material->m_albedo = albedo;
        m_floor->m_mesh->m_material = material;
        return material;
    }

    // Shading layers for `material` as the shading system builds them: a fractal-noise layer that
    // calls `generator`, then a colour layer that replaces the albedo with `albedo`. Its material
    // shader; null when none was made.
    const Shader* shade(const ObjectRef<Material>& material, ZorvaTest::TestGenerator& generator,
                        const glm::vec3& albedo)
    {
        auto* noise = m_shading.createComponent<Shading::FractalNoiseMaterialComponent>(material);
        auto* color = m_shading.createComponent<Shading::ColorMaterialComponent>(material);
        EXPECT_TRUE(noise != nullptr && color != nullptr);
        if (noise == nullptr || color == nullptr)
            return nullptr;
        noise->m_generators.pushBack(generator.slot());
        color->m_color = glm::vec4(albedo, 0.0f);
        EXPECT_EQ(m_shading.update(*m_scene, 0.0f), 0);
        return Scene::GetMaterialShader(material->m_id);
    }

    // The geometry system's frame for the floor's mesh: its dissolve shader and values made anew.
    void updateFloorGeometry()
    {
        m_geometry.m_meshIds.pushBack(m_floor->m_mesh->m_id);
        EXPECT_EQ(m_geometry.update(*m_scene, 0.0f), 0);
    }

    std::unique_ptr<Scene> m_scene;
    Geometry::GeometrySystem m_geometry;
    Shading::ShadingSystem m_shading;
    LightingSystem m_system;
    ObjectRef<Light> m_light;
    ObjectRef<Instance> m_floor;
};
} // namespace

// LLVM 15 has crashed on some generated shaders: every kernel of the three programs compiles and
// links, the map's draw with the material shader and the dissolve shader as the shading and
// geometry systems build them, alone and together (each with its constants under its own name, a
// generator merged into both, one that samples the scene's textures as an image generator does),
// the dissolve also as the depth pre-pass and the shadow maps' cut-out draw link it.
TEST_F(PhotonMappingGL, EveryKernelCompiles)
{
    ZorvaTest::LogCapture log;
    ZorvaTest::TestGenerator level("void main(in vec3 uvw, inout vec4 color) { color.rgb *= Level; }\r\n", "Level",
                                   Procedurals::Internal::BINDING_NUMBER, glm::vec4(0.5f));
    ZorvaTest::TestGenerator image("void main(in vec3 uvw, inout vec4 color) { color *= Sample(floatBitsToUint(Image), "
                                   "uvw.xy); }\r\n",
                                   "Image", Procedurals::Internal::BINDING_NUMBER);
    const Shader* material = shade(paintFloor(glm::vec3(0.5f)), level, glm::vec3(0.5f));
    ASSERT_NE(material, nullptr);
    const Shader* dissolve = dissolveFloor({&level, &image});
    ASSERT_NE(dissolve, nullptr);
    EXPECT_EQ(Lighting::Internal::DeinterleavedGeometryBuffer::CompileKernels(), 0u);
    EXPECT_EQ(RSMRenderer::CompileKernels(material, dissolve), 0u);
    EXPECT_EQ(PhotonMapping::CompileKernels(), 0u);

    GeometryBufferProgram& program = g_geometryBufferProgram;
    program.setShader(program.DissolveShader, dissolve);
    {
        const ScopedContextSwitch useDissolveShader(RenderPassSwitches::USE_DISSOLVE_SHADER, true);
        for (const bool alphaResolve : {false, true})
        {
            const ScopedContextSwitch queue(GeometryBufferSwitches::USE_ALPHA_RESOLVE, alphaResolve);
            for (Kernel* kernel : {GetKernelDrawDepth(), GetKernelDrawDepthNormal(), GetKernelDrawDepthNormalVelocity()})
                EXPECT_TRUE(ZorvaTest::LinksWithFragmentStage(program, kernel))
                    << kernel->m_name << (alphaResolve ? " with the alpha resolve" : "");
        }
    }
    program.resetParameter(program.DissolveShader);
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
}

// Sizes and refusals of the map: a spot light needs one photon; a second create with the same
// light and count rebuilds nothing and keeps what was drawn; an unused Clear succeeds.
TEST_F(PhotonMappingGL, TheMapIsMadeOnceAndRefusesTooFewPhotons)
{
    EXPECT_EQ(PhotonMapping::Clear(), 0);
    ZorvaTest::LogCapture log;
    RSMRenderer renderer;
    EXPECT_EQ(renderer.clear(), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_EQ(renderer.create(m_light, 0), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Cannot create RSM that does not have at least 1 texels"));
    EXPECT_EQ(renderer.create(ObjectRef<Light>(), 100), ERROR_CODE_INVALID_ARGUMENT);
    ASSERT_EQ(renderer.create(m_light, 1), 0);
    EXPECT_EQ(renderer.m_albedoBuffer.m_width, 1u);
    ASSERT_EQ(renderer.create(m_light, 100000), 0);
    EXPECT_EQ(renderer.m_albedoBuffer.m_width, 316u);
    const UInt32 handle = renderer.m_albedoBuffer.m_handle;
    const float marker[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    glClearTexImage(handle, 0, GL_RGBA, GL_FLOAT, marker);
    ASSERT_EQ(renderer.create(m_light, 100000), 0);
    EXPECT_EQ(renderer.m_albedoBuffer.m_handle, handle);
    const std::vector<float> texels = ReadTexels(renderer.m_albedoBuffer, GL_RGBA, 4);
    EXPECT_NEAR(texels[1], 0.5f, 0.01f) << "create with the same count clears nothing";

    // A point light under six photons is raised to one texel per face, not refused every frame.
    m_light->m_type = Light::LIGHT_TYPE_POINT;
    PhotonMapping* photons = m_system.createComponent<PhotonMapping>(m_light);
    ASSERT_NE(photons, nullptr);
    photons->m_photonCount = 3;
    EXPECT_EQ(photons->getEffectivePhotonCount(), 6u);
    EXPECT_EQ(renderer.destroy(), 0);
}

// The spot light lights a patch of floor; its photons bounce off the floor onto the wall, which
// the light itself cannot reach. No bounce deposits nothing; twice the intensity twice the light.
TEST_F(PhotonMappingGL, LightBouncesOffTheFloorOntoAWallOutsideTheCone)
{
    PhotonMapping* photons = caster();
    ASSERT_NE(photons, nullptr);

    const std::vector<float> denoised = frames(2, true);
    EXPECT_GT(Mean(denoised, WallPoints()), 1e-3f) << "the diffuse image has the bounced light on the wall";
    for (float value : denoised)
        ASSERT_TRUE(std::isfinite(value));
    const float wall = Mean(ReadTexels(PhotonMapping::s_diffuseBuffer, GL_RGBA, 4), WallPoints());
    EXPECT_GT(wall, 1e-3f) << "the wall gets bounced light";

    photons->m_photonIntensity = 2.0f;
    const float doubled = Mean(frames(2), WallPoints());
    EXPECT_GT(doubled, 1.7f * wall);
    EXPECT_LT(doubled, 2.3f * wall);

    photons->m_photonIntensity = 1.0f;
    photons->m_bounceCount = 0;
    const std::vector<float> none = frames(2);
    float largest = 0.0f;
    for (size_t i = 0; i < none.size(); i += 4)
        largest = std::max(largest, none[i]);
    EXPECT_EQ(largest, 0.0f) << "no bounce, no photon";
}

// A metal reflects no diffuse light: a mirror floor, and a half-metal one, bounce what the
// shading's diffuse albedo says.
TEST_F(PhotonMappingGL, AMetalFloorBouncesOnlyItsDiffuseShare)
{
    PhotonMapping* photons = caster();
    ASSERT_NE(photons, nullptr);
    const float dull = Mean(frames(2), WallPoints());
    ASSERT_GT(dull, 1e-3f);

    const ObjectRef<Material> metal = m_scene->createObject<Material>();
    ASSERT_TRUE(metal.isValid());
    m_floor->m_mesh->m_material = metal;
    metal->m_metallicity = 0.5f;
    const float half = Mean(frames(2), WallPoints());
    EXPECT_GT(half, 0.35f * dull);
    EXPECT_LT(half, 0.65f * dull);

    metal->m_metallicity = 1.0f;
    EXPECT_EQ(Mean(frames(2), WallPoints()), 0.0f) << "a mirror sends no diffuse photons";
}

// A dissolving floor is cut out of the map by its dissolve shader, with or without shading layers
// (whose generator the dissolve shares): kept whole it bounces light onto the wall and its texels
// in the map carry the albedo its material and layers give it; dissolved away it leaves the map
// and the wall empty.
TEST_F(PhotonMappingGL, ADissolvedFloorLeavesTheMap)
{
    const glm::vec3 kOwnAlbedo(0.6f, 0.5f, 0.4f), kLayerAlbedo(0.9f, 0.2f, 0.05f);
    struct Case
    {
        const char* m_name;
        bool m_layers; // added before the case
        glm::vec3 m_albedo; // in the map where the floor is kept
    };
    const Case kCases[] = {{"without shading layers", false, kOwnAlbedo}, {"with shading layers", true, kLayerAlbedo}};

    PhotonMapping* photons = caster();
    ASSERT_NE(photons, nullptr);
    const RSMRenderer& map = photons->m_rsmRenderer;
    const ObjectRef<Material> material = paintFloor(kOwnAlbedo);
    ZorvaTest::TestGenerator level("void main(in vec3 uvw, inout vec4 color) { color.rgb *= Level; }\r\n", "Level",
                                   Procedurals::Internal::BINDING_NUMBER, glm::vec4(1.0f));
    ASSERT_NE(dissolveFloor({&level}), nullptr);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_name);
        if (c.m_layers)
        {
            ASSERT_NE(shade(material, level, kLayerAlbedo), nullptr);
        }
        // Texels of the map that something was drawn into (normal alpha 1), and the largest
        // difference of their albedo from the case's.
        const auto drawnTexels = [&](float* albedoError = nullptr) {
            const std::vector<float> normals = ReadTexels(map.m_normalBuffer, GL_RGBA, 4);
            const std::vector<float> albedos = ReadTexels(map.m_albedoBuffer, GL_RGBA, 4);
            UInt32 drawn = 0;
            for (size_t i = 0; i + 3 < normals.size() && i + 3 < albedos.size(); i += 4)
                if (normals[i + 3] > 0.5f)
                {
                    ++drawn;
                    for (int k = 0; k < 3 && albedoError != nullptr; ++k)
                        *albedoError = std::max(*albedoError, std::abs(albedos[i + k] - c.m_albedo[k]));
                }
            return drawn;
        };

        level.m_bindings.m_data[0].m_value.m_number = 1.0f;
        updateFloorGeometry();
        EXPECT_GT(Mean(frames(2), WallPoints()), 1e-3f);
        float albedoError = 0.0f;
        EXPECT_GT(drawnTexels(&albedoError), map.m_faceSize * map.m_faceSize / 2)
            << "the light looks down onto the kept floor";
        EXPECT_LE(albedoError, 2.0f / 255.0f) << "the map holds the floor's shaded albedo";

        level.m_bindings.m_data[0].m_value.m_number = 0.0f;
        updateFloorGeometry();
        EXPECT_EQ(Mean(frames(2), WallPoints()), 0.0f);
        EXPECT_EQ(drawnTexels(), 0u);
    }
}

// The floor mirrored in x winds its triangles the other way: its top must still face the light in
// the map (a map that culled it held no floor and bounced no light onto the wall).
TEST_F(PhotonMappingGL, AMirroredFloorStaysInTheMapFaceUp)
{
    m_floor->m_transform->m_matrix = m_floor->m_transform->m_previousMatrix =
        glm::scale(glm::mat4(1.0f), glm::vec3(-6.0f, 1.0f, 6.0f));
    PhotonMapping* photons = caster();
    ASSERT_NE(photons, nullptr);
    EXPECT_GT(Mean(frames(2), WallPoints()), 1e-3f);
    const RSMRenderer& map = photons->m_rsmRenderer;
    const std::vector<float> normals = ReadTexels(map.m_normalBuffer, GL_RGBA, 4);
    UInt32 drawn = 0, up = 0;
    for (size_t i = 0; i + 3 < normals.size(); i += 4)
        if (normals[i + 3] > 0.5f)
        {
            ++drawn;
            up += normals[i + 1] > 0.99f; // stored as n / 2 + 1 / 2
        }
    EXPECT_GT(drawn, map.m_faceSize * map.m_faceSize / 2) << "the light looks down onto the floor";
    EXPECT_EQ(up, drawn);
}

// A directional light casts no photons: one warning for the whole process, no budget, no error.
TEST_F(PhotonMappingGL, ADirectionalLightWarnsOnceAndCastsNothing)
{
    m_light->m_type = Light::LIGHT_TYPE_DIRECTIONAL;
    ASSERT_NE(m_system.createComponent<PhotonMapping>(m_light), nullptr);
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_EQ(m_system.update(*m_scene, 0.0f), 0);
        EXPECT_EQ(m_system.m_maxPhotonCount, 0u);
        EXPECT_EQ(m_system.preDraw(*m_scene), 0);
    }
    EXPECT_EQ(CountMessages(log, "Photon mapping isn't supported for directional lights"), 1u);
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
}

// A point light's map: a box wholly on the light's -X side lands in face 1 (-X) and in no other
// face; with no instance at all every face keeps the cleared map. (The map's clear took the
// frame's clear colour, alpha 1, and marked every texel drawn from the second frame on.)
TEST_F(PhotonMappingGL, EachFaceOfThePointLightsMapHoldsOnlyWhatItSees)
{
    m_scene = std::make_unique<Scene>();
    m_light = m_scene->createObject<Light>();
    m_light->m_type = Light::LIGHT_TYPE_POINT;
    m_light->m_color = glm::vec3(10.0f);
    m_light->m_outerRadius = 30.0f;
    m_light->m_matrix = glm::mat4(1.0f);
    PhotonMapping* photons = m_system.createComponent<PhotonMapping>(m_light);
    ASSERT_NE(photons, nullptr);
    photons->m_photonCount = 6 * 16 * 16;
    photons->m_bounceCount = 0;
    const RSMRenderer& map = photons->m_rsmRenderer;

    // Texels drawn (normal alpha 1) per face.
    const auto drawnPerFace = [&]() {
        const std::vector<float> normals = ReadTexels(map.m_normalBuffer, GL_RGBA, 4);
        std::vector<UInt32> drawn(map.m_faceCount, 0);
        for (UInt32 face = 0; face < map.m_faceCount; ++face)
        {
            const Viewport viewport = Lighting::Internal::GetRSMFaceViewport(m_light, photons->m_photonCount, face);
            for (UInt32 y = viewport.m_y; y < viewport.m_y + viewport.m_height; ++y)
                for (UInt32 x = viewport.m_x; x < viewport.m_x + viewport.m_width; ++x)
                    drawn[face] += normals[(size_t(y) * map.m_normalBuffer.m_width + x) * 4 + 3] > 0.5f;
        }
        return drawn;
    };

    frames(2);
    ASSERT_EQ(map.m_faceCount, 6u);
    ASSERT_EQ(map.m_faceSize, 16u);
    EXPECT_EQ(drawnPerFace(), std::vector<UInt32>(6, 0)) << "no instance, nothing drawn";

    addInstance(m_scene->createCubeMesh(), glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(-2.0f, 0.0f, 0.0f)),
                                                      glm::vec3(0.5f)));
    frames(1);
    const std::vector<UInt32> drawn = drawnPerFace();
    EXPECT_GT(drawn[1], 16u) << "the -X face sees the box";
    for (UInt32 face : {0u, 2u, 3u, 4u, 5u})
        EXPECT_EQ(drawn[face], 0u) << "face " << face;
}

// A new geometry-buffer size makes the diffuse image and the photon tiles again at that size, the
// culling list back at its first capacity; the frame after still gathers the wall's light.
TEST_F(PhotonMappingGL, AResizeRemakesTheSharedResourcesAtTheNewSize)
{
    PhotonMapping* photons = m_system.createComponent<PhotonMapping>(m_light);
    ASSERT_NE(photons, nullptr);
    photons->m_photonCount = 4000;
    photons->m_photonSize = 0.6f;
    frames(1);
    ASSERT_EQ(PhotonMapping::s_diffuseBuffer.m_width, kWidth);
    const UInt32 tiles = PhotonMapping::s_photonTileCountBuffer.getCapacity();
    ASSERT_EQ(PhotonMapping::s_photonCullingBuffer.create(PhotonMapping::kInitialCullingCount + 1024), 0);

    constexpr UInt32 kNewWidth = 96, kNewHeight = 160;
    resize(kNewWidth, kNewHeight);
    frames(1);
    EXPECT_EQ(PhotonMapping::s_diffuseBuffer.m_width, kNewWidth);
    EXPECT_EQ(PhotonMapping::s_diffuseBuffer.m_height, kNewHeight);
    const Lighting::PhotonPassSizes sizes =
        Lighting::ComputePhotonPassSizes(Light::LIGHT_TYPE_SPOT, 4000, kNewWidth, kNewHeight, GetMaxStorageBlockSize());
    EXPECT_NE(sizes.m_photonTileCount, tiles);
    EXPECT_EQ(PhotonMapping::s_photonTileCountBuffer.getCapacity(), sizes.m_photonTileCount);
    EXPECT_EQ(PhotonMapping::s_photonTileBuffer.getCapacity(), sizes.m_photonTileCount * PhotonMapping::kMaxPhotonsPerTile);
    EXPECT_EQ(PhotonMapping::s_photonCullingBuffer.getCapacity(), PhotonMapping::kInitialCullingCount);
    EXPECT_EQ(Lighting::Internal::g_deinterleavedGeometryBuffer.m_colorBuffer.m_width, (kNewWidth + 3) / 4);
}

// A resize that finds the culling list at its first capacity keeps the buffer object: making its
// 64 MiB again would only cost a fresh allocation.
TEST_F(PhotonMappingGL, AResizeKeepsACullingListAtItsFirstCapacity)
{
    ASSERT_NE(caster(), nullptr);
    frames(1);
    ASSERT_EQ(PhotonMapping::s_photonCullingBuffer.getCapacity(), PhotonMapping::kInitialCullingCount);
    const UInt32 cullingBuffer = PhotonMapping::s_photonCullingBuffer.m_buffer;
    const UInt32 tileBuffer = PhotonMapping::s_photonTileCountBuffer.m_buffer;
    resize(96, 160);
    frames(1);
    EXPECT_NE(PhotonMapping::s_photonTileCountBuffer.m_buffer, tileBuffer) << "the tiles follow the new size";
    EXPECT_EQ(PhotonMapping::s_photonCullingBuffer.m_buffer, cullingBuffer);
    EXPECT_EQ(PhotonMapping::s_photonCullingBuffer.getCapacity(), PhotonMapping::kInitialCullingCount);
}

// The culling count comes back five resolves late: the first five keep the list's size, and a
// count of 9,000,000 read at the sixth grows it by half again.
TEST_F(PhotonMappingGL, TheCullingListGrowsFromTheCountReadBackFiveResolvesLater)
{
    PhotonMapping* photons = m_system.createComponent<PhotonMapping>(m_light);
    ASSERT_NE(photons, nullptr);
    photons->m_photonCount = 1000;
    frames(5);
    EXPECT_EQ(PhotonMapping::s_photonCullingBuffer.getCapacity(), PhotonMapping::kInitialCullingCount);
    const UInt32 wanted = 9000000;
    for (auto& buffer : PhotonMapping::s_asyncReadbackBuffers)
    {
        ASSERT_TRUE(buffer.isCreated());
        glClearNamedBufferData(buffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &wanted);
    }
    glFinish();
    frames(1);
    EXPECT_EQ(PhotonMapping::s_photonCullingBuffer.getCapacity(), 13500000u);
}

// At 2560 x 1600 tile lists of 512 photons would pass one storage block: each tile lists fewer,
// which the gather is told, and that is said once.
TEST_F(PhotonMappingGL, TileListsStayWithinOneStorageBlockAtLargeSizes)
{
    PhotonMapping* photons = caster();
    ASSERT_NE(photons, nullptr);
    resize(2560, 1600);
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_EQ(photons->ensureResourcesAreAllocated(), 0);
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
    const UInt32 tiles = PhotonMapping::s_photonTileCountBuffer.getCapacity();
    EXPECT_EQ(tiles, 65832u);
    EXPECT_LE(PhotonMapping::s_photonTileBuffer.getByteSize(), GetMaxStorageBlockSize());
    EXPECT_LT(PhotonMapping::s_photonTileBuffer.getCapacity(), tiles * PhotonMapping::kMaxPhotonsPerTile);
    EXPECT_EQ(CountMessages(log, "The photon tiles of a 2560x1600 frame list at most"), 1u);
}

// Each bounce deposits up to a photon a ray: a light of three bounces and a second light of one,
// over a wide floor under a wide ceiling where nearly every ray hits something, deposit more
// photons than the two lights shoot, and the photon storage has room for every one.
TEST_F(PhotonMappingGL, EveryBounceOfEveryLightFindsRoomForItsPhotons)
{
    const glm::mat4 wide = glm::scale(glm::mat4(1.0f), glm::vec3(50.0f, 1.0f, 50.0f));
    m_floor->m_transform->m_matrix = m_floor->m_transform->m_previousMatrix = wide;
    addInstance(m_scene->createPlaneMesh(1), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 3.5f, 0.0f)) *
                                                 glm::rotate(glm::mat4(1.0f), 3.1415927f, glm::vec3(1.0f, 0.0f, 0.0f)) * wide);
    PhotonMapping* first = caster();
    ASSERT_NE(first, nullptr);
    first->m_bounceCount = 3;
    const ObjectRef<Light> light = m_scene->createObject<Light>();
    light->m_type = Light::LIGHT_TYPE_SPOT;
    light->m_spotOuterAngle = m_light->m_spotOuterAngle;
    light->m_spotInnerAngle = m_light->m_spotInnerAngle;
    light->m_color = m_light->m_color;
    light->m_outerRadius = m_light->m_outerRadius;
    light->m_matrix = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 1.0f)) * m_light->m_matrix;
    PhotonMapping* second = m_system.createComponent<PhotonMapping>(light);
    ASSERT_NE(second, nullptr);
    second->m_photonCount = first->m_photonCount;

    frames(1);
    const UInt32 deposited = ZorvaTest::ReadBackBuffer<UInt32>(m_system.m_photonCountBuffer)[0];
    EXPECT_GT(deposited, first->m_photonCount + second->m_photonCount) << "the bounces deposit more than a photon a ray";
    EXPECT_LE(deposited, m_system.m_photonBuffer.getCapacity()) << "every photon deposited is stored";
}

// A budget past what one storage block holds keeps the photon storage at the block and says so,
// once.
TEST_F(PhotonMappingGL, APhotonBudgetPastOneStorageBlockIsCappedAndSaidOnce)
{
    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 2; ++frame)
    {
        m_system.m_maxPhotonCount = 0xFFFFFFFFu;
        EXPECT_EQ(m_system.preDraw(*m_scene), 0);
    }
    EXPECT_EQ(m_system.m_photonBuffer.getCapacity(), GetMaxStorageBlockSize() / sizeof(Lighting::PhotonRecord));
    EXPECT_EQ(CountMessages(log, "The photon-casting lights may deposit 4294967295 photons a frame"), 1u);
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
}

// The map's clear writes values of its own: nothing drawn (normal alpha 0) at the far depth,
// whatever clear colour and depth the frame left set, and those stay as they were.
TEST_F(PhotonMappingGL, TheMapClearsToItsOwnValuesAndLeavesTheFramesClearValues)
{
    RSMRenderer renderer;
    ASSERT_EQ(renderer.create(m_light, 64), 0);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClearDepth(0.5);
    EXPECT_EQ(renderer.clear(), 0);
    for (const Texture2D* texture : {&renderer.m_albedoBuffer, &renderer.m_normalBuffer})
        for (float value : ReadTexels(*texture, GL_RGBA, 4))
            ASSERT_EQ(value, 0.0f);
    for (float depth : ReadTexels(renderer.m_depthBuffer, GL_DEPTH_COMPONENT, 1))
        ASSERT_EQ(depth, 1.0f);
    GLfloat color[4] = {}, depth = 0.0f;
    glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
    EXPECT_EQ(glm::vec4(color[0], color[1], color[2], color[3]), glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(depth, 0.5f);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    EXPECT_EQ(renderer.destroy(), 0);
}
