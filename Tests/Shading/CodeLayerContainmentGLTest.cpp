// A code layer whose text does not compile, with the render passes' program there to compile it:
// the material keeps what worked, the failure is told once, and mended code comes back.

#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/RenderPass.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Shading/MaterialComponents.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/LogCapture.h"
#include "ShadingTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Shading;
using ZorvaTest::AddLayer;
using ZorvaTest::MaterialShaderText;

namespace
{
// The factor tells the snippets apart: neither "*= 0.5" nor "*= 0.25" is contained in the other,
// so finding one of them in a material's text shows which snippet is installed.
constexpr const char kHalf[] = "void main(Surface surface, inout Material material) { material.m_albedo *= 0.5; }";
constexpr const char kQuarter[] =
    "void main(Surface surface, inout Material material) { material.m_albedo *= 0.25; }";
// The snippet is well formed but for the undeclared name, and that name comes back in the compile
// error the first test looks for.
constexpr const char kBroken[] =
    "void main(Surface surface, inout Material material) { material.m_albedo *= missing; }";

class CodeLayerContainmentGL : public ZorvaTest::ShadingFixture
{
protected:
    // A failed ASSERT leaves SetUp at once; GoogleTest then skips the test body but still calls
    // TearDown.
    void SetUp() override
    {
        ZorvaTest::ShadingFixture::SetUp();
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 16, 1 << 16), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(16, 16), 0);
        ASSERT_TRUE(RenderPass::s_renderPassesCreated);
    }

    // The base fixture goes first, while rendering is still up, and the rest is undone in the
    // reverse order of SetUp. EXPECT is used so that one failed step does not keep the later ones
    // from running.
    void TearDown() override
    {
        ZorvaTest::ShadingFixture::TearDown();
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    // The name given here is the one that failure reports quote. ASSERT needs a function returning
    // void, so a missing layer is recorded with EXPECT and null is returned.
    CodeMaterialComponent* addCode(const ObjectRef<Material>& material, const char* source, const char* name)
    {
        auto* code = AddLayer<CodeMaterialComponent>(*m_system, material);
        EXPECT_NE(code, nullptr);
        if (code != nullptr)
        {
            code->m_shaderSource = source;
            code->m_nodeName = name;
        }
        return code;
    }

    // Counts reports and not occurrences: a failure that holds the fragment twice adds one, and a
    // message that is no failure adds nothing.
    static size_t CountReports(const ZorvaTest::LogCapture& log, const std::string& fragment)
    {
        size_t count = 0;
        for (const ZorvaTest::CapturedReport& report : log.reports())
            count += report.isFailure && report.message.find(fragment) != std::string::npos ? 1 : 0;
        return count;
    }
};
} // namespace

TEST_F(CodeLayerContainmentGL, BrokenCodeKeepsTheLastShaderIsToldOnceAndMendedCodeComesBack)
{
    const ObjectRef<Material> material = createMaterial();
    AddLayer<ColorMaterialComponent>(*m_system, material)->m_color = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    CodeMaterialComponent* code = addCode(material, kHalf, "Dimmer");
    ASSERT_EQ(update(), 0);
    // Kept as a string of its own, so later updates can be compared with the text that worked.
    const std::string working = MaterialShaderText(material->m_id);
    ASSERT_NE(working.find("*= 0.5"), std::string::npos) << working;

    // Capturing starts after the good update, so the counts below cover just the broken and mended
    // frames.
    ZorvaTest::LogCapture log;
    code->m_shaderSource = kBroken;
    // Three frames with the same broken text: one would not show that the failure is not reported
    // anew on each update.
    for (int frame = 0; frame < 3; ++frame)
    {
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(MaterialShaderText(material->m_id), working) << "frame " << frame;
    }
    // With one failure in total, both fragments below must stand in that same report: the engine's
    // summary and the compiler's message. The wording of the latter depends on the GL
    // implementation.
    EXPECT_EQ(log.failureCount(), 1u);
    EXPECT_EQ(CountReports(log, "(code layers `Dimmer'); it keeps its last shader"), 1u);
    EXPECT_EQ(CountReports(log, "`missing' undeclared"), 1u) << "the compiler's own words";

    // One update is enough to take up the mended text, and the count stays at 1 because mending is
    // no failure.
    code->m_shaderSource = kQuarter;
    ASSERT_EQ(update(), 0);
    const std::string mended = MaterialShaderText(material->m_id);
    EXPECT_NE(mended.find("*= 0.25"), std::string::npos) << mended;
    EXPECT_EQ(log.failureCount(), 1u);

    // Broken again with the text that failed before: told again, as it is news once more.
    code->m_shaderSource = kBroken;
    ASSERT_EQ(update(), 0);
    // The text kept is now the one with 0.25, not the first one with 0.5: what a material falls
    // back to moves on with each text that compiles.
    EXPECT_EQ(MaterialShaderText(material->m_id), mended);
    EXPECT_EQ(log.failureCount(), 2u);
}

TEST_F(CodeLayerContainmentGL, AMaterialThatNeverWorkedGoesOnWithoutItsCodeLayersAndOthersAreUntouched)
{
    const ObjectRef<Material> material = createMaterial();
    // The yardstick: the same colour layer with no code layer, so the failing material must end up
    // with exactly this text and these constants.
    const ObjectRef<Material> colourOnly = createMaterial();
    const ObjectRef<Material> other = createMaterial();
    AddLayer<ColorMaterialComponent>(*m_system, material)->m_color = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    addCode(material, kBroken, "Typo");
    AddLayer<ColorMaterialComponent>(*m_system, colourOnly)->m_color = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
    addCode(other, kHalf, "Dimmer");

    ZorvaTest::LogCapture log;
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_EQ(update(), 0);
    EXPECT_EQ(log.failureCount(), 1u);
    EXPECT_EQ(CountReports(log, "(code layers `Typo'); it is drawn without its code layers"), 1u);
    // Without this check two empty texts would pass the comparison below.
    ASSERT_FALSE(MaterialShaderText(colourOnly->m_id).empty());
    EXPECT_EQ(MaterialShaderText(material->m_id), MaterialShaderText(colourOnly->m_id));
    const UInt32 count = Scene::GetMaterialShaderConstantCount(colourOnly->m_id);
    // Fatal on a mismatch, as the loop below reads both constant arrays up to this one count.
    ASSERT_EQ(Scene::GetMaterialShaderConstantCount(material->m_id), count);
    const glm::vec4* constants = Scene::GetMaterialShaderConstants(material->m_id);
    for (UInt32 i = 0; i < count; ++i)
        EXPECT_EQ(constants[i], Scene::GetMaterialShaderConstants(colourOnly->m_id)[i]) << "constant " << i;
    // This material was built in the same updates as the failing one and still has its code layer.
    EXPECT_NE(MaterialShaderText(other->m_id).find("*= 0.5"), std::string::npos);
}
