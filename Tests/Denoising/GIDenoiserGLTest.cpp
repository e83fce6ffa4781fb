// The GI denoiser on llvmpipe: its checks in order, its resources, its tile lists and bindings.

#include "Framework/Denoising/DenoisingPrograms.h"
#include "Framework/Denoising/GIDenoiser.h"

#include "Denoising/DenoisingGLFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <algorithm>
#include <set>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Denoising;
namespace Programs = Framework::Denoising::Internal;
using ZorvaTest::LogCapture;

namespace
{
class GIDenoiserGL : public ZorvaTest::DenoisingGLFixture
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(m_denoiser.destroy(), 0);
        m_input.destroy();
        DenoisingGLFixture::TearDown();
    }

    // An input of the geometry buffer's size, filled, and the still surfaces of a plane.
    void prepare(const glm::vec4& value = glm::vec4(0.3f))
    {
        setSurfaces(surfaces(5.0f));
        CreateTexture(m_input, m_width, m_height, TEXEL_FORMAT_RGBA16F);
        Fill(m_input, value);
    }

    Texture2D& output() { return GeometryBuffer::s_buffers[GBUFFER_DIFFUSE]; }

    // The listed tiles, blur list first, as (x, y, blurred); checks the counter against the lists.
    struct ListedTile
    {
        UInt32 x, y;
        bool blurred;
    };
    std::vector<ListedTile> listedTiles() const
    {
        const UInt32 tileCount = GIDenoiser::GetTileCount(m_width, m_height);
        const UInt32 blurCount = ZorvaTest::ReadBackBuffer<UInt32>(m_denoiser.m_blurSampleCountBuffer)[0];
        EXPECT_LE(blurCount, tileCount);
        const std::vector<UInt32> blur = ZorvaTest::ReadBackBuffer<UInt32>(m_denoiser.m_blurTileBuffer);
        const std::vector<UInt32> copy = ZorvaTest::ReadBackBuffer<UInt32>(m_denoiser.m_copyTileBuffer);
        std::vector<ListedTile> tiles;
        for (UInt32 i = 0; i < tileCount; ++i)
        {
            const UInt32 word = i < blurCount ? blur[i] : copy[i - blurCount];
            tiles.push_back({word & 0xFFFFu, word >> 16, i < blurCount});
        }
        return tiles;
    }

    // Every tile of the grid listed exactly once.
    void expectEveryTileListedOnce(const std::vector<ListedTile>& tiles) const
    {
        const UInt32 tilesX = (m_width + 15) / 16, tilesY = (m_height + 15) / 16;
        std::set<std::pair<UInt32, UInt32>> seen;
        for (const ListedTile& tile : tiles)
        {
            EXPECT_LT(tile.x, tilesX);
            EXPECT_LT(tile.y, tilesY);
            EXPECT_TRUE(seen.insert({tile.x, tile.y}).second) << "tile (" << tile.x << ", " << tile.y << ") listed twice";
        }
        EXPECT_EQ(seen.size(), size_t(tilesX) * tilesY);
    }

    GIDenoiser m_denoiser;
    Texture2D m_input;
};
} // namespace

