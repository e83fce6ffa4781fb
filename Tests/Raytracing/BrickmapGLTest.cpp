// Brickmap build and traversal on llvmpipe: closest and any hits against a double-precision CPU
// reference, the batch ranges, misses, the build requirement, forced failures and every kernel
// variant compiling.

#include "RaytracingGLFixture.h"

#include "Framework/Raytracing/RaytracingPrograms.h"
#include "Framework/Rendering/CompiledProgram.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Support/LogCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

using namespace Framework;
using namespace Framework::Raytracing;
using namespace Framework::Rendering;
using namespace ZorvaTest;
namespace Programs = Framework::Raytracing::Internal;

namespace
{
constexpr UInt32 kSentinel = 0xA5A5A5A5u;
const RayHit kSentinelHit = {-7.0f, kSentinel, kSentinel, kSentinel};

glm::mat4 CubeWorld()
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(0.25f, -0.1f, 0.3f)) *
           glm::rotate(glm::mat4(1.0f), 0.4f, glm::normalize(glm::vec3(1, 2, 3))) *
           glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.3f, 0.8f));
}

glm::vec3 Transform(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

Ray MakeRay(const glm::vec3& origin, const glm::vec3& target)
{
    return {origin, 0.0f, glm::normalize(target - origin), 100.0f};
}

// Rays at a shape whose local box is [-0.5, 0.5]^3 under `world`: from far away at random points
// in and around it, from inside it in random directions, and at its corners, edge midpoints and
// face centres (where triangles meet) from where those points are not on the silhouette. The
// last `aimedCount` rays are the aimed ones.
std::vector<Ray> BoxRays(const glm::mat4& world, UInt32 randomCount, UInt32 insideCount, UInt32& aimedCount, UInt32 seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto direction = [&] {
        glm::vec3 d;
        do
            d = glm::vec3(unit(random), unit(random), unit(random));
        while (glm::dot(d, d) < 0.01f || glm::dot(d, d) > 1.0f);
        return glm::normalize(d);
    };
    std::vector<Ray> rays;
    const glm::vec3 centre = Transform(world, glm::vec3(0.0f));
    for (UInt32 i = 0; i < randomCount; ++i)
    {
        const glm::vec3 target = Transform(world, 0.7f * glm::vec3(unit(random), unit(random), unit(random)));
        rays.push_back(MakeRay(centre + 3.0f * direction(), target));
    }
    for (UInt32 i = 0; i < insideCount; ++i)
    {
        const glm::vec3 origin = Transform(world, 0.4f * glm::vec3(unit(random), unit(random), unit(random)));
        rays.push_back(MakeRay(origin, origin + direction()));
    }
    aimedCount = 0;
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z)
            {
                const glm::vec3 side(x, y, z);
                if (side == glm::vec3(0.0f))
                    continue;
                // Approach from the region outside every face the point lies on.
                for (int k = 0; k < 4; ++k)
                {
                    const glm::vec3 jitter = glm::vec3(unit(random), unit(random), unit(random)) * (glm::vec3(1.0f) - glm::abs(side));
                    const glm::vec3 away = side + 0.3f * jitter;
                    rays.push_back(MakeRay(Transform(world, 0.5f * side + 2.0f * away), Transform(world, 0.5f * side)));
                    ++aimedCount;
                }
            }
    return rays;
}

// Four instances of one mesh of random triangles in a box about 2 x 2 x 1, rays at it from around
// and inside, and the triangles in world space for the reference.
struct TriangleSoup
{
    std::vector<RenderInstance> instances;
    std::vector<CpuTriangle> triangles;
    std::vector<Ray> rays;
};

