// glTF models imported into meshes: geometry read back from the vertex data store, blocks shared
// by the meshes of one primitive and returned with the last of them.
#include "Framework/Application.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Runtime/Asset.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Animation.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/Skinning.h"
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
using ZorvaTest::AsBytes;
using ZorvaTest::GltfBuilder;

namespace
{
// Imports files into the fixture's scene and looks at the result from two sides: the bytes that
// reached the GPU buffers, and the place the vertex data store would give to the next block, which
// shows whether earlier blocks were freed.
class GltfImport : public ZorvaTest::ModelImportGLFixture
{
protected:
    GltfImport() : ModelImportGLFixture("GltfImport") {}

    // Copies `count` elements out of a GL buffer. `start` counts elements of T, not bytes, so T
    // has to be the type the buffer stores: start 100 with UInt32 reads from byte 400.
    template <typename T>
    std::vector<T> readBack(BufferBase& buffer, UInt32 start, UInt32 count)
    {
        // Waits for the GL commands issued so far, so the copy below sees their writes.
        glFinish();
        Program::FlushMemoryBarrier();
        std::vector<T> values(count);
        glGetNamedBufferSubData(buffer.m_buffer, GLintptr(start) * sizeof(T), GLsizeiptr(count * sizeof(T)), values.data());
        return values;
    }

    // Where the store would put a block of `count` indices (skins) now.
    UInt32 nextIndexStart(UInt32 count)
    {
        // Takes a block and gives it straight back, so the probe leaves nothing allocated. Two
        // results can be compared only when both were asked for the same count, as another size
        // may fit elsewhere.
        UInt32 start = 0;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in
        // void functions.
        EXPECT_TRUE(VertexDataStore::s_instance->allocateIndices(count, start));
        VertexDataStore::s_instance->freeIndices(start);
        return start;
    }
    UInt32 nextSkinStart(UInt32 count)
    {
        // The same probe for skin records, with the same condition on equal counts.
        UInt32 start = 0;
        EXPECT_TRUE(VertexDataStore::s_instance->allocateSkins(count, start));
        VertexDataStore::s_instance->freeSkins(start);
        return start;
    }

};

// Mesh "Body": a quad over four shared vertices without normals, a line strip, and six
// positions without indices. Mesh "Wire": lines only.
GltfBuilder BodyModel()
{
    GltfBuilder builder;
    const int quad = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, GltfBuilder::FLOAT, "VEC3", 4);
    // Both triangles run counter-clockwise seen from +z: (0,0), (1,0), (0,1) and then (0,1),
    // (1,0), (1,1). The flat normal expected later depends on this order.
    const int indices = builder.addData(AsBytes<uint16_t>({0, 1, 2, 2, 1, 3}), GltfBuilder::UNSIGNED_SHORT, "SCALAR", 6);
    const int loose = builder.addData(std::vector<float>(18, 0.5f), GltfBuilder::FLOAT, "VEC3", 6);
    const int normals = builder.addData(std::vector<float>(18, 0.0f), GltfBuilder::FLOAT, "VEC3", 6);
    // A primitive without "mode" is a triangle list, while mode 3 is a line strip and mode 1 is
    // lines. Of the four primitives in this model only Body's first and third can become meshes.
    builder.append("meshes", {{"name", "Body"},
                              {"primitives",
                               {{{"attributes", {{"POSITION", quad}}}, {"indices", indices}},
                                {{"attributes", {{"POSITION", quad}}}, {"mode", 3}},
                                {{"attributes", {{"POSITION", loose}, {"NORMAL", normals}}}}}}});
    builder.append("meshes", {{"name", "Wire"}, {"primitives", {{{"attributes", {{"POSITION", quad}}}, {"mode", 1}}}}});
    return builder;
}
} // namespace

