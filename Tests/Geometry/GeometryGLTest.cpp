// The geometry system's GPU side on llvmpipe: normals rebuilt after a displacer moved a mesh's
// vertices, read back from the vertex data store; the distance-field texture cache; the
// marching-cubes table buffers.

#include "Framework/Geometry/Geometry.h"
#include "Framework/Geometry/MarchingCubesTables.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"

#include "GeometryTestKit.h"
#include "Support/LogCapture.h"
#include "../Scene/VertexStoreGLFixture.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace Framework;
using namespace Framework::Geometry;
using namespace Framework::Rendering;

namespace
{
using ZorvaTest::Normal;
using ZorvaTest::Position;
using ZorvaTest::ReadIndices;
using ZorvaTest::ReadVertices;
using ZorvaTest::WriteVertices;

// A stand-in for the noise displacer: copies its mesh into a dynamic stream, pushed out by half
// its size, with every normal made wrong. Told not to allocate, it behaves like a displacer that
// could get no storage: it moves nothing, yet counts as one that moves vertices.
class InflatingDisplacer : public MeshDisplacerBase
{
public:
    InflatingDisplacer(const ObjectRef<Mesh>& mesh, GeometrySystem* system)
        : MeshDisplacerBase(mesh, system, &GetTypeRecord<MeshDisplacerBase>())
    {
    }

    ErrorCode displace(Scene&) override
    {
        const Mesh* mesh = m_object.get();
        if (!m_allocate || mesh == nullptr)
            return 0;
        const DynamicMeshRange stream = Scene::AllocateDynamicMesh(mesh->m_id, mesh->m_indexCount, mesh->m_vertexCount);
        if (!stream.isValid())
            return ERROR_CODE_OUT_OF_MEMORY;
        VertexDataStore& store = *VertexDataStore::s_instance;
        FW_TRY(RenderInterface::Copy(*store.m_indexBuffer, stream.m_indexStart, *store.m_indexBuffer,
                                     mesh->m_firstIndex, mesh->m_indexCount));
        std::vector<Vertex> vertices = ReadVertices(mesh->m_baseVertex, mesh->m_vertexCount);
        for (Vertex& v : vertices)
        {
            for (int k = 0; k < 3; ++k)
                v.m_position[k] *= 1.5f;
            v.m_normal[0] = kWrongNormal.x;
            v.m_normal[1] = kWrongNormal.y;
            v.m_normal[2] = kWrongNormal.z;
        }
        WriteVertices(stream.m_vertexStart, vertices);
        m_stream = stream;
        // As a generator whose counts only the GPU knows: the pass must take them from there.
        if (m_generatedIndexCount != 0)
        {
            const UInt32 index = Scene::GetProceduralMeshIndex(mesh->m_id);
            glNamedBufferSubData(Scene::s_proceduralMeshBuffer.m_buffer, GLintptr(index) * 4, 4, &m_generatedIndexCount);
        }
        return 0;
    }

    static constexpr glm::vec3 kWrongNormal{0.6f, -0.8f, 0.0f};

    bool m_allocate = true;
    UInt32 m_generatedIndexCount = 0;
    DynamicMeshRange m_stream;
};

// The vertex-store fixture with what start-up makes beside it: the default meshes, the shader
// registries, the default samplers and the procedural-mesh buffer.
class GeometryGLTest : public ZorvaTest::VertexStoreGLFixture
{
protected:
    void SetUp() override
    {
        VertexStoreGLFixture::SetUp();
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    }

    void TearDown() override
    {
        m_system.release();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        VertexStoreGLFixture::TearDown();
    }

    InflatingDisplacer* inflate(const ObjectRef<Mesh>& mesh)
    {
        InflatingDisplacer* displacer = m_system.createComponent<InflatingDisplacer>(mesh);
        EXPECT_NE(displacer, nullptr);
        m_system.m_meshIds.pushBack(mesh->m_id);
        return displacer;
    }

    GeometrySystem m_system;
};
} // namespace

