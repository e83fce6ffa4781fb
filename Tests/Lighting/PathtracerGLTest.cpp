// The path tracer's resources on llvmpipe: what a size asks for is made once, made again only when
// a size changes, and a remade hash or occlusion image drops its history.

#include "Framework/Lighting/Pathtracer.h"

#include "Framework/Lighting/Internal/PathtracerPrograms.h"
#include "Framework/Rendering/GpuScratch.h"
#include "Framework/Rendering/TextureCache.h"

#include "SurfaceCacheFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace Framework;
using Framework::Lighting::LightingSystem;
using Framework::Lighting::Pathtracer;

TEST(PathtracerResourcesGL, MadeOnceAndAgainOnlyWhenASizeChanges)
{
    ZorvaTest::LogCapture log;
    Pathtracer pathtracer(nullptr);
    const UInt64 block = Rendering::GetMaxStorageBlockSize();
    Pathtracer::Sizing sizing = pathtracer.getSizing(64, 64, block);
    bool clear = false;
    ASSERT_EQ(pathtracer.createResources(sizing, 64, 64, clear), 0) << testing::PrintToString(log.messages());
    EXPECT_TRUE(clear);
    EXPECT_EQ(pathtracer.m_rayBuffer.getCapacity(), 2u * 32 * 32);
    EXPECT_EQ(pathtracer.m_rayRadianceBuffer.getCapacity(), 2u * 32 * 32);
    EXPECT_EQ(pathtracer.m_correlationBuffer.getCapacity(), 64u); // 2048 reservoirs, a bit each
    EXPECT_EQ(pathtracer.m_hashBuffers[1].getCapacity(), 65536u * 16 + 10 * 2048 + 3);
    EXPECT_EQ(pathtracer.m_hashListBuffer.getCapacity(), 3u * 2048 + 1);
    EXPECT_EQ(pathtracer.m_hashIndexBuffers[1].getCapacity(), 65536u * 16);
    EXPECT_EQ(pathtracer.m_diffuseReservoirBuffers[1].getWidth(), 32u);
    EXPECT_EQ(pathtracer.m_targetSurfaceBuffer.getHeight(), 32u);
    EXPECT_EQ(pathtracer.m_aoBuffers[5].getWidth(), 64u);
    EXPECT_EQ(pathtracer.m_roughnessBuffers[1].getHeight(), 64u);
    const UInt64 footprint = pathtracer.getMemoryFootprint();
    EXPECT_GT(footprint, (65536u * 16 + 10 * 2048 + 3) * 4 * 2u);

    // The same size makes nothing; the occlusion history survives.
    pathtracer.m_hasOcclusion = true;
    const UInt32 hashHandle = pathtracer.m_hashBuffers[0].m_handle;
    clear = false;
    ASSERT_EQ(pathtracer.createResources(sizing, 64, 64, clear), 0);
    EXPECT_FALSE(clear);
    EXPECT_TRUE(pathtracer.m_hasOcclusion);
    EXPECT_EQ(pathtracer.m_hashBuffers[0].m_handle, hashHandle);
    EXPECT_EQ(pathtracer.getMemoryFootprint(), footprint);

    // A new size remakes the sized groups, clears the cache and drops the occlusion history.
    sizing = pathtracer.getSizing(128, 72, block);
    ASSERT_EQ(pathtracer.createResources(sizing, 128, 72, clear), 0);
    EXPECT_TRUE(clear);
    EXPECT_FALSE(pathtracer.m_hasOcclusion);
    EXPECT_EQ(pathtracer.m_specularReservoirBuffers[1].getWidth(), 64u);
    EXPECT_EQ(pathtracer.m_specularReservoirBuffers[1].getHeight(), 36u);
    EXPECT_EQ(pathtracer.m_aoBuffers[3].getWidth(), 128u);
    EXPECT_EQ(pathtracer.m_hashBuffers[1].getCapacity(), 65536u * 16 + 10 * 4608 + 3);

    // Grown cells remake the hash and its per-entry buffers only.
    pathtracer.m_cellCount = 98304;
    clear = false;
    const UInt32 rayHandle = pathtracer.m_rayBuffer.m_handle;
    ASSERT_EQ(pathtracer.createResources(pathtracer.getSizing(128, 72, block), 128, 72, clear), 0);
    EXPECT_TRUE(clear);
    EXPECT_EQ(pathtracer.m_rayBuffer.m_handle, rayHandle);
    EXPECT_EQ(pathtracer.m_hashCountBuffers[1].getCapacity(), 98304u * 16);
    EXPECT_EQ(log.failureCount(), 0u);
}

namespace
{
class PathtracerGL : public ZorvaTest::SurfaceCacheFixture
{
protected:
    // The passes take their scratch images from the texture cache, as in the application.
    void SetUp() override
    {
        ZorvaTest::SurfaceCacheFixture::SetUp();
        ASSERT_EQ(Rendering::TextureCache::Create(), 0);
    }

    void TearDown() override
    {
        Rendering::TextureCache::Destroy();
        ZorvaTest::SurfaceCacheFixture::TearDown();
    }

    // The resources of a 64 x 64 frame at the default settings, as the frame's preDraw makes them.
    void makeResources(Pathtracer& pathtracer)
    {
        ASSERT_EQ(Rendering::GeometryBuffer::GetBufferWidth(), 64u);
        pathtracer.growFromOverflowFlag(2048, Rendering::GetMaxStorageBlockSize()); // makes the read-back ring
        ASSERT_EQ(pathtracer.ensureMemoryIsAllocated(), 0);
        ASSERT_EQ(pathtracer.m_sizing.m_maxReservoirCount, 2048u);
    }
};

template <typename T>
void FillBuffer(const Rendering::BufferBase& buffer, const std::vector<T>& values)
{
    glNamedBufferSubData(buffer.m_buffer, 0, GLsizeiptr(values.size() * sizeof(T)), values.data());
}

void FillBuffer(const Rendering::BufferBase& buffer, UInt32 word)
{
    glClearNamedBufferData(buffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &word);
}

void FillImage(const Rendering::Texture2D& texture, UInt32 format, const glm::vec4& value)
{
    glClearTexImage(texture.m_handle, 0, format, GL_FLOAT, &value);
}

float FirstTexel(const Rendering::Texture2D& texture) { return ZorvaTest::ReadBackTextureTexels(texture, GL_RED, 1)[0]; }

// Every dispatch of the reservoir cache's update: its groups and the DispatchIndex bound.
std::vector<std::pair<UInt32, UInt32>> g_updateDispatches;
PFNGLDISPATCHCOMPUTEPROC s_realDispatchCompute = nullptr;

// Every dispatch of the path tracing program: its kernel, CHECK_VISIBILITY, FIRST_SPATIAL_PASS,
// PassIndex and the radiance images written and read.
struct PathDispatch
{
    std::string m_kernel;
    bool m_checkVisibility;
    bool m_firstPass;
    UInt32 m_passIndex;
    const void* m_radiance;
    const void* m_previousRadiance;
};
std::vector<PathDispatch> g_pathDispatches;

const void* BoundResource(const Rendering::Program& program, UInt32 index)
{
    Rendering::ShaderResourceAccess access{};
    std::memcpy(&access, program.m_parameters[index].m_value, sizeof(access));
    return program.m_parameters[index].m_type == Rendering::SHADER_PARAMETER_TYPE_RESOURCE ? access.m_resource : nullptr;
}

void GLAPIENTRY RecordPathDispatch(GLuint x, GLuint y, GLuint z)
{
    using Lighting::Internal::g_pathtracingProgram;
    if (Rendering::RenderInterface::s_program == &g_pathtracingProgram)
    {
        UInt32 passIndex = 0;
        std::memcpy(&passIndex, g_pathtracingProgram.m_parameters[g_pathtracingProgram.PassIndex].m_value, 4);
        g_pathDispatches.push_back({Rendering::RenderInterface::s_computePipelineState->getKernel()->m_name,
                                    Lighting::Internal::g_checkVisibilitySwitch.m_enabled,
                                    Lighting::Internal::g_firstSpatialPassSwitch.m_enabled, passIndex,
                                    BoundResource(g_pathtracingProgram, g_pathtracingProgram.RadianceBuffer),
                                    BoundResource(g_pathtracingProgram, g_pathtracingProgram.PreviousRadianceBuffer)});
    }
    s_realDispatchCompute(x, y, z);
}

void GLAPIENTRY RecordUpdateDispatch(GLuint x, GLuint y, GLuint z)
{
    using Lighting::Internal::g_reservoirCacheProgram;
    if (Rendering::RenderInterface::s_computePipelineState->getKernel() == Lighting::Internal::GetKernelUpdateReservoirCache())
    {
        UInt32 first = 0;
        std::memcpy(&first, g_reservoirCacheProgram.m_parameters[g_reservoirCacheProgram.DispatchIndex].m_value, 4);
        g_updateDispatches.emplace_back(x, first);
    }
    s_realDispatchCompute(x, y, z);
}
} // namespace

