/*
 * Checks the geometry buffer's life cycle on a real GL context: what CreateBuffers makes at once,
 * what the first FlushAllocFlags makes from pending flags, and what later calls keep, rebuild or
 * age. State lives in static members of GeometryBuffer and RenderInterface, so the fixture builds
 * the engine for a test and puts changed statics back afterwards. The tests drive that state
 * directly, by setting flags, usage counters and matrices, then read textures and buffers back
 * from the GPU and compare them with CPU-side expectations. The last test compares a table drawn
 * on the GPU with an integral computed here.
 */
#include "Framework/MediaPaths.h"
#include "Framework/Rendering/AlphaResolve.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplingTables.h"
#include "Framework/Rendering/VertexDataStore.h"
#include "Framework/Scene/Scene.h"

#include "Rendering/ProgramTestSupport.h"
#include "Rendering/ShaderMediaFixture.h"
#include "Support/GLTestContext.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

// Its own namespace: this file shares a translation unit with others of its folder.
namespace GeometryBufferGLTest
{
namespace
{
// This size makes the rounding of the tile grid visible: 320 / 16 is exactly 20 columns, but 180 /
// 16 = 11.25 has to become 12 rows, so 240 tiles in total.
constexpr UInt32 kWidth = 320;
constexpr UInt32 kHeight = 180;

// Listed in the order of the GBuffer enumeration. The last five entries repeat the five before
// them, because a previous-frame image sits five places after the image it is copied from and a
// copy needs matching formats.
const TexelFormat kTableFormats[GBUFFER_COUNT] = {
    TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA16F, TEXEL_FORMAT_RGBA16F,  TEXEL_FORMAT_R16F,   TEXEL_FORMAT_RGBA16F,
    TEXEL_FORMAT_RGBA8,   TEXEL_FORMAT_RGBA8,   TEXEL_FORMAT_RGB16F,   TEXEL_FORMAT_DEPTH32F, TEXEL_FORMAT_RGBA16F,
    TEXEL_FORMAT_RGBA8,   TEXEL_FORMAT_RGBA8,   TEXEL_FORMAT_RGB16F,   TEXEL_FORMAT_DEPTH32F,
};

std::vector<float> ReadTexture(const Texture2D& texture, GLenum format, UInt32 channels)
{
    return ZorvaTest::ReadBackTextureTexels(texture, format, channels);
}

// GL reads as many floats as `format` has components, so the same four-float array serves GL_RGB,
// GL_RGBA and GL_DEPTH_COMPONENT. Level 0 is enough, since these images have a single mip level.
void Fill(const Texture2D& texture, GLenum format, float value)
{
    const float texel[4] = {value, value, value, value};
    glClearTexImage(texture.m_handle, 0, format, GL_FLOAT, texel);
}

// Compares exactly, without a tolerance, which works because the tests fill with small whole
// numbers that half floats and 8-bit texels (0 and 1) hold without rounding. An empty vector
// counts as equal.
bool AllEqual(const std::vector<float>& values, float expected)
{
    for (const float value : values)
        if (value != expected)
            return false;
    return true;
}

// A classic 64 x 64 RGBA16F table whose payload is `payloadBytes` long, every half set to `value`.
std::string TableDDS(UInt16 value, UInt32 payloadBytes = 64 * 64 * 8)
{
    // 128 bytes are the 4-byte magic plus the 124-byte DDS header. Starting from zeros leaves the
    // fields not set below, such as the mip count, at 0.
    std::string file(128, '\0');
    // Writes a 32-bit field at a byte offset from the start of the file, magic included, so
    // offsets are 4 larger than those within the header structure. The bytes go out in host order,
    // which matches the format on a little-endian machine.
    const auto put = [&](UInt32 offset, UInt32 word) { std::memcpy(&file[offset], &word, 4); };
    put(0, 0x20534444); // "DDS "
    put(4, 124);
    // Marks the caps, height, width and pixel format fields as valid.
    put(8, 0x1 | 0x2 | 0x4 | 0x1000);
    put(12, 64); // height
    put(16, 64); // width
    // Size of the pixel format block, which starts here at byte 76.
    put(76, 32);
    put(80, 0x4); // FourCC
    put(84, 113); // RGBA16F
    put(108, 0x1000);
    // The header goes on claiming 64 x 64 texels whatever the payload length. The default of 32768
    // bytes appends 16384 halves, four per texel; a length of 100 appends 50 halves and so gives a
    // truncated file.
    for (UInt32 i = 0; i < payloadBytes / 2; ++i)
        file.append(reinterpret_cast<const char*>(&value), 2);
    return file;
}

// The engine's start-up order for what the geometry buffer uses, at the test size, in a private
// search folder and media root (the shader sources are read before main from the real ones).
class GeometryBufferTest : public ZorvaTest::ShaderMediaFixture
{
protected:
    // The base class comes first because it sets up the private folders that later file lookups
    // use. A failed ASSERT leaves SetUp at that step; GoogleTest then skips the test body but
    // still runs TearDown.
    void SetUp() override
    {
        ShaderMediaFixture::SetUp();
        ZorvaTest::GetTestApplication().m_frameIndex = 0;
        ASSERT_EQ(Initialize(64, 16, 1 << 20), 0);
        ASSERT_EQ(VertexDataStore::Create(64, 64, 16, 64), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(Scene::CreateDefaultMeshes(), 0);
        RenderInterface::BeginFrame();
    }

    // Undoes SetUp in reverse order, so the GL objects go before Terminate. EXPECT is used instead
    // of ASSERT so that one failing step doesn't keep the rest from running and leave state behind
    // for the next test.
    void TearDown() override
    {
        EXPECT_EQ(Scene::DestroyDefaultMeshes(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(VertexDataStore::Destroy(), 0);
        EXPECT_EQ(Terminate(), 0);
        // Destroying keeps the flags, as at shut-down; the next test starts like a new run.
        GeometryBuffer::s_allocFlags = 0xF;
        // Statics that single tests change: the flush test sets the per-tile maximum to 0, and the
        // matrix test sets the jitter. Without this reset the next test would start with their
        // values.
        GeometryBuffer::s_maxLightCountPerTile = 256;
        RenderInterface::s_jitter[0] = RenderInterface::s_jitter[1] = 0.0f;
        ShaderMediaFixture::TearDown();
    }

    // Writes below the private media root, in contrast to writeSearch, which fills the project's
    // search folder. The area-light test uses both with the same file names to tell which one is
    // read.
    void writeMediaRoot(const std::string& name, const std::string& bytes) const
    {
        Write((m_root / "media" / name).string(), bytes);
    }
};
} // namespace

// The formats of the images, tables and shadow textures all render on this driver, so no
// replacement format is in use.
TEST_F(GeometryBufferTest, EveryFormatItRendersToIsCompleteHere)
{
    const GLenum formats[] = {GL_RGBA16F, GL_R16F, GL_RGBA8, GL_RGB16F, GL_RG16F, GL_DEPTH_COMPONENT32F};
    for (const GLenum format : formats)
    {
        const bool depth = format == GL_DEPTH_COMPONENT32F;
        // Three kinds of target for six formats, so 18 framebuffers are checked, including pairs
        // the geometry buffer itself may not use.
        for (const GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP})
        {
            GLuint texture = 0, framebuffer = 0;
            glCreateTextures(target, 1, &texture);
            // An array needs its layer count in the 3D storage call, while the 2D call on a cube
            // map allocates all six faces at once.
            if (target == GL_TEXTURE_2D_ARRAY)
                glTextureStorage3D(texture, 1, format, 8, 8, 4);
            else
                glTextureStorage2D(texture, 1, format, 8, 8);
            glCreateFramebuffers(1, &framebuffer);
            const GLenum attachment = depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
            if (target == GL_TEXTURE_2D)
                glNamedFramebufferTexture(framebuffer, attachment, texture, 0);
            else
                glNamedFramebufferTextureLayer(framebuffer, attachment, texture, 0, 3);
            // A depth-only framebuffer has no colour attachment, so its draw buffer is set to
            // none.
            glNamedFramebufferDrawBuffer(framebuffer, depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
            EXPECT_EQ(glCheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE))
                << "format 0x" << std::hex << format << " target 0x" << target;
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &texture);
        }
    }
    for (UInt32 i = 0; i < GBUFFER_COUNT; ++i)
        EXPECT_EQ(GeometryBuffer::s_texelFormats[i], kTableFormats[i]) << "image " << i;
}

TEST_F(GeometryBufferTest, CreateBuffersMakesTheImagesCountersAndFixedResources)
{
    for (UInt32 i = 0; i < GBUFFER_COUNT; ++i)
    {
        const Texture2D& image = GeometryBuffer::s_buffers[i];
        EXPECT_NE(image.m_handle, 0u) << i;
        EXPECT_EQ(image.m_width, kWidth) << i;
        EXPECT_EQ(image.m_height, kHeight) << i;
        EXPECT_EQ(image.m_mipCount, 1u) << i;
        EXPECT_EQ(image.m_texelFormat, kTableFormats[i]) << i;
        // The image stores the address of a static sampler object. That is why CreateBuffers can
        // run before CreateDefaultSamplerStates in the fixture.
        EXPECT_EQ(image.m_samplerState, &SamplerState::s_nearestSamplerState) << i;
        // 2 is the counter's value for an image just asked for, so a new image counts as in use
        // until two flushes have aged it to 0.
        EXPECT_EQ(GeometryBuffer::s_bufferUsage[i], 2) << i;
    }
    // Rounded up in both directions, so the partly covered last row of 180 pixels still gets
    // tiles.
    EXPECT_EQ(GeometryBuffer::s_tileCount, glm::uvec2(20, 12));
    EXPECT_NE(GeometryBuffer::s_allocFlags & GeometryBuffer::ALLOC_FLAG_TILE_BUFFERS, 0u);

    EXPECT_EQ(GeometryBuffer::s_shadowSplitBuffer.getCapacity(), 16u);
    EXPECT_EQ(GeometryBuffer::s_shadowMatrixBuffer.getCapacity(), 96u);
    EXPECT_EQ(GeometryBuffer::s_shadowMapDummy.m_texelFormat, TEXEL_FORMAT_DEPTH32F);
    EXPECT_EQ(GeometryBuffer::s_shadowMapDummy.m_samplerState, &GeometryBuffer::s_shadowSamplerState);
    for (const Texture2DArray& shadowMap : GeometryBuffer::s_shadowAtlas)
        EXPECT_EQ(shadowMap.m_samplerState, &GeometryBuffer::s_shadowSamplerState);
    EXPECT_NE(GeometryBuffer::s_shadowSamplerState.m_handle, 0u);
    const Texture2DArray& shadowBuffer = GeometryBuffer::s_shadowBuffer;
    EXPECT_EQ(glm::uvec3(shadowBuffer.m_width, shadowBuffer.m_height, shadowBuffer.m_sliceCount), glm::uvec3(kWidth, kHeight, 4));
    EXPECT_EQ(shadowBuffer.m_texelFormat, TEXEL_FORMAT_RGBA8);

    // 2073600 is 1920 x 1080, far more than the 320 x 180 = 57600 pixels of the test area, so this
    // capacity doesn't follow a small render size.
    EXPECT_EQ(Rendering::Internal::AlphaResolve::s_alphaSampleBuffer.getCapacity(), 2073600u);
    EXPECT_EQ(ZorvaTest::ReadBackBuffer<UInt32>(Rendering::Internal::AlphaResolve::s_alphaSampleCountBuffer)[0], 0u);

    // Seeds from the 15-bit generator, plus 3.
    ASSERT_EQ(GeometryBuffer::s_randomBuffer.getCapacity(), kWidth * kHeight);
    const std::vector<UInt32> seeds = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_randomBuffer);
    // A fresh sequence repeats the numbers the buffer was filled from, so comparing the first
    // eight proves the generator and its order. The loop after it checks the range of the
    // remaining seeds: 0 to 32767 plus 3 gives 3 to 32770.
    Rendering::Internal::RandomSequence sequence;
    for (UInt32 i = 0; i < 8; ++i)
        EXPECT_EQ(seeds[i], sequence.next() + 3u) << i;
    for (const UInt32 seed : seeds)
        ASSERT_TRUE(seed >= 3u && seed <= 32770u) << seed;

