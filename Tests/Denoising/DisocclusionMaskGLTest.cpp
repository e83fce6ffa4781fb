// The disocclusion mask on llvmpipe: refused masks, which pixels it marks, the switches and the
// render state around it.

#include "Framework/Denoising/Denoising.h"
#include "Framework/Denoising/DenoisingPrograms.h"

#include "Denoising/DenoisingGLFixture.h"
#include "Raytracing/RaytracingGLFixture.h"
#include "Support/LogCapture.h"
#include "Support/ReadBack.h"

#include <algorithm>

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
    const glm::vec2 boxMotion(20.0f / float(m_width), 0.0f);
    ZorvaTest::Surfaces previous = surfaces(10.0f);
    previous.fill(40, 30, 80, 60, 2.0f);
    ZorvaTest::Surfaces current = surfaces(10.0f);
    current.fill(60, 30, 100, 60, 2.0f, boxMotion);  // moved
    current.fill(120, 10, 140, 20, 1.0f);            // appeared
    current.fill(0, 80, 160, 90, 0.0f);              // sky along the top
    for (UInt32 y = 0; y < 20; ++y)                  // turned in place, bottom left
        for (UInt32 x = 0; x < 20; ++x)
            current.m_normal[current.at(x, y)] = glm::vec3(1.0f, 0.0f, 0.0f);
    setSurfaces(current, previous);

    Texture2D mask;
    ASSERT_EQ(mask.create(m_width, m_height, TEXEL_FORMAT_R8), 0);
    ASSERT_EQ(WriteDisocclusionMask(mask), 0);
    const std::vector<float> values = MaskValues(mask);
    auto expected = [&](UInt32 x, UInt32 y) {
        const bool uncovered = x >= 40 && x < 60 && y >= 30 && y < 60;
        const bool appeared = x >= 120 && x < 140 && y >= 10 && y < 20;
        return uncovered || appeared || y >= 80 ? 1.0f : 0.0f;
    };
    size_t wrong = 0;
    for (UInt32 y = 0; y < m_height; ++y)
        for (UInt32 x = 0; x < m_width; ++x)
            if (values[current.at(x, y)] != expected(x, y) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") reads " << values[current.at(x, y)];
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
