// Texture, video and texture-filter nodes: the texture node's three states and the changes
// between them, what the filter nodes hand their components, and the golden property tables.
// Updates are driven node by node in frame order (texture nodes, then filters) so that no texel
// work reaches the texture cache in this CPU suite.
#include "Framework/Runtime/GeneratorNodes.h"
#include "Framework/Runtime/NodeClass.h"
#include "Framework/Runtime/TexturingNodes.h"
#include "Support/LogCapture.h"
#include "Support/NodeTestKit.h"
#include "Support/TempSearchFolder.h"
#include "TestTextureNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Runtime;
using ZorvaTest::NodeTestRuntime;
using ZorvaTest::PropertyRow;
using ZorvaTest::PropertyTable;

namespace
{
// Most tests watch one texture node that copies a test node. It either hands on the source's
// texture or, when a size, switch, generator or filter calls for it, makes its own and fills it
// through a generator component. Filter nodes acquire the texture of the node they are linked to
// and keep a component found by that texture's handle. Updates are called directly, texture node
// before filters, so a filter's acquire is seen by the texture node in its following update. Own
// textures also leave entries in shared texturing state, which the fixture clears after each test.
constexpr const char* kTexturingRef = "Runtime::NodeRef<Runtime::NODE_SYSTEM_TEXTURING>";
constexpr const char* kFilterGroup = "Filter properties";

// The shared rows use indices 0 to 4 and the class's rows are appended as given, without
// renumbering, so callers start theirs at 5.
std::vector<PropertyRow> EntityRows(std::vector<PropertyRow> own)
{
    std::vector<PropertyRow> rows = {
        {0, "m_flipTexture", "bool", "false"},
        {1, "m_cacheTexels", "bool", "false"},
        {2, "m_ditherColors", "bool", "false"},
        {3, "m_generators", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"},
        {4, "m_copiedTexture", kTexturingRef, "single"},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// The default blend mode and channels differ between filter classes and are passed in. The class's
// own rows follow the four shared ones and start at 4.
std::vector<PropertyRow> FilterRows(const char* mode, const char* channels, std::vector<PropertyRow> own)
{
    std::vector<PropertyRow> rows = {
        {0, "m_blendMode", "Compositing::Internal::BlendMode", mode},
        {1, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {2, "m_blendChannels", "uint", channels},
        {3, "m_blendMask", kTexturingRef, "single"},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

const PropertyTable kTextureNode("Runtime::TextureNode",
                                 EntityRows({
                                     {5, "m_texture", "Runtime::AssetRef<Runtime::ASSET_TYPE_TEXTURE>", "none"},
                                     {6, "m_textureSize", "Runtime::TextureNode::TextureSize", "0"},
                                     {7, "m_textureDimensions", "uint", "0", NODE_PROPERTY_FLAG_NO_UNDO},
                                 }));
// Written out instead of built with EntityRows because this class leaves out indices 0, 1 and 4;
// the rows that remain keep their numbers, and the two video rows follow at 5 and 6.
const PropertyTable kVideoNode("Runtime::VideoNode",
                               {
                                   {2, "m_ditherColors", "bool", "false"},
                                   {3, "m_generators", "Runtime::NodeRef<Runtime::NODE_SYSTEM_GENERATORS>", "multiple"},
                                   {5, "m_flipVideo", "bool", "false"},
                                   {6, "m_video", "Runtime::AssetRef<Runtime::ASSET_TYPE_VIDEO>", "none"},
                               });
const PropertyTable kBlendTextureNode("Runtime::BlendTextureNode",
                                      FilterRows("0", "7", {{4, "m_colorTexture", kTexturingRef, "single"}}));
// Written out because there is no m_blendMode row here. The mask and the blur type both carry
// index 3, so in this table an index alone does not tell rows apart.
const PropertyTable kBlurTextureNode(
    "Runtime::BlurTextureNode",
    {
        {1, "m_blendAmount", "float", "1", 0, nullptr, 0.0, 1.0},
        {2, "m_blendChannels", "uint", "15"},
        {3, "m_blendMask", kTexturingRef, "single"},
        {3, "m_blurType", "Texturing::BlurFilter::BlurType", "0", 0, kFilterGroup},
    });
// The default shader text is compared as a whole, with its line breaks and indentation, so editing
// the node's default means editing this row too. The adjacent literals join into one string.
const PropertyTable kCodeTextureNode(
    "Runtime::CodeTextureNode",
    FilterRows("4", "15",
               {
                   {4, "m_shader", "Runtime::AssetRef<Runtime::ASSET_TYPE_SHADER>", "none"},
                   {5, "m_source", "std::string",
                    "vec4 main(vec2 uv, vec4 color)\n{\n    float luma = dot(color.xyz, 1.0 / 3.0.xxx);\n"
                    "    return vec4(luma.xxx, 1.0);\n}\n"},
                   {6, "m_readSource", "std::string", "", NODE_PROPERTY_FLAG_HIDDEN},
                   {7, "m_bindings", "Runtime::Internal::Bindings", "{m_bindings: {}, m_bindingIdDispenser: 0}", 0,
                    "Code bindings"},
               }));
const PropertyTable kColorTextureNode("Runtime::ColorTextureNode",
                                      FilterRows("0", "15", {{4, "m_color", "glm::vec4", "(1, 1, 1, 1)", 0, kFilterGroup}}));
const PropertyTable kGammaTextureNode("Runtime::GammaTextureNode",
                                      FilterRows("4", "7", {{4, "m_gamma", "float", "1", 0, kFilterGroup}}));

struct TextureShape
{
    UInt32 width, height, bits, channels;
};

// An invalid reference gives a shape of zeros instead of a null access, so a check on a texture
// that was never made fails with "0x0, 0 bits" and the test goes on.
TextureShape ShapeOf(const ObjectRef<Texture>& ref)
{
    const Texture* texture = ref.get();
    return texture ? TextureShape{texture->m_width, texture->m_height, texture->m_bitsPerChannel, texture->m_channelCount}
                   : TextureShape{0, 0, 0, 0};
}

::testing::AssertionResult HasShape(const ObjectRef<Texture>& ref, TextureShape expected)
{
    // Returning an AssertionResult lets EXPECT_TRUE print the shape that was found, where a bool
    // would print just false.
    const TextureShape actual = ShapeOf(ref);
    if (actual.width == expected.width && actual.height == expected.height && actual.bits == expected.bits &&
        actual.channels == expected.channels)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.width << "x" << actual.height << ", " << actual.bits << " bits, "
                                         << actual.channels << " channels";
}

// A texture node copying a pass-through test node whose texture is 256x128, 8 bits, RGB.
class TextureNodeStates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_source = m_kit.create<ZorvaTest::TestTextureNode>();
        m_node = m_kit.create<TextureNode>();
        ASSERT_TRUE(m_source && m_node);
        // The texture is an entry in the scene's pool with its fields set by hand. The source node
        // is never updated by step(); the texture node simply reads the reference from it.
        m_source->m_sourceTexture = m_kit.scene().createObject<Texture>();
        Texture& texture = *m_source->m_sourceTexture.get();
        texture.m_width = 256;
        texture.m_height = 128;
        texture.m_bitsPerChannel = 8;
        texture.m_channelCount = 3;
        // The property is named because a texture node has more than one kind of link, generators
        // as well as the copied texture.
        m_kit.connect(*m_node, "m_copiedTexture", *m_source);
    }

    void TearDown() override
    {
        // Nothing here is committed: the texel side is the GL suites'.
        g_textureCacheDirty = 0;
        // Making an own texture queues an entry here. gtest calls TearDown before the fixture's
        // members are destroyed, so the list is emptied while the runtime still exists.
        m_kit.m_runtime.m_texturingSystem.m_pendingTextures.clear();
    }

    // One frame of the nodes involved, in the runtime's order.
    void step(std::initializer_list<NodeBase*> filters = {})
    {
        // Generators come first so that the texture node finds them up to date. Filters come last
        // because they acquire the texture that the node has settled on.
        for (NodeBase* generator : m_generatorNodes)
            generator->update(m_kit.m_runtime);
        m_node->update(m_kit.m_runtime);
        for (NodeBase* filter : filters)
            filter->update(m_kit.m_runtime);
    }

    // Checks the created flag as well as the reference, because a failed creation leaves the flag
    // set and the reference invalid, and that state must not count as passing through.
    bool passesThrough() const
    {
        return (m_node->m_objectFlags & OBJECT_FLAG_CREATED) == 0 && !m_node->m_textureObject.isValid() &&
               m_node->getTexture() == m_source->m_sourceTexture;
    }

    NodeTestRuntime m_kit;
    ZorvaTest::TestTextureNode* m_source = nullptr;
    TextureNode* m_node = nullptr;
    std::vector<NodeBase*> m_generatorNodes;
};

// Goes from pass-through to an own texture, to another size, to one made for a generator, and
// back. The texture counts along the way show that nothing is left behind.
TEST_F(TextureNodeStates, SizeAndGeneratorsMoveTheNodeBetweenPassThroughAndAnOwnTexture)
{
    step();
    EXPECT_TRUE(passesThrough());
    EXPECT_EQ(m_node->m_textureDimensions, 256u);
    // The one texture is the source's, made in SetUp.
    EXPECT_EQ(m_kit.objectCount<Texture>(), 1u) << "no texture of its own";

    m_node->m_textureSize = TextureNode::TEXTURE_SIZE_512;
    step();
    const ObjectRef<Texture> own512 = m_node->getTexture();
    EXPECT_NE(own512, m_source->m_sourceTexture);
    // A chosen size is square, although the source is 256x128. The source's 8 bits are kept and
    // its three channels become four.
    EXPECT_TRUE(HasShape(own512, {512, 512, 8, 4})) << "the source's depth, RGB generated as RGBA";
    ASSERT_NE(m_node->m_generator, nullptr);
    EXPECT_EQ(m_node->m_generator->m_copiedTexture, m_source->m_sourceTexture);
    EXPECT_EQ(m_kit.m_runtime.m_texturingSystem.m_pendingTextures.size(), 1u);
    EXPECT_EQ(m_node->m_textureDimensions, 512u);

    m_node->m_textureSize = TextureNode::TEXTURE_SIZE_2048;
    step();
    // The old reference is kept to show that its texture is gone. The count of 2 below is the
    // source's and the new one; a leaked 512 texture would make it 3.
    EXPECT_FALSE(own512.isValid()) << "released and made again in the same update";
    EXPECT_TRUE(HasShape(m_node->getTexture(), {2048, 2048, 8, 4}));
    EXPECT_EQ(m_kit.objectCount<Texture>(), 2u);

    // An own texture of the source's size while a generator is linked, pass-through again without.
    m_node->m_textureSize = TextureNode::TEXTURE_SIZE_DEFAULT;
    // Added to the list that step() updates as well as linked, since the link alone would not get
    // the generator updated here.
    auto* generator = m_kit.create<ColorGeneratorNode>();
    ASSERT_NE(generator, nullptr);
    m_generatorNodes.push_back(generator);
    m_kit.connect(*m_node, "m_generators", *generator);
    step();
    // With the default size the own texture takes the source's 256x128 and is not made square.
    EXPECT_TRUE(HasShape(m_node->getTexture(), {256, 128, 8, 4}));
    ASSERT_NE(m_node->m_generator, nullptr);
    ASSERT_EQ(m_node->m_generator->m_generators.size(), 1u);
    // The entry holds the address of the generator node's own shader, not a copy of it.
    EXPECT_EQ(m_node->m_generator->m_generators[0].m_shader, &generator->m_generatorShader);

    // The generator stays in the list and is still updated; losing the link alone has to bring
    // pass-through back.
    m_kit.disconnect(*m_node, "m_generators", *generator);
    step();
    EXPECT_TRUE(passesThrough());
    EXPECT_EQ(m_kit.objectCount<Texture>(), 1u);
}

TEST_F(TextureNodeStates, SwitchesThatChangeTexelsMakeAnOwnTexture)
{
    // Each switch is tried alone and from pass-through, since the loop turns it off again and
    // checks before going on.
    for (bool TextureNode::*flag : {&TextureNode::m_flipTexture, &TextureNode::m_ditherColors})
    {
        m_node->*flag = true;
        step();
        EXPECT_TRUE(HasShape(m_node->getTexture(), {256, 128, 8, 4}));
        ASSERT_NE(m_node->m_generator, nullptr);
        // Compared with the node's values instead of true, so each round checks the switch that is
        // on and also the one that is off.
        EXPECT_EQ(m_node->m_generator->m_flipTexture, m_node->m_flipTexture);
        EXPECT_EQ(m_node->m_generator->m_ditherColors, m_node->m_ditherColors);
        m_node->*flag = false;
        step();
        EXPECT_TRUE(passesThrough());
    }
}

TEST_F(TextureNodeStates, WithoutASourceTheNodeMakesItsOwnTextureOfTheChosenSize)
{
    m_kit.disconnect(*m_node, "m_copiedTexture", *m_source);
    struct Case
    {
        UInt32 setting, size;
    };
    // Setting 0 has no source to take a size from and gives 1024. Setting 1 is 512, and 4 is 512
    // doubled three times, 4096. Setting 7 gets the same 1024 as the default.
    for (const Case c : {Case{0, 1024}, Case{1, 512}, Case{4, 4096}, Case{7, 1024}})
    {
        m_node->m_textureSize = static_cast<TextureNode::TextureSize>(c.setting);
        step();
        EXPECT_TRUE(HasShape(m_node->getTexture(), {c.size, c.size, 8, 4})) << "setting " << c.setting;
        EXPECT_FALSE(m_node->m_sourceTexture.isValid());
    }
}

// The link to the source node stays but its texture has been destroyed. The node must act as if
// there were no source, with 1024x1024 and four channels, and not pass on a reference to the
// destroyed texture.
TEST_F(TextureNodeStates, ACopiedNodeWithoutTextureFallsBackToNoSource)
{
    m_kit.m_runtime.m_scene.destroyObject(m_source->m_sourceTexture);
    step();
    EXPECT_TRUE(HasShape(m_node->getTexture(), {1024, 1024, 8, 4}));
}

// The extra update comes from the order in step(): the texture node runs before the filter, so it
// learns that the filter has let go one round later.
TEST_F(TextureNodeStates, AFilterKeepsTheCopyOneUpdateLongerThanItsLink)
{
    auto* filter = m_kit.create<ColorTextureNode>();
    ASSERT_NE(filter, nullptr);
    step();
    ASSERT_TRUE(passesThrough());

    m_kit.connect(*filter, *m_node);
    // The texture node updates first and still has no reason for a copy. The filter then acquires
    // the texture, and by the end of the same step the node has its own.
    step({filter});
    const ObjectRef<Texture> copy = m_node->getTexture();
    EXPECT_TRUE(HasShape(copy, {256, 128, 8, 4})) << "the source's size and format";
    EXPECT_NE(ZorvaTest::FindComponent(filter->m_components, copy.m_handle), nullptr);
    ASSERT_NE(m_node->m_generator, nullptr);
    EXPECT_EQ(m_node->m_generator->m_copiedTexture, m_source->m_sourceTexture);

    m_kit.disconnect(*filter, *m_node);
    // The texture node still finds the acquire from the step before and keeps the copy. The
    // filter, now unlinked, drops its component and acquires nothing, so the next step releases
    // the copy.
    step({filter});
    EXPECT_TRUE(copy.isValid()) << "the last acquire still holds";
    EXPECT_TRUE(filter->m_components.empty());
    step({filter});
    EXPECT_TRUE(passesThrough());
    EXPECT_FALSE(copy.isValid());

    // A disabled filter still asks for the texture; its own components go.
    m_kit.connect(*filter, *m_node);
    // Two steps are needed to prove this: in the second one the texture node can keep its copy
    // only because the disabled filter acquired it in the first.
    filter->m_isEnabled = false;
    step({filter});
    step({filter});
    EXPECT_TRUE(m_node->getTexture().isValid());
    EXPECT_NE(m_node->getTexture(), m_source->m_sourceTexture);
    EXPECT_TRUE(filter->m_components.empty());
}

// The source and its texture are still there, so this also shows that a disabled node does not
// fall back to passing the source on.
TEST_F(TextureNodeStates, ADisabledNodeYieldsAnEmptyReference)
{
    m_node->m_textureSize = TextureNode::TEXTURE_SIZE_512;
    step();
    const ObjectRef<Texture> own = m_node->getTexture();
    ASSERT_TRUE(own.isValid());
    m_node->m_isEnabled = false;
    step();
    EXPECT_FALSE(own.isValid());
    EXPECT_EQ(m_node->m_generator, nullptr);
    EXPECT_FALSE(m_node->getTexture().isValid());
    // A reference to a released texture would be invalid too, but with its old number. Zero means
    // that the node cleared it.
    EXPECT_EQ(m_node->getTexture().m_handle, 0u) << "not even a stale handle";
}

TEST_F(TextureNodeStates, AFailedCreationIsReportedOnceAndRetriedOnlyAfterARelease)
{
    m_node->m_textureSize = TextureNode::TEXTURE_SIZE_512;
    // SetUp's texture already takes one slot. Filling the rest makes the node's creation fail for
    // want of room, whatever the pool's capacity.
    std::vector<ObjectRef<Texture>> fillers;
    while (!m_kit.scene().getPool<Texture>().isFull())
        fillers.push_back(m_kit.scene().createObject<Texture>());
    {
        ZorvaTest::LogCapture capture;
        step();
        step();
        const std::vector<std::string> messages = capture.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Unable to create new texture object for node `Texture' (0x7: Out of memory)"),
                  1);
    }
    // The flag records that creation was tried, not that it worked. Set beside an invalid texture,
    // it tells a failed creation from pass-through.
    EXPECT_NE(m_node->m_objectFlags & OBJECT_FLAG_CREATED, 0u);
    EXPECT_FALSE(m_node->getTexture().isValid()) << "failed: nothing passed on";

    m_kit.scene().destroyObject(fillers.back());
    // Taken out of the list along with its texture, so that the loop at the end doesn't destroy it
    // a second time. The freed slot is the one the node's new texture needs later.
    fillers.pop_back();
    step();
    EXPECT_FALSE(m_node->getTexture().isValid()) << "not retried";
    // The step while disabled releases the failed state. Setting the switch off and on without an
    // update between would not give the node that chance.
    m_node->m_isEnabled = false;
    step();
    m_node->m_isEnabled = true;
    step();
    EXPECT_TRUE(HasShape(m_node->getTexture(), {512, 512, 8, 4}));
    for (const ObjectRef<Texture>& filler : fillers)
        m_kit.scene().destroyObject(filler);
}

// Unlike the texture node, a video node with no source does not give up its texture when the
// filter lets go; disabling it is what releases the texture.
TEST_F(TextureNodeStates, VideoNodeKeepsAnAcquiredTextureUntilReleased)
{
    auto* video = m_kit.create<VideoNode>();
    auto* filter = m_kit.create<GammaTextureNode>();
    ASSERT_TRUE(video && filter);
    // Updated directly because step() runs the fixture's texture node and not this one.
    video->update(m_kit.m_runtime);
    EXPECT_FALSE(video->getTexture().isValid()) << "neither own nor source texture";
    EXPECT_FALSE(video->m_textureObject.isValid());

    video->m_flipVideo = true;
    video->update(m_kit.m_runtime);
    ASSERT_TRUE(video->getTexture().isValid());
    // The node's own switch is carried over to the flip switch of its base, which its property
    // table does not list.
    EXPECT_TRUE(video->m_flipTexture);
    // The base holds a general generator pointer; the cast checks that this class put its video
    // component behind it.
    EXPECT_NE(dynamic_cast<Texturing::GenerateVideoComponent*>(video->m_generator), nullptr);

    // Without a source the acquire changes nothing, but the request stays for good.
    video->m_flipVideo = false;
    m_kit.connect(*filter, *video);
    filter->update(m_kit.m_runtime);
    m_kit.disconnect(*filter, *video);
    filter->update(m_kit.m_runtime);
    // One update after the filter lets go would be enough for a texture node to drop its copy.
    // Three show that the video node isn't merely late.
    for (int i = 0; i < 3; ++i)
        video->update(m_kit.m_runtime);
    EXPECT_TRUE(video->getTexture().isValid());
    video->m_isEnabled = false;
    video->update(m_kit.m_runtime);
    EXPECT_FALSE(video->getTexture().isValid());
}

// Inline text until a shader asset is set; then the asset's text, empty while it is unread.
TEST_F(TextureNodeStates, CodeFilterTakesTheInlineSourceOrTheShaderAssetsTextOnceRead)
{
    ZorvaTest::TempSearchFolder folder("CodeTextureNode");
    auto* code = m_kit.create<CodeTextureNode>();
    ASSERT_NE(code, nullptr);
    m_kit.connect(*code, *m_node);
    step({code});
    auto* filter = ZorvaTest::FindComponent(code->m_components, m_node->getTexture().m_handle);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->m_shaderSource, code->m_code.m_source);

    ZorvaTest::LogCapture log; // the shader that is not there yet is reported
    Asset& asset = m_kit.m_runtime.m_project.m_assets[77];
    asset.m_filename = "Invert.glsl";
    // A set asset id decides which text is used, even before the file can be read. The inline
    // source is not a fallback while reading fails.
    code->m_shader.m_assetId = 77;
    step({code});
    EXPECT_EQ(filter->m_shaderSource, "") << "not read: nothing, rather than the inline text";

    // Written with CRLF line ends and expected with LF, so the text is normalised on the way in.
    // The asset is not set again either: the next update finds the file that was missing before.
    folder.write("Invert.glsl", "vec4 main(vec2 uv, vec4 color)\r\n{\r\n    return vec4(1.0 - color.xyz, color.w);\r\n}\r\n");
    step({code});
    EXPECT_EQ(filter->m_shaderSource, "vec4 main(vec2 uv, vec4 color)\n{\n    return vec4(1.0 - color.xyz, color.w);\n}\n");
}

// Five filters hang on one texture node, with values out of range where a clamp is expected. One
// step must give every filter a component on the same texture.
TEST_F(TextureNodeStates, FiltersGetTheirClampedSettings)
{
    auto* blend = m_kit.create<BlendTextureNode>();
    auto* blur = m_kit.create<BlurTextureNode>();
    auto* code = m_kit.create<CodeTextureNode>();
    auto* color = m_kit.create<ColorTextureNode>();
    auto* gamma = m_kit.create<GammaTextureNode>();
    auto* mask = m_kit.create<ZorvaTest::TestTextureNode>();
    ASSERT_TRUE(blend && blur && code && color && gamma && mask);
    mask->m_sourceTexture = m_kit.scene().createObject<Texture>();
    // The list type is spelled out because the five pointers have different types, and no common
    // one would be deduced from them.
    for (NodeBase* filter : std::initializer_list<NodeBase*>{blend, blur, code, color, gamma})
        m_kit.connect(*filter, *m_node);

    blend->m_blendAmount = 3.0f;
    // The link exists, but a filter has no texture to give, so the component must end up with an
    // empty colour texture.
    m_kit.connect(*blend, "m_colorTexture", *gamma); // not a texture node
    blur->m_blendMode = Compositing::Internal::BLEND_MODE_ADD; // not stored: the blur replaces anyway
    blur->m_blurType = Texturing::BlurFilter::BLUR_TYPE_HEXAGONAL;
    color->m_blendAmount = -1.0f;
    color->m_color = glm::vec4(2.0f, 0.5f, -1.0f, 1.0f);
    gamma->m_gamma = -0.5f;
    m_kit.connect(*gamma, "m_blendMask", *mask);
    gamma->m_priority = 3.0f;
    step({blend, blur, code, color, gamma});

    // Read after the step, because the filters' acquire replaces the source's texture with an own
    // copy under a new handle. All five searches use this one handle, so a filter holding any
    // other texture comes back as null.
    const UInt32 handle = m_node->getTexture().m_handle;
    auto* blendFilter = ZorvaTest::FindComponent(blend->m_components, handle);
    auto* blurFilter = ZorvaTest::FindComponent(blur->m_components, handle);
    auto* codeFilter = ZorvaTest::FindComponent(code->m_components, handle);
    auto* colorFilter = ZorvaTest::FindComponent(color->m_components, handle);
    auto* gammaFilter = ZorvaTest::FindComponent(gamma->m_components, handle);
    ASSERT_TRUE(blendFilter && blurFilter && codeFilter && colorFilter && gammaFilter);
    // The blend amount is held to 0 to 1: 3 comes down to 1 here, and the colour filter's -1 goes
    // up to 0.
    EXPECT_EQ(blendFilter->m_blendAmount, 1.0f);
    EXPECT_EQ(blendFilter->m_blendMode, 0u);
    EXPECT_FALSE(blendFilter->m_colorTexture.isValid());
    EXPECT_EQ(blurFilter->m_blurType, Texturing::BlurFilter::BLUR_TYPE_HEXAGONAL);
    EXPECT_EQ(blurFilter->m_blendChannels, 15u);
    EXPECT_EQ(codeFilter->m_shaderSource, code->m_code.m_source);
    EXPECT_EQ(colorFilter->m_blendAmount, 0.0f);
    EXPECT_EQ(colorFilter->m_color, glm::vec4(2.0f, 0.5f, -1.0f, 1.0f)) << "no clamp";
    EXPECT_EQ(colorFilter->m_blendMode, 0u) << "multiplies by default";
    // Gamma has a floor at zero, so -0.5 is stored as 0.
    EXPECT_EQ(gammaFilter->m_gamma, 0.0f);
    EXPECT_EQ(gammaFilter->m_blendMask, mask->m_sourceTexture);
    EXPECT_EQ(gammaFilter->m_priority, 3.0f);

    // Disabling a filter takes its components off the texture, which stays the node's own.
    color->m_isEnabled = false;
    // The other four filters still acquire the texture, so the node has no reason to release or
    // remake it, and the handle stays the same.
    step({blend, blur, code, color, gamma});
    EXPECT_TRUE(color->m_components.empty());
    EXPECT_EQ(m_node->getTexture().m_handle, handle);
}
} // namespace
