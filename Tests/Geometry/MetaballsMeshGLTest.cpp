// The metaballs generator on llvmpipe: particles seeded from the CPU, the surface read back from
// the vertex data store and checked against marching cubes over the GPU's own field samples and
// against the pinned density; what it dispatches, and when it skips.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/MarchingCubesTables.h"
#include "Framework/Geometry/MetaballsMeshGenerator.h"
#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"

#include "GeometryTestKit.h"
#include "Support/LogCapture.h"
#include "../Particles/ParticleGLFixture.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// Its own namespace: this file shares a translation unit with others of its folder.
namespace MetaballsMeshGLTest
{
using namespace Framework;
using namespace Framework::Geometry;
using namespace Framework::Rendering;
using ZorvaTest::Normal;
using ZorvaTest::Position;

using ZorvaTest::DispatchedKernels;
using ZorvaTest::g_dispatches;
using ZorvaTest::RecordedDispatch;

using Key = std::tuple<int, int, int>;
Key KeyOf(const glm::ivec3& v) { return {v.x, v.y, v.z}; }

// The tiles (eight hash cells of h a side) the dilation lists: each occupied tile, and each of its
// 26 neighbours on whose side its particles come within two cells of the faces they share; with
// `all`, every neighbour of an occupied tile.
std::set<Key> DilatedTiles(const std::vector<glm::vec3>& points, float h, bool all)
{
    std::map<Key, std::pair<glm::ivec3, glm::ivec3>> bounds; // per occupied tile, its cells' local bounds
    for (const glm::vec3& p : points)
    {
        const glm::ivec3 cell = glm::ivec3(glm::floor(p / h));
        const auto [it, fresh] = bounds.emplace(KeyOf(cell >> 3), std::make_pair(cell & 7, cell & 7));
        it->second.first = glm::min(it->second.first, cell & 7);
        it->second.second = glm::max(it->second.second, cell & 7);
    }
    std::set<Key> tiles;
    for (const auto& [key, range] : bounds)
    {
        const glm::ivec3 tile(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        const glm::ivec3 low = glm::ivec3(glm::lessThan(range.first, glm::ivec3(2)));
        const glm::ivec3 high = glm::ivec3(glm::greaterThanEqual(range.second, glm::ivec3(6)));
        for (int z = -1; z <= 1; ++z)
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                {
                    const glm::ivec3 o(x, y, z);
                    bool reached = true;
                    for (int a = 0; a < 3; ++a)
                        reached = reached && (o[a] == 0 || (o[a] < 0 ? low[a] : high[a]) != 0);
                    if (all || reached)
                        tiles.insert(KeyOf(tile + o));
                }
    }
    return tiles;
}

class MetaballsMeshGL : public ZorvaTest::ParticleGLFixture
{
protected:
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        ASSERT_EQ(VertexDataStore::Create(4096, 4096, 4096, 16), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        ZorvaTest::StartRecordingDispatches();
    }

    void TearDown() override
    {
        ZorvaTest::StopRecordingDispatches();
        m_geometry.release();
        m_scene->clear();
        for (DynamicMesh& record : g_dynamicMeshes)
            record.release();
        g_dynamicMeshes.clear();
        g_generatedMeshes.clear();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        ParticleGLFixture::TearDown();
    }

    MetaballsMeshGenerator* generator(float cellSize, float threshold)
    {
        m_mesh = m_scene->createObject<Mesh>();
        auto* metaballs = m_geometry.createComponent<MetaballsMeshGenerator>(m_mesh);
        EXPECT_NE(metaballs, nullptr);
        metaballs->m_particleEmitter.m_emitterRef = m_emitter;
        metaballs->m_particleEmitter.m_emitterMask = 0xFFFFFFFF;
        metaballs->m_cellSize = cellSize;
        metaballs->m_isoSurfaceThreshold = threshold;
        metaballs->m_maxTriangleCount = 40000;
        return metaballs;
    }

    void runFrame()
    {
        if (m_frames++ != 0)
        {
            NextFrame();
            ASSERT_EQ(Scene::NewFrame(), 0);
        }
        g_dispatches.clear();
        m_geometry.m_meshIds.pushBack(m_mesh->m_id);
        ASSERT_EQ(m_geometry.update(*m_scene, 0.0f), 0);
        Program::FlushMemoryBarrier();
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glFinish();
    }

    std::vector<Vertex> readMesh() const
    {
        const DynamicMesh* record = g_dynamicMeshes.find(m_mesh->m_id);
        const UInt32* index = g_generatedMeshes.find(m_mesh->m_id);
        if (record == nullptr || record->m_used == 0 || index == nullptr)
            return {};
        const UInt32 count = ZorvaTest::ReadBufferRange<UInt32>(Scene::s_proceduralMeshBuffer, *index, 1)[0];
        return ZorvaTest::ReadBufferRange<Vertex>(*VertexDataStore::s_instance->m_vertexBuffer, record->m_current.m_vertexStart, count);
    }

    GeometrySystem m_geometry;
    ObjectRef<Mesh> m_mesh;
    UInt32 m_frames = 0;
};

// The pinned density at p: unit masses, Poly6 of support h.
double Density(const std::vector<glm::vec3>& points, const glm::dvec3& p, double h)
{
    const double k = 315.0 / (201.0619354248047 * std::pow(h, 9.0));
    double density = 0.0;
    for (const glm::vec3& q : points)
    {
        const glm::dvec3 d = glm::dvec3(q) - p;
        const double r2 = glm::dot(d, d);
        if (r2 < h * h)
            density += k * std::pow(h * h - r2, 3.0);
    }
    return density;
}

// A cluster of particles: the tiles listed are the occupied ones and the neighbours its particles
// come near, the others of the neighbours hold no density; the field is the pinned density at
// every sample; the mesh is marching cubes over the samples of all the neighbours exactly
// (the count of a CPU reference over the GPU's samples), closed and wound outwards, its normals
// pointing out of the blob; and the count comes back five frames later.
TEST_F(MetaballsMeshGL, AClusterMeshesAsTheCpuReferenceOfThePinnedDensity)
{
    std::vector<glm::vec3> points;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-0.12f, 0.12f);
    const glm::vec3 centre(0.37f, -0.21f, 0.05f); // across tiles of the hash (0.8 a side)
    for (int i = 0; i < 60; ++i)
        points.push_back(centre + glm::vec3(spread(random), spread(random), spread(random)));
    SeedPoints(buffers(), points);
    MetaballsMeshGenerator* metaballs = generator(0.05f, 2.0f); // h = 0.1, surface at density 100
    runFrame();
    // Six kernels after the hash's build, and two clears (the tile table, the vertex count).
    const std::vector<std::string> generation = {"ClearBuffer",
                                                 "GenerateDilationIsosurface",
                                                 "ClearBuffer",
                                                 "DilateTilesIsosurface",
                                                 "GenerateComputationIsosurface",
                                                 "ComputeTilesIsosurface",
                                                 "GenerateTilesIsosurface",
                                                 "GenerateProceduralIsosurface"};
    runFrame();
    std::vector<std::string> ours = DispatchedKernels();
    ASSERT_GE(ours.size(), generation.size());
    ours.erase(ours.begin(), ours.end() - generation.size()); // the hash's own build comes first
    EXPECT_EQ(ours, generation);
    for (const RecordedDispatch& d : g_dispatches)
        EXPECT_FALSE(d.m_flatNormals) << d.m_kernel;

    const float h = 0.1f;
    const int n = 16; // samples a tile side at "2x"
    const UInt32 T = metaballs->m_particleHash.getMaxTileCount();
    EXPECT_EQ(metaballs->m_particleHashTileBuffer.getCapacity(), 24 * T);
    EXPECT_EQ(metaballs->m_particleHashFieldBuffer.getCapacity(),
              MetaballsMeshGenerator::FieldTileCapacity(T, 0, GetMaxStorageBlockSize()) * 4096u);

    const std::set<Key> expectedTiles = DilatedTiles(points, h, false);
    // Every neighbour of an occupied tile: the field is 0 in those not listed, and no cell of
    // theirs crosses the surface.
    const std::set<Key> allNeighbours = DilatedTiles(points, h, true);
    ASSERT_LT(expectedTiles.size(), allNeighbours.size() / 4);
    const std::vector<Int32> list = ZorvaTest::ReadBufferRange<Int32>(metaballs->m_particleHashTileBuffer, 0, 3 * expectedTiles.size());
    std::map<Key, UInt32> listed;
    for (UInt32 i = 0; i < expectedTiles.size(); ++i)
        listed[{list[3 * i], list[3 * i + 1], list[3 * i + 2]}] = i;
    ASSERT_EQ(listed.size(), expectedTiles.size());
    for (const Key& tile : expectedTiles)
        ASSERT_TRUE(listed.count(tile)) << std::get<0>(tile) << "," << std::get<1>(tile) << "," << std::get<2>(tile);

    const std::vector<glm::vec2> field = ZorvaTest::ReadBufferRange<glm::vec2>(metaballs->m_particleHashFieldBuffer, 0, UInt64(listed.size()) * 4096);
    const auto sampleAt = [&](const glm::ivec3& g) -> float {
        const glm::ivec3 tile(int(std::floor(g.x / float(n))), int(std::floor(g.y / float(n))), int(std::floor(g.z / float(n))));
        const auto it = listed.find(KeyOf(tile));
        if (it == listed.end())
            return 0.0f;
        const glm::ivec3 l = g - tile * n;
        return field[size_t(it->second) * 4096 + size_t(l.x + n * (l.y + n * l.z))].x;
    };
    // The field is the pinned density at the samples' positions (spot checks, float sums).
    std::mt19937 pick(11);
    for (int i = 0; i < 200; ++i)
    {
        const auto& [tile, index] = *std::next(listed.begin(), pick() % listed.size());
        const glm::ivec3 g = glm::ivec3(std::get<0>(tile), std::get<1>(tile), std::get<2>(tile)) * n +
                             glm::ivec3(pick() % n, pick() % n, pick() % n);
        const double expected = Density(points, (glm::dvec3(g) + 0.5) * double(h / 2.0f), h);
        ASSERT_NEAR(sampleAt(g), expected, 1e-3 * std::max(expected, 1.0)) << g.x << "," << g.y << "," << g.z;
    }

    for (const Key& tile : allNeighbours)
    {
        if (listed.count(tile) != 0)
            continue;
        const glm::ivec3 origin = glm::ivec3(std::get<0>(tile), std::get<1>(tile), std::get<2>(tile)) * n;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    ASSERT_EQ(Density(points, (glm::dvec3(origin + glm::ivec3(x, y, z)) + 0.5) * double(h / 2.0f), h), 0.0)
                        << "unlisted tile " << std::get<0>(tile) << "," << std::get<1>(tile) << "," << std::get<2>(tile);
    }

    // Marching cubes over the GPU's samples: every cell owned by any neighbour of an occupied tile.
    const float threshold = 100.0f;
    const auto marchedTriangles = [&](const auto& valueAt) {
        static constexpr int kCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
        UInt64 triangles = 0;
        for (const Key& tile : allNeighbours)
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                    {
                        const glm::ivec3 g = glm::ivec3(std::get<0>(tile), std::get<1>(tile), std::get<2>(tile)) * n + glm::ivec3(x, y, z);
                        UInt32 caseIndex = 0;
                        for (UInt32 c = 0; c < 8; ++c)
                            if (valueAt(g + glm::ivec3(kCorners[c][0], kCorners[c][1], kCorners[c][2])) > threshold)
                                caseIndex |= 1u << c;
                        triangles += Geometry::Internal::g_numVertices[caseIndex] / 3;
                    }
        return triangles;
    };
    const UInt64 reference = marchedTriangles(sampleAt);
    ASSERT_GT(reference, 200u);

    const std::vector<Vertex> mesh = readMesh();
    ASSERT_EQ(mesh.size(), 3 * reference) << "the published index count";
    std::map<std::tuple<float, float, float>, UInt32> ids;
    const auto idOf = [&](const Vertex& v) {
        return ids.emplace(std::make_tuple(v.m_position[0], v.m_position[1], v.m_position[2]), UInt32(ids.size())).first->second;
    };
    std::map<std::pair<UInt32, UInt32>, UInt32> edges;
    UInt32 outward = 0, faces = 0, agreeing = 0;
    for (size_t t = 0; t + 2 < mesh.size(); t += 3)
    {
        const Vertex* v = &mesh[t];
        for (int k = 0; k < 3; ++k)
        {
            // Within a field cell of the support of some particle.
            float nearest = 1e9f;
            for (const glm::vec3& q : points)
                nearest = std::min(nearest, glm::length(Position(v[k]) - q));
            ASSERT_LT(nearest, h * 1.5f);
            ASSERT_NEAR(glm::length(Normal(v[k])), 1.0f, 1e-3f);
        }
        const UInt32 a = idOf(v[0]), b = idOf(v[1]), c = idOf(v[2]);
        if (a == b || b == c || a == c)
            continue;
        const glm::vec3 face = glm::cross(Position(v[1]) - Position(v[0]), Position(v[2]) - Position(v[0]));
        ++faces;
        // Out of the blob: the density falls along the face normal and along the vertex normals.
        const glm::vec3 mid = (Position(v[0]) + Position(v[1]) + Position(v[2])) / 3.0f;
        const glm::vec3 step = 0.01f * glm::normalize(face);
        outward += Density(points, glm::dvec3(mid + step), h) < Density(points, glm::dvec3(mid - step), h) ? 1 : 0;
        agreeing += glm::dot(Normal(v[0]), glm::normalize(face)) > 0.0f ? 1 : 0;
        ++edges[{a, b}], ++edges[{b, c}], ++edges[{c, a}];
    }
    EXPECT_GT(outward, faces * 99 / 100) << "of " << faces;
    EXPECT_GT(agreeing, faces * 95 / 100) << "vertex normals point out with their faces, of " << faces;
    UInt32 open = 0;
    for (const auto& [edge, count] : edges)
        if (count != 1 || edges.count({edge.second, edge.first}) == 0)
            ++open;
    EXPECT_EQ(open, 0u) << "of " << edges.size() << " directed edges: a closed surface";

    for (int frame = 0; frame < 5; ++frame)
        runFrame();
    EXPECT_EQ(metaballs->m_triangleCount, reference);

    // Faceted: USE_FLAT_NORMALS for the tile meshing alone, each normal its triangle's.
    metaballs->m_smoothNormals = false;
    runFrame();
    for (const RecordedDispatch& d : g_dispatches)
        EXPECT_EQ(d.m_flatNormals, d.m_kernel == "GenerateTilesIsosurface") << d.m_kernel;
    const std::vector<Vertex> flat = readMesh();
    ASSERT_EQ(flat.size(), 3 * reference);
    for (size_t t = 0; t + 2 < flat.size(); t += 3)
        EXPECT_EQ(Normal(flat[t]), Normal(flat[t + 1]));

    // Smoothed: each sample blended halfway with the mean of its six neighbours before the
    // marching; the count is that of the CPU's marching over the blended samples (a corner within
    // rounding of the threshold may fall either way).
    metaballs->m_smoothingAmount = 5.0f;
    runFrame();
    const auto smoothedAt = [&](const glm::ivec3& g) {
        const float mean = (sampleAt(g + glm::ivec3(1, 0, 0)) + sampleAt(g - glm::ivec3(1, 0, 0)) + sampleAt(g + glm::ivec3(0, 1, 0)) +
                            sampleAt(g - glm::ivec3(0, 1, 0)) + sampleAt(g + glm::ivec3(0, 0, 1)) + sampleAt(g - glm::ivec3(0, 0, 1))) /
                           6.0f;
        return 0.5f * sampleAt(g) + 0.5f * mean;
    };
    const UInt64 smoothedReference = marchedTriangles(smoothedAt);
    ASSERT_NE(smoothedReference, reference);
    const std::vector<Vertex> smoothed = readMesh();
    EXPECT_NEAR(double(smoothed.size()), 3.0 * double(smoothedReference), 0.01 * 3.0 * double(smoothedReference));
}

// A cell of the hash lists its particles in the order its build's threads appended them, which
// varies from run to run: the same particles listed the other way round give the same field, bit
// for bit, so the mesh (and what is traced against it) does not move between runs.
TEST_F(MetaballsMeshGL, TheFieldDoesNotDependOnTheOrderOfTheParticles)
{
    std::vector<glm::vec3> points;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> spread(-0.1f, 0.1f);
    for (int i = 0; i < 300; ++i)
        points.push_back(glm::vec3(spread(random), spread(random), spread(random)));
    SeedPoints(buffers(), points);
    MetaballsMeshGenerator* metaballs = generator(0.05f, 2.0f);
    const std::set<Key> tiles = DilatedTiles(points, 0.1f, false);
    // Every sample of every listed tile, by tile and place (the tiles are listed in any order too).
    const auto field = [&] {
        runFrame();
        const std::vector<Int32> list = ZorvaTest::ReadBufferRange<Int32>(metaballs->m_particleHashTileBuffer, 0, 3 * tiles.size());
        const std::vector<glm::vec2> samples =
            ZorvaTest::ReadBufferRange<glm::vec2>(metaballs->m_particleHashFieldBuffer, 0, UInt64(tiles.size()) * 4096);
        std::map<std::pair<Key, UInt32>, float> values;
        for (UInt32 i = 0; i < tiles.size(); ++i)
            for (UInt32 s = 0; s < 4096; ++s)
                values[{{list[3 * i], list[3 * i + 1], list[3 * i + 2]}, s}] = samples[size_t(i) * 4096 + s].x;
        return values;
    };
    const auto forward = field();
    std::vector<ZorvaTest::SeedParticle> reversed;
    std::vector<UInt32> indices;
    for (size_t i = points.size(); i-- > 0;)
    {
        indices.push_back(UInt32(reversed.size()));
        reversed.push_back({0, 0.0f, 100.0f, points[i]});
    }
    Seed(buffers(), reversed, indices);
    ASSERT_EQ(buffers().compactBuffers(0.0f), 0);
    const auto backward = field();
    ASSERT_EQ(forward.size(), tiles.size() * 4096);
    ASSERT_EQ(backward.size(), forward.size());
    size_t differing = 0, dense = 0;
    for (const auto& [sample, value] : forward)
    {
        differing += backward.at(sample) != value ? 1 : 0;
        dense += value > 100.0f ? 1 : 0;
    }
    EXPECT_GT(dense, 200u) << "samples inside the blob, where many particles overlap";
    EXPECT_EQ(differing, 0u) << "of " << forward.size();
}

// The dilation may list more tiles than the field holds: the count comes back with the triangles,
// in full, and a count past what one storage block holds is reported once. (A real one fills a
// block with field samples, seconds a frame on llvmpipe: the second generator starts from such a
// count as if it had come back.)
TEST_F(MetaballsMeshGL, TheListedTilesComeBackAndThosePastOneBlockAreReportedOnce)
{
    std::vector<glm::vec3> points;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-0.12f, 0.12f);
    for (int i = 0; i < 60; ++i)
        points.push_back(glm::vec3(0.8f, 0.0f, 1.6f) + glm::vec3(spread(random), spread(random), spread(random)));
    SeedPoints(buffers(), points);
    MetaballsMeshGenerator* metaballs = generator(0.05f, 2.0f);
    for (int frame = 0; frame < 6; ++frame)
        runFrame();
    const size_t listed = DilatedTiles(points, 0.1f, false).size();
    ASSERT_GT(listed, 1u);
    EXPECT_EQ(metaballs->m_listedTileCount, listed);

