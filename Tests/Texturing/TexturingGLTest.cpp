// The texturing system's GPU work on llvmpipe: mip chains, generation, aliasing through real
// texture-cache commits, caching, the filters, and the library's sampling of indices that name
// no slice. Texels are read back and compared with what the CPU computes.

#include "Framework/Rendering/PipelineState.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Scene/Import/AssetImport.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/TextureCacheUpload.h"
#include "Framework/Texturing/Internal/TexturePasses.h"
#include "Framework/Texturing/TextureFilters.h"
#include "Framework/Texturing/TextureGenerators.h"

#include "../Rendering/ProgramTestSupport.h"
#include "../Shading/ShadingTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"
#include "Support/VideoWriter.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Texturing;
namespace TexturePasses = Framework::Texturing::Internal;

namespace
{
// Every direct dispatch, with the kernel and the mip pass's values bound at that moment.
struct RecordedDispatch
{
    std::string m_kernel;
    UInt32 m_groups[3];
    // This and the mip level stay zero unless the filter program is current at the dispatch.
    UInt32 m_dimensions[2];
    UInt32 m_mipLevel;
};
// Global because the hook below has to be a plain function to stand in for a GL entry point. Tests
// clear the list between steps to count only the next one's work.
std::vector<RecordedDispatch> g_dispatches;
PFNGLDISPATCHCOMPUTEPROC s_realDispatchCompute = nullptr;

// GLEW calls glDispatchCompute through a function pointer, so swapping that pointer brings each
// direct dispatch here. Indirect dispatches use another entry point and are not recorded.
void GLAPIENTRY RecordDispatch(GLuint x, GLuint y, GLuint z)
{
    RecordedDispatch dispatch{};
    const Kernel* kernel = RenderInterface::s_computePipelineState->getKernel();
    dispatch.m_kernel = kernel->m_name;
    dispatch.m_groups[0] = x;
    dispatch.m_groups[1] = y;
    dispatch.m_groups[2] = z;
    TexturePasses::FilterTextureProgram& program = TexturePasses::g_filterTextureProgram;
    // The values are copied now because the pass unsets its parameters when it ends. Eight bytes
    // are the two dimensions, four the level.
    if (RenderInterface::s_program == &program)
    {
        std::memcpy(dispatch.m_dimensions, program.m_parameters[program.BufferDimensions].m_value, 8);
        std::memcpy(&dispatch.m_mipLevel, program.m_parameters[program.MipLevel].m_value, 4);
    }
    g_dispatches.push_back(dispatch);
    // The real call still runs, so the texels can be checked as well as the record.
    s_realDispatchCompute(x, y, z);
}

UInt32 CountDispatches(const char* kernel)
{
    return UInt32(std::count_if(g_dispatches.begin(), g_dispatches.end(),
                                [&](const RecordedDispatch& d) { return d.m_kernel == kernel; }));
}

using Texels = std::vector<unsigned char>;

// A reproducible RGBA8 pattern.
Texels Pattern(UInt32 size, UInt32 seed)
{
    Texels texels(size_t(size) * size * 4);
    // A linear congruential generator on unsigned numbers that wrap modulo 2^32, so a seed gives
    // the same bytes on every run.
    UInt32 state = seed * 747796405u + 2891336453u;
    for (unsigned char& t : texels)
    {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        t = static_cast<unsigned char>(state >> 24);
    }
    return texels;
}

void Upload(Texture2DArray& array, UInt32 slice, UInt32 level, const Texels& texels)
{
    // The edge comes from the width alone, so the array must be square. Level 3 of a 256 array is
    // 32 texels wide, and `texels` must then hold 32 * 32 * 4 bytes.
    const GLsizei edge = GLsizei(std::max(array.m_width >> level, 1u));
    glTextureSubImage3D(array.m_handle, GLint(level), 0, 0, GLint(slice), edge, edge, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        texels.data());
}

void WaitForKernels()
{
    Program::FlushMemoryBarrier();
    // glFinish only waits for commands to complete; the barrier is what makes shader writes
    // visible to the reads that follow.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glFinish();
}

// Rows come back in the order Upload takes them, with no flip, so texel (x, y) starts at byte (y *
// edge + x) * 4 in both.
Texels ReadBytes(const Texture2DArray& array, UInt32 slice, UInt32 level)
{
    WaitForKernels();
    const UInt32 edge = std::max(array.m_width >> level, 1u);
    Texels texels(size_t(edge) * edge * 4);
    glGetTextureSubImage(array.m_handle, GLint(level), 0, 0, GLint(slice), GLsizei(edge), GLsizei(edge), 1, GL_RGBA,
                         GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
    return texels;
}

// GL turns 8-bit texels into [0, 1] here, while half-float ones arrive as stored. Each texel is
// four floats whatever the array's format.
std::vector<float> ReadFloats(const Texture2DArray& array, UInt32 slice, UInt32 level)
{
    WaitForKernels();
    const UInt32 edge = std::max(array.m_width >> level, 1u);
    std::vector<float> texels(size_t(edge) * edge * 4);
    glGetTextureSubImage(array.m_handle, GLint(level), 0, 0, GLint(slice), GLsizei(edge), GLsizei(edge), 1, GL_RGBA,
                         GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
    return texels;
}

// The 2x2 mean of a level, as the mip kernel rounds it into 8 bits.
Texels HalveLevel(const Texels& level, UInt32 edge)
{
    const UInt32 half = std::max(edge / 2, 1u);
    Texels result(size_t(half) * half * 4);
    for (UInt32 y = 0; y < half; ++y)
        for (UInt32 x = 0; x < half; ++x)
            for (UInt32 c = 0; c < 4; ++c)
            {
                float sum = 0.0f;
                for (UInt32 k = 0; k < 4; ++k)
                {
                    // Bit 0 of k steps in x and bit 1 in y, so k = 2 reads the texel below. The
                    // clamp matters at edge 1, where the one texel is counted four times.
                    const UInt32 sx = std::min(2 * x + (k & 1), edge - 1), sy = std::min(2 * y + (k >> 1), edge - 1);
                    sum += level[(size_t(sy) * edge + sx) * 4 + c];
                }
                // Halves round up: 10, 10, 11 and 11 have the mean 10.5 and give 11. The GPU may
                // round such a value the other way, which is why callers allow a difference of 1.
                result[(size_t(y) * half + x) * 4 + c] = static_cast<unsigned char>(std::lround(sum / 4.0f));
            }
    return result;
}

// The largest channel difference, in 8-bit steps.
int MaxDifference(const Texels& a, const Texels& b)
{
    // Two bytes differ by at most 255, so 256 for a size mismatch fails whatever bound the caller
    // sets.
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Gives each test its own scene, texturing system and texture cache on a real GL context, and
// records the dispatches in between. Tests make textures by cache index, run the system through
// update() and read the slices back.
class TexturingGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        RenderInterface::BeginFrame();
        // The flag is global and outlives a test. Left raised, it would make caching generators
        // run again in the next one.
        g_textureCacheRebuilt = false;
        m_scene = std::make_unique<Scene>();
        m_system = std::make_unique<TexturingSystem>();
        g_dispatches.clear();
        // Hooked last, so recording begins with an empty list after the set-up above.
        s_realDispatchCompute = __glewDispatchCompute;
        __glewDispatchCompute = RecordDispatch;
    }

    void TearDown() override
    {
        // Must be undone for each test: the next SetUp would otherwise save the hook as the real
        // function, and the hook would call itself without end.
        __glewDispatchCompute = s_realDispatchCompute;
        // The system goes before the scene because releasing it writes borrowed cache indices back
        // into the scene's textures.
        m_system.reset();
        m_scene.reset();
        g_textureCacheRebuilt = false;
        // The arrays point at the default sampler states, so they go before those do.
        Framework::Internal::DestroyTextureCache();
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // An array of the cache made by hand, so tests choose sizes the commit never makes.
    static Texture2DArray& MakeArray(UInt32 arrayIndex, UInt32 edge, UInt32 slices, TexelFormat format, UInt32 mips)
    {
        Texture2DArray& array = s_textureCache[arrayIndex];
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(array.create(edge, edge, slices, format, mips), 0);
        array.m_samplerState = &SamplerState::s_linearSamplerState;
        return array;
    }

    ObjectRef<Texture> makeTexture(UInt32 cacheIndex, UInt32 edge, UInt32 bits = 8, UInt32 channels = 4)
    {
        const ObjectRef<Texture> texture = m_scene->createObject<Texture>(nullptr, &Framework::Internal::FreeTextureImage);
        // The high 16 bits name the array and the low 16 the slice: 1 is slice 1 of array 0, and 1
        // << 16 is slice 0 of array 1. NO_CACHE_INDEX leaves the numbering to the next commit.
        texture->m_cacheIndex = cacheIndex;
        texture->m_width = texture->m_height = edge;
        texture->m_bitsPerChannel = bits;
        texture->m_channelCount = channels;
        return texture;
    }

    // Queues the texture and runs the system for one step of 1/24 second. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    void update(const ObjectRef<Texture>& texture)
    {
        m_system->m_pendingTextures.pushBack(texture->m_id);
        ASSERT_EQ(m_system->update(*m_scene, 1.0f / 24.0f), 0);
    }

    std::unique_ptr<Scene> m_scene;
    std::unique_ptr<TexturingSystem> m_system;
};
} // namespace

TEST_F(TexturingGL, MipChainIsFilteredLevelByLevelFromTheLevelAbove)
{
    // Nine levels take 256 down to 1, which makes eight passes. Slice 1 is filtered, and slice 0
    // carries a marker that a write to the wrong slice would change.
    Texture2DArray& array = MakeArray(0, 256, 2, TEXEL_FORMAT_RGBA8, 9);
    const Texels sentinel(128 * 128 * 4, 0xAB);
    Upload(array, 0, 1, sentinel);
    Upload(array, 1, 0, Pattern(256, 1));
    const ObjectRef<Texture> texture = makeTexture(1, 256);

    ASSERT_EQ(m_system->FilterTexture(texture), 0);
    ASSERT_EQ(g_dispatches.size(), 8u);
    // One group for 8x8 texels of the level written: level 1 has 128 texels a side and takes 16
    // groups, and from level 5, with 8 a side, one is enough.
    const UInt32 groups[8] = {16, 8, 4, 2, 1, 1, 1, 1};
    for (UInt32 i = 0; i < 8; ++i)
    {
        const RecordedDispatch& d = g_dispatches[i];
        EXPECT_EQ(d.m_kernel, "GenerateMip");
        EXPECT_EQ(d.m_groups[0], groups[i]) << "level " << i + 1;
        EXPECT_EQ(d.m_groups[1], groups[i]) << "level " << i + 1;
        EXPECT_EQ(d.m_groups[2], 1u);
        // Pass i reads level i and writes level i + 1, so pass 0 sees 256 and pass 7 sees 2.
        EXPECT_EQ(d.m_dimensions[0], 256u >> i) << "the size of the level read";
        EXPECT_EQ(d.m_dimensions[1], 256u >> i);
        EXPECT_EQ(d.m_mipLevel, i);
    }
    // Each level from the one read back above it, so rounding does not build up in the check.
    Texels above = ReadBytes(array, 1, 0);
    for (UInt32 level = 1; level < 9; ++level)
    {
        const Texels actual = ReadBytes(array, 1, level);
        // The shift gives the edge of the level above: for level 3 that is 256 >> 2 = 64.
        EXPECT_LE(MaxDifference(actual, HalveLevel(above, 256u >> (level - 1))), 1) << "level " << level;
        above = actual;
    }
    EXPECT_EQ(ReadBytes(array, 0, 1), sentinel) << "other slices are left alone";

    // The pass leaves no binding, switch or current program behind.
    TexturePasses::FilterTextureProgram& program = TexturePasses::g_filterTextureProgram;
    // Parameters left set would still refer to this pass's texture at the program's next use.
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
        EXPECT_EQ(program.m_parameters[i].m_type, SHADER_PARAMETER_TYPE_UNSET) << program.m_parameters[i].m_name;
    EXPECT_FALSE(TexturePasses::g_useRgbaSwitch.m_enabled);
    EXPECT_EQ(RenderInterface::s_program, nullptr);

    // Nothing to dispatch: a single level, no slice, a slice past the array, no texture.
    MakeArray(1, 8, 1, TEXEL_FORMAT_RGBA8, 1);
    g_dispatches.clear();
    // In order: array 1 with its single level, no slice, slice 7 of an array that has 2, and array
    // 3, which this test does not make. Each has to return 0 without any dispatch.
    for (const UInt32 index : {1u << 16, Texture::NO_CACHE_INDEX, 7u, 3u << 16})
        EXPECT_EQ(m_system->FilterTexture(makeTexture(index, 256)), 0) << index;
    EXPECT_EQ(m_system->FilterTexture({}), 0);
    EXPECT_TRUE(g_dispatches.empty());
}

// Through real commits: the copy borrows the image's slice until the texture turns 16-bit and
// is renumbered into the half-float array, where the copy is generated and filtered down.
TEST_F(TexturingGL, CopyOnlyTextureAliasesAndRestoresItsSliceWhenSwitchedTo16Bit)
{
    const Texels image = Pattern(512, 2);
    const ObjectRef<Texture> source = makeTexture(Texture::NO_CACHE_INDEX, 512);
    source->m_imageData = std::malloc(image.size());
    std::memcpy(source->m_imageData, image.data(), image.size());
    const ObjectRef<Texture> copy = makeTexture(Texture::NO_CACHE_INDEX, 512);
    // Gives both textures slices of their own. The flag is then lowered by hand, so the next
    // update does not see a rebuild.
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    g_textureCacheRebuilt = false;
    const UInt32 sourceIndex = source->m_cacheIndex;
    const UInt32 ownIndex = copy->m_cacheIndex;
    ASSERT_NE(ownIndex, sourceIndex);

    GenerateTextureComponent* generator = m_system->createComponent<GenerateTextureComponent>(copy);
    ASSERT_NE(generator, nullptr);
    // With no snippet, no flip, and equal size and format, the copy would hold the same texels as
    // its source, so it can share the slice.
    generator->m_copiedTexture = source;
    update(copy);
    EXPECT_TRUE(g_dispatches.empty()) << "no GPU work";
    EXPECT_EQ(copy->m_cacheIndex, sourceIndex);

    // An 8-bit slice cannot stand in for a 16-bit texture, so the loan has to end and the texels
    // have to be generated.
    copy->m_bitsPerChannel = 16;
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    update(copy);
    const UInt32 halfArray = copy->m_cacheIndex >> 16;
    EXPECT_EQ(halfArray, Framework::Internal::GetTextureCacheArray(*copy.get())) << "its own slice, in the half-float array";
    // No entry means the system no longer holds an own slice to give back.
    EXPECT_EQ(m_system->m_aliasedTextures.find(copy->m_id), nullptr);
    EXPECT_EQ(CountDispatches("GenerateTexture"), 1u);
    EXPECT_EQ(CountDispatches("GenerateMip"), s_textureCache[halfArray].m_mipCount - 1);

    const std::vector<float> copied = ReadFloats(s_textureCache[halfArray], copy->m_cacheIndex & 0xFFFF, 0);
    float worst = 0.0f;
    for (size_t i = 0; i < image.size(); ++i)
        worst = std::max(worst, std::abs(copied[i] - image[i] / 255.0f));
    // Half floats between 0.5 and 1 lie 1/2048 apart, so storing one moves it by at most 1/4096.
    // The bound leaves room for the arithmetic of the copy.
    EXPECT_LE(worst, 1.0f / 1024.0f) << "the image's texels, to half-float precision";

    // Back to 8 bits the copy borrows again, from the renumbered image; releasing the system
    // gives its own slice back.
    g_textureCacheRebuilt = false;
    copy->m_bitsPerChannel = 8;
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    g_textureCacheRebuilt = false;
    // Read after the commit and before the update: the commit gave the copy a new slice of its
    // own, and the update replaces that index with the source's.
    const UInt32 renumbered = copy->m_cacheIndex;
    update(copy);
    EXPECT_EQ(copy->m_cacheIndex, source->m_cacheIndex);
    m_system->release();
    EXPECT_EQ(copy->m_cacheIndex, renumbered);
}

TEST_F(TexturingGL, ACachingGeneratorRunsOnceAndAgainAfterATextureCacheRebuild)
{
    const ObjectRef<Texture> texture = makeTexture(Texture::NO_CACHE_INDEX, 512);
    ASSERT_EQ(Scene::CommitToTextureCache(), 0);
    // The snippet's constant `Level` is 0.2, so the colour is (0.2, 0.25, 0.8, 1).
    ZorvaTest::TestGenerator fill("Level", 0.2f, "    color = vec4(Level, 0.25f, 1.0f - Level, 1.0f);\r\n");
    GenerateTextureComponent* generator = m_system->createComponent<GenerateTextureComponent>(texture);
    ASSERT_NE(generator, nullptr);
    generator->m_cacheTexels = true;
    generator->m_generators.pushBack(fill.slot());

    // True marks the frames that must generate. Frame 0 counts because nothing is cached yet, and
    // its commit is the one made above; frame 3 commits again.
    const bool rebuilds[] = {true, false, false, true, false};
    for (size_t frame = 0; frame < std::size(rebuilds); ++frame)
    {
        if (rebuilds[frame] && frame != 0)
        {
            ASSERT_EQ(Scene::CommitToTextureCache(), 0); // renumbers the slices and loses their texels
        }
        g_dispatches.clear();
        // The texture is queued on every frame, so a frame without dispatches shows that the cache
        // was used and not that the system had nothing to look at.
        update(texture);
        EXPECT_EQ(CountDispatches("GenerateTexture"), rebuilds[frame] ? 1u : 0u) << "frame " << frame;
        EXPECT_EQ(g_dispatches.empty(), !rebuilds[frame]) << "frame " << frame << ": a cached texture costs nothing";
        // Lowered once the frame is done; otherwise the next frame would count as a rebuild too.
        g_textureCacheRebuilt = false;
    }
    const Texels texels = ReadBytes(s_textureCache[texture->m_cacheIndex >> 16], texture->m_cacheIndex & 0xFFFF, 0);
    // 0.2 * 255 is 51, 0.25 * 255 is 63.75, and 0.8 * 255 is 204. They are read after frame 4,
    // which ran nothing, so the cached texels are still in place.
    EXPECT_NEAR(texels[0], 51, 1);
    EXPECT_NEAR(texels[1], 64, 1);
    EXPECT_NEAR(texels[2], 204, 1);
}

TEST_F(TexturingGL, GeneratorsChainInListOrderOnTheCopiedColour)
{
    // A single level, so no mip passes follow the generator.
    Texture2DArray& array = MakeArray(0, 64, 2, TEXEL_FORMAT_RGBA8, 1);
    const Texels image = Pattern(64, 3);
    Upload(array, 0, 0, image);
    const ObjectRef<Texture> source = makeTexture(0, 64);
    const ObjectRef<Texture> texture = makeTexture(1, 64);
    GenerateTextureComponent* generator = m_system->createComponent<GenerateTextureComponent>(texture);
    ASSERT_NE(generator, nullptr);
    generator->m_copiedTexture = source;
    // A flipped copy differs from its source, so it cannot borrow the slice and is written into
    // slice 1.
    generator->m_flipTexture = true;

    // Without snippets the pixel shader hands the colour on.
    update(texture);
    // Compared as a whole, line ends included: a change to the generated text has to be made here
    // too.
    EXPECT_EQ(generator->m_shaderSource, "vec4 main(in vec2 uv, inout vec4 color)\r\n{\r\n"
                                         "    vec3 uvw = vec3(uv, 0.5f);\r\n    return color;\r\n}\r\n");
    const Texels flipped = ReadBytes(array, 1, 0);
    // Row 0 of the copy is row 63 of the image, and so on. Whole rows must match byte for byte, as
    // a plain copy has nothing to round.
    for (UInt32 y = 0; y < 64; ++y)
        ASSERT_EQ(std::memcmp(&flipped[y * 64 * 4], &image[(63 - y) * 64 * 4], 64 * 4), 0) << "row " << y;

    // The first snippet halves red, an empty one is left out, the last adds its constant to red:
    // in the other order red would come out (image + 0.25) / 2.
    ZorvaTest::TestGenerator halve("Factor", 0.5f, "    color.x *= Factor;\r\n");
    Rendering::Shader empty;
    ZorvaTest::TestGenerator add("Offset", 0.25f);
    generator->m_generators.pushBack(halve.slot());
    // Functions are numbered by the snippets that are kept, not by list position, so the third
    // slot becomes _gen_1 and no _gen_2 may appear.
    generator->m_generators.pushBack({&empty, nullptr});
    generator->m_generators.pushBack(add.slot());
    generator->m_flipTexture = false;
    update(texture);
    const std::string& text = generator->m_shaderSource;
    EXPECT_NE(text.find("void _gen_0(in vec3 uvw, inout vec4 color)"), std::string::npos) << text;
    EXPECT_NE(text.find("void _gen_1(in vec3 uvw, inout vec4 color)"), std::string::npos) << text;
    EXPECT_EQ(text.find("_gen_2"), std::string::npos) << text;
    EXPECT_NE(text.find("    _gen_0(uvw, color);\r\n    _gen_1(uvw, color);\r\n    return color;\r\n}\r\n"),
              std::string::npos)
        << text;
    const Texels generated = ReadBytes(array, 1, 0);
    // Steps of 4 visit red alone. An image red of 100 gives 50 + 63.75 = 113.75, where the wrong
    // order would give 81.875.
    for (size_t i = 0; i < image.size(); i += 4)
        ASSERT_NEAR(generated[i], std::min(255.0f, image[i] * 0.5f + 0.25f * 255.0f), 1.0f) << i / 4;
}

// The texel at (x, y) of a read-back slice of edge `edge` against a colour, within what the
// codec's quantisation moves a solid colour.
void ExpectTexel(const Texels& texels, UInt32 edge, UInt32 x, UInt32 y, int r, int g, int b, const std::string& what)
{
    const unsigned char* p = &texels[(size_t(y) * edge + x) * 4];
    EXPECT_NEAR(p[0], r, 12) << what;
    EXPECT_NEAR(p[1], g, 12) << what;
    EXPECT_NEAR(p[2], b, 12) << what;
    // Alpha has no tolerance: the clip carries none, so it is filled in as opaque and never passes
    // through the codec.
    EXPECT_EQ(p[3], 255) << what;
}

// A clip's frames in the texture's slice, scaled from 64 to the slice's 128 texels: the frame of
// each time, flipped, through a snippet; then a file that does not play.
TEST_F(TexturingGL, VideoGeneratorUploadsTheFrameOfItsTimeOrThePlaceholder)
{
    ZorvaTest::TempFolder folder("video-texture");
    const std::string clip = (folder.path() / "clip.mp4").string();
    const std::string garbage = (folder.path() / "garbage.mp4").string();
    ASSERT_TRUE(ZorvaTest::WriteColourClip(clip, 64, 64, 12));
    std::FILE* file = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The file exists and can be read but holds no video, so the failure comes from its contents
    // and not from a missing path.
    std::fputs("not a video at all", file);
    std::fclose(file);
    // The path travels in the object's metadata. Each call makes a new Video object, so assigning
    // the result always changes what the generator refers to.
    const auto makeVideo = [&](const std::string& path) {
        const ObjectRef<Video> video = m_scene->createObject<Video>();
        ObjectMetadata metadata;
        metadata.set(METADATA_KEY_PATH, path.c_str());
        m_scene->setObjectMetadata(video, metadata);
        return video;
    };

    Texture2DArray& array = MakeArray(0, 128, 1, TEXEL_FORMAT_RGBA8, 8);
    const ObjectRef<Texture> texture = makeTexture(0, 128);
    GenerateVideoComponent* generator = m_system->createComponent<GenerateVideoComponent>(texture);
    ASSERT_NE(generator, nullptr);
    generator->m_video = makeVideo(clip);
    struct Step
    {
        double seconds;
        bool flip;
        int frame;
    };
    // 5.2 / 24 lies inside frame 5 and must not move on to 6. The clip has a key frame every 4, so
    // frame 5 needs decoding from frame 4, and the last step goes backwards in time.
    for (const Step& step : {Step{0.0, false, 0}, Step{5.2 / 24.0, false, 5}, Step{5.2 / 24.0, true, 5},
                             Step{2.0 / 24.0, false, 2}})
    {
        const std::string what = "frame " + std::to_string(step.frame) + (step.flip ? ", flipped" : "");
        generator->m_time = step.seconds;
        generator->m_flipTexture = step.flip;
        g_dispatches.clear();
        update(texture);
        // The frame is uploaded, already flipped where asked, so only the 7 mip passes of a
        // 128-texel slice remain for the GPU.
        EXPECT_EQ(CountDispatches("GenerateTexture"), 0u) << what << ": nothing to run on the frame";
        EXPECT_EQ(CountDispatches("GenerateMip"), 7u) << what;
        const Texels texels = ReadBytes(array, 0, 0);
        // Flipping exchanges the halves: frame 5 is magenta over blue, and blue over magenta when
        // flipped.
        const ZorvaTest::ClipRgb top = ZorvaTest::ClipColour(step.frame, !step.flip);
        const ZorvaTest::ClipRgb bottom = ZorvaTest::ClipColour(step.frame, step.flip);
        // Rows 20 and 108 lie well away from the border at row 64, where scaling mixes the two
        // colours.
        ExpectTexel(texels, 128, 64, 20, top.r, top.g, top.b, what + ", upper half");
        ExpectTexel(texels, 128, 64, 108, bottom.r, bottom.g, bottom.b, what + ", lower half");
    }

    // A snippet runs on the uploaded frame in place.
    ZorvaTest::TestGenerator halve("Factor", 0.5f, "    color.x *= Factor;\r\n");
    generator->m_generators.pushBack(halve.slot());
    generator->m_flipTexture = false;
    g_dispatches.clear();
    update(texture);
    EXPECT_EQ(CountDispatches("GenerateTexture"), 1u);
    // The last step left the time at frame 2, whose upper half is (30, 30, 230), so the expected
    // red is 15.
    const ZorvaTest::ClipRgb top = ZorvaTest::ClipColour(2, true);
    ExpectTexel(ReadBytes(array, 0, 0), 128, 64, 20, top.r / 2, top.g, top.b, "red halved");
    // Taken out so that the placeholder and the replayed frame below arrive unaltered.
    generator->m_generators.clear();

    // Reported once, naming the file; the placeholder's 64-texel checker meanwhile.
    ZorvaTest::LogCapture log;
    generator->m_video = makeVideo(garbage);
    // Several updates with the same video, to show that the failure is not reported on each one.
    for (int frame = 0; frame < 3; ++frame)
        update(texture);
    EXPECT_EQ(log.failureCount(), 1u);
    EXPECT_TRUE(log.contains("garbage.mp4")) << (log.messages().empty() ? "" : log.messages()[0]);
    EXPECT_TRUE(generator->showsPlaceholder());
    const Texels placeholder = ReadBytes(array, 0, 0);
    const int dark = GenerateVideoComponent::kPlaceholderDark, light = GenerateVideoComponent::kPlaceholderLight;
    // Squares of 64 texels: (10, 10) and (70, 70) lie on one diagonal and share the dark shade,
    // while (70, 10) is in the light square beside them.
    ExpectTexel(placeholder, 128, 10, 10, dark, dark, dark, "placeholder");
    ExpectTexel(placeholder, 128, 70, 10, light, light, light, "placeholder");
    ExpectTexel(placeholder, 128, 70, 70, dark, dark, dark, "placeholder");

    // Naming a playable video again plays it.
    generator->m_video = makeVideo(clip);
    update(texture);
    EXPECT_FALSE(generator->showsPlaceholder());
    // The time has not changed since the steps above, so frame 2 is expected again.
    ExpectTexel(ReadBytes(array, 0, 0), 128, 64, 20, top.r, top.g, top.b, "playing again");
}

// Every filter on known texels: the result read back against the same arithmetic on the CPU.
TEST_F(TexturingGL, FiltersBlendTheirColourIntoTheTexels)
{
    constexpr UInt32 kEdge = 64;
    Texture2DArray& array = MakeArray(0, kEdge, 4, TEXEL_FORMAT_RGBA8, 7);
    const Texels texels = Pattern(kEdge, 4);
    const Texels other = Pattern(kEdge, 5);
    Texels mask(size_t(kEdge) * kEdge * 4, 0);
    for (UInt32 y = 0; y < kEdge; ++y)
        for (UInt32 x = kEdge / 2; x < kEdge; ++x)
            mask[(size_t(y) * kEdge + x) * 4] = 255; // right half
    // Slice 0 is the filtered texture, 1 the second input and 2 the mask. Only the mask's red is
    // set, so the masked case also shows which channel is read.
    Upload(array, 1, 0, other);
    Upload(array, 2, 0, mask);
    const ObjectRef<Texture> texture = makeTexture(0, kEdge);
    const ObjectRef<Texture> otherTexture = makeTexture(1, kEdge);
    const ObjectRef<Texture> maskTexture = makeTexture(2, kEdge);

    using Expect = std::function<float(UInt32 x, UInt32 channel, float texel, float other)>;
    struct Case
    {
        const char* name;
        // Adds a configured filter to the texture and returns it, so the loop can destroy it
        // before the next case.
        std::function<TextureFilterBase*()> add;
        Expect expect; // per channel, in [0, 1]
    };
    const auto keep = [](UInt32, UInt32, float t, float) { return t; };
    const Case cases[] = {
        {"colour, multiply",
         [&] {
             ColorFilter* f = m_system->createComponent<ColorFilter>(texture);
             f->m_blendMode = 0;
             // The zero in alpha shows that this channel is multiplied as well: the expected alpha
             // is 0 everywhere.
             f->m_color = glm::vec4(0.5f, 1.0f, 0.25f, 0.0f);
             return f;
         },
         [](UInt32, UInt32 c, float t, float) { return t * glm::vec4(0.5f, 1.0f, 0.25f, 0.0f)[c]; }},
        {"colour, multiply through the mask, red and green only",
         [&] {
             ColorFilter* f = m_system->createComponent<ColorFilter>(texture);
             f->m_blendMode = 0;
             // One bit a channel from red upwards: 3 is red and green, and the 7 used further down
             // adds blue.
             f->m_blendChannels = 3;
             f->m_color = glm::vec4(0.5f);
             f->m_blendMask = maskTexture;
             return f;
         },
         [](UInt32 x, UInt32 c, float t, float) { return x >= kEdge / 2 && c < 2 ? 0.5f * t : t; }},
        {"gamma 2 on colour channels",
         [&] {
             GammaFilter* f = m_system->createComponent<GammaFilter>(texture);
             // A gamma of 2 squares the value, so 0.5 becomes 0.25.
             f->m_gamma = 2.0f;
             f->m_blendChannels = 7;
             return f;
         },
         [](UInt32, UInt32 c, float t, float) { return c < 3 ? t * t : t; }},
        {"blend, add at half amount",
         [&] {
             BlendFilter* f = m_system->createComponent<BlendFilter>(texture);
             f->m_blendMode = 2;
             // Half of the other texel is added and the sum stops at 1: 0.8 and 0.6 give 0.8 +
             // 0.3, clamped from 1.1.
             f->m_blendAmount = 0.5f;
             f->m_colorTexture = otherTexture;
             return f;
         },
         [](UInt32, UInt32, float t, float o) { return std::min(t + 0.5f * o, 1.0f); }},
        {"code with a parameter",
         [&] {
             CodeFilter* f = m_system->createComponent<CodeFilter>(texture);
             f->m_shaderSource = "vec4 main(vec2 uv, vec4 color)\n{\n    return vec4(Scale * (1.0 - color.xyz), color.w);\n}\n";
             // The list starts empty, so it has to grow before entry 0 is written. The source does
             // not declare `Scale`; the binding supplies it by that name.
             EXPECT_TRUE(f->m_bindings.grow(1));
             f->m_bindings.m_data[0].m_type = Procedurals::Internal::BINDING_NUMBER;
             f->m_bindings.m_data[0].m_value.m_number = 0.5f;
             std::strcpy(f->m_bindings.m_data[0].m_name, "Scale");
             return f;
         },
         [](UInt32, UInt32 c, float t, float) { return c < 3 ? 0.5f * (1.0f - t) : t; }},
        {"code that does not compile", // reported by the program cache; the texels stay
         [&] {
             CodeFilter* f = m_system->createComponent<CodeFilter>(texture);
             // The update must still return 0 and filter the mips; only the blend itself is left
             // out.
             f->m_shaderSource = "vec4 main(vec2 uv, vec4 color) { return undefinedName; }";
             return f;
         },
         keep},
        {"blur", [&] { return m_system->createComponent<BlurFilter>(texture); }, keep},
    };
    for (const Case& c : cases)
    {
        // Filters write in place, so each case starts from the original texels again.
        Upload(array, 0, 0, texels);
        TextureFilterBase* filter = c.add();
        ASSERT_NE(filter, nullptr) << c.name;
        ZorvaTest::LogCapture log;
        update(texture);
        const Texels actual = ReadBytes(array, 0, 0);
        Texels expected(texels.size());
        for (size_t i = 0; i < texels.size(); ++i)
        {
            // Byte 390 belongs to texel 97, which is column 33, and is its channel 2. The column
            // is all the expectations need, as the mask varies only in x.
            const UInt32 x = UInt32(i / 4 % kEdge), channel = UInt32(i % 4);
            const float value = c.expect(x, channel, texels[i] / 255.0f, other[i] / 255.0f);
            expected[i] = static_cast<unsigned char>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        }
        EXPECT_LE(MaxDifference(actual, expected), 1) << c.name;
        EXPECT_EQ(CountDispatches("GenerateMip"), 6u) << c.name << ": the mips follow every filter";
        // Emptied so that the next case counts its own passes. Destroying the filter keeps it from
        // running along with the next one.
        g_dispatches.clear();
        m_system->destroyComponent(filter);
    }
}

namespace
{
// Calls the library's sampling functions with given indices.
struct SampleProgram : ProgramDeclaration<SampleProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestTextureCacheSample";
    // The names must match the buffer blocks in the GLSL source below, since that is how the
    // parameters find them.
    ShaderParameterIndex IndexBuffer{this, "IndexBuffer"};
    ShaderParameterIndex ResultBuffer{this, "ResultBuffer", SHADER_PARAMETER_ACCESS_WRITE};
};
SampleProgram s_sampleProgram;
FW_DECLARE_KERNEL(SampleTextureCache, 1, 1, 1)

constexpr const char kSampleSource[] = R"(
#define FW_USE_TEXTURE_CACHE
#include "BuiltIns.glsl"
#include "Library/TextureCache.glsl"

layout(std430) readonly buffer IndexBuffer { uint indices[]; };
layout(std430) writeonly buffer ResultBuffer { vec4 results[]; };

_kernel void SampleTextureCache()
{
    uint i = gl_WorkGroupID.x;
    if (i >= uint(indices.length()) || 2u * i + 1u >= uint(results.length()))
        return;
    results[2u * i] = Sample(indices[i], vec2(0.5f));
    results[2u * i + 1u] = SampleGrad(indices[i], vec2(0.5f), vec2(0.0f), vec2(0.0f));
}
)";
} // namespace