// Each refusal comes before any work, with its code and message, in the order the checks run;
// the render state is as before.
TEST_F(GIDenoiserGL, ApplyRefusesInOrder)
{
    prepare();
    Texture2D empty, smallInput, smallOutput, wideInput;
    CreateTexture(wideInput, m_width, m_height, TEXEL_FORMAT_RGBA32F);
    CreateTexture(smallInput, 80, 45, TEXEL_FORMAT_RGBA16F);
    CreateTexture(smallOutput, 80, 45, TEXEL_FORMAT_RGBA16F);
    struct Case
    {
        const char* name;
        bool created;
        Texture2D* input;
        Texture2D* output;
        ErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        {"before create", false, &m_input, &output(), ERROR_CODE_NOT_INITIALIZED,
         "The global illumination filter was not created properly"},
        {"no input", true, &empty, &output(), ERROR_CODE_INVALID_ARGUMENT,
         "The input and/or output buffer was not created properly; cannot filter"},
        {"no output", true, &m_input, &empty, ERROR_CODE_INVALID_ARGUMENT,
         "The input and/or output buffer was not created properly; cannot filter"},
        {"an input of another format", true, &wideInput, &output(), ERROR_CODE_INVALID_ARGUMENT,
         "The input and output buffer of the global illumination filter must be RGBA16F"},
        {"input and output differ", true, &smallInput, &output(), ERROR_CODE_INVALID_OPERATION,
         "The sizes of the input and output buffer must match for the global illumination filter"},
        {"not the geometry buffer's size", true, &smallInput, &smallOutput, ERROR_CODE_INVALID_OPERATION,
         "The size of the buffers for the global illumination filter must match that of the geometry buffer"},
    };
    for (const Case& c : cases)
    {
        if (c.created && m_denoiser.m_historyBuffer.m_handle == 0)
        {
            ASSERT_EQ(m_denoiser.create(), 0);
        }
        const UInt32 dispatches = RenderInterface::s_frameWork.m_dispatches;
        LogCapture log;
        EXPECT_EQ(m_denoiser.apply(*c.input, *c.output), c.code) << c.name;
        ASSERT_EQ(log.reports().size(), 1u) << c.name << ": " << testing::PrintToString(log.messages());
        EXPECT_EQ(log.reports()[0].message, c.message) << c.name;
        EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches, dispatches) << c.name;
        EXPECT_EQ(RenderInterface::s_program, nullptr) << c.name;
    }
    smallInput.destroy();
    smallOutput.destroy();
    wideInput.destroy();
}

// A render-size change without create would have the kernels read the history and lists past
// their ends: refused with code 3 until create runs again.
TEST_F(GIDenoiserGL, ApplyRefusesAHistoryOfAnEarlierSize)
{
    prepare();
    ASSERT_EQ(m_denoiser.create(), 0);
    ASSERT_EQ(m_denoiser.apply(m_input, output()), 0);
    NextFrame();
    ASSERT_EQ(GeometryBuffer::CreateBuffers(61, 37), 0);
    m_width = 61;
    m_height = 37;
    m_input.destroy();
    prepare();
    {
        LogCapture log;
        EXPECT_EQ(m_denoiser.apply(m_input, output()), ERROR_CODE_INVALID_OPERATION);
        EXPECT_TRUE(log.contains("create it again"));
    }
    ASSERT_EQ(m_denoiser.create(), 0);
    EXPECT_EQ(m_denoiser.apply(m_input, output()), 0);
}

// create sizes the lists by the 16 x 16 tiles, apply runs six dispatches (the mask, the
// reprojection, the classification, the two blur passes and one copy into all three of the copy
// tiles' targets), leaves no binding, gives its scratch
// textures back and fills the output; destroy frees everything, a second time nothing.
TEST_F(GIDenoiserGL, AppliesCleanlyAndDestroysTwice)
{
    EXPECT_EQ(m_denoiser.destroy(), 0) << "never created";
    prepare(glm::vec4(0.3f, 0.2f, 0.1f, 1.0f));
    ASSERT_EQ(m_denoiser.create(), 0);
    const UInt32 tileCount = GIDenoiser::GetTileCount(m_width, m_height);
    EXPECT_EQ(tileCount, 60u);
    EXPECT_EQ(m_denoiser.m_blurTileBuffer.getCapacity(), tileCount);
    EXPECT_EQ(m_denoiser.m_copyTileBuffer.getCapacity(), tileCount);
    EXPECT_EQ(m_denoiser.getMemoryUsage(), UInt64(m_width) * m_height * 8 + 2 * tileCount * 4 + 4);

    Fill(output(), glm::vec4(-1.0f));
    const UInt32 dispatches = RenderInterface::s_frameWork.m_dispatches;
    ASSERT_EQ(m_denoiser.apply(m_input, output()), 0);
    EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches - dispatches, 6u);
    Programs::GIDenoiseProgram& program = Programs::g_giDenoiseProgram;
    for (UInt32 i = 0; i < program.m_parameterCount; ++i)
        EXPECT_EQ(program.m_parameters[i].m_type, SHADER_PARAMETER_TYPE_UNSET) << program.m_parameters[i].m_name;
    EXPECT_FALSE(ScratchTexturesInUse());
    EXPECT_EQ(RenderInterface::s_program, nullptr);
    for (const glm::vec4& texel : Read(output()))
        ASSERT_NEAR(texel.r, 0.3f, 1e-3f) << "every pixel written, a flat input kept";
    expectEveryTileListedOnce(listedTiles());

    EXPECT_EQ(m_denoiser.destroy(), 0);
    EXPECT_EQ(m_denoiser.m_historyBuffer.m_handle, 0u);
    EXPECT_EQ(m_denoiser.getMemoryUsage(), 0u);
    EXPECT_EQ(m_denoiser.destroy(), 0);
}

