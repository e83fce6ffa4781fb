// The particle volume on llvmpipe: the tiles and density of a cluster against a CPU reference of
// the same splat and blur, the buffers' sizes, the read-back ring and the capacity cap.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticleVolume.h"

#include "Support/LogCapture.h"

#include <glm/glm.hpp>

#include <cmath>
#include <map>
#include <random>
#include <set>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
// One unit of density in the integer splat: a weight of 0.125 is stored as 128.
constexpr float kFixedPoint = 1024.0f;

// The volume a build makes, computed on the CPU: cells of the snapped bounds, the tiles the
// particles' splats touch, the splat in fixed point and the three normalised blur passes over
// those tiles.
struct ReferenceVolume
{
    glm::vec3 min{0.0f};
    glm::ivec3 tiles{0};
    std::set<int> occupied;           // tile-map entries
    std::map<int, float> density;     // cell (linear over cells) -> blurred density

    // Needs at least one point, because low and high start inverted and are only brought into
    // range by the loop over the points.
    ReferenceVolume(const std::vector<glm::vec3>& points, float cellSize, float falloff)
    {
        // A tile is 4 cells wide on each axis, so it holds 64 cells.
        const float edge = cellSize * 4.0f;
        glm::vec3 low(1e30f), high(-1e30f);
        for (const glm::vec3& p : points)
            low = glm::min(low, p), high = glm::max(high, p);
        // Snaps the bounds to whole tiles. With cells of 0.1 the edge is 0.4: a low of 0.25 gives
        // tile 0, a high of 0.75 gives tile 1, and the + 1 below makes that 2 tiles, or 8 cells,
        // per axis.
        const glm::vec3 first = glm::floor(low / edge);
        min = first * edge;
        tiles = glm::ivec3(glm::floor(high / edge) - first + 1.0f);
        const glm::ivec3 cells = tiles * 4;
        std::map<int, UInt32> splat;
        for (const glm::vec3& p : points)
        {
            // Cell centres lie at half steps, hence the - 0.5. A point 0.28 from min with cells of
            // 0.1 gives 2.3, so cell 2 gets weight 0.7 and cell 3 gets 0.3 on that axis.
            const glm::vec3 c = (p - min) / cellSize - 0.5f;
            const glm::vec3 base = glm::floor(c), f = c - base;
            for (int k = 0; k < 8; ++k)
            {
                // The three low bits of k choose the lower or upper cell on x, y and z, which
                // visits all 8 neighbours.
                const glm::ivec3 o(k & 1, (k >> 1) & 1, (k >> 2) & 1);
                const glm::ivec3 cell = glm::ivec3(base) + o;
                // A point within half a cell of the border has neighbours outside the grid, such
                // as cell -1. Their share is dropped, not moved to another cell.
                if (glm::any(glm::lessThan(cell, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(cell, cells)))
                    continue;
                const glm::vec3 w = glm::mix(1.0f - f, f, glm::vec3(o));
                // The tile is marked before the weight is rounded, so it counts as occupied even
                // if this share becomes 0.
                occupied.insert(tileOf(cell));
                // Each share is rounded before it is added: 0.7 * 1024 = 716.8 becomes 717.
                // Integer sums do not depend on the order of the points.
                splat[cellIndex(cell)] += UInt32(w.x * w.y * w.z * kFixedPoint + 0.5f);
            }
        }
        std::map<int, float> source;
        for (const auto& [cell, value] : splat)
            source[cell] = float(value) / kFixedPoint;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Each axis writes to a fresh map, so a cell never reads a neighbour already blurred
            // in the same pass. The next axis then starts from this result.
            std::map<int, float> target;
            for (int tile : occupied)
                for (int local = 0; local < 64; ++local)
                {
                    // Within a tile x runs fastest, then y, then z: local 37 is (1, 1, 2).
                    const glm::ivec3 cell = tileCoordinates(tile) * 4 + glm::ivec3(local % 4, (local / 4) % 4, local / 16);
                    float sum = 0.0f, weights = 0.0f;
                    for (int d = -2; d <= 2; ++d)
                    {
                        glm::ivec3 at = cell;
                        at[axis] += d;
                        // With a falloff of 9 the exponent is just -d * d, so the weights are
                        // about 1, 0.368 and 0.018 for distances 0, 1 and 2.
                        const float x = float(d) / 3.0f, w = std::exp(-falloff * x * x);
                        // Added before the skip below, so a missing neighbour counts as zero
                        // density and the divisor stays the same, about 1.772 for a falloff of 9.
                        weights += w;
                        // The range checks must come before tileOf: dividing -1 by 4 gives 0, so
                        // an outside cell would pass for one in a valid tile.
                        if (glm::any(glm::lessThan(at, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(at, cells)) ||
                            !occupied.count(tileOf(at)))
                            continue;
                        const auto it = source.find(cellIndex(at));
                        sum += w * (it == source.end() ? 0.0f : it->second);
                    }
                    target[cellIndex(cell)] = sum / weights;
                }
            source = std::move(target);
        }
        density = std::move(source);
    }

    // Expects a cell inside the grid. With 2 tiles per axis, cell (5, 1, 6) lies in tile (1, 0,
    // 1), which is entry 5; tileCoordinates turns 5 back into (1, 0, 1).
    int tileOf(glm::ivec3 cell) const
    {
        const glm::ivec3 t = cell / 4;
        return (t.z * tiles.y + t.y) * tiles.x + t.x;
    }
    glm::ivec3 tileCoordinates(int tile) const { return {tile % tiles.x, (tile / tiles.x) % tiles.y, tile / (tiles.x * tiles.y)}; }
    // Linear over the whole grid, unlike the GPU density buffer, which is laid out in blocks of 64
    // cells per tile.
    int cellIndex(glm::ivec3 cell) const { return (cell.z * tiles.y * 4 + cell.y) * tiles.x * 4 + cell.x; }
};

// Draws points in a cube and keeps those inside the sphere, about half of them, until count is
// reached. The fixed seed makes a run repeatable.
std::vector<glm::vec3> Cluster(UInt32 count, glm::vec3 centre, float radius, UInt32 seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-radius, radius);
    std::vector<glm::vec3> points;
    while (points.size() < count)
    {
        const glm::vec3 offset(coordinate(random), coordinate(random), coordinate(random));
        if (glm::length(offset) <= radius)
            points.push_back(centre + offset);
    }
    return points;
}

