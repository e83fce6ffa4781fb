// Light gathering on the CPU: which lights the frame keeps, their front-to-back order, the shadow
// casters and the area indices, and the area-light record.

#include "Framework/Lighting/GpuLight.h"
#include "Framework/Rendering/GeometryBufferProgram.h"
#include "Framework/Rendering/LightGathering.h"
#include "Framework/Rendering/ViewConstants.h"
#include "Framework/Scene/Scene.h"
#include "Framework/Scene/SceneConfig.h"
#include "Framework/Scene/ShadowSlots.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Framework;
using namespace Framework::Rendering;

namespace
{
// A camera at the origin looking down -z, near 0.1 and far 100, against which the frame gathers.
class LightGatheringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedCamera = s_currentCamera;
        s_currentCamera.m_type = Camera::CAMERA_TYPE_PERSPECTIVE;
        s_currentCamera.m_flags = 0;
        s_currentCamera.m_eye = glm::vec3(0.0f);
        s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, -1.0f);
        s_currentCamera.m_up = glm::vec3(0.0f, 1.0f, 0.0f);
        s_currentCamera.m_aspectRatio = 1.0f;
        s_currentCamera.m_fieldOfView = 0.8f;
        s_currentCamera.m_near = 0.1f;
        s_currentCamera.m_far = 100.0f;
        ASSERT_EQ(GeometryBuffer::s_lights.resize(SceneConfig::MAX_LIGHT_COUNT), 0);
        ASSERT_EQ(GeometryBuffer::s_areaLights.resize(SceneConfig::MAX_LIGHT_COUNT), 0);
        ClearFrameTables();
        m_scene = std::make_unique<Scene>();
    }

    void TearDown() override
    {
        m_scene.reset();
        ClearFrameTables();
        GeometryBuffer::s_lights.resize(0);
        GeometryBuffer::s_areaLights.resize(0);
        GeometryBufferSwitches::USE_LTC.m_enabled = false;
        s_currentCamera = m_savedCamera;
    }

    static void ClearFrameTables()
    {
        g_frameShadowLights.clear();
        g_frameDirectionalLights.clear();
        g_frameAreaLights.clear();
    }

    Light& add(Light::Type type, const glm::vec3& position, float radius = 2.0f, UInt32 flags = 0,
               glm::vec3 color = glm::vec3(1.0f))
    {
        ObjectRef<Light> light = m_scene->createObject<Light>();
        light->m_type = type;
        light->m_matrix = glm::translate(glm::mat4(1.0f), position);
        light->m_innerRadius = 0.0f;
        light->m_outerRadius = radius;
        light->m_flags = flags;
        light->m_color = color;
        return *light.get();
    }

    // The gathered lights' ids in list order.
    std::vector<UInt32> gather()
    {
        EXPECT_EQ(GeometryBuffer::GatherLights(*m_scene), 0);
        std::vector<UInt32> ids;
        for (UInt32 a = 0; a < GeometryBuffer::s_lightCount; ++a)
            ids.push_back(GeometryBuffer::s_lights[a].m_light->m_id);
        return ids;
    }

    std::unique_ptr<Scene> m_scene;
    Camera m_savedCamera;
};

constexpr UInt32 kHidden = OBJECT_FLAG_HIDDEN;
constexpr UInt32 kCloned = OBJECT_FLAG_CLONED;
constexpr UInt32 kCaster = Light::LIGHT_FLAG_SHADOW_CASTER;
} // namespace

TEST_F(LightGatheringTest, KeepsTheLightsThatCanReachTheView)
{
    struct Case
    {
        const char* name;
        Light::Type type;
        glm::vec3 position;
        float radius;
        UInt32 flags;
        glm::vec3 color;
        bool gathered;
    };
    const glm::vec3 black(0.0f);
    const glm::vec3 white(1.0f);
    const Case cases[] = {
        {"lit point light in view", Light::LIGHT_TYPE_POINT, {0, 0, -5}, 2, 0, white, true},
        {"black light", Light::LIGHT_TYPE_POINT, {0, 0, -5}, 2, 0, black, false},
        {"black shadow caster", Light::LIGHT_TYPE_POINT, {0, 0, -5}, 2, kCaster, black, true},
        {"one colour above 0", Light::LIGHT_TYPE_SPOT, {0, 0, -5}, 2, 0, {-1, 0, 0.01f}, true},
        {"hidden", Light::LIGHT_TYPE_POINT, {0, 0, -5}, 2, kHidden | kCaster, white, false},
        {"source of a clone group", Light::LIGHT_TYPE_POINT, {0, 0, -5}, 2, kCloned | kCaster, white, false},
        {"directional behind the camera", Light::LIGHT_TYPE_DIRECTIONAL, {0, 0, 50}, 2, 0, white, true},
        // The far plane is z = -100: a sphere that only touches it from outside reaches nothing.
        {"touching the far plane from outside", Light::LIGHT_TYPE_POINT, {0, 0, -102}, 2, 0, white, false},
        {"reaching across the far plane", Light::LIGHT_TYPE_POINT, {0, 0, -101.5f}, 2, 0, white, true},
        {"behind the camera", Light::LIGHT_TYPE_POINT, {0, 0, 5}, 2, 0, white, false},
        {"around the camera", Light::LIGHT_TYPE_POINT, {0, 0, 1}, 2, 0, white, true},
        {"far to the side", Light::LIGHT_TYPE_POINT, {50, 0, -5}, 2, 0, white, false},
    };
    for (const Case& c : cases)
    {
        m_scene = std::make_unique<Scene>();
        const UInt32 id = add(c.type, c.position, c.radius, c.flags, c.color).m_id;
        const std::vector<UInt32> expected = c.gathered ? std::vector<UInt32>{id} : std::vector<UInt32>{};
        EXPECT_EQ(gather(), expected) << c.name;
    }
}