// Without scratch textures the disocclusion mask (E) is empty: the pass ends there with code 2
// after a warning per texture, before any dispatch.
TEST_F(GIDenoiserGL, ARefusedMaskEndsThePass)
{
    prepare();
    ASSERT_EQ(m_denoiser.create(), 0);
    TextureCache::Destroy();
    const UInt32 dispatches = RenderInterface::s_frameWork.m_dispatches;
    {
        LogCapture log;
        EXPECT_EQ(m_denoiser.apply(m_input, output()), ERROR_CODE_INVALID_ARGUMENT);
        EXPECT_TRUE(log.contains("Unable to dispense scratch texture of type `Rendering::Texture2D', dimensions "
                                 "160x90x1, and format `R8'"));
        EXPECT_TRUE(log.contains("`WriteDisocclusionMask(*disocclusionMask)' failed"));
    }
    EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches, dispatches);
    ASSERT_EQ(TextureCache::Create(), 0);
}

// A 17 x 17 geometry buffer has 2 x 2 tiles, each listed once.
TEST_F(GIDenoiserGL, SeventeenPixelsMakeFourTiles)
{
    NextFrame();
    ASSERT_EQ(GeometryBuffer::CreateBuffers(17, 17), 0);
    m_width = m_height = 17;
    prepare();
    ASSERT_EQ(m_denoiser.create(), 0);
    EXPECT_EQ(m_denoiser.m_blurTileBuffer.getCapacity(), 4u);
    ASSERT_EQ(m_denoiser.apply(m_input, output()), 0);
    expectEveryTileListedOnce(listedTiles());
}

// At the player's size: 8160 tiles, direct grids of 120 x 68 groups (1080 / 16 rounded up), the
// mask written to its last row and column, and every tile listed once by the classification.
TEST_F(GIDenoiserGL, AtFullHDEveryTileIsListed)
{
    NextFrame();
    ASSERT_EQ(GeometryBuffer::CreateBuffers(1920, 1080), 0);
    m_width = 1920;
    m_height = 1080;
    prepare();
    ASSERT_EQ(m_denoiser.create(), 0);
    EXPECT_EQ(m_denoiser.m_blurTileBuffer.getCapacity(), 8160u);
    for (Kernel* kernel : {Programs::GetKernelWriteDisocclusionMask(), Programs::GetKernelReprojectGI(),
                           Programs::GetKernelInitGIDenoiser()})
    {
        EXPECT_EQ(kernel->calculateNumGroupsX(m_width), 120u) << kernel->m_name;
        EXPECT_EQ(kernel->calculateNumGroupsY(m_height), 68u) << kernel->m_name;
    }

    Texture2D mask;
    CreateTexture(mask, m_width, m_height, TEXEL_FORMAT_R8);
    Fill(mask, glm::vec4(0.5f));
    ASSERT_EQ(WriteDisocclusionMask(mask), 0);
    const std::vector<glm::vec4> values = Read(mask);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](const glm::vec4& v) { return v.r == 0.0f || v.r == 1.0f; }))
        << "a texel left unwritten";
    mask.destroy();

    ASSERT_EQ(m_denoiser.apply(m_input, output()), 0);
    expectEveryTileListedOnce(listedTiles());
}

