// The frame's lights through the whole fill, at 128 x 72: two point lights over a floor, one of
// them a shadow caster without a map, light the floor where they reach and nowhere else, the same
// with z-bins and depth bounds on or off.

#include "Framework/Scene/ShadowSlots.h"

#include "Rendering/FrameFixture.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
struct PointLight
{
    glm::vec3 position;
    float radius;
    bool caster;
};

const PointLight kLights[] = {
    {{-1.5f, 0.6f, 0.0f}, 1.6f, true},
    {{1.6f, 0.5f, -1.0f}, 1.4f, false},
};

class LightsInTheFrame : public ZorvaTest::FrameFixture
{
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_scene = std::make_unique<Scene>();
        const ObjectRef<Transform> transform = m_scene->createObject<Transform>();
        transform->m_matrix = glm::scale(glm::mat4(1.0f), glm::vec3(6.0f, 1.0f, 6.0f));
        transform->m_previousMatrix = transform->m_matrix;
        const ObjectRef<Instance> floor = m_scene->createObject<Instance>();
        floor->m_mesh = m_scene->createPlaneMesh(1);
        floor->m_transform = transform;
        for (const PointLight& point : kLights)
        {
            const ObjectRef<Light> light = m_scene->createObject<Light>();
            light->m_type = Light::LIGHT_TYPE_POINT;
            light->m_matrix = glm::translate(glm::mat4(1.0f), point.position);
            light->m_innerRadius = 0.0f;
            light->m_outerRadius = point.radius;
            light->m_color = glm::vec3(1.0f);
            light->m_flags = point.caster ? Light::LIGHT_FLAG_SHADOW_CASTER : 0u;
        }
        LookAt(glm::vec3(0.0f, 3.0f, 4.0f), glm::vec3(0.0f, 0.0f, -0.5f), 0.9f);
    }

    void TearDown() override
    {
        GeometryBuffer::s_hasZBins = 1;
        GeometryBuffer::s_hasDepthBounds = 1;
        m_scene.reset();
        g_frameShadowLights.clear();
        g_frameDirectionalLights.clear();
        g_frameAreaLights.clear();
        FrameFixture::TearDown();
    }

    // One frame, its light tables emptied first as the application does.
    ErrorCode fill()
    {
        NextFrame();
        g_frameShadowLights.clear();
        g_frameDirectionalLights.clear();
        g_frameAreaLights.clear();
        return GeometryBuffer::FillBuffers(*m_scene, GeometryBuffer::DrawCallbacks{});
    }

    std::unique_ptr<Scene> m_scene;
};
} // namespace

// The screen channel of the caster starts unshadowed, so both lights shine; a floor point beyond
// both ranges gets no light at all, one well inside a range gets some, and turning z-bins or depth
// bounds off changes no pixel.
TEST_F(LightsInTheFrame, LightTheFloorWhereTheyReachInEverySwitchVariant)
{
    std::vector<float> first;
    for (const bool depthBounds : {true, false})
        for (const bool zBins : {true, false})
        {
            const std::string variant = std::string(depthBounds ? "bounds" : "no bounds") + ", " +
                                        (zBins ? "z-bins" : "no z-bins");
            GeometryBuffer::s_hasDepthBounds = depthBounds;
            GeometryBuffer::s_hasZBins = zBins;
            ASSERT_EQ(fill(), 0) << variant;
            ASSERT_EQ(GeometryBuffer::s_lightCount, 2u) << variant;
            ASSERT_EQ(GeometryBuffer::s_shadowCasterCount, 1u) << variant;

            const std::vector<float> depth = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_DEPTH], GL_DEPTH_COMPONENT, 1);
            const std::vector<float> color = ReadTexels(GeometryBuffer::s_buffers[GBUFFER_COLOR], GL_RGBA, 4);
            Rendering::Internal::ViewConstants& view = Rendering::Internal::ViewConstants::GetInstance();
            view.update();
            const glm::dmat4 inverse = glm::inverse(glm::dmat4(view.m_viewProjection));
            UInt32 lit = 0, dark = 0;
            for (UInt32 y = 0; y < kHeight; ++y)
                for (UInt32 x = 0; x < kWidth; ++x)
                {
                    const size_t i = size_t(y) * kWidth + x;
                    if (depth[i] >= 1.0f)
                        continue;
                    const glm::dvec4 p = inverse * glm::dvec4((x + 0.5) / kWidth * 2.0 - 1.0,
                                                              (y + 0.5) / kHeight * 2.0 - 1.0, depth[i] * 2.0 - 1.0, 1.0);
                    const glm::vec3 world(glm::dvec3(p) / p.w);
                    float reach = 1e30f; // distance to the nearest light, in units of its radius
                    for (const PointLight& light : kLights)
                        reach = std::min(reach, glm::distance(world, light.position) / light.radius);
                    const float radiance = color[i * 4] + color[i * 4 + 1] + color[i * 4 + 2];
                    if (reach > 1.05f)
                    {
                        ++dark;
                        EXPECT_LT(radiance, 1e-4f) << variant << ", pixel " << x << ", " << y;
                    }
                    else if (reach < 0.7f)
                    {
                        ++lit;
                        EXPECT_GT(radiance, 1e-3f) << variant << ", pixel " << x << ", " << y;
                    }
                }
            EXPECT_GT(lit, 300u) << variant;
            EXPECT_GT(dark, 1000u) << variant;

            if (first.empty())
                first = color;
            else
                for (size_t i = 0; i < color.size(); ++i)
                    ASSERT_NEAR(color[i], first[i], 1e-5f + 1e-4f * std::abs(first[i])) << variant << ", value " << i;
        }
}
