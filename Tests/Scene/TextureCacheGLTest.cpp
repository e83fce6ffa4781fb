// The texture-cache commit: indices, slices read back from the arrays, renumbering by GPU copy,
// the device's layer limit and the vendor's mip rule.

#include "Framework/Application.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Runtime/Asset.h"
#include "Framework/Runtime/Runtime.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/TextureCacheUpload.h"
#include "ImageFiles.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Framework;
using ZorvaTest::Bytes;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace TextureCacheGLTest
{
// Other files of the batch bring other modules' Internal namespaces into view.
namespace Internal = Framework::Internal;

namespace
{
// Runs the texture-cache commit against a real GL context and checks what it leaves in the
// records, the arrays and the log. A test queues encoded images or makes records without pixels,
// calls Scene::CommitToTextureCache (or the runtime's update, which flushes it), then reads
// m_cacheIndex and s_textureCache. An index holds the array number in its high 16 bits and the
// slice in its low 16: (16u << 16) | 1 is slice 1 of array 16. The pending queue, the arrays, the
// rebuilt flag and the device description are globals, so the fixture clears or resets them
// between tests, except the flag, which a test resets itself where it matters.
Application g_application; // the render interface reads the frame index from it

class TextureCacheCommit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Rendering::Initialize(16, 8, 1024), 0);
        ASSERT_EQ(Rendering::SamplerState::CreateDefaultSamplerStates(), 0);
        Rendering::RenderInterface::BeginFrame();
        m_scene = std::make_unique<Scene>();
    }
    void TearDown() override
    {
        // The scene goes first, then the queued files that no commit took, then the arrays. The GL
        // objects must be gone before Rendering::Terminate at the end.
        m_scene.reset();
        ReleasePendingImages();
        Internal::DestroyTextureCache();
        // Drops the vendor and layer limit that a test may have set; they are global and would
        // otherwise decide formats and capacity in the next test.
        Internal::SetTextureCacheDevice(nullptr, 0);
        EXPECT_EQ(Rendering::SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(Rendering::Terminate(), 0);
    }

    // A new texture with `file` queued for decoding.
    ObjectRef<Texture> queue(const Bytes& file)
    {
        // The commit gives this texture pixels in m_imageData, and they stay there afterwards:
        // tests compare them with the slices, and a compressed array is rebuilt from them.
        const ObjectRef<Texture> texture = m_scene->createObject<Texture>(nullptr, &Internal::FreeTextureImage);
        // The queue needs bytes that live until the commit, while `file` is usually a temporary
        // that dies with the call. The copy belongs to the queue entry; the fixture keeps no
        // pointer to it.
        void* data = std::malloc(file.size());
        std::memcpy(data, file.data(), file.size());
        g_pendingImages.pushBack({texture, data, UInt32(file.size()), 0});
        return texture;
    }
    // A texture whose pixels the GPU makes: it takes part with its description only.
    ObjectRef<Texture> resident(UInt32 size, UInt32 bits, UInt32 channels)
    {
        const ObjectRef<Texture> texture = m_scene->createObject<Texture>();
        texture->m_width = texture->m_height = size;
        texture->m_bitsPerChannel = bits;
        texture->m_channelCount = channels;
        return texture;
    }

    // Held by pointer so that TearDown can destroy the scene while rendering is still up; a plain
    // member would outlive TearDown.
    std::unique_ptr<Scene> m_scene;
};

Bytes Hdr(unsigned char mantissa)
{
    // Shared exponent 130 scales the mantissas by 2^(130 - 136) = 1/64: Hdr(200) is red 3.125,
    // green 1 and blue 0.25. Another mantissa changes red only, which is enough to tell two slices
    // apart.
    const unsigned char pixel[4] = {mantissa, 64, 16, 130};
    return ZorvaTest::MakeRgbe(4, 4, pixel);
}

Bytes Pattern(int w, int h, int channels, int seed)
{
    // The seed moves the colours by 40 a step, modulo 256, so images of different seeds give
    // different blocks. With four channels the left eight columns are fully transparent; without
    // them the decoder would find the image opaque and pick the three-channel format.
    return ZorvaTest::MakePng(w, h, channels, [&](int x, int y, unsigned char* t) {
        for (int i = 0; i < channels; ++i)
            t[i] = static_cast<unsigned char>(x * 3 + y * 5 + seed * 40 + i * 60);
        if (channels == 4)
            t[3] = x < 8 ? 0 : 255;
    });
}