// Every kernel of the three programs links within llvmpipe's limits (16 storage blocks a stage),
// the path tracing ones with the visibility check, the first spatial pass and the resolve without
// spatial passes off and on.
TEST_F(PathtracerGL, EveryKernelCompiles)
{
    using namespace Lighting::Internal;
    ZorvaTest::LogCapture log;
    for (const int switches : {0, 1, 2, 3, 4})
    {
        const bool checkVisibility = (switches & 1) != 0;
        const Rendering::ScopedContextSwitch visibility(g_checkVisibilitySwitch, checkVisibility);
        const Rendering::ScopedContextSwitch first(g_firstSpatialPassSwitch, (switches & 2) != 0);
        const Rendering::ScopedContextSwitch noSpatialPass(g_noSpatialPassSwitch, (switches & 4) != 0);
        for (Rendering::Kernel* kernel :
             {GetKernelDiffuseSample(), GetKernelDiffuseTemporal(), GetKernelDiffuseSpatial(), GetKernelDiffuseOcclude(),
              GetKernelDiffuseResolve(), GetKernelSpecularSample(),
              GetKernelSpecularTemporal(), GetKernelSpecularSpatial(), GetKernelSpecularResolve()})
            EXPECT_NE(g_pathtracingProgram.getCompiledComputeProgram(kernel).m_program, 0u)
                << kernel->m_name << " with switches " << switches;
    }
    for (Rendering::Kernel* kernel :
         {GetKernelInitReservoirCache(), GetKernelUpdateReservoirCache(), GetKernelClearReservoirCache()})
        EXPECT_NE(g_reservoirCacheProgram.getCompiledComputeProgram(kernel).m_program, 0u) << kernel->m_name;
    for (Rendering::Kernel* kernel : {GetKernelOcclusionUpscale(), GetKernelOcclusionReproject(), GetKernelOcclusionFilter()})
        EXPECT_NE(g_occlusionMaskProgram.getCompiledComputeProgram(kernel).m_program, 0u) << kernel->m_name;
    EXPECT_NE(g_occlusionMaskProgram.getCompiledGraphicsProgram(GetKernelOcclusionDebug()).m_program, 0u);
    for (const std::string& message : log.messages())
        ADD_FAILURE() << message;
}

// The first call clears the cache, a later one only when the reservoir cell size changed.
TEST_F(PathtracerGL, MemoryIsClearedFirstAndOnACellSizeChange)
{
    Pathtracer pathtracer(&m_system);
    makeResources(pathtracer);
    EXPECT_EQ(pathtracer.m_lastReservoirCellSize, 16.0f);
    const auto previousFirstWord = [&] { return ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashBuffers[1])[0]; };
    EXPECT_EQ(previousFirstWord(), 0u);
    FillBuffer(pathtracer.m_hashBuffers[1], 0xABu);
    ASSERT_EQ(pathtracer.ensureMemoryIsAllocated(), 0);
    EXPECT_EQ(previousFirstWord(), 0xABu);
    pathtracer.m_reservoirCellSize = 24.0f;
    ASSERT_EQ(pathtracer.ensureMemoryIsAllocated(), 0);
    EXPECT_EQ(previousFirstWord(), 0u);
}

