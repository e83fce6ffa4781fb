// The surface cache and its light sampling on the driver: every kernel compiling within the
// stage limits, the buffers each call makes, clears and keeps, the read-back cycle and growth,
// the debug view, and the light sampling's lists of lights.

#include "SurfaceCacheFixture.h"

#include "Framework/Lighting/Internal/SurfaceCachePrograms.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Support/ImageCompare.h"
#include "Support/LogCapture.h"

#include <algorithm>
#include <GL/glew.h>

using namespace Framework;
using namespace Framework::Lighting::Internal;
using namespace Framework::Rendering;
using namespace ZorvaTest;

namespace
{
class SurfaceCacheGL : public SurfaceCacheFixture
{
};
} // namespace

// Every kernel of both programs links within llvmpipe's limits (16 storage blocks per stage), in
// every variant the passes use.
TEST_F(SurfaceCacheGL, EveryKernelVariantCompiles)
{
    LogCapture log;
    Kernel* const cacheKernels[] = {GetKernelUpdateRadiance(),  GetKernelPrepareRadiance(),  GetKernelResolveRadiance(),
                                    GetKernelCompactRadiance(), GetKernelProcessRadiance(),  GetKernelConnectRadiance(),
                                    GetKernelMeasureRadiance(), GetKernelTransferRadiance(), GetKernelFinalizeRadiance(),
                                    GetKernelGatherBounced(),   GetKernelRefillBounced(),    GetKernelWriteUpdateArgs()};
    for (UInt32 variant = 0; variant < 4; ++variant)
    {
        const ScopedContextSwitch debugCache(g_debugCacheSwitch, (variant & 1) != 0);
        const ScopedContextSwitch hasSky(g_hasSkySwitch, (variant & 2) != 0);
        for (Kernel* kernel : cacheKernels)
            EXPECT_NE(g_surfaceCacheProgram.getCompiledComputeProgram(kernel).m_program, 0u)
                << kernel->m_name << " variant " << variant;
        EXPECT_NE(g_surfaceCacheProgram.getCompiledGraphicsProgram(GetKernelDebugRadiance()).m_program, 0u)
            << "DebugRadiance variant " << variant;
    }
    for (Kernel* kernel : {GetKernelSampleLights(), GetKernelResolveLights(), GetKernelGenerateLightsArgs()})
        EXPECT_NE(g_lightSamplingProgram.getCompiledComputeProgram(kernel).m_program, 0u) << kernel->m_name;
    for (UInt32 variant = 1; variant < 8; ++variant)
    {
        const ScopedContextSwitch hasAreaLights(g_hasAreaLightsSwitch, (variant & 1) != 0);
        const ScopedContextSwitch visitReachingLights(g_visitReachingLightsSwitch, (variant & 2) != 0);
        const ScopedContextSwitch hasTracedLights(g_hasTracedLightsSwitch, (variant & 4) != 0);
        EXPECT_NE(g_lightSamplingProgram.getCompiledComputeProgram(GetKernelSampleLights()).m_program, 0u)
            << "SampleLights variant " << variant;
    }
    EXPECT_EQ(log.failureCount(), 0u);
    for (const std::string& message : log.messages())
        ADD_FAILURE() << message;
}

namespace
{
// A wall facing +z at z = 0 and rays at it from z = 1, spread over it.
std::vector<Raytracing::Ray> WallRays(int n)
{
    std::vector<Raytracing::Ray> rays;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            rays.push_back(MakeRay({3.0f * (i + 0.5f) / n - 1.5f, 3.0f * (j + 0.5f) / n - 1.5f, 1.0f}, {0, 0, -1}));
    return rays;
}

class SurfaceCacheBuffersGL : public SurfaceCacheFixture
{
protected:
    void SetUp() override
    {
        SurfaceCacheFixture::SetUp();
        addBox({0.0f, 0.0f, -0.05f}, {3.0f, 3.0f, 0.05f}, glm::vec3(0.5f));
        m_light = &addLight(Light::LIGHT_TYPE_POINT, {0.0f, 0.0f, 2.0f}, 10.0f);
    }

