// The disocclusion mask on llvmpipe: refused masks, which pixels it marks, the switches and the
// render state around it.

#include "Framework/Denoising/Denoising.h"
#include "Framework/Denoising/DenoisingPrograms.h"

#include "Denoising/DenoisingGLFixture.h"
#include "Raytracing/RaytracingGLFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <algorithm>
#include <cmath>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Denoising;
namespace Programs = Framework::Denoising::Internal;
using ZorvaTest::LogCapture;

namespace
{
constexpr const char* kRefusedMessage =
    "The disocclusion mask must have the `R8' texel format and match the dimensions of the depth buffer";

class DisocclusionMask : public ZorvaTest::DenoisingGLFixture
{
protected:
    // The mask's texels, 0 or 1, rows from the bottom (other values show texels never written).
    static std::vector<float> MaskValues(const Texture2D& mask)
    {
        std::vector<float> values;
        for (const glm::vec4& texel : Read(mask))
            values.push_back(texel.r);
        return values;
    }

    // A box moved right by 20 pixels (it uncovers 40-60 x 30-60), one that appeared, sky along
    // the top, and surfaces turned in place at the bottom left (only a normal test marks those).
    ZorvaTest::Surfaces setMovedBoxScene()
    {
        const glm::vec2 boxMotion(20.0f / float(m_width), 0.0f);
        ZorvaTest::Surfaces previous = surfaces(10.0f);
        previous.fill(40, 30, 80, 60, 2.0f);
        ZorvaTest::Surfaces current = surfaces(10.0f);
        current.fill(60, 30, 100, 60, 2.0f, boxMotion);
        current.fill(120, 10, 140, 20, 1.0f);
        current.fill(0, 80, 160, 90, 0.0f);
        for (UInt32 y = 0; y < 20; ++y)
            for (UInt32 x = 0; x < 20; ++x)
                current.m_normal[current.at(x, y)] = glm::vec3(1.0f, 0.0f, 0.0f);
        setSurfaces(current, previous);
        return current;
    }

    // Where the depth-compared mask of that scene is set.
    static bool MovedBoxSceneMarks(UInt32 x, UInt32 y)
    {
        const bool uncovered = x >= 40 && x < 60 && y >= 30 && y < 60;
        const bool appeared = x >= 120 && x < 140 && y >= 10 && y < 20;
        return uncovered || appeared || y >= 80;
    }
};
} // namespace

// A mask that does not fit is refused before anything runs: code 2, no dispatch, and of the
// geometry buffer's images only the depth is marked as used.
TEST_F(DisocclusionMask, RefusesMasksThatDoNotFitTheDepthImage)
{
    struct Case
    {
        const char* name;
        UInt32 width, height;
        TexelFormat format;
        bool created;
    };
    const Case cases[] = {
        {"one pixel narrower", m_width - 1, m_height, TEXEL_FORMAT_R8, true},
        {"one pixel lower", m_width, m_height - 1, TEXEL_FORMAT_R8, true},
        {"R16F", m_width, m_height, TEXEL_FORMAT_R16F, true},
        {"never created", m_width, m_height, TEXEL_FORMAT_R8, false},
    };
    for (const Case& c : cases)
    {
        Texture2D mask;
        if (c.created)
        {
            ASSERT_EQ(mask.create(c.width, c.height, c.format), 0) << c.name;
        }
        for (Int32& usage : GeometryBuffer::s_bufferUsage)
            usage = 0;
        const UInt32 dispatches = RenderInterface::s_frameWork.m_dispatches;
        LogCapture log;
        EXPECT_EQ(WriteDisocclusionMask(mask), ERROR_CODE_INVALID_ARGUMENT) << c.name;
        EXPECT_TRUE(log.contains(kRefusedMessage)) << c.name;
        EXPECT_EQ(RenderInterface::s_frameWork.m_dispatches, dispatches) << c.name;
        for (UInt32 i = 0; i < GBUFFER_COUNT; ++i)
            EXPECT_EQ(GeometryBuffer::s_bufferUsage[i], i == GBUFFER_DEPTH ? 2 : 0) << c.name << ", image " << i;
    }
}

