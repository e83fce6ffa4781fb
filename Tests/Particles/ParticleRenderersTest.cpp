// What the point renderer hands its draw: the packed "Params" (size clamped at 0, the sign bit
// for align-to-motion, sprite sheet at least 1 x 1), the swapped and clamped point scaling, and
// "DoFParams", which stay finite with the focus at the focal length.

#include "Framework/Compositing/DepthOfField.h"
#include "Framework/Particles/ParticleRenderers.h"
#include "Framework/Particles/Particles.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace Framework;
using namespace Framework::Particles;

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
