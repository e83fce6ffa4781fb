// The colour shaders on llvmpipe: each kernel's colours against a CPU reference, passes chained
// in a frame, the procedural shader without an object, and the words each pass sends.

#include "Particles/ParticleGLFixture.h"

#include "Framework/Particles/ParticlePrograms.h"
#include "Framework/Particles/ParticleShaders.h"
#include "Framework/Rendering/SamplerState.h"
#include "Framework/Rendering/Texture.h"
#include "Framework/Scene/TextureCacheUpload.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneObjects.h"
#include "Framework/Scene/ShaderRegistries.h"

#include "Support/LogCapture.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cmath>

using namespace Framework;
using namespace Framework::Particles;
using namespace ZorvaTest;

namespace
{
// Four different values that half floats hold exactly, so packing loses nothing and a swapped
// channel shows in the comparison.
const glm::vec4 kEmissionColor(0.5f, 1.0f, 0.25f, 0.75f);

// Each test calls a shader's shade on the seeded particles, reads the colour buffer back and
// compares it with the emission colour times a factor worked out on the CPU. Most call shade
// directly, so no update moves or ages the particles in between.
class ParticleShadersGL : public ParticleGLFixture
{
protected:
    // Ten particles in slot 0 along a line, moving and ageing differently, all of the emission
    // colour above; their start positions are their positions shifted by (0, 1, 0).
    void SetUp() override
    {
        ParticleGLFixture::SetUp();
        ParticleBuffers& b = buffers();
        // Sixteen entries for ten particles: the uploads below fill all 16, and colors() drops the
        // six unused ones.
        ASSERT_EQ(b.create(16), 0);
        // Takes slot 0 by hand, the slot that every seeded particle names.
        b.m_emitterIndexDispenser.allocate();
        // Particle i has age 0.25 i of a life of 4, position (0.3 i, 0.1, -0.2) and velocity (i,
        // 0.5, 0). Ages thus run from 0 to 0.5625 of the life, and speeds from 0.5 to about 9.01.
        for (UInt32 i = 0; i < 10; ++i)
            m_particles.push_back({0, 0.25f * float(i), 4.0f, glm::vec3(0.3f * float(i), 0.1f, -0.2f),
                                   glm::vec3(float(i), 0.5f, 0.0f)});
        // Iota puts particle i at buffer index i, which lets the tests compare colours with
        // m_particles by plain index.
        Seed(b, m_particles, Iota(10));
        // The step is 0, so the ages stay as seeded and the references can use m_particles
        // unchanged.
        ASSERT_EQ(b.compactBuffers(0.0f), 0);
        std::vector<ParticleInitialPosition> initial(16);
        for (UInt32 i = 0; i < 10; ++i)
            initial[i] = ParticleInitialPosition{m_particles[i].position + glm::vec3(0.0f, 1.0f, 0.0f), 0xFFFFFFFFu};
        Upload(b.m_initialPositionBuffer, initial);
        Upload(b.m_initialColorBuffer, std::vector<ParticleColor>(16, Pack(kEmissionColor)));
    }

    // Two half floats to a word, the first in the low 16 bits. The emission colour packs to
    // 0x3C003800 for red and green (0.5 is 0x3800, 1.0 is 0x3C00) and 0x3A003400 for blue and
    // alpha.
    static ParticleColor Pack(glm::vec4 c) { return ParticleColor{glm::packHalf2x16({c.r, c.g}), glm::packHalf2x16({c.b, c.a})}; }
    static glm::vec4 Unpack(ParticleColor c)
    {
        return glm::vec4(glm::unpackHalf2x16(c.m_redGreen), glm::unpackHalf2x16(c.m_blueAlpha));
    }

    // The current colours, indexed as m_particles is. They are read back from the GPU, so a call
    // after one pass gives the base for checking the next.
    std::vector<glm::vec4> colors()
    {
        glFinish();
        std::vector<glm::vec4> result;
        for (const ParticleColor& c : ReadBackBuffer<ParticleColor>(buffers().m_colorBuffer))
            result.push_back(Unpack(c));
        result.resize(10);
        return result;
    }

