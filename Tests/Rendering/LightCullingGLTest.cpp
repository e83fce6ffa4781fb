// The tiled light culling on the driver, from gathered lights and a real depth pre-pass: the
// per-tile lists and z-bins of three point lights over a floor against a CPU reference in every
// variant of z-bins and depth bounds, the directional light in every tile, saturation at the
// per-tile maximum, and a frame without lights.

#include "Framework/Rendering/GeometryBufferProgram.h"

#include "Rendering/LightsFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace LightCullingGLTest
{
namespace
{
// Not multiples of 16: the right column and the top row of tiles are partial.
constexpr UInt32 kWidth = 72;
constexpr UInt32 kHeight = 56;
constexpr UInt32 kTile = 16;
constexpr UInt32 kZBins = 8192;
constexpr UInt32 kEmptyZBin = 0x0000FFFFu;

using LightSet = std::set<UInt32>;

struct TileLists
{
    std::vector<UInt32> counts;
    std::vector<LightSet> lights;
};

// The camera looks down at a floor 16 units square from (0, 3, 6); the floor ends below the top
// of the image, so the top tiles see nothing.
class LightCulling : public ZorvaTest::LightsFixture
{
protected:
    void SetUp() override
    {
        startEngine(kWidth, kHeight);
        setCamera({0.0f, 3.0f, 6.0f}, {0.0f, 0.0f, -2.0f}, float(kWidth) / float(kHeight));
        addInstance(m_scene->createPlaneMesh(1), glm::scale(glm::mat4(1.0f), glm::vec3(8.0f, 1.0f, 8.0f)));
        m_onFloorLeft = addLight(Light::LIGHT_TYPE_POINT, {-1.5f, 0.5f, -1.0f}, 2.0f).m_id;
        m_onFloorRight = addLight(Light::LIGHT_TYPE_POINT, {1.5f, 0.8f, -3.0f}, 2.5f).m_id;
        // Between the camera and the floor, reaching no geometry.
        m_floating = addLight(Light::LIGHT_TYPE_POINT, {0.0f, 2.3f, 3.0f}, 1.0f).m_id;
    }

    void cull()
    {
        newFrame();
        drawDepth();
        ASSERT_EQ(GeometryBuffer::GatherLights(*m_scene), 0);
        if (GeometryBuffer::s_lightCount != 0)
        {
            ASSERT_EQ(GeometryBuffer::WriteLightRecords(), 0);
        }
        ASSERT_EQ(GeometryBuffer::CullLights(), 0);
        glFinish();
    }

    UInt32 indexOf(UInt32 lightId) const
    {
        for (UInt32 a = 0; a < GeometryBuffer::s_lightCount; ++a)
            if (GeometryBuffer::s_lights[a].m_light->m_id == lightId)
                return a;
        return ~0u;
    }

    static TileLists readLists()
    {
        TileLists lists;
        lists.counts = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_tileBuffer);
        const std::vector<UInt32> slots = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_lightListBuffer);
        const UInt32 max = GeometryBuffer::GetLightListSlotCount();
        for (UInt32 t = 0; t < lists.counts.size(); ++t)
        {
            LightSet set;
            for (UInt32 i = 0; i < std::min(lists.counts[t], max); ++i)
                set.insert(slots[size_t(t) * max + i]);
            EXPECT_EQ(set.size(), std::min(lists.counts[t], max)) << "tile " << t << " lists a light twice";
            lists.lights.push_back(set);
        }
        return lists;
    }

    UInt32 m_onFloorLeft = 0, m_onFloorRight = 0, m_floating = 0;
};

// What correct culling must list and what it may list, from the depth image and the frame's
// cull records: a tile must list every light whose sphere holds a point of its geometry, and may
// list only lights whose sphere reaches its frustum within the depth range it is culled against.
// Margins of a few percent keep float differences on a boundary out of it.
struct CullingReference
{
    std::vector<LightSet> required, allowed;

