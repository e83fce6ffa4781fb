// Built-in meshes and generated shapes, read back from the vertex data store.
#include "Framework/Application.h"
#include "Framework/Audio/SoundImport.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/ColorLUT.h"
#include "Framework/Scene/DefaultMeshes.h"
#include "Framework/Scene/Scene.h"
#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// Runs each test with the built-in meshes in a live vertex data store. The store is created after
// rendering and before the meshes, because the meshes take their blocks from it.
class DefaultMeshes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        // Small on purpose: the shapes below make the store grow.
        ASSERT_EQ(VertexDataStore::Create(64, 64, 16, 16), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: scene meshes and built-in meshes hand their blocks back to the
        // store, so both must go before the store, and the store's buffers before Terminate.
        m_scene.clear();
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // Copies count vertices starting at the mesh's base vertex, which is scaled to a byte offset.
    // The caller supplies the count, and glFinish makes sure pending GPU work is done before the
    // read.
    static std::vector<Vertex> Vertices(const Mesh& mesh, UInt32 count)
    {
        std::vector<Vertex> vertices(count);
        glFinish();
        glGetNamedBufferSubData(VertexDataStore::s_instance->m_vertexBuffer->m_buffer,
                                GLintptr(mesh.m_baseVertex) * sizeof(Vertex), GLsizeiptr(count * sizeof(Vertex)),
                                vertices.data());
        return vertices;
    }
    // Reads the mesh's own range of 32-bit indices, hence the factor 4. The values count from the
    // mesh's base vertex, not from the start of the buffer, so they can index the result of
    // Vertices directly.
    static std::vector<UInt32> Indices(const Mesh& mesh)
    {
        std::vector<UInt32> indices(mesh.m_indexCount);
        glFinish();
        glGetNamedBufferSubData(VertexDataStore::s_instance->m_indexBuffer->m_buffer, GLintptr(mesh.m_firstIndex) * 4,
                                GLsizeiptr(indices.size() * 4), indices.data());
        return indices;
    }

    Scene m_scene;
};

// Compares a whole vertex. Positions must have w = 1 and normals w = 0 whatever the shape, and the
// trace text tells which vertex failed.
void ExpectVertex(const Vertex& v, glm::vec3 position, glm::vec3 normal, glm::vec2 uv, glm::vec2 uv2, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_FLOAT_EQ(v.m_position[0], position.x);
    EXPECT_FLOAT_EQ(v.m_position[1], position.y);
    EXPECT_FLOAT_EQ(v.m_position[2], position.z);
    EXPECT_EQ(v.m_position[3], 1.0f);
    EXPECT_FLOAT_EQ(v.m_normal[0], normal.x);
    EXPECT_FLOAT_EQ(v.m_normal[1], normal.y);
    EXPECT_FLOAT_EQ(v.m_normal[2], normal.z);
    EXPECT_EQ(v.m_normal[3], 0.0f);
    EXPECT_FLOAT_EQ(v.m_uv0[0], uv.x);
    EXPECT_FLOAT_EQ(v.m_uv0[1], uv.y);
    EXPECT_FLOAT_EQ(v.m_uv1[0], uv2.x);
    EXPECT_FLOAT_EQ(v.m_uv1[1], uv2.y);
}

// Stands in for glGenSamplers and hands out only the name 0, which GL never gives to a real
// sampler. GLAPIENTRY keeps the calling convention the same as that of the pointer it replaces.
void GLAPIENTRY GenNoSamplers(GLsizei count, GLuint* names)
{
    for (GLsizei i = 0; i < count; ++i)
        names[i] = 0;
}
} // namespace