    Light* m_light = nullptr;
};
} // namespace

// Before the first resolve an update makes only the read-back ring; the first resolve makes
// every buffer at its size, clears the table and starts FrameIndex at 1, and the footprint is
// the 17 buffers of the cache and its light sampling.
TEST_F(SurfaceCacheBuffersGL, FirstResolveCreatesEveryBufferAnEarlierUpdateOnlyTheRing)
{
    SurfaceCache& surfaceCache = cache();
    RayBatch& batch = addBatch(WallRays(8), 201);
    nextFrame();
    ASSERT_EQ(update(), 0);
    for (const auto& buffer : surfaceCache.m_asyncReadbackBuffers)
        EXPECT_TRUE(buffer.isCreated());
    EXPECT_FALSE(surfaceCache.m_hashBuffer.isCreated());
    EXPECT_EQ(surfaceCache.m_frameIndex, 0u);
    EXPECT_EQ(surfaceCache.getMemoryFootprint(), 0u);

    build();
    ASSERT_EQ(surfaceCache.resolveRadiance(*m_scene, batch.descriptor()), 0);
    EXPECT_EQ(surfaceCache.m_frameIndex, 1u);
    EXPECT_EQ(surfaceCache.m_maxRayCount, 201u);
    const UInt32 entries = SurfaceCache::kInitialCellCount * SurfaceCache::kEntriesPerCell;
    struct Expected
    {
        const char* name;
        const BufferBase& buffer;
        UInt64 elements;
        UInt64 elementSize;
    };
    const LightSampling& sampling = surfaceCache.m_lightSampling;
    const Expected expected[] = {
        {"hash", surfaceCache.m_hashBuffer, SurfaceCache::GetHashCount(201, entries, false), 4},
        {"hash count", surfaceCache.m_hashCountBuffer, 2 * SurfaceCache::GetMarkWordCount(entries), 4},
        {"hash index", surfaceCache.m_hashIndexBuffer, SurfaceCache::GetMarkWordCount(entries), 4},
        {"ray hit", surfaceCache.m_rayHitBuffer, 201, 16},
        {"ray count", surfaceCache.m_rayCountBuffer, 1, 4},
        {"ray entry", surfaceCache.m_rayEntryBuffer, 200, 4},
        {"ray index", surfaceCache.m_rayIndexBuffer, entries, 4},
        {"ray normal", surfaceCache.m_rayNormalBuffer, 201, 4},
        {"ray material", surfaceCache.m_rayMaterialBuffer, 201, 4},
        {"shadow ray", surfaceCache.m_shadowRayBuffer, 201, 16},
        {"shadow ray count", surfaceCache.m_shadowRayCountBuffer, 1, 4},
        {"shadow ray index", surfaceCache.m_shadowRayIndexBuffer, entries, 4},
        {"shadow ray radiance", surfaceCache.m_shadowRayRadianceBuffer, 201, 8},
        {"live entries", surfaceCache.m_liveEntryBuffer, 2 + 2 * UInt64(entries), 4},
        {"compacted rays", sampling.m_compactedShadowRayBuffer, 201, 32},
        {"compacted hits", sampling.m_compactedShadowRayHitBuffer, 201, 4},
        {"compacted count", sampling.m_compactedShadowRayCountBuffer, 2, 4}, // and the sampling's groups done
        {"compacted index", sampling.m_compactedShadowRayIndexBuffer, 201, 4},
    };
    UInt64 footprint = 0;
    for (const Expected& e : expected)
    {
        EXPECT_EQ(e.buffer.getCapacity(), e.elements) << e.name;
        footprint += e.elements * e.elementSize;
    }
    EXPECT_EQ(surfaceCache.getMemoryFootprint(), footprint);
}