// A clear empties last frame's table and reservoir images only; init empties this frame's entries,
// counts and list; an update groups the listed reservoirs by entry into runs of their counts and
// reports a cell without room through the frame's read-back slot, the same slot for both updates.
TEST_F(PathtracerGL, ReservoirCacheClearsInitsAndGroupsByEntry)
{
    Pathtracer pathtracer(&m_system);
    makeResources(pathtracer);
    const UInt32 entryCount = 65536 * 16, maxReservoirs = 2048;
    const UInt32 slotBase = 3 + entryCount + 9 * maxReservoirs;
    for (const auto& hash : pathtracer.m_hashBuffers)
        FillBuffer(hash, 0xABu);
    FillBuffer(pathtracer.m_hashCountBuffers[0], 9u);
    FillBuffer(pathtracer.m_hashListBuffer, 9u);
    for (UInt32 k = 0; k < 2; ++k)
    {
        FillImage(pathtracer.m_diffuseReservoirBuffers[k], GL_RED, glm::vec4(5.0f));
        FillImage(pathtracer.m_specularReservoirBuffers[k], GL_RED, glm::vec4(5.0f));
    }

    pathtracer.m_bufferIndex = 0;
    ASSERT_EQ(pathtracer.clearReservoirCache(), 0);
    const std::vector<UInt32> cleared = ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashBuffers[1]);
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0u), std::ptrdiff_t(cleared.size()));
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashBuffers[0])[slotBase], 0xABu);
    for (const auto* images : {&pathtracer.m_diffuseReservoirBuffers, &pathtracer.m_specularReservoirBuffers})
    {
        const std::vector<float> previous = ZorvaTest::ReadBackTextureTexels((*images)[1], GL_RED, 1);
        EXPECT_EQ(std::count(previous.begin(), previous.end(), 0.0f), std::ptrdiff_t(previous.size()));
        EXPECT_EQ(FirstTexel((*images)[0]), 5.0f);
    }

    ASSERT_EQ(pathtracer.initReservoirCache(), 0);
    std::vector<UInt32> hash = ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashBuffers[0]);
    EXPECT_EQ(hash[0], 0u); // no room
    EXPECT_EQ(hash[2], 0u); // slots given out
    EXPECT_EQ(hash[3 + entryCount - 1], 0u); // the last entry's key
    EXPECT_EQ(hash[3 + entryCount], 0xABu);  // records are the temporal passes' to write
    const std::vector<UInt32> counts = ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashCountBuffers[0]);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0u), std::ptrdiff_t(counts.size()));
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashListBuffer)[0], 0u);

    // What a temporal pass leaves: entry 3 holds reservoirs 10 and 11, entry 7 reservoir 4, and
    // one reservoir found its cell full.
    std::vector<UInt32> entryCounts(entryCount, 0);
    entryCounts[3] = 2;
    entryCounts[7] = 1;
    FillBuffer(pathtracer.m_hashCountBuffers[0], entryCounts);
    FillBuffer(pathtracer.m_hashListBuffer, std::vector<UInt32>{3, 3, 1, 11, 7, 0, 4, 3, 0, 10});
    FillBuffer(pathtracer.m_hashBuffers[0], std::vector<UInt32>{1});
    // Each entry gets a run of its count's length, in either order, with its reservoirs by place.
    const auto expectGrouped = [&] {
        const std::vector<UInt32> table = ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashBuffers[0]);
        const std::vector<UInt32> starts = ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_hashIndexBuffers[0]);
        ASSERT_TRUE((starts[3] == 0 && starts[7] == 2) || (starts[3] == 1 && starts[7] == 0)) << starts[3] << " " << starts[7];
        EXPECT_EQ(table[slotBase + starts[3]], 10u);
        EXPECT_EQ(table[slotBase + starts[3] + 1], 11u);
        EXPECT_EQ(table[slotBase + starts[7]], 4u);
        EXPECT_EQ(table[2], 0u); // the next update places anew
    };
    ASSERT_EQ(pathtracer.updateReservoirCache(), 0);
    const UInt32 slot = pathtracer.m_readbackState.getWriteIndex();
    expectGrouped();
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_asyncReadbackBuffers[slot])[0], 1u);

    // The second update of the frame writes the same slot and groups the same way; the next
    // frame's, with room, another.
    ASSERT_EQ(pathtracer.updateReservoirCache(), 0);
    EXPECT_EQ(pathtracer.m_readbackState.getWriteIndex(), slot);
    expectGrouped();
    nextFrame();
    ASSERT_EQ(pathtracer.initReservoirCache(), 0);
    ASSERT_EQ(pathtracer.updateReservoirCache(), 0);
    EXPECT_NE(pathtracer.m_readbackState.getWriteIndex(), slot);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_asyncReadbackBuffers[pathtracer.m_readbackState.getWriteIndex()])[0], 0u);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(pathtracer.m_asyncReadbackBuffers[slot])[0], 1u);
}

// The update covers every reservoir in dispatches of at most 65535 groups, each with its first
// reservoir as DispatchIndex; none without reservoirs.
TEST_F(PathtracerGL, ReservoirCacheUpdateIsChunkedAt65535Groups)
{
    Pathtracer pathtracer(&m_system);
    makeResources(pathtracer);
    s_realDispatchCompute = __glewDispatchCompute;
    __glewDispatchCompute = RecordUpdateDispatch;
    const std::pair<UInt64, std::vector<std::pair<UInt32, UInt32>>> cases[] = {
        {0, {}}, {2048, {{32, 0}}}, {4194242, {{65535, 0}, {1, 4194240}}}};
    for (const auto& [reservoirs, dispatches] : cases)
    {
        g_updateDispatches.clear();
        pathtracer.m_sizing.m_maxReservoirCount = reservoirs;
        EXPECT_EQ(pathtracer.updateReservoirCache(), 0);
        EXPECT_EQ(g_updateDispatches, dispatches) << reservoirs << " reservoirs";
    }
    __glewDispatchCompute = s_realDispatchCompute;
}

// The occlusion passes write this frame's images of the three pairs (1, 3, 5 with buffer index 1)
// and read last frame's (2 upscaled, 4 reprojected) only while the history is valid.
TEST_F(PathtracerGL, OcclusionMaskWritesThisFramesImagesAndReadsTheHistory)
{
    using namespace Rendering;
    Pathtracer pathtracer(&m_system);
    makeResources(pathtracer);
    Rendering::Internal::ViewConstants::GetInstance().update(); // last frame's view is this one's
    // A surface over the whole image, facing the eye, that was there last frame too; no ray found
    // anything, so the upscale falls back on its history.
    const glm::vec3 facing = glm::normalize(glm::vec3(0.0f, 3.0f, 6.0f));
    for (const GBuffer image : {GBUFFER_DEPTH, GBUFFER_PREVIOUS_DEPTH})
        FillImage(GeometryBuffer::Get(image), GL_DEPTH_COMPONENT, glm::vec4(0.9f));
    for (const GBuffer image : {GBUFFER_NORMAL, GBUFFER_PREVIOUS_NORMAL})
        FillImage(GeometryBuffer::Get(image), GL_RGBA, glm::vec4(facing * 0.5f + 0.5f, 1.0f));
    FillImage(GeometryBuffer::Get(GBUFFER_VELOCITY), GL_RGBA, glm::vec4(0.0f));
    FillBuffer(pathtracer.m_rayBuffer, 0u);
    const float sentinels[6] = {0.125f, 0.375f, 0.25f, 0.625f, 0.75f, 0.875f};
    const auto fillSentinels = [&] {
        for (UInt32 k = 0; k < 6; ++k)
            FillImage(pathtracer.m_aoBuffers[k], GL_RED, glm::vec4(sentinels[k]));
    };

    fillSentinels();
    pathtracer.m_bufferIndex = 1;
    pathtracer.m_hasOcclusion = true;
    ASSERT_EQ(pathtracer.resolveOcclusionMask(), 0);
    const float reprojected = 0.1f * sentinels[2] + 0.9f * sentinels[4];
    const float expected[6] = {sentinels[0], reprojected, sentinels[2], sentinels[2], sentinels[4], reprojected};
    for (UInt32 k = 0; k < 6; ++k)
        EXPECT_NEAR(FirstTexel(pathtracer.m_aoBuffers[k]), expected[k], 2e-3f) << "image " << k;

    // Without history (after the images were made) every pass takes this frame's value alone.
    fillSentinels();
    pathtracer.m_bufferIndex = 0;
    pathtracer.m_hasOcclusion = false;
    ASSERT_EQ(pathtracer.resolveOcclusionMask(), 0);
    EXPECT_TRUE(pathtracer.m_hasOcclusion);
    for (UInt32 k : {0u, 2u, 4u})
        EXPECT_EQ(FirstTexel(pathtracer.m_aoBuffers[k]), 1.0f) << "image " << k;
    for (UInt32 k : {1u, 3u, 5u})
        EXPECT_EQ(FirstTexel(pathtracer.m_aoBuffers[k]), sentinels[k]) << "image " << k;
}