std::vector<unsigned char> ReadCompressedSlice(UInt32 array, UInt32 slice, UInt32 size, UInt32 bytes)
{
    // `bytes` must match the format exactly. A 512 slice has 128 x 128 = 16384 blocks: 131072
    // bytes at 8 a block (array 12), 262144 at 16 a block (array 4). Only level 0 is read.
    std::vector<unsigned char> data(bytes);
    glGetCompressedTextureSubImage(s_textureCache[array].m_handle, 0, 0, 0, GLint(slice), GLsizei(size),
                                   GLsizei(size), 1, GLsizei(bytes), data.data());
    return data;
}

std::vector<float> ReadFloatSlice(UInt32 array, UInt32 slice, UInt32 level)
{
    // Holds for arrays of base size 512 only. Level 3 has an edge of 64, so 64 * 64 * 4 = 16384
    // floats are read.
    const UInt32 edge = 512u >> level;
    std::vector<float> data(size_t(edge) * edge * 4);
    glGetTextureSubImage(s_textureCache[array].m_handle, GLint(level), 0, 0, GLint(slice), GLsizei(edge),
                         GLsizei(edge), 1, GL_RGBA, GL_FLOAT, GLsizei(data.size() * 4), data.data());
    return data;
}

// glCopyImageSubData made to fail as a driver may: the copy is refused with an error.
PFNGLCOPYIMAGESUBDATAPROC s_realCopyImageSubData = nullptr;
void GLAPIENTRY FailingCopyImageSubData(GLuint, GLenum srcTarget, GLint srcLevel, GLint srcX, GLint srcY, GLint srcZ,
                                        GLuint dstName, GLenum dstTarget, GLint dstLevel, GLint dstX, GLint dstY,
                                        GLint dstZ, GLsizei width, GLsizei height, GLsizei depth)
{
    // Source name 0 is no texture, so the real function raises GL_INVALID_VALUE (0x501) and copies
    // nothing. Going through the driver leaves a true error for the commit to find with
    // glGetError.
    s_realCopyImageSubData(0, srcTarget, srcLevel, srcX, srcY, srcZ, dstName, dstTarget, dstLevel, dstX, dstY, dstZ,
                           width, height, depth);
}

bool NearlyEqual(const std::vector<float>& a, const float* b, size_t count)
{
    // The tolerance is relative above 1 and absolute below it: 0.003125 for a value of 3.125,
    // 0.001 for 0.25. It is needed because the array keeps 16 bits a channel while the decoded
    // image is 32-bit float.
    for (size_t i = 0; i < count; ++i)
        if (std::abs(a[i] - b[i]) > 1e-3f * std::max(1.0f, std::abs(b[i])))
            return false;
    return true;
}
} // namespace