    const std::vector<UInt32> sobol = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_sobolBuffer);
    const std::vector<UInt32> scrambling =
        ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_scramblingTileBuffer);
    const std::vector<UInt32> ranking = ZorvaTest::ReadBackBuffer<UInt32>(GeometryBuffer::s_rankingTileBuffer);
    for (UInt32 i = 0; i < SamplingTables::kSobolEntryCount; ++i)
        ASSERT_EQ(sobol[i], SamplingTables::GetSobol()[i]) << i;
    for (UInt32 i = 0; i < SamplingTables::kTileEntryCount; ++i)
    {
        ASSERT_EQ(scrambling[i], SamplingTables::GetScramblingTile()[i]) << i;
        // The ranking tile is expected to hold zeros throughout, unlike the scrambling tile, which
        // is compared with its source table.
        ASSERT_EQ(ranking[i], 0u) << i;
    }
}

TEST_F(GeometryBufferTest, ASecondCreateBuffersKeepsTheFixedResourcesAndOnlyGrowsTheRandomBuffer)
{
    // GL names recorded before the second call. `now` below lists the same resources in the same
    // order, and the two arrays are compared by index, so a change to one needs the same change in
    // the other.
    const UInt32 kept[] = {GeometryBuffer::s_shadowSplitBuffer.m_buffer, GeometryBuffer::s_shadowMatrixBuffer.m_buffer,
                           GeometryBuffer::s_shadowMapDummy.m_handle,    GeometryBuffer::s_shadowSamplerState.m_handle,
                           GeometryBuffer::s_rankingTileBuffer.m_buffer, GeometryBuffer::s_scramblingTileBuffer.m_buffer,
                           GeometryBuffer::s_sobolBuffer.m_buffer,       GeometryBuffer::s_randomBuffer.m_buffer};
    const UInt32 color = GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle;
    const UInt32 shadowMask = GeometryBuffer::s_shadowBuffer.m_handle;
    const GraphicsPipelineState* sky = GeometryBuffer::s_skyPipelineState;
    ASSERT_EQ(Rendering::Internal::AlphaResolve::s_alphaSampleBuffer.create(3000000), 0); // grown by an earlier flush
    // Counters and flags are moved away from their fresh values so that the second call has to set
    // them itself. With the flags at 0, the exact comparison below also shows that it raises the
    // tile-buffer flag and no other.
    GeometryBuffer::s_bufferUsage[GBUFFER_DIFFUSE] = 0;
    GeometryBuffer::s_allocFlags = 0;

    ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
    const UInt32 now[] = {GeometryBuffer::s_shadowSplitBuffer.m_buffer, GeometryBuffer::s_shadowMatrixBuffer.m_buffer,
                          GeometryBuffer::s_shadowMapDummy.m_handle,    GeometryBuffer::s_shadowSamplerState.m_handle,
                          GeometryBuffer::s_rankingTileBuffer.m_buffer, GeometryBuffer::s_scramblingTileBuffer.m_buffer,
                          GeometryBuffer::s_sobolBuffer.m_buffer,       GeometryBuffer::s_randomBuffer.m_buffer};
    for (UInt32 i = 0; i < std::size(kept); ++i)
        EXPECT_EQ(now[i], kept[i]) << i;
    // The screen-sized images and the sky pipeline are made anew even though the size is
    // unchanged, so a handle or pointer kept across CreateBuffers goes stale.
    EXPECT_NE(GeometryBuffer::s_buffers[GBUFFER_COLOR].m_handle, color);
    EXPECT_NE(GeometryBuffer::s_shadowBuffer.m_handle, shadowMask);
    EXPECT_NE(GeometryBuffer::s_skyPipelineState, sky);
    EXPECT_EQ(GeometryBuffer::s_bufferUsage[GBUFFER_DIFFUSE], 2);
    EXPECT_EQ(GeometryBuffer::s_allocFlags, UInt32(GeometryBuffer::ALLOC_FLAG_TILE_BUFFERS));
    // The buffer enlarged to 3000000 entries is back at its starting capacity, unlike the random
    // buffer, which keeps its growth.
    EXPECT_EQ(Rendering::Internal::AlphaResolve::s_alphaSampleBuffer.getCapacity(), 2073600u);

    // Growing the render area grows the random buffer; shrinking it keeps the larger one.
    ASSERT_EQ(GeometryBuffer::CreateBuffers(641, 361), 0);
    EXPECT_EQ(GeometryBuffer::s_randomBuffer.getCapacity(), 641u * 361u);
    EXPECT_EQ(GeometryBuffer::s_tileCount, glm::uvec2(41, 23));
    const UInt32 grown = GeometryBuffer::s_randomBuffer.m_buffer;
    ASSERT_EQ(GeometryBuffer::CreateBuffers(160, 90), 0);
    EXPECT_EQ(GeometryBuffer::s_randomBuffer.m_buffer, grown);
    EXPECT_EQ(GeometryBuffer::s_randomBuffer.getCapacity(), 641u * 361u);
    EXPECT_EQ(GeometryBuffer::GetBufferWidth(), 160u);
    EXPECT_EQ(GeometryBuffer::s_shadowBuffer.m_width, 160u);
}

