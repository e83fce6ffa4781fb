// The procedural mesh generator on llvmpipe: a distance field meshed by marching cubes, read back
// from the vertex data store and checked against a CPU marching cubes over the very samples the
// GPU took; what it dispatches, when it skips, grows, caches and turns faceted.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/Internal/MeshStreams.h"
#include "Framework/Geometry/MarchingCubesTables.h"
#include "Framework/Geometry/ProceduralMeshGenerator.h"
#include "Framework/Procedurals/ProceduralComponents.h"
#include "Framework/Procedurals/Procedurals.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "GeometryTestKit.h"
#include "Support/LogCapture.h"
#include "../Scene/VertexStoreGLFixture.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace Framework;
using namespace Framework::Geometry;
using namespace Framework::Rendering;
using ZorvaTest::Normal;
using ZorvaTest::Position;

namespace
{
using ZorvaTest::DispatchedKernels;
using ZorvaTest::g_dispatches;
using ZorvaTest::RecordedDispatch;

// An uncached generation: four dispatches and two clears.
const std::vector<std::string> kGeneration = {"EvaluateSDFShader", "ClearBuffer", "ClearBuffer", "EvaluateCells",
                                              "WriteMarchingCubesArgs", "EmitTriangles"};

constexpr const char kSphere[] = "float main(vec3 p)\r\n{\r\n\treturn length(p) - 0.7;\r\n}\r\n";

constexpr const char kGyroid[] =
    "float main(vec3 p)\r\n{\r\n\tvec3 q = 4.0 * p;\r\n"
    "\treturn sin(q.x) * cos(q.y) + sin(q.y) * cos(q.z) + sin(q.z) * cos(q.x);\r\n}\r\n";

// What a mesh draws: its published index count of indices, and its vertices up to the last one
// they name (some between may be named by none).
struct MeshData
{
    std::vector<Vertex> m_vertices;
    std::vector<UInt32> m_indices;

