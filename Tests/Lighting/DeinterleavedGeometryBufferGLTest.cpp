// The deinterleaved geometry buffer on llvmpipe: slices, depth bounds and reinterleave against a
// CPU reference of the pixel-to-slice mapping, and its refusals.

#include "Framework/Lighting/Internal/DeinterleavedGeometryBuffer.h"
#include "Framework/Rendering/Rendering.h"

#include "ScreenSpaceScene.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using Lighting::Internal::DeinterleavedGeometryBuffer;

namespace
{
constexpr UInt32 kSlices = DeinterleavedGeometryBuffer::SLICE_COUNT;

// The engine up as for a frame (the reinterleave draws a full-screen triangle).
class Deinterleaved : public ZorvaTest::ScreenSpaceScene
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(m_buffer.destroy(), 0);
        m_normal.destroy();
        m_depth.destroy();
        m_target.destroy();
        ScreenSpaceScene::TearDown();
    }

    // Random normals (RGBA8) and depths, about a third of them far (1).
    void makeInputs(UInt32 width, UInt32 height, UInt32 seed)
    {
        std::mt19937 random(seed);
        m_normals.resize(size_t(width) * height);
        m_depths.resize(size_t(width) * height);
        for (size_t i = 0; i < m_depths.size(); ++i)
        {
            m_normals[i] = random() | 0xFF000000u;
            m_depths[i] = random() % 3 == 0 ? 1.0f : float(random() % 10000) / 10000.0f;
        }
        ASSERT_EQ(m_normal.create(width, height, TEXEL_FORMAT_RGBA8), 0);
        ASSERT_EQ(m_depth.create(width, height, TEXEL_FORMAT_DEPTH32F), 0);
        glTextureSubImage2D(m_normal.m_handle, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE,
                            m_normals.data());
        glTextureSubImage2D(m_depth.m_handle, 0, 0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT, GL_FLOAT,
                            m_depths.data());
    }

    template <typename T>
    std::vector<T> readArray(const Texture2DArray& texture, GLenum format, GLenum type, UInt32 components)
    {
        std::vector<T> texels(size_t(texture.m_width) * texture.m_height * texture.m_sliceCount * components);
        glFinish();
        Program::FlushMemoryBarrier();
        glGetTextureImage(texture.m_handle, 0, format, type, GLsizei(texels.size() * sizeof(T)), texels.data());
        return texels;
    }

    DeinterleavedGeometryBuffer m_buffer;
    Texture2D m_normal, m_depth, m_target;
    std::vector<UInt32> m_normals;
    std::vector<float> m_depths;
};

// Where a frame pixel lives: its slice and texel.
size_t SliceTexel(UInt32 x, UInt32 y, UInt32 quarterWidth, UInt32 quarterHeight)
{
    const UInt32 slice = (y % 4) * 4 + x % 4;
    return (size_t(slice) * quarterHeight + y / 4) * quarterWidth + x / 4;
}
} // namespace

TEST(DeinterleavedSizes, QuarterSizesAndTileCounts)
{
    struct Case
    {
        UInt32 width, height, quarterWidth, quarterHeight, tileCount;
    };
    // The tile count over-counts the 16 x ceil(qw / 8) x ceil(qh / 8) tiles written.
    const Case cases[] = {{1920, 1080, 480, 270, 33724}, {1921, 1081, 481, 271, 33916}, {1, 1, 1, 1, 16}};
    for (const Case& c : cases)
    {
        const UInt32 qw = DeinterleavedGeometryBuffer::GetQuarterSize(c.width);
        const UInt32 qh = DeinterleavedGeometryBuffer::GetQuarterSize(c.height);
        EXPECT_EQ(qw, c.quarterWidth) << c.width;
        EXPECT_EQ(qh, c.quarterHeight) << c.height;
        EXPECT_EQ(DeinterleavedGeometryBuffer::GetTileCount(qw, qh, 8), c.tileCount) << c.width << "x" << c.height;
        EXPECT_GE(DeinterleavedGeometryBuffer::GetTileCount(qw, qh, 8), kSlices * ((qw + 7) / 8) * ((qh + 7) / 8));
    }
}

