// Skinned and morphing meshes deformed on the GPU into their dynamic streams, read back from
// the vertex data store; skin bindings released with their meshes.
#include "Framework/BlockPool.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Animation.h"
#include "Framework/Scene/DynamicMeshes.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/Skinning.h"
#include "AnimationTables.h"
#include "Import/GltfFixture.h"
#include "Support/LogCapture.h"
#include "Support/TempSearchFolder.h"
#include "VertexStoreGLFixture.h"

#include <GL/glew.h>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace SkinningGLTest
{
namespace
{
Vertex At(float x, float y = 0.0f, float z = 0.0f)
{
    return {{x, y, z, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {x, y}, {0.0f, 0.0f}};
}

bool IsAllocated(const VertexDataStore::BlockList& list, UInt32 start)
{
    for (const VertexDataStore::FreeBlock* block = &list.m_first; block != nullptr; block = block->m_nextBlock)
        if (block->m_blockStart == start)
            return (block->m_blockSize & VertexDataStore::kAllocatedBit) != 0;
    return false;
}

class Skinning : public ZorvaTest::VertexStoreGLFixture
{
protected:
    void TearDown() override
    {
        ZorvaTest::ResetAnimationTables();
        VertexStoreGLFixture::TearDown();
    }

    UInt32 upload(const std::vector<Vertex>& vertices)
    {
        UInt32 start = 0;
        EXPECT_TRUE(m_store->allocateVertices(UInt32(vertices.size()), start));
        glNamedBufferSubData(m_store->m_vertexBuffer->m_buffer, GLintptr(start) * sizeof(Vertex),
                             GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data());
        return start;
    }
    UInt32 uploadSkins(const std::vector<VertexSkin>& skins)
    {
        UInt32 start = 0;
        EXPECT_TRUE(m_store->allocateSkins(UInt32(skins.size()), start));
        glNamedBufferSubData(m_store->m_skinBuffer->m_buffer, GLintptr(start) * sizeof(VertexSkin),
                             GLsizeiptr(skins.size() * sizeof(VertexSkin)), skins.data());
        return start;
    }

    // A mesh over `vertices` with a triangle list 0 1 2, 1 2 3, ... of `indexCount` indices.
    ObjectRef<Mesh> makeMesh(const std::vector<Vertex>& vertices, UInt32 indexCount)
    {
        const ObjectRef<Mesh> mesh = m_scene.createObject<Mesh>();
        mesh->m_baseVertex = upload(vertices);
        mesh->m_vertexCount = UInt32(vertices.size());
        std::vector<UInt32> indices(indexCount);
        for (UInt32 i = 0; i < indexCount; ++i)
            indices[i] = i / 3 + i % 3;
        EXPECT_TRUE(m_store->allocateIndices(indexCount, mesh->m_firstIndex));
        glNamedBufferSubData(m_store->m_indexBuffer->m_buffer, GLintptr(mesh->m_firstIndex) * 4,
                             GLsizeiptr(indices.size() * 4), indices.data());
        mesh->m_indexCount = indexCount;
        return mesh;
    }

    static SkinData& makeSkin(UInt32& id)
    {
        id = g_skinIds.take();
        return *g_skinData.emplace(id);
    }

    // Updates skinning as a frame does, then reads the mesh's stream back.
    std::vector<Vertex> skinFrame(const ObjectRef<Mesh>& mesh)
    {
        Scene::UpdateSkinning();
        glFinish();
        Program::FlushMemoryBarrier();
        const DynamicMesh* dynamic = g_dynamicMeshes.find(mesh->m_id);
        if (dynamic == nullptr)
            return {};
        std::vector<Vertex> vertices(mesh->m_vertexCount);
        glGetNamedBufferSubData(m_store->m_vertexBuffer->m_buffer, GLintptr(dynamic->m_current.m_vertexStart) * sizeof(Vertex),
                                GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data());
        return vertices;
    }

    static void endFrame()
    {
        Scene::FlushDynamicMeshes();
        RenderInterface::EndFrame();
        RenderInterface::BeginFrame();
    }

};
} // namespace

TEST_F(Skinning, TwoJointStripBlendsItsJointsIntoTheMeshsOwnSpace)
{
    // Joint 0 stays, joint 1 lifts by 2; the strip's node sits at x = 10, so the skinned (world)
    // positions come back 10 to the left, in the mesh's own space.
    const ObjectRef<Mesh> mesh = makeMesh({At(0), At(1), At(2), At(3), At(4)}, 6);
    UInt32 skinId;
    SkinData& skin = makeSkin(skinId);
    skin.m_jointMatrices.pushBack(glm::mat4(1.0f));
    skin.m_jointMatrices.pushBack(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 2.0f, 0.0f)));
    const UInt32 node = g_animationNodeIds.take();
    g_animationNodes.emplace(node)->m_worldMatrix = glm::translate(glm::dmat4(1.0), glm::dvec3(10.0, 0.0, 0.0));

    SkinInstance instance;
    instance.m_transformId = Int32(node);
    instance.m_mesh = mesh;
    // Joint 7 does not exist: it must be ignored, not read past the two matrices, and the
    // weight it leaves behind must not pull the vertex toward the origin.
    instance.m_skinStart = uploadSkins({{{0, 0, 0, 0}, {1, 0, 0, 0}},
                                        {{0, 7, 0, 0}, {1, 0.5f, 0, 0}},
                                        {{0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}},
                                        {{1, 0, 0, 0}, {1, 0, 0, 0}},
                                        {{1, 7, 0, 0}, {0.5f, 0.5f, 0, 0}}});
    skin.m_instances.pushBack(instance);

    // The same mesh in a second skin is left to the first one this frame.
    UInt32 otherSkinId;
    SkinData& other = makeSkin(otherSkinId);
    other.m_jointMatrices.pushBack(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 100.0f, 0.0f)));
    other.m_jointMatrices.pushBack(glm::mat4(1.0f));
    g_skinData.find(otherSkinId)->m_instances.pushBack(instance);

    const std::vector<Vertex> skinned = skinFrame(mesh);
    ASSERT_EQ(skinned.size(), 5u);
    const float expectedY[5] = {0.0f, 0.0f, 1.0f, 2.0f, 2.0f};
    for (UInt32 v = 0; v < 5; ++v)
    {
        EXPECT_NEAR(skinned[v].m_position[0], float(v) - 10.0f, 1e-5f) << v;
        EXPECT_NEAR(skinned[v].m_position[1], expectedY[v], 1e-5f) << v;
        EXPECT_NEAR(skinned[v].m_normal[2], 1.0f, 1e-5f) << v;
        EXPECT_FLOAT_EQ(skinned[v].m_uv0[0], float(v)) << v;
    }

    // The stream's indices are the mesh's, still relative to the base vertex.
    const DynamicMesh& dynamic = *g_dynamicMeshes.find(mesh->m_id);
    EXPECT_EQ(dynamic.m_current.m_indexCount, 6u);
    UInt32 indices[6] = {};
    glGetNamedBufferSubData(m_store->m_indexBuffer->m_buffer, GLintptr(dynamic.m_current.m_indexStart) * 4,
                            sizeof(indices), indices);
    EXPECT_EQ(std::vector<UInt32>(indices, indices + 6), (std::vector<UInt32>{0, 1, 2, 1, 2, 3}));
}