class BrickmapGL : public RaytracingGLFixture
{
protected:
    // `triangleCount` triangles of about `size` per instance.
    TriangleSoup makeSoup(UInt32 triangleCount, float size)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<glm::vec3> positions;
        std::vector<UInt32> indices;
        for (UInt32 t = 0; t < triangleCount; ++t)
        {
            const glm::vec3 centre = 0.45f * glm::vec3(unit(random), unit(random), unit(random));
            for (int k = 0; k < 3; ++k)
            {
                indices.push_back(UInt32(positions.size()));
                positions.push_back(centre + size * glm::vec3(unit(random), unit(random), unit(random)));
            }
        }
        const MeshBlock mesh = upload(positions, indices);
        TriangleSoup soup;
        std::vector<glm::mat4> worlds;
        for (int i = 0; i < 4; ++i)
        {
            worlds.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 2), float(i / 2), 0.0f) * 0.9f) *
                             glm::rotate(glm::mat4(1.0f), float(i), glm::vec3(0, 1, 0)));
            soup.instances.push_back(MakeInstance(mesh, worlds.back()));
        }
        soup.triangles = WorldTriangles({mesh, mesh, mesh, mesh}, worlds);
        UInt32 aimed = 0;
        const glm::mat4 bounds = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(0.45f, 0.45f, 0.0f)), glm::vec3(2.2f));
        soup.rays = BoxRays(bounds, 1500, 500, aimed, 2);
        return soup;
    }

    struct Traced
    {
        std::vector<RayHit> closest;
        std::vector<UInt32> any;
    };

    Traced trace(const std::vector<Ray>& rays)
    {
        StorageBuffer<Ray> rayBuffer;
        StorageBuffer<RayHit> hitBuffer;
        StorageBuffer<UInt32> anyBuffer;
        CreateBuffer(rayBuffer, rays);
        CreateBuffer(hitBuffer, std::vector<RayHit>(rays.size(), kSentinelHit));
        CreateBuffer(anyBuffer, std::vector<UInt32>(rays.size(), kSentinel));
        EXPECT_EQ(m_brickmap.intersectClosest(rayBuffer, hitBuffer, nullptr, nullptr), 0);
        EXPECT_EQ(m_brickmap.intersectAny(rayBuffer, anyBuffer, nullptr, nullptr), 0);
        return {ReadBackBuffer<RayHit>(hitBuffer), ReadBackBuffer<UInt32>(anyBuffer)};
    }

    // Every ray against the reference: the same hit or miss, the distance within 1e-4, the same
    // triangle away from edges, barycentrics that put the point on it, and any == closest.
    static void ExpectMatchesReference(const std::vector<CpuTriangle>& triangles, const std::vector<Ray>& rays,
                                       const Traced& traced, UInt32 mustHitFrom = ~0u)
    {
        UInt32 hits = 0;
        for (UInt32 i = 0; i < rays.size(); ++i)
        {
            SCOPED_TRACE(i);
            const std::optional<CpuHit> expected = TraceCpu(triangles, rays[i]);
            const RayHit& hit = traced.closest[i];
            ASSERT_EQ(hit.m_shapeIndex != kRayMiss, expected.has_value());
            EXPECT_EQ(traced.any[i], expected ? UInt32(RAY_OCCLUDED) : UInt32(RAY_NOT_OCCLUDED));
            if (i >= mustHitFrom)
            {
                EXPECT_TRUE(expected.has_value());
            }
            if (!expected)
            {
                EXPECT_EQ(hit.m_triangleIndex, kRayMiss);
                EXPECT_EQ(hit.m_distance, -1.0f);
                continue;
            }
            ++hits;
            EXPECT_NEAR(hit.m_distance, expected->distance, 1e-4);
            if (expected->edgeMargin > 1e-4)
            {
                EXPECT_EQ(hit.m_shapeIndex, expected->shapeIndex);
                EXPECT_EQ(hit.m_triangleIndex, expected->triangleIndex);
            }
            for (const CpuTriangle& t : triangles)
                if (t.shapeIndex == hit.m_shapeIndex && t.triangleIndex == hit.m_triangleIndex)
                {
                    const glm::dvec2 uv(double(hit.m_barycentrics & 0xFFFF) / 65535.0,
                                        double(hit.m_barycentrics >> 16) / 65535.0);
                    const glm::dvec3 onTriangle = t.v0 + uv.x * (t.v1 - t.v0) + uv.y * (t.v2 - t.v0);
                    const glm::dvec3 onRay =
                        glm::dvec3(rays[i].m_origin) + double(hit.m_distance) * glm::dvec3(rays[i].m_direction);
                    EXPECT_LT(glm::length(onTriangle - onRay), 1e-3);
                }
        }
        EXPECT_GT(hits, rays.size() / 8);
    }
};
} // namespace