// Noise on the left half of a plane, a flat light on the right: the tiles whose pixels and their
// neighbours are all noise-free go through the copy list only and keep the input as it is; the
// tiles with noise, and the column beside them that the noise reaches, are blurred.
TEST_F(GIDenoiserGL, ANoiseFreeHalfIsOnlyCopied)
{
    prepare();
    ASSERT_EQ(m_denoiser.create(), 0);
    ZorvaTest::Noise noise(99);
    const UInt32 half = m_width / 2; // 80: five tiles
    for (int frame = 0; frame < 3; ++frame)
    {
        std::vector<glm::vec4> input(size_t(m_width) * m_height, glm::vec4(0.3f, 0.3f, 0.3f, 1.0f));
        for (UInt32 y = 0; y < m_height; ++y)
            for (UInt32 x = 0; x < half; ++x)
                input[size_t(y) * m_width + x] = glm::vec4(glm::vec3(std::max(0.5f + 0.2f * noise.gaussian(), 0.0f)), 1.0f);
        Write(m_input, input);
        ASSERT_EQ(m_denoiser.apply(m_input, output()), 0);

        const std::vector<ListedTile> tiles = listedTiles();
        expectEveryTileListedOnce(tiles);
        for (const ListedTile& tile : tiles)
            EXPECT_EQ(tile.blurred, tile.x * 16 < half + 16) << "frame " << frame << ", tile (" << tile.x << ", " << tile.y << ")";
        const std::vector<glm::vec4> result = Read(output()), written = Read(m_input);
        for (UInt32 y = 0; y < m_height; ++y)
            for (UInt32 x = half + 16; x < m_width; ++x)
                ASSERT_EQ(result[size_t(y) * m_width + x], written[size_t(y) * m_width + x]) << x << ", " << y;
        NextFrame();
    }
}