    // The colours a grey ramp of `s` per particle gives under Multiply onto `base`.
    void expectGreyMultiplied(const std::vector<float>& s, const std::vector<glm::vec4>& base)
    {
        // Both vectors go by particle index: `s` may hold at most the ten entries colors()
        // returns, and `base` at least as many as `s`.
        const std::vector<glm::vec4> got = colors();
        for (size_t i = 0; i < s.size(); ++i)
        {
            // Alpha takes a factor of 1, so the ramp never changes it. A ramp value of 0.2625 on
            // the emission colour gives about (0.131, 0.263, 0.066, 0.75).
            const glm::vec4 expected = base[i] * glm::vec4(s[i], s[i], s[i], 1.0f);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[i][c], expected[c], 2e-3f + 1e-3f * std::abs(expected[c])) << "particle " << i << " channel " << c;
        }
    }

    // The CPU copy of the seeded particles, from which the references are computed. A test that
    // uploads other positions needs its own expected values.
    std::vector<SeedParticle> m_particles;
};

TEST_F(ParticleShadersGL, DistanceColoursEqualTheCpuReference)
{
    DistanceParticleShader* shader = m_system.createComponent<DistanceParticleShader>(m_emitter);
    ASSERT_NE(shader, nullptr);
    // The shader measures from this transform's origin, (1, 0, 0). Being a pure translation, it is
    // undone in the reference by a subtraction.
    shader->m_transform = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    shader->m_distanceScale = 0.5f;
    shader->m_distancePower = 2.0f;
    const struct
    {
        DistanceParticleShader::ShadingType shadingType;
        DistanceParticleShader::DistanceMode mode;
        bool invert;
    } cases[] = {{ParticleShaderBase::SHADING_TYPE_CURRENT_POSITION, DistanceParticleShader::DISTANCE_MODE_POINT, false},
                 {ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION, DistanceParticleShader::DISTANCE_MODE_PLANE, true}};
    // The two cases differ in shading position, distance mode and inversion at once, so between
    // them they cover both values of each setting.
    for (const auto& c : cases)
    {
        shader->m_shadingType = c.shadingType;
        shader->m_distanceMode = c.mode;
        shader->m_invertDistance = c.invert;
        buffers().m_colorShadedMask = 0; // each case blends onto the emission colour
        LogCapture log;
        ASSERT_EQ(shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
        std::vector<float> s;
        for (const SeedParticle& p : m_particles)
        {
            const glm::vec3 at = (c.shadingType == ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION
                                      ? p.position + glm::vec3(0.0f, 1.0f, 0.0f)
                                      : p.position) -
                                 glm::vec3(1.0f, 0.0f, 0.0f);
            // The plane goes through the origin with y as its normal. All start positions have y =
            // 1.1, so the second case gives one value for all particles: (1.1 * 0.5)^2 = 0.3025,
            // inverted 0.6975.
            const float d = c.mode == DistanceParticleShader::DISTANCE_MODE_PLANE ? std::abs(at.y) : glm::length(at);
            // Scale first, then power, then clamp. Particle 0 in point mode is sqrt(1.05) away,
            // which gives 1.05 / 4 = 0.2625; particle 9 gives 0.735, so neither case reaches the
            // clamp.
            const float v = std::clamp(std::pow(d * 0.5f, 2.0f), 0.0f, 1.0f);
            s.push_back(c.invert ? 1.0f - v : v);
        }
        SCOPED_TRACE(int(c.mode));
        expectGreyMultiplied(s, std::vector<glm::vec4>(10, kEmissionColor));
    }
    // The passes must also have set the colour bit, 4, in slot 0's word of the current flags
    // buffer.
    EXPECT_EQ(ReadFirst<UInt32>(buffers().m_perEmitterFlagsBuffers[buffers().m_currentBufferIndex]) & 4u, 4u);
}

TEST_F(ParticleShadersGL, PropertyColoursEqualTheCpuReferenceAndLaterPassesBlendOntoEarlierOnes)
{
    PropertyParticleShader* speed = m_system.createComponent<PropertyParticleShader>(m_emitter);
    PropertyParticleShader* age = m_system.createComponent<PropertyParticleShader>(m_emitter);
    ASSERT_NE(speed, nullptr);
    ASSERT_NE(age, nullptr);
    speed->m_propertyType = PropertyParticleShader::PROPERTY_TYPE_VELOCITY_LENGTH;
    speed->m_propertyScale = 0.125f;
    age->m_propertyType = PropertyParticleShader::PROPERTY_TYPE_AGE;
    age->m_normalizeAgeProperty = true;
    age->m_invertProperty = true;
    LogCapture log;
    ASSERT_EQ(speed->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    std::vector<float> bySpeed, byAge;
    for (const SeedParticle& p : m_particles)
    {
        // Particle 0 gives 0.5 * 0.125 = 0.0625. Particles 8 and 9 are faster than 8, so they pass
        // 1 and test the clamp.
        bySpeed.push_back(std::clamp(glm::length(p.velocity) * 0.125f, 0.0f, 1.0f));
        // Normalised by life, then inverted: particle 0 gives 1 and particle 9 gives 1 - 2.25 / 4
        // = 0.4375.
        byAge.push_back(1.0f - std::clamp(p.age / p.life, 0.0f, 1.0f));
    }
    expectGreyMultiplied(bySpeed, std::vector<glm::vec4>(10, kEmissionColor));
    // Taking the base from the buffer instead of the reference keeps the first pass's rounding out
    // of the second comparison.
    const std::vector<glm::vec4> afterSpeed = colors();
    ASSERT_EQ(age->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    expectGreyMultiplied(byAge, afterSpeed);

    // A compaction starts the next frame from the emission colour again.
    ASSERT_EQ(buffers().compactBuffers(0.0f), 0);
    // The speed shader does not run again, so colours left over from the last frame would show up
    // as its factor.
    ASSERT_EQ(age->shade(*m_scene), 0);
    expectGreyMultiplied(byAge, std::vector<glm::vec4>(10, kEmissionColor));
}

TEST_F(ParticleShadersGL, AProceduralShaderWithoutAnObjectFindsNothingNear)
{
    ProceduralParticleShader* shader = m_system.createComponent<ProceduralParticleShader>(m_emitter);
    ASSERT_NE(shader, nullptr);
    LogCapture log;
    ASSERT_EQ(shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    // A factor of 1 is the far end of the clamped ramp, and under Multiply it leaves the emission
    // colour as it was.
    expectGreyMultiplied(std::vector<float>(10, 1.0f), std::vector<glm::vec4>(10, kEmissionColor));
}

TEST_F(ParticleShadersGL, AProceduralShaderMeasuresTheDistanceToItsObjectsSurface)
{
    ProceduralParticleShader* shader = m_system.createComponent<ProceduralParticleShader>(m_emitter);
    ASSERT_NE(shader, nullptr);
    // The registries have to exist before the object's shader entry can be looked up, and they
    // stay until shade has used the snippet.
    ASSERT_EQ(Framework::Internal::CreateShaderRegistries(), 0);
    const ObjectRef<Procedural> sphere = m_scene->createObject<Procedural>();
    MaterialShaderEntry* entry = Scene::GetProceduralShaderEntry(sphere->m_id);
    ASSERT_NE(entry, nullptr);
    // The snippet returns the signed distance to a sphere of radius 0.5 around the origin,
    // negative inside.
    ASSERT_EQ(entry->m_shader.create("float main(in vec3 p) { return length(p) - 0.5f; }\r\n", "main"), 0);
    shader->m_sdf = sphere;
    shader->m_shadingType = ParticleShaderBase::SHADING_TYPE_CURRENT_POSITION;
    shader->m_sdfScale = 0.5f;
    shader->m_sdfOffset = 0.1f;
    LogCapture log;
    ASSERT_EQ(shader->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    std::vector<float> s;
    // The offset is added before the cut at 0, the scale comes after it. Particles 0 and 1 fall
    // below 0 and give 0, particle 2 gives about (0.640 - 0.4) * 0.5 = 0.12, and particles 8 and 9
    // pass 1 and are clamped.
    for (const SeedParticle& p : m_particles)
        s.push_back(std::clamp(std::max(glm::length(p.position) - 0.5f + 0.1f, 0.0f) * 0.5f, 0.0f, 1.0f));
    expectGreyMultiplied(s, std::vector<glm::vec4>(10, kEmissionColor));
    Framework::Internal::DestroyShaderRegistries();
}

TEST_F(ParticleShadersGL, ParamsCarryTheSettingsAndAMissingTextureGivesNoSlot)
{
    DistanceParticleShader* distance = m_system.createComponent<DistanceParticleShader>(m_emitter);
    ImageParticleShader* image = m_system.createComponent<ImageParticleShader>(m_emitter);
    ASSERT_NE(distance, nullptr);
    ASSERT_NE(image, nullptr);
    distance->m_invertDistance = true;
    distance->m_shadingType = ParticleShaderBase::SHADING_TYPE_INITIAL_POSITION;
    UInt32 params[4];
    distance->writeParams(params);
    // Several settings share this first word, so the whole word is compared and not single bits.
    EXPECT_EQ(params[0], 0x80000001u);

    const ObjectRef<Texture> texture = m_scene->createObject<Texture>();
    // The two halves differ, so a swap or a lost half would show in the word sent.
    texture.get()->m_cacheIndex = (2u << 16) | 3u;
    image->m_texture = texture;
    image->writeParams(params);
    EXPECT_EQ(params[0], (2u << 16) | 3u);
    // The shader still holds its reference, but the object behind it is gone. writeParams looks it
    // up on each call and so sends 0xFFFFFFFF from now on.
    m_scene->destroyObject(texture);
    image->writeParams(params);
    EXPECT_EQ(params[0], 0xFFFFFFFFu);
    // The kernel checks the slot: a pass without a texture shades opaque black and no more.
    image->m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    LogCapture log;
    ASSERT_EQ(image->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    // Exact comparison works here because half floats hold 0 and 1 exactly.
    for (const glm::vec4& c : colors())
        EXPECT_EQ(c, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

// A compute read has no screen footprint: each particle takes the texel under it from level 0,
// through the scene's trilinear, anisotropic sampler, however far apart its neighbours read. The
// levels below 0 are green and level 0 has none, so any wider footprint shows.
TEST_F(ParticleShadersGL, AnImageShaderReadsTheTexelUnderEachParticleFromLevelZero)
{
    // 512 is 2^9, so the full chain down to 1 x 1 has the 10 levels passed to create.
    constexpr UInt32 kSize = 512;
    Rendering::SamplerState sampler;
    ASSERT_EQ(sampler.create(Rendering::SamplerState::TEXTURE_FILTER_LINEAR,
                             Rendering::SamplerState::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR,
                             Rendering::SamplerState::TEXTURE_WRAP_REPEAT, Rendering::SamplerState::TEXTURE_WRAP_REPEAT,
                             Rendering::SamplerState::TEXTURE_WRAP_REPEAT,
                             float(Application::GetInstance().getMaxAnisotropy())),
              0);
    // With an anisotropy of 1 the sampler would not filter anisotropically, and the test would
    // prove nothing about it.
    ASSERT_GT(sampler.m_maxAnisotropy, 1.0f);
    Rendering::Texture2DArray& array = s_textureCache[0];
    ASSERT_EQ(array.create(kSize, kSize, 1, Rendering::TEXEL_FORMAT_RGBA8, 10), 0);
    array.m_samplerState = &sampler;
    // Red and blue vary with both coordinates and green stays 0. Texel (7, 300) has red 3559 & 255
    // = 231 and blue 15935 & 255 = 63.
    const auto texel = [](UInt32 x, UInt32 y) {
        return glm::u8vec4(UInt8((x * 37u + y * 11u) & 0xFFu), 0, UInt8((x * 5u + y * 53u) & 0xFFu), 255);
    };
    std::vector<glm::u8vec4> level(size_t(kSize) * kSize);
    for (UInt32 y = 0; y < kSize; ++y)
        for (UInt32 x = 0; x < kSize; ++x)
            level[size_t(y) * kSize + x] = texel(x, y);
    glTextureSubImage3D(array.m_handle, 0, 0, 0, 0, kSize, kSize, 1, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    // Levels 1 to 9, from 256 x 256 down to 1 x 1.
    for (UInt32 m = 1, size = kSize / 2; m < 10; ++m, size /= 2)
    {
        const std::vector<glm::u8vec4> green(size_t(size) * size, glm::u8vec4(0, 255, 0, 255));
        glTextureSubImage3D(array.m_handle, GLint(m), 0, 0, 0, GLsizei(size), GLsizei(size), 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            green.data());
    }
    const ObjectRef<Texture> texture = m_scene->createObject<Texture>();
    texture.get()->m_cacheIndex = 0;

    // Each particle on a texel centre, its neighbours hundreds of texels away.
    std::vector<ParticlePosition> positions(16, ParticlePosition{glm::vec3(0.0f), 0});
    std::vector<glm::vec4> expected;
    for (UInt32 i = 0; i < 10; ++i)
    {
        const UInt32 x = (i * 151u + 7u) % kSize, y = (i * 97u + 300u) % kSize;
        // At a texel's centre, linear filtering gives that texel the full weight, so the expected
        // value needs no blending. Particle 0 reads texel (7, 300) at u = 7.5 / 512.
        positions[i].m_position = glm::vec3((float(x) + 0.5f) / kSize, (float(y) + 0.5f) / kSize, 0.0f);
        expected.push_back(glm::vec4(texel(x, y)) / 255.0f);
    }
    Upload(buffers().m_positionBuffer, positions);

    ImageParticleShader* image = m_system.createComponent<ImageParticleShader>(m_emitter);
    ASSERT_NE(image, nullptr);
    image->m_texture = texture;
    image->m_shadingType = ParticleShaderBase::SHADING_TYPE_CURRENT_POSITION;
    image->m_blendMode = Compositing::Internal::BLEND_MODE_REPLACE;
    LogCapture log;
    ASSERT_EQ(image->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    const std::vector<glm::vec4> got = colors();
    // The tolerance is about half of one 8-bit step (1 / 255 = 0.0039), so a value off by one step
    // fails.
    for (UInt32 i = 0; i < 10; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[i][c], expected[i][c], 2e-3f) << "particle " << i << " channel " << c;
    m_scene->destroyObject(texture);
    // The array is an entry of the shared texture cache and points at this test's local sampler,
    // so it is destroyed while the sampler still exists.
    array.destroy();
}
} // namespace

namespace
{
TEST_F(ParticleShadersGL, DensityFollowsTheVolumeAndThePositionSnippetDefaultsToWhite)
{
    DensityParticleShader* density = m_system.createComponent<DensityParticleShader>(m_emitter);
    PositionParticleShader* position = m_system.createComponent<PositionParticleShader>(m_emitter);
    ASSERT_NE(density, nullptr);
    ASSERT_NE(position, nullptr);
    LogCapture log;
    ASSERT_EQ(position->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    expectGreyMultiplied(std::vector<float>(10, 1.0f), std::vector<glm::vec4>(10, kEmissionColor));

    // Ten particles 0.3 apart in cells of 0.1: about one particle's worth of density around each,
    // blurred; a scale of 0.25 keeps it below 1.
    buffers().m_colorShadedMask = 0;
    density->m_densityScale = 0.25f;
    ASSERT_EQ(density->shade(*m_scene), 0) << ::testing::PrintToString(log.messages());
    // The test never builds the volume itself: shade has to do it before its pass can read the
    // density.
    EXPECT_TRUE(density->m_particleVolume.m_volumeTileBuffer.isCreated());
    for (const glm::vec4& c : colors())
    {
        // Dividing by the emission colour recovers the factor. It is only bounded, not compared
        // with a reference; green must give the same factor, since the ramp is grey.
        const float s = c.r / kEmissionColor.r;
        EXPECT_GT(s, 0.002f);
        EXPECT_LT(s, 0.25f);
        EXPECT_NEAR(c.g / kEmissionColor.g, s, 2e-2f);
    }
}

// The particles' first bounds cannot be computed (their first kernel has no pipeline state), so
// the volume is never built: the density shader records no pass over buffers that do not exist,
// and its slot keeps the emission colour, its colour flag unclaimed.
TEST_F(ParticleShadersGL, ADensityShaderWithoutAVolumeRecordsNoPassAndClaimsNoColour)
{
    DensityParticleShader* density = m_system.createComponent<DensityParticleShader>(m_emitter);
    ASSERT_NE(density, nullptr);
    // The update runs with the bounds kernel intact, so only preDraw meets the missing pipeline
    // state.
    ASSERT_EQ(m_system.update(*m_scene, 0.0f), 0);
    Rendering::Kernel* countBounds = GetKernelCountParticleBounds();
    Rendering::ComputePipelineState* const pipeline = countBounds->m_computePipelineState;
    countBounds->m_computePipelineState = nullptr;
    // Counted after the update, so the comparison below covers preDraw's dispatches alone.
    const UInt32 dispatches = Rendering::RenderInterface::s_frameWork.m_dispatches;
    LogCapture log;
    const ErrorCode code = m_system.preDraw(*m_scene);
    // The kernel outlives this test, so its state is put back before an ASSERT can leave the
    // function.
    countBounds->m_computePipelineState = pipeline;
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(density->m_particleVolume.isBuilt());
    EXPECT_EQ(Rendering::RenderInterface::s_frameWork.m_dispatches, dispatches) << "no pass, no flag update";
    EXPECT_FALSE(density->m_recordedPass);
    EXPECT_EQ(ReadFirst<UInt32>(buffers().m_perEmitterFlagsBuffers[buffers().m_currentBufferIndex]) & 4u, 0u);
}
} // namespace
