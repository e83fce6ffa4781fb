// The path tracer's diffuse and specular denoisers on llvmpipe: their histories, bindings,
// pass-through and failures, one table over both classes.

#include "Framework/Denoising/DenoisingPrograms.h"
#include "Framework/Denoising/DiffuseDenoiser.h"
#include "Framework/Denoising/SpecularDenoiser.h"

#include "Denoising/DenoisingGLFixture.h"
#include "Raytracing/RaytracingGLFixture.h"
#include "Support/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using namespace Framework;
using namespace Framework::Rendering;
using namespace Framework::Denoising;
namespace Programs = Framework::Denoising::Internal;
using ZorvaTest::LogCapture;

namespace
{
// One of the two classes behind the interface the tests need.
struct Subject
{
    const char* m_name;
    HistoryDenoiser* m_denoiser;
    Program* m_program;
    UInt32 m_blendAmount; // the parameter's index
    std::function<ErrorCode(Texture2D& color, Texture2D& target)> m_filter;
};

class HistoryDenoisers : public ZorvaTest::DenoisingGLFixture
{
protected:
    void SetUp() override
    {
        DenoisingGLFixture::SetUp();
        setSurfaces(surfaces(5.0f));
        makeInputs(m_width, m_height);
    }

    void TearDown() override
    {
        Programs::g_denoiseDiffuseProgram.reflect();
        Programs::g_denoiseSpecularProgram.reflect();
        m_diffuse.reset();
        m_specular.reset();
        for (Texture2D* texture : {&m_color, &m_roughness, &m_hitDistance})
            texture->destroy();
        DenoisingGLFixture::TearDown();
    }