    CullingReference(bool depthBounds)
    {
        const Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
        const glm::dmat4 inverse(view.m_projectionInverse);
        const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
        const std::vector<float> depth =
            ZorvaTest::ReadBackTextureTexels(GeometryBuffer::s_buffers[GBUFFER_DEPTH], GL_DEPTH_COMPONENT, 1);
        const auto unproject = [&](double x, double y, double z) {
            const glm::dvec4 p = inverse * glm::dvec4(x / width * 2.0 - 1.0, y / height * 2.0 - 1.0, z, 1.0);
            return glm::dvec3(p) / p.w;
        };
        const glm::uvec2 tiles = GeometryBuffer::s_tileCount;
        const glm::vec2 nearFar(s_currentCamera.m_near, s_currentCamera.m_far);
        for (UInt32 ty = 0; ty < tiles.y; ++ty)
            for (UInt32 tx = 0; tx < tiles.x; ++tx)
            {
                std::vector<glm::dvec3> points;
                for (UInt32 y = ty * kTile; y < std::min((ty + 1) * kTile, height); ++y)
                    for (UInt32 x = tx * kTile; x < std::min((tx + 1) * kTile, width); ++x)
                        if (const float d = depth[size_t(y) * width + x]; d < 1.0f)
                            points.push_back(unproject(x + 0.5, y + 0.5, d * 2.0 - 1.0));
                double low = nearFar.x, high = nearFar.y;
                if (depthBounds)
                {
                    low = 1e30, high = -1e30;
                    for (const glm::dvec3& p : points)
                        low = std::min(low, -p.z), high = std::max(high, -p.z);
                }
                // The side planes of the whole tile, through the eye.
                const glm::dvec2 corners[4] = {{tx * kTile, ty * kTile},
                                               {(tx + 1) * kTile, ty * kTile},
                                               {(tx + 1) * kTile, (ty + 1) * kTile},
                                               {tx * kTile, (ty + 1) * kTile}};
                const glm::dvec3 centre = unproject((tx + 0.5) * kTile, (ty + 0.5) * kTile, 1.0);
                LightSet required, allowed;
                for (UInt32 a = 0; a < GeometryBuffer::s_lightCount; ++a)
                {
                    const LightEntry& entry = GeometryBuffer::s_lights[a];
                    const glm::dvec3 c(entry.m_position[0], entry.m_position[1], entry.m_position[2]);
                    const double r = entry.m_radius;
                    if (r == 0.0)
                    {
                        required.insert(a);
                        allowed.insert(a);
                        continue;
                    }
                    for (const glm::dvec3& p : points)
                        if (glm::distance(p, c) < 0.98 * r)
                        {
                            required.insert(a);
                            break;
                        }
                    const double reach = 1.02 * r + 0.01;
                    bool touches = -c.z + reach >= low && -c.z - reach <= high;
                    for (int e = 0; e < 4 && touches; ++e)
                    {
                        const glm::dvec3 a0 = unproject(corners[e].x, corners[e].y, 1.0);
                        const glm::dvec3 a1 = unproject(corners[(e + 1) % 4].x, corners[(e + 1) % 4].y, 1.0);
                        glm::dvec3 normal = glm::normalize(glm::cross(a0, a1));
                        if (glm::dot(normal, centre) < 0.0)
                            normal = -normal;
                        touches = glm::dot(normal, c) >= -reach;
                    }
                    if (touches)
                        allowed.insert(a);
                }
                this->required.push_back(required);
                this->allowed.push_back(allowed);
            }
    }
};

void ExpectListsWithin(const TileLists& lists, const CullingReference& reference, const char* variant)
{
    ASSERT_EQ(lists.lights.size(), reference.required.size()) << variant;
    for (size_t t = 0; t < lists.lights.size(); ++t)
    {
        for (const UInt32 a : reference.required[t])
            EXPECT_TRUE(lists.lights[t].count(a)) << variant << ": tile " << t << " misses light " << a;
        for (const UInt32 a : lists.lights[t])
            EXPECT_TRUE(reference.allowed[t].count(a)) << variant << ": tile " << t << " lists light " << a;
    }
}

