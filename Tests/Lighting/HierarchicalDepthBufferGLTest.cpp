// The depth hierarchy on llvmpipe: its level table, and every level against a CPU reduction of
// random depths (sides odd and even, down to 1 x 1).

#include "Framework/Lighting/Internal/HierarchicalDepthBuffer.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::Internal::HierarchicalDepthBuffer;

namespace
{
// Owns a depth texture as the source and the hierarchy built from it, and brings the renderer up
// and down around each test.
class HierarchicalDepth : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        // Each step asserts the one before it, so a failed start ends the setup here instead of
        // carrying on with a renderer that is not there.
        ASSERT_EQ(Initialize(16, 16, 1024), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        RenderInterface::BeginFrame();
    }
    void TearDown() override
    {
        // Tears down in the reverse order of the setup: the textures go first, while the renderer
        // that made them still exists, and Terminate comes last.
        m_hzb.destroy();
        m_depth.destroy();
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // A depth image of random values in [0, 1], a quarter of them far (1).
    std::vector<float> makeDepth(UInt32 width, UInt32 height, UInt32 seed)
    {
        // A fixed seed makes the image the same on each run, so a failing texel can be reproduced.
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        std::vector<float> depth(size_t(width) * height);
        for (float& d : depth)
            d = (random() & 3) == 0 ? 1.0f : value(random);
        EXPECT_EQ(m_depth.create(width, height, TEXEL_FORMAT_DEPTH32F), 0);
        glTextureSubImage2D(m_depth.m_handle, 0, 0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT, GL_FLOAT,
                            depth.data());
        return depth;
    }

    std::vector<float> readLevel(UInt32 level, UInt32& width, UInt32& height)
    {
        // The size is asked from GL instead of being computed, so the callers compare what was
        // really allocated with GetNextMipSize.
        GLint w = 0, h = 0;
        glGetTextureLevelParameteriv(m_hzb.m_depthBuffer.m_handle, GLint(level), GL_TEXTURE_WIDTH, &w);
        glGetTextureLevelParameteriv(m_hzb.m_depthBuffer.m_handle, GLint(level), GL_TEXTURE_HEIGHT, &h);
        width = UInt32(w);
        height = UInt32(h);
        std::vector<float> texels(size_t(width) * height);
        // The level has to be finished and visible before it is read. GL does not make image
        // writes of a shader visible to glGetTextureImage without a barrier, so the pending one is
        // flushed first.
        glFinish();
        Program::FlushMemoryBarrier();
        glGetTextureImage(m_hzb.m_depthBuffer.m_handle, GLint(level), GL_RED, GL_FLOAT,
                          GLsizei(texels.size() * sizeof(float)), texels.data());
        return texels;
    }

    Texture2D m_depth;
    HierarchicalDepthBuffer m_hzb;
};

// The nearest depth of the texels of `above` (w x h) that texel (x, y) of the next level covers:
// two by two, three across where an odd side leaves one over at the end.
float ReferenceTexel(const std::vector<float>& above, UInt32 w, UInt32 h, UInt32 x, UInt32 y)
{
    const UInt32 nextW = HierarchicalDepthBuffer::GetNextMipSize(w), nextH = HierarchicalDepthBuffer::GetNextMipSize(h);
    // The last texel takes everything up to the edge. With w = 5 the next level is 2 wide: x = 0
    // covers 0 and 1, x = 1 covers 2, 3 and 4. With w = 1 the only texel covers column 0, as the
    // last index is w - 1 = 0.
    const UInt32 lastX = x + 1 == nextW ? w - 1 : 2 * x + 1, lastY = y + 1 == nextH ? h - 1 : 2 * y + 1;
    // Nearest means smallest. The search starts at 1, the farthest depth there is, so it never
    // beats a texel.
    float nearest = 1.0f;
    for (UInt32 sy = 2 * y; sy <= std::min(lastY, h - 1); ++sy)
        for (UInt32 sx = 2 * x; sx <= std::min(lastX, w - 1); ++sx)
            nearest = std::min(nearest, above[size_t(sy) * w + sx]);
    return nearest;
}
} // namespace

TEST(HierarchicalDepthLevels, CountTheSignificantBitsOfTheLongerSide)
{
    struct Case
    {
        UInt32 width, height, levels;
    };
    // 1920 needs 11 bits and gives 11 levels, 3 needs two bits and gives 2. The shorter side plays
    // no part, and an empty image has no levels.
    const Case cases[] = {{0, 0, 0},  {1, 1, 1},    {2, 1, 2},    {1, 2, 2},     {3, 3, 2},
                          {4, 3, 3},  {1920, 1080, 11}, {4096, 16, 13}, {16, 4096, 13}};
    for (const Case& c : cases)
        EXPECT_EQ(HierarchicalDepthBuffer::CalculateMipCount(c.width, c.height), c.levels) << c.width << "x" << c.height;

    // 1920 x 1080 halves down to 1 x 1 through the listed sizes.
    const UInt32 expected[11][2] = {{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33},
                                    {30, 16},     {15, 8},    {7, 4},     {3, 2},     {1, 1}};
    // Each step halves and rounds down, as in 135 to 67 and 15 to 7. Both sides are followed
    // separately, and here they arrive at 1 in the same step.
    UInt32 w = 1920, h = 1080;
    for (const auto& size : expected)
    {
        EXPECT_EQ(w, size[0]);
        EXPECT_EQ(h, size[1]);
        w = HierarchicalDepthBuffer::GetNextMipSize(w);
        h = HierarchicalDepthBuffer::GetNextMipSize(h);
    }
}

