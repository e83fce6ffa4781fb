// The model node on a real import: copies of the selected meshes, and the model's animation
// re-targeted onto the copies.
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Runtime/ModelNodes.h"
#include "Framework/Runtime/SceneNodes.h"
#include "Scene/Import/GltfFixture.h"
#include "Support/GLTestContext.h"
#include "Support/NodeTestKit.h"
#include "Support/TempSearchFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;

namespace
{
// Drives a model node through a real import on a live renderer and checks the mesh copies it
// makes, frame by frame. PairProject writes a two-mesh glTF file into a temporary folder, names it
// as an asset and connects a model node to a transform node. The fixture brings up rendering and
// the vertex store before that project and takes them down after it. The test edits the node's
// selection and animation members, runs a frame after each group of edits and reads the outcome
// from the copies.
constexpr UInt32 kModelAssetId = 3;

// Two one-triangle meshes, "Left" and "Right", each on its own node; "Slide" moves the right
// one's node from x = 0 at 0 s to x = 4 at 1 s.
struct PairProject
{
    PairProject()
    {
        ZorvaTest::GltfBuilder builder;
        const int positions = builder.addData(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, ZorvaTest::GltfBuilder::FLOAT,
                                              "VEC3", 3, {{"min", {0, 0, 0}}, {"max", {1, 1, 0}}});
        const int indices =
            builder.addData(std::vector<UInt16>{0, 1, 2}, ZorvaTest::GltfBuilder::UNSIGNED_SHORT, "SCALAR", 3);
        // Both meshes refer to the same position and index data, so they differ just in name and
        // in the node that carries them.
        for (const char* name : {"Left", "Right"})
            builder.append("meshes", {{"name", name},
                                      {"primitives", {{{"attributes", {{"POSITION", positions}}}, {"indices", indices}}}}});
        builder.m_json["nodes"] = {{{"name", "LeftNode"}, {"mesh", 0}},
                                   {{"name", "RightNode"}, {"mesh", 1}, {"translation", {0, 0, 0}}}};
        builder.m_json["scenes"] = {{{"nodes", {0, 1}}}};
        builder.m_json["scene"] = 0;
        const int times = builder.addData(std::vector<float>{0.0f, 1.0f}, ZorvaTest::GltfBuilder::FLOAT, "SCALAR", 2,
                                          {{"min", {0.0}}, {"max", {1.0}}});
        const int moves = builder.addData(std::vector<float>{0, 0, 0, 4, 0, 0}, ZorvaTest::GltfBuilder::FLOAT, "VEC3", 2);
        // The sampler names no interpolation, which glTF takes as linear, so x = 4 * t between the
        // keys. Node 1 is "RightNode" by its place in the array above.
        builder.append("animations", {{"name", "Slide"},
                                      {"samplers", {{{"input", times}, {"output", moves}}}},
                                      {"channels", {{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}}}}});
        m_folder.write("Pair.gltf", builder.gltfText());

        Asset& asset = m_kit.m_runtime.m_project.getOrCreateAsset(kModelAssetId);
        asset.m_id = kModelAssetId;
        asset.m_filename = "Pair.gltf";

        m_root = m_kit.create<TransformNode>();
        m_model = m_kit.create<ModelNode>();
        // A constructor cannot use ASSERT macros, so a failed creation leaves a null pointer here
        // and SetUp reports it.
        if (m_root && m_model)
        {
            m_kit.connect(*m_model, *m_root);
            m_model->m_model.m_assetId = kModelAssetId;
        }
    }

    // Declared before the runtime, so the folder is destroyed after it and the file outlasts the
    // nodes that refer to it.
    ZorvaTest::TempSearchFolder m_folder{"PairProject"};
    ZorvaTest::NodeTestRuntime m_kit;
    TransformNode* m_root = nullptr;
    ModelNode* m_model = nullptr;
};

// Reads the x translation from the fourth column of the copy's matrix. The index is not checked,
// so assert the size of m_meshObjects first. A null copy gives -1, which the animation's 0 to 4
// never reaches.
float CopyX(const ModelNode& node, UInt32 index)
{
    const Mesh* mesh = node.m_meshObjects[index].get();
    return mesh ? mesh->m_matrix[3].x : -1.0f;
}

