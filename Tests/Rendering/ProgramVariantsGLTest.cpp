// Compiled variants of one program under switches whose ids share a bit of the enabled mask.

#include "Framework/Rendering/Buffer.h"
#include "Framework/Rendering/ContextSwitch.h"
#include "Framework/Rendering/Program.h"

#include "Support/AllSwitchesOff.h"
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

namespace ProgramVariantsGLTest
{
using namespace Framework;
using namespace Framework::Rendering;

struct VariantProgram : ProgramDeclaration<VariantProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestVariants";
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
};
VariantProgram s_variantProgram;
FW_DECLARE_KERNEL(WriteVariant, 1, 1, 1)

constexpr const char* kVariantSource = "layout(std430, binding = 0) buffer Output { uint outputWords[]; };\n"
                                       "_kernel void WriteVariant()\n"
                                       "{\n"
                                       "#if defined(ZT_VARIANT_HIGH)\n"
                                       "    outputWords[0] = 2u;\n"
                                       "#elif defined(ZT_VARIANT_LOW)\n"
                                       "    outputWords[0] = 1u;\n"
                                       "#else\n"
                                       "    outputWords[0] = 0u;\n"
                                       "#endif\n"
                                       "}\n";

TEST(ProgramVariants, SwitchesSixtyFourIdsApartCompileTheirOwnVariants)
{
    ZorvaTest::GetTestApplication();
    const ZorvaTest::AllSwitchesOff allOff;
    // Switches stay on the global list for the whole run, so these are made once and never freed;
    // fillers take the ids between the two until the second's id is the first's plus a multiple of 64.
    static ContextSwitch* const s_low = new ContextSwitch("ZT_VARIANT_LOW");
    static ContextSwitch* const s_high = [] {
        ContextSwitch* filler = nullptr;
        do
            filler = new ContextSwitch("ZT_VARIANT_FILLER");
        while (((filler->m_id + 1) & 63) != (s_low->m_id & 63));
        return new ContextSwitch("ZT_VARIANT_HIGH");
    }();
    ASSERT_EQ(s_high->m_id & 63, s_low->m_id & 63);
    ASSERT_GT(s_high->m_id, s_low->m_id);

    ZorvaTest::LoadStageSource(s_variantProgram.m_computeSource, kVariantSource);
    s_variantProgram.reflect();
    StorageBuffer<UInt32> output;
    ASSERT_EQ(output.create(4, CPU_ACCESS_MODE_READ), 0);
    const auto run = [&](ContextSwitch* enabled) {
        const ScopedContextSwitch on(enabled != nullptr ? *enabled : *s_low, enabled != nullptr);
        s_variantProgram.setResource(s_variantProgram.Output, ShaderResourceAccess{&output, nullptr, 0, 0, 0});
        EXPECT_EQ(ZorvaTest::DispatchAndWait(s_variantProgram, GetKernelWriteVariant()), 0);
        return static_cast<const UInt32*>(output.m_mappedData)[0];
    };
    // The low variant compiled first; the high one must not be handed its program.
    EXPECT_EQ(run(nullptr), 0u);
    EXPECT_EQ(run(s_low), 1u);
    EXPECT_EQ(run(s_high), 2u);
    EXPECT_EQ(run(s_low), 1u);
    RenderInterface::s_program = nullptr;
    RenderInterface::s_computePipelineState = nullptr;
}
} // namespace ProgramVariantsGLTest