// The four groups are made by the first flush and kept by the next ones. Without the area-light
// tables the flush still succeeds: the group keeps its flag and its code is reported once, not
// in every frame, until the next CreateBuffers looks for the files again.
TEST_F(GeometryBufferTest, FlushAllocFlagsCreatesEachGroupOnceAndFallsBackWithoutTheTables)
{
    ZorvaTest::LogCapture log;
    // The fixture leaves all four flags set and its private media root holds no tables, so three
    // groups are built and the fourth stays pending.
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    EXPECT_EQ(GeometryBuffer::s_allocFlags, UInt32(GeometryBuffer::ALLOC_FLAG_AREA_LIGHT_TABLES));
    EXPECT_TRUE(log.contains("Unable to locate file `Media/Textures/LTCAmp64x64.dds'"));
    EXPECT_FALSE(GeometryBuffer::HasAreaLightTables());
    EXPECT_EQ(GeometryBuffer::s_ltcAmpBuffer.m_handle, 0u);

    EXPECT_EQ(glm::uvec2(GeometryBuffer::s_brdfBuffer.m_width, GeometryBuffer::s_brdfBuffer.m_height), glm::uvec2(512, 512));
    EXPECT_EQ(GeometryBuffer::s_brdfBuffer.m_texelFormat, TEXEL_FORMAT_RG16F);
    EXPECT_EQ(GeometryBuffer::s_brdfBuffer.m_samplerState, &SamplerState::s_linearSamplerState);
    EXPECT_EQ(GeometryBuffer::s_environmentBuffer.m_faceSize, 128u);
    EXPECT_EQ(GeometryBuffer::s_environmentBuffer.m_mipCount, 5u);
    EXPECT_EQ(GeometryBuffer::s_environmentBuffer.m_texelFormat, TEXEL_FORMAT_RGB16F);
    EXPECT_EQ(GeometryBuffer::s_irradianceBuffer.m_faceSize, 32u);
    EXPECT_EQ(GeometryBuffer::s_irradianceBuffer.m_mipCount, 1u);
    // One list of 256 slots for each of the 20 x 12 = 240 tiles.
    EXPECT_EQ(GeometryBuffer::s_lightListBuffer.getCapacity(), 240u * 256u);
    EXPECT_EQ(GeometryBuffer::s_depthBoundsBuffer.getCapacity(), 240u);
    EXPECT_EQ(GeometryBuffer::s_tileBuffer.getCapacity(), 240u);
    EXPECT_EQ(GeometryBuffer::s_zBinBuffer.getCapacity(), 8192u);
    EXPECT_EQ(GeometryBuffer::s_lights.count(), 32768u);
    EXPECT_EQ(GeometryBuffer::s_areaLights.count(), 32768u);
    // The buffers have different element types, so they are cast to their common base to share one
    // list.
    for (const BufferBase* buffer : {static_cast<const BufferBase*>(&GeometryBuffer::s_lightBuffer),
                                     static_cast<const BufferBase*>(&GeometryBuffer::s_areaLightBuffer),
                                     static_cast<const BufferBase*>(&GeometryBuffer::s_lightCullBuffer)})
        EXPECT_EQ(buffer->getCapacity(), 32768u);

    // Names from the first flush. If the second flush rebuilt a group, these would be likely to
    // change, and the report count taken next would rise if it tried the missing files again.
    const UInt32 names[] = {GeometryBuffer::s_brdfBuffer.m_handle, GeometryBuffer::s_environmentBuffer.m_handle,
                            GeometryBuffer::s_lightListBuffer.m_buffer, GeometryBuffer::s_lightBuffer.m_buffer};
    const size_t reports = log.failureCount();
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    const UInt32 again[] = {GeometryBuffer::s_brdfBuffer.m_handle, GeometryBuffer::s_environmentBuffer.m_handle,
                            GeometryBuffer::s_lightListBuffer.m_buffer, GeometryBuffer::s_lightBuffer.m_buffer};
    for (UInt32 i = 0; i < std::size(names); ++i)
        EXPECT_EQ(again[i], names[i]) << i;
    EXPECT_EQ(log.failureCount(), reports);
    EXPECT_EQ(GeometryBuffer::s_allocFlags, UInt32(GeometryBuffer::ALLOC_FLAG_AREA_LIGHT_TABLES));

    // A resize looks for the tables once more and rebuilds the tile buffers for the new tiles;
    // a per-tile maximum of 0 still leaves one slot per tile.
    GeometryBuffer::s_maxLightCountPerTile = 0;
    ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    EXPECT_EQ(log.failureCount(), reports + 2); // the reader's report and the call's
    EXPECT_EQ(GeometryBuffer::s_lightListBuffer.getCapacity(), 240u);
    // The flush above returned 0 with the files missing, but the loader called directly hands its
    // error code back.
    EXPECT_EQ(GeometryBuffer::LoadAreaLightTables(), ERROR_CODE_FILE_NOT_FOUND);
}

