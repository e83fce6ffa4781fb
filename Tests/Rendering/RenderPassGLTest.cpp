// The render passes on the driver: the "Default" program's variants within a stage's texture
// units, two instances through a depth pre-pass and the default pass, and the GPU completion of
// generated meshes.

#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/DefaultProgram.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/InstanceCapture.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/RenderSegment.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/RenderInstance.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 kSize = 64;

template <typename T>
void WriteBuffer(BufferBase& buffer, const std::vector<T>& values, UInt32 first = 0)
{
    glNamedBufferSubData(buffer.m_buffer, GLintptr(first * sizeof(T)), GLsizeiptr(values.size() * sizeof(T)), values.data());
}

std::vector<float> ReadTexture(const Texture2D& texture, GLenum format, UInt32 channels)
{
    return ZorvaTest::ReadBackTextureTexels(texture, format, channels);
}

// The engine's start-up for what the passes draw with, at 64 x 64.
class RenderPasses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Application& application = ZorvaTest::GetTestApplication();
        m_savedWidth = application.m_windowWidth;
        m_savedHeight = application.m_windowHeight;
        application.m_windowWidth = kSize;
        application.m_windowHeight = kSize;
        application.m_frameIndex = 0;
        ASSERT_EQ(Initialize(64, 16, 1 << 20), 0);
        ASSERT_EQ(VertexDataStore::Create(1024, 1024, 16, 64), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(kSize, kSize), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        RenderInterface::BeginFrame();
        ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
        GeometryBuffer::RewindScratchArrays();
        m_savedCamera = s_currentCamera;
    }

    void TearDown() override
    {
        s_currentCamera = m_savedCamera;
        RenderInterface::s_doubleSided = false;
        GeometryBuffer::FreeScratchArrays();
        m_scene.reset();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
        GeometryBuffer::s_allocFlags = 0xF;
        Application& application = ZorvaTest::GetTestApplication();
        application.m_windowWidth = m_savedWidth;
        application.m_windowHeight = m_savedHeight;
    }

    // The 64-byte light record as the lighting system packs it.
    struct LightRecord
    {
        glm::vec3 position{0.0f};
        float radius = 0.0f;
        glm::vec3 color{3.0f};
        UInt32 type = 0;
        glm::vec3 direction{0.0f, 0.0f, -1.0f};
        UInt32 typeData = 0;
        float innerRadius = 0.0f;
        float radiusRatio = 0.0f;
        Int32 shadowIndex = -1;
        float spotCosOuter = 0.0f;
    };
    static_assert(sizeof(LightRecord) == 64);

    // The light listed as light 0 of every tile.
    static void LightEveryTile(const LightRecord& light)
    {
        const UInt32 tiles = GeometryBuffer::s_tileCount.x * GeometryBuffer::s_tileCount.y;
        const UInt32 slots = GeometryBuffer::GetLightListSlotCount();
        WriteBuffer(GeometryBuffer::s_tileBuffer, std::vector<UInt32>(tiles, 1u));
        WriteBuffer(GeometryBuffer::s_lightListBuffer, std::vector<UInt32>(size_t(tiles) * slots, 0u));
        WriteBuffer(GeometryBuffer::s_lightBuffer, std::vector<LightRecord>{light});
    }

    // A directional light shining from the front, above and right.
    static void LightEveryTile()
    {
        LightRecord light;
        light.type = 2;
        light.direction = glm::normalize(glm::vec3(-0.4f, -0.5f, -1.0f));
        light.typeData = 0xFFFFFFFFu;
        LightEveryTile(light);
    }

    static RenderInstance MakeInstance(const Mesh& mesh, const glm::mat4& world, UInt32 flags)
    {
        RenderInstance instance{};
        instance.m_flags = flags;
        instance.m_firstIndex = mesh.m_firstIndex;
        instance.m_baseVertex = mesh.m_baseVertex;
        instance.m_indexCount = mesh.m_indexCount;
        instance.m_opacity = 1.0f;
        instance.m_alphaTexture = -1;
        instance.m_meshId = -1;
        instance.m_materialId = -1;
        instance.m_instanceId = 0;
        instance.m_renderPass = 0;
        instance.m_worldMatrix = world;
        instance.m_previousWorldMatrix = world;
        return instance;
    }

    // What the frame fill does with the segments: clears, the depth pre-pass of each segment, the
    // main clear and each segment's pass, double-sided drawing as its first instance asks.
    void drawFrame(RenderInstance* instances, UInt32 count)
    {
        s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
        s_currentCamera.m_flags = 0;
        s_currentCamera.m_eye = glm::vec3(0.0f);
        s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, -1.0f);
        s_currentCamera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
        s_currentCamera.m_aspectRatio = 1.0f;
        s_currentCamera.m_fieldOfView = 0.8f;
        s_currentCamera.m_near = 0.1f;
        s_currentCamera.m_far = 100.0f;
        Rendering::Internal::ViewConstants::GetInstance().update();

        UInt32 segmentCount = 0;
        RenderSegment* segments = BuildRenderSegments(instances, count, segmentCount);
        ASSERT_NE(segments, nullptr);

        const RenderStateSnapshot snapshot;
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
        ASSERT_EQ(RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT | RenderInterface::CLEAR_MASK_DEPTH_BUFFER_BIT), 0);
        GeometryBufferProgram& depthProgram = g_geometryBufferProgram;
        for (UInt32 s = 0; s < segmentCount; ++s)
        {
            const RenderSegment& segment = segments[s];
            const UInt32 n = segment.getCount();
            const BufferRange drawCommands = RenderInterface::AllocateDrawCommands(n);
            const BufferRange meshData = RenderInterface::AllocateConstantBuffer<MeshData>(n);
            PreviousMeshDataContext previous{instances, segment.getStart(), nullptr, false};
            ASSERT_EQ(GeometryBuffer::WriteDepthPassCommands(drawCommands, meshData, previous), 0);
            RenderInterface::s_doubleSided = (instances[segment.getStart()].m_flags & RENDER_INSTANCE_FLAG_DOUBLE_SIDED) != 0;
            RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_depthNormalPipelineState;
            RenderInterface::s_program = &depthProgram;
            depthProgram.setResource(depthProgram.MeshDataBuffer,
                                     ShaderResourceAccess{meshData.m_texture, nullptr, 0, meshData.m_start, meshData.m_count});
            ASSERT_EQ(RenderInterface::Submit(drawCommands), 0);
        }
        depthProgram.reflect();

        glClearColor(0.02f, 0.02f, 0.06f, 1.0f);
        RenderInterface::s_doubleSided = false;
        RenderInterface::s_graphicsPipelineState = GeometryBuffer::s_clearColorPipelineState;
        ASSERT_EQ(RenderInterface::Clear(RenderInterface::CLEAR_MASK_COLOR_BUFFER_BIT), 0);
        for (UInt32 s = 0; s < segmentCount; ++s)
        {
            const RenderSegment& segment = segments[s];
            RenderInterface::s_doubleSided = (instances[segment.getStart()].m_flags & RENDER_INSTANCE_FLAG_DOUBLE_SIDED) != 0;
            ASSERT_EQ(segment.getRenderPass()->draw(&instances[segment.getStart()], segment.getCount()), 0);
        }
        RenderInterface::s_doubleSided = false;
        snapshot.restore();
        glFinish();
    }

    // A cube turned toward the light on the left, and on the right a quad seen from its back,
    // which only double-sided drawing shows.
    std::vector<RenderInstance> twoInstances()
    {
        m_scene = std::make_unique<Scene>();
        const ObjectRef<Mesh> cube = m_scene->createCubeMesh();
        EXPECT_TRUE(cube.isValid());
        glm::mat4 cubeWorld = glm::translate(glm::mat4(1.0f), glm::vec3(-0.85f, 0.1f, -4.0f));
        cubeWorld = glm::rotate(cubeWorld, 0.7f, glm::normalize(glm::vec3(1.0f, 1.0f, 0.2f)));
        cubeWorld = glm::scale(cubeWorld, glm::vec3(0.55f));
        glm::mat4 quadWorld = glm::translate(glm::mat4(1.0f), glm::vec3(0.9f, -0.1f, -4.0f));
        quadWorld = glm::rotate(quadWorld, 3.14159265f - 0.6f, glm::vec3(0.0f, 1.0f, 0.0f));
        quadWorld = glm::scale(quadWorld, glm::vec3(0.6f));
        return {MakeInstance(Scene::s_defaultQuadMesh, quadWorld, RENDER_INSTANCE_FLAG_DOUBLE_SIDED),
                MakeInstance(*cube.get(), cubeWorld, 0)};
    }

    std::unique_ptr<Scene> m_scene;
    Camera m_savedCamera;
    UInt32 m_savedWidth = 0;
    UInt32 m_savedHeight = 0;
};

