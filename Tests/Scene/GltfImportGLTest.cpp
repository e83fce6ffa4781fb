// glTF models imported into meshes: geometry read back from the vertex data store, blocks shared
// by the meshes of one primitive and returned with the last of them.
#include "Framework/Application.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "GltfFixture.h"
#include "Support/LogCapture.h"
#include "ModelImportGLFixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using ZorvaTest::Bytes;
using ZorvaTest::GltfBuilder;

namespace
{
class GltfImport : public ZorvaTest::ModelImportGLFixture
{
protected:
    GltfImport() : ModelImportGLFixture("GltfImport") {}

    // Copies `count` elements of T out of a GPU buffer. `start` counts elements, not bytes: start
    // 6 with UInt32 reads from byte 24. It therefore takes a mesh's m_firstIndex or m_baseVertex
    // as it stands.
    template <typename T>
    std::vector<T> readBack(BufferBase& buffer, UInt32 start, UInt32 count)
    {
        // Waits until the GL commands issued so far are complete, so the copy below sees the
        // uploads of the import.
        glFinish();
        Program::FlushMemoryBarrier();
        std::vector<T> values(count);
        glGetNamedBufferSubData(buffer.m_buffer, GLintptr(start) * sizeof(T), GLsizeiptr(count * sizeof(T)), values.data());
        return values;
    }

    // Where the store would put a block of `count` indices now.
    UInt32 nextIndexStart(UInt32 count)
    {
        // Allocates and frees at once, so asking leaves the block free again. Two answers can be
        // compared only for the same count; the tests ask for 6, the index count of Body's quad.
        UInt32 start = 0;
        EXPECT_TRUE(VertexDataStore::s_instance->allocateIndices(count, start));
        VertexDataStore::s_instance->freeIndices(start);
        return start;
    }

};

// Mesh "Body": a quad over four shared vertices without normals, a line strip, and six
// positions without indices. Mesh "Wire": lines only.
GltfBuilder BodyModel()
{
    GltfBuilder builder;
    const int quad = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, GltfBuilder::FLOAT, "VEC3", 4);
    // Both triangles, 0 1 2 and 2 1 3, run counter-clockwise seen from +z. The (0, 0, 1) normal
    // expected for the quad rests on this order.
    const int indices = builder.addData(Bytes<uint16_t>({0, 1, 2, 2, 1, 3}), GltfBuilder::UNSIGNED_SHORT, "SCALAR", 6);
    const int loose = builder.addData(std::vector<float>(18, 0.5f), GltfBuilder::FLOAT, "VEC3", 6);
    const int normals = builder.addData(std::vector<float>(18, 0.0f), GltfBuilder::FLOAT, "VEC3", 6);
    // A primitive without "mode" is a triangle list in glTF, so the first and third primitives are
    // importable and the line strip between them is not. The strip still takes up index 1.
    builder.append("meshes", {{"name", "Body"},
                              {"primitives",
                               {{{"attributes", {{"POSITION", quad}}}, {"indices", indices}},
                                {{"attributes", {{"POSITION", quad}}}, {"mode", 3}},
                                {{"attributes", {{"POSITION", loose}, {"NORMAL", normals}}}}}}});
    builder.append("meshes", {{"name", "Wire"}, {"primitives", {{{"attributes", {{"POSITION", quad}}}, {"mode", 1}}}}});
    return builder;
}
} // namespace