// Engine data comes from the media root; a project's folder with files of the same names
// replaces nothing. A table shorter than its header says is refused and leaves the flag set.
TEST_F(GeometryBufferTest, AreaLightTablesComeFromTheMediaRootOnly)
{
    const UInt16 kOne = 0x3C00, kTwo = 0x4000, kThree = 0x4200; // halves 1, 2, 3
    writeMediaRoot(GeometryBuffer::kLtcAmpFile, TableDDS(kOne));
    writeMediaRoot(GeometryBuffer::kLtcMatFile, TableDDS(kTwo));
    // The copies in the search folder hold 3, so a lookup that went there would show up as 3
    // instead of the expected 1 and 2.
    writeSearch(GeometryBuffer::kLtcAmpFile, TableDDS(kThree));
    writeSearch(GeometryBuffer::kLtcMatFile, TableDDS(kThree));

    ASSERT_EQ(GeometryBuffer::LoadAreaLightTables(), 0);
    EXPECT_EQ(GeometryBuffer::s_allocFlags & GeometryBuffer::ALLOC_FLAG_AREA_LIGHT_TABLES, 0u);
    EXPECT_TRUE(GeometryBuffer::HasAreaLightTables());
    for (const auto& [table, value] : {std::pair{&GeometryBuffer::s_ltcAmpBuffer, 1.0f}, {&GeometryBuffer::s_ltcMatBuffer, 2.0f}})
    {
        EXPECT_EQ(glm::uvec2(table->m_width, table->m_height), glm::uvec2(64, 64));
        EXPECT_EQ(table->m_texelFormat, TEXEL_FORMAT_RGBA16F);
        EXPECT_EQ(table->m_samplerState, &SamplerState::s_linearSamplerState);
        EXPECT_TRUE(AllEqual(ReadTexture(*table, GL_RGBA, 4), value));
    }

    // Destroying one table and raising the flag again makes the group pending. The handle of 0
    // checked at the end then shows that the refused file left no texture behind.
    ASSERT_EQ(GeometryBuffer::s_ltcAmpBuffer.destroy(), 0);
    GeometryBuffer::s_allocFlags |= GeometryBuffer::ALLOC_FLAG_AREA_LIGHT_TABLES;
    // The header still describes 64 x 64 texels, or 32768 bytes, but only 100 bytes follow it.
    writeMediaRoot(GeometryBuffer::kLtcAmpFile, TableDDS(kOne, 100));
    ZorvaTest::LogCapture log;
    EXPECT_EQ(GeometryBuffer::LoadAreaLightTables(), ERROR_CODE_INVALID_DATA);
    EXPECT_NE(GeometryBuffer::s_allocFlags & GeometryBuffer::ALLOC_FLAG_AREA_LIGHT_TABLES, 0u);
    EXPECT_EQ(GeometryBuffer::s_ltcAmpBuffer.m_handle, 0u);
}