// The z-bins hold, for each slice of view distance, a range of light indices that covers every
// light reaching well into the slice and ends on lights that reach near it.
void ExpectZBins(const std::vector<UInt32>& zBins)
{
    ASSERT_EQ(zBins.size(), kZBins);
    const double n = s_currentCamera.m_near, f = s_currentCamera.m_far, bin = (f - n) / kZBins;
    std::vector<LightSet> required(kZBins), allowed(kZBins);
    for (UInt32 a = 0; a < GeometryBuffer::s_lightCount; ++a)
    {
        const LightEntry& entry = GeometryBuffer::s_lights[a];
        const double z = -entry.m_position[2], r = entry.m_radius;
        const double lo = r == 0.0 ? 0.0 : (z - r - n) / bin, hi = r == 0.0 ? kZBins : (z + r - n) / bin;
        for (Int64 b = std::max<Int64>(0, Int64(lo) - 1); b <= std::min<Int64>(kZBins - 1, Int64(hi) + 1); ++b)
        {
            allowed[size_t(b)].insert(a);
            if (double(b) > lo + 1.0 && double(b) < hi - 1.0)
                required[size_t(b)].insert(a);
        }
    }
    for (UInt32 b = 0; b < kZBins; ++b)
    {
        const UInt32 first = zBins[b] & 0xFFFFu, last = zBins[b] >> 16;
        if (first > last)
        {
            EXPECT_TRUE(required[b].empty()) << "bin " << b << " is empty";
            EXPECT_EQ(zBins[b], kEmptyZBin) << "bin " << b;
            continue;
        }
        EXPECT_TRUE(allowed[b].count(first) && allowed[b].count(last)) << "bin " << b << ": " << first << "-" << last;
        for (const UInt32 a : required[b])
            EXPECT_TRUE(a >= first && a <= last) << "bin " << b << " leaves out light " << a;
    }
}
} // namespace

// The switches select the dispatches: with depth bounds off the bounds buffer is not written and
// tiles are culled against the whole depth range; with z-bins off the z-bin buffer is not written.
TEST_F(LightCulling, ListsMatchTheReferenceInEverySwitchVariant)
{
    for (const bool depthBounds : {true, false})
        for (const bool zBins : {true, false})
        {
            const std::string variant = std::string(depthBounds ? "bounds" : "no bounds") + ", " +
                                        (zBins ? "z-bins" : "no z-bins");
            GeometryBuffer::s_hasDepthBounds = depthBounds;
            GeometryBuffer::s_hasZBins = zBins;
            const std::vector<glm::vec2> staleBounds(GeometryBuffer::s_depthBoundsBuffer.getCapacity(), glm::vec2(-7.0f));
            const std::vector<UInt32> staleBins(kZBins, 0xABCDABCDu);
            glNamedBufferSubData(GeometryBuffer::s_depthBoundsBuffer.m_buffer, 0, GLsizeiptr(staleBounds.size() * 8),
                                 staleBounds.data());
            glNamedBufferSubData(GeometryBuffer::s_zBinBuffer.m_buffer, 0, GLsizeiptr(kZBins * 4), staleBins.data());

            cull();
            ASSERT_EQ(GeometryBuffer::s_lightCount, 3u) << variant;
            const TileLists lists = readLists();
            ExpectListsWithin(lists, CullingReference(depthBounds), variant.c_str());

            // The floating light covers tiles on screen but lies in front of all their geometry.
            const UInt32 floating = indexOf(m_floating);
            const size_t floatingTiles = std::count_if(lists.lights.begin(), lists.lights.end(),
                                                       [&](const LightSet& set) { return set.count(floating) != 0; });
            if (depthBounds)
                EXPECT_EQ(floatingTiles, 0u) << variant;
            else
                EXPECT_GE(floatingTiles, 4u) << variant;

            const std::vector<UInt32> zBinWords = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_zBinBuffer);
            if (zBins)
                ExpectZBins(zBinWords);
            else
                EXPECT_EQ(zBinWords, staleBins) << variant;
            const std::vector<glm::vec2> bounds = ZorvaTest::ReadBackBuffer<glm::vec2>(GeometryBuffer::s_depthBoundsBuffer);
            if (!depthBounds)
                EXPECT_EQ(bounds, staleBounds) << variant;
            else
            {
                // The top row sees no floor: an empty range there.
                const glm::uvec2 tiles = GeometryBuffer::s_tileCount;
                const glm::vec2 top = bounds[size_t(tiles.y - 1) * tiles.x];
                EXPECT_GT(top.x, top.y) << variant;
                EXPECT_TRUE(lists.lights[size_t(tiles.y - 1) * tiles.x].empty()) << variant;
            }
        }
}