// Body has two triangle primitives and is placed by nodes 0 and 1, which makes four meshes. Wire
// is placed too but adds none. The two primitives made of lines share a single warning.
TEST_F(GltfImport, PrimitivesReachTheStoreOnceAndEveryPlacingNodeGetsMeshes)
{
    GltfBuilder builder = BodyModel();
    // Node 0 places Body moved by (1, 2, 3); node 2 scales its child node 1, which places Body again.
    builder.m_json["nodes"] = {{{"mesh", 0}, {"translation", {1, 2, 3}}},
                               {{"mesh", 0}, {"name", "Copy"}},
                               {{"children", {1}}, {"scale", {2, 2, 2}}},
                               {{"mesh", 1}}};
    // Only root nodes are listed. Node 1 is reached through its parent, node 2, and so takes over
    // the scale.
    builder.m_json["scenes"] = {{{"nodes", {0, 2, 3}}}};
    write("Models/body.GLB", builder.glb());

    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_scene.parseGltfStream("Models/body.GLB"), 0);
    // The warning about lines is logged but does not count as a failure, and the import still
    // returns 0.
    EXPECT_EQ(log.failureCount(), 0u);
    std::vector<std::string> triangleWarnings;
    for (const std::string& message : log.messages())
        if (message.find("Only triangle meshes are supported") != std::string::npos)
            triangleWarnings.push_back(message);
    ASSERT_EQ(triangleWarnings.size(), 1u) << "once per import";
    EXPECT_NE(triangleWarnings[0].find("`body.GLB' correctly (0x3: Invalid operation)"), std::string::npos);

    ASSERT_EQ(m_scene.m_meshes.m_count, 4u);
    // Node 0 has no name, so its meshes are called after the glTF mesh; node 1 passes on its own
    // name, "Copy". The first primitive gets no suffix.
    const ObjectRef<Mesh> body = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Body");
    const ObjectRef<Mesh> loose = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Body.2"); // named after its index
    const ObjectRef<Mesh> copy = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Copy");
    ASSERT_TRUE(body.isValid() && loose.isValid() && copy.isValid());
    // glm stores matrices by column, so column 3 is the translation.
    EXPECT_EQ(body->m_matrix[3], glm::vec4(1, 2, 3, 1));
    EXPECT_EQ(body->m_previousMatrix, body->m_matrix);
    // Node 1 has no transform of its own; the factor 2 comes from node 2 alone.
    EXPECT_EQ(copy->m_matrix, glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 2, 0, 0), glm::vec4(0, 0, 2, 0), glm::vec4(0, 0, 0, 1)));
    EXPECT_EQ(copy->m_firstIndex, body->m_firstIndex) << "one upload serves both nodes";
    EXPECT_EQ(copy->m_baseVertex, body->m_baseVertex);
    EXPECT_EQ(body->m_boundsMax, glm::vec3(1, 1, 0));
    EXPECT_STREQ(m_scene.getObjectMetadata(copy, METADATA_KEY_ASSET_FILENAME), "Models/body.GLB");

    ASSERT_EQ(body->m_indexCount, 6u);
    // The indices are stored as the file has them, counted from the mesh's own first vertex. They
    // are not shifted by m_baseVertex, so a draw has to add it.
    EXPECT_EQ(readBack<UInt32>(*VertexDataStore::s_instance->m_indexBuffer, body->m_firstIndex, 6),
              (std::vector<UInt32>{0, 1, 2, 2, 1, 3}));
    const std::vector<Vertex> vertices = readBack<Vertex>(*VertexDataStore::s_instance->m_vertexBuffer, body->m_baseVertex, 4);
    const float expected[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (UInt32 v = 0; v < 4; ++v)
    {
        EXPECT_EQ(vertices[v].m_position[0], expected[v][0]);
        EXPECT_EQ(vertices[v].m_position[1], expected[v][1]);
        // The file gives three components. The import adds w: 1 for a position, 0 for a normal.
        EXPECT_EQ(vertices[v].m_position[3], 1.0f);
        EXPECT_EQ(glm::vec4(vertices[v].m_normal[0], vertices[v].m_normal[1], vertices[v].m_normal[2], vertices[v].m_normal[3]),
                  glm::vec4(0, 0, 1, 0))
            << "flat normal of a counter-clockwise quad";
    }
    ASSERT_EQ(loose->m_indexCount, 6u);
    // The third primitive has no indices, so the import makes up a running list, one for each of
    // its six positions.
    EXPECT_EQ(readBack<UInt32>(*VertexDataStore::s_instance->m_indexBuffer, loose->m_firstIndex, 6),
              (std::vector<UInt32>{0, 1, 2, 3, 4, 5}));

    // The blocks go back with the last mesh that draws from them.
    const UInt32 firstIndex = body->m_firstIndex;
    m_scene.destroyObject(body);
    // The copy still draws from the block, so a request of the same size has to land elsewhere.
    EXPECT_NE(nextIndexStart(6), firstIndex);
    m_scene.destroyObject(copy);
    // With both users gone the same start is handed out again, although the two "loose" meshes
    // still hold their own blocks.
    EXPECT_EQ(nextIndexStart(6), firstIndex);
}

TEST_F(GltfImport, GeometryNoNodePlacesIsReleasedWithTheImport)
{
    GltfBuilder builder = BodyModel();
    // The only node has no mesh, so Body and Wire are in the file but nothing places them.
    builder.m_json["nodes"] = {{{"name", "Empty"}}};
    builder.m_json["scenes"] = {{{"nodes", {0}}}};
    write("unused.gltf", builder.gltfText());
    // The baseline for both halves of the test: a block left behind at this place would move the
    // next start.
    const UInt32 before = nextIndexStart(6);
    ASSERT_EQ(m_scene.parseGltfStream("unused.gltf"), 0);
    EXPECT_EQ(m_scene.m_meshes.m_count, 0u);
    EXPECT_EQ(nextIndexStart(6), before);

    // Importing the same file twice makes two independent sets.
    builder.m_json["nodes"] = {{{"mesh", 0}}};
    write("used.gltf", builder.gltfText());
    ASSERT_EQ(m_scene.parseGltfStream("used.gltf"), 0);
    ASSERT_EQ(m_scene.parseGltfStream("used.gltf"), 0);
    // Two triangle primitives for each of two imports; the second import does not reuse the meshes
    // of the first.
    EXPECT_EQ(m_scene.m_meshes.m_count, 4u);
    m_scene.clear();
    // Clearing the scene has to return the blocks of both imports, or the start would differ from
    // the baseline.
    EXPECT_EQ(nextIndexStart(6), before);
}