// The committed tables, read from the real media root by a whole flush.
TEST_F(GeometryBufferTest, TheShippedAreaLightTablesLoad)
{
    // The fixture has pointed the media root at its private folder; this puts back the path it
    // saved, for the duration of the test.
    std::strcpy(GetMediaPaths().m_mediaRoot, m_saved.m_mediaRoot);
    // With this group as the only one pending, a flag value of 0 after the flush means that the
    // tables really loaded, since a failed load keeps the flag.
    GeometryBuffer::s_allocFlags = GeometryBuffer::ALLOC_FLAG_AREA_LIGHT_TABLES;
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    EXPECT_EQ(GeometryBuffer::s_allocFlags, 0u);
    ASSERT_TRUE(GeometryBuffer::HasAreaLightTables());
    for (const Texture2D* table : {&GeometryBuffer::s_ltcAmpBuffer, &GeometryBuffer::s_ltcMatBuffer})
    {
        EXPECT_EQ(glm::uvec2(table->m_width, table->m_height), glm::uvec2(64, 64));
        EXPECT_EQ(table->m_texelFormat, TEXEL_FORMAT_RGBA16F);
    }
}

// A counter asked for stays 2 until the next ageing, is 1 through the next frame and 0 after the
// second; the velocity image is cleared once, when its counter reaches 0.
TEST_F(GeometryBufferTest, UsageCountersAgeAndTheVelocityImageIsClearedOnce)
{
    // No group is pending, so the flushes in this test just age the counters.
    GeometryBuffer::s_allocFlags = 0;
    const Texture2D& velocity = GeometryBuffer::s_buffers[GBUFFER_VELOCITY];
    Fill(velocity, GL_RGB, 1.0f);

    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    for (UInt32 i = 0; i < GBUFFER_COUNT; ++i)
        EXPECT_EQ(GeometryBuffer::s_bufferUsage[i], 1) << i;
    EXPECT_TRUE(AllEqual(ReadTexture(velocity, GL_RGB, 3), 1.0f));

    // Get returns the image itself and also sets its counter to 2. The next flush therefore takes
    // depth from 2 to 1, while the images not asked for go from 1 to 0.
    EXPECT_EQ(&GeometryBuffer::Get(GBUFFER_DEPTH), &GeometryBuffer::s_buffers[GBUFFER_DEPTH]);
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    EXPECT_EQ(GeometryBuffer::s_bufferUsage[GBUFFER_DEPTH], 1);
    EXPECT_EQ(GeometryBuffer::s_bufferUsage[GBUFFER_VELOCITY], 0);
    EXPECT_EQ(GeometryBuffer::s_bufferUsage[GBUFFER_COLOR], 0);
    EXPECT_TRUE(AllEqual(ReadTexture(velocity, GL_RGB, 3), 0.0f));

    // Filled again to tell a single clear from a repeated one: the counter is already 0 at the
    // next flush, so the ones must survive.
    Fill(velocity, GL_RGB, 1.0f);
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    EXPECT_EQ(GeometryBuffer::s_bufferUsage[GBUFFER_DEPTH], 0);
    EXPECT_TRUE(AllEqual(ReadTexture(velocity, GL_RGB, 3), 1.0f));
}