// Nearest point of the sphere first; a directional light sorts at 0, between a light around the
// camera and the lights in front of it. Entry positions are view space.
TEST_F(LightGatheringTest, SortsFrontToBack)
{
    const UInt32 far = add(Light::LIGHT_TYPE_POINT, {0, 0, -20}, 1).m_id;         // key 19
    const UInt32 big = add(Light::LIGHT_TYPE_POINT, {0, 0, -20}, 15).m_id;        // key 5
    const UInt32 around = add(Light::LIGHT_TYPE_POINT, {0, 0, -1}, 3).m_id;       // key -2
    const UInt32 sun = add(Light::LIGHT_TYPE_DIRECTIONAL, {0, 0, -40}, 7).m_id;   // key 0
    const UInt32 nearby = add(Light::LIGHT_TYPE_SPOT, {1, 0, -3}, 2).m_id;        // key 1
    const std::vector<UInt32> expected = {around, sun, nearby, big, far};
    EXPECT_EQ(gather(), expected);
    const LightEntry& first = GeometryBuffer::s_lights[0];
    EXPECT_EQ(glm::vec4(first.m_position[0], first.m_position[1], first.m_position[2], first.m_radius),
              glm::vec4(0, 0, -1, 3));
    const LightEntry& directional = GeometryBuffer::s_lights[1];
    EXPECT_EQ(glm::vec4(directional.m_position[0], directional.m_position[1], directional.m_position[2],
                        directional.m_radius),
              glm::vec4(0.0f));

    // Seen from 10 units back, every light with a range is in front and the directional one is first.
    s_currentCamera.m_eye = glm::vec3(0.0f, 0.0f, 10.0f);
    s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, 9.0f);
    const std::vector<UInt32> movedBack = {sun, around, nearby, big, far};
    EXPECT_EQ(gather(), movedBack);
    EXPECT_EQ(GeometryBuffer::s_lights[1].m_position[2], -11.0f);
}

// Of 20 shadow-casting lights in view the 16 nearest are the casters, front to back, each with
// its position as shadow index; lights that do not cast shadows take no index.
TEST_F(LightGatheringTest, ChoosesTheSixteenNearestCasters)
{
    std::vector<UInt32> casters;
    for (int i = 0; i < 20; ++i)
    {
        add(Light::LIGHT_TYPE_POINT, {0, 0, -2.0f - float(i)}, 0.5f); // not a caster, nearest of its pair
        casters.push_back(add(Light::LIGHT_TYPE_POINT, {0.1f, 0, -2.2f - float(i)}, 0.5f, kCaster).m_id);
    }
    gather();
    ASSERT_EQ(GeometryBuffer::s_shadowCasterCount, 16u);
    EXPECT_EQ(g_frameShadowLights.size(), 16u);
    for (UInt32 k = 0; k < 16; ++k)
    {
        EXPECT_EQ(GeometryBuffer::s_shadowCasters[k]->m_id, casters[k]) << k;
        ASSERT_NE(g_frameShadowLights.find(casters[k]), nullptr) << k;
        EXPECT_EQ(*g_frameShadowLights.find(casters[k]), Int32(k));
    }
    for (UInt32 k = 16; k < 20; ++k)
        EXPECT_EQ(g_frameShadowLights.find(casters[k]), nullptr) << k;

    // A caster without an id ends the choice where it stands.
    ClearFrameTables();
    Light& anonymous = m_scene->m_lights.m_objects[2 * 3 + 1];
    const UInt32 savedId = anonymous.m_id;
    anonymous.m_id = ObjectBase::INVALID_ID;
    gather();
    anonymous.m_id = savedId;
    EXPECT_EQ(GeometryBuffer::s_shadowCasterCount, 3u);
}

