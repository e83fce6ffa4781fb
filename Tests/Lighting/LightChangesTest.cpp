/*
 * Drives the change tracker one frame at a time over a light list and a scene, and checks which
 * spheres, materials or everywhere-changes it holds. The first look after a reset only takes a
 * baseline; later looks return whether something new is told. One test applies a table of single
 * edits to a spot light and a glowing material; the other lets lights arrive and leave until their
 * regions no longer fit.
 */
#include "Framework/Lighting/Internal/LightChanges.h"
#include "Framework/Scene/Scene.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

using namespace Framework;
using Lighting::Internal::LightChanges;

namespace
{
class LightChangesTest : public ::testing::Test
{
protected:
    // The matrix is a pure translation, so a translate applied to it later moves the light by the
    // same distance in the world.
    ObjectRef<Light> addLight(Light::Type type, const glm::vec3& position, float reach)
    {
        ObjectRef<Light> light = m_scene.createObject<Light>();
        light->m_type = type;
        light->m_matrix = glm::translate(glm::mat4(1.0f), position);
        light->m_outerRadius = reach;
        light->m_color = glm::vec3(10.0f);
        m_lights.pushBack(light);
        return light;
    }

    // Steps m_frame first, so after a look it holds the number of the frame just looked at, which
    // the tests compare recorded frames with.
    bool look() { return m_changes.update(m_lights, m_scene, ++m_frame); }

    Scene m_scene;
    Vector<ObjectRef<Light>> m_lights;
    LightChanges m_changes;
    UInt32 m_frame = 100;
};

struct LightChangeCase
{
    const char* m_name;
    std::function<void(Light& spot, Material& glow)> m_change;
    UInt32 m_regions; // LightChanges::kMaxRegions + 1: everywhere
    UInt32 m_materials;
};

// One more than the region count may reach, so it cannot be mistaken for a real count.
const UInt32 kEverywhere = LightChanges::kMaxRegions + 1;


// The factors lie on both sides of the thresholds: a colour of 10 going to 14 is silent, to 16 or
// 6 is told. Emissivity 2 going to 4 names the material, but to 10 or 0 expects everywhere and no
// material entry. Turning expects two regions although the position stays.
const LightChangeCase kLightChangeCases[] = {
    {"nothing", [](Light&, Material&) {}, 0, 0},
    {"output a little up", [](Light& l, Material&) { l.m_color *= 1.4f; }, 0, 0},
    {"output up", [](Light& l, Material&) { l.m_color *= 1.6f; }, 1, 0},
    {"output down", [](Light& l, Material&) { l.m_color *= 0.6f; }, 1, 0},
    {"off", [](Light& l, Material&) { l.m_color = glm::vec3(0.0f); }, 1, 0},
    {"not finite", [](Light& l, Material&) { l.m_color = glm::vec3(std::numeric_limits<float>::infinity()); }, 1, 0},
    {"moved a little", [](Light& l, Material&) { l.m_matrix = glm::translate(l.m_matrix, glm::vec3(1.0f, 0.0f, 0.0f)); }, 0, 0},
    // Both where it reached and where it reaches now.
    {"moved", [](Light& l, Material&) { l.m_matrix = glm::translate(l.m_matrix, glm::vec3(3.0f, 0.0f, 0.0f)); }, 2, 0},
    {"turned", [](Light& l, Material&) { l.m_matrix = glm::rotate(l.m_matrix, 0.3f, glm::vec3(1.0f, 0.0f, 0.0f)); }, 2, 0},
    {"cone widened", [](Light& l, Material&) { l.m_spotOuterAngle *= 2.0f; }, 2, 0},
    {"glow a little up", [](Light&, Material& m) { m.m_emissivity *= 1.4f; }, 0, 0},
    {"glow up", [](Light&, Material& m) { m.m_emissivity *= 2.0f; }, 0, 1},
    {"glow far up", [](Light&, Material& m) { m.m_emissivity *= 5.0f; }, kEverywhere, 0},
    {"glow off", [](Light&, Material& m) { m.m_emissivity = glm::vec3(0.0f); }, kEverywhere, 0},
};
} // namespace