TEST_F(Skinning, EveryVertexIsWrittenWhateverTheGroupRemainder)
{
    // 1000 vertices take 16 groups of 64 (15 would leave the last 40 unskinned); 64 take one.
    for (const UInt32 count : {1000u, 64u})
    {
        std::vector<Vertex> vertices;
        std::vector<VertexSkin> skins;
        for (UInt32 v = 0; v < count; ++v)
        {
            vertices.push_back(At(float(v)));
            skins.push_back({{0, 0, 0, 0}, {1, 0, 0, 0}});
        }
        const ObjectRef<Mesh> mesh = makeMesh(vertices, 3);
        UInt32 skinId;
        SkinData& skin = makeSkin(skinId);
        skin.m_jointMatrices.pushBack(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 5.0f)));
        SkinInstance instance;
        instance.m_mesh = mesh;
        instance.m_skinStart = uploadSkins(skins);
        skin.m_instances.pushBack(instance);

        const std::vector<Vertex> skinned = skinFrame(mesh);
        ASSERT_EQ(skinned.size(), count);
        UInt32 moved = 0;
        for (const Vertex& vertex : skinned)
            moved += vertex.m_position[2] == 5.0f ? 1 : 0;
        EXPECT_EQ(moved, count);
        g_skinData.remove(skinId);
        endFrame();
    }
}

