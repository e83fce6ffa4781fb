/*
 * Puts graphics pipeline state descriptions through the cache on a live GL context and inspects
 * what comes back: the resolved fields of the state and the framebuffer it refers to. States with
 * the same attachments share one counted framebuffer entry, while a destroyed texture marks that
 * entry invalid, so the next lookup has to build again. Tests on the fixture draw their targets
 * from two small textures and empty both state caches afterwards. The ordering test needs no
 * fixture, because it calls the comparison of descriptions directly.
 */
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Rendering/GraphicsStateCache.h"

#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <limits>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The caches are emptied in TearDown, which runs before the member textures are destructed, so no
// state is left in them that refers to the fixture's targets.
class PipelineStates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_color.create(32, 16, TEXEL_FORMAT_RGBA8), 0);
        ASSERT_EQ(m_depth.create(32, 16, TEXEL_FORMAT_DEPTH32F), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(GraphicsPipelineState::ClearCachedPipelineStateObjects(), 0);
        EXPECT_EQ(ComputePipelineState::ClearCachedPipelineStateObjects(), 0);
    }

    // The target holds the address of m_color, not its GL name. A description therefore stays
    // usable after m_color is destroyed and created again, which the rebuild test depends on.
    GraphicsPipelineStateDesc colorDesc()
    {
        GraphicsPipelineStateDesc desc;
        desc.m_colorTargets[0] = RenderTarget(&m_color);
        return desc;
    }

    Texture2D m_color;
    Texture2D m_depth;
};

// Gives 0 for a framebuffer without a cache entry, so a released framebuffer and an unreferenced
// one look alike here.
UInt32 ReferenceCount(UInt32 framebuffer)
{
    const Rendering::Internal::FramebufferCacheEntry* entry = Rendering::Internal::FindFramebufferCacheEntry(framebuffer);
    return entry != nullptr ? entry->m_referenceCount : 0;
}
} // namespace

TEST_F(PipelineStates, DescriptionsDifferingInTheViewportShareOneFramebuffer)
{
    GraphicsPipelineStateDesc a = colorDesc();
    // The viewport is no attachment: widths 16 and 32 must give two states but only one
    // framebuffer.
    a.m_viewport.m_width = 16;
    GraphicsPipelineStateDesc b = colorDesc();
    b.m_viewport.m_width = 32;

    GraphicsPipelineState* stateA = GraphicsPipelineState::GetCached(a);
    GraphicsPipelineState* stateB = GraphicsPipelineState::GetCached(b);
    ASSERT_NE(stateA, nullptr);
    ASSERT_NE(stateB, nullptr);
    EXPECT_NE(stateA, stateB);
    EXPECT_NE(stateA->m_framebuffer, 0u);
    EXPECT_EQ(stateA->m_framebuffer, stateB->m_framebuffer);
    EXPECT_EQ(ReferenceCount(stateA->m_framebuffer), 2u);
    EXPECT_EQ(GraphicsPipelineState::GetCached(a), stateA); // cached
    // The repeated lookup returned the existing state, so the count stays at one reference per
    // state and does not grow per call.
    EXPECT_EQ(ReferenceCount(stateA->m_framebuffer), 2u);

    GLint attached = 0;
    glGetNamedFramebufferAttachmentParameteriv(stateA->m_framebuffer, GL_COLOR_ATTACHMENT0,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(GLuint(attached), m_color.m_handle);

    // Clearing the cache releases every state and with the last one the framebuffer.
    const UInt32 framebuffer = stateA->m_framebuffer;
    // Neither stateA nor stateB may be dereferenced after this call, hence the framebuffer name
    // copied out beforehand.
    EXPECT_EQ(GraphicsPipelineState::ClearCachedPipelineStateObjects(), 0);
    EXPECT_EQ(Rendering::Internal::FindFramebufferCacheEntry(framebuffer), nullptr);
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
}

TEST_F(PipelineStates, DestroyingATargetRebuildsTheStateWithANewFramebuffer)
{
    const GraphicsPipelineStateDesc desc = colorDesc();
    GraphicsPipelineState* first = GraphicsPipelineState::GetCached(desc);
    ASSERT_NE(first, nullptr);
    const UInt32 firstFramebuffer = first->m_framebuffer;

    ASSERT_EQ(m_color.destroy(), 0);
    // The state built earlier still refers to the entry, so destroying the texture does not remove
    // it; the entry is only marked invalid.
    EXPECT_FALSE(Rendering::Internal::FindFramebufferCacheEntry(firstFramebuffer)->m_valid);
    ASSERT_EQ(m_color.create(32, 16, TEXEL_FORMAT_RGBA8), 0); // GL may hand out the same name again

    // The description is unchanged and the GL name may be too, so the lookup cannot rely on those
    // to notice that the cached state is stale. From here on only the second state is used, since
    // the first may be gone.
    GraphicsPipelineState* second = GraphicsPipelineState::GetCached(desc);
    ASSERT_NE(second, nullptr);
    GLint attached = 0;
    glGetNamedFramebufferAttachmentParameteriv(second->m_framebuffer, GL_COLOR_ATTACHMENT0,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    EXPECT_EQ(GLuint(attached), m_color.m_handle);
    const Rendering::Internal::FramebufferCacheEntry* entry = Rendering::Internal::FindFramebufferCacheEntry(second->m_framebuffer);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->m_valid);
    // The rebuilt state has taken the old one's place in the cache, so a further lookup does not
    // rebuild again.
    EXPECT_EQ(GraphicsPipelineState::GetCached(desc), second);
}

TEST_F(PipelineStates, DepthTestFollowsTheDepthTarget)
{
    // Holds which targets are set, the depth test asked for, and the value the finished state
    // should carry.
    struct Case
    {
        bool color, depth;
        UInt32 depthTest;
        UInt32 resolved;
    };
    // Auto becomes 1 only with a depth target. An explicit 1 survives for the window but drops to
    // 0 when there is a colour target alone, and an explicit 0 stays 0 even with a depth target.
    const Case cases[] = {
        {false, false, GraphicsPipelineStateSettings::kDepthTestAuto, 0},
        {false, false, 1, 1}, // the window's framebuffer keeps an explicit test
        {true, false, GraphicsPipelineStateSettings::kDepthTestAuto, 0},
        {true, false, 1, 0}, // no depth target to test against
        {true, true, GraphicsPipelineStateSettings::kDepthTestAuto, 1},
        {false, true, 0, 0},
    };
    for (const Case& c : cases)
    {
        GraphicsPipelineStateDesc desc;
        if (c.color)
            desc.m_colorTargets[0] = RenderTarget(&m_color);
        if (c.depth)
            desc.m_depthTarget = RenderTarget(&m_depth);
        desc.m_depthTest = c.depthTest;
        const GraphicsPipelineState* state = GraphicsPipelineState::GetCached(desc);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->m_depthTest, c.resolved) << c.color << c.depth << " " << c.depthTest;
        // Name 0 is the window's framebuffer, expected exactly when neither target is set.
        EXPECT_EQ(state->m_framebuffer == 0, !c.color && !c.depth);
    }
}