TEST_F(BrickmapGL, UnitCubeClosestAndAnyHitsMatchTheCpuReference)
{
    const MeshBlock cube = upload(CubePositions(), CubeIndices());
    const glm::mat4 world = CubeWorld();
    captureAndBuild({MakeInstance(cube, world)});
    UInt32 aimed = 0;
    const std::vector<Ray> rays = BoxRays(world, 700, 300 - 26 * 4, aimed, 1);
    ASSERT_EQ(rays.size(), 1000u);
    // Rays at corners, edges and diagonals meet two or three triangles exactly there: a watertight
    // test finds one of them every time.
    ExpectMatchesReference(WorldTriangles({cube}, {world}), rays, trace(rays), UInt32(rays.size()) - aimed);
}

// Many small triangles in four instances, so bricks hold several voxels: the regular build, the
// irregular one, and one whose voxel blocks do not fit (no capacity beyond the reserve, and very
// fine voxels wanted: bricks fall back to their one reserved voxel, and the list capacity that
// density asks for is capped at the storage block, with a report) must all trace exactly.
TEST_F(BrickmapGL, TriangleSoupTracesExactlyInEveryBuildMode)
{
    const TriangleSoup soup = makeSoup(600, 0.06f);
    struct Mode
    {
        const char* name;
        bool irregular;
        float voxelCapacityScale;
        float voxelDensity;
        bool fallsBack;
    };
    const Mode modes[] = {{"regular", false, 0.2f, 2.4f, false},
                          {"irregular", true, 0.2f, 2.4f, false},
                          {"no voxel room", false, 0.0f, 1000.0f, true}};
    for (const Mode& mode : modes)
    {
        SCOPED_TRACE(mode.name);
        ASSERT_EQ(m_brickmap.clear(), 0);
        m_brickmap.m_isIrregular = mode.irregular;
        m_brickmap.m_voxelCapacityScale = mode.voxelCapacityScale;
        m_brickmap.m_voxelDensity = mode.voxelDensity;
        LogCapture log;
        captureAndBuild(soup.instances);
        EXPECT_EQ(log.contains("would pass the storage block limit"), mode.fallsBack);
        ExpectMatchesReference(soup.triangles, soup.rays, trace(soup.rays));
        const std::vector<UInt32> voxelCounter = ReadBackBuffer<UInt32>(m_brickmap.m_voxelCounterBuffer);
        EXPECT_EQ(voxelCounter[1] != 0, mode.fallsBack) << voxelCounter[1];
        EXPECT_EQ(ReadBackBuffer<UInt32>(m_brickmap.m_voxelTriangleCountBuffer)[1], 0u);

        // Every voxel lists its triangles in stream order, whatever order the build's threads met
        // the voxel's count in (the trace keeps the first of equally distant hits).
        const std::vector<UInt32> starts = ReadBackBuffer<UInt32>(m_brickmap.m_voxelBuffer);
        const std::vector<UInt32> counts = ReadBackBuffer<UInt32>(m_brickmap.m_voxelCountBuffer);
        const std::vector<UInt64> lists = ReadBackBuffer<UInt64>(m_brickmap.m_voxelTriangleBuffer);
        const size_t voxels = std::min<size_t>({voxelCounter[0], starts.size(), counts.size()});
        size_t listed = 0, unordered = 0, longest = 0;
        for (size_t v = 0; v < voxels; ++v)
        {
            if (counts[v] == 0 || starts[v] == 0xFFFFFFFFu)
                continue;
            ASSERT_LE(size_t(starts[v]) + counts[v], lists.size()) << v;
            listed += counts[v];
            longest = std::max<size_t>(longest, counts[v]);
            for (UInt32 k = 1; k < counts[v]; ++k)
                unordered += UInt32(lists[starts[v] + k]) <= UInt32(lists[starts[v] + k - 1]) ? 1 : 0;
        }
        EXPECT_GT(listed, soup.instances.size() * 600);
        EXPECT_GT(longest, 4u);
        EXPECT_EQ(unordered, 0u) << "of " << listed << " entries";
    }
}