// Overwrites ring slot `slot` with {x, y} on the GPU (the ring's storage is mapped for reading).
void WriteReadback(ParticleVolume& volume, UInt32 slot, UInt32 x, UInt32 y)
{
    const UInt32 words[2] = {x, y};
    GLuint temporary = 0;
    // The ring is not written directly; an 8-byte temporary buffer holds the words and the GPU
    // copies them over.
    glCreateBuffers(1, &temporary);
    glNamedBufferStorage(temporary, 8, words, 0);
    glCopyNamedBufferSubData(temporary, volume.m_asyncReadbackBuffers[slot].m_buffer, 0, 0, 8);
    glDeleteBuffers(1, &temporary);
    // Waits for the copy, so the next build finds the new words in the mapped memory.
    glFinish();
}

class ParticleVolumeGL : public ParticleGLFixture
{
};

TEST_F(ParticleVolumeGL, AClusterFillsItsTilesAsTheCpuReferenceDoes)
{
    ParticleBuffers& b = buffers();
    const std::vector<glm::vec3> points = Cluster(400, glm::vec3(0.5f), 0.3f, 7);
    SeedPoints(b, points);
    ParticleVolume volume;
    volume.m_cellSize = 0.1f;
    ASSERT_EQ(volume.buildVolume(b, 0xFFFFFFFF), 0);
    glFinish();

    // The cell size must equal m_cellSize above, and the 9.0 must match the falloff the volume
    // uses without being told.
    const ReferenceVolume reference(points, 0.1f, 9.0f);
    const ParticleVolumeBounds bounds = ReadFirst<ParticleVolumeBounds>(volume.m_volumeAABBBuffer);
    EXPECT_EQ(bounds.m_min, reference.min);
    EXPECT_EQ(glm::ivec3(bounds.m_tileCount), reference.tiles);
    EXPECT_EQ(bounds.m_cellSize, 0.1f);
    const UInt32 total = UInt32(reference.tiles.x * reference.tiles.y * reference.tiles.z);
    EXPECT_EQ(bounds.m_totalTileCount, total);

    // Reads the slot this build wrote: word 0 is the total number of tiles, word 1 the number of
    // occupied ones.
    const std::vector<UInt32> counters = ReadBackBuffer<UInt32>(volume.m_asyncReadbackBuffers[volume.m_readbackState.getWriteIndex()]);
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[0], total);
    EXPECT_EQ(counters[1], UInt32(reference.occupied.size()));

    const std::vector<UInt32> tiles = ReadBackBuffer<UInt32>(volume.m_volumeTileBuffer);
    const std::vector<float> density = ReadBackBuffer<float>(volume.m_volumeDensityBuffers[0]);
    std::set<UInt32> blocks;
    double inside = 0.0;
    for (int tile = 0; tile < int(total); ++tile)
    {
        const bool occupied = reference.occupied.count(tile) != 0;
        ASSERT_EQ(tiles[tile] != ParticleVolume::kEmptyTile, occupied) << "tile " << tile;
        if (!occupied)
            continue;
        // Together with the uniqueness check, this means the n occupied tiles use exactly the
        // blocks 0 to n - 1. Which tile gets which block is left open.
        ASSERT_LT(tiles[tile], reference.occupied.size());
        EXPECT_TRUE(blocks.insert(tiles[tile]).second) << "each tile its own block";
        for (int local = 0; local < 64; ++local)
        {
            const glm::ivec3 cell = reference.tileCoordinates(tile) * 4 + glm::ivec3(local % 4, (local / 4) % 4, local / 16);
            const float expected = reference.density.at(reference.cellIndex(cell));
            // The tile map gives the block, and the block's 64 cells follow one another in the
            // same x, y, z order as local.
            const float got = density[tiles[tile] * 64 + local];
            // The fixed part is about two steps of 1/1024, and the relative part allows 0.1
            // percent more: an expected 5 may be off by 0.007.
            EXPECT_NEAR(got, expected, 2e-3f + 1e-3f * expected) << "cell " << cell.x << "," << cell.y << "," << cell.z;
            inside += got;
        }
    }
    // Entries past the bounds stay empty; the density is where the particles are.
    for (UInt32 entry = total; entry < tiles.size(); ++entry)
        ASSERT_EQ(tiles[entry], ParticleVolume::kEmptyTile);
    // Each point spreads a total weight of about 1, so 400 points must leave more than 200 in the
    // tiles.
    EXPECT_GT(inside, 0.5 * double(points.size())) << "the blur keeps most of the mass inside the occupied tiles";
}