TEST_F(PipelineStates, WindowStatesAreCachedAndReleaseClearsTheCurrentState)
{
    GraphicsPipelineStateDesc desc;
    desc.m_cullMode = CULL_MODE_NONE;
    GraphicsPipelineState* state = GraphicsPipelineState::GetCached(desc);
    ASSERT_NE(state, nullptr);
    // A state taken earlier (by a snapshot, say) stays the same object.
    EXPECT_EQ(GraphicsPipelineState::GetCached(desc), state);
    // The description names no kernel, so the state falls back to the default one.
    EXPECT_EQ(state->getKernel(), GetDefaultKernel());

    // This state belongs to the caller, who has to give it back through Release.
    GraphicsPipelineState* owned = desc.create();
    ASSERT_NE(owned, nullptr);
    // Made current by hand, so that Release has a current state to clear.
    RenderInterface::s_graphicsPipelineState = owned;
    // Release nulls the caller's pointer and, as this state is the current one, the current
    // pointer too; otherwise that would be left dangling.
    GraphicsPipelineState::Release(owned);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(RenderInterface::s_graphicsPipelineState, nullptr);
}

TEST_F(PipelineStates, AnIncompleteFramebufferFailsInsteadOfDrawingIntoTheWindow)
{
    GraphicsPipelineStateDesc desc;
    desc.m_colorTargets[0] = RenderTarget(&m_depth); // a depth format cannot be a colour attachment
    ZorvaTest::LogCapture log;
    // The failure has to show as null. A state with framebuffer 0 would be valid and would draw
    // into the window.
    EXPECT_EQ(GraphicsPipelineState::GetCached(desc), nullptr);
    EXPECT_TRUE(log.contains("do not make a complete framebuffer"));
    // The rejected framebuffer must not stay bound either.
    EXPECT_EQ(Rendering::Internal::GetBoundDrawFramebuffer(), 0u);
}

TEST_F(PipelineStates, CubeFacesAndArrayLayersAttachTheNamedImage)
{
    TextureCube cube;
    // Two levels, so that level 1 exists. It is 8 x 8 while the array layers are 16 x 16; GL
    // accepts attachments of different sizes in one framebuffer.
    ASSERT_EQ(cube.create(16, TEXEL_FORMAT_RGBA8, 2), 0);
    Texture2DArray array;
    ASSERT_EQ(array.create(16, 16, 4, TEXEL_FORMAT_RGBA8), 0);

    GraphicsPipelineStateDesc desc;
    desc.m_colorTargets[0] = RenderTarget(&cube, 3, 1); // face 3, level 1
    desc.m_colorTargets[1] = RenderTarget(&array, 2);   // layer 2, level 0
    const GraphicsPipelineState* state = GraphicsPipelineState::GetCached(desc);
    ASSERT_NE(state, nullptr);
    const auto attachment = [&](GLenum point, GLenum parameter) {
        // A failed query leaves the value alone, and -1 matches none of the expected results.
        GLint value = -1;
        glGetNamedFramebufferAttachmentParameteriv(state->m_framebuffer, point, parameter, &value);
        return value;
    };
    // The face enums are consecutive from positive X, so face 3 is negative Y.
    EXPECT_EQ(attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
              GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3);
    EXPECT_EQ(attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL), 1);
    EXPECT_EQ(attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER), 2);
    GLint drawBuffer = 0;
    glGetNamedFramebufferParameteriv(state->m_framebuffer, GL_DRAW_BUFFER2, &drawBuffer);
    // Slot 2 has no target, so its draw buffer must be off.
    EXPECT_EQ(drawBuffer, GL_NONE);

    // Another face is another attachment, so another framebuffer.
    desc.m_colorTargets[0] = RenderTarget(&cube, 4, 1);
    const GraphicsPipelineState* otherFace = GraphicsPipelineState::GetCached(desc);
    ASSERT_NE(otherFace, nullptr);
    EXPECT_NE(otherFace->m_framebuffer, state->m_framebuffer);
}