TEST_F(GeometryGLTest, NormalsOfMovedVerticesAreRecomputedAsUnitVectorsFacingOut)
{
    // The cube's 24 vertices belong to one face each, so each must come back as its face's normal
    // exactly; the sphere's are shared by up to six triangles and must come back radial, least
    // exactly where the seam and the poles leave a vertex with a one-sided fan. Vertices that no
    // triangle with area reaches keep what they had: two of the sphere's pole copies, and the
    // faces of a cube whose GPU-written count covers only its first three faces.
    struct Case
    {
        const char* name;
        std::function<ObjectRef<Mesh>(Scene&)> make;
        std::function<glm::vec3(const Vertex& original)> expected;
        float worstDot;
        float meanDot;
        UInt32 generatedIndexCount; // 0: not generated, the stream's count holds
        UInt32 unreached;
    };
    const auto cube = [](Scene& scene) { return scene.createCubeMesh(); };
    const Case cases[] = {
        {"cube", cube, Normal, 0.99999f, 0.99999f, 0, 0},
        {"generated cube", cube, Normal, 0.99999f, 0.99999f, 18, 12},
        {"sphere", [](Scene& scene) { return scene.createSphereMesh(17, 33); },
         [](const Vertex& v) { return glm::normalize(Position(v)); }, 0.99f, 0.998f, 0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ObjectRef<Mesh> mesh = c.make(m_scene);
        ASSERT_TRUE(mesh.isValid());
        const std::vector<Vertex> original = ReadVertices(mesh->m_baseVertex, mesh->m_vertexCount);
        std::vector<bool> reached(mesh->m_vertexCount, false);
        const std::vector<UInt32> indices =
            ReadIndices(mesh->m_firstIndex, c.generatedIndexCount != 0 ? c.generatedIndexCount : mesh->m_indexCount);
        for (UInt32 t = 0; t + 2 < indices.size(); t += 3)
        {
            const glm::vec3 a = Position(original[indices[t]]), b = Position(original[indices[t + 1]]);
            const glm::vec3 e = Position(original[indices[t + 2]]);
            if (glm::length(glm::cross(b - a, e - a)) > 1e-4f)
                reached[indices[t]] = reached[indices[t + 1]] = reached[indices[t + 2]] = true;
        }
        ASSERT_EQ(std::count(reached.begin(), reached.end(), false), std::ptrdiff_t(c.unreached));
        InflatingDisplacer* displacer = inflate(mesh);
        displacer->m_generatedIndexCount = c.generatedIndexCount;

        ZorvaTest::LogCapture log;
        ASSERT_EQ(m_system.update(m_scene, 0.0f), 0);
        EXPECT_EQ(log.failureCount(), 0u);
        ASSERT_TRUE(displacer->m_stream.isValid());
        const std::vector<Vertex> moved = ReadVertices(displacer->m_stream.m_vertexStart, mesh->m_vertexCount);
        float worst = 1.0f, sum = 0.0f;
        for (UInt32 i = 0; i < mesh->m_vertexCount; ++i)
        {
            const glm::vec3 normal = Normal(moved[i]);
            if (!reached[i])
            {
                EXPECT_EQ(normal, InflatingDisplacer::kWrongNormal) << "vertex " << i;
                continue;
            }
            EXPECT_NEAR(glm::length(normal), 1.0f, 1e-5f) << "vertex " << i;
            EXPECT_GT(glm::dot(normal, Position(moved[i])), 0.0f) << "vertex " << i << " faces in";
            const float d = glm::dot(normal, c.expected(original[i]));
            worst = std::min(worst, d);
            sum += d;
        }
        EXPECT_GE(worst, c.worstDot);
        EXPECT_GE(sum / float(mesh->m_vertexCount - c.unreached), c.meanDot);
        EXPECT_EQ(ReadVertices(mesh->m_baseVertex, 1)[0].m_normal[0], original[0].m_normal[0])
            << "the mesh's own geometry is left alone";
        m_scene.destroyObject(mesh);
        g_generatedMeshes.clear(); // a frame's procedural meshes go with the frame
    }
}

// A displacer that got no storage leaves the mesh without a stream this frame. The pass then has
// no geometry of this frame to work on: it must touch neither the mesh's own vertices nor the
// block that an empty stream's base vertex 0 names, which belongs to another mesh.
TEST_F(GeometryGLTest, AMeshLeftWithoutADynamicStreamKeepsEveryNormal)
{
    const ObjectRef<Mesh> mesh = m_scene.createCubeMesh();
    const ObjectRef<Mesh> after = m_scene.createSphereMesh(3, 4);
    ASSERT_TRUE(mesh.isValid() && after.isValid());
    const UInt32 atZero = VertexDataStore::s_instance->m_vertexBlocks.sizeAt(0);
    ASSERT_GT(atZero, 0u);
    // Normals no triangle of theirs would give, so a rewrite shows.
    const UInt32 span = after->m_baseVertex + after->m_vertexCount;
    std::vector<Vertex> before = ReadVertices(0, span);
    for (Vertex& v : before)
        v.m_normal[0] = v.m_normal[1] = v.m_normal[2] = 0.57735f;
    WriteVertices(0, before);
    inflate(mesh)->m_allocate = false;

    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_system.update(m_scene, 0.0f), 0);
    EXPECT_EQ(log.failureCount(), 0u);
    const std::vector<Vertex> now = ReadVertices(0, span);
    for (UInt32 i = 0; i < span; ++i)
        ASSERT_EQ(std::memcmp(now[i].m_normal, before[i].m_normal, sizeof(before[i].m_normal)), 0) << "vertex " << i;
}