TEST_F(Skinning, MorphBlockBoundsTheTargetsBlended)
{
    // The node has 8 weights but the block holds 5 targets' deltas; the vertices right after
    // the block would add 1000 if a sixth target were read.
    const ObjectRef<Mesh> mesh = makeMesh({At(0), At(1), At(2), At(3)}, 3);
    std::vector<Vertex> deltas;
    for (UInt32 t = 0; t < 5; ++t)
        for (UInt32 v = 0; v < 4; ++v)
            deltas.push_back({{float(1u << t), 0, 0, 1}, {0, 0, 0, 0}, {0, 0}, {0, 0}});
    const UInt32 morphStart = upload(deltas);
    upload(std::vector<Vertex>(12, Vertex{{1000, 0, 0, 1}, {0, 0, 0, 0}, {0, 0}, {0, 0}}));

    UInt32 skinId;
    SkinData& skin = makeSkin(skinId);
    const UInt32 node = g_animationNodeIds.take();
    g_animationNodes.emplace(node);
    AnimationTarget& target = *g_animationTargets.emplace(node);
    target.m_weights.resize(8);
    for (float& weight : target.m_weights)
        weight = 1.0f;
    SkinInstance instance;
    instance.m_transformId = Int32(node);
    instance.m_mesh = mesh;
    instance.m_morphStart = Int32(morphStart);
    skin.m_instances.pushBack(instance);

    const std::vector<Vertex> morphed = skinFrame(mesh);
    ASSERT_EQ(morphed.size(), 4u);
    for (UInt32 v = 0; v < 4; ++v)
        EXPECT_FLOAT_EQ(morphed[v].m_position[0], float(v) + 31.0f) << v;

    // Told the block holds 2 targets, the kernel blends 2.
    g_skinData.find(skinId)->m_instances[0].m_morphTargetCount = 2;
    endFrame();
    EXPECT_FLOAT_EQ(skinFrame(mesh)[0].m_position[0], 3.0f);
}

TEST_F(Skinning, NormalsLeaveUnitLengthOnEveryPath)
{
    // A normal delta of (1, 0, 0) on the rest normal (0, 0, 1): morphed, the normal is (1, 0, 1)
    // before it is made unit length again, whether or not a joint moves the vertex.
    for (const bool skinned : {false, true})
    {
        SCOPED_TRACE(skinned ? "morphed and skinned" : "morphed only");
        const ObjectRef<Mesh> mesh = makeMesh({At(0), At(1), At(2)}, 3);
        const UInt32 morphStart = upload(std::vector<Vertex>(3, Vertex{{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0}, {0, 0}}));
        UInt32 skinId;
        SkinData& skin = makeSkin(skinId);
        skin.m_jointMatrices.pushBack(glm::mat4(1.0f));
        const UInt32 node = g_animationNodeIds.take();
        g_animationNodes.emplace(node);
        g_animationTargets.emplace(node)->m_weights.resize(1);
        g_animationTargets.find(node)->m_weights[0] = 1.0f;
        SkinInstance instance;
        instance.m_transformId = Int32(node);
        instance.m_mesh = mesh;
        instance.m_morphStart = Int32(morphStart);
        // A vertex on joint 0, one on a joint that does not exist, one without weight.
        if (skinned)
            instance.m_skinStart = uploadSkins({{{0, 0, 0, 0}, {1, 0, 0, 0}},
                                                {{7, 0, 0, 0}, {1, 0, 0, 0}},
                                                {{0, 0, 0, 0}, {0, 0, 0, 0}}});
        skin.m_instances.pushBack(instance);

        const std::vector<Vertex> deformed = skinFrame(mesh);
        ASSERT_EQ(deformed.size(), 3u);
        for (UInt32 v = 0; v < 3; ++v)
        {
            EXPECT_NEAR(deformed[v].m_normal[0], 0.70710678f, 1e-5f) << v;
            EXPECT_NEAR(deformed[v].m_normal[1], 0.0f, 1e-5f) << v;
            EXPECT_NEAR(deformed[v].m_normal[2], 0.70710678f, 1e-5f) << v;
        }
        g_skinData.remove(skinId);
        endFrame();
    }
}