TEST_F(GltfImport, PrimitivesReachTheStoreOnceAndEveryPlacingNodeGetsMeshes)
{
    GltfBuilder builder = BodyModel();
    // Node 0 places Body moved by (1, 2, 3); node 2 scales its child node 1, which places Body again.
    builder.m_json["nodes"] = {{{"mesh", 0}, {"translation", {1, 2, 3}}},
                               {{"mesh", 0}, {"name", "Copy"}},
                               {{"children", {1}}, {"scale", {2, 2, 2}}},
                               {{"mesh", 1}}};
    // Node 1 is not a root: it is reached through node 2 and so takes on that node's scale.
    builder.m_json["scenes"] = {{{"nodes", {0, 2, 3}}}};
    write("Models/body.GLB", builder.glb());

    // The capture has to exist before the import whose messages it collects.
    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_scene.parseGltfStream("Models/body.GLB"), 0);
    EXPECT_EQ(log.failureCount(), 0u);
    // The model has two line primitives, in two different meshes, and still only one warning may
    // appear.
    std::vector<std::string> triangleWarnings;
    for (const std::string& message : log.messages())
        if (message.find("Only triangle meshes are supported") != std::string::npos)
            triangleWarnings.push_back(message);
    ASSERT_EQ(triangleWarnings.size(), 1u) << "once per import";
    // The warning gives the file name without its folder, whereas the asset metadata checked
    // further down keeps the whole path.
    EXPECT_NE(triangleWarnings[0].find("`body.GLB' correctly (0x3: Invalid operation)"), std::string::npos);

    // Two triangle primitives times two nodes that place Body; the strip and Wire add none.
    ASSERT_EQ(m_scene.m_meshes.m_count, 4u);
    // Node 0 has no name, so its mesh is called after the glTF mesh, while node 1 passes on its
    // own name, "Copy".
    const ObjectRef<Mesh> body = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Body");
    const ObjectRef<Mesh> loose = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Body.2"); // named after its index
    const ObjectRef<Mesh> copy = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Copy");
    ASSERT_TRUE(body.isValid() && loose.isValid() && copy.isValid());
    EXPECT_EQ(body->m_matrix[3], glm::vec4(1, 2, 3, 1));
    EXPECT_EQ(body->m_previousMatrix, body->m_matrix);
    // Node 1 has no transform of its own; the factor 2 is its parent's.
    EXPECT_EQ(copy->m_matrix, glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 2, 0, 0), glm::vec4(0, 0, 2, 0), glm::vec4(0, 0, 0, 1)));
    EXPECT_EQ(copy->m_firstIndex, body->m_firstIndex) << "one upload serves both nodes";
    EXPECT_EQ(copy->m_baseVertex, body->m_baseVertex);
    // The bounds stay in the mesh's own space: with the node's translation added, the corner would
    // be (2, 3, 3).
    EXPECT_EQ(body->m_boundsMax, glm::vec3(1, 1, 0));
    EXPECT_STREQ(m_scene.getObjectMetadata(copy, METADATA_KEY_ASSET_FILENAME), "Models/body.GLB");

    ASSERT_EQ(body->m_indexCount, 6u);
    // The 16-bit indices arrive widened to 32 bits and still count from the mesh's own first
    // vertex, so m_baseVertex has to be added when drawing.
    EXPECT_EQ(readBack<UInt32>(*VertexDataStore::s_instance->m_indexBuffer, body->m_firstIndex, 6),
              (std::vector<UInt32>{0, 1, 2, 2, 1, 3}));
    // Four vertices, not six: making up the missing normals must not split the vertices that the
    // two triangles share.
    const std::vector<Vertex> vertices = readBack<Vertex>(*VertexDataStore::s_instance->m_vertexBuffer, body->m_baseVertex, 4);
    const float expected[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (UInt32 v = 0; v < 4; ++v)
    {
        EXPECT_EQ(vertices[v].m_position[0], expected[v][0]);
        EXPECT_EQ(vertices[v].m_position[1], expected[v][1]);
        EXPECT_EQ(vertices[v].m_position[3], 1.0f);
        EXPECT_EQ(glm::vec4(vertices[v].m_normal[0], vertices[v].m_normal[1], vertices[v].m_normal[2], vertices[v].m_normal[3]),
                  glm::vec4(0, 0, 1, 0))
            << "flat normal of a counter-clockwise quad";
    }
    ASSERT_EQ(loose->m_indexCount, 6u);
    // A primitive without indices is given the running list 0 to 5, so it draws through the index
    // buffer like the others.
    EXPECT_EQ(readBack<UInt32>(*VertexDataStore::s_instance->m_indexBuffer, loose->m_firstIndex, 6),
              (std::vector<UInt32>{0, 1, 2, 3, 4, 5}));

    // The blocks go back with the last mesh that draws from them.
    const UInt32 firstIndex = body->m_firstIndex;
    m_scene.destroyObject(body);
    // Copy still draws from the block, so the store must not hand it out yet.
    EXPECT_NE(nextIndexStart(6), firstIndex);
    m_scene.destroyObject(copy);
    EXPECT_EQ(nextIndexStart(6), firstIndex);
}