struct VariantCase
{
    const char* name;
    std::vector<ContextSwitch*> switches;
};
} // namespace

// The main shading kernel builds in the variants the passes and the fill make, each within a
// stage's limits and without a sampler buffer beside its texture-cache arrays (llvmpipe's
// compiler crashes on that pair); with everything on it takes 28 of a stage's 32 texture units.
// A run whose layer does not sample leaves the cache out and reads the built-ins as texel views.
TEST_F(RenderPasses, DrawDefaultLinksInEveryVariantWithinTheTextureUnits)
{
    using G = GeometryBufferSwitches;
    using P = RenderPassSwitches;
    Shader material, terrain;
    // A layer that reads every cache array, a spline buffer and its constants.
    ASSERT_EQ(material.create("void main(in Surface surface, inout Material material)\r\n"
                              "{\r\n"
                              "    material.m_albedo *= Sample(uint(constantBuffer[0].x), surface.m_texcoords).rgb;\r\n"
                              "    material.m_roughness *= FetchBufferCache(bufferCache[3], 0).r;\r\n"
                              "}\r\n"),
              0);
    ASSERT_EQ(terrain.create("float main(in vec2 uv) { return terrainConstantBuffer[0].x * uv.x; }\r\n"), 0);
    g_defaultProgram.setShader(g_defaultProgram.MaterialShader, &material);
    g_defaultProgram.setShader(g_defaultProgram.TerrainShader, &terrain);

    const std::vector<ContextSwitch*> everything = {
        &P::USE_WATER_SHADER, &P::USE_TERRAIN_SHADER,  &P::USE_MATERIAL_SHADER,  &P::USE_MATERIAL_MAPS,
        &G::USE_LTC,          &G::USE_IBL,             &G::USE_Z_BINS,           &G::HAS_DIFFUSE_BUFFER,
        &G::HAS_OCCLUSION_BUFFER, &G::HAS_SHADOWS,     &G::USE_DIFFUSE_IBL,      &G::USE_SPECULAR_IBL,
        &P::USE_TEXTURE_CACHE};
    const VariantCase variants[] = {
        {"plain", {}},
        {"water", {&P::USE_WATER_SHADER}},
        {"terrain", {&P::USE_TERRAIN_SHADER}},
        {"material", {&P::USE_MATERIAL_SHADER}},
        {"material maps", {&P::USE_MATERIAL_MAPS}},
        {"area lights", {&G::USE_LTC}},
        {"image-based lighting", {&G::USE_IBL}},
        {"a sky without its lighting", {&G::USE_IBL}},
        {"z-bins and shadows", {&G::USE_Z_BINS, &G::HAS_SHADOWS}},
        {"global illumination", {&G::HAS_DIFFUSE_BUFFER, &G::HAS_OCCLUSION_BUFFER}},
        {"everything", everything},
    };
    for (const VariantCase& variant : variants)
    {
        std::vector<bool> saved;
        for (ContextSwitch* contextSwitch : everything)
            saved.push_back(contextSwitch->m_enabled);
        for (ContextSwitch* contextSwitch : everything)
            contextSwitch->m_enabled = false;
        for (ContextSwitch* contextSwitch : variant.switches)
            contextSwitch->m_enabled = true;
        // The layer samples, so every run drawing it takes the cache, as the pass decides.
        P::USE_TEXTURE_CACHE.m_enabled = true;
        if (std::string(variant.name) == "image-based lighting")
            G::USE_DIFFUSE_IBL.m_enabled = G::USE_SPECULAR_IBL.m_enabled = true;

        ZorvaTest::LogCapture log;
        EXPECT_TRUE(ZorvaTest::LinksWithFragmentStage(g_defaultProgram, DefaultKernels::GetKernelDrawDefault()))
            << variant.name << "\n" << ::testing::PrintToString(log.messages());
        const CompiledProgram& compiled = g_defaultProgram.getCompiledGraphicsProgram(DefaultKernels::GetKernelDrawDefault());
        EXPECT_EQ(ZorvaTest::CountSamplerBuffers(compiled.m_program), 0) << variant.name;
        if (std::string(variant.name) == "everything")
        {
            UInt32 units = 0;
            for (UInt32 i = 0; i < compiled.m_parameterCount; ++i)
                if (Rendering::Internal::GetBindingClass(compiled.m_parameters[i].m_glType) == 1)
                    units += compiled.m_parameters[i].m_count;
            EXPECT_EQ(units, 28u);
            EXPECT_EQ(compiled.m_parameters[BUILT_IN_BUFFER_CACHE].m_glType, UInt32(GL_SHADER_STORAGE_BLOCK));
            EXPECT_EQ(compiled.m_parameters[BUILT_IN_BUFFER_CACHE].m_count, 4u) << "up to the slot the layer reads";
        }
        for (UInt32 i = 0; i < everything.size(); ++i)
            everything[i]->m_enabled = saved[i];
    }

    Shader plainLayer;
    ASSERT_EQ(plainLayer.create("void main(in Surface surface, inout Material material) { material.m_roughness *= 0.5; }\r\n"), 0);
    g_defaultProgram.setShader(g_defaultProgram.MaterialShader, &plainLayer);
    std::vector<bool> saved;
    for (ContextSwitch* contextSwitch : everything)
    {
        saved.push_back(contextSwitch->m_enabled);
        contextSwitch->m_enabled = false;
    }
    P::USE_MATERIAL_SHADER.m_enabled = true;
    ZorvaTest::LogCapture log;
    EXPECT_TRUE(ZorvaTest::LinksWithFragmentStage(g_defaultProgram, DefaultKernels::GetKernelDrawDefault()))
        << ::testing::PrintToString(log.messages());
    EXPECT_GT(ZorvaTest::CountSamplerBuffers(
                  g_defaultProgram.getCompiledGraphicsProgram(DefaultKernels::GetKernelDrawDefault()).m_program),
              0);
    for (UInt32 i = 0; i < everything.size(); ++i)
        everything[i]->m_enabled = saved[i];
    g_defaultProgram.reflect();
}