TEST_F(GeometryGLTest, TheDistanceFieldCacheGivesOneTexturePerSizeUntilAFrameGoesByWithoutIt)
{
    auto& cache = GeometrySystem::s_sdfTextureCache;
    Texture3D& cube = GeometrySystem::AcquireSDFTexture({64, 64, 64});
    EXPECT_EQ(&GeometrySystem::AcquireSDFTexture({64, 64, 64}), &cube) << "asked twice in a frame";
    Texture3D& tall = GeometrySystem::AcquireSDFTexture({64, 64, 128});
    EXPECT_NE(&tall, &cube);
    ASSERT_NE(cube.m_handle, 0u);
    ASSERT_NE(tall.m_handle, 0u);
    EXPECT_EQ(cube.m_texelFormat, TEXEL_FORMAT_R16F);
    EXPECT_EQ(cube.m_mipCount, 1u);
    EXPECT_EQ(tall.m_depth, 128u);
    EXPECT_EQ(cube.m_samplerState, &SamplerState::s_linearSamplerState);

    // A size the device refuses: reported, handed out uncreated, gone at the next flush however
    // often it was asked for, so the next frame tries again.
    ZorvaTest::LogCapture log;
    EXPECT_EQ(GeometrySystem::AcquireSDFTexture({4096, 4, 4}).m_handle, 0u);
    EXPECT_EQ(GeometrySystem::AcquireSDFTexture({4096, 4, 4}).m_handle, 0u);
    EXPECT_GE(log.failureCount(), 1u);

    ASSERT_EQ(GeometrySystem::FlushSDFCache(), 0);
    EXPECT_EQ(cache.size(), 2u);
    const UInt32 cubeHandle = cube.m_handle;
    EXPECT_EQ(&GeometrySystem::AcquireSDFTexture({64, 64, 64}), &cube);
    EXPECT_EQ(cube.m_handle, cubeHandle) << "kept across frames, not made again";

    ASSERT_EQ(GeometrySystem::FlushSDFCache(), 0); // the tall one was not asked for since the last flush
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.begin()->first, glm::uvec3(64, 64, 64));
    ASSERT_EQ(GeometrySystem::FlushSDFCache(), 0);
    EXPECT_TRUE(cache.empty());
}

TEST_F(GeometryGLTest, MarchingCubesBuffersHoldTheTablesUntilRelease)
{
    ASSERT_EQ(GeometrySystem::CreateMarchingCubesBuffers(), 0);
    std::vector<UInt32> counts(256);
    std::vector<Int32> triangles(4096);
    glGetNamedBufferSubData(GeometrySystem::s_numVerticesBuffer.m_buffer, 0, 256 * 4, counts.data());
    glGetNamedBufferSubData(GeometrySystem::s_triangleTableBuffer.m_buffer, 0, 4096 * 4, triangles.data());
    EXPECT_EQ(GeometrySystem::s_numVerticesBuffer.getCapacity(), 256u);
    EXPECT_EQ(GeometrySystem::s_triangleTableBuffer.getCapacity(), 4096u);
    EXPECT_TRUE(std::equal(counts.begin(), counts.end(), Geometry::Internal::g_numVertices.begin()));
    EXPECT_EQ(std::memcmp(triangles.data(), Geometry::Internal::g_triTable, sizeof(Geometry::Internal::g_triTable)), 0);

    GeometrySystem::AcquireSDFTexture({8, 8, 8});
    m_system.release();
    EXPECT_FALSE(GeometrySystem::s_numVerticesBuffer.isCreated());
    EXPECT_FALSE(GeometrySystem::s_triangleTableBuffer.isCreated());
    EXPECT_TRUE(GeometrySystem::s_sdfTextureCache.empty());
}