// A ray that met a surface at once closes its pixels in; one that found nothing leaves them open:
// every pixel, in every sampling mode (an upscale invocation takes a block of the mode's size, the
// first ones before the first sample pixel).
// A flat surface facing `facing` at depth 0.9 in the images, and the target pixels' surfaces as
// the sample kernel stores them (the world position at each one's sample pixel) with a diffuse ray
// each; returns the ray count.
size_t FillOcclusionInputs(Pathtracer& pathtracer, const glm::vec3& facing)
{
    using namespace Rendering;
    FillImage(GeometryBuffer::Get(GBUFFER_DEPTH), GL_DEPTH_COMPONENT, glm::vec4(0.9f));
    FillImage(GeometryBuffer::Get(GBUFFER_NORMAL), GL_RGBA, glm::vec4(facing * 0.5f + 0.5f, 1.0f));
    const glm::uvec2 target = pathtracer.m_sizing.m_targetDimensions, scale = glm::uvec2(64) / target;
    const glm::mat4& inverse = Rendering::Internal::ViewConstants::GetInstance().m_viewProjectionInverse;
    std::vector<glm::vec4> surfaces;
    for (UInt32 y = 0; y < target.y; ++y)
        for (UInt32 x = 0; x < target.x; ++x)
        {
            const glm::vec2 uv = (glm::vec2(glm::uvec2(x, y) * scale + scale / 2u) + 0.5f) / 64.0f;
            const glm::vec4 world = inverse * glm::vec4(uv * 2.0f - 1.0f, 0.9f * 2.0f - 1.0f, 1.0f);
            surfaces.emplace_back(glm::vec3(world) / world.w, 0.0f);
        }
    glTextureSubImage2D(pathtracer.m_targetSurfaceBuffer.m_handle, 0, 0, 0, GLsizei(target.x), GLsizei(target.y),
                        GL_RGBA, GL_FLOAT, surfaces.data());
    const std::vector<Raytracing::Ray> rays(pathtracer.m_rayBuffer.getCapacity(),
                                            Raytracing::Ray{glm::vec3(0.0f), 0.0f, facing, 1000.0f});
    FillBuffer(pathtracer.m_rayBuffer, rays);
    return rays.size();
}

Lighting::Internal::RayRadiance RadianceWithHitDistance(float hitDistance)
{
    return {glm::packHalf2x16(glm::vec2(1.0f)), glm::packHalf2x16(glm::vec2(1.0f, hitDistance))};
}

TEST_F(PathtracerGL, OcclusionMaskFollowsTheDiffuseRaysHitDistances)
{
    const glm::vec3 facing = glm::normalize(glm::vec3(0.0f, 3.0f, 6.0f));
    for (const Pathtracer::SamplingMode mode :
         {Pathtracer::SAMPLING_MODE_2_SPP, Pathtracer::SAMPLING_MODE_1_SPP, Pathtracer::SAMPLING_MODE_HALF_SPP,
          Pathtracer::SAMPLING_MODE_QUARTER_SPP})
    {
        Pathtracer pathtracer(&m_system);
        pathtracer.m_samplingMode = mode;
        pathtracer.growFromOverflowFlag(pathtracer.getMaxReservoirCount(), Rendering::GetMaxStorageBlockSize());
        ASSERT_EQ(pathtracer.ensureMemoryIsAllocated(), 0);
        const size_t rayCount = FillOcclusionInputs(pathtracer, facing);
        for (const float hitDistance : {0.0f, -1.0f})
        {
            FillBuffer(pathtracer.m_rayRadianceBuffer,
                       std::vector<Lighting::Internal::RayRadiance>(rayCount, RadianceWithHitDistance(hitDistance)));
            pathtracer.m_hasOcclusion = false;
            ASSERT_EQ(pathtracer.resolveOcclusionMask(), 0);
            const std::vector<float> mask =
                ZorvaTest::ReadBackTextureTexels(pathtracer.m_aoBuffers[pathtracer.m_bufferIndex], GL_RED, 1);
            const float expected = hitDistance < 0.0f ? 1.0f : 0.0f;
            const auto wrong = std::find_if(mask.begin(), mask.end(), [&](float value) { return value != expected; });
            EXPECT_EQ(wrong, mask.end()) << "mode " << mode << ", hit distance " << hitDistance << ": pixel ("
                                         << (wrong - mask.begin()) % 64 << ", " << (wrong - mask.begin()) / 64 << ")";
        }
    }
}

// The path-tracing kernels read the final mask at the sample pixels only, so the filter runs there
// and fills each target pixel's block with its sample's value; the mask's debug view filters every
// pixel, and both agree at the sample pixels. Rays hitting on a checkerboard of target pixels make
// the upscaled mask vary inside the blocks.
TEST_F(PathtracerGL, OcclusionFilterRunsAtTheSamplePixelsUnlessTheMaskIsShown)
{
    Pathtracer pathtracer(&m_system);
    pathtracer.m_samplingMode = Pathtracer::SAMPLING_MODE_QUARTER_SPP;
    pathtracer.growFromOverflowFlag(pathtracer.getMaxReservoirCount(), Rendering::GetMaxStorageBlockSize());
    ASSERT_EQ(pathtracer.ensureMemoryIsAllocated(), 0);
    FillOcclusionInputs(pathtracer, glm::normalize(glm::vec3(0.0f, 3.0f, 6.0f)));
    const glm::uvec2 target = pathtracer.m_sizing.m_targetDimensions, scale = glm::uvec2(64) / target;
    ASSERT_GT(scale.x * scale.y, 1u);
    std::vector<Lighting::Internal::RayRadiance> radiance(pathtracer.m_rayRadianceBuffer.getCapacity(),
                                                          RadianceWithHitDistance(-1.0f));
    for (UInt32 y = 0; y < target.y; ++y)
        for (UInt32 x = 0; x < target.x; ++x)
            radiance[y * target.x + x] = RadianceWithHitDistance((x + y) % 2 == 0 ? 0.0f : -1.0f);
    FillBuffer(pathtracer.m_rayRadianceBuffer, radiance);
    std::vector<float> masks[2];
    for (const Pathtracer::DebugMode debugMode : {Pathtracer::DEBUG_MODE_NONE, Pathtracer::DEBUG_MODE_OCCLUSION_MASK})
    {
        pathtracer.m_debugMode = debugMode;
        pathtracer.m_hasOcclusion = false;
        ASSERT_EQ(pathtracer.resolveOcclusionMask(), 0);
        masks[debugMode == Pathtracer::DEBUG_MODE_OCCLUSION_MASK] =
            ZorvaTest::ReadBackTextureTexels(pathtracer.m_aoBuffers[pathtracer.m_bufferIndex], GL_RED, 1);
    }
    const std::vector<float>&sampled = masks[0], &shown = masks[1];
    UInt32 variedBlocks = 0;
    for (UInt32 ty = 0; ty < target.y; ++ty)
        for (UInt32 tx = 0; tx < target.x; ++tx)
        {
            const glm::uvec2 first = glm::uvec2(tx, ty) * scale, sample = glm::min(first + scale / 2u, glm::uvec2(63));
            const float value = shown[sample.y * 64 + sample.x];
            EXPECT_EQ(sampled[sample.y * 64 + sample.x], value) << "target pixel (" << tx << ", " << ty << ")";
            bool varied = false;
            for (UInt32 y = first.y; y < std::min(first.y + scale.y, 64u); ++y)
                for (UInt32 x = first.x; x < std::min(first.x + scale.x, 64u); ++x)
                {
                    EXPECT_EQ(sampled[y * 64 + x], value) << "pixel (" << x << ", " << y << ")";
                    varied = varied || shown[y * 64 + x] != value;
                }
            variedBlocks += varied ? 1u : 0u;
        }
    EXPECT_GT(variedBlocks, target.x * target.y / 2u) << "the debug view's mask is flat inside the blocks";
}

