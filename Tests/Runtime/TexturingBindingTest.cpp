// The texturing family of the component binding, with test texture and filter nodes that hold
// what the family reads of the real node bases.

#include "ComponentBindingFixture.h"

#include "Framework/Runtime/TexturingBinding.h"
#include "Framework/Texturing/TextureFilters.h"
#include "Framework/Texturing/TextureGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace TexturingBindingTest
{
using namespace Framework;
using namespace Framework::Runtime;
using ComponentBindingTest::TestRuntime;

// A texture node: passes its source on until a filter asks for a texture of its own, which it
// then makes with its generator in the runtime that asked.
struct TestTextureNode : NodeBase
{
    TestTextureNode();

    // Each call is counted, even one that makes nothing. The first call with a runtime set and no
    // refusal makes the texture; later calls return the same one. When it cannot be made, m_own is
    // returned as it stands, which is an empty reference unless an earlier texture is still
    // stored.
    ObjectRef<Texture> acquireTexture()
    {
        ++m_acquireCount;
        if (!m_created && m_runtime != nullptr && !m_refuseTexture)
        {
            m_created = true;
            m_own = m_runtime->m_scene.createObject<Texture>();
            m_runtime->m_texturingSystem.createComponent<Texturing::GenerateTextureComponent>(m_own);
        }
        return m_own;
    }
    // Reading the texture neither makes one nor raises the count, which lets the mask test tell a
    // node that was asked from one that was only read.
    ObjectRef<Texture> getTexture() { return m_created ? m_own : m_source; }

    TestRuntime* m_runtime = nullptr;
    ObjectRef<Texture> m_source;
    ObjectRef<Texture> m_own;
    bool m_created = false;
    bool m_refuseTexture = false; // as when the texture cannot be made
    UInt32 m_acquireCount = 0;
};

// What the family reads of a filter node.
struct TestFilterNodeBase : NodeBase
{
    TestFilterNodeBase();

    Texturing::TexturingSystem* m_system = nullptr;
    UInt32 m_blendMode = 4;
    float m_blendAmount = 1.0f;
    UInt32 m_blendChannels = 7;
    NodeRef<NODE_SYSTEM_TEXTURING> m_blendMask{CONNECTOR_MODE_SINGLE};
};

using Family = TexturingFamily<TestFilterNodeBase, TestTextureNode>;

// Both the update and the release work on m_components, so the destructor belongs to this class
// and not to the base, which runs after the map is gone.
struct TestColorNode final : TestFilterNodeBase
{
    ~TestColorNode() { ReleaseComponents<Family>(*this, m_components); }
    void update(APIBase& runtime) override { SynchronizeComponents<Family>(*this, runtime, m_components); }

    ComponentMap<Texturing::ColorFilter> m_components;
};
} // namespace TexturingBindingTest

namespace Framework
{
FW_NAMED_TYPE_RECORD(TexturingBindingTest::TestTextureNode, "Runtime::TexturingBindingTestTextureNode");
FW_NAMED_TYPE_RECORD(TexturingBindingTest::TestFilterNodeBase, "Runtime::TexturingBindingTestFilterNode");
} // namespace Framework