// A change is told once, where it happened (the light's reach, or the material), against what was
// last told; the first look, and changes within the factor, tell nothing.
TEST_F(LightChangesTest, TellsWhereTheLightChangedSinceLastTold)
{
    for (const LightChangeCase& c : kLightChangeCases)
    {
        SCOPED_TRACE(c.m_name);
        // Every case starts from an empty scene, list and tracker, while m_frame runs on; without
        // the reset, the first look would be compared with the previous case's lights.
        m_scene.clear();
        m_lights.clear();
        m_changes.reset();
        const ObjectRef<Light> spot = addLight(Light::LIGHT_TYPE_SPOT, {0.0f, 2.0f, 0.0f}, 8.0f);
        spot->m_spotOuterAngle = 0.5f;
        // The material is not passed to look() by itself; the tracker can only reach it through
        // the scene.
        const ObjectRef<Material> glow = m_scene.createObject<Material>();
        glow->m_emissivity = glm::vec3(2.0f);
        EXPECT_FALSE(look()) << "the first look";
        EXPECT_FALSE(look());
        c.m_change(*spot.get(), *glow.get());
        EXPECT_EQ(look(), c.m_regions != 0 || c.m_materials != 0);
        const UInt32 frame = m_frame;
        EXPECT_EQ(m_changes.m_everywhere, c.m_regions == kEverywhere);
        if (c.m_regions != kEverywhere)
        {
            ASSERT_EQ(m_changes.m_regionCount, c.m_regions);
            if (c.m_regions != 0)
            {
                EXPECT_EQ(m_changes.m_regions[0].m_sphere, glm::vec4(0.0f, 2.0f, 0.0f, 8.0f)) << "where it reached";
                EXPECT_EQ(m_changes.m_regions[0].m_frame, frame);
            }
        }
        ASSERT_EQ(m_changes.m_materialCount, c.m_materials);
        if (c.m_materials != 0)
        {
            EXPECT_EQ(m_changes.m_materials[0].m_id, glow->m_id);
        }
        EXPECT_FALSE(look()) << "told once";
        // Remembered for kRemember frames, for the entries that were not brought up to date since.
        while (m_frame < frame + LightChanges::kRemember)
            look();
        EXPECT_EQ(m_changes.m_regionCount + m_changes.m_materialCount + (m_changes.m_everywhere ? 1 : 0),
                  c.m_regions == kEverywhere ? 1u : c.m_regions + c.m_materials)
            << "still remembered";
        // The loop's last look was at frame + kRemember, where the entry must still be held; this
        // one is a frame later and must drop it.
        look();
        EXPECT_EQ(m_changes.m_regionCount + m_changes.m_materialCount + (m_changes.m_everywhere ? 1 : 0), 0u) << "forgotten";
    }
}

// Lights that come and go are told where they reach; a directional one reaches everywhere, and
// more places than there is room for make one change everywhere.
TEST_F(LightChangesTest, LightsThatComeOrGoAreToldWhereTheyReach)
{
    addLight(Light::LIGHT_TYPE_POINT, {1.0f, 0.0f, 0.0f}, 5.0f);
    look();
    addLight(Light::LIGHT_TYPE_POINT, {-4.0f, 0.0f, 0.0f}, 3.0f);
    EXPECT_TRUE(look());
    ASSERT_EQ(m_changes.m_regionCount, 1u);
    EXPECT_EQ(m_changes.m_regions[0].m_sphere, glm::vec4(-4.0f, 0.0f, 0.0f, 3.0f));

    // The last light moves into slot 0, and that new index must not be told as a change. The two
    // regions expected are the arrival remembered from the previous look and the sphere of the
    // light that left.
    m_lights.removeSwap(0); // the point light leaves the list (it went out, or out of range)
    EXPECT_TRUE(look());
    ASSERT_EQ(m_changes.m_regionCount, 2u);
    EXPECT_EQ(m_changes.m_regions[1].m_sphere, glm::vec4(1.0f, 0.0f, 0.0f, 5.0f));
    EXPECT_FALSE(m_changes.m_everywhere);

    addLight(Light::LIGHT_TYPE_DIRECTIONAL, {0.0f, 10.0f, 0.0f}, 1.0f);
    EXPECT_TRUE(look());
    EXPECT_TRUE(m_changes.m_everywhere);
    EXPECT_EQ(m_changes.m_everywhereFrame, m_frame);
    EXPECT_EQ(m_changes.m_regionCount, 0u) << "everywhere covers what came before";

    m_changes.reset();
    m_lights.clear();
    // Takes the baseline with no lights, so those added next count as arrivals; otherwise their
    // look would be the first and tell nothing.
    look();
    for (UInt32 i = 0; i < LightChanges::kMaxRegions; ++i)
        addLight(Light::LIGHT_TYPE_POINT, {float(i), 0.0f, 0.0f}, 1.0f);
    EXPECT_TRUE(look());
    EXPECT_EQ(m_changes.m_regionCount, LightChanges::kMaxRegions);
    EXPECT_FALSE(m_changes.m_everywhere) << "at the most there is room for";
    // Only this light is new, but the kMaxRegions regions of the previous look are still
    // remembered and leave it no room.
    addLight(Light::LIGHT_TYPE_POINT, {9.0f, 0.0f, 0.0f}, 1.0f);
    EXPECT_TRUE(look());
    EXPECT_TRUE(m_changes.m_everywhere) << "one past it";
}