// A caller with a normal buffer gets the normals there, one without gets them in the cache's own
// of the batch capacity. With both kinds in every frame (the path tracer and the ray-traced GI)
// the cache keeps its buffer from frame to frame rather than dropping it for the one caller and
// making it again for the other.
TEST_F(SurfaceCacheBuffersGL, CallerNormalsGoToTheCallersBufferTheOthersToTheCachesOwn)
{
    RayBatch& own = addBatch(WallRays(4), 64, true);
    RayBatch& none = addBatch(WallRays(4), 64);
    UInt32 cacheNormals = 0;
    for (int i = 0; i < 3; ++i)
    {
        for (BufferBase* buffer : {static_cast<BufferBase*>(&own.m_normals), static_cast<BufferBase*>(&cache().m_rayNormalBuffer)})
            if (buffer->isCreated())
                glClearNamedBufferData(buffer->m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
        ASSERT_NO_FATAL_FAILURE(frame({&none, &own}));
        ASSERT_TRUE(cache().m_rayNormalBuffer.isCreated()) << "frame " << i;
        if (i == 0)
            cacheNormals = cache().m_rayNormalBuffer.m_buffer;
        EXPECT_EQ(cache().m_rayNormalBuffer.m_buffer, cacheNormals) << "frame " << i;
        for (const BufferBase* normals : {static_cast<const BufferBase*>(&own.m_normals),
                                          static_cast<const BufferBase*>(&cache().m_rayNormalBuffer)})
        {
            EXPECT_EQ(normals->getCapacity(), 64u);
            const std::vector<UInt32> words = ReadBackBuffer<UInt32>(*normals);
            EXPECT_GT(UnpackRayNormal(words[0]).z, 0.999f) << "frame " << i;
        }
    }
}

// FrameIndex counts frames from the last clear of the table: a change of the cell size clears it
// once, a larger caller clears it, and a smaller one in the same frame (a second component)
// neither clears it nor shrinks anything.
TEST_F(SurfaceCacheBuffersGL, CellSizeAndLargerCallersClearTheTableOnce)
{
    SurfaceCache& surfaceCache = cache();
    RayBatch& small = addBatch(WallRays(8), 201);
    RayBatch& large = addBatch(WallRays(8), 301);
    struct Step
    {
        float cellSize;
        std::vector<RayBatch*> batches;
        UInt32 frameIndex;
        UInt32 capacity;
    };
    const Step steps[] = {
        {2.0f, {&small}, 1, 201},          // created
        {2.0f, {&small}, 2, 201},
        {3.0f, {&small}, 1, 201},          // the cell size changed
        {3.0f, {&small}, 2, 201},
        {3.0f, {&large, &small}, 1, 301}, // the larger caller clears, the smaller one after it does not
        {3.0f, {&small, &large}, 2, 301},
    };
    UInt32 countBuffer = 0;
    for (const Step& step : steps)
    {
        surfaceCache.m_cellSize = step.cellSize;
        ASSERT_NO_FATAL_FAILURE(frame(step.batches));
        EXPECT_EQ(surfaceCache.m_frameIndex, step.frameIndex) << "cell size " << step.cellSize;
        EXPECT_EQ(surfaceCache.m_maxRayCount, step.capacity);
        EXPECT_EQ(surfaceCache.m_rayHitBuffer.getCapacity(), step.capacity);
        EXPECT_EQ(surfaceCache.m_rayEntryBuffer.getCapacity(), 2 * (step.capacity / 2)); // entry and ray per slot
        EXPECT_EQ(surfaceCache.m_shadowRayRadianceBuffer.getCapacity(), step.capacity);
        const LightSampling& sampling = surfaceCache.m_lightSampling;
        EXPECT_EQ(sampling.m_compactedShadowRayBuffer.getCapacity(), step.capacity);
        EXPECT_EQ(sampling.m_compactedShadowRayHitBuffer.getCapacity(), step.capacity);
        EXPECT_EQ(sampling.m_compactedShadowRayIndexBuffer.getCapacity(), step.capacity);
        // The count buffer is made once.
        if (countBuffer == 0)
            countBuffer = sampling.m_compactedShadowRayCountBuffer.m_buffer;
        EXPECT_EQ(sampling.m_compactedShadowRayCountBuffer.m_buffer, countBuffer);
        // Both callers' hits are lit, whatever their capacity.
        for (RayBatch* batch : step.batches)
            EXPECT_GT(batch->radiance()[0].r, 0.0f);
    }
}

// The cache's rays go behind the caller's, as many as its buffer has room for: a caller with
// room for five more rays gets five however many entries its hits touch, and its light.
TEST_F(SurfaceCacheBuffersGL, TheCachesRaysFitTheRoomBehindTheCallers)
{
    RayBatch& batch = addBatch(WallRays(8), 64 + 5);
    for (int f = 0; f < 2; ++f)
        ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_rayCountBuffer)[0], 5u);
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_shadowRayCountBuffer)[0], 64u + 5u);
    for (const glm::vec4& radiance : batch.radiance())
        EXPECT_GT(radiance.r, 0.0f);
}