// Two instances, one double-sided, through the depth pre-pass and the default pass. Every pixel
// the pre-pass wrote is shaded by the equal-depth pass, and no other.
TEST_F(RenderPasses, TwoInstancesThroughThePrePassAndTheDefaultPass)
{
    LightEveryTile();
    std::vector<RenderInstance> instances = twoInstances();
    drawFrame(instances.data(), UInt32(instances.size()));

    const std::vector<float> depth = ReadTexture(GeometryBuffer::s_buffers[GBUFFER_DEPTH], GL_DEPTH_COMPONENT, 1);
    const std::vector<float> details = ReadTexture(GeometryBuffer::s_buffers[GBUFFER_DETAILS], GL_RGBA, 4);
    UInt32 covered = 0, shaded = 0, mismatched = 0, left = 0, right = 0;
    for (UInt32 i = 0; i < kSize * kSize; ++i)
    {
        const bool written = depth[i] < 1.0f;
        // The default material's reflectance at normal incidence, 0.04, is in the details; the
        // clear leaves 0.02.
        const bool isShaded = details[i * 4] > 0.03f;
        covered += written;
        shaded += isShaded;
        mismatched += written != isShaded;
        if (written)
            ((i % kSize) < kSize / 2 ? left : right) += 1;
    }
    EXPECT_EQ(mismatched, 0u) << covered << " pixels written by the pre-pass, " << shaded << " shaded";
    EXPECT_GT(left, 150u);  // the cube
    EXPECT_GT(right, 150u); // the quad's back

    const ZorvaTest::Image image = ZorvaTest::ReadBackTexture(GeometryBuffer::s_buffers[GBUFFER_COLOR]);
    EXPECT_TRUE(ZorvaTest::MatchesExpectedImage(image, "Rendering", "RenderPassTwoInstances", {3, 0.5}));
}