TEST_F(TexturingGL, SamplingAnIndexThatNamesNoSliceGivesOpaqueBlack)
{
    ZorvaTest::LoadStageSource(s_sampleProgram.m_computeSource, kSampleSource);
    // Mipmapped and read through a trilinear sampler, as the scene's arrays are.
    Texture2DArray& array = MakeArray(0, 4, 2, TEXEL_FORMAT_RGBA8, 3);
    // White goes into the last slice on purpose: GL clamps a layer past the end to the last one,
    // so an unchecked index 2 would read white instead of black.
    Upload(array, 1, 0, Texels(4 * 4 * 4, 255));
    struct Case
    {
        const char* name;
        UInt32 index;
        glm::vec4 expected;
    };
    // The high half of the index picks the array: 5 << 16 is slice 0 of array 5, which is never
    // created here, and 20 << 16 lies past the end of the cache.
    const Case cases[] = {
        {"a slice", 1, glm::vec4(1.0f)},
        {"no texture (-1)", 0xFFFFFFFFu, {0, 0, 0, 1}},
        {"a slice past the array", 2, {0, 0, 0, 1}},
        {"an array that is not made", 5u << 16, {0, 0, 0, 1}},
        {"an array past the cache", 20u << 16, {0, 0, 0, 1}},
    };
    const UInt32 count = UInt32(std::size(cases));
    StorageBuffer<UInt32> indices;
    StorageBuffer<glm::vec4> results;
    ASSERT_EQ(indices.create(count, CPU_ACCESS_MODE_WRITE), 0);
    // Two results for each index: Sample writes entry 2 * i and SampleGrad entry 2 * i + 1.
    ASSERT_EQ(results.create(2 * count, CPU_ACCESS_MODE_READ), 0);
    for (UInt32 i = 0; i < count; ++i)
        static_cast<UInt32*>(indices.m_mappedData)[i] = cases[i].index;
    s_sampleProgram.setResource(s_sampleProgram.IndexBuffer, ShaderResourceAccess{&indices, nullptr, 0, 0, 0});
    s_sampleProgram.setResource(s_sampleProgram.ResultBuffer, ShaderResourceAccess{&results, nullptr, 0, 0, 0});
    // One group for each index, as the kernel takes its case from the group number. The wait is
    // needed before the mapped results are read.
    ASSERT_EQ(ZorvaTest::DispatchAndWait(s_sampleProgram, GetKernelSampleTextureCache(), count), 0);
    const auto* sampled = static_cast<const glm::vec4*>(results.m_mappedData);
    for (UInt32 i = 0; i < count; ++i)
        for (UInt32 form = 0; form < 2; ++form)
            EXPECT_EQ(sampled[2 * i + form], cases[i].expected) << cases[i].name << (form ? ", SampleGrad" : ", Sample");
    s_sampleProgram.reflect();
    // The program is static but the buffers are local to this test, so it must not stay current
    // after they are gone.
    RenderInterface::s_program = nullptr;
}