    const Vertex& corner(size_t i) const { return m_vertices[m_indices[i]]; }
    std::vector<UInt32> namedVertices() const
    {
        std::vector<UInt32> named = m_indices;
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        return named;
    }
};

// A triangle's corners, positions first, for comparing meshes whatever their order and sharing.
using TriangleKey = std::array<float, 18>;

std::vector<TriangleKey> SortedTriangles(const MeshData& mesh)
{
    std::vector<TriangleKey> triangles;
    for (size_t t = 0; t + 2 < mesh.m_indices.size(); t += 3)
    {
        TriangleKey key{};
        for (size_t k = 0; k < 3; ++k)
            for (size_t c = 0; c < 3; ++c)
            {
                key[3 * k + c] = mesh.corner(t + k).m_position[c];
                key[9 + 3 * k + c] = mesh.corner(t + k).m_normal[c];
            }
        triangles.push_back(key);
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

UInt32 AllocatedBlocks(const VertexDataStore::BlockList& list)
{
    UInt32 count = 0;
    for (const VertexDataStore::FreeBlock* block = &list.m_first; block != nullptr; block = block->m_nextBlock)
        count += (block->m_blockSize & VertexDataStore::kAllocatedBit) != 0 ? 1 : 0;
    return count;
}

// Triangles of the CPU marching cubes over `samples` (x fastest), with corners inside below `iso`.
UInt64 ReferenceTriangleCount(const std::vector<float>& samples, const glm::uvec3& n, float iso)
{
    static constexpr int kCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    UInt64 triangles = 0;
    for (UInt32 z = 0; z + 1 < n.z; ++z)
        for (UInt32 y = 0; y + 1 < n.y; ++y)
            for (UInt32 x = 0; x + 1 < n.x; ++x)
            {
                UInt32 caseIndex = 0;
                for (UInt32 i = 0; i < 8; ++i)
                {
                    const size_t at = (size_t(z + kCorners[i][2]) * n.y + (y + kCorners[i][1])) * n.x + (x + kCorners[i][0]);
                    if (samples[at] < iso)
                        caseIndex |= 1u << i;
                }
                triangles += Geometry::Internal::g_numVertices[caseIndex] / 3;
            }
    return triangles;
}

// Edges of the grid whose two samples lie on either side of `iso`: the vertices a mesh that
// shares them needs.
UInt64 ReferenceCutEdgeCount(const std::vector<float>& samples, const glm::uvec3& n, float iso)
{
    const auto inside = [&](UInt32 x, UInt32 y, UInt32 z) { return samples[(size_t(z) * n.y + y) * n.x + x] < iso; };
    UInt64 edges = 0;
    for (UInt32 z = 0; z < n.z; ++z)
        for (UInt32 y = 0; y < n.y; ++y)
            for (UInt32 x = 0; x < n.x; ++x)
            {
                edges += x + 1 < n.x && inside(x, y, z) != inside(x + 1, y, z) ? 1 : 0;
                edges += y + 1 < n.y && inside(x, y, z) != inside(x, y + 1, z) ? 1 : 0;
                edges += z + 1 < n.z && inside(x, y, z) != inside(x, y, z + 1) ? 1 : 0;
            }
    return edges;
}

class ProceduralMeshGL : public ZorvaTest::VertexStoreGLFixture
{
protected:
    void SetUp() override
    {
        VertexStoreGLFixture::SetUp();
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        ZorvaTest::StartRecordingDispatches();
    }

    void TearDown() override
    {
        ZorvaTest::StopRecordingDispatches();
        m_geometry.release();
        m_procedurals.release();
        m_scene.clear();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        VertexStoreGLFixture::TearDown();
    }

    // A procedural object whose field is the code snippet.
    ObjectRef<Procedural> field(const char* source)
    {
        const ObjectRef<Procedural> object = m_scene.createObject<Procedural>();
        auto* code = m_procedurals.createComponent<Procedurals::CodeProceduralComponent>(object);
        EXPECT_NE(code, nullptr);
        if (code != nullptr)
            code->m_shaderSource = source;
        m_code = code;
        return object;
    }

    // A mesh over [-1, 1]^3 meshing `object` at `resolution` samples a side.
    ProceduralMeshGenerator* generator(const ObjectRef<Procedural>& object, UInt32 resolution = 64)
    {
        m_mesh = m_scene.createObject<Mesh>();
        m_mesh->m_boundsMin = glm::vec3(-1.0f);
        m_mesh->m_boundsMax = glm::vec3(1.0f);
        auto* generator = m_geometry.createComponent<ProceduralMeshGenerator>(m_mesh);
        EXPECT_NE(generator, nullptr);
        generator->m_sdf = object;
        generator->m_gridResolution = glm::uvec3(resolution);
        return generator;
    }

    // One frame of the two systems (or of the geometry system alone), each after the first a new
    // frame; only its own dispatches are kept.
    void runFrame(bool procedurals = true)
    {
        if (m_frames++ != 0)
        {
            RenderInterface::EndFrame();
            ++Application::GetInstance().m_frameIndex;
            RenderInterface::BeginFrame();
            ASSERT_EQ(Scene::NewFrame(), 0);
        }
        g_dispatches.clear();
        if (procedurals)
        {
            ASSERT_EQ(m_procedurals.update(m_scene, 0.0f), 0);
        }
        m_geometry.m_meshIds.pushBack(m_mesh->m_id);
        ASSERT_EQ(m_geometry.update(m_scene, 0.0f), 0);
        Program::FlushMemoryBarrier();
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glFinish();
    }

    // What the mesh draws this frame: as many of the stream's indices as its published index
    // count, and the vertices they name.
    MeshData readMesh() const
    {
        MeshData data;
        const DynamicMesh* record = g_dynamicMeshes.find(m_mesh->m_id);
        const UInt32* index = g_generatedMeshes.find(m_mesh->m_id);
        if (record == nullptr || record->m_used == 0 || index == nullptr)
            return data;
        const UInt32 count = ZorvaTest::ReadBufferRange<UInt32>(Scene::s_proceduralMeshBuffer, *index, 1)[0];
        data.m_indices = ZorvaTest::ReadBufferRange<UInt32>(*m_store->m_indexBuffer, record->m_current.m_indexStart, count);
        if (data.m_indices.empty())
            return data;
        const UInt32 vertexCount = *std::max_element(data.m_indices.begin(), data.m_indices.end()) + 1;
        EXPECT_LE(vertexCount, record->m_current.m_vertexCapacity);
        data.m_vertices = ZorvaTest::ReadBufferRange<Vertex>(*m_store->m_vertexBuffer, record->m_current.m_vertexStart,
                                                             std::min(vertexCount, record->m_current.m_vertexCapacity));
        if (data.m_vertices.size() < vertexCount)
            data.m_indices.clear();
        return data;
    }

    // The indices the mesh's draw takes this frame, as the draw encoding reads them: the word of
    // its procedural-mesh index when it has one (from wherever its stream starts), else its
    // dynamic stream's count, else its own.
    UInt32 drawnIndexCount() const
    {
        glFinish();
        if (const UInt32* index = g_generatedMeshes.find(m_mesh->m_id))
            return ZorvaTest::ReadBufferRange<UInt32>(Scene::s_proceduralMeshBuffer, *index, 1)[0];
        const DynamicMeshRange stream = Geometry::Internal::DynamicStreamOf(m_mesh->m_id);
        return stream.m_indexCount != 0 ? stream.m_indexCount : m_mesh->m_indexCount;
    }

    // The field's samples as the GPU stored them, x fastest.
    static std::vector<float> readField(const glm::uvec3& resolution)
    {
        const auto entry = GeometrySystem::s_sdfTextureCache.find(resolution);
        if (entry == GeometrySystem::s_sdfTextureCache.end())
            return {};
        std::vector<float> samples(size_t(resolution.x) * resolution.y * resolution.z);
        glGetTextureImage(entry->second.m_texture.m_handle, 0, GL_RED, GL_FLOAT, GLsizei(samples.size() * 4),
                          samples.data());
        return samples;
    }

    Procedurals::ProceduralSystem m_procedurals;
    GeometrySystem m_geometry;
    ObjectRef<Mesh> m_mesh;
    Procedurals::CodeProceduralComponent* m_code = nullptr;
    UInt32 m_frames = 0;
};
} // namespace

// A sphere of radius 0.7 at 64^3 over [-1, 1]^3: the count is the CPU reference's over the same
// samples, every vertex lies within a cell of the sphere, the mesh is centred where the sphere is
// (a field sampled at cell corners but meshed as if at centres would be half a cell off), its
// normals are unit and point out, and its triangles weld into one closed, consistently wound
// surface.
TEST_F(ProceduralMeshGL, ASphereIsMeshedAsTheCpuReferenceOfItsSamples)
{
    ProceduralMeshGenerator* sphere = generator(field(kSphere));
    runFrame();
    std::vector<std::string> firstFrame(5, "ClearBuffer");
    firstFrame.insert(firstFrame.end(), kGeneration.begin(), kGeneration.end());
    EXPECT_EQ(DispatchedKernels(), firstFrame) << "the read-back ring's five clears come first on the first frame";
    runFrame();
    EXPECT_EQ(DispatchedKernels(), kGeneration);

    const glm::uvec3 n(64);
    const std::vector<float> samples = readField(n);
    ASSERT_EQ(samples.size(), 64u * 64u * 64u);
    const float cell = 2.0f / 64.0f;
    for (const glm::uvec3& s : {glm::uvec3(0, 0, 0), glm::uvec3(31, 32, 40), glm::uvec3(63, 10, 5)})
    {
        const glm::vec3 centre = glm::vec3(-1.0f) + (glm::vec3(s) + 0.5f) * cell;
        EXPECT_NEAR(samples[(size_t(s.z) * 64 + s.y) * 64 + s.x], glm::length(centre) - 0.7f, 2e-3f)
            << "sample (" << s.x << ", " << s.y << ", " << s.z << ") is the cell's centre";
    }
    const UInt64 reference = ReferenceTriangleCount(samples, n, 0.0f);
    ASSERT_GT(reference, 1000u);

    const MeshData mesh = readMesh();
    ASSERT_EQ(mesh.m_indices.size(), 3 * reference) << "the published index count";
    glm::dvec3 centroid(0.0);
    const std::vector<UInt32> named = mesh.namedVertices();
    for (const UInt32 i : named)
    {
        const Vertex& v = mesh.m_vertices[i];
        const glm::vec3 p = Position(v), normal = Normal(v);
        centroid += glm::dvec3(p);
        ASSERT_LT(std::abs(glm::length(p) - 0.7f), cell) << p.x << ", " << p.y << ", " << p.z;
        ASSERT_NEAR(glm::length(normal), 1.0f, 1e-3f);
        ASSERT_GT(glm::dot(normal, glm::normalize(p)), 0.97f) << "normals point out";
        ASSERT_EQ(v.m_position[3], 1.0f);
    }
    centroid /= double(named.size());
    EXPECT_LT(glm::length(centroid), 1e-3) << centroid.x << ", " << centroid.y << ", " << centroid.z;

    // Welded by position, every directed edge appears once and its reverse once.
    std::map<std::tuple<float, float, float>, UInt32> ids;
    const auto idOf = [&](const Vertex& v) {
        return ids.emplace(std::make_tuple(v.m_position[0], v.m_position[1], v.m_position[2]), UInt32(ids.size()))
            .first->second;
    };
    std::map<std::pair<UInt32, UInt32>, UInt32> edges;
    UInt32 degenerate = 0;
    for (size_t t = 0; t + 2 < mesh.m_indices.size(); t += 3)
    {
        const Vertex v[3] = {mesh.corner(t), mesh.corner(t + 1), mesh.corner(t + 2)};
        const UInt32 a = idOf(v[0]), b = idOf(v[1]), c = idOf(v[2]);
        if (a == b || b == c || a == c)
        {
            ++degenerate; // a crossing on a sample collapses it: it has no edges to share
            continue;
        }
        const glm::vec3 face = glm::cross(Position(v[1]) - Position(v[0]), Position(v[2]) - Position(v[0]));
        EXPECT_GT(glm::dot(face, Position(v[0]) + Position(v[1]) + Position(v[2])), 0.0f) << "front faces out";
        ++edges[{a, b}], ++edges[{b, c}], ++edges[{c, a}];
    }
    EXPECT_LT(degenerate, reference / 100);
    UInt32 open = 0;
    for (const auto& [edge, count] : edges)
        if (count != 1 || edges.count({edge.second, edge.first}) == 0)
            ++open;
    EXPECT_EQ(open, 0u) << "of " << edges.size() << " directed edges";

    // Five frames on, the count comes back, as what the surface needed.
    for (int frame = 0; frame < 5; ++frame)
        runFrame();
    EXPECT_EQ(sphere->m_triangleCount, reference);
    EXPECT_EQ(sphere->m_maxTriangleCount, ProceduralMeshGenerator::kDefaultMaxTriangleCount);
}

// A gyroid on a grid of unequal sides, which the surface leaves through every face, edge and
// corner: each cut edge of the grid has one vertex, which every triangle round it indexes. The
// triangles are those that take three vertices of their own (faceted, or with smooth normals on
// a grid too large for the table of shared vertices): the same corners, and with smooth normals
// the same normals.
TEST_F(ProceduralMeshGL, TrianglesShareTheVertexOfEachCutEdge)
{
    const glm::uvec3 n(13, 17, 11);
    ProceduralMeshGenerator* g = generator(field(kGyroid));
    g->m_gridResolution = n;
    runFrame();
    const MeshData shared = readMesh();
    const std::vector<float> samples = readField(n);
    ASSERT_EQ(samples.size(), size_t(n.x) * n.y * n.z);
    const UInt64 triangles = ReferenceTriangleCount(samples, n, 0.0f);
    ASSERT_GT(triangles, 500u);
    ASSERT_EQ(shared.m_indices.size(), 3 * triangles);
    EXPECT_EQ(shared.namedVertices().size(), ReferenceCutEdgeCount(samples, n, 0.0f));

    g->m_edgeTableLimit = 4; // no room for the table: three vertices a triangle
    runFrame();
    const MeshData unshared = readMesh();
    g->m_smoothNormals = false;
    runFrame();
    const MeshData faceted = readMesh();
    ASSERT_EQ(unshared.m_vertices.size(), shared.m_indices.size());
    ASSERT_EQ(faceted.m_vertices.size(), shared.m_indices.size());

    const std::vector<TriangleKey> sharedTriangles = SortedTriangles(shared);
    const std::vector<TriangleKey> unsharedTriangles = SortedTriangles(unshared);
    const std::vector<TriangleKey> facetedTriangles = SortedTriangles(faceted);
    for (size_t t = 0; t < sharedTriangles.size(); ++t)
    {
        for (size_t c = 0; c < 9; ++c)
        {
            ASSERT_EQ(sharedTriangles[t][c], unsharedTriangles[t][c]) << "triangle " << t;
            ASSERT_EQ(sharedTriangles[t][c], facetedTriangles[t][c]) << "triangle " << t;
        }
        for (size_t c = 9; c < 18; ++c)
            ASSERT_NEAR(sharedTriangles[t][c], unsharedTriangles[t][c], 1e-6f) << "triangle " << t;
    }

    // Beyond the capacity, a triangle whose vertex did not fit collapses onto one written vertex
    // inside the box; the others are the surface's, and no index names a vertex past the capacity.
    // Every index is this frame's: the store's stale ones name no vertex the mesh has.
    g->m_smoothNormals = true;
    g->m_edgeTableLimit = 0;
    g->m_maxTriangleCount = 200;
    const UInt32 stale = 0xFFFFFFu;
    glClearNamedBufferData(m_store->m_indexBuffer->m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &stale);
    runFrame();
    const MeshData cut = readMesh();
    ASSERT_EQ(cut.m_indices.size(), 600u);
    EXPECT_LE(cut.m_vertices.size(), 600u);
    UInt32 collapsed = 0;
    for (const TriangleKey& key : SortedTriangles(cut))
    {
        for (size_t c = 0; c < 9; ++c)
            ASSERT_LE(std::abs(key[c]), 1.0f) << "written, inside the box";
        if (key[0] == key[3] && key[3] == key[6] && key[1] == key[4] && key[4] == key[7] && key[2] == key[5] && key[5] == key[8])
        {
            ++collapsed;
            continue;
        }
        const auto same = [&](const TriangleKey& other) { return std::equal(key.begin(), key.begin() + 9, other.begin()); };
        EXPECT_TRUE(std::any_of(sharedTriangles.begin(), sharedTriangles.end(), same));
    }
    EXPECT_LT(collapsed, 200u);
}

// An empty box on one axis, no shader, no samples: nothing is dispatched and the count is 0.
TEST_F(ProceduralMeshGL, NothingToMeshDispatchesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(ProceduralMeshGenerator&, Mesh&)> setUp;
    };
    const std::vector<Case> cases = {
        {"box minimum = maximum on y", [](ProceduralMeshGenerator&, Mesh& m) { m.m_boundsMax.y = m.m_boundsMin.y; }},
        {"box minimum above maximum on z", [](ProceduralMeshGenerator&, Mesh& m) { m.m_boundsMin.z = 2.0f; }},
        {"a NaN in the box", [](ProceduralMeshGenerator&, Mesh& m) { m.m_boundsMin.x = std::nanf(""); }},
        {"zero resolution on x", [](ProceduralMeshGenerator& g, Mesh&) { g.m_gridResolution.x = 0; }},
        {"no procedural object", [](ProceduralMeshGenerator& g, Mesh&) { g.m_sdf = {}; }},
        // Last: the field stays without its shader.
        {"an object without a shader",
         [](ProceduralMeshGenerator& g, Mesh&) { Scene::GetProceduralShaderEntry(g.m_sdf->m_id)->m_shader.destroy(); }},
    };
    const ObjectRef<Procedural> object = field(kSphere);
    ASSERT_EQ(m_procedurals.update(m_scene, 0.0f), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProceduralMeshGenerator* g = generator(object);
        g->m_triangleCount = 77;
        c.setUp(*g, *m_mesh.get());
        runFrame(false);
        EXPECT_TRUE(g_dispatches.empty());
        EXPECT_EQ(g->m_triangleCount, 0u);
        EXPECT_TRUE(readMesh().m_vertices.empty());
        m_scene.destroyObject(m_mesh);
    }
}

// The need read back beyond the capacity grows it, to the need here (more than half again), and
// the next generation takes three times as many indices and vertices.
TEST_F(ProceduralMeshGL, ANeedBeyondTheCapacityGrowsIt)
{
    ProceduralMeshGenerator* g = generator(field(kSphere), 16);
    runFrame();
    const UInt32 injected = 200000;
    for (const StorageBuffer<UInt32>& buffer : g->m_asyncReadbackBuffers)
        glClearNamedBufferData(buffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &injected);
    while (!g->m_asyncReadbackState.hasResult() || g->m_triangleCount == 0)
    {
        runFrame();
        ASSERT_LT(m_frames, 10u);
    }
    EXPECT_EQ(m_frames, 6u);
    EXPECT_EQ(g->m_triangleCount, injected);
    EXPECT_EQ(g->m_maxTriangleCount, injected) << "max(131072 + 65536, 200000)";
    const DynamicMesh* record = g_dynamicMeshes.find(m_mesh->m_id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_current.m_indexCapacity, 3 * injected);
    EXPECT_EQ(record->m_current.m_vertexCapacity, 3 * injected);
}

// A generation that stops early leaves the mesh drawing nothing that frame, never the count an
// earlier frame left under the procedural-mesh index it would take (another mesh's, from offset
// 0): without room in the store, without its field texture, with a field whose kernel does not
// build.
TEST_F(ProceduralMeshGL, AGenerationThatStopsEarlyDrawsNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(ProceduralMeshGenerator&)> setUp;
    };
    const std::vector<Case> cases = {
        {"no room in the vertex data store", [](ProceduralMeshGenerator& g) { g.m_maxTriangleCount = 0x7FFFFFFFu / 3; }},
        {"no field texture",
         [](ProceduralMeshGenerator& g) {
             g.m_gridResolution = glm::uvec3(17);
             // A texture of that size that could not be made, asked for in the frame before.
             GeometrySystem::s_sdfTextureCache[g.m_gridResolution].m_useCount = 1;
         }},
        // Last: the field stays broken.
        {"a field whose kernel does not build",
         [this](ProceduralMeshGenerator&) { m_code->m_shaderSource = "float main(vec3 p)\r\n{\r\n\treturn missing;\r\n}\r\n"; }},
    };
    const ObjectRef<Procedural> object = field(kSphere);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProceduralMeshGenerator* g = generator(object, 16);
        runFrame();
        ASSERT_GT(drawnIndexCount(), 0u);
        c.setUp(*g);
        const ZorvaTest::LogCapture log; // the reports of the way out
        runFrame();
        EXPECT_EQ(drawnIndexCount(), 0u);
        m_scene.destroyObject(m_mesh);
    }
}