// Imports geometry that the scene never places, then geometry that is placed, and compares the
// next free index position with the one noted before the first import.
TEST_F(GltfImport, GeometryNoNodePlacesIsReleasedWithTheImport)
{
    GltfBuilder builder = BodyModel();
    builder.m_json["nodes"] = {{{"name", "Empty"}}};
    builder.m_json["scenes"] = {{{"nodes", {0}}}};
    write("unused.gltf", builder.gltfText());
    // Has to be taken before the import; the same answer afterwards means that the import kept no
    // index block.
    const UInt32 before = nextIndexStart(6);
    ASSERT_EQ(m_scene.parseGltfStream("unused.gltf"), 0);
    EXPECT_EQ(m_scene.m_meshes.m_count, 0u);
    EXPECT_EQ(nextIndexStart(6), before);

    // Importing the same file twice makes two independent sets.
    builder.m_json["nodes"] = {{{"mesh", 0}}};
    // The scene still lists node 0, which now places Body.
    write("used.gltf", builder.gltfText());
    ASSERT_EQ(m_scene.parseGltfStream("used.gltf"), 0);
    ASSERT_EQ(m_scene.parseGltfStream("used.gltf"), 0);
    // Two imports times two triangle primitives; the second import adds meshes rather than finding
    // those of the first.
    EXPECT_EQ(m_scene.m_meshes.m_count, 4u);
    m_scene.clear();
    EXPECT_EQ(nextIndexStart(6), before);
}

// "Skinned" (three vertices, one joint, a joint number past it) placed by "Animated" and "Still",
// which share skin 0; "Morph" (two targets) placed by "Face" and "Mask"; "Animated" turns and
// carries the camera "Eye" on its child "Holder"; "Morph" has a textured material.
GltfBuilder RigModel()
{
    GltfBuilder builder;
    const int positions = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, GltfBuilder::FLOAT, "VEC3", 3);
    // Vertex 1 names joint 3 of a one-joint skin: that joint gets no weight.
    const int joints = builder.addData(AsBytes<uint16_t>({0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}), GltfBuilder::UNSIGNED_SHORT, "VEC4", 3);
    // Each row is irregular in its own way: a sum of 2, all the weight on the joint the skin
    // lacks, and a negative weight beside one above 1.
    const int weights = builder.addData(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 1, -1, 2, 0, 0}, GltfBuilder::FLOAT, "VEC4", 3);
    const int target0 = builder.addData(std::vector<float>{1, 0, 0, 2, 0, 0, 3, 0, 0}, GltfBuilder::FLOAT, "VEC3", 3);
    const int target1 = builder.addData(std::vector<float>{0, 1, 0, 0, 2, 0, 0, 3, 0}, GltfBuilder::FLOAT, "VEC3", 3);
    const int matrices = builder.addData(std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, GltfBuilder::FLOAT, "MAT4", 1);
    const int times = builder.addData(std::vector<float>{0, 1}, GltfBuilder::FLOAT, "SCALAR", 2);
    // Quaternions in x, y, z, w order: no rotation at time 0, half a turn about z at time 1.
    const int rotations = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 1, 0}, GltfBuilder::FLOAT, "VEC4", 2);
    builder.append("meshes", {{"name", "Skinned"},
                              {"primitives", {{{"attributes", {{"POSITION", positions}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}}}}}});
    builder.append("meshes", {{"name", "Morph"},
                              {"primitives", {{{"attributes", {{"POSITION", positions}}},
                                               {"targets", {{{"POSITION", target0}}, {{"POSITION", target1}}}}}}}});
    builder.m_json["skins"] = {{{"joints", {2}}, {"inverseBindMatrices", matrices}}};
    // The other parts refer to nodes by their position in this list: the skin's joint is 2 (Bone),
    // the animated node is 0, and its child is 5 (Holder). Inserting a node means renumbering them
    // all.
    builder.m_json["nodes"] = {{{"name", "Animated"}, {"mesh", 0}, {"skin", 0}, {"children", {5}}},
                               {{"name", "Still"}, {"mesh", 0}, {"skin", 0}},
                               {{"name", "Bone"}},
                               {{"name", "Face"}, {"mesh", 1}},
                               {{"name", "Mask"}, {"mesh", 1}},
                               {{"name", "Holder"}, {"camera", 0}}};
    builder.append("cameras", {{"type", "perspective"}, {"name", "Eye"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}});
    builder.append("images", {{"uri", "data:image/png;base64," + ZorvaTest::EncodeBase64("\x89PNG")}, {"name", "Skin"}});
    builder.append("textures", {{"source", 0}});
    builder.append("materials", {{"name", "Painted"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
    // Mesh 1 is Morph, so this line depends on the order of the two meshes above.
    builder.m_json["meshes"][1]["primitives"][0]["material"] = 0;
    // Holder is missing from the roots because it is reached as the child of node 0.
    builder.m_json["scenes"] = {{{"nodes", {0, 1, 2, 3, 4}}}};
    builder.append("animations", {{"name", "Turn"},
                                  {"samplers", {{{"input", times}, {"output", rotations}}}},
                                  {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "rotation"}}}}}}});
    return builder;
}