// Each tile's bounds are the nearest and farthest view distance of its own pixels' geometry, as
// the depth image gives them, also in a right column and top row of odd width.
void ExpectDepthBoundsOfEveryTile(const char* variant)
{
    const glm::dmat4 inverse(Rendering::Internal::ViewConstants::GetInstance().m_projectionInverse);
    const UInt32 width = GeometryBuffer::GetBufferWidth(), height = GeometryBuffer::GetBufferHeight();
    const std::vector<float> depth =
        ZorvaTest::ReadBackTextureTexels(GeometryBuffer::s_buffers[GBUFFER_DEPTH], GL_DEPTH_COMPONENT, 1);
    const std::vector<glm::vec2> bounds = ZorvaTest::ReadBackBuffer<glm::vec2>(GeometryBuffer::s_depthBoundsBuffer);
    const glm::uvec2 tiles = GeometryBuffer::s_tileCount;
    ASSERT_GE(bounds.size(), size_t(tiles.x) * tiles.y);
    size_t withGeometry = 0;
    for (UInt32 ty = 0; ty < tiles.y; ++ty)
        for (UInt32 tx = 0; tx < tiles.x; ++tx)
        {
            double low = 1e30, high = -1e30;
            for (UInt32 y = ty * kTile; y < std::min((ty + 1) * kTile, height); ++y)
                for (UInt32 x = tx * kTile; x < std::min((tx + 1) * kTile, width); ++x)
                    if (const float d = depth[size_t(y) * width + x]; d < 1.0f)
                    {
                        const glm::dvec4 p = inverse * glm::dvec4(0.0, 0.0, d * 2.0 - 1.0, 1.0);
                        low = std::min(low, -p.z / p.w), high = std::max(high, -p.z / p.w);
                    }
            const glm::vec2 written = bounds[size_t(ty) * tiles.x + tx];
            if (low > high)
            {
                EXPECT_GT(written.x, written.y) << variant << ": tile " << tx << ", " << ty << " is empty";
                continue;
            }
            ++withGeometry;
            EXPECT_NEAR(written.x, low, 1e-4 * low) << variant << ": tile " << tx << ", " << ty;
            EXPECT_NEAR(written.y, high, 1e-4 * high) << variant << ": tile " << tx << ", " << ty;
        }
    EXPECT_GT(withGeometry, size_t(tiles.x)) << variant;
}

TEST_F(LightCulling, DepthBoundsAreTheNearestAndFarthestGeometryOfEachTile)
{
    cull();
    ExpectDepthBoundsOfEveryTile("72 x 56");
}

// The same scene in an image of odd width and height.
class LightCullingOddSize : public LightCulling
{
protected:
    void SetUp() override
    {
        startEngine(kWidth - 1, kHeight - 1);
        setCamera({0.0f, 3.0f, 6.0f}, {0.0f, 0.0f, -2.0f}, float(kWidth - 1) / float(kHeight - 1));
        addInstance(m_scene->createPlaneMesh(1), glm::scale(glm::mat4(1.0f), glm::vec3(8.0f, 1.0f, 8.0f)));
        addLight(Light::LIGHT_TYPE_POINT, {-1.5f, 0.5f, -1.0f}, 2.0f); // without lights nothing is culled
    }
};