// The capacity grows no further than the store can give the mesh beside what it holds: with most
// of the vertex store taken by other geometry, a need beyond the room left grows the capacity to
// that room (with the one warning), and the next generation gets its blocks and draws.
TEST_F(ProceduralMeshGL, GrowthStopsAtWhatTheStoreCanHold)
{
    ProceduralMeshGenerator* g = generator(field(kSphere), 16);
    runFrame();
    const UInt32 roomLeft = 1000000;
    UInt32 other = 0;
    ASSERT_GT(m_store->getVertexRoom(), roomLeft + 1000);
    ASSERT_TRUE(m_store->allocateVertices(m_store->getVertexRoom() - roomLeft, other));
    const UInt32 room = std::min(m_store->getVertexRoom(), m_store->getIndexRoom()) / 3;
    ASSERT_GT(room, g->m_maxTriangleCount);

    const UInt32 injected = 2 * room;
    for (const StorageBuffer<UInt32>& buffer : g->m_asyncReadbackBuffers)
        glClearNamedBufferData(buffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &injected);
    ZorvaTest::LogCapture log;
    while (!g->m_asyncReadbackState.hasResult() || g->m_triangleCount == 0)
    {
        runFrame();
        ASSERT_LT(m_frames, 10u);
    }
    EXPECT_EQ(g->m_maxTriangleCount, room);
    EXPECT_TRUE(log.contains("A procedural mesh needs " + std::to_string(injected) + " triangles but holds at most " +
                             std::to_string(room)))
        << testing::PrintToString(log.messages());
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
    const DynamicMesh* record = g_dynamicMeshes.find(m_mesh->m_id);
    ASSERT_NE(record, nullptr);
    EXPECT_GE(record->m_current.m_vertexCapacity, 3 * room);
    EXPECT_GT(drawnIndexCount(), 0u);
    m_store->freeVertices(other);
}