// Builds with too little room: voxels for bricks that want fine blocks (they fall back to one
// voxel each), and lists for a stream whose capacity, 64 triangles, sizes them while its large
// triangles touch many voxels (entries are dropped and rays pass through their triangles). What a
// build wanted comes back five frames later: the sixth build reports it once and has room, and
// every later one traces exactly.
TEST_F(BrickmapGL, ABuildShortOfRoomIsReportedOnceAndTheNextOnesGrow)
{
    struct Case
    {
        const char* name;
        UInt32 triangles;
        float size;
        UInt32 streamCapacity; // 0: as created
        float voxelCapacityScale;
        float voxelDensity;
        bool listsShort; // else the voxels
    };
    const Case cases[] = {{"voxels", 600, 0.06f, 0, 0.0f, 1000.0f, false}, {"lists", 16, 1.0f, 64, 2.0f, 2.4f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_brickmap.clear(), 0);
        ASSERT_EQ(m_stream.destroy(), 0);
        ASSERT_EQ(m_stream.create(), 0);
        if (c.streamCapacity != 0)
        {
            ASSERT_EQ(m_stream.m_triangleBuffer.create(c.streamCapacity), 0);
        }
        m_brickmap.m_voxelCapacityScale = c.voxelCapacityScale;
        m_brickmap.m_voxelDensity = c.voxelDensity;
        const TriangleSoup soup = makeSoup(c.triangles, c.size);
        LogCapture log;
        const auto reports = [&] {
            const std::vector<std::string> messages = log.messages();
            return std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
                return m.find("could not place every triangle") != std::string::npos;
            });
        };
        for (UInt32 frame = 0; frame < 8; ++frame)
        {
            SCOPED_TRACE(frame);
            captureAndBuild(soup.instances);
            const UInt32 fellBack = ReadBackBuffer<UInt32>(m_brickmap.m_voxelCounterBuffer)[1];
            const UInt32 listWanted = ReadBackBuffer<UInt32>(m_brickmap.m_voxelListCountBuffer)[0];
            const bool listsShort = listWanted > m_brickmap.m_voxelListBuffer.getCapacity();
            EXPECT_EQ(reports(), frame < 5 ? 0 : 1);
            EXPECT_EQ(c.listsShort ? listsShort : fellBack != 0, frame < 5) << fellBack << " bricks fell back, "
                                                                             << listWanted << " voxel-list entries wanted";
            if (frame >= 5)
                ExpectMatchesReference(soup.triangles, soup.rays, trace(soup.rays));
            else if (frame == 0 && c.listsShort)
            {
                const Traced traced = trace(soup.rays);
                UInt32 passedThrough = 0;
                for (size_t i = 0; i < soup.rays.size(); ++i)
                    passedThrough += traced.closest[i].m_shapeIndex == kRayMiss && TraceCpu(soup.triangles, soup.rays[i]);
                EXPECT_GT(passedThrough, 0u) << "rays that pass through unplaced triangles";
            }
            NextFrame();
        }
    }
    m_brickmap.m_voxelCapacityScale = 0.2f;
    m_brickmap.m_voxelDensity = 2.4f;
}

