/*
 * Creates textures and samplers on a live GL context and checks them from two sides: the fields
 * and return codes of the objects themselves, and the state GL reports for their handles. A
 * current context with its entry points loaded has to exist before any test here runs. The
 * recurring rule is that a second create swaps in the new GL object only after it has succeeded,
 * so a failed call leaves handle and sizes as they were. Byte counts and live-object statistics
 * are compared with sums worked out by hand.
 */
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Texture.h"

#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// The value starts at -1, which is no possible level size, so a query that GL rejects cannot pass
// for a real width or height.
GLint LevelParameter(GLuint texture, GLint level, GLenum parameter)
{
    GLint value = -1;
    glGetTextureLevelParameteriv(texture, level, parameter, &value);
    return value;
}
} // namespace

TEST(Texture, ByteSizesFollowLevelsFacesAndBlocks)
{
    // With no mip count given, one level is made: 512 x 512 x 4 bytes = 1048576.
    Texture2D rgba;
    ASSERT_EQ(rgba.create(512, 512, TEXEL_FORMAT_RGBA8), 0);
    EXPECT_EQ(rgba.getByteSize(), 1048576u);

    TextureCube cube;
    // Eight levels run from 128 down to 1, and their squares sum to 21845. Times 6 faces and 6
    // bytes per texel that is 786420.
    ASSERT_EQ(cube.create(128, TEXEL_FORMAT_RGB16F, 8), 0);
    EXPECT_EQ(cube.getByteSize(), 786420u); // 6 x 6 x s x s over s = 128 ... 1

    // DXT blocks round each edge up to 4: a 6 x 6 level is 8 x 8, its 3 x 3 level 4 x 4.
    Texture2D dxt5;
    // A DXT5 block takes 16 bytes, so the 8 x 8 level has 4 blocks or 64 bytes and the 4 x 4 level
    // one block of 16. DXT1 blocks take 8 bytes, which gives 4 x 8 = 32 for the same 6 x 6 size
    // below.
    ASSERT_EQ(dxt5.create(6, 6, TEXEL_FORMAT_DXT5, 2), 0);
    EXPECT_EQ(dxt5.getByteSize(), 64u + 16u);
    Texture2D dxt1;
    ASSERT_EQ(dxt1.create(6, 6, TEXEL_FORMAT_DXT1), 0);
    EXPECT_EQ(dxt1.getByteSize(), 32u);

    Texture2DArray array;
    // Layers do not shrink with the level: both levels, 16 x 8 and 8 x 4, count 3 times at 4 bytes
    // per texel, 1920 bytes in all.
    ASSERT_EQ(array.create(16, 8, 3, TEXEL_FORMAT_R32F, 2), 0);
    EXPECT_EQ(array.getByteSize(), (16u * 8 + 8 * 4) * 4 * 3);

    Texture3D volume;
    // Unlike array layers, the depth halves too: 8 x 8 x 4, 4 x 4 x 2 and 2 x 2 x 1 add up to 256
    // + 32 + 4 = 292.
    ASSERT_EQ(volume.create(8, 8, 4, TEXEL_FORMAT_R8, 3), 0);
    EXPECT_EQ(volume.getByteSize(), 8u * 8 * 4 + 4 * 4 * 2 + 2 * 2 * 1);

    EXPECT_EQ(Texture2D().getByteSize(), 0u); // no GPU object, no bytes
}