// With the store nearly full, what a growth may take counts the cached blocks, which go back
// before the larger ones are asked for, with the free run beside them and not the one elsewhere;
// never the frame's dynamic stream, which goes back only once its successor is had. The store: a
// hole the mesh's first blocks take the front of, `kBesideMesh` vertices staying free behind them,
// and apart from it a hole of `kElsewhere`; the rest taken.
struct GrowthRoomCase
{
    const char* name;
    bool cacheTriangles;
    UInt32 grown;
};
constexpr UInt32 kMeshVertices = 3 * ProceduralMeshGenerator::kDefaultMaxTriangleCount;
constexpr UInt32 kBesideMesh = 300000;
constexpr UInt32 kElsewhere = 500000;
const GrowthRoomCase kGrowthRoomCases[] = {
    {"cached", true, (kMeshVertices + kBesideMesh) / 3}, // 231072
    {"uncached", false, kElsewhere / 3},                 // 166666
};

class ProceduralMeshGrowthRoomGL : public ProceduralMeshGL, public ::testing::WithParamInterface<GrowthRoomCase>
{
protected:
    // Takes every vertex the store can give, the largest runs first.
    void takeAllVertices()
    {
        for (UInt32 room = m_store->getVertexRoom(); room != 0; room = m_store->getVertexRoom())
        {
            UInt32 start = 0;
            ASSERT_TRUE(m_store->allocateVertices(room, start));
            m_taken.push_back(start);
        }
    }