namespace TexturingBindingTest
{
TestTextureNode::TestTextureNode()
    : NodeBase(GetTypeRecord<TestTextureNode>(), NODE_TYPE_ENTITY, NODE_SYSTEM_TEXTURING)
{
}
TestFilterNodeBase::TestFilterNodeBase()
    : NodeBase(GetTypeRecord<TestFilterNodeBase>(), NODE_TYPE_COMPONENT, NODE_SYSTEM_TEXTURING)
{
}

// The three texture ids must stay consecutive, because SetUp counts up from kFirstTexture when it
// adds the nodes.
enum : UInt32
{
    kFirstTexture = 1,
    kSecondTexture = 2,
    kMaskTexture = 3,
    kOtherNode = 4, // an entity of another family
    kFilter = 10,
};

class TexturingBinding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both runtimes know the same nodes under the same ids, so a test can run the filter node
        // in either of them without connecting it again.
        for (TestRuntime& runtime : m_runtimes)
        {
            for (UInt32 i = 0; i < 3; ++i)
                runtime.addNode(kFirstTexture + i, m_textures[i]);
            runtime.addNode(kOtherNode, m_other);
            runtime.addNode(kFilter, *m_filter);
        }
        for (TestTextureNode& texture : m_textures)
        {
            // The source textures and, at first, the nodes' own textures belong to the first
            // runtime; a test that switches runtimes has to move this pointer itself.
            texture.m_runtime = &m_runtimes[0];
            texture.m_source = m_runtimes[0].m_scene.createObject<Texture>();
        }
    }

    void connect(std::initializer_list<UInt32> ids)
    {
        const std::vector<UInt32> list(ids);
        m_filter->m_nodeRef->assignDistinct(list.data(), UInt32(list.size()));
    }

    // One frame: the filter node's update, then the texturing system's pass.
    void frame(UInt32 runtime = 0)
    {
        // One runtime runs the filter node, but both systems make their pass. A filter released
        // into the runtime that was used before is therefore freed in the same frame.
        m_filter->update(m_runtimes[runtime]);
        for (TestRuntime& r : m_runtimes)
            ASSERT_EQ(r.m_texturingSystem.update(r.m_scene, 0.0f), ERROR_CODE_NONE);
    }

    Texturing::ColorFilter* filterOn(const TestTextureNode& texture)
    {
        // The map is keyed by the handle of the node's own texture, not of its source, so this
        // finds nothing until the node has been asked for one.
        const auto bound = m_filter->m_components.find(texture.m_own.m_handle);
        return bound != m_filter->m_components.end() && bound->second.isAlive() ? bound->second.m_component : nullptr;
    }

    static UInt32 Listed(TestRuntime& runtime)
    {
        return ComponentBindingTest::CountListed(runtime.m_texturingSystem.m_filterComponents);
    }

    TestRuntime m_runtimes[2]; // first: the nodes release into its systems while they are alive
    TestTextureNode m_textures[3];
    ComponentBindingTest::TestEntityNode m_other{NODE_SYSTEM_SCENE};
    // Held by pointer so that a test can destroy the node while the runtimes are still running.
    std::unique_ptr<TestColorNode> m_filter = std::make_unique<TestColorNode>();
};