// The frame's update: the shared resources asked for, the cache's settings and lights (less the
// ignored), image-based lighting off, the buffer index flipped; the statistics read it all back.
TEST_F(PathtracerGL, UpdateHandsTheCacheItsSettingsAndFlipsTheBufferIndex)
{
    const ObjectRef<Light> kept = m_scene->createObject<Light>();
    const ObjectRef<Light> ignored = m_scene->createObject<Light>();
    Pathtracer pathtracer(&m_system);
    pathtracer.m_ignoredLights.pushBack(ignored);
    pathtracer.m_rayPushoff = 2.0f;
    pathtracer.m_cellSize = 100.0f;
    pathtracer.m_debugMode = Pathtracer::DEBUG_MODE_SURFACE_CACHE;
    Rendering::GeometryBuffer::s_useDiffuseIBL = 1;
    Rendering::GeometryBuffer::s_useSpecularIBL = 1;
    m_system.m_requirements = 0;

    ASSERT_EQ(pathtracer.update(*m_scene), 0);
    EXPECT_EQ(m_system.m_requirements,
              LightingSystem::REQUIREMENT_ACCELERATION_STRUCTURE | LightingSystem::REQUIREMENT_SURFACE_CACHE);
    EXPECT_FLOAT_EQ(cache().m_rayPushoff, 0.01f);
    EXPECT_EQ(cache().m_cellSize, 100.0f);
    EXPECT_TRUE(cache().m_debugEnabled);
    ASSERT_EQ(cache().m_lightSampling.m_lights.size(), 1u);
    EXPECT_EQ(cache().m_lightSampling.m_lights[0].get(), kept.get());
    EXPECT_EQ(Rendering::GeometryBuffer::s_useDiffuseIBL, 0);
    EXPECT_EQ(Rendering::GeometryBuffer::s_useSpecularIBL, 0);
    EXPECT_EQ(pathtracer.m_bufferIndex, 1u);
    nextFrame();
    ASSERT_EQ(pathtracer.update(*m_scene), 0);
    EXPECT_EQ(pathtracer.m_bufferIndex, 0u);

    bool clear = false;
    ASSERT_EQ(pathtracer.createResources(pathtracer.getSizing(64, 64, Rendering::GetMaxStorageBlockSize()), 64, 64, clear), 0);
    ASSERT_EQ(pathtracer.m_statistics.update(), 0);
    EXPECT_EQ(pathtracer.m_statistics.m_pathtracerBytes, pathtracer.getMemoryFootprint());
    EXPECT_EQ(pathtracer.m_statistics.m_surfaceCacheBytes, cache().getMemoryFootprint());
    EXPECT_EQ(pathtracer.m_statistics.m_denoiserBytes, 0u); // nothing filtered yet
    Rendering::GeometryBuffer::s_useDiffuseIBL = 1;
    Rendering::GeometryBuffer::s_useSpecularIBL = 1;
}