// The usage values 0, 1 and 2 cover both sides of the rule that an image is copied when its
// counter is at least 1. Sources hold 1 and destinations 0, so a skipped copy still reads as 0.
TEST_F(GeometryBufferTest, UpdatePreviousBuffersCopiesOnlyTheImagesInUseAndRollsTheMatrices)
{
    const struct
    {
        GBuffer previous;
        Int32 usage;
        GLenum format;
        UInt32 channels;
    } cases[] = {{GBUFFER_PREVIOUS_NORMAL, 0, GL_RGBA, 4},
                 {GBUFFER_PREVIOUS_DETAILS, 1, GL_RGBA, 4},
                 {GBUFFER_PREVIOUS_VELOCITY, 2, GL_RGB, 3},
                 {GBUFFER_PREVIOUS_DEPTH, 0, GL_DEPTH_COMPONENT, 1}};
    for (const auto& c : cases)
    {
        GeometryBuffer::s_bufferUsage[c.previous] = c.usage;
        // The current-frame image lies five places before its previous-frame one. The images are
        // reached through s_buffers because Get would raise the counter that the test has just
        // set.
        Fill(GeometryBuffer::s_buffers[c.previous - 5], c.format, 1.0f);
        Fill(GeometryBuffer::s_buffers[c.previous], c.format, 0.0f);
    }
    GeometryBuffer::s_viewMatrix = glm::lookAt(glm::vec3(1, 2, 3), glm::vec3(0), glm::vec3(0, 1, 0));
    GeometryBuffer::s_projectionMatrix = glm::perspective(1.0f, 16.0f / 9.0f, 0.1f, 100.0f);
    // A value other than 0 in the jitter's place shows that the stored matrix has it replaced and
    // not added to: 0.25 is expected, where adding would give 0.26.
    GeometryBuffer::s_projectionMatrix[2][0] = 0.01f;
    RenderInterface::s_jitter[0] = 0.25f;
    RenderInterface::s_jitter[1] = -0.5f;

    ASSERT_EQ(GeometryBuffer::UpdatePreviousBuffers(), 0);
    for (const auto& c : cases)
        EXPECT_TRUE(AllEqual(ReadTexture(GeometryBuffer::s_buffers[c.previous], c.format, c.channels), c.usage >= 1 ? 1.0f : 0.0f))
            << c.previous;

    glm::mat4 projection = GeometryBuffer::s_projectionMatrix;
    projection[2][0] = 0.25f;
    projection[2][1] = -0.5f;
    glm::mat4 view, previousProjection, viewProjection;
    ASSERT_TRUE(GeometryBuffer::GetPreviousCameraMatrices(view, previousProjection, viewProjection));
    EXPECT_EQ(view, GeometryBuffer::s_viewMatrix);
    EXPECT_EQ(previousProjection, projection);
    // The view and projection are compared exactly, but the product gets a tolerance, as its
    // rounding may depend on how it is computed.
    const glm::mat4 expected = projection * GeometryBuffer::s_viewMatrix;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(viewProjection[column][row], expected[column][row], 1e-5f);
}