    std::vector<UInt32> m_taken;
};
INSTANTIATE_TEST_SUITE_P(Paths, ProceduralMeshGrowthRoomGL, ::testing::ValuesIn(kGrowthRoomCases),
                         [](const ::testing::TestParamInfo<GrowthRoomCase>& info) { return std::string(info.param.name); });

TEST_P(ProceduralMeshGrowthRoomGL, CountsOnlyTheBlocksFreedFirst)
{
    const GrowthRoomCase& c = GetParam();
    takeAllVertices();
    const auto largest = std::max_element(m_taken.begin(), m_taken.end(), [&](UInt32 a, UInt32 b) {
        return m_store->m_vertexBlocks.sizeAt(a) < m_store->m_vertexBlocks.sizeAt(b);
    });
    ASSERT_NE(largest, m_taken.end());
    m_store->freeVertices(*largest);
    m_taken.erase(largest);
    UInt32 hole = 0, spacer = 0, elsewhere = 0;
    ASSERT_TRUE(m_store->allocateVertices(kMeshVertices + kBesideMesh, hole));
    ASSERT_TRUE(m_store->allocateVertices(1024, spacer));
    ASSERT_TRUE(m_store->allocateVertices(kElsewhere, elsewhere));
    takeAllVertices();
    m_store->freeVertices(hole);
    m_store->freeVertices(elsewhere);

    ProceduralMeshGenerator* g = generator(field(kSphere), 16);
    g->m_cacheTriangles = c.cacheTriangles;
    runFrame();
    const DynamicMesh* record = g_dynamicMeshes.find(m_mesh->m_id);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->m_current.m_vertexStart, hole);
    ASSERT_EQ(record->m_current.m_vertexCapacity, kMeshVertices);
    ASSERT_EQ(m_store->getVertexRoom(), kElsewhere) << "beside the mesh's blocks";

    const UInt32 injected = 1000000;
    for (const StorageBuffer<UInt32>& buffer : g->m_asyncReadbackBuffers)
        glClearNamedBufferData(buffer.m_buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &injected);
    ZorvaTest::LogCapture log;
    while (g->m_triangleCount != injected) // the frame that reads it grows and generates
    {
        runFrame();
        ASSERT_LT(m_frames, 10u);
    }
    EXPECT_EQ(g->m_maxTriangleCount, c.grown);
    EXPECT_TRUE(log.contains("A procedural mesh needs " + std::to_string(injected) + " triangles but holds at most " +
                             std::to_string(c.grown)))
        << testing::PrintToString(log.messages());
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
    record = g_dynamicMeshes.find(m_mesh->m_id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_current.m_vertexStart, c.cacheTriangles ? hole : elsewhere);
    EXPECT_GE(m_store->m_vertexBlocks.sizeAt(record->m_current.m_vertexStart), 3 * c.grown);
    EXPECT_GT(drawnIndexCount(), 0u);
}