TEST_F(DefaultMeshes, BuiltInMeshesHoldTheirGeometry)
{
    struct Case
    {
        const Mesh& mesh;
        std::vector<UInt32> indices;
        glm::vec3 boundsMin, boundsMax;
    };
    const Case cases[] = {
        {Scene::s_fullscreenMesh, {0, 1, 2}, {-1, -1, 0}, {3, 3, 0}},
        {Scene::s_defaultLineMesh, {0, 1}, {-1, 0, 0}, {1, 0, 0}},
        {Scene::s_defaultQuadMesh, {0, 1, 2, 2, 3, 0}, {-1, -1, 0}, {1, 1, 0}},
        {Scene::s_defaultCubeMesh,
         {0, 1, 2, 0, 2, 3, 3, 2, 6, 3, 6, 7, 7, 6, 5, 7, 5, 4, 4, 5, 1, 4, 1, 0, 5, 6, 2, 5, 2, 1, 7, 4, 0, 7, 0, 3},
         {-1, -1, -1},
         {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        // Built-in meshes are static and belong to no scene, so they keep the invalid id.
        EXPECT_EQ(c.mesh.m_id, ObjectBase::INVALID_ID);
        EXPECT_EQ(c.mesh.m_indexCount, c.indices.size());
        EXPECT_EQ(Indices(c.mesh), c.indices);
        EXPECT_EQ(c.mesh.m_boundsMin, c.boundsMin);
        EXPECT_EQ(c.mesh.m_boundsMax, c.boundsMax);
    }
    // One triangle with corners (-1, -1), (3, -1) and (-1, 3) covers the whole [-1, 1] square, as
    // its long edge x + y = 2 passes through (1, 1). Its uv is (position + 1) / 2, so 3 gives 2
    // and the visible part runs from 0 to 1.
    const std::vector<Vertex> fullscreen = Vertices(Scene::s_fullscreenMesh, 3);
    ExpectVertex(fullscreen[1], {3, -1, 0}, {0, 0, 1}, {2, 0}, {2, 0}, "fullscreen 1");
    ExpectVertex(fullscreen[2], {-1, 3, 0}, {0, 0, 1}, {0, 2}, {0, 2}, "fullscreen 2");
    ExpectVertex(Vertices(Scene::s_defaultLineMesh, 2)[1], {1, 0, 0}, {0, 0, 0}, {1, 0}, {0, 0}, "line 1");
    ExpectVertex(Vertices(Scene::s_defaultQuadMesh, 4)[3], {-1, 1, 0}, {0, 0, 1}, {0, 1}, {0, 1}, "quad 3");
    // Cube corners carry their position mapped to [0, 1].
    const std::vector<Vertex> cube = Vertices(Scene::s_defaultCubeMesh, 8);
    // The expected position is taken from the vertex itself, so this loop checks how the uvs
    // follow from it. Corner 6 has x = 1 and z = -1, which gives u = 1 in the first set and 0 in
    // the second. The checks after the loop pin that corner's x and z.
    for (UInt32 i = 0; i < 8; ++i)
    {
        const glm::vec3 p{cube[i].m_position[0], cube[i].m_position[1], cube[i].m_position[2]};
        ExpectVertex(cube[i], p, {0, 0, 0}, {(p.x + 1) / 2, (p.y + 1) / 2}, {(p.z + 1) / 2, 0}, "cube corner");
    }
    EXPECT_EQ(cube[6].m_position[0], 1.0f);
    EXPECT_EQ(cube[6].m_position[2], -1.0f);
}

TEST_F(DefaultMeshes, ShutDownGivesEveryBlockBackAndStartUpCanRunAgain)
{
    // Leaves a dynamic stream alive, so that the shut-down has blocks beyond the built-in meshes
    // to return.
    ASSERT_TRUE(Scene::AllocateDynamicMesh(3, 30, 10).isValid());
    // Side tables by object id: a colour table's 3D texture and a sound's bytes.
    ASSERT_EQ(Framework::Internal::g_lutTextures[3].create(2, 2, 2, TEXEL_FORMAT_RGBA8), 0);
    // Both slots are filled directly, with no object behind them, so only the shut-down itself can
    // empty them.
    ASSERT_TRUE(Framework::Internal::g_soundData[5].resize(16));
    EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
    EXPECT_EQ(Framework::Internal::g_lutTextures[3].m_handle, 0u);
    EXPECT_EQ(Framework::Internal::g_soundData[5].size(), 0u);
    EXPECT_EQ(Scene::s_fullscreenMesh.m_indexCount, 0u);
    EXPECT_EQ(g_dynamicMeshes.size(), 0u);
    // The first block is embedded in the list, so the walk starts at its address. The allocated
    // flag shares a word with the size, and it must be clear in every block of both lists.
    for (const VertexDataStore::BlockList* list :
         {&VertexDataStore::s_instance->m_vertexBlocks, &VertexDataStore::s_instance->m_indexBlocks})
        for (const VertexDataStore::FreeBlock* block = &list->m_first; block != nullptr; block = block->m_nextBlock)
            EXPECT_EQ(block->m_blockSize & VertexDataStore::kAllocatedBit, 0u) << block->m_blockStart;
    EXPECT_EQ(Framework::Internal::g_vertexUploader.m_vertexStreamBuffer.m_buffer, 0u);
    EXPECT_EQ(Scene::s_proceduralMeshBuffer.m_buffer, 0u);

    // Besides testing the restart, this brings the meshes back up for TearDown, which shuts them
    // down once more.
    ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
    EXPECT_EQ(Indices(Scene::s_fullscreenMesh), (std::vector<UInt32>{0, 1, 2}));
}

TEST_F(DefaultMeshes, AFailedDefaultSamplerEndsStartUpWithTheCallNamed)
{
    // SetUp has already run the start-up, so it is undone first to let the sampler creation happen
    // again under the replaced function.
    ASSERT_EQ(Scene::DestroyDefaultMeshes(), 0);
    ZorvaTest::LogCapture capture;
    // GLEW calls GL through function pointers, so swapping the pointer redirects the engine's
    // calls too. The real one is restored right after the single call under test, before any check
    // or the tear-down needs GL.
    const PFNGLGENSAMPLERSPROC realGenSamplers = __glewGenSamplers;
    __glewGenSamplers = GenNoSamplers;
    const ErrorCode code = Scene::CreateDefaultMeshes();
    __glewGenSamplers = realGenSamplers;
    EXPECT_EQ(code, ERROR_CODE_OUT_OF_MEMORY);
    EXPECT_TRUE(capture.contains("Unable to create the sampler state object"));
    // The log quotes the failed call with all its arguments, so changing that call's text in the
    // engine means changing this string too.
    EXPECT_TRUE(capture.contains(
        "`Internal::g_defaultSamplerState.create( Rendering::SamplerState::TEXTURE_FILTER_LINEAR, "
        "Rendering::SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR, Rendering::SamplerState::TEXTURE_WRAP_REPEAT, "
        "Rendering::SamplerState::TEXTURE_WRAP_REPEAT, Rendering::SamplerState::TEXTURE_WRAP_REPEAT, "
        "static_cast<float>(Application::GetInstance().getMaxAnisotropy()))' failed"));
    // The steps after it did not run; the fixture's shut-down releases the earlier ones.
    EXPECT_EQ(Scene::s_proceduralMeshBuffer.m_buffer, 0u);
    EXPECT_EQ(Scene::s_fullscreenMesh.m_indexCount, 0u);
}

TEST_F(DefaultMeshes, PlanesCoverTheSquareRowByRow)
{
    // 0 subdivisions make the 1-subdivision plane.
    const ObjectRef<Mesh> single = m_scene.createPlaneMesh(0);
    ASSERT_TRUE(single.isValid());
    // Vertices 0 and 1 form the first row, 2 and 3 the second. The triangles share the edge 1-2,
    // and their winding makes the normal point to +Y: the edges (-2, 0, 0) and (-2, 0, 2) have the
    // cross product (0, 4, 0).
    EXPECT_EQ(Indices(*single.get()), (std::vector<UInt32>{1, 0, 2, 2, 3, 1}));
    EXPECT_EQ(single->m_vertexCount, 4u);

    // 1089 vertices pass the 1024-element stream buffer: the second batch lands after the first.
    const UInt32 s = 32;
    // 32 cells need 33 vertices a side, so 33 * 33 = 1089: one batch of 1024 and a second of 65.
    const ObjectRef<Mesh> plane = m_scene.createPlaneMesh(s);
    ASSERT_TRUE(plane.isValid());
    const Mesh& mesh = *plane.get();
    EXPECT_EQ(mesh.m_vertexCount, 1089u);
    EXPECT_EQ(mesh.m_indexCount, 6u * s * s);
    EXPECT_EQ(mesh.m_boundsMin, glm::vec3(-1, 0, -1));
    EXPECT_EQ(mesh.m_boundsMax, glm::vec3(1, 0, 1));
    const std::vector<Vertex> vertices = Vertices(mesh, 1089);
    // Both steps divide 32, so the first and last row and column are sampled. For i = 4, j = 8 the
    // vertex is 8 * 33 + 4 = 268, with uv (0.125, 0.25) and position (-0.75, 0, -0.5).
    for (UInt32 j = 0; j <= s; j += 8)
        for (UInt32 i = 0; i <= s; i += 4)
        {
            const glm::vec2 uv{float(i) * (1.0f / s), float(j) * (1.0f / s)};
            ExpectVertex(vertices[j * (s + 1) + i], {2 * uv.x - 1, 0, 2 * uv.y - 1}, {0, 1, 0}, uv, uv, "plane");
        }
    ExpectVertex(vertices[1088], {1, 0, 1}, {0, 1, 0}, {1, 1}, {1, 1}, "last plane vertex");
    const std::vector<UInt32> indices = Indices(mesh);
    // a is 33 * 31 + 31 = 1054 and b, one row further, is 1087. The cell's far corner b + 1 = 1088
    // is the last vertex, so no index runs past the end.
    const UInt32 a = (s + 1) * (s - 1) + (s - 1), b = a + s + 1; // the last cell
    EXPECT_EQ(std::vector<UInt32>(indices.end() - 6, indices.end()),
              (std::vector<UInt32>{a + 1, a, b, b, b + 1, a + 1}));

    // Destroying the mesh gives its blocks back.
    const UInt32 baseVertex = mesh.m_baseVertex;
    m_scene.destroyObject(plane);
    UInt32 again = 0;
    // A request of the same size can land on the old start only if the destroyed plane's block is
    // free again.
    ASSERT_TRUE(VertexDataStore::s_instance->allocateVertices(1089, again));
    EXPECT_EQ(again, baseVertex);
}

TEST_F(DefaultMeshes, SpheresRunFromPoleToPoleWithASeam)
{
    // Three rows of four vertices: bottom pole, equator and top pole, each with three segments
    // plus the seam. That makes 2 * 3 cells of 6 indices, 36 in all.
    const ObjectRef<Mesh> sphere = m_scene.createSphereMesh(1, 1); // raised to 3 x 4
    ASSERT_TRUE(sphere.isValid());
    const Mesh& mesh = *sphere.get();
    EXPECT_EQ(mesh.m_vertexCount, 12u);
    ASSERT_EQ(mesh.m_indexCount, 36u);
    const std::vector<Vertex> vertices = Vertices(mesh, 12);
    EXPECT_FLOAT_EQ(vertices[0].m_position[1], -1.0f);
    EXPECT_FLOAT_EQ(vertices[11].m_position[1], 1.0f);
    // The equator: segment 3 repeats segment 0 with u = 1.
    ExpectVertex(vertices[4], {1, 0, 0}, {1, 0, 0}, {0, 0.5f}, {0, 0.5f}, "equator start");
    // The seam vertex sits at a full turn, where sine and cosine carry rounding errors, so x and z
    // get a tolerance. It is a separate vertex because u must be 1 here and 0 at the start of the
    // row.
    EXPECT_NEAR(vertices[7].m_position[0], 1.0f, 1e-6f);
    EXPECT_NEAR(vertices[7].m_position[2], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(vertices[7].m_uv0[0], 1.0f);
    const std::vector<UInt32> indices = Indices(mesh);
    EXPECT_EQ(std::vector<UInt32>(indices.begin(), indices.begin() + 6), (std::vector<UInt32>{1, 0, 4, 1, 4, 5}));
    for (UInt32 index : indices)
        EXPECT_LT(index, 12u);
    EXPECT_FLOAT_EQ(mesh.m_boundsMin.y, -1.0f);
    EXPECT_FLOAT_EQ(mesh.m_boundsMax.y, 1.0f);
    // The equator has points at 0, 120 and 240 degrees only, so x never gets down to -1.
    EXPECT_NEAR(mesh.m_boundsMin.x, -0.5f, 1e-6f); // four segments: cos 120 degrees at most
}

TEST_F(DefaultMeshes, CubeFacesPointOutward)
{
    const ObjectRef<Mesh> cube = m_scene.createCubeMesh();
    ASSERT_TRUE(cube.isValid());
    ASSERT_EQ(cube->m_indexCount, 36u);
    // Six faces of four corners: a generated cube does not share corners between faces, since each
    // face needs its own normal. The built-in cube has 8 shared corners and zero normals.
    const std::vector<Vertex> vertices = Vertices(*cube.get(), 24);
    const std::vector<UInt32> indices = Indices(*cube.get());
    // Counter-clockwise seen from outside: each triangle's normal agrees with its vertices'.
    for (UInt32 t = 0; t < 36; t += 3)
    {
        // Position of corner k (0 to 2) of the triangle whose indices start at t.
        const auto p = [&](UInt32 k) {
            const Vertex& v = vertices[indices[t + k]];
            return glm::vec3(v.m_position[0], v.m_position[1], v.m_position[2]);
        };
        // The cross product of two edges points to the side from which the corners run
        // counter-clockwise. A positive dot product with the stored normal means both point the
        // same way.
        const glm::vec3 n = glm::cross(p(1) - p(0), p(2) - p(0));
        const Vertex& v = vertices[indices[t]];
        EXPECT_GT(glm::dot(n, glm::vec3(v.m_normal[0], v.m_normal[1], v.m_normal[2])), 0.0f) << t;
    }
}

TEST_F(DefaultMeshes, AShapeTooLargeForTheStoreIsReportedAndTakesNothing)
{
    // Kept to show that the refused request did not grow the vertex buffer.
    const UInt32 before = VertexDataStore::s_instance->m_vertexBuffer->getCapacity();
    ZorvaTest::LogCapture capture;
    // 64 million vertices would need more than 2 GiB.
    EXPECT_FALSE(m_scene.createPlaneMesh(8000).isValid());
    EXPECT_TRUE(capture.contains("Failed to allocate vertex block for plane mesh (0x7: Out of memory)"));
    EXPECT_EQ(m_scene.getPool<Mesh>().m_count, 0u);
    EXPECT_EQ(VertexDataStore::s_instance->m_vertexBuffer->getCapacity(), before);
    // A normal shape must still fit afterwards, so the failure leaves the store usable.
    EXPECT_TRUE(m_scene.createCubeMesh().isValid());
}