// A box moved 20 pixels right over a still background: its pixels follow their velocity to where
// it was and keep their history; the background it uncovered, a box that appeared from nowhere
// and the sky are marked. Normals are not compared: a surface that turned in place is kept.
TEST_F(DisocclusionMask, MarksWhatWasNotVisibleWhereItWas)
{
    const ZorvaTest::Surfaces current = setMovedBoxScene();
    Texture2D mask;
    ASSERT_EQ(mask.create(m_width, m_height, TEXEL_FORMAT_R8), 0);
    ASSERT_EQ(WriteDisocclusionMask(mask), 0);
    const std::vector<float> values = MaskValues(mask);
    size_t wrong = 0;
    for (UInt32 y = 0; y < m_height; ++y)
        for (UInt32 x = 0; x < m_width; ++x)
            if (values[current.at(x, y)] != (MovedBoxSceneMarks(x, y) ? 1.0f : 0.0f) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") reads " << values[current.at(x, y)];
    EXPECT_EQ(wrong, 0u);
}

// The GI denoiser's variant marks the same pixels (read as set from 0.5 up) and carries, in the
// byte's low bits, where nothing is drawn and which of the four neighbours (left, right, up,
// down) lie on the pixel's surface: here, those drawn at the same depth.
TEST_F(DisocclusionMask, TheGIDenoisersVariantCarriesTheSurfaceBits)
{
    const ZorvaTest::Surfaces current = setMovedBoxScene();
    Texture2D mask;
    ASSERT_EQ(mask.create(m_width, m_height, TEXEL_FORMAT_R8), 0);
    {
        const ScopedContextSwitch surfaceBits(Programs::g_surfaceBitsSwitch, true);
        ASSERT_EQ(WriteDisocclusionMask(mask), 0);
    }
    const std::vector<float> values = MaskValues(mask);
    const auto onSurface = [&](UInt32 x, UInt32 y, int dx, int dy) {
        const Int32 nx = Int32(x) + dx, ny = Int32(y) + dy;
        return nx >= 0 && ny >= 0 && nx < Int32(m_width) && ny < Int32(m_height) &&
               current.m_depth[current.at(UInt32(nx), UInt32(ny))] == current.m_depth[current.at(x, y)];
    };
    size_t wrong = 0;
    for (UInt32 y = 0; y < m_height; ++y)
        for (UInt32 x = 0; x < m_width; ++x)
        {
            const float value = values[current.at(x, y)];
            const UInt32 bits = UInt32(std::lround(value * 255.0f));
            UInt32 expected = MovedBoxSceneMarks(x, y) ? 0x80u : 0u;
            if (current.m_depth[current.at(x, y)] == 0.0f)
                expected |= 0x10u;
            else
                expected |= (onSurface(x, y, -1, 0) ? 1u : 0u) | (onSurface(x, y, 1, 0) ? 2u : 0u) |
                            (onSurface(x, y, 0, -1) ? 4u : 0u) | (onSurface(x, y, 0, 1) ? 8u : 0u);
            if ((bits != expected || (value >= 0.5f) != MovedBoxSceneMarks(x, y)) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") reads " << bits << ", expected " << expected;
        }
    EXPECT_EQ(wrong, 0u);
}

// The mask is written with normals not compared, and the switches come back as they were,
// USE_NORMALS on or off before the call; the mask's binding is dropped, the others stay; camera program and pipeline states are restored, also when the
// dispatch fails.
TEST_F(DisocclusionMask, LeavesSwitchesBindingsAndRenderStateAsFound)
{
    // Every surface turned in place: only a normal test would mark it.
    ZorvaTest::Surfaces turned = surfaces(5.0f);
    for (glm::vec3& normal : turned.m_normal)
        normal = glm::vec3(0.0f, 1.0f, 0.0f);
    setSurfaces(turned, surfaces(5.0f));
    Texture2D mask;
    ASSERT_EQ(mask.create(m_width, m_height, TEXEL_FORMAT_R8), 0);
    Programs::DisocclusionMaskProgram& program = Programs::g_disocclusionMaskProgram;
    for (const bool normalsBefore : {false, true})
    {
        Programs::g_useNormalsSwitch.m_enabled = normalsBefore;
        Fill(mask, glm::vec4(0.5f));
        ASSERT_EQ(WriteDisocclusionMask(mask), 0);
        const std::vector<float> values = MaskValues(mask);
        EXPECT_EQ(std::count(values.begin(), values.end(), 0.0f), std::ptrdiff_t(values.size()))
            << "normals compared with USE_NORMALS " << normalsBefore << " before the call";
        EXPECT_EQ(Programs::g_useNormalsSwitch.m_enabled, normalsBefore);
        EXPECT_FALSE(Programs::g_useDepthSwitch.m_enabled);
        EXPECT_EQ(program.m_parameters[program.RWDisocclusionMask].m_type, SHADER_PARAMETER_TYPE_UNSET);
        EXPECT_EQ(program.m_parameters[program.DepthBuffer].m_type, SHADER_PARAMETER_TYPE_RESOURCE);
        EXPECT_EQ(RenderInterface::s_program, nullptr);
        EXPECT_EQ(RenderInterface::s_computePipelineState, nullptr);
    }
    Programs::g_useNormalsSwitch.m_enabled = false;

    Program* const outerProgram = &Programs::g_colorNeighborhoodProgram;
    RenderInterface::s_program = outerProgram;
    {
        const ScopedContextSwitch breakEntry(ZorvaTest::g_breakEntrySwitch, true);
        LogCapture log;
        EXPECT_NE(WriteDisocclusionMask(mask), 0);
        EXPECT_TRUE(log.contains("`RenderInterface::Dispatch( writeDisocclusionMaskKernel.calculateNumGroupsX("
                                 "disocclusionMask.getWidth()), writeDisocclusionMaskKernel.calculateNumGroupsY("
                                 "disocclusionMask.getHeight()), 1)' failed"));
    }
    EXPECT_FALSE(Programs::g_useDepthSwitch.m_enabled);
    EXPECT_FALSE(Programs::g_useNormalsSwitch.m_enabled);
    EXPECT_EQ(RenderInterface::s_program, outerProgram);
    EXPECT_EQ(RenderInterface::s_computePipelineState, nullptr);
    RenderInterface::s_program = nullptr;
    program.reflect();
}

// Every kernel of the denoisers compiles and links within llvmpipe's limits, the mask in each of
// its four variants, the history denoisers' blur in its variant too.
TEST_F(DisocclusionMask, EveryDenoisingKernelCompiles)
{
    using namespace Programs;
    struct Entry
    {
        Program* program;
        Kernel* kernel;
    };
    const Entry entries[] = {
        {&g_denoiseDiffuseProgram, GetKernelDiffuseClear()},     {&g_denoiseDiffuseProgram, GetKernelDiffuseReproject()},
        {&g_denoiseDiffuseProgram, GetKernelDiffuseReprojectMotion()},
        {&g_denoiseSpecularProgram, GetKernelSpecularReprojectMotion()},
        {&g_denoiseDiffuseProgram, GetKernelDiffuseFilter()},    {&g_denoiseDiffuseProgram, GetKernelDiffuseBlend()},
        {&g_denoiseSpecularProgram, GetKernelSpecularClear()},   {&g_denoiseSpecularProgram, GetKernelSpecularReproject()},
        {&g_denoiseSpecularProgram, GetKernelSpecularFilter()},  {&g_denoiseSpecularProgram, GetKernelSpecularBlend()},
        {&g_giDenoiseProgram, GetKernelInitGIDenoiser()},        {&g_giDenoiseProgram, GetKernelReprojectGI()},
        {&g_giDenoiseProgram, GetKernelBlurGITile()},            {&g_giDenoiseProgram, GetKernelCopyGITile()},
    };
    LogCapture log;
    for (const Entry& entry : entries)
        EXPECT_NE(entry.program->getCompiledComputeProgram(entry.kernel).m_program, 0u)
            << entry.program->m_name << " " << entry.kernel->m_name;
    {
        // The blur's variant reads the inverse depths and surfaces that the reprojection writes.
        const ScopedContextSwitch surfaceImage(g_surfaceImageSwitch, true);
        EXPECT_NE(g_denoiseDiffuseProgram.getCompiledComputeProgram(GetKernelDiffuseFilter()).m_program, 0u);
        EXPECT_NE(g_denoiseSpecularProgram.getCompiledComputeProgram(GetKernelSpecularFilter()).m_program, 0u);
        // Its last line blends into the target as well.
        const ScopedContextSwitch blend(g_blendSwitch, true);
        EXPECT_NE(g_denoiseDiffuseProgram.getCompiledComputeProgram(GetKernelDiffuseFilter()).m_program, 0u);
        EXPECT_NE(g_denoiseSpecularProgram.getCompiledComputeProgram(GetKernelSpecularFilter()).m_program, 0u);
    }
    for (UInt32 variant = 0; variant < 4; ++variant)
    {
        const ScopedContextSwitch useDepth(g_useDepthSwitch, (variant & 1) != 0);
        const ScopedContextSwitch useNormals(g_useNormalsSwitch, (variant & 2) != 0);
        EXPECT_NE(g_disocclusionMaskProgram.getCompiledComputeProgram(GetKernelWriteDisocclusionMask()).m_program, 0u)
            << "variant " << variant;
    }
    EXPECT_EQ(log.failureCount(), 0u) << testing::PrintToString(log.messages());
}
