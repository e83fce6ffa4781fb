// The compositing system's chain over the main colour image and the two scratch images, with
// effects that add their own value to their input and record the GL names they were given.

#include "Framework/Compositing/CompositingSystem.h"
#include "Framework/Rendering/BindingCache.h"
#include "Framework/Rendering/GeometryBuffer.h"
#include "Framework/Rendering/Program.h"
#include "Framework/Rendering/RenderStateSnapshot.h"
#include "Framework/Rendering/Rendering.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/TextureCache.h"
#include "Framework/Scene/Scene.h"

#include "Rendering/ProgramTestSupport.h"
#include "Support/LogCapture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
constexpr UInt32 kWidth = 24;
constexpr UInt32 kHeight = 20;
constexpr float kStart = 0.25f; // the main image's value before the chain

struct AddProgram : ProgramDeclaration<AddProgram>
{
    static constexpr const char* kProgramName = "ZorvaTestAddEffect";
    ShaderParameterIndex Input{this, "Input"};
    ShaderParameterIndex Output{this, "Output", SHADER_PARAMETER_ACCESS_WRITE};
    ShaderParameterIndex Amount{this, "Amount"};
};
AddProgram s_addProgram;
FW_DECLARE_KERNEL(AddAmount, 8, 8, 1)

constexpr const char* kSource = R"(
layout(rgba16f) uniform readonly image2D Input;
layout(rgba16f) uniform writeonly image2D Output;
uniform float Amount;

_kernel void AddAmount()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(Output))))
        return;
    imageStore(Output, pixel, imageLoad(Input, pixel) + vec4(Amount, Amount, Amount, 0.0));
}
)";

struct Call
{
    UInt32 input, output;
};
std::vector<Call> g_calls;

// Adds m_amount to its input into its output, with a shader write like a real effect's.
struct AddEffect : Compositing::CameraComponentBase
{
    AddEffect(const ObjectRef<Camera>& camera, Compositing::CompositingSystem* system);

    ErrorCode composite(Scene&, Texture2D& input, Texture2D& output, float) override
    {
        g_calls.push_back({input.m_handle, output.m_handle});
        if (m_failure != ERROR_CODE_NONE)
            return m_failure;
        const Rendering::Internal::ScopedRenderState renderState;
        s_addProgram.setResource(s_addProgram.Input, ShaderResourceAccess{&input, nullptr, 0, 0, 0});
        s_addProgram.setResource(s_addProgram.Output, ShaderResourceAccess{&output, nullptr, 0, 0, 0});
        s_addProgram.setValue(s_addProgram.Amount, &m_amount, sizeof(m_amount));
        RenderInterface::s_program = &s_addProgram;
        RenderInterface::s_computePipelineState = GetKernelAddAmount()->m_computePipelineState;
        return RenderInterface::Dispatch(3, 3, 1);
    }

    float m_amount = 0.0f;
    ErrorCode m_failure = ERROR_CODE_NONE;
};
} // namespace

namespace Framework
{
FW_NAMED_TYPE_RECORD(AddEffect, "ZorvaTest::AddEffect");
} // namespace Framework

namespace
{
AddEffect::AddEffect(const ObjectRef<Camera>& camera, Compositing::CompositingSystem* system)
    : CameraComponentBase(&GetTypeRecord<AddEffect>(), camera, system)
{
}

class CompositingChain : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ZorvaTest::LoadStageSource(s_addProgram.m_computeSource, kSource); }

    void SetUp() override
    {
        ZorvaTest::GetTestApplication();
        ASSERT_EQ(Initialize(16, 8, 1024), 0);
        ASSERT_EQ(GeometryBuffer::CreateBuffers(kWidth, kHeight), 0);
        ASSERT_EQ(SamplerState::CreateDefaultSamplerStates(), 0);
        ASSERT_EQ(TextureCache::Create(), 0);
        RenderInterface::BeginFrame();
        g_calls.clear();
        m_main = GeometryBuffer::Get(GBUFFER_COLOR).m_handle;
        const float start[4] = {kStart, kStart, kStart, 1.0f};
        glClearTexImage(m_main, 0, GL_RGBA, GL_FLOAT, start);
        // The cache hands the latest released texture out first: A is the one released last.
        ScratchTexture<Texture2D> first = DispenseScratchTexture<Texture2D>(kWidth, kHeight, TEXEL_FORMAT_RGBA16F);
        ScratchTexture<Texture2D> second = DispenseScratchTexture<Texture2D>(kWidth, kHeight, TEXEL_FORMAT_RGBA16F);
        m_a = first->m_handle;
        m_b = second->m_handle;
    }

    void TearDown() override
    {
        m_system.release();
        TextureCache::Destroy();
        EXPECT_EQ(SamplerState::DestroyDefaultSamplerStates(), 0);
        EXPECT_EQ(GeometryBuffer::DestroyBuffers(), 0);
        EXPECT_EQ(Terminate(), 0);
    }

    AddEffect& addEffect(const ObjectRef<Camera>& camera, float amount, bool separateOutput)
    {
        AddEffect* effect = m_system.createComponent<AddEffect>(camera);
        EXPECT_NE(effect, nullptr);
        effect->m_amount = amount;
        effect->m_separateOutput = separateOutput ? 1 : 0;
        return *effect;
    }

    // "M>A A>M", the images of every call by name.
    std::string describeCalls() const
    {
        const auto name = [&](UInt32 handle) -> std::string {
            return handle == m_main ? "M" : handle == m_a ? "A" : handle == m_b ? "B" : std::to_string(handle);
        };
        std::string text;
        for (const Call& call : g_calls)
            text += (text.empty() ? "" : " ") + name(call.input) + ">" + name(call.output);
        return text;
    }

    float mainValue() const
    {
        std::vector<float> pixels(kWidth * kHeight * 4);
        glFinish();
        glGetTextureImage(m_main, 0, GL_RGBA, GL_FLOAT, GLsizei(pixels.size() * sizeof(float)), pixels.data());
        for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] != pixels[0] || pixels[i + 1] != pixels[0] || pixels[i + 2] != pixels[0])
                return -1.0f; // not one value over the whole image
        return pixels[0];
    }

    // The two scratch images are back in the cache: the next two dispensed are A, then B.
    void expectScratchImagesReturned() const
    {
        ScratchTexture<Texture2D> a = DispenseScratchTexture<Texture2D>(kWidth, kHeight, TEXEL_FORMAT_RGBA16F);
        ScratchTexture<Texture2D> b = DispenseScratchTexture<Texture2D>(kWidth, kHeight, TEXEL_FORMAT_RGBA16F);
        EXPECT_EQ(a->m_handle, m_a);
        EXPECT_EQ(b->m_handle, m_b);
    }

    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>();
    Compositing::CompositingSystem m_system;
    UInt32 m_main = 0, m_a = 0, m_b = 0;
};
} // namespace