TEST_F(PipelineStates, KernelsOwnAComputeAndADefaultGraphicsState)
{
    Kernel kernel;
    // Building the kernel is enough to create both states; nothing is requested from the cache
    // here.
    kernel.build("Owned", 8, 8, 1);
    ASSERT_NE(kernel.m_computePipelineState, nullptr);
    ASSERT_NE(kernel.m_graphicsPipelineState, nullptr);
    EXPECT_EQ(kernel.m_computePipelineState->getKernel(), &kernel);
    EXPECT_EQ(kernel.m_graphicsPipelineState->getKernel(), &kernel);
    // The default graphics state has no targets and so draws into the window.
    EXPECT_EQ(kernel.m_graphicsPipelineState->m_framebuffer, 0u);
}

TEST(PipelineStateOrdering, FieldsCompareInOrderAndFloatsByBitPattern)
{
    // GL names are passed beside each description, indexed like its colour targets. All zeros make
    // them tie, which leaves the decision to the fields of the descriptions.
    const UInt32 names[5] = {};
    const auto compare = [&](const GraphicsPipelineStateDesc& a, const GraphicsPipelineStateDesc& b) {
        return Rendering::Internal::CompareGraphicsPipelineStateDescs(a, names, b, names);
    };
    Kernel* kernel = GetDefaultKernel();
    GraphicsPipelineStateDesc base(kernel);

    GraphicsPipelineStateDesc earlierField(kernel), laterField(kernel);
    earlierField.m_blendMode = BLENDING_MODE_COMBINED; // step 3 decides before the viewport
    laterField.m_viewport.m_height = 1;
    // The two descriptions differ in two fields at once, so the sign comes from whichever is
    // compared first.
    EXPECT_GT(compare(earlierField, laterField), 0);

    GraphicsPipelineStateDesc lessFunc(kernel);
    lessFunc.m_depthFunc = DepthFunc(-1); // signed
    // Read as unsigned, -1 would be 4294967295 and sort after the base.
    EXPECT_LT(compare(lessFunc, base), 0);

    // A NaN orders like any other value, so a cache keyed by it stays consistent.
    GraphicsPipelineStateDesc nan(kernel);
    // With float operators a NaN is neither less nor greater than anything, so it would pass as
    // equal to every line width.
    nan.m_lineWidth = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(compare(nan, base), 0);
    // Swapping the arguments must negate the result exactly, not merely flip its sign.
    EXPECT_EQ(compare(nan, base), -compare(base, nan));
    EXPECT_EQ(compare(nan, nan), 0);
    GraphicsPipelineStateDesc negativeZero(kernel);
    // As floats -0.0 and 0.0 are equal, but the sign bit differs, so a comparison of bit patterns
    // tells them apart.
    negativeZero.m_blendColor[2] = -0.0f;
    EXPECT_NE(compare(negativeZero, base), 0);

    EXPECT_EQ(compare(base, GraphicsPipelineStateDesc(kernel)), 0);

    // Targets: by kind first (a 2D target before none), then a null texture before a texture,
    // then GL name, then the kind's values.
    Texture2D texture; // never created: only its pointer and kind matter here
    GraphicsPipelineStateDesc withTarget(kernel), withNull(kernel), withLevel(kernel);
    withTarget.m_colorTargets[1] = RenderTarget(&texture);
    // Setting the kind alone leaves the texture null, so this differs from withTarget in the
    // pointer and not in the kind.
    withNull.m_colorTargets[1].m_kind = TEXTURE_TYPE_2D;
    withLevel.m_colorTargets[1] = RenderTarget(&texture, 1);
    EXPECT_LT(compare(withTarget, base), 0);
    EXPECT_LT(compare(withNull, withTarget), 0);
    EXPECT_LT(compare(withTarget, withLevel), 0);
    const UInt32 lowName[5] = {0, 3, 0, 0, 0}, highName[5] = {0, 4, 0, 0, 0};
    // With equal names withLevel sorts after withTarget, as just checked. Names 3 and 4 in slot 1
    // reverse that, so the name is compared before the level.
    EXPECT_LT(Rendering::Internal::CompareGraphicsPipelineStateDescs(withLevel, lowName, withTarget, highName), 0);
}