// A frame whose cache update fails (no counters' slot this frame and no scratch memory to stand in)
// reports it and leaves the buffer index and the image-based light as they were, so the next frame
// reads the same history and the frame is still lit.
TEST_F(PathtracerGL, AFailedCacheUpdateKeepsTheBufferIndexAndImageBasedLight)
{
    using Rendering::GeometryBuffer;
    using Rendering::GpuScratch;
    addBox({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, glm::vec3(0.5f));
    ZorvaTest::RayBatch& batch = addBatch({ZorvaTest::MakeRay({0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, -1.0f})});
    frame({&batch}); // the table is made: from the next frame on, the update dispatches
    Pathtracer pathtracer(&m_system);
    nextFrame();
    ASSERT_EQ(pathtracer.update(*m_scene), 0);
    ASSERT_EQ(pathtracer.m_bufferIndex, 1u);

    nextFrame();
    GeometryBuffer::s_useDiffuseIBL = 1;
    GeometryBuffer::s_useSpecularIBL = 1;
    // The ring is made while its first slot is: this frame's slot (the third) stays missing.
    for (UInt32 slot = 1; slot < Rendering::AsyncReadbackState::kBufferCount; ++slot)
        ASSERT_EQ(cache().m_asyncReadbackBuffers[slot].destroy(), 0);
    const UInt32 scratchWords = GpuScratch::s_scratchBuffer.getCapacity();
    ASSERT_EQ(GpuScratch::Destroy(), 0);
    ASSERT_EQ(GpuScratch::Create(0), 0);
    {
        ZorvaTest::LogCapture log;
        EXPECT_NE(pathtracer.update(*m_scene), 0);
        EXPECT_GT(log.failureCount(), 0u);
    }
    EXPECT_EQ(pathtracer.m_bufferIndex, 1u);
    EXPECT_EQ(GeometryBuffer::s_useDiffuseIBL, 1);
    EXPECT_EQ(GeometryBuffer::s_useSpecularIBL, 1);
    ASSERT_EQ(GpuScratch::Destroy(), 0);
    ASSERT_EQ(GpuScratch::Create(scratchWords * 4), 0);
}

// An overflow flag the GPU leaves in frame 1's slot is read at the start of frame 6 and grows the
// cells; the cycle then restarts, so a flag in every slot grows them again five frames on at best.
TEST_F(PathtracerGL, OverflowFlagReadFiveFramesLateGrowsTheCells)
{
    Pathtracer pathtracer(&m_system);
    const UInt64 block = Rendering::GetMaxStorageBlockSize();
    const UInt32 set = 1;
    std::vector<UInt32> growthFrames;
    for (UInt32 frame = 1; frame <= 16; ++frame)
    {
        if (pathtracer.growFromOverflowFlag(2048, block))
            growthFrames.push_back(frame);
        if (frame == 1)
        {
            // The slot the frame's updates bind (the cache update advances the same cycle).
            pathtracer.m_readbackState.advance(ZorvaTest::GetTestApplication().m_frameIndex);
            const UInt32 slot = pathtracer.m_readbackState.getWriteIndex();
            glClearNamedBufferData(pathtracer.m_asyncReadbackBuffers[slot].m_buffer, GL_R32UI, GL_RED_INTEGER,
                                   GL_UNSIGNED_INT, &set);
        }
        if (frame == 7)
            for (const auto& buffer : pathtracer.m_asyncReadbackBuffers)
                glClearNamedBufferData(buffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &set);
        nextFrame();
    }
    EXPECT_EQ(growthFrames, (std::vector<UInt32>{6, 12}));
    EXPECT_EQ(pathtracer.m_cellCount, 147456u);
}

namespace
{
// A surface over the whole geometry buffer, facing the eye about a unit away, standing still.
void FillStillSurface(float roughness)
{
    using namespace Rendering;
    const glm::vec3 facing = glm::normalize(glm::vec3(0.0f, 3.0f, 6.0f));
    for (const GBuffer image : {GBUFFER_DEPTH, GBUFFER_PREVIOUS_DEPTH})
        FillImage(GeometryBuffer::Get(image), GL_DEPTH_COMPONENT, glm::vec4(0.9f));
    for (const GBuffer image : {GBUFFER_NORMAL, GBUFFER_PREVIOUS_NORMAL})
        FillImage(GeometryBuffer::Get(image), GL_RGBA, glm::vec4(facing * 0.5f + 0.5f, 1.0f));
    for (const GBuffer image : {GBUFFER_DETAILS, GBUFFER_PREVIOUS_DETAILS})
        FillImage(GeometryBuffer::Get(image), GL_RGBA, glm::vec4(0.04f, 0.04f, 0.04f, roughness));
    FillImage(GeometryBuffer::Get(GBUFFER_VELOCITY), GL_RGBA, glm::vec4(0.0f));
}

// The mean colour of an image, or of its pixel columns [x0, x1).
glm::vec3 MeanColor(const Rendering::Texture2D& texture, UInt32 x0 = 0, UInt32 x1 = 0xFFFFFFFFu)
{
    const std::vector<float> texels = ZorvaTest::ReadBackTextureTexels(texture, GL_RGBA, 4);
    const UInt32 width = texture.getWidth();
    glm::dvec3 sum(0.0);
    size_t count = 0;
    for (size_t k = 0; k + 3 < texels.size(); k += 4)
        if (const UInt32 x = UInt32(k / 4 % width); x >= x0 && x < x1)
        {
            sum += glm::dvec3(texels[k], texels[k + 1], texels[k + 2]);
            ++count;
        }
    return glm::vec3(sum / double(count));
}
} // namespace

// Inside a box that glows evenly every surface receives the glow's radiance, as irradiance over pi
// and as the mean over its reflection lobe, whatever the reservoirs reused; the visibility check
// finds none of the samples, 20 units away on the walls, hidden. The diffuse path runs its passes
// in order; two spatial passes write radiance A, then B, the first as pass 0 and with
// FIRST_SPATIAL_PASS, reading the other pair; the visibility check runs on the last and reads B,
// as the resolve does; without the check, no CHECK_VISIBILITY and no DiffuseOcclude. No binding
// is left after a path.
TEST_F(PathtracerGL, PathsInAnEvenGlowGiveItsRadiance)
{
    using Rendering::GeometryBuffer;
    ZorvaTest::LogCapture log;
    addBox({0.0f, 0.0f, 0.0f}, {20.0f, 20.0f, 20.0f}, glm::vec3(0.0f), glm::vec3(0.5f));
    ASSERT_EQ(Rendering::TextureCache::Create(), 0);
    Pathtracer pathtracer(&m_system);
    pathtracer.m_debugMode = Pathtracer::DEBUG_MODE_RAW_SIGNAL;
    s_realDispatchCompute = __glewDispatchCompute;
    __glewDispatchCompute = RecordPathDispatch;
    glm::vec3 checkedDiffuse(0.0f);
    for (UInt32 frame = 0; frame < 4; ++frame)
    {
        pathtracer.m_checkVisibility = frame != 3;
        nextFrame();
        FillStillSurface(0.5f);
        g_pathDispatches.clear();
        ASSERT_EQ(pathtracer.update(*m_scene), 0);
        build();
        ASSERT_EQ(pathtracer.preDraw(*m_scene), 0) << testing::PrintToString(log.messages());
        ASSERT_EQ(pathtracer.drawDeferred(*m_scene), 0) << testing::PrintToString(log.messages());
        for (UInt32 k = 0; k < Lighting::Internal::g_pathtracingProgram.m_parameterCount; ++k)
            EXPECT_EQ(Lighting::Internal::g_pathtracingProgram.m_parameters[k].m_type, Rendering::SHADER_PARAMETER_TYPE_UNSET)
                << Lighting::Internal::g_pathtracingProgram.m_parameters[k].m_name;
        if (frame == 2 || frame == 3)
        {
            std::vector<std::string> kernels;
            for (const PathDispatch& d : g_pathDispatches)
                kernels.push_back(d.m_kernel);
            const bool check = frame == 2;
            std::vector<std::string> expected = {"DiffuseSample", "DiffuseTemporal", "DiffuseSpatial", "DiffuseSpatial"};
            if (check)
                expected.push_back("DiffuseOcclude");
            for (const char* name : {"DiffuseResolve", "SpecularSample", "SpecularTemporal",
                                     "SpecularSpatial", "SpecularSpatial", "SpecularResolve"})
                expected.push_back(name);
            ASSERT_EQ(kernels, expected);
            const PathDispatch& first = g_pathDispatches[2];
            const PathDispatch& second = g_pathDispatches[3];
            EXPECT_EQ(first.m_passIndex, 0u);
            EXPECT_EQ(second.m_passIndex, 1u);
            EXPECT_NE(first.m_previousRadiance, first.m_radiance);
            EXPECT_EQ(second.m_previousRadiance, first.m_radiance);
            EXPECT_FALSE(first.m_checkVisibility);
            EXPECT_EQ(second.m_checkVisibility, check);
            EXPECT_TRUE(first.m_firstPass);
            EXPECT_FALSE(second.m_firstPass);
            const PathDispatch& resolve = g_pathDispatches[check ? 5 : 4];
            EXPECT_EQ(resolve.m_previousRadiance, second.m_radiance);
            if (check)
            {
                EXPECT_EQ(g_pathDispatches[4].m_radiance, second.m_radiance);
                checkedDiffuse = MeanColor(GeometryBuffer::Get(Rendering::GBUFFER_DIFFUSE));
            }
        }
    }
    __glewDispatchCompute = s_realDispatchCompute;
    const glm::vec3 diffuse = MeanColor(GeometryBuffer::Get(Rendering::GBUFFER_DIFFUSE));
    const glm::vec3 reflections = MeanColor(GeometryBuffer::Get(Rendering::GBUFFER_REFLECTIONS));
    for (UInt32 c = 0; c < 3; ++c)
    {
        EXPECT_NEAR(diffuse[c], 0.5f, 0.05f) << "diffuse channel " << c;
        EXPECT_NEAR(checkedDiffuse[c], 0.5f, 0.05f) << "diffuse channel " << c << " with the visibility check";
        EXPECT_NEAR(reflections[c], 0.5f, 0.05f) << "reflections channel " << c;
    }
    Rendering::TextureCache::Destroy();
    EXPECT_EQ(log.failureCount(), 0u);
    for (const std::string& message : log.messages())
        ADD_FAILURE() << message;
}

// The resolve writes every pixel, in every sampling mode (a target pixel per 1 x 1, 2 x 1, 2 x 2
// and 4 x 2 pixels, so an image edge falls at each place between sample pixels), with spatial
// passes and without (the resolve then reads the temporal kernel's reservoirs): inside an even
// glow each pixel gets about the glow's radiance. Each case starts with fresh scratch images, so a
// pixel left unwritten reads 0. Without the visibility check: the surface is only in the images, so
// the box's walls would hide some samples.
TEST_F(PathtracerGL, EveryPixelIsResolvedInEverySamplingModeAndPassCount)
{
    using Rendering::GeometryBuffer;
    ZorvaTest::LogCapture log;
    addBox({0.0f, 0.0f, 0.0f}, {20.0f, 20.0f, 20.0f}, glm::vec3(0.0f), glm::vec3(0.5f));
    for (const Pathtracer::SamplingMode mode :
         {Pathtracer::SAMPLING_MODE_2_SPP, Pathtracer::SAMPLING_MODE_1_SPP, Pathtracer::SAMPLING_MODE_HALF_SPP,
          Pathtracer::SAMPLING_MODE_QUARTER_SPP})
        for (const UInt32 passes : {0u, 2u})
        {
            ASSERT_EQ(Rendering::TextureCache::Create(), 0);
            Pathtracer pathtracer(&m_system);
            pathtracer.m_debugMode = Pathtracer::DEBUG_MODE_RAW_SIGNAL;
            pathtracer.m_samplingMode = mode;
            pathtracer.m_passCount = passes;
            pathtracer.m_checkVisibility = false; // the fixture's surface is drawn into the images alone
            for (UInt32 frame = 0; frame < 2; ++frame)
            {
                nextFrame();
                FillStillSurface(0.5f);
                ASSERT_EQ(pathtracer.update(*m_scene), 0);
                build();
                ASSERT_EQ(pathtracer.preDraw(*m_scene), 0) << testing::PrintToString(log.messages());
                ASSERT_EQ(pathtracer.drawDeferred(*m_scene), 0) << testing::PrintToString(log.messages());
            }
            for (const auto& [image, low, high] : {std::tuple{Rendering::GBUFFER_DIFFUSE, 0.4f, 0.6f},
                                                   std::tuple{Rendering::GBUFFER_REFLECTIONS, 0.2f, 1.0f}})
            {
                const std::vector<float> texels = ZorvaTest::ReadBackTextureTexels(GeometryBuffer::Get(image), GL_RGBA, 4);
                const UInt32 width = GeometryBuffer::GetBufferWidth();
                UInt32 outside = 0, first = 0;
                float lowest = 1e30f, highest = -1e30f;
                for (UInt32 k = 0; k < texels.size() / 4; ++k)
                    for (UInt32 c = 0; c < 3; ++c)
                    {
                        const float value = texels[4 * k + c];
                        lowest = std::min(lowest, value);
                        highest = std::max(highest, value);
                        if (!(value >= low && value <= high) && outside++ == 0)
                            first = k;
                    }
                EXPECT_EQ(outside, 0u) << "mode " << mode << ", " << passes << " passes, image " << image << ": first at ("
                                       << first % width << ", " << first / width << "), range " << lowest << " to " << highest;
            }
            // The specular resolve writes the denoiser's roughness image as it goes: the details'
            // roughness (0.5 in unorm8) in every pixel.
            const std::vector<float> roughness =
                ZorvaTest::ReadBackTextureTexels(pathtracer.m_roughnessBuffers[pathtracer.m_bufferIndex], GL_RED, 1);
            const auto wrong = std::find_if(roughness.begin(), roughness.end(),
                                            [](float value) { return !(std::abs(value - 128.0f / 255.0f) < 1e-3f); });
            EXPECT_TRUE(wrong == roughness.end()) << "mode " << mode << ", " << passes << " passes: roughness "
                                                  << *wrong << " at texel " << wrong - roughness.begin();
            Rendering::TextureCache::Destroy();
        }
    EXPECT_EQ(log.failureCount(), 0u);
    for (const std::string& message : log.messages())
        ADD_FAILURE() << message;
}

namespace
{
// A plane of the geometry buffer: through `point`, facing `normal`.
struct Plane
{
    glm::vec3 point;
    glm::vec3 normal;
};

const Plane kFacingPlane = {glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f)};

// Draws `left` into the pixel columns before `split` and `right` from it on, as this frame's and
// last frame's depth and normals (last frame's camera saw the same), with details of roughness 0.5
// and a velocity of `velocity` (in uv) everywhere.
void FillPlanes(const Plane& left, const Plane& right, UInt32 split, const glm::vec2& velocity)
{
    using namespace Rendering;
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    const Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
    std::vector<float> depths(size_t(width) * height);
    std::vector<glm::vec4> normals(size_t(width) * height);
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
        {
            const Plane& plane = x < split ? left : right;
            const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(width, height) * 2.0f - 1.0f;
            const glm::vec4 near = view.m_viewProjectionInverse * glm::vec4(ndc, -1.0f, 1.0f);
            const glm::vec4 far = view.m_viewProjectionInverse * glm::vec4(ndc, 1.0f, 1.0f);
            const glm::vec3 origin = glm::vec3(near) / near.w, direction = glm::vec3(far) / far.w - origin;
            const float t = glm::dot(plane.point - origin, plane.normal) / glm::dot(direction, plane.normal);
            const glm::vec4 clip = view.m_viewProjection * glm::vec4(origin + direction * t, 1.0f);
            depths[size_t(y) * width + x] = clip.z / clip.w * 0.5f + 0.5f;
            normals[size_t(y) * width + x] = glm::vec4(plane.normal * 0.5f + 0.5f, 1.0f);
        }
    for (const GBuffer image : {GBUFFER_DEPTH, GBUFFER_PREVIOUS_DEPTH})
        glTextureSubImage2D(GeometryBuffer::Get(image).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height),
                            GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    for (const GBuffer image : {GBUFFER_NORMAL, GBUFFER_PREVIOUS_NORMAL})
        glTextureSubImage2D(GeometryBuffer::Get(image).m_handle, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA,
                            GL_FLOAT, normals.data());
    for (const GBuffer image : {GBUFFER_DETAILS, GBUFFER_PREVIOUS_DETAILS})
        FillImage(GeometryBuffer::Get(image), GL_RGBA, glm::vec4(0.04f, 0.04f, 0.04f, 0.5f));
    FillImage(GeometryBuffer::Get(GBUFFER_VELOCITY), GL_RGBA, glm::vec4(velocity, 0.0f, 0.0f));
}

// The mean of the diffuse light's three channels over the pixel columns [x0, x1).
float MeanDiffuse(UInt32 x0, UInt32 x1)
{
    return glm::dot(MeanColor(Rendering::GeometryBuffer::Get(Rendering::GBUFFER_DIFFUSE), x0, x1), glm::vec3(1.0f / 3.0f));
}

// The reservoirs' reuse on surfaces drawn into the geometry buffer alone: the camera looks down -z
// from 6 units onto the plane z = 0, a pixel covers about 0.09 units there, and the diffuse path
// (at its default sampling, a target pixel per 2 x 2 pixels) shows its raw signal.
class PathtracerReuseGL : public PathtracerGL
{
protected:
    // A room whose every wall is black, parted at x = 0 by a black wall from z = 0 up: the left
    // half holds a glowing wall at x = -4, the right half nothing that glows, so the plane right
    // of the parting wall receives no light at all.
    void addPartedRoom()
    {
        addBox({0.0f, 0.0f, 0.0f}, {20.0f, 20.0f, 20.0f}, glm::vec3(0.0f));
        addBox({-4.5f, 0.0f, 10.0f}, {0.5f, 25.0f, 12.0f}, glm::vec3(0.0f), glm::vec3(1.0f));
        addBox({0.0f, 0.0f, 10.0f}, {0.02f, 25.0f, 12.0f}, glm::vec3(0.0f));
    }

    // One frame of the diffuse path from (cameraX, 0, 6), with last frame's camera as the
    // previous one, as the geometry buffer rolls it at the end of a frame.
    void diffuseFrame(Pathtracer& pathtracer, float cameraX, const Plane& left, const Plane& right, UInt32 split,
                      const glm::vec2& velocity)
    {
        using namespace Rendering;
        nextFrame();
        const Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
        GeometryBuffer::s_viewMatrix = view.m_view;
        GeometryBuffer::s_projectionMatrix = view.m_projection;
        ASSERT_EQ(GeometryBuffer::UpdatePreviousBuffers(), 0);
        setCamera({cameraX, 0.0f, 6.0f}, {cameraX, 0.0f, 0.0f}, 1.0f);
        GeometryBuffer::s_viewMatrix = view.m_view;
        GeometryBuffer::s_projectionMatrix = view.m_projection;
        FillPlanes(left, right, split, velocity);
        ASSERT_EQ(pathtracer.update(*m_scene), 0);
        build();
        ASSERT_EQ(pathtracer.preDraw(*m_scene), 0);
    }
};
} // namespace