// A batch is rays [offset, offset + count) when a count is given, all of the ray buffer without;
// results land at the rays' own indices and nowhere else.
TEST_F(BrickmapGL, BatchRangesWriteOnlyTheirOwnResults)
{
    const MeshBlock cube = upload(CubePositions(), CubeIndices());
    captureAndBuild({MakeInstance(cube, CubeWorld())});
    UInt32 aimed = 0;
    std::vector<Ray> rays = BoxRays(CubeWorld(), 200, 0, aimed, 3);
    rays.resize(200);
    const Traced reference = trace(rays);

    struct Case
    {
        const char* name;
        UInt32 rayCount;    // elements of the ray buffer
        std::optional<UInt32> count;
        std::optional<UInt32> offset;
        UInt32 first, last; // the results written: [first, last)
    };
    const Case cases[] = {
        {"count 0", 200, 0u, std::nullopt, 0, 0},
        {"count 0 at offset 100", 200, 0u, 100u, 0, 0},
        {"count 50 at offset 100", 200, 50u, 100u, 100, 150},
        {"count 30", 200, 30u, std::nullopt, 0, 30},
        {"count past the rays", 200, 500u, 150u, 150, 200},
        {"no count, 100 rays", 100, std::nullopt, std::nullopt, 0, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StorageBuffer<Ray> rayBuffer;
        StorageBuffer<RayHit> hitBuffer;
        StorageBuffer<UInt32> anyBuffer, countBuffer, offsetBuffer;
        CreateBuffer(rayBuffer, std::vector<Ray>(rays.begin(), rays.begin() + c.rayCount));
        // Results buffers longer than the rays: threads past the rays must not write either.
        CreateBuffer(hitBuffer, std::vector<RayHit>(256, kSentinelHit));
        CreateBuffer(anyBuffer, std::vector<UInt32>(256, kSentinel));
        if (c.count)
            CreateBuffer(countBuffer, {*c.count});
        if (c.offset)
            CreateBuffer(offsetBuffer, {*c.offset});
        const BufferBase* count = c.count ? &countBuffer : nullptr;
        const BufferBase* offset = c.offset ? &offsetBuffer : nullptr;
        ASSERT_EQ(m_brickmap.intersectClosest(rayBuffer, hitBuffer, count, offset), 0);
        ASSERT_EQ(m_brickmap.intersectAny(rayBuffer, anyBuffer, count, offset), 0);
        const std::vector<RayHit> hits = ReadBackBuffer<RayHit>(hitBuffer);
        const std::vector<UInt32> any = ReadBackBuffer<UInt32>(anyBuffer);
        for (UInt32 i = 0; i < 256; ++i)
        {
            SCOPED_TRACE(i);
            if (i >= c.first && i < c.last)
            {
                EXPECT_EQ(std::memcmp(&hits[i], &reference.closest[i], sizeof(RayHit)), 0);
                EXPECT_EQ(any[i], reference.any[i]);
            }
            else
            {
                EXPECT_EQ(std::memcmp(&hits[i], &kSentinelHit, sizeof(RayHit)), 0);
                EXPECT_EQ(any[i], kSentinel);
            }
        }
    }
}

// Ignored shapes are passed through, whatever stands behind or before them; a mask shorter than
// the stream ignores nothing past its words. Forty cubes on a line cross a word boundary.
TEST_F(BrickmapGL, ClosestHitsPassThroughTheIgnoredShapes)
{
    const MeshBlock cube = upload(CubePositions(), CubeIndices());
    std::vector<RenderInstance> instances;
    for (int s = 0; s < 40; ++s)
        instances.push_back(MakeInstance(cube, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -2.0f * float(s)))));
    captureAndBuild(instances);
    // Along -z through every cube, off the faces' diagonals; cube s is met at 4.5 + 2s.
    StorageBuffer<Ray> rays;
    CreateBuffer(rays, {Ray{glm::vec3(0.1f, 0.2f, 5.0f), 0.0f, glm::vec3(0.0f, 0.0f, -1.0f), 200.0f}});

    struct Case
    {
        const char* name;
        std::vector<UInt32> words;
        UInt32 hitShape; // kRayMiss: nothing met
    };
    const Case cases[] = {
        {"none", {0u, 0u}, 0},
        {"no words", {}, 0},
        {"a shape behind the first", {1u << 5, 0u}, 0},
        {"shapes 0 to 33", {~0u, 3u}, 34},
        {"one word: shapes 0 to 31", {~0u}, 32},
        {"every shape", {~0u, ~0u}, kRayMiss},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const BufferRange ignored = RenderInterface::AllocateConstantBuffer<UInt32>(UInt32(c.words.size()));
        if (!c.words.empty())
        {
            ASSERT_NE(ignored.getMappedData(), nullptr);
            std::memcpy(ignored.getMappedData(), c.words.data(), c.words.size() * 4);
        }
        StorageBuffer<RayHit> hits;
        CreateBuffer(hits, {kSentinelHit});
        ASSERT_EQ(m_brickmap.intersectClosestIgnoring(rays, hits, nullptr, nullptr, ignored), 0);
        const RayHit hit = ReadBackBuffer<RayHit>(hits)[0];
        EXPECT_EQ(hit.m_shapeIndex, c.hitShape);
        if (c.hitShape != kRayMiss)
        {
            EXPECT_NEAR(hit.m_distance, 4.5f + 2.0f * float(c.hitShape), 1e-4f);
        }
    }
}