// A resolve that touches many entries gives each as many rays as bring its cache rays to 16384,
// one at least, where a few entries take four each with room to spare.
TEST_F(SurfaceCacheBuffersGL, ManyTouchedEntriesTraceFewerRaysEach)
{
    RayBatch& batch = addBatch(WallRays(128), 6 * 128 * 128);
    cache().m_cellSize = 0.5f; // cells a quarter as wide as the fixture's: thousands on the wall
    ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    const std::vector<UInt32> words = ReadBackBuffer<UInt32>(cache().m_hashBuffer);
    const UInt32 touched = words[SURFACE_CACHE_TOUCHED], perEntry = words[SURFACE_CACHE_RAYS_PER_ENTRY];
    ASSERT_GT(touched, 5461u) << "so many that the entries take fewer than four rays each";
    EXPECT_EQ(perEntry, std::min(4u, (16384u + touched - 1) / touched));
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_rayCountBuffer)[0], touched * perEntry);
}

// The counts that follow a resolve's touched entries come from all its groups' claims (nine
// groups here), and a caller without rays after it in the same frame gets none of them: no cache
// ray, no shadow ray, nothing touched, while the first caller keeps its light.
TEST_F(SurfaceCacheBuffersGL, CountsFollowEveryGroupsEntriesAndAnEmptyCallersNone)
{
    RayBatch& wall = addBatch(WallRays(24));
    RayBatch& empty = addBatch({}, 64);
    const auto header = [&] { return ReadBackBuffer<UInt32>(cache().m_hashBuffer); };
    ASSERT_NO_FATAL_FAILURE(frame({&wall}));
    const std::vector<UInt32> words = header();
    const UInt32 touched = words[3];
    EXPECT_GT(touched, 9u);
    EXPECT_EQ(words[4], 0u) << "the groups' count is left at 0";
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_rayCountBuffer)[0], touched);
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_shadowRayCountBuffer)[0], 576u + touched);

    ASSERT_NO_FATAL_FAILURE(frame({&wall, &empty}));
    EXPECT_EQ(header()[3], 0u);
    EXPECT_EQ(header()[4], 0u);
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_rayCountBuffer)[0], 0u);
    EXPECT_EQ(ReadBackBuffer<UInt32>(cache().m_shadowRayCountBuffer)[0], 0u);
    for (const glm::vec4& radiance : wall.radiance())
        EXPECT_GT(radiance.r, 0.0f);
}

// The ageing pass runs once per frame however many components update the cache.
TEST_F(SurfaceCacheBuffersGL, TwoUpdatesInAFrameAgeTheTableOnce)
{
    RayBatch& batch = addBatch(WallRays(4), 64);
    ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    nextFrame();
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(cache().m_frameIndex, 2u);
    const UInt32 dispatches = RenderInterface::s_frameWork.m_dispatches;
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(cache().m_frameIndex, 2u);
    EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches, dispatches);
}