// Two planes meet at the image's middle column: on the left the plane z = 0 facing the camera sees
// an even glow (0.5); on the right a plane sees only a black box behind z = 0, either 14 units
// further back (a depth edge) or z = 0 itself facing away (a normal edge). Spatial reuse takes no
// sample across the edge: the right stays black, though the left's samples face it in the depth
// case, and the left keeps the glow, not dimmed by the right's reservoirs counted in. Without the
// visibility check, which would drop a sample carried across the depth edge and hide the fault.
TEST_F(PathtracerReuseGL, SpatialReuseStaysOnItsSurfaceAcrossDepthAndNormalEdges)
{
    ZorvaTest::LogCapture log;
    addBox({0.0f, 0.0f, 0.0f}, {20.0f, 20.0f, 20.0f}, glm::vec3(0.0f), glm::vec3(0.5f));
    addBox({0.0f, 0.0f, -10.0f}, {19.9f, 19.9f, 9.9f}, glm::vec3(0.0f));
    const std::pair<const char*, Plane> edges[] = {
        {"depth edge", {glm::vec3(0.0f, 0.0f, -14.0f), glm::vec3(0.0f, 0.0f, 1.0f)}},
        {"normal edge", {glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f)}},
    };
    for (const auto& [name, right] : edges)
    {
        Pathtracer pathtracer(&m_system);
        pathtracer.m_debugMode = Pathtracer::DEBUG_MODE_RAW_SIGNAL;
        pathtracer.m_checkVisibility = false;
        for (UInt32 frame = 0; frame < 4; ++frame)
            diffuseFrame(pathtracer, 0.0f, kFacingPlane, right, 32, glm::vec2(0.0f));
        // Twelve columns each side, within the spatial passes' reach of the edge (12 pixels).
        EXPECT_NEAR(MeanDiffuse(20, 32), 0.5f, 0.02f) << name << ": the glowing side by the edge";
        EXPECT_LT(MeanDiffuse(32, 44), 0.002f) << name << ": the black side by the edge";
    }
    for (const std::string& message : log.messages())
        ADD_FAILURE() << message;
}