// An area light is in both lists; area indices follow the area list, and a light that already has
// one this frame keeps it. Without the lookup tables the shaders get no USE_LTC.
TEST_F(LightGatheringTest, GivesAreaIndices)
{
    const UInt32 first = add(Light::LIGHT_TYPE_AREA, {0, 0, -5}).m_id;
    add(Light::LIGHT_TYPE_POINT, {0, 0, -6});
    const UInt32 second = add(Light::LIGHT_TYPE_AREA, {0, 0, -50}).m_id;
    const UInt32 behind = add(Light::LIGHT_TYPE_AREA, {0, 0, 50}).m_id;
    *g_frameAreaLights.emplace(second) = 0;
    GeometryBufferSwitches::USE_LTC.m_enabled = true;

    EXPECT_EQ(gather().size(), 3u);
    EXPECT_EQ(GeometryBuffer::s_areaLightCount, 3u); // out of view, but it still has an area index
    EXPECT_EQ(*g_frameAreaLights.find(second), 0u);
    const UInt32 a = *g_frameAreaLights.find(first), b = *g_frameAreaLights.find(behind);
    EXPECT_TRUE((a == 1 && b == 2) || (a == 2 && b == 1)) << a << " " << b;
    EXPECT_FALSE(GeometryBuffer::HasAreaLightTables());
    EXPECT_FALSE(GeometryBufferSwitches::USE_LTC.m_enabled);
}

// The record holds the corners of the light's unit square in world space; only the first corner's
// w is replaced, by the two-sided flag.
TEST(AreaLightRecordTest, CornersAndTwoSidedFlag)
{
    Light light;
    light.m_matrix = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::vec3(2, 1, 1));
    light.m_matrix[0][3] = 0.5f; // a projective row shows which w is kept
    const AreaLightRecord oneSided = MakeAreaLightRecord(light);
    const glm::vec4 expected[4] = {{-1, 1, 3, 0}, {3, 1, 3, 1.5f}, {3, 3, 3, 1.5f}, {-1, 3, 3, 0.5f}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(oneSided.m_corners[i], expected[i]) << i;
    light.m_flags = Light::LIGHT_FLAG_TWO_SIDED;
    EXPECT_EQ(MakeAreaLightRecord(light).m_corners[0], glm::vec4(-1, 1, 3, 1));
}

// A spot light is culled by the smallest sphere around its cone's sector of its range, in view
// space: every point the cone reaches (apex, rim, cap, inside) lies in it, for narrow and wide
// cones on both sides of 45 degrees; a point light, or a cone of 90 degrees or more, keeps the
// range sphere.
TEST_F(LightGatheringTest, CullsASpotLightByItsConesSphere)
{
    // The camera looks down -z from z = 10, so view space is world space moved 10 back.
    s_currentCamera.m_eye = glm::vec3(0.0f, 0.0f, 10.0f);
    s_currentCamera.m_target = glm::vec3(0.0f, 0.0f, 9.0f);
    const glm::vec3 apex(1.0f, 2.0f, -3.0f);
    const float range = 8.0f;
    for (const float outerDegrees : {4.0f, 26.0f, 80.0f, 90.0f, 120.0f, 170.0f, 200.0f})
    {
        m_scene = std::make_unique<Scene>();
        Light& spot = add(Light::LIGHT_TYPE_SPOT, apex, range);
        spot.m_matrix = glm::rotate(spot.m_matrix, 0.7f, glm::normalize(glm::vec3(1.0f, -0.5f, 0.3f)));
        spot.m_spotInnerAngle = glm::radians(outerDegrees) * 0.5f;
        spot.m_spotOuterAngle = glm::radians(outerDegrees);
        ASSERT_EQ(gather().size(), 1u) << outerDegrees;
        const LightEntry& entry = GeometryBuffer::s_lights[0];
        const glm::vec4 sphere = LightCullSphere(entry);
        const glm::vec3 viewApex = apex - glm::vec3(0.0f, 0.0f, 10.0f);
        const float cosine = Lighting::Internal::SpotCosOuter(spot);
        if (cosine <= 0.0f)
        {
            EXPECT_EQ(sphere, glm::vec4(viewApex, range)) << outerDegrees;
            continue;
        }
        EXPECT_LT(sphere.w, 0.999f * range) << outerDegrees;
        const glm::vec3 axis = Lighting::Internal::LightDirection(spot.getWorldMatrix());
        const glm::vec3 side = glm::normalize(glm::cross(axis, glm::vec3(0.3f, 1.0f, 0.2f)));
        const glm::vec3 up = glm::cross(axis, side);
        const float sine = std::sqrt(1.0f - cosine * cosine);
        for (const float distance : {0.0f, 0.3f * range, range})
            for (const float edge : {0.0f, 0.5f, 1.0f})
                for (int turn = 0; turn < 8; ++turn)
                {
                    const float t = 0.7853982f * float(turn), s = edge * sine;
                    const glm::vec3 direction =
                        glm::normalize(std::sqrt(1.0f - s * s) * axis + s * (std::cos(t) * side + std::sin(t) * up));
                    const glm::vec3 point = viewApex + distance * direction;
                    EXPECT_LE(glm::distance(point, glm::vec3(sphere)), sphere.w)
                        << outerDegrees << " degrees, at " << distance << ", edge " << edge << ", turn " << turn;
                }
    }
    m_scene = std::make_unique<Scene>();
    add(Light::LIGHT_TYPE_POINT, apex, range);
    ASSERT_EQ(gather().size(), 1u);
    EXPECT_EQ(LightCullSphere(GeometryBuffer::s_lights[0]), glm::vec4(apex - glm::vec3(0, 0, 10), range));
}