// The blur and copy kernels trust nothing they read from the lists: groups past the lists' ends, a
// counter past them, a tile off the grid and a word of all ones are passed over, and only the one
// valid listed tile is written (a copy of the input: its blur radius is 0).
TEST_F(GIDenoiserGL, TileKernelsBoundWhatTheyReadFromTheLists)
{
    prepare(glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    ASSERT_EQ(m_denoiser.create(), 0);
    Texture2D mask;
    CreateTexture(mask, m_width, m_height, TEXEL_FORMAT_R16F);
    Fill(mask, glm::vec4(0.0f)); // radius 0: the blur kernel copies too
    Fill(output(), glm::vec4(-1.0f));
    const UInt32 tileCount = GIDenoiser::GetTileCount(m_width, m_height);
    std::vector<UInt32> tiles(tileCount, 0xFFFFFFFFu);
    tiles[0] = 1u | (2u << 16);          // tile (1, 2)
    tiles[1] = 200u | (200u << 16);      // off the grid
    ASSERT_EQ(m_denoiser.m_blurTileBuffer.create(tileCount, CPU_ACCESS_MODE_NONE, tiles.data()), 0);
    ASSERT_EQ(m_denoiser.m_copyTileBuffer.create(tileCount, CPU_ACCESS_MODE_NONE, tiles.data()), 0);
    const UInt32 counter = 1000000u;     // far past both lists
    ASSERT_EQ(m_denoiser.m_blurSampleCountBuffer.create(1, CPU_ACCESS_MODE_NONE, &counter), 0);

    Programs::GIDenoiseProgram& program = Programs::g_giDenoiseProgram;
    RenderInterface::s_program = &program;
    program.setResource(program.ColorBuffer, Programs::View(m_input));
    program.setResource(program.RWColorBuffer, Programs::View(output()));
    program.setResource(program.RWHistoryBuffer, Programs::View(m_denoiser.m_historyBuffer));
    program.setResource(program.RWOutputBuffer, Programs::View(output()));
    program.setResource(program.BlurMaskBuffer, Programs::View(mask));
    program.setResource(program.BlurTileBuffer, Programs::Whole(m_denoiser.m_blurTileBuffer));
    program.setResource(program.CopyTileBuffer, Programs::Whole(m_denoiser.m_copyTileBuffer));
    program.setResource(program.BlurSampleCountBuffer, Programs::Whole(m_denoiser.m_blurSampleCountBuffer));
    program.setResource(program.DepthBuffer, Programs::View(GeometryBuffer::Get(GBUFFER_DEPTH)));
    program.setResource(program.NormalBuffer, Programs::View(GeometryBuffer::Get(GBUFFER_NORMAL)));
    Programs::SetValue(program, program.BufferDimensions,
                       glm::vec4(float(m_width), float(m_height), 1.0f / float(m_width), 1.0f / float(m_height)));
    Programs::SetValue(program, program.BlurDirection, glm::ivec2(0, 1));
    for (Kernel* kernel : {Programs::GetKernelBlurGITile(), Programs::GetKernelCopyGITile()})
    {
        RenderInterface::s_computePipelineState = kernel->m_computePipelineState;
        ASSERT_EQ(RenderInterface::Dispatch(2 * tileCount, 1, 1), 0) << kernel->m_name; // groups past the lists' ends
    }
    program.reflect();
    RenderInterface::s_program = nullptr;
    RenderInterface::s_computePipelineState = nullptr;

    const std::vector<glm::vec4> result = Read(output());
    for (UInt32 y = 0; y < m_height; ++y)
        for (UInt32 x = 0; x < m_width; ++x)
        {
            const bool listed = x / 16 == 1 && y / 16 == 2;
            ASSERT_EQ(result[size_t(y) * m_width + x].r, listed ? 0.25f : -1.0f) << x << ", " << y;
        }
    mask.destroy();
}

// The second blur's taps reach up to 8 rows into the tiles above and below, copied tiles too: what
// they read there is this frame's input, whatever the scratch colour images held before. Noise on
// the first 28 rows blurs the top two tile rows (the flat row 28 too, beside the noise), and the
// third, flat, is copied: the last noisy rows' taps reach into it. The output is the same
// whichever plausible stale values the scratch images start with.
TEST_F(GIDenoiserGL, TheSecondBlurReadsOnlyThisFramesColumnsAcrossTiles)
{
    prepare();
    ZorvaTest::Noise noise(7);
    std::vector<glm::vec4> input(size_t(m_width) * m_height, glm::vec4(0.3f, 0.3f, 0.3f, 1.0f));
    for (UInt32 y = 0; y < 28; ++y)
        for (UInt32 x = 0; x < m_width; ++x)
            input[size_t(y) * m_width + x] = glm::vec4(glm::vec3(std::max(0.3f + 0.15f * noise.gaussian(), 0.0f)), 1.0f);
    Write(m_input, input);

    std::vector<glm::vec4> outputs[2];
    const float stale[2] = {0.28f, 0.32f};
    for (int run = 0; run < 2; ++run)
    {
        {
            // Last released, first out: these become the denoiser's two colour images.
            const ScratchTexture<Texture2D> a = DispenseScratchTexture<Texture2D>(m_width, m_height, TEXEL_FORMAT_RGBA16F);
            const ScratchTexture<Texture2D> b = DispenseScratchTexture<Texture2D>(m_width, m_height, TEXEL_FORMAT_RGBA16F);
            ASSERT_TRUE(a.isValid() && b.isValid());
            Fill(*a, glm::vec4(stale[run], stale[run], stale[run], 1.0f));
            Fill(*b, glm::vec4(stale[run], stale[run], stale[run], 1.0f));
        }
        ASSERT_EQ(m_denoiser.create(), 0); // a history of nothing for both runs
        ASSERT_EQ(m_denoiser.apply(m_input, output()), 0);
        outputs[run] = Read(output());
        const std::vector<ListedTile> tiles = listedTiles();
        EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [](const ListedTile& t) { return t.blurred && t.y == 1; }));
        EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [](const ListedTile& t) { return !t.blurred && t.y == 2; }));
    }
    for (size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_EQ(outputs[0][i], outputs[1][i]) << "pixel " << i % m_width << ", " << i / m_width;
}