// The renderer and the vertex store the import uploads into, for one test.
class ModelNodeImport : public ::testing::Test
{
protected:
    // The order matters: the store is created on a running renderer, and the project comes last
    // because its import uploads into the store.
    void SetUp() override
    {
        ASSERT_EQ(ZorvaTest::InitializeRendering(16, 8, 1024), 0);
        ASSERT_EQ(Rendering::VertexDataStore::Create(1024, 1024, 64, 64), 0);
        m_project = std::make_unique<PairProject>();
        ASSERT_TRUE(m_project->m_root && m_project->m_model);
    }
    void TearDown() override
    {
        // The project goes first, while the store and the renderer that its meshes use still
        // exist.
        m_project.reset();
        EXPECT_EQ(Rendering::VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    std::unique_ptr<PairProject> m_project;
};

TEST_F(ModelNodeImport, CopiesTheSelectedMeshesAndPlaysTheRetargetedAnimation)
{
    PairProject& project = *m_project;
    ModelNode& model = *project.m_model;
    ZorvaTest::NodeTestRuntime& kit = project.m_kit;
    ASSERT_EQ(kit.runFrame(0.0), 0);
    ASSERT_EQ(model.m_meshObjects.size(), 2u) << "a new node draws every mesh";
    EXPECT_EQ(model.m_instanceObjects.size(), 2u);
    EXPECT_FALSE(model.m_animation.isValid()) << "no animation chosen";

    // Leaves every mesh selected, so the click below takes "RightNode" out and one copy remains.
    ModelNode::SetDrawAll(model.m_meshes, false);
    // Imported meshes take their node's name. Clicking one of "all" deselects it.
    ModelNode::ClickMesh(model.m_meshes, "RightNode", {"LeftNode", "RightNode"});
    ASSERT_EQ(kit.runFrame(1.0), 0);
    ASSERT_EQ(model.m_meshObjects.size(), 1u);
    EXPECT_EQ(model.m_meshObjects[0]->m_indexCount, 3u);

    ModelNode::SelectAll(model.m_meshes, true);
    model.m_animationSource.m_name = "Slide";
    model.m_loopAnimationSource = false;
    ASSERT_EQ(kit.runFrame(0.0), 0);
    ASSERT_EQ(model.m_meshObjects.size(), 2u);
    ASSERT_TRUE(model.m_animation.isValid());
    // Copies follow the order of the nodes in the file: index 0 is the left one, index 1 the right
    // one.
    EXPECT_NEAR(CopyX(model, 1), 0.0f, 1e-5f);
    // Frame 12 is 0.5 s, so 24 frames make a second, and x = 4 * 0.5 = 2.
    ASSERT_EQ(kit.runFrame(12.0), 0); // 0.5 s
    EXPECT_NEAR(CopyX(model, 1), 2.0f, 1e-4f);
    EXPECT_NEAR(CopyX(model, 0), 0.0f, 1e-5f) << "the left mesh is not animated";
    // Frame 48 is 2 s, past the 1 s end. Wrapping would give time 0 and x = 0, so 4 shows that the
    // time is clamped.
    ASSERT_EQ(kit.runFrame(48.0), 0);
    EXPECT_NEAR(CopyX(model, 1), 4.0f, 1e-4f) << "holds its end without looping";

    // Played at a fixed time, wrapped into the animation while looping.
    model.m_playAnimationSource = false;
    model.m_loopAnimationSource = true;
    model.m_animationTimeOffset = 1.25f;
    // The offset alone sets the time: 1.25 s wraps to 0.25 s and x = 4 * 0.25 = 1. Adding the 1.25
    // s of frame 30 would give 2.5 s, wrapped to 0.5 s, and x = 2.
    ASSERT_EQ(kit.runFrame(30.0), 0);
    EXPECT_NEAR(CopyX(model, 1), 1.0f, 1e-4f);

    // An unknown name plays nothing; the copies stay.
    model.m_animationSource.m_name = "Missing";
    ASSERT_EQ(kit.runFrame(31.0), 0);
    EXPECT_FALSE(model.m_animation.isValid());
    EXPECT_EQ(model.m_meshObjects.size(), 2u);
}
} // namespace