// Growth takes half again or the need, and no more than the triangles the store can give.
TEST(ProceduralMeshCapacity, GrowsByHalfOrToTheNeedWithinTheStoresRoom)
{
    struct Case
    {
        UInt32 capacity, need, room, grown;
    };
    const Case cases[] = {
        {131072, 140000, 1000000, 196608},       {131072, 200000, 1000000, 200000},
        {131072, 1000000, 300000, 300000},       {131072, 0xFFFFFFFFu, 932067, 932067},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProceduralMeshGenerator::GrowCapacity(c.capacity, c.need, c.room), c.grown) << c.need << " in " << c.room;
    EXPECT_EQ(ProceduralMeshGenerator::ClampGridResolution(glm::uvec3(4096, 2048, 7)), glm::uvec3(2048, 2048, 7));
}

// Cached, the triangles are made once and republished with one dispatch a frame; a new field
// alone keeps them, a new box, grid, threshold or normal mode makes them again; caching off
// gives the kept blocks back.
TEST_F(ProceduralMeshGL, CachedTrianglesAreKeptUntilTheirKeyChanges)
{
    const UInt32 blocksBefore = AllocatedBlocks(m_store->m_indexBlocks);
    ProceduralMeshGenerator* g = generator(field(kSphere), 32);
    g->m_cacheTriangles = true;
    runFrame();
    EXPECT_EQ(AllocatedBlocks(m_store->m_indexBlocks), blocksBefore + 1);
    const std::vector<std::string> firstKernels = DispatchedKernels();
    EXPECT_EQ(std::count(firstKernels.begin(), firstKernels.end(), "EmitTriangles"), 1);
    EXPECT_EQ(std::count(firstKernels.begin(), firstKernels.end(), "WriteProceduralVertexCount"), 4)
        << "the other four read-back slots";
    const MeshData made = readMesh();
    ASSERT_FALSE(made.m_vertices.empty());
    ASSERT_NE(g->m_cachedFirstIndex, ProceduralMeshGenerator::kNoBlock);

    runFrame();
    EXPECT_EQ(DispatchedKernels(), std::vector<std::string>{"WriteProceduralMesh"});
    EXPECT_EQ(readMesh().m_vertices.size(), made.m_vertices.size());

    m_code->m_shaderSource = "float main(vec3 p) { return length(p) - 0.4; }";
    runFrame();
    EXPECT_EQ(DispatchedKernels(), std::vector<std::string>{"WriteProceduralMesh"}) << "a new field alone";
    const MeshData kept = readMesh();
    ASSERT_EQ(kept.m_vertices.size(), made.m_vertices.size());
    EXPECT_NEAR(glm::length(Position(kept.corner(0))), 0.7f, 0.07f);

    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"box", [&] { m_mesh->m_boundsMax.x = 1.5f; }},
        {"resolution", [&] { g->m_gridResolution.y = 24; }},
        {"threshold", [&] { g->m_isoSurfaceThreshold = 0.05f; }},
        {"smooth normals", [&] { g->m_smoothNormals = false; }},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        change.apply();
        runFrame();
        const std::vector<std::string> kernels = DispatchedKernels();
        EXPECT_EQ(std::count(kernels.begin(), kernels.end(), "EmitTriangles"), 1);
        runFrame();
        EXPECT_EQ(DispatchedKernels(), std::vector<std::string>{"WriteProceduralMesh"});
    }
    const MeshData remade = readMesh();
    ASSERT_FALSE(remade.m_vertices.empty());
    EXPECT_NEAR(glm::length(Position(remade.corner(0))), 0.45f, 0.1f) << "the new field, at last";

    g->m_cacheTriangles = false;
    runFrame();
    EXPECT_EQ(DispatchedKernels(), kGeneration);
    EXPECT_EQ(g->m_cachedFirstIndex, ProceduralMeshGenerator::kNoBlock);
    EXPECT_EQ(AllocatedBlocks(m_store->m_indexBlocks), blocksBefore + 1) << "the kept block went, the frame's came";
    EXPECT_EQ(g_dynamicMeshes.find(m_mesh->m_id)->m_owned, 1u);
}

