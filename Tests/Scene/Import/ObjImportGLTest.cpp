// OBJ models imported into meshes, materials and textures; geometry read back from the store.
#include "Framework/Application.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Support/LogCapture.h"
#include "ModelImportGLFixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// GoogleTest creates a fixture through its default constructor, while the base class asks for a
// folder name. This class closes that gap and leaves the set-up and tear-down order to the base.
class ObjImport : public ZorvaTest::ModelImportGLFixture
{
protected:
    ObjImport() : ModelImportGLFixture("ObjImport") {}
};

// Three groups are declared but only two have faces. Lid uses all four corners as one quad and
// Base uses the first three as a triangle. Empty ends the text without a face, so two meshes are
// expected from it.
const char* const kModel = "mtllib crate.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                           "g Lid\nusemtl Wood\nf 1 2 3 4\ng Base\nusemtl Plain\nf 1 2 3\ng Empty\n";
} // namespace

TEST_F(ObjImport, GroupsBecomeMeshesWithTheirMaterialsAndSharedTextures)
{
    write("Models/crate.obj", kModel);
    write("Models/crate.mtl", "newmtl Wood\nKd 0.2 0.3 0.4\nmap_Kd wood.png\nnewmtl Plain\nKd 0.5 0.5 0.5\n"
                              "map_Kd wood.png\nmap_Pr missing.png\nPr 0.25\n");
    // The content is no valid PNG on purpose. The parse still has to return 0 with one image
    // pending, so bad pixels in a texture file must not fail the model.
    write("Models/wood.png", "not really a png");
    ZorvaTest::LogCapture capture;
    ASSERT_EQ(m_scene.parseObjStream("Models/crate.obj"), 0);

    EXPECT_EQ(m_scene.getPool<Mesh>().m_count, 2u);
    EXPECT_EQ(m_scene.getPool<Material>().m_count, 2u);
    EXPECT_EQ(m_scene.getPool<Texture>().m_count, 1u); // one texture file, shared by both materials
    EXPECT_EQ(g_pendingImages.size(), 1u);
    // A texture file that is absent costs a log line and nothing more, as the parse above has
    // already returned 0.
    EXPECT_TRUE(capture.contains("Unable to open image file `missing.png'"));

    const ObjectRef<Mesh> lid = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Lid");
    ASSERT_TRUE(lid.isValid());
    // Lid is one face with four corners, which becomes two triangles and so 2 * 3 = 6 indices.
    EXPECT_EQ(lid->m_indexCount, 6u);
    EXPECT_EQ(lid->m_boundsMax, glm::vec3(1, 1, 0));
    ASSERT_TRUE(lid->m_material.isValid());
    // The Kd of 0.2 0.3 0.4 in the library must not show up here, since Wood also names a map_Kd.
    EXPECT_EQ(lid->m_material->m_albedo, glm::vec3(1.0f)); // textured: white base colour
    const ObjectRef<Mesh> base = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Base");
    ASSERT_TRUE(base.isValid());
    EXPECT_FLOAT_EQ(base->m_material->m_roughness, 0.25f); // its roughness map is missing

    // GPU work has to be complete before the buffers are read, or the copy could hold older
    // contents.
    glFinish();
    Program::FlushMemoryBarrier();
    std::vector<UInt32> indices(6);
    // Offsets are in bytes: each index takes 4, so six of them fill the 24 bytes read.
    glGetNamedBufferSubData(VertexDataStore::s_instance->m_indexBuffer->m_buffer, GLintptr(lid->m_firstIndex) * 4, 24,
                            indices.data());
    // The stored indices count from the mesh's own first vertex, which is why m_baseVertex has to
    // be added when a vertex is looked up below.
    EXPECT_EQ(indices, (std::vector<UInt32>{0, 1, 2, 2, 3, 0}));
    std::vector<float> vertex(12);
    // A vertex is 48 bytes, or 12 floats. Adding 2 to the base picks the third corner, `v 1 1 0`,
    // whose position is followed by a 1 in element 3.
    glGetNamedBufferSubData(VertexDataStore::s_instance->m_vertexBuffer->m_buffer,
                            GLintptr(lid->m_baseVertex + 2) * 48, 48, vertex.data());
    EXPECT_EQ(vertex[0], 1.0f);
    EXPECT_EQ(vertex[1], 1.0f);
    EXPECT_EQ(vertex[3], 1.0f);

    // Destroying a mesh gives its blocks back: the same group fits in the same place again.
    const UInt32 firstIndex = lid->m_firstIndex;
    // The first index was copied before this call because lid no longer leads to a mesh
    // afterwards.
    m_scene.destroyObject(lid);
    UInt32 start = 0;
    ASSERT_TRUE(VertexDataStore::s_instance->allocateIndices(6, start));
    EXPECT_EQ(start, firstIndex);
}

TEST_F(ObjImport, BadModelsFailWithTheReadersCode)
{
    // The face names positions 2 and 3 while the file has only one, so the text opens and reads
    // but its data is invalid.
    write("bad.obj", "v 0 0 0\nf 1 2 3\n");
    ZorvaTest::LogCapture capture;
    EXPECT_EQ(m_scene.parseObjStream(nullptr), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(m_scene.parseObjStream("none.obj"), ERROR_CODE_CANNOT_ACQUIRE);
    EXPECT_EQ(m_scene.parseObjStream("bad.obj"), ERROR_CODE_INVALID_DATA);
    EXPECT_TRUE(capture.contains("Unable to parse `bad.obj'"));
    // None of the three failed calls may leave a partly built mesh in the scene.
    EXPECT_EQ(m_scene.getPool<Mesh>().m_count, 0u);
}