// Without double-sided drawing the quad's back is culled in both passes.
TEST_F(RenderPasses, ASingleSidedBackFaceIsNotDrawn)
{
    LightEveryTile();
    std::vector<RenderInstance> instances = twoInstances();
    instances[0].m_flags = 0;
    drawFrame(instances.data(), UInt32(instances.size()));
    const std::vector<float> depth = ReadTexture(GeometryBuffer::s_buffers[GBUFFER_DEPTH], GL_DEPTH_COMPONENT, 1);
    UInt32 right = 0;
    for (UInt32 i = 0; i < kSize * kSize; ++i)
        right += depth[i] < 1.0f && (i % kSize) >= kSize / 2 + 4;
    EXPECT_EQ(right, 0u);
}

// Materials with maps and without are drawn in runs of their own, and only the runs with maps
// read them: a map the texture cache does not hold reads black, so a white material with one goes
// black, while its neighbour without keeps its colour, pixel for pixel.
TEST_F(RenderPasses, OnlyRunsOfMaterialsWithMapsReadThem)
{
    LightEveryTile();
    std::vector<RenderInstance> instances = twoInstances();
    instances[0] = instances[1];
    instances[0].m_worldMatrix = glm::translate(glm::mat4(1.0f), glm::vec3(1.7f, 0.0f, 0.0f)) * instances[1].m_worldMatrix;
    ObjectRef<Material> plain = m_scene->createObject<Material>();
    ObjectRef<Material> mapped = m_scene->createObject<Material>();
    ObjectRef<Texture> missing = m_scene->createObject<Texture>();
    ASSERT_TRUE(plain.isValid() && mapped.isValid() && missing.isValid());
    missing->m_cacheIndex = 0x00130000u; // array 19, which holds nothing here
    mapped->m_albedoMap = missing;
    plain->m_albedo = mapped->m_albedo = glm::vec3(1.0f);
    ASSERT_EQ(Scene::FlushDataUpdates(), 0);

    // Red summed over each half of the image, the right cube and the left one.
    struct Sums
    {
        double right = 0.0, left = 0.0;
    };
    auto draw = [&](const ObjectRef<Material>& right, UInt32 expectedSegments) {
        instances[0].m_materialId = right->m_id;
        instances[1].m_materialId = plain->m_id;
        std::vector<RenderInstance> sorted = instances;
        UInt32 segments = 0;
        EXPECT_NE(BuildRenderSegments(sorted.data(), UInt32(sorted.size()), segments), nullptr);
        EXPECT_EQ(segments, expectedSegments);
        drawFrame(instances.data(), UInt32(instances.size()));
        const std::vector<float> color = ReadTexture(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
        Sums sums;
        for (UInt32 i = 0; i < kSize * kSize; ++i)
            ((i % kSize) < kSize / 2 ? sums.left : sums.right) += color[i * 4];
        return sums;
    };
    const Sums bothPlain = draw(plain, 1);
    const Sums oneMapped = draw(mapped, 2);
    EXPECT_GT(bothPlain.right, 20.0);
    EXPECT_LT(oneMapped.right, 0.5 * bothPlain.right) << "the map was not read";
    EXPECT_EQ(oneMapped.left, bothPlain.left);
}

// The passes set their switches for the draw only, successful or not; a run of no instances
// draws and allocates nothing.
TEST_F(RenderPasses, DrawRestoresTheSwitchesAndSkipsEmptyRuns)
{
    std::vector<RenderInstance> instances = twoInstances();
    const UInt32 writeOffset = RenderInterface::s_drawCommandBufferPool[RenderInterface::GetSlot()].m_writeOffset;
    EXPECT_EQ(DefaultRenderPass::s_renderPass.draw(instances.data(), 0), 0);
    EXPECT_EQ(RenderInterface::s_drawCommandBufferPool[RenderInterface::GetSlot()].m_writeOffset, writeOffset);

    for (const bool before : {false, true})
    {
        RenderPassSwitches::USE_WATER_SHADER.m_enabled = before;
        RenderPassSwitches::USE_MATERIAL_SHADER.m_enabled = before;
        RenderPassSwitches::USE_TERRAIN_SHADER.m_enabled = before;
        const RenderStateSnapshot snapshot;
        EXPECT_EQ(WaterShaderRenderPass::s_renderPass.draw(instances.data(), 1), 0);
        EXPECT_EQ(DefaultRenderPass::s_renderPass.draw(instances.data(), 1), 0);
        snapshot.restore();
        EXPECT_EQ(RenderPassSwitches::USE_WATER_SHADER.m_enabled, before);
        EXPECT_EQ(RenderPassSwitches::USE_MATERIAL_SHADER.m_enabled, before);
        EXPECT_EQ(RenderPassSwitches::USE_TERRAIN_SHADER.m_enabled, before);
    }
    RenderPassSwitches::USE_WATER_SHADER.m_enabled = false;
    RenderPassSwitches::USE_MATERIAL_SHADER.m_enabled = false;
    RenderPassSwitches::USE_TERRAIN_SHADER.m_enabled = false;
}

// 65 listed commands take two groups of 64; each listed command gets its mesh's count, the
// others and every other word stay as they were.
TEST_F(RenderPasses, EncodeDrawCommandsCompletesTheListedCounts)
{
    std::vector<UInt32> counts(80);
    for (UInt32 i = 0; i < counts.size(); ++i)
        counts[i] = 3 * (i + 1);
    WriteBuffer(Scene::s_proceduralMeshBuffer, counts);

    const UInt32 commandCount = 70;
    const BufferRange drawCommands = RenderInterface::AllocateDrawCommands(commandCount);
    auto* commands = static_cast<DrawCommand*>(drawCommands.getMappedData());
    ASSERT_NE(commands, nullptr);
    for (UInt32 i = 0; i < commandCount; ++i)
        commands[i] = {0xABABABABu, 1, 100 + i, 200 + i, i};
    const BufferRange info = RenderInterface::AllocateConstantBuffer<GeneratedMeshDraw>(65);
    auto* entries = static_cast<GeneratedMeshDraw*>(info.getMappedData());
    ASSERT_NE(entries, nullptr);
    for (UInt32 k = 0; k < 65; ++k)
        entries[k] = {commandCount - 1 - k, k + 10}; // commands 69 down to 5
    entries[64].m_generatedMeshIndex = 0x10000; // past the buffer: no indices

    EXPECT_EQ(DefaultKernels::GetKernelEncodeDrawCommands()->calculateNumGroupsX(65), 2u);
    EXPECT_EQ(EncodeDrawCommands(drawCommands, info, 0), 0);
    EXPECT_EQ(EncodeDrawCommands(drawCommands, info, 65), 0);
    glFinish();
    Program::FlushMemoryBarrier();
    glFinish();
    for (UInt32 i = 0; i < commandCount; ++i)
    {
        const UInt32 expected = i < 5 ? 0xABABABABu : (i == 5 ? 0u : 3 * ((commandCount - 1 - i) + 10 + 1));
        EXPECT_EQ(commands[i].m_indexCount, expected) << "command " << i;
        EXPECT_EQ(commands[i].m_firstIndex, 100 + i);
        EXPECT_EQ(commands[i].m_baseInstance, i);
    }
    // The parameter it wrote through is back in its declared state.
    EXPECT_EQ(g_defaultProgram.m_parameters[g_defaultProgram.DrawCommandBuffer].m_type, UInt32(SHADER_PARAMETER_TYPE_UNSET));
}

// Dispatch arguments cover a mesh's triangles in groups of the given size (0 counts as 1), and
// its shape record gets the index count.
TEST_F(RenderPasses, EncodeDispatchCommandsCoversTheTriangles)
{
    WriteBuffer(Scene::s_proceduralMeshBuffer, std::vector<UInt32>{300, 9, 0});
    const BufferRange dispatches = RenderInterface::AllocateDispatchCommands(3);
    const BufferRange shapes = RenderInterface::AllocateConstantBuffer<Stride16>(3);
    const BufferRange info = RenderInterface::AllocateConstantBuffer<GeneratedMeshDraw>(3);
    auto* dispatchWords = static_cast<UInt32*>(dispatches.getMappedData());
    auto* shapeWords = static_cast<UInt32*>(shapes.getMappedData());
    auto* entries = static_cast<GeneratedMeshDraw*>(info.getMappedData());
    ASSERT_TRUE(dispatchWords != nullptr && shapeWords != nullptr && entries != nullptr);
    std::memset(dispatchWords, 0xAB, 3 * sizeof(DispatchCommand));
    for (UInt32 i = 0; i < 3; ++i)
    {
        const UInt32 shape[4] = {10 * i, 20 * i, 0xABABABABu, 0};
        std::memcpy(shapeWords + 4 * i, shape, sizeof(shape));
        entries[i] = {i, i};
    }
    struct Case
    {
        UInt32 groupSize;
        UInt32 groups[3];
    };
    for (const Case& c : {Case{0, {100, 3, 0}}, Case{64, {2, 1, 0}}})
    {
        EXPECT_EQ(EncodeDispatchCommands(dispatches, shapes, info, 3, c.groupSize), 0);
        glFinish();
        Program::FlushMemoryBarrier();
        glFinish();
        for (UInt32 i = 0; i < 3; ++i)
        {
            EXPECT_EQ(dispatchWords[3 * i], c.groups[i]) << "mesh " << i << " group size " << c.groupSize;
            EXPECT_EQ(dispatchWords[3 * i + 1], 1u);
            EXPECT_EQ(dispatchWords[3 * i + 2], 1u);
            EXPECT_EQ(shapeWords[4 * i + 2], (std::vector<UInt32>{300, 9, 0})[i]);
            EXPECT_EQ(shapeWords[4 * i], 10 * i);
        }
    }
}

// When the GPU cannot complete the counts, the failure is reported and the commands of the
// generated meshes draw nothing instead of a count left in the ring by an earlier frame.
TEST_F(RenderPasses, AFailedCompletionReportsAndLeavesZeroCounts)
{
    std::vector<RenderInstance> instances = twoInstances();
    *g_generatedMeshes.emplace(7) = 2;
    instances[0].m_meshId = 7;

    // The encoder's source, for a variant of its own, replaced by one that does not compile.
    static ContextSwitch s_brokenEncoder("TEST_BROKEN_ENCODER");
    ProgramSourceCacheBase::Entry* source = g_defaultProgram.m_computeSource;
    ASSERT_NE(source, nullptr);
    const std::string saved = source->m_text != nullptr ? source->m_text : "";
    ZorvaTest::LoadStageSource(source, "this is not a shader\r\n");
    s_brokenEncoder.m_enabled = true;

    const BufferRange drawCommands = RenderInterface::AllocateDrawCommands(2);
    const BufferRange meshData = RenderInterface::AllocateConstantBuffer<MeshData>(2);
    auto* commands = static_cast<DrawCommand*>(drawCommands.getMappedData());
    ASSERT_NE(commands, nullptr);
    commands[0].m_indexCount = commands[1].m_indexCount = 0xABABABABu; // another frame's
    ZorvaTest::LogCapture log;
    const ErrorCode code = RenderPass::WriteDrawCommands(drawCommands, meshData, instances.data());

    s_brokenEncoder.m_enabled = false;
    std::free(source->m_text);
    source->m_text = static_cast<char*>(std::malloc(saved.size() + 1));
    std::memcpy(source->m_text, saved.c_str(), saved.size() + 1);
    g_generatedMeshes.clear();

    EXPECT_NE(code, 0);
    EXPECT_TRUE(log.contains("EncodeDrawCommands(drawCommandBuffer, entries, count)"))
        << ::testing::PrintToString(log.messages());
    EXPECT_EQ(commands[0].m_indexCount, 0u);
    EXPECT_EQ(commands[1].m_indexCount, instances[1].m_indexCount);
}

// What each kind of light sends to a wall facing the camera at 4 units: point lights within
// their range, spot lights along their cone, area lights on the side their corners wind
// counterclockwise (or both sides when two-sided), and nothing where the light's shadow channel
// is 0.
TEST_F(RenderPasses, EachKindOfLightReachesTheWallOnlyWhereItShines)
{
    m_scene = std::make_unique<Scene>();
    const glm::mat4 wall = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -4.0f)), glm::vec3(3.0f));
    std::vector<RenderInstance> instances = {MakeInstance(Scene::s_defaultQuadMesh, wall, 0)};
    const glm::vec3 front(0.0f, 0.0f, -3.0f);
    // The quad 1 unit in front of the wall; its corners wind counterclockwise seen from the wall.
    const glm::vec4 towardWall[4] = {{-1, -1, -3, 0}, {-1, 1, -3, 1}, {1, 1, -3, 1}, {1, -1, -3, 1}};
    const glm::vec4 awayFromWall[4] = {{-1, -1, -3, 0}, {1, -1, -3, 1}, {1, 1, -3, 1}, {-1, 1, -3, 1}};
    struct Case
    {
        const char* name;
        LightRecord light;
        const glm::vec4* corners; // area lights
        bool twoSided;
        float shadow; // the light's shadow channel
        bool lit;
    };
    auto point = [&](float radius, UInt32 type = 0) {
        LightRecord light;
        light.position = front;
        light.radius = radius;
        light.type = type;
        return light;
    };
    auto spot = [&](const glm::vec3& direction) {
        LightRecord light = point(5.0f, 1);
        light.direction = direction;
        const float inner = std::cos(0.3f);
        std::memcpy(&light.typeData, &inner, 4);
        light.spotCosOuter = std::cos(0.5f);
        return light;
    };
    LightRecord shadowed = point(5.0f);
    shadowed.shadowIndex = 6;
    const Case cases[] = {
        {"point light in range", point(5.0f), nullptr, false, 1.0f, true},
        {"point light out of range", point(0.9f), nullptr, false, 1.0f, false},
        {"spot light toward the wall", spot({0.0f, 0.0f, -1.0f}), nullptr, false, 1.0f, true},
        {"spot light away from the wall", spot({0.0f, 0.0f, 1.0f}), nullptr, false, 1.0f, false},
        {"area light facing the wall", point(5.0f, 3), towardWall, false, 1.0f, true},
        {"area light facing away", point(5.0f, 3), awayFromWall, false, 1.0f, false},
        {"two-sided area light facing away", point(5.0f, 3), awayFromWall, true, 1.0f, true},
        {"shadow channel lit", shadowed, nullptr, false, 1.0f, true},
        {"shadow channel dark", shadowed, nullptr, false, 0.0f, false},
    };
    for (const Case& c : cases)
    {
        const bool areaLight = c.corners != nullptr;
        if (areaLight && !GeometryBuffer::HasAreaLightTables())
        {
            ADD_FAILURE() << "the area-light tables did not load";
            continue;
        }
        LightEveryTile(c.light);
        if (areaLight)
        {
            std::vector<glm::vec4> corners(c.corners, c.corners + 4);
            corners[0].w = c.twoSided ? 1.0f : 0.0f;
            WriteBuffer(GeometryBuffer::s_areaLightBuffer, corners);
        }
        // Channel 6: layer 1, blue.
        const float channels[4] = {1.0f, 1.0f, c.shadow, 1.0f};
        glClearTexSubImage(GeometryBuffer::s_shadowBuffer.m_handle, 0, 0, 0, 1, kSize, kSize, 1, GL_RGBA, GL_FLOAT, channels);
        const ScopedContextSwitch ltc(GeometryBufferSwitches::USE_LTC, areaLight);
        const ScopedContextSwitch shadows(GeometryBufferSwitches::HAS_SHADOWS, c.light.shadowIndex >= 0);
        drawFrame(instances.data(), 1);
        const std::vector<float> color = ReadTexture(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
        const size_t centre = (size_t(kSize / 2) * kSize + kSize / 2) * 4;
        const float red = color[centre];
        if (c.lit)
            EXPECT_GT(red, 0.05f) << c.name;
        else
            EXPECT_LT(red, 0.021f) << c.name; // the clear colour's 0.02, nothing added
    }
}