// The ageing frees an entry once 32 frames have passed since its last use, whatever frames it
// was carried through, and a freed entry is claimed and aged again like a new one. The live
// list holds exactly the table's live entries throughout.
TEST_F(SurfaceCacheBuffersGL, EntriesUnusedForThirtyTwoFramesAreFreedAndClaimedAgain)
{
    SurfaceCache& surfaceCache = cache();
    RayBatch& batch = addBatch(WallRays(8), 256);
    const auto liveEntries = [&]() {
        const std::vector<UInt32> words = ReadBackBuffer<UInt32>(surfaceCache.m_hashBuffer);
        const UInt64 entries = UInt64(surfaceCache.m_cellCount) * surfaceCache.m_entriesPerCell;
        UInt32 keys = 0;
        for (UInt64 e = 0; e < entries; ++e)
            keys += words[SurfaceCache::kHeaderWords + e * SurfaceCache::kEntryWords] != 0 ? 1 : 0;
        EXPECT_EQ(ReadBackBuffer<UInt32>(surfaceCache.m_liveEntryBuffer)[surfaceCache.m_liveList], keys)
            << "listed live entries";
        return keys;
    };
    ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    const UInt32 claimed = liveEntries();
    ASSERT_GT(claimed, 0u);
    for (int f = 0; f < 33; ++f)
        ASSERT_NO_FATAL_FAILURE(frame({}));
    EXPECT_EQ(liveEntries(), claimed) << "32 frames after their last use";
    ASSERT_NO_FATAL_FAILURE(frame({}));
    EXPECT_EQ(liveEntries(), 0u) << "33 frames after their last use";
    ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    EXPECT_EQ(liveEntries(), claimed);
    for (int f = 0; f < 34; ++f)
        ASSERT_NO_FATAL_FAILURE(frame({}));
    EXPECT_EQ(liveEntries(), 0u);
}

// A table too small for the hits: the GPU's counters reach the host five frames late and grow it
// by half, the read-back starts over after each growth and after a clear (which keeps the grown
// size), so no two growths come closer than that. The statistics follow the counters.
TEST_F(SurfaceCacheBuffersGL, CountersGrowTheTableFiveFramesLate)
{
    SurfaceCache& surfaceCache = cache();
    surfaceCache.m_cellCount = 1; // 16 entries for some hundreds of cells
    RayBatch& batch = addBatch(WallRays(16));
    std::vector<UInt32> cellCounts;
    float pathRatio = 0.0f;
    for (int f = 1; f <= 14; ++f)
    {
        ASSERT_NO_FATAL_FAILURE(frame({&batch}));
        cellCounts.push_back(surfaceCache.m_cellCount);
        pathRatio = std::max(pathRatio, surfaceCache.m_pathRatio);
    }
    // Frame 1 resolves first; frame 2 hands its counters to the ring, which frame 7 reads.
    const std::vector<UInt32> expected = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3};
    EXPECT_EQ(cellCounts, expected);
    // Each hit is one lookup, and each of the 16 entries has one ray a frame.
    EXPECT_GT(surfaceCache.m_pathCount, 0u);
    EXPECT_GT(pathRatio, 1.0f);

    ASSERT_EQ(surfaceCache.clear(), 0);
    EXPECT_EQ(surfaceCache.m_cellCount, 3u);
    EXPECT_EQ(surfaceCache.getMemoryFootprint(), 0u);
    cellCounts.clear();
    for (int f = 1; f <= 7; ++f)
    {
        ASSERT_NO_FATAL_FAILURE(frame({&batch}));
        cellCounts.push_back(surfaceCache.m_cellCount);
    }
    EXPECT_EQ(cellCounts, (std::vector<UInt32>{3, 3, 3, 3, 3, 3, 5}));
}

