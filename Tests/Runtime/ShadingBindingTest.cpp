// The shading family of the component binding: real material layers, test material nodes on the
// real material node base, and test layer nodes that hold what the family reads of theirs.

#include "ComponentBindingFixture.h"

#include "Framework/Runtime/ShadingBinding.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/ShaderRegistries.h"
#include "Framework/Shading/MaterialComponents.h"
#include "Shading/ShadingTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ShadingBindingTest
{
using namespace Framework;
using namespace Framework::Runtime;
using namespace Framework::Shading;
using ComponentBindingTest::Connect;
using ComponentBindingTest::CountListed;
using ComponentBindingTest::TestRuntime;

// A material node whose Material the test makes.
struct TestMaterialNode : ShadingEntityNodeBase
{
    TestMaterialNode();
};

// The layer node base's common settings, away from their defaults so a copy shows.
struct TestLayerNodeBase : NodeBase
{
    // The constructor is defined below the type records, since it passes this class's record to
    // NodeBase.
    TestLayerNodeBase();

    ShadingSystem* m_system = nullptr;
    UInt32 m_mode = MaterialComponentBase::MODE_WORLD;
    UInt32 m_blendMode = 2;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 5;
    UInt32 m_outputChannels = 9;
    bool m_useShadingLayerAsBlendMask = true;
    glm::vec3 m_translate{1.0f, 2.0f, 3.0f};
    glm::vec3 m_rotate{90.0f, 0.0f, 45.0f};
    glm::vec3 m_scale{2.0f, 2.0f, 0.5f};
};

using Family = ShadingFamily<TestLayerNodeBase>;

// One node class serves whichever layer type T a test wants. The update brings m_components in
// line with the connected materials, and the destructor gives back what is left. That release must
// happen in this destructor's body, because the map is a member here and is gone by the time the
// base destructors run. The shading system has to outlive the node for the same reason.
template <typename T>
struct TestLayerNode final : TestLayerNodeBase
{
    ~TestLayerNode() { ReleaseComponents<Family>(*this, m_components); }
    void update(APIBase& runtime) override { SynchronizeComponents<Family>(*this, runtime, m_components); }

    ComponentMap<T> m_components;
};
} // namespace ShadingBindingTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(ShadingBindingTest::TestMaterialNode, "Runtime::ShadingBindingTestMaterialNode");
// The record belongs to the common base, so every TestLayerNode<T> reports the same type whatever
// T is.
FW_NAMED_TYPE_RECORD(ShadingBindingTest::TestLayerNodeBase, "Runtime::ShadingBindingTestLayerNode");
} // namespace Framework

namespace ShadingBindingTest
{
TestMaterialNode::TestMaterialNode() : ShadingEntityNodeBase(GetTypeRecord<TestMaterialNode>()) {}
TestLayerNodeBase::TestLayerNodeBase()
    : NodeBase(GetTypeRecord<TestLayerNodeBase>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_SHADING)
{
}

// Ids under which SetUp adds nodes to the runtime. kMissing is not added, so a connection to it
// leads to no node.
enum : UInt32
{
    kFirstMaterial = 1,
    kSecondMaterial = 2,
    kGeometry = 3, // an entity of another family
    kMissing = 99,
};

// The shading update writes material shaders into the scene's registries, which outlive the
// runtime and its systems here.
struct ShaderRegistries
{
    // An ASSERT would not compile here, because it returns from the function and a constructor
    // cannot return a value.
    ShaderRegistries() { EXPECT_EQ(Framework::Internal::CreateShaderRegistries(), ERROR_CODE_NONE); }
    ~ShaderRegistries() { Framework::Internal::DestroyShaderRegistries(); }
};

class ShadingBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_runtime.addNode(kFirstMaterial, m_materials[0]);
        m_runtime.addNode(kSecondMaterial, m_materials[1]);
        m_runtime.addNode(kGeometry, m_geometry);
        // The layers are looked up by the handle of this object, so each material node needs a
        // Material of its own before the first update.
        for (TestMaterialNode& material : m_materials)
            material.m_materialObject = m_runtime.m_scene.createObject<Material>();
    }

    // The node's update, then the shading update, which frees the layers the node let go of.
    void frame(NodeBase& node)
    {
        // The order matters: a layer the node releases stays listed until the system's pass frees
        // it, so counts are taken after both. A failing ASSERT leaves only this helper, not the
        // test that called it.
        node.update(m_runtime);
        ASSERT_EQ(m_runtime.m_shadingSystem.update(m_runtime.m_scene, 0.0f), ERROR_CODE_NONE);
    }

    // Counts what the system still holds, which can differ from the node's own map between a
    // release and the next shading update.
    UInt32 listed() { return CountListed(m_runtime.m_shadingSystem.m_components); }

    template <typename T>
    static T* layerOn(TestLayerNode<T>& node, const TestMaterialNode& material)
    {
        // Gives null both when the node has no entry for the material and when the entry's layer
        // is no longer alive, so the pointer is read only after isAlive.
        const auto bound = node.m_components.find(material.m_materialObject.m_handle);
        return bound != node.m_components.end() && bound->second.isAlive() ? bound->second.m_component : nullptr;
    }

    // A node of layer type T, connected to the first material and run once: its layer as it is
    // before any shading update, with `bindingCount` parameters, the tenth named `ownBinding`.
    template <typename T>
    T* makeLayer(UInt32 bindingCount, const char* ownBinding)
    {
        // Names the layer type in each failure below, as the same checks run for several types.
        SCOPED_TRACE(GetTypeRecord<T>().m_name);
        // The returned layer is held by this node, so the node has to live on after the call;
        // m_destroyNodes keeps it until the test clears the list or the fixture ends.
        auto* node = new TestLayerNode<T>();
        // A unique_ptr to void cannot delete by itself. The captureless lambda converts to a plain
        // function pointer that knows T, which lets one vector own nodes of unrelated template
        // instances.
        m_destroyNodes.push_back(std::unique_ptr<void, void (*)(void*)>(
            node, [](void* n) { delete static_cast<TestLayerNode<T>*>(n); }));
        Connect(*node, {kFirstMaterial});
        node->update(m_runtime);
        T* layer = layerOn(*node, m_materials[0]);
        EXPECT_NE(layer, nullptr);
        // ASSERT cannot be used in a function that returns a value, so the check is an EXPECT
        // followed by an early return; callers test for null.
        if (layer == nullptr)
            return nullptr;
        EXPECT_EQ(layer->m_bindings.m_count, bindingCount);
        // A layer's own parameters follow the common ones, so the first of them is at index
        // kCommonBindingCount. The count is tested again because a failed EXPECT above does not
        // stop the read.
        if (ownBinding != nullptr && layer->m_bindings.m_count > MaterialComponentBase::kCommonBindingCount)
        {
            EXPECT_STREQ(layer->m_bindings.m_data[MaterialComponentBase::kCommonBindingCount].m_name, ownBinding);
        }
        return layer;
    }

    // Members are destroyed in reverse order: the layer nodes go first, while the runtime's
    // shading system still exists to take their layers, and the registries go last.
    ShaderRegistries m_registries;
    TestRuntime m_runtime;
    TestMaterialNode m_materials[2];
    ComponentBindingTest::TestEntityNode m_geometry{NODE_SYSTEM_GEOMETRY};
    std::vector<std::unique_ptr<void, void (*)(void*)>> m_destroyNodes; // nodes of several classes
};