TEST_F(LightCullingOddSize, DepthBoundsAreTheNearestAndFarthestGeometryOfEachTile)
{
    cull();
    ExpectDepthBoundsOfEveryTile("71 x 55");
}

// Lighting shades a directional light only where it is listed: it is in every tile, also in the
// tiles without geometry and with depth bounds on.
TEST_F(LightCulling, ListsADirectionalLightInEveryTile)
{
    addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 0.0f, glm::normalize(glm::vec3(0.2f, -1.0f, 0.1f)));
    cull();
    ASSERT_EQ(GeometryBuffer::s_lightCount, 4u);
    const TileLists lists = readLists();
    const UInt32 directional = 0; // sorts at 0, before every light in front of the camera
    EXPECT_EQ(GeometryBuffer::s_lights[directional].m_light->m_type, Light::LIGHT_TYPE_DIRECTIONAL);
    for (size_t t = 0; t < lists.lights.size(); ++t)
        EXPECT_TRUE(lists.lights[t].count(directional)) << "tile " << t;
    ExpectListsWithin(lists, CullingReference(true), "with a directional light");
    ExpectZBins(ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_zBinBuffer));
}

// A tile with more lights than its list holds keeps the nearest that fit, whichever appends came
// first; a maximum of 0 from the root node still leaves one slot per tile.
TEST_F(LightCulling, SaturatesAtThePerTileMaximum)
{
    addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 0.0f, glm::vec3(0.0f, -1.0f, 0.0f));
    cull();
    const TileLists full = readLists();
    size_t crowded = 0;
    for (const UInt32 maximum : {2u, 0u})
    {
        GeometryBuffer::s_maxLightCountPerTile = maximum;
        GeometryBuffer::s_allocFlags |= GeometryBuffer::ALLOC_FLAG_TILE_BUFFERS;
        ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
        const UInt32 slots = std::max(maximum, 1u);
        const glm::uvec2 tiles = GeometryBuffer::s_tileCount;
        ASSERT_EQ(GeometryBuffer::s_lightListBuffer.getCapacity(), tiles.x * tiles.y * slots);
        cull();
        const TileLists saturated = readLists();
        for (size_t t = 0; t < full.counts.size(); ++t)
        {
            // Light indices are front to back: the nearest are the smallest.
            const LightSet nearest(full.lights[t].begin(),
                                   std::next(full.lights[t].begin(), std::min<ptrdiff_t>(full.lights[t].size(), slots)));
            EXPECT_EQ(saturated.lights[t], nearest) << "maximum " << maximum << ", tile " << t;
            EXPECT_EQ(saturated.counts[t], nearest.size()) << "maximum " << maximum << ", tile " << t;
            crowded += full.counts[t] > slots;
        }
    }
    EXPECT_GT(crowded, 0u) << "no tile had more lights than its list holds";
}

// A wide image of four blocks of tiles facing a wall: the light around the camera reaches every
// block and makes its work items block by block, while a farther small light at the right makes
// its only item at once, so it tends to reach their shared tiles first. A list of one keeps the
// nearer light all the same.
class WideLightCulling : public LightCulling
{
protected:
    void SetUp() override
    {
        startEngine(512, 32);
        setCamera({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, 16.0f);
        addInstance(m_scene->createPlaneMesh(1),
                    glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -10.0f)) *
                        glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1.0f, 0.0f, 0.0f)) *
                        glm::scale(glm::mat4(1.0f), glm::vec3(200.0f, 1.0f, 200.0f)));
        m_around = addLight(Light::LIGHT_TYPE_POINT, {-11.0f, 0.0f, -10.0f}, 80.0f).m_id;
        m_right = addLight(Light::LIGHT_TYPE_POINT, {55.0f, 0.0f, -9.5f}, 1.0f).m_id;
    }

    UInt32 m_around = 0, m_right = 0;
};