TEST_F(ParticleVolumeGL, BuffersStartAtTheirStartingSizesAndGrowFromTheReadBack)
{
    LogCapture log;
    ParticleBuffers& b = buffers();
    SeedPoints(b, Cluster(50, glm::vec3(0.0f), 0.2f, 1));
    ParticleVolume volume;
    // Nothing is allocated until the first build.
    EXPECT_EQ(volume.getByteSize(), 0u);
    ASSERT_EQ(volume.buildVolume(b, 0xFFFFFFFF), 0);
    EXPECT_EQ(volume.m_volumeAABBBuffer.getCapacity(), 1u);
    EXPECT_EQ(volume.m_volumeTileBuffer.getCapacity(), 49152u);
    EXPECT_EQ(volume.m_volumeDensityBuffers[0].getCapacity(), 786432u);
    EXPECT_EQ(volume.m_volumeDensityBuffers[1].getCapacity(), 786432u);
    // The sum is 6488096 bytes: the 32-byte bounds, the tile map and two density buffers of 4-byte
    // entries. The read-back ring is not counted.
    EXPECT_EQ(volume.getByteSize(), 32u + 4u * (49152u + 2u * 786432u));
    for (const auto& ring : volume.m_asyncReadbackBuffers)
        EXPECT_EQ(ring.getCapacity(), 2u);

    // Two builds in a frame step the ring once.
    ASSERT_EQ(volume.buildVolume(b, 0xFFFFFFFF), 0);
    EXPECT_EQ(volume.m_readbackState.m_index, 0u);
    // Together with frame 0 this passes through slots 0 to 4, so each has been written once before
    // the ring returns to slot 0.
    for (UInt32 frame = 1; frame < 5; ++frame)
    {
        NextFrame();
        ASSERT_EQ(volume.buildVolume(b, 0xFFFFFFFF), 0);
        EXPECT_EQ(volume.m_readbackState.m_index, frame);
    }
    // Frame 5 reads what frame 0 wrote: here 1,500,000 tiles, past the cap.
    NextFrame();
    // Has to come before the build, which takes its sizes from this slot. A real cluster this
    // small would never ask for so many tiles.
    WriteReadback(volume, 0, 1500000, 10);
    ASSERT_EQ(volume.buildVolume(b, 0xFFFFFFFF), 0);
    // This is 64 times the starting 49152 and lies above the 2097152 named in the report, so that
    // number does not bound the buffer's own capacity.
    EXPECT_EQ(volume.m_volumeTileBuffer.getCapacity(), 3145728u);
    EXPECT_EQ(volume.m_volumeDensityBuffers[1].getCapacity(), 786432u) << "never shrinks";
    ASSERT_FALSE(log.reports().empty());
    EXPECT_NE(log.reports().back().message.find("Exceeded maximum tile capacity of 2097152"), std::string::npos);
    EXPECT_NE(log.reports().back().message.find("(0x3:"), std::string::npos);
    // Reaching the cap is reported but is no failure, which agrees with the build above returning
    // 0.
    EXPECT_FALSE(log.reports().back().isFailure);

    // A new cell size starts over at the starting sizes.
    volume.m_cellSize = 0.2f;
    NextFrame();
    ASSERT_EQ(volume.buildVolume(b, 0xFFFFFFFF), 0);
    EXPECT_EQ(volume.m_readbackState.m_index, 0u);
    // Down from 3145728, which growth alone cannot do, so the buffers must have been made anew.
    EXPECT_EQ(volume.m_volumeTileBuffer.getCapacity(), 49152u);
    EXPECT_EQ(volume.m_volumeDensityBuffers[0].getCapacity(), 786432u);
}

TEST_F(ParticleVolumeGL, BuildsNothingWithoutParticleStorageOrAPositiveCellSize)
{
    LogCapture log;
    ParticleVolume volume;
    EXPECT_EQ(volume.buildVolume(buffers(), 0xFFFFFFFF), ERROR_CODE_NOT_INITIALIZED);
    // Storage now exists, so the cell size of 0 is left as the reason for the second refusal.
    SeedPoints(buffers(), Cluster(10, glm::vec3(0.0f), 0.2f, 2));
    volume.m_cellSize = 0.0f;
    EXPECT_EQ(volume.buildVolume(buffers(), 0xFFFFFFFF), ERROR_CODE_INVALID_ARGUMENT);
    // Both refusals must come before any allocation, so the tile buffer does not exist afterwards.
    EXPECT_FALSE(volume.m_volumeTileBuffer.isCreated());
}
} // namespace