TEST_F(TexturingBinding, EachConnectedTextureGetsAFilterWithTheNodesSettings)
{
    // Two of the four ids lead to texture nodes; kOtherNode belongs to another system and no node
    // is added under 99.
    connect({kFirstTexture, kOtherNode, kSecondTexture, 99});
    m_filter->m_blendMask.add(kMaskTexture);
    m_filter->m_priority = 3.0f;
    // This value and the channels below differ from the node's defaults of 4 and 7, so a filter
    // that was not given the settings would show.
    m_filter->m_blendMode = 0;
    m_filter->m_blendChannels = 15;

    // The first two columns of cases test the range: 2 is lowered to 1 and -1 raised to 0. NaN has
    // to arrive as 1.
    const struct
    {
        float node;
        float filter;
    } amounts[] = {{0.25f, 0.25f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    Texturing::ColorFilter* first = nullptr;
    for (const auto& amount : amounts)
    {
        m_filter->m_blendAmount = amount.node;
        frame();
        ASSERT_EQ(m_filter->m_components.size(), 2u);
        for (TestTextureNode* texture : {&m_textures[0], &m_textures[1]})
        {
            EXPECT_TRUE(texture->m_own.isValid()) << "asked for, the node made its own texture";
            Texturing::ColorFilter* filter = filterOn(*texture);
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(filter->m_object, texture->m_own);
            EXPECT_EQ(filter->m_system, &m_runtimes[0].m_texturingSystem);
            // The third texture node is used as the mask but is not connected, so nothing has
            // asked it for a texture of its own.
            EXPECT_EQ(filter->m_blendMask, m_textures[2].m_source) << "a mask node without its own texture passes its source";
            EXPECT_EQ(filter->m_priority, 3.0f);
            EXPECT_EQ(filter->m_blendMode, 0u);
            EXPECT_EQ(filter->m_blendAmount, amount.filter) << amount.node;
            EXPECT_EQ(filter->m_blendChannels, 15u);
        }
        // Taken in the first pass, so the comparison below has meaning from the second pass on.
        if (first == nullptr)
            first = filterOn(m_textures[0]);
        EXPECT_EQ(filterOn(m_textures[0]), first) << "kept from frame to frame";
        EXPECT_EQ(Listed(m_runtimes[0]), 2u);
    }

    // The mask as the mask node stands before this update's textures are asked for.
    struct MaskCase
    {
        const char* name;
        std::function<void()> change;
        // A function and not a value, because the mask node's own texture does not exist yet when
        // the table is built.
        std::function<ObjectRef<Texture>()> expected;
    };
    // The cases build on each other: the first gives the mask node its own texture, the second
    // swaps that node for one of another system, and the third leaves the reference empty. Their
    // order must be kept.
    const MaskCase masks[] = {
        {"mask node with its own texture", [&] { m_textures[2].acquireTexture(); }, [&] { return m_textures[2].m_own; }},
        {"not a texturing node",
         [&] {
             m_filter->m_blendMask.clear();
             m_filter->m_blendMask.add(kOtherNode);
         },
         [] { return ObjectRef<Texture>(); }},
        {"no mask node", [&] { m_filter->m_blendMask.clear(); }, [] { return ObjectRef<Texture>(); }},
    };
    for (const MaskCase& c : masks)
    {
        c.change();
        frame();
        EXPECT_EQ(filterOn(m_textures[0])->m_blendMask, c.expected()) << c.name;
        EXPECT_EQ(filterOn(m_textures[1])->m_blendMask, c.expected()) << c.name;
    }
}

TEST_F(TexturingBinding, ADisabledNodeStillAsksForTheTexturesButHoldsNoFilter)
{
    connect({kFirstTexture, kSecondTexture});
    frame();
    ASSERT_EQ(Listed(m_runtimes[0]), 2u);
    Texturing::TexturingSystem& system = m_runtimes[0].m_texturingSystem;
    // Kept as a separate reference, so that the entry can still be looked up by this texture's id
    // after the update.
    const ObjectRef<Texture> own = m_textures[0].m_own;
    // The entry is put in by hand as a marker, and its absence after the frame shows which way the
    // filter was released.
    system.m_aliasedTextures.emplace(own->m_id)->m_texture = own; // as if the texture borrowed a slice

    m_filter->m_isEnabled = false;
    const UInt32 asked = m_textures[0].m_acquireCount;
    frame();
    // One update asks each connected texture node exactly once.
    EXPECT_EQ(m_textures[0].m_acquireCount, asked + 1);
    EXPECT_TRUE(m_textures[0].m_own.isValid());
    EXPECT_TRUE(m_filter->m_components.empty());
    EXPECT_EQ(Listed(m_runtimes[0]), 0u) << "released and freed by the system's pass";
    EXPECT_EQ(system.m_aliasedTextures.find(own->m_id), nullptr) << "released through destroyComponent";

    m_filter->m_isEnabled = true;
    // All three changes are needed: a node still marked as created would not try again, and a
    // reference left in m_own would be returned as if the attempt had worked.
    m_textures[1].m_created = false; // its texture could not be made: that connection is skipped
    m_textures[1].m_refuseTexture = true;
    m_textures[1].m_own = {};
    frame();
    EXPECT_NE(filterOn(m_textures[0]), nullptr);
    EXPECT_EQ(m_filter->m_components.size(), 1u);
}

TEST_F(TexturingBinding, ANodeRunByAnotherRuntimeReleasesThroughTheOldSystem)
{
    connect({kFirstTexture});
    frame(0);
    ASSERT_EQ(Listed(m_runtimes[0]), 1u);

    // The texture nodes make their textures in the runtime that runs them.
    for (TestTextureNode& texture : m_textures)
    {
        // Without clearing m_created the node would return its empty reference and make nothing in
        // the second runtime.
        texture.m_runtime = &m_runtimes[1];
        texture.m_created = false;
        texture.m_own = {};
    }
    // The first runtime's filter is released by this update and freed by the first system's pass,
    // which frame also runs.
    frame(1);
    EXPECT_EQ(Listed(m_runtimes[0]), 0u);
    EXPECT_EQ(Listed(m_runtimes[1]), 1u);
    ASSERT_NE(filterOn(m_textures[0]), nullptr);
    EXPECT_EQ(filterOn(m_textures[0])->m_system, &m_runtimes[1].m_texturingSystem);

    // Only the release happens here; the pass on the next line frees the filter, so the count is
    // read after it.
    m_filter.reset(); // the destroy function lets its filters go
    ASSERT_EQ(m_runtimes[1].m_texturingSystem.update(m_runtimes[1].m_scene, 0.0f), ERROR_CODE_NONE);
    EXPECT_EQ(Listed(m_runtimes[1]), 0u);
}
} // namespace TexturingBindingTest