TEST_F(WideLightCulling, AFullListKeepsTheNearestLights)
{
    GeometryBuffer::s_maxLightCountPerTile = 1;
    GeometryBuffer::s_allocFlags |= GeometryBuffer::ALLOC_FLAG_TILE_BUFFERS;
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    cull();
    ASSERT_EQ(indexOf(m_around), 0u);
    ASSERT_EQ(indexOf(m_right), 1u);
    const TileLists lists = readLists();
    const CullingReference reference(true);
    size_t shared = 0;
    for (size_t t = 0; t < lists.lights.size(); ++t)
    {
        if (!reference.required[t].count(1))
            continue;
        ++shared;
        EXPECT_EQ(lists.lights[t], LightSet{0}) << "tile " << t;
    }
    EXPECT_GT(shared, 0u) << "the small light reaches no tile";
}

// A work list too short for the frame's items (a light and a block of tiles each; here one block,
// four lights) drops items and with them lights from tiles. The number of items the frame wanted
// comes back five frames later: one report, and the list grows to hold them.
TEST_F(LightCulling, AWorkListThatOverflowsIsReportedOnceAndGrows)
{
    addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 0.0f, glm::vec3(0.0f, -1.0f, 0.0f));
    GeometryBuffer::s_cullingCapacity = 2;
    const auto nextFrame = [] {
        RenderInterface::EndFrame();
        ++ZorvaTest::GetTestApplication().m_frameIndex;
        RenderInterface::BeginFrame();
        GeometryBuffer::RewindScratchArrays();
    };
    const auto countReports = [](const ZorvaTest::LogCapture& log) {
        const std::vector<std::string> messages = log.messages();
        return std::count_if(messages.begin(), messages.end(),
                             [](const std::string& message) { return message.find("work list needed") != std::string::npos; });
    };
    ZorvaTest::LogCapture log;
    for (UInt32 frame = 0; frame < 5; ++frame)
    {
        cull();
        LightSet listed;
        for (const LightSet& set : readLists().lights)
            listed.insert(set.begin(), set.end());
        EXPECT_LE(listed.size(), 2u) << "frame " << frame << ": only two items fit";
        EXPECT_EQ(countReports(log), 0) << "frame " << frame;
        nextFrame();
    }
    cull();
    ASSERT_EQ(GeometryBuffer::s_lightCount, 4u);
    EXPECT_EQ(countReports(log), 1);
    EXPECT_TRUE(log.contains("but held 2")) << "the report names the capacity";
    EXPECT_GE(GeometryBuffer::s_cullingCapacity, 4u);
    for (UInt32 frame = 6; frame < 12; ++frame)
    {
        nextFrame();
        cull();
        ExpectListsWithin(readLists(), CullingReference(true), "grown list");
    }
    EXPECT_EQ(countReports(log), 1) << "the frames culled before the growth wanted no more";
}

// Without lights only the tile words are cleared; the lists are left as they were.
TEST_F(LightCulling, WithoutLightsOnlyClearsTheTileWords)
{
    cull();
    for (UInt32 i = 0; i < m_scene->m_lights.m_count; ++i)
        m_scene->m_lights.m_objects[i].m_color = glm::vec3(0.0f);
    const std::vector<UInt32> lists = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_lightListBuffer);
    const std::vector<UInt32> lit = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_tileBuffer);
    ASSERT_GT(*std::max_element(lit.begin(), lit.end()), 0u);
    const UInt32 dispatches = RenderInterface::s_frameWork.m_dispatches;
    cull();
    EXPECT_EQ(GeometryBuffer::s_lightCount, 0u);
    EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches, dispatches + 1);
    const std::vector<UInt32> tiles = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_tileBuffer);
    EXPECT_EQ(tiles, std::vector<UInt32>(tiles.size(), 0u));
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_lightListBuffer), lists);
}
} // namespace LightCullingGLTest