    void makeInputs(UInt32 width, UInt32 height)
    {
        CreateTexture(m_color, width, height, TEXEL_FORMAT_RGBA16F);
        CreateTexture(m_roughness, width, height, TEXEL_FORMAT_R16F);
        CreateTexture(m_hitDistance, width, height, TEXEL_FORMAT_R16F);
        Fill(m_color, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
        Fill(m_roughness, glm::vec4(0.8f));
        Fill(m_hitDistance, glm::vec4(4.0f));
    }

    std::vector<Subject> subjects()
    {
        m_diffuse = std::make_unique<DiffuseDenoiser>();
        m_specular = std::make_unique<SpecularDenoiser>();
        DiffuseDenoiser* diffuse = m_diffuse.get();
        SpecularDenoiser* specular = m_specular.get();
        return {
            {"diffuse", diffuse, &Programs::g_denoiseDiffuseProgram, Programs::g_denoiseDiffuseProgram.BlendAmount,
             [diffuse](Texture2D& color, Texture2D& target) { return diffuse->filter({color}, target); }},
            {"specular", specular, &Programs::g_denoiseSpecularProgram, Programs::g_denoiseSpecularProgram.BlendAmount,
             [specular, this](Texture2D& color, Texture2D& target) {
                 return specular->filter({color, m_roughness, m_hitDistance}, target);
             }},
        };
    }

    Texture2D& target() { return GeometryBuffer::s_buffers[GBUFFER_DIFFUSE]; }

    // Dispatches one filter issued.
    UInt32 filterCountingDispatches(const Subject& subject)
    {
        const UInt32 before = RenderInterface::s_frameWork.m_dispatches;
        EXPECT_EQ(subject.m_filter(m_color, target()), 0) << subject.m_name;
        return RenderInterface::s_frameWork.m_dispatches - before;
    }

    Texture2D m_color, m_roughness, m_hitDistance;
    std::unique_ptr<DiffuseDenoiser> m_diffuse;
    std::unique_ptr<SpecularDenoiser> m_specular;
};
} // namespace

// Three dispatches a call (the blur's second line blends into the target), four in pass-through
// (a copy of its own); the first call, the first after the target's size changed and the first
// after a history image went missing make and clear both histories (two more). The histories hold
// 2 x W x H x 8 bytes.
TEST_F(HistoryDenoisers, ClearBothHistoriesWhenTheyAreNewOrIncomplete)
{
    for (const Subject& subject : subjects())
    {
        HistoryDenoiser& denoiser = *subject.m_denoiser;
        EXPECT_EQ(denoiser.getMemoryUsage(), 0u);
        EXPECT_EQ(filterCountingDispatches(subject), 5u) << subject.m_name;
        EXPECT_EQ(filterCountingDispatches(subject), 3u) << subject.m_name;
        denoiser.m_isPassthru = true;
        EXPECT_EQ(filterCountingDispatches(subject), 4u) << subject.m_name;
        denoiser.m_isPassthru = false;
        EXPECT_EQ(denoiser.getMemoryUsage(), 2u * m_width * m_height * 8u) << subject.m_name;

        // A pair left half made (here: the second image lost) is made again whole.
        ASSERT_EQ(denoiser.m_colorBuffers[1].destroy(), 0);
        EXPECT_EQ(filterCountingDispatches(subject), 5u) << subject.m_name;
        EXPECT_EQ(denoiser.m_colorBuffers[1].m_width, m_width);
    }

    // A new render size.
    NextFrame();
    ASSERT_EQ(GeometryBuffer::CreateBuffers(61, 37), 0);
    m_width = 61;
    m_height = 37;
    setSurfaces(surfaces(5.0f));
    makeInputs(61, 37);
    for (const Subject& subject : {Subject{"diffuse", m_diffuse.get(), nullptr, 0,
                                           [this](Texture2D& c, Texture2D& t) { return m_diffuse->filter({c}, t); }},
                                   Subject{"specular", m_specular.get(), nullptr, 0, [this](Texture2D& c, Texture2D& t) {
                                               return m_specular->filter({c, m_roughness, m_hitDistance}, t);
                                           }}})
    {
        EXPECT_EQ(filterCountingDispatches(subject), 5u) << subject.m_name;
        for (const Texture2D& history : subject.m_denoiser->m_colorBuffers)
        {
            EXPECT_EQ(history.m_width, 61u) << subject.m_name;
            EXPECT_EQ(history.m_height, 37u) << subject.m_name;
        }
        EXPECT_EQ(subject.m_denoiser->getMemoryUsage(), 2u * 61u * 37u * 8u) << subject.m_name;
    }
}

// The blend amount reaches the program clamped to [0, 1].
TEST_F(HistoryDenoisers, BindTheBlendAmountClamped)
{
    const std::pair<float, float> cases[] = {{-0.5f, 0.0f}, {2.0f, 1.0f}, {0.25f, 0.25f}};
    for (const Subject& subject : subjects())
        for (const auto& [set, bound] : cases)
        {
            subject.m_denoiser->m_blendAmount = set;
            ASSERT_EQ(subject.m_filter(m_color, target()), 0);
            float value = -1.0f;
            std::memcpy(&value, subject.m_program->m_parameters[subject.m_blendAmount].m_value, sizeof(value));
            EXPECT_EQ(value, bound) << subject.m_name << " set to " << set;
        }
}

// The target mixes this frame's history (the blur) into the reprojected input by the blend
// amount: the reprojection at 0, the history as stored at 1, in proportion between. On a first
// frame the reprojection is the input itself.
TEST_F(HistoryDenoisers, BlendTheTargetFromTheHistoryAndTheReprojection)
{
    std::vector<glm::vec4> input(size_t(m_width) * m_height);
    ZorvaTest::Noise noise(11);
    for (glm::vec4& texel : input)
        texel = glm::vec4(noise.uniform() * 2.0f, noise.uniform(), noise.uniform() * 0.5f, 1.0f);
    Write(m_color, input);
    const std::vector<glm::vec4> reprojected = Read(m_color); // as half floats hold them
    for (const float amount : {0.0f, 0.25f, 1.0f})
        for (const Subject& subject : subjects())
        {
            HistoryDenoiser& denoiser = *subject.m_denoiser;
            denoiser.m_blendAmount = amount;
            ASSERT_EQ(subject.m_filter(m_color, target()), 0);
            const std::vector<glm::vec4> output = Read(target());
            const std::vector<glm::vec4> history = Read(denoiser.m_colorBuffers[1 - denoiser.m_historyIndex]);
            float blurred = 0.0f, worst = 0.0f;
            for (size_t i = 0; i < output.size(); ++i)
            {
                blurred = std::max(blurred, std::abs(history[i].r - reprojected[i].r));
                const glm::vec3 expected = glm::mix(glm::vec3(reprojected[i]), glm::vec3(history[i]), amount);
                const glm::vec3 error = glm::abs(glm::vec3(output[i]) - expected) / (1.0f + glm::abs(expected));
                worst = std::max({worst, error.r, error.g, error.b, std::abs(output[i].a - 1.0f)});
            }
            EXPECT_GT(blurred, 0.05f) << subject.m_name << ": the blur changed the noise";
            EXPECT_LT(worst, 2e-3f) << subject.m_name << " at amount " << amount;
        }
}

// In pass-through the target receives the input bit for bit while the history advances.
TEST_F(HistoryDenoisers, PassThroughCopiesTheInputExactly)
{
    std::vector<glm::vec4> input(size_t(m_width) * m_height);
    ZorvaTest::Noise noise(7);
    for (glm::vec4& texel : input)
        texel = glm::vec4(noise.uniform() * 3.0f, noise.uniform(), noise.uniform() * 0.01f, noise.uniform());
    Write(m_color, input);
    const std::vector<glm::vec4> expected = Read(m_color); // as half floats hold them
    for (const Subject& subject : subjects())
    {
        subject.m_denoiser->m_isPassthru = true;
        for (const UInt32 historyIndex : {1u, 0u, 1u})
        {
            Fill(target(), glm::vec4(-1.0f));
            ASSERT_EQ(subject.m_filter(m_color, target()), 0);
            EXPECT_EQ(subject.m_denoiser->m_historyIndex, historyIndex) << subject.m_name;
            const std::vector<glm::vec4> output = Read(target());
            EXPECT_EQ(std::memcmp(output.data(), expected.data(), expected.size() * sizeof(glm::vec4)), 0)
                << subject.m_name;
        }
        // The history was built all the same: its texels hold colour and age.
        const std::vector<glm::vec4> history = Read(subject.m_denoiser->m_colorBuffers[0]);
        EXPECT_GT(history[history.size() / 2].a, 0.0f) << subject.m_name;
    }
}

// A reprojection that fails ends the call: the history index stays, so the next frame reads the
// same history again; the scratch textures are back in the cache and the render state restored.
TEST_F(HistoryDenoisers, FailedReprojectionKeepsTheHistoryIndex)
{
    for (const Subject& subject : subjects())
    {
        ASSERT_EQ(subject.m_filter(m_color, target()), 0);
        ASSERT_EQ(subject.m_denoiser->m_historyIndex, 1u);
        {
            const ScopedContextSwitch breakEntry(ZorvaTest::g_breakEntrySwitch, true);
            LogCapture log;
            EXPECT_NE(subject.m_filter(m_color, target()), 0) << subject.m_name;
            EXPECT_TRUE(log.contains("`Rendering::RenderInterface::Dispatch(numGroupsX, numGroupsY, 1)' failed"))
                << subject.m_name;
        }
        EXPECT_EQ(subject.m_denoiser->m_historyIndex, 1u) << subject.m_name;
        EXPECT_FALSE(ScratchTexturesInUse()) << subject.m_name;
        EXPECT_EQ(RenderInterface::s_program, nullptr);
        EXPECT_EQ(RenderInterface::s_computePipelineState, nullptr);
    }
}

// The specular denoiser by roughness and hit distance: a mirror is not blurred (the diffuse
// denoiser flattens the same fine stripes), and its history is kept under motion only while the
// reflected hit lies close to the surface; a rough surface keeps it whatever moves.
TEST_F(HistoryDenoisers, SpecularKeepsMirrorsSharpAndTheirReflectionsCurrent)
{
    std::vector<glm::vec4> stripes(size_t(m_width) * m_height);
    for (size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = glm::vec4(glm::vec3((i % m_width) % 2 == 0 ? 0.5f : 0.6f), 1.0f);
    Write(m_color, stripes);
    const size_t middle = size_t(m_height / 2) * m_width + m_width / 2;
    auto stripeContrast = [&](const std::vector<glm::vec4>& texels) { return std::abs(texels[middle + 1].r - texels[middle].r); };

    std::vector<Subject> both = subjects();
    Fill(m_roughness, glm::vec4(0.0f));
    ASSERT_EQ(both[1].m_filter(m_color, target()), 0);
    EXPECT_NEAR(stripeContrast(Read(target())), 0.1f, 0.002f) << "the mirror's stripes are kept";
    ASSERT_EQ(both[0].m_filter(m_color, target()), 0);
    EXPECT_LT(stripeContrast(Read(target())), 0.05f) << "the diffuse blur flattens them";

    struct Case
    {
        const char* name;
        float roughness;
        float hitDistance;
        float pixelsPerFrame;
        float age; // of the history after six frames
    };
    const Case cases[] = {
        {"still mirror", 0.0f, 20.0f, 0.0f, 4.0f},
        {"moving mirror, far hit", 0.0f, 20.0f, 2.0f, 1.0f},
        {"moving mirror, hit on the surface", 0.0f, 0.001f, 2.0f, 4.0f},
        {"moving rough surface, far hit", 1.0f, 20.0f, 2.0f, 6.0f},
    };
    for (const Case& c : cases)
    {
        ZorvaTest::Surfaces plane = surfaces(5.0f);
        plane.fill(0, 0, m_width, m_height, 5.0f, glm::vec2(c.pixelsPerFrame / float(m_width), 0.0f));
        for (float& roughness : plane.m_roughness)
            roughness = c.roughness;
        setSurfaces(plane);
        Fill(m_roughness, glm::vec4(c.roughness));
        Fill(m_hitDistance, glm::vec4(c.hitDistance));
        SpecularDenoiser denoiser;
        for (int frame = 0; frame < 6; ++frame)
            ASSERT_EQ(denoiser.filter({m_color, m_roughness, m_hitDistance}, target()), 0);
        const std::vector<glm::vec4> history = Read(denoiser.m_colorBuffers[1 - denoiser.m_historyIndex]);
        EXPECT_NEAR(history[middle].a, c.age, 0.01f) << c.name;
    }
}

// The specular reprojection that takes the frame's motion as the diffuse one stored it (depths,
// velocity, the neighbours on the surface and the footprint's depth tests) gives, bit for bit,
// what it finds from the images itself: frames of a box moving by fractions of a pixel over a
// plane under a strip of sky, noisy light and roughness, so that edges, disocclusions and kept
// histories all occur. The diffuse denoiser that stores the motion (its bits in the top byte of
// the surface words its blur reads) gives what one without it gives.
TEST_F(HistoryDenoisers, SpecularReprojectionTakesTheDiffuseMotionUnchanged)
{
    MotionImages motion;
    Texture2D alone, handed, diffuseAlone;
    CreateTexture(diffuseAlone, m_width, m_height, TEXEL_FORMAT_RGBA16F);
    CreateTexture(motion.m_motion, m_width, m_height, TEXEL_FORMAT_RG32UI);
    CreateTexture(motion.m_surfaces, m_width, m_height, TEXEL_FORMAT_RG32UI);
    CreateTexture(alone, m_width, m_height, TEXEL_FORMAT_RGBA16F);
    CreateTexture(handed, m_width, m_height, TEXEL_FORMAT_RGBA16F);
    const auto scene = [this](int frame) {
        ZorvaTest::Surfaces s = surfaces(6.0f);
        s.fill(0, m_height - 12, m_width, m_height, 0.0f); // sky: nothing drawn
        const UInt32 x0 = 40 + UInt32(frame * 13 / 10), y0 = 20 + UInt32(frame / 3);
        s.fill(x0, y0, x0 + 30, y0 + 30, 3.0f, glm::vec2(1.3f / float(m_width), 0.35f / float(m_height)));
        return s;
    };
    ZorvaTest::Noise noise(11);
    DiffuseDenoiser diffuse, diffuseWithout;
    SpecularDenoiser reading, taking;
    for (int frame = 1; frame <= 5; ++frame)
    {
        setSurfaces(scene(frame), scene(frame - 1));
        std::vector<glm::vec4> light(size_t(m_width) * m_height), roughness(light.size());
        for (size_t i = 0; i < light.size(); ++i)
        {
            light[i] = glm::vec4(glm::vec3(0.5f + 0.2f * noise.gaussian()), 1.0f);
            roughness[i] = glm::vec4(0.3f + 0.05f * noise.gaussian());
        }
        Write(m_color, light);
        Write(m_roughness, roughness);
        ASSERT_EQ(diffuse.filter({m_color, &motion}, target()), 0);
        ASSERT_EQ(diffuseWithout.filter({m_color}, diffuseAlone), 0);
        ASSERT_EQ(reading.filter({m_color, m_roughness, m_hitDistance}, alone), 0);
        ASSERT_EQ(taking.filter({m_color, m_roughness, m_hitDistance, &motion}, handed), 0);
    }
    const std::vector<glm::vec4> expected = Read(reading.m_colorBuffers[1 - reading.m_historyIndex]);
    const std::vector<glm::vec4> history = Read(taking.m_colorBuffers[1 - taking.m_historyIndex]);
    const std::vector<glm::vec4> expectedTarget = Read(alone), gotTarget = Read(handed);
    const std::vector<glm::vec4> diffuseExpected = Read(diffuseAlone), diffuseGot = Read(target());
    size_t kept = 0, fresh = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_EQ(std::memcmp(&history[i], &expected[i], sizeof(glm::vec4)), 0)
            << "history at (" << i % m_width << ", " << i / m_width << ")";
        ASSERT_EQ(std::memcmp(&gotTarget[i], &expectedTarget[i], sizeof(glm::vec4)), 0)
            << "target at (" << i % m_width << ", " << i / m_width << ")";
        ASSERT_EQ(std::memcmp(&diffuseGot[i], &diffuseExpected[i], sizeof(glm::vec4)), 0)
            << "diffuse target at (" << i % m_width << ", " << i / m_width << ")";
        kept += expected[i].a > 4.5f ? 1 : 0;
        fresh += expected[i].a == 1.0f ? 1 : 0;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(fresh, 0u) << "no disocclusion: the case tests too little";
}

// Over an image that ends inside the kernels' groups (61 x 37) with a hole of sky, after three
// still frames: each pixel without a surface holds the input with no age, every other pixel to the
// last row and column the input with three frames' age; by both denoisers alone and by the pair
// that hands the motion on (the kernels the path tracer runs).
TEST_F(HistoryDenoisers, SkyKeepsTheInputAndEveryOtherPixelAccumulates)
{
    NextFrame();
    ASSERT_EQ(GeometryBuffer::CreateBuffers(61, 37), 0);
    m_width = 61;
    m_height = 37;
    ZorvaTest::Surfaces scene = surfaces(5.0f);
    scene.fill(20, 10, 30, 20, 0.0f); // sky
    setSurfaces(scene);
    makeInputs(61, 37);
    const glm::vec3 input(0.25f, 0.5f, 0.75f);
    MotionImages motion;
    CreateTexture(motion.m_motion, 61, 37, TEXEL_FORMAT_RG32UI);
    CreateTexture(motion.m_surfaces, 61, 37, TEXEL_FORMAT_RG32UI);
    DiffuseDenoiser diffuse;
    SpecularDenoiser specular;
    std::vector<Subject> cases = subjects();
    cases.push_back({"diffuse writing the motion", &diffuse, nullptr, 0,
                     [&](Texture2D& c, Texture2D& t) { return diffuse.filter({c, &motion}, t); }});
    cases.push_back({"specular reading the motion", &specular, nullptr, 0,
                     [&](Texture2D& c, Texture2D& t) { return specular.filter({c, m_roughness, m_hitDistance, &motion}, t); }});
    for (const Subject& subject : cases)
    {
        for (int frame = 0; frame < 3; ++frame)
            ASSERT_EQ(subject.m_filter(m_color, target()), 0) << subject.m_name;
        const HistoryDenoiser& denoiser = *subject.m_denoiser;
        const std::vector<glm::vec4> history = Read(denoiser.m_colorBuffers[1 - denoiser.m_historyIndex]);
        for (UInt32 y = 0; y < 37; ++y)
            for (UInt32 x = 0; x < 61; ++x)
            {
                const glm::vec4 texel = history[size_t(y) * 61 + x];
                const bool sky = x >= 20 && x < 30 && y >= 10 && y < 20;
                ASSERT_EQ(texel.a, sky ? 0.0f : 3.0f) << subject.m_name << " at (" << x << ", " << y << ")";
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(texel[c], input[c], sky ? 0.0f : 1e-3f) << subject.m_name << " at (" << x << ", " << y << ")";
            }
    }
}

// A history keeps as much of its age as its light's change left explained: all of it where a
// factor explains the change, none where nothing does (a light switched on from none), and in
// proportion between, so that where the surface cache lets go of part of its light the picture
// steps by that part and no more. After three still frames, one frame with a share unexplained.
TEST_F(HistoryDenoisers, KeepTheHistoryInProportionToTheLightItsChangeLeftExplained)
{
    Texture2D factor;
    CreateTexture(factor, 1, 1, TEXEL_FORMAT_RGBA16F);
    for (const float unexplained : {0.0f, 0.25f, 0.5f, 1.0f})
    {
        DiffuseDenoiser diffuse;
        SpecularDenoiser specular;
        const std::pair<HistoryDenoiser*, std::function<ErrorCode()>> cases[] = {
            {&diffuse, [&] { return diffuse.filter({m_color, nullptr, &factor}, target()); }},
            {&specular, [&] { return specular.filter({m_color, m_roughness, m_hitDistance, nullptr, &factor}, target()); }},
        };
        for (const auto& [denoiser, filter] : cases)
        {
            const char* name = denoiser == &diffuse ? "diffuse" : "specular";
            Fill(factor, glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));
            for (int frame = 0; frame < 3; ++frame)
                ASSERT_EQ(filter(), 0) << name;
            Fill(factor, glm::vec4(1.0f, 1.0f, 1.0f, unexplained));
            ASSERT_EQ(filter(), 0) << name;
            const std::vector<glm::vec4> history = Read(denoiser->m_colorBuffers[1 - denoiser->m_historyIndex]);
            const float age = 1.0f + 3.0f * (1.0f - unexplained);
            for (size_t i = 0; i < history.size(); ++i)
                ASSERT_NEAR(history[i].a, age, 1e-3f) << name << ", " << unexplained << " unexplained, texel " << i;
        }
    }
    factor.destroy();
}