// The split-sum table drawn at the first flush against a fine numerical integral of the same lobe
// over the hemisphere, at points where the lobe is wide enough for the grid: within 0.01.
TEST_F(GeometryBufferTest, BrdfTableMatchesANumericalIntegralOfTheLobe)
{
    // Leaves just the image-based lighting group pending, so the flush draws this table without
    // building the light or tile buffers.
    GeometryBuffer::s_allocFlags = GeometryBuffer::ALLOC_FLAG_IBL_TABLES;
    ASSERT_EQ(GeometryBuffer::FlushAllocFlags(), 0);
    EXPECT_EQ(GeometryBuffer::s_allocFlags, 0u);
    const std::vector<float> table = ReadTexture(GeometryBuffer::s_brdfBuffer, GL_RG, 2);
    std::vector<UInt8> image(512 * 512 * 3, 0); // for a person to look at: scale red, bias green
    for (size_t i = 0; i < 512 * 512; ++i)
        for (size_t c = 0; c < 2; ++c)
            image[i * 3 + c] = UInt8(std::clamp(table[i * 2 + c], 0.0f, 1.0f) * 255.0f + 0.5f);
    ZorvaTest::SavePNG(ZorvaTest::TestImagePath("GeometryBufferBrdfTable"), 512, 512, 3, image.data(), true);

    // Midpoint rule over the hemisphere around the normal (0, 0, 1), for a GGX lobe with alpha =
    // roughness squared. Returns the scale and bias for the reflectance at normal incidence F0, so
    // the specular result is F0 * a + b; with F0 = 0.04 that is 0.04 * a + b.
    const auto integrate = [](double NdotV, double roughness) {
        // The lower limit keeps alpha above 0, where the distribution would degenerate to a spike.
        const double pi = 3.14159265358979, alpha = std::max(roughness * roughness, 1e-4), a2 = alpha * alpha;
        // The lobe is isotropic, so the view vector can lie in the xz plane as (vx, 0, NdotV)
        // without loss of generality.
        const double vx = std::sqrt(1.0 - NdotV * NdotV);
        const int kTheta = 1024, kPhi = 1024;
        double a = 0.0, b = 0.0;
        for (int i = 0; i < kTheta; ++i)
        {
            const double theta = (i + 0.5) * (pi / 2) / kTheta;
            const double NdotL = std::cos(theta), sinTheta = std::sin(theta);
            for (int j = 0; j < kPhi; ++j)
            {
                const double phi = (j + 0.5) * 2 * pi / kPhi;
                const double lx = sinTheta * std::cos(phi), ly = sinTheta * std::sin(phi);
                // The half vector is the normalised sum of light and view. With the normal along
                // z, its z component is the cosine that the distribution needs.
                double hx = lx + vx, hy = ly, hz = NdotL + NdotV;
                const double length = std::sqrt(hx * hx + hy * hy + hz * hz);
                hx /= length, hy /= length, hz /= length;
                const double VdotH = vx * hx + NdotV * hz;
                const double d = hz * hz * (a2 - 1.0) + 1.0;
                const double D = a2 / (pi * d * d);
                // Height-correlated Smith term with the 1 / (4 * NdotL * NdotV) of the specular
                // formula already folded in, so the next step multiplies by NdotL alone.
                const double visibility = 0.5 / (NdotL * std::sqrt(NdotV * NdotV * (1 - a2) + a2) +
                                                 NdotV * std::sqrt(NdotL * NdotL * (1 - a2) + a2));
                // sinTheta times the two step sizes is the solid angle of the grid cell; leaving
                // out sinTheta would give the cells near the pole too much weight.
                const double f = D * visibility * NdotL * sinTheta * (pi / 2 / kTheta) * (2 * pi / kPhi);
                // Schlick's approximation F0 + (1 - F0) * fresnel, regrouped as F0 * (1 - fresnel)
                // + fresnel, splits the integral into the two sums below.
                const double fresnel = std::pow(1.0 - VdotH, 5.0);
                a += (1.0 - fresnel) * f;
                b += fresnel * f;
            }
        }
        return std::pair{a, b};
    };
    const struct
    {
        // For example, {460, 255} means N.V = 460.5 / 512 = 0.899 and roughness = 255.5 / 512 =
        // 0.499, so alpha is about 0.249. The half texel matters because the table is evaluated at
        // texel centres.
        UInt32 x, y; // texel: N.V = (x + 0.5) / 512, roughness = (y + 0.5) / 512
    } points[] = {{460, 255}, {255, 400}, {102, 300}, {358, 511}};
    for (const auto& p : points)
    {
        const auto [a, b] = integrate((p.x + 0.5) / 512.0, (p.y + 0.5) / 512.0);
        // Two floats per texel, row by row: {460, 255} starts at (255 * 512 + 460) * 2 = 262040.
        const float* texel = &table[(size_t(p.y) * 512 + p.x) * 2];
        EXPECT_NEAR(texel[0], a, 0.01) << p.x << ", " << p.y;
        EXPECT_NEAR(texel[1], b, 0.01) << p.x << ", " << p.y;
    }
}
} // namespace GeometryBufferGLTest