TEST_F(Skinning, MorphingMeshWithoutSkinFollowsItsAnimatedWeights)
{
    const ObjectRef<Mesh> mesh = makeMesh({At(0), At(1, 1), At(2)}, 3);
    std::vector<Vertex> deltas(3, Vertex{{0, 0, 4, 1}, {0, 0, 0, 0}, {0.5f, 0}, {0, 0}});
    const UInt32 morphStart = upload(deltas);

    // The mesh's node is animated: one weights channel from 0 to 1 over a second. Its world
    // matrix is no business of a mesh without joints.
    const ObjectRef<Animation> animation = m_scene.createObject<Animation>();
    AnimationData& data = *g_animationData.emplace(animation->m_id);
    const UInt32 node = g_animationNodeIds.take();
    AnimationNode& animationNode = *g_animationNodes.emplace(node);
    animationNode.m_scale = glm::dvec3(1.0);
    animationNode.m_translation = glm::dvec3(10.0, 0.0, 0.0);
    *g_animationNodeRefCounts.emplace(node) = 1;
    g_animationTargets.emplace(node)->m_weights.resize(1);
    data.m_rootNodes.pushBack(node);
    AnimationChannel& channel = data.m_channels.emplaceBack();
    channel.m_node = node;
    channel.m_path = ANIMATION_PATH_WEIGHTS;
    channel.m_times.pushBack(0.0f);
    channel.m_times.pushBack(1.0f);
    channel.m_values.pushBack({0.0f, 1.0f, 0.0f, 0.0f});

    UInt32 skinId;
    SkinData& skin = makeSkin(skinId);
    SkinInstance instance;
    instance.m_transformId = Int32(node);
    instance.m_mesh = mesh;
    instance.m_morphStart = Int32(morphStart);
    skin.m_instances.pushBack(instance);
    // An imported template: its block is marked unused and it has no joints, so nothing runs.
    const ObjectRef<Mesh> template_ = makeMesh({At(0), At(1), At(2)}, 3);
    instance.m_mesh = template_;
    instance.m_morphStart = Int32(0x80000000u | morphStart);
    skin.m_instances.pushBack(instance);

    struct Case
    {
        float time, z;
    };
    for (const Case& c : {Case{0.25f, 1.0f}, Case{0.5f, 2.0f}, Case{1.0f, 4.0f}})
    {
        Scene::EvaluateAnimation(animation->m_id, c.time);
        const std::vector<Vertex> morphed = skinFrame(mesh);
        ASSERT_EQ(morphed.size(), 3u);
        EXPECT_FLOAT_EQ(morphed[1].m_position[2], c.z) << c.time;
        EXPECT_FLOAT_EQ(morphed[1].m_position[0], 1.0f) << c.time;
        EXPECT_FLOAT_EQ(morphed[1].m_uv0[0], 1.0f + 0.5f * c.time) << c.time;
        endFrame();
    }
    EXPECT_EQ(g_dynamicMeshes.find(template_->m_id), nullptr);
}