TEST_F(GltfImport, SkinsAndMorphTargetsBindTheMeshesOfTheirNodes)
{
    write("rig.gltf", RigModel().gltfText());
    // Noted before the import, for the comparison after the scene is cleared. Both counts are 3
    // because every primitive of the rig has three vertices.
    const UInt32 freeIndices = nextIndexStart(3), freeSkins = nextSkinStart(3);

    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_scene.parseGltfStream("rig.gltf"), 0);
    // A joint number out of range is reported but does not fail the import, which returned 0
    // above.
    EXPECT_TRUE(log.contains("glTF mesh `Skinned' names joints its skin does not have"));
    ASSERT_EQ(m_scene.m_meshes.m_count, 4u);
    const ObjectRef<Mesh> animated = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Animated");
    const ObjectRef<Mesh> still = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Still");
    const ObjectRef<Mesh> face = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Face");
    const ObjectRef<Mesh> mask = m_scene.findObjectByName<Mesh>(METADATA_KEY_NAME, "Mask");
    ASSERT_TRUE(animated.isValid() && still.isValid() && face.isValid() && mask.isValid());

    // One skin for both skinned meshes; only the instance made at the animated node moves with it.
    const UInt32 skinId = *g_meshSkins.find(animated->m_id);
    EXPECT_EQ(*g_meshSkins.find(still->m_id), skinId);
    const SkinData& skin = *g_skinData.find(skinId);
    ASSERT_EQ(skin.m_inverseBindMatrices.size(), 1u);
    // The file's matrix scales by 2, so an identity put in its place would show here.
    EXPECT_EQ(skin.m_inverseBindMatrices[0][0][0], 2.0f);
    ASSERT_EQ(skin.m_instances.size(), 2u);
    const ObjectRef<Animation> turn = m_scene.findObjectByName<Animation>(METADATA_KEY_NAME, "Turn");
    const AnimationData& turnData = *g_animationData.find(turn->m_id);
    ASSERT_EQ(turnData.m_rootNodes.size(), 1u);
    // The instance is matched by its mesh, so the order of the two does not matter. Animated
    // carries the id of the animation's root node, while Still has -1, meaning that no node moves
    // it.
    for (const SkinInstance& instance : skin.m_instances)
        EXPECT_EQ(instance.m_transformId, instance.m_mesh == animated ? Int32(turnData.m_rootNodes[0]) : -1);
    // Joints and weights belong to the primitive, not to the node, so a single block of records
    // serves both instances.
    EXPECT_EQ(skin.m_instances[0].m_skinStart, skin.m_instances[1].m_skinStart);
    EXPECT_EQ(skin.m_instances[0].m_morphStart, -1);

    const std::vector<VertexSkin> records = readBack<VertexSkin>(*VertexDataStore::s_instance->m_skinBuffer, skin.m_instances[0].m_skinStart, 3);
    // Vertex 0 is scaled to a sum of 1: 0.5 / 2 = 0.25 each. Vertex 1 loses its only weight along
    // with joint 3 and keeps none. Vertex 2 has -1 raised to 0 first, and then 2 / 2 = 1; dividing
    // by the raw sum of 1 would have left -1 and 2.
    const float expected[3][4] = {{0.25f, 0.25f, 0.25f, 0.25f}, {0, 0, 0, 0}, {0, 1, 0, 0}};
    for (UInt32 v = 0; v < 3; ++v)
        for (UInt32 c = 0; c < 4; ++c)
        {
            EXPECT_EQ(records[v].m_weights[c], expected[v][c]) << v << "," << c;
            // Vertex 1 named joint 3, but its record must hold 0, so that no number past the
            // skin's joints reaches the buffer.
            EXPECT_EQ(records[v].m_joints[c], 0u);
        }

    // Morphing meshes without a skin share the file's morph-only skin.
    const UInt32 morphSkinId = *g_meshSkins.find(face->m_id);
    EXPECT_NE(morphSkinId, skinId);
    EXPECT_EQ(*g_meshSkins.find(mask->m_id), morphSkinId);
    EXPECT_EQ(std::vector<UInt32>(turnData.m_skins.begin(), turnData.m_skins.end()), (std::vector<UInt32>{skinId, morphSkinId}))
        << "the animation holds the file's skins, then the morph-only one";
    const SkinData& morphSkin = *g_skinData.find(morphSkinId);
    ASSERT_EQ(morphSkin.m_instances.size(), 2u);
    const SkinInstance& morph = morphSkin.m_instances[0];
    EXPECT_EQ(morph.m_skinStart, SkinInstance::NO_BLOCK);
    // The top bit marks the block as not in use and makes the signed value negative; the low 31
    // bits still hold the start. A block at 5 would be stored as 0x80000005, and the mask below
    // gives back 5.
    EXPECT_LT(morph.m_morphStart, 0) << "the block exists but is not in use";
    EXPECT_EQ(morph.m_morphTargetCount, 2u);
    EXPECT_EQ(face->m_vertexCount, 3u);
    // Two targets times three vertices. Record r is target x 3 + vertex, so record 5 is vertex 2
    // of the second target, with the offset (0, 3, 0).
    const std::vector<Vertex> deltas = readBack<Vertex>(*VertexDataStore::s_instance->m_vertexBuffer, UInt32(morph.m_morphStart) & 0x7FFFFFFFu, 6);
    const float deltaX[6] = {1, 2, 3, 0, 0, 0}, deltaY[6] = {0, 0, 0, 1, 2, 3}; // target after target
    for (UInt32 r = 0; r < 6; ++r)
    {
        EXPECT_EQ(deltas[r].m_position[0], deltaX[r]) << r;
        EXPECT_EQ(deltas[r].m_position[1], deltaY[r]) << r;
    }

    // Everything the import made goes with its objects: skins, their ids and every block.
    const UInt32 faceId = face->m_id;
    m_scene.clear();
    // The lookups return null for an entry that was removed, so these checks cover the global
    // tables as well as the scene.
    EXPECT_EQ(g_skinData.find(skinId), nullptr);
    EXPECT_EQ(g_skinData.find(morphSkinId), nullptr);
    EXPECT_EQ(g_meshSkins.find(faceId), nullptr);
    EXPECT_EQ(nextIndexStart(3), freeIndices);
    EXPECT_EQ(nextSkinStart(3), freeSkins);
}