// The camera pans 3 pixels a frame along the parted room's plane, whose parting wall comes to
// column 24 in the last frame; the velocity image tells where each pixel was last frame.
// Reprojected there, the history of the plane right of the wall is that of the same black spot;
// fetched 6 pixels to the side (the velocity's sign turned), it carries the glowing half's samples
// across the wall, frame after frame, and no visibility check tests a pixel's own history.
TEST_F(PathtracerReuseGL, TemporalReuseFollowsTheCameraThroughTheVelocity)
{
    ZorvaTest::LogCapture log;
    addPartedRoom();
    Pathtracer pathtracer(&m_system);
    pathtracer.m_debugMode = Pathtracer::DEBUG_MODE_RAW_SIGNAL;
    const UInt32 frames = 8, step = 3, wallColumn = 24;
    const float pixel = 12.0f * std::tan(0.45f) / 64.0f; // at 6 units, with the fixture's field of view
    const auto cameraX = [&](UInt32 frame) { return pixel * (32.0f - float(wallColumn + step * (frames - 1 - frame))); };
    setCamera({cameraX(0), 0.0f, 6.0f}, {cameraX(0), 0.0f, 0.0f}, 1.0f);
    for (UInt32 frame = 0; frame < frames; ++frame)
    {
        // Last frame's pixel of a spot lies `step` pixels right of this frame's: uv minus velocity.
        const glm::vec2 velocity(frame == 0 ? 0.0f : -float(step) / 64.0f, 0.0f);
        diffuseFrame(pathtracer, cameraX(frame), kFacingPlane, kFacingPlane, 64, velocity);
    }
    EXPECT_GT(MeanDiffuse(wallColumn - 8, wallColumn), 0.05f) << "the glowing half by the wall";
    EXPECT_LT(MeanDiffuse(wallColumn + 2, wallColumn + 14), 0.002f) << "the black half by the wall";
    for (const std::string& message : log.messages())
        ADD_FAILURE() << message;
}

// The parted room from a camera that holds still, its wall at column 32. Spatial reuse on the plane
// carries the glowing half's samples a few pixels past the wall, which hides them; the visibility
// check finds each one hidden, whether the last spatial pass took it from a neighbour or kept what
// the first pass took, and drops it: the black half is black again by the wall.
TEST_F(PathtracerReuseGL, TheVisibilityCheckDropsANeighboursHiddenSample)
{
    ZorvaTest::LogCapture log;
    addPartedRoom();
    for (const bool checkVisibility : {false, true})
    {
        Pathtracer pathtracer(&m_system);
        pathtracer.m_debugMode = Pathtracer::DEBUG_MODE_RAW_SIGNAL;
        pathtracer.m_checkVisibility = checkVisibility;
        for (UInt32 frame = 0; frame < 4; ++frame)
            diffuseFrame(pathtracer, 0.0f, kFacingPlane, kFacingPlane, 64, glm::vec2(0.0f));
        // Eight columns past the two at the wall, which blend the target pixels of its two sides
        // (the resolve sees one plane), within the spatial passes' reach.
        const float dark = MeanDiffuse(34, 42);
        if (checkVisibility)
            EXPECT_LT(dark, 0.002f) << "the black half by the wall, with the visibility check";
        else
            EXPECT_GT(dark, 0.02f) << "the black half by the wall, without the visibility check";
    }
    for (const std::string& message : log.messages())
        ADD_FAILURE() << message;
}