TEST_F(BrickmapGL, TracesOnlyBetweenABuildAndAClear)
{
    const MeshBlock cube = upload(CubePositions(), CubeIndices());
    StorageBuffer<Ray> rays;
    StorageBuffer<RayHit> hits;
    CreateBuffer(rays, {MakeRay(glm::vec3(0, 0, 5), glm::vec3(0.0f))});
    CreateBuffer(hits, {kSentinelHit});
    const auto expectRefused = [&] {
        LogCapture log;
        EXPECT_EQ(m_brickmap.intersectClosest(rays, hits, nullptr, nullptr), ERROR_CODE_INVALID_OPERATION);
        EXPECT_TRUE(log.contains("The brickmap was not built properly, cannot trace the rays!"));
        EXPECT_EQ(std::memcmp(&ReadBackBuffer<RayHit>(hits)[0], &kSentinelHit, sizeof(RayHit)), 0);
    };
    expectRefused();
    EXPECT_EQ(m_brickmap.getMemoryUsage(), 0u);

    captureAndBuild({MakeInstance(cube, glm::mat4(1.0f))});
    EXPECT_GT(m_brickmap.getMemoryUsage(), 0u);
    ASSERT_EQ(m_brickmap.intersectClosest(rays, hits, nullptr, nullptr), 0);
    EXPECT_NEAR(ReadBackBuffer<RayHit>(hits)[0].m_distance, 4.5f, 1e-5f);

    EXPECT_EQ(m_brickmap.clear(), 0);
    EXPECT_EQ(m_brickmap.clear(), 0);
    EXPECT_EQ(m_brickmap.getMemoryUsage(), 0u);
    CreateBuffer(hits, {kSentinelHit});
    expectRefused();
}

// A capture that found no instance traces nothing and misses everything; so does one whose
// instances have no triangles, traced through an empty grid.
TEST_F(BrickmapGL, EmptyCapturesGiveMissesForEveryRay)
{
    const MeshBlock empty = upload(CubePositions(), {});
    UInt32 aimed = 0;
    const std::vector<Ray> rays = BoxRays(glm::mat4(1.0f), 60, 20, aimed, 4);
    for (const std::vector<RenderInstance>& instances :
         {std::vector<RenderInstance>{}, std::vector<RenderInstance>{MakeInstance(empty, glm::mat4(1.0f))}})
    {
        SCOPED_TRACE(instances.size());
        captureAndBuild(instances);
        EXPECT_EQ(m_stream.getShapeCount(), UInt32(instances.size()));
        const Traced traced = trace(rays);
        for (UInt32 i = 0; i < rays.size(); ++i)
        {
            EXPECT_EQ(traced.closest[i].m_shapeIndex, kRayMiss) << i;
            EXPECT_EQ(traced.closest[i].m_distance, -1.0f) << i;
            EXPECT_EQ(traced.any[i], UInt32(RAY_NOT_OCCLUDED)) << i;
        }
    }
}

// Failing passes put every switch back as they found it and leave the structure's state alone.
TEST_F(BrickmapGL, FailuresRestoreTheSwitchesAndKeepTheLastBuild)
{
    const MeshBlock cube = upload(CubePositions(), CubeIndices());
    captureAndBuild({MakeInstance(cube, glm::mat4(1.0f))});
    StorageBuffer<Ray> rays;
    StorageBuffer<RayHit> hits;
    StorageBuffer<UInt32> count;
    CreateBuffer(rays, {MakeRay(glm::vec3(0, 0, 5), glm::vec3(0.0f))});
    CreateBuffer(hits, {kSentinelHit});
    CreateBuffer(count, {1u});

    ContextSwitch* const switches[] = {&Programs::g_occlusionQuerySwitch, &Programs::g_hasCountSwitch,
                                       &Programs::g_hasOffsetSwitch, &Programs::g_isIrregularSwitch,
                                       &Programs::g_hasIgnoredShapesSwitch};
    for (const bool before : {false, true})
    {
        SCOPED_TRACE(before);
        for (ContextSwitch* s : switches)
            s->m_enabled = before;
        {
            LogCapture log;
            const ScopedContextSwitch broken(g_breakEntrySwitch, true);
            EXPECT_NE(m_brickmap.intersectClosest(rays, hits, &count, nullptr), 0);
            EXPECT_NE(m_brickmap.intersectAny(rays, hits, nullptr, nullptr), 0);
            EXPECT_NE(m_brickmap.intersectClosestIgnoring(rays, hits, &count, nullptr,
                                                          RenderInterface::AllocateConstantBuffer<UInt32>(1)),
                      0);
            EXPECT_NE(m_brickmap.build(m_stream), 0);
            EXPECT_TRUE(log.contains("`traceRays(rays, hits, count, offset)' failed"));
        }
        for (ContextSwitch* s : switches)
            EXPECT_EQ(s->m_enabled, before) << s->m_name;
        EXPECT_EQ(m_brickmap.m_builtTriangleStream, &m_stream);
        EXPECT_EQ(RenderInterface::s_program, nullptr);
        EXPECT_EQ(std::memcmp(&ReadBackBuffer<RayHit>(hits)[0], &kSentinelHit, sizeof(RayHit)), 0);
    }
    for (ContextSwitch* s : switches)
        s->m_enabled = false;
}