TEST_F(TextureCacheCommit, DecodedImagesGetIndicesAndTheirSlicesReadBack)
{
    // The longer side picks the size: 100x60 and 64x64 go to 512, 600x20 to 1024. One size up is
    // one array on, hence 4 for `alpha` and 5 for `large`.
    const ObjectRef<Texture> opaque = queue(Pattern(100, 60, 3, 0));
    const ObjectRef<Texture> alpha = queue(Pattern(64, 64, 4, 1));
    const ObjectRef<Texture> large = queue(Pattern(600, 20, 4, 2));
    const ObjectRef<Texture> hdr = queue(Hdr(200));
    const ObjectRef<Texture> gone = queue(Pattern(16, 16, 3, 3));
    // Its file is still queued when the object dies. It would have landed in array 12 beside
    // `opaque`, so the slice count of 1 checked below shows that the commit passed it over.
    m_scene->destroyObject(gone);
    g_textureCacheRebuilt = false;

    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    EXPECT_TRUE(g_pendingImages.isEmpty());
    EXPECT_TRUE(g_textureCacheRebuilt);
    EXPECT_EQ(opaque->m_cacheIndex, 12u << 16);
    EXPECT_EQ(alpha->m_cacheIndex, 4u << 16);
    EXPECT_EQ(large->m_cacheIndex, 0x00050000u);
    EXPECT_EQ(hdr->m_cacheIndex, 16u << 16);
    for (UInt32 j : {4u, 5u, 12u, 16u})
        EXPECT_EQ(s_textureCache[j].m_sliceCount, 1u) << j;
    // An array without textures is not created and keeps handle 0.
    EXPECT_EQ(s_textureCache[0].m_handle, 0u);
    // 512 is 2^9, so the full chain down to 1x1 has 9 + 1 = 10 levels.
    EXPECT_EQ(s_textureCache[4].m_mipCount, 10u);

    // The blocks are uploaded as they are, so the comparison is exact; the HDR slice below is
    // converted on the way and gets a tolerance.
    const auto dxt1 = ReadCompressedSlice(12, 0, 512, 512 * 512 / 2);
    EXPECT_EQ(std::memcmp(dxt1.data(), opaque->m_imageData, dxt1.size()), 0);
    const auto dxt5 = ReadCompressedSlice(4, 0, 512, 512 * 512);
    EXPECT_EQ(std::memcmp(dxt5.data(), alpha->m_imageData, dxt5.size()), 0);
    const auto floats = ReadFloatSlice(16, 0, 0);
    EXPECT_TRUE(NearlyEqual(floats, static_cast<const float*>(hdr->m_imageData), floats.size()));
    // The kernel's stores were made visible before the mip chain was filtered from them.
    EXPECT_FALSE(Rendering::Internal::IsWrittenResource(s_textureCache[16].m_handle));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureCacheCommit, LaterCommitsRenumberUncompressedArraysByCopyAndLeaveCompressedOnes)
{
    const ObjectRef<Texture> hdrA = queue(Hdr(100));
    const ObjectRef<Texture> hdrB = queue(Hdr(250));
    const ObjectRef<Texture> dxtA = queue(Pattern(32, 32, 3, 4));
    const ObjectRef<Texture> dxtB = queue(Pattern(32, 32, 3, 5));
    // Takes slice 2 behind the two HDR images. It has no pixels in main memory, so a renumbering
    // can only keep its content by copying from the old array.
    const ObjectRef<Texture> generated = resident(512, 16, 4);
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    EXPECT_EQ(hdrB->m_cacheIndex, (16u << 16) | 1);
    EXPECT_EQ(generated->m_cacheIndex, (16u << 16) | 2);
    EXPECT_EQ(dxtB->m_cacheIndex, (12u << 16) | 1);
    // Taken before the move, to be compared bit for bit after it. Level 3 shows that the mip
    // levels travel too, not just the base.
    const std::vector<float> level0 = ReadFloatSlice(16, 1, 0);
    const std::vector<float> level3 = ReadFloatSlice(16, 1, 3);
    const UInt32 compressedHandle = s_textureCache[12].m_handle;
    const UInt32 floatHandle = s_textureCache[16].m_handle;

    m_scene->destroyObject(hdrA);
    m_scene->destroyObject(dxtA);
    g_textureCacheRebuilt = false;
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    EXPECT_TRUE(g_textureCacheRebuilt);
    EXPECT_EQ(hdrB->m_cacheIndex, 16u << 16);
    EXPECT_EQ(generated->m_cacheIndex, (16u << 16) | 1);
    // The copy needs the old and new arrays alive together, so their GL names must differ.
    EXPECT_NE(s_textureCache[16].m_handle, floatHandle);
    EXPECT_EQ(s_textureCache[16].m_sliceCount, 2u);
    // Every level of the moved slice came along.
    EXPECT_EQ(ReadFloatSlice(16, 0, 0), level0);
    EXPECT_EQ(ReadFloatSlice(16, 0, 3), level3);
    // No new compressed texture: its array and indices stay, hole and all.
    EXPECT_EQ(s_textureCache[12].m_handle, compressedHandle);
    EXPECT_EQ(dxtB->m_cacheIndex, (12u << 16) | 1);

    // A new compressed texture rebuilds its array from the kept pixels.
    const ObjectRef<Texture> dxtC = queue(Pattern(32, 32, 3, 6));
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    // The rebuild closes the hole that dxtA left: dxtB moves from slice 1 to 0 and dxtC takes 1.
    EXPECT_EQ(dxtB->m_cacheIndex, 12u << 16);
    EXPECT_EQ(dxtC->m_cacheIndex, (12u << 16) | 1);
    const auto slice0 = ReadCompressedSlice(12, 0, 512, 512 * 512 / 2);
    EXPECT_EQ(std::memcmp(slice0.data(), dxtB->m_imageData, slice0.size()), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureCacheCommit, AFailedSliceCopyIsReportedAndLeavesItsTextureWithoutASlot)
{
    const ObjectRef<Texture> gone = queue(Hdr(100));
    const ObjectRef<Texture> moved = queue(Hdr(250));
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    m_scene->destroyObject(gone); // the other moves to slice 0 by a GPU copy
    const ObjectRef<Texture> uploaded = queue(Pattern(32, 32, 3, 4)); // blocks copied in from a staging texture

    s_realCopyImageSubData = __glewCopyImageSubData;
    __glewCopyImageSubData = FailingCopyImageSubData;
    ZorvaTest::LogCapture log;
    const ErrorCode code = Scene::CommitToTextureCache();
    __glewCopyImageSubData = s_realCopyImageSubData;
    EXPECT_EQ(code, ERROR_CODE_INVALID_OPERATION);
    // The old index named slice 1 of the earlier array. Keeping it would make the texture sample a
    // slice that is not its own.
    EXPECT_EQ(moved->m_cacheIndex, Texture::NO_CACHE_INDEX);
    EXPECT_EQ(uploaded->m_cacheIndex, Texture::NO_CACHE_INDEX);
    EXPECT_TRUE(log.contains("Failed to copy a 512x512 texture-cache slice (GL error 0x501)"));
    // The commit has taken the GL error off the queue itself, so later GL checks do not trip over
    // it.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureCacheCommit, TexturesPastTheLayerLimitAreReportedAndTheCommitGoesOn)
{
    // With two layers, the third HDR image and `extra` find no room: queued and GPU-made textures
    // share one limit. Running out of it is logged, but the commit still returns 0.
    Internal::SetTextureCacheDevice("Mesa/X.org", 2);
    ObjectRef<Texture> textures[3];
    for (int i = 0; i < 3; ++i)
        textures[i] = queue(Hdr(UInt8(100 + i)));
    const ObjectRef<Texture> extra = resident(512, 16, 4);
    ZorvaTest::LogCapture log;
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    EXPECT_EQ(textures[0]->m_cacheIndex, 16u << 16);
    EXPECT_EQ(textures[1]->m_cacheIndex, (16u << 16) | 1);
    EXPECT_EQ(textures[2]->m_cacheIndex, Texture::NO_CACHE_INDEX);
    EXPECT_EQ(extra->m_cacheIndex, Texture::NO_CACHE_INDEX);
    EXPECT_EQ(s_textureCache[16].m_sliceCount, 2u);
    EXPECT_TRUE(log.contains("Exceeded maximum capacity of 2 textures of a given format"));
    EXPECT_TRUE(g_textureCacheRebuilt);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureCacheCommit, AFailedArrayIsReportedAndTheOtherArraysAreStillBuilt)
{
    // The device claims more layers than GL gives, so creating the R8 512 array fails.
    Internal::SetTextureCacheDevice("Mesa/X.org", 4096);
    GLint layers = 0;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
    // With a real limit of 4096 or more, the commit's own capacity check would drop the surplus
    // and GL would never be asked for too much.
    ASSERT_LT(layers, 4096);
    std::vector<ObjectRef<Texture>> greys;
    // One more than GL allows: for a limit of 2048 these are 2049, below the claimed 4096 and
    // above what GL can make.
    for (GLint i = 0; i <= layers; ++i)
        greys.push_back(resident(512, 8, 1));
    const ObjectRef<Texture> hdr = queue(Hdr(90));
    g_textureCacheRebuilt = false;
    ZorvaTest::LogCapture log;
    EXPECT_NE(Scene::CommitToTextureCache(), ERROR_CODE_NONE);
    EXPECT_TRUE(log.contains("`s_textureCache[i].create(textureDescriptor.m_width, textureDescriptor.m_height, "
                             "sliceCount, textureDescriptor.m_texelFormat, mipCount)' failed"));
    EXPECT_EQ(s_textureCache[8].m_handle, 0u);
    // The first grey would have fitted, but the array is made whole or not at all, so none of
    // those checked gets a slot.
    EXPECT_EQ(greys.front()->m_cacheIndex, Texture::NO_CACHE_INDEX);
    EXPECT_EQ(greys.back()->m_cacheIndex, Texture::NO_CACHE_INDEX);
    EXPECT_EQ(hdr->m_cacheIndex, 16u << 16);
    EXPECT_NE(s_textureCache[16].m_handle, 0u);
    // Set despite the error code, as array 16 was made.
    EXPECT_TRUE(g_textureCacheRebuilt);
}

// The frame update's flush of the commit: a failure is tried once more at the next frame, and
// reported once however long it lasts.
TEST_F(TextureCacheCommit, AFailedCommitIsTriedAgainAtTheNextFrameAndReportedOnce)
{
    Runtime::API runtime;
    // The device claims more layers than GL gives, so the R8 512 array cannot be made.
    Internal::SetTextureCacheDevice("Mesa/X.org", 4096);
    GLint layers = 0;
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
    std::vector<ObjectRef<Texture>> greys;
    for (GLint i = 0; i <= layers; ++i)
        greys.push_back(resident(512, 8, 1));
    // Counts the flush's own failure line; the commit logs other messages beside it.
    const auto flushReports = [](const ZorvaTest::LogCapture& log) {
        UInt32 count = 0;
        for (const std::string& message : log.messages())
            count += message.find("`FlushTextureCache()' failed") != std::string::npos;
        return count;
    };

    // A lasting failure: reported at its first frame, tried once more, then left alone.
    Runtime::g_textureCacheDirty = 1;
    ZorvaTest::LogCapture log;
    // Three updates trace the rule: the first fails, reports and keeps the flag; the second fails
    // silently and gives up; the third has nothing to do and returns 0.
    EXPECT_NE(runtime.update(), 0);
    EXPECT_EQ(Runtime::g_textureCacheDirty, 1) << "kept for the next frame";
    EXPECT_NE(runtime.update(), 0);
    EXPECT_EQ(runtime.update(), 0);
    EXPECT_EQ(flushReports(log), 1u);
    EXPECT_EQ(Runtime::g_textureCacheDirty, 0);

    // A new texture tries again; the shortage is gone by the next frame.
    const ObjectRef<Texture> hdr = queue(Hdr(90));
    // Set by hand, since queue() puts the file straight into the pending list. It also starts a
    // new round of attempts, so the next failure is reported again.
    Runtime::g_textureCacheDirty = 1;
    log.clear();
    EXPECT_NE(runtime.update(), 0);
    EXPECT_EQ(flushReports(log), 1u);
    // The greys still outnumber GL's layers by one, but with the true limit known the surplus only
    // goes without a slot and the commit succeeds.
    Internal::SetTextureCacheDevice(nullptr, 0);
    EXPECT_EQ(runtime.update(), 0);
    EXPECT_EQ(greys.front()->m_cacheIndex, 8u << 16);
    EXPECT_EQ(hdr->m_cacheIndex, 16u << 16);
    EXPECT_EQ(Runtime::g_textureCacheDirty, 0);
}

TEST_F(TextureCacheCommit, MipChainsStopAtElevenLevelsExceptOnNvidia)
{
    // A full chain from 4096 = 2^12 has 13 levels. Stopping at 11 leaves 4096 >> 10 = 4 as the
    // smallest edge.
    const ObjectRef<Texture> grey = resident(4096, 8, 1); // R8, 4096: array 11
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    EXPECT_EQ(grey->m_cacheIndex, 11u << 16);
    EXPECT_EQ(s_textureCache[11].m_mipCount, 11u);

    Internal::SetTextureCacheDevice("NVIDIA Corporation", 2048);
    // No texture came or went since the first commit, yet the array ends up with 13 levels: the
    // vendor's rule is not fixed when the array is first made.
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    EXPECT_EQ(s_textureCache[11].m_mipCount, 13u);
}

TEST_F(TextureCacheCommit, AnIntelVendorKeepsOpaqueImagesInFourChannelBlocks)
{
    // Must come before the commit, which decodes the queued file and picks the block format by
    // vendor.
    Internal::SetTextureCacheDevice("Intel Open Source Technology Center", 2048);
    const ObjectRef<Texture> opaque = queue(Pattern(40, 40, 3, 7));
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    EXPECT_EQ(opaque->m_channelCount, 4u);
    EXPECT_EQ(opaque->m_cacheIndex, 4u << 16);
    EXPECT_EQ(s_textureCache[12].m_handle, 0u);
}
} // namespace TextureCacheGLTest
