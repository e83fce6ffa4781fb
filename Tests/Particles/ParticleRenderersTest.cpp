// What the point renderer hands its draw: the packed "Params" (size clamped at 0, the sign bit
// for align-to-motion, sprite sheet at least 1 x 1), the swapped and clamped point scaling, and
// "DoFParams", which stay finite with the focus at the focal length. The line renderer's buffer
// sizes, its capacity limit and its chunked passes.

#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Particles/ParticleRenderers.h"
#include "Framework/Particles/Particles.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <utility>
#include <vector>

using namespace Framework;
using namespace Framework::Particles;
using ZorvaTest::LogCapture;

TEST(PointParticleRenderer, PacksItsSizeSpriteSheetAndScaling)
{
    ParticleSystem system;
    PointParticleRenderer renderer(ObjectRef<Emitter>{}, &system);
    const struct
    {
        float size;
        bool alignToMotion;
        glm::uvec2 dims;
        UInt32 expectedX;
        glm::uvec2 expectedDims;
    } cases[] = {
        {2.0f, false, {1, 1}, std::bit_cast<UInt32>(2.0f), {1, 1}},
        {2.0f, true, {4, 2}, std::bit_cast<UInt32>(2.0f) | 0x80000000u, {4, 2}},
        {-3.0f, false, {0, 0}, 0u, {1, 1}},
        {-3.0f, true, {0, 5}, 0x80000000u, {1, 5}},
    };
    for (const auto& c : cases)
    {
        renderer.m_particleSize = c.size;
        renderer.m_alignToMotion = c.alignToMotion;
        renderer.m_spriteSheetDims = c.dims;
        renderer.m_particleSizeVariance = 0.25f;
        const glm::uvec4 params = renderer.makeParams();
        EXPECT_EQ(params.x, c.expectedX) << c.size << " " << c.alignToMotion;
        EXPECT_EQ(params.y, std::bit_cast<UInt32>(0.25f));
        EXPECT_EQ(glm::uvec2(params.z, params.w), c.expectedDims);
    }
    renderer.m_pointScaling = glm::vec2(3.0f, -1.0f);
    EXPECT_EQ(renderer.makePointScaling(), glm::vec2(0.0f, 3.0f));
}

TEST(PointParticleRenderer, DepthOfFieldParamsAreZeroWithoutItAndFiniteAtTheFocalLength)
{
    Compositing::DepthOfField dof(ObjectRef<Camera>{}, nullptr);
    dof.m_aperture = 50.0f;
    dof.m_focalLength = 1.0f;
    dof.m_focusDistance = 5.0f;
    dof.m_maxBlurSize = 20.0f;
    EXPECT_EQ(MakeDoFParams(&dof, false, 1080), glm::vec4(0.0f));
    EXPECT_EQ(MakeDoFParams(nullptr, true, 1080), glm::vec4(0.0f));
    const glm::vec4 normal = MakeDoFParams(&dof, true, 1080);
    EXPECT_EQ(normal.x, 1.0f);
    EXPECT_EQ(normal.y, 5.0f);
    EXPECT_NEAR(normal.z, 50.0f * 1.0f / 4.0f * 0.001f * 1080.0f, 1e-3f);
    EXPECT_EQ(normal.w, std::ceil(20.0f * 0.001f * 1080.0f));
    dof.m_fieldBlendDebug = 1;
    EXPECT_EQ(MakeDoFParams(&dof, true, 1080).x, 2.0f);
    for (const float focus : {1.0f, 0.5f})
    {
        dof.m_focusDistance = focus;
        const glm::vec4 params = MakeDoFParams(&dof, true, 1080);
        EXPECT_TRUE(std::isfinite(params.z) && params.z > 0.0f) << focus;
    }
}

// The line renderer's sizes: one hash cell per three particles and 8 entries a cell; connections
// counted in 64 bits and cut to the records one storage block binds.
TEST(LineParticleRenderer, SizesItsBuffersAndCutsTheConnectionsToOneStorageBlock)
{
    const struct
    {
        UInt32 particles, lines;
        LineParticleRenderer::Sizes expected;
    } cases[] = {
        {1, 8, {8, 8, 1, 8}},
        {0x10000, 8, {8, 0x80000, 21846, 174768}},
        {0x10000, 0, {0, 0, 21846, 174768}},
        {1u << 20, 8, {8, 8388608, 349526, 2796208}},
        {(1u << 20) + 1, 8, {7, 7340039, 349526, 2796208}}, // one more would pass 8,388,608
        {4194304, 0xFFFFFFFFu, {2, 8388608, 1398102, 11184816}}, // the product wraps in 32 bits
    };
    for (const auto& c : cases)
    {
        const LineParticleRenderer::Sizes sizes = LineParticleRenderer::GetSizes(c.particles, c.lines);
        EXPECT_EQ(sizes.linesPerParticle, c.expected.linesPerParticle) << c.particles << " x " << c.lines;
        EXPECT_EQ(sizes.maxLineConnectionCount, c.expected.maxLineConnectionCount) << c.particles << " x " << c.lines;
        EXPECT_EQ(sizes.cellCount, c.expected.cellCount) << c.particles;
        EXPECT_EQ(sizes.entryCount, c.expected.entryCount) << c.particles;
    }
}

TEST(LineParticleRenderer, RefusesCapacitiesPastTheLimitWithAWarning)
{
    {
        LogCapture log;
        EXPECT_TRUE(LineParticleRenderer::CheckCapacity(0x7FFFFFF));
        EXPECT_TRUE(log.messages().empty());
    }
    LogCapture log;
    EXPECT_FALSE(LineParticleRenderer::CheckCapacity(0x8000000));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_NE(log.messages()[0].find("Cannot render as lines more than 134217727 particles (0x3: "), std::string::npos)
        << log.messages()[0];
}

// Direct passes split at 65535 groups: the first item of each chunk and its groups.
TEST(LineParticleRenderer, SplitsDirectPassesIntoChunksOf65535Groups)
{
    const UInt64 chunk = 64u * 65535u;
    const struct
    {
        UInt64 count;
        std::vector<std::pair<UInt32, UInt32>> expected;
    } cases[] = {
        {0, {}},
        {1, {{0, 1}}},
        {chunk, {{0, 65535}}},
        {2 * chunk + 65, {{0, 65535}, {UInt32(chunk), 65535}, {UInt32(2 * chunk), 2}}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::pair<UInt32, UInt32>> chunks;
        EXPECT_EQ(LineParticleRenderer::ForEachChunk(c.count, 64, [&](UInt32 first, UInt32 groups) {
                      chunks.emplace_back(first, groups);
                      return ErrorCode(0);
                  }),
                  0);
        EXPECT_EQ(chunks, c.expected) << c.count;
    }
}