TEST(Texture, LevelsHalveDownToOneTexel)
{
    Texture2D texture;
    ASSERT_EQ(texture.create(300, 100, TEXEL_FORMAT_RGBA8, 10), 0);
    // Each edge halves rounding down, as in 75 to 37 and 25 to 12, and stops at 1 on its own: the
    // height gets there at level 6, the width at level 8. Level 9 lies past the full chain and is
    // still 1 x 1, not 0.
    const GLint expected[10][2] = {{300, 100}, {150, 50}, {75, 25}, {37, 12}, {18, 6},
                                   {9, 3},     {4, 1},    {2, 1},   {1, 1},   {1, 1}};
    for (GLint level = 0; level < 10; ++level)
    {
        EXPECT_EQ(LevelParameter(texture.m_handle, level, GL_TEXTURE_WIDTH), expected[level][0]) << level;
        EXPECT_EQ(LevelParameter(texture.m_handle, level, GL_TEXTURE_HEIGHT), expected[level][1]) << level;
    }

    Texture2D single;
    // A mip count of 0 is taken as 1, so the highest level index must be 0. GL's own default for
    // that parameter is 1000.
    ASSERT_EQ(single.create(1, 1, TEXEL_FORMAT_R8, 0), 0);
    GLint maxLevel = -1;
    glGetTextureParameteriv(single.m_handle, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_EQ(single.m_mipCount, 1u);
    EXPECT_EQ(maxLevel, 0);
}

TEST(Texture, UploadsLevelZeroAndChecksTheDataLength)
{
    // Sixteen different values make a swapped channel, texel or row show up in the comparison.
    const UInt8 pixels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Texture2D texture;
    ASSERT_EQ(texture.create(2, 2, TEXEL_FORMAT_RGBA8, 1, pixels, sizeof(pixels)), 0);
    UInt8 readBack[sizeof(pixels)] = {};
    // A row is 2 x 4 = 8 bytes, a multiple of GL's default pack alignment of 4, so the rows come
    // back without padding.
    glGetTextureImage(texture.m_handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof(readBack), readBack);
    EXPECT_EQ(std::vector<UInt8>(readBack, readBack + 16), std::vector<UInt8>(pixels, pixels + 16));

    // A buffer shorter than the level would let GL read past it.
    ZorvaTest::LogCapture log;
    const UInt32 handle = texture.m_handle;
    // This size needs 4 x 4 x 4 = 64 bytes and only 16 are offered. The call must be refused
    // before anything is replaced, hence the unchanged handle and width.
    EXPECT_EQ(texture.create(4, 4, TEXEL_FORMAT_RGBA8, 1, pixels, sizeof(pixels)), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_EQ(texture.m_handle, handle);
    EXPECT_EQ(texture.m_width, 2u);
}

TEST(Texture, FailuresReportAndKeepTheOldTexture)
{
    Texture2D texture;
    ASSERT_EQ(texture.create(4, 4, TEXEL_FORMAT_RGBA8), 0);
    const UInt32 handle = texture.m_handle;

    ZorvaTest::LogCapture log;
    EXPECT_EQ(texture.create(4, 4, TEXEL_FORMAT_COUNT), ERROR_CODE_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("Invalid texel format `TEXEL_FORMAT_COUNT' was supplied"));

    // Beyond the device's 2D limit GL raises an error; the texture must not be taken as made.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The invalid format above has already logged a failure. Without the clear it would satisfy
    // the count below even if the oversized create stayed silent.
    log.clear();
    EXPECT_NE(texture.create(UInt32(maxSize) * 2, 4, TEXEL_FORMAT_RGBA8), 0);
    EXPECT_GE(log.failureCount(), 1u);
    EXPECT_EQ(texture.m_handle, handle);
    // An equal handle alone does not prove the GL object survived, so GL is asked as well.
    EXPECT_TRUE(glIsTexture(handle));
    EXPECT_EQ(texture.m_width, 4u);
}

TEST(Texture, StatisticsCountEachLiveObjectOnce)
{
    // The statistics are static and shared by the whole test binary, so only differences from
    // these snapshots mean anything.
    const TextureStatistics before2D = Texture2D::s_statistics;
    const TextureStatistics beforeArray = Texture2DArray::s_statistics;
    {
        // The inner scope makes the destructors run before the final checks. The array is never
        // destroyed by hand, so its count returns through its destructor, while the texture's
        // destructor must not subtract a second time after destroy.
        Texture2D texture;
        ASSERT_EQ(texture.create(8, 8, TEXEL_FORMAT_RGBA8), 0);
        const UInt32 first = texture.m_handle;
        ASSERT_EQ(texture.create(16, 16, TEXEL_FORMAT_RGBA8), 0);
        // The new object is made while the old one is alive, so GL cannot hand out the same name
        // again.
        EXPECT_NE(texture.m_handle, first);
        EXPECT_FALSE(glIsTexture(first));
        EXPECT_EQ(Texture2D::s_statistics.m_count, before2D.m_count + 1);
        // Only the second image counts, 16 x 16 x 4 = 1024 bytes; the 256 bytes of the first have
        // been taken off.
        EXPECT_EQ(Texture2D::s_statistics.m_byteSize, before2D.m_byteSize + 16 * 16 * 4);

        Texture2DArray array;
        ASSERT_EQ(array.create(4, 4, 5, TEXEL_FORMAT_R8), 0);
        EXPECT_EQ(Texture2DArray::s_statistics.m_count, beforeArray.m_count + 5); // slices, not objects

        EXPECT_EQ(texture.destroy(), 0);
        EXPECT_EQ(texture.destroy(), 0);
        EXPECT_EQ(texture.m_handle, 0u);
        EXPECT_EQ(texture.m_width, 16u); // sizes stay after destroy
    }
    EXPECT_EQ(Texture2D::s_statistics.m_count, before2D.m_count);
    EXPECT_EQ(Texture2D::s_statistics.m_byteSize, before2D.m_byteSize);
    EXPECT_EQ(Texture2DArray::s_statistics.m_count, beforeArray.m_count);
}

TEST(Texture, MipCountForTextureSize)
{
    // The count is the position of the highest set bit: 1000 lies between 512 and 1024 and gives
    // 10 levels. Size 0 still gives 1.
    const UInt32 cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {128, 8}, {512, 10}, {1000, 10}, {1024, 11}};
    for (const auto& c : cases)
        EXPECT_EQ(TextureCube::GetMipCountForTextureSize(c[0]), c[1]) << c[0];
}

TEST(SamplerState, AnisotropyIsClampedToTheDeviceMaximum)
{
    GLfloat deviceMax = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &deviceMax);
    // With a device maximum of 1, a clamped value could not be told from no anisotropy at all.
    ASSERT_GT(deviceMax, 1.0f);

    SamplerState sampler;
    // The three wrap modes differ, so a mix-up of the axes would show when the third one is read
    // back below.
    ASSERT_EQ(sampler.create(SamplerState::TEXTURE_FILTER_LINEAR, SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR,
                             SamplerState::TEXTURE_WRAP_REPEAT, SamplerState::TEXTURE_WRAP_MIRRORED_REPEAT,
                             SamplerState::TEXTURE_WRAP_CLAMP_TO_BORDER, deviceMax * 2),
              0);
    EXPECT_EQ(sampler.m_maxAnisotropy, deviceMax);
    GLfloat applied = 0.0f;
    glGetSamplerParameterfv(sampler.m_handle, GL_TEXTURE_MAX_ANISOTROPY_EXT, &applied);
    EXPECT_EQ(applied, deviceMax);

    GLint value = 0;
    glGetSamplerParameteriv(sampler.m_handle, GL_TEXTURE_WRAP_R, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_BORDER);
    glGetSamplerParameteriv(sampler.m_handle, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR_MIPMAP_LINEAR);

    // Re-creation replaces the GL sampler only once the new one exists.
    const UInt32 first = sampler.m_handle;
    ASSERT_EQ(sampler.createShadow(SamplerState::TEXTURE_FILTER_LINEAR, SamplerState::TEXTURE_FILTER_LINEAR), 0);
    EXPECT_FALSE(glIsSampler(first));
    glGetSamplerParameteriv(sampler.m_handle, GL_TEXTURE_COMPARE_MODE, &value);
    EXPECT_EQ(value, GL_COMPARE_REF_TO_TEXTURE);
    // The shadow sampler drops the anisotropy of the state it replaces instead of carrying it
    // over.
    EXPECT_EQ(sampler.m_maxAnisotropy, 0.0f);
    EXPECT_EQ(sampler.destroy(), 0);
    EXPECT_EQ(sampler.destroy(), 0);
}