// The faceted-normals switch is set for the emission only, to the node's choice, and is back as
// it was afterwards; faceted, every triangle's three vertices carry its plane's normal.
TEST_F(ProceduralMeshGL, FlatNormalsAreEachTrianglesOwn)
{
    ProceduralMeshGenerator* g = generator(field(kSphere), 24);
    for (const bool smooth : {true, false})
    {
        SCOPED_TRACE(smooth);
        const bool before = smooth; // the opposite of what the emission needs
        g->m_smoothNormals = smooth;
        g_useFlatNormalsSwitch.m_enabled = before;
        runFrame();
        EXPECT_EQ(g_useFlatNormalsSwitch.m_enabled, before);
        for (const RecordedDispatch& d : g_dispatches)
            EXPECT_EQ(d.m_flatNormals, d.m_kernel == "EmitTriangles" ? !smooth : before) << d.m_kernel;
    }
    g_useFlatNormalsSwitch.m_enabled = false;
    const MeshData mesh = readMesh();
    ASSERT_FALSE(mesh.m_vertices.empty());
    EXPECT_EQ(mesh.m_vertices.size(), mesh.m_indices.size()) << "three vertices of its own a triangle";
    for (size_t t = 0; t + 2 < mesh.m_indices.size(); t += 3)
    {
        const Vertex v[3] = {mesh.corner(t), mesh.corner(t + 1), mesh.corner(t + 2)};
        const glm::vec3 face = glm::cross(Position(v[1]) - Position(v[0]), Position(v[2]) - Position(v[0]));
        if (glm::length(face) < 1e-6f)
            continue;
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(glm::dot(Normal(v[k]), glm::normalize(face)), 1.0f, 1e-3f) << "triangle " << t / 3;
    }
}