// Odd sizes leave partial 4 x 4 blocks and partial tiles: every pixel lands in its slice, every
// tile's bounds are those of its drawn depths, and a colour array comes back to the frame's
// pixels through the same mapping.
TEST_F(Deinterleaved, SlicesBoundsAndReinterleaveFollowThePixelPhase)
{
    const UInt32 width = 45, height = 27, qw = 12, qh = 7;
    makeInputs(width, height, 7);
    m_buffer.m_texelFormat = TEXEL_FORMAT_RGBA16F;
    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_buffer.deinterleave(m_normal, m_depth), 0) << testing::PrintToString(log.messages());
    ASSERT_EQ(m_buffer.m_colorBuffer.m_width, qw);
    ASSERT_EQ(m_buffer.m_colorBuffer.m_height, qh);
    ASSERT_EQ(m_buffer.calculateDepthBounds(8), 0) << testing::PrintToString(log.messages());

    const std::vector<UInt32> normals = readArray<UInt32>(m_buffer.m_normalBuffer, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    const std::vector<float> depths = readArray<float>(m_buffer.m_depthBuffer, GL_RED, GL_FLOAT, 1);
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
        {
            const size_t texel = SliceTexel(x, y, qw, qh), pixel = size_t(y) * width + x;
            ASSERT_EQ(normals[texel], m_normals[pixel]) << x << "," << y;
            ASSERT_EQ(depths[texel], m_depths[pixel]) << x << "," << y;
        }

    // Bounds per 8 x 8 tile of each slice, computed from the slices' texels that exist.
    const UInt32 tilesX = (qw + 7) / 8, tilesY = (qh + 7) / 8;
    glFinish();
    Program::FlushMemoryBarrier();
    const std::vector<glm::vec2> bounds = ZorvaTest::ReadBackBuffer<glm::vec2>(m_buffer.m_depthBoundsBuffer);
    ASSERT_EQ(bounds.size(), DeinterleavedGeometryBuffer::GetTileCount(qw, qh, 8));
    UInt32 emptyTiles = 0;
    for (UInt32 slice = 0; slice < kSlices; ++slice)
        for (UInt32 ty = 0; ty < tilesY; ++ty)
            for (UInt32 tx = 0; tx < tilesX; ++tx)
            {
                glm::vec2 expected(1.0f, 0.0f);
                for (UInt32 y = ty * 8; y < std::min(qh, ty * 8 + 8); ++y)
                    for (UInt32 x = tx * 8; x < std::min(qw, tx * 8 + 8); ++x)
                    {
                        const float d = depths[(size_t(slice) * qh + y) * qw + x];
                        if (d < 1.0f)
                            expected = glm::vec2(std::min(expected.x, d), std::max(expected.y, d));
                    }
                emptyTiles += expected.x > expected.y;
                const glm::vec2 actual = bounds[(slice * tilesY + ty) * tilesX + tx];
                ASSERT_EQ(actual.x, expected.x) << slice << ":" << tx << "," << ty;
                ASSERT_EQ(actual.y, expected.y) << slice << ":" << tx << "," << ty;
            }
    EXPECT_EQ(emptyTiles, 0u); // a tile of 16 or more random texels has a drawn one

    // A colour array of distinct values, reinterleaved into the frame's size.
    std::vector<float> colors(size_t(qw) * qh * kSlices * 4);
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = float(i % 2039);
    glTextureSubImage3D(m_buffer.m_colorBuffer.m_handle, 0, 0, 0, 0, GLsizei(qw), GLsizei(qh), GLsizei(kSlices), GL_RGBA,
                        GL_FLOAT, colors.data());
    ASSERT_EQ(m_target.create(width, height, TEXEL_FORMAT_RGBA32F), 0);
    ASSERT_EQ(m_buffer.reinterleave(m_target), 0) << testing::PrintToString(log.messages());
    std::vector<float> image(size_t(width) * height * 4);
    glFinish();
    glGetTextureImage(m_target.m_handle, 0, GL_RGBA, GL_FLOAT, GLsizei(image.size() * sizeof(float)), image.data());
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
            for (UInt32 c = 0; c < 4; ++c)
                ASSERT_EQ(image[(size_t(y) * width + x) * 4 + c], colors[SliceTexel(x, y, qw, qh) * 4 + c])
                    << x << "," << y << " channel " << c;
}

// Out-of-order calls and wrong inputs are refused with their codes and leave nothing drawn; a
// buffer never set up destroys cleanly.
TEST_F(Deinterleaved, RefusesCallsOutOfOrderAndMismatchedImages)
{
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_buffer.destroy(), 0);
    ASSERT_EQ(m_target.create(1917, 1080, TEXEL_FORMAT_RGBA16F), 0);
    makeInputs(1920, 1080, 3);

    // The colour format unset: the buffer is not set up.
    EXPECT_EQ(m_buffer.deinterleave(m_normal, m_depth), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_EQ(m_buffer.reinterleave(m_target), ERROR_CODE_NOT_INITIALIZED);
    EXPECT_TRUE(log.contains("The de-interleaved geometry buffer was not created properly"));
    m_buffer.m_texelFormat = TEXEL_FORMAT_RGBA16F;
    // Set up, but nothing deinterleaved yet.
    EXPECT_EQ(m_buffer.calculateDepthBounds(8), ERROR_CODE_INVALID_OPERATION);
    EXPECT_EQ(m_buffer.reinterleave(m_target), ERROR_CODE_INVALID_OPERATION);
    EXPECT_TRUE(log.contains("The geometry buffer was not de-interleaved properly"));

    Texture2D missing, small;
    ASSERT_EQ(small.create(1920, 1079, TEXEL_FORMAT_RGBA8), 0);
    EXPECT_EQ(m_buffer.deinterleave(missing, m_depth), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(m_buffer.deinterleave(small, m_depth), ERROR_CODE_INVALID_OPERATION);
    EXPECT_TRUE(log.contains("The interleaved buffers must have the same dimensions"));
    small.destroy();

    ASSERT_EQ(m_buffer.deinterleave(m_normal, m_depth), 0);
    EXPECT_EQ(m_buffer.m_colorBuffer.m_width, 480u);
    EXPECT_EQ(m_buffer.m_colorBuffer.m_height, 270u);
    ASSERT_EQ(m_buffer.calculateDepthBounds(8), 0);
    EXPECT_EQ(m_buffer.m_depthBoundsBuffer.getCapacity(), 33724u);

    // 1916 is a quarter width of 479, 1917 one of 480.
    Texture2D narrow;
    ASSERT_EQ(narrow.create(1916, 1080, TEXEL_FORMAT_RGBA16F), 0);
    log.clear();
    EXPECT_EQ(m_buffer.reinterleave(narrow), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Cannot de-interleaved into supplied color buffer"));
    EXPECT_EQ(m_buffer.reinterleave(missing), ERROR_CODE_INVALID_ARGUMENT);
    narrow.destroy();
    EXPECT_EQ(m_buffer.reinterleave(m_target), 0) << testing::PrintToString(log.messages());
}