    const UInt32 blockTiles = MetaballsMeshGenerator::FieldTileCapacity(0xFFFFFFFFu, 0, GetMaxStorageBlockSize());
    ZorvaTest::LogCapture log;
    MetaballsMeshGenerator* crowded = generator(0.05f, 2.0f);
    crowded->m_listedTileCount = blockTiles + 1;
    for (int frame = 0; frame < 3; ++frame)
        runFrame();
    EXPECT_EQ(crowded->m_particleHashFieldBuffer.getCapacity(), UInt64(blockTiles) * 4096u);
    UInt32 reports = 0;
    for (const std::string& message : log.messages())
        reports += message.find("tiles but its field holds at most") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reports, 1u);
    EXPECT_TRUE(log.contains("lists " + std::to_string(blockTiles + 1) + " tiles"));
}

// No emitter, an emitter without storage, smoothing mode 2: nothing is dispatched, the count is
// 0 at once and the read-back starts over.
TEST_F(MetaballsMeshGL, WithoutParticlesOrAValidModeItMeshesNothing)
{
    SeedPoints(buffers(), {glm::vec3(0.0f), glm::vec3(0.05f, 0.0f, 0.0f)});
    MetaballsMeshGenerator* metaballs = generator(0.05f, 2.0f);
    for (int frame = 0; frame < 7; ++frame)
        runFrame();
    ASSERT_GT(metaballs->m_triangleCount, 0u);
    const struct
    {
        const char* name;
        void (*setUp)(MetaballsMeshGenerator&);
    } cases[] = {
        {"smoothing mode 2", [](MetaballsMeshGenerator& g) { g.m_smoothingMode = MetaballsMeshGenerator::SmoothingMode(2); }},
        {"the emitter link removed", [](MetaballsMeshGenerator& g) { g.m_particleEmitter = Particles::ParticleEmitter(); }},
    };
    for (const auto& c : cases)
    {
        MetaballsMeshGenerator::SmoothingMode mode = metaballs->m_smoothingMode;
        Particles::ParticleEmitter emitter = metaballs->m_particleEmitter;
        c.setUp(*metaballs);
        runFrame();
        EXPECT_TRUE(g_dispatches.empty()) << c.name;
        EXPECT_EQ(metaballs->m_triangleCount, 0u) << c.name;
        EXPECT_FALSE(metaballs->m_asyncReadbackState.hasResult()) << c.name;
        EXPECT_EQ(metaballs->m_asyncReadbackState.m_index, AsyncReadbackState::kNotStarted) << c.name;
        metaballs->m_smoothingMode = mode;
        metaballs->m_particleEmitter = emitter;
        runFrame();
        EXPECT_FALSE(g_dispatches.empty()) << c.name;
    }
}
// A generation that stops once the mesh holds its procedural-mesh index (here its hash grid cannot
// be built) publishes no triangles: the index's word still held the last frame's count, which the
// mesh drew over vertices this frame never wrote.
TEST_F(MetaballsMeshGL, AGenerationThatStopsAfterTakingItsIndexDrawsNothing)
{
    SeedPoints(buffers(), {glm::vec3(0.0f), glm::vec3(0.05f, 0.0f, 0.0f)});
    generator(0.05f, 2.0f);
    for (int frame = 0; frame < 7; ++frame)
        runFrame();
    const auto drawnCount = [this] {
        glFinish();
        const UInt32* index = g_generatedMeshes.find(m_mesh->m_id);
        return index != nullptr ? ZorvaTest::ReadBufferRange<UInt32>(Scene::s_proceduralMeshBuffer, *index, 1)[0] : 0u;
    };
    ASSERT_GT(drawnCount(), 0u);

    NextFrame();
    ASSERT_EQ(Scene::NewFrame(), 0);
    Kernel* buildHash = Particles::GetKernelBuildParticleHash();
    ComputePipelineState* const pipeline = buildHash->m_computePipelineState;
    buildHash->m_computePipelineState = nullptr;
    {
        const ZorvaTest::LogCapture log; // the way out's reports
        m_geometry.m_meshIds.pushBack(m_mesh->m_id);
        m_geometry.update(*m_scene, 0.0f);
    }
    buildHash->m_computePipelineState = pipeline;
    ASSERT_NE(g_generatedMeshes.find(m_mesh->m_id), nullptr);
    EXPECT_EQ(drawnCount(), 0u);
}
} // namespace MetaballsMeshGLTest