// Loads the rig through a project asset into the scene of a separate runtime, then releases the
// asset and checks that the scene, the vertex data store and the node id pool are back where they
// started.
TEST_F(GltfImport, ReleasingTheModelAssetDestroysEverythingItMade)
{
    write("rig.gltf", RigModel().gltfText());
    const UInt32 freeIndices = nextIndexStart(3), freeSkins = nextSkinStart(3);
    // Taking an id and returning it shows which one comes next without using it up, like the
    // probes for the store.
    const UInt32 freeNode = g_animationNodeIds.take();
    g_animationNodeIds.release(freeNode);
    auto runtime = std::make_unique<Runtime::API>();
    Runtime::Asset& asset = runtime->m_project.getOrCreateAsset(1);
    asset.m_id = 1;
    asset.m_filename = "rig.gltf";
    asset.load(*runtime);
    // Refers into the runtime, so it must not be used after the reset at the end.
    const Scene& scene = runtime->m_scene;
    // One mesh for each of the four placing nodes, and one each of material, texture, camera and
    // animation. These counts show that the zeros after the release are not there from the start.
    EXPECT_EQ(scene.m_meshes.m_count, 4u);
    EXPECT_EQ(scene.m_materials.m_count, 1u);
    EXPECT_EQ(scene.m_textures.m_count, 1u);
    EXPECT_EQ(scene.m_cameras.m_count, 1u);
    EXPECT_EQ(scene.m_animations.m_count, 1u);

    asset.release();
    for (const UInt32 count : {scene.m_meshes.m_count, scene.m_materials.m_count, scene.m_textures.m_count,
                               scene.m_cameras.m_count, scene.m_animations.m_count})
        EXPECT_EQ(count, 0u);
    EXPECT_EQ(nextIndexStart(3), freeIndices);
    EXPECT_EQ(nextSkinStart(3), freeSkins);
    // Getting the same id again shows that the pool is as it was; the id is then returned so that
    // this check does not use it up.
    EXPECT_EQ(g_animationNodeIds.take(), freeNode) << "the animation nodes went back to their pool";
    g_animationNodeIds.release(freeNode);
    runtime.reset();
    // This global outlives the runtime, so it is set back to 0 here and nothing carries over into
    // later tests.
    Runtime::g_textureCacheDirty = 0;
}
