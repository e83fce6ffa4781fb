// The path tracer's resources on llvmpipe: what a size asks for is made once, made again only when
// a size changes, and a remade hash or occlusion image drops its history.

#include "Framework/Lighting/Pathtracer.h"

#include "SurfaceCacheFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(pathtracer.m_hashBuffers[1].getCapacity(), 65536u * 16 + 9 * 2048 + 2);
    EXPECT_EQ(pathtracer.m_hashListBuffer.getCapacity(), 3u * 2048 + 1);
    EXPECT_EQ(pathtracer.m_hashIndexBuffers[1].getCapacity(), 65536u * 16);
    EXPECT_EQ(pathtracer.m_diffuseReservoirBuffers[1].getWidth(), 32u);
    EXPECT_EQ(pathtracer.m_aoBuffers[5].getWidth(), 64u);
    EXPECT_EQ(pathtracer.m_roughnessBuffers[1].getHeight(), 64u);
    const UInt64 footprint = pathtracer.getMemoryFootprint();
    EXPECT_GT(footprint, (65536u * 16 + 9 * 2048 + 2) * 4 * 2u);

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
    EXPECT_EQ(pathtracer.m_hashBuffers[1].getCapacity(), 65536u * 16 + 9 * 4608 + 2);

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
};
} // namespace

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