// Every kernel of the five programs, in every variant the passes use, compiles and links within
// llvmpipe's limits (16 storage blocks per stage).
TEST_F(BrickmapGL, EveryKernelVariantCompiles)
{
    struct Entry
    {
        Program* program;
        Kernel* kernel;
    };
    const Entry build[] = {
        {&Programs::g_triangleCaptureProgram, Programs::GetKernelAllocateTriangleBlocks()},
        {&Programs::g_triangleCaptureProgram, Programs::GetKernelCheckForTriangleStreamOverflow()},
        {&Programs::g_triangleCaptureProgram, Programs::GetKernelReduceBounds()},
        {&Programs::g_triangleCaptureProgram, Programs::GetKernelResolveTriangleStream()},
        {&Programs::g_brickmapProgram, Programs::GetKernelWriteArgs()},
        {&Programs::g_brickmapProgram, Programs::GetKernelWriteVoxelConfig()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelClearBricks()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelWriteReferences()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelWriteBricks()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelAllocateVoxels()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelClearVoxels()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelWriteVoxels()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelAllocateTriangleLists()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelWriteTriangleLists()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelSortTriangleLists()},
        {&Programs::g_brickmapBuildProgram, Programs::GetKernelWriteBuildNeeds()},
        {&Programs::g_brickmapOptimizeProgram, Programs::GetKernelWriteCells()},
    };
    LogCapture log;
    for (const bool irregular : {false, true})
    {
        const ScopedContextSwitch isIrregular(Programs::g_isIrregularSwitch, irregular);
        for (const Entry& entry : build)
            EXPECT_NE(entry.program->getCompiledComputeProgram(entry.kernel).m_program, 0u)
                << entry.program->m_name << " " << entry.kernel->m_name << (irregular ? " IS_IRREGULAR" : "");
        for (UInt32 variant = 0; variant < 8; ++variant)
        {
            const ScopedContextSwitch occlusion(Programs::g_occlusionQuerySwitch, (variant & 1) != 0);
            const ScopedContextSwitch hasCount(Programs::g_hasCountSwitch, (variant & 2) != 0);
            const ScopedContextSwitch hasOffset(Programs::g_hasOffsetSwitch, (variant & 4) != 0);
            for (Kernel* kernel : {Programs::GetKernelTraceRays(), Programs::GetKernelFillWithMisses()})
                EXPECT_NE(Programs::g_brickmapTraceProgram.getCompiledComputeProgram(kernel).m_program, 0u)
                    << kernel->m_name << " variant " << variant << (irregular ? " IS_IRREGULAR" : "");
        }
        // Ignored shapes: closest hits of a counted batch, as the scatter traces.
        const ScopedContextSwitch hasCount(Programs::g_hasCountSwitch, true);
        const ScopedContextSwitch hasIgnoredShapes(Programs::g_hasIgnoredShapesSwitch, true);
        for (Kernel* kernel : {Programs::GetKernelTraceRays(), Programs::GetKernelFillWithMisses()})
            EXPECT_NE(Programs::g_brickmapTraceProgram.getCompiledComputeProgram(kernel).m_program, 0u)
                << kernel->m_name << " HAS_IGNORED_SHAPES" << (irregular ? " IS_IRREGULAR" : "");
    }
    {
        const ScopedContextSwitch heatmap(Programs::g_drawHeatmapSwitch, true);
        EXPECT_NE(Programs::g_brickmapTraceProgram.getCompiledComputeProgram(Programs::GetKernelTraceRays()).m_program, 0u);
    }
    EXPECT_NE(Programs::g_triangleCaptureProgram.getCompiledGraphicsProgram(Programs::GetKernelCaptureTriangles()).m_program,
              0u);
    EXPECT_EQ(log.failureCount(), 0u);
}