// Compute stages read through a twin without anisotropy: the same filtering and wrapping, made
// once, renewed with the state and gone with it; a state without anisotropy is its own.
TEST(SamplerState, ComputeStagesReadThroughAnIsotropicTwin)
{
    SamplerState sampler;
    // Both rounds build the same state; the first ends by making it again, the second by
    // destroying it, since either has to take the twin along.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(sampler.create(SamplerState::TEXTURE_FILTER_LINEAR, SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR,
                                 SamplerState::TEXTURE_WRAP_REPEAT, SamplerState::TEXTURE_WRAP_MIRRORED_REPEAT,
                                 SamplerState::TEXTURE_WRAP_CLAMP_TO_EDGE, 8.0f),
                  0);
        const UInt32 twin = sampler.getComputeHandle();
        ASSERT_TRUE(glIsSampler(twin));
        EXPECT_NE(twin, sampler.m_handle);
        EXPECT_EQ(sampler.getComputeHandle(), twin) << "made once";
        GLfloat anisotropy = 0.0f;
        glGetSamplerParameterfv(twin, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        // 1.0 is the value at which GL filters without anisotropy.
        EXPECT_EQ(anisotropy, 1.0f);
        for (const GLenum parameter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T,
                                       GL_TEXTURE_WRAP_R})
        {
            GLint own = 0, twins = 0;
            glGetSamplerParameteriv(sampler.m_handle, parameter, &own);
            glGetSamplerParameteriv(twin, parameter, &twins);
            EXPECT_EQ(twins, own) << parameter;
        }
        if (round == 0)
        {
            // Made again, the state drops the old twin with the old sampler.
            ASSERT_EQ(sampler.create(SamplerState::TEXTURE_FILTER_LINEAR, SamplerState::TEXTURE_FILTER_LINEAR), 0);
            EXPECT_FALSE(glIsSampler(twin));
            EXPECT_EQ(sampler.getComputeHandle(), sampler.m_handle);
        }
        else
        {
            EXPECT_EQ(sampler.destroy(), 0);
            EXPECT_FALSE(glIsSampler(twin));
            // After destroy there is no sampler to copy, so the call gives 0 and must not make a
            // new twin.
            EXPECT_EQ(sampler.getComputeHandle(), 0u);
        }
    }
}

TEST(SamplerState, DefaultStatesLiveBetweenCreateAndDestroy)
{
    // These states are static members, so their GL samplers are made and freed by explicit calls,
    // while a context is current.
    ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
    EXPECT_TRUE(glIsSampler(SamplerState::s_nearestSamplerState.m_handle));
    EXPECT_EQ(SamplerState::s_linearSamplerState.m_minFilter, SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
    EXPECT_EQ(SamplerState::s_nearestSamplerState.m_handle, 0u);
    EXPECT_EQ(SamplerState::s_linearSamplerState.m_handle, 0u);
}