TEST_F(ShadingBinding, EveryConnectedMaterialGetsOneLayerWithTheCommonSettings)
{
    TestLayerNode<ColorMaterialComponent> node;
    // Four connections, of which two lead to materials, so each frame must end with two layers.
    Connect(node, {kFirstMaterial, kGeometry, kMissing, kSecondMaterial});
    node.m_priority = 6.0f;

    // What the node holds and what its layer must receive: 0.25 passes unchanged, 2 and -1 are
    // held to the range 0 to 1, and NaN becomes 1.
    const struct
    {
        float node, layer;
    } amounts[] = {{0.25f, 0.25f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    // Filled in the first frame and compared in the later ones, which shows that a layer is
    // updated and not made anew.
    ColorMaterialComponent* kept[2] = {};
    UInt32 frameIndex = 0;
    for (const auto& amount : amounts)
    {
        node.m_blendAmount = amount.node;
        // Read before the increment on the next line, so the four frames use modes 10 to 13
        // together with x translations 0 to 3.
        node.m_blendMode = 10 + frameIndex; // changed every frame, copied every frame
        node.m_translate.x = float(frameIndex++);
        frame(node);
        ASSERT_EQ(node.m_components.size(), 2u) << "none for the geometry entity";
        EXPECT_EQ(listed(), 2u);
        for (UInt32 i = 0; i < 2; ++i)
        {
            ColorMaterialComponent* layer = layerOn(node, m_materials[i]);
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(layer->m_object, m_materials[i].m_materialObject);
            EXPECT_EQ(layer->m_system, &m_runtime.m_shadingSystem);
            kept[i] = kept[i] ? kept[i] : layer;
            EXPECT_EQ(layer, kept[i]) << "reused from frame to frame";
            EXPECT_EQ(layer->m_priority, 6.0f);
            EXPECT_EQ(layer->m_mode, UInt32(MaterialComponentBase::MODE_WORLD));
            EXPECT_EQ(layer->m_blendMode, node.m_blendMode);
            EXPECT_EQ(layer->m_blendChannels, 5u);
            // Compared with the table's layer value and not with the node's, since NaN is not
            // equal to itself.
            EXPECT_EQ(layer->m_blendAmount, amount.layer) << amount.node;
            EXPECT_TRUE(layer->m_useShadingLayerAsBlendMask);
            EXPECT_EQ(layer->m_outputChannels, 9u);
            EXPECT_EQ(layer->m_translate, node.m_translate);
            EXPECT_EQ(layer->m_rotate, glm::vec3(90.0f, 0.0f, 45.0f)) << "degrees, as the node holds them";
            EXPECT_EQ(layer->m_scale, glm::vec3(2.0f, 2.0f, 0.5f));
        }
    }
}

TEST_F(ShadingBinding, LayersAreMadeInPlaceWithTheirOwnParameters)
{
    // A braced list is evaluated from left to right, so the four layers are made in this order,
    // all on the first material. A count of 10 is the common parameters plus one of the layer's
    // own; 9 is the common ones alone.
    for (GeneratedMaterialComponent* layer :
         std::initializer_list<GeneratedMaterialComponent*>{makeLayer<GradientMaterialComponent>(10, "GradientParams"),
                                                            makeLayer<ImageMaterialComponent>(10, "ImageParams"),
                                                            makeLayer<VoronoiCellsMaterialComponent>(10, "NoiseParams"),
                                                            makeLayer<FractalNoiseMaterialComponent>(9, nullptr)})
    {
        ASSERT_NE(layer, nullptr);
        // These two checks hold only before the first shading update, which is why makeLayer runs
        // the node's update and nothing more.
        EXPECT_EQ(layer->m_key, 0u) << "rebuilt at its first compile";
        EXPECT_TRUE(layer->m_shaderSource.empty());
    }

    // A count of 0 means that this layer starts without even the common parameters.
    CodeMaterialComponent* code = makeLayer<CodeMaterialComponent>(0, nullptr);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->m_shaderSource.empty()) << "the code node supplies text and parameters";

    // Domain warping has its snippet from construction on.
    DomainWarpingMaterialComponent* warping = makeLayer<DomainWarpingMaterialComponent>(9, nullptr);
    ASSERT_NE(warping, nullptr);
    ASSERT_FALSE(warping->m_shader.isEmpty());
    const std::string text = warping->m_shader.m_sourceText;
    // Searching backwards from position 0 can match only at position 0, so this is a test of how
    // the text starts.
    EXPECT_EQ(text.rfind("#ifndef SHADER_BLEND_H\r\n", 0), 0u);
    const std::string ending =
        std::string("    color.xyz = uvw + FBM3(uvw + FBM3(uvw) + FBM3(uvw));\r\n") + ZorvaTest::kLayerSnippetEnding;
    // Both sizes are unsigned; without this check a text shorter than the ending would wrap round
    // in the subtraction below.
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    const size_t prologueEnd = text.size() - ending.size();
    // The search runs backwards from where the ending begins, so a match inside the ending does
    // not count.
    EXPECT_NE(text.rfind("Transform3", prologueEnd), std::string::npos) << "the prologue ends with the coordinate transform";

    ASSERT_EQ(m_runtime.m_shadingSystem.update(m_runtime.m_scene, 0.0f), ERROR_CODE_NONE);
    // Four generated layers, the code layer and the warping layer, each from a different node, can
    // share one material.
    EXPECT_EQ(listed(), 6u) << "one layer per node on the shared material";
    // Runs each node's destructor, which releases its layer. The layers are freed by the update
    // that follows, so the pointers taken above must not be used from here on.
    m_destroyNodes.clear();
    ASSERT_EQ(m_runtime.m_shadingSystem.update(m_runtime.m_scene, 0.0f), ERROR_CODE_NONE);
    EXPECT_EQ(listed(), 0u) << "destroyed nodes release their layers";
}

TEST_F(ShadingBinding, LayersGoInTheFrameTheirMaterialDoes)
{
    TestLayerNode<ConstantMaterialComponent> node;
    Connect(node, {kFirstMaterial, kSecondMaterial});
    frame(node);
    ASSERT_EQ(listed(), 2u);
    // Remembered to show that dropping the other connection leaves this layer in place.
    ConstantMaterialComponent* second = layerOn(node, m_materials[1]);

    // Disconnected: released and freed in the same frame.
    Connect(node, {kSecondMaterial});
    frame(node);
    EXPECT_EQ(node.m_components.size(), 1u);
    EXPECT_EQ(listed(), 1u);
    EXPECT_EQ(layerOn(node, m_materials[1]), second);

    // The material is made again: the new Material gets a new layer.
    Scene& scene = m_runtime.m_scene;
    // The node still holds an entry under the old Material's handle. The next update has to drop
    // that entry and add one for the new handle, so the map's size stays at 1.
    scene.destroyObject(m_materials[1].m_materialObject);
    m_materials[1].m_materialObject = scene.createObject<Material>();
    frame(node);
    EXPECT_EQ(node.m_components.size(), 1u);
    EXPECT_EQ(listed(), 1u);
    ASSERT_NE(layerOn(node, m_materials[1]), nullptr);
    // The object is compared, not the layer's address, since a new layer may be given the memory
    // of the freed one.
    EXPECT_EQ(layerOn(node, m_materials[1])->m_object, m_materials[1].m_materialObject);

    // The material is still connected, so an empty map here comes from the disabled state alone.
    node.m_isEnabled = false;
    frame(node);
    EXPECT_TRUE(node.m_components.empty());
    EXPECT_EQ(listed(), 0u);
}
} // namespace ShadingBindingTest