TEST_F(Skinning, WarnsOnceForMorphsWithoutANodeAndEveryFrameForAMissingStream)
{
    ZorvaTest::LogCapture capture;
    const ObjectRef<Mesh> mesh = makeMesh({At(0), At(1), At(2)}, 3000);
    const UInt32 morphStart = upload(std::vector<Vertex>(3, Vertex{{0, 0, 4, 1}, {0, 0, 0, 0}, {0, 0}, {0, 0}}));
    UInt32 skinId;
    SkinData& skin = makeSkin(skinId);
    SkinInstance instance;
    instance.m_mesh = mesh;
    instance.m_morphStart = Int32(morphStart);
    skin.m_instances.pushBack(instance);

    // No node: the targets are ignored, the rest vertices still reach the stream.
    for (int frame = 0; frame < 2; ++frame)
    {
        EXPECT_FLOAT_EQ(skinFrame(mesh)[0].m_position[2], 0.0f);
        endFrame();
    }
    UInt32 once = 0;
    for (const std::string& message : capture.messages())
        once += message.find("Found a morph target node with no animation souce (0x3: ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(once, 1u);

    // A vertex count no block can hold: the stream is refused and the mesh keeps its rest vertices.
    capture.clear();
    mesh->m_vertexCount = 0x80000000u;
    Scene::UpdateSkinning();
    EXPECT_TRUE(capture.contains("Failed to allocate dynamic mesh of 1000 triangles for skinning (0x7: "));
    EXPECT_EQ(g_dynamicMeshes.find(mesh->m_id)->m_used, 0u);
}

TEST_F(Skinning, SharedBlocksGoWithTheLastMeshAndTheSkinWithItsLastInstance)
{
    // Three meshes made from one primitive: one count of users, one skin and morph block.
    const UInt32 skinStart = uploadSkins(std::vector<VertexSkin>(3, {{0, 0, 0, 0}, {1, 0, 0, 0}}));
    const UInt32 morphStart = upload(std::vector<Vertex>(3, At(0)));
    const UInt32 baseVertex = upload({At(0), At(1), At(2)});
    UInt32 firstIndex = 0;
    ASSERT_TRUE(m_store->allocateIndices(3, firstIndex));
    UInt32* users = BlockPool<UInt32>::New(3u);
    UInt32 skinId;
    makeSkin(skinId);
    ObjectRef<Mesh> meshes[3];
    for (ObjectRef<Mesh>& mesh : meshes)
    {
        mesh = m_scene.createObject<Mesh>(nullptr, &Scene::ReleaseMeshStorage, users);
        mesh->m_baseVertex = baseVertex;
        mesh->m_firstIndex = firstIndex;
        SkinInstance instance;
        instance.m_mesh = mesh;
        instance.m_skinStart = skinStart;
        instance.m_morphStart = Int32(morphStart);
        g_skinData.find(skinId)->m_instances.pushBack(instance);
        *g_meshSkins.emplace(mesh->m_id) = skinId;
    }

    const UInt32 firstId = meshes[0]->m_id;
    m_scene.destroyObject(meshes[0]);
    m_scene.destroyObject(meshes[1]);
    ASSERT_NE(g_skinData.find(skinId), nullptr);
    ASSERT_EQ(g_skinData.find(skinId)->m_instances.size(), 1u);
    EXPECT_TRUE(g_skinData.find(skinId)->m_instances[0].m_mesh == meshes[2]);
    EXPECT_EQ(g_meshSkins.find(firstId), nullptr);
    UInt32 elsewhere = 0;
    ASSERT_TRUE(m_store->allocateSkins(3, elsewhere));
    EXPECT_NE(elsewhere, skinStart); // still held

    m_scene.destroyObject(meshes[2]);
    EXPECT_EQ(g_skinData.find(skinId), nullptr);
    EXPECT_FALSE(g_skinIds.isInUse(skinId));
    UInt32 again = 0;
    ASSERT_TRUE(m_store->allocateSkins(3, again));
    EXPECT_EQ(again, skinStart);
    ASSERT_TRUE(m_store->allocateVertices(3, again));
    EXPECT_EQ(again, morphStart);
}

TEST_F(Skinning, SkinBlocksGoWithTheLastMeshWhetherOrNotItIsSkinned)
{
    // One primitive placed by a skinned node and by a plain one: only the first mesh has an
    // instance, and its blocks must go with whichever of the two goes last.
    for (const bool skinnedFirst : {true, false})
    {
        const UInt32 skinStart = uploadSkins(std::vector<VertexSkin>(3, {{0, 0, 0, 0}, {1, 0, 0, 0}}));
        const UInt32 morphStart = upload(std::vector<Vertex>(3, At(0)));
        const UInt32 baseVertex = upload({At(0), At(1), At(2)});
        UInt32 firstIndex = 0;
        ASSERT_TRUE(m_store->allocateIndices(3, firstIndex));
        UInt32* users = BlockPool<UInt32>::New(2u);
        ObjectRef<Mesh> skinned, plain;
        for (ObjectRef<Mesh>* mesh : {&skinned, &plain})
        {
            *mesh = m_scene.createObject<Mesh>(nullptr, &Scene::ReleaseMeshStorage, users);
            (*mesh)->m_baseVertex = baseVertex;
            (*mesh)->m_firstIndex = firstIndex;
        }
        UInt32 skinId;
        SkinInstance instance;
        instance.m_mesh = skinned;
        instance.m_skinStart = skinStart;
        instance.m_morphStart = Int32(morphStart);
        makeSkin(skinId).m_instances.pushBack(instance);
        *g_meshSkins.emplace(skinned->m_id) = skinId;

        m_scene.destroyObject(skinnedFirst ? skinned : plain);
        EXPECT_TRUE(IsAllocated(m_store->m_skinBlocks, skinStart)) << skinnedFirst;
        EXPECT_TRUE(IsAllocated(m_store->m_vertexBlocks, morphStart)) << skinnedFirst;
        m_scene.destroyObject(skinnedFirst ? plain : skinned);
        EXPECT_FALSE(IsAllocated(m_store->m_skinBlocks, skinStart)) << skinnedFirst;
        EXPECT_FALSE(IsAllocated(m_store->m_vertexBlocks, morphStart)) << skinnedFirst;
        EXPECT_FALSE(IsAllocated(m_store->m_vertexBlocks, baseVertex)) << skinnedFirst;
        EXPECT_FALSE(IsAllocated(m_store->m_indexBlocks, firstIndex)) << skinnedFirst;
        EXPECT_EQ(g_skinData.find(skinId), nullptr) << skinnedFirst;
    }
}

TEST_F(Skinning, ImportedRigMovesOnlyItsRetargetedCopy)
{
    // "Body" places a three-vertex mesh skinned to "Bone" with one morph target lifting it by 1
    // in z; "Bone" slides to x = 2 and the body's weight goes to 1 over a second.
    ZorvaTest::GltfBuilder builder;
    using B = ZorvaTest::GltfBuilder;
    const int positions = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, B::FLOAT, "VEC3", 3);
    const int joints = builder.addData(std::vector<UInt32>(12, 0), B::UNSIGNED_INT, "VEC4", 3);
    const int weights = builder.addData(std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, B::FLOAT, "VEC4", 3);
    const int lift = builder.addData(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}, B::FLOAT, "VEC3", 3);
    const int times = builder.addData(std::vector<float>{0, 1}, B::FLOAT, "SCALAR", 2);
    const int slide = builder.addData(std::vector<float>{0, 0, 0, 2, 0, 0}, B::FLOAT, "VEC3", 2);
    const int weight = builder.addData(std::vector<float>{0, 1}, B::FLOAT, "SCALAR", 2);
    const int bind = builder.addData(std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, B::FLOAT, "MAT4", 1);
    builder.append("meshes", {{"name", "Strip"},
                              {"primitives", {{{"attributes", {{"POSITION", positions}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}}},
                                               {"targets", {{{"POSITION", lift}}}}}}}});
    builder.m_json["skins"] = {{{"joints", {1}}, {"inverseBindMatrices", bind}}};
    builder.m_json["nodes"] = {{{"name", "Body"}, {"mesh", 0}, {"skin", 0}, {"children", {1}}}, {{"name", "Bone"}}};
    builder.m_json["scenes"] = {{{"nodes", {0}}}};
    builder.append("animations", {{"name", "Slide"},
                                  {"samplers", {{{"input", times}, {"output", slide}}, {{"input", times}, {"output", weight}}}},
                                  {"channels", {{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}},
                                                {{"sampler", 1}, {"target", {{"node", 0}, {"path", "weights"}}}}}}});
    ZorvaTest::TempSearchFolder folder("SkinnedImport");
    std::ofstream(folder.path("rig.gltf"), std::ios::binary) << builder.gltfText();
    ASSERT_EQ(m_scene.parseGltfStream("rig.gltf"), 0);
    ASSERT_EQ(m_scene.getPool<Mesh>().m_count, 1u);
    ASSERT_EQ(m_scene.getPool<Animation>().m_count, 1u);
    const ObjectRef<Mesh> imported(m_scene.getPool<Mesh>().m_denseToHandle[0], &m_scene.getPool<Mesh>());
    const ObjectRef<Animation> animation(m_scene.getPool<Animation>().m_denseToHandle[0], &m_scene.getPool<Animation>());

    // The imported model is a template: a copy of its mesh gets a re-targeted animation.
    const ObjectRef<Mesh> copy = m_scene.createObject<Mesh>(imported.get());
    const ObjectRef<Animation> moving = m_scene.createAnimationSource<Mesh>(animation, &imported, &copy, 1);
    ASSERT_TRUE(moving.isValid());
    Scene::EvaluateAnimation(moving->m_id, 1.0f);

    const std::vector<Vertex> skinned = skinFrame(copy);
    ASSERT_EQ(skinned.size(), 3u);
    const float expected[3][3] = {{2, 0, 1}, {3, 0, 1}, {2, 1, 1}};
    for (UInt32 v = 0; v < 3; ++v)
        for (UInt32 c = 0; c < 3; ++c)
            EXPECT_NEAR(skinned[v].m_position[c], expected[v][c], 1e-5f) << v << " " << c;
    EXPECT_EQ(g_dynamicMeshes.find(imported->m_id), nullptr);
}
} // namespace SkinningGLTest
