// The metaballs generator's values and capacity rules without a GPU, and its skipping.

#include "Framework/Geometry/MetaballsMeshGenerator.h"
#include "Framework/Scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>

// Its own namespace: this file shares a translation unit with others of its folder.
namespace MetaballsMeshGeneratorTest
{
using namespace Framework;
using Geometry::MetaballsMeshGenerator;

constexpr UInt64 k128MiB = 128ull << 20;
constexpr UInt64 kUnbounded = ~0ull;

// A cell size of 0 is used as 0.005: "2x" then hashes cells of 0.01, which is the Poly6
// support; the threshold is a power of ten.
TEST(MetaballsMeshGenerator, BindsItsValuesFromTheMembers)
{
    EXPECT_EQ(MetaballsMeshGenerator::FieldCellSize(0.0f), 0.005f);
    EXPECT_EQ(MetaballsMeshGenerator::FieldCellSize(-1.0f), 0.005f);
    EXPECT_EQ(MetaballsMeshGenerator::FieldCellSize(std::nanf("")), 0.005f);
    EXPECT_EQ(MetaballsMeshGenerator::FieldCellSize(0.1f), 0.1f);
    EXPECT_EQ(MetaballsMeshGenerator::HashCellSize(0.0f, 0), 0.01f);
    EXPECT_EQ(MetaballsMeshGenerator::HashCellSize(0.1f, 1), 0.4f);
    EXPECT_FLOAT_EQ(MetaballsMeshGenerator::Poly6Kernel(0.01f), 1.5666815e18f);
    EXPECT_EQ(MetaballsMeshGenerator::IsoSurfaceDensity(0.0f), 1.0f);
    EXPECT_NEAR(MetaballsMeshGenerator::IsoSurfaceDensity(2.5f), 316.23f, 0.01f);
    EXPECT_EQ(MetaballsMeshGenerator::FieldSamplesPerTile(0), 4096u);
    EXPECT_EQ(MetaballsMeshGenerator::FieldSamplesPerTile(1), 32768u);
}

// The capacity grows by half past a need, to 10 million at most, and the count shown never
// exceeds it; the blocks follow the need within one storage block of vertices.
TEST(MetaballsMeshGenerator, GrowsItsCapacityFromTheReadBack)
{
    struct Case
    {
        UInt32 capacity, need, grown;
    };
    const Case cases[] = {
        {1000000, 1500000, 2250000},
        {1000000, 8000000, 10000000},
        {1000000, 20000000, 10000000},
        {1000000, 999999, 1000000},
        {1000000, 0, 1000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetaballsMeshGenerator::GrowCapacity(c.capacity, c.need), c.grown) << c.need;

    struct BlockCase
    {
        UInt32 capacity, need;
        UInt64 maxBlockBytes;
        UInt32 triangles;
    };
    const BlockCase blocks[] = {
        {1000000, 0, k128MiB, MetaballsMeshGenerator::kMinBlockTriangles}, // nothing read back yet
        {1000000, 100000, k128MiB, 150000},
        // A million triangles are 137 MiB of vertices: cut to what one block binds.
        {1000000, 1000000, k128MiB, UInt32(k128MiB / 144)},
        {10000000, 8000000, kUnbounded, 10000000},
        {40000, 100000, kUnbounded, 40000},
    };
    for (const BlockCase& c : blocks)
    {
        const UInt32 triangles = MetaballsMeshGenerator::BlockTriangles(c.capacity, c.need, c.maxBlockBytes);
        EXPECT_EQ(triangles, c.triangles) << c.capacity << " " << c.need;
        EXPECT_LE(UInt64(triangles) * 3 * 48, c.maxBlockBytes);
    }
}

// T x 512 x 8^(s+1) samples of 8 bytes are exactly 128 MiB at T = 4096 with "2x" and 1 GiB with
// "4x": the field holds fewer tiles, within one storage block.
TEST(MetaballsMeshGenerator, CutsTheFieldToOneStorageBlock)
{
    EXPECT_EQ(MetaballsMeshGenerator::FieldTileCapacity(4096, 0, k128MiB), 4095u);
    EXPECT_EQ(MetaballsMeshGenerator::FieldTileCapacity(32768, 0, k128MiB), 4095u);
    EXPECT_EQ(MetaballsMeshGenerator::FieldTileCapacity(4096, 1, k128MiB), 511u);
    EXPECT_EQ(MetaballsMeshGenerator::FieldTileCapacity(4096, 0, kUnbounded), 4096u);
    for (UInt32 mode : {0u, 1u})
        EXPECT_LT(UInt64(MetaballsMeshGenerator::FieldTileCapacity(32768, mode, k128MiB)) *
                      MetaballsMeshGenerator::FieldSamplesPerTile(mode) * 8,
                  k128MiB);
}

// The dilation lists up to 27 tiles per occupied one, more than the hash's T: the field grows to
// half again as many as were listed, keeps what it has, and stops at one storage block.
TEST(MetaballsMeshGenerator, TheFieldGrowsToTheListedTilesWithinOneBlock)
{
    struct Case
    {
        UInt32 hashTiles, capacity, need, mode;
        UInt64 maxBlockBytes;
        UInt32 expected;
    };
    const Case cases[] = {
        {4096, 0, 0, 0, kUnbounded, 4096},         // nothing read back yet: T
        {4096, 0, 2000, 0, kUnbounded, 4096},      // half again as many fit T
        {4096, 0, 5000, 0, kUnbounded, 7500},      // half again as many as were listed
        {4096, 7500, 100, 0, kUnbounded, 7500},    // a smaller need keeps the field
        {4096, 0, 0xFFFFFFFFu, 0, kUnbounded, 0xFFFFFFFFu}, // no 32-bit wrap
        {4096, 0, 5000, 0, k128MiB, 4095},         // one block at "2x"
        {4096, 4095, 600, 1, k128MiB, 511},        // and at "4x", whatever it held at "2x"
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetaballsMeshGenerator::FieldTiles(c.hashTiles, c.capacity, c.need, c.mode, c.maxBlockBytes), c.expected)
            << c.hashTiles << " " << c.capacity << " " << c.need << " " << c.mode;
}

// Without an emitter the generator touches no GPU state: the count goes to 0 at once and the
// read-back starts over.
TEST(MetaballsMeshGenerator, WithoutAnEmitterShowsNoTrianglesAtOnce)
{
    Scene scene;
    Geometry::GeometrySystem system;
    const ObjectRef<Mesh> mesh = scene.createObject<Mesh>();
    auto* metaballs = system.createComponent<MetaballsMeshGenerator>(mesh);
    ASSERT_NE(metaballs, nullptr);
    EXPECT_EQ(metaballs->m_maxTriangleCount, 1000000u);
    EXPECT_EQ(metaballs->m_isoSurfaceThreshold, 2.5f);
    EXPECT_EQ(metaballs->m_particleEmitter.m_emitterMask, 0u);
    metaballs->m_triangleCount = 1234;
    metaballs->m_asyncReadbackState.m_index = 7;
    EXPECT_EQ(metaballs->generate(scene), 0);
    EXPECT_EQ(metaballs->m_triangleCount, 0u);
    EXPECT_EQ(metaballs->m_asyncReadbackState.m_index, Rendering::AsyncReadbackState::kNotStarted);
    system.release();
}
} // namespace MetaballsMeshGeneratorTest