// S marks an effect with an output of its own, P one that works in place, "|" the start of the
// next camera's list. Amounts are 1, 2, 4, ... in order, so the result shows which inputs each
// effect read.
TEST_F(CompositingChain, RoutesEachEffectAsTheTableSays)
{
    struct Case
    {
        const char* effects;
        const char* calls;
    };
    const Case cases[] = {
        {"P", "M>M"},
        {"S", "M>A"},
        {"SS", "M>A A>M"},
        {"SSS", "M>A A>B B>M"},
        {"SP", "M>A A>A"},
        {"SSP", "M>A A>M M>M"},
        {"PSS", "M>M M>A A>M"},
        {"SPSP", "M>A A>A A>M M>M"},
        {"S|SS", "M>A M>A A>M"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.effects);
        m_system.release();
        g_calls.clear();
        const float start[4] = {kStart, kStart, kStart, 1.0f};
        glClearTexImage(m_main, 0, GL_RGBA, GL_FLOAT, start);
        ObjectRef<Camera> camera = m_scene->createObject<Camera>();
        float amount = 1.0f, total = kStart;
        for (const char* effect = c.effects; *effect; ++effect)
        {
            if (*effect == '|')
            {
                camera = m_scene->createObject<Camera>();
                continue;
            }
            addEffect(camera, amount, *effect == 'S');
            total += amount;
            amount *= 2.0f;
        }
        ASSERT_EQ(m_system.update(*m_scene, 0.5f), 0);
        EXPECT_EQ(describeCalls(), c.calls);
        EXPECT_EQ(mainValue(), total) << "each effect read the image the one before wrote, and the last result is in M";
        // An image that a shader wrote is copied only after a barrier, which empties the list.
        EXPECT_FALSE(Rendering::Internal::IsWrittenResource(m_a));
        EXPECT_FALSE(Rendering::Internal::IsWrittenResource(m_b));
    }
    expectScratchImagesReturned();
}

TEST_F(CompositingChain, WithoutListsTakesNoScratchImageAndWithInactiveEffectsDrawsNothing)
{
    TextureCache::Destroy(); // a fresh cache: any dispense would leave an entry
    ASSERT_EQ(TextureCache::Create(), 0);
    ASSERT_EQ(m_system.update(*m_scene, 0.5f), 0);
    EXPECT_TRUE(TextureCache::s_instance->m_texture2D.empty());

    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    const ObjectRef<Camera> released = m_scene->createObject<Camera>();
    addEffect(camera, 1.0f, true).m_blendAmount = 0.0f;
    addEffect(camera, 2.0f, false).m_blendChannels = 0;
    addEffect(released, 4.0f, true).m_object = {};
    ASSERT_EQ(m_system.update(*m_scene, 0.5f), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(mainValue(), kStart);
}

TEST_F(CompositingChain, AFailureStopsTheChainWithoutACopyAndGivesTheImagesBack)
{
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    addEffect(camera, 1.0f, true);
    addEffect(camera, 2.0f, true).m_failure = ERROR_CODE_INVALID_DATA;
    addEffect(camera, 4.0f, true);
    addEffect(m_scene->createObject<Camera>(), 8.0f, true); // a later camera does not run either
    ZorvaTest::LogCapture log;
    EXPECT_EQ(m_system.update(*m_scene, 0.5f), ERROR_CODE_INVALID_DATA);
    EXPECT_EQ(describeCalls(), "M>A A>B");
    EXPECT_EQ(mainValue(), kStart) << "nothing copied back";
    EXPECT_TRUE(log.contains("(*it2).composite(scene, inputBuffer, outputBuffer, elapsedTime)"));
    expectScratchImagesReturned();
}

// A scratch image the cache cannot hand out leaves its effect out, with a report, and the image
// unchanged: no effect is run on the empty texture (GL name 0) as if it had worked.
TEST_F(CompositingChain, AnEffectWithoutItsScratchImageIsSkippedAndTheInPlaceOnesStillRun)
{
    TextureCache::Destroy();
    const ObjectRef<Camera> camera = m_scene->createObject<Camera>();
    addEffect(camera, 1.0f, true);
    addEffect(camera, 2.0f, false);
    addEffect(camera, 4.0f, true);
    ZorvaTest::LogCapture log;
    ASSERT_EQ(m_system.update(*m_scene, 0.5f), 0);
    EXPECT_EQ(describeCalls(), "M>M");
    EXPECT_EQ(mainValue(), kStart + 2.0f);
    EXPECT_TRUE(log.contains("Unable to dispense scratch texture"));
    EXPECT_TRUE(log.contains("`ZorvaTest::AddEffect' skipped"));
}