// The debug view needs debug mode: without it code 3 and nothing drawn; with it every entry of
// the wall's cells as a square on the colour image (half a metre, a metre further out, where the
// eye is farther), in the light cached there (here direct light only, brightest before the point
// light), over black.
TEST_F(SurfaceCacheBuffersGL, DebugViewDrawsOnlyInDebugMode)
{
    setCamera({0.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
    cache().m_cellSize = 16.0f; // cells half a metre wide at the wall
    m_light->m_color = glm::vec3(3.0f);
    RayBatch& batch = addBatch(WallRays(16));
    ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    {
        LogCapture log;
        const UInt32 draws = RenderInterface::s_frameWork.m_draws;
        EXPECT_EQ(cache().debugRadiance(*m_scene), ERROR_CODE_INVALID_OPERATION);
        EXPECT_TRUE(log.contains("Cannot visualize the surface cache if debug is not enabled"));
        EXPECT_EQ(RenderInterface::s_frameWork.m_draws, draws);
    }
    cache().m_debugEnabled = true;
    for (int f = 0; f < 4; ++f)
        ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    const UInt32 draws = RenderInterface::s_frameWork.m_draws;
    // The clear values the application keeps between passes, whatever earlier tests left.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    ASSERT_EQ(cache().debugRadiance(*m_scene), 0);
    EXPECT_EQ(RenderInterface::s_frameWork.m_draws, draws + 1);
    EXPECT_TRUE(MatchesExpectedImage(ReadBackTexture(GeometryBuffer::Get(GBUFFER_COLOR)), "Lighting",
                                     "SurfaceCacheDebugView", {8, 1.0}));
}

// A table asked larger than one storage block holds beside the rays' words is cut to the largest
// that fits, with one warning, and keeps working: its per-entry passes reach the last entries, and
// the counters still come back. (At sixteen words an entry, a 128 MiB block holds just over
// 30 x 65535 entries, so this driver needs no second chunk of them.)
TEST_F(SurfaceCacheBuffersGL, ATableTooLargeForAStorageBlockIsCutToFit)
{
    SurfaceCache& surfaceCache = cache();
    surfaceCache.m_cellCount = 1000000;
    RayBatch& batch = addBatch(WallRays(8), 256);
    const UInt64 fitting = SurfaceCache::GetMaxCellCount(256, SurfaceCache::kEntriesPerCell, false, GetMaxStorageBlockSize());
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(frame({&batch}));
    EXPECT_EQ(surfaceCache.m_cellCount, fitting);
    EXPECT_LE(surfaceCache.m_hashBuffer.getByteSize(), GetMaxStorageBlockSize());
    const UInt32 entries = surfaceCache.m_cellCount * SurfaceCache::kEntriesPerCell;
    ASSERT_GT(entries, 30u * 65535u) << "a table that fills most of the block";

    // The last entry's mark and its word's count, set aside, come back reset by the next resolve.
    const UInt32 sentinel = 7;
    const UInt32 markWords = SurfaceCache::GetMarkWordCount(entries);
    ASSERT_EQ(surfaceCache.m_hashCountBuffer.getCapacity(), 2 * markWords);
    for (const UInt32 word : {markWords - 1, 2 * markWords - 1})
        glNamedBufferSubData(surfaceCache.m_hashCountBuffer.m_buffer, GLintptr(word) * 4, 4, &sentinel);
    float pathRatio = 0.0f;
    for (int f = 0; f < 6; ++f)
    {
        ASSERT_NO_FATAL_FAILURE(frame({&batch}));
        pathRatio = std::max(pathRatio, surfaceCache.m_pathRatio);
    }
    const std::vector<UInt32> marks = ReadBackBuffer<UInt32>(surfaceCache.m_hashCountBuffer);
    EXPECT_EQ(marks[markWords - 1], 0u);
    EXPECT_EQ(marks[2 * markWords - 1], 0u);
    // Every entry's ray is reset by the resolve that set it: none is left behind for the next.
    const std::vector<UInt32> entryRays = ReadBackBuffer<UInt32>(surfaceCache.m_rayIndexBuffer);
    EXPECT_EQ(std::count(entryRays.begin(), entryRays.end(), 0u), std::ptrdiff_t(entryRays.size()));
    EXPECT_GT(pathRatio, 0.0f);
    EXPECT_EQ(surfaceCache.m_cellCount, fitting);
    size_t warnings = 0;
    for (const std::string& message : log.messages())
        warnings += message.find("the most one storage block takes") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
}