// One chain object through sources of changing sizes: each rebuild makes the texture with the
// new level count, and every level is the exact nearest-depth reduction of the one above.
TEST_F(HierarchicalDepth, EveryLevelIsTheNearestDepthOfTheTexelsItCovers)
{
    struct Case
    {
        UInt32 width, height, levels;
    };
    // 37 x 23 and 33 x 5 have odd sides, where three texels fold into one. In 4096 x 16 the height
    // reaches 1 at level 4 while the width is still 256, so the remaining levels shrink in one
    // direction only.
    const Case cases[] = {{37, 23, 6}, {1, 1, 1}, {2, 1, 2}, {1, 2, 2}, {64, 64, 7}, {33, 5, 6}, {4096, 16, 13}};
    UInt32 seed = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        std::vector<float> above = makeDepth(c.width, c.height, seed++);
        ASSERT_EQ(m_hzb.create(m_depth), 0);
        // Asserted before the loop, because the loop reads as many levels as the case lists and
        // would otherwise ask for levels that do not exist.
        ASSERT_EQ(m_hzb.m_depthBuffer.m_mipCount, c.levels);
        EXPECT_EQ(m_hzb.m_depthBuffer.m_texelFormat, TEXEL_FORMAT_R32F);
        UInt32 aboveW = c.width, aboveH = c.height;
        for (UInt32 level = 0; level < c.levels; ++level)
        {
            UInt32 w = 0, h = 0;
            const std::vector<float> texels = readLevel(level, w, h);
            if (level == 0)
            {
                // Exact equality is possible because a 32-bit float depth fits an R32F texel
                // without rounding.
                ASSERT_EQ(texels, above) << "level 0 is the depth as it is";
                continue;
            }
            ASSERT_EQ(w, HierarchicalDepthBuffer::GetNextMipSize(aboveW));
            ASSERT_EQ(h, HierarchicalDepthBuffer::GetNextMipSize(aboveH));
            // Taking a minimum picks one of the existing values and computes nothing new, so these
            // comparisons need no tolerance either.
            for (UInt32 y = 0; y < h; ++y)
                for (UInt32 x = 0; x < w; ++x)
                    ASSERT_EQ(texels[size_t(y) * w + x], ReferenceTexel(above, aboveW, aboveH, x, y))
                        << "level " << level << " texel " << x << "," << y;
            // The level just read becomes the input for the next reference, so every level is
            // judged against the one it was reduced from, and a mismatch is reported at the level
            // where it starts.
            above = texels;
            aboveW = w;
            aboveH = h;
        }
        EXPECT_EQ(above.size(), 1u) << "the chain ends at 1 x 1";
    }
}

TEST_F(HierarchicalDepth, ARebuildOfTheSameSizeKeepsTheTextureAndRefreshesEveryLevel)
{
    makeDepth(20, 12, 7);
    ASSERT_EQ(m_hzb.create(m_depth), 0);
    const UInt32 handle = m_hzb.m_depthBuffer.m_handle;
    const float nearest = 0.125f;
    // Changes the contents of the source but neither its size nor its handle. Every texel is now
    // 0.125, so every level must become 0.125 throughout, and a level left from the random image
    // would stand out.
    glClearTexImage(m_depth.m_handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &nearest);
    ASSERT_EQ(m_hzb.create(m_depth), 0);
    // The same handle shows that the second build wrote into the existing texture instead of
    // making a new one.
    EXPECT_EQ(m_hzb.m_depthBuffer.m_handle, handle);
    for (UInt32 level = 0; level < m_hzb.m_depthBuffer.m_mipCount; ++level)
    {
        UInt32 w = 0, h = 0;
        for (float texel : readLevel(level, w, h))
            ASSERT_EQ(texel, nearest) << "level " << level;
    }
}

TEST_F(HierarchicalDepth, ASourceWithoutTextureFailsAndLeavesTheChain)
{
    makeDepth(8, 8, 3);
    ASSERT_EQ(m_hzb.create(m_depth), 0);
    const UInt32 handle = m_hzb.m_depthBuffer.m_handle;
    // A texture on which create was never called. The log capture has to exist before the failing
    // call to receive its message.
    Texture2D none;
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_hzb.create(none), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("An invalid depth buffer was supplied, cannot calculate depth hierarchy"));
    // The source is rejected before the hierarchy is touched, so the texture from the earlier
    // build is still in place.
    EXPECT_EQ(m_hzb.m_depthBuffer.m_handle, handle);
}
